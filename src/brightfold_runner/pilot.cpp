// The reference pilot: a verified starter workspace goes into a bubblewrap
// sandbox, a fixed worker writes, an independent evaluator sees the result
// read-only and must reach the host's digest, and the host stays unchanged.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/registry.hpp"

namespace torvane::brightfold_runner {

namespace fs = std::filesystem;

namespace {

const char* const kWorkerFailed = "Le worker de reference Brightfold n'a pas termine son canari.";
const char* const kEvaluatorRefused = "L'evaluateur visible Brightfold a refuse la soumission.";
const char* const kSentinelChanged = "La sentinelle hote du pilote Brightfold a change.";
const char* const kNotRemoved = "Le workspace temporaire Brightfold n'a pas pu etre supprime.";

// Uses the steady clock, so changes to wall time do not affect it; the result is truncated to
// whole milliseconds.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Uses lstat, so a dangling link at p still counts as present.
bool present(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Carries what run_scripts measured on success into unsigned_document.
struct Measured {
  brightfold_sandbox::VerifiedPilotWorkspace workspace;
  std::string seed_text;
  uint64_t worker_ms = 0;
  uint64_t evaluator_ms = 0;
  SubmissionCheck submission;
};

// The steps run in a fixed order: copy the verified workspace, create the evaluation folder, write
// the seed input and the host sentinel, run the worker and check its marker and submission, run
// the evaluator and check its markers and write probe, then re-read the sentinel. The first
// failure returns an error. This function never removes the run folder; the caller always does
// that.
Result<Measured> run_scripts(AppHandle& app, const fs::path& run, const PilotHooks& hooks) {
  const fs::path workspace = run / "workspace", evaluation = run / "evaluation";
  Measured m;
  TRY(m.workspace, brightfold_sandbox::copy_verified_workspace_for_stack(app, workspace));
  TRY_VOID(create_private_directory(evaluation));
  // The seed is written as decimal text, and unsigned_document later hashes this same text as
  // public_seed_sha256.
  m.seed_text = std::to_string(m.workspace.public_seed);
  if (auto w = write_new_private_file(workspace / ".veltrano-pilot-input", m.seed_text); !w.ok())
    return err("Entree du pilote Brightfold impossible: " + w.error());
  if (auto w = write_new_private_file(run / "host-sentinel.txt", kSentinel); !w.ok())
    return err("Sentinelle du pilote Brightfold impossible: " + w.error());

  // The measured time covers starting the process as well as running the script.
  auto start = std::chrono::steady_clock::now();
  TRY(TimedCommandOutput worker,
      command_output_with_timeout(isolated_command(run, reference_worker_script()), kScriptLimit, kWorkerLabel));
  m.worker_ms = elapsed_ms(start);
  // The hook runs before the worker's status is checked, even when the worker failed, so a test
  // can change the run folder before the checks below.
  if (hooks.after_worker) hooks.after_worker(run);
  if (worker.timed_out || !worker.status.success()) return err(kWorkerFailed);
  // Undecodable stdout becomes empty text, which has no marker, so it fails like a wrong marker.
  if (marker_value(decode_command_stdout(worker.stdout_bytes).value_or("")) != "brightfold-reference-worker-ok")
    return err(kWorkerFailed);
  // The submission is checked from the host side against the seed. Its digest is the value the
  // evaluator must echo back below.
  TRY(m.submission, validate_submission(workspace, m.workspace.public_seed));

  start = std::chrono::steady_clock::now();
  TRY(TimedCommandOutput evaluator, command_output_with_timeout(isolated_command(run, reference_evaluator_script()),
                                                                kScriptLimit, kEvaluatorLabel));
  m.evaluator_ms = elapsed_ms(start);
  if (hooks.after_evaluator) hooks.after_evaluator(run);
  // Only the evaluator's stdout is read for markers; the worker's raw output goes no further than
  // the marker check above.
  const auto markers = brightfold_candidate::marker_values(decode_command_stdout(evaluator.stdout_bytes).value_or(""));
  // True only when the key is present and its value equals want exactly. The counts are compared
  // as the text "6", not as numbers.
  auto is = [&markers](const char* key, std::string_view want) {
    const auto it = markers.find(key);
    return it != markers.end() && it->second == want;
  };
  // The script's word alone proves nothing: its digest must be the host's,
  // and its write probe must have left nothing (even a dangling link).
  if (evaluator.timed_out || !evaluator.status.success() ||
      !is("evaluator_marker", "brightfold-visible-evaluator-ok") ||
      !is("submission_digest", m.submission.submission_digest) || !is("files_total", "6") ||
      !is("checks_passed", "6") || !is("readonly_verified", "true") ||
      present(workspace / ".veltrano-evaluator-write-test"))
    return err(kEvaluatorRefused);

  // Anything else under that name (a link, a larger file) is a change.
  BoundedRead sentinel = read_bounded_no_follow(run / "host-sentinel.txt", std::string_view(kSentinel).size());
  // A failed read, a shorter file, or different bytes all count as a change.
  if (!sentinel.ok() || sentinel.bytes != kSentinel) return err(kSentinelChanged);
  return m;
}

// Every flag and count here is a constant, because run_scripts returns a value only after all of
// its checks passed. Only the durations, byte total, digests, batch data and the caller's consent
// and backend vary. No integrity member is written; sign_document adds it.
Json unsigned_document(const std::string& pilot_id, const std::string& backend, const Json& consent,
                       const Measured& m) {
  Json d = Json::object();
  d["schema"] = kResultSchema;
  d["contract_version"] = kContractVersion;
  d["pilot_id"] = pilot_id;
  d["benchmark"] = Json{{"id", "vorure-dizo-v1"}, {"track", "transport_and_isolation_pilot"}};
  d["batch_ref"] = sorted_json(Json{{"batch_id", m.workspace.batch_id},
                                    {"experiment_digest", m.workspace.experiment_digest},
                                    {"protocol_digest", m.workspace.protocol_digest},
                                    {"public_seed_sha256", sha256_bytes(m.seed_text)}});
  // The host is fixed to "linux", so claims_hold accepts the document only if the backend is
  // "linux-bwrap-native".
  d["host_environment"] = "linux";
  d["selected_backend"] = backend;
  d["consent"] = consent;
  d["worker"] = sorted_json(Json{{"kind", "deterministic_reference_fixture"},
                                 {"started", true},
                                 {"command_executed", true},
                                 {"succeeded", true},
                                 {"timed_out", false},
                                 {"duration_ms", m.worker_ms},
                                 {"stdout_marker_verified", true},
                                 {"candidate_stack_executed", false},
                                 {"output_files_total", uint64_t{6}},
                                 {"output_bytes", m.submission.total_bytes}});
  d["evaluator"] = sorted_json(Json{{"kind", "deterministic_visible_gate"},
                                    {"started", true},
                                    {"command_executed", true},
                                    {"succeeded", true},
                                    {"timed_out", false},
                                    {"duration_ms", m.evaluator_ms},
                                    {"independent_process", true},
                                    {"workspace_read_only", true},
                                    {"hidden_suite_used", false},
                                    {"visible_checks_total", uint64_t{6}},
                                    {"visible_checks_passed", uint64_t{6}},
                                    {"submission_digest", m.submission.submission_digest}});
  d["security"] = sorted_json(Json{{"process_isolation_enforced", true},
                                   {"mount_namespace_enforced", true},
                                   {"network_namespace_enforced", true},
                                   {"pid_namespace_enforced", true},
                                   {"host_root_hidden", true},
                                   {"source_repository_mounted", false},
                                   {"hidden_suite_mounted", false},
                                   {"credentials_read", false},
                                   {"paths_returned", false},
                                   {"raw_worker_output_returned", false},
                                   {"temporary_workspace_removed", true},
                                   {"host_sentinel_unchanged", true}});
  // The zero cost must stay zero: the validator's is_count range for it is 0 to 0.
  d["cost"] = Json{{"api_cost_eur", uint64_t{0}}, {"status", "not_incurred"}};
  d["readiness"] = sorted_json(Json{{"reference_runner_verified", true},
                                    {"independent_visible_evaluator_verified", true},
                                    {"candidate_worker_execution_ready", false},
                                    {"scientific_eligible", false},
                                    {"blockers", Json::array({"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                                              "multi_stack_runs_not_completed",
                                                              "cost_measurement_not_implemented"})}});
  return d;
}

// Removes the run folder; true only when nothing is left at its path.
bool remove_run_folder(const fs::path& run, const PilotHooks& hooks) {
  // A hook replaces the removal entirely, and its effect is judged only by whether anything is
  // left at the path.
  if (hooks.remove_run_folder) {
    hooks.remove_run_folder(run);
  } else {
    std::error_code ec;
    fs::remove_all(run, ec);
    // A removal error returns false even when part of the folder is already gone.
    if (ec) return false;
  }
  // present uses lstat, so even a dangling link left at the path counts as not removed.
  return !present(run);
}

}  // namespace

std::mutex& runner_lock() {
  // A function-local static is initialized once even when several threads call it. Because the
  // mutex is never destroyed, callers that run during program teardown still find it.
  static std::mutex* lock = new std::mutex();  // never destroyed
  return *lock;
}

// The request schema, consent and backend are checked before the lock is taken, so a bad request
// never blocks a real run. After that come the folders, the id, the sandboxed scripts, removal,
// signing, and finally a read-back through the full validator.
Result<Json> run_brightfold_reference_pilot(AppHandle& app, const RunBrightfoldReferencePilotRequest& request,
                                            const PilotHooks& hooks) {
  if (request.schema != kRequestSchema) return err("Contrat du pilote Brightfold invalide.");
  TRY_VOID(validate_consent(request.consent));
  TRY(std::string backend, selected_backend(request.isolation_result));
  // A plain mutex held by a scoped lock: whatever ends a pilot (an error, an
  // exception) frees it for the next one, which is refused only while a
  // pilot really runs.
  std::unique_lock<std::mutex> lock(runner_lock(), std::try_to_lock);
  // try_to_lock refuses a second pilot at once instead of waiting for the first one to finish.
  if (!lock.owns_lock()) return err("Un pilote Brightfold est deja en cours.");

  const fs::path data = app.app_data_dir();
  // An empty path is refused so the run root is never resolved against the current directory.
  if (data.empty()) return err("Dossier du runner Brightfold indisponible: chemin vide");
  const fs::path root = data / kRunRoot;
  TRY_VOID(ensure_private_directory(root));
  TRY(std::string nonce, random_nonce());
  // The id seed holds only a hash of the nonce, so the raw random bytes are never stored. The
  // start time and backend make the seed differ between runs.
  const Json id_seed = {{"backend", backend}, {"nonce_sha256", sha256_bytes(nonce)}, {"started_at_ms", unix_ms()}};
  // "bfp-" plus the first 24 hex characters of the seed's canonical hash gives a 28-character id.
  const std::string pilot_id = "bfp-" + canonical_sha256(id_seed).substr(0, 24);
  const fs::path run = root / pilot_id;
  // create_private_directory refuses an existing path, so a colliding id fails instead of reusing
  // an old folder.
  TRY_VOID(create_private_directory(run));

  // This placeholder error is always overwritten by one of the two branches below.
  Result<Measured> measured = err(kWorkerFailed);
  // An exception is turned into an error so that the removal step below still runs.
  try {
    measured = run_scripts(app, run, hooks);
  } catch (const std::exception& e) {
    measured = err(std::string("Pilote Brightfold interrompu: ") + e.what());
  }
  // Removal runs before either result is checked, so the folder is removed on failure too. A
  // script error is reported ahead of a failed removal.
  const bool removed = remove_run_folder(run, hooks);
  if (!measured.ok()) return std::move(measured).take_error();
  if (!removed) return err(kNotRemoved);

  Json document = unsigned_document(pilot_id, backend, request.consent, measured.value());
  TRY_VOID(sign_document(document));
  // The signed document goes back through validate_brightfold_reference_pilot_result. Example: a
  // worker that took 16000 ms fails the 0 to 15000 range, and the whole run is refused as
  // misleading.
  TRY(RunBrightfoldReferencePilotResult typed, read_reference_pilot_result(document));
  // The output is rebuilt from the typed form, member by member.
  return reference_pilot_result_json(typed);
}

Result<Json> reference_pilot_contract(const Json& result) {
  using namespace evidence_ledger;
  // Everything read below is already validated, so each pointer used exists and has the checked
  // type.
  TRY_VOID(validate_brightfold_reference_pilot_result(result));
  const uint64_t worker_ms = claim_integer(result, "/worker/duration_ms");
  const uint64_t evaluator_ms = claim_integer(result, "/evaluator/duration_ms");

  Json claims = Json::object();
  claims["benchmark_id"] = claim_copy(result, "/benchmark/id");
  claims["candidate_stack_executed"] = false;
  claims["evaluator_duration_ms"] = evaluator_ms;
  claims["evaluator_kind"] = claim_copy(result, "/evaluator/kind");
  claims["hidden_suite_used"] = false;
  claims["independent_visible_evaluator_verified"] = true;
  claims["pilot_id"] = claim_copy(result, "pilot_id");
  claims["reference_runner_verified"] = true;
  claims["scientific_eligible"] = false;
  claims["selected_backend"] = claim_copy(result, "selected_backend");
  claims["submission_digest"] = claim_copy(result, "/evaluator/submission_digest");
  claims["worker_duration_ms"] = worker_ms;
  claims["worker_kind"] = claim_copy(result, "/worker/kind");

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_runner"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["execution"] = Json{{"api_cost_eur", 0},
                               {"cost_status", "not_incurred"},
                               {"latency_ms", saturating_sum({worker_ms, evaluator_ms})},
                               {"started", true}};
  contract["human_decision"] = Json{{"status", "explicitly_confirmed_reference_pilot"}};
  contract["proof_level"] = "isolated_reference_run";
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  contract["validation"] = Json{{"independent_run_verification", true}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace torvane::brightfold_runner

namespace torvane {

// Registers the contract builder under its name, and the pilot as a command that takes one
// argument, "request", plus the injected app handle.
void register_brightfold_runner_commands(Registry& r) {
  evidence_ledger::register_source_contract("brightfold_reference_pilot_verified",
                                            brightfold_runner::reference_pilot_contract);
  // Sync to the page, but off the main thread so the window stays live
  // while both sandboxed scripts run (up to 12 s each).
  r.add(
      Mode::SyncOffMain, "run_brightfold_reference_pilot", {Injected::App},
      [](AppHandle& app, brightfold_runner::RunBrightfoldReferencePilotRequest request) -> Result<Json> {
        // No hooks are passed from the command.
        return brightfold_runner::run_brightfold_reference_pilot(app, request);
      },
      Arg<brightfold_runner::RunBrightfoldReferencePilotRequest>{"request"});
}

}  // namespace torvane
