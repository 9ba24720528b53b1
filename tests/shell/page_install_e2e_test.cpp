// End to end in the real window: the page's own buttons install the starter
// model with live progress, remove it after the exact reference is typed, and
// cancel a slow pull; the fake runtime CLI stands in for Ollama. Window
// snapshots are kept as test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_test_support.hpp"
#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;
using torvane::testkit::FakeOllamaCli;
using torvane::testkit::read_text;

namespace {

// Turns a JSON array into plain strings so the console and state lists can be searched: non-string
// items become their JSON text, and anything that is not an array gives an empty vector, so a
// check on a missing key fails instead of throwing.
std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

// Matches a whole line exactly. Partial text needs any_starts_with.
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// rfind with position 0 can only match at the start, so this is a prefix test. It suits progress
// lines whose tail, such as sizes or speed, changes from run to run.
bool any_starts_with(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Each test gets its own fake runtime CLI and a models file in the test's home, which the fake
// uses as the record of what is installed.
class PageInstallE2E : public HostTest {
 protected:
  void SetUp() override {
    // The fake is told where to keep its installed-models list. installed() reads that file back,
    // so an empty string means no model is recorded, whether after a removal or a cancelled pull.
    models_file = home_.path() / "installed-models";
    fake.set("FAKE_OLLAMA_MODELS_FILE", models_file.string());
  }
  std::string installed() { return read_text(models_file); }

  FakeOllamaCli fake;
  fs::path models_file;
};

TEST_F(PageInstallE2E, TheStarterInstallsWithProgressAndIsRemovedAfterItsExactReference) {
  // A slow pull with a short pause makes progress spread over time, so the scenario's "started"
  // snapshot can see a "[ollama] pulling" line before the pull ends.
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.02");
  HostRun r = run("journey", {}, HostEnv{});
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  // The analysis found the runtime and offered the starter.
  const Json& commands = x["analysis"]["commands"];
  ASSERT_TRUE(commands.is_array() && !commands.empty()) << describe(r);
  // Before anything is installed, the first command the analysis offers is the starter model with
  // its install label.
  EXPECT_EQ(commands[0], Json::array({"qwen3:0.6b", "Installer le test", false})) << commands.dump();

  // Progress is drawn in the monitor while the pull runs, on the tests tab.
  EXPECT_EQ(x["started"]["tab"], "tests");
  EXPECT_TRUE(any_starts_with(strings(x["started"]["seen"]), "[ollama] pulling")) << x["started"].dump();
  const Json& running = x["started"]["monitor"];
  // While the pull runs, both cancel controls carry the model's name. At the end both read [true,
  // ""].
  EXPECT_EQ(running["cancel"], Json::array({Json::array({false, "qwen3:0.6b"}), Json::array({false, "qwen3:0.6b"})}))
      << running.dump();

  // The end: the rescan confirms the model.
  const Json& done = x["finished"]["monitor"];
  EXPECT_EQ(done["state"], "installé") << done.dump();
  EXPECT_EQ(done["title"], "Modèle installé");
  const auto console = strings(done["console"]);
  EXPECT_TRUE(contains(console, "[info] Installation Ollama demandée : qwen3:0.6b")) << done.dump();
  EXPECT_TRUE(any_starts_with(console, "[ollama] pulling dde5aa3fc5ff... 100%")) << done.dump();
  EXPECT_TRUE(contains(console, "[cmd] Commande lancée : ollama pull qwen3:0.6b"));
  EXPECT_TRUE(contains(console, "[ok] qwen3:0.6b confirmé dans Ollama.")) << done.dump();
  // No intermediate state of the monitor may have passed through "échec", even briefly.
  EXPECT_FALSE(contains(strings(x["finished"]["states"]), "échec"));
  Json enabled = Json::array();
  // Builds the expected list: each of the five card buttons paired with false.
  for (const char* label : {"Tester maintenant", "Dialogue", "Comparer", "Garder", "Supprimer"})
    enabled.push_back(Json::array({label, false}));
  EXPECT_EQ(done["cardButtons"], enabled) << done.dump();
  EXPECT_EQ(done["cancel"], Json::array({Json::array({true, ""}), Json::array({true, ""})}));
  ASSERT_FALSE(x["finished"]["commands"].empty());
  // After the rescan, the first offered command reflects the installed model.
  EXPECT_NE(x["finished"]["commands"][0].get<std::string>().find("Installé"), std::string::npos)
      << x["finished"]["commands"].dump();

  // Another case at the prompt removes nothing; the exact reference removes it.
  const Json& declined = x["removal_declined"]["monitor"];
  // Typing anything other than the exact reference cancels the removal with a warning and leaves
  // the model in place.
  EXPECT_EQ(declined["status"], Json::array({"Suppression annulée", "warn"})) << declined.dump();
  const Json& removed = x["removal"]["monitor"];
  EXPECT_EQ(removed["state"], "supprimé") << removed.dump();
  EXPECT_EQ(removed["title"], "Modèle supprimé");
  const auto removal_console = strings(removed["console"]);
  EXPECT_TRUE(contains(removal_console, "[cmd] Commande lancée : ollama rm qwen3:0.6b")) << removed.dump();
  EXPECT_TRUE(contains(removal_console, "[ok] qwen3:0.6b supprimé. Rescan de la machine...")) << removed.dump();
  // The fake's models file is empty once "ollama rm" has run.
  EXPECT_EQ(installed(), "");
  ASSERT_FALSE(x["removal"]["commands"].empty());
  // With the model gone, the first command offers the install again.
  EXPECT_NE(x["removal"]["commands"][0].get<std::string>().find("Installer le test"), std::string::npos)
      << x["removal"]["commands"].dump();

  const Json& dialogs = x["dialogs"];
  // Two prompts are expected, one for the declined attempt and one for the accepted one, and each
  // asks for the exact reference.
  ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
  for (const auto& d : dialogs) {
    EXPECT_EQ(d["type"], "prompt");
    EXPECT_NE(d["message"].get<std::string>().find("Tape exactement qwen3:0.6b pour confirmer."), std::string::npos);
  }

  // The pull ran once and the removal once.
  int pulls = 0, removals = 0;
  // Each recorded run is an argument list with the subcommand at index 1. Requiring at least three
  // items counts only calls that name a model.
  for (const auto& run : fake.runs()) {
    if (run.size() >= 3 && run[1] == "pull") ++pulls;
    if (run.size() >= 3 && run[1] == "rm") ++removals;
  }
  // Exactly one pull shows that the rescans and the monitor did not start a second download.
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(removals, 1);

  for (const char* name : {"install-progress.png", "install-installed.png", "install-removed.png"})
    EXPECT_TRUE(png_written(shots_ / name)) << name;
}

TEST_F(PageInstallE2E, ACancelledPullEndsIncomplete) {
  fake.set("FAKE_OLLAMA_PULL", "slow");
  // A delay ten times longer than in the install test leaves room for the cancel to land before
  // the pull reaches its end.
  fake.set("FAKE_OLLAMA_DELAY", "0.2");
  HostRun r = run("cancel", {}, HostEnv{});
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  EXPECT_EQ(x["cancel"]["model"], "qwen3:0.6b");

  const Json& done = x["finished"]["monitor"];
  EXPECT_EQ(done["state"], "échec") << done.dump();
  EXPECT_EQ(done["title"], "Installation en erreur");
  EXPECT_EQ(done["status"], Json::array({"Installation qwen3:0.6b incomplète", "warn"})) << done.dump();
  const auto console = strings(done["console"]);
  ASSERT_FALSE(console.empty());
  // The failure line must be the last console entry, after the cancel messages.
  EXPECT_EQ(console.back(), "[erreur] Installation incomplète.") << done.dump();
  EXPECT_TRUE(contains(console, "[alerte] Annulation demandée : qwen3:0.6b")) << done.dump();
  EXPECT_TRUE(any_starts_with(console, "[alerte] Annulation demandée. Ollama arrête le téléchargement.")) << done.dump();
  // The absence of the 100% progress line is what proves the download was stopped early.
  EXPECT_FALSE(any_starts_with(console, "[ollama] pulling dde5aa3fc5ff... 100%")) << "the pull was stopped before its end";
  EXPECT_NE(done["card"].get<std::string>().find("Installation incomplète."), std::string::npos) << done.dump();
  EXPECT_EQ(done["cancel"], Json::array({Json::array({true, ""}), Json::array({true, ""})}));
  // A cancelled pull records no model in the fake's list.
  EXPECT_EQ(installed(), "");
  // Cancelling asks no confirmation, so no prompt may appear.
  EXPECT_TRUE(x["dialogs"].empty()) << x["dialogs"].dump();
  EXPECT_TRUE(png_written(shots_ / "install-cancelled.png"));
}

}  // namespace
