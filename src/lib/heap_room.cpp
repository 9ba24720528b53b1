#include "lib/heap_room.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace torvane {

namespace {
// Below the smallest threshold at which the allocator maps a block on its
// own, so the blocks come from the heap the later small objects come from.
constexpr size_t kBlock = 64 * 1024 - 64;
}  // namespace

HeapRoom::HeapRoom(size_t bytes) {
  const size_t count = bytes / kBlock;
  if (count < 2) return;
  std::vector<char*> blocks;
  blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    void* p = std::malloc(kBlock);
    if (!p) break;
    blocks.push_back(static_cast<char*>(p));
  }
  if (blocks.empty()) return;
  std::sort(blocks.begin(), blocks.end());
  // Populating writes nothing: the allocator's own headers between the
  // blocks may be covered, so neighbouring blocks are done in one call.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto populate = [&](uintptr_t from, uintptr_t to) {
    from = (from + page - 1) & ~(page - 1);
    to &= ~(page - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  uintptr_t run_start = reinterpret_cast<uintptr_t>(blocks.front());
  uintptr_t run_end = run_start + kBlock;
  for (size_t i = 1; i < blocks.size(); ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(blocks[i]);
    if (at - run_end > page) {
      populate(run_start, run_end);
      run_start = at;
    }
    run_end = at + kBlock;
  }
  populate(run_start, run_end);
  // The highest block stays taken: the others, freed below it, form one free
  // area the next allocations are carved from, instead of joining the top of
  // the heap and going straight back to the system.
  fence_ = blocks.back();
  blocks.pop_back();
  for (char* p : blocks) std::free(p);
}

HeapRoom::~HeapRoom() { std::free(fence_); }

}  // namespace torvane
