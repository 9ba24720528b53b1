// The module's integrity block and the check of a compile result: prepare-only
// flags, the frozen protocol, the stacks, the claim and both digests.
#include <algorithm>
#include <set>

#include "brightfold/brightfold.hpp"
#include "brightfold/brightfold_internal.hpp"

namespace torvane::brightfold {

namespace {
// The JSON integer 0: 0.0 does not count.
bool is_int_zero(const Json& d, const char* p) {
  // Returns false when the path is missing or holds a string or a boolean, so a result must state
  // the value explicitly as the integer 0.
  const Json* v = at(d, p);
  return v && v->is_number_integer() && !v->is_number_float() && *v == 0;
}
// Yields the candidate id only when candidate/candidate_id is a string. A null candidate, which is
// how an unbound role is written, or a non-string id gives nullopt. Callers read nullopt as "no
// candidate", not as an error.
std::optional<std::string> id_of(const Json& binding) {
  const Json* id = at(binding, "/candidate/candidate_id");
  if (id && id->is_string()) return id->get<std::string>();
  return std::nullopt;
}
}  // namespace

// The document is taken by value, so the caller's copy is untouched. Any existing integrity member
// is dropped before hashing. Re-signing a signed document therefore gives the same digest as
// signing it fresh, and verify_integrity can recompute it by hashing without that member.
Result<Json> sign_document(Json document) {
  if (!document.is_object()) return err("Document Brightfold invalide.");
  document.erase("integrity");
  const std::string digest = canonical_sha256(document);
  document["integrity"] = Json{{"algorithm", "SHA-256"},
                               {"canonicalization", "recursive-key-sort-json-v1"},
                               {"digest", digest},
                               {"scope", "canonical_document_without_integrity"}};
  return document;
}

// First requires a 64-hex digest, then hashes the document minus its integrity member and compares
// the two. On success it returns the stored digest. The label only feeds the error texts.
Result<std::string> verify_integrity(const Json& document, const std::string& label) {
  const Json* digest = at(document, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte " + label + " absente ou invalide.");
  if (canonical_sha256_without(document, {"integrity"}) != digest->get<std::string>())
    return err("Empreinte " + label + " incoherente.");
  return digest->get<std::string>();
}

// Checks run in a fixed order and the first failure returns its message. The order is: flags,
// protocol, fairness, stacks, readiness, policy and privacy, then both digests. The input is never
// modified.
Status validate_brightfold_result(const Json& r) {
  // Each flag must exist with the exact type and value. A missing flag therefore fails just as a
  // wrong one does.
  if (!is_str(r, "/schema", "veltrano.brightfold_compile_result.v1") || !is_bool(r, "/prepare_only", true) ||
      !is_bool(r, "/execution_started", false) || !is_bool(r, "/agents_started", false) ||
      !is_bool(r, "/worktrees_created", false) || !is_bool(r, "/repository_modified", false) ||
      !is_bool(r, "/network_called", false) || !is_int_zero(r, "/api_spend_eur"))
    return err("Contrat Brightfold non conforme au preflight.");
  const Json* exp = at(r, "/experiment");
  if (!exp) return err("Experience Brightfold absente.");
  const Json& e = *exp;
  if (!is_str(e, "/schema", "veltrano.brightfold_experiment.v1") || !is_bool(e, "/execution/started", false) ||
      !is_bool(e, "/execution/agents_started", false) || !is_bool(e, "/execution/worktrees_created", false) ||
      !is_bool(e, "/execution/repository_modified", false) || !is_int_zero(e, "/execution/api_spend_eur") ||
      !is_bool(e, "/measurements/scores_computed", false) || !is_bool(e, "/measurements/winner_declared", false) ||
      !is_bool(e, "/measurements/dimension_podiums_computed", false) ||
      !is_bool(e, "/measurements/pareto_frontier_computed", false) || !is_int_zero(e, "/measurements/runs_recorded") ||
      !is_bool(e, "/privacy/hidden_test_contents_included", false) || !is_bool(e, "/privacy/raw_dorudevir_included", false) ||
      !is_bool(e, "/privacy/raw_task_context_included", false) || !is_bool(e, "/privacy/credentials_included", false))
    return err("Experience Brightfold executable ou trompeuse.");
  const Json* pdigest = at(e, "/protocol_digest");
  if (!is_hex64(pdigest)) return err("Empreinte de protocole Brightfold absente.");
  const Json* protocol = at(e, "/protocol");
  if (!protocol) return err("Protocole Brightfold absent.");
  // The protocol is validated before its hash is compared with protocol_digest. That same digest
  // is then required on every stack below, which ties all stacks to this one protocol.
  TRY_VOID(validate_protocol(*protocol));
  if (canonical_sha256(*protocol) != pdigest->get<std::string>()) return err("Empreinte de protocole Brightfold incoherente.");
  if (!is_str(e, "/benchmark/id", "vorure-dizo-v1") || !is_hex64(at(e, "/benchmark/spec_sha256")) ||
      !is_bool(e, "/benchmark/public_task_included", false) ||
      !is_bool(e, "/fairness/same_protocol_digest_for_every_stack", true) ||
      !is_bool(e, "/fairness/fresh_workspace_per_run_required", true) ||
      !is_bool(e, "/fairness/independent_evaluator_required", true) ||
      !is_bool(e, "/fairness/human_help_must_be_logged", true) || !is_bool(e, "/fairness/rules_or_tests_modified", false) ||
      !is_str(e, "/measurements/cost_status", "not_measured_not_zero"))
    return err("Equite ou verite de mesure Brightfold invalide.");
  const Json* stacks = at(e, "/candidate_stacks");
  if (!stacks || !stacks->is_array()) return err("Stacks Brightfold absentes.");
  {
    // There must be 1 to 4 stacks, and each key must be in stack_keys and appear only once. ok is
    // only ever cleared, so every stack is scanned, but one bad stack rejects them all.
    bool ok = !stacks->empty() && stacks->size() <= 4;
    std::set<std::string> keys;
    for (const auto& s : *stacks) {
      const Json* d = at(s, "/protocol_digest");
      const Json* k = at(s, "/key");
      if (!d || !d->is_string() || *d != *pdigest || !is_bool(s, "/execution_started", false) ||
          !is_bool(s, "/scores_computed", false) || !k || !k->is_string() ||
          std::find(stack_keys().begin(), stack_keys().end(), k->get<std::string>()) == stack_keys().end() ||
          !keys.insert(k->get<std::string>()).second)
        ok = false;
    }
    if (!ok) return err("Equite des stacks Brightfold invalide.");
  }
  // Becomes false as soon as any stack is unavailable, and it feeds exploratory_due below.
  bool all_available = true;
  for (const auto& s : *stacks) {
    const Json* a = at(s, "/available");
    // Only the boolean true counts as available. A missing or non-boolean member means
    // unavailable.
    const bool available = a && a->is_boolean() && a->get<bool>();
    all_available = all_available && available;
    const Json* blockers = at(s, "/blockers");
    if (!blockers || !blockers->is_array()) return err("Blocages de stack Brightfold absents.");
    const Json* bindings = at(s, "/bindings");
    if (!bindings || !bindings->is_array()) return err("Affectations de stack Brightfold absentes.");
    // An available stack must have no blockers, and an unavailable one must have at least one. For
    // example, available true with blockers ["missing_worker"] fails here. Every stack needs at
    // least one binding.
    bool ok = available == blockers->empty() && !bindings->empty();
    for (const auto& b : *bindings) {
      if (!is_bool(b, "/execution_started", false)) ok = false;
      const auto id = id_of(b);
      if (id && !safe_candidate_id(*id)) ok = false;
      // An unbound role is tolerated only in an unavailable stack. An id that is present must pass
      // safe_candidate_id either way.
      if (!id && available) ok = false;
    }
    if (!ok) return err("Affectations de stack Brightfold incoherentes.");
    const Json* k = at(s, "/key");
    // A missing or non-string key is passed as the empty string, which validate_stack_bindings
    // does not find in its table and refuses.
    TRY_VOID(validate_stack_bindings(k && k->is_string() ? k->get<std::string>() : std::string(), *bindings, available));
    // Two unbound roles are not the same candidate: only two equal ids are refused.
    const Json* worker = nullptr;
    const Json* verifier = nullptr;
    // Only the first binding of each role is kept. Duplicate roles were already refused by
    // validate_stack_bindings.
    for (const auto& b : *bindings) {
      if (!worker && is_str(b, "/role", "worker")) worker = &b;
      if (!verifier && is_str(b, "/role", "independent_verifier")) verifier = &b;
    }
    const auto wid = worker ? id_of(*worker) : std::nullopt;
    const auto vid = verifier ? id_of(*verifier) : std::nullopt;
    if (wid && vid && *wid == *vid) return err("Worker et evaluateur Brightfold doivent etre distincts.");
  }
  // Anything but the boolean true reads as false, so an absent readiness flag means not ready.
  auto flag = [&](const char* p) {
    const Json* v = at(e, p);
    return v && v->is_boolean() && v->get<bool>();
  };
  // For example, dorudevir_ref/ready true, routing status proposal_complete and two stacks that
  // are both available make this true. A single stack never makes it true.
  const bool exploratory_due = flag("/dorudevir_ref/ready") && is_str(e, "/capability_routing_ref/status", "proposal_complete") &&
                               stacks->size() >= 2 && all_available;
  const Json* seeds = at(*protocol, "/seeds");
  // Scientific needs everything exploratory needs, plus a sealed hidden suite with a 64-hex digest
  // and at least three seeds in the protocol.
  const bool scientific_due = exploratory_due && is_str(*protocol, "/hidden_suite/status", "sealed") &&
                              is_hex64(at(*protocol, "/hidden_suite/digest")) && seeds && seeds->is_array() &&
                              seeds->size() >= 3;
  const Json* claim = at(e, "/claim_level");
  if (!claim || !claim->is_string()) return err("Niveau de preuve Brightfold absent.");
  // selected_due follows whichever level claim_level names. Any other claim string is refused.
  bool selected_due;
  if (*claim == "scientific")
    selected_due = scientific_due;
  else if (*claim == "exploratory")
    selected_due = exploratory_due;
  else
    return err("Niveau de preuve Brightfold invalide.");
  // Each flag must equal its computed value in both directions. Claiming readiness that is not due
  // fails, and so does leaving a flag false when it is due. protocol_ready follows
  // exploratory_due.
  if (flag("/readiness/protocol_ready") != exploratory_due || flag("/readiness/exploratory_ready") != exploratory_due ||
      flag("/readiness/scientific_ready") != scientific_due || flag("/readiness/selected_claim_ready") != selected_due)
    return err("Readiness scientifique Brightfold injustifiee.");
  // A missing policy is checked as an empty object. Every is_bool below then fails, so the result
  // is refused rather than the checks skipped.
  static const Json empty = Json::object();
  const Json* policy_p = at(r, "/policy");
  const Json& policy = policy_p ? *policy_p : empty;
  for (const char* k : {"/start_agents", "/create_worktrees", "/modify_repository", "/write_board", "/spend_api_credit",
                        "/publish", "/merge"})
    if (!is_bool(policy, k, false)) return err("Politique Brightfold non conforme.");
  if (!is_bool(policy, "/compile_protocol_only", true) || !is_bool(policy, "/human_approval_required_before_execution", true) ||
      !is_bool(r, "/privacy/raw_dorudevir_returned", false) || !is_bool(r, "/privacy/raw_task_context_returned", false) ||
      !is_bool(r, "/privacy/credentials_read", false) || !is_bool(r, "/privacy/hidden_test_contents_returned", false))
    return err("Gate humaine ou confidentialite Brightfold invalide.");
  // The digests are checked last, experiment first. The result's digest covers the experiment it
  // contains, integrity block included, so both digests must match.
  TRY_VOID(verify_integrity(e, "de l'experience Brightfold"));
  TRY_VOID(verify_integrity(r, "du resultat Brightfold"));
  return {};
}

}  // namespace torvane::brightfold
