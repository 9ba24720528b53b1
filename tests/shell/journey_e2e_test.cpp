// End to end: the essential journey's first step in the real window. The
// hardware tools are recorded fakes first on PATH (an NVIDIA desktop), the
// maker's website is the fake website over HTTPS on loopback; pressing the
// primary action scans the machine, asks the website's verdict and fills the
// machine panel, the hardware doctor and the verdict. Window snapshots are
// kept as test artefacts (test-artifacts/ in the build tree, or
// $TORVANE_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_test_support.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;
using torvane::testkit::FakeResponse;

namespace {

class JourneyE2E : public NvidiaDesktopTest {
 protected:
  FakeWebsite site_{FakeWebsite::Tls::On};
};

TEST_F(JourneyE2E, ThePrimaryActionFillsTheMachinePanelTheDoctorAndTheVerdict) {
  site_.script("POST", "/api/compatibility/check", json_answer(200, kNvidiaDesktopVerdict));
  HostRun r = run("journey", {}, website_env(site_));
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  // First launch: only the analysis is offered.
  EXPECT_EQ(x["before"]["primary"], Json::parse(R"(["Scanner ce PC", "15 secondes", "scan"])"));
  EXPECT_EQ(x["before"]["steps"], Json::parse(R"([["current", "À faire"], ["locked", "En attente"], ["locked", "En attente"]])"));
  EXPECT_EQ(x["pressed"]["busy"], true);
  EXPECT_EQ(x["pressed"]["primary"][0], "Analyse en cours...");

  const Json& after = x["after"];
  EXPECT_EQ(after["status"], Json::parse(R"(["Analyse prête : matériel et modèles détectés", "ok"])")) << after.dump(2);
  EXPECT_EQ(after["busy"], false);
  // The recorded NVIDIA desktop, read through the real scan and dispatcher.
  EXPECT_EQ(after["machine"]["gpuText"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(after["machine"]["topGpuText"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(after["machine"]["vramText"], "12 Go");
  EXPECT_TRUE(std::regex_match(after["machine"]["ramText"].get<std::string>(), std::regex("[0-9]+ Go"))) << after["machine"].dump();
  EXPECT_EQ(after["machine"]["ramText"], after["machine"]["topRamText"]);
  EXPECT_NE(after["machine"]["machineKey"], "non scannée");
  // The doctor: a score, a headline and its checks in order.
  const Json& doctor = after["doctor"];
  EXPECT_TRUE(std::regex_match(doctor["score"].get<std::string>(), std::regex("[0-9]{1,3}"))) << doctor.dump();
  EXPECT_FALSE(doctor["headline"].get<std::string>().empty());
  ASSERT_GE(doctor["checks"].size(), 4u) << doctor.dump();
  EXPECT_EQ(doctor["checks"][0], "VRAM");
  EXPECT_EQ(doctor["checks"][1], "RAM");
  EXPECT_NE(doctor["text"].get<std::string>().find("Hardware Doctor 2.0"), std::string::npos);
  EXPECT_NE(doctor["text"].get<std::string>().find("12 Go mesurés"), std::string::npos) << doctor["text"];
  // The website's verdict.
  EXPECT_EQ(after["score"], Json::parse(R"(["81/100", "ok"])"));
  const std::string verdict = after["verdict"];
  EXPECT_NE(verdict.find("Bonne machine IA locale : 7B a 14B confortables sur 12 Go de VRAM."), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("4 modèle(s) compatibles · 1 palier(s) proches"), std::string::npos) << verdict;
  EXPECT_EQ(after["models"][0], "4 modèles");
  EXPECT_EQ(after["models"][1].size(), 4u);
  EXPECT_EQ(after["installed"], Json::parse(R"(["3 modèles", 3])"));
  EXPECT_EQ(after["blocked"], "1 bloqué");
  EXPECT_EQ(after["catalog"], "modèles cat-e2e-1");
  // The light test model is not installed on this machine: next, its installation.
  EXPECT_EQ(after["primary"], Json::parse(R"(["Installer le modèle de test", "qwen3:0.6b", "install-test"])"));
  EXPECT_EQ(after["steps"][0], Json::parse(R"(["complete", "Terminé"])"));
  EXPECT_EQ(after["steps"][1], Json::parse(R"(["current", "Prochaine action"])"));

  // One compatibility check, carrying the machine scan.
  auto checks = site_.requests_to("/api/compatibility/check");
  ASSERT_EQ(checks.size(), 1u);
  Json body = Json::parse(checks[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << checks[0].body;
  EXPECT_EQ(body["gpu_name"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(body["vram_gb"], 12);
  EXPECT_EQ(body["installed_models"].size(), 3u);
  EXPECT_FALSE(body.contains("observed_at_ms")) << "the page's own receipt time stays in the page";
  // The hardware tools were the recorded ones.
  bool asked_nvidia = false;
  for (const auto& call : tools_.calls()) asked_nvidia = asked_nvidia || call.rfind("nvidia-smi", 0) == 0;
  EXPECT_TRUE(asked_nvidia);

  EXPECT_EQ(x["shot_overview"], true);
  EXPECT_EQ(x["shot_machine"], true);
  EXPECT_EQ(x["shot_models"], true);
  for (const char* name : {"journey-overview.png", "journey-machine.png", "journey-models.png"})
    EXPECT_TRUE(png_written(shots_ / name)) << name;
}

TEST_F(JourneyE2E, AWebsiteThatNeverAnswersEndsOnTheTimeOutWithTheScanStillShown) {
  FakeResponse late = json_answer(200, kNvidiaDesktopVerdict);
  late.delay_before_headers = std::chrono::milliseconds(8000);
  site_.script("POST", "/api/compatibility/check", late);
  HostRun r = run("hung", {}, website_env(site_, std::chrono::milliseconds(2500)));
  ASSERT_TRUE(scenario_passed(r));
  const Json& pending = r.result["pending"];
  const Json& after = r.result["after"];
  // While the website is silent the scan is already drawn and the action is busy.
  EXPECT_EQ(pending["machine"]["gpuText"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(pending["busy"], true);
  // The native time-out ends it: the check's own error, the scan kept, the action free.
  EXPECT_EQ(after["busy"], false);
  EXPECT_EQ(after["status"][1], "bad") << after.dump(2);
  EXPECT_EQ(after["status"][0].get<std::string>().rfind("Impossible de contacter Veltrano", 0), 0u) << after["status"];
  EXPECT_EQ(after["machine"]["gpuText"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(after["score"][0], "--");
  EXPECT_EQ(after["models"][0], "0 modèle");
  EXPECT_EQ(after["primary"], Json::parse(R"(["Installer le modèle de test", "qwen3:0.6b", "install-test"])"));
  EXPECT_EQ(r.result["shot_hung"], true);
  EXPECT_TRUE(png_written(shots_ / "journey-website-timeout.png"));
}

}  // namespace
