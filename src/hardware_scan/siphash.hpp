#pragma once
// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds), 64-bit output. Used for the machine key, which must stay the same
// from one release to the next, so the construction is fixed here rather
// than taken from a library whose choice could change.
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);

// Incremental form: bytes written in pieces hash as their concatenation.
class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u64_le(uint64_t v);
  void write_u32_le(uint32_t v);
  void write_u8(uint8_t v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;   // pending bytes, little-endian
  size_t ntail_ = 0;    // how many pending bytes
  uint64_t length_ = 0; // total bytes written
};

}  // namespace torvane
