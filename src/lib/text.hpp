#pragma once
// Unicode and text helpers shared by every module.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Trim Unicode White_Space at both ends (UTF-8 input).
std::string trim(std::string_view s);
// The same, as a view into `s` (no copy).
std::string_view trim_view(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
bool is_blank(std::string_view s);
// Unicode White_Space (the characters trim removes).
bool is_unicode_whitespace(char32_t c);

// First `max_chars` characters (code points) without splitting UTF-8.
std::string take_chars(std::string_view s, size_t max_chars);
size_t char_count(std::string_view s);
// Longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string truncate_bytes_on_char_boundary(std::string_view s, size_t max_bytes);

// An ASCII letter or digit, whatever the process locale (std::isalnum
// follows it, and GTK sets one in which "é" is a letter).
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Full Unicode lower-casing (GLib).
std::string unicode_lower(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Appends the UTF-8 encoding of one code point (no check that it is a scalar value).
void append_utf8(uint32_t cp, std::string& out);
// The character at byte `i` (< s.size()) of a UTF-8 text; `length` gets its
// size in bytes. An invalid sequence reads as U+FFFD over its maximal
// invalid subpart.
char32_t utf8_char_at(std::string_view s, size_t i, size_t& length);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The pieces between runs of Unicode White_Space (no empty piece); bytes that
// are not valid UTF-8 count as part of a piece.
std::vector<std::string> split_unicode_whitespace(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// `needle` occurs somewhere in `s` (an empty needle always does).
bool contains(std::string_view s, std::string_view needle);
// One of `needles` occurs in `s`.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles);

}  // namespace torvane
