// The routing proposal as the page receives it through the dispatcher, kept
// as a golden for the page's answer type: the ready plan the composer's own
// golden holds, routed among two fake agent command lines first on PATH (two
// other tools absent) and one installed local model. The moment of the
// routing is pinned and the proposal sealed again over it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

// The ready plan compile_work_card gives the page, as its test keeps it.
Json composed_plan() {
  std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/tests/vectors/native-answers/compile_work_card.json",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? parsed.value()["plan"] : Json();
}

TEST(CapabilityRouterAnswerGolden, TwoToolsAndOneLocalModel) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  fake.on("codex", "--version", {"codex-cli 0.41.0\n"});
  fake.on("claude", "--version", {"2.1.4 (Claude Code)\n"});
  testkit::FakeApp app;
  Json plan = composed_plan();
  ASSERT_EQ(plan["readiness"]["ready"], true);
  auto answer = app.call("route_dorudevir_capabilities",
                         {{"request",
                           {{"schema", "veltrano.capability_router_request.v1"},
                            {"dorudevir", plan},
                            {"objective_kind", "code"},
                            {"installed_models", Json::array({{{"model_ref", "qwen2.5-coder:7b"},
                                                               {"runtime", "ollama"},
                                                               {"size_gb", 4.7}}})},
                            {"include_wsl", false},
                            {"timeout_seconds", 4}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  Json pinned = *answer;
  EXPECT_EQ(pinned["routing"]["status"], "proposal_complete");
  EXPECT_GT(pinned["generated_at_ms"].get<uint64_t>(), 0u);
  pinned["generated_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  Json unsealed = pinned;
  unsealed.erase("integrity");
  pinned["integrity"] = sorted_json(integrity_block(canonical_sha256(unsealed)));
  testkit::expect_native_answer_golden("route_dorudevir_capabilities", pinned);
}

}  // namespace
}  // namespace torvane
