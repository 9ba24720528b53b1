// The hand-off's answers as the page receives them, kept as goldens for the
// page's answer types. The machine is the recorded NVIDIA desktop, whose scan
// the scanner's own test keeps (tests/fixtures/scan/nvidia_desktop/
// expected-scan.json), given a Windows system name: the hand-off serves only
// the Windows installer, and no scan recorded on Linux reports Windows.
//  - the plan of that machine with less free space than is comfortable and no
//    driver reported: under review, with warnings and a blocker;
//  - the plan of the whole recorded machine: eligible, the download offered;
//  - the receipt of the confirmed launch, with the fresh scan injected and a
//    fake `xdg-open` first on PATH (the dispatcher's launch scans this very
//    machine, which the hand-off never sends to the Windows installer).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "hardware_scan/machine_scan.hpp"
#include "image_install_handoff/image_install_handoff.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_path.hpp"
#include "kit/files.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane {
namespace {

constexpr const char* kWindows = "Microsoft Windows 11 Pro";

Json recorded_scan() {
  auto scan = parse_json(testkit::read_text(std::filesystem::path(TORVANE_SOURCE_DIR) /
                                            "tests/fixtures/scan/nvidia_desktop/expected-scan.json"));
  EXPECT_TRUE(scan.ok()) << scan.error();
  if (!scan.ok()) return Json::object();
  Json s = std::move(scan).value();
  s["os_name"] = kWindows;
  return s;
}

// The request as the page reads it from a scan.
Json request_of(const Json& scan) {
  const Json& gpu = scan["raw_scan"]["gpu_probe"];
  return {{"os_name", scan["os_name"]},
          {"gpu_name", scan["gpu_name"]},
          {"gpu_vendor", scan["gpu_vendor"]},
          {"vram_gb", scan["vram_gb"]},
          {"storage_free_gb", scan["storage_free_gb"]},
          {"driver_version", gpu["driver_version"]},
          {"cuda_version", gpu["cuda_version"]}};
}

TEST(ImageInstallHandoffAnswerGolden, PlanUnderReviewAndEligible) {
  testkit::FakeApp app;
  Json scan = recorded_scan();
  Json request = request_of(scan);
  request["storage_free_gb"] = 22;
  request["driver_version"] = nullptr;
  request["cuda_version"] = nullptr;
  auto review = app.call("prepare_image_install_handoff", {{"request", request}});
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ((*review)["status"], "review_required");
  EXPECT_EQ((*review)["warnings"].size(), 3u);
  EXPECT_EQ((*review)["blockers"].size(), 1u);
  testkit::expect_native_answer_golden("prepare_image_install_handoff", *review);

  auto eligible = app.call("prepare_image_install_handoff", {{"request", request_of(scan)}});
  ASSERT_TRUE(eligible.ok()) << eligible.error();
  EXPECT_EQ((*eligible)["status"], "eligible");
  EXPECT_EQ((*eligible)["action_available"], true);
  testkit::expect_native_answer_golden_at("/tests/vectors/image-install-handoff-eligible-answer.json", *eligible);
}

TEST(ImageInstallHandoffAnswerGolden, ReceiptOfTheConfirmedLaunch) {
  auto scan = jsonread::read_record<MachineScan>(recorded_scan());
  ASSERT_TRUE(scan.ok()) << scan.error();
  testkit::FakePath path;
  std::filesystem::create_directories(path.scratch());
  const auto log = path.scratch() / "xdg-open.log";
  path.add("xdg-open", "echo \"$@\" > '" + log.string() + ".part' && mv '" + log.string() + ".part' '" +
                           log.string() + "'\n");
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  const MachineScan fresh = *scan;
  auto receipt = image_install_handoff::launch(app, [fresh] { return Result<MachineScan>(fresh); });
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  ASSERT_EQ(app.dialogs().size(), 1u);
  // The opener is not waited for by the launch: wait for its log here.
  for (int i = 0; i < 2000 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testkit::read_text(log), image_install_handoff::download_url() + "\n");
  testkit::expect_native_answer_golden("launch_official_comfyui_handoff", *receipt);
}

}  // namespace
}  // namespace torvane
