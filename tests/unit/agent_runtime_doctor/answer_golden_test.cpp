// The runtime inspection as the page receives it through the dispatcher, kept
// as goldens for the page's answer type: a fake Hermes Agent command line
// first on PATH whose every answer is healthy (with the dependency audit
// consented to), and no such command at all. The moment of the inspection is
// pinned.
#include <gtest/gtest.h>

#include "healthy_hermes.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane {
namespace {

Json pinned(Json answer) {
  EXPECT_GT(answer["observed_at_ms"].get<uint64_t>(), 0u);
  answer["observed_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  return answer;
}

TEST(AgentRuntimeDoctorAnswerGolden, AHealthyHermesAgent) {
  testkit::FakeAgentCli fake;
  agent_runtime_doctor::healthy(fake);
  testkit::FakeApp app;
  auto answer = app.call("inspect_agent_runtime", {{"request", {{"allow_network_security_check", true}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["status"], "ready");
  testkit::expect_native_answer_golden_at("/tests/vectors/agent-runtime-doctor-answer.json", pinned(*answer));
}

TEST(AgentRuntimeDoctorAnswerGolden, NoHermesAgent) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  testkit::FakeApp app;
  auto answer = app.call("inspect_agent_runtime", {{"request", {{"allow_network_security_check", false}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["status"], "not_detected");
  testkit::expect_native_answer_golden_at("/tests/vectors/agent-runtime-doctor-not-detected-answer.json",
                                          pinned(*answer));
}

}  // namespace
}  // namespace torvane
