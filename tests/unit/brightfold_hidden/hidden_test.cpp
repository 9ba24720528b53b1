// The holdout without a browser: the run failure sentences, the evidence
// claim and its match with the material, the refusals before anything runs,
// the controller's placeholders, private files, and the script's own exits
// when bubblewrap or Chromium cannot be found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/fake_app.hpp"
#include "lib/process.hpp"

namespace torvane::brightfold_hidden {
namespace {

namespace fs = std::filesystem;

// A 64-character lower-hex submission digest ("ab12" followed by 60 'c'), shared by evidence() and
// every validator call.
const std::string kDigest = "ab12" + std::string(60, 'c');

// Three seeds and five private checks, matching hidden_seeds_total 3 and private_checks_total 5 in
// evidence(). The suite id and digest also match, so the pair validates as it stands.
brightfold_vault::HiddenSuiteMaterial material(std::vector<uint64_t> seeds = {123457, 98765, 4000000000}) {
  brightfold_vault::HiddenSuiteMaterial m;
  m.suite_id = "hs-0123456789abcdef01234567";
  m.suite_digest = std::string(64, 'd');
  m.receipt_digest = std::string(64, 'e');
  m.hidden_seeds = std::move(seeds);
  m.private_checks_total = 5;
  return m;
}

// A record as evaluate_hidden_browser writes it.
Json evidence() {
  // Every value here is coherent: 3 seeds, 5 of 5 checks, 3 viewports, a duration inside the
  // accepted range, and each flag as the claim check wants it. Each claim case changes exactly one
  // field.
  return Json::parse(R"({
    "attestation_digest": ")" + std::string(64, 'a') + R"(",
    "browser_family": "chromium", "browser_origin": "system",
    "check_families_public_in_source": true, "controller_kind": "trusted_local_holdout_controller_v1",
    "duration_ms": 14210, "execution_copy_ephemeral": true, "hidden_seeds_returned": false,
    "hidden_seeds_total": 3, "independent_process": true, "kind": "chromium_hidden_holdout_gate_v1",
    "network_namespace_enforced": true, "observations_returned": false, "paths_returned": false,
    "private_check_ids_returned": false, "private_checks_passed": 5, "private_checks_total": 5,
    "runtime_seed_inputs_injected": true, "same_user_process_isolation_enforced": false,
    "screenshots_returned": false, "started": true,
    "submission_digest": ")" + kDigest + R"(", "succeeded": true,
    "suite_digest": ")" + std::string(64, 'd') + R"(", "suite_id": "hs-0123456789abcdef01234567",
    "timed_out": false, "vault_encrypted_at_rest": false, "vault_file_mounted": false,
    "viewports_total": 3, "worker_generation_completed_before_suite_read": true,
    "workspace_read_only": true})");
}

TEST(RunFailure, SentencesForEachOutcome) {
  std::string thirty;
  // Thirty words with two spaces between them, and a newline and tab after every seventh word (i =
  // 7, 14, 21, 28).
  for (int i = 1; i <= 30; ++i) thirty += "w" + std::to_string(i) + (i % 7 ? "  " : "\n\t");
  std::string first24;
  // The expected quote: only the first 24 words, joined by single spaces, so the whitespace runs
  // collapse and words 25 to 30 are dropped.
  for (int i = 1; i <= 24; ++i) first24 += (i > 1 ? " " : "") + ("w" + std::to_string(i));
  const struct {
    std::string stderr_bytes;
    bool timed_out;
    std::string sentence;
  } cases[] = {
      // The time-out wins over whatever the script printed.
      {"hidden_error=chromium_runtime_missing\n", true, "L'evaluateur holdout Brightfold a depasse son timeout."},
      {"hidden_error=chromium_runtime_missing\n", false,
       "Chromium headless manque dans Linux/WSL pour le holdout Brightfold."},
      {"x hidden_error=bubblewrap_missing\n", false,
       "Bubblewrap manque dans Linux/WSL. Le holdout ne sera pas execute sans isolation."},
      {thirty, false, "L'evaluateur holdout Brightfold a refuse la soumission: " + first24},
      {"hidden_error=browser_failed_desktop\n[0101/000000:ERROR] boom\n", false,
       "L'evaluateur holdout Brightfold a refuse la soumission: hidden_error=browser_failed_desktop "
       "[0101/000000:ERROR] boom"},
      {" \n\t ", false, "L'evaluateur holdout Brightfold a refuse la soumission."},
      {"", false, "L'evaluateur holdout Brightfold a refuse la soumission."},
      // Bytes that are not UTF-8 are read leniently.
      {"refus \xff\xfe fin", false, "L'evaluateur holdout Brightfold a refuse la soumission: refus \xEF\xBF\xBD\xEF\xBF\xBD fin"},
  };
  // The cases show the rules: a time-out wins, a known hidden_error token is found even after
  // other text, unknown text is quoted up to 24 words, and blank stderr gives the bare sentence
  // with a period.
  for (const auto& c : cases) EXPECT_EQ(run_failure(c.stderr_bytes, c.timed_out), c.sentence) << c.stderr_bytes;
}

TEST(EvidenceClaim, AcceptsTheRecordAndRefusesEachDeparture) {
  ASSERT_TRUE(validate_hidden_browser_evidence_claim(evidence(), kDigest).ok());
  const std::string incoherent = "Preuve holdout Brightfold incoherente.";
  const struct {
    const char* name;
    std::function<void(Json&)> change;
    std::string sentence;  // empty: accepted
  } cases[] = {
      {"not an object", [](Json& e) { e = Json::array(); }, "Preuve holdout absente."},
      {"null", [](Json& e) { e = nullptr; }, "Preuve holdout absente."},
      {"an extra key", [](Json& e) { e["note"] = "harmless"; }, "Champs de preuve holdout inattendus."},
      {"a missing key", [](Json& e) { e.erase("paths_returned"); }, "Champs de preuve holdout inattendus."},
      {"duration 0", [](Json& e) { e["duration_ms"] = 0; }, incoherent},
      {"duration 60001", [](Json& e) { e["duration_ms"] = 60001; }, incoherent},
      {"duration 60000", [](Json& e) { e["duration_ms"] = 60000; }, ""},
      {"duration 1", [](Json& e) { e["duration_ms"] = 1; }, ""},
      {"2 seeds", [](Json& e) { e["hidden_seeds_total"] = 2; }, incoherent},
      {"17 seeds", [](Json& e) { e["hidden_seeds_total"] = 17; }, incoherent},
      {"16 seeds", [](Json& e) { e["hidden_seeds_total"] = 16; }, ""},
      {"5.0 for 5", [](Json& e) { e["private_checks_passed"] = Json::parse("5.0"); }, incoherent},
      {"5 as text", [](Json& e) { e["private_checks_total"] = "5"; }, incoherent},
      {"an exponent", [](Json& e) { e["duration_ms"] = Json::parse("1e3"); }, incoherent},
      {"a sign", [](Json& e) { e["viewports_total"] = Json::parse("-3"); }, incoherent},
      {"private checks 4", [](Json& e) { e["private_checks_passed"] = 4; }, incoherent},
      {"3 viewports as 2", [](Json& e) { e["viewports_total"] = 2; }, incoherent},
      {"suite id HS-", [](Json& e) { e["suite_id"] = "HS-0123"; }, incoherent},
      {"suite id hs- alone", [](Json& e) { e["suite_id"] = "hs-"; }, ""},
      {"suite id of 64 bytes", [](Json& e) { e["suite_id"] = "hs-" + std::string(61, 'x'); }, ""},
      {"suite id of 65 bytes", [](Json& e) { e["suite_id"] = "hs-" + std::string(62, 'x'); }, incoherent},
      {"suite id with a dot", [](Json& e) { e["suite_id"] = "hs-a.b"; }, incoherent},
      {"upper-case suite digest", [](Json& e) { e["suite_digest"] = std::string(64, 'D'); }, ""},
      {"attestation of 63", [](Json& e) { e["attestation_digest"] = std::string(63, 'a'); }, incoherent},
      {"attestation not hex", [](Json& e) { e["attestation_digest"] = std::string(64, 'g'); }, incoherent},
      {"other submission", [](Json& e) { e["submission_digest"] = std::string(64, '0'); }, incoherent},
      {"playwright cache", [](Json& e) { e["browser_origin"] = "playwright_cache"; }, ""},
      {"unknown origin", [](Json& e) { e["browser_origin"] = "download"; }, incoherent},
      {"claims isolation", [](Json& e) { e["same_user_process_isolation_enforced"] = true; }, incoherent},
      {"claims encryption", [](Json& e) { e["vault_encrypted_at_rest"] = true; }, incoherent},
      {"returns seeds", [](Json& e) { e["hidden_seeds_returned"] = true; }, incoherent},
      {"flag as 0", [](Json& e) { e["paths_returned"] = 0; }, incoherent},
      {"other kind", [](Json& e) { e["kind"] = "chromium_visible_gameplay_gate"; }, incoherent},
  };
  // Each case starts from a fresh record. Accepted ranges: duration_ms from 1 to 60000,
  // hidden_seeds_total from 3 to 16, and suite_id as "hs-" plus up to 61 characters, with no upper
  // case and no dot.
  for (const auto& c : cases) {
    Json e = evidence();
    c.change(e);
    // Numbers must be plain non-negative integers, so 5.0, "5", 1e3 and -3 are refused. The suite
    // digest may be upper case, but the attestation must be 64 hex. submission_digest must equal
    // kDigest.
    const Status s = validate_hidden_browser_evidence_claim(e, kDigest);
    if (c.sentence.empty())
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    else
      EXPECT_EQ(s.ok() ? "" : s.error(), c.sentence) << c.name;
  }
}

TEST(EvidenceMaterial, TheRecordMustMatchTheSuiteItWasMadeWith) {
  const std::string mismatch = "Preuve holdout et vault Brightfold incoherents.";
  // The unchanged pair is accepted, so each refusal below comes from its one change.
  EXPECT_TRUE(validate_hidden_browser_evidence(evidence(), kDigest, material()).ok());
  const struct {
    const char* name;
    std::function<void(brightfold_vault::HiddenSuiteMaterial&)> change;
  } cases[] = {
      {"another suite", [](auto& m) { m.suite_id = "hs-other"; }},
      {"another suite digest", [](auto& m) { m.suite_digest = std::string(64, 'f'); }},
      {"four seeds", [](auto& m) { m.hidden_seeds.push_back(7); }},
      {"six private checks", [](auto& m) { m.private_checks_total = 6; }},
  };
  // The suite id, the suite digest, the seed count (4 against the recorded 3) and
  // private_checks_total must each agree with the record.
  for (const auto& c : cases) {
    auto m = material();
    c.change(m);
    const Status s = validate_hidden_browser_evidence(evidence(), kDigest, m);
    EXPECT_EQ(s.ok() ? "" : s.error(), mismatch) << c.name;
  }
  // The claim is checked first.
  Json e = evidence();
  // A record that fails its own claim gets the claim's sentence, not the mismatch one, so the
  // claim is checked before the material.
  e["duration_ms"] = 0;
  EXPECT_EQ(validate_hidden_browser_evidence(e, kDigest, material()).error(), "Preuve holdout Brightfold incoherente.");
}

TEST(Evaluate, InvalidMaterialIsRefusedBeforeAnyFolderIsMade) {
  testkit::TempDir tmp;
  const struct {
    const char* name;
    std::string digest;
    std::function<void(brightfold_vault::HiddenSuiteMaterial&)> change;
  } cases[] = {
      {"two seeds", kDigest, [](auto& m) { m.hidden_seeds.pop_back(); }},
      {"short submission digest", kDigest.substr(1), [](auto&) {}},
      {"submission digest not hex", std::string(64, 'z'), [](auto&) {}},
      {"short suite digest", kDigest, [](auto& m) { m.suite_digest.pop_back(); }},
      {"receipt digest not hex", kDigest, [](auto& m) { m.receipt_digest = std::string(64, '-'); }},
      {"four private checks", kDigest, [](auto& m) { m.private_checks_total = 4; }},
  };
  // Every bad input gets the same sentence and no hidden folder appears, so validation comes
  // before any folder is made. Two seeds, a 63-character or non-hex digest and four private checks
  // are all refused.
  for (const auto& c : cases) {
    auto m = material();
    c.change(m);
    auto r = evaluate_hidden_browser(tmp.path(), c.digest, m);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "Materiel holdout Brightfold invalide.") << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / kHiddenFolder)) << c.name;
  }
}

TEST(Evaluate, AnExistingHiddenEvaluationEntryIsRefusedAndKept) {
  testkit::TempDir tmp;
  // A file, a folder and a dangling link are each "something at that path".
  for (const char* name : {"a", "b", "c"}) fs::create_directories(tmp.path() / name);
  std::ofstream(tmp.path() / "a" / kHiddenFolder) << "mine";
  fs::create_directories(tmp.path() / "b" / kHiddenFolder / "inner");
  // A link to a missing target: fs::exists follows links and would report false here, yet the
  // evaluation must still refuse it.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "c" / kHiddenFolder);
  for (const char* name : {"a", "b", "c"}) {
    auto r = evaluate_hidden_browser(tmp.path() / name, kDigest, material());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Le dossier holdout Brightfold doit etre neuf.") << name;
  }
  // After the refusals each entry is untouched: the file keeps its bytes, the inner folder
  // remains, and the link is still a link.
  std::ifstream in(tmp.path() / "a" / kHiddenFolder);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "mine");
  EXPECT_TRUE(fs::exists(tmp.path() / "b" / kHiddenFolder / "inner"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "c" / kHiddenFolder));
}

TEST(Evaluate, AFolderThatCannotBeMadeGivesTheCause) {
  testkit::TempDir tmp;
  // The run folder itself does not exist, so making the hidden folder inside it fails. The error
  // starts with the sentence and carries the cause after it.
  auto r = evaluate_hidden_browser(tmp.path() / "missing-run-folder", kDigest, material());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Creation du holdout Brightfold impossible: ", 0), 0u) << r.error();
}

TEST(Controller, PlaceholdersAreReplacedOnceAndInOrder) {
  const std::string nonce(32, '1');
  const std::string token(32, '2');
  // Covers 0 and the largest uint64, 18446744073709551615.
  const std::string text = build_controller(nonce, token, {0, 17011, 18446744073709551615ULL});
  for (const char* p : {"__BRIGHTFOLD_NONCE__", "__BRIGHTFOLD_ATTESTATION__", "__BRIGHTFOLD_VISIBLE_CONTRACT__",
                        "__BRIGHTFOLD_HIDDEN_SEEDS__"})
    EXPECT_EQ(text.find(p), std::string::npos) << p;
  EXPECT_NE(text.find("\"" + nonce + "\""), std::string::npos);
  EXPECT_NE(text.find("\"" + token + "\""), std::string::npos);
  // 2^64−1 is above 2^53, so any conversion through double would change its digits.
  EXPECT_NE(text.find("[0,17011,18446744073709551615]"), std::string::npos);  // compact, every digit kept
  EXPECT_NE(text.find(std::string(brightfold_browser::visible_contract_text())), std::string::npos);
  // Each placeholder stands once in the template, so nothing else of it moves.
  const std::string_view tmpl = controller_template();
  for (const char* p : {"__BRIGHTFOLD_NONCE__", "__BRIGHTFOLD_ATTESTATION__", "__BRIGHTFOLD_VISIBLE_CONTRACT__",
                        "__BRIGHTFOLD_HIDDEN_SEEDS__"}) {
    // Searching again from at + 1 finds a second occurrence, if there is one.
    const size_t at = tmpl.find(p);
    ASSERT_NE(at, std::string_view::npos) << p;
    EXPECT_EQ(tmpl.find(p, at + 1), std::string_view::npos) << p;
  }
  // The page prelude is the visible gate's text.
  EXPECT_EQ(prelude_text(), brightfold_browser::prelude_text());
}

TEST(PrivateFiles, WrittenWholeWithMode0600AndTruncated) {
  testkit::TempDir tmp;
  const fs::path file = tmp.path() / "controller-nonce";
  // umask 0 makes the checked mode exactly what write_private_file sets. The old mask is restored
  // right after the two writes.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(write_private_file(file, std::string(5000, 'x')).ok());
  // Writing 5 bytes over 5000 must leave a 5-byte file, which shows the file is truncated and not
  // overwritten in place.
  ASSERT_TRUE(write_private_file(file, "short").ok());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 5);
  // A missing parent folder gives an error starting with the write sentence.
  auto r = write_private_file(tmp.path() / "no" / "file", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ecriture du holdout Brightfold impossible: ", 0), 0u);
  // Each call yields 32 lower-hex characters, and two calls give different values.
  const auto a = random_hex("du controleur holdout");
  const auto b = random_hex("de l'attestation holdout");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().size(), 32u);
  EXPECT_EQ(a.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.value(), b.value());
}

// The script's outer part run with a chosen environment (plain `sh -c`: a
// login shell would set PATH again).
TimedCommandOutput run_outer(const fs::path& folder, const std::vector<std::string>& env) {
  // env -i clears the environment, keeping only the given variables. The script then runs as sh -c
  // text in folder. If the command cannot be started, the test fails and an empty output is
  // returned.
  Command c;
  c.program = "/usr/bin/env";
  c.args = {"-i"};
  for (const auto& e : env) c.args.push_back(e);
  c.args.insert(c.args.end(), {"/bin/sh", "-c", std::string(hidden_script())});
  c.cwd = folder;
  auto r = command_output_with_timeout(std::move(c), std::chrono::seconds(20), "holdout test");
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : TimedCommandOutput{};
}

TEST(Script, WithoutBubblewrapExits72) {
  testkit::TempDir tmp;
  // With a PATH that points nowhere, bwrap cannot be found: exit 72, exactly one stderr line, and
  // nothing on stdout.
  const TimedCommandOutput out = run_outer(tmp.path(), {"PATH=/nonexistent"});
  EXPECT_EQ(out.status.code, 72);
  EXPECT_EQ(out.stderr_bytes, "hidden_error=bubblewrap_missing\n");
  EXPECT_EQ(out.stdout_bytes, "");
  EXPECT_EQ(run_failure(out.stderr_bytes, out.timed_out),
            "Bubblewrap manque dans Linux/WSL. Le holdout ne sera pas execute sans isolation.");
}

// With the system browsers hidden under empty folders (a private mount
// namespace) and HOME empty, the Playwright cache is not searched: exit 73.
TEST(Script, WithoutChromiumAndWithoutHomeExits73) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace (unshare -m, tmpfs)";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is missing";
  testkit::TempDir tmp;
  fs::create_directories(tmp.path() / "bin");
  fs::create_symlink("/bin/true", tmp.path() / "bin" / "bwrap");  // found by command -v, never reached
  // Marks mounts private so that tmpfs does not spread outside, mounts an empty tmpfs over each
  // browser folder that exists, then execs the holdout script given as $1.
  std::string hide = "set -eu\nmount --make-rprivate /\n";
  for (const char* dir : {"/usr/lib/chromium", "/usr/lib/chromium-browser", "/opt/google/chrome"})
    hide += std::string("if [ -d ") + dir + " ]; then mount -t tmpfs tmpfs " + dir + "; fi\n";
  hide += "exec /bin/sh -c \"$1\"\n";
  const std::string path = "PATH=" + (tmp.path() / "bin").string() + ":/usr/bin:/bin";
  // Two runs, one with HOME set to empty and one with HOME absent; both must exit with 73.
  for (const char* home : {"HOME=", ""}) {
    SCOPED_TRACE(*home ? "HOME empty" : "HOME unset");
    Command c;
    c.program = "/usr/bin/env";
    c.args = {"-i", path};
    if (*home) c.args.push_back(home);
    // After -c hide, "hide" becomes $0 and the holdout script text becomes $1.
    c.args.insert(c.args.end(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c", hide, "hide", std::string(hidden_script())});
    c.cwd = tmp.path();
    auto r = command_output_with_timeout(std::move(c), std::chrono::seconds(20), "holdout test");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().status.code, 73) << r.value().stderr_bytes;
    EXPECT_EQ(r.value().stderr_bytes, "hidden_error=chromium_runtime_missing\n");
    EXPECT_EQ(run_failure(r.value().stderr_bytes, false),
              "Chromium headless manque dans Linux/WSL pour le holdout Brightfold.");
  }
}

}  // namespace
}  // namespace torvane::brightfold_hidden
