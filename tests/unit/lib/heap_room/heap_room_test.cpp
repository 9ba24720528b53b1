// Heap room: small allocations made while it lives land on pages it already
// made resident, and the heap works as before once it is gone.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/heap_room.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace torvane {
namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

bool kernel_prefaults() {
  void* probe = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool ok = madvise(probe, 8192, MADV_POPULATE_WRITE) == 0;
  munmap(probe, 8192);
  return ok;
}

// Fills `count` small blocks and returns the page faults it took.
long faults_filling(std::vector<char*>& blocks, size_t count, size_t size) {
  const long before = minor_faults();
  for (size_t i = 0; i < count; ++i) {
    char* p = static_cast<char*>(std::malloc(size));
    std::memset(p, static_cast<int>(i), size);
    blocks.push_back(p);
  }
  return minor_faults() - before;
}

TEST(HeapRoom, SmallAllocationsInTheRoomTakeAlmostNoFaults) {
  if (!kernel_prefaults()) GTEST_SKIP() << "this kernel cannot prefault pages";
  constexpr size_t kSize = 100, kCount = (24u << 20) / 128;  // about 24 MiB of small blocks
  std::vector<char*> blocks;
  blocks.reserve(2 * kCount);
  long with_room = 0;
  {
    HeapRoom room(40u << 20);
    with_room = faults_filling(blocks, kCount, kSize);
  }
  // Without a room the same filling faults once per page: thousands.
  EXPECT_LT(with_room, 600) << "the room was not used or went back to the system";
  for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i][kSize - 1], static_cast<char>(i));
  for (char* p : blocks) std::free(p);
}

TEST(HeapRoom, TinyOrNoRoomChangesNothing) {
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{100000}}) {
    HeapRoom room(bytes);
    std::vector<char*> blocks;
    faults_filling(blocks, 1000, 64);
    for (char* p : blocks) std::free(p);
  }
  HeapRoom outer(4u << 20);
  HeapRoom inner(4u << 20);  // nested rooms each keep their own blocks
  std::vector<char*> blocks;
  faults_filling(blocks, 10000, 200);
  for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i][199], static_cast<char>(i));
  for (char* p : blocks) std::free(p);
}

}  // namespace
}  // namespace torvane
