// Records read from the tables of their members, and the declared integrity block.
#include <gtest/gtest.h>

#include "lib/json_records.hpp"

namespace torvane {
namespace {

// Nested record with one u32 member. It is the element type of Whole::parts, so range errors such
// as `-1` are reported from inside the sequence, and a missing `size` inside an element is
// reported with its own field name.
struct Part {
  uint32_t size = 0;
};
// Record read under the default rules. The tests show members taken as they come in the document
// and an unknown member such as `other` ignored. It mixes five kinds of member: a required string,
// a nullable optional, an optional that refuses null, a required sequence of records, and a raw
// Json kept as written.
struct Whole {
  std::string name;
  std::optional<std::string> note;
  std::optional<bool> flag;
  std::vector<Part> parts;
  Json extra;
};
// Declared order, unknown members refused, array form accepted.
struct Strict {
  std::string a;
  uint64_t b = 0;
  // Optional, so a two-element array leaves it empty. A third array element must read as f64,
  // which is why a string there fails with `expected f64`.
  std::optional<double> c;
};
// This is the member's own reader for Aliased::word. TRY returns the as_string error early for a
// non-string. An empty string fails with this reader's own message, and anything else gets an
// exclamation mark appended, so `oui` is stored as `oui!`.
Result<std::string> shouted(const Json& v) {
  TRY(std::string s, jsonread::as_string(v));
  if (s.empty()) return err("mot vide");
  return s + "!";
}
// model can also arrive under the alias `name`. When both spellings appear in one object, the
// decoder reports a duplicate of `model`, not of `name`.
struct Aliased {
  std::string model;
  std::string word;
};
// Declared order, unknown members ignored, an array of at most its members.
struct Bounded {
  std::string a;
  // Optional, so an array of one element is enough. A second element fills it, and a third makes
  // the array too long.
  std::optional<uint64_t> b;
};
// Document order, unknown members refused, array form of exact positions.
struct Pair {
  std::string first;
  // Not required, but null is refused. A one-element array leaves it as the default empty string,
  // while null in its place is a type error.
  std::string second;
};

}  // namespace

// Member tables are explicit specializations of JsonRecord in torvane itself, outside the
// anonymous namespace that holds the types. `what` names the record in type errors, and `members`
// pairs each member pointer with its JSON key.
template <>
struct JsonRecord<Part> {
  static constexpr std::string_view what = "struct Part";
  static constexpr std::array members = {jsonread::member<&Part::size>("size")};
};
template <>
struct JsonRecord<Whole> {
  static constexpr std::string_view what = "struct Whole";
  // The table's order is the declared order that record_shape reports. `.optional()` sets
  // null_absent, so null counts as absent. `.optional_not_null()` clears required but keeps null a
  // type error. A member with neither marker is required and gives `missing field` when absent.
  static constexpr std::array members = {
      jsonread::member<&Whole::name>("name"),
      jsonread::member<&Whole::note>("note").optional(),
      jsonread::member<&Whole::flag>("flag").optional_not_null(),
      jsonread::member<&Whole::parts>("parts"),
      jsonread::member<&Whole::extra>("extra").optional(),
  };
};
template <>
struct JsonRecord<Strict> {
  static constexpr std::string_view what = "struct Strict";
  // The rule fields are positional: member order, whether unknown object members are refused, and
  // the accepted array form. With Members, an array longer than the three members fails on its
  // length. A shorter array fails at the first required member it lacks, here `b`.
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, true, jsonread::ArrayForm::Members};
  static constexpr std::array members = {
      jsonread::member<&Strict::a>("a"),
      jsonread::member<&Strict::b>("b"),
      jsonread::member<&Strict::c>("c").optional(),
  };
};
template <>
struct JsonRecord<Aliased> {
  static constexpr std::string_view what = "struct Aliased";
  static constexpr std::array members = {
      jsonread::member<&Aliased::model>("model").also_named("name"),
      jsonread::member<&Aliased::word, shouted>("word").accepts("\"oui\""),
  };
};
template <>
struct JsonRecord<Bounded> {
  static constexpr std::string_view what = "struct Bounded";
  // The false here ignores unknown object members. With ExactMembers, a short array leaves the
  // trailing optional absent. An array longer than two fails with `expected fewer elements in
  // array`, whatever the extra values are, even nulls; an empty array is missing `a`.
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared, false,
                                                  jsonread::ArrayForm::ExactMembers};
  static constexpr std::array members = {
      jsonread::member<&Bounded::a>("a"),
      jsonread::member<&Bounded::b>("b").optional(),
  };
};
template <>
struct JsonRecord<Pair> {
  static constexpr std::string_view what = "struct Pair";
  // Document order with unknown members refused, so errors appear in the order the members are
  // written. With Sequence arrays, an empty array fails on its length and names the member count
  // of 2, while one element is accepted.
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true,
                                                  jsonread::ArrayForm::Sequence};
  static constexpr std::array members = {
      jsonread::member<&Pair::first>("first"),
      jsonread::member<&Pair::second>("second").optional_not_null(),
  };
};

namespace {

// Folds a decode of Whole into one string, either `ok` or the error message, so each case below is
// a single comparison.
std::string read_error(const Json& v) {
  auto r = JsonDecode<Whole>::decode(v);
  return r.ok() ? "ok" : r.error();
}

// The first decode shows an unknown member ignored, a null optional left empty, an omitted
// optional_not_null left empty and the raw Json `extra` kept exactly as the array [1].
TEST(RecordTable, DocumentOrderReadsMembersAsTheyCome) {
  auto whole = JsonDecode<Whole>::decode(
      Json::parse(R"({"parts": [{"size": 2}], "name": "n", "note": null, "other": 1, "extra": [1]})"));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->name, "n");
  EXPECT_FALSE(whole->note.has_value());
  EXPECT_FALSE(whole->flag.has_value());
  ASSERT_EQ(whole->parts.size(), 1u);
  EXPECT_EQ(whole->parts[0].size, 2u);
  EXPECT_EQ(whole->extra, Json::array({1}));

  // A non-object is refused through `what`, naming the record. Each later case adds one fault to
  // an otherwise valid document, so the expected message pins which check runs first.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct Whole"},
      {R"([])", "invalid type: sequence, expected struct Whole"},
      {R"({})", "missing field `name`"},
      {R"({"name": "n"})", "missing field `parts`"},
      // a type error in the document comes before a member missing from it
      {R"({"parts": 5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"name": 1, "parts": 5})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "n", "parts": [], "flag": null})", "invalid type: null, expected a boolean"},
      {R"({"name": "n", "parts": [], "note": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"name": "n", "parts": [{"size": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"name": "n", "parts": [{}]})", "missing field `size`"},
      {R"({"name": null, "parts": []})", "invalid type: null, expected a string"},
  };
  for (const auto& [doc, message] : cases) EXPECT_EQ(read_error(Json::parse(doc)), message) << doc;
}

TEST(RecordTable, DeclaredOrderUnknownMembersAndArrays) {
  auto strict = JsonDecode<Strict>::decode(Json::parse(R"(["x", 3])"));
  ASSERT_TRUE(strict.ok()) << strict.error();
  EXPECT_EQ(strict->a, "x");
  EXPECT_EQ(strict->b, 3u);
  EXPECT_FALSE(strict->c.has_value());
  // An integer written for the optional double reads as 2.0.
  EXPECT_EQ(JsonDecode<Strict>::decode(Json::parse(R"({"a": "x", "b": 1, "c": 2})"))->c, 2.0);
  const std::vector<std::pair<const char*, const char*>> cases = {
      // a missing member fails at its place, before the members after it are read
      {R"({"b": "wrong"})", "missing field `a`"},
      {R"({"a": "x", "b": 1, "z": 1})", "unknown field `z`, expected one of `a`, `b`, `c`"},
      // unknown members are refused before any member is read
      {R"({"a": 5, "z": 1})", "unknown field `z`, expected one of `a`, `b`, `c`"},
      {R"(["x", 1, 2, 3])", "invalid length 4, expected struct Strict with 3 elements"},
      {R"(["x"])", "missing field `b`"},
      {R"(["x", 1, "c"])", "invalid type: string \"c\", expected f64"},
      {R"(true)", "invalid type: boolean `true`, expected struct Strict"},
  };
  for (const auto& [doc, message] : cases) {
    auto r = JsonDecode<Strict>::decode(Json::parse(doc));
    EXPECT_EQ(r.ok() ? "ok" : r.error(), message) << doc;
  }
}

TEST(RecordTable, AnArrayOfAtMostItsMembersWhileUnknownObjectMembersAreIgnored) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(["x", 2])", "ok"},
      {R"(["x"])", "ok"},  // a short array leaves the optional member absent
      {R"([])", "missing field `a`"},
      {R"(["x", 2, 3])", "invalid length 3, expected fewer elements in array"},
      {R"(["x", null, null, null])", "invalid length 4, expected fewer elements in array"},
      {R"({"a": "x", "z": 1})", "ok"},
  };
  for (const auto& [doc, message] : cases) {
    auto r = JsonDecode<Bounded>::decode(Json::parse(doc));
    EXPECT_EQ(r.ok() ? "ok" : r.error(), message) << doc;
  }
}

// Two object cases hold the same members in swapped order. With `second` first, its type error
// surfaces. With `third` first, the unknown member is reported before `second` is ever read.
TEST(RecordTable, SequenceFormCountsItsElements) {
  auto one = JsonDecode<Pair>::decode(Json::array({"a"}));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->first, "a");
  EXPECT_EQ(one->second, "");
  EXPECT_EQ(JsonDecode<Pair>::decode(Json::array({"a", "b"}))->second, "b");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([])", "invalid length 0, expected struct Pair with 2 elements"},
      {R"(["a", "b", "c"])", "invalid length 3, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["a", null])", "invalid type: null, expected a string"},
      {R"({"second": 1, "third": 2})", "invalid type: integer `1`, expected a string"},
      {R"({"third": 2, "second": 1})", "unknown field `third`, expected `first` or `second`"},
      {R"({"second": "b"})", "missing field `first`"},
  };
  for (const auto& [doc, message] : cases) {
    auto r = JsonDecode<Pair>::decode(Json::parse(doc));
    EXPECT_EQ(r.ok() ? "ok" : r.error(), message) << doc;
  }
}

// An empty `word` fails with shouted's own message unchanged, showing that a member reader's error
// reaches the caller as is.
TEST(RecordTable, AliasesAndOwnReaders) {
  auto a = JsonDecode<Aliased>::decode(Json::parse(R"({"name": "m", "word": "oui"})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->model, "m");
  EXPECT_EQ(a->word, "oui!");
  EXPECT_EQ(JsonDecode<Aliased>::decode(Json::parse(R"({"name": "m", "model": "n", "word": "w"})")).error(),
            "duplicate field `model`");
  EXPECT_EQ(JsonDecode<Aliased>::decode(Json::parse(R"({"model": "m", "word": ""})")).error(), "mot vide");
}

// record_shape exposes the table as data: for each member its value kind, required and null_absent
// flags, alias and sample text. A sequence gives its element's shape and a record its members; a
// u32 member carries UINT32_MAX as its max.
TEST(RecordTable, ShapesDescribeTheTable) {
  const auto& shape = jsonread::record_shape<Whole>();
  EXPECT_EQ(shape.what, "struct Whole");
  ASSERT_EQ(shape.members.size(), 5u);
  EXPECT_EQ(shape.members[0].value.kind, jsonread::ValueKind::String);
  EXPECT_TRUE(shape.members[1].null_absent);
  EXPECT_FALSE(shape.members[2].required);
  EXPECT_FALSE(shape.members[2].null_absent);
  EXPECT_EQ(shape.members[2].value.kind, jsonread::ValueKind::Bool);
  ASSERT_EQ(shape.members[3].value.kind, jsonread::ValueKind::Sequence);
  const auto& element = shape.members[3].value.element();
  ASSERT_EQ(element.kind, jsonread::ValueKind::Record);
  EXPECT_EQ(element.record().members[0].value.max, UINT32_MAX);
  EXPECT_EQ(shape.members[4].value.kind, jsonread::ValueKind::Any);
  const auto& aliased = jsonread::record_shape<Aliased>();
  EXPECT_EQ(aliased.members[0].alias, "name");
  EXPECT_EQ(aliased.members[1].sample, "\"oui\"");
  EXPECT_EQ(jsonread::record_shape<Strict>().rules.array, jsonread::ArrayForm::Members);
}

// Sealing turns 20.0 into an unsigned integer and adds a block of six members, and verifying
// returns the stored digest. The failures show the order of checks. A block that claims
// authenticated provenance is refused even though the digest also fails, a changed member is a
// mismatch, a non-string digest counts as absent, and sealing a non-object returns the caller's
// message.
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
