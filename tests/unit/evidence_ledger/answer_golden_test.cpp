// The ledger's answers as the page receives them through the dispatcher,
// kept as goldens for the page's answer types: the ledger holding the two
// receipts a local action lane appended (a refused install, a report export
// run), the answer of an append of a receipt already recorded, and the new
// ledger a reset of that ledger answers.
// The clocks and the measured duration of the export are pinned; ids and
// the digests over them are drawn at random by the lane and pinned by
// testkit::HexPinner.
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/fake_app.hpp"
#include "kit/lane_receipts.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"

namespace torvane::evidence_ledger {
namespace {

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

// The ledger with the measured duration of the export run pinned.
Json pinned_latency(Json ledger) {
  for (Json& entry : ledger["entries"])
    if (entry["execution"]["started"] == true) entry["execution"]["latency_ms"] = 1200;
  return ledger;
}

TEST(LedgerAnswerGolden, GetAndAppendOfALedgerWithLaneReceipts) {
  testkit::FakeApp app;
  const auto lane = testkit::record_lane_receipts(app, kNow);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(lane.rejection.contains("ledger")) << lane.rejection.dump();

  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  ASSERT_EQ((*ledger)["entries"].size(), 2u) << ledger->dump();
  EXPECT_EQ((*ledger)["entries"][0]["event_type"], "local_action_decision_recorded");
  EXPECT_EQ((*ledger)["entries"][1]["event_type"], "local_action_execution_recorded");
  EXPECT_TRUE(verify_ledger(*ledger).ok());

  // The page appends the documents it holds; one already recorded answers
  // the ledger unchanged with `duplicate`.
  set_clock_for_test([] { return kNow + 1000; });
  const Json receipt = lane.execution["receipt"];
  auto appended = app.call("append_evidence_entry",
                           {{"request",
                             {{"schema", kAppendRequestSchema},
                              {"event_type", "local_action_execution_recorded"},
                              {"source_document", receipt}}}});
  set_clock_for_test(nullptr);
  ASSERT_TRUE(appended.ok()) << appended.error();
  EXPECT_EQ((*appended)["duplicate"], true);

  testkit::HexPinner pinner;
  Json answer = *appended;
  answer["ledger"] = pinned_latency(answer["ledger"]);
  testkit::expect_native_answer_golden("get_evidence_ledger", pinner.pin(pinned_latency(*ledger)));
  testkit::expect_native_answer_golden("append_evidence_entry", pinner.pin(answer));
}

TEST(LedgerAnswerGolden, ClearOfALedgerWithLaneReceipts) {
  testkit::FakeApp app;
  (void)testkit::record_lane_receipts(app, kNow);
  ASSERT_FALSE(HasFailure());
  auto before = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_EQ((*before)["entries"].size(), 2u);

  // The new ledger says when it was verified: the ledger's clock is pinned.
  set_clock_for_test([] { return kNow + 60'000; });
  auto cleared = app.call("clear_evidence_ledger", Json::object());
  auto after = app.call("get_evidence_ledger", Json::object());
  set_clock_for_test(nullptr);
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_TRUE((*cleared)["entries"].empty());
  EXPECT_EQ((*cleared)["verification"]["last_verified_at_ms"], kNow + 60'000);
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / kLedgerFileName));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(*after, *cleared);
  testkit::expect_native_answer_golden("clear_evidence_ledger", *cleared);
}

}  // namespace
}  // namespace torvane::evidence_ledger
