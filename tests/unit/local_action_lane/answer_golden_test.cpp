// The lane's start and status answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: a running lane
// with two requests waiting for a person. The lane's clock is pinned; the
// port, the session and the tokens are drawn at random and pinned here.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"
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
  const Json request = {
      {"schema", "veltrano.local_action_lane_start.v0"},
      {"client", {{"id", "codex-cli"}, {"label", "Codex"}}},
      {"allowed_models", Json::array({{{"model", "llama3.2:3b"}, {"runtime", "native"}, {"installed", true}},
                                      {{"model", "qwen3:8b"}, {"runtime", "native"}, {"installed", false}}})},
      {"export_snapshot",
       {{"format", "markdown"}, {"filename", "rapport.md"}, {"destination", "app_data"}, {"content", "# Rapport\n"}}},
      {"ttl_seconds", 600}};
  app_.push_dialog_answer(true);
  auto started = app_.call("start_local_action_lane", {{"request", request}});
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

}  // namespace
}  // namespace torvane::local_action_lane
