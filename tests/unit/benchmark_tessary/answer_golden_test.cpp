// The contribution commands' answers as the contributions panel receives
// them through the dispatcher, kept as goldens for the page's answer types:
// a new preview, its export, a second preparation of the same observation
// (a duplicate of the active export), the withdrawal at the website (the
// fake website over TLS answering its revocation receipt) and then the local
// withdrawal. The fixture's clock and random source fix every time, id,
// digest and pseudonym; no path reaches an answer.
#include "kit/native_answer_golden.hpp"
#include "server_support.hpp"

namespace torvane::tessary_test {
namespace {

TEST_F(ServerTest, AnswersOfOneContributionFromPreviewToWithdrawal) {
  pair();
  auto prepared = call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ((*prepared)["already_exported"], false);
  testkit::expect_native_answer_golden("prepare_benchmark_contribution", *prepared);

  auto approved = call("approve_benchmark_contribution", approve_payload((*prepared)["request"]));
  ASSERT_TRUE(approved.ok()) << approved.error();
  auto exported = call("export_benchmark_contribution",
                       Json{{"request",
                             {{"schema", "veltrano.benchmark_tessary.export_request.v1"},
                              {"request_id", (*approved)["request_id"]},
                              {"plan_sha256", (*approved)["plan_sha256"]}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ((*exported)["ledger"]["appended"], true);
  testkit::expect_native_answer_golden("export_benchmark_contribution", *exported);

  // The same observation again while its export is active.
  auto duplicate = call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
  ASSERT_TRUE(duplicate.ok()) << duplicate.error();
  EXPECT_EQ((*duplicate)["duplicate"], true);
  EXPECT_EQ((*duplicate)["existing"]["contribution_id"], (*exported)["receipt"]["contribution_id"]);
  // Kept beside the answers folder; the literal writer's table of goldens maps it to its command.
  testkit::expect_native_answer_golden_at("/tests/vectors/benchmark-contribution-duplicate-answer.json", *duplicate);

  const Json record = registry_json()["exports"].back();
  plant_submission(clock_ms - 500);
  site.script("POST", revoke_path(record),
              json_answer(200, write_json(Json{{"revoked", true}, {"duplicate", false},
                                               {"receipt", receipt_for(record, clock_ms + 7)}})));
  auto at_website = call("revoke_benchmark_contribution_with_token",
                         Json{{"request",
                               {{"schema", kNetworkRevokeRequestSchema},
                                {"contribution_id", record["contribution_id"]},
                                {"document_sha256", record["document_sha256"]},
                                {"confirmed_in_native_ui", true}}}});
  ASSERT_TRUE(at_website.ok()) << at_website.error();
  EXPECT_EQ(site.request_count(), 1u);
  testkit::expect_native_answer_golden("revoke_benchmark_contribution_with_token", *at_website);

  auto withdrawn = call("revoke_benchmark_contribution",
                        Json{{"request",
                              {{"schema", "veltrano.benchmark_tessary.revoke_request.v1"},
                               {"contribution_id", record["contribution_id"]},
                               {"document_sha256", record["document_sha256"]},
                               {"confirmed_in_native_ui", true}}}});
  ASSERT_TRUE(withdrawn.ok()) << withdrawn.error();
  EXPECT_EQ((*withdrawn)["file_deleted"], true);
  EXPECT_EQ((*withdrawn)["duplicate"], false);
  testkit::expect_native_answer_golden("revoke_benchmark_contribution", *withdrawn);

  for (const Json* answer : {&*prepared, &*exported, &*duplicate, &*at_website, &*withdrawn})
    EXPECT_EQ(write_json(*answer).find(app.app_data_dir().string()), std::string::npos) << "a path reached an answer";
}

}  // namespace
}  // namespace torvane::tessary_test
