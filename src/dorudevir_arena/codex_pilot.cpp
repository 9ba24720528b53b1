// The Codex pilot: every document re-checked and bound together before
// anything is created, then one run in a private folder that is always
// removed: the verified "codex-solo" copy, the browser preflight, Codex on
// the host in the copy, the run contract untouched, the host's submission
// check, the static evaluator and the visible browser in bubblewrap, and the
// signed result.
#include <sys/stat.h>

#include <chrono>

#include "brightfold/brightfold.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "capability_router/capability_router.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_arena/arena_internal.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/app.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/registry.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace torvane::dorudevir_arena {

namespace fs = std::filesystem;

namespace {

// Both missing, or both present and equal.
bool same(const Json* a, const Json* b) { return (!a && !b) || (a && b && *a == *b); }
// Looks a key up only when the document is an object; any other value gives null, as if the key
// were absent.
const Json* member_of(const Json& doc, const char* key) {
  return doc.is_object() ? jsonread::member(doc, key) : nullptr;
}

// What the document checks found, for the run.
struct Checked {
  // The routed candidate, already bound to the "codex-solo" worker of the Brightfold experiment.
  CodexCandidate candidate;
  // Zero until validate_budget fills it; later used both as the wrapper's time limit and as the
  // execution deadline.
  std::chrono::seconds limit{0};
  // Taken from the isolation result and required to equal the reference pilot's selected_backend.
  std::string backend;
};

// Reads only the request and touches no file, so every refusal here happens before the run guard
// is taken or a folder exists. Each check returns on the first failure, in a fixed chain: the plan
// and routing each validate, the routing points at the plan's id and digest, the experiment points
// at both, then the candidate, consent, budget, reference pilot and backend.
Result<Checked> check_documents(const RunDorudevirArenaCodexPilotRequest& q) {
  if (q.schema != kRequestSchema) return err("Contrat Dorudevir Arena invalide.");
  TRY_VOID(dorudevir_composer::validate_dorudevir_plan(q.dorudevir));
  TRY_VOID(capability_router::validate_capability_router_result(q.capability_routing));

  const Json& plan = q.dorudevir;
  const Json& routing = q.capability_routing;
  const Json* plan_id = member_of(plan, "dorudevir_id");
  const Json* plan_digest = at(plan, "/integrity/digest");
  const Json* ready = at(plan, "/readiness/ready");
  // Readiness must be a real boolean true: a string "true" or the number 1 fails here.
  if (!(ready && ready->is_boolean() && ready->get<bool>()) || !text_is(member_of(plan, "status"), "ready_for_human_review") ||
      !text_is(at(routing, "/routing/status"), "proposal_complete") ||
      !same(at(routing, "/dorudevir_ref/dorudevir_id"), plan_id) ||
      !same(at(routing, "/dorudevir_ref/integrity_digest"), plan_digest))
    return err("Dorudevir et routage ne forment pas une paire executable.");

  // The experiment must name the same plan id and digest as the routing does, and the routing's
  // own digest, which ties all three documents together.
  const Json& experiment = q.brightfold_result;
  if (!same(at(experiment, "/experiment/dorudevir_ref/dorudevir_id"), plan_id) ||
      !same(at(experiment, "/experiment/dorudevir_ref/integrity_digest"), plan_digest) ||
      !same(at(experiment, "/experiment/capability_routing_ref/integrity_digest"), at(routing, "/integrity/digest")) ||
      !text_is(at(experiment, "/experiment/benchmark/id"), "vorure-dizo-v1"))
    return err("Les preuves Dorudevir, Router et Brightfold ne correspondent pas.");

  // Surrounding whitespace is dropped before the pattern check, and the trimmed id is the one used
  // for the candidate lookup and the consent.
  const std::string candidate_id = trim(q.candidate_id);
  if (!safe_candidate_id(candidate_id)) return err("Identifiant Codex Dorudevir Arena invalide.");
  TRY_VOID(brightfold::validate_brightfold_result(experiment));

  Checked c;
  TRY(c.candidate, candidate_from_documents(routing, experiment, candidate_id));
  TRY_VOID(validate_consent(q.consent, candidate_id));
  TRY(c.limit, validate_budget(q.budget));
  TRY_VOID(brightfold_runner::validate_brightfold_reference_pilot_result(q.reference_pilot_result));
  // The two backends are compared as text, so a reference pilot made on another backend is refused
  // before any run.
  TRY(c.backend, brightfold_runner::selected_backend(q.isolation_result));
  if (!text_is(member_of(q.reference_pilot_result, "selected_backend"), c.backend))
    return err("Le pilote et Dorudevir Arena utilisent des backends differents.");
  return c;
}

// Whatever way the run ends, the flag is released as its last act.
struct RunningFlag {
  // Clears the flag in its destructor, so every return after the guard, and any exception leaving
  // the pilot, releases it.
  ~RunningFlag() { ARENA_RUNNING.store(false); }
};

// A missing member is copied as JSON null, so the result document keeps its shape instead of
// failing.
Json copied(const Json& doc, std::string_view p) {
  const Json* v = at(doc, p);
  return v ? *v : Json(nullptr);
}

}  // namespace

// Built only after run_body has passed every step, which is why the success, timeout and
// check-count fields are constants. The measured values come from the evidence: run id, workspace
// digests, stream hashes and sizes, submission digest, evaluator time and the browser's own JSON.
Json assemble_result(const RunDorudevirArenaCodexPilotRequest& q, const PilotEvidence& g) {
  Json d = Json::object();
  d["schema"] = kResultSchema;
  d["contract_version"] = kContractVersion;
  d["run_id"] = g.run_id;
  d["dorudevir_ref"] = {{"dorudevir_id", copied(q.dorudevir, "/dorudevir_id")},
                        {"integrity_digest", copied(q.dorudevir, "/integrity/digest")},
                        {"raw_context_included", false}};
  d["router_ref"] = {{"integrity_digest", copied(q.capability_routing, "/integrity/digest")},
                     {"dry_run_source_validated", true}};
  d["benchmark"] = {{"id", "vorure-dizo-v1"}, {"track", "codex_cli_visible_browser_pilot"}};
  // The public seed is given only as a digest of its decimal text: a seed of 42 gives the SHA-256
  // of the two bytes "42".
  d["batch_ref"] = {{"batch_id", g.workspace.batch_id},
                    {"experiment_digest", g.workspace.experiment_digest},
                    {"protocol_digest", g.workspace.protocol_digest},
                    {"stack_key", kStackKey},
                    {"public_seed_sha256", sha256_bytes(std::to_string(g.workspace.public_seed))}};
  d["reference_pilot_ref"] = {{"pilot_id", copied(q.reference_pilot_result, "/pilot_id")},
                              {"integrity_digest", copied(q.reference_pilot_result, "/integrity/digest")}};
  d["host_environment"] = "linux";
  d["selected_backend"] = g.backend;
  d["candidate"] = {{"id", g.candidate.id},
                    {"label", g.candidate.label},
                    {"adapter_kind", "codex_cli_vorure_dizo_v1"},
                    {"sandbox_mode", "workspace-write"},
                    {"environment", g.candidate.environment},
                    {"version", json_or_null(g.candidate.version)},
                    {"cli_invoked", true},
                    {"subscription_or_vendor_quota_verified", false}};
  d["consent"] = q.consent;
  d["budget"] = q.budget;
  const CliExecution& e = g.execution;
  // Success, no timeout and no budget overrun hold because run_body returns an error on each of
  // those first; one attempt matches the budget's single attempt.
  d["execution"] = {{"started", true},
                    {"succeeded", true},
                    {"timed_out", false},
                    {"attempts", 1},
                    {"duration_ms", e.duration_ms},
                    {"output_budget_exceeded", false},
                    {"prompt_sha256", g.prompt_sha256},
                    {"stdout_sha256", e.stdout_capture.sha256},
                    {"stdout_bytes", e.stdout_capture.bytes},
                    {"stderr_sha256", e.stderr_capture.sha256},
                    {"stderr_bytes", e.stderr_capture.bytes},
                    {"raw_prompt_returned", false},
                    {"raw_cli_output_returned", false}};
  // The same submission digest appears again in the evaluator block, tying the static check to the
  // files that were validated.
  d["submission"] = {{"materialized", true},
                     {"exact_topology_verified", true},
                     {"run_contract_unchanged", true},
                     {"files_total", 4},
                     {"bytes_total", g.submission.total_bytes},
                     {"digest", g.submission.submission_digest},
                     {"generated_code_executed", true}};
  // Seven of seven visible checks is written as a constant because judge_static_evaluation must
  // have returned Passed to reach this point.
  d["evaluator"] = {{"kind", "deterministic_visible_static_gate"},
                    {"started", true},
                    {"succeeded", true},
                    {"timed_out", false},
                    {"duration_ms", g.evaluator_ms},
                    {"independent_process", true},
                    {"workspace_read_only", true},
                    {"network_namespace_enforced", true},
                    {"hidden_suite_used", false},
                    {"visible_checks_total", 7},
                    {"visible_checks_passed", 7},
                    {"submission_digest", g.submission.submission_digest}};
  d["browser_evaluator"] = g.browser;
  // Each key appears once in the list, so each assignment creates a distinct member.
  Json security = Json::object();
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, bool>>{
           {"public_benchmark_prompt_only", true},
           {"original_repository_mounted", false},
           {"original_repository_modified", false},
           {"board_written", false},
           {"merged", false},
           {"published", false},
           {"hidden_suite_mounted", false},
           {"hidden_suite_used", false},
           {"credentials_read_by_veltrano", false},
           {"environment_allowlist_applied", true},
           {"vendor_cli_auth_status_inspected", false},
           {"vendor_cli_network_allowed_by_consent", true},
           // Codex runs on the host: only its own sandbox mode limits what it
           // reads, and nothing here verifies that independently.
           {"host_read_scope_controlled_by_vendor_cli_sandbox", true},
           {"host_read_scope_independently_verified", false},
           {"raw_cli_output_returned", false},
           {"raw_cli_output_persisted", false},
           {"generated_code_executed", true},
           {"evaluator_process_isolated", true},
           {"temporary_workspace_removed", true},
           {"paths_returned", false}})
    security[key] = value;
  d["security"] = security;
  // No cost is measured, so the amount is null; the matching "vendor_cost_not_measured" blocker is
  // listed under readiness.
  d["cost"] = {{"amount_eur", nullptr},
               {"status", "vendor_cli_quota_or_cost_unknown"},
               {"subscription_quota_inspected", false},
               {"direct_api_call_by_veltrano", false}};
  d["human_gate"] = {{"status", "review_required_before_any_winner_or_delivery"},
                     {"winner_approval_recorded", false},
                     {"delivery_approval_recorded", false}};
  // Scientific eligibility and a winner stay false on every run; the four blockers name what the
  // pilot leaves undone.
  d["readiness"] = {{"candidate_execution_verified", true},
                    {"submission_structure_verified", true},
                    {"visible_gameplay_verified", true},
                    {"hidden_evaluator_verified", false},
                    {"scientific_eligible", false},
                    {"winner_declared", false},
                    {"blockers", Json::array({"hidden_suite_not_evaluated", "peer_candidates_not_run",
                                              "vendor_cost_not_measured", "human_winner_decision_required"})}};
  // Sorting puts every object's members in byte order of their keys before the caller signs the
  // document.
  return sorted_json(d);
}

namespace {

// Codex runs on the host and may leave anything under the contract's name (a
// link, a FIFO, a sparse file of many gigabytes): only a regular file within
// the submission's own limit is read.
Result<std::string> read_contract(const fs::path& workspace, const std::string& prefix) {
  BoundedRead read =
      read_bounded_no_follow(workspace / ".veltrano-run-contract.json", brightfold_candidate::kCandidateSubmissionLimit);
  if (!read.ok()) return err(prefix + read.cause());
  return sha256_bytes(read.bytes);
}

// Steps run in a fixed order and any failure returns at once; the caller removes the run folder
// whatever happens here. The evidence is filled in place and read only by assemble_result at the
// end.
Result<Json> run_body(AppHandle& app, const RunDorudevirArenaCodexPilotRequest& q, const Checked& c,
                      const fs::path& run_folder, PilotEvidence& g) {
  const fs::path workspace = run_folder / "workspace";
  const fs::path evaluation = run_folder / "evaluation";
  TRY(g.workspace, brightfold_sandbox::copy_verified_workspace_for_stack(app, workspace, std::string(kStackKey)));
  // Re-checks the stack key of the copy itself, not just the one that was requested.
  if (g.workspace.stack_key != kStackKey) return err("Le workspace ne correspond pas a Codex Solo.");
  const Json* experiment_digest = at(q.brightfold_result, "/experiment/integrity/digest");
  if (!experiment_digest || !experiment_digest->is_string()) return err("Empreinte de l'experience absente.");
  const Json* protocol_digest = at(q.brightfold_result, "/experiment/protocol_digest");
  if (!protocol_digest || !protocol_digest->is_string()) return err("Empreinte du protocole absente.");
  // Binds the copied workspace to the checked documents: its experiment and protocol digests must
  // match the request, and the reference pilot must name the same batch, experiment and protocol.
  if (g.workspace.experiment_digest != experiment_digest->get_ref<const std::string&>() ||
      g.workspace.protocol_digest != protocol_digest->get_ref<const std::string&>() ||
      !text_is(at(q.reference_pilot_result, "/batch_ref/batch_id"), g.workspace.batch_id) ||
      !text_is(at(q.reference_pilot_result, "/batch_ref/experiment_digest"), experiment_digest->get_ref<const std::string&>()) ||
      !text_is(at(q.reference_pilot_result, "/batch_ref/protocol_digest"), protocol_digest->get_ref<const std::string&>()))
    return err("Le pilote Codex ne correspond pas au batch verifie.");
  TRY_VOID(create_private_directory(evaluation));
  // Running the browser preflight before Codex means a browser that cannot start stops the pilot
  // before the time budget is spent; its result is not kept.
  TRY(Json preflight, brightfold_browser::preflight_visible_browser(run_folder));
  (void)preflight;

  // Taken before Codex runs and compared with a second reading once it has finished.
  TRY(const std::string contract_digest, read_contract(workspace, "Contrat de run Codex illisible: "));
  const std::string prompt = worker_prompt();
  // Only the prompt's hash enters the result; the raw prompt is never returned.
  g.prompt_sha256 = sha256_bytes(prompt);

  // The limit in seconds goes to the timeout wrapper and again to execute_codex as its deadline;
  // per its declaration only "linux_native" yields a command, so the other two accepted
  // environments stop here.
  TRY(Command command, codex_command(workspace, c.candidate.environment, static_cast<uint64_t>(c.limit.count())));
  TRY(g.execution, execute_codex(std::move(command), prompt, c.limit));
  const CliExecution& e = g.execution;
  // Checked before success, so an overrun is reported as such even when the CLI exited normally.
  if (e.output_budget_exceeded) return err("Codex CLI a depasse le budget de sortie.");
  if (!e.succeeded) {
    if (e.timed_out) return err("Codex CLI a atteint le budget temps.");
    // Only the last 4096 bytes of stderr are searched, lowercased: "Authentication required"
    // contains "auth" and gets the login message, while an earlier mention that has scrolled out
    // of the tail does not.
    const std::string tail = ascii_lower(e.stderr_capture.tail);
    if (tail.find("login") != std::string::npos || tail.find("auth") != std::string::npos)
      return err("Codex CLI a refuse le run. Verifie sa connexion dans le terminal.");
    return err("Codex CLI n'a pas termine le pilote. Verifie le CLI puis relance.");
  }

  TRY(const std::string final_digest, read_contract(workspace, "Contrat de run Codex final illisible: "));
  // Any byte change to the contract, even whitespace, rejects the submission.
  if (final_digest != contract_digest) return err("Codex a modifie le contrat Brightfold; soumission refusee.");
  TRY(g.submission, brightfold_candidate::validate_submission(workspace));

  // The steady clock times only the static evaluator, so a change to the wall clock cannot make
  // the duration negative.
  const auto started = std::chrono::steady_clock::now();
  auto run = brightfold_candidate::run_static_evaluator(run_folder, kStaticEvaluatorLabel);
  g.evaluator_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (!run.ok()) return std::move(run).take_error();
  // The verdict is judged against the validated submission digest, so output about other files
  // cannot pass.
  if (brightfold_candidate::judge_static_evaluation(run, g.submission.submission_digest) !=
      brightfold_candidate::StaticVerdict::Passed)
    return err("L'evaluateur statique a refuse la soumission Codex.");

  // The browser evaluation is tied to the same digest, and its JSON is stored unchanged as
  // browser_evaluator.
  TRY(g.browser, brightfold_browser::evaluate_visible_browser(run_folder, g.submission.submission_digest));
  return assemble_result(q, g);
}

}  // namespace

Result<Json> run_codex_pilot(AppHandle& app, const RunDorudevirArenaCodexPilotRequest& request) {
  // Document checks come first, so a malformed request is refused without taking the run flag.
  TRY(const Checked checked, check_documents(request));
  TRY_VOID(acquire_run_guard());
  // Declared only after the guard succeeds: a refused second call never builds this object, so it
  // cannot clear the flag of the pilot already running.
  RunningFlag release;

  TRY(const fs::path root, run_root(app));
  TRY_VOID(ensure_private_root(root));
  TRY(const std::string nonce, random_nonce());
  Json seed = Json::object();
  seed["nonce_sha256"] = sha256_bytes(nonce);
  seed["started_at_ms"] = unix_ms();
  seed["candidate_id"] = checked.candidate.id;
  seed["backend"] = checked.backend;
  PilotEvidence gathered;
  // The run id is "wsa-" plus the first 24 characters of a digest over the nonce's hash, the start
  // time, the candidate and the backend, 28 characters in all. The random nonce keeps two runs of
  // the same candidate in the same millisecond apart.
  gathered.run_id = "wsa-" + canonical_sha256(seed).substr(0, 24);
  gathered.candidate = checked.candidate;
  gathered.backend = checked.backend;
  const fs::path run_folder = root / gathered.run_id;
  TRY_VOID(create_private_directory(run_folder));

  // Starts as the interruption error; the catch turns any exception into that same message, so
  // nothing escapes before the cleanup below.
  Result<Json> body = err("Pilote Dorudevir Arena interrompu.");
  try {
    body = run_body(app, request, checked, run_folder, gathered);
  } catch (...) {
    body = err("Pilote Dorudevir Arena interrompu.");
  }

  std::error_code ec;
  // The error_code overload does not throw; stat then confirms the folder is really gone. If
  // either check fails the run is refused even when the body succeeded, and the body's own error
  // is not returned.
  fs::remove_all(run_folder, ec);
  struct stat st {};
  if (ec || ::stat(run_folder.c_str(), &st) == 0) return err("Le workspace Dorudevir Arena n'a pas pu etre supprime.");
  // A failed body is returned only after the folder is gone.
  if (!body.ok()) return body;

  Json document = std::move(body).value();
  TRY_VOID(sign_document(document));
  // The signed document goes through the same validator the human review runs again; a document
  // that fails it is never returned.
  TRY_VOID(validate_dorudevir_arena_result(document));
  return document;
}

}  // namespace torvane::dorudevir_arena

namespace torvane {

void register_dorudevir_arena_commands(Registry& r) {
  // The ledger reduces results under this event type with the contract function, alongside the
  // command registered below.
  evidence_ledger::register_source_contract("dorudevir_arena_codex_pilot_verified",
                                            dorudevir_arena::arena_result_contract);
  r.add(
      Mode::Async, "run_dorudevir_arena_codex_pilot", {Injected::App},
      [](AppHandle& app, dorudevir_arena::RunDorudevirArenaCodexPilotRequest request) -> Result<Json> {
        // The pilot runs through run_blocking off the async handler; a failure of that wrapper
        // gets the generic interruption message, while the pilot's own Result is returned as it
        // is.
        auto outcome = run_blocking<Result<Json>>(
            [&app, &request]() -> Result<Json> { return dorudevir_arena::run_codex_pilot(app, request); });
        if (!outcome.ok()) return err("Pilote Dorudevir Arena interrompu.");
        return std::move(outcome).value();
      },
      Arg<dorudevir_arena::RunDorudevirArenaCodexPilotRequest>{"request"});
}

}  // namespace torvane
