// The lane's answers as the page receives them through the dispatcher, kept
// as goldens for the page's answer types: the start and status of a running
// lane with two requests waiting for a person; the queue with a refused, an
// executed, an approved and a waiting request, the refusal, the approval and
// the execution that decided them; an execution that failed and whose receipt the ledger
// could not keep; and the stopped lane's status. The lane's clock is pinned;
// the port, the session, the tokens and the ids drawn at random (and the
// digests over them) are pinned here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "evidence_ledger/evidence_ledger.hpp"
#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {
namespace {

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z
constexpr const char* kPinnedBase = "http://127.0.0.1:38102";
constexpr const char* kPinnedSession = "als-000000000000000000000000";

Json pinned(Json record) {
  EXPECT_EQ(record["running"], true) << record.dump();
  record["base_url"] = kPinnedBase;
  record["mcp_url"] = std::string(kPinnedBase) + "/mcp";
  record["control_mcp_url"] = std::string(kPinnedBase) + "/control/mcp";
  EXPECT_TRUE(record["session_id"].get<std::string>().rfind("als-", 0) == 0) << record.dump();
  record["session_id"] = kPinnedSession;
  for (const char* token : {"token", "control_token"}) {
    if (!record.contains(token)) continue;
    const std::string value = record[token];
    EXPECT_FALSE(value.empty());
    record[token] = std::string(value.size(), '0');
  }
  return record;
}

// Codex's lane: one installed and one missing model, a report to export, ten minutes.
Json codex_lane_request() {
  return {{"schema", "veltrano.local_action_lane_start.v0"},
          {"client", {{"id", "codex-cli"}, {"label", "Codex"}}},
          {"allowed_models", Json::array({{{"model", "llama3.2:3b"}, {"runtime", "native"}, {"installed", true}},
                                          {{"model", "qwen3:8b"}, {"runtime", "native"}, {"installed", false}}})},
          {"export_snapshot",
           {{"format", "markdown"}, {"filename", "rapport.md"}, {"destination", "app_data"}, {"content", "# Rapport\n"}}},
          {"ttl_seconds", 600}};
}

class LaneAnswerGolden : public ::testing::Test {
 protected:
  void SetUp() override { set_lane_clock_for_test([] { return kNow; }); }
  void TearDown() override {
    set_lane_clock_for_test(nullptr);
    (void)stop_current_lane();
  }
  testkit::FakeApp app_;
};

TEST_F(LaneAnswerGolden, StartAndStatusOfARunningLaneWithWaitingRequests) {
  app_.push_dialog_answer(true);
  auto started = app_.call("start_local_action_lane", {{"request", codex_lane_request()}});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string session = (*started)["session_id"];
  ASSERT_TRUE(prepare_action(session, "veltrano_prepare_report_export", Json::object()).ok());
  ASSERT_TRUE(prepare_action(session, "veltrano_prepare_model_install",
                             {{"model", "qwen3:8b"}, {"runtime", "native"}})
                  .ok());

  auto status = app_.call("get_local_action_lane_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["pending_requests"], 2);
  EXPECT_EQ((*status)["expires_at_ms"], kNow + 600 * 1000);
  testkit::expect_native_answer_golden("start_local_action_lane", pinned(*started));
  testkit::expect_native_answer_golden("get_local_action_lane_status", pinned(*status));
}

// A lane whose clock the test moves forward between decisions.
class LaneQueueGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    set_lane_clock_for_test([this] { return now_; });
  }
  void TearDown() override {
    set_lane_clock_for_test(nullptr);
    (void)stop_current_lane();
  }

  void start() {
    app_.push_dialog_answer(true);
    auto started = app_.call("start_local_action_lane", {{"request", codex_lane_request()}});
    ASSERT_TRUE(started.ok()) << started.error();
    session_ = (*started)["session_id"];
  }
  Json prepared(std::string_view tool, const Json& arguments) {
    auto view = prepare_action(session_, tool, arguments);
    EXPECT_TRUE(view.ok()) << tool << ": " << (view.ok() ? "" : view.error());
    return view.ok() ? *view : Json::object();
  }
  Result<Json> decide(const char* command, const char* schema, const Json& view) {
    app_.push_dialog_answer(true);
    return app_.call(command, {{"request",
                                {{"schema", schema},
                                 {"request_id", view["request_id"]},
                                 {"plan_sha256", view["plan_sha256"]}}}});
  }
  Result<Json> approve(const Json& view) {
    return decide("request_native_local_action_approval", "veltrano.local_action_approval.v1", view);
  }
  Result<Json> execute(const Json& view) {
    return decide("request_native_local_action_execution", "veltrano.local_action_execution_confirmation.v1", view);
  }

  uint64_t now_ = kNow;
  std::string session_;
  testkit::FakeApp app_;
};

// The execution's measured duration pinned inside its receipt.
Json pinned_elapsed(Json execution) {
  EXPECT_TRUE(execution["receipt"]["execution"]["elapsed_ms"].is_number_unsigned()) << execution.dump();
  execution["receipt"]["execution"]["elapsed_ms"] = 1200;
  return execution;
}

TEST_F(LaneQueueGolden, TheQueueWithDecidedAndWaitingRequestsAndTheDecisions) {
  start();
  ASSERT_FALSE(HasFailure());
  const Json install = prepared("veltrano_prepare_model_install", {{"model", "qwen3:8b"}, {"runtime", "native"}});
  const Json report = prepared("veltrano_prepare_report_export", Json::object());
  const Json benchmark = prepared("veltrano_prepare_benchmark", {{"model", "llama3.2:3b"}});

  now_ += 30'000;
  app_.push_dialog_answer(true);
  auto rejected = app_.call("request_native_local_action_rejection",
                            {{"request",
                              {{"schema", "veltrano.local_action_rejection.v1"},
                               {"request_id", install["request_id"]},
                               {"plan_sha256", install["plan_sha256"]},
                               {"reason", "human_rejected"}}}});
  ASSERT_TRUE(rejected.ok()) << rejected.error();
  EXPECT_EQ((*rejected)["request"]["state"], "rejected");
  EXPECT_EQ((*rejected)["ledger"]["appended"], true);

  now_ += 15'000;
  auto approved = approve(report);
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ((*approved)["state"], "approved");
  now_ += 5'000;
  auto executed = execute(report);
  ASSERT_TRUE(executed.ok()) << executed.error();
  EXPECT_EQ((*executed)["success"], true) << executed->dump();
  EXPECT_EQ((*executed)["request"]["state"], "completed");
  EXPECT_EQ((*executed)["ledger"]["appended"], true);

  now_ += 10'000;
  ASSERT_TRUE(approve(benchmark).ok());
  now_ += 10'000;
  const Json waiting = prepared("veltrano_prepare_model_install", {{"model", "qwen3:8b"}});

  auto listed = app_.call("list_local_action_requests", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> states;
  for (const Json& view : *listed) states.push_back(view["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"rejected", "completed", "approved", "awaiting_human"}));
  EXPECT_EQ((*listed)[3]["request_id"], waiting["request_id"]);
  EXPECT_EQ((*listed)[2]["capability_expires_at_ms"], now_ - 10'000 + 120'000);

  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden("list_local_action_requests", pinner.pin(*listed));
  testkit::expect_native_answer_golden("request_native_local_action_rejection", pinner.pin(*rejected));
  testkit::expect_native_answer_golden("request_native_local_action_execution", pinner.pin(pinned_elapsed(*executed)));
  testkit::expect_native_answer_golden("request_native_local_action_approval", pinner.pin(*approved));

  // Stopped, the lane answers its status with nothing of the session left.
  auto stopped = app_.call("stop_local_action_lane", Json::object());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["running"], false);
  EXPECT_EQ((*stopped)["session_id"], "");
  testkit::expect_native_answer_golden("stop_local_action_lane", *stopped);
}

// The report's name is taken in the export folder and the ledger's file is
// not a file: the execution ends failed, and says that its receipt was not kept.
TEST_F(LaneQueueGolden, AFailedExecutionWhoseReceiptTheLedgerCouldNotKeep) {
  start();
  ASSERT_FALSE(HasFailure());
  const Json report = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(report).ok());
  namespace fs = std::filesystem;
  fs::create_directories(app_.app_data_dir() / "action-exports");
  std::ofstream(app_.app_data_dir() / "action-exports" / "rapport.md") << "deja la\n";
  fs::create_directories(app_.app_data_dir() / evidence_ledger::kLedgerFileName);
  now_ += 5'000;
  auto executed = execute(report);
  ASSERT_TRUE(executed.ok()) << executed.error();
  EXPECT_EQ((*executed)["success"], false);
  EXPECT_EQ((*executed)["message"], "Export refuse ou interrompu par le noyau local.");
  EXPECT_EQ((*executed)["request"]["state"], "failed");
  EXPECT_EQ((*executed)["ledger"]["error"], "receipt_persistence_failed");
  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden_at("/tests/vectors/local-action-execution-failed-answer.json",
                                          pinner.pin(pinned_elapsed(*executed)));
}

}  // namespace
}  // namespace torvane::local_action_lane
