// The isolation probe result: assembled from the probed candidates, signed,
// read back into its typed record, and the validator every consumer runs.
#include <algorithm>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"

namespace torvane::brightfold_isolation {

namespace {

const Json* at(const Json& doc, const char* pointer) { return json_pointer_get(doc, pointer); }
// Resolves a JSON pointer such as "/readiness/blockers" inside the document; every caller here
// treats a null result as an absent member.
bool is_bool(const Json& d, const char* p, bool want) {
  // True only when the member exists, is a JSON boolean and equals `want`. A missing member, or
  // the string "true", fails, so each validator check proves both presence and value.
  const Json* v = at(d, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
// False when no candidate was chosen (null) or its capabilities are not an object. As a result,
// every namespace flag in the result is false when no canary passed.
bool capability(const IsolationCandidate* c, const char* key) {
  if (!c || !c->capabilities.is_object()) return false;
  const Json* v = jsonread::member(c->capabilities, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The only candidate ids the validator accepts; a single candidate with any other id makes the
// whole document invalid.
const char* const kKnownIds[] = {"wsl-bwrap", "linux-bwrap-native", "windows-native-none", "unsupported-platform"};

}  // namespace

// Shared by assemble_isolation_result and isolation_result_json, so both write a candidate with
// the same members. Empty optionals become JSON null.
Json candidate_json(const IsolationCandidate& c) {
  Json j = Json::object();  // declared order
  j["id"] = c.id;
  j["label"] = c.label;
  j["environment"] = c.environment;
  j["backend"] = c.backend;
  j["installed"] = c.installed;
  j["probe_executed"] = c.probe_executed;
  j["timed_out"] = c.timed_out;
  j["canary_passed"] = c.canary_passed;
  j["version"] = json_or_null(c.version);
  j["reason_code"] = json_or_null(c.reason_code);
  j["capabilities"] = c.capabilities;
  return j;
}

// The selected backend is the first candidate, in vector order, whose canary passed. For example,
// with [A failed, B passed, C passed] it is B. The validator rejects any document where more than
// one candidate passed.
Json assemble_isolation_result(const std::vector<IsolationCandidate>& candidates, uint64_t probed_at_ms) {
  std::optional<std::string> selected;
  for (const auto& c : candidates)
    if (c.canary_passed) {
      selected = c.id;
      break;
    }
  const IsolationCandidate* chosen = nullptr;
  // Looks the chosen candidate up again by id; it is the first candidate with that id, which is
  // the one selected unless ids repeat.
  if (selected)
    for (const auto& c : candidates)
      if (c.id == *selected) {
        chosen = &c;
        break;
      }
  // `ready` drives the readiness flag and several capability and security flags. The validator
  // requires each of these to equal whether a backend is selected.
  const bool ready = chosen != nullptr;
  Json blockers = Json::array();
  // The unavailable blocker is added only when nothing passed. The three worker blockers are
  // always added, and the validator requires all three.
  if (!ready) blockers.push_back("verified_isolation_backend_unavailable");
  for (const char* b : {"worker_runner_not_implemented", "worker_process_not_started", "isolated_evaluator_not_implemented"})
    blockers.push_back(b);

  Json list = Json::array();
  for (const auto& c : candidates) list.push_back(candidate_json(c));
  Json d = Json::object();
  d["schema"] = "veltrano.brightfold_isolation_probe_result.v1";
  d["contract_version"] = "2026-07-13";
  d["probed_at_ms"] = probed_at_ms;
  // Fixed to "linux", which is one of the three host values that isolation_contract accepts.
  d["host_environment"] = "linux";
  d["selected_backend"] = json_or_null(selected);
  d["candidates"] = std::move(list);
  // Namespace flags are copied from the chosen candidate. The validator requires all seven of
  // these flags to equal `selected`, so a passing candidate whose capabilities lack, for example,
  // pid_namespace=true yields a document that fails validation.
  d["capabilities"] = Json{{"isolation_backend_ready", ready},
                           {"user_namespace_available", capability(chosen, "user_namespace")},
                           {"mount_namespace_available", capability(chosen, "mount_namespace")},
                           {"network_namespace_available", capability(chosen, "network_namespace")},
                           {"pid_namespace_available", capability(chosen, "pid_namespace")},
                           {"workspace_write_canary_passed", capability(chosen, "workspace_write")},
                           {"host_root_hidden_in_canary", capability(chosen, "host_root_hidden")},
                           {"hidden_vault_not_mounted_by_policy", ready},
                           {"outbound_network_request_attempted", false}};
  // The validator requires probe_attempted to be true, canary_command_succeeded to equal
  // `selected`, and every other member here to be false.
  d["security"] = Json{{"probe_attempted", true},          {"canary_command_succeeded", ready},
                       {"worker_started", false},          {"worker_command_executed", false},
                       {"credentials_read", false},        {"paths_returned", false},
                       {"hidden_suite_contents_returned", false}, {"source_repository_mounted", false}};
  d["readiness"] = Json{{"isolation_backend_ready", ready},
                        {"worker_execution_ready", false},
                        {"scientific_eligible", false},
                        {"blockers", std::move(blockers)}};
  // Held in key order, as the document is signed and stored.
  Json signed_doc = sorted_json(d);
  // The digest covers the sorted document before integrity is added. The validator recomputes it
  // over everything except "integrity", so changing any other member after this line breaks the
  // match.
  signed_doc["integrity"] = integrity_block(canonical_sha256(signed_doc));
  return sorted_json(signed_doc);
}

// Checks run in this order: candidate count, at most one passing candidate, every id known,
// blockers present, flag consistency, digest format, then digest recomputation. The first failure
// returns its sentence.
Status validate_brightfold_isolation_result(const Json& d) {
  const Json* candidates = d.is_object() ? jsonread::member(d, "candidates") : nullptr;
  if (!candidates || !candidates->is_array()) return err("Candidats d'isolation absents.");
  // Accepts one or two candidates; an empty list or three or more is rejected.
  if (candidates->empty() || candidates->size() > 2) return err("Nombre de backends d'isolation incohérent.");
  std::vector<std::string> passing;
  for (const Json& c : *candidates) {
    const Json* passed = c.is_object() ? jsonread::member(c, "canary_passed") : nullptr;
    if (passed && passed->is_boolean() && passed->get<bool>()) {
      const Json* id = jsonread::member(c, "id");
      // A passing candidate without a string id is recorded as an empty string; the id loop below
      // then rejects it.
      passing.push_back(id && id->is_string() ? id->get<std::string>() : std::string());
    }
  }
  // Two passing candidates are refused even before their ids are checked.
  if (passing.size() > 1) return err("Identité de backend d'isolation invalide.");
  for (const Json& c : *candidates) {
    const Json* id = c.is_object() ? jsonread::member(c, "id") : nullptr;
    if (!id || !id->is_string() ||
        std::find(std::begin(kKnownIds), std::end(kKnownIds), id->get<std::string>()) == std::end(kKnownIds))
      return err("Identité de backend d'isolation invalide.");
  }
  const Json* sb = jsonread::member(d, "selected_backend");
  // Only a string counts as a selection; null or a missing member means no backend.
  const bool selected = sb && sb->is_string();
  const Json* blockers = at(d, "/readiness/blockers");
  if (!blockers || !blockers->is_array()) return err("Blocages du préflight d'isolation absents.");

  auto has_blocker = [&](const char* code) {
    return std::find(blockers->begin(), blockers->end(), Json(code)) != blockers->end();
  };
  const Json* schema = jsonread::member(d, "schema");
  bool ok = schema && schema->is_string() && *schema == "veltrano.brightfold_isolation_probe_result.v1";
  // For example, selected_backend "linux-bwrap-native" needs exactly one passing candidate with
  // that same id, while null needs zero passing candidates.
  ok = ok && passing.size() == (selected ? 1u : 0u);
  ok = ok && (!selected || (passing.size() == 1 && passing[0] == sb->get<std::string>()));
  ok = ok && is_bool(d, "/readiness/isolation_backend_ready", selected);
  for (const char* key : {"/capabilities/user_namespace_available", "/capabilities/mount_namespace_available",
                          "/capabilities/network_namespace_available", "/capabilities/pid_namespace_available",
                          "/capabilities/workspace_write_canary_passed", "/capabilities/host_root_hidden_in_canary",
                          "/capabilities/hidden_vault_not_mounted_by_policy"})
    ok = ok && is_bool(d, key, selected);
  ok = ok && is_bool(d, "/capabilities/outbound_network_request_attempted", false);
  ok = ok && is_bool(d, "/security/probe_attempted", true);
  ok = ok && is_bool(d, "/security/canary_command_succeeded", selected);
  for (const char* key : {"/security/worker_started", "/security/worker_command_executed", "/security/credentials_read",
                          "/security/paths_returned", "/security/hidden_suite_contents_returned",
                          "/security/source_repository_mounted", "/readiness/worker_execution_ready",
                          "/readiness/scientific_eligible"})
    ok = ok && is_bool(d, key, false);
  ok = ok && has_blocker("worker_runner_not_implemented") && has_blocker("worker_process_not_started") &&
       has_blocker("isolated_evaluator_not_implemented");
  // With no selection, the document must also list the unavailable blocker.
  ok = ok && (selected || has_blocker("verified_isolation_backend_unavailable"));
  if (!ok) return err("Résultat du préflight d'isolation trompeur.");

  const Json* digest = at(d, "/integrity/digest");
  // The digest must be exactly 64 hexadecimal characters; this is checked before any hashing.
  if (!digest || !digest->is_string() || digest->get_ref<const std::string&>().size() != 64 ||
      !std::all_of(digest->get_ref<const std::string&>().begin(), digest->get_ref<const std::string&>().end(),
                   [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }))
    return err("Empreinte du préflight absente.");
  if (!d.is_object()) return err("Préflight d'isolation invalide.");
  // Recomputes the hash over every member except "integrity"; any edit to a signed member,
  // including the blockers, makes the digests differ.
  if (canonical_sha256_without(d, {"integrity"}) != digest->get<std::string>())
    return err("Empreinte du préflight incohérente.");
  return {};
}

Result<ProbeBrightfoldIsolationResult> read_isolation_result(const Json& v) {
  // Only converts to the typed record; it runs no validation of its own, so
  // validate_brightfold_isolation_result is a separate step.
  return jsonread::read_record<ProbeBrightfoldIsolationResult>(v);
}

// Rebuilds the document in the record's member order. Integrity is copied as read, not signed
// again.
Json isolation_result_json(const ProbeBrightfoldIsolationResult& r) {
  Json j = Json::object();
  j["schema"] = r.schema;
  j["contract_version"] = r.contract_version;
  j["probed_at_ms"] = r.probed_at_ms;
  j["host_environment"] = r.host_environment;
  j["selected_backend"] = json_or_null(r.selected_backend);
  Json list = Json::array();
  for (const auto& c : r.candidates) list.push_back(candidate_json(c));
  j["candidates"] = std::move(list);
  j["capabilities"] = r.capabilities;
  j["security"] = r.security;
  j["readiness"] = r.readiness;
  j["integrity"] = r.integrity;
  return j;
}

}  // namespace torvane::brightfold_isolation

namespace torvane::brightfold_isolation {

// Validates first, then reduces the result to the evidence ledger's claims; any validator sentence
// is returned unchanged.
Result<Json> isolation_contract(const Json& result) {
  using namespace evidence_ledger;
  TRY_VOID(validate_brightfold_isolation_result(result));
  const Json* candidates = jsonread::member(result, "candidates");
  if (!candidates || !candidates->is_array()) return err("Candidats d'isolation absents pour Evidence Ledger.");
  if (candidates->size() > 3) return err("Trop de backends d'isolation pour Evidence Ledger.");
  Json selected = nullptr;
  if (const Json* s = jsonread::member(result, "selected_backend"); s && s->is_string()) {
    // The selected id must also pass safe_candidate_id; its failure is returned as the contract's
    // error.
    TRY(std::string id, evidence_ledger::safe_candidate_id(s->get_ref<const std::string&>()));
    selected = std::move(id);
  }
  // host_environment must be one of these three strings, or the claim fails with the given label.
  TRY(Json host, required_enum_claim(result, "/host_environment", {"windows", "linux", "unsupported"},
                                     "Environnement du préflight d'isolation"));
  Json claims = Json::object();
  // After validation, this count is 1 or 2.
  claims["candidates_total"] = static_cast<uint64_t>(candidates->size());
  claims["host_environment"] = std::move(host);
  claims["host_root_hidden_in_canary"] = claim_flag(result, "/capabilities/host_root_hidden_in_canary");
  claims["isolation_backend_ready"] = claim_flag(result, "/readiness/isolation_backend_ready");
  claims["mount_namespace_available"] = claim_flag(result, "/capabilities/mount_namespace_available");
  claims["network_namespace_available"] = claim_flag(result, "/capabilities/network_namespace_available");
  claims["pid_namespace_available"] = claim_flag(result, "/capabilities/pid_namespace_available");
  // Written as constant false, which matches what the validator already demands of the readiness
  // block.
  claims["scientific_eligible"] = false;
  claims["selected_backend"] = std::move(selected);
  claims["user_namespace_available"] = claim_flag(result, "/capabilities/user_namespace_available");
  claims["worker_execution_ready"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_isolation"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["proof_level"] = "signed_isolation_preflight";
  // Ties the contract to the signed result through its integrity digest.
  contract["source_integrity_sha256"] = claim_copy(result, "/integrity/digest");
  return contract;
}

}  // namespace torvane::brightfold_isolation
