// End to end: the Brightfold steps in the real window with the real
// dispatcher. At start-up the page reads the hidden suite and the workspace
// batch silently (no status line); the step's own button seals a local suite
// of five private seeds whose receipt the page accepts and shows; the erasure
// asks in the page's confirmation (accepted by the host) and the suite is
// gone. Without an experiment (its plan and routing come from the agent
// panels) the later steps stay gated. A window snapshot is kept as a test
// artefact.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e_test_support.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

class BrightfoldE2E : public HostTest {};

TEST_F(BrightfoldE2E, SilentStartupChecksThenASuiteSealedAndErasedThroughTheStepButtons) {
  HostRun r = run("steps");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  const Json& start = x["startup"];
  EXPECT_EQ(start["steps"]["brightfoldVault"][0], "non scellée") << start.dump(2);
  EXPECT_EQ(start["steps"]["brightfoldSandbox"][0], "préflight requis") << start.dump(2);
  EXPECT_EQ(start["steps"]["brightfoldIsolation"][0], "workspaces requis") << start.dump(2);
  EXPECT_EQ(start["steps"]["brightfoldRuntime"][0], "isolation requise") << start.dump(2);
  const std::string startStatus = start["status"][0];
  EXPECT_EQ(startStatus.find("Hidden Suite"), std::string::npos) << startStatus;
  EXPECT_EQ(startStatus.find("Sandbox Brightfold"), std::string::npos) << startStatus;
  EXPECT_EQ(start["enabled"], Json::parse(R"(["sealBrightfoldVaultBtn", "refreshBrightfoldVaultBtn", "refreshBrightfoldSandboxBtn"])"));

  const Json& sealed = x["sealed"];
  EXPECT_EQ(sealed["status"], Json::parse(R"(["Suite cachée scellée localement", "ok"])")) << sealed.dump(2);
  EXPECT_EQ(sealed["steps"]["brightfoldVault"][0], "scellée localement");
  const std::string box = sealed["steps"]["brightfoldVault"][1];
  EXPECT_TRUE(std::regex_search(box, std::regex("^hs-[0-9a-f]+ ?5 seeds privés · 5 familles de checks · SHA-256 [0-9a-f]{12}…[0-9a-f]{8}"))) << box;
  EXPECT_EQ(sealed["button"], "Remplacer la suite");
  EXPECT_EQ(sealed["summary"], "1/6 vérifiées · 5 à préparer");
  EXPECT_FALSE(sealed["enabled"].dump().find("probeBrightfoldIsolationBtn") != std::string::npos);

  const Json& erased = x["erased"];
  EXPECT_EQ(erased["status"], Json::parse(R"(["Suite cachée locale effacée", "ok"])")) << erased.dump(2);
  EXPECT_EQ(erased["steps"]["brightfoldVault"][0], "non scellée");
  ASSERT_EQ(x["dialogs"].size(), 1u) << x["dialogs"].dump(2);
  EXPECT_EQ(x["dialogs"][0]["message"], "Effacer la suite cachée locale ? Cette empreinte ne pourra plus être utilisée pour reproduire ses cas privés.");

  EXPECT_EQ(x["shot"], true);
  EXPECT_TRUE(png_written(shots_ / "brightfold-steps.png"));
}

}  // namespace
