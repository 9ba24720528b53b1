// The owner's finish review as the page receives it through the dispatcher,
// kept as a golden for the page's answer type: the review of one accepted
// run the arena's own builder assembled, confirmed in the native dialog. The
// review's time is pinned; its id and the digests it copies from the run by
// testkit::HexPinner.
#include <gtest/gtest.h>

#include "brightfold_finish_review/brightfold_finish_review.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

TEST(FinishReviewAnswerGolden, ReviewOfOneAcceptedRun) {
  testkit::FakeApp app;
  const Json run = stack_test::run_result(stack_test::compiled_plan());
  const Json request{{"schema", brightfold_finish_review::kRequestSchema},
                     {"run_result", run},
                     {"rubric",
                      {{"visual_coherence", 4}, {"interaction_clarity", 3}, {"desktop_finish", 4},
                       {"mobile_finish", 2}, {"perceived_responsiveness", 3}}},
                     {"acknowledgements",
                      {{"artifact_opened_by_owner", true}, {"desktop_view_checked", true},
                       {"mobile_view_checked", true}, {"subjective_non_blind_review_understood", true},
                       {"objective_score_unchanged", true}}}};
  app.push_dialog_answer(true);
  auto review = app.call("record_brightfold_stack_finish_review", {{"request", request}});
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ((*review)["assessment"]["owner_finish_mean_tenths"], 32u);
  EXPECT_EQ((*review)["assessment"]["owner_finish_band"], "polished");
  EXPECT_EQ((*review)["source_ref"]["run_id"], run["run_id"]);
  Json pinned = *review;
  pinned["recorded_at_ms"] = kNow;
  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden("record_brightfold_stack_finish_review", pinner.pin(pinned));
}

}  // namespace
}  // namespace torvane
