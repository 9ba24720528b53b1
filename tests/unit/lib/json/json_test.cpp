/*
 * Checks the JSON layer end to end. It covers parse_json and its positioned error texts, the
 * compact, canonical and pretty writers, number normalisation before digesting, the integrity seal
 * and check, the jsonread scalar readers and message builders, and JSON pointer lookup. parse_ok
 * and float_form wrap the reader and the float writer so cases stay one line each. The
 * shared-vector test reads a file under TORVANE_SOURCE_DIR, so it fails when that tree lacks the
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "lib/json.hpp"
#include "lib/json_members.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

// A parse failure is recorded as a non-fatal expectation with the text and error. A null Json is
// then returned so the calling test can go on to fail on its own checks.
Json parse_ok(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}

// write_json_float appends to its buffer, so starting from an empty string yields just the
// number's text.
std::string float_form(double v) {
  std::string s;
  write_json_float(v, s);
  return s;
}

// ---------------------------------------------------------------- reader

TEST(ParseJson, KeepsNumberKindsAndMemberOrder) {
  // Whole numbers read as unsigned, negative ones as signed, and 2.0 stays a float;
  // 18446744073709551615 fits as unsigned. The escapes, including the surrogate pair, become UTF-8
  // bytes, and writing keeps member order and emits those bytes raw.
  Json v = parse_ok(R"( {"z":1,"a":-2,"m":2.0,"big":18446744073709551615,"s":"\u00e9\ud83d\ude00"} )");
  EXPECT_TRUE(v["z"].is_number_unsigned());
  EXPECT_TRUE(v["a"].is_number_integer());
  EXPECT_FALSE(v["a"].is_number_unsigned());
  EXPECT_TRUE(v["m"].is_number_float());
  EXPECT_EQ(v["big"].get<uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(v["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(write_json(v), R"({"z":1,"a":-2,"m":2.0,"big":18446744073709551615,"s":"é😀"})");
}

// Objects whose member storage grows many times while members holding
// nested values are added: every member keeps its place and its value.
TEST(ParseJson, LargeObjectsKeepEveryMemberInOrder) {
  // Keys run from k299 down to k0, so sorted and document order differ. Each value nests a list
  // and an object, so moving members while storage grows would show up in the byte-for-byte round
  // trip.
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    if (i) text += ",";
    text += "\"k" + std::to_string(299 - i) + "\":{\"list\":[" + std::to_string(i) + ",{\"s\":\"" + std::string(40, 'x') +
            "\"}],\"n\":" + std::to_string(i) + "}";
  }
  text += "}";
  Json v = parse_ok(text);
  ASSERT_EQ(v.size(), 300u);
  EXPECT_EQ(write_json(v), text);
}

// Reserving on a null Json makes it an object. The reference returned by json_append_member is
// checked at once, before later appends can grow the storage.
TEST(JsonMembers, AppendAndReserveKeepMembersAndValues) {
  Json object;
  json_reserve_members(object, 2);
  ASSERT_TRUE(object.is_object());
  std::string expected = "{";
  for (int i = 0; i < 100; ++i) {
    Json& stored = json_append_member(object, "m" + std::to_string(i), Json{{"i", i}, {"a", Json::array({i, "t"})}});
    EXPECT_EQ(stored["i"], i);
    expected += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\":{\"i\":" + std::to_string(i) + ",\"a\":[" +
                std::to_string(i) + ",\"t\"]}";
  }
  expected += "}";
  EXPECT_EQ(write_json(object), expected);
  json_reserve_members(object, 500);  // more room moves nothing out of place
  EXPECT_EQ(write_json(object), expected);
  // A new key through operator[] lands after the members appended earlier.
  object["after"] = true;
  EXPECT_EQ(write_json(object), expected.substr(0, expected.size() - 1) + ",\"after\":true}");
}

// Positions are 1-based lines and columns of the character where parsing stopped. Empty input
// gives column 0 and three spaces give column 3, the point where input ran out; a line count rises
// at each newline.
TEST(ParseJson, ErrorTextsCarryLineAndColumn) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      // A UTF-8 byte-order mark is not part of a JSON text.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// A NUL byte is read by length like any other byte, never as the end of the
// text: what follows it is not dropped.
TEST(ParseJson, ANulByteIsAnErrorWhereverItIs) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"[]\0not json"s, "trailing characters at line 1 column 3"},
      {"[]\0"s, "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\0"s, "trailing characters at line 2 column 1"},
      {"[] \0 "s, "trailing characters at line 1 column 4"},
      {"\0"s, "expected value at line 1 column 1"},
      {"\0[]"s, "expected value at line 1 column 1"},
      {"[1,\0 2]"s, "expected value at line 1 column 4"},
      {"12\0"s, "trailing characters at line 1 column 3"},
      {"\"a\0b\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  // PrintToString shows the NUL and the bytes after it in failure output, which plain streaming
  // would not make visible.
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    ASSERT_FALSE(r.ok()) << testing::PrintToString(c.input);
    EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.input);
  }
  // Escaped, a NUL is an ordinary character of a string.
  EXPECT_EQ(parse_ok(R"(["a\u0000b"])")[0].get<std::string>(), "a\0b"s);
}

TEST(ParseJson, RefusesDuplicateKeysAtAnyDepthAndSize) {
  auto r = parse_json(R"({"a":1,"b":{"k":1,"k":2}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate field `k`");

  // Large objects use an index; the duplicate must still be seen.
  std::string big = "{";
  // Keys k0 to k199, each followed by a comma. Closing with `k7` repeats an early member of a
  // large object, while closing with `last` keeps every key distinct.
  for (int i = 0; i < 200; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string ok_doc = big + "\"last\":0}";
  EXPECT_TRUE(parse_json(ok_doc).ok());
  auto dup = parse_json(big + "\"k7\":0}");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `k7`");

  // Same key in sibling objects is fine.
  EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])").ok());
}

TEST(ParseJson, NestingLimitIsAnErrorNeverACrash) {
  std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(at_limit).ok());

  std::string over = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  auto r = parse_json(over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");

  // 100000 unclosed openers, both as array elements and as object values, must come back as the
  // error rather than exhaust the stack. Only the message prefix is compared.
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    auto d = parse_json(deep);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << d.error();
  }
  // Brackets inside strings do not count.
  std::string in_string = "[\"" + std::string(500, '[') + "\"]";
  EXPECT_TRUE(parse_json(in_string).ok());
}

// Only the start of each message is compared, so any text after the prefix may vary.
TEST(ParseJson, RefusesBadUnicode) {
  struct Case {
    std::string input;
    std::string prefix;
  } cases[] = {
      {"\"\\ud800\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape"},
      {"\"\xff\"", "invalid unicode code point"},
      {"\"\xC3\"", "invalid unicode code point"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},  // surrogate encoded in UTF-8
      {"\"\xC0\xAF\"", "invalid unicode code point"},      // overlong
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12\"", "invalid escape"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.input << " -> " << r.error();
  }
}

// ---------------------------------------------------------------- writers

TEST(CanonicalJson, FloatForms) {
  // In these cases, integral values up to 1e15 print with `.0`, while 1e16 switches to `1e+16`.
  // 0.00001 stays decimal while 0.000001 becomes `1e-6`, with no plus sign on negative exponents.
  // 0.1 and the largest and smallest doubles print as their shortest digits.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1.5e16, "1.5e+16"},
      {1e300, "1e+300"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.5, "0.5"},
      {-1e-7, "-1e-7"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-3.25, "-3.25"},
  };
  // The standalone float writer, canonical_json and write_json must agree for every case.
  for (const auto& c : cases) {
    EXPECT_EQ(float_form(c.value), c.text);
    EXPECT_EQ(canonical_json(Json(c.value)), c.text);
    EXPECT_EQ(write_json(Json(c.value)), c.text);
  }
}

// Canonical text sorts keys, so `A` precedes `a`, and keeps 2.0 as written. The digest is the
// SHA-256 hex of exactly that text, while write_json keeps insertion order.
TEST(CanonicalJson, WorkedExampleAndKeyOrder) {
  Json doc = Json::object();
  doc["b"] = Json::array({1, 2.0, true, nullptr});
  doc["a"] = "x\"y";
  doc["A"] = -3;
  EXPECT_EQ(canonical_json(doc), R"({"A":-3,"a":"x\"y","b":[1,2.0,true,null]})");
  EXPECT_EQ(canonical_sha256(doc), sha256_hex(R"({"A":-3,"a":"x\"y","b":[1,2.0,true,null]})"));
  // The compact writer keeps the stored order.
  EXPECT_EQ(write_json(doc), R"({"b":[1,2.0,true,null],"a":"x\"y","A":-3})");

  // Sorting is by bytes: `B` (0x42) before lowercase, `a` before its extension `ab`, and `~`
  // (0x7E) before é, whose UTF-8 starts with 0xC3.
  Json keys = parse_ok("{\"\xC3\xA9\":1,\"ab\":2,\"a\":3,\"B\":4,\"~\":5}");
  EXPECT_EQ(canonical_json(keys), "{\"B\":4,\"a\":3,\"ab\":2,\"~\":5,\"\xC3\xA9\":1}");
  EXPECT_EQ(canonical_json(Json::object()), "{}");
  EXPECT_EQ(canonical_json(Json::array()), "[]");
  EXPECT_EQ(canonical_json(Json("")), "\"\"");

  // The two-argument form appends to an existing buffer rather than replacing it.
  std::string appended = "prefix:";
  canonical_json(Json::array({1}), appended);
  EXPECT_EQ(appended, "prefix:[1]");
}

TEST(CanonicalJson, StringEscapes) {
  std::string raw = "q\"b\\s/\b\f\n\r\t";
  raw += '\0';
  raw += "\x01\x1f\x7f \xC3\xA9";
  EXPECT_EQ(canonical_json(Json(raw)), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f \xC3\xA9\"");
}

TEST(CanonicalJson, SortedJsonSortsEveryDepth) {
  // Keys are sorted at every depth, including inside objects within arrays, while array elements
  // keep their order. The canonical text is unchanged because canonical_json sorts anyway.
  Json v = parse_ok(R"({"z":{"y":[{"b":1,"a":2}],"x":null},"a":false})");
  Json s = sorted_json(v);
  EXPECT_EQ(write_json(s), R"({"a":false,"z":{"x":null,"y":[{"a":2,"b":1}]}})");
  EXPECT_EQ(canonical_json(s), canonical_json(v));
}

// Vectors shared with the page's own canonical JSON tests.
TEST(CanonicalJson, SharedVectors) {
  // Binary mode hands the parser the file's bytes unchanged, and the check for at least ten
  // vectors catches an empty or truncated file. normalize_json_numbers_for_ipc edits doc in place,
  // so the plain checks must run before it.
  std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/tests/vectors/canonical.json", std::ios::binary);
  ASSERT_TRUE(in) << "vectors file missing";
  std::stringstream ss;
  ss << in.rdbuf();
  Json file = parse_ok(ss.str());
  ASSERT_GE(file["vectors"].size(), 10u);
  for (const auto& v : file["vectors"]) {
    const std::string name = v["name"].get<std::string>();
    Json doc = parse_ok(v["input"].get<std::string>());
    EXPECT_EQ(canonical_json(doc), v["canonical"].get<std::string>()) << name;
    EXPECT_EQ(canonical_sha256(doc), v["sha256"].get<std::string>()) << name;
    normalize_json_numbers_for_ipc(doc);
    EXPECT_EQ(canonical_json(doc), v["normalized_canonical"].get<std::string>()) << name;
    EXPECT_EQ(canonical_sha256(doc), v["normalized_sha256"].get<std::string>()) << name;
  }
}

// ---------------------------------------------------------------- normalisation

TEST(NormalizeNumbers, Cases) {
  // Integral floats within ±9007199254740991 (2^53−1) become integers: unsigned when zero or
  // positive, so -0.0 becomes unsigned 0, and signed when negative. ±9007199254740992 and larger,
  // and fractional values, stay floats.
  struct Case {
    double in;
    const char* out;
    bool becomes_unsigned;
    bool becomes_signed;
  } cases[] = {
      {9007199254740991.0, "9007199254740991", true, false},
      {9007199254740992.0, "9007199254740992.0", false, false},
      {-9007199254740991.0, "-9007199254740991", false, true},
      {-9007199254740992.0, "-9007199254740992.0", false, false},
      {-0.0, "0", true, false},
      {-2.0, "-2", false, true},
      {2.5, "2.5", false, false},
      {3.0, "3", true, false},
      {1e300, "1e+300", false, false},
  };
  for (const auto& c : cases) {
    // Nesting the number in an array and an object checks that normalisation reaches nested
    // values.
    Json v = Json::array({Json::object({{"n", c.in}})});
    normalize_json_numbers_for_ipc(v);
    const Json& n = v[0]["n"];
    EXPECT_EQ(write_json(n), c.out) << c.out;
    EXPECT_EQ(n.is_number_unsigned(), c.becomes_unsigned) << c.out;
    EXPECT_EQ(n.is_number_integer() && !n.is_number_unsigned(), c.becomes_signed) << c.out;
  }
  // Number-like strings and keys, booleans, null and numbers already stored as integers are left
  // untouched.
  Json untouched = parse_ok(R"({"2.0":"3.0","b":true,"n":null,"i":-4,"u":7})");
  Json copy = untouched;
  normalize_json_numbers_for_ipc(copy);
  EXPECT_EQ(write_json(copy), write_json(untouched));
}

// 3.0 and 3 canonicalise to different text, `3.0` against `3`, so their digests match only once
// normalising has turned the float into 3.
TEST(NormalizeNumbers, FloatAndIntegerDigestAlikeOnlyAfterNormalising) {
  Json with_float = parse_ok(R"({"n":3.0})");
  Json with_int = parse_ok(R"({"n":3})");
  EXPECT_NE(canonical_sha256(with_float), canonical_sha256(with_int));
  normalize_json_numbers_for_ipc(with_float);
  EXPECT_EQ(canonical_sha256(with_float), canonical_sha256(with_int));
}

// ---------------------------------------------------------------- integrity

TEST(Integrity, SealAndCheck) {
  // plain keeps the unsealed copy. Its canonical digest is what the block must hold, so the
  // integrity block is not part of what it covers.
  Json doc = parse_ok(R"({"schema":"x","value":2.0,"items":[1.5]})");
  Json plain = doc;
  ASSERT_TRUE(seal_integrity(doc, false, "Document invalide.").ok());
  const Json& block = doc["integrity"];
  EXPECT_EQ(block["algorithm"], "SHA-256");
  EXPECT_EQ(block["canonicalization"], "recursive-key-sort-json-v1");
  EXPECT_EQ(block["scope"], "canonical_document_without_integrity");
  EXPECT_EQ(block["digest"], canonical_sha256(plain));
  EXPECT_TRUE(integrity_matches(doc, false));

  // Sealing again (the block is present) gives the same digest.
  Json again = doc;
  ASSERT_TRUE(seal_integrity(again, false, "Document invalide.").ok());
  EXPECT_EQ(again["integrity"]["digest"], block["digest"]);

  Json tampered = doc;
  tampered["value"] = 3.0;
  EXPECT_FALSE(integrity_matches(tampered, false));

  // An upper-cased digest no longer matches, so the stored hex must be the exact lowercase text.
  Json upper = doc;
  std::string d = upper["integrity"]["digest"].get<std::string>();
  for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["integrity"]["digest"] = d;
  EXPECT_FALSE(integrity_matches(upper, false));

  Json missing = doc;
  missing["integrity"].erase("digest");
  EXPECT_FALSE(integrity_matches(missing, false));
  Json short_digest = doc;
  short_digest["integrity"]["digest"] = "abc";
  EXPECT_FALSE(integrity_matches(short_digest, false));

  Json not_object = Json::array();
  auto s = seal_integrity(not_object, false, "Document Evidence Ledger invalide.");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Document Evidence Ledger invalide.");
}

// With normalisation on, sealing rewrites 5.0 as unsigned 5 in the document itself. A copy sent
// back with 5.0 still matches when the check normalises first, and fails when it does not.
TEST(Integrity, NormalisingProducerStoresNormalisedNumbers) {
  Json doc = parse_ok(R"({"score":5.0,"ratio":0.5})");
  ASSERT_TRUE(seal_integrity(doc, true, "x").ok());
  EXPECT_TRUE(doc["score"].is_number_unsigned());
  EXPECT_TRUE(integrity_matches(doc, true));
  // What the page sends back (5 instead of 5.0) still matches.
  Json from_page = parse_ok(write_json(doc));
  from_page["score"] = 5.0;
  EXPECT_TRUE(integrity_matches(from_page, true));
  EXPECT_FALSE(integrity_matches(from_page, false));
}

// ---------------------------------------------------------------- record reading

TEST(JsonRead, MessagesInTheReaderStyle) {
  // Integer readers refuse floats, even integral ones such as 80.0 and 2.0, as type errors.
  // Out-of-range integers are value errors naming the target: u32 takes 4294967295 but not
  // 4294967296, and u16 takes 65535 but not 65536 or -1.
  EXPECT_EQ(jsonread::as_u32(Json("x")).error(), "invalid type: string \"x\", expected u32");
  EXPECT_EQ(jsonread::as_u64(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(jsonread::as_u32(Json(4294967296ULL)).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*jsonread::as_u32(Json(4294967295ULL)), 4294967295u);
  EXPECT_EQ(jsonread::as_u16(Json(65536)).error(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(jsonread::as_u16(Json(-1)).error(), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(jsonread::as_u16(Json(80.0)).error(), "invalid type: floating point `80.0`, expected u16");
  EXPECT_EQ(*jsonread::as_u16(Json(65535)), 65535u);
  // as_optional maps null to nullopt and otherwise defers to the given reader, keeping that
  // reader's error.
  EXPECT_EQ(*jsonread::as_optional(Json(nullptr), jsonread::as_u16), std::nullopt);
  EXPECT_EQ(*jsonread::as_optional(Json(0), jsonread::as_u16), std::optional<uint16_t>(0));
  EXPECT_EQ(jsonread::as_optional(Json(1), jsonread::as_string).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(jsonread::as_u64(Json(2.5)).error(), "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(jsonread::as_u64(Json(2.0)).error(), "invalid type: floating point `2.0`, expected u64");
  EXPECT_EQ(jsonread::as_string(Json(true)).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(jsonread::as_bool(Json(nullptr)).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(jsonread::as_i64(Json::array()).error(), "invalid type: sequence, expected i64");
  EXPECT_EQ(jsonread::as_i64(Json(18446744073709551615ULL)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(jsonread::as_f64(Json::object()).error(), "invalid type: map, expected f64");
  EXPECT_EQ(*jsonread::as_f64(Json(7)), 7.0);
  EXPECT_EQ(*jsonread::as_i64(Json(-7)), -7);
  EXPECT_EQ(jsonread::describe(Json("a\"b\n")), "string \"a\\\"b\\n\"");
  EXPECT_EQ(jsonread::missing_field("runtimes").message, "missing field `runtimes`");
  EXPECT_EQ(jsonread::duplicate_field("k").message, "duplicate field `k`");
  // The expected list is phrased by count: no fields, one name, two joined with `or`, three or
  // more after `one of`.
  EXPECT_EQ(jsonread::unknown_field("z", {}).message, "unknown field `z`, there are no fields");
  EXPECT_EQ(jsonread::unknown_field("z", {"a"}).message, "unknown field `z`, expected `a`");
  EXPECT_EQ(jsonread::unknown_field("z", {"a", "b"}).message, "unknown field `z`, expected `a` or `b`");
  EXPECT_EQ(jsonread::unknown_field("z", {"a", "b", "c"}).message,
            "unknown field `z`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(jsonread::expect_object(Json(1), "struct Scan").error(), "invalid type: integer `1`, expected struct Scan");

  // A member holding null still yields a pointer. An absent key, or a value that is not an object,
  // yields nullptr.
  Json obj = parse_ok(R"({"a":1,"b":null})");
  ASSERT_NE(jsonread::member(obj, "b"), nullptr);
  EXPECT_TRUE(jsonread::member(obj, "b")->is_null());
  EXPECT_EQ(jsonread::member(obj, "c"), nullptr);
  EXPECT_EQ(jsonread::member(Json(1), "a"), nullptr);

  // Decoding a sequence stops at the first bad element and passes its message up unchanged.
  auto list = JsonDecode<std::vector<std::string>>::decode(parse_ok(R"(["a",1])"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid type: integer `1`, expected a string");
}

TEST(CanonicalJson, DigestWithoutTopLevelMembers) {
  // The result equals the digest of a copy with the named top-level members erased. An empty list,
  // a name that appears only in nested objects, or a non-object leaves the digest unchanged.
  const Json doc = parse_ok(R"({"z":1,"integrity":{"digest":"x"},"a":[{"b":2,"a":1}],"signature":"s"})");
  Json copy = doc;
  copy.erase("integrity");
  EXPECT_EQ(canonical_sha256_without(doc, {"integrity"}), canonical_sha256(copy));
  copy.erase("signature");
  EXPECT_EQ(canonical_sha256_without(doc, {"integrity", "signature"}), canonical_sha256(copy));
  EXPECT_EQ(canonical_sha256_without(doc, {}), canonical_sha256(doc));
  // Only top-level members are left out.
  const Json nested = parse_ok(R"({"x":{"integrity":1}})");
  EXPECT_EQ(canonical_sha256_without(nested, {"integrity"}), canonical_sha256(nested));
  EXPECT_EQ(canonical_sha256_without(Json::array({1}), {"integrity"}), canonical_sha256(Json::array({1})));
}

TEST(PrettyJson, SortedFormSortsEveryDepth) {
  // Two-space indentation, `: ` after each key, an empty object as `{}`, and é kept raw while the
  // newline is escaped. Parsing the sorted pretty text gives back sorted_json of the input.
  const Json v = parse_ok(R"({"b":[{"z":1,"a":2.0}],"a":{},"c":"\u00e9\n"})");
  EXPECT_EQ(write_json_pretty_sorted(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    {\n"
            "      \"a\": 2.0,\n"
            "      \"z\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"c\": \"\u00e9\\n\"\n"
            "}");
  EXPECT_EQ(parse_ok(write_json_pretty_sorted(v)), sorted_json(v));
  EXPECT_EQ(write_json_pretty(v).substr(0, 8), "{\n  \"b\":");  // the plain form keeps the stored order
}

TEST(JsonPointer, Lookups) {
  // In a token, ~1 stands for `/` and ~0 for `~`, and `/` alone addresses the empty key. An index
  // out of range or with a leading zero finds nothing, and so do `-`, a token below a scalar, a
  // pointer not starting with `/`, and `~2`.
  const Json doc = parse_ok(R"({"a":{"b/c":[10,{"~k":true}]},"":5})");
  struct Case {
    const char* pointer;
    std::optional<Json> found;
  };
  const Case cases[] = {
      {"", doc},
      {"/a/b~1c/0", Json(10)},
      {"/a/b~1c/1/~0k", Json(true)},
      {"/", Json(5)},
      {"/a/b~1c/2", std::nullopt},
      {"/a/b~1c/01", std::nullopt},
      {"/a/b~1c/-", std::nullopt},
      {"/a/missing", std::nullopt},
      {"/a/b~1c/0/deeper", std::nullopt},
      {"a", std::nullopt},
      {"/a/b~2c", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json* got = json_pointer_get(doc, c.pointer);
    if (c.found) {
      ASSERT_NE(got, nullptr) << c.pointer;
      EXPECT_EQ(*got, *c.found) << c.pointer;
    } else {
      EXPECT_EQ(got, nullptr) << c.pointer;
    }
  }
}

}  // namespace
}  // namespace torvane
