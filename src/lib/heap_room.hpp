#pragma once
// Room on the heap for a large, short-lived build of many small objects (a
// parsed document and what is made of it). Each page the build first touches
// costs a fault, and on some virtual machines a fault costs many times the
// work done on the page; here the pages are made resident in a few calls
// before the build starts. Best effort: where the system cannot prefault, or
// the allocator serves the blocks elsewhere, nothing is gained and nothing
// breaks. How memory is handed out is unchanged.
#include <cstddef>

namespace torvane {

class HeapRoom {
 public:
  // Prefaults about `bytes` of heap for the allocations made while the
  // object lives (on the same thread).
  explicit HeapRoom(size_t bytes);
  ~HeapRoom();
  HeapRoom(const HeapRoom&) = delete;
  HeapRoom& operator=(const HeapRoom&) = delete;

 private:
  void* fence_ = nullptr;
};

}  // namespace torvane
