/*
 * Reduces raw console text from a model run to one short line. The text is stripped of terminal
 * sequences, decoded to code points, cleared of replacement characters, and has CR turned into LF.
 * If an end-of-reasoning marker appears, the trimmed text after its last occurrence is the answer.
 * Otherwise a pass over the lines drops the reasoning trace and joins the rest with single spaces.
 * Both paths fold white space, cut to 700 code points and encode back to UTF-8.
 */
#include "ollama_runtime/ollama_output.hpp"

#include <glib.h>

#include <string>
#include <vector>

#include "ollama_runtime/ollama_install.hpp"  // strip_ansi_sequences, shared with the install
#include "lib/text.hpp"

namespace torvane {

namespace {

// Counted in code points, so the cut never splits a multi-byte character.
constexpr size_t kMaxChars = 700;
// Kept lower case because the matcher lowers only the text side.
constexpr std::u32string_view kMarker = U"done thinking";

std::u32string decode(std::string_view utf8) {
  // utf8_lossy runs first so g_utf8_next_char only walks valid UTF-8; the byte count is an upper
  // bound on code points.
  const std::string valid = utf8_lossy(utf8);
  std::u32string out;
  out.reserve(valid.size());
  for (const char* p = valid.data(); p < valid.data() + valid.size(); p = g_utf8_next_char(p))
    out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  // g_unichar_to_utf8 writes at most six bytes and returns how many it wrote.
  char buf[6];
  for (char32_t c : text) out.append(buf, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buf)));
  return out;
}

bool is_trimmed_punct(char32_t c) { return c == U'-' || c == U'.' || c == U':' || c == 0x2026; }

char32_t lower_char(char32_t c) { return static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))); }

// Position just after `marker` in `text`, letter case ignored; the first
// occurrence, or the last one when `last` is set. npos when absent.
size_t find_marker_end(std::u32string_view text, bool last) {
  // A plain scan at every start position. With `last` set it keeps going, so the final match wins.
  // Example: "Done thinking. Hi" gives 13.
  if (text.size() < kMarker.size()) return std::u32string_view::npos;
  size_t found = std::u32string_view::npos;
  for (size_t i = 0; i + kMarker.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < kMarker.size() && lower_char(text[i + k]) == kMarker[k]) ++k;
    if (k == kMarker.size()) {
      found = i + k;
      if (!last) break;
    }
  }
  return found;
}

// Strips white space and the punctuation of is_trimmed_punct from both ends, so "done thinking:
// Hi." leaves "Hi".
std::u32string_view trim_answer(std::u32string_view s) {
  while (!s.empty() && (is_unicode_whitespace(s.front()) || is_trimmed_punct(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (is_unicode_whitespace(s.back()) || is_trimmed_punct(s.back()))) s.remove_suffix(1);
  return s;
}

// pending_space is only set once output exists and only emitted before a following non-space
// character, so " a  b " becomes "a b".
std::u32string fold(std::u32string_view s) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : s) {
    if (is_unicode_whitespace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

std::u32string first_chars(std::u32string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

std::string clean_benchmark_output(std::string_view raw) {
  std::u32string text;
  for (char32_t c : decode(strip_ansi_sequences(raw))) {
    if (c == 0xFFFD) continue;
    text.push_back(c == U'\r' ? U'\n' : c);
  }

  // The answer that follows the last end-of-reasoning marker, when there is one.
  const size_t after = find_marker_end(text, true);
  // An answer that trims to empty falls through to the line pass below.
  if (after != std::u32string::npos) {
    const std::u32string_view answer = trim_answer(std::u32string_view(text).substr(after));
    if (!answer.empty()) return encode(first_chars(fold(answer), kMaxChars));
  }

  bool thinking = false;
  std::vector<std::u32string> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    const std::u32string folded = fold(std::u32string_view(text).substr(start, end - start));
    // Moving past the newline; once this passes the end of the text the loop stops.
    start = end + 1;
    if (folded.empty()) continue;
    const std::string folded_utf8 = encode(folded);
    const std::string l = unicode_lower(folded_utf8);
    // Opening lines of a reasoning trace are tested on the lowered, folded line. They set
    // `thinking` and are dropped.
    if (starts_with(l, "thinking") || l == "think" || starts_with(l, "<think")) {
      thinking = true;
      continue;
    }
    // The line's text after its first marker is kept, and the trace ends. If the lowered UTF-8
    // matches but find_marker_end does not, nothing is kept.
    if (contains(l, "done thinking")) {
      const size_t marker_end = find_marker_end(folded, false);
      if (marker_end != std::u32string::npos) {
        const std::u32string_view rest = trim_answer(std::u32string_view(folded).substr(marker_end));
        if (!rest.empty()) kept.emplace_back(rest);
      }
      thinking = false;
      continue;
    }
    // Inside a trace only lines that look like reasoning phrases are dropped; other lines are
    // still kept.
    if (thinking && (starts_with(l, "okay") || starts_with(l, "let me") || starts_with(l, "first,") ||
                     starts_with(l, "break this down") || contains(l, "i should") || contains(l, "let me check")))
      continue;
    // An exact, case-sensitive comparison on the folded line.
    if (folded_utf8 == "</think>") {
      thinking = false;
      continue;
    }
    kept.push_back(folded);
  }

  // Pieces are joined with one space each before the final cut to 700 code points.
  std::u32string joined;
  for (const auto& piece : kept) {
    if (!joined.empty()) joined.push_back(U' ');
    joined += piece;
  }
  std::u32string_view trimmed = joined;
  while (!trimmed.empty() && is_unicode_whitespace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_unicode_whitespace(trimmed.back())) trimmed.remove_suffix(1);
  return encode(first_chars(std::u32string(trimmed), kMaxChars));
}

}  // namespace torvane
