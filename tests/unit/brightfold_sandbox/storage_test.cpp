// The sandbox storage layer: private folders that refuse links and files,
// files created new and never overwritten, the active manifest's rotation,
// identifiers and relative paths, line-end normalisation, the workspace
// digest and the module's integrity check.
#include <gtest/gtest.h>
#include <unistd.h>

#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/util.hpp"
#include "sandbox_support.hpp"

namespace torvane::brightfold_sandbox {
namespace {

using namespace testing;

TEST(PrivateDirectory, CreatesOwnerOnlyAndRefusesLinksAndFiles) {
  testkit::TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  fs::permissions(outside, fs::perms(0755));
  write_bytes(outside / "canary", "keep");
  fs::create_directory_symlink(outside, tmp.path() / "link");
  write_bytes(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "open");
  fs::permissions(tmp.path() / "open", fs::perms(0755));

  // Two nested levels are created at once, and each name holds a space or a quote, yet the
  // innermost folder still ends up owner-only.
  ASSERT_TRUE(create_private_directory(tmp.path() / "a b" / "c'd").ok());
  EXPECT_EQ(mode_of(tmp.path() / "a b" / "c'd"), 0700u);
  // An existing folder is reused rather than refused, and its 0755 mode is narrowed to 0700.
  ASSERT_TRUE(create_private_directory(tmp.path() / "open").ok());
  EXPECT_EQ(mode_of(tmp.path() / "open"), 0700u);
  // A directory symlink and a regular file at the path both get the same fixed sentence, whatever
  // kind of entry was found.
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    auto r = create_private_directory(tmp.path() / name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Le dossier sandbox est un lien ou un fichier non autorise.");
  }
  // The outside folder was given 0755 and a canary so that a chmod or write followed through the
  // link would show up here; both staying unchanged shows the refusal touched nothing behind the
  // link.
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(read_bytes(outside / "canary"), "keep");
  // A dangling link is "missing", and creating through it fails.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  // fs::exists follows the link and reports it missing, so creation is attempted and fails; the
  // target must not appear, which shows creation does not follow the link.
  auto d = create_private_directory(tmp.path() / "dangling");
  ASSERT_FALSE(d.ok());
  // rfind(prefix, 0) == 0 is a starts-with test, since the sentence ends with the system's own
  // error text.
  EXPECT_EQ(d.error().rfind("Creation du dossier sandbox impossible: ", 0), 0u) << d.error();
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

// The hook set below runs right after the folder is created and before it is checked, and each
// case swaps the fresh folder for something else in that window.
TEST(PrivateDirectory, AFolderReplacedRightAfterItsCreationIsRefused) {
  testkit::TempDir tmp;
  // The temporary folder gets 0755 so that a chmod following the link in the second case would
  // show as 0700 at the end.
  fs::permissions(tmp.path(), fs::perms(0755));
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> swap;
    // Compared as a prefix because the "gone" sentence ends with the system's error text.
    std::string error;  // prefix
  };
  const std::vector<Case> cases = {
      {"a file in its place",
       [](const fs::path& p) {
         fs::remove(p);
         write_bytes(p, "x");
       },
       "Le dossier sandbox cree n'est pas fiable."},
      {"a link to a folder in its place",
       [&tmp](const fs::path& p) {
         fs::remove(p);
         fs::create_directory_symlink(tmp.path(), p);
       },
       "Le dossier sandbox cree n'est pas fiable."},
      {"gone", [](const fs::path& p) { fs::remove(p); }, "Dossier sandbox cree mais illisible: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = tmp.path() / c.label;
    // The hook is cleared right after the call so it cannot fire on later directory creations in
    // this or other tests.
    brightfold_runner::set_after_directory_created_for_test(c.swap);
    auto r = create_private_directory(folder);
    brightfold_runner::set_after_directory_created_for_test({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  EXPECT_EQ(mode_of(tmp.path()), 0755u);  // the link's target kept its mode
}

TEST(PrivateFile, WritesNewOwnerOnlyFilesAndNeverOverwrites) {
  testkit::TempDir tmp;
  const fs::path f = tmp.path() / "f.txt";
  ASSERT_TRUE(write_private_file(f, "hello").ok());
  EXPECT_EQ(read_bytes(f), "hello");
  EXPECT_EQ(mode_of(f), 0600u);
  // A second write to an existing name is refused, and the first content is left as it was, so
  // files are only ever created, never replaced.
  auto again = write_private_file(f, "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().rfind("Creation exclusive du fichier sandbox impossible: ", 0), 0u);
  EXPECT_EQ(read_bytes(f), "hello");
  // A link, even a dangling one, holds the name.
  fs::create_symlink(tmp.path() / "target", tmp.path() / "l");
  // Refusing the dangling link, and the missing target afterwards, show the write neither follows
  // nor replaces a link.
  EXPECT_FALSE(write_private_file(tmp.path() / "l", "x").ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "target"));
}

TEST(AtomicWriteJson, KeepsThePreviousContentAsBackup) {
  testkit::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path target = root / "active.json", backup = root / "active.json.bak";
  // The first write has no previous content, so no backup is made; the missing root folder is
  // created owner-only on the way.
  ASSERT_TRUE(atomic_write_json(target, backup, Json{{"n", 1}}).ok());
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(parse_json(read_bytes(target)).value(), (Json{{"n", 1}}));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(root), 0700u);
  // Each later write moves the previous content to the backup, keeping one generation: after
  // writing 3, the backup holds 2 and 1 is gone.
  ASSERT_TRUE(atomic_write_json(target, backup, Json{{"n", 2}}).ok());
  EXPECT_EQ(parse_json(read_bytes(target)).value(), (Json{{"n", 2}}));
  EXPECT_EQ(parse_json(read_bytes(backup)).value(), (Json{{"n", 1}}));
  ASSERT_TRUE(atomic_write_json(target, backup, Json{{"n", 3}}).ok());
  EXPECT_EQ(parse_json(read_bytes(backup)).value(), (Json{{"n", 2}}));
  // Pretty-printed with two spaces, no final line feed; no temporary left.
  EXPECT_EQ(read_bytes(target), "{\n  \"n\": 3\n}");
  size_t entries = 0;
  // Names starting with ".active-" are counted as temporaries; zero means each write left none in
  // the folder.
  for (auto& e : fs::directory_iterator(root)) entries += e.path().filename().string().rfind(".active-", 0) == 0;
  EXPECT_EQ(entries, 0u);
  // An empty target path has no parent folder, which is reported as the manifest folder being
  // absent.
  EXPECT_EQ(atomic_write_json("", "", Json::object()).error(), "Dossier du manifeste sandbox absent.");
}

TEST(Identifiers, SafeIdAndRelativeWorkspacePath) {
  struct Case {
    std::string text;
    const char* prefix;
    bool ok;
  };
  const std::vector<Case> ids = {
      {"bfs-", "bfs-", true},
      {"bfs-abc_DEF-09", "bfs-", true},
      {"bfs-" + std::string(76, 'a'), "bfs-", true},
      {"bfs-" + std::string(77, 'a'), "bfs-", false},
      {"BFS-abc", "bfs-", false},
      {"bfs-a b", "bfs-", false},
      {"bfs-a.b", "bfs-", false},
      {"bfs-é", "bfs-", false},
      {"bf-x", "bfsb-", false},
      {"bf-", "bf-", true},
  };
  // With the prefix "bfs-", 76 further characters (80 in all) pass and 77 fail; the prefix match
  // is case-sensitive, an empty body passes, and a space, a dot or a non-ASCII letter is refused.
  for (const auto& c : ids) EXPECT_EQ(safe_id(c.text, c.prefix), c.ok) << c.text;

  // Only "workspaces/" followed by exactly one component starting with "bfs-" passes; a trailing
  // or leading slash, a doubled slash, "..", another folder name or extra depth fail.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"workspaces/bfs-abc", true}, {"workspaces/bfs-", true},      {"workspaces/bfs-abc/", false},
      {"/workspaces/bfs-abc", false}, {"workspaces//bfs-abc", false}, {"workspaces/..", false},
      {"workspaces/abc", false},     {"workspace/bfs-abc", false},   {"workspaces", false},
      {"workspaces/bfs-a/b", false},
  };
  for (const auto& [text, ok] : paths) {
    auto r = relative_workspace_path(text);
    EXPECT_EQ(r.ok(), ok) << text;
    if (ok) EXPECT_EQ(r.value(), fs::path(text));
    else EXPECT_EQ(r.error(), "Chemin relatif du workspace invalide.");
  }
}

TEST(CanonicalText, LineEndsBecomeLineFeeds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"a\n\rb\r", "a\n\nb\n"}, {"plain\n", "plain\n"}};
  // A CRLF pair and a lone CR each become one LF: "a\r\r\nb" is a lone CR then a pair, giving two
  // LFs, and "\n\r" is an LF then a lone CR, giving two as well.
  for (const auto& [in, want] : cases) EXPECT_EQ(canonical_text_bytes(in), want);
}

// A folder holding the four workspace files.
fs::path make_workspace(const fs::path& at, const std::string& contract = "{}") {
  // The contract defaults to "{}", the bytes the expected digest below is built from.
  fs::create_directories(at);
  write_bytes(at / "game.js", "g");
  write_bytes(at / "index.html", "i");
  write_bytes(at / "styles.css", "s");
  write_bytes(at / kRunContractFile, contract);
  return at;
}

TEST(WorkspaceDigest, DigestsExactlyTheFourRegularFiles) {
  testkit::TempDir tmp;
  const fs::path a = make_workspace(tmp.path() / "a"), b = make_workspace(tmp.path() / "b");
  // The digest is SHA-256 over one "name:sha256(content)" line per file in byte order, so
  // ".veltrano-run-contract.json" sorts before "game.js"; folders a and b differ only by path and
  // share it, so the path is not part of it.
  const std::string want = sha256_hex(".veltrano-run-contract.json:" + sha256_hex("{}") + "\ngame.js:" + sha256_hex("g") +
                                      "\nindex.html:" + sha256_hex("i") + "\nstyles.css:" + sha256_hex("s") + "\n");
  EXPECT_EQ(workspace_digest(a).value(), want);
  EXPECT_EQ(workspace_digest(b).value(), want);
  for (const char* name : {"game.js", "index.html", "styles.css", ".veltrano-run-contract.json"}) {
    SCOPED_TRACE(name);
    const fs::path c = make_workspace(tmp.path() / (std::string("c-") + name));
    // Appending one byte to any single file changes the digest, so every file's content counts.
    write_bytes(c / name, read_bytes(c / name) + "!");
    EXPECT_NE(workspace_digest(c).value(), want);
  }

  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
    const char* want;
  };
  // An extra or missing regular file is unexpected content, while a sub-folder or a link is a
  // forbidden entry even when the link points at the right bytes; the non-UTF-8 case removes
  // game.js first so four entries remain and only the name is at fault.
  const std::vector<Case> cases = {
      {"fifth file", [](const fs::path& w) { write_bytes(w / "extra.txt", "x"); }, "Contenu du workspace Brightfold inattendu."},
      {"missing file", [](const fs::path& w) { fs::remove(w / "styles.css"); }, "Contenu du workspace Brightfold inattendu."},
      {"sub-folder", [](const fs::path& w) { fs::create_directory(w / "assets"); }, "Le workspace contient une entree non autorisee."},
      {"link named game.js",
       [](const fs::path& w) {
         // The real file is placed beside the workspace, not inside it, so the link is the only
         // change to the folder's entries.
         write_bytes(w.parent_path() / (w.filename().string() + "-real.js"), "g");
         fs::remove(w / "game.js");
         fs::create_symlink(w.parent_path() / (w.filename().string() + "-real.js"), w / "game.js");
       },
       "Le workspace contient une entree non autorisee."},
      {"name not UTF-8", [](const fs::path& w) { fs::remove(w / "game.js"); write_bytes(w / "g\xff.js", "g"); },
       "Nom de fichier sandbox non UTF-8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path w = make_workspace(tmp.path() / (std::string("bad-") + c.name));
    c.damage(w);
    auto r = workspace_digest(w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // A missing folder is reported with this prefix followed by the system's error text.
  EXPECT_EQ(workspace_digest(tmp.path() / "none").error().rfind("Workspace Brightfold illisible: ", 0), 0u);
}

TEST(Integrity, SignsObjectsAndChecksTheStoredDigestExactly) {
  // Only JSON objects can be signed; an array is refused.
  EXPECT_EQ(sign_document(Json::array()).error(), "Document sandbox Brightfold invalide.");
  Json doc = sign_document(Json{{"b", 1}, {"a", "x"}, {"integrity", "old"}}).value();
  // The digest covers the document without its integrity field, and key order does not matter: {b,
  // a} signs as {a, b}, and the old "integrity" value is replaced rather than hashed.
  EXPECT_EQ(doc["integrity"]["digest"], canonical_sha256(Json{{"a", "x"}, {"b", 1}}));
  EXPECT_EQ(doc["integrity"]["scope"], "canonical_document_without_integrity");
  // The second argument is spliced into each sentence, and on success the stored digest is
  // returned.
  EXPECT_EQ(verify_integrity(doc, "du recu sandbox").value(), doc["integrity"]["digest"]);

  // Uppercasing keeps 64 valid hex digits, so the mismatch shows the digest is compared exactly; a
  // wrong length, non-hex letters or a number are refused as malformed before any comparison.
  std::string upper = doc["integrity"]["digest"];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    Json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"upper case", upper, "Empreinte du recu sandbox incoherente."},
      {"63 digits", upper.substr(1), "Empreinte du recu sandbox absente ou invalide."},
      {"not hex", std::string(64, 'g'), "Empreinte du recu sandbox absente ou invalide."},
      {"number", 5, "Empreinte du recu sandbox absente ou invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = doc;
    d["integrity"]["digest"] = c.value;
    EXPECT_EQ(verify_integrity(d, "du recu sandbox").error(), c.want);
  }
  Json changed = doc;
  changed["b"] = 2;
  // Changing a signed field while keeping the digest gives the mismatch sentence, worded from the
  // second argument.
  EXPECT_EQ(verify_integrity(changed, "du manifeste sandbox").error(), "Empreinte du manifeste sandbox incoherente.");
}

}  // namespace
}  // namespace torvane::brightfold_sandbox
