// The vault export and the Lorekiln command through the dispatcher, into the
// fake application's temporary data directory: folder names, note names and
// order, file modes, the memory variants, a taken folder name and a failed
// write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "build_config.hpp"
#include "kit/fake_app.hpp"
#include "lib/files.hpp"
#include "obsidian_vault/obsidian_vault.hpp"
#include "vault_golden.hpp"

namespace torvane::vault_test {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;

// The expected notes embed this compiled-in website origin, so they are built from it rather than
// written as fixed text.
const std::string kCompiledOrigin = build::kWebsiteOrigin;

// The order in which the answer lists the notes; on disk the same names are compared sorted.
const std::vector<std::string> kNoteOrder = {
    "00-Machine.md",         "01-Modeles-compatibles.md",   "02-Modeles-installes.md",   "03-Benchmarks.md",
    "04-Achats-guides.md",   "05-Dialogues-locaux.md",      "06-Dossier-configuration.md",
    "07-Rapport-partageable.md", "08-Fiches-modeles.md",    "09-Catalogues-Veltrano.md", "10-Journal-torvane.md",
    "INDEX.md",              "MANIFESTE.md",                "MEMORY.md",                 "HERMES.md"};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 07777;
}

// Sorted because directory_iterator yields entries in no set order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Json scan_arg(std::string_view scan_json) { return json(scan_json); }

// Calls the command and checks the shape of its answer.
fs::path export_through_dispatcher(FakeApp& app, const Json& args) {
  // On a failed call, the empty path returned lets each caller stop with
  // ASSERT_FALSE(vault.empty()).
  auto r = app.call("export_obsidian_vault", args);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return {};
  const Json& answer = *r;
  EXPECT_TRUE(answer.is_object());
  // Exactly two keys, and the files list must match kNoteOrder name for name and in order.
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin().key(), "path");  // {path, files}, in that order
  std::vector<std::string> files;
  for (const auto& f : answer.at("files")) files.push_back(f.get<std::string>());
  EXPECT_EQ(files, kNoteOrder);
  return fs::path(answer.at("path").get<std::string>());
}

TEST(VaultExport, MinimalScanThroughTheDispatcher) {
  FakeApp app;
  const fs::path vault =
      export_through_dispatcher(app, Json{{"scan", scan_arg(minimal_scan_json(kMinimalName))}});
  ASSERT_FALSE(vault.empty());
  const fs::path vaults = app.app_data_dir() / "obsidian-vaults";
  EXPECT_EQ(vault.parent_path(), vaults);
  EXPECT_TRUE(vault.is_absolute());
  // The folder name is a slug of the machine name, a dash and a number.
  EXPECT_TRUE(std::regex_match(vault.filename().string(), std::regex("atelier-3d-ia-[0-9]+")))
      << vault.filename();

  // Owner-only folders: the data it holds is the person's own.
  EXPECT_EQ(mode_of(vaults), 0700u);
  EXPECT_EQ(mode_of(vault), 0700u);
  std::vector<std::string> sorted = kNoteOrder;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names_in(vault), sorted);

  const Notes want = minimal_notes(kCompiledOrigin);
  for (const auto& name : kNoteOrder) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_all(vault / name), want.at(name));
    // Notes must give no permission at all to group or others.
    EXPECT_EQ(mode_of(vault / name) & 0077, 0u);
  }
}

TEST(VaultExport, FullFixtureThroughTheDispatcher) {
  FakeApp app;
  // The full fixture passes all four arguments, so every note is checked against full_notes.
  const fs::path vault = export_through_dispatcher(app, Json{{"scan", scan_arg(kFullScan)},
                                                             {"compatibility", json(full_compatibility())},
                                                             {"benchmark", json(kFullBenchmark)},
                                                             {"memoryMarkdown", kFullMemory}});
  ASSERT_FALSE(vault.empty());
  EXPECT_TRUE(std::regex_match(vault.filename().string(), std::regex("tour-zen-[0-9]+")));
  const Notes want = full_notes(kCompiledOrigin);
  for (const auto& name : kNoteOrder) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_all(vault / name), want.at(name));
  }
}

TEST(VaultExport, MemoryTextVariants) {
  const std::string lorekiln = minimal_lorekiln();
  struct Case {
    const char* name;
    Json memory;              // null = absent
    std::string memory_note;  // MEMORY.md
    std::string dialogue_tail;
    std::string journal_tail;
  };
  const std::string placeholder = "Utilise le bouton `Sauver memoire` apres une reponse utile.";
  // Absent and whitespace-only memory behave alike: MEMORY.md holds the Lorekiln note, the
  // dialogues note ends on the placeholder and the journal ends on the Lorekiln note. Padded text
  // is kept as given in MEMORY.md but trimmed in the other two notes.
  const Case cases[] = {
      {"absent", nullptr, lorekiln, placeholder, lorekiln},
      {"blank", " \n\t \n", lorekiln, placeholder, lorekiln},
      {"padded", "  note  ", "  note  ", "note", "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    Json args = {{"scan", scan_arg(minimal_scan_json(kMinimalName))}};
    if (!c.memory.is_null()) args["memoryMarkdown"] = c.memory;
    const fs::path vault = export_through_dispatcher(app, args);
    ASSERT_FALSE(vault.empty());
    EXPECT_EQ(read_all(vault / "MEMORY.md"), c.memory_note);
    const std::string dialogue = read_all(vault / "05-Dialogues-locaux.md");
    EXPECT_EQ(dialogue.substr(dialogue.size() - c.dialogue_tail.size()), c.dialogue_tail);
    const std::string journal = read_all(vault / "10-Journal-torvane.md");
    // The journal's tail is preceded by a blank line, hence the two extra characters and the
    // two-newline prefix.
    EXPECT_EQ(journal.substr(journal.size() - c.journal_tail.size() - 2), "\n\n" + c.journal_tail);
  }
}

TEST(VaultExport, VerdictDerivation) {
  struct Case {
    const char* name;
    const char* compatibility;
    const char* hermes_score;
  };
  // The compatibility argument is read either as a wrapper with a `compatibility` key or, when
  // that key is missing, as the verdict itself. A null under the key means no score, even with a
  // score beside it.
  const Case cases[] = {
      {"verdict under its key", R"({"compatibility":{"score":{"score":77}}})", "Score Veltrano: 77/100"},
      {"an answer without the key is the verdict", R"({"score":{"score":66}})", "Score Veltrano: 66/100"},
      {"a null verdict under the key", R"({"compatibility":null,"score":{"score":66}})",
       "Score Veltrano: non calcule"},
      {"null answer", "null", "Score Veltrano: non calcule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    const fs::path vault = export_through_dispatcher(
        app, Json{{"scan", scan_arg(minimal_scan_json("M"))}, {"compatibility", json(c.compatibility)}});
    ASSERT_FALSE(vault.empty());
    // Searched with a newline on each side, so the score must stand as a whole line of HERMES.md.
    EXPECT_NE(read_all(vault / "HERMES.md").find(std::string("\n") + c.hermes_score + "\n"), std::string::npos);
  }
}

TEST(VaultExport, ATakenFolderNameIsNeverWrittenInto) {
  testkit::TempDir data;
  const MachineScan scan = scan_from(minimal_scan_json("Poste"));
  VaultExportOptions options;
  // A fixed clock makes every export want the same folder name, poste-1700000000000, which the
  // test has already taken.
  options.clock = [] { return uint64_t{1700000000000}; };

  // A folder of that name already there, with a note of its own.
  const fs::path vaults = data.path() / "obsidian-vaults";
  fs::create_directories(vaults / "poste-1700000000000");
  { std::ofstream(vaults / "poste-1700000000000" / "MEMORY.md") << "ancienne memoire"; }

  // Each export gives its own MEMORY.md text, so the test can tell which folder got which.
  auto first = export_obsidian_vault(data.path(), scan, std::nullopt, std::nullopt, std::string("un"), options);
  auto second = export_obsidian_vault(data.path(), scan, std::nullopt, std::nullopt, std::string("deux"), options);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // A taken name moves the number up by one, and the first export's new folder then pushes the
  // second to the next number. The existing folder keeps only its own MEMORY.md.
  EXPECT_EQ(fs::path(first->path).filename(), "poste-1700000000001");
  EXPECT_EQ(fs::path(second->path).filename(), "poste-1700000000002");
  EXPECT_EQ(read_all(vaults / "poste-1700000000000" / "MEMORY.md"), "ancienne memoire");
  EXPECT_EQ(names_in(vaults / "poste-1700000000000"), std::vector<std::string>{"MEMORY.md"});
  EXPECT_EQ(read_all(vaults / "poste-1700000000001" / "MEMORY.md"), "un");
  EXPECT_EQ(read_all(vaults / "poste-1700000000002" / "MEMORY.md"), "deux");
}

TEST(VaultExport, AFailedWriteEndsTheExportAndLeavesNoPartialVault) {
  testkit::TempDir data;
  const MachineScan scan = scan_from(minimal_scan_json("Poste"));
  VaultExportOptions options;
  // Fails the seventh note only; every other note goes through the normal private-file writer.
  options.write_note = [](const fs::path& file, std::string_view text) -> Status {
    if (file.filename() == "06-Dossier-configuration.md") return err("No space left on device");
    return write_new_private_file(file, text);
  };
  auto r = export_obsidian_vault(data.path(), scan, std::nullopt, std::nullopt, std::nullopt, options);
  ASSERT_FALSE(r.ok());
  // The message is the French prefix with the note's file name, followed by the writer's own error
  // text.
  EXPECT_EQ(r.error(), "Impossible d'ecrire 06-Dossier-configuration.md: No space left on device");
  const fs::path vaults = data.path() / "obsidian-vaults";
  // No folder survives, so the notes written before the failure were removed together with their
  // vault.
  EXPECT_TRUE(names_in(vaults).empty());
  // The next export starts afresh and writes the fifteen notes.
  options.write_note = {};
  auto again = export_obsidian_vault(data.path(), scan, std::nullopt, std::nullopt, std::nullopt, options);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->files.size(), 15u);
  // Exactly one folder: the earlier failed attempt left nothing behind.
  ASSERT_EQ(names_in(vaults).size(), 1u);
}

TEST(VaultExport, FolderErrors) {
  {
    // The data directory is a file: the vaults folder cannot be made.
    testkit::TempDir dir;
    const fs::path file = dir.path() / "data";
    { std::ofstream(file) << "x"; }
    // Creating a folder under a regular file fails with ENOTDIR, reported after the vaults-folder
    // prefix.
    auto r = export_obsidian_vault(file, scan_from(minimal_scan_json("M")), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Impossible de creer le dossier vaults: " + os_error_text(ENOTDIR));
  }
  {
    // An empty data path is refused up front with its own message.
    auto r = export_obsidian_vault(fs::path(), scan_from(minimal_scan_json("M")), std::nullopt, std::nullopt,
                                   std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Dossier app data indisponible: chemin inconnu");
  }
  {
    // The vaults folder is a dangling link: the vault itself cannot be made.
    testkit::TempDir dir;
    // The link's target does not exist, and the expected error is the same vaults-folder message
    // with ENOTDIR.
    fs::create_symlink(dir.path() / "gone", dir.path() / "obsidian-vaults");
    auto r = export_obsidian_vault(dir.path(), scan_from(minimal_scan_json("M")), std::nullopt, std::nullopt,
                                   std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Impossible de creer le dossier vaults: " + os_error_text(ENOTDIR));
  }
}

TEST(VaultExport, AVeryLongMachineNameStillExports) {
  testkit::TempDir data;
  auto r = export_obsidian_vault(data.path(), scan_from(minimal_scan_json(std::string(300, 'A'))), std::nullopt,
                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // The 300 upper-case letters come out lower-cased and cut to 200 before the dash and number.
  EXPECT_TRUE(std::regex_match(fs::path(r->path).filename().string(), std::regex("a{200}-[0-9]+")));
  EXPECT_EQ(r->files.size(), 15u);
}

TEST(VaultExport, ArgumentErrorsWriteNothing) {
  FakeApp app;
  struct Case {
    Json args;
    const char* error;
  };
  // Each message names the argument and the command, then the decoding error: a missing key, a
  // missing field inside scan, or a wrong type.
  const Case cases[] = {
      {Json::object(),
       "invalid args `scan` for command `export_obsidian_vault`: command export_obsidian_vault missing required key "
       "scan"},
      {Json{{"scan", json(R"({"name":"M"})")}},
       "invalid args `scan` for command `export_obsidian_vault`: missing field `machine_key`"},
      {Json{{"scan", scan_arg(minimal_scan_json("M"))}, {"memoryMarkdown", 5}},
       "invalid args `memoryMarkdown` for command `export_obsidian_vault`: invalid type: integer `5`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    auto r = app.call("export_obsidian_vault", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // None of the failed calls created the vaults folder.
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "obsidian-vaults"));
}

TEST(GenerateLorekiln, AnswersTheNoteAsAString) {
  FakeApp app;
  auto bare = app.call("generate_lorekiln", Json{{"scan", scan_arg(minimal_scan_json(kMinimalName))}});
  ASSERT_TRUE(bare.ok()) << bare.error();
  // The command answers with the note itself as a JSON string, not an object.
  EXPECT_EQ(*bare, Json(minimal_lorekiln()));
  auto with_null = app.call("generate_lorekiln",
                            Json{{"scan", scan_arg(minimal_scan_json(kMinimalName))}, {"compatibility", nullptr}});
  ASSERT_TRUE(with_null.ok());
  // A null compatibility gives the same note as an absent one.
  EXPECT_EQ(*with_null, Json(minimal_lorekiln()));
  auto full = app.call("generate_lorekiln",
                       Json{{"scan", scan_arg(kFullScan)}, {"compatibility", json(full_compatibility())}});
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, Json(full_lorekiln(kCompiledOrigin)));
  EXPECT_FALSE(fs::exists(app.app_data_dir())) << "the memory note writes nothing";
}

}  // namespace
}  // namespace torvane::vault_test
