// The capability snapshot: the start request's reader and the checks a
// snapshot passes before any dialog is shown and again before any port opens.
#include <algorithm>

#include "lib/text.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane {

}  // namespace torvane

namespace torvane::local_capability_bridge {

namespace {

// True only when the value exists, is a JSON string and equals `expected` exactly; a null pointer,
// a number or a string with different letter case all give false.
bool string_equals(const Json* v, std::string_view expected) {
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

struct BoolRule {
  const char* pointer;
  bool expected;
};

// The snapshot must carry these seventeen pointers with exactly these boolean values;
// validate_payload checks them in this order and reports only the first that fails.
constexpr BoolRule kSnapshotBooleans[] = {
    {"/read_only", true},
    {"/permissions/read_capabilities", true},
    {"/permissions/install_models", false},
    {"/permissions/delete_models", false},
    {"/permissions/run_benchmark", false},
    {"/permissions/run_chat", false},
    {"/permissions/access_personal_files", false},
    {"/permissions/run_backtests", false},
    {"/permissions/execute_trades", false},
    {"/permissions/write_configuration", false},
    {"/privacy/local_only", true},
    {"/privacy/ephemeral", true},
    {"/privacy/raw_prompts_included", false},
    {"/privacy/raw_model_outputs_included", false},
    {"/privacy/account_tokens_included", false},
    {"/mcp/read_only", true},
    {"/mcp/actions_exposed", false},
};

// These are checked against the passport rather than the snapshot root, after the four string
// fields in verify_snapshot_assurance; the last rule expects true, while the other six expect
// false.
constexpr BoolRule kAssuranceBooleans[] = {
    {"/assurance/native_rederived", false},
    {"/assurance/os_key_attested", false},
    {"/assurance/machine_identity_proven", false},
    {"/assurance/owner_identity_proven", false},
    {"/assurance/provenance_verified", false},
    {"/integrity/identity_signature", false},
    {"/assurance/portable_unsigned_json", true},
};

}  // namespace

// Example: 30 becomes 60, 5000 becomes 1800 and 900 stays 900; an absent value gives 900.
uint64_t effective_ttl_seconds(std::optional<uint64_t> requested) {
  if (!requested) return 900;
  return std::clamp<uint64_t>(*requested, 60, 1800);
}

// A missing pointer, a non-boolean value and the wrong boolean all give the same message; for
// example, "/permissions/run_chat" set to true yields "Contrat local invalide:
// /permissions/run_chat doit valoir false."
Status required_bool(const Json& doc, std::string_view pointer, bool expected) {
  const Json* v = jsonread::pointer(doc, pointer);
  if (v && v->is_boolean() && v->get<bool>() == expected) return {};
  return err("Contrat local invalide: " + std::string(pointer) + " doit valoir " + (expected ? "true" : "false") +
             ".");
}

// The checks run in a fixed order (object and document kind, version, four assurance strings,
// seven booleans) and the first failure is returned, so a later fault is reported only once the
// earlier ones pass.
Status verify_snapshot_assurance(const Json& passport) {
  if (!passport.is_object() || !string_equals(jsonread::member(passport, "document_kind"), "capability_snapshot"))
    return err("Type de document de capacites invalide.");
  if (!string_equals(jsonread::member(passport, "passport_version"), "1.6.0"))
    return err("Version de l'instantane de capacites invalide.");
  if (!string_equals(jsonread::pointer(passport, "/assurance/level"), "self_consistency_only") ||
      !string_equals(jsonread::pointer(passport, "/assurance/producer_layer"), "desktop_webview") ||
      !string_equals(jsonread::pointer(passport, "/assurance/digest_generated_by"), "web_crypto_sha256") ||
      !string_equals(jsonread::pointer(passport, "/integrity/verification_semantics"), "coherence_not_provenance")) {
    return err("Niveau d'assurance de l'instantane invalide.");
  }
  for (const auto& rule : kAssuranceBooleans) TRY_VOID(required_bool(passport, rule.pointer, rule.expected));
  return {};
}

Status verify_passport_integrity(const Json& passport) {
  if (!string_equals(jsonread::pointer(passport, "/integrity/algorithm"), "SHA-256"))
    return err("Algorithme du checksum de l'instantane invalide.");
  if (!string_equals(jsonread::pointer(passport, "/integrity/canonicalization"), "recursive-key-sort-json-v1"))
    return err("Canonicalisation de l'instantane invalide.");
  const Json* stored = jsonread::pointer(passport, "/integrity/digest");
  // An absent or non-string digest becomes empty and then fails the length test; lowering it first
  // lets an uppercase stored digest pass both the hex test and the comparison below.
  const std::string digest = stored && stored->is_string() ? ascii_lower(stored->get_ref<const std::string&>()) : "";
  bool well_formed = digest.size() == 64;
  for (unsigned char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) well_formed = false;
  if (!well_formed) return err("Checksum SHA-256 de l'instantane invalide.");

  // The digest covers the passport with its whole integrity member removed, so neither the stored
  // digest nor its sibling integrity fields are part of what is hashed.
  Json copy = passport;
  if (copy.is_object()) copy.erase("integrity");
  if (local_mcp_http::canonical_sha256(copy) != digest) return err("Coherence de l'instantane non verifiee.");
  return {};
}

Result<std::string> validate_payload(const Json& snapshot) {
  if (!string_equals(jsonread::member(snapshot, "schema"), kBridgeSchema))
    return err("Schema de passerelle locale invalide.");
  if (!string_equals(jsonread::member(snapshot, "contract_version"), kBridgeContractVersion))
    return err("Version de contrat local invalide.");
  for (const auto& rule : kSnapshotBooleans) TRY_VOID(required_bool(snapshot, rule.pointer, rule.expected));
  if (!string_equals(jsonread::pointer(snapshot, "/mcp/transport"), "streamable_http"))
    return err("Transport MCP local invalide.");
  if (!string_equals(jsonread::pointer(snapshot, "/mcp/protocol_version"), local_mcp_http::kMcpProtocolVersion))
    return err("Version de protocole MCP locale invalide.");

  const Json* tools = jsonread::pointer(snapshot, "/mcp/tools");
  if (!tools || !tools->is_array()) return err("Liste des outils MCP locale invalide.");
  // Requires exactly eight entries with every tool name among them; because the count is fixed at
  // eight, this also rules out duplicates and non-string entries. The loop stops at the first
  // missing name.
  bool complete = tools->size() == kToolNames.size();
  for (const char* name : kToolNames) {
    if (!complete) break;
    complete = std::any_of(tools->begin(), tools->end(), [name](const Json& t) { return string_equals(&t, name); });
  }
  if (!complete) return err("Catalogue des outils MCP local incomplet.");

  if (!string_equals(jsonread::pointer(snapshot, "/passport/schema"), "veltrano.ai_capability_passport.v1"))
    return err("Schema de l'instantane de capacites invalide.");
  // This pointer is non-null here, because the /passport/schema check above already fails when
  // passport is absent.
  const Json* passport = jsonread::member(snapshot, "passport");
  TRY_VOID(verify_snapshot_assurance(*passport));
  TRY_VOID(verify_passport_integrity(*passport));

  // The snapshot is serialized before the size check, so the 1,048,576-byte limit applies to the
  // compact sorted form that is kept, not to the bytes the caller sent.
  std::string kept;
  try {
    kept = local_mcp_http::canonical_json(snapshot);
  } catch (const std::exception& e) {
    return err(std::string("Instantane local illisible: ") + e.what());
  }
  if (kept.size() > kMaxSnapshotBytes) {
    return err("Instantane local trop volumineux: " + std::to_string(kept.size()) + " octets (maximum " +
               std::to_string(kMaxSnapshotBytes) + ").");
  }
  return kept;
}

}  // namespace torvane::local_capability_bridge
