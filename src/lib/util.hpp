#pragma once
// Time, random identifiers, digests and encodings.
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// Unix milliseconds, truncated; 0 when the clock reads before the epoch.
uint64_t now_ms();

// `n_bytes` bytes of the OS random source as lower-case hex.
std::string random_hex(size_t n_bytes);

std::string sha256_hex(std::string_view bytes);
std::string sha256_raw(std::string_view bytes);   // 32 bytes
std::string hex_lower(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& out);  // standard alphabet, padding required

}  // namespace torvane
