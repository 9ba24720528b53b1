/*
 * Helpers for the current time, identifiers from the kernel's random source, SHA-256 digests
 * through OpenSSL's EVP interface, and hex and base64 text. random_hex and sha256_hex both end in
 * hex_lower, so every hex string made here is lower case. base64_decode accepts only the exact
 * padded standard form that base64_encode would produce for the same bytes, so decoding and
 * re-encoding always round-trip.
 */
#include "lib/util.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace torvane {

uint64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(duration_cast<milliseconds>(since).count());
}

namespace {
void fill_random(unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    // getrandom may fill fewer bytes than asked for, so the loop resumes at the new offset; a
    // signal interruption (EINTR) simply retries.
    ssize_t r = getrandom(buf + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source is always there on supported systems; an
      // identifier built from anything weaker would be worse than stopping.
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(r);
  }
}
}  // namespace

std::string random_hex(size_t n_bytes) {
  std::vector<unsigned char> buf(n_bytes);
  // A zero-byte request skips the kernel call and yields an empty string; otherwise the text is
  // twice the byte count, e.g. 16 bytes give 32 hex characters.
  if (n_bytes) fill_random(buf.data(), n_bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(buf.data()), n_bytes));
}

std::string sha256_raw(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 indisponible");
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256_raw(bytes)); }

std::string hex_lower(std::string_view bytes) {
  static const char* const kHex = "0123456789abcdef";
  // Two characters per byte, high nibble first: the byte 0xA5 becomes "a5".
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHex[c >> 4];
    out[2 * i + 1] = kHex[c & 0xF];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Four characters per started 3-byte group, plus one for the terminating NUL that
  // EVP_EncodeBlock writes; the resize to its returned length drops that NUL. For 5 bytes: 4*2+1 =
  // 9 allocated, 8 kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {
bool is_b64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  // EVP_DecodeBlock skips white space and does not check padding placement;
  // validate the exact padded form first.
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  // Only the last one or two characters may count as padding; an '=' anywhere else fails the
  // alphabet check below.
  if (text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (!is_b64_char(static_cast<unsigned char>(text[i]))) return false;
  }
  // Three output bytes per four input characters is the most the decoder can write, padding
  // included.
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  buf.resize(static_cast<size_t>(n) - pad);  // EVP_DecodeBlock counts padding as zero bytes
  // Reject non-canonical encodings (unused bits set in the last symbol).
  if (base64_encode(buf) != text) return false;
  out = std::move(buf);
  return true;
}

}  // namespace torvane
