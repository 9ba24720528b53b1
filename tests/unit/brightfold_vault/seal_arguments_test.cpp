// The seal command as the page calls it, through the program's dispatcher:
// a request the reader refuses never reaches the command (no vault file, no
// folder), with the reader's own message; optional members given as null
// count as absent.
#include <gtest/gtest.h>

#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/fake_app.hpp"

namespace torvane::brightfold_vault {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;

// Every refusal caused by a malformed `request` member starts with this text; the missing-key case
// is the only one whose message is written out in full.
const char* kPrefix = "invalid args `request` for command `seal_brightfold_hidden_suite`: ";

Json good_request() {
  return Json{{"schema", "veltrano.brightfold_hidden_suite_seal_request.v1"}, {"benchmark_id", kBenchmarkId}};
}

// Returns a copy of the good request with one member set to a chosen value, so each case breaks
// exactly one thing.
Json with(const char* key, Json value) {
  Json r = good_request();
  r[key] = std::move(value);
  return r;
}

// Returns a copy of the good request with one member removed, so a case can test one missing field
// on its own.
Json without(const char* key) {
  Json r = good_request();
  r.erase(key);
  return r;
}

// Each payload is refused by the reader, and the expected text is the reader's own wording, never
// one of the command's messages.
TEST(SealArguments, ReaderRefusalsReachNoVault) {
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no request", Json::object(),
       "invalid args `request` for command `seal_brightfold_hidden_suite`: command seal_brightfold_hidden_suite "
       "missing required key request"},
      {"request not an object", Json{{"request", Json::array()}},
       std::string(kPrefix) + "invalid type: sequence, expected struct SealHiddenSuiteRequest"},
      {"request null", Json{{"request", nullptr}},
       std::string(kPrefix) + "invalid type: null, expected struct SealHiddenSuiteRequest"},
      {"no schema", Json{{"request", without("schema")}}, std::string(kPrefix) + "missing field `schema`"},
      {"schema a number", Json{{"request", with("schema", 1)}},
       std::string(kPrefix) + "invalid type: integer `1`, expected a string"},
      {"no benchmark id", Json{{"request", without("benchmark_id")}},
       std::string(kPrefix) + "missing field `benchmark_id`"},
      {"seed count as text", Json{{"request", with("hidden_seed_count", "3")}},
       std::string(kPrefix) + "invalid type: string \"3\", expected u64"},
      {"seed count with a fraction", Json{{"request", with("hidden_seed_count", 2.5)}},
       std::string(kPrefix) + "invalid type: floating point `2.5`, expected u64"},
      {"negative seed count", Json{{"request", with("hidden_seed_count", -3)}},
       std::string(kPrefix) + "invalid value: integer `-3`, expected u64"},
      {"replace flag as text", Json{{"request", with("replace_existing", "true")}},
       std::string(kPrefix) + "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto r = app.call("seal_brightfold_hidden_suite", c.payload);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // The app data folder is still missing after the call, which shows the command never ran:
    // running it would have made the vault folder.
    EXPECT_FALSE(fs::exists(app.app_data_dir())) << c.name;
  }
}

// Null values for hidden_seed_count and replace_existing behave as if the members were absent, and
// an unknown member such as "note" is ignored rather than refused.
TEST(SealArguments, NullOptionalsAndUnknownMembersAreAccepted) {
  FakeApp app;
  Json request = good_request();
  request["hidden_seed_count"] = nullptr;
  request["replace_existing"] = nullptr;
  request["note"] = "ignoree";
  auto sealed = app.call("seal_brightfold_hidden_suite", Json{{"request", request}});
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ((*sealed)["created"], true);
  EXPECT_EQ((*sealed)["receipt"]["hidden_seeds_total"], 5);
  // Range checks are the command's own, after the reader.
  auto too_many = app.call("seal_brightfold_hidden_suite", Json{{"request", with("hidden_seed_count", 17)}});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "Nombre de seeds prives invalide.");
}

}  // namespace
}  // namespace torvane::brightfold_vault
