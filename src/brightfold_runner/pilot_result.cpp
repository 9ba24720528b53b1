// The reference pilot's signed result: its check, which accepts only the
// values the pilot writes, and its typed form.
#include <algorithm>

#include "brightfold_runner/brightfold_runner.hpp"

namespace torvane::brightfold_runner {

namespace {

// One message is used for every claims_hold failure, without saying which claim failed.
const char* const kMisleading = "Resultat du pilote Brightfold trompeur.";

// A missing pointer gives a shared static null, and that null fails every is_text, is_flag and
// is_count check.
const Json& at(const Json& doc, std::string_view pointer) {
  static const Json null_value;
  const Json* v = json_pointer_get(doc, pointer);
  return v ? *v : null_value;
}
// A missing key gives the static null, which exact_keys then reports as an absent object.
const Json& member_or_null(const Json& doc, const char* key) {
  static const Json null_value;
  const auto it = doc.find(key);
  return it == doc.end() ? null_value : *it;
}
// The JSON type must match as well: the string "true" fails is_flag, and the number 6 fails
// is_text.
bool is_text(const Json& v, std::string_view want) { return v.is_string() && v.get_ref<const std::string&>() == want; }
bool is_flag(const Json& v, bool want) { return v.is_boolean() && v.get<bool>() == want; }
// Counts are JSON unsigned integers: 6.0 and -1 are refused.
bool is_count(const Json& v, uint64_t min, uint64_t max) {
  // Both bounds are inclusive, so (6, 6) accepts exactly 6.
  return v.is_number_unsigned() && v.get<uint64_t>() >= min && v.get<uint64_t>() <= max;
}

// Checks that every fixed value the pilot writes is present with that exact value, and returns
// false at the first mismatch. The counts, durations and byte total are checked only against their
// ranges.
bool claims_hold(const Json& d) {
  if (!is_text(at(d, "/schema"), kResultSchema) || !is_text(at(d, "/contract_version"), kContractVersion)) return false;
  if (!is_text(at(d, "/benchmark/id"), "vorure-dizo-v1") ||
      !is_text(at(d, "/benchmark/track"), "transport_and_isolation_pilot"))
    return false;
  const Json& id = at(d, "/pilot_id");
  if (!id.is_string() || !safe_id(id.get_ref<const std::string&>(), "bfp-")) return false;
  const Json& backend = at(d, "/selected_backend");
  const Json& host = at(d, "/host_environment");
  // Only these two host and backend pairs are accepted; for example, host "linux" with backend
  // "wsl-bwrap" is refused.
  const bool linux_pair = is_text(host, "linux") && is_text(backend, "linux-bwrap-native");
  const bool windows_pair = is_text(host, "windows") && is_text(backend, "wsl-bwrap");
  if (!linux_pair && !windows_pair) return false;
  if (!is_text(at(d, "/worker/kind"), "deterministic_reference_fixture") ||
      !is_text(at(d, "/evaluator/kind"), "deterministic_visible_gate"))
    return false;
  // Each flag here must be the JSON boolean true.
  for (const char* p :
       {"/worker/started", "/worker/command_executed", "/worker/succeeded", "/worker/stdout_marker_verified",
        "/evaluator/started", "/evaluator/command_executed", "/evaluator/succeeded", "/evaluator/independent_process",
        "/evaluator/workspace_read_only", "/security/process_isolation_enforced", "/security/mount_namespace_enforced",
        "/security/network_namespace_enforced", "/security/pid_namespace_enforced", "/security/host_root_hidden",
        "/security/temporary_workspace_removed", "/security/host_sentinel_unchanged",
        "/readiness/reference_runner_verified", "/readiness/independent_visible_evaluator_verified"})
    if (!is_flag(at(d, p), true)) return false;
  // Each flag here must be the JSON boolean false.
  for (const char* p : {"/worker/timed_out", "/worker/candidate_stack_executed", "/evaluator/timed_out",
                        "/evaluator/hidden_suite_used", "/security/source_repository_mounted",
                        "/security/hidden_suite_mounted", "/security/credentials_read", "/security/paths_returned",
                        "/security/raw_worker_output_returned", "/readiness/candidate_worker_execution_ready",
                        "/readiness/scientific_eligible"})
    if (!is_flag(at(d, p), false)) return false;
  if (!is_count(at(d, "/worker/output_files_total"), 6, 6) ||
      !is_count(at(d, "/worker/output_bytes"), 1, kReferenceSubmissionLimit) ||
      !is_count(at(d, "/worker/duration_ms"), 0, 15000) || !is_count(at(d, "/evaluator/duration_ms"), 0, 15000) ||
      !is_count(at(d, "/evaluator/visible_checks_total"), 6, 6) ||
      !is_count(at(d, "/evaluator/visible_checks_passed"), 6, 6) || !is_count(at(d, "/cost/api_cost_eur"), 0, 0))
    return false;
  if (!is_text(at(d, "/cost/status"), "not_incurred")) return false;
  // Only the integrity labels are checked here; the digest itself is checked at the end of the
  // validator.
  return is_text(at(d, "/integrity/algorithm"), "SHA-256") &&
         is_text(at(d, "/integrity/canonicalization"), "recursive-key-sort-json-v1") &&
         is_text(at(d, "/integrity/scope"), "canonical_document_without_integrity");
}

// Order matters: the validator compares whole vectors, so these codes must appear in this exact
// sequence.
const std::vector<std::string>& blocker_codes() {
  static const std::vector<std::string> codes = {"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                                 "multi_stack_runs_not_completed", "cost_measurement_not_implemented"};
  return codes;
}

}  // namespace

// The key sets are checked first, top level and then each nested object, so the later steps see
// only known members. After that come consent, the fixed claims, the hex digests, the batch id,
// the blockers, and last the recomputed document digest.
Status validate_brightfold_reference_pilot_result(const Json& d) {
  TRY_VOID(exact_keys(d,
                      {"schema", "contract_version", "pilot_id", "benchmark", "batch_ref", "host_environment",
                       "selected_backend", "consent", "worker", "evaluator", "security", "cost", "readiness",
                       "integrity"},
                      "du resultat pilote"));
  TRY_VOID(exact_keys(member_or_null(d, "benchmark"), {"id", "track"}, "benchmark"));
  TRY_VOID(exact_keys(member_or_null(d, "batch_ref"), {"batch_id", "experiment_digest", "protocol_digest", "public_seed_sha256"},
                      "batch_ref"));
  TRY_VOID(exact_keys(member_or_null(d, "consent"),
                      {"confirmed", "scope", "network_access", "paid_api_allowed", "candidate_cli_allowed"},
                      "consent"));
  TRY_VOID(exact_keys(member_or_null(d, "worker"),
                      {"kind", "started", "command_executed", "succeeded", "timed_out", "duration_ms",
                       "stdout_marker_verified", "candidate_stack_executed", "output_files_total", "output_bytes"},
                      "worker"));
  TRY_VOID(exact_keys(member_or_null(d, "evaluator"),
                      {"kind", "started", "command_executed", "succeeded", "timed_out", "duration_ms",
                       "independent_process", "workspace_read_only", "hidden_suite_used", "visible_checks_total",
                       "visible_checks_passed", "submission_digest"},
                      "evaluator"));
  TRY_VOID(exact_keys(member_or_null(d, "security"),
                      {"process_isolation_enforced", "mount_namespace_enforced", "network_namespace_enforced",
                       "pid_namespace_enforced", "host_root_hidden", "source_repository_mounted",
                       "hidden_suite_mounted", "credentials_read", "paths_returned", "raw_worker_output_returned",
                       "temporary_workspace_removed", "host_sentinel_unchanged"},
                      "security"));
  TRY_VOID(exact_keys(member_or_null(d, "cost"), {"api_cost_eur", "status"}, "cost"));
  TRY_VOID(exact_keys(member_or_null(d, "readiness"),
                      {"reference_runner_verified", "independent_visible_evaluator_verified",
                       "candidate_worker_execution_ready", "scientific_eligible", "blockers"},
                      "readiness"));
  TRY_VOID(exact_keys(member_or_null(d, "integrity"), {"algorithm", "canonicalization", "scope", "digest"}, "integrity"));
  // Consent is known to be present here because the top-level key check passed.
  TRY_VOID(validate_consent(d["consent"]));
  if (!claims_hold(d)) return err(kMisleading);
  for (const char* p : {"/batch_ref/experiment_digest", "/batch_ref/protocol_digest", "/batch_ref/public_seed_sha256",
                        "/evaluator/submission_digest"})
    if (!is_hex64(at(d, p))) return err("Empreinte du pilote Brightfold invalide.");
  const Json& batch = at(d, "/batch_ref/batch_id");
  // Batch ids need the "bfsb-" prefix under the default safe_id rules.
  if (!batch.is_string() || !safe_id(batch.get_ref<const std::string&>(), "bfsb-"))
    return err("Reference de batch du pilote invalide.");
  const Json& blockers = at(d, "/readiness/blockers");
  if (!blockers.is_array()) return err("Blocages du pilote Brightfold absents.");
  std::vector<std::string> strings;
  for (const Json& b : blockers)
    if (b.is_string()) strings.push_back(b.get<std::string>());
  // The list is compared in order against blocker_codes, so a reordered or shortened list is
  // refused.
  if (strings != blocker_codes()) return err("Blocages du pilote Brightfold incoherents.");
  const Json& digest = at(d, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte du resultat pilote absente.");
  // The digest is recomputed over the document without integrity, the same scope sign_document
  // hashed. Any change to another member after signing breaks the match.
  if (canonical_sha256_without(d, {"integrity"}) != digest.get_ref<const std::string&>())
    return err("Empreinte du resultat pilote incoherente.");
  return {};
}

// Validation comes first, so each get<std::string> below reads a member already checked to be a
// string.
Result<RunBrightfoldReferencePilotResult> read_reference_pilot_result(const Json& d) {
  TRY_VOID(validate_brightfold_reference_pilot_result(d));
  RunBrightfoldReferencePilotResult r;
  r.schema = d["schema"].get<std::string>();
  r.contract_version = d["contract_version"].get<std::string>();
  r.pilot_id = d["pilot_id"].get<std::string>();
  r.benchmark = d["benchmark"];
  r.batch_ref = d["batch_ref"];
  r.host_environment = d["host_environment"].get<std::string>();
  r.selected_backend = d["selected_backend"].get<std::string>();
  r.consent = d["consent"];
  r.worker = d["worker"];
  r.evaluator = d["evaluator"];
  r.security = d["security"];
  r.cost = d["cost"];
  r.readiness = d["readiness"];
  r.integrity = d["integrity"];
  return r;
}

// Writes exactly the 14 members the validator requires, so its output can be validated again.
Json reference_pilot_result_json(const RunBrightfoldReferencePilotResult& r) {
  Json out = Json::object();
  out["schema"] = r.schema;
  out["contract_version"] = r.contract_version;
  out["pilot_id"] = r.pilot_id;
  out["benchmark"] = r.benchmark;
  out["batch_ref"] = r.batch_ref;
  out["host_environment"] = r.host_environment;
  out["selected_backend"] = r.selected_backend;
  out["consent"] = r.consent;
  out["worker"] = r.worker;
  out["evaluator"] = r.evaluator;
  out["security"] = r.security;
  out["cost"] = r.cost;
  out["readiness"] = r.readiness;
  out["integrity"] = r.integrity;
  return out;
}

}  // namespace torvane::brightfold_runner
