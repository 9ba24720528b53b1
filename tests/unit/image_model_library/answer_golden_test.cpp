// The library's answers as the page receives them through the dispatcher,
// kept as goldens for the page's answer types: the inventory of a ComfyUI
// Desktop models folder holding files in three categories (one of them a
// catalogue checkpoint), a catalogue download the model hub refused, read
// back by polling, and a workflow pack exported into the Downloads folder.
// Run ids and times are pinned.
#include <gtest/gtest.h>

#include "image_model_library/model_download.hpp"
#include "kit/native_answer_golden.hpp"
#include "support.hpp"

namespace torvane::image_model_library {
namespace {

using test::ComfyConfig;
using test::FakeHub;
using test::plenty_of_space;

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

TEST(ImageLibraryAnswerGolden, InventoryDownloadAndWorkflowExport) {
  ComfyConfig config;
  FakeHub hub;
  set_download_environment_for_testing(DownloadEnvironment{plenty_of_space(), hub.client()});
  testkit::FakeApp app;

  test::sparse_file(config.checkpoints() / "v1-5-pruned-emaonly.safetensors", 1024);
  test::write_file(config.checkpoints() / "SDXL" / "sd_xl_base_1.0.safetensors", "sdxl");
  test::write_file(config.models_root() / "loras" / "detail-tweaker.safetensors", "lora");
  test::write_file(config.models_root() / "upscale_models" / "4x-UltraSharp.pth", "1234");
  auto inventory = app.call("inspect_comfyui_model_library", Json::object());
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  EXPECT_EQ((*inventory)["status"], "ready");
  ASSERT_EQ((*inventory)["items"].size(), 4u);
  // Kept beside the answers folder rather than in it, under the library's own
  // name: the literal writer's table of goldens maps it to its command.
  testkit::expect_native_answer_golden_at("/tests/vectors/image-model-library-answer.json", *inventory);

  // The hub refuses the pinned file: the run ends "failed".
  std::filesystem::remove(config.checkpoints() / "v1-5-pruned-emaonly.safetensors");
  hub.site().script("GET", "/Comfy-Org/stable-diffusion-v1-5-archive/resolve/ce8e3e3657a9b767b33fc0171ff91fb04aed1b2f/"
                           "v1-5-pruned-emaonly.safetensors",
                    testkit::json_answer(404, "{\"error\":\"not found\"}"));
  app.push_dialog_answer(true);
  auto started = app.call("start_comfyui_model_install", {{"request", {{"model_id", "sd15_starter"}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string run_id = (*started)["run_id"];
  Json run;
  ASSERT_TRUE(test::eventually([&] {
    run = *app.call("get_comfyui_model_download", {{"runId", run_id}});
    return download_status_finished(run["status"].get<std::string>());
  }));
  EXPECT_EQ(run["failure_class"], "source_http_status");
  auto pin_run = [](Json r) {
    EXPECT_TRUE(r["run_id"].get<std::string>().rfind("imgdl-", 0) == 0);
    r["run_id"] = "imgdl-000000000000000000000000";
    r["started_at_ms"] = kNow;
    if (!r["completed_at_ms"].is_null()) r["completed_at_ms"] = kNow + 300;
    return r;
  };
  testkit::expect_native_answer_golden("start_comfyui_model_install", pin_run(*started));
  testkit::expect_native_answer_golden("get_comfyui_model_download", pin_run(run));
  set_download_environment_for_testing(std::nullopt);

  test::EnvGuard env;
  env.set("HOME", config.root().string());
  test::write_file(config.root() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  auto exported = app.call("export_comfyui_workflow_pack", {{"request", {{"pack_id", "starter_sd15_512"}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  Json pinned = *exported;
  EXPECT_EQ(pinned["filename"].get<std::string>().rfind("veltrano-starter_sd15_512-", 0), 0u);
  pinned["filename"] = "veltrano-starter_sd15_512-" + std::to_string(kNow) + ".json";
  testkit::expect_native_answer_golden("export_comfyui_workflow_pack", pinned);
}

}  // namespace
}  // namespace torvane::image_model_library
