#pragma once
// Shared between the files of the image model library only.
#include <cstdint>
#include <limits>

namespace torvane::image_model_library {

// a + b, held at the largest value instead of wrapping.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace torvane::image_model_library
