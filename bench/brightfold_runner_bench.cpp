// The run kit and the reference pilot: the host check of a 2 MiB reference
// workspace with its digest (target 25 ms), the kit's hashing against
// Debian's `sha256sum` on the same bytes (target: at least 0.8 times its
// throughput), and the pilot end to end with Debian's bubblewrap, whose
// counter `host_ms` is the wall time minus both scripts (target 300 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/brightfold_world.hpp"
#include "lib/process.hpp"

namespace {

using namespace torvane;
namespace fs = std::filesystem;

void write_text(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Six files totalling exactly 2,097,152 bytes, the worker's marker in place.
void reference_workspace(const fs::path& w) {
  fs::create_directories(w);
  const std::string marker = "brightfold-reference-pilot-v1:42";
  write_text(w / ".veltrano-pilot-input", "42");
  write_text(w / ".veltrano-run-contract.json", std::string(2000, ' ') + "{}");
  write_text(w / ".veltrano-worker-result", marker + "\n");
  const std::string game = "/* " + marker + " */\n";
  uint64_t used = 2 + 2002 + marker.size() + 1 + 600000 + 300000;
  write_text(w / "index.html", std::string(600000, 'h'));
  write_text(w / "styles.css", std::string(300000, 's'));
  write_text(w / "game.js", game + std::string(2097152 - used - game.size(), 'g'));
}

void BM_ValidateTwoMebibyteSubmission(benchmark::State& state) {
  testkit::TempDir dir;
  reference_workspace(dir.path() / "workspace");
  for (auto _ : state) {
    auto r = brightfold_runner::validate_submission(dir.path() / "workspace", 42);
    if (!r.ok() || r->total_bytes != 2097152) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2097152);
}
BENCHMARK(BM_ValidateTwoMebibyteSubmission)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashTwoMebibytes(benchmark::State& state) {
  const std::string bytes(2097152, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(brightfold_runner::sha256_bytes(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2097152);
}
BENCHMARK(BM_HashTwoMebibytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// sha256sum over 64 MiB, so that its start-up does not dominate: compare
// its bytes per second with BM_HashTwoMebibytes.
void BM_SystemSha256sum(benchmark::State& state) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "data";
  write_text(file, std::string(64 * 1048576, 'x'));
  for (auto _ : state) {
    Command c;
    c.program = "sha256sum";
    c.args = {file.string()};
    auto r = command_output_with_timeout(c, std::chrono::seconds(30), "sha256sum");
    if (!r.ok() || !r->status.success()) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1048576);
}
BENCHMARK(BM_SystemSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferencePilot(benchmark::State& state) {
  if (auto missing = testkit::bwrap_missing_facility()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  testkit::BrightfoldWorld world;
  world.batch();
  const Json request = Json{{"request", testkit::reference_pilot_request(world.isolation_result())}};
  double host_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = world.call("run_brightfold_reference_pilot", request);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    host_ms += wall - static_cast<double>(r.value()["worker"]["duration_ms"].get<uint64_t>() +
                                          r.value()["evaluator"]["duration_ms"].get<uint64_t>());
  }
  state.counters["host_ms"] = benchmark::Counter(host_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReferencePilot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
