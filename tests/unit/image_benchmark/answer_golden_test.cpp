// The benchmark's answers as the page receives them through the dispatcher,
// kept as goldens for the page's answer types: the run the start answers,
// then the same run read back measured, against the fake ComfyUI with one
// checkpoint. The run's id and its times are pinned.
#include <gtest/gtest.h>

#include <thread>

#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCheckpoint = "SDXL/sd_xl_base_1.0.safetensors";
constexpr uint64_t kStarted = 1784541600000;  // 2026-07-20T10:00:00Z

Json pinned(Json run) {
  EXPECT_TRUE(run["run_id"].get<std::string>().rfind("img-", 0) == 0) << run.dump();
  run["run_id"] = "img-1784541600000-0000000000000000";
  run["started_at_ms"] = kStarted;
  if (!run["completed_at_ms"].is_null()) run["completed_at_ms"] = kStarted + 8400;
  if (!run["metrics"]["total_elapsed_ms"].is_null()) run["metrics"]["total_elapsed_ms"] = 8400;
  return run;
}

TEST(ImageBenchmarkAnswerGolden, StartThenTheMeasuredRun) {
  testkit::FakeComfyUI fake;
  fake.set_checkpoints(Json::array({kCheckpoint}));
  fake.push_prompt_id("0f6a4b5c-1d2e-4f30-9a8b-7c6d5e4f3a2b");
  fake.script_history({testkit::HistoryStep::Success});
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  auto started = app.call("start_comfyui_image_benchmark",
                          {{"request", {{"checkpoint", kCheckpoint}, {"port", fake.port()}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ((*started)["status"], "running");
  const std::string run_id = (*started)["run_id"];

  Json measured;
  for (int i = 0; i < 2000; ++i) {
    measured = *app.call("get_comfyui_image_benchmark", {{"runId", run_id}});
    if (measured["status"] != "running") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(measured["status"], "completed") << measured.dump();
  EXPECT_EQ(measured["metrics"]["history_polls"], 1);
  testkit::expect_native_answer_golden("start_comfyui_image_benchmark", pinned(*started));
  testkit::expect_native_answer_golden("get_comfyui_image_benchmark", pinned(measured));
}

}  // namespace
}  // namespace torvane
