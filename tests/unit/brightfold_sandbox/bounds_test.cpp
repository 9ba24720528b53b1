// Every file the sandbox status and the verified copy read is read within a
// bound: whatever is planted in place of the active manifest, its backup, a
// starter file or a run contract is refused at once with its cause; nothing
// is written that its reader would refuse; and a copy that fails leaves no
// partial workspace behind.
#include <gtest/gtest.h>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "kit/hostile_files.hpp"
#include "lib/files.hpp"
#include "sandbox_support.hpp"

namespace torvane::brightfold_sandbox {
namespace {

using namespace testing;

// The first run's workspace of the active batch.
fs::path first_workspace(const QuotedApp& app) {
  const Json manifest = parse_json(read_bytes(app.sandbox() / "active.json")).value();
  return app.sandbox() / manifest["receipt"]["batch_id"].get<std::string>() /
         manifest["runs"][0]["workspace_relative"].get<std::string>();
}

TEST(SandboxBounds, APlantedActiveManifestOrBackupIsRefusedAtOnce) {
  for (const auto& kind : testkit::planted_files()) {
    for (const char* name : {"active.json", "active.json.bak"}) {
      SCOPED_TRACE(kind.label + " as " + name);
      QuotedApp app;
      fs::create_directories(app.sandbox());
      const fs::path planted = app.sandbox() / name;
      kind.plant(planted, kMaxActiveManifestBytes);
      auto status = testkit::answer_beside(planted, [&app] { return get_worker_sandbox_status(app); });
      ASSERT_FALSE(status.ok());
      const std::string prefix =
          std::string(name) == "active.json" ? "Manifeste sandbox illisible: " : "Backup sandbox illisible: ";
      EXPECT_EQ(status.error(), prefix + kind.cause(kMaxActiveManifestBytes));
    }
  }
}

// Starter files are read no further than their pinned sizes, the run
// contract within its own bound.
TEST(SandboxBounds, APlantedStarterOrRunContractIsRefusedAtOnce) {
  struct Target {
    const char* name;
    uint64_t bound;
    const char* prefix;
  };
  const std::vector<Target> targets = {
      {"game.js", brightfold::starter_game_js().size(), "Starter du workspace illisible: "},
      {"index.html", brightfold::starter_index_html().size(), "Starter du workspace illisible: "},
      {"styles.css", brightfold::starter_styles_css().size(), "Starter du workspace illisible: "},
      {kRunContractFile, kMaxRunContractBytes, "Contrat du run sandbox illisible: "},
  };
  for (const auto& target : targets) {
    QuotedApp app;
    ASSERT_TRUE(app.call("prepare_brightfold_worker_sandbox", prepare_request(compile_result(app))).ok());
    const fs::path file = first_workspace(app) / target.name;
    for (const auto& kind : testkit::planted_files()) {
      SCOPED_TRACE(kind.label + " as " + target.name);
      kind.plant(file, target.bound);
      auto status = testkit::answer_beside(file, [&app] { return get_worker_sandbox_status(app); });
      ASSERT_FALSE(status.ok());
      // A starter over its pinned size cannot match its digest: it reads as edited.
      const bool edited_starter = std::string(target.prefix) == "Starter du workspace illisible: " &&
                                  kind.cause(target.bound) == size_limit_cause(target.bound);
      EXPECT_EQ(status.error(), edited_starter ? "Starter du workspace modifie: " + std::string(target.name) + "."
                                               : target.prefix + kind.cause(target.bound));
    }
  }
}

// The bounds hold several times what the program writes for its largest
// batch, and a document over its bound is refused before anything is written.
TEST(SandboxBounds, WritersStayWellWithinAndRefuseWhatTheReaderWouldRefuse) {
  QuotedApp app;
  auto prepared = app.call("prepare_brightfold_worker_sandbox",
                           prepare_request(compile_result(app, {"codex-solo", "claude-solo", "hermes-codex-claude"}, 3)));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // Nine runs here; twelve at most: eight times the nine-run size covers
  // four times the largest.
  EXPECT_LE(8 * fs::file_size(app.sandbox() / "active.json"), kMaxActiveManifestBytes);
  EXPECT_LE(8 * fs::file_size(first_workspace(app) / kRunContractFile), kMaxRunContractBytes);

  const std::string before = read_bytes(app.sandbox() / "active.json");
  const Json huge = Json{{"filler", std::string(kMaxActiveManifestBytes, 'x')}};
  EXPECT_EQ(atomic_write_json(app.sandbox() / "active.json", app.sandbox() / "active.json.bak", huge).error(),
            "Serialisation du sandbox impossible: fichier de plus de " + std::to_string(kMaxActiveManifestBytes) +
                " octets");
  EXPECT_EQ(read_bytes(app.sandbox() / "active.json"), before);
  EXPECT_FALSE(fs::exists(app.sandbox() / "active.json.bak"));
  EXPECT_TRUE(get_worker_sandbox_status(app).ok());

  const fs::path contract = app.root() / "contract.json";
  EXPECT_EQ(write_json_file(contract, Json{{"filler", std::string(kMaxRunContractBytes, 'x')}}, kMaxRunContractBytes)
                .error(),
            "Serialisation du sandbox impossible: fichier de plus de " + std::to_string(kMaxRunContractBytes) +
                " octets");
  EXPECT_FALSE(fs::exists(contract));
}

// The source workspace changes right after the private target is created
// (the only moment the verified batch can differ from what is copied): the
// copy fails with its sentence and the partial target is gone.
TEST(SandboxBounds, AFailedCopyLeavesNoPartialWorkspace) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& source)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a source file gone", [](const fs::path& s) { fs::remove(s / "index.html"); },
       "Fichier pilote source illisible: No such file or directory"},
      {"a source starter past its pinned size",
       [](const fs::path& s) { testkit::plant_sparse_file(s / "styles.css", brightfold::starter_styles_css().size() + 1); },
       "Lecture du starter pilote impossible: fichier de plus de " +
           std::to_string(brightfold::starter_styles_css().size()) + " octets"},
      {"a source run contract past its bound",
       [](const fs::path& s) { testkit::plant_sparse_file(s / kRunContractFile, kMaxRunContractBytes + 1); },
       "Lecture du starter pilote impossible: fichier de plus de " + std::to_string(kMaxRunContractBytes) + " octets"},
      {"a FIFO in place of a source file",
       [](const fs::path& s) {
         fs::remove(s / "styles.css");
         ASSERT_EQ(::mkfifo((s / "styles.css").c_str(), 0600), 0);
       },
       "Le starter pilote contient une entree non fiable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuotedApp app;
    ASSERT_TRUE(app.call("prepare_brightfold_worker_sandbox", prepare_request(compile_result(app))).ok());
    const fs::path source = first_workspace(app);
    const fs::path target = app.root() / "pilot";
    brightfold_runner::set_after_directory_created_for_test([&](const fs::path& created) {
      if (created == target) c.change(source);
    });
    auto copied = copy_verified_workspace_for_stack(app, target);
    brightfold_runner::set_after_directory_created_for_test({});
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "a failed copy leaves no partial workspace";
  }
}

}  // namespace
}  // namespace torvane::brightfold_sandbox
