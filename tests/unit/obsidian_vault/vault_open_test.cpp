// Opening an exported vault: only folders inside the vaults folder reach the
// desktop opener (a fake `xdg-open` first on PATH that records its
// arguments), with the canonical path as its one argument; the opener is not
// waited for and is reaped once it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "lib/files.hpp"
#include "obsidian_vault/obsidian_vault.hpp"
#include "vault_support.hpp"

namespace torvane::vault_test {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;
using testkit::FakePath;
using testkit::RecordingOpener;

// This is the error for any existing folder that resolves outside the vaults folder.
const std::string kRefused = "Ouverture refusee hors dossier Obsidian Veltrano.";

TEST(OpenObsidianVault, OnlyFoldersInsideTheVaultsFolder) {
  RecordingOpener opener;
  FakeApp app;
  // Exporting through the app creates the vaults folder and one vault, and answers with the
  // vault's path.
  auto exported = app.call("export_obsidian_vault", Json{{"scan", json(minimal_scan_json("Poste"))}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  const fs::path vault = exported->at("path").get<std::string>();
  const fs::path vaults = vault.parent_path();
  const fs::path outside = app.root() / "ailleurs";
  fs::create_directories(outside);
  // Its name starts with the vaults folder's own name, "obsidian-vaults", so a check that only
  // compared string prefixes would let it through.
  fs::create_directories(app.app_data_dir() / "obsidian-vaults2");
  fs::create_directory_symlink(outside, vaults / "lien-dehors");
  fs::create_directory_symlink(vault, vaults / "lien-dedans");
  // Created and then removed, so the path once existed but no longer resolves.
  fs::create_directories(vaults / "efface");
  fs::remove(vaults / "efface");

  struct Case {
    const char* name;
    std::string path;
    std::string error;       // empty: opened
    std::string opened = {};  // the canonical path handed over
  };
  // Paths are resolved first, dropping a final separator, following links and folding "..", and
  // then checked component by component. A path that does not resolve fails with "Vault
  // introuvable" and the OS error before any containment check. The empty path gives EINVAL, a
  // relative name is taken from the current folder, and a file gives ENOTDIR.
  const std::vector<Case> cases = {
      {"the exported vault", vault.string(), "", vault.string()},
      {"with a final separator", vault.string() + "/", "", vault.string()},
      {"the vaults folder itself", vaults.string(), "", vaults.string()},
      {"a link inside to a vault", (vaults / "lien-dedans").string(), "", vault.string()},
      {"climbing out with ..", (vault / ".." / "..").string(), kRefused},
      {"climbing out and back by a sibling", (vaults / ".." / "obsidian-vaults2").string(), kRefused},
      {"a sibling sharing the prefix", (app.app_data_dir() / "obsidian-vaults2").string(), kRefused},
      {"a link inside leading out", (vaults / "lien-dehors").string(), kRefused},
      {"the root", "/", kRefused},
      {"the current folder, relative", ".", kRefused},
      {"a deleted vault", (vaults / "efface").string(), "Vault introuvable: " + os_error_text(ENOENT)},
      {"a relative name that does not exist", "obsidian-vaults-absent", "Vault introuvable: " + os_error_text(ENOENT)},
      {"empty", "", "Vault introuvable: " + os_error_text(EINVAL)},
      {"a note file inside a vault", (vault / "INDEX.md").string(), "Vault introuvable: " + os_error_text(ENOTDIR)},
  };
  size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call is independent. A refused path must start no opener, which the final comparison of
    // runs confirms.
    auto r = app.call("open_obsidian_vault", Json{{"path", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      // Success answers JSON null.
      EXPECT_EQ(*r, Json(nullptr));
      ++opened;
      // The command returns without waiting for the opener, so the test polls until the fake has
      // recorded one more run.
      ASSERT_TRUE(testkit::eventually([&] { return opener.runs().size() == opened; }));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Every opener has ended and was reaped; each got exactly the canonical path.
  EXPECT_TRUE(testkit::eventually([] { return testkit::own_children().empty(); })) << "an opener was not reaped";
  std::vector<std::string> want;
  for (const auto& c : cases)
    if (c.error.empty()) want.push_back("1\n" + c.opened);
  std::vector<std::string> runs = opener.runs();
  // Openers run concurrently and may record in any order, so both lists are sorted before
  // comparison.
  std::sort(runs.begin(), runs.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(runs, want);
}

TEST(OpenObsidianVault, RefusedPathStartsNothing) {
  RecordingOpener opener;
  FakeApp app;
  auto r = app.call("open_obsidian_vault", Json{{"path", "/"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kRefused);
  // No run is recorded and no child exists, so the refusal happens before any spawn.
  EXPECT_TRUE(opener.runs().empty());
  EXPECT_TRUE(testkit::own_children().empty());
  // The vaults folder is created on the way, owner-only.
  EXPECT_TRUE(fs::is_directory(app.app_data_dir() / "obsidian-vaults"));
}

TEST(OpenObsidianVault, TheOpenerIsNotWaitedForAndIsReapedWhenItEnds) {
  // Linger keeps the fake running after it has recorded, so the test can see it alive.
  RecordingOpener opener(RecordingOpener::Then::Linger);
  FakeApp app;
  auto vaults = obsidian_vaults_dir(app.app_data_dir());
  ASSERT_TRUE(vaults.ok()) << vaults.error();
  auto r = app.call("open_obsidian_vault", Json{{"path", vaults->string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The command has answered; the opener has recorded and still runs.
  ASSERT_TRUE(testkit::eventually([&] { return opener.pids().size() == 1; }));
  const int pid = opener.pids()[0];
  // Signal 0 only probes for the process. Success means it still exists after the command
  // answered.
  EXPECT_EQ(::kill(pid, 0), 0) << "the opener had already ended: the command waited for it";
  const auto children = testkit::own_children();
  // The opener must be the test process's own child, which is the process that has to reap it.
  EXPECT_NE(std::find(children.begin(), children.end(), pid), children.end());
  // Ended now, it must not stay behind as a zombie.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // A zombie keeps its /proc entry until it is reaped, so the entry disappearing shows that the
  // ended opener was collected.
  EXPECT_TRUE(testkit::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
      << "the ended opener was left as a zombie";
}

TEST(OpenObsidianVault, AnOpenerThatCannotStart) {
  FakeApp app;
  auto vaults = obsidian_vaults_dir(app.app_data_dir());
  ASSERT_TRUE(vaults.ok());
  const std::string prefix = "Impossible d'ouvrir le dossier: ";
  {
    // The argument leaves PATH holding only the fake's folder, so the lookup fails and the spawn
    // error is reported with ENOENT.
    FakePath only(true);  // nothing named xdg-open on PATH
    auto r = app.call("open_obsidian_vault", Json{{"path", vaults->string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(ENOENT));
  }
  {
    FakePath only(true);
    // A file that exists but lacks execute permission makes the spawn fail with EACCES rather than
    // ENOENT.
    only.add_unexecutable("xdg-open", "#!/bin/sh\n");
    auto r = app.call("open_obsidian_vault", Json{{"path", vaults->string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(EACCES));
  }
  // Neither failed start leaves a child behind.
  EXPECT_TRUE(testkit::own_children().empty());
}

TEST(OpenObsidianVault, VaultsFolderThatCannotBeMade) {
  testkit::TempDir dir;
  { std::ofstream(dir.path() / "data") << "x"; }
  RecordingOpener opener;
  // The function is called directly with that data folder. The failure comes before the path "/"
  // is even checked, so nothing is opened.
  auto r = open_obsidian_vault(dir.path() / "data", "/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Impossible de creer le dossier vaults: " + os_error_text(ENOTDIR));
  EXPECT_TRUE(opener.runs().empty());
}

}  // namespace
}  // namespace torvane::vault_test
