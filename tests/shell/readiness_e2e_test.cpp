// End to end: the readiness panel of the real page after a scan and one
// measured benchmark, through the real shell, dispatcher and native
// confirmation, against the fake runtime on its own port (127.0.0.1:11434)
// and the fake runtime CLI. The panel shows its report; "PDF décisionnel"
// fills the print area and reaches WebKit's print request exactly once,
// which the test host takes instead of opening the print dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

bool has(const Json& text, const std::string& needle) {
  return text.is_string() && text.get_ref<const std::string&>().find(needle) != std::string::npos;
}

class ReadinessE2E : public HostTest {};

TEST_F(ReadinessE2E, AfterAScanAndABenchmarkThePanelShowsItsReportAndThePdfButtonReachesWebKitsPrintRequest) {
  torvane::e2e::LocalRuntime runtime({torvane::e2e::vram_model("qwen3:0.6b")}, true);
  ASSERT_EQ(runtime.error(), "");

  prepare_home_with_downloads(home_.path());
  HostRun r = run("readiness");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  // Before the scan every export is refused by its disabled button.
  EXPECT_EQ(x["analysis"]["before"]["pdf"], Json::array({"PDF décisionnel", true}));
  EXPECT_EQ(x["analysis"]["before"]["top_pdf"], Json::array({"PDF décisionnel", true}));
  EXPECT_EQ(x["benchmark"], Json::array({"Test réussi", "ok"})) << x["benchmark"].dump();

  // The panel shows the report of this machine and its measured proof.
  const Json& panel = x["panel"];
  EXPECT_EQ(panel["visible"], true);
  EXPECT_NE(panel["state"], "analyse requise") << panel.dump();
  EXPECT_TRUE(has(panel["box"], "qwen3:0.6b") && has(panel["box"], "tok/s")) << panel["box"];
  EXPECT_TRUE(has(panel["box"], "Carte") || has(panel["box"], "Protocole")) << panel["box"];
  EXPECT_FALSE(has(panel["box"], "non déterminée VRAM")) << "one \"VRAM\" after an unknown size";
  EXPECT_FALSE(has(panel["box"], "Ollama ollama version")) << "the runtime shown by its version number";
  EXPECT_EQ(panel["pdf"], Json::array({"PDF décisionnel", false}));
  EXPECT_EQ(panel["top_pdf"], Json::array({"PDF décisionnel", false}));
  EXPECT_EQ(x["shot_panel"], true);
  EXPECT_TRUE(png_written(shots_ / "readiness-panel.png"));

  // "PDF décisionnel": the print area filled, one print request reaching
  // WebKit (none before), no dialog left open.
  const Json& pdf = x["pdf"];
  EXPECT_EQ(pdf["status"], Json::array({"Rapport PDF prêt : choisis Enregistrer en PDF", "ok"}));
  EXPECT_TRUE(has(pdf["print_head"], "Rapport IA locale")) << pdf.dump();
  EXPECT_EQ(pdf["dossier"], true) << "the upgrade dossier is part of the printed report";
  EXPECT_EQ(x["prints_before"], 0);
  EXPECT_EQ(x["prints"], 1) << "window.print() reaches the web view's print signal once";
  EXPECT_EQ(x["dialog_after_print"], false);
  EXPECT_TRUE(png_written(shots_ / "readiness-after-print.png"));
}

}  // namespace
