// End to end: the image generation panel and the capability passport in the
// real window, with the real dispatcher. The hardware tools are recorded
// fakes first on PATH (an NVIDIA desktop); after the scan the page assesses
// the image readiness silently through the native command, the readiness
// button does it again, and a passport generated in the web view carries a
// digest that the native canonical form reproduces. Window snapshots are kept
// as test artefacts (test-artifacts/ in the build tree, or
// $TORVANE_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_test_support.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

class ImageE2E : public NvidiaDesktopTest {};

TEST_F(ImageE2E, TheReadinessVerdictAfterAScanAndAPassportWhoseDigestTheNativeSideReproduces) {
  HostRun r = run("passport");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  // The silent assessment after the scan went through the real command.
  const Json& silent = x["silent"];
  EXPECT_NE(silent["badge"], "à relancer") << silent.dump(2);
  EXPECT_NE(silent["readiness"].get<std::string>().find("Verdict matériel"), std::string::npos) << silent.dump(2);
  EXPECT_EQ(silent["assess"], Json::parse(R"([false, "Recalculer le diagnostic"])"));
  // The hand-off plan followed the verdict: its box is no longer waiting.
  EXPECT_EQ(silent["handoff"].get<std::string>().find("Relais d'installation en attente"), std::string::npos) << silent.dump(2);
  // The catalogue came from the native command at start-up.
  EXPECT_TRUE(std::regex_match(silent["library"].get<std::string>(), std::regex("[0-9]+ modèles · [0-9]+ workflows"))) << silent["library"];

  const Json& pressed = x["pressed"];
  EXPECT_EQ(pressed["status"], Json::parse(R"(["Diagnostic IA Image prêt", "ok"])")) << pressed.dump(2);

  // The passport generated in WebKit: its digest is the native canonical
  // SHA-256 of the document without its integrity block.
  const Json& p = x["passport"];
  EXPECT_EQ(p["before"], "prêt à générer");
  EXPECT_EQ(p["generated"], Json::parse(R"(["Instantané IA généré · cohérence JSON vérifiée", "ok", "cohérence vérifiée"])")) << p.dump(2);
  ASSERT_TRUE(p["file"].is_string()) << p.dump(2);
  Json passport = Json::parse(p["file"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(passport.is_object());
  EXPECT_EQ(passport["schema"], "veltrano.ai_capability_passport.v1");
  EXPECT_EQ(passport["assurance"]["producer_layer"], "desktop_webview");
  EXPECT_EQ(passport["assurance"]["native_rederived"], false);
  EXPECT_EQ(passport["image_readiness"]["schema_version"], "veltrano.image_readiness.v1");
  EXPECT_EQ(passport["capabilities"]["image_readiness_v1"], true);
  const std::string digest = passport["integrity"]["digest"];
  ASSERT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{64}"))) << digest;
  Json copy = passport;
  copy.erase("integrity");
  torvane::normalize_json_numbers_for_ipc(copy);
  EXPECT_EQ(torvane::canonical_sha256(copy), digest);
  EXPECT_TRUE(torvane::integrity_matches(passport, true));
  EXPECT_NE(p["box"].get<std::string>().find(digest.substr(0, 16)), std::string::npos) << p["box"];

  EXPECT_EQ(x["shot_image"], true);
  EXPECT_EQ(x["shot_passport"], true);
  for (const char* name : {"image-readiness-panel.png", "capability-passport-panel.png"}) EXPECT_TRUE(png_written(shots_ / name)) << name;
}

}  // namespace
