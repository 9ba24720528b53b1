// The benchmark's answers as the page receives them through the dispatcher,
// kept as goldens for the page's answer types, against the fake ComfyUI: the
// preparation offering three installed checkpoints, one of them selected;
// the run the start answers, then the same run read back measured; and a
// run whose prompt still waits, taken back out of the queue. The runs' ids,
// their times and the fake's port are pinned.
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

TEST(ImageBenchmarkAnswerGolden, PreparationWithInstalledCheckpoints) {
  testkit::FakeComfyUI fake;
  fake.set_checkpoints(Json::array({"v1-5-pruned-emaonly.safetensors", kCheckpoint, "juggernautXL_v9.safetensors"}));
  testkit::FakeApp app;
  auto plan = app.call("prepare_comfyui_image_benchmark",
                       {{"request", {{"checkpoint", kCheckpoint}, {"port", fake.port()}}}});
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ((*plan)["status"], "ready");
  EXPECT_EQ((*plan)["checkpoints"]["items"].size(), 3u);
  EXPECT_EQ((*plan)["selected_checkpoint"]["id"], kCheckpoint);
  Json pinned_plan = *plan;
  EXPECT_EQ(pinned_plan["endpoint"]["port"], fake.port());
  pinned_plan["endpoint"]["port"] = 8188;
  testkit::expect_native_answer_golden("prepare_comfyui_image_benchmark", pinned_plan);
}

TEST(ImageBenchmarkAnswerGolden, WaitingPromptTakenBackOutOfTheQueue) {
  testkit::FakeComfyUI fake;
  fake.set_checkpoints(Json::array({kCheckpoint}));
  const std::string prompt_id = "0f6a4b5c-1d2e-4f30-9a8b-7c6d5e4f3a2b";
  fake.push_prompt_id(prompt_id);
  fake.script_history({testkit::HistoryStep::Pending});
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  auto started = app.call("start_comfyui_image_benchmark",
                          {{"request", {{"checkpoint", kCheckpoint}, {"port", fake.port()}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string run_id = (*started)["run_id"];
  // Once the monitor has read the prompt's (still empty) history.
  Json seen;
  for (int i = 0; i < 2000; ++i) {
    seen = *app.call("get_comfyui_image_benchmark", {{"runId", run_id}});
    if (seen["metrics"]["history_polls"].get<uint32_t>() > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(seen["status"], "running") << seen.dump();

  auto cancelled = app.call("cancel_pending_comfyui_image_benchmark", {{"runId", run_id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ((*cancelled)["status"], "cancel_requested");
  const std::vector<Json> removals = fake.bodies_to("/queue");
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0], Json::parse(R"({"delete":[")" + prompt_id + R"("]})"));
  Json answer = pinned(*cancelled);
  // How many reads the monitor made before the removal depends on the pace.
  EXPECT_GE(answer["metrics"]["history_polls"].get<uint32_t>(), 1u);
  answer["metrics"]["history_polls"] = 1;
  testkit::expect_native_answer_golden("cancel_pending_comfyui_image_benchmark", answer);

  // The removed prompt never gets a history; let it read as finished so the
  // monitor ends now rather than at its deadline.
  fake.script("GET", "/history/" + prompt_id,
              testkit::comfy_json_response(
                  200, Json{{prompt_id, {{"status", {{"status_str", "success"}, {"completed", true}}}}}}));
  for (int i = 0; i < 2000; ++i) {
    seen = *app.call("get_comfyui_image_benchmark", {{"runId", run_id}});
    if (seen["status"] != "cancel_requested") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(seen["status"], "cancel_requested");
}

}  // namespace
}  // namespace torvane
