// End to end: the account panel and the memory panel in the real window. The
// hardware tools are recorded fakes first on PATH (an NVIDIA desktop), the
// desktop opener is a fake that logs what it was asked to open, and the
// maker's website is the fake website over HTTPS on loopback. Window
// snapshots are kept as test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_test_support.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/fake_website.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;
using torvane::testkit::RecordingOpener;

namespace {

const char* const kVerdict = R"({
  "ok": true,
  "compatibility": {
    "score": {"score": 81, "label": "Excellent"},
    "summary": "Bonne machine IA locale.",
    "catalog_version": "cat-e2e-1",
    "model_recommendations": [
      {"name": "Qwen3", "params": "0.6B", "ollama": "qwen3:0.6b", "vram_q4": 0.6, "runtime_status": "ollama_available"},
      {"name": "Qwen3", "params": "8B", "ollama": "qwen3:8b", "vram_q4": 5.2, "runtime_status": "ollama_available"}
    ]
  }
})";

class AccountE2E : public HostTest {
 protected:
  void SetUp() override {
    tools_.use_fixture(scan_fixture_dir("nvidia_desktop"));
    site_.script("POST", "/api/compatibility/check", json_answer(200, kVerdict));
  }

  HostRun run(const std::string& scenario) { return HostTest::run(scenario, {}, website_env(site_)); }

  // The opener first, the hardware tools after it: both fakes stay on PATH,
  // with the system's own directories last for the scripts' own commands.
  RecordingOpener opener_;
  FakeTools tools_{{opener_.path().dir().string(), "/usr/bin", "/bin"}};
  FakeWebsite site_{FakeWebsite::Tls::On};
};

TEST_F(AccountE2E, PairingAfterTwoPendingClaimsThenSavingAndSharingEndsConnectedWithTheLink) {
  site_.script("POST", "/api/desktop/pair/start",
               json_answer(200, R"({"ok":true,"code":"E2E-1","poll_token":"poll-1","authorize_url":"/desktop/pair?code=E2E-1"})"));
  site_.script("POST", "/api/desktop/pair/claim",
               Answers()
                   .then(json_answer(200, R"({"status":"pending"})"), 2)
                   .then(json_answer(200, R"({"desktop_token":"tok-e2e","account_email":"e2e@veltrano.test"})")));
  site_.script("POST", "/api/desktop/sync",
               json_answer(200, R"({"ok":true,"machine":{"id":42,"name":"PC e2e"},"lorekiln_url":"/compte/machines/42"})"));
  site_.script("POST", "/api/account/machines/42/share", json_answer(200, R"({"ok":true,"share_url":"/rapport/e2e-42"})"));

  HostRun r = run("account");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  EXPECT_EQ(x["before"]["state"], "non connecté");
  EXPECT_EQ(x["paired"]["state"], "connecté");
  EXPECT_EQ(x["paired"]["status"], Json::parse(R"(["Compte connecté", "ok"])"));
  EXPECT_EQ(x["paired"]["claim"], true);
  EXPECT_EQ(x["paired"]["save"], false);
  EXPECT_NE(x["paired"]["box"].get<std::string>().find("e2e@veltrano.test"), std::string::npos) << x["paired"];

  const Json& after = x["after"];
  EXPECT_EQ(after["status"], Json::parse(R"(["Rapport partageable créé et URL copiée", "ok"])")) << after.dump(2);
  EXPECT_EQ(after["state"], "synchronisé");
  EXPECT_EQ(after["top"], "Connecté");
  EXPECT_EQ(after["box"].get<std::string>().rfind("Connecté", 0), 0u) << after["box"];
  const std::string link = "https://veltrano.example/rapport/e2e-42";
  EXPECT_EQ(after["link"], Json::array({link, link}));

  // Three claims (two pending, then the token), one sync and one share, the
  // last two carrying the stored token.
  EXPECT_EQ(site_.requests_to("/api/desktop/pair/claim").size(), 3u);
  for (const char* path : {"/api/desktop/sync", "/api/account/machines/42/share"}) {
    auto calls = site_.requests_to(path);
    ASSERT_EQ(calls.size(), 1u) << path;
    EXPECT_EQ(calls[0].header("authorization").value_or(""), "Bearer tok-e2e") << path;
  }
  // The browser was asked for the validation page and the shared report.
  std::vector<std::string> opened;
  for (const auto& run : opener_.runs()) opened.push_back(run.substr(run.find('\n') + 1));
  EXPECT_NE(std::find(opened.begin(), opened.end(), "https://veltrano.example/desktop/pair?code=E2E-1"), opened.end());
  EXPECT_NE(std::find(opened.begin(), opened.end(), link), opened.end());

  EXPECT_EQ(x["shot"], true);
  EXPECT_TRUE(png_written(artifacts_dir() / "account-paired-shared.png"));
}

TEST_F(AccountE2E, TheVaultExportWritesFifteenNotesAndTheFolderOpensThroughTheDesktopOpener) {
  HostRun r = run("vault");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  EXPECT_EQ(x["memory_head"], Json::parse(R"(["---", "type: \"index\"", "source: \"veltrano-local-torvane\""])"));
  EXPECT_EQ(x["exported"]["status"], Json::parse(R"(["Vault Obsidian exporté", "ok"])")) << x.dump(2);
  EXPECT_EQ(x["exported"]["open"], false);
  ASSERT_TRUE(x["exported"]["path"].is_string()) << x.dump(2);
  const fs::path vault = x["exported"]["path"].get<std::string>();
  ASSERT_TRUE(fs::is_directory(vault)) << vault;
  EXPECT_EQ(fs::canonical(vault).string().rfind(fs::canonical(home_.path()).string(), 0), 0u) << vault;
  size_t notes = 0;
  for (const auto& e : fs::directory_iterator(vault)) notes += e.path().extension() == ".md";
  EXPECT_EQ(notes, 15u);
  // The page's memory became the vault's main note.
  EXPECT_EQ(read_file(vault / "MEMORY.md").rfind("---\ntype: \"index\"\n", 0), 0u);

  EXPECT_EQ(x["opened"], Json::parse(R"(["Dossier vault ouvert", "ok"])"));
  const auto runs = opener_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "1\n" + fs::canonical(vault).string());
  EXPECT_EQ(x["shot"], true);
  EXPECT_TRUE(png_written(artifacts_dir() / "memory-vault-exported.png"));
}

}  // namespace
