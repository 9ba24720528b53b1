// The Dorudevir plan validator: its five rules in order, each with its
// sentence, on edited copies of a sealed plan.
#include <gtest/gtest.h>

#include <functional>

#include "dorudevir_composer/dorudevir_composer.hpp"

namespace torvane::dorudevir_composer {
namespace {

Json sealed(Json plan) {
  plan.erase("integrity");
  plan["integrity"] = integrity_block(canonical_sha256(plan));
  return plan;
}

Json plan() {
  return sealed(Json::parse(R"({
    "schema": "veltrano.dorudevir.v1", "dorudevir_id": "dorudevir-1", "execution_enabled": false,
    "policy": {"plan_only": true, "start_agents": false, "create_worktrees": false, "write_board": false,
               "publish": false, "merge": false, "human_gate_non_delegable": true},
    "source": {"source_key": "card-7"}, "routing": {"priority": "balanced"}, "readiness": {"ready": true},
    "budget": {"hours": 1.5}
  })"));
}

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
      {"no integrity", [](Json& p) { p.erase("integrity"); }, false, "Empreinte Dorudevir absente."},
      {"a short digest", [](Json& p) { p["integrity"]["digest"] = "abc"; }, false, "Empreinte Dorudevir absente."},
      {"an edit after sealing", [](Json& p) { p["dorudevir_id"] = "dorudevir-2"; }, false,
       "Empreinte Dorudevir incoherente."},
      {"the digest in upper case",
       [](Json& p) {
         std::string d = p["integrity"]["digest"];
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["integrity"]["digest"] = d;
       },
       false, "Empreinte Dorudevir incoherente."},
  };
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

TEST(DorudevirPlanValidator, APlanWhoseWholeFloatsThePageRewroteStillMatches) {
  Json p = Json::parse(R"({
    "schema": "veltrano.dorudevir.v1", "execution_enabled": false,
    "policy": {"plan_only": true, "start_agents": false, "create_worktrees": false, "write_board": false,
               "publish": false, "merge": false, "human_gate_non_delegable": true},
    "budget": {"hours": 2}})");
  normalize_json_numbers_for_ipc(p);
  p = sealed(p);
  Json as_float = p;
  as_float["budget"]["hours"] = 2.0;  // the same number written by a producer that kept it a float
  EXPECT_TRUE(validate_dorudevir_plan(p).ok());
  EXPECT_TRUE(validate_dorudevir_plan(as_float).ok());
}

}  // namespace
}  // namespace torvane::dorudevir_composer
