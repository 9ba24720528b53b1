/*
 * Builds a fixed catalogue of four agent adapter policies, one bounded Codex pilot and three
 * detect-only entries, then hashes it and validates its own output. unsigned_catalog assembles the
 * document. signed_catalog adds an integrity block holding canonical_sha256 of that unsigned
 * document, checks the result with validate_agent_adapter_policy_catalog, and reads it into an
 * AgentAdapterPolicyCatalog record. The validator rechecks each block against the same constant
 * flag lists the builders write from, so a change to kDetectionFlags, kBoundaryFlags or
 * kFalseGuarantees changes both sides at once. It then recomputes the digest over the catalogue
 * without its integrity member.
 */
#include "agent_adapter_policy/agent_adapter_policy.hpp"

#include <set>

#include "lib/json.hpp"
#include "lib/util.hpp"

namespace torvane::agent_adapter_policy {

namespace {

// These are the limitations shared by every detect-only policy. validate_detect_only_policy only
// requires adapter_execution_contract_missing to appear among them.
const std::vector<std::string> kDetectOnlyLimitations = {
    "adapter_execution_contract_missing", "budget_contract_missing", "workspace_boundary_unverified"};

// The boundary flags, in the order they are checked.
const std::vector<const char*> kBoundaryFlags = {
    "original_repository_read_authorized", "original_repository_write_authorized", "board_write_authorized",
    "hidden_suite_access_authorized",      "credential_access_authorized",         "merge_authorized",
    "publish_authorized",                  "delivery_authorized",                  "winner_declaration_authorized",
    "raw_worker_output_persisted",         "personal_paths_returned"};

// Each of these flags is written as false by detection_policy and must be present and false for
// too_broad to pass.
const std::vector<const char*> kDetectionFlags = {"account_status_inspected", "quota_inspected",
                                                  "credentials_read_by_veltrano", "command_path_returned",
                                                  "network_request_by_veltrano"};

// The guarantees that must all be false, in the order they are checked.
const std::vector<const char*> kFalseGuarantees = {
    "execution_started",     "machine_probe_started", "credentials_read",   "account_status_inspected",
    "quota_or_cost_queried", "network_called",        "repository_scanned", "repository_modified",
    "board_modified",        "policy_is_execution_authorization"};

Json string_array(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// Callers treat a null result as an absent value, so each checker below returns false when a field
// is missing.
const Json* at(const Json& doc, std::string_view pointer) { return json_pointer_get(doc, pointer); }

bool is_string(const Json* v, std::string_view expected) {
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}
bool is_bool(const Json* v, bool expected) { return v && v->is_boolean() && v->get<bool>() == expected; }
// An unsigned integer of exactly this value (a float never is).
bool is_uint(const Json* v, uint64_t expected) {
  // Both integer storage kinds are accepted, because a parsed 1 may be held as a signed integer. A
  // negative value such as -1 never matches.
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<uint64_t>() == expected;
  if (v->is_number_integer()) return v->get<int64_t>() >= 0 && static_cast<uint64_t>(v->get<int64_t>()) == expected;
  return false;
}
bool is_null(const Json* v) { return v && v->is_null(); }

// A flag that is present, a boolean and false.
bool flag_off(const Json& obj, const char* key) { return is_bool(obj.is_object() ? jsonread::member(obj, key) : nullptr, false); }

// The comparison is by position, and the lengths must match. An expected empty list accepts only
// an empty array.
bool uint_array_equals(const Json* v, const std::vector<uint64_t>& expected) {
  if (!v || !v->is_array() || v->size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (!is_uint(&(*v)[i], expected[i])) return false;
  return true;
}

// Returns true at the first failing check. A missing detection or boundaries block, or any flag in
// it that is absent rather than false, counts as too broad.
bool too_broad(const Json& policy) {
  if (!is_string(at(policy, "/kind"), "official_cli")) return true;
  if (!is_bool(at(policy, "/detection/version_probe_only"), true)) return true;
  const Json* detection = at(policy, "/detection");
  for (const char* flag : kDetectionFlags)
    if (!detection || !flag_off(*detection, flag)) return true;
  const Json* boundaries = at(policy, "/boundaries");
  for (const char* flag : kBoundaryFlags)
    if (!boundaries || !flag_off(*boundaries, flag)) return true;
  if (!is_string(at(policy, "/budget/vendor_cost_mode"), "unknown")) return true;
  if (!is_bool(at(policy, "/budget/unknown_cost_converted_to_zero"), false)) return true;
  return false;
}

// Returns the first policy whose adapter_id matches. The validator has already ensured that the
// four ids are distinct.
const Json* first_policy(const Json& policies, std::string_view id) {
  for (const auto& p : policies)
    if (is_string(p.is_object() ? jsonread::member(p, "adapter_id") : nullptr, id)) return &p;
  return nullptr;
}

// Human approval is the only guarantee set to true; every entry of kFalseGuarantees is false.
Json guarantees() {
  Json g = Json::object();
  g["human_approval_required_before_every_run"] = true;
  for (const char* key : kFalseGuarantees) g[key] = false;
  return sorted_json(g);
}

// Each value here must equal what validate_codex_policy expects, or signed_catalog rejects its own
// output.
AgentAdapterPolicy codex_policy() {
  AgentAdapterPolicy p;
  p.adapter_id = "codex-cli";
  p.provider = "openai";
  p.label = "Codex CLI";
  p.kind = "official_cli";
  p.current_state = "bounded_public_pilot";
  p.detection = detection_policy({"codex"});

  Json execution = Json::object();
  execution["enabled"] = true;
  execution["allowed_scopes"] = string_array({"codex_cli_vorure_dizo_pilot_v1"});
  execution["benchmark_id"] = "vorure-dizo-v1";
  execution["stack_key"] = "codex-solo";
  execution["environments"] = string_array({"windows_native", "linux_native", "wsl_default"});
  execution["workspace_mode"] = "verified_disposable_workspace_only";
  execution["network_mode"] = "vendor_cli_only_after_explicit_consent";
  execution["hidden_holdout_enabled"] = false;
  execution["arbitrary_project_enabled"] = false;
  p.execution = sorted_json(execution);

  Json consent = Json::object();
  consent["required"] = true;
  consent["requirements"] = string_array(
      {"vendor_cli_quota_or_cost_unknown_accepted", "disposable_workspace_write_and_generated_code_execution_allowed"});
  consent["scope_is_single_run"] = true;
  consent["consent_reused_across_runs"] = false;
  p.consent = sorted_json(consent);

  Json budget = Json::object();
  budget["max_attempts"] = uint64_t{1};
  // The durations are stored as unsigned values in this order, because uint_array_equals compares
  // them by position.
  budget["duration_options_seconds"] = Json::array({uint64_t{180}, uint64_t{300}, uint64_t{600}});
  budget["max_output_bytes"] = uint64_t{524288};
  budget["vendor_cost_mode"] = "unknown";
  budget["unknown_cost_converted_to_zero"] = false;
  p.budget = sorted_json(budget);

  p.boundaries = execution_boundaries();
  p.limitations = {"vorure_dizo_public_only", "private_holdout_unavailable", "human_review_required",
                   "delivery_forbidden", "winner_forbidden"};
  return p;
}

// The base list is taken by value, so the shared kDetectOnlyLimitations is never modified.
std::vector<std::string> with(std::vector<std::string> base, const std::string& extra) {
  base.push_back(extra);
  return base;
}

}  // namespace

Json detection_policy(const std::vector<std::string>& executables) {
  Json d = Json::object();
  d["executables"] = string_array(executables);
  d["version_probe_only"] = true;
  for (const char* flag : kDetectionFlags) d[flag] = false;
  return sorted_json(d);
}

Json execution_boundaries() {
  Json b = Json::object();
  for (const char* flag : kBoundaryFlags) b[flag] = false;
  return sorted_json(b);
}

// The policy has zero budgets, empty scopes and environments, and null benchmark and stack keys.
// validate_detect_only_policy checks these with is_null and is_uint(…, 0).
AgentAdapterPolicy detect_only_policy(const std::string& adapter_id, const std::string& provider,
                                      const std::string& label, const std::vector<std::string>& executables,
                                      const std::vector<std::string>& limitations) {
  AgentAdapterPolicy p;
  p.adapter_id = adapter_id;
  p.provider = provider;
  p.label = label;
  p.kind = "official_cli";
  p.current_state = "detect_only";
  p.detection = detection_policy(executables);

  Json execution = Json::object();
  execution["enabled"] = false;
  execution["allowed_scopes"] = Json::array();
  execution["benchmark_id"] = nullptr;
  execution["stack_key"] = nullptr;
  execution["environments"] = Json::array();
  execution["workspace_mode"] = "not_authorized";
  execution["network_mode"] = "not_authorized";
  execution["hidden_holdout_enabled"] = false;
  execution["arbitrary_project_enabled"] = false;
  p.execution = sorted_json(execution);

  Json consent = Json::object();
  consent["required"] = true;
  consent["requirements"] = Json::array();
  consent["scope_is_single_run"] = true;
  consent["consent_reused_across_runs"] = false;
  p.consent = sorted_json(consent);

  Json budget = Json::object();
  budget["max_attempts"] = uint64_t{0};
  budget["duration_options_seconds"] = Json::array();
  budget["max_output_bytes"] = uint64_t{0};
  budget["vendor_cost_mode"] = "unknown";
  budget["unknown_cost_converted_to_zero"] = false;
  p.budget = sorted_json(budget);

  p.boundaries = execution_boundaries();
  p.limitations = limitations;
  return p;
}

// Nested blocks are re-sorted so their key order is canonical. The limitations keep their given
// order.
Json to_json(const AgentAdapterPolicy& p) {
  Json j = Json::object();
  j["adapter_id"] = p.adapter_id;
  j["provider"] = p.provider;
  j["label"] = p.label;
  j["kind"] = p.kind;
  j["current_state"] = p.current_state;
  j["detection"] = sorted_json(p.detection);
  j["execution"] = sorted_json(p.execution);
  j["consent"] = sorted_json(p.consent);
  j["budget"] = sorted_json(p.budget);
  j["boundaries"] = sorted_json(p.boundaries);
  j["limitations"] = string_array(p.limitations);
  return j;
}

// Unlike unsigned_catalog, this output includes the integrity block taken from the record.
Json to_json(const AgentAdapterPolicyCatalog& c) {
  Json j = Json::object();
  j["schema"] = c.schema;
  j["contract_version"] = c.contract_version;
  j["generated_at_ms"] = c.generated_at_ms;
  j["catalog_kind"] = c.catalog_kind;
  Json policies = Json::array();
  for (const auto& p : c.policies) policies.push_back(to_json(p));
  j["policies"] = std::move(policies);
  j["guarantees"] = sorted_json(c.guarantees);
  j["integrity"] = sorted_json(c.integrity);
  return j;
}

// Policies are added in the order codex, claude, hermes, kimi. Hermes and kimi each get one extra
// limitation appended to the shared list. No integrity block is added here, so the digest is taken
// over exactly this document.
Json unsigned_catalog(uint64_t generated_at_ms) {
  std::vector<AgentAdapterPolicy> policies;
  policies.push_back(codex_policy());
  policies.push_back(detect_only_policy("claude-code", "anthropic", "Claude Code", {"claude"}, kDetectOnlyLimitations));
  policies.push_back(detect_only_policy("hermes-agent", "nous-research", "Hermes Agent", {"hermes", "hermes-agent"},
                                        with(kDetectOnlyLimitations, "orchestration_handoff_contract_missing")));
  policies.push_back(detect_only_policy("kimi-code", "moonshot-ai", "Kimi Code", {"kimi"},
                                        with(kDetectOnlyLimitations, "subscription_or_api_cost_unverified")));

  Json doc = Json::object();
  doc["schema"] = kCatalogSchema;
  doc["contract_version"] = kContractVersion;
  doc["generated_at_ms"] = generated_at_ms;
  doc["catalog_kind"] = kCatalogKind;
  Json list = Json::array();
  for (const auto& p : policies) list.push_back(to_json(p));
  doc["policies"] = std::move(list);
  doc["guarantees"] = guarantees();
  return doc;
}

// Each call stamps the current time, so two catalogues built at different moments have different
// digests.
Json unsigned_catalog() { return unsigned_catalog(now_ms()); }

// A missing value, a non-array or a length mismatch fails. Otherwise every element must be a
// string equal to the one at the same index.
bool exact_string_array(const Json& doc, std::string_view pointer, const std::vector<std::string>& expected) {
  const Json* v = at(doc, pointer);
  if (!v || !v->is_array() || v->size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (!is_string(&(*v)[i], expected[i])) return false;
  return true;
}

// Every checked field must match codex_policy exactly. Because is_uint rejects floats, a
// max_attempts of 1.0 fails.
bool validate_codex_policy(const Json& policy) {
  return is_string(at(policy, "/provider"), "openai") &&
         is_string(at(policy, "/current_state"), "bounded_public_pilot") &&
         is_bool(at(policy, "/execution/enabled"), true) &&
         exact_string_array(policy, "/execution/allowed_scopes", {"codex_cli_vorure_dizo_pilot_v1"}) &&
         is_string(at(policy, "/execution/benchmark_id"), "vorure-dizo-v1") &&
         is_string(at(policy, "/execution/stack_key"), "codex-solo") &&
         exact_string_array(policy, "/execution/environments", {"windows_native", "linux_native", "wsl_default"}) &&
         is_uint(at(policy, "/budget/max_attempts"), 1) && is_uint(at(policy, "/budget/max_output_bytes"), 524288) &&
         uint_array_equals(at(policy, "/budget/duration_options_seconds"), {180, 300, 600}) &&
         is_bool(at(policy, "/consent/required"), true) && is_bool(at(policy, "/consent/scope_is_single_run"), true) &&
         is_bool(at(policy, "/consent/consent_reused_across_runs"), false) &&
         is_bool(at(policy, "/execution/hidden_holdout_enabled"), false) &&
         is_bool(at(policy, "/execution/arbitrary_project_enabled"), false);
}

// The fixed fields are checked first. The limitations array must then contain
// adapter_execution_contract_missing at any position, and any other entries are allowed.
bool validate_detect_only_policy(const Json& policy, const std::string& expected_provider) {
  if (!(is_string(at(policy, "/provider"), expected_provider) && is_string(at(policy, "/current_state"), "detect_only") &&
        is_bool(at(policy, "/execution/enabled"), false) && exact_string_array(policy, "/execution/allowed_scopes", {}) &&
        exact_string_array(policy, "/execution/environments", {}) && is_null(at(policy, "/execution/benchmark_id")) &&
        is_null(at(policy, "/execution/stack_key")) && is_uint(at(policy, "/budget/max_attempts"), 0) &&
        is_uint(at(policy, "/budget/max_output_bytes"), 0) &&
        uint_array_equals(at(policy, "/budget/duration_options_seconds"), {}) &&
        is_bool(at(policy, "/consent/required"), true) && is_bool(at(policy, "/consent/scope_is_single_run"), true) &&
        is_bool(at(policy, "/consent/consent_reused_across_runs"), false) &&
        is_bool(at(policy, "/execution/hidden_holdout_enabled"), false) &&
        is_bool(at(policy, "/execution/arbitrary_project_enabled"), false)))
    return false;
  const Json* limitations = at(policy, "/limitations");
  if (!limitations || !limitations->is_array()) return false;
  for (const auto& l : *limitations)
    if (is_string(&l, "adapter_execution_contract_missing")) return true;
  return false;
}

// Checks run in stages, and each stage returns its own error message: header fields, policy count,
// breadth and ids, per-adapter state, guarantees, digest form, and digest value. generated_at_ms
// must be a non-negative integer.
Status validate_agent_adapter_policy_catalog(const Json& catalog) {
  const Json* generated = at(catalog, "/generated_at_ms");
  if (!is_string(at(catalog, "/schema"), kCatalogSchema) || !is_string(at(catalog, "/contract_version"), kContractVersion) ||
      !is_string(at(catalog, "/catalog_kind"), kCatalogKind) || !generated ||
      !(generated->is_number_unsigned() || (generated->is_number_integer() && generated->get<int64_t>() >= 0)))
    return err("Catalogue de politiques agents invalide.");

  const Json* policies = at(catalog, "/policies");
  if (!policies || !policies->is_array() || policies->size() != 4)
    return err("Quatre politiques agents exactes sont requises.");

  // The loop stops at the first too-broad policy. Only string ids reach the set. With exactly four
  // policies, the set comparison forces the four ids to be distinct and exactly these names.
  std::set<std::string> ids;
  bool broad = false;
  for (const auto& p : *policies) {
    const Json* id = at(p, "/adapter_id");
    if (id && id->is_string()) ids.insert(id->get<std::string>());
    if (too_broad(p)) {
      broad = true;
      break;
    }
  }
  if (broad || ids != std::set<std::string>{"codex-cli", "claude-code", "hermes-agent", "kimi-code"})
    return err("Politique agent trop large ou trompeuse.");

  const Json* codex = first_policy(*policies, "codex-cli");
  const Json* claude = first_policy(*policies, "claude-code");
  const Json* hermes = first_policy(*policies, "hermes-agent");
  const Json* kimi = first_policy(*policies, "kimi-code");
  if (!codex || !validate_codex_policy(*codex) || !claude || !validate_detect_only_policy(*claude, "anthropic") ||
      !hermes || !validate_detect_only_policy(*hermes, "nous-research") || !kimi ||
      !validate_detect_only_policy(*kimi, "moonshot-ai"))
    return err("État d'exécution des adaptateurs incohérent.");

  // When g is null, guarantees_ok starts false and the && short-circuit skips flag_off, so *g is
  // never dereferenced.
  const Json* g = at(catalog, "/guarantees");
  bool guarantees_ok = g != nullptr;
  for (const char* key : kFalseGuarantees) guarantees_ok = guarantees_ok && flag_off(*g, key);
  guarantees_ok = guarantees_ok && is_bool(at(catalog, "/guarantees/human_approval_required_before_every_run"), true);
  if (!guarantees_ok) return err("Garanties du catalogue agents non conformes.");

  // The digest must be 64 hexadecimal characters in either case. The later comparison is an exact
  // string match, so it also has to match the case that canonical_sha256 produces.
  const Json* digest = at(catalog, "/integrity/digest");
  bool well_formed = digest && digest->is_string() && digest->get_ref<const std::string&>().size() == 64;
  if (well_formed) {
    for (char c : digest->get_ref<const std::string&>())
      well_formed = well_formed && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!well_formed) return err("Empreinte du catalogue agents absente.");

  // The integrity member is removed so the hash is recomputed over the same content that
  // signed_catalog hashed before attaching it.
  Json copy = catalog;
  copy.erase("integrity");
  if (canonical_sha256(copy) != digest->get_ref<const std::string&>())
    return err("Empreinte du catalogue agents incohérente.");
  return {};
}

Result<AgentAdapterPolicyCatalog> signed_catalog(uint64_t generated_at_ms) {
  Json doc = unsigned_catalog(generated_at_ms);
  std::string digest = canonical_sha256(doc);
  doc["integrity"] = sorted_json(integrity_block(digest));
  // The freshly built catalogue is validated before it is returned, so any mismatch between the
  // builders and the checks surfaces here as an error.
  TRY_VOID(validate_agent_adapter_policy_catalog(doc));
  auto record = jsonread::read_record<AgentAdapterPolicyCatalog>(doc);
  if (!record.ok()) return err("Catalogue de politiques agents non sérialisable: " + record.error());
  return record;
}

Result<AgentAdapterPolicyCatalog> get_agent_adapter_policy_catalog() { return signed_catalog(now_ms()); }

}  // namespace torvane::agent_adapter_policy

namespace torvane {

// The command is registered as synchronous with no arguments. Each call builds a newly
// timestamped, validated catalogue and returns it as JSON.
void register_agent_adapter_policy_commands(Registry& r) {
  r.add(Mode::Sync, "get_agent_adapter_policy_catalog", {}, [](AppHandle&) -> Result<Json> {
    TRY(auto catalog, agent_adapter_policy::get_agent_adapter_policy_catalog());
    return agent_adapter_policy::to_json(catalog);
  });
}

}  // namespace torvane
