// End to end: the GPU placement panel of the real page, through the real
// shell and dispatcher, against the fake runtime on the runtime's own port
// (127.0.0.1:11434) reporting one model held entirely in GPU memory. The
// panel reaches its GPU verdict and the exported receipt lands in the
// Downloads folder of the test's home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e_runtime.hpp"
#include "e2e_test_support.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

class GpuPanelE2E : public HostTest {};

TEST_F(GpuPanelE2E, AModelFullyInVramGivesTheGpuVerdictAndTheReceiptIsDownloaded) {
  FakeOllamaModel model = torvane::e2e::vram_model("qwen3:0.6b");
  model.loaded = true;
  torvane::e2e::LocalRuntime runtime({model}, false);
  ASSERT_EQ(runtime.error(), "");

  prepare_home_with_downloads(home_.path());
  HostRun r = run("gpu");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  EXPECT_EQ(x["before"]["status"], "idle") << x.dump();
  EXPECT_EQ(x["before"]["start_disabled"], false) << "the native bridge enables the check";
  EXPECT_EQ(x["before"]["visible"], true);
  EXPECT_EQ(x["checking"]["status"], "checking");

  const Json& after = x["after"];
  EXPECT_EQ(after["status"], "gpu") << after.dump();
  EXPECT_EQ(after["title"], "Placement principalement GPU");
  EXPECT_EQ(after["observation"], "Au moins 95 % de l'allocation déclarée se trouve en mémoire graphique.");
  EXPECT_EQ(after["percent"], "100 %");
  EXPECT_NE(after["time"], "Aucun constat courant");
  EXPECT_EQ(after["save_disabled"], false);

  // The runtime was only asked where its loaded models lie: nothing started,
  // nothing downloaded.
  EXPECT_GE(runtime->requests_to("/api/ps").size(), 1u);
  EXPECT_TRUE(runtime->requests_to("/api/chat").empty());
  EXPECT_TRUE(runtime->requests_to("/api/generate").empty());
  EXPECT_TRUE(runtime->requests_to("/api/pull").empty());

  const fs::path file = home_.path() / "Downloads" / "veltrano-diagnostic-gpu.json";
  ASSERT_TRUE(fs::is_regular_file(file)) << "no export in the Downloads folder\n" << describe(r);
  const std::string text = read_file(file);
  EXPECT_EQ(x["download"], text);
  Json receipt = Json::parse(text, nullptr, false);
  ASSERT_TRUE(receipt.is_object()) << text;
  EXPECT_EQ(receipt.dump(2), text) << "indented by two spaces, nothing else";
  EXPECT_EQ(receipt["schema"], "veltrano.gpu_diagnostic.v1");
  EXPECT_EQ(receipt["status"], "gpu");
  EXPECT_EQ(receipt["runtime"], "native");
  EXPECT_EQ(receipt["gpu_placement_percent"], 100);
  EXPECT_EQ(receipt["source"], "ollama_api_ps");
  EXPECT_EQ(receipt["model_selection"], "only_loaded");
  for (const char* flag : {"generation_started", "model_downloaded", "performance_measured", "raw_response_persisted"})
    EXPECT_EQ(receipt[flag], false) << flag;
  EXPECT_GT(receipt["observed_at_ms"].get<int64_t>(), 0);
  EXPECT_EQ(receipt.size(), 11u);
}

}  // namespace
