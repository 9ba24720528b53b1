// The worker sandbox over its largest batch (4 stacks x 3 seeds = 12
// workspaces): preparing it (fsync-bound; target 150 ms on SSD), its status
// and one verified copy (target 20 ms each); and the isolation probe end to
// end with Debian's bubblewrap (target 250 ms plus the runner's polling).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "brightfold/brightfold.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "kit/fake_app.hpp"
#include "kit/brightfold_compile_fixtures.hpp"

namespace {

using namespace torvane;
namespace fs = std::filesystem;

// Four candidate stacks times seed_count 3 give the twelve workspaces that the benchmarks below
// expect; the compiled experiment is wrapped in a prepare request with replace_existing set.
Json twelve_workspace_request(testkit::FakeApp& app) {
  using namespace brightfold::fixtures;
  const Json p = plan();
  auto q = request(p, routing(p, "proposal_complete", all_tools()));
  q.candidate_stacks = std::vector<std::string>{"codex-solo", "claude-solo", "hermes-codex-claude", "ollama-local"};
  q.ollama_candidate_id = "local-model:ollama_native:qwen3:8b";
  q.seed_count = 3;
  const Json result = brightfold::compile_brightfold_experiment(app, q).value();
  return Json{{"request", {{"schema", "veltrano.brightfold_worker_sandbox_prepare_request.v1"},
                           {"brightfold_result", result},
                           {"replace_existing", true}}}};
}

// One app serves every iteration, so each prepare after the first runs over the sandbox that the
// previous one left; an iteration counts as failed unless the receipt reports 12 workspaces.
void BM_PrepareTwelveWorkspaces(benchmark::State& state) {
  testkit::FakeApp app;
  const Json request = twelve_workspace_request(app);
  for (auto _ : state) {
    auto r = app.call("prepare_brightfold_worker_sandbox", request);
    if (!r.ok() || r.value()["receipt"]["workspaces_total"] != 12) state.SkipWithError("preparation failed");
  }
}
BENCHMARK(BM_PrepareTwelveWorkspaces)->Unit(benchmark::kMillisecond);

void BM_StatusOfTwelveWorkspaces(benchmark::State& state) {
  testkit::FakeApp app;
  // Prepared once, outside the timing; the status call then takes an empty object.
  if (!app.call("prepare_brightfold_worker_sandbox", twelve_workspace_request(app)).ok()) state.SkipWithError("prepare");
  for (auto _ : state) {
    auto r = app.call("get_brightfold_worker_sandbox_status", Json::object());
    if (!r.ok()) state.SkipWithError("status failed");
  }
}
BENCHMARK(BM_StatusOfTwelveWorkspaces)->Unit(benchmark::kMillisecond);

void BM_VerifiedCopyFromTwelveWorkspaces(benchmark::State& state) {
  testkit::FakeApp app;
  // Prepared once, outside the timing, so that each iteration times the copy alone.
  if (!app.call("prepare_brightfold_worker_sandbox", twelve_workspace_request(app)).ok()) state.SkipWithError("prepare");
  const fs::path target = app.root() / "copy";
  for (auto _ : state) {
    auto r = brightfold_sandbox::copy_verified_workspace_for_stack(app, target, std::string("ollama-local"));
    if (!r.ok()) state.SkipWithError("copy failed");
    // The removal is kept out of the time, and it leaves the target absent for the next copy.
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VerifiedCopyFromTwelveWorkspaces)->Unit(benchmark::kMillisecond);

// The request holds only its schema and an empty optional; five iterations are set because each
// probe starts bubblewrap.
void BM_IsolationProbeWithBubblewrap(benchmark::State& state) {
  testkit::FakeApp app;
  for (auto _ : state) {
    auto r = brightfold_isolation::probe_brightfold_isolation(
        app, {"veltrano.brightfold_isolation_probe_request.v1", std::nullopt});
    if (!r.ok()) state.SkipWithError("probe failed");
  }
}
BENCHMARK(BM_IsolationProbeWithBubblewrap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
