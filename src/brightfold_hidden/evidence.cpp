// The holdout evidence checks: the claim alone (stored results, Stack Arena)
// and the claim against the hidden-suite material it was made with.
#include <array>
#include <set>

#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_hidden/hidden_internal.hpp"

namespace torvane::brightfold_hidden {

namespace {

// The exact member set of a record. The claim check compares it as a set, so member order does not
// matter, and any missing or extra name is refused.
constexpr std::array<const char*, 31> kEvidenceKeys = {
    "kind",
    "controller_kind",
    "browser_family",
    "browser_origin",
    "started",
    "succeeded",
    "timed_out",
    "duration_ms",
    "independent_process",
    "workspace_read_only",
    "execution_copy_ephemeral",
    "network_namespace_enforced",
    "worker_generation_completed_before_suite_read",
    "vault_file_mounted",
    "runtime_seed_inputs_injected",
    "check_families_public_in_source",
    "vault_encrypted_at_rest",
    "same_user_process_isolation_enforced",
    "suite_id",
    "suite_digest",
    "hidden_seeds_total",
    "private_checks_total",
    "private_checks_passed",
    "viewports_total",
    "observations_returned",
    "screenshots_returned",
    "hidden_seeds_returned",
    "private_check_ids_returned",
    "paths_returned",
    "attestation_digest",
    "submission_digest",
};

// Only a JSON boolean passes: 1 or "true" fails. at() is reached only after the key-set check, so
// the key is known to exist.
bool is_flag(const Json& e, const char* key, bool want) {
  const Json& v = e.at(key);
  return v.is_boolean() && v.get<bool>() == want;
}

// Exact byte comparison with no case folding or trimming.
bool is_text(const Json& e, const char* key, std::string_view want) {
  const Json& v = e.at(key);
  return v.is_string() && v.get_ref<const std::string&>() == want;
}

// A JSON integer (never a number written with a fraction or an exponent)
// from `lo` to `hi`.
bool is_count(const Json& e, const char* key, uint64_t lo, uint64_t hi) {
  const Json& v = e.at(key);
  if (!v.is_number_integer()) return false;
  // A negative signed integer is refused before get<uint64_t>, which would otherwise turn it into
  // a huge unsigned value.
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) return false;
  const uint64_t n = v.get<uint64_t>();
  return n >= lo && n <= hi;
}

// Either hex case is accepted, unlike submission_digest, which must equal the caller's text byte
// for byte.
bool is_hex64(const Json& v) { return v.is_string() && is_hex64_text(v.get_ref<const std::string&>()); }

bool is_suite_id(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // Requires 3 to 64 characters starting with "hs-", then only ASCII letters, digits, '_' or '-':
  // "hs-a_1" passes, "hs-a.1" fails, and "hs-" alone passes.
  if (s.size() < 3 || s.size() > 64 || s.compare(0, 3, "hs-") != 0) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Works in three steps: the value must be an object, its names must be exactly the 31 keys, and
// then each value is checked. The key-set step comes first so that every at() below finds its
// member.
Status validate_hidden_browser_evidence_claim(const Json& e, std::string_view submission_digest) {
  if (!e.is_object()) return err("Preuve holdout absente.");
  std::set<std::string> have;
  for (auto it = e.begin(); it != e.end(); ++it) have.insert(it.key());
  if (have != std::set<std::string>(kEvidenceKeys.begin(), kEvidenceKeys.end()))
    return err("Champs de preuve holdout inattendus.");
  // Mirrors the fields evaluate_hidden_browser writes. hidden_seeds_total must lie from 3 to 16, a
  // narrower range than evaluation's entry test of at least 3, so a record made from 17 seeds
  // fails here.
  const bool consistent =
      is_text(e, "kind", "chromium_hidden_holdout_gate_v1") &&
      is_text(e, "controller_kind", "trusted_local_holdout_controller_v1") && is_text(e, "browser_family", "chromium") &&
      (is_text(e, "browser_origin", "system") || is_text(e, "browser_origin", "playwright_cache")) &&
      is_flag(e, "started", true) && is_flag(e, "succeeded", true) && is_flag(e, "timed_out", false) &&
      is_count(e, "duration_ms", 1, 60000) && is_flag(e, "independent_process", true) &&
      is_flag(e, "workspace_read_only", true) && is_flag(e, "execution_copy_ephemeral", true) &&
      is_flag(e, "network_namespace_enforced", true) &&
      is_flag(e, "worker_generation_completed_before_suite_read", true) && is_flag(e, "vault_file_mounted", false) &&
      is_flag(e, "runtime_seed_inputs_injected", true) && is_flag(e, "check_families_public_in_source", true) &&
      is_flag(e, "vault_encrypted_at_rest", false) && is_flag(e, "same_user_process_isolation_enforced", false) &&
      is_suite_id(e.at("suite_id")) && is_hex64(e.at("suite_digest")) && is_count(e, "hidden_seeds_total", 3, 16) &&
      is_count(e, "private_checks_total", 5, 5) && is_count(e, "private_checks_passed", 5, 5) &&
      is_count(e, "viewports_total", 3, 3) && is_flag(e, "observations_returned", false) &&
      is_flag(e, "screenshots_returned", false) && is_flag(e, "hidden_seeds_returned", false) &&
      is_flag(e, "private_check_ids_returned", false) && is_flag(e, "paths_returned", false) &&
      is_hex64(e.at("attestation_digest")) && is_text(e, "submission_digest", submission_digest);
  if (!consistent) return err("Preuve holdout Brightfold incoherente.");
  return {};
}

Status validate_hidden_browser_evidence(const Json& e, std::string_view submission_digest,
                                        const brightfold_vault::HiddenSuiteMaterial& material) {
  // The claim check runs first. It proves the two counts read below are unsigned integers in
  // range, so their get<uint64_t> calls cannot throw or wrap.
  TRY_VOID(validate_hidden_browser_evidence_claim(e, submission_digest));
  // Ties the record to this vault's suite: id and digest must match exactly, and the two counts
  // must equal the material's.
  const bool matches = is_text(e, "suite_id", material.suite_id) &&
                       is_text(e, "suite_digest", material.suite_digest) &&
                       e.at("hidden_seeds_total").get<uint64_t>() == material.hidden_seeds.size() &&
                       e.at("private_checks_total").get<uint64_t>() == material.private_checks_total;
  if (!matches) return err("Preuve holdout et vault Brightfold incoherents.");
  return {};
}

}  // namespace torvane::brightfold_hidden
