// Every command's arguments, made hostile from the tables of their records:
// each member missing, null, of the wrong type, out of range, unknown beside
// the known ones, duplicated in the text, nested records and sequence
// elements broken the same way, and two faults at once (which one is told
// first). Each document that the argument reader refuses goes through the
// real dispatcher and its answer is kept in tests/vectors/request-refusals.json;
// a document the reader accepts is only checked (its handler would act) and
// kept as "accepted". A changed answer fails the test;
// TORVANE_WRITE_GOLDENS=1 rewrites the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "hardware_scan/snapshots.hpp"
#include "kit/fake_app.hpp"
#include "kit/golden.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {
namespace {

using jsonread::MemberShape;
using jsonread::RecordShape;
using jsonread::ValueKind;
using jsonread::ValueShape;

const char* kGoldenPath = "/tests/vectors/request-refusals.json";
constexpr int kMaxDepth = 3;

// One hostile value at `path` (e.g. "request.scan.installed_models[0].name")
// and, for a duplicated member, the text the page would send instead.
struct Variant {
  std::string label;
  std::optional<Json> value;  // nothing: the member is left out
  std::optional<std::string> text;
};

Json sample_value(const ValueShape& shape, std::string_view sample, int depth);

Json sample_record(const RecordShape& record, int depth) {
  Json out = Json::object();
  if (depth > kMaxDepth) return out;
  for (const auto& m : record.members) out[std::string(m.name)] = sample_value(m.value, m.sample, depth + 1);
  return out;
}

// A value the member's reader accepts.
Json sample_value(const ValueShape& shape, std::string_view sample, int depth) {
  if (!sample.empty()) return Json::parse(sample);
  switch (shape.kind) {
    case ValueKind::String: return "x";
    case ValueKind::Bool: return true;
    case ValueKind::Unsigned: return 1;
    case ValueKind::Signed: return -1;
    case ValueKind::Float: return 1.5;
    case ValueKind::Sequence: return Json::array({sample_value(shape.element(), {}, depth + 1)});
    case ValueKind::Record: return sample_record(shape.record(), depth);
    case ValueKind::Any: return Json::object();
    case ValueKind::Other: return "x";
  }
  return nullptr;
}

void value_variants(const ValueShape& shape, const std::string& at, int depth, std::vector<Variant>& out);

// The record's own faults, each on a document otherwise made of samples.
void record_variants(const RecordShape& record, const std::string& at, int depth, std::vector<Variant>& out) {
  const Json base = sample_record(record, depth);
  out.push_back({at + " as a string", Json("x"), {}});
  out.push_back({at + " as an empty array", Json::array(), {}});
  Json as_array = Json::array();
  for (const auto& m : record.members) as_array.push_back(base[std::string(m.name)]);
  out.push_back({at + " as the array of its members", as_array, {}});
  Json longer = as_array;
  longer.push_back(1);
  out.push_back({at + " as a longer array", longer, {}});
  Json unknown = base;
  unknown["unexpected_member"] = 1;
  out.push_back({at + " with an unknown member", unknown, {}});
  if (record.members.empty()) return;
  // Written out by hand: the value model cannot hold a key twice.
  {
    const auto& first = record.members.front();
    std::string text = "{\"" + std::string(first.name) + "\":" + base[std::string(first.name)].dump() + "," +
                       base.dump().substr(1);
    out.push_back({at + "." + std::string(first.name) + " duplicated", {}, text});
  }
  for (const auto& m : record.members) {
    const std::string name(m.name);
    const std::string path = at + "." + name;
    Json missing = base;
    missing.erase(name);
    out.push_back({path + " missing", missing, {}});
    Json null = base;
    null[name] = nullptr;
    out.push_back({path + " null", null, {}});
    if (!m.alias.empty()) {
      Json aliased = missing;
      aliased[std::string(m.alias)] = base[name];
      out.push_back({path + " under its other name", aliased, {}});
      Json both = base;
      both[std::string(m.alias)] = base[name];
      out.push_back({path + " under both names", both, {}});
    }
    if (depth > kMaxDepth) continue;
    std::vector<Variant> inner;
    value_variants(m.value, path, depth + 1, inner);
    for (auto& v : inner) {
      if (v.text) {
        Json marked = base;
        marked[name] = "@@inner@@";
        std::string text = marked.dump();
        text.replace(text.find("\"@@inner@@\""), 11, *v.text);
        out.push_back({v.label, {}, text});
        continue;
      }
      Json doc = base;
      if (v.value) doc[name] = *v.value;
      else doc.erase(name);
      out.push_back({v.label, doc, {}});
    }
  }
  // Two faults: the first member missing and the last one of the wrong type
  // or null; then the first member null and an unknown member after it.
  const std::string first(record.members.front().name);
  const std::string last(record.members.back().name);
  if (first != last) {
    Json two = base;
    two.erase(first);
    two[last] = record.members.back().value.kind == ValueKind::String ? Json(7) : Json("x");
    out.push_back({at + "." + first + " missing and ." + last + " mistyped", two, {}});
  }
  Json null_then_unknown = base;
  null_then_unknown[first] = nullptr;
  null_then_unknown["unexpected_member"] = 1;
  out.push_back({at + "." + first + " null and an unknown member", null_then_unknown, {}});
}

void value_variants(const ValueShape& shape, const std::string& at, int depth, std::vector<Variant>& out) {
  switch (shape.kind) {
    case ValueKind::String: out.push_back({at + " as a number", Json(7), {}}); break;
    case ValueKind::Bool: out.push_back({at + " as a string", Json("x"), {}}); break;
    case ValueKind::Unsigned:
      out.push_back({at + " as a string", Json("x"), {}});
      out.push_back({at + " negative", Json(-1), {}});
      out.push_back({at + " as a fraction", Json(1.5), {}});
      if (shape.max < UINT64_MAX) out.push_back({at + " too large", Json(shape.max + 1), {}});
      break;
    case ValueKind::Signed:
      out.push_back({at + " as a string", Json("x"), {}});
      out.push_back({at + " as a fraction", Json(1.5), {}});
      break;
    case ValueKind::Float: out.push_back({at + " as a string", Json("x"), {}}); break;
    case ValueKind::Sequence: {
      out.push_back({at + " as an object", Json::object(), {}});
      std::vector<Variant> inner;
      if (shape.element().kind == ValueKind::Record) {
        record_variants(shape.element().record(), at + "[0]", depth, inner);
      } else {
        value_variants(shape.element(), at + "[0]", depth, inner);
        inner.push_back({at + "[0] null", Json(nullptr), {}});
      }
      for (auto& v : inner) {
        if (v.text) {
          out.push_back({v.label, {}, "[" + *v.text + "]"});
        } else if (v.value) {
          out.push_back({v.label, Json::array({*v.value}), {}});
        }
      }
      break;
    }
    case ValueKind::Record: record_variants(shape.record(), at, depth, out); break;
    case ValueKind::Other:
      out.push_back({at + " as a number", Json(7), {}});
      out.push_back({at + " as an unknown word", Json("unexpected-word"), {}});
      break;
    case ValueKind::Any: break;
  }
}

struct Case {
  std::string command;
  std::string label;
  Payload payload;
  std::optional<std::string> text;
};

// The payload of `entry` with every argument at its sample value.
Json sample_payload(const CommandEntry& entry) {
  Json p = Json::object();
  for (const auto& a : entry.args) p[a.key] = sample_value(a.shape(), {}, 0);
  return p;
}

std::vector<Case> cases_of(const CommandEntry& entry) {
  std::vector<Case> out;
  const Json base = sample_payload(entry);
  out.push_back({entry.name, "arguments not an object", Payload{Json::array(), false}, {}});
  out.push_back({entry.name, "bytes payload", Payload{Json::object(), true}, {}});
  for (const auto& a : entry.args) {
    Json missing = base;
    missing.erase(a.key);
    out.push_back({entry.name, a.key + " missing", Payload{missing, false}, {}});
    Json null = base;
    null[a.key] = nullptr;
    out.push_back({entry.name, a.key + " null", Payload{null, false}, {}});
    std::vector<Variant> variants;
    value_variants(a.shape(), a.key, 0, variants);
    for (auto& v : variants) {
      if (v.text) {
        Json marked = base;
        marked[a.key] = "@@inner@@";
        std::string text = marked.dump();
        text.replace(text.find("\"@@inner@@\""), 11, *v.text);
        out.push_back({entry.name, v.label, Payload{}, text});
        continue;
      }
      Json doc = base;
      if (v.value) doc[a.key] = *v.value;
      else doc.erase(a.key);
      out.push_back({entry.name, v.label, Payload{doc, false}, {}});
    }
  }
  return out;
}

// The dispatcher's answer, "accepted" when the arguments read (the handler
// is not run), or the reader's refusal of a text that cannot be parsed.
std::string answer(testkit::FakeApp& app, const CommandEntry& entry, const Case& c) {
  Payload payload = c.payload;
  if (c.text) {
    auto parsed = parse_json(*c.text);
    if (!parsed.ok()) return "unreadable: " + parsed.error();
    payload.json = std::move(parsed).value();
  }
  Status checked = entry.check(payload);
  if (checked.ok()) return "accepted";
  auto r = app.call(command_registry(), entry.name, payload);
  EXPECT_FALSE(r.ok()) << entry.name << " ran on refused arguments: " << c.label;
  std::string said = r.ok() ? "answered " + write_json(*r) : r.error();
  EXPECT_EQ(said, checked.error()) << entry.name << ": " << c.label;
  return said;
}

// Documents read back from the data directory or from a probe, not from a
// command's arguments: their readers' own answers.
struct DocumentReader {
  const char* name;
  const RecordShape& shape;
  std::function<std::string(const Json&)> read;
};

template <class T>
std::string said(const Result<T>& r) {
  return r.ok() ? "accepted" : r.error();
}

std::vector<DocumentReader> document_readers() {
  return {
      {"LocalSnapshot", jsonread::record_shape<LocalSnapshot>(),
       [](const Json& v) { return said(JsonDecode<LocalSnapshot>::decode(v)); }},
      {"ProbeBrightfoldIsolationResult", jsonread::record_shape<brightfold_isolation::ProbeBrightfoldIsolationResult>(),
       [](const Json& v) { return said(brightfold_isolation::read_isolation_result(v)); }},
  };
}

Json document_answers() {
  Json out = Json::object();
  for (const auto& reader : document_readers()) {
    std::vector<Variant> variants;
    record_variants(reader.shape, "document", 0, variants);
    Json answers = Json::object();
    for (const auto& v : variants) {
      EXPECT_FALSE(answers.contains(v.label)) << reader.name << ": two cases named " << v.label;
      if (v.text) {
        auto parsed = parse_json(*v.text);
        answers[v.label] = parsed.ok() ? reader.read(*parsed) : "unreadable: " + parsed.error();
      } else if (v.value) {
        answers[v.label] = reader.read(*v.value);
      }
    }
    out[reader.name] = std::move(answers);
  }
  return out;
}

TEST(RequestRefusals, EveryCommandAnswersAsRecorded) {
  testkit::FakeApp app;
  app.set_main_window(false);
  Json fresh = Json::object();
  size_t refused = 0, total = 0;
  for (const auto& entry : command_registry().entries()) {
    Json answers = Json::object();
    for (const auto& c : cases_of(entry)) {
      ASSERT_FALSE(answers.contains(c.label)) << entry.name << ": two cases named " << c.label;
      std::string said = answer(app, entry, c);
      refused += said != "accepted";
      ++total;
      answers[c.label] = said;
    }
    fresh[entry.name] = std::move(answers);
  }
  fresh["(documents)"] = document_answers();
  // Most documents are refused: a table whose samples stop being read would
  // leave this file checking little.
  EXPECT_GT(refused * 2, total) << refused << " of " << total;

  const std::string text = fresh.dump(1) + "\n";
  const auto stored_text = testkit::golden_text(kGoldenPath, text);
  if (!stored_text) return;
  auto stored = parse_json(*stored_text);
  ASSERT_TRUE(stored.ok()) << stored.error();
  for (const auto& [command, answers] : fresh.items()) {
    ASSERT_TRUE(stored->contains(command)) << command << " is not in " << kGoldenPath;
    for (const auto& [label, answer] : answers.items()) {
      const Json* kept = jsonread::member((*stored)[command], label);
      ASSERT_TRUE(kept) << command << ": " << label << " is not in " << kGoldenPath;
      EXPECT_EQ(*kept, answer) << command << ": " << label;
    }
    EXPECT_EQ((*stored)[command].size(), answers.size()) << command;
  }
  EXPECT_EQ(stored->size(), fresh.size());
  EXPECT_EQ(*stored_text, text) << kGoldenPath << " differs byte for byte";
}

}  // namespace
}  // namespace torvane
