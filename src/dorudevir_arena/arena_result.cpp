// The signed result of a Codex pilot and what it shares with the pilot: the
// consent and budget checks, the candidate id rule, signing and the
// validator that every later reader of the document runs.
#include <cerrno>
#include <chrono>
#include <limits>
#include <set>

#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_arena/arena_internal.hpp"
#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane::dorudevir_arena {

namespace {

// Only a JSON boolean true counts: a missing member, the string "true" or the number 1 all give
// false.
bool is_true(const Json& doc, std::string_view p) {
  const Json* v = at(doc, p);
  return v && v->is_boolean() && v->get<bool>();
}
// Not the negation of is_true: a missing or non-boolean member fails both, so every flag the
// validator names must be present with the exact value.
bool is_false(const Json& doc, std::string_view p) {
  const Json* v = at(doc, p);
  return v && v->is_boolean() && !v->get<bool>();
}
bool is_text(const Json& doc, std::string_view p, std::string_view want) {
  const Json* v = at(doc, p);
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}
// A JSON non-negative integer (7.0 is not one).
std::optional<uint64_t> count_of(const Json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned storage is read as is, so a count above the signed 64-bit range survives; signed
  // storage goes through the sign test below, so -1 gives nullopt and 5 gives 5.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  const int64_t n = v->get<int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<uint64_t>(n);
}
// True only when the member is a non-negative integer equal to `want`; 4.0 or "4" fail against 4.
bool is_count(const Json& doc, std::string_view p, uint64_t want) {
  auto n = count_of(at(doc, p));
  return n && *n == want;
}
bool is_hex64(const Json* v) { return v && brightfold_runner::is_hex64(*v); }

// The exact limits a result must admit. The validator compares them as a set, so order and repeats
// in the document do not matter, but a missing or extra code does.
const std::vector<std::string>& blocker_codes() {
  static const std::vector<std::string> codes = {"hidden_suite_not_evaluated", "peer_candidates_not_run",
                                                 "vendor_cost_not_measured", "human_winner_decision_required"};
  return codes;
}

}  // namespace

// The run kit's operations, with this module's sentences and id rule.
std::string sha256_bytes(std::string_view bytes) { return brightfold_runner::sha256_bytes(bytes); }

uint64_t unix_ms() { return brightfold_runner::unix_ms(); }

Status exact_keys(const Json& value, std::initializer_list<std::string_view> keys, std::string_view label) {
  return brightfold_runner::exact_keys(value, keys, label);
}

Result<std::string> random_nonce() { return brightfold_runner::random_nonce("Entropie Dorudevir Arena indisponible: "); }

Status sign_document(Json& document) { return brightfold_runner::sign_document(document, "Resultat Dorudevir Arena invalide."); }

bool safe_candidate_id(std::string_view id) {
  return brightfold_runner::safe_id(id, "codex-cli:", brightfold_runner::SafeIdRules{10, 160, "-.:_"});
}

// Key set first: a missing or extra key fails before any value is read. Then each grant must be
// exactly true, each forbidden write, merge, publish or hidden-suite use exactly false, and
// candidate_id must equal the caller's id, tying the consent to one candidate.
Status validate_consent(const Json& consent, std::string_view candidate_id) {
  TRY_VOID(exact_keys(consent,
                      {"confirmed", "scope", "candidate_id", "vendor_cli_network_allowed",
                       "vendor_cli_quota_or_cost_unknown_accepted", "disposable_workspace_write_allowed",
                       "generated_code_execution_allowed", "original_repository_write_allowed", "board_write_allowed",
                       "merge_allowed", "publish_allowed", "hidden_suite_allowed"},
                      "consentement Dorudevir Arena"));
  const bool exact =
      is_true(consent, "/confirmed") && is_text(consent, "/scope", "codex_cli_vorure_dizo_pilot_v1") &&
      is_text(consent, "/candidate_id", candidate_id) && is_true(consent, "/vendor_cli_network_allowed") &&
      is_true(consent, "/vendor_cli_quota_or_cost_unknown_accepted") &&
      is_true(consent, "/disposable_workspace_write_allowed") && is_true(consent, "/generated_code_execution_allowed") &&
      is_false(consent, "/original_repository_write_allowed") && is_false(consent, "/board_write_allowed") &&
      is_false(consent, "/merge_allowed") && is_false(consent, "/publish_allowed") &&
      is_false(consent, "/hidden_suite_allowed");
  // One sentence for every mismatch, so the message never says which flag was wrong.
  if (!exact) return err("Consentement Dorudevir Arena absent ou trop large.");
  return {};
}

// Returns the duration only for 180, 300 or 600 seconds: 300 gives 300s, while 240, 300.0 or -300
// fail. Attempts must be exactly 1 and the output limit exactly kOutputBudget, so a smaller limit
// is rejected as well as a larger one.
Result<std::chrono::seconds> validate_budget(const Json& budget) {
  TRY_VOID(exact_keys(budget, {"max_duration_seconds", "max_attempts", "max_output_bytes"}, "budget Dorudevir Arena"));
  const auto seconds = count_of(&budget["max_duration_seconds"]);
  if (!seconds || (*seconds != 180 && *seconds != 300 && *seconds != 600))
    return err("Duree Dorudevir Arena invalide.");
  if (!is_count(budget, "/max_attempts", 1) || !is_count(budget, "/max_output_bytes", kOutputBudget))
    return err("Budget Dorudevir Arena trop large.");
  return std::chrono::seconds(*seconds);
}

// Checks a signed result in stages: a fixed table of member tests, then consent, budget, evaluator
// agreement, browser evidence, digest shapes, the blocker list and finally the integrity digest.
// The first failure returns its own sentence; success returns an empty status.
Status validate_dorudevir_arena_result(const Json& doc) {
  const Json* id_member = at(doc, "/candidate/id");
  // A missing or non-string id becomes empty, which fails both the id entry of the table below and
  // the consent check.
  const std::string candidate_id = id_member && id_member->is_string() ? id_member->get<std::string>() : "";
  bool bytes_within = false;
  {
    // bytes_within becomes true only if both counts are valid. Their sum saturates at the 64-bit
    // maximum, so two huge counts cannot wrap to a small total: 2^64-1 plus 10 stays at the
    // maximum and fails the budget.
    auto out = count_of(at(doc, "/execution/stdout_bytes"));
    auto errs = count_of(at(doc, "/execution/stderr_bytes"));
    if (out && errs) {
      const uint64_t sum =
          *out > std::numeric_limits<uint64_t>::max() - *errs ? std::numeric_limits<uint64_t>::max() : *out + *errs;
      bytes_within = sum <= kOutputBudget;
    }
  }

  // run_id must be a string of 4 to 80 bytes starting with "wsa-"; "wsa-" alone passes.
  const Json* run_id = at(doc, "/run_id");
  // The amount must be present and null: an absent member fails, and so does 0.
  const Json* amount = at(doc, "/cost/amount_eur");
  // Every entry is computed before any is tested, and any false one rejects the document with the
  // same sentence.
  const bool shape[] = {
      is_text(doc, "/schema", kResultSchema),
      is_text(doc, "/contract_version", kContractVersion),
      run_id && run_id->is_string() && run_id->get_ref<const std::string&>().size() >= 4 &&
          run_id->get_ref<const std::string&>().size() <= 80 &&
          run_id->get_ref<const std::string&>().compare(0, 4, "wsa-") == 0,
      is_text(doc, "/benchmark/id", "vorure-dizo-v1"),
      is_text(doc, "/benchmark/track", "codex_cli_visible_browser_pilot"),
      is_text(doc, "/batch_ref/stack_key", kStackKey),
      id_member && id_member->is_string() && safe_candidate_id(candidate_id),
      is_text(doc, "/candidate/adapter_kind", "codex_cli_vorure_dizo_v1"),
      is_text(doc, "/candidate/sandbox_mode", "workspace-write"),
      is_true(doc, "/candidate/cli_invoked"),
      is_false(doc, "/candidate/subscription_or_vendor_quota_verified"),
      is_true(doc, "/execution/started"),
      is_true(doc, "/execution/succeeded"),
      is_false(doc, "/execution/timed_out"),
      is_count(doc, "/execution/attempts", 1),
      is_false(doc, "/execution/output_budget_exceeded") && bytes_within,
      is_false(doc, "/execution/raw_prompt_returned"),
      is_false(doc, "/execution/raw_cli_output_returned"),
      is_true(doc, "/submission/exact_topology_verified"),
      is_true(doc, "/submission/run_contract_unchanged"),
      is_count(doc, "/submission/files_total", 4),
      is_true(doc, "/submission/generated_code_executed"),
      is_true(doc, "/evaluator/succeeded"),
      is_true(doc, "/evaluator/independent_process"),
      is_false(doc, "/security/original_repository_mounted"),
      is_true(doc, "/security/public_benchmark_prompt_only"),
      is_false(doc, "/security/original_repository_modified"),
      is_false(doc, "/security/board_written"),
      is_false(doc, "/security/merged"),
      is_false(doc, "/security/published"),
      is_false(doc, "/security/credentials_read_by_veltrano"),
      is_true(doc, "/security/environment_allowlist_applied"),
      is_false(doc, "/security/raw_cli_output_persisted"),
      is_false(doc, "/security/raw_cli_output_returned"),
      is_false(doc, "/security/hidden_suite_mounted"),
      is_false(doc, "/security/hidden_suite_used"),
      is_false(doc, "/security/host_read_scope_independently_verified"),
      is_true(doc, "/security/evaluator_process_isolated"),
      is_true(doc, "/security/temporary_workspace_removed"),
      is_false(doc, "/security/paths_returned"),
      is_text(doc, "/cost/status", "vendor_cli_quota_or_cost_unknown"),
      amount && amount->is_null(),
      is_false(doc, "/cost/subscription_quota_inspected"),
      is_false(doc, "/cost/direct_api_call_by_veltrano"),
      is_text(doc, "/human_gate/status", "review_required_before_any_winner_or_delivery"),
      is_false(doc, "/human_gate/winner_approval_recorded"),
      is_false(doc, "/human_gate/delivery_approval_recorded"),
      is_true(doc, "/readiness/visible_gameplay_verified"),
      is_false(doc, "/readiness/scientific_eligible"),
      is_false(doc, "/readiness/winner_declared"),
  };
  // Pins the table at 50 entries: adding or removing a test stops the build until this count
  // changes with it.
  static_assert(sizeof shape / sizeof shape[0] == 50);
  for (bool ok : shape)
    if (!ok) return err("Resultat Dorudevir Arena non conforme.");

  // A missing consent or budget is passed on as a JSON null, so the validators get a value to
  // reject instead of a null pointer.
  static const Json kNull = nullptr;
  const Json* consent = at(doc, "/consent");
  TRY_VOID(validate_consent(consent ? *consent : kNull, candidate_id));
  const Json* budget = at(doc, "/budget");
  TRY(auto duration, validate_budget(budget ? *budget : kNull));
  (void)duration;

  // An absent digest becomes empty. The evaluator must report this same digest, and the hex test
  // below rejects an empty one in any case.
  const Json* submission_digest = at(doc, "/submission/digest");
  const std::string digest =
      submission_digest && submission_digest->is_string() ? submission_digest->get<std::string>() : "";
  // The static evaluator must have judged this exact submission and passed all 7 of 7 visible
  // checks.
  if (!is_text(doc, "/evaluator/submission_digest", digest) || !is_count(doc, "/evaluator/visible_checks_total", 7) ||
      !is_count(doc, "/evaluator/visible_checks_passed", 7))
    return err("Evaluation statique Dorudevir Arena incoherente.");

  const Json* browser = at(doc, "/browser_evaluator");
  TRY_VOID(brightfold_browser::validate_visible_browser_evidence(browser ? *browser : kNull, digest));

  // Each of these ten references must pass the run kit's is_hex64 test.
  for (const char* p : {"/dorudevir_ref/integrity_digest", "/router_ref/integrity_digest", "/batch_ref/experiment_digest",
                        "/batch_ref/protocol_digest", "/reference_pilot_ref/integrity_digest", "/execution/prompt_sha256",
                        "/execution/stdout_sha256", "/execution/stderr_sha256", "/submission/digest", "/integrity/digest"})
    if (!is_hex64(at(doc, p))) return err("Empreinte Dorudevir Arena absente.");

  // Non-string entries are dropped and repeats collapse; a missing or non-array member gives an
  // empty set, which never matches.
  std::set<std::string> blockers;
  if (const Json* b = at(doc, "/readiness/blockers"); b && b->is_array())
    for (const Json& e : *b)
      if (e.is_string()) blockers.insert(e.get<std::string>());
  // The four codes in any order, with one repeated, pass; three of them, or the four plus a fifth,
  // fail.
  if (blockers != std::set<std::string>(blocker_codes().begin(), blocker_codes().end()))
    return err("Limites Dorudevir Arena trompeuses.");

  const Json* stored = at(doc, "/integrity/digest");
  if (!stored || !stored->is_string()) return err("Empreinte Dorudevir Arena absente.");
  // The digest is taken only over an object; any other document is refused here.
  if (!doc.is_object()) return err("Document Dorudevir Arena invalide.");
  // The digest covers the canonical form of everything except the integrity member, so it does not
  // cover itself, and any later change to another member makes it disagree.
  if (canonical_sha256_without(doc, {"integrity"}) != stored->get_ref<const std::string&>())
    return err("Empreinte Dorudevir Arena incoherente.");
  return {};
}

// Turns a result into an evidence ledger source contract. The full validator runs first, so the
// claims rest on a document that passed every check; the ledger's own id and environment rules
// then apply on top.
Result<Json> arena_result_contract(const Json& result) {
  using evidence_ledger::claim_copy;
  using evidence_ledger::claim_integer;
  TRY_VOID(validate_dorudevir_arena_result(result));
  TRY(Json dorudevir_id, evidence_ledger::dorudevir_id_claim(result, "/dorudevir_ref/dorudevir_id"));
  const Json* id = at(result, "/candidate/id");
  TRY(std::string candidate_id, evidence_ledger::safe_candidate_id(
                                    id && id->is_string() ? std::string_view(id->get_ref<const std::string&>()) : ""));
  TRY(Json environment, evidence_ledger::required_enum_claim(result, "/candidate/environment",
                                                             {"windows_native", "linux_native", "wsl_default"},
                                                             "Environnement Dorudevir Arena"));

  // The CLI, static evaluator and browser durations are read once: the CLI one also appears as a
  // claim, and all three feed the latency.
  const uint64_t cli_ms = claim_integer(result, "/execution/duration_ms");
  const uint64_t evaluator_ms = claim_integer(result, "/evaluator/duration_ms");
  const uint64_t browser_ms = claim_integer(result, "/browser_evaluator/duration_ms");

  Json claims = Json::object();
  claims["run_id"] = claim_copy(result, "run_id");
  claims["benchmark_id"] = claim_copy(result, "/benchmark/id");
  claims["candidate_id"] = std::move(candidate_id);
  claims["environment"] = std::move(environment);
  // What the validator has just established, whatever the document says of it.
  claims["candidate_execution_verified"] = true;
  claims["submission_structure_verified"] = true;
  claims["visible_gameplay_verified"] = true;
  claims["static_checks_passed"] = claim_integer(result, "/evaluator/visible_checks_passed");
  claims["browser_checks_passed"] = claim_integer(result, "/browser_evaluator/checks_passed");
  claims["viewports_total"] = claim_integer(result, "/browser_evaluator/viewports_total");
  // These stay false whatever the document says, matching what the validator required.
  claims["hidden_suite_used"] = false;
  claims["scientific_eligible"] = false;
  claims["winner_declared"] = false;
  claims["submission_digest"] = claim_copy(result, "/submission/digest");
  claims["cli_duration_ms"] = cli_ms;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "dorudevir_arena"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = std::move(dorudevir_id);
  // The vendor CLI's quota or cost is unknown: null, never a 0 that would read as free.
  contract["execution"] = Json{{"api_cost_eur", nullptr},
                               {"cost_status", "vendor_cli_quota_or_cost_unknown"},
                               {"latency_ms", evidence_ledger::saturating_sum({cli_ms, evaluator_ms, browser_ms})},
                               {"started", true}};
  // A fixed status: a contract is produced only after the consent check has passed.
  contract["human_decision"] = Json{{"status", "explicitly_confirmed_codex_cli_pilot"}};
  contract["proof_level"] = "isolated_codex_visible_browser_pilot";
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  // Both flags are constant because the function returns early unless validation succeeded.
  contract["validation"] = Json{{"independent_run_verification", true}, {"source_contract_valid", true}};
  // Keys in byte order, as the ledger writes them.
  return sorted_json(contract);
}

}  // namespace torvane::dorudevir_arena
