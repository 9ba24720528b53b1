// Records read as objects or arrays, and the declared integrity block.
#include <gtest/gtest.h>

#include "lib/json_records.hpp"

namespace torvane {
namespace {

using jsonread::RecordReader;

TEST(RecordReader, ObjectAndArrayForms) {
  const Json object = Json{{"a", 1}, {"b", "x"}, {"extra", true}};
  const Json array = Json::array({1, "x"});
  for (const Json* v : {&object, &array}) {
    RecordReader r(*v, {"a", "b"});
    EXPECT_TRUE(r.check("struct R").ok());
    EXPECT_EQ(r.string("b").value(), "x");
    EXPECT_EQ(r.required("a").value(), 1);
  }
  EXPECT_EQ(RecordReader(object, {"a", "b"}).check("struct R", true).error(),
            "unknown field `extra`, expected `a` or `b`");
  EXPECT_EQ(RecordReader(Json::array({1, "x", 2}), {"a", "b"}).check("struct R", true).error(),
            "invalid length 3, expected struct R with 2 elements");
  EXPECT_EQ(RecordReader(Json::array({1}), {"a", "b"}).string("b").error(), "missing field `b`");
  EXPECT_EQ(RecordReader(Json("s"), {"a"}).check("struct R").error(), "invalid type: string \"s\", expected struct R");
}

TEST(DeclaredIntegrity, SealThenVerifyInOrder) {
  Json doc = Json{{"n", 20.0}, {"s", "x"}};
  ASSERT_TRUE(seal_declared_integrity(doc, "bad").ok());
  EXPECT_TRUE(doc["n"].is_number_unsigned());
  EXPECT_EQ(doc["integrity"].size(), 6u);
  EXPECT_EQ(verify_declared_integrity(doc, "du doc").value(), doc["integrity"]["digest"]);
  Json signature = doc;
  signature["integrity"]["provenance_authenticated"] = true;
  signature["s"] = "changed";  // the declaration is checked before the digest
  EXPECT_EQ(verify_declared_integrity(signature, "du doc").error(),
            "Le controle d'integrite du doc ne doit pas etre presente comme une signature.");
  Json changed = doc;
  changed["s"] = "y";
  EXPECT_EQ(verify_declared_integrity(changed, "du doc").error(), "Empreinte du doc incoherente.");
  changed["integrity"]["digest"] = 5;
  EXPECT_EQ(verify_declared_integrity(changed, "du doc").error(), "Empreinte du doc absente.");
  Json array = Json::array();
  EXPECT_EQ(seal_declared_integrity(array, "bad").error(), "bad");
}

}  // namespace
}  // namespace torvane
