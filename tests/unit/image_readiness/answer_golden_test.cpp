// The readiness answer as the page receives it through the dispatcher, kept
// as a golden for the page's answer type: the assessment of the recorded
// NVIDIA desktop, whose scan the scanner's own test keeps
// (tests/fixtures/scan/nvidia_desktop/expected-scan.json), read into the
// request as the page reads a scan into it.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane {
namespace {

TEST(ImageReadinessAnswerGolden, AssessmentOfTheRecordedNvidiaDesktop) {
  auto scan = parse_json(testkit::read_text(std::filesystem::path(TORVANE_SOURCE_DIR) /
                                            "tests/fixtures/scan/nvidia_desktop/expected-scan.json"));
  ASSERT_TRUE(scan.ok()) << scan.error();
  const Json& gpu = (*scan)["raw_scan"]["gpu_probe"];
  const Json request = {{"os_name", (*scan)["os_name"]},
                        {"ram_gb", (*scan)["ram_gb"]},
                        {"gpu_name", (*scan)["gpu_name"]},
                        {"gpu_vendor", (*scan)["gpu_vendor"]},
                        {"gpu_category", (*scan)["gpu_category"]},
                        {"vram_gb", (*scan)["vram_gb"]},
                        {"unified_memory", (*scan)["unified_memory"]},
                        {"storage_free_gb", (*scan)["storage_free_gb"]},
                        {"driver_version", gpu["driver_version"]},
                        {"cuda_version", gpu["cuda_version"]},
                        {"rocm_version", gpu["rocm_version"]},
                        {"kernel_driver", gpu["kernel_driver"]},
                        {"vram_confidence", gpu["vram_confidence"]}};
  testkit::FakeApp app;
  auto answer = app.call("assess_image_readiness", {{"request", request}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["status"], "ready");
  EXPECT_EQ((*answer)["checks"].size(), 4u);
  testkit::expect_native_answer_golden("assess_image_readiness", *answer);
}

}  // namespace
}  // namespace torvane
