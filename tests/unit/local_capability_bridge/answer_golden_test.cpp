// The bridge's start, status and stop answers as the page receives them
// through the dispatcher, kept as goldens for the page's answer types: a
// running bridge serving the capability snapshot the page prepares, then the
// status its stop answers. The port, the token and the
// expiry depend on the moment and on chance: they are pinned.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/native_answer_golden.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"
#include "kit/capability_snapshot.hpp"

namespace torvane::local_capability_bridge {
namespace {

constexpr const char* kPinnedBase = "http://127.0.0.1:38101";
constexpr uint64_t kPinnedExpiry = 1784542500000;  // 2026-07-20T10:15:00Z

namespace fs = std::filesystem;

Json pinned(Json record) {
  EXPECT_EQ(record["running"], true) << record.dump();
  EXPECT_TRUE(record["base_url"].get<std::string>().rfind("http://127.0.0.1:", 0) == 0) << record.dump();
  record["base_url"] = kPinnedBase;
  record["mcp_url"] = std::string(kPinnedBase) + "/mcp";
  EXPECT_GT(record["expires_at_ms"].get<uint64_t>(), 0u);
  record["expires_at_ms"] = kPinnedExpiry;
  if (record.contains("token")) {
    const std::string token = record["token"];
    EXPECT_FALSE(token.empty());
    record["token"] = std::string(token.size(), '0');
  }
  return record;
}

TEST(BridgeAnswerGolden, StartAndStatusOfARunningBridge) {
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  auto started = app.call("start_local_capability_bridge",
                          {{"request", {{"payload", testkit::page_capability_snapshot()}, {"ttl_seconds", 900}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto status = app.call("get_local_capability_bridge_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["base_url"], (*started)["base_url"]);
  testkit::expect_native_answer_golden("start_local_capability_bridge", pinned(*started));
  testkit::expect_native_answer_golden("get_local_capability_bridge_status", pinned(*status));
  auto stopped = app.call("stop_local_capability_bridge", Json::object());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["running"], false);
  EXPECT_EQ((*stopped)["base_url"], "");
  testkit::expect_native_answer_golden("stop_local_capability_bridge", *stopped);
}

}  // namespace
}  // namespace torvane::local_capability_bridge
