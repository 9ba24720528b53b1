// Tool detection of the capability router: the four version probes run in
// parallel, so with four fake tools that each take 1 s the detection lasts
// about 1.1 s of wall-clock time, not 4 s. Also the routing and sealing of a
// result once the candidates are known.
#include <benchmark/benchmark.h>

#include "capability_router/capability_router.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"

namespace {

using namespace torvane;

void BM_DetectFourSlowTools(benchmark::State& state) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  for (const char* name : {"codex", "claude", "hermes", "kimi"})
    fake.on(name, "--version", {std::string(name) + " 1.0.0\n", "", 0, "sleep 1"});
  for (auto _ : state) {
    auto found = capability_router::detect_cli_candidates(true, std::chrono::seconds(4));
    if (!found.ok() || found->size() != 4 || !(*found)[0].available) state.SkipWithError("detection failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DetectFourSlowTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DetectFourInstantTools(benchmark::State& state) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  for (const char* name : {"codex", "claude", "hermes", "kimi"}) fake.on(name, "--version", {std::string(name) + " 1.0.0\n"});
  for (auto _ : state) {
    auto found = capability_router::detect_cli_candidates(true, std::chrono::seconds(4));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DetectFourInstantTools)->Unit(benchmark::kMillisecond)->UseRealTime();

// Routing 4 tools and 64 local models, then sealing the document.
void BM_RouteAndSeal(benchmark::State& state) {
  Json plan = Json::parse(R"({"schema":"veltrano.dorudevir.v1","execution_enabled":false,
    "policy":{"plan_only":true,"start_agents":false,"create_worktrees":false,"write_board":false,"publish":false,
              "merge":false,"human_gate_non_delegable":true},"readiness":{"ready":true}})");
  plan["integrity"] = integrity_block(canonical_sha256(plan));
  capability_router::RouteDorudevirCapabilitiesRequest request;
  request.schema = capability_router::kRequestSchema;
  request.dorudevir = plan;
  std::vector<capability_router::LocalModelCapabilityInput> models;
  for (int i = 0; i < 64; ++i) models.push_back({"qwen2.5-coder:" + std::to_string(i) + "b", "ollama", 4.5});
  request.installed_models = models;
  std::vector<capability_router::CapabilityCandidate> tools;
  for (const auto& t : capability_router::known_tools()) {
    capability_router::CapabilityCandidate c;
    c.id = t.id + ":linux_native";
    c.available = true;
    c.capabilities = t.capabilities;
    c.access_mode = "vendor_cli";
    tools.push_back(c);
  }
  for (auto _ : state) {
    auto doc = capability_router::route_capabilities(request, tools);
    if (!doc.ok()) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_RouteAndSeal)->Unit(benchmark::kMicrosecond);

}  // namespace
