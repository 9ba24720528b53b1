// The filtered reader: the same refusals as the whole reader on every broken
// text, and on every good one the whole reader's value without the dropped
// members.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace torvane {
namespace {

using namespace std::string_literals;

// The whole value with the members the filter drops taken out, read off a
// value parse_json built.
Json drop_members(const Json& v, const JsonMemberFilter& f) {
  // A filter that keeps the whole value returns it as is, and arrays pass the same filter to every
  // element. Scalars pass through unchanged. Objects keep only the members for which f.member
  // returns a filter, and apply that inner filter to them.
  if (f.keeps_whole()) return v;
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(drop_members(item, f));
    return out;
  }
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (const JsonMemberFilter* inner = f.member(it.key())) out[it.key()] = drop_members(it.value(), *inner);
  return out;
}

std::vector<JsonMemberFilter> filters() {
  JsonMemberFilter nested = JsonMemberFilter::only();
  // keep returns the filter, so the calls chain. "a" is kept with no inner filter, while "list"
  // and "o" each keep only one named member below them.
  nested.keep("a").keep("list", JsonMemberFilter::only().keep("id")).keep("o", JsonMemberFilter::only().keep("x"));
  // The four filters: a default-constructed one, only() with no names, only "a", and the nested
  // one above.
  return {JsonMemberFilter(), JsonMemberFilter::only(), JsonMemberFilter::only().keep("a"), nested};
}

// Both readers on one text, under every filter: the same failure, or the
// expected value.
void expect_same_outcome(const std::string& text) {
  const auto whole = parse_json(text);
  for (const auto& f : filters()) {
    const auto got = parse_json_filtered(text, f);
    ASSERT_EQ(got.ok(), whole.ok()) << testing::PrintToString(text) << " -> "
                                    << (whole.ok() ? got.error() : whole.error());
    if (whole.ok()) {
      // Comparing written text checks member order as well as content.
      EXPECT_EQ(write_json(*got), write_json(drop_members(*whole, f))) << testing::PrintToString(text);
    } else {
      // Even the error text must match, not just the refusal.
      EXPECT_EQ(got.error(), whole.error()) << testing::PrintToString(text);
    }
  }
}

TEST(ParseJsonFiltered, KeepsOnlyTheListedMembersAtEachPlace) {
  JsonMemberFilter f = JsonMemberFilter::only();
  f.keep("item", JsonMemberFilter::only().keep("id").keep("name"));
  f.keep("rows", JsonMemberFilter::only().keep("k").keep("whole"));
  // "z" is dropped with all it holds. Elements of "rows" keep "k" and "whole", and the array
  // nested inside "rows" gets the same filter. Scalars in "rows" stay as they are.
  const std::string text = R"({"z":{"deep":[1,{"q":2}]},"rows":[{"k":1,"drop":"x","whole":{"a":[1,{"b":2}]}},)"
                           R"([{"k":2,"j":3}],7,"s",null],"item":{"name":"N","other":true,"id":"42"}})";
  auto got = parse_json_filtered(text, f);
  ASSERT_TRUE(got.ok()) << got.error();
  // Arrays pass the filter to their elements, whatever their depth; member
  // order is the text's.
  EXPECT_EQ(write_json(*got), R"({"rows":[{"k":1,"whole":{"a":[1,{"b":2}]}},[{"k":2}],7,"s",null],)"
                              R"("item":{"name":"N","id":"42"}})");
  // Whatever the filter, a top value that is not an object is kept.
  EXPECT_EQ(write_json(*parse_json_filtered("[1,2]", JsonMemberFilter::only())), "[1,2]");
  // Naming a member again replaces its filter.
  JsonMemberFilter twice = JsonMemberFilter::only();
  // The second keep("a") has no inner filter and replaces only(), so "a" comes back with all its
  // members.
  twice.keep("a", JsonMemberFilter::only()).keep("a");
  EXPECT_EQ(write_json(*parse_json_filtered(R"({"a":{"b":1}})", twice)), R"({"a":{"b":1}})");
}

TEST(ParseJsonFiltered, RefusesWhatTheWholeReaderRefuses) {
  // Arrays nested one past kMaxJsonDepth sit in a member that most filters drop, so depth must
  // still be counted in skipped text. deep_ok stays two levels shorter and must be accepted by
  // both readers.
  const std::string deep_dropped = "{\"drop\":" + std::string(kMaxJsonDepth + 1, '[') +
                                   std::string(kMaxJsonDepth + 1, ']') + ",\"a\":1}";
  const std::string deep_ok = "{\"drop\":" + std::string(kMaxJsonDepth - 1, '[') +
                              std::string(kMaxJsonDepth - 1, ']') + ",\"a\":1}";
  // An object under "drop" with members k0 to k59 and a trailing comma. The first use adds a
  // second k17, a duplicate in skipped text; the second closes the object with a new key.
  std::string many_keys = "{\"drop\":{";
  for (int i = 0; i < 60; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Broken escapes, surrogates, bytes, numbers, literals, separators and duplicate keys appear
  // both in kept and in dropped members. The filtered reader must refuse all of them exactly as
  // the whole reader does.
  const std::vector<std::string> cases = {
      "",
      "   ",
      R"({"a":1} x)",
      R"({"a":1}{})",
      "\xEF\xBB\xBF{\"a\":1}",
      "{\"a\":1}\0"s,
      "{\"drop\":\"x\0y\",\"a\":1}"s,
      "{\"a\":\"x\0y\"}"s,
      "{\"drop\":[1,\0 2]}"s,
      "\0{}"s,
      R"({"a":1,"drop":{"b":[1,2)",
      R"({"drop":"abc)",
      R"({"a":)",
      R"({"drop":"\x"})",
      R"({"drop":"\u12"})",
      R"({"a":"\q"})",
      R"({"drop":"\ud800"})",
      R"({"drop":"\udc00x"})",
      R"({"a":"\ud800\u0041"})",
      "{\"drop\":\"\xff\"}",
      "{\"drop\":\"\xED\xA0\x80\"}",
      "{\"drop\":\"a\tb\"}",
      R"({"drop":1e999})",
      R"({"drop":-})",
      R"({"drop":01})",
      R"({"drop":tru})",
      R"({"drop":[1,]})",
      R"({"drop":{"b":1,}})",
      R"({"drop":{1:2}})",
      R"({"drop":{"b" 1}})",
      R"({"a":1,"a":2})",
      R"({"drop":1,"drop":2})",
      R"({"a":1,"drop":2,"a":3})",
      R"({"drop":{"k":1,"k":2},"a":1})",
      R"({"list":[{"id":1,"x":2,"x":3}]})",
      R"({"o":{"x":1,"y":[{"z":1,"z":1}]}})",
      many_keys + "\"k17\":0}}",
      many_keys + "\"last\":0},\"a\":1}",
      deep_dropped,
      deep_ok,
      R"({"a":1,"drop":[{"k":1},{"k":2}],"list":[{"id":1},{"id":2}]})",
      R"(  {"a" : [ 1 , 2.0 , -3 , 18446744073709551615 , "\u00e9\ud83d\ude00" ] }  )",
  };
  for (const auto& text : cases) expect_same_outcome(text);
}

// A random document, its every prefix and a handful of damaged copies: the
// readers agree on each.
Json random_value(std::mt19937& rng, int depth) {
  // The keys overlap the filters' member names, so random documents hit kept, nested and dropped
  // members.
  static const char* const kKeys[] = {"a", "b", "id", "list", "o", "x", "drop", "k"};
  // Below depth 3 all eight kinds can be drawn. Past it only kinds 0 to 5 can be drawn, all of
  // them scalars, so the recursion always ends.
  const int kind = static_cast<int>(rng() % (depth > 3 ? 6 : 8));
  switch (kind) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<int64_t>(rng() % 2000) - 1000;
    case 3: return static_cast<double>(rng() % 1000) / 8.0;
    // The quote, backslash and non-ASCII character make the writer escape, and both readers
    // unescape.
    case 4: return "t\"\\\u00e9" + std::to_string(rng() % 100);
    case 5: return std::string("\n");
    case 6: {
      Json arr = Json::array();
      for (int i = static_cast<int>(rng() % 4); i > 0; --i) arr.push_back(random_value(rng, depth + 1));
      return arr;
    }
    default: {
      Json obj = Json::object();
      // A repeated key overwrites the earlier value, so an object may hold fewer members than were
      // drawn, and the written text has no duplicates.
      for (int i = static_cast<int>(rng() % 5); i > 0; --i) obj[kKeys[rng() % 8]] = random_value(rng, depth + 1);
      return obj;
    }
  }
}

TEST(ParseJsonFiltered, AgreesWithTheWholeReaderOnPrefixesAndDamagedTexts) {
  // A fixed seed yields the same documents on every run, so a failure can be reproduced.
  std::mt19937 rng(35);
  for (int doc = 0; doc < 12; ++doc) {
    Json value = Json::object();
    // Top members "a" to "d" plus "list" give every filter something to keep or drop.
    for (int i = 0; i < 4; ++i) value[std::string(1, static_cast<char>('a' + i))] = random_value(rng, 0);
    value["list"] = random_value(rng, 1);
    const std::string text = write_json(value);
    expect_same_outcome(text);
    // Every proper prefix, from the empty text upward, must be refused identically by both
    // readers.
    for (size_t cut = 0; cut < text.size(); ++cut) expect_same_outcome(text.substr(0, cut));
    for (int n = 0; n < 40; ++n) {
      std::string damaged = text;
      const char bytes[] = {'\0', '"', '\\', '}', ']', ',', ':', 'x', '\xff', '{'};
      // One byte is overwritten with a structural character, a NUL, a quote, a backslash, a letter
      // or 0xff. Some replacements leave the text valid, and then the values must agree.
      damaged[rng() % damaged.size()] = bytes[rng() % sizeof bytes];
      expect_same_outcome(damaged);
    }
  }
}

}  // namespace
}  // namespace torvane
