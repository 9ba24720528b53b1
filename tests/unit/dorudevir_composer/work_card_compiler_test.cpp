// The work card compiler: its checks in order with their sentences, the
// blockers worked out from the card's contract, the stable id and the signed
// plan that the validator accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "dorudevir_composer/dorudevir_composer.hpp"

namespace torvane::dorudevir_composer {
namespace {

// A card that passes every check with no blockers: state `ready_for_agent`, nothing missing,
// context present, three acceptance checks and one boundary. The description text is a marker that
// must never reach the plan.
Json ready_card() {
  return Json::parse(R"({
    "source_key": "planka:1234", "name": "Ecrire le guide", "work_state": "ready_for_agent",
    "description": "texte brut du board", "labels": ["agent"],
    "contract": {"missing": [], "context_present": true, "acceptance_checks_total": 3,
                 "permission_boundaries": ["agent:read-only"]}
  })");
}

// Only the schema and card are set. Priority and local context keep their defaults, which the
// tests rely on for the "balanced" weights and the `source_reference` mode.
CompileWorkCardRequest request(Json card = ready_card()) {
  CompileWorkCardRequest r;
  r.schema = kCompileRequestSchema;
  r.card = std::move(card);
  return r;
}

// The clock is passed in as `now`, so tests pin or vary the creation time. On failure the test is
// marked failed and an empty Json is returned, so later checks fail instead of stopping the test.
Json plan_of(const CompileWorkCardRequest& r, uint64_t now = 1000) {
  auto got = compile_plan(r, now);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
  return got.ok() ? got.value() : Json();
}

// Uses `at()`, so a plan without `readiness.blockers` throws rather than yielding null. The
// conversion also needs every blocker to be a string.
std::vector<std::string> blockers_of(const Json& plan) {
  return plan.at("readiness").at("blockers").get<std::vector<std::string>>();
}

TEST(WorkCardCompiler, ReadyCardGivesAReviewablePlan) {
  Json plan = plan_of(request());
  EXPECT_EQ(plan["status"], "ready_for_human_review");
  EXPECT_EQ(plan["readiness"]["ready"], true);
  EXPECT_TRUE(blockers_of(plan).empty());
  EXPECT_EQ(plan["objective"]["context_mode"], "source_reference");
  EXPECT_TRUE(plan["objective"]["context_digest"].is_null());
  EXPECT_EQ(plan["objective"]["acceptance_checks_total"], 3u);
  EXPECT_EQ(plan["source"]["adapter"], "planka");
  EXPECT_EQ(plan["source"]["type"], "board_card");
  EXPECT_EQ(plan["routing"]["capability_weights_percent"],
            Json::parse(R"({"cost":15,"privacy":15,"quality":25,"reliability":25,"speed":20})"));
  // The id is "ws-" followed by 24 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(plan["dorudevir_id"].get<std::string>(), std::regex("ws-[0-9a-f]{24}")));
  EXPECT_TRUE(validate_dorudevir_plan(plan).ok());
  // Only the first stage is enabled, and the budget's cost is the integer 0.
  EXPECT_EQ(plan["stages"].size(), 5u);
  // Only stage 0 is enabled. The other four are present but off.
  for (size_t i = 0; i < plan["stages"].size(); ++i) EXPECT_EQ(plan["stages"][i]["enabled"], i == 0);
  // The cost must be stored as an integer, because the digest tells 0 apart from 0.0.
  EXPECT_TRUE(plan["budget"]["max_api_cost_eur"].is_number_integer());
  // The card's other members (its raw description) never reach the plan.
  EXPECT_EQ(write_json(plan).find("texte brut"), std::string::npos);
}

// Walks every object, including objects inside arrays, and requires each key to be strictly
// greater than the previous one under std::string comparison. Strictness also rules out duplicate
// keys.
TEST(WorkCardCompiler, MembersInByteOrderAtEveryLevel) {
  std::function<void(const Json&)> check = [&](const Json& v) {
    if (v.is_object()) {
      std::string previous;
      bool first = true;
      for (auto& [k, child] : v.items()) {
        EXPECT_TRUE(first || previous < k) << previous << " then " << k;
        previous = k;
        first = false;
        check(child);
      }
    } else if (v.is_array()) {
      for (const auto& c : v) check(c);
    }
  };
  CompileWorkCardRequest r = request();
  // A card-supplied object is given with "z" before "a", to show that objects taken from the card
  // are reordered too.
  r.card["contract"]["permission_boundaries"] = Json::parse(R"([{"z": 1, "a": 2}])");
  check(plan_of(r));
}

// The wrapper's six keys come out in this fixed order, which is not alphabetical. This differs
// from the plan inside it, whose keys are sorted.
TEST(WorkCardCompiler, ResultWrapsThePlanInFixedOrder) {
  auto got = compile_work_card(request(), 5);
  ASSERT_TRUE(got.ok());
  std::vector<std::string> keys;
  for (auto& [k, v] : got.value().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "compiler", "execution_started",
                                            "raw_context_returned", "plan"}));
  EXPECT_EQ(got.value()["schema"], "veltrano.dorudevir_compile_result.v1");
  const Json& plan = got.value()["plan"];
  Json unsigned_plan = plan;
  unsigned_plan.erase("integrity");
  // The seal covers the plan minus `integrity`, matching how the validator recomputes it.
  EXPECT_EQ(plan["integrity"]["digest"], canonical_sha256(unsigned_plan));
}

// Each case changes a valid request and expects the message of the first failing check. The order
// of checks is: schema, source key, name, priority, then local context size.
TEST(WorkCardCompiler, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(CompileWorkCardRequest&)> edit;
    const char* want;
  };
  // "planka:" is 7 bytes plus 250 more, making 257, one over the limit. The accepted edge uses 249
  // to reach exactly 256.
  const std::string long_key = "planka:" + std::string(250, 'a');  // 257 bytes
  const std::vector<Case> cases = {
      {"another schema", [](auto& r) { r.schema = "veltrano.dorudevir_compile_request.v2"; },
       "Contrat Dorudevir Composer invalide."},
      {"schema wins over a bad card", [](auto& r) { r.schema = ""; r.card = 3; }, "Contrat Dorudevir Composer invalide."},
      {"card not an object", [](auto& r) { r.card = Json::array(); }, "Identite source de la carte invalide."},
      {"no source key", [](auto& r) { r.card.erase("source_key"); }, "Identite source de la carte invalide."},
      {"numeric source key", [](auto& r) { r.card["source_key"] = 42; }, "Identite source de la carte invalide."},
      {"empty id part", [](auto& r) { r.card["source_key"] = "planka:"; }, "Identite source de la carte invalide."},
      {"empty adapter", [](auto& r) { r.card["source_key"] = ":12"; }, "Identite source de la carte invalide."},
      {"space inside", [](auto& r) { r.card["source_key"] = "planka:12 3"; }, "Identite source de la carte invalide."},
      {"no-break space", [](auto& r) { r.card["source_key"] = "planka:12\u00a0"; },
       "Identite source de la carte invalide."},
      {"dot in adapter", [](auto& r) { r.card["source_key"] = "plan.ka:12"; }, "Identite source de la carte invalide."},
      {"no colon", [](auto& r) { r.card["source_key"] = "planka12"; }, "Identite source de la carte invalide."},
      {"C1 control in id", [](auto& r) { r.card["source_key"] = "planka:1\u00852"; },
       "Identite source de la carte invalide."},
      {"DEL in id", [](auto& r) { r.card["source_key"] = "planka:1\x7f"; }, "Identite source de la carte invalide."},
      {"257 bytes", [&](auto& r) { r.card["source_key"] = long_key; }, "Identite source de la carte invalide."},
      {"blank name", [](auto& r) { r.card["name"] = " \n "; }, "Objectif de la carte invalide."},
      {"name not a string", [](auto& r) { r.card["name"] = 7; }, "Objectif de la carte invalide."},
      {"513-byte name", [](auto& r) { r.card["name"] = "  " + std::string(513, 'x') + " "; },
       "Objectif de la carte invalide."},
      {"capitalised priority", [](auto& r) { r.priority = "Balanced"; }, "Priorite Dorudevir inconnue."},
      {"priority with a space", [](auto& r) { r.priority = " speed"; }, "Priorite Dorudevir inconnue."},
      {"context of 65,537 bytes", [](auto& r) { r.local_context = " " + std::string(65537, 'c') + "\n"; },
       "Contexte local trop volumineux."},
  };
  // `compile_work_card` is called with clock 1. Every case starts again from the ready card, so
  // only its own edit counts.
  for (const auto& c : cases) {
    CompileWorkCardRequest r = request();
    c.edit(r);
    auto got = compile_work_card(r, 1);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
}

// Edges that compile: a second colon stays in the id part and the adapter is what comes before the
// first colon. Names are trimmed of Unicode whitespace (U+3000 here). The 512-byte name and the
// 65,536-byte context sit exactly on their limits after trimming, while the refused cases carry
// padding to show the limit is measured after trimming.
TEST(WorkCardCompiler, AcceptedEdges) {
  struct Case {
    const char* name;
    std::function<void(CompileWorkCardRequest&)> edit;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> cases = {
      {"second colon in id", [](auto& r) { r.card["source_key"] = "planka:12:34"; },
       [](const Json& p) { EXPECT_EQ(p["source"]["adapter"], "planka"); }},
      {"256-byte key", [](auto& r) { r.card["source_key"] = "planka:" + std::string(249, 'a'); },
       [](const Json& p) { EXPECT_EQ(p["source"]["source_key"].get<std::string>().size(), 256u); }},
      {"name trimmed", [](auto& r) { r.card["name"] = "\u3000 Titre \t"; },
       [](const Json& p) { EXPECT_EQ(p["objective"]["title"], "Titre"); }},
      {"512-byte name", [](auto& r) { r.card["name"] = std::string(512, 'x'); },
       [](const Json& p) { EXPECT_EQ(p["objective"]["title"].get<std::string>().size(), 512u); }},
      {"quality priority", [](auto& r) { r.priority = "quality"; },
       [](const Json& p) {
         EXPECT_EQ(p["routing"]["priority"], "quality");
         EXPECT_EQ(p["routing"]["capability_weights_percent"]["quality"], 45u);
       }},
      {"context of 65,536 bytes", [](auto& r) { r.local_context = "\n" + std::string(65536, 'c') + " "; },
       [](const Json& p) {
         EXPECT_EQ(p["objective"]["context_mode"], "local_digest");
         // The digest is taken over the trimmed context wrapped as a JSON string, not over the raw
         // bytes.
         EXPECT_EQ(p["objective"]["context_digest"], canonical_sha256(Json(std::string(65536, 'c'))));
       }},
      {"blank context is none", [](auto& r) { r.local_context = "  \n\t "; },
       [](const Json& p) { EXPECT_TRUE(p["objective"]["context_digest"].is_null()); }},
      {"in progress", [](auto& r) { r.card["work_state"] = "in_progress"; },
       [](const Json& p) {
         // A state other than `ready_for_agent` gives a single blocker and a "blocked" status, and
         // the validator still accepts the plan.
         EXPECT_EQ(blockers_of(p), std::vector<std::string>{"card_not_ready_for_agent"});
         EXPECT_EQ(p["status"], "blocked");
         EXPECT_EQ(p["readiness"]["ready"], false);
         EXPECT_TRUE(validate_dorudevir_plan(p).ok());
       }},
      {"work state not trimmed", [](auto& r) { r.card["work_state"] = "ready_for_agent "; },
       [](const Json& p) { EXPECT_EQ(blockers_of(p), std::vector<std::string>{"card_not_ready_for_agent"}); }},
      {"boundaries as a string", [](auto& r) { r.card["contract"]["permission_boundaries"] = "read"; },
       [](const Json& p) {
         EXPECT_EQ(blockers_of(p), std::vector<std::string>{"permission_boundary"});
         // A boundaries value that is not an array raises a blocker, but it is still copied into
         // the plan as it was.
         EXPECT_EQ(p["objective"]["permission_boundaries"], "read");
       }},
      {"no contract", [](auto& r) { r.card.erase("contract"); },
       [](const Json& p) {
         // Without a contract, three blockers appear in sorted order, and the boundaries default
         // to an empty array.
         EXPECT_EQ(blockers_of(p), (std::vector<std::string>{"acceptance_checks", "context", "permission_boundary"}));
         EXPECT_EQ(p["objective"]["permission_boundaries"], Json::array());
       }},
  };
  for (const auto& c : cases) {
    CompileWorkCardRequest r = request();
    c.edit(r);
    auto got = compile_plan(r, 1);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    // The trace is set after the ASSERT, so the ASSERT message carries the name itself.
    SCOPED_TRACE(c.name);
    c.check(got.value());
  }
}

// Only a positive integer counts. Zero, a fraction, a numeric string, a negative number and the
// float 3.0 all give the blocker, and the recorded total becomes 0.
TEST(WorkCardCompiler, AcceptanceChecksCount) {
  struct Case {
    const char* json;
    bool blocker;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {"0", true, 0}, {"1.5", true, 0}, {"\"3\"", true, 0}, {"-2", true, 0}, {"3.0", true, 0}, {"1", false, 1},
  };
  for (const auto& c : cases) {
    CompileWorkCardRequest r = request();
    r.card["contract"]["acceptance_checks_total"] = Json::parse(c.json);
    Json plan = plan_of(r);
    auto b = blockers_of(plan);
    EXPECT_EQ(std::count(b.begin(), b.end(), "acceptance_checks"), c.blocker ? 1 : 0) << c.json;
    EXPECT_EQ(plan["objective"]["acceptance_checks_total"], c.count) << c.json;
  }
}

TEST(WorkCardCompiler, MissingContextFollowsTheLocalContext) {
  Json card = ready_card();
  card["contract"]["missing"] = Json::parse(R"(["context", "tests", "context", 7, "alpha"])");
  CompileWorkCardRequest with = request(card);
  with.local_context = "mon contexte";
  // From ["context", "tests", "context", 7, "alpha"], the number is dropped, the duplicate
  // collapses and the rest are sorted. A non-blank local context removes "context", leaving alpha
  // and tests.
  EXPECT_EQ(blockers_of(plan_of(with)), (std::vector<std::string>{"alpha", "tests"}));
  CompileWorkCardRequest without = request(card);
  EXPECT_EQ(blockers_of(plan_of(without)), (std::vector<std::string>{"alpha", "context", "tests"}));
  // context_present must be the boolean true.
  card["contract"]["missing"] = Json::array();
  card["contract"]["context_present"] = "true";
  // With a missing list and the string "true" in place of a boolean, "context" is added unless the
  // second argument is nonzero, as the call with 4 shows.
  EXPECT_EQ(normalized_missing(card, 0), std::set<std::string>{"context"});
  EXPECT_TRUE(normalized_missing(card, 4).empty());
}

// The id comes from the card and context, not the clock. Changing `now` changes `created_at_ms`
// and therefore the digest, but not the id. Changing the context changes both the context digest
// and the id, and the raw context text never appears in the plan.
TEST(WorkCardCompiler, IdIsStableAndIgnoresTheClock) {
  CompileWorkCardRequest r = request();
  r.local_context = "alpha";
  Json first = plan_of(r, 1000), second = plan_of(r, 2000);
  EXPECT_EQ(first["dorudevir_id"], second["dorudevir_id"]);
  EXPECT_NE(first["created_at_ms"], second["created_at_ms"]);
  EXPECT_NE(first["integrity"]["digest"], second["integrity"]["digest"]);
  r.local_context = "beta";
  Json other = plan_of(r, 1000);
  EXPECT_NE(first["objective"]["context_digest"], other["objective"]["context_digest"]);
  EXPECT_NE(first["dorudevir_id"], other["dorudevir_id"]);
  EXPECT_EQ(write_json(first).find("alpha"), std::string::npos);
}

}  // namespace
}  // namespace torvane::dorudevir_composer
