// The run kit: marker lines, the submission digest against a real
// `sha256sum` pipeline, the reference submission check, private folders,
// identifiers, member sets, consent and signing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/fake_app.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_runner {
namespace {

namespace fs = std::filesystem;
using testkit::write_text;

// lstat reports the path itself even when it is a link, and 07777 keeps the permission and special
// bits. A path that lstat cannot read comes back as mode 0, since the struct starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// marker_lines keeps every pair in order, duplicates included. Each line is trimmed as a whole and
// split at its first "=". The value is trimmed again, but the key is kept as written ("b " here),
// and a line without "=" is dropped. This differs from the isolation marker_map, which trims keys
// and keeps only the last duplicate.
TEST(Markers, ReadingRuleKeepsKeysAsWrittenAndValuesTrimmed) {
  // a=1; "b = 2"; " a=3 \r"; "=x"; a line without "=".
  const std::string out = "a=1\nb = 2\n a=3 \r\n=x\nno equals sign";
  const std::vector<std::pair<std::string, std::string>> lines = {{"a", "1"}, {"b ", "2"}, {"a", "3"}, {"", "x"}};
  EXPECT_EQ(marker_lines(out), lines);
  EXPECT_TRUE(marker_lines("").empty());
  EXPECT_EQ(marker_lines("k=v\n\n").size(), 1u);  // a trailing empty piece is no line
}

// marker_value returns the trimmed value of the first line whose key is exactly worker_marker;
// later duplicates are ignored.
TEST(Markers, WorkerMarkerIsTheFirstExactKey) {
  EXPECT_EQ(marker_value("worker_marker =ok\n"), std::nullopt);  // the key ends in a space
  EXPECT_EQ(marker_value("   worker_marker=ok   \n"), "ok");
  EXPECT_EQ(marker_value("x=1\nworker_marker=first\nworker_marker=second"), "first");
  EXPECT_EQ(marker_value("nothing here"), std::nullopt);
}

// The files are written and hashed in an unsorted order, while the script walks a fixed
// byte-ordered list that starts with the dot file. Equality therefore shows that submission_digest
// orders the name and hash pairs itself before hashing them.
TEST(Digest, EqualsTheShellPipelineOfTheScripts) {
  testkit::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"styles.css", "body{}"}, {".veltrano-run-contract.json", "{}\n"}, {"game.js", ""}, {"index.html", "<p>é</p>"}};
  std::vector<std::pair<std::string, std::string>> hashes;
  for (const auto& [name, bytes] : files) {
    write_text(dir.path() / name, bytes);
    hashes.emplace_back(name, sha256_bytes(bytes));
  }
  // Each line is the name, a colon, the file's hex SHA-256 and a newline. The lines are hashed
  // together, and cut leaves a trailing newline, hence the "\n" added before comparing. index.html
  // holds a non-ASCII character so that bytes are hashed as written.
  const std::string script = "cd '" + dir.path().string() +
                             "' && for f in .veltrano-run-contract.json game.js index.html styles.css; do printf "
                             "'%s:%s\\n' \"$f\" \"$(sha256sum \"$f\" | cut -d ' ' -f 1)\"; done | sha256sum | cut -d "
                             "' ' -f 1";
  Command c;
  c.program = "sh";
  c.args = {"-c", script};
  auto r = command_output_with_timeout(c, std::chrono::seconds(10), "sha256sum");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(submission_digest(hashes) + "\n", r->stdout_bytes);
  EXPECT_EQ(sha256_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// isolated_command runs the script with sh -lc, a login shell, inside the given folder. It neither
// clears nor adds environment variables.
TEST(Command, IsolatedCommandIsALoginShellInTheRunFolder) {
  const Command c = isolated_command("/run/folder", "echo hi");
  EXPECT_EQ(c.program, "sh");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-lc", "echo hi"}));
  EXPECT_EQ(c.cwd, fs::path("/run/folder"));
  EXPECT_FALSE(c.env_clear);
  EXPECT_TRUE(c.env_set.empty());
}

// A reference submission after the worker, for seed 42.
void reference_workspace(const fs::path& w, uint64_t seed = 42) {
  // Builds the six files a valid submission holds for the seed. The marker built from the seed
  // must appear both in the worker result and inside game.js.
  fs::create_directories(w);
  const std::string marker = "brightfold-reference-pilot-v1:" + std::to_string(seed);
  write_text(w / ".veltrano-pilot-input", std::to_string(seed));
  write_text(w / ".veltrano-run-contract.json", "{}");
  // The newline and blanks after the marker are tolerated, since the clean case passes.
  write_text(w / ".veltrano-worker-result", marker + "\n  ");
  write_text(w / "game.js", "\"use strict\";\n/* " + marker + " */\n");
  write_text(w / "index.html", "<!doctype html>");
  write_text(w / "styles.css", "body{}");
}

// Each case starts from a clean reference workspace and applies one change. An empty want means
// the check must pass and report the same byte total and digest that the test computes itself.
TEST(ReferenceSubmission, HostCheckTable) {
  const std::string topology = "Topologie ou taille de soumission Brightfold invalide.";
  const std::string forbidden = "La soumission contient une entree non autorisee.";
  const std::string marker = "Marqueur de sortie du worker Brightfold invalide.";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    uint64_t seed;
    std::string want;  // "" : passes
  };
  // Returns a change that fills styles.css so that all entries in the folder total exactly the
  // given bytes. The cases around 2 MiB show that the limit covers the whole submission and is
  // inclusive.
  auto pad_to = [](uint64_t total) {
    return [total](const fs::path& w) {
      uint64_t others = 0;
      for (const auto& e : fs::directory_iterator(w))
        if (e.path().filename() != "styles.css") others += fs::file_size(e.path());
      write_text(w / "styles.css", std::string(total - others, 'x'));
    };
  };
  // A wrong file count gives the topology sentence. A sub-folder adds a seventh entry yet gets the
  // forbidden sentence, so entry kinds are checked before the count.
  const std::vector<Case> cases = {
      {"clean", nullptr, 42, ""},
      {"seventh file", [](const fs::path& w) { write_text(w / "extra.txt", "x"); }, 42, topology},
      {"missing file", [](const fs::path& w) { fs::remove(w / "index.html"); }, 42, topology},
      {"sub-folder", [](const fs::path& w) { fs::create_directory(w / "assets"); }, 42, forbidden},
      {"link named game.js",
       [](const fs::path& w) {
         // The real file moves above the workspace, so the link keeps the entry count at six and
         // points outside.
         fs::rename(w / "game.js", w.parent_path() / "real-game.js");
         fs::create_symlink(w.parent_path() / "real-game.js", w / "game.js");
       },
       42, forbidden},
      {"fifo", [](const fs::path& w) { ::mkfifo((w / "pipe").c_str(), 0600); }, 42, forbidden},
      {"non UTF-8 name", [](const fs::path& w) { write_text(w / std::string("bad\xff"), "x"); }, 42,
       "Nom de soumission non UTF-8."},
      {"exactly 2 MiB", pad_to(2097152), 42, ""},
      {"one byte more", pad_to(2097153), 42, topology},
      {"other seed", nullptr, 43, marker},
      {"marker missing from game.js", [](const fs::path& w) { write_text(w / "game.js", "x"); }, 42, marker},
      {"worker result not UTF-8",
       [](const fs::path& w) { write_text(w / ".veltrano-worker-result", "\xff"); }, 42,
       "Preuve worker illisible: contenu non UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const fs::path w = dir.path() / "workspace";
    reference_workspace(w);
    if (c.change) c.change(w);
    auto r = validate_submission(w, c.seed);
    // The expected total and digest are recomputed here from reference_submission_files().
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      uint64_t total = 0;
      std::vector<std::pair<std::string, std::string>> hashes;
      for (const auto& name : reference_submission_files()) {
        std::ifstream in(w / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        total += bytes.size();
        hashes.emplace_back(name, sha256_bytes(bytes));
      }
      EXPECT_EQ(r->total_bytes, total);
      EXPECT_EQ(r->submission_digest, submission_digest(hashes));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(ReferenceSubmission, AnEntrySwappedAfterTheListingIsNotFollowed) {
  // The listing saw a regular file; the read finds a link or a FIFO in its
  // place (as a process on the host could arrange between the two).
  testkit::TempDir dir;
  const fs::path w = dir.path() / "workspace";
  reference_workspace(w);
  write_text(dir.path() / "secret", "host file");
  const auto& m = reference_submission_messages();
  fs::remove(w / "game.js");
  fs::create_symlink(dir.path() / "secret", w / "game.js");
  // A link put in place of a listed file is refused with the forbidden-entry sentence instead of
  // being read, so the secret's content is not returned.
  auto link = read_submission_file(w, "game.js", kReferenceSubmissionLimit, m, "Fichier de soumission illisible: ", false);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), m.forbidden_entry);
  fs::remove(w / "game.js");
  ASSERT_EQ(::mkfifo((w / "game.js").c_str(), 0600), 0);
  // A FIFO in the same place is refused the same way.
  auto fifo = read_submission_file(w, "game.js", kReferenceSubmissionLimit, m, "Fichier de soumission illisible: ", false);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), m.forbidden_entry);
  // Grown past the limit since the listing: refused like an oversized listing.
  write_text(w / "index.html", std::string(100, 'x'));
  // With a limit of 99, a 100-byte file gets the topology sentence.
  auto big = read_submission_file(w, "index.html", 99, m, "Fichier de soumission illisible: ", false);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), m.topology);
}

// Sets the process umask for a scope and restores the old one on destruction. The umask is
// process-wide, so leaving it changed would affect later tests.
class Umask {
 public:
  explicit Umask(mode_t m) : saved_(::umask(m)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Under both the most open and the most closed umask the folders end at exactly 0700, so the mode
// is set explicitly rather than left to the umask. create_private_directory refuses an existing
// folder. ensure_private_directory accepts one, leaves it at 0700, and creates missing parents.
TEST(PrivateDirectories, ExactlyOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{000}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    Umask scoped(mask);
    testkit::TempDir dir;
    const fs::path run = dir.path() / "root" / "run";
    ASSERT_TRUE(create_private_directory(run).ok());
    EXPECT_EQ(mode_of(run), 0700u);
    EXPECT_EQ(create_private_directory(run).error(), "Le dossier du pilote Brightfold doit etre neuf.");
    ASSERT_TRUE(ensure_private_directory(dir.path() / "root").ok());
    EXPECT_EQ(mode_of(dir.path() / "root"), 0700u);
    ASSERT_TRUE(ensure_private_directory(dir.path() / "fresh" / "root").ok());
    EXPECT_EQ(mode_of(dir.path() / "fresh" / "root"), 0700u);
  }
}

// Both functions refuse a link to a folder and a plain file, each with its own sentence. A
// dangling link is not followed: creation fails with the prefixed error, and the link's target is
// never created.
TEST(PrivateDirectories, LinksAndFilesAreRefused) {
  testkit::TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, dir.path() / "link");
  write_text(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(ensure_private_directory(dir.path() / "link").error(), "La racine du runner Brightfold n'est pas fiable.");
  EXPECT_EQ(ensure_private_directory(dir.path() / "file").error(), "La racine du runner Brightfold n'est pas fiable.");
  EXPECT_EQ(create_private_directory(dir.path() / "link").error(), "Le dossier du pilote Brightfold doit etre neuf.");
  EXPECT_EQ(create_private_directory(dir.path() / "file").error(), "Le dossier du pilote Brightfold doit etre neuf.");
  const auto dangling = create_private_directory(dir.path() / "dangling");
  ASSERT_FALSE(dangling.ok());
  // rfind at 0 checks only that the message starts with the prefix; the rest is not compared.
  EXPECT_EQ(dangling.error().rfind("Creation du pilote Brightfold impossible: ", 0), 0u) << dangling.error();
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // A run root that cannot be created has its own sentence.
  const auto root = ensure_private_directory(dir.path() / "dangling");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Creation de la racine Brightfold impossible: ", 0), 0u) << root.error();
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// Default rules allow up to 80 bytes in total, prefix included, refuse dots and non-ASCII bytes,
// and accept the bare prefix. In explicit rules, the first value acts as a minimum length and the
// last lists extra allowed characters, as the hs- and wsr- cases show.
TEST(Identifiers, SafeIdRules) {
  const std::string hex24 = "0123456789abcdef01234567";
  struct Case {
    std::string id;
    std::string prefix;
    SafeIdRules rules;
    bool want;
  };
  const std::vector<Case> cases = {
      {"bfp-" + hex24, "bfp-", {}, true},
      {"bfp-" + std::string(76, 'a'), "bfp-", {}, true},   // 80 bytes
      {"bfp-" + std::string(77, 'a'), "bfp-", {}, false},  // 81 bytes
      {"bfp-a.b", "bfp-", {}, false},
      {"bfp-caf\xc3\xa9", "bfp-", {}, false},
      {"bfsb-" + hex24, "bfp-", {}, false},
      {"bfp-", "bfp-", {}, true},
      {"wsr-a.b:c", "wsr-", {0, 80, "_-.:"}, true},  // another module's rules
      {"wsr-a b", "wsr-", {0, 80, "_-.:"}, false},
      {"hs-", "hs-", {3, 80, "_-"}, true},
      {"h", "", {3, 80, "_-"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_id(c.id, c.prefix, c.rules), c.want) << c.id;
}

// exact_keys wants an object with exactly the listed members, in any order. A missing or extra
// member gives the same sentence, both sentences are built around the label, and KeyMessages
// replaces them.
TEST(Documents, ExactKeysAndSigning) {
  EXPECT_EQ(exact_keys(Json(nullptr), {"a"}, "benchmark").error(), "Objet benchmark absent.");
  EXPECT_EQ(exact_keys(Json{{"a", 1}, {"b", 2}}, {"a"}, "benchmark").error(), "Champs benchmark inattendus.");
  EXPECT_EQ(exact_keys(Json::object(), {"a"}, "benchmark").error(), "Champs benchmark inattendus.");
  EXPECT_TRUE(exact_keys(Json{{"b", 1}, {"a", 2}}, {"a", "b"}, "benchmark").ok());
  EXPECT_EQ(exact_keys(Json(1), {"a"}, KeyMessages{"Pas objet.", "Pas ces champs."}).error(), "Pas objet.");

  // Signing twice gives the same document, so the integrity member is left out of what is hashed.
  // The digest is the canonical hash of the document without it, with keys sorted at every level.
  Json doc = {{"z", 1}, {"a", {{"y", true}}}};
  ASSERT_TRUE(sign_document(doc).ok());
  const Json once = doc;
  ASSERT_TRUE(sign_document(doc).ok());
  EXPECT_EQ(doc, once);
  // write_json prints the integrity members in key order, so the whole string can be compared.
  EXPECT_EQ(write_json(doc["integrity"]),
            "{\"algorithm\":\"SHA-256\",\"canonicalization\":\"recursive-key-sort-json-v1\",\"digest\":\"" +
                canonical_sha256(Json{{"a", {{"y", true}}}, {"z", 1}}) +
                "\",\"scope\":\"canonical_document_without_integrity\"}");
  Json not_object = Json::array();
  EXPECT_EQ(sign_document(not_object).error(), "Resultat du runner Brightfold invalide.");
}

// Each permission must be the JSON boolean itself and the scope the exact v1 string. A string
// "true", 1, 0 or null is refused like a wrong value.
TEST(Documents, ConsentIsTypedExactly) {
  const Json good = {{"confirmed", true}, {"scope", "reference_worker_pilot_v1"}, {"network_access", false},
                     {"paid_api_allowed", false}, {"candidate_cli_allowed", false}};
  const std::string refused = "Consentement du pilote Brightfold absent ou trop large.";
  EXPECT_TRUE(validate_consent(good).ok());
  Json extra = good;
  extra["note"] = "x";
  EXPECT_TRUE(validate_consent(extra).ok());  // other members are the result validator's business
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{{"confirmed", "true"},
                                                                            {"confirmed", 1},
                                                                            {"scope", "reference_worker_pilot_v2"},
                                                                            {"network_access", true},
                                                                            {"paid_api_allowed", 0},
                                                                            {"candidate_cli_allowed", nullptr}}) {
    Json c = good;
    c[key] = value;
    EXPECT_EQ(validate_consent(c).error(), refused) << key << "=" << write_json(value);
  }
  Json missing = good;
  missing.erase("scope");
  EXPECT_EQ(validate_consent(missing).error(), refused);
  // A non-object is refused with the same sentence.
  EXPECT_EQ(validate_consent(Json("consent")).error(), refused);
}

// Two nonces of size 16 must differ. The clock check only rules out seconds, which would be about
// a thousand times smaller.
TEST(Documents, NoncesAreFreshAndTimeIsMilliseconds) {
  auto a = random_nonce(), b = random_nonce();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(a.value(), b.value());
  const uint64_t t = unix_ms();
  EXPECT_GT(t, 1700000000000u);
}

}  // namespace
}  // namespace torvane::brightfold_runner
