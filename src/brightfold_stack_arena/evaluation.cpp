// The artifact evaluation: the person picks the folder an arrangement left,
// confirms, and one evaluation at a time freezes a private copy of the three
// files, checks it statically in the sandbox, plays it on the visible
// contract and on the sealed holdout, removes its run folder and answers a
// signed run result or failure receipt. Nothing of the files, no path and no
// evaluator text leaves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_arena/stack_internal.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_stack_arena {

namespace fs = std::filesystem;

namespace {

// Every run folder is made under this name inside the app data folder; run_root creates it
// owner-only the first time it is missing.
constexpr const char* kRunRootName = "brightfold-guided-stack-runs-v1";
// It is written into the workspace only after import_folder has copied the files, so the exact
// three-name check on the picked folder never sees it.
constexpr const char* kContractFile = ".veltrano-run-contract.json";
// Answered as a plain error, not a receipt, whenever a run folder cannot be shown to be gone.
constexpr const char* kCleanupFailed = "Le workspace temporaire du ring n'a pas pu etre supprime.";
// The whole submission (run contract included) may not pass this; three files
// that already do are refused before a byte of them is read.
constexpr uint64_t kSubmissionLimit = 524288;

// One evaluation at a time. A plain mutex held through a scoped lock: an
// evaluation that throws still releases it.
std::mutex& arena_lock() {
  // This function-local static is built once, with thread-safe initialisation, on the first call,
  // and is shared by every evaluation.
  static std::mutex m;
  return m;
}

// The boolean is true for the folder contract, submission contract and static refusal failures,
// and false for the workspace, read, preflight and evaluator failures.
const FailureDescription kWorkspace{"temporary_workspace", "temporary_workspace_unavailable", false};
const FailureDescription kUnreadable{"artifact_import", "artifact_folder_unreadable", false};
const FailureDescription kFolderInvalid{"artifact_import", "artifact_folder_contract_invalid", true};
const FailureDescription kSubmissionInvalid{"artifact_contract", "artifact_submission_contract_invalid", true};
const FailureDescription kPreflight{"browser_preflight", "browser_preflight_unavailable", false};
const FailureDescription kStaticFailed{"static_checks", "static_checks_failed", true};
const FailureDescription kStaticUnavailable{"static_checks", "static_evaluator_unavailable", false};
const FailureDescription kVisible{"visible_gameplay", "visible_evaluator_inconclusive", false};
const FailureDescription kHidden{"hidden_holdout", "hidden_evaluator_inconclusive", false};

// Both fields are filled only once validate_submission passes. A receipt for an earlier failure
// carries neither the digest nor the byte count.
struct Frozen {
  std::optional<std::string> digest;
  std::optional<uint64_t> bytes;
};

// The descriptor closes on scope exit, so each early return in import_folder releases what it
// opened. A value of -1 means there is nothing to close.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The write loops because write may be partial, and it retries on EINTR. A zero or failed write
// closes and fails. The result of close is returned so that a late write error still counts.
bool write_whole(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

// Steps 2 and 3: the listing typed without following links, then the copy in
// name order, each file opened without following a link, checked still
// regular, and the sizes capped before anything is read.
std::optional<FailureDescription> import_folder(const fs::path& picked, const fs::path& workspace) {
  // All later lookups go through this descriptor with fstatat and openat, so renaming the picked
  // path afterwards cannot redirect them.
  FdCloser dir{::open(picked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return kUnreadable;
  // fdopendir takes ownership of its descriptor and closedir closes it. The duplicate keeps dir.fd
  // open for the per-file lookups.
  const int listing_fd = ::dup(dir.fd);
  if (listing_fd < 0) return kUnreadable;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return kUnreadable;
  }
  std::set<std::string> names;
  std::optional<FailureDescription> failure;
  while (!failure) {
    // errno is cleared so that readdir returning null can be split: errno still 0 means the end of
    // the listing, anything else means a read error.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) failure = kUnreadable;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Without following links, a link named game.js is typed as a link and then refused as not
    // regular.
    if (::fstatat(dir.fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = kUnreadable;
    } else if (!S_ISREG(st.st_mode) || !is_valid_utf8(name)) {
      failure = kFolderInvalid;
    } else {
      names.insert(name);
    }
  }
  ::closedir(listing);
  if (failure) return failure;
  // The set must match exactly. A missing file or one extra regular file both give kFolderInvalid.
  if (names != std::set<std::string>{"game.js", "index.html", "styles.css"}) return kFolderInvalid;

  struct Opened {
    std::string name;
    FdCloser fd;
    uint64_t size = 0;
  };
  std::vector<Opened> files(3);
  uint64_t total = 0;
  const char* ordered[] = {"game.js", "index.html", "styles.css"};
  for (int i = 0; i < 3; ++i) {
    files[i].name = ordered[i];
    // O_NOFOLLOW makes a link swapped in since the listing fail with ELOOP, which maps to
    // kFolderInvalid. O_NONBLOCK stops open from waiting on a FIFO, which fstat then refuses.
    files[i].fd.fd = ::openat(dir.fd, ordered[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (files[i].fd.fd < 0) return errno == ELOOP ? kFolderInvalid : kUnreadable;
    struct stat st {};
    if (::fstat(files[i].fd.fd, &st) != 0) return kUnreadable;
    if (!S_ISREG(st.st_mode)) return kFolderInvalid;
    files[i].size = static_cast<uint64_t>(st.st_size);
    // Saturating: sizes near 2^63 (sparse files cost nothing) must not wrap
    // the sum back under the cap.
    total = files[i].size > UINT64_MAX - total ? UINT64_MAX : total + files[i].size;
  }
  // For example, 300000 + 200000 + 30000 = 530000 bytes is over 524288, so it is refused before
  // any read.
  if (total > kSubmissionLimit) return kSubmissionInvalid;
  for (Opened& f : files) {
    // The buffer is sized from fstat, and each read asks for at most f.size - done bytes. A file
    // that grew since fstat is copied only up to its earlier size.
    std::string bytes(f.size, '\0');
    size_t done = 0;
    while (done < f.size) {
      const ssize_t n = ::read(f.fd.fd, bytes.data() + done, f.size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kUnreadable;
      if (n == 0) break;  // shrank since fstat: copy what is there
      done += static_cast<size_t>(n);
    }
    // This drops the unused zero bytes left when a file shrank during the copy.
    bytes.resize(done);
    if (!write_whole(workspace / f.name, bytes)) return kWorkspace;
  }
  return std::nullopt;
}

// The contract is built only from request fields and plan values copied with copy_at. The
// permission and privacy flags are constants, and no path of the picked folder goes in.
Json run_contract(const EvaluateBrightfoldStackArtifactRequest& request, const std::string& run_id) {
  const Json& plan = request.stack_plan;
  Json c = Json::object();
  c["schema"] = "veltrano.brightfold_guided_run_contract.v1";
  c["contract_version"] = kContractVersion;
  c["run_id"] = run_id;
  c["started_at_ms"] = request.timing.started_at_ms;
  c["benchmark"] = copy_at(plan, "/benchmark");
  c["task"] = copy_at(plan, "/task");
  c["plan_ref"] = Json{{"plan_id", copy_at(plan, "/plan_id")}, {"plan_digest", copy_at(plan, "/integrity/digest")}};
  c["permissions"] =
      Json{{"workspace_write", true}, {"network", false}, {"hidden_suite_read_by_worker", false}, {"publish", false}};
  c["privacy"] =
      Json{{"raw_prompt_included", false}, {"worker_output_included", false}, {"credentials_included", false}};
  return c;
}

// A steady clock keeps wall-clock adjustments out of the reported durations.
uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Success is an Outcome whose evidence is set. Otherwise, failure names the reason given to the
// receipt.
struct Outcome {
  std::optional<Json> evidence;
  FailureDescription failure;
};

Outcome fail(const FailureDescription& f) { return Outcome{std::nullopt, f}; }

// Evaluation steps 1 to 14 in the run folder.
Outcome evaluation_steps(AppHandle& app, const EvaluateBrightfoldStackArtifactRequest& request,
                         const fs::path& picked, const fs::path& run_folder, const std::string& run_id,
                         const EvaluationHooks& hooks, Frozen& frozen) {
  const fs::path workspace = run_folder / "workspace";
  const fs::path evaluation = run_folder / "evaluation";
  // Nothing is removed here on failure; the caller removes the whole run folder either way.
  if (!create_private_directory(workspace).ok() || !create_private_directory(evaluation).ok()) return fail(kWorkspace);
  if (auto failure = import_folder(picked, workspace)) return fail(*failure);

  Json contract = run_contract(request, run_id);
  // sign_document works on the JSON in place, so it runs before serialisation and the written text
  // holds the signed document.
  if (!sign_document(contract).ok()) return fail(kWorkspace);
  std::string text;
  try {
    text = write_json_pretty_sorted(contract);
  } catch (const std::exception&) {
    return fail(kWorkspace);
  }
  if (!write_whole(workspace / kContractFile, text)) return fail(kWorkspace);

  // Validation and every evaluator below read the workspace copy, never the picked folder, so
  // later edits to that folder change nothing here.
  auto submission = brightfold_candidate::validate_submission(workspace);
  if (!submission.ok()) {
    const std::string& e = submission.error();
    // A validation error whose text contains one of these two phrases counts as a workspace
    // failure. Any other error counts as an invalid submission.
    return fail(e.find("illisible") != std::string::npos || e.find("non serialisable") != std::string::npos
                    ? kWorkspace
                    : kSubmissionInvalid);
  }
  // The digest is fixed here. Every evaluator below receives it, and both evidence checks compare
  // against it.
  frozen.digest = submission->submission_digest;
  frozen.bytes = submission->total_bytes;
  const std::string digest = *frozen.digest;

  // When a hook is set it replaces the real call; the same holds for run_static and remove_tree.
  const bool preflight = hooks.preflight ? hooks.preflight(run_folder).ok()
                                         : brightfold_browser::preflight_visible_browser(run_folder).ok();
  if (!preflight) return fail(kPreflight);

  const auto static_start = std::chrono::steady_clock::now();
  const Result<TimedCommandOutput> run =
      hooks.run_static ? hooks.run_static(run_folder)
                       : brightfold_candidate::run_static_evaluator(run_folder, "evaluateur statique du ring guide");
  // The timing covers only the static evaluator run. It is reported only in successful evidence.
  const uint64_t static_ms = elapsed_ms_since(static_start);
  switch (brightfold_candidate::judge_static_evaluation(run, digest)) {
    case brightfold_candidate::StaticVerdict::Refused:
      return fail(kStaticFailed);
    case brightfold_candidate::StaticVerdict::Unavailable:
      return fail(kStaticUnavailable);
    case brightfold_candidate::StaticVerdict::Passed:
      break;
  }

  // A vault error, or no sealed material, fails as hidden before any browser play. So does a plan
  // not bound to that material.
  auto material = brightfold_vault::hidden_suite_material(app);
  if (!material.ok() || !material->has_value()) return fail(kHidden);
  if (!validate_plan_hidden_binding(request.stack_plan, **material).ok()) return fail(kHidden);
  // Visible play and then hidden play both run before either evidence is validated. A bad visible
  // evidence is therefore reported after the hidden run has also taken place.
  auto visible = brightfold_browser::evaluate_visible_browser(run_folder, digest);
  if (!visible.ok()) return fail(kVisible);
  auto hidden = brightfold_hidden::evaluate_hidden_browser(run_folder, digest, **material);
  if (!hidden.ok()) return fail(kHidden);
  if (!brightfold_browser::validate_visible_browser_evidence(*visible, digest).ok()) return fail(kVisible);
  if (!brightfold_hidden::validate_hidden_browser_evidence_claim(*hidden, digest).ok()) return fail(kHidden);
  // The evidence holds the digest, the size, the static time and the two evaluator outputs, and no
  // path.
  Json evidence = Json::object();
  evidence["submission_digest"] = digest;
  evidence["submission_bytes"] = *frozen.bytes;
  evidence["static_duration_ms"] = static_ms;
  evidence["browser"] = *visible;
  evidence["hidden"] = *hidden;
  return Outcome{evidence, {}};
}

// Success is judged afterwards with lstat: only ENOENT counts as gone. A hook returning true while
// the path, or a dangling link there, remains still fails.
bool remove_tree(const fs::path& path, const EvaluationHooks& hooks) {
  if (hooks.remove_tree) {
    if (!hooks.remove_tree(path)) return false;
  } else {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return false;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Result<fs::path> run_root(AppHandle& app) {
  fs::path data;
  try {
    data = app.app_data_dir();
  } catch (const std::exception&) {
    return err("Dossier local Veltrano indisponible.");
  }
  if (data.empty()) return err("Dossier local Veltrano indisponible.");
  const fs::path root = data / kRunRootName;
  struct stat st {};
  // The root is created only when stat fails. An existing root is reused as it is.
  if (::stat(root.c_str(), &st) != 0) TRY_VOID(create_private_directory(root));
  return root;
}

Result<Json> evaluate_selected_folder(AppHandle& app, const EvaluateBrightfoldStackArtifactRequest& request,
                                      const fs::path& folder, const EvaluationHooks& hooks) {
  // These checks run before the lock, so a malformed request never holds it.
  TRY_VOID(validate_stack_plan(request.stack_plan));
  TRY(Json cost, check_observations(request));
  // With try_to_lock, a second call made while an evaluation runs is refused at once instead of
  // waiting.
  std::unique_lock<std::mutex> lock(arena_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return err("Un import Brightfold est deja en cours.");
  if (hooks.while_locked) hooks.while_locked();

  TRY(fs::path root, run_root(app));
  TRY(std::string run_id, new_stack_run_id(request.stack_plan, request.timing.started_at_ms));
  // This is the timing the request reports, and it is used only in failure receipts. evaluation_ms
  // below is measured here.
  const uint64_t elapsed = request.timing.ended_at_ms - request.timing.started_at_ms;
  const fs::path run_folder = root / run_id;
  // If creation fails, whatever stands at that path is removed first. If removal cannot be shown,
  // the call answers kCleanupFailed; otherwise it answers a receipt with zero evaluation time and
  // no digest.
  if (!create_private_directory(run_folder).ok()) {
    struct stat st {};
    if ((::lstat(run_folder.c_str(), &st) == 0 || errno != ENOENT) && !remove_tree(run_folder, hooks))
      return err(kCleanupFailed);
    return build_failure_receipt(request, run_id, elapsed, 0, cost, std::nullopt, std::nullopt, kWorkspace);
  }

  const auto start = std::chrono::steady_clock::now();
  Frozen frozen;
  Outcome outcome;
  try {
    outcome = evaluation_steps(app, request, folder, run_folder, run_id, hooks, frozen);
  } catch (...) {
    // The folder goes whatever happened; the error itself still ends the call.
    remove_tree(run_folder, hooks);
    throw;
  }
  // Removal is checked before anything is answered, so neither a result nor a receipt goes out
  // while the run folder remains.
  if (!remove_tree(run_folder, hooks)) return err(kCleanupFailed);
  // The measured time includes the folder removal just done.
  const uint64_t evaluation_ms = elapsed_ms_since(start);
  if (outcome.evidence) return build_run_result(request, cost, *outcome.evidence, run_id, evaluation_ms);
  return build_failure_receipt(request, run_id, elapsed, evaluation_ms, cost, frozen.digest, frozen.bytes,
                               outcome.failure);
}

// The order is schema, plan, consent, sealed receipt, folder pick, then confirmation. Only then is
// the arena lock taken, in evaluate_selected_folder.
Result<Json> evaluate_brightfold_stack_artifact(AppHandle& app, const EvaluateBrightfoldStackArtifactRequest& request) {
  if (request.schema != kRunRequestSchema) return err("Contrat d'import Brightfold invalide.");
  TRY_VOID(validate_stack_plan(request.stack_plan));
  TRY_VOID(validate_consent(request.consent));
  // The vault guard lives only in this block, so it is released before the folder picker and the
  // dialog wait on the person.
  std::optional<Json> receipt;
  {
    // The receipt read may restore the backup: never between a write's renames.
    TRY(auto guard, brightfold_vault::vault_lock().lock_or("Verrou Hidden Suite indisponible."));
    TRY(receipt, brightfold_vault::hidden_suite_receipt(app));
  }
  if (!receipt) return err("Scelle d'abord la suite cachee locale.");
  TRY_VOID(validate_plan_hidden_receipt(request.stack_plan, *receipt));
  // A cancelled pick comes back empty and ends the call; pick_folder already refuses an empty
  // path.
  TRY(std::optional<fs::path> folder,
      pick_folder(app, "Choisir le dossier final: index.html, styles.css et game.js"));
  if (!folder) return err("Import Brightfold annule.");
  // A missing or non-string label falls back to a generic wording.
  const Json* label_value = at(request.stack_plan, "/arrangement/label");
  const std::string label =
      label_value && label_value->is_string() ? label_value->get<std::string>() : "cet arrangement";
  if (!app.has_main_window()) return err("Fenetre native Veltrano indisponible.");
  const MessageDialog dialog{"Evaluer cet artefact Brightfold ?",
                             "Veltrano va copier puis executer hors ligne les trois fichiers finaux de « " + label +
                                 " » dans un espace temporaire isole. Aucun abonnement ne sera pilote et aucun "
                                 "resultat ne sera publie.",
                             "Evaluer hors ligne", "Annuler"};
  // The dialog is copied into the task. The outer Result covers the blocking run and the inner one
  // covers the dialog itself.
  auto answer = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!answer.ok() || !answer->ok()) return err("Dialogue natif Brightfold interrompu.");
  // A false answer ends the call before any run folder exists or the arena lock is taken.
  if (!answer->value()) return err("Evaluation Brightfold annulee.");
  return evaluate_selected_folder(app, request, *folder);
}

}  // namespace torvane::brightfold_stack_arena
