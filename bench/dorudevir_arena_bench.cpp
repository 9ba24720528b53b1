// The Codex CLI run against a child that writes 50 MB as fast as it can:
// it must be stopped within 150 ms of crossing the 524,289-byte budget
// (counter `after_budget_ms`, the run's time less the time the child needed to
// reach the budget) with under 2 MB of memory growth (`rss_growth_kb`); and
// the readers' hashing of a full budget (512 KiB) compared with `sha256sum`
// on the same bytes (target: at least 0.8x its speed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "dorudevir_arena/dorudevir_arena.hpp"

namespace {

using namespace torvane;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

Command shell(const std::string& script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", script};
  return c;
}

// How long the writer needs to put one budget's worth into a pipe that is
// drained at once (measured, so the kill latency is what remains).
double time_to_budget_ms() {
  const auto start = std::chrono::steady_clock::now();
  auto r = dorudevir_arena::execute_codex(shell("head -c 524289 /dev/zero"), "", std::chrono::seconds(30));
  (void)r;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_FloodStoppedAtTheBudget(benchmark::State& state) {
  const double budget_ms = time_to_budget_ms();
  const long before = rss_kb();
  long worst_growth = 0;
  double worst_after = 0;
  uint64_t read = 0;
  for (auto _ : state) {
    auto r = dorudevir_arena::execute_codex(shell("exec head -c 52428800 /dev/zero"), "", std::chrono::seconds(30));
    if (!r.ok() || !r->output_budget_exceeded) {
      state.SkipWithError("the flood was not stopped for the budget");
      break;
    }
    worst_after = std::max(worst_after, static_cast<double>(r->duration_ms) - budget_ms);
    worst_growth = std::max(worst_growth, rss_kb() - before);
    read = r->stdout_capture.bytes;
  }
  state.counters["after_budget_ms"] = worst_after;
  state.counters["rss_growth_kb"] = static_cast<double>(worst_growth);
  state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_FloodStoppedAtTheBudget)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HashFullBudgetInReaders(benchmark::State& state) {
  for (auto _ : state) {
    auto r = dorudevir_arena::execute_codex(shell("exec head -c 524288 /dev/zero"), "", std::chrono::seconds(30));
    if (!r.ok() || r->stdout_capture.bytes != 524288) state.SkipWithError("run failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 524288);
}
BENCHMARK(BM_HashFullBudgetInReaders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumSameBytes(benchmark::State& state) {
  for (auto _ : state) {
    auto r = command_output_with_timeout(shell("head -c 524288 /dev/zero | sha256sum"), std::chrono::seconds(30),
                                         "sha256sum");
    if (!r.ok() || !r->status.success()) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 524288);
}
BENCHMARK(BM_Sha256sumSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
