// The compass as the page receives it through the dispatcher, kept as a
// golden for the page's answer type: three arrangements on the construction
// scoreboard the scoreboard command compiled — a quick, pricier one with a
// conclusive failure beside its five accepted runs, a slower, cheaper one,
// and a third with three accepted runs and an inconclusive attempt, which the
// compass excludes — so that every lens is available and both the eligible
// and the excluded lists are filled. The plans', runs' and scoreboard's times
// are pinned before they are signed, so the arrangements keep one order; the
// compass's own time is pinned and its digests by testkit::HexPinner.
#include <gtest/gtest.h>

#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using testkit::mutate;

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

// A plan of the given label and monthly price, created at a fixed moment.
Json pinned_plan(const std::string& label, double monthly) {
  return mutate(stack_test::plan_for(label, monthly), "/created_at_ms", Json(kNow - 86'400'000));
}

// The attempt recorded at a fixed moment (re-signed).
Json recorded(Json attempt, uint64_t offset) {
  return mutate(std::move(attempt), "/recorded_at_ms", Json(kNow - 3'600'000 + offset));
}

TEST(StackCompassAnswerGolden, ThreeArrangementsTwoEligibleOneExcluded) {
  testkit::FakeApp app;
  const Json quick = pinned_plan("Trio Codex", 40.0);
  const Json thrifty = pinned_plan("Duo Claude", 20.0);
  const Json short_of_runs = pinned_plan("Solo Gemini", 10.0);
  Json runs = Json::array();
  uint64_t offset = 0;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(recorded(stack_test::accepted_run(quick, "q" + std::to_string(i),
                                                     {.elapsed_ms = 480'000 + 10'000ull * i, .semantic = i == 4 ? 1u : 0u}),
                            offset++));
    runs.push_back(recorded(stack_test::accepted_run(thrifty, "t" + std::to_string(i),
                                                     {.elapsed_ms = 900'000 + 20'000ull * i, .manual = i == 0 ? 1u : 0u}),
                            offset++));
  }
  runs.push_back(recorded(stack_test::failure_receipt(quick, "qf", true), offset++));
  for (int i = 0; i < 3; ++i)
    runs.push_back(recorded(stack_test::accepted_run(short_of_runs, "s" + std::to_string(i)), offset++));
  runs.push_back(recorded(stack_test::failure_receipt(short_of_runs, "sf", false), offset++));

  auto board = app.call("compile_brightfold_stack_scoreboard",
                        {{"request", {{"schema", brightfold_stack_arena::kScoreboardRequestSchema}, {"runs", runs}}}});
  ASSERT_TRUE(board.ok()) << board.error();
  const Json pinned_board = mutate(*board, "/compiled_at_ms", Json(kNow - 60'000));

  auto compass = app.call("compile_brightfold_stack_compass",
                          {{"request", {{"schema", brightfold_stack_compass::kCompassRequestSchema},
                                        {"scoreboard", pinned_board}}}});
  ASSERT_TRUE(compass.ok()) << compass.error();
  const Json& c = *compass;
  EXPECT_EQ(c["status"], "monthly_compass_ready");
  EXPECT_EQ(c["eligible_arrangements"].size(), 2u);
  ASSERT_EQ(c["excluded_arrangements"].size(), 1u);
  EXPECT_EQ(c["excluded_arrangements"][0]["label"], "Solo Gemini");
  for (const char* lens : {"minimum_declared_monthly_commitment", "fastest_wall_clock", "highest_autonomy",
                           "highest_observed_reliability", "pareto_shortlist"})
    EXPECT_EQ(c["lenses"][lens]["status"], "available") << lens;
  EXPECT_EQ(c["lenses"]["pareto_shortlist"]["plan_digests"].size(), 2u);
  EXPECT_TRUE(brightfold_stack_compass::validate_brightfold_stack_compass(c).ok());

  Json pinned = c;
  pinned["compiled_at_ms"] = kNow;
  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden("compile_brightfold_stack_compass", pinner.pin(pinned));
}

}  // namespace
}  // namespace torvane
