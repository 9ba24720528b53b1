// Looking values up by JSON pointer without throwing.
#include <gtest/gtest.h>

#include "lib/json.hpp"

namespace torvane {
namespace {

TEST(JsonPointer, FindsOrAnswersNothing) {
  Json doc = Json::parse(R"({"a":{"b":[10,{"c":true}],"x/y":1,"m~n":2,"":3},"n":null})");
  struct Case {
    const char* pointer;
    const char* want;  // the value written, or nullptr for nothing
  };
  const std::vector<Case> cases = {
      {"", nullptr},  // checked below: the document itself
      {"/a/b/0", "10"},
      {"/a/b/1/c", "true"},
      {"/a/x~1y", "1"},
      {"/a/m~0n", "2"},
      {"/a/", "3"},
      {"/n", "null"},
      {"/a/b/2", nullptr},
      {"/a/b/01", nullptr},
      {"/a/b/-", nullptr},
      {"/a/b/0/c", nullptr},
      {"/missing", nullptr},
      {"/n/deeper", nullptr},
      {"a", nullptr},
      {"/a/m~2n", nullptr},
      {"/a/m~", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    const Json* v = json_pointer_get(doc, c.pointer);
    if (std::string(c.pointer).empty()) {
      EXPECT_EQ(v, &doc);
    } else if (c.want) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(write_json(*v), c.want);
    } else {
      EXPECT_EQ(v, nullptr);
    }
  }
}

}  // namespace
}  // namespace torvane
