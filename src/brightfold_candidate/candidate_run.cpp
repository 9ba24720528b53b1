// The local-model candidate run: the request checks, the run folder, the
// model's answer from the local runtime, the frozen submission judged
// statically, in a visible browser and by the holdout, and the signed record.
#include <sys/stat.h>

#include <exception>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/registry.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "website_account/website_client.hpp"

namespace torvane::brightfold_candidate {

namespace fs = std::filesystem;

namespace {

const char* const kNotRemoved = "Le workspace temporaire du candidat Ollama n'a pas pu etre supprime.";
const char* const kBatchMismatch = "Le candidat ne correspond pas au batch pilote verifie.";

// Uses lstat, so the path itself is tested and a symlink counts as present even when its target is
// gone.
bool present(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// duration_cast truncates toward zero, so 1999 microseconds gives 1 ms.
uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Returns a pointer into doc that stays valid only while doc lives and is unchanged; a member that
// is missing or is not a string gives nullptr.
const std::string* string_at(const Json& doc, std::string_view pointer) {
  const Json* v = jsonread::pointer(doc, pointer);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Unicode scalar values of UTF-8 text (continuation bytes not counted).
uint64_t utf8_chars(std::string_view text) {
  // Counts every byte that is not of the form 10xxxxxx, so "aé" (61 C3 A9) gives 2.
  uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Holds references to the request, identity and options, so it must not outlive the caller's
// objects; run_brightfold_ollama_candidate builds it as a local and passes it down by reference.
struct RunInput {
  const RunBrightfoldOllamaCandidateRequest& request;
  const CandidateIdentity& identity;
  std::chrono::seconds budget;
  std::string run_id;
  std::string backend;
  fs::path run, workspace, evaluation;
  const CandidateRunOptions& options;
};

// E: the static evaluator in the sandbox, judged against the host's digest.
Result<uint64_t> evaluate_statically(const RunInput& in, const std::string& digest) {
  // The clock covers only the sandboxed command; judging the output happens after the elapsed time
  // is taken.
  const auto start = std::chrono::steady_clock::now();
  TRY(TimedCommandOutput run,
      command_output_with_timeout(brightfold_runner::isolated_command(in.run, static_evaluator_script()),
                                  kStaticEvaluatorLimit, "evaluateur statique du candidat Ollama"));
  const uint64_t ms = whole_ms(std::chrono::steady_clock::now() - start);
  // Fails unless the verdict is exactly Passed; a file named by kStaticEvaluatorProbe left in the
  // workspace after the run also fails the gate, even with a passing verdict.
  if (judge_static_evaluation(run, digest) != StaticVerdict::Passed || present(in.workspace / kStaticEvaluatorProbe))
    return err("L'evaluateur statique a refuse la soumission Ollama.");
  return ms;
}

// B: the task; the unsigned document.
Result<Json> run_task(AppHandle& app, const RunInput& in) {
  const auto& request = in.request;
  // Copies the verified pilot workspace for this stack into in.workspace; every later step reads
  // the batch, digests and public seed from ws rather than from the request.
  TRY(const brightfold_sandbox::VerifiedPilotWorkspace ws,
      brightfold_sandbox::copy_verified_workspace_for_stack(app, in.workspace, std::string("ollama-local")));
  if (ws.stack_key != "ollama-local") return err("Le workspace ne correspond pas a la stack Ollama.");
  const std::string* experiment = string_at(request.brightfold_result, "/experiment/integrity/digest");
  if (!experiment) return err("Empreinte de l'experience absente.");
  const std::string* protocol = string_at(request.brightfold_result, "/experiment/protocol_digest");
  if (!protocol) return err("Empreinte du protocole absente.");
  const Json& pilot = request.reference_pilot_result;
  const std::string* batch_id = string_at(pilot, "/batch_ref/batch_id");
  const std::string* pilot_experiment = string_at(pilot, "/batch_ref/experiment_digest");
  const std::string* pilot_protocol = string_at(pilot, "/batch_ref/protocol_digest");
  // The workspace must carry the experiment and protocol digests of brightfold_result, and the
  // pilot's batch_ref must name the same batch, experiment and protocol. A missing pilot field
  // fails with the same message; the null checks come before each dereference, so short-circuiting
  // keeps them safe.
  if (ws.experiment_digest != *experiment || ws.protocol_digest != *protocol || !batch_id ||
      *batch_id != ws.batch_id || !pilot_experiment || *pilot_experiment != ws.experiment_digest ||
      !pilot_protocol || *pilot_protocol != ws.protocol_digest)
    return err(kBatchMismatch);
  TRY_VOID(create_private_directory(in.evaluation));
  // The browser is checked before the model is called, so a browser that cannot start ends the run
  // before the generation budget is spent.
  TRY_VOID(brightfold_browser::preflight_visible_browser(in.run));
  const std::string prompt = candidate_prompt(ws.public_seed);
  // Only this hash goes into the document; the prompt text itself is not recorded.
  const std::string prompt_sha256 = sha256_bytes(prompt);

  TRY(const GenerationEvidence generation, generate_candidate(in.identity, prompt, in.budget, in.options.base_url));
  // The hash and character count are taken before parsing; the raw response never enters the
  // document.
  const std::string response_sha256 = sha256_bytes(generation.response);
  const uint64_t response_chars = utf8_chars(generation.response);
  TRY(const CandidateFiles files, parse_candidate_files(generation.response));
  TRY_VOID(write_candidate_files(in.workspace, files));
  // The digest returned here binds both public evaluations and the hidden one to the same frozen
  // files.
  TRY(const SubmissionCheck submission, validate_submission(in.workspace));

  TRY(const uint64_t static_ms, evaluate_statically(in, submission.submission_digest));
  TRY(Json visible, brightfold_browser::evaluate_visible_browser(in.run, submission.submission_digest));
  // This optional hook runs after the visible evaluation and before the hidden material is read.
  if (in.options.after_visible) in.options.after_visible();
  // The hidden seeds leave the vault only now: the code is frozen and has
  // passed both public evaluations.
  TRY(const std::optional<brightfold_vault::HiddenSuiteMaterial> material,
      brightfold_vault::hidden_suite_material(app));
  if (!material) return err("La Hidden Suite locale requise a ete effacee.");
  // The material must match the suite that brightfold_result names before any hidden seed is used.
  TRY_VOID(validate_hidden_suite_binding(request.brightfold_result, *material));
  TRY(Json hidden, brightfold_hidden::evaluate_hidden_browser(in.run, submission.submission_digest, *material));
  // May be null; the document then records an empty integrity_digest instead of failing.
  const std::string* pilot_digest = string_at(pilot, "/integrity/digest");

  Json d = Json::object();
  d["schema"] = kOllamaResultSchema;
  d["contract_version"] = kOllamaContractVersion;
  d["run_id"] = in.run_id;
  d["benchmark"] = Json{{"id", "vorure-dizo-v1"}, {"track", "local_model_hidden_holdout_candidate"}};
  d["batch_ref"] = Json{{"batch_id", ws.batch_id},
                        {"experiment_digest", ws.experiment_digest},
                        {"protocol_digest", ws.protocol_digest},
                        {"stack_key", ws.stack_key},
                        {"public_seed_sha256", sha256_bytes(std::to_string(ws.public_seed))}};
  const Json* pilot_id = jsonread::member(pilot, "pilot_id");
  // Copies pilot_id with whatever JSON type it has, or null when the member is absent.
  d["reference_pilot_ref"] = Json{{"pilot_id", pilot_id ? *pilot_id : Json(nullptr)},
                                  {"integrity_digest", pilot_digest ? *pilot_digest : std::string()}};
  // Only the seed count and the digests leave the vault here; the hidden seed values are not
  // copied into the document.
  d["hidden_suite_ref"] = Json{{"suite_id", material->suite_id},
                               {"suite_digest", material->suite_digest},
                               {"receipt_digest", material->receipt_digest},
                               {"hidden_seeds_total", uint64_t{material->hidden_seeds.size()}},
                               {"private_checks_total", material->private_checks_total},
                               {"contents_returned", false}};
  d["host_environment"] = "linux";
  d["selected_backend"] = in.backend;
  d["candidate"] = Json{{"candidate_id", in.identity.candidate_id},
                        {"adapter_kind", "ollama_local_hidden_browser_v3"},
                        {"model_ref", in.identity.model},
                        {"runtime", in.identity.environment_label},
                        {"environment", in.identity.environment},
                        {"model_invoked", true},
                        {"cli_agent_invoked", false}};
  d["consent"] = request.consent;
  d["budget"] = request.budget;
  // Above 2^64 ms no run can have lasted: the validator refuses it anyway.
  const uint64_t duration_ms = generation.duration_ms > UINT64_MAX ? UINT64_MAX
                                                                     : static_cast<uint64_t>(generation.duration_ms);
  // run_task only reaches this point after a successful generation, so these flags are constants;
  // attempts is 1, which matches the max_attempts of exactly 1 that validate_budget accepts.
  d["generation"] = Json{{"started", true},
                         {"succeeded", true},
                         {"timed_out", false},
                         {"attempts", uint64_t{1}},
                         {"duration_ms", duration_ms},
                         {"prompt_sha256", prompt_sha256},
                         {"response_sha256", response_sha256},
                         {"response_chars", response_chars},
                         {"prompt_eval_count", generation.prompt_eval_count},
                         {"eval_count", generation.eval_count},
                         {"eval_duration_ms", generation.eval_duration_ms},
                         {"total_duration_ms", generation.total_duration_ms},
                         {"raw_response_returned", false},
                         {"raw_response_persisted", false}};
  // Only bytes_total and digest come from validate_submission; the other fields are fixed values.
  d["submission"] = Json{{"materialized", true},
                         {"exact_topology_verified", true},
                         {"files_total", uint64_t{4}},
                         {"bytes_total", submission.total_bytes},
                         {"digest", submission.submission_digest},
                         {"generated_code_executed", true}};
  // Only duration_ms comes from the measured run, as static_ms from evaluate_statically; the
  // remaining fields are constants.
  d["evaluator"] = Json{{"kind", "deterministic_visible_static_gate"},
                        {"started", true},
                        {"succeeded", true},
                        {"timed_out", false},
                        {"duration_ms", static_ms},
                        {"independent_process", true},
                        {"workspace_read_only", true},
                        {"network_namespace_enforced", true},
                        {"hidden_suite_used", false},
                        {"visible_checks_total", uint64_t{7}},
                        {"visible_checks_passed", uint64_t{7}},
                        {"submission_digest", submission.submission_digest}};
  d["browser_evaluator"] = std::move(visible);
  d["hidden_evaluator"] = std::move(hidden);
  // temporary_workspace_removed is set to true before the folder is removed. The caller returns
  // kNotRemoved instead of this document when removal fails, so the flag only leaves in a document
  // whose folder is gone.
  d["security"] = Json{{"candidate_received_public_prompt_only", true},
                       {"candidate_filesystem_context_supplied", false},
                       {"candidate_tool_access", false},
                       {"external_network_requested", false},
                       {"loopback_ollama_requested", true},
                       {"source_repository_mounted", false},
                       {"hidden_suite_mounted", false},
                       {"hidden_seed_runtime_inputs_used", true},
                       {"hidden_seed_material_available_before_submission", false},
                       {"hidden_observations_returned", false},
                       {"credentials_read_by_veltrano", false},
                       {"raw_model_output_returned", false},
                       {"raw_model_output_persisted", false},
                       {"generated_code_executed", true},
                       {"evaluator_process_isolated", true},
                       {"temporary_workspace_removed", true},
                       {"paths_returned", false}};
  d["cost"] = Json{{"api_cost_eur", uint64_t{0}},
                   {"api_status", "not_incurred"},
                   {"local_energy_wh", nullptr},
                   {"energy_status", "not_measured"}};
  // With scientific_eligible false, the blockers list states why the run yields no score and no
  // winner.
  d["readiness"] = Json{{"candidate_generation_verified", true},
                        {"candidate_submission_structure_verified", true},
                        {"visible_browser_execution_verified", true},
                        {"gameplay_verified", true},
                        {"hidden_evaluator_verified", true},
                        {"scientific_eligible", false},
                        {"winner_declared", false},
                        {"blockers", Json::array({"peer_candidates_not_run", "local_energy_not_measured",
                                                  "hidden_check_families_public_in_source",
                                                  "same_user_vault_isolation_not_enforced"})}};
  return sorted_json(d);
}

// Success is judged only by whether the path still exists afterward. The injected remover's own
// outcome is not consulted, and with the default, any error_code counts as failure even if part of
// the tree was removed.
bool remove_run_folder(const fs::path& run, const CandidateRunOptions& options) {
  if (options.remove_run_folder) {
    options.remove_run_folder(run);
  } else {
    std::error_code ec;
    fs::remove_all(run, ec);
    if (ec) return false;
  }
  return !present(run);
}

}  // namespace

// Only a native identity is served; a wsl identity, which candidate_from_brightfold accepts, is
// refused here. The tag inventory is read first to confirm the model is installed, then one chat
// request is sent. native_send gives each request the whole budget on its own.
Result<GenerationEvidence> generate_candidate(const CandidateIdentity& identity, const std::string& prompt,
                                              std::chrono::seconds budget, const std::string& base_url) {
  if (identity.environment_label != "native")
    return err("Le runtime Ollama candidat n'est pas disponible sur cet hote.");
  // An empty base_url falls back to kOllamaBaseUrl.
  const std::string base = base_url.empty() ? std::string(kOllamaBaseUrl) : base_url;
  // The run's client is made with its first request; when it cannot be,
  // nothing reaches the runtime.
  auto no_client = [](const HttpError& e) { return err("Client Ollama local indisponible: " + e.description); };
  HttpRequest tags;
  tags.url = base + "/api/tags";
  auto listed = native_send(tags, budget);
  // A Preparation failure means no client was made, and a status of 0 means the runtime was not
  // reached. Any other transport error goes on to read_native_json, which words it as an
  // unreadable or too-large answer.
  if (const auto* e = std::get_if<HttpError>(&listed); e && e->kind == HttpFailure::Preparation) return no_client(*e);
  if (const auto* e = std::get_if<HttpError>(&listed); e && e->status == 0)
    return err("Inventaire Ollama local inaccessible: " + e->description);
  TRY(const Json inventory, read_native_json(listed, "inventaire"));
  if (!model_is_listed(inventory, identity.model))
    return err("Le modele Ollama selectionne n'est pas installe dans ce runtime.");

  HttpRequest chat;
  chat.method = "POST";
  chat.url = base + "/api/chat";
  chat.headers = {{"Content-Type", "application/json"}};
  chat.body = write_json(chat_payload(identity.model, prompt));
  // The timer starts after the inventory call, so the recorded duration covers only the chat round
  // trip.
  const auto start = std::chrono::steady_clock::now();
  auto answered = native_send(chat, budget);
  if (const auto* e = std::get_if<HttpError>(&answered); e && e->kind == HttpFailure::Preparation)
    return no_client(*e);
  if (const auto* e = std::get_if<HttpError>(&answered); e && e->status == 0)
    return err("Generation Ollama locale impossible: " + e->description);
  TRY(Json reply, read_native_json(answered, "generation candidate"));
  return generation_from_payload(std::move(reply), std::chrono::steady_clock::now() - start);
}

// Takes the request by value, so the caller's copy keeps its own timeouts. The total timeout is
// the whole budget, and the connect timeout is cut to that total if it was longer. Proxy settings
// from the environment are ignored.
std::variant<HttpResponse, HttpError> native_send(HttpRequest request, std::chrono::seconds budget) {
  request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(budget);
  request.connect_timeout = std::min(request.connect_timeout, request.total_timeout);
  request.max_body_bytes = kNativeReplyLimit;
  request.use_environment_proxy = false;
  return http_send(request);
}

// label only shapes the error text. The body size is checked again after receipt, only 200 to 299
// is accepted, and a body that does not parse as JSON is refused.
Result<Json> read_native_json(const std::variant<HttpResponse, HttpError>& sent, std::string_view label) {
  const std::string name(label);
  if (const auto* e = std::get_if<HttpError>(&sent)) {
    if (e->kind == HttpFailure::TooLarge) return err("Reponse " + name + " trop volumineuse.");
    return err("Reponse " + name + " illisible: " + e->description);
  }
  const auto& response = std::get<HttpResponse>(sent);
  if (response.body.size() > kNativeReplyLimit) return err("Reponse " + name + " trop volumineuse.");
  if (response.status < 200 || response.status > 299)
    return err("Ollama local a refuse " + name + " (" + http_status_text(response.status) + ").");
  auto parsed = parse_json(response.body);
  if (!parsed.ok()) return err("Reponse " + name + " non JSON.");
  return std::move(parsed).value();
}

// An empty data dir is refused because joining it would give the relative path kOllamaRunRoot
// under the process's working directory.
Result<fs::path> run_root(AppHandle& app) {
  const fs::path data = app.app_data_dir();
  if (data.empty()) return err("Dossier du runner Ollama indisponible: chemin vide");
  return data / kOllamaRunRoot;
}

Result<Json> run_brightfold_ollama_candidate(AppHandle& app, const RunBrightfoldOllamaCandidateRequest& request,
                                             const CandidateRunOptions& options) {
  // Every request check runs before the guard is taken, so a malformed request never blocks a
  // concurrent valid run.
  if (request.schema != kOllamaRequestSchema) return err("Contrat du candidat Ollama invalide.");
  TRY_VOID(validate_consent(request.consent));
  TRY(const std::chrono::seconds budget, validate_budget(request.budget));
  TRY(const CandidateIdentity identity, candidate_from_brightfold(request.brightfold_result));
  TRY_VOID(validate_hidden_suite_reference(request.brightfold_result));
  TRY_VOID(brightfold_runner::validate_brightfold_reference_pilot_result(request.reference_pilot_result));
  TRY(const std::string backend, brightfold_runner::selected_backend(request.isolation_result));
  // The pilot's selected_backend must be a string equal to the backend taken from
  // isolation_result; an absent or non-string value is refused as different.
  if (const Json* b = jsonread::member(request.reference_pilot_result, "selected_backend");
      !b || !b->is_string() || *b != backend)
    return err("Le pilote de reference et le candidat utilisent des backends differents.");

  // Held until the answer, whatever ends the run (errors and exceptions
  // included): the destructor frees the flag.
  TRY(const CandidateRunGuard guard, acquire_candidate_guard());
  TRY(const fs::path root, run_root(app));
  TRY_VOID(ensure_private_directory(root));
  TRY(const std::string nonce, random_nonce());
  const Json seed = {{"backend", backend},
                     {"candidate_id", identity.candidate_id},
                     {"nonce_sha256", sha256_bytes(nonce)},
                     {"started_at_ms", unix_ms()}};
  // The id is "bfo-" followed by the first 24 characters of the canonical hash of the seed. The
  // nonce enters only as its hash, and the start time and nonce separate runs of the same
  // candidate and backend.
  const std::string run_id = "bfo-" + canonical_sha256(seed).substr(0, 24);
  const fs::path run = root / run_id;
  TRY_VOID(create_private_directory(run));

  const RunInput input{request, identity, budget, run_id, backend, run, run / "workspace", run / "evaluation", options};
  // Starts as an error so that the document only turns into a success when run_task returns one.
  Result<Json> document = err("Candidat Ollama Brightfold interrompu.");
  try {
    document = run_task(app, input);
  } catch (const std::exception& e) {
    document = err(std::string("Candidat Ollama Brightfold interrompu: ") + e.what());
  }
  // Removal happens before the outcome is inspected, on success and on failure alike.
  const bool removed = remove_run_folder(run, options);
  // A task error takes precedence over a removal failure; kNotRemoved is reported only for an
  // otherwise successful run.
  if (!document.ok()) return std::move(document).take_error();
  if (!removed) return err(kNotRemoved);
  Json signed_document = std::move(document).value();
  // The document is signed and then the signed form is validated, so an unsigned or invalid result
  // is never returned.
  TRY_VOID(sign_document(signed_document));
  TRY_VOID(validate_brightfold_ollama_candidate_result(signed_document));
  return signed_document;
}

}  // namespace torvane::brightfold_candidate

namespace torvane {

void register_brightfold_candidate_commands(Registry& r) {
  // The source contract is registered under its own name along with the command, and is separate
  // from it.
  evidence_ledger::register_source_contract("brightfold_ollama_candidate_verified",
                                            brightfold_candidate::ollama_candidate_contract);
  // A task on the async runtime: its pool grows on demand, so a run that
  // blocks for minutes on the runtime and the sandbox delays no other command.
  r.add(
      Mode::Async, "run_brightfold_ollama_candidate", {Injected::App},
      [](AppHandle& app, brightfold_candidate::RunBrightfoldOllamaCandidateRequest request) -> Result<Json> {
        return brightfold_candidate::run_brightfold_ollama_candidate(app, request);
      },
      Arg<brightfold_candidate::RunBrightfoldOllamaCandidateRequest>{"request"});
}

}  // namespace torvane
