// The probe's answer as the page receives it through the dispatcher, kept as
// goldens for the page's answer type: the fake ComfyUI of an NVIDIA machine
// detected, and nothing listening on the port. The port, the time and the
// duration of the read are pinned.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane {
namespace {

TEST(ImageRuntimeProbeAnswerGolden, TheFakeRuntimeDetected) {
  testkit::FakeComfyUI fake;
  testkit::FakeApp app;
  auto answer = app.call("probe_comfyui_runtime", {{"request", {{"port", fake.port()}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  Json pinned = *answer;
  EXPECT_EQ(pinned["status"], "detected");
  EXPECT_EQ(pinned["endpoint"]["port"], fake.port());
  EXPECT_GT(pinned["observed_at_ms"].get<uint64_t>(), 0u);
  pinned["observed_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  pinned["endpoint"]["port"] = 8188;
  pinned["response"]["elapsed_ms"] = 12;
  testkit::expect_native_answer_golden("probe_comfyui_runtime", pinned);
}

TEST(ImageRuntimeProbeAnswerGolden, NothingListening) {
  testkit::FakeApp app;
  const auto port = testkit::closed_loopback_port();
  auto answer = app.call("probe_comfyui_runtime", {{"request", {{"port", port}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  Json pinned = *answer;
  EXPECT_EQ(pinned["status"], "not_detected");
  EXPECT_EQ(pinned["response"]["failure_class"], "connection_refused");
  EXPECT_EQ(pinned["endpoint"]["port"], port);
  pinned["observed_at_ms"] = 1784541600000;
  pinned["endpoint"]["port"] = 8190;
  pinned["response"]["elapsed_ms"] = 1;
  testkit::expect_native_answer_golden_at("/tests/vectors/comfyui-probe-silent-answer.json", pinned);
}

}  // namespace
}  // namespace torvane
