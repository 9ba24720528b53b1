// The vault on disk: the file-state table (suite, backup, temporary sidecar),
// the write order, and the three commands as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/fake_app.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_vault {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;
using testkit::read_text;

// Uses step 31 and a caller-chosen fill, so that suite_from(1), (2) and (3) give different suites.
std::vector<unsigned char> vault_bytes_for(size_t n, unsigned char fill) {
  std::vector<unsigned char> b(32 + 8 * n);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(fill + i * 31);
  return b;
}

// A five-seed suite created at time 99, different for each fill.
Json suite_from(unsigned char fill) { return create_hidden_suite(vault_bytes_for(5, fill), 5, 99).value(); }

// Writes raw text directly, bypassing the vault's writer, so a test can plant damaged or stray
// files; any existing file is truncated.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns the permission bits, including the setuid, setgid and sticky bits. The stat result is
// not checked, so a missing file reads as 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Arguments left as nullopt stay absent, so the command applies its own defaults.
SealHiddenSuiteRequest seal_request(std::optional<uint64_t> n = std::nullopt, std::optional<bool> replace = std::nullopt) {
  return {"veltrano.brightfold_hidden_suite_seal_request.v1", kBenchmarkId, n, replace};
}

// Each instance has a fresh FakeApp and the three paths in the suite's folder. The backup and
// temporary names are the suite's file name plus .bak or .tmp. Constructing it creates no file, as
// the "empty vault" case relies on.
struct Vault {
  FakeApp app;
  fs::path suite, bak, tmp;
  Vault() {
    suite = vault_path(app).value();
    bak = suite.parent_path() / "brightfold-hidden-suite-v1.json.bak";
    tmp = suite.parent_path() / "brightfold-hidden-suite-v1.json.tmp";
  }
};

// The written text equals the pretty, key-sorted form exactly, with no trailing newline, so
// "benchmark" comes first. The file mode is 0600, and no backup or temporary file remains after a
// first write or after a replacement.
TEST(VaultFiles, WriteIsSortedPrettyPrivateAndLeavesNoSidecar) {
  Vault v;
  const Json s = suite_from(1);
  ASSERT_TRUE(write_suite_path(v.suite, s).ok());
  const std::string text = read_text(v.suite);
  EXPECT_EQ(text, write_json_pretty_sorted(s));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("{\n  \"benchmark\": {\n    \"id\""), 0u);
  EXPECT_EQ(mode_of(v.suite), 0600u);
  EXPECT_FALSE(fs::exists(v.bak));
  EXPECT_FALSE(fs::exists(v.tmp));
  // Replacing keeps the new one only.
  const Json s2 = suite_from(2);
  ASSERT_TRUE(write_suite_path(v.suite, s2).ok());
  EXPECT_EQ(read_text(v.suite), write_json_pretty_sorted(s2));
  EXPECT_FALSE(fs::exists(v.bak));
  // An invalid document is refused with the validator's contract message.
  EXPECT_EQ(write_suite_path(v.suite, Json::object()).error(), "Contrat Hidden Suite non conforme.");
}

TEST(VaultFiles, FailedWritesKeepTheOldSuite) {
  // Tests run as root: failures come from a folder where a file is expected.
  struct Case {
    const char* name;
    const char* blocked;  // "tmp" or "bak"
    std::string want;
  };
  const std::vector<Case> cases = {
      {"temporary sidecar is a folder", "tmp", "Ecriture temporaire Hidden Suite impossible: "},
      {"backup sidecar is a non-empty folder", "bak", "Ancien backup Hidden Suite impossible a retirer: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    const Json old = suite_from(1);
    ASSERT_TRUE(write_suite_path(v.suite, old).ok());
    // Adding the child "inner" makes the folder non-empty, so the writer can neither remove it nor
    // write a file at that name.
    fs::create_directories((std::string(c.blocked) == "tmp" ? v.tmp : v.bak) / "inner");
    auto r = write_suite_path(v.suite, suite_from(2));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
    // After the failed write, the old suite is byte-identical and still reads as valid.
    EXPECT_EQ(read_text(v.suite), write_json_pretty_sorted(old));
    EXPECT_TRUE(read_suite_path(v.suite).ok());
  }
}

// Only the last rename of a write fails (no file-system trick isolates it:
// whatever stands at the suite's name is first moved to the backup), through
// the write's rename step. The old suite must come back, or stay recoverable
// as the backup when putting it back fails too.
TEST(VaultFiles, FailedFinalRenamePutsTheOldSuiteBack) {
  struct Case {
    const char* name;
    bool had_suite;
    bool put_back_fails;
  };
  const std::vector<Case> cases = {
      {"replacing a suite", true, false},
      {"replacing a suite, putting it back fails too", true, true},
      {"first write", false, false},
  };
  // The destructor clears the rename hook even when an ASSERT leaves the test early, so later
  // tests never see a failing rename.
  struct Restore {
    ~Restore() { set_rename_step_for_test({}); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    const Json old = suite_from(1);
    if (c.had_suite) {
      ASSERT_TRUE(write_suite_path(v.suite, old).ok());
    }
    std::vector<std::pair<std::string, std::string>> renames;
    // Records each rename by file name. It fails tmp to suite with io_error, and, when
    // put_back_fails is set, also fails any rename from the backup with a no-space error. Every
    // other rename is really carried out.
    set_rename_step_for_test([&](const fs::path& from, const fs::path& to) -> std::error_code {
      renames.emplace_back(from.filename(), to.filename());
      if (from == v.tmp && to == v.suite) return std::make_error_code(std::errc::io_error);
      if (c.put_back_fails && from == v.bak) return std::make_error_code(std::errc::no_space_on_device);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    });
    auto r = write_suite_path(v.suite, suite_from(2));
    set_rename_step_for_test({});
    ASSERT_FALSE(r.ok());
    // The error reports the failed final rename, not a later failure to put the old suite back.
    EXPECT_EQ(r.error(), "Validation Hidden Suite impossible: " + std::make_error_code(std::errc::io_error).message());
    EXPECT_FALSE(fs::exists(v.tmp));

    // The expected order is: suite to backup, temporary to suite, then backup to suite to put the
    // old one back. A first write has only the middle rename.
    std::vector<std::pair<std::string, std::string>> want;
    const std::string suite_name = kSuiteFileName, bak = v.bak.filename(), tmp = v.tmp.filename();
    if (c.had_suite) want.emplace_back(suite_name, bak);
    want.emplace_back(tmp, suite_name);
    if (c.had_suite) want.emplace_back(bak, suite_name);
    EXPECT_EQ(renames, want);

    if (!c.had_suite) {
      EXPECT_FALSE(fs::exists(v.suite));
      EXPECT_FALSE(fs::exists(v.bak));
      auto read = read_suite_path(v.suite);
      ASSERT_TRUE(read.ok());
      // Reading an empty vault succeeds and returns an empty optional.
      EXPECT_FALSE(read->has_value());
      continue;
    }
    if (c.put_back_fails) {
      // The old suite waits as the backup; the next read restores it.
      EXPECT_FALSE(fs::exists(v.suite));
      EXPECT_EQ(read_text(v.bak), write_json_pretty_sorted(old));
    } else {
      EXPECT_FALSE(fs::exists(v.bak));
      EXPECT_EQ(read_text(v.suite), write_json_pretty_sorted(old));
    }
    // In both cases the old suite reads back unchanged with mode 0600. When the put-back failed,
    // this read is what moves the backup back into place.
    auto read = read_suite_path(v.suite);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, old);
    EXPECT_EQ(mode_of(v.suite), 0600u);
  }
}

// The suite is a non-empty folder, so removing it fails. The temporary file is still there
// afterwards, which shows clear handles the suite before the sidecar and stops at the first
// failure.
TEST(VaultCommands, FailedClearStopsAtTheFirstFileItCannotRemove) {
  Vault v;
  fs::create_directories(v.suite / "inner");
  spit(v.tmp, "x");
  auto r = clear_brightfold_hidden_suite(v.app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Suppression Hidden Suite impossible: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(v.tmp));
}

// For each case: build a fresh vault, plant files, then read. Check either the error prefix or
// whether a suite came back, then run any extra checks on the files.
TEST(VaultFiles, FileStateTable) {
  const Json good = suite_from(3);
  const std::string good_text = write_json_pretty_sorted(good);
  struct Case {
    const char* name;
    std::function<void(Vault&)> setup;
    std::string want_error;  // empty: success
    bool want_suite;
    std::function<void(Vault&)> after;
  };
  const std::vector<Case> cases = {
      {"empty vault", [](Vault&) {}, "", false, [](Vault& v) { EXPECT_FALSE(fs::exists(v.suite)); }},
      {"suite only", [&](Vault& v) { spit(v.suite, good_text); }, "", true, nullptr},
      {"backup only is restored private",
       [&](Vault& v) {
         spit(v.bak, good_text);
         // Gives the backup mode 0777, so the 0600 checked below shows that restoring sets the
         // mode instead of keeping the backup's.
         fs::permissions(v.bak, fs::perms::all);
       },
       "", true,
       [&](Vault& v) {
         // The backup was moved into place, not copied: it is gone and the suite holds its text.
         EXPECT_FALSE(fs::exists(v.bak));
         EXPECT_EQ(read_text(v.suite), good_text);
         EXPECT_EQ(mode_of(v.suite), 0600u);
       }},
      {"both: the suite wins, the backup stays",
       [&](Vault& v) {
         spit(v.suite, good_text);
         // While a suite exists, the backup is not read, so even garbage there is left untouched.
         spit(v.bak, "garbage");
       },
       "", true, [](Vault& v) { EXPECT_TRUE(fs::exists(v.bak)); }},
      {"damaged suite with a valid backup",
       [&](Vault& v) {
         // A suite that does not parse is reported as corrupt, with no fall back to the valid
         // backup, and the backup is kept as it was.
         spit(v.suite, "{");
         spit(v.bak, good_text);
       },
       "Hidden Suite locale corrompue: ", false, [&](Vault& v) { EXPECT_EQ(read_text(v.bak), good_text); }},
      {"damaged backup stays",
       [&](Vault& v) { spit(v.bak, "[1]"); }, "Contrat Hidden Suite non conforme.", false,
       [](Vault& v) {
         EXPECT_TRUE(fs::exists(v.bak));
         EXPECT_FALSE(fs::exists(v.suite));
       }},
      {"a lone temporary file is ignored", [&](Vault& v) { spit(v.tmp, good_text); }, "", false, nullptr},
      {"more than 65536 bytes, valid JSON",
       [&](Vault& v) {
         std::string big = good_text;
         // Inserting 65536 spaces after the opening brace keeps the JSON valid, so only the size
         // limit can refuse it.
         big.insert(1, std::string(65536, ' '));
         spit(v.suite, big);
       },
       "Hidden Suite locale trop volumineuse.", false, nullptr},
      {"empty file, backup not consulted",
       [&](Vault& v) {
         // An empty suite file counts as corrupt, and the backup is not used instead.
         spit(v.suite, "");
         spit(v.bak, good_text);
       },
       "Hidden Suite locale corrompue: ", false, [](Vault& v) { EXPECT_TRUE(fs::exists(v.bak)); }},
      {"a folder where the suite is expected", [](Vault& v) { fs::create_directories(v.suite); },
       "Lecture Hidden Suite impossible: ", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    c.setup(v);
    auto r = read_suite_path(v.suite);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value().has_value(), c.want_suite);
      if (c.want_suite) {
        EXPECT_EQ(canonical_json(*r.value()), canonical_json(good));
      }
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.want_error, 0), 0u) << r.error();
    }
    if (c.after) c.after(v);
  }
}

// Sealing with 3 seeds creates a 13-member suite file with mode 0600 and leaves no sidecar.
TEST(VaultCommands, SealTwiceThenReplaceThenClear) {
  Vault v;
  auto first = seal_brightfold_hidden_suite(v.app, seal_request(3));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value()["created"], true);
  EXPECT_EQ(first.value()["replaced"], false);
  EXPECT_EQ(first.value()["receipt"]["hidden_seeds_total"], 3);
  EXPECT_EQ(mode_of(v.suite), 0600u);
  // The file text is kept so the second seal can be shown to leave it byte for byte unchanged.
  const std::string file = read_text(v.suite);
  const Json stored = parse_json(file).value();
  EXPECT_EQ(stored.size(), 13u);
  EXPECT_FALSE(fs::exists(v.bak));
  EXPECT_FALSE(fs::exists(v.tmp));

  auto status = get_brightfold_hidden_suite_status(v.app);
  ASSERT_TRUE(status.ok());
  // Replies are serialised with their keys in byte order at every depth.
  for (const Json& answer : {first.value(), status.value()}) EXPECT_EQ(write_json(answer), canonical_json(answer));
  EXPECT_EQ(status.value()["exists"], true);
  // No answer holds a seed, a check id, the nonce or a path.
  for (const Json& answer : {first.value(), status.value()}) {
    const std::string text = write_json(answer);
    for (const auto& s : stored["hidden_seeds"]) EXPECT_EQ(text.find(std::to_string(s.get<uint64_t>())), std::string::npos);
    for (const auto& id : private_check_ids()) EXPECT_EQ(text.find(id), std::string::npos);
    EXPECT_EQ(text.find(stored["seal_nonce_hex"].get<std::string>()), std::string::npos);
    EXPECT_EQ(text.find(v.suite.parent_path().string()), std::string::npos);
  }

  // Without replace, an existing suite is kept: the count 7 is ignored and the same receipt is
  // returned.
  auto second = seal_brightfold_hidden_suite(v.app, seal_request(7));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value()["created"], false);
  EXPECT_EQ(second.value()["replaced"], false);
  EXPECT_EQ(second.value()["receipt"], first.value()["receipt"]);
  EXPECT_EQ(read_text(v.suite), file);

  // A replacement with the default count gives 5 seeds under a new suite_id.
  auto replaced = seal_brightfold_hidden_suite(v.app, seal_request(std::nullopt, true));
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value()["created"], true);
  EXPECT_EQ(replaced.value()["replaced"], true);
  EXPECT_EQ(replaced.value()["receipt"]["hidden_seeds_total"], 5);
  EXPECT_NE(replaced.value()["receipt"]["suite_id"], first.value()["receipt"]["suite_id"]);

  // The material holds the stored seeds and the digest of the receipt that was just returned.
  auto material = hidden_suite_material(v.app);
  ASSERT_TRUE(material.ok() && material.value().has_value());
  EXPECT_EQ(material.value()->hidden_seeds.size(), 5u);
  EXPECT_EQ(material.value()->receipt_digest, replaced.value()["receipt"]["integrity"]["digest"]);

  // A stray temporary file is removed by clear along with the suite and backup.
  spit(v.tmp, "left over");
  auto cleared = clear_brightfold_hidden_suite(v.app);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value()["exists"], false);
  EXPECT_TRUE(cleared.value()["receipt"].is_null());
  EXPECT_FALSE(fs::exists(v.suite) || fs::exists(v.bak) || fs::exists(v.tmp));
  EXPECT_FALSE(hidden_suite_material(v.app).value().has_value());
  // Clearing an empty vault succeeds again with the same answer.
  EXPECT_EQ(clear_brightfold_hidden_suite(v.app).value()["exists"], false);
}

TEST(VaultCommands, RequestChecksComeBeforeAnyFile) {
  struct Case {
    const char* name;
    SealHiddenSuiteRequest req;
    std::string want;
  };
  auto bad_schema = seal_request();
  bad_schema.schema = "x";
  auto bad_bench = seal_request();
  bad_bench.benchmark_id = "y";
  const std::vector<Case> cases = {
      {"schema", bad_schema, "Contrat de scellement Hidden Suite invalide."},
      {"benchmark", bad_bench, "Contrat de scellement Hidden Suite invalide."},
      {"count 0", seal_request(0), "Nombre de seeds prives invalide."},
      {"count 2", seal_request(2), "Nombre de seeds prives invalide."},
      {"count 17", seal_request(17, false), "Nombre de seeds prives invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    // The folder is removed so that its reappearance would show that a refused request still
    // touched the disk.
    fs::remove_all(v.suite.parent_path());
    EXPECT_EQ(seal_brightfold_hidden_suite(v.app, c.req).error(), c.want);
    EXPECT_FALSE(fs::exists(v.suite.parent_path()));
  }
  Vault v;
  // 16 is the largest count accepted.
  EXPECT_TRUE(seal_brightfold_hidden_suite(v.app, seal_request(16)).ok());
}

TEST(VaultCommands, DamagedSuiteBlocksSealingUntilCleared) {
  Vault v;
  ASSERT_TRUE(seal_brightfold_hidden_suite(v.app, seal_request()).ok());
  Json s = parse_json(read_text(v.suite)).value();
  // Changing a seed without updating suite_id breaks the identity rule.
  s["hidden_seeds"][0] = 4100000001ULL;
  spit(v.suite, write_json_pretty_sorted(s));
  // Replacing does not get past a damaged suite: both seal modes, status and material all report
  // the identity error until clear removes the file.
  for (bool replace : {false, true}) {
    auto r = seal_brightfold_hidden_suite(v.app, seal_request(std::nullopt, replace));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Identite Hidden Suite incoherente.");
  }
  EXPECT_EQ(get_brightfold_hidden_suite_status(v.app).error(), "Identite Hidden Suite incoherente.");
  EXPECT_EQ(hidden_suite_material(v.app).error(), "Identite Hidden Suite incoherente.");
  ASSERT_TRUE(clear_brightfold_hidden_suite(v.app).ok());
  EXPECT_EQ(get_brightfold_hidden_suite_status(v.app).value()["exists"], false);
}

// A lone temporary file is invisible to status, and sealing removes it.
TEST(VaultCommands, SealRemovesALoneTemporaryFile) {
  Vault v;
  spit(v.tmp, "stale");
  EXPECT_EQ(get_brightfold_hidden_suite_status(v.app).value()["exists"], false);
  ASSERT_TRUE(seal_brightfold_hidden_suite(v.app, seal_request()).ok());
  EXPECT_FALSE(fs::exists(v.tmp));
}

}  // namespace
}  // namespace torvane::brightfold_vault
