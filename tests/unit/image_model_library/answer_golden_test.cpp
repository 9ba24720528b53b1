// The library's answers as the page receives them through the dispatcher,
// kept as goldens for the page's answer types: the inventory of a ComfyUI
// Desktop models folder holding files in three categories (one of them a
// catalogue checkpoint), a catalogue download the model hub refused, read
// back by polling, and a workflow pack exported into the Downloads folder.
// Run ids and times are pinned.
//
// Then the catalogue; the install plans of a catalogue model with a partial
// file to resume and with another file under its final name; a download
// stopped while it waits for the model hub; and the verification and the
// confirmed removal of an installed model. A real catalogue model is several
// GB and cannot be put in place here: the verified receipt and the removal
// are those of a small catalogue entry made for the test, through the same
// functions the two commands end in (the verification receipt, and the
// removal after its locator); the verification through the dispatcher is
// that of a catalogue model whose file has another size.
#include <gtest/gtest.h>

#include "image_model_library/model_download.hpp"
#include "image_model_library/model_inventory.hpp"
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

TEST(ImageLibraryAnswerGolden, Catalogue) {
  testkit::FakeApp app;
  auto answer = app.call("get_comfyui_model_catalog", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["models"].size(), 2u);
  EXPECT_EQ((*answer)["workflow_packs"].size(), 2u);
  testkit::expect_native_answer_golden("get_comfyui_model_catalog", *answer);
}

constexpr uint64_t kPartialBytes = 1 << 20;

// The temporary name the download keeps its partial file under.
std::filesystem::path partial_of(const ComfyConfig& config, const PinnedCatalogEntry& entry) {
  return config.checkpoints() / ("." + entry.filename + ".veltrano.part");
}

TEST(ImageLibraryAnswerGolden, InstallPlansToResumeAndInConflict) {
  ComfyConfig config;
  set_download_environment_for_testing(DownloadEnvironment{test::fixed_volumes({{"/", 512000000000}}), {}});
  testkit::FakeApp app;
  const PinnedCatalogEntry& sd15 = catalog_entries()[0];
  test::sparse_file(partial_of(config, sd15), kPartialBytes);
  auto resume = app.call("prepare_comfyui_model_install", {{"request", {{"model_id", sd15.id}}}});
  ASSERT_TRUE(resume.ok()) << resume.error();
  EXPECT_EQ((*resume)["status"], "ready_to_resume");
  EXPECT_EQ((*resume)["partial"]["bytes"], kPartialBytes);
  EXPECT_EQ((*resume)["storage"]["available_bytes"], 512000000000u);
  testkit::expect_native_answer_golden("prepare_comfyui_model_install", *resume);

  test::write_file(config.checkpoints() / sd15.filename, "not the pinned checkpoint");
  auto conflict = app.call("prepare_comfyui_model_install", {{"request", {{"model_id", sd15.id}}}});
  ASSERT_TRUE(conflict.ok()) << conflict.error();
  EXPECT_EQ((*conflict)["status"], "existing_conflict");
  EXPECT_EQ((*conflict)["existing"]["size_bytes"], 25u);
  testkit::expect_native_answer_golden_at("/tests/vectors/comfyui-model-install-conflict-answer.json", *conflict);
  set_download_environment_for_testing(std::nullopt);
}

TEST(ImageLibraryAnswerGolden, DownloadStoppedWhileTheHubIsSilent) {
  ComfyConfig config;
  FakeHub hub;
  set_download_environment_for_testing(DownloadEnvironment{plenty_of_space(), hub.client()});
  testkit::FakeApp app;
  const PinnedCatalogEntry& sd15 = catalog_entries()[0];
  test::sparse_file(partial_of(config, sd15), kPartialBytes);
  // The hub keeps the resumed request waiting (until the fake closes).
  testkit::FakeResponse silent;
  silent.status = 206;
  silent.delay_before_headers = std::chrono::seconds(60);
  hub.site().script("GET", test::pinned_path(sd15), silent);
  app.push_dialog_answer(true);
  auto started = app.call("start_comfyui_model_install", {{"request", {{"model_id", sd15.id}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string run_id = (*started)["run_id"];
  ASSERT_TRUE(hub.site().server().wait_for_requests(1, std::chrono::seconds(30)));
  Json run;
  ASSERT_TRUE(test::eventually([&] {
    run = *app.call("get_comfyui_model_download", {{"runId", run_id}});
    return run["status"] == "downloading";
  }));

  auto cancelled = app.call("cancel_comfyui_model_download", {{"runId", run_id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ((*cancelled)["status"], "cancel_requested");
  EXPECT_EQ((*cancelled)["progress"]["resumed_from_bytes"], kPartialBytes);
  Json pinned = *cancelled;
  pinned["run_id"] = "imgdl-000000000000000000000000";
  pinned["started_at_ms"] = kNow;
  testkit::expect_native_answer_golden("cancel_comfyui_model_download", pinned);

  ASSERT_TRUE(test::eventually([&] {
    run = *app.call("get_comfyui_model_download", {{"runId", run_id}});
    return download_status_finished(run["status"].get<std::string>());
  }));
  EXPECT_EQ(run["status"], "cancelled");
  EXPECT_EQ(std::filesystem::file_size(partial_of(config, sd15)), kPartialBytes);
  set_download_environment_for_testing(std::nullopt);
}

TEST(ImageLibraryAnswerGolden, VerificationAndRemovalOfAnInstalledModel) {
  ComfyConfig config;
  testkit::FakeApp app;
  const PinnedCatalogEntry& sd15 = catalog_entries()[0];
  test::write_file(config.checkpoints() / sd15.filename, "not the pinned checkpoint");
  auto mismatch = app.call("verify_comfyui_catalog_model", {{"request", {{"model_id", sd15.id}}}});
  ASSERT_TRUE(mismatch.ok()) << mismatch.error();
  EXPECT_EQ((*mismatch)["status"], "mismatch");
  testkit::expect_native_answer_golden_at("/tests/vectors/comfyui-model-verification-mismatch-answer.json",
                                          *mismatch);

  const std::string body = "the exact bytes of a tiny checkpoint";
  const PinnedCatalogEntry entry = test::small_entry(body);
  const auto final_path = config.checkpoints() / entry.filename;
  test::write_file(final_path, body);
  auto verified = verification_receipt(entry, final_path);
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ((*verified)["status"], "verified");
  testkit::expect_native_answer_golden("verify_comfyui_catalog_model", *verified);

  app.push_dialog_answer(true);
  auto removed = remove_located_model(app, app.states().image_model_library,
                                      [&]() -> Result<LocatedModel> { return LocatedModel{entry, final_path}; });
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(std::filesystem::exists(final_path));
  Json pinned = *removed;
  EXPECT_GT(pinned["removed_at_ms"].get<uint64_t>(), 0u);
  pinned["removed_at_ms"] = kNow;
  testkit::expect_native_answer_golden("remove_comfyui_catalog_model", pinned);
}

}  // namespace
}  // namespace torvane::image_model_library
