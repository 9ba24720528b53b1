// JSON pointer lookup (RFC 6901) and the indented writer.
#include <gtest/gtest.h>

#include "lib/json.hpp"

namespace torvane {
namespace {

// "~1" decodes to "/" and "~0" to "~"; an empty token names the "" member; an index with a leading
// zero, "-" or one past the end, an unknown escape, a trailing "~", a step into null and a pointer
// without a leading "/" all find nothing.
TEST(JsonPointer, FindsMembersAndElementsAndNothingElse) {
  const Json doc = parse_json(R"({"a":{"b/c":[10,{"~k":true}],"":{"x":1}},"n":null})").value();
  struct Case {
    const char* pointer;
    std::optional<std::string> found;  // compact JSON of the value, nothing when absent
  } cases[] = {
      {"", write_json(doc)},
      {"/a/b~1c/0", "10"},
      {"/a/b~1c/1/~0k", "true"},
      {"/a//x", "1"},
      {"/n", "null"},
      {"/a/b~1c/2", std::nullopt},
      {"/a/b~1c/01", std::nullopt},
      {"/a/b~1c/-", std::nullopt},
      {"/a/b~2c", std::nullopt},
      {"/a/b~", std::nullopt},
      {"/n/x", std::nullopt},
      {"a", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json* v = jsonread::pointer(doc, c.pointer);
    if (c.found) {
      ASSERT_NE(v, nullptr) << c.pointer;
      EXPECT_EQ(write_json(*v), *c.found) << c.pointer;
    } else {
      EXPECT_EQ(v, nullptr) << c.pointer;
    }
  }
}

TEST(JsonPretty, KeepsStoredOrderAndWritesScalarsAsTheCompactWriter) {
  Json v = Json::object();
  v["z"] = 2.0;
  v["a"] = Json::array({"é\t", Json::object(), Json::array()});
  // The pretty writer keeps insertion order, so z comes before a, while the sorted one orders the
  // keys; both write 2.0, the escaped tab and the empty containers just as the compact writer
  // does.
  EXPECT_EQ(write_json_pretty(v),
            "{\n  \"z\": 2.0,\n  \"a\": [\n    \"é\\t\",\n    {},\n    []\n  ]\n}");
  EXPECT_EQ(write_json_pretty_sorted(v),
            "{\n  \"a\": [\n    \"é\\t\",\n    {},\n    []\n  ],\n  \"z\": 2.0\n}");
}

}  // namespace
}  // namespace torvane
