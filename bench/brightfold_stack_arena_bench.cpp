// The Stack Arena scoreboard over its largest input: 100 signed attempts in
// 10 arrangements, every attempt re-validated and the finished document
// checked by its own validator (target 50 ms).
#include <benchmark/benchmark.h>

#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace {

using namespace torvane;

std::vector<Json> hundred_attempts() {
  using namespace stack_test;
  std::vector<Json> attempts;
  for (int g = 0; g < 10; ++g) {
    const Json plan = plan_for("Stack " + std::to_string(g), 10.0 + g);
    for (int i = 0; i < 9; ++i)
      attempts.push_back(accepted_run(plan, "g" + std::to_string(g) + "-" + std::to_string(i),
                                      AttemptSpec{.elapsed_ms = 60'000u + 997u * static_cast<uint64_t>(g * i)}));
    attempts.push_back(failure_receipt(plan, "f" + std::to_string(g), g % 2 == 0));
  }
  return attempts;
}

void BM_StackScoreboard100(benchmark::State& state) {
  const std::vector<Json> attempts = hundred_attempts();
  for (auto _ : state) {
    auto board = brightfold_stack_arena::compile_scoreboard(attempts);
    if (!board.ok()) state.SkipWithError(board.error().c_str());
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_StackScoreboard100)->Unit(benchmark::kMillisecond);

}  // namespace
