// Machine scan timings. The work happens in child processes, so wall-clock
// time is what counts (UseRealTime).
//  - a full scan where every tool is an instant fake (the recorded NVIDIA
//    desktop: 12 tool runs): the runner must notice each exit at once;
//  - one run of one instant fake tool: the per-run floor of this machine;
//  - a real scan of this machine with its real tools.
#include <benchmark/benchmark.h>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "lib/process.hpp"

namespace {

using namespace torvane;
using testing_scan::FakeTools;
using testing_scan::scan_fixture_dir;

void BM_FullScanInstantFakeTools(benchmark::State& state) {
  FakeTools tools;
  const auto dir = scan_fixture_dir("nvidia_desktop");
  tools.use_fixture_inline(dir);
  const ScanRoots roots{dir / "etc", dir / "proc", dir / "sys"};
  for (auto _ : state) {
    MachineScan scan = scan_machine_inner(roots);
    benchmark::DoNotOptimize(scan);
    if (!scan.vram_gb) state.SkipWithError("fake tools did not answer");
  }
}
BENCHMARK(BM_FullScanInstantFakeTools)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneInstantToolRun(benchmark::State& state) {
  FakeTools tools;
  tools.use_fixture_inline(scan_fixture_dir("nvidia_desktop"));
  for (auto _ : state) {
    auto answer = run_command("df", {"-k", "/"});
    if (!answer) state.SkipWithError("fake tool did not answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_OneInstantToolRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealScanOfThisMachine(benchmark::State& state) {
  for (auto _ : state) {
    MachineScan scan = scan_machine_inner();
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_RealScanOfThisMachine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
