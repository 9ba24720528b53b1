// Dispatcher overhead: one call of a sync command without arguments, from
// name lookup to the answer, with a handler that returns a constant.
#include <benchmark/benchmark.h>

#include "kit/fake_app.hpp"
#include "lib/registry.hpp"

namespace {

using namespace torvane;

void BM_DispatchSyncNoArgs(benchmark::State& state) {
  Registry r;
  // A table of realistic size, so the lookup is not a one-entry special case.
  for (int i = 0; i < 105; ++i)
    r.add(Mode::Sync, "filler_command_number_" + std::to_string(i), {},
          [](AppHandle&) -> Result<Json> { return Json(nullptr); });
  r.add(Mode::Sync, "cancel_gpu_diagnostic", {}, [](AppHandle&) -> Result<Json> { return Json(nullptr); });
  testkit::FakeApp app;
  size_t answered = 0;
  for (auto _ : state) {
    bool known = dispatch(r, app, "cancel_gpu_diagnostic", Payload{}, [&](Result<Json> res) {
      answered += res.ok() ? 1 : 0;
    });
    benchmark::DoNotOptimize(known);
  }
  if (answered != static_cast<size_t>(state.iterations())) state.SkipWithError("a call was not answered");
}
BENCHMARK(BM_DispatchSyncNoArgs);

// The real table's get_app_build_info: lookup, dispatch and building the
// six-member answer.
void BM_DispatchGetAppBuildInfo(benchmark::State& state) {
  testkit::FakeApp app;
  const Registry& r = command_registry();
  for (auto _ : state) {
    dispatch(r, app, "get_app_build_info", Payload{}, [](Result<Json> res) { benchmark::DoNotOptimize(res); });
  }
}
BENCHMARK(BM_DispatchGetAppBuildInfo);

}  // namespace
