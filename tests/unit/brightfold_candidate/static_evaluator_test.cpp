// The static evaluator inside Debian's bubblewrap on tiny synthetic
// workspaces, and the judgement its callers share.
#include <gtest/gtest.h>

#include <fstream>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_candidate {
namespace {

namespace fs = std::filesystem;
using testkit::write_text;

// Each test gets a fresh temporary run folder with a candidate workspace and an empty evaluation
// folder, and is skipped when bubblewrap lacks a facility.
class StaticEvaluator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = testkit::bwrap_missing_facility()) GTEST_SKIP() << *missing;
    testkit::write_candidate_workspace(run() / "workspace");
    fs::create_directories(run() / "evaluation");
  }
  // The folder name holds a space, a single quote and a double quote, so every quoting of the path
  // on its way into the sandbox is exercised.
  fs::path run() const { return dir_.path() / "run folder 'q\""; }
  Result<TimedCommandOutput> evaluate() { return run_static_evaluator(run(), "evaluateur statique du ring guide"); }

 private:
  testkit::TempDir dir_;
};

TEST_F(StaticEvaluator, CleanSubmissionPassesWithTheHostDigest) {
  auto host = validate_submission(run() / "workspace");
  ASSERT_TRUE(host.ok()) << host.error();
  auto r = evaluate();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->status.code, 0) << r->stderr_bytes;
  // A pass prints exactly five key=value lines: the marker, the digest the evaluator computed,
  // four files, seven checks passed and read-only verified; that digest must equal the host's own
  // validate_submission digest.
  EXPECT_EQ(r->stdout_bytes, "evaluator_marker=brightfold-ollama-static-evaluator-ok\nsubmission_digest=" +
                                 host->submission_digest + "\nfiles_total=4\nchecks_passed=7\nreadonly_verified=true\n");
  // The evaluator also stores its digest followed by a newline in evaluation/submission.sha256.
  std::ifstream in(run() / "evaluation" / "submission.sha256");
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, host->submission_digest + "\n");
  // The write probe must not remain in the workspace afterwards.
  EXPECT_FALSE(fs::exists(run() / "workspace" / kStaticEvaluatorProbe));
  EXPECT_EQ(judge_static_evaluation(r, host->submission_digest), StaticVerdict::Passed);
}

TEST_F(StaticEvaluator, RefusalsByExitStatus) {
  const fs::path w = run() / "workspace";
  const auto base = testkit::candidate_texts();
  struct Case {
    const char* name;
    std::function<void()> change;
    int status;
  };
  // Exit 1 covers structure (an added dot-file, a symlink, a 399-byte page); exit 91 covers
  // forbidden content, matched regardless of case, with a space before "(", on a tag prefix like
  // <formx, and even inside CSS comments.
  const std::vector<Case> cases = {
      {"fifth dot-file", [&] { write_text(w / ".veltrano-evaluator-write-test", ""); }, 1},
      {"link", [&] { fs::create_symlink("game.js", w / "alias.js"); }, 1},
      {"page of 399 bytes", [&] { write_text(w / "index.html", base.index_html.substr(0, 399)); }, 1},
      {"URL ( in a CSS comment", [&] { write_text(w / "styles.css", base.styles_css + "/* URL (x) */\n"); }, 91},
      {"FeTcH (", [&] { write_text(w / "game.js", base.game_js + "FeTcH (1);\n"); }, 91},
      {"<formx", [&] { write_text(w / "index.html", base.index_html + "<formx></formx>\n"); }, 91},
      {"upper-case scheme", [&] { write_text(w / "styles.css", base.styles_css + "/* HTTPS://x */\n"); }, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The workspace is rebuilt for each case so one change never carries into the next.
    fs::remove_all(w);
    testkit::write_candidate_workspace(w);
    c.change();
    auto r = evaluate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->status.exited);
    EXPECT_EQ(r->status.code, c.status) << r->stderr_bytes;
    // Refusals print nothing on stdout, and the judgement calls them Refused whatever host digest
    // it is given.
    EXPECT_EQ(r->stdout_bytes, "");
    EXPECT_EQ(judge_static_evaluation(r, "whatever"), StaticVerdict::Refused);
  }
}

TEST_F(StaticEvaluator, AFileChangedAfterTheHostCheckFailsTheJudgement) {
  auto host = validate_submission(run() / "workspace");
  ASSERT_TRUE(host.ok()) << host.error();
  // The change comes after the host digest was taken, so the evaluator still exits 0 but reports
  // another digest; only the comparison in the judgement catches it, as Unavailable rather than
  // Refused.
  write_text(run() / "workspace" / "styles.css", testkit::candidate_texts().styles_css + "/* later */\n");
  auto r = evaluate();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 0) << r->stderr_bytes;  // the script itself is content
  EXPECT_EQ(judge_static_evaluation(r, host->submission_digest), StaticVerdict::Unavailable);
}

// Passed needs a normal exit 0, no timeout, the marker line and a digest equal to the host's; exit
// 1 or 91 is Refused; any other exit code, a signal, a timeout, a runner error, a missing marker
// or another digest gives Unavailable.
TEST(StaticJudgement, OutcomesOfARun) {
  const std::string digest(64, 'a');
  auto run = [](bool exited, int code, int signal, bool timed_out, std::string out) -> Result<TimedCommandOutput> {
    TimedCommandOutput o;
    o.status.exited = exited;
    o.status.code = code;
    o.status.signal = signal;
    o.timed_out = timed_out;
    o.stdout_bytes = std::move(out);
    return o;
  };
  const std::string good = "evaluator_marker=brightfold-ollama-static-evaluator-ok\nsubmission_digest=" + digest +
                           "\nfiles_total=4\nchecks_passed=7\nreadonly_verified=true\n";
  struct Case {
    const char* name;
    Result<TimedCommandOutput> run;
    StaticVerdict want;
  };
  // In "later duplicate wins", appending files_total=5 turns a pass into Unavailable, so a
  // repeated key takes its last value.
  const std::vector<Case> cases = {
      {"pass", run(true, 0, 0, false, good), StaticVerdict::Passed},
      {"later duplicate wins", run(true, 0, 0, false, good + "files_total=5\n"), StaticVerdict::Unavailable},
      {"exit 1", run(true, 1, 0, false, ""), StaticVerdict::Refused},
      {"exit 91", run(true, 91, 0, false, ""), StaticVerdict::Refused},
      {"exit 92", run(true, 92, 0, false, ""), StaticVerdict::Unavailable},
      {"exit 72", run(true, 72, 0, false, ""), StaticVerdict::Unavailable},
      {"signal", run(false, 0, 9, false, good), StaticVerdict::Unavailable},
      {"timed out", run(true, 0, 0, true, good), StaticVerdict::Unavailable},
      {"runner error", Result<TimedCommandOutput>(err("Impossible de lancer x: y")), StaticVerdict::Unavailable},
      {"marker missing", run(true, 0, 0, false, good.substr(good.find('\n') + 1)), StaticVerdict::Unavailable},
      {"other digest", run(true, 0, 0, false, good), StaticVerdict::Unavailable},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Only the "other digest" case is judged against a host digest of 64 'b' characters, while the
    // output still carries the 'a' digest.
    const std::string host = std::string(c.name) == "other digest" ? std::string(64, 'b') : digest;
    EXPECT_EQ(judge_static_evaluation(c.run, host), c.want);
  }
}

}  // namespace
}  // namespace torvane::brightfold_candidate
