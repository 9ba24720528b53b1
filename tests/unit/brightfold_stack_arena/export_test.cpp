// The starter kit export: the picker, owner-only folders whatever the umask,
// the kit's files byte for byte, refusals that leave nothing behind, kills at
// any moment that leave no part of a kit under its name, and the sweep of
// what killed exports left hidden.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "brightfold/brightfold.hpp"
#include "kit/files.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"
#include "stack_fixtures.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace brightfold_stack_arena;
using stack_test::compile_request;
using stack_test::compiled_plan;
using stack_test::stage;
using testkit::mutate;

// Reads the whole file in binary so byte-for-byte comparisons keep line endings unchanged. A file
// that cannot be opened gives an empty string instead of an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat reports a link's own mode rather than its target's. Masking with 07777 keeps permission
// and special bits and drops the file-type bits. A missing path returns 0, which never equals an
// expected mode such as 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process umask for one scope and restores the previous mask when destroyed. Each loop
// pass of the umask test gets its own mask, and later tests see the original one.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, and that value is kept for the destructor.
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Wraps a plan in the export request envelope with the export schema tag. Tests that need a wrong
// schema overwrite "schema" afterwards.
Json export_request(const Json& plan) { return Json{{"schema", kExportRequestSchema}, {"stack_plan", plan}}; }

// Runs the whole command path, picker included, under umask 0 and then 077. Mask 0 would leave new
// folders open to everyone if their mode came from the defaults, so 0700 under both masks shows
// the mode is not left to the umask.
TEST(StarterExport, KitThroughTheCommandUnderBothUmasks) {
  for (mode_t mask : {mode_t(0), mode_t(077)}) {
    SCOPED_TRACE(mask);
    UmaskGuard guard(mask);
    testkit::FakeApp app;
    const fs::path parent = app.root() / "parent";
    fs::create_directories(parent);
    const Json plan = compiled_plan();
    // Queues the folder the fake picker returns on its next pick. The picker's title is recorded
    // and checked just below.
    app.push_folder_pick(std::optional<fs::path>(parent));
    auto r = app.call("export_brightfold_stack_starter", Json{{"request", export_request(plan)}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(app.folder_pick_titles(), std::vector<std::string>{"Choisir le dossier parent du kit Brightfold"});

    // The kit folder name is a fixed prefix plus the plan_id, so one plan always maps to one
    // folder name in a given parent.
    const std::string name = "Veltrano-Brightfold-" + plan["plan_id"].get<std::string>();
    const fs::path kit = parent / name;
    for (const fs::path& dir : {kit, kit / "workspace", kit / "handoffs"}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
    // A nullopt task id selects the default task profile, whose starter files must land under
    // workspace with identical bytes.
    const TaskProfile profile = task_profile(std::nullopt).value();
    for (const auto& f : profile.starter_files) EXPECT_EQ(read_file(kit / "workspace" / f.path), f.content);
    EXPECT_EQ(read_file(kit / "BRIEF.md"), plan["handoff"]["brief_markdown"]);
    const std::string arrangement = read_file(kit / "ARRANGEMENT.json");
    // Pins the exact format of the plan file, not only its parsed value: no trailing newline,
    // two-space indentation, and "arrangement" as the first key.
    EXPECT_NE(arrangement.back(), '\n');
    EXPECT_EQ(arrangement.substr(0, 19), "{\n  \"arrangement\": ");
    // Parsing the written file back must give exactly the plan, and that plan must still pass the
    // validator, so writing it lost nothing the digest covers.
    const Json back = parse_json(arrangement).value();
    EXPECT_EQ(back, plan);
    EXPECT_TRUE(validate_stack_plan(back).ok());
    std::vector<std::string> cards;
    // Directory order is unspecified, so the names are sorted before they are compared. Card names
    // are the two-digit ordinal followed by the role.
    for (const auto& e : fs::directory_iterator(kit / "handoffs")) cards.push_back(e.path().filename());
    std::sort(cards.begin(), cards.end());
    EXPECT_EQ(cards, (std::vector<std::string>{"01-planner.md", "02-builder.md", "03-final_verifier.md"}));
    // Pins one whole card: step number and role in the title, worker identity and version,
    // provider, instruction, input and output scopes, and the closing restriction line.
    EXPECT_EQ(read_file(kit / "handoffs" / "02-builder.md"),
              "# Etape 2 - builder\n\nWorker: codex-cli 0.41.0\nProvider: openai_codex\n\n"
              "Construire ou completer les trois fichiers du mini-jeu a partir du brief et du handoff precedent.\n\n"
              "Entree: previous_handoff_and_workspace\nSortie: workspace_or_bounded_handoff\n\n"
              "Ne pas lire la suite cachee, les credentials ou un autre projet. Ne pas modifier les regles du "
              "challenge.\n");

    const Json& result = r.value();
    // Only some members are checked by value. The count of 14 catches a member added or dropped
    // without notice.
    EXPECT_EQ(result.size(), 14u);
    EXPECT_EQ(result["folder_name"], name);
    EXPECT_EQ(result["handoffs_total"], 3u);
    EXPECT_EQ(result["workspace_files_total"], 3u);
    EXPECT_EQ(result["starter_bundle_sha256"], brightfold::kStarterBundleSha256);
    EXPECT_EQ(result["plan_ref"]["plan_digest"], plan["integrity"]["digest"]);
    EXPECT_EQ(result["task_ref"], plan["task"]);
    EXPECT_TRUE(verify_integrity(result, "de l'export").ok());
    // The absolute parent path must appear nowhere in the serialised result, so the chosen
    // location is not echoed back.
    EXPECT_EQ(write_json(result).find(parent.string()), std::string::npos);

    // A second export into the same parent leaves the first kit untouched.
    app.push_folder_pick(std::optional<fs::path>(parent));
    // The same plan in the same parent gives the same folder name, so this export is refused. The
    // brief check after it shows the first kit was not touched.
    EXPECT_EQ(app.call("export_brightfold_stack_starter", Json{{"request", export_request(plan)}}).error(),
              "Ce kit Brightfold existe deja dans le dossier choisi.");
    EXPECT_EQ(read_file(kit / "BRIEF.md"), plan["handoff"]["brief_markdown"]);
  }
}

// A wrong schema or a re-signed tampered plan is refused before the picker opens, as the empty
// title list shows. A cancelled pick writes nothing into the parent.
TEST(StarterExport, RefusalsBeforeAndAfterThePicker) {
  testkit::FakeApp app;
  const Json plan = compiled_plan();
  Json wrong = export_request(plan);
  wrong["schema"] = kRunRequestSchema;
  EXPECT_EQ(app.call("export_brightfold_stack_starter", Json{{"request", wrong}}).error(),
            "Contrat d'export Brightfold invalide.");
  // mutate re-signs by default, so the digest still matches and the target_runs value of 4 is
  // caught by the plan rules.
  EXPECT_EQ(app.call("export_brightfold_stack_starter",
                     Json{{"request", export_request(mutate(plan, "/run_policy/target_runs", Json(4)))}})
                .error(),
            "Plan Brightfold Stack Arena trompeur.");
  EXPECT_TRUE(app.folder_pick_titles().empty());

  const fs::path parent = app.root() / "parent";
  fs::create_directories(parent);
  // An empty optional plays the user cancelling the picker.
  app.push_folder_pick(std::optional<fs::path>());
  EXPECT_EQ(app.call("export_brightfold_stack_starter", Json{{"request", export_request(plan)}}).error(),
            "Export Brightfold annule.");
  EXPECT_TRUE(fs::is_empty(parent));
  app.set_main_window(false);
  EXPECT_EQ(app.call("export_brightfold_stack_starter", Json{{"request", export_request(plan)}}).error(),
            "Fenetre native Veltrano indisponible.");
}

// Exports straight to a parent, without the command or the picker. A plan for the repair task must
// carry the repair bundle digest and that task's own starter files.
TEST(StarterExport, RepairKitHoldsTheDerivedStarter) {
  testkit::TempDir parent;
  // A single builder stage gives one handoff card, numbered 01.
  const Json plan = compiled_plan(compile_request({stage("builder")}, std::string(kRepairTaskId)));
  auto r = export_starter_to_parent(plan, parent.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["starter_bundle_sha256"], kRepairBundleSha256);
  EXPECT_EQ(r.value()["handoffs_total"], 1u);
  const fs::path kit = parent.path() / r.value()["folder_name"].get<std::string>();
  const TaskProfile profile = task_profile(std::string(kRepairTaskId)).value();
  for (const auto& f : profile.starter_files) EXPECT_EQ(read_file(kit / "workspace" / f.path), f.content) << f.path;
  EXPECT_NE(read_file(kit / "workspace" / "index.html").find("data-status=\"candidate\""), std::string::npos);
  EXPECT_TRUE(fs::exists(kit / "handoffs" / "01-builder.md"));
}

// Each role here would put the card file outside the handoffs folder, through a parent reference
// or either kind of slash. The export fails as a write error and leaves the parent empty.
TEST(StarterExport, RoleLeavingTheHandoffFolderRemovesTheKit) {
  const Json plan = compiled_plan();
  for (const char* role : {"../x", "a/b", "a\\b", ".."}) {
    SCOPED_TRACE(role);
    testkit::TempDir parent;
    // The plan is re-signed after the role change, so the refusal comes from writing the card, not
    // from the digest.
    auto r = export_starter_to_parent(mutate(plan, "/handoff/stage_cards/1/role", Json(role)), parent.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Ecriture du kit Brightfold impossible.");
    EXPECT_TRUE(fs::is_empty(parent.path()));
  }
  // A role with an embedded NUL byte gets no file name at all.
  std::string nul_role = "bu";
  nul_role.push_back('\0');
  EXPECT_EQ(card_file_name(Json{{"role", nul_role}}), std::nullopt);
  // Card defaults.
  EXPECT_EQ(card_file_name(Json::object()), "00-etape.md");
  // The ordinal is not cut to two digits: 123 stays 123.
  EXPECT_EQ(card_file_name(Json{{"ordinal", 123}, {"role", "builder"}}), "123-builder.md");
  // A missing version and provider are written out as "unknown" words instead of being left blank.
  EXPECT_NE(card_text(Json{{"identity", "codex"}}).find("\nWorker: codex version inconnue\nProvider: inconnu\n"),
            std::string::npos);
}

// create_private_directory needs an existing parent and refuses a target that already exists.
// write_new_file refuses any entry already at the name, links included, and needs an existing
// folder.
TEST(PrivateFiles, FoldersAndExclusiveWrites) {
  testkit::TempDir root;
  EXPECT_EQ(create_private_directory(root.path() / "missing" / "kit").error(),
            "Creation du dossier prive Brightfold impossible.");
  ASSERT_TRUE(create_private_directory(root.path() / "kit").ok());
  EXPECT_EQ(create_private_directory(root.path() / "kit").error(), "Creation du dossier prive Brightfold impossible.");

  // A file or a link that appeared at the name is refused, never followed
  // or overwritten.
  const fs::path target = root.path() / "outside.txt";
  { std::ofstream(target) << "keep"; }
  // The link points at a real file. The write is refused instead of going through the link, so the
  // outside file keeps "keep".
  fs::create_symlink(target, root.path() / "kit" / "link");
  EXPECT_EQ(write_new_file(root.path() / "kit" / "link", "x").error(),
            "Le kit Brightfold existe deja; choisis un autre dossier.");
  // A dangling link is refused too, and the check after it shows its target was not created
  // through it.
  fs::create_symlink(root.path() / "nowhere", root.path() / "kit" / "dangling");
  EXPECT_EQ(write_new_file(root.path() / "kit" / "dangling", "x").error(),
            "Le kit Brightfold existe deja; choisis un autre dossier.");
  EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
  EXPECT_EQ(read_file(target), "keep");
  // A missing folder is reported as a write failure, separate from the already-exists message.
  EXPECT_EQ(write_new_file(root.path() / "absent" / "f", "x").error(), "Ecriture du kit Brightfold impossible.");
  ASSERT_TRUE(write_new_file(root.path() / "kit" / "f", "content").ok());
  EXPECT_EQ(read_file(root.path() / "kit" / "f"), "content");

  // A parent the kit cannot be created in leaves nothing behind.
  if (::geteuid() != 0) {
    fs::create_directories(root.path() / "ro");
    // Read and search without write: the kit's own folder cannot be made inside.
    fs::permissions(root.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(export_starter_to_parent(compiled_plan(), root.path() / "ro").error(),
              "Creation du dossier prive Brightfold impossible.");
    // Write permission is restored before the emptiness check, which also lets the temporary
    // folder be removed.
    fs::permissions(root.path() / "ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(root.path() / "ro"));
  }
}

// Every entry under `root` ("<dir>" for a folder, the bytes for a file,
// "-> target" for a link), by path inside it.
std::map<std::string, std::string> kit_tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The link test comes first because is_directory follows a link to a folder. The iterator does
  // not descend into directory links by default, so their contents are not listed.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) tree[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) tree[rel] = "<dir>";
    else tree[rel] = read_file(e.path());
  }
  return tree;
}

// Lists direct entries only, hidden ones included. A set makes the comparison independent of
// directory order.
std::set<std::string> kit_names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}


// Runs the export in a child process that is killed (SIGKILL) once `entries`
// folders or files of the kit are made; true when it died there.
bool export_killed_after(const Json& plan, const fs::path& parent, int entries) {
  // Each kill runs in a forked child, so SIGKILL ends only that process and leaves the parent
  // folder as a killed export would.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int made = 0;
    // The hook runs once for each folder or file made. On the entries-th call the child kills
    // itself, so nothing after that step runs, cleanup included.
    StarterExportHooks hooks{[&made, entries] {
      if (++made == entries) ::kill(::getpid(), SIGKILL);
    }};
    auto r = export_starter_to_parent(plan, parent, hooks);
    ::_exit(r.ok() ? 0 : 1);
  }
  int status = 0;
  // A failed fork or a failed wait counts as not killed, which makes the caller's assertion fail.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  // A child that finishes exits with 0 or 1 rather than a signal. An export that made fewer
  // entries than asked therefore also gives false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(StarterExportKill, AKillAtAnyMomentLeavesNothingOrAWholeKitAndTheNextExportWorks) {
  const Json plan = compiled_plan();
  const std::string name = "Veltrano-Brightfold-" + plan["plan_id"].get<std::string>();
  testkit::TempDir reference;
  int entries = 0;
  // The reference run is never killed. Its hook only counts calls, giving the number of steps to
  // kill at.
  ASSERT_TRUE(export_starter_to_parent(plan, reference.path(), StarterExportHooks{[&entries] { ++entries; }}).ok());
  const auto whole = kit_tree_of(reference.path() / name);
  ASSERT_EQ(whole.size(), 10u);  // 2 folders, 3 starter files, brief, plan, 3 cards
  ASSERT_EQ(entries, 12);        // those, the kit's own folder, and the kit taking its name

  // For example, kill_at 1 dies as soon as the first entry exists, and kill_at 12 dies only after
  // the kit has taken its name.
  for (int kill_at = 1; kill_at <= entries; ++kill_at) {
    SCOPED_TRACE(kill_at);
    testkit::TempDir parent;
    ASSERT_TRUE(export_killed_after(plan, parent.path(), kill_at));
    const fs::path kit = parent.path() / name;
    // Before the last step the kit must not exist under its final name, not even as a link. A new
    // export must still succeed despite whatever the killed one left hidden.
    if (kill_at < entries) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(kit))) << "a part of a kit under its name";
      auto again = export_starter_to_parent(plan, parent.path());
      ASSERT_TRUE(again.ok()) << again.error();
    } else {
      EXPECT_EQ(export_starter_to_parent(plan, parent.path()).error(),
                "Ce kit Brightfold existe deja dans le dossier choisi.");
    }
    // Either way the tree under the kit's name must match the reference exactly.
    EXPECT_EQ(kit_tree_of(kit), whole);
  }
}

// Another process creates the kit's folder while the export is still writing. The export fails and
// leaves that folder and its file as they were.
TEST(StarterExportKill, ANameTakenWhileTheKitIsWrittenIsLeftAsItIs) {
  const Json plan = compiled_plan();
  const std::string name = "Veltrano-Brightfold-" + plan["plan_id"].get<std::string>();
  testkit::TempDir parent;
  const fs::path kit = parent.path() / name;
  int made = 0;
  auto r = export_starter_to_parent(plan, parent.path(), StarterExportHooks{[&] {
                                      // On the fourth step, well before the last one, the final
                                      // name is taken from outside.
                                      if (++made != 4) return;
                                      fs::create_directory(kit);
                                      std::ofstream(kit / "theirs.txt") << "theirs";
                                    }});
  EXPECT_EQ(r.error(), "Creation du dossier prive Brightfold impossible.");
  // Only the foreign folder remains; the export's own hidden working folder is gone from the
  // parent.
  EXPECT_EQ(kit_names_in(parent.path()), std::set<std::string>{name});
  EXPECT_EQ(kit_tree_of(kit), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}}));
}

// Before writing, the export removes hidden working folders left by earlier exports once they are
// old enough. Each entry below changes one condition to show what is swept and what is kept.
TEST(StarterExportKill, StaleHiddenKitsOfKilledExportsAreSweptAndNothingElse) {
  const Json plan = compiled_plan();
  const std::string name = "Veltrano-Brightfold-" + plan["plan_id"].get<std::string>();
  const std::string other_id = "bfsa-0123456789abcdef01234567";
  // One minute past the stale age, so aged entries are clearly beyond the threshold.
  const auto stale = std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge) + std::chrono::seconds(60);
  testkit::TempDir parent, outside;
  { std::ofstream(outside.path() / "keep.txt") << "keep"; }
  // The outside folder is aged as well, so a sweep that followed a link into it would find it old
  // enough to delete.
  ASSERT_TRUE(testkit::age_entry(outside.path(), stale));

  enum class Kind { Folder, File, Link };
  struct Entry {
    std::string name;
    Kind kind;
    bool old;
    bool removed;
  };
  // Swept: old hidden folders for this plan or another plan whose suffix has twelve lowercase
  // characters. Kept: a recent folder, a link, a file, an uppercase suffix, a missing suffix, a
  // missing leading dot, and a finished kit.
  const std::vector<Entry> entries = {
      {"." + name + ".0123456789ab.tmp", Kind::Folder, true, true},
      {".Veltrano-Brightfold-" + other_id + ".ffffffffffff.tmp", Kind::Folder, true, true},
      {"." + name + ".aaaaaaaaaaaa.tmp", Kind::Folder, false, false},  // an export running now
      {"." + name + ".bbbbbbbbbbbb.tmp", Kind::Link, true, false},      // never followed
      {"." + name + ".cccccccccccc.tmp", Kind::File, true, false},      // not a kit
      {"." + name + ".0123456789AB.tmp", Kind::Folder, true, false},
      {"." + name + ".tmp", Kind::Folder, true, false},
      {name + ".0123456789ab.tmp", Kind::Folder, true, false},
      {"Veltrano-Brightfold-" + other_id, Kind::Folder, true, false},  // a finished kit
  };
  for (const auto& e : entries) {
    const fs::path p = parent.path() / e.name;
    if (e.kind == Kind::Folder) {
      // Each folder gets a file and a link to the outside folder. Sweeping must delete recursively
      // without following that link.
      fs::create_directories(p / "workspace");
      std::ofstream(p / "workspace" / "index.html") << "<p>";
      // A link inside a swept folder goes, what it points to stays.
      fs::create_directory_symlink(outside.path(), p / "workspace" / "outside");
      // workspace is old in every folder. For the recent entry, survival therefore depends on its
      // outer folder's own time.
      ASSERT_TRUE(testkit::age_entry(p / "workspace", stale));
    } else if (e.kind == Kind::File) {
      std::ofstream(p) << "file";
    } else {
      fs::create_directory_symlink(outside.path(), p);
    }
    // Aged last, after its contents exist, because creating entries inside a folder updates that
    // folder's modification time.
    if (e.old) {
      ASSERT_TRUE(testkit::age_entry(p, stale));
    }
  }

  auto r = export_starter_to_parent(plan, parent.path());
  ASSERT_TRUE(r.ok()) << r.error();
  std::set<std::string> expected = {name};
  for (const auto& e : entries)
    if (!e.removed) expected.insert(e.name);
  EXPECT_EQ(kit_names_in(parent.path()), expected);
  // The swept link's target and its file are untouched.
  EXPECT_EQ(kit_tree_of(outside.path()), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
  // The recent working folder, standing for an export running now, keeps its contents.
  EXPECT_EQ(read_file(parent.path() / ("." + name + ".aaaaaaaaaaaa.tmp") / "workspace" / "index.html"), "<p>");
}

}  // namespace
}  // namespace torvane
