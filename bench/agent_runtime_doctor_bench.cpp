// The runtime doctor against a fake `hermes` that answers at once: a whole
// inspection (thirteen commands with consent) costs about thirteen process
// starts plus up to one 25 ms poll each; and one bare runner call.
#include <benchmark/benchmark.h>

#include "agent_runtime_doctor/agent_runtime_doctor.hpp"
#include "agent_runtime_doctor/doctor_runner.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"

namespace {

using namespace torvane;

void instant_hermes(testkit::FakeAgentCli& fake) {
  fake.on("hermes", "--version", {"Hermes Agent v0.12.0\n"});
  fake.on("hermes", "config get model.provider", {"openai-codex\n"});
  // model.default unset, so model.model is asked too: all thirteen steps run.
  fake.on("hermes", "config get model.default", {"", "", 1, ""});
  fake.on("hermes", "config get model.model", {"gpt-5\n"});
  fake.on("hermes", "config get agent.reasoning_effort", {"medium\n"});
  fake.on("hermes", "config get model.base_url", {"https://api.example.invalid/v1\n"});
  fake.on("hermes", "auth status openai-codex", {"Logged in\n"});
  fake.on("hermes", "acp --check", {"Hermes ACP check OK\n"});
  fake.on("hermes", "gateway status", {"Service is running\n"});
  fake.on("hermes", "tools list", {"web  enabled  x\n"});
  fake.on("hermes", "profile list", {"\u25C6 tambrel\n"});
  fake.on("hermes", "kanban stats --json", {"{\"by_status\":{\"ready\":1}}"});
  fake.on("hermes", "security audit --json --skip-plugins --skip-mcp", {"{\"findings\":[]}"});
}

void BM_DoctorInspectionInstantFakes(benchmark::State& state) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  instant_hermes(fake);
  for (auto _ : state) {
    auto r = agent_runtime_doctor::inspect(true);
    if (r.evidence.commands_executed != 13) state.SkipWithError("expected thirteen commands");
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_command"] =
      benchmark::Counter(13, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DoctorInspectionInstantFakes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoctorRunnerOneCommand(benchmark::State& state) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  instant_hermes(fake);
  for (auto _ : state) {
    agent_runtime_doctor::ProbeCounter counter;
    auto outcome = counter.run({"--version"}, 6);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_DoctorRunnerOneCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
