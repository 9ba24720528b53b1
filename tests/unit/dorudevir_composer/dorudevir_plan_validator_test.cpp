// The Dorudevir plan validator: its five rules in order, each with its
// sentence, on edited copies of a sealed plan.
#include <gtest/gtest.h>

#include <functional>

#include "dorudevir_composer/dorudevir_composer.hpp"

namespace torvane::dorudevir_composer {
namespace {

// Removes any old seal before hashing, so the digest covers every member except `integrity`
// itself, then attaches a fresh block. Any edit made before this call is therefore signed and
// passes the digest rule.
Json sealed(Json plan) {
  plan.erase("integrity");
  plan["integrity"] = integrity_block(canonical_sha256(plan));
  return plan;
}

// A minimal plan that passes all five rules: the current schema, execution off, and seven policy
// flags with only `plan_only` and `human_gate_non_delegable` true. Each call parses and seals a
// fresh copy, so one case's edits never leak into the next.
Json plan() {
  return sealed(Json::parse(R"({
    "schema": "veltrano.dorudevir.v1", "dorudevir_id": "dorudevir-1", "execution_enabled": false,
    "policy": {"plan_only": true, "start_agents": false, "create_worktrees": false, "write_board": false,
               "publish": false, "merge": false, "human_gate_non_delegable": true},
    "source": {"source_key": "card-7"}, "routing": {"priority": "balanced"}, "readiness": {"ready": true},
    "budget": {"hours": 1.5}
  })"));
}

// With `reseal` true, the edited plan is signed again, so only the rule under test can fail. With
// it false, the case either hits a rule checked before the digest (the schema or object shape) or
// targets the integrity rules themselves.
TEST(DorudevirPlanValidator, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool reseal;
    const char* want;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"the sealed plan", [](Json&) {}, false, nullptr},
      {"another schema", [](Json& p) { p["schema"] = "veltrano.dorudevir.v2"; }, true, "Contrat Dorudevir invalide."},
      {"not an object", [](Json& p) { p = Json::array(); }, false, "Contrat Dorudevir invalide."},
      {"executable", [](Json& p) { p["execution_enabled"] = true; }, true,
       "Le Capability Router refuse un Dorudevir executable."},
      {"execution flag missing", [](Json& p) { p.erase("execution_enabled"); }, true,
       "Le Capability Router refuse un Dorudevir executable."},
      {"no policy", [](Json& p) { p.erase("policy"); }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"starts agents", [](Json& p) { p["policy"]["start_agents"] = true; }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"human gate as a string", [](Json& p) { p["policy"]["human_gate_non_delegable"] = "true"; }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"merge flag missing", [](Json& p) { p["policy"].erase("merge"); }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"a schema with a trailing blank", [](Json& p) { p["schema"] = "veltrano.dorudevir.v1 "; }, true,
       "Contrat Dorudevir invalide."},
      {"a string", [](Json& p) { p = "veltrano.dorudevir.v1"; }, false, "Contrat Dorudevir invalide."},
      {"another schema and a stale digest, the schema first",
       [](Json& p) {
         // Both the schema and the digest are wrong and nothing is resealed. The schema message is
         // the one expected, so the schema rule is checked before the digest.
         p["schema"] = "veltrano.dorudevir.v0";
         p["integrity"]["digest"] = std::string(64, '0');
       },
       false, "Contrat Dorudevir invalide."},
      {"plan only off", [](Json& p) { p["policy"]["plan_only"] = false; }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"merges", [](Json& p) { p["policy"]["merge"] = true; }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"publish as the string false", [](Json& p) { p["policy"]["publish"] = "false"; }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"a policy that is not an object", [](Json& p) { p["policy"] = Json::array(); }, true,
       "Politique Dorudevir non compatible avec le mode simulation."},
      {"an eighth policy flag, signed", [](Json& p) { p["policy"]["open_browser"] = false; }, true, nullptr},
      {"a member nobody reads, signed", [](Json& p) { p["notes"] = Json::array({1, "x"}); }, true, nullptr},
      {"a blocked plan, signed",
       [](Json& p) {
         // A blocked, not-ready plan is still accepted once signed, so the validator does not
         // require `ready` to be true.
         p["status"] = "blocked";
         p["readiness"]["ready"] = false;
       },
       true, nullptr},
      {"no integrity", [](Json& p) { p.erase("integrity"); }, false, "Empreinte Dorudevir absente."},
      {"a digest of 63 characters", [](Json& p) { p["integrity"]["digest"] = std::string(63, 'a'); }, false,
       "Empreinte Dorudevir absente."},
      {"a digest of 65 characters", [](Json& p) { p["integrity"]["digest"] = std::string(65, 'a'); }, false,
       "Empreinte Dorudevir absente."},
      {"a digest that is a number", [](Json& p) { p["integrity"]["digest"] = 7; }, false,
       "Empreinte Dorudevir absente."},
      {"a short digest", [](Json& p) { p["integrity"]["digest"] = "abc"; }, false, "Empreinte Dorudevir absente."},
      {"an edit after sealing", [](Json& p) { p["dorudevir_id"] = "dorudevir-2"; }, false,
       "Empreinte Dorudevir incoherente."},
      {"the digest in upper case",
       [](Json& p) {
         // The uppercase digest keeps 64 characters and passes the "absent" check. It still fails
         // as incoherent, so the digest comparison is case-sensitive.
         std::string d = p["integrity"]["digest"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["integrity"]["digest"] = d;
       },
       false, "Empreinte Dorudevir incoherente."},
  };
  // Every case starts from its own freshly sealed plan. SCOPED_TRACE puts the case name into any
  // failure message. If a case that should fail passes, ASSERT_FALSE stops the whole test there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = plan();
    c.edit(p);
    if (c.reseal) p = sealed(p);
    auto r = validate_dorudevir_plan(p);
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// The digest covers the numbers as written: a whole number signed as 2 and
// handed back as 2.0 (or the reverse) is another plan.
TEST(DorudevirPlanValidator, NumbersAreDigestedAsWritten) {
  // The hours are signed as the integer 2. The copy then swaps in the float 2.0 without resealing,
  // so the two plans differ only in how the number is written.
  Json as_integer = plan();
  as_integer["budget"]["hours"] = 2;
  as_integer = sealed(as_integer);
  Json as_float = as_integer;
  as_float["budget"]["hours"] = 2.0;
  EXPECT_TRUE(validate_dorudevir_plan(as_integer).ok());
  auto r = validate_dorudevir_plan(as_float);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Empreinte Dorudevir incoherente.");

  // Resealing the float version makes it valid. Writing the integer back afterwards breaks the
  // digest again, so the check works in both directions.
  Json signed_float = sealed(as_float);
  EXPECT_TRUE(validate_dorudevir_plan(signed_float).ok());
  signed_float["budget"]["hours"] = 2;
  EXPECT_FALSE(validate_dorudevir_plan(signed_float).ok());
}

}  // namespace
}  // namespace torvane::dorudevir_composer
