/*
 * UTF-8 text helpers built around one decoder, utf8_sequence, which accepts only well-formed
 * sequences and rejects overlongs, surrogates and anything above U+10FFFF. It reports the length
 * of each maximal invalid subpart. Trimming, splitting, lossy repair and utf8_char_at all walk
 * strings through it, so invalid bytes never count as white space and each invalid subpart becomes
 * one U+FFFD. char_count, take_chars and truncate_bytes_on_char_boundary instead just skip
 * continuation bytes (10xxxxxx) without validating. The ascii_* helpers touch only A–Z and a–z;
 * unicode_lower repairs the text first, then uses GLib.
 */
#include "lib/text.hpp"

#include <glib.h>

namespace torvane {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `consumed` set
// to the length of the maximal invalid subpart (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t& consumed, uint32_t* cp = nullptr) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Requires i < s.size(); ASCII returns at once.
  unsigned char b = at(i);
  if (b < 0x80) {
    if (cp) *cp = b;
    return 1;
  }
  size_t len;
  // lo/hi bound only the second byte: E0 needs A0 or more (no overlong), ED stops at 9F (no
  // surrogates), F0 needs 90 (no overlong), and F4 stops at 8F (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  // Keeps the lead byte's payload bits; for E2 82 AC: 2, then (2<<6)|2 = 130, then (130<<6)|0x2C =
  // 0x20AC.
  uint32_t value = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end counts the bytes seen as one invalid subpart; a trailing E2 82
    // gives consumed 2.
    if (i + k >= s.size()) {
      consumed = k;
      return 0;
    }
    unsigned char c = at(i + k);
    unsigned char min = (k == 1) ? lo : 0x80, max = (k == 1) ? hi : 0xBF;
    // For E0 80, the check fails at k = 1, so only the lead byte is consumed and 80 is examined on
    // its own next.
    if (c < min || c > max) {
      consumed = k;
      return 0;
    }
    value = (value << 6) | (c & 0x3F);
  }
  if (cp) *cp = value;
  return len;
}

size_t leading_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    uint32_t cp = 0;
    size_t len = utf8_sequence(s, i, bad, &cp);
    if (len == 0 || !is_unicode_whitespace(cp)) break;
    i += len;
  }
  return i;
}

// Start of the trailing white space.
size_t trailing_space_start(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t bad = 0;
    uint32_t cp = 0;
    size_t len = utf8_sequence(s, start, bad, &cp);
    // The decoded sequence must end exactly at `end`; for "a" C2 A0, start backs to 1, the length
    // is 2 and A0 is white space, so end becomes 1.
    if (len != end - start || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return end;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_view(std::string_view s) {
  // Trims the front first, so an all-space string yields an empty view before the tail scan.
  std::string_view rest = s.substr(leading_space(s));
  return rest.substr(0, trailing_space_start(rest));
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string trim_start(std::string_view s) { return std::string(s.substr(leading_space(s))); }

std::string trim_end(std::string_view s) { return std::string(s.substr(0, trailing_space_start(s))); }

bool is_blank(std::string_view s) { return leading_space(s) == s.size(); }

// Counts lead bytes and cuts before the (max_chars+1)-th; "héllo" with 2 returns "hé".
std::string take_chars(std::string_view s, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      if (count == max_chars) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Continuation bytes count zero, including stray ones.
  for (char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string truncate_bytes_on_char_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // s[end] is in range because s.size() > max_bytes; for 61 C3 A9 with 2, end backs to 1 and
  // returns "a".
  size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return std::string(s.substr(0, end));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string unicode_lower(std::string_view s) {
  // The lossy repair gives GLib valid UTF-8 only.
  const std::string valid = utf8_lossy(s);
  std::string out;
  out.reserve(valid.size());
  // GLib works on NUL-terminated pieces; keep embedded NULs as they are.
  size_t start = 0;
  while (start <= valid.size()) {
    size_t nul = valid.find('\0', start);
    size_t end = nul == std::string::npos ? valid.size() : nul;
    if (end > start) {
      gchar* lowered = g_utf8_strdown(valid.data() + start, static_cast<gssize>(end - start));
      if (lowered) {
        out.append(lowered);
        g_free(lowered);
      } else {
        out.append(valid, start, end - start);
      }
    }
    if (nul == std::string::npos) break;
    out.push_back('\0');
    start = nul + 1;
  }
  return out;
}

char32_t utf8_char_at(std::string_view s, size_t i, size_t& length) {
  size_t bad = 0;
  uint32_t cp = 0;
  length = utf8_sequence(s, i, bad, &cp);
  // An invalid sequence yields U+FFFD, and `length` becomes the invalid subpart's size (at least
  // 1), so a caller can always advance.
  if (length == 0) {
    length = bad;
    return 0xFFFD;
  }
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t len = utf8_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Writes one U+FFFD per maximal invalid subpart; a truncated F0 9F 98 at the end becomes one
      // U+FFFD.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::vector<std::string> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // npos means the scan is not inside a piece.
  size_t piece = std::string_view::npos;
  while (i < s.size()) {
    size_t bad = 0;
    uint32_t cp = 0;
    size_t len = utf8_sequence(s, i, bad, &cp);
    // Invalid bytes count as non-space, so they stay inside the current piece.
    if (len && is_unicode_whitespace(cp)) {
      if (piece != std::string_view::npos) out.emplace_back(s.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = i;
    }
    i += len ? len : bad;
  }
  if (piece != std::string_view::npos) out.emplace_back(s.substr(piece));
  return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (contains(s, n)) return true;
  return false;
}

// substr clamps its length, so a shorter s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Chooses 1–4 bytes by thresholds; 0xE9 encodes as C3 A9.
void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace torvane
