// The Stack Arena documents as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the plan the
// page's compile request gives once a hidden suite is sealed, and the
// scoreboard of one arrangement with three accepted runs and a failure
// receipt (assembled by the arena's own builders over a passed evaluation
// and a conclusive failure), and the receipt of a starter kit exported into
// the folder the person picked. Times are pinned; digests over them and the
// drawn suite are pinned by testkit::HexPinner.
#include <gtest/gtest.h>

#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "stack_fixtures.hpp"

namespace torvane::stack_test {
namespace {

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

TEST(StackArenaAnswerGolden, PlanOfTheSealedTaskAndScoreboardOfItsAttempts) {
  testkit::FakeApp app;
  seal_suite(app);
  auto plan = app.call("compile_brightfold_stack_plan", {{"request", compile_request_json()}});
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ((*plan)["hidden_suite_ref"]["status"], "locally_sealed");
  EXPECT_EQ((*plan)["readiness"]["artifact_evaluation_ready"], true);
  Json pinned_plan = *plan;
  pinned_plan["created_at_ms"] = kNow;
  testkit::HexPinner plan_pinner;
  testkit::expect_native_answer_golden("compile_brightfold_stack_plan", plan_pinner.pin(pinned_plan));

  // One arrangement: the board orders arrangements by their plans' digests,
  // which the plans' creation times make differ from run to run.
  const Json trio = plan_for("Trio Codex", 20.0);
  Json runs = Json::array();
  runs.push_back(accepted_run(trio, "0000000000000001", {.elapsed_ms = 540'000}));
  runs.push_back(accepted_run(trio, "0000000000000002", {.elapsed_ms = 610'000, .semantic = 1}));
  runs.push_back(accepted_run(trio, "0000000000000003", {.elapsed_ms = 575'000}));
  runs.push_back(failure_receipt(trio, "0000000000000004", true));
  auto board = app.call("compile_brightfold_stack_scoreboard",
                        {{"request", {{"schema", kScoreboardRequestSchema}, {"runs", runs}}}});
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ((*board)["status"], "needs_two_arrangements");
  EXPECT_EQ((*board)["failure_receipts_total"], 1);
  EXPECT_FALSE((*board)["minimal_sufficient_subscription"].is_null());
  Json pinned_board = *board;
  pinned_board["compiled_at_ms"] = kNow;
  testkit::HexPinner board_pinner;
  testkit::expect_native_answer_golden("compile_brightfold_stack_scoreboard", board_pinner.pin(pinned_board));
}

TEST(StackArenaAnswerGolden, StarterKitExportedIntoThePickedFolder) {
  testkit::FakeApp app;
  const std::filesystem::path parent = app.root() / "parent";
  std::filesystem::create_directories(parent);
  const Json plan = compiled_plan();
  app.push_folder_pick(std::optional<std::filesystem::path>(parent));
  auto exported = app.call("export_brightfold_stack_starter",
                           {{"request", {{"schema", kExportRequestSchema}, {"stack_plan", plan}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ((*exported)["handoffs_total"], 3u);
  EXPECT_EQ((*exported)["plan_ref"]["plan_id"], plan["plan_id"]);
  Json pinned = *exported;
  pinned["exported_at_ms"] = kNow;
  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden("export_brightfold_stack_starter", pinner.pin(pinned));
}

}  // namespace
}  // namespace torvane::stack_test
