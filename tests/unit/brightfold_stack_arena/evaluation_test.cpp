// The artifact evaluation without a browser: the folder import (bad folders,
// the size cap before any read), scripted static outcomes, the evaluation
// lock over two threads and after failures, the clean-up seam, and the
// command's refusals before the picker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kit/brightfold_game.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;
namespace fs = std::filesystem;
using stack_test::compiled_plan;
using stack_test::run_request;

// The file is written in binary so the bytes land unchanged. The temporary stream is flushed and
// closed at the end of the statement.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The folder holds exactly the three candidate files and nothing else, which is the shape the
// import accepts.
fs::path game_folder(const fs::path& parent, const std::string& name) {
  const fs::path folder = parent / name;
  fs::create_directories(folder);
  const auto texts = testkit::candidate_texts();
  write(folder / "index.html", texts.index_html);
  write(folder / "styles.css", texts.styles_css);
  write(folder / "game.js", texts.game_js);
  return folder;
}

// The application data directory exists in a real profile; the run root is made inside it.
testkit::FakeApp& with_data_dir(testkit::FakeApp& app) {
  fs::create_directories(app.app_data_dir());
  return app;
}

// This is true only when the run root exists and is empty. An evaluation must create the root and
// then remove its own run folder.
bool run_root_empty(testkit::FakeApp& app) {
  const fs::path root = app.app_data_dir() / "brightfold-guided-stack-runs-v1";
  return fs::exists(root) && fs::is_empty(root);
}

// Only preflight and the static runner are set. Every other hook keeps its default.
EvaluationHooks passing_preflight(std::function<Result<TimedCommandOutput>(const fs::path&)> run_static) {
  EvaluationHooks h;
  h.preflight = [](const fs::path&) -> Status { return {}; };
  h.run_static = std::move(run_static);
  return h;
}

TEST(ArtifactEvaluation, BadFoldersGiveConclusiveReceiptsWithoutDigest) {
  testkit::FakeApp app;
  with_data_dir(app);
  const auto request = run_request(compiled_plan());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string stage, reason;
  };
  // The import-stage cases each break the folder's exact three-regular-file shape. The
  // contract-stage cases keep the shape but exceed the byte cap.
  const std::vector<Case> cases = {
      {"readme", [](const fs::path& f) { write(f / "README.md", "x"); }, "artifact_import",
       "artifact_folder_contract_invalid"},
      {"dot-file", [](const fs::path& f) { write(f / ".env", "x"); }, "artifact_import",
       "artifact_folder_contract_invalid"},
      {"symlink game.js",
       [](const fs::path& f) {
         // game.js is moved out and replaced by a link to it, so the bytes are the same but the
         // entry is a symbolic link.
         fs::rename(f / "game.js", f.parent_path() / "elsewhere.js");
         fs::create_symlink(f.parent_path() / "elsewhere.js", f / "game.js");
       },
       "artifact_import", "artifact_folder_contract_invalid"},
      {"sub-folder", [](const fs::path& f) { fs::create_directory(f / "assets"); }, "artifact_import",
       "artifact_folder_contract_invalid"},
      {"two files", [](const fs::path& f) { fs::remove(f / "styles.css"); }, "artifact_import",
       "artifact_folder_contract_invalid"},
      // A huge sparse file is refused from its size: nothing of it is read.
      {"sparse 8 GiB game.js", [](const fs::path& f) { fs::resize_file(f / "game.js", 8ull << 30); },
       "artifact_contract", "artifact_submission_contract_invalid"},
      {"just over the cap",
       [](const fs::path& f) {
         // The other two files keep their sizes, and game.js is sized so the total is 524,289
         // bytes, one over the 524,288-byte cap.
         const uint64_t others = fs::file_size(f / "index.html") + fs::file_size(f / "styles.css");
         fs::resize_file(f / "game.js", 524'289 - others);
       },
       "artifact_contract", "artifact_submission_contract_invalid"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered parent, so one spoiled folder never carries into the next.
    const fs::path folder = game_folder(app.root() / std::to_string(i++), "final");
    c.spoil(folder);
    auto answer = evaluate_selected_folder(app, request, folder);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    const Json& r = answer.value();
    EXPECT_EQ(r["schema"], kFailureReceiptSchema) << c.name;
    EXPECT_EQ(r["outcome"]["status"], "conclusive_artifact_failure") << c.name;
    EXPECT_EQ(r["outcome"]["stage"], c.stage) << c.name;
    EXPECT_EQ(r["outcome"]["reason_code"], c.reason) << c.name;
    // These receipts carry null for digest and bytes_total, since no frozen copy was made.
    EXPECT_EQ(r["artifact"]["digest"], nullptr) << c.name;
    EXPECT_EQ(r["artifact"]["bytes_total"], nullptr) << c.name;
    EXPECT_TRUE(validate_stack_failure_receipt(r).ok()) << c.name;
    // The receipt must not reveal the user's folder path.
    EXPECT_EQ(r.dump().find(folder.string()), std::string::npos) << c.name;
    EXPECT_TRUE(run_root_empty(app)) << c.name;
  }
  // An unreadable folder is the evaluation's failure, not the artifact's.
  auto missing = evaluate_selected_folder(app, request, app.root() / "absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value()["outcome"]["status"], "inconclusive_evaluation_failure");
  EXPECT_EQ(missing.value()["outcome"]["reason_code"], "artifact_folder_unreadable");
  const fs::path root = app.app_data_dir() / "brightfold-guided-stack-runs-v1";
  // The run root is left with owner read, write and execute only.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Two sparse files near 2^63 bytes and a small third one: their sizes, added
// without saturation, would wrap back under the cap. Made on tmpfs, the one
// file system here that takes files that large.
TEST(ArtifactEvaluation, SizesNear2To63AreOverTheCapNotWrappedUnderIt) {
  testkit::FakeApp app;
  with_data_dir(app);
  // The parent directory name includes the process id, so separate runs do not share a folder.
  const fs::path parent = fs::path("/dev/shm") / ("torvane-eval-" + std::to_string(::getpid()));
  fs::remove_all(parent);
  const fs::path folder = game_folder(parent, "final");
  std::error_code huge;
  for (const char* name : {"game.js", "index.html"})
    if (!huge) fs::resize_file(folder / name, INT64_MAX, huge);
  if (huge) {
    fs::remove_all(parent);
    GTEST_SKIP() << "no file system here takes sparse files near 2^63 bytes: " << huge.message();
  }
  // With styles.css of s bytes, 2 × (2^63 − 1) + s in 64-bit arithmetic wraps to s − 2, well under
  // the cap, so the evaluator must treat the total as over the cap.
  ASSERT_LT(fs::file_size(folder / "styles.css"), 524'288u);
  auto answer = evaluate_selected_folder(app, run_request(compiled_plan()), folder);
  fs::remove_all(parent);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& r = answer.value();
  EXPECT_EQ(r["outcome"]["status"], "conclusive_artifact_failure");
  EXPECT_EQ(r["outcome"]["stage"], "artifact_contract");
  EXPECT_EQ(r["outcome"]["reason_code"], "artifact_submission_contract_invalid");
  EXPECT_TRUE(validate_stack_failure_receipt(r).ok());
  EXPECT_TRUE(run_root_empty(app));
}

TEST(ArtifactEvaluation, ScriptedStaticOutcomes) {
  testkit::FakeApp app;  // no sealed suite: a passing static step stops at the holdout
  with_data_dir(app);
  const auto request = run_request(compiled_plan());
  const fs::path folder = game_folder(app.root(), "final");
  // This builds a normal exit with a given code and stdout.
  auto exited = [](int code, std::string out = "") {
    TimedCommandOutput o;
    o.status.exited = true;
    o.status.code = code;
    o.stdout_bytes = std::move(out);
    return o;
  };
  // These are the marker lines the static evaluator prints: a fixed marker, the submission digest,
  // files_total=4, the passed-check count and the read-only flag.
  auto markers = [](const std::string& digest, const std::string& checks) {
    return "evaluator_marker=brightfold-ollama-static-evaluator-ok\nsubmission_digest=" + digest +
           "\nfiles_total=4\nchecks_passed=" + checks + "\nreadonly_verified=true\n";
  };
  std::string seen_digest;
  // The host's digest is the one of the frozen copy: read it in the script, as the evaluator would.
  auto with_digest = [&seen_digest](std::function<TimedCommandOutput(const std::string&)> make) {
    return [&seen_digest, make](const fs::path& run_folder) -> Result<TimedCommandOutput> {
      seen_digest = testkit::workspace_digest(run_folder / "workspace");
      return make(seen_digest);
    };
  };
  // The uppercase digest tests that the digest comparison is case sensitive.
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  struct Case {
    const char* name;
    std::function<TimedCommandOutput(const std::string&)> make;
    std::string stage, reason, status;
  };
  const std::string failed = "conclusive_artifact_failure", unsure = "inconclusive_evaluation_failure";
  // Exits 91 and 1 blame the artifact. Exits 72 and 92, a signal, a timeout, 6 of 7 checks or a
  // recased digest all make the evaluation inconclusive. A full pass stops at the missing holdout
  // suite.
  const std::vector<Case> cases = {
      {"exit 91", [&](const std::string&) { return exited(91); }, "static_checks", "static_checks_failed", failed},
      {"exit 1", [&](const std::string&) { return exited(1); }, "static_checks", "static_checks_failed", failed},
      {"exit 72", [&](const std::string&) { return exited(72); }, "static_checks", "static_evaluator_unavailable", unsure},
      {"exit 92", [&](const std::string&) { return exited(92); }, "static_checks", "static_evaluator_unavailable", unsure},
      {"signal",
       [&](const std::string&) {
         TimedCommandOutput o;
         // A killed process never sets exited, only the signal.
         o.status.signal = 9;
         return o;
       },
       "static_checks", "static_evaluator_unavailable", unsure},
      {"time limit",
       [&](const std::string& d) {
         auto o = exited(0, markers(d, "7"));
         // A time-out makes even otherwise passing output inconclusive.
         o.timed_out = true;
         return o;
       },
       "static_checks", "static_evaluator_unavailable", unsure},
      {"checks 6", [&](const std::string& d) { return exited(0, markers(d, "6")); }, "static_checks",
       "static_evaluator_unavailable", unsure},
      {"digest in capitals", [&](const std::string& d) { return exited(0, markers(upper(d), "7")); }, "static_checks",
       "static_evaluator_unavailable", unsure},
      {"passed, no suite", [&](const std::string& d) { return exited(0, markers(d, "7")); }, "hidden_holdout",
       "hidden_evaluator_inconclusive", unsure},
  };
  for (const auto& c : cases) {
    auto answer = evaluate_selected_folder(app, request, folder, passing_preflight(with_digest(c.make)));
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    const Json& r = answer.value();
    EXPECT_EQ(r["outcome"]["stage"], c.stage) << c.name;
    EXPECT_EQ(r["outcome"]["reason_code"], c.reason) << c.name;
    EXPECT_EQ(r["outcome"]["status"], c.status) << c.name;
    // The receipt digest is the one of the frozen workspace copy, as seen by the runner.
    EXPECT_EQ(r["artifact"]["digest"], seen_digest) << c.name;
    EXPECT_TRUE(r["artifact"]["bytes_total"].is_number_unsigned()) << c.name;
    EXPECT_TRUE(run_root_empty(app)) << c.name;
  }
  // A runner error and a failed preflight are the evaluation's.
  auto no_runner = evaluate_selected_folder(
      app, request, folder, passing_preflight([](const fs::path&) -> Result<TimedCommandOutput> { return err("x"); }));
  EXPECT_EQ(no_runner.value()["outcome"]["reason_code"], "static_evaluator_unavailable");
  EvaluationHooks no_browser;
  no_browser.preflight = [](const fs::path&) -> Status { return err("Chromium absent."); };
  auto preflight = evaluate_selected_folder(app, request, folder, no_browser);
  EXPECT_EQ(preflight.value()["outcome"]["reason_code"], "browser_preflight_unavailable");
  // The preflight message stays out of the receipt. Only the reason code is recorded.
  EXPECT_EQ(preflight.value().dump().find("Chromium"), std::string::npos);
}

TEST(ArtifactEvaluation, LockRefusesAtOnceAndIsFreedOnEveryPath) {
  testkit::FakeApp app;
  with_data_dir(app);
  const auto request = run_request(compiled_plan());
  const fs::path folder = game_folder(app.root(), "final");
  // holding tells the main thread that the first evaluation is inside the lock. release lets it go
  // on.
  std::promise<void> holding, release;
  auto released = release.get_future().share();
  EvaluationHooks slow;
  slow.preflight = [](const fs::path&) -> Status { return err("Chromium absent."); };
  slow.while_locked = [&holding, released] {
    holding.set_value();
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] { return evaluate_selected_folder(app, request, folder, slow); });
  holding.get_future().wait();
  // A second evaluation is refused at once with the busy message, without waiting for the first.
  EXPECT_EQ(evaluate_selected_folder(app, request, folder).error(), "Un import Brightfold est deja en cours.");
  release.set_value();
  // The first run still ends with a receipt, from its failed preflight.
  EXPECT_TRUE(first.get().ok());

  // An error inside the lock frees it: a run root that is a file leaves no place for a run folder.
  testkit::FakeApp blocked;
  with_data_dir(blocked);
  // A plain file at the run-root path stops a run folder from being made inside it.
  write(blocked.app_data_dir() / "brightfold-guided-stack-runs-v1", "");
  EXPECT_EQ(evaluate_selected_folder(blocked, request, folder).error(),
            "Le workspace temporaire du ring n'a pas pu etre supprime.");
  fs::remove(blocked.app_data_dir() / "brightfold-guided-stack-runs-v1");
  // With the file removed, this evaluation gets past the lock, so the earlier error had freed it.
  auto freed = evaluate_selected_folder(blocked, request, folder / "absent");
  ASSERT_TRUE(freed.ok()) << freed.error();

  // An exception thrown while the lock is held frees it too.
  EvaluationHooks throwing;
  throwing.while_locked = [] { throw std::runtime_error("boom"); };
  // Exceptions from while_locked propagate to the caller and do not become receipts.
  EXPECT_THROW((void)evaluate_selected_folder(app, request, folder, throwing), std::runtime_error);
  EvaluationHooks thrown_in_steps;
  thrown_in_steps.preflight = [](const fs::path&) -> Status { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)evaluate_selected_folder(app, request, folder, thrown_in_steps), std::runtime_error);
  // Even after both throws, the run folder was removed.
  EXPECT_TRUE(run_root_empty(app));
  auto after = evaluate_selected_folder(app, request, folder / "absent");
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after.value()["outcome"]["reason_code"], "artifact_folder_unreadable");
}

TEST(ArtifactEvaluation, CleanupFailureDropsTheOutcome) {
  testkit::FakeApp app;
  with_data_dir(app);
  const auto request = run_request(compiled_plan());
  const fs::path folder = game_folder(app.root(), "final");
  EvaluationHooks stuck;
  // If the run folder cannot be removed, the error replaces the receipt, although preflight had
  // already produced an outcome.
  stuck.remove_tree = [](const fs::path&) { return false; };
  stuck.preflight = [](const fs::path&) -> Status { return err("Chromium absent."); };
  EXPECT_EQ(evaluate_selected_folder(app, request, folder, stuck).error(),
            "Le workspace temporaire du ring n'a pas pu etre supprime.");
  // Observation checks come after the dialogs and before the lock.
  auto late = request;
  // Ending 10 ms after starting is refused as invalid timing.
  late.timing.ended_at_ms = late.timing.started_at_ms + 10;
  EXPECT_EQ(evaluate_selected_folder(app, late, folder).error(), "Chronometre Brightfold invalide.");
}

TEST(ArtifactEvaluation, CommandRefusalsBeforeThePicker) {
  testkit::FakeApp app;
  auto request = run_request(compiled_plan());
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, request).error(), "Scelle d'abord la suite cachee locale.");
  request.schema = "veltrano.brightfold_stack_run_request.v2";
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, request).error(), "Contrat d'import Brightfold invalide.");
  EXPECT_TRUE(app.folder_pick_titles().empty());

  const Json receipt = stack_test::seal_suite(app);
  auto sealed = run_request(compiled_plan(stack_test::compile_request(), receipt));
  // An empty pick means the user cancelled at the picker.
  app.push_folder_pick(std::optional<fs::path>{});
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, sealed).error(), "Import Brightfold annule.");
  EXPECT_EQ(app.folder_pick_titles().back(), "Choisir le dossier final: index.html, styles.css et game.js");
  const fs::path folder = game_folder(app.root(), "final");
  app.push_folder_pick(std::optional<fs::path>{folder});
  // A confirm dialog answered with false cancels the evaluation.
  app.push_dialog_answer(false);
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, sealed).error(), "Evaluation Brightfold annulee.");
  const MessageDialog shown = app.dialogs().back();
  EXPECT_EQ(shown.title, "Evaluer cet artefact Brightfold ?");
  // The dialog names the plan ("Trio Codex") and states that the run is offline and that nothing
  // is published.
  EXPECT_EQ(shown.message,
            "Veltrano va copier puis executer hors ligne les trois fichiers finaux de « Trio Codex » dans un espace "
            "temporaire isole. Aucun abonnement ne sera pilote et aucun resultat ne sera publie.");
  EXPECT_EQ(shown.confirm_label, "Evaluer hors ligne");
  EXPECT_EQ(shown.cancel_label, "Annuler");
  app.push_folder_pick(std::optional<fs::path>{folder});
  // An error from the dialog itself gets its own message, separate from a refusal.
  app.push_dialog_answer(err("gone"));
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, sealed).error(), "Dialogue natif Brightfold interrompu.");
  // Confirmed with a README beside the files: a conclusive receipt, the run root left empty.
  write(folder / "README.md", "notes");
  app.push_folder_pick(std::optional<fs::path>{folder});
  app.push_dialog_answer(true);
  auto receipt_doc = evaluate_brightfold_stack_artifact(app, sealed);
  ASSERT_TRUE(receipt_doc.ok()) << receipt_doc.error();
  EXPECT_EQ(receipt_doc.value()["outcome"]["reason_code"], "artifact_folder_contract_invalid");
  EXPECT_TRUE(run_root_empty(app));
}

// Looks, from another thread, whether the hidden suite's lock is held each
// time the application data directory is asked for (the receipt read asks).
class VaultLockProbingApp : public testkit::FakeApp {
 public:
  // Each call checks the suite lock from a fresh thread, so the answer reflects whether the lock
  // is held at that moment, then records the answer.
  fs::path app_data_dir() const override {
    bool held = false;
    std::thread([&held] {
      held = !brightfold_vault::vault_lock().try_lock_or("poisoned", "busy").ok();
    }).join();
    {
      // Calls may come from more than one thread, so seen_ is guarded.
      std::lock_guard lock(mutex_);
      seen_.push_back(held);
    }
    return FakeApp::app_data_dir();
  }
  std::vector<bool> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<bool> seen_;
};

TEST(ArtifactEvaluation, TheReceiptIsReadUnderTheSuiteLock) {
  VaultLockProbingApp app;
  const auto request = run_request(compiled_plan());
  // The command still refuses for lack of a sealed suite, but only after reading the receipt.
  EXPECT_EQ(evaluate_brightfold_stack_artifact(app, request).error(), "Scelle d'abord la suite cachee locale.");
  const std::vector<bool> seen = app.seen();
  ASSERT_FALSE(seen.empty());
  // The lock was held at every data-directory lookup made during that read.
  for (bool held : seen) EXPECT_TRUE(held);
  // Released on the way out.
  EXPECT_TRUE(brightfold_vault::vault_lock().try_lock_or("poisoned", "busy").ok());
}

}  // namespace
}  // namespace torvane
