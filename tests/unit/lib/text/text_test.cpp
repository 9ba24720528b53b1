/*
 * Checks the UTF-8 text helpers: trimming by Unicode White_Space, character counts and cuts that
 * keep whole characters, ASCII and Unicode case mapping, validation with lossy repair and
 * per-character decoding, and splitting on white-space runs. Every test feeds literal byte strings
 * and compares exact byte results. A helper that misjudges the length of a multi-byte sequence
 * therefore shows up as a wrong byte string, not as a crash.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/text.hpp"

namespace torvane {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  // Every White_Space code point, as UTF-8.
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                          "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                          "\xE3\x80\x80"};
  for (const char* sp : spaces) {
    // The same space is placed at the start, in the middle and at the end. trim must keep the
    // inner one, which proves that only the ends are stripped.
    std::string s = std::string(sp) + "a" + sp + "b" + sp;
    EXPECT_EQ(trim(s), std::string("a") + sp + "b") << testing::PrintToString(sp);
    // The view points into the text it trims.
    const std::string_view view = trim_view(s);
    EXPECT_EQ(view, std::string("a") + sp + "b");
    // The view must start right after the leading space: strlen(sp) bytes in, which is 1 for the
    // ASCII spaces and 2 or 3 for the others.
    EXPECT_EQ(view.data(), s.data() + std::strlen(sp));
    EXPECT_EQ(trim_start(s), std::string("a") + sp + "b" + sp);
    EXPECT_EQ(trim_end(s), std::string(sp) + "a" + sp + "b");
    EXPECT_TRUE(is_blank(std::string(sp) + sp));
  }
  // Not White_Space: zero-width space, BOM, mongolian vowel separator.
  for (const char* other : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E"}) {
    std::string s = std::string(other) + "a" + other;
    EXPECT_EQ(trim(s), s);
    EXPECT_FALSE(is_blank(other));
  }
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim_view(" \t "), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_EQ(trim(" \xC3\xA9 "), "\xC3\xA9");
  // A stray continuation byte at the end is not mistaken for white space.
  EXPECT_EQ(trim("a\x85"), "a\x85");
  // Only the trailing ASCII space goes. The lone byte before it is not read as part of a
  // multi-byte space.
  EXPECT_EQ(trim("a\xA0 "), "a\xA0");
}

TEST(CharBoundaries, CutsNeverSplitACharacter) {
  // Per the comment, the five characters take 1, 2, 3, 4 and 1 bytes: 11 bytes in all.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(s, 99), s);
  struct Case {
    size_t max;
    std::string out;
  } cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, "a\xC3\xA9\xE2\x82\xAC"},
               {9, "a\xC3\xA9\xE2\x82\xAC"}, {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {11, s}, {100, s}};
  // Each cut falls back to the last whole character. With max 2 the result is only "a", because
  // the second character ends at byte 3. With max 9 only 6 bytes are kept, because the 4-byte
  // character would end at byte 10. A max of 11 or more returns the whole text.
  for (const auto& c : cases) EXPECT_EQ(truncate_bytes_on_char_boundary(s, c.max), c.out) << c.max;
}

TEST(CaseMapping, AsciiAndUnicode) {
  EXPECT_EQ(ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");  // É untouched
  EXPECT_EQ(ascii_upper("aBc-\xC3\xA9"), "ABC-\xC3\xA9");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89 \xCE\x91\xCE\x92"), "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2");  // ÉTÉ ΑΒ
  // The lower-case form is longer than its input (2 bytes become 3), so the result cannot be
  // written in place.
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to i + combining dot
  // An embedded NUL is kept and the bytes after it are lowered, so lengths come from the string,
  // not from a terminator.
  EXPECT_EQ(unicode_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
  // An invalid byte becomes the replacement character's three bytes, while the valid letter before
  // it is still lowered.
  EXPECT_EQ(unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\xFF", false, "\xEF\xBF\xBD"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE2\x82" "A", false, "\xEF\xBF\xBD" "A"},                          // truncated sequence
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
  }
  // Character by character: each step reads one character or one invalid subpart.
  for (const auto& c : cases) {
    std::string rebuilt;
    // i advances by the n that utf8_char_at reports. The n > 0 check stops the loop from spinning
    // on one offset.
    for (size_t i = 0, n = 0; i < c.in.size(); i += n) {
      const char32_t cp = utf8_char_at(c.in, i, n);
      ASSERT_GT(n, 0u);
      // A decoded 0xFFFD whose bytes are not the real replacement encoding marks one invalid
      // subpart and is rebuilt as a single replacement. Anything else is copied as read. The
      // rebuilt text must therefore equal utf8_lossy's, which ties the decoder's step sizes to the
      // replacement count; the overlong pair, for example, takes two one-byte steps.
      rebuilt += cp == 0xFFFD && c.in.compare(i, n, "\xEF\xBF\xBD") != 0 ? "\xEF\xBF\xBD" : c.in.substr(i, n);
    }
    EXPECT_EQ(rebuilt, c.lossy) << testing::PrintToString(c.in);
  }
  size_t n = 0;
  // n is an out-parameter, set to the byte length of the character read at the given offset.
  EXPECT_EQ(utf8_char_at("a\xC3\xA9", 1, n), U'\u00E9');
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(utf8_char_at("\xF0\x9F\x98\x80", 0, n), U'\U0001F600');
  EXPECT_EQ(n, 4u);

  EXPECT_TRUE(starts_with("abc", "ab"));
  // A prefix longer than the text is answered false, not read past the text's end.
  EXPECT_FALSE(starts_with("a", "ab"));
  EXPECT_TRUE(ends_with("abc", "bc"));
  EXPECT_FALSE(ends_with("c", "bc"));
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

TEST(SplitUnicodeWhitespace, PiecesBetweenRunsOfWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"codex-cli 0.41.0\n", {"codex-cli", "0.41.0"}},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", {"a", "b", "c"}},  // no-break and ideographic spaces
      {"  lead  trail  ", {"lead", "trail"}},
      {"\xFF x", {"\xFF", "x"}},
  };
  // White space at either end yields no empty pieces. An invalid byte is not white space, so it
  // stays a piece of its own.
  for (const auto& c : cases) EXPECT_EQ(split_unicode_whitespace(c.text), c.want);
}

}  // namespace
}  // namespace torvane
