#pragma once
// Shared between the files of the runtime module only.
#include <chrono>
#include <cstdint>

namespace torvane {

// Milliseconds on the steady clock since `start` (0 if the clock reads earlier).
inline uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace torvane
