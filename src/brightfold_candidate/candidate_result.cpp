// The signed record of a local-model candidate run and the checks of the
// compiled experiment's hidden-suite reference against the sealed suite.
#include <set>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_hidden/brightfold_hidden.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"

namespace torvane::brightfold_candidate {

namespace {

// This null has static storage, so the references that at() returns for missing members stay valid
// for any caller.
const Json kNull = nullptr;

// A missing member and an explicit JSON null look the same to callers. Both fail every
// type-checking helper below.
const Json& at(const Json& object, std::string_view key) {
  const Json* v = jsonread::member(object, key);
  return v ? *v : kNull;
}

// Only a real boolean passes is_true and is_false. A missing key, null, 1 or "true" fails both, so
// every flag must be the exact JSON boolean.
bool is_true(const Json& object, std::string_view key) {
  const Json& v = at(object, key);
  return v.is_boolean() && v.get<bool>();
}
bool is_false(const Json& object, std::string_view key) {
  const Json& v = at(object, key);
  return v.is_boolean() && !v.get<bool>();
}
// The value must be a string equal to want. A number or any other type fails without an exception.
bool is_text(const Json& object, std::string_view key, std::string_view want) {
  const Json& v = at(object, key);
  return v.is_string() && v.get_ref<const std::string&>() == want;
}
// Only unsigned-integer JSON numbers pass, so 5.0 or a signed value fails. The range is inclusive,
// and equal bounds pin an exact value, as (5, 5) does for the check counts.
bool is_count(const Json& v, uint64_t low, uint64_t high) {
  return v.is_number_unsigned() && v.get<uint64_t>() >= low && v.get<uint64_t>() <= high;
}
bool is_digest(const Json& v) { return brightfold_runner::is_hex64(v); }
bool follows(const Json& v, std::string_view prefix) {
  return v.is_string() && brightfold_runner::safe_id(v.get_ref<const std::string&>(), prefix);
}
// A non-string gives an empty view, so later comparisons against expected text fail instead of
// throwing.
std::string_view text_or_empty(const Json& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

// Hidden-suite ids are checked with the "hs-" prefix rule from the runner module.
bool safe_id(std::string_view text) { return brightfold_runner::safe_id(text, "hs-"); }

// The compiled experiment's reference must be marked locally sealed, with a safe id, two 64-hex
// digests, 3 to 16 hidden seeds and exactly 5 checks. Its four protection flags must all be the
// boolean false.
Status validate_hidden_suite_reference(const Json& result) {
  const Json* r = jsonread::pointer(result, "/experiment/protocol/hidden_suite");
  if (!r) return err("Reference Hidden Suite absente de l'experience.");
  const Json& id = at(*r, "suite_id");
  if (!is_text(*r, "status", "locally_sealed") || !id.is_string() || !safe_id(id.get_ref<const std::string&>()) ||
      !is_digest(at(*r, "digest")) || !is_digest(at(*r, "receipt_digest")) ||
      !is_count(at(*r, "hidden_seeds_total"), 3, 16) || !is_count(at(*r, "checks_total"), 5, 5) ||
      !is_false(*r, "contents_embedded") || !is_false(*r, "encrypted_at_rest") ||
      !is_false(*r, "worker_access_blocked") || !is_false(*r, "evaluator_isolated"))
    return err("Reference Hidden Suite locale invalide.");
  return {};
}

// Beyond the shape check, every reference value must equal the sealed material. For example,
// material with 4 hidden seeds and 5 private checks needs hidden_seeds_total 4 and checks_total 5,
// so any change to the suite after compilation fails.
Status validate_hidden_suite_binding(const Json& result, const brightfold_vault::HiddenSuiteMaterial& material) {
  TRY_VOID(validate_hidden_suite_reference(result));
  // This dereference relies on validate_hidden_suite_reference having just confirmed the pointer
  // exists.
  const Json& r = *jsonread::pointer(result, "/experiment/protocol/hidden_suite");
  if (!is_text(r, "suite_id", material.suite_id) || !is_text(r, "digest", material.suite_digest) ||
      !is_text(r, "receipt_digest", material.receipt_digest) ||
      !is_count(at(r, "hidden_seeds_total"), material.hidden_seeds.size(), material.hidden_seeds.size()) ||
      !is_count(at(r, "checks_total"), material.private_checks_total, material.private_checks_total))
    return err("La Hidden Suite locale a change depuis la compilation.");
  return {};
}

// Each section is validated in turn against exact key sets and pinned values, and the first
// failure returns its own message. The integrity digest is recomputed as the final step.
Status validate_brightfold_ollama_candidate_result(const Json& d) {
  TRY_VOID(exact_keys(d,
                      {"schema", "contract_version", "run_id", "benchmark", "batch_ref", "reference_pilot_ref",
                       "hidden_suite_ref", "host_environment", "selected_backend", "candidate", "consent", "budget",
                       "generation", "submission", "evaluator", "browser_evaluator", "hidden_evaluator", "security",
                       "cost", "readiness", "integrity"},
                      "resultat candidat Ollama"));
  {
    const Json* id = jsonread::pointer(d, "/benchmark/id");
    const Json* track = jsonread::pointer(d, "/benchmark/track");
    const Json& backend = at(d, "selected_backend");
    // The benchmark pointers are null-checked here because this runs before the benchmark's
    // exact-key check. The backend must be one of the two bubblewrap variants.
    if (!is_text(d, "schema", kOllamaResultSchema) || !is_text(d, "contract_version", kOllamaContractVersion) ||
        !follows(at(d, "run_id"), "bfo-") || !id || *id != "vorure-dizo-v1" || !track ||
        *track != "local_model_hidden_holdout_candidate" ||
        !(backend == "linux-bwrap-native" || backend == "wsl-bwrap"))
      return err("Identite du resultat candidat Ollama invalide.");
  }
  const Json& batch = at(d, "batch_ref");
  const Json& pilot = at(d, "reference_pilot_ref");
  const Json& suite = at(d, "hidden_suite_ref");
  TRY_VOID(exact_keys(at(d, "benchmark"), {"id", "track"}, "benchmark candidat"));
  TRY_VOID(exact_keys(batch, {"batch_id", "experiment_digest", "protocol_digest", "stack_key", "public_seed_sha256"},
                      "batch candidat"));
  TRY_VOID(exact_keys(pilot, {"pilot_id", "integrity_digest"}, "pilote de reference candidat"));
  TRY_VOID(exact_keys(suite,
                      {"suite_id", "suite_digest", "receipt_digest", "hidden_seeds_total", "private_checks_total",
                       "contents_returned"},
                      "suite holdout candidate"));
  {
    const Json& host = at(d, "host_environment");
    // The host environment must be the string "linux" or "windows". The suite reference gets the
    // same bounds as the compiled reference: 3 to 16 seeds, exactly 5 private checks, and contents
    // not returned.
    if (!is_text(batch, "stack_key", "ollama-local") || !follows(at(batch, "batch_id"), "bfsb-") ||
        !is_digest(at(batch, "experiment_digest")) || !is_digest(at(batch, "protocol_digest")) ||
        !is_digest(at(batch, "public_seed_sha256")) || !follows(at(pilot, "pilot_id"), "bfp-") ||
        !is_digest(at(pilot, "integrity_digest")) || !(host == "linux" || host == "windows") ||
        !at(suite, "suite_id").is_string() || !safe_id(at(suite, "suite_id").get_ref<const std::string&>()) ||
        !is_digest(at(suite, "suite_digest")) || !is_digest(at(suite, "receipt_digest")) ||
        !is_count(at(suite, "hidden_seeds_total"), 3, 16) || !is_count(at(suite, "private_checks_total"), 5, 5) ||
        !is_false(suite, "contents_returned"))
      return err("References du resultat candidat Ollama invalides.");
  }
  const Json& candidate = at(d, "candidate");
  TRY_VOID(exact_keys(candidate,
                      {"candidate_id", "adapter_kind", "model_ref", "runtime", "environment", "model_invoked",
                       "cli_agent_invoked"},
                      "candidat Ollama"));
  {
    const Json& runtime = at(candidate, "runtime");
    // The expected environment and candidate id are derived from the runtime. For example, runtime
    // "wsl" with model_ref "demo:1" needs environment "ollama_wsl" and candidate_id
    // "local-model:ollama_wsl:demo:1". Any other runtime gives an empty word, which no environment
    // can equal.
    const std::string word = runtime == "wsl" ? "ollama_wsl" : runtime == "native" ? "ollama_native" : "";
    const std::string expected = "local-model:" + word + ":" + std::string(text_or_empty(at(candidate, "model_ref")));
    const Json& model = at(candidate, "model_ref");
    const Json& environment = at(candidate, "environment");
    if (!is_text(candidate, "adapter_kind", "ollama_local_hidden_browser_v3") || !model.is_string() ||
        !valid_model_ref(model.get_ref<const std::string&>()) || !(runtime == "wsl" || runtime == "native") ||
        !(environment == "ollama_wsl" || environment == "ollama_native") || !is_true(candidate, "model_invoked") ||
        !is_false(candidate, "cli_agent_invoked") || environment != word ||
        text_or_empty(at(candidate, "candidate_id")) != expected)
      return err("Candidat Ollama incoherent.");
  }
  TRY_VOID(validate_consent(at(d, "consent")));
  // The budget returned here sets the upper bound on the generation duration below.
  TRY(const std::chrono::seconds budget, validate_budget(at(d, "budget")));
  const Json& generation = at(d, "generation");
  TRY_VOID(exact_keys(generation,
                      {"started", "succeeded", "timed_out", "attempts", "duration_ms", "prompt_sha256",
                       "response_sha256", "response_chars", "prompt_eval_count", "eval_count", "eval_duration_ms",
                       "total_duration_ms", "raw_response_returned", "raw_response_persisted"},
                      "generation Ollama"));
  // The generation must be one successful attempt with no timeout. Its duration is bounded by the
  // budget plus 5 s of slack; for example, a 300 s budget allows 1 to 305000 ms. The raw response
  // must be neither returned nor persisted.
  if (!is_true(generation, "started") || !is_true(generation, "succeeded") || !is_false(generation, "timed_out") ||
      !is_count(at(generation, "attempts"), 1, 1) ||
      !is_count(at(generation, "duration_ms"), 1, static_cast<uint64_t>(budget.count()) * 1000 + 5000) ||
      !is_digest(at(generation, "prompt_sha256")) || !is_digest(at(generation, "response_sha256")) ||
      !is_count(at(generation, "response_chars"), 1, kOllamaOutputLimit) ||
      !is_false(generation, "raw_response_returned") || !is_false(generation, "raw_response_persisted"))
    return err("Preuve de generation Ollama invalide.");
  const Json& submission = at(d, "submission");
  TRY_VOID(exact_keys(submission,
                      {"materialized", "exact_topology_verified", "files_total", "bytes_total", "digest",
                       "generated_code_executed"},
                      "soumission candidate"));
  // files_total is pinned to 4, the number of submission files. bytes_total must fall between 1
  // and the 512 KiB limit.
  if (!is_true(submission, "materialized") || !is_true(submission, "exact_topology_verified") ||
      !is_count(at(submission, "files_total"), 4, 4) ||
      !is_count(at(submission, "bytes_total"), 1, kCandidateSubmissionLimit) || !is_digest(at(submission, "digest")) ||
      !is_true(submission, "generated_code_executed"))
    return err("Soumission candidate invalide.");
  // This digest binds the visible, browser and hidden evaluator evidence to the same submission. A
  // missing digest would already have failed above.
  const std::string digest(text_or_empty(at(submission, "digest")));
  const Json& evaluator = at(d, "evaluator");
  TRY_VOID(exact_keys(evaluator,
                      {"kind", "started", "succeeded", "timed_out", "duration_ms", "independent_process",
                       "workspace_read_only", "network_namespace_enforced", "hidden_suite_used",
                       "visible_checks_total", "visible_checks_passed", "submission_digest"},
                      "evaluateur candidat"));
  // The visible gate must have run in an isolated, read-only, network-namespaced process without
  // the hidden suite. It must report 7 of 7 checks and the submission's digest.
  if (!is_text(evaluator, "kind", "deterministic_visible_static_gate") || !is_true(evaluator, "started") ||
      !is_true(evaluator, "succeeded") || !is_true(evaluator, "independent_process") ||
      !is_true(evaluator, "workspace_read_only") || !is_true(evaluator, "network_namespace_enforced") ||
      !is_false(evaluator, "timed_out") || !is_false(evaluator, "hidden_suite_used") ||
      !is_count(at(evaluator, "visible_checks_total"), 7, 7) ||
      !is_count(at(evaluator, "visible_checks_passed"), 7, 7) || !is_text(evaluator, "submission_digest", digest))
    return err("Evaluation visible candidate invalide.");
  TRY_VOID(brightfold_browser::validate_visible_browser_evidence(at(d, "browser_evaluator"), digest));
  const Json& hidden = at(d, "hidden_evaluator");
  TRY_VOID(brightfold_hidden::validate_hidden_browser_evidence_claim(hidden, digest));
  // Each key must be present in both or absent in both, and equal when present. The suite ref
  // already passed its exact-key check, so in practice the hidden evidence must carry the same
  // four values.
  for (const char* key : {"suite_id", "suite_digest", "hidden_seeds_total", "private_checks_total"}) {
    const Json* a = jsonread::member(hidden, key);
    const Json* b = jsonread::member(suite, key);
    if (!a != !b || (a && *a != *b)) return err("Reference holdout candidate incoherente.");
  }
  const Json& security = at(d, "security");
  TRY_VOID(exact_keys(security,
                      {"candidate_received_public_prompt_only", "candidate_filesystem_context_supplied",
                       "candidate_tool_access", "external_network_requested", "loopback_ollama_requested",
                       "source_repository_mounted", "hidden_suite_mounted", "hidden_seed_runtime_inputs_used",
                       "hidden_seed_material_available_before_submission", "hidden_observations_returned",
                       "credentials_read_by_veltrano", "raw_model_output_returned", "raw_model_output_persisted",
                       "generated_code_executed", "evaluator_process_isolated", "temporary_workspace_removed",
                       "paths_returned"},
                      "securite candidate"));
  // Together, these 11 false members and the 6 true members below cover all 17 security keys.
  // Every security member therefore has a single accepted boolean value.
  for (const char* key : {"candidate_filesystem_context_supplied", "candidate_tool_access",
                          "external_network_requested", "source_repository_mounted", "hidden_suite_mounted",
                          "hidden_seed_material_available_before_submission", "hidden_observations_returned",
                          "credentials_read_by_veltrano", "raw_model_output_returned", "raw_model_output_persisted",
                          "paths_returned"})
    if (!is_false(security, key)) return err("Perimetre de securite candidat elargi.");
  for (const char* key : {"candidate_received_public_prompt_only", "loopback_ollama_requested",
                          "hidden_seed_runtime_inputs_used", "generated_code_executed", "evaluator_process_isolated",
                          "temporary_workspace_removed"})
    if (!is_true(security, key)) return err("Preuve de securite candidate absente.");
  const Json& cost = at(d, "cost");
  TRY_VOID(exact_keys(cost, {"api_cost_eur", "api_status", "local_energy_wh", "energy_status"}, "cout candidat"));
  // The API cost must be the unsigned integer 0, so 0.0 fails. Local energy must be null, matching
  // the "not_measured" status.
  if (!is_count(at(cost, "api_cost_eur"), 0, 0) || !is_text(cost, "api_status", "not_incurred") ||
      !at(cost, "local_energy_wh").is_null() || !is_text(cost, "energy_status", "not_measured"))
    return err("Mesure de cout candidate trompeuse.");
  const Json& readiness = at(d, "readiness");
  TRY_VOID(exact_keys(readiness,
                      {"candidate_generation_verified", "candidate_submission_structure_verified",
                       "visible_browser_execution_verified", "gameplay_verified", "hidden_evaluator_verified",
                       "scientific_eligible", "winner_declared", "blockers"},
                      "readiness candidate"));
  // Blockers are compared as a set: order and duplicates are ignored and non-string entries are
  // skipped. The array must therefore hold exactly these four distinct strings, and a fifth string
  // fails.
  const Json& blockers = at(readiness, "blockers");
  if (!blockers.is_array()) return err("Blocages candidate absents.");
  {
    std::set<std::string> found;
    for (const Json& b : blockers)
      if (b.is_string()) found.insert(b.get<std::string>());
    const std::set<std::string> wanted = {"peer_candidates_not_run", "local_energy_not_measured",
                                          "hidden_check_families_public_in_source",
                                          "same_user_vault_isolation_not_enforced"};
    if (!is_true(readiness, "candidate_generation_verified") ||
        !is_true(readiness, "candidate_submission_structure_verified") ||
        !is_true(readiness, "visible_browser_execution_verified") || !is_true(readiness, "gameplay_verified") ||
        !is_true(readiness, "hidden_evaluator_verified") || !is_false(readiness, "scientific_eligible") ||
        !is_false(readiness, "winner_declared") || found != wanted)
      return err("Readiness candidate trompeuse.");
  }
  // This confirms each digest by pointer. It also checks the integrity digest is 64-hex before it
  // is compared with the recomputed value.
  for (const char* p : {"/batch_ref/experiment_digest", "/batch_ref/protocol_digest",
                        "/reference_pilot_ref/integrity_digest", "/integrity/digest"}) {
    const Json* v = jsonread::pointer(d, p);
    if (!v || !is_digest(*v)) return err("Empreinte candidate absente.");
  }
  const Json& integrity = at(d, "integrity");
  TRY_VOID(exact_keys(integrity, {"algorithm", "canonicalization", "scope", "digest"}, "integrite candidate"));
  if (!is_text(integrity, "algorithm", "SHA-256") ||
      !is_text(integrity, "canonicalization", "recursive-key-sort-json-v1") ||
      !is_text(integrity, "scope", "canonical_document_without_integrity"))
    return err("Contrat d'integrite candidat invalide.");
  // The digest is recomputed over the canonical document without the integrity member, so a change
  // to any other member breaks the match. Because this runs last, a document with a bad member
  // reports that member's error rather than a digest mismatch.
  if (canonical_sha256_without(d, {"integrity"}) != text_or_empty(at(integrity, "digest")))
    return err("Empreinte candidate incoherente.");
  return {};
}

// The validator runs first, so only a fully valid result yields a contract. Identifiers are then
// passed through the ledger's candidate-id check, and durations, counts and copied values are read
// from the result into the claims and execution blocks.
Result<Json> ollama_candidate_contract(const Json& result) {
  using namespace evidence_ledger;
  TRY_VOID(validate_brightfold_ollama_candidate_result(result));
  // A missing or non-string value becomes an empty view, and the ledger's safe_candidate_id then
  // accepts or refuses it.
  auto text_at = [&](std::string_view pointer) -> std::string_view {
    const Json* v = json_pointer_get(result, pointer);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
  };
  TRY(std::string candidate_id, evidence_ledger::safe_candidate_id(text_at("/candidate/candidate_id")));
  TRY(std::string model_ref, evidence_ledger::safe_candidate_id(text_at("/candidate/model_ref")));
  TRY(Json runtime, required_enum_claim(result, "/candidate/runtime", {"native", "wsl"}, "Runtime du candidat Ollama"));

  // The four stage durations are read once and used twice: as individual claims and in the
  // execution latency.
  const uint64_t generation_ms = claim_integer(result, "/generation/duration_ms");
  const uint64_t evaluator_ms = claim_integer(result, "/evaluator/duration_ms");
  const uint64_t browser_ms = claim_integer(result, "/browser_evaluator/duration_ms");
  const uint64_t hidden_ms = claim_integer(result, "/hidden_evaluator/duration_ms");

  Json claims = Json::object();
  claims["benchmark_id"] = claim_copy(result, "/benchmark/id");
  claims["browser_evaluator_duration_ms"] = browser_ms;
  claims["candidate_generation_verified"] = true;
  claims["candidate_id"] = std::move(candidate_id);
  claims["candidate_submission_structure_verified"] = true;
  claims["eval_count"] = claim_integer(result, "/generation/eval_count");
  claims["evaluator_duration_ms"] = evaluator_ms;
  claims["gameplay_verified"] = true;
  claims["generation_duration_ms"] = generation_ms;
  claims["hidden_checks_passed"] = claim_integer(result, "/hidden_evaluator/private_checks_passed");
  claims["hidden_evaluator_duration_ms"] = hidden_ms;
  claims["hidden_evaluator_verified"] = true;
  claims["hidden_observations_returned"] = false;
  claims["hidden_seeds_total"] = claim_integer(result, "/hidden_evaluator/hidden_seeds_total");
  claims["hidden_suite_used"] = true;
  claims["holdout_check_families_public_in_source"] = false;
  claims["model_ref"] = std::move(model_ref);
  claims["public_generation_prompt_only"] = true;
  claims["run_id"] = claim_copy(result, "run_id");
  claims["runtime"] = std::move(runtime);
  claims["same_user_vault_isolation_enforced"] = false;
  claims["scientific_eligible"] = false;
  claims["screenshots_total"] = claim_length(result, "/browser_evaluator/screenshots");
  claims["selected_backend"] = claim_copy(result, "selected_backend");
  claims["submission_digest"] = claim_copy(result, "/submission/digest");
  claims["visible_browser_execution_verified"] = true;
  claims["visible_checks_passed"] = claim_integer(result, "/browser_evaluator/checks_passed");
  claims["visible_contract_public"] = true;
  claims["visible_seeds_total"] = claim_integer(result, "/browser_evaluator/seeds_total");
  claims["visible_viewports_total"] = claim_integer(result, "/browser_evaluator/viewports_total");
  claims["winner_declared"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_candidate_runner"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["execution"] = Json{{"api_cost_eur", 0},
                               {"cost_status", "api_not_incurred_energy_not_measured"},
                               {"latency_ms", saturating_sum({generation_ms, evaluator_ms, browser_ms, hidden_ms})},
                               {"started", true}};
  contract["human_decision"] = Json{{"status", "explicitly_confirmed_local_candidate"}};
  contract["proof_level"] = "isolated_visible_and_hidden_holdout_candidate";
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  contract["validation"] = Json{{"independent_run_verification", true}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace torvane::brightfold_candidate
