// The Stack Compass compile with its rebuilding validation (target 30 ms)
// over the largest scoreboards: 100 arrangements of one attempt each, and 20
// arrangements of five accepted runs (all eligible, every lens computed).
#include <benchmark/benchmark.h>

#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace {

using namespace torvane;

Json board(int arrangements, int runs_each) {
  using namespace stack_test;
  std::vector<Json> attempts;
  for (int g = 0; g < arrangements; ++g) {
    const Json plan = plan_for("Stack " + std::to_string(g), 10.0 + g % 7);
    for (int i = 0; i < runs_each; ++i)
      attempts.push_back(accepted_run(plan, "g" + std::to_string(g) + "-" + std::to_string(i),
                                      AttemptSpec{.elapsed_ms = 60'000u + 997u * static_cast<uint64_t>(g % 5 + i)}));
  }
  return scoreboard_of(attempts);
}

void run(benchmark::State& state, const Json& scoreboard) {
  const brightfold_stack_compass::CompileBrightfoldStackCompassRequest request{
      brightfold_stack_compass::kCompassRequestSchema, scoreboard};
  for (auto _ : state) {
    auto compass = brightfold_stack_compass::compile_brightfold_stack_compass(request, 1'800'000'000'000ull);
    if (!compass.ok()) state.SkipWithError(compass.error().c_str());
    benchmark::DoNotOptimize(compass);
  }
}

void BM_StackCompass100Arrangements(benchmark::State& state) { run(state, board(100, 1)); }
void BM_StackCompass20Eligible(benchmark::State& state) { run(state, board(20, 5)); }
BENCHMARK(BM_StackCompass100Arrangements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackCompass20Eligible)->Unit(benchmark::kMillisecond);

}  // namespace
