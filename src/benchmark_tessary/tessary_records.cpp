// What an export record of the registry may hold and how it is checked: its
// contribution and local receipts must belong to it, and its website state
// (a submission receipt, then perhaps a revocation receipt) must be whole and
// consistent with its local revocation.
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "benchmark_tessary/tessary_internal.hpp"
#include "lib/text.hpp"

namespace torvane::tessary {

namespace {

// Follows a JSON pointer and returns the string it finds, or null; the result points into object
// and is valid only while object lives.
const std::string* string_at(const Json& object, std::string_view pointer) {
  const Json* v = json_pointer_get(object, pointer);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A missing key, a non-object or a non-string value all count as not equal.
bool string_is(const Json& object, std::string_view key, std::string_view want) {
  const Json* v = object.is_object() ? member(object, key) : nullptr;
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

bool bool_is(const Json& object, std::string_view key, bool want) {
  const Json* v = object.is_object() ? member(object, key) : nullptr;
  return v && v->is_boolean() && v->get<bool>() == want;
}

// The object member `key` with exactly `names`, each the boolean `want`.
bool exact_flags(const Json& object, std::string_view key, std::initializer_list<std::string_view> names, bool want) {
  // Used with want false for the proof and privacy flags and with true for the revocation flag:
  // the member must hold exactly these keys, each set to that boolean.
  const Json* v = object.is_object() ? member(object, key) : nullptr;
  if (!v || !has_exact_keys(*v, names)) return false;
  for (auto name : names)
    if (!bool_is(*v, name, want)) return false;
  return true;
}

// Returns the member only when it is an object with exactly these keys, so one extra or missing
// field gives null.
const Json* exact_member(const Json& object, std::string_view key, std::initializer_list<std::string_view> names) {
  const Json* v = object.is_object() ? member(object, key) : nullptr;
  return v && has_exact_keys(*v, names) ? v : nullptr;
}

// A recorded time and the receipt's own: both the same integer, or neither an
// integer.
bool same_time(const Json& record, std::string_view record_key, const Json& receipt, std::string_view receipt_key) {
  const Json* a = member(record, record_key);
  const Json* b = member(receipt, receipt_key);
  // Example: record 1000 and receipt 1000 pass, while record absent and receipt 1000 fail; both
  // absent would pass, but the receipt validators run first and already require the receipt's
  // time, so in use the record must carry the same number.
  const bool ai = is_unsigned_integer(a), bi = is_unsigned_integer(b);
  if (ai != bi) return false;
  return !ai || a->get<uint64_t>() == b->get<uint64_t>();
}

}  // namespace

Status validate_network_identity(std::string_view contribution_id, std::string_view document_sha256) {
  // The 27 characters are "bc-" plus 24 hex digits; the document digest must be 64 hex digits.
  const bool ok = contribution_id.size() == 27 && contribution_id.substr(0, 3) == "bc-" &&
                  is_hex(contribution_id.substr(3), 24) && is_hex(document_sha256, 64);
  if (!ok) return err("Identite de contribution reseau invalide.");
  return {};
}

Result<std::string> validate_server_digest_declaration(const Json& receipt) {
  // The declaration must have exactly algorithm, scope, verification and digest, with the three
  // fixed strings; its digest, 64 hex digits, is what the function returns.
  const Json* d = exact_member(receipt, "server_digest_declaration", {"algorithm", "scope", "verification", "digest"});
  if (!d || !string_is(*d, "algorithm", "SHA-256") || !string_is(*d, "scope", "opaque_server_receipt_correlation") ||
      !string_is(*d, "verification", "format_and_binding_only_not_cryptographic"))
    return err("Declaration de digest serveur non conforme.");
  const std::string* digest = string_at(*d, "/digest");
  if (!digest || !is_hex(*digest, 64)) return err("Digest declare du recu serveur invalide.");
  return *digest;
}

Result<std::string> validate_server_submission_receipt(const Json& receipt, std::string_view contribution_id,
                                                       std::string_view observation_sha256,
                                                       std::string_view document_sha256) {
  // Exactly these 14 keys and no more; the schema, the version and the accepted status are fixed,
  // and the three identifiers must be the local contribution's, so a receipt for another
  // contribution is rejected here.
  const bool shape =
      has_exact_keys(receipt, {"schema", "contract_version", "status", "contribution_id", "observation_sha256",
                               "document_sha256", "accepted_at_ms", "verification", "network", "proof", "privacy",
                               "revocation", "retention", "server_digest_declaration"}) &&
      string_is(receipt, "schema", "veltrano.benchmark_tessary.server_receipt.v1") &&
      string_is(receipt, "contract_version", kContractVersion) && string_is(receipt, "status", "accepted") &&
      string_is(receipt, "contribution_id", contribution_id) &&
      string_is(receipt, "observation_sha256", observation_sha256) &&
      string_is(receipt, "document_sha256", document_sha256) && is_unsigned_integer(member(receipt, "accepted_at_ms"));
  if (!shape) return err("Recu de soumission serveur detache de la contribution.");

  const Json* v = exact_member(receipt, "verification", {"document_integrity", "machine_account_match",
                                                          "benchmark_account_match", "server_deduplicated", "cohort_key"});
  // All four verification booleans must be true and cohort_key must be 64 hex digits; a missing
  // cohort leaves the pointer null and fails the same check.
  const std::string* cohort = v ? string_at(*v, "/cohort_key") : nullptr;
  if (!v || !bool_is(*v, "document_integrity", true) || !bool_is(*v, "machine_account_match", true) ||
      !bool_is(*v, "benchmark_account_match", true) || !bool_is(*v, "server_deduplicated", true) || !cohort ||
      !is_hex(*cohort, 64))
    return err("Verification du recu serveur incomplete.");

  const Json* n = exact_member(receipt, "network", {"received", "transport"});
  if (!n || !bool_is(*n, "received", true) || !string_is(*n, "transport", "authenticated_https_candidate"))
    return err("Trace reseau serveur invalide.");

  // Every proof flag must be false, so a receipt that claims field proof, community verification
  // or leaderboard eligibility is refused.
  if (!exact_flags(receipt, "proof", {"field_test_proof", "community_verified", "leaderboard_eligible"}, false))
    return err("Le recu serveur surestime la preuve.");

  // The seven privacy flags must all be present and false; any true value or any extra flag fails.
  if (!exact_flags(receipt, "privacy",
                   {"account_identifier_returned", "machine_identifier_returned", "subject_key_returned",
                    "ip_stored_in_tessary_record", "user_agent_stored_in_tessary_record", "raw_prompt_stored",
                    "model_output_stored"},
                   false))
    return err("Garanties de confidentialite serveur invalides.");

  const Json* retention = exact_member(receipt, "retention", {"maximum_days", "revocation_supported"});
  const Json* days = retention ? member(*retention, "maximum_days") : nullptr;
  // Retention must be exactly 180 days with revocation supported, and the revocation object must
  // carry only available_to_authenticated_owner, set to true.
  if (!exact_flags(receipt, "revocation", {"available_to_authenticated_owner"}, true) || !retention ||
      !is_unsigned_integer(days) || days->get<uint64_t>() != 180 || !bool_is(*retention, "revocation_supported", true))
    return err("Retention ou revocation serveur non conforme.");

  // The declared server digest is checked and returned only after every other section has passed.
  return validate_server_digest_declaration(receipt);
}

Result<std::string> validate_server_revocation_receipt(const Json& receipt, std::string_view contribution_id,
                                                       std::string_view observation_sha256,
                                                       std::string_view document_sha256) {
  // Exactly these 11 keys; the reason must be authenticated_owner_request and the identifiers must
  // be the local contribution's, as for the submission receipt.
  const bool shape =
      has_exact_keys(receipt, {"schema", "contract_version", "status", "contribution_id", "observation_sha256",
                               "document_sha256", "revoked_at_ms", "reason", "proof", "privacy",
                               "server_digest_declaration"}) &&
      string_is(receipt, "schema", "veltrano.benchmark_tessary.server_revocation.v1") &&
      string_is(receipt, "contract_version", kContractVersion) && string_is(receipt, "status", "revoked") &&
      string_is(receipt, "reason", "authenticated_owner_request") &&
      string_is(receipt, "contribution_id", contribution_id) &&
      string_is(receipt, "observation_sha256", observation_sha256) &&
      string_is(receipt, "document_sha256", document_sha256) && is_unsigned_integer(member(receipt, "revoked_at_ms"));
  if (!shape) return err("Recu de revocation serveur detache de la contribution.");
  if (!exact_flags(receipt, "proof", {"field_test_proof", "community_verified", "leaderboard_eligible"}, false))
    return err("La revocation serveur surestime la preuve.");
  // The revocation receipt carries only three privacy flags, not the seven of the submission
  // receipt.
  if (!exact_flags(receipt, "privacy",
                   {"account_identifier_returned", "machine_identifier_returned", "subject_key_returned"}, false))
    return err("Confidentialite de revocation serveur invalide.");
  return validate_server_digest_declaration(receipt);
}

Status verify_receipt_binding(const Json& receipt, std::string_view action, std::string_view contribution_id,
                              std::string_view observation_sha256, std::string_view document_sha256,
                              std::string_view destination, std::string_view filename) {
  // The receipt's own checks run first; the comparisons below then tie it to one export.
  TRY_VOID(validate_receipt(receipt));
  auto equals = [&](std::string_view pointer, std::string_view want) {
    const std::string* v = string_at(receipt, pointer);
    return v && *v == want;
  };
  // The expected values are length-checked as well, so a 27-character id and 64-digit hashes are
  // needed on both sides; destination and filename are read from the receipt's file object.
  const bool bound = equals("/action", action) && equals("/contribution_id", contribution_id) &&
                     contribution_id.size() == 27 && equals("/observation_sha256", observation_sha256) &&
                     observation_sha256.size() == 64 && equals("/document_sha256", document_sha256) &&
                     document_sha256.size() == 64 && equals("/file/destination", destination) &&
                     equals("/file/filename", filename);
  if (!bound) return err("Recu Benchmark Tessary detache de son export.");
  return {};
}

Result<Json*> export_record_mut(Json& registry, std::string_view contribution_id, std::string_view document_sha256) {
  // contains is checked first, so the non-const operator[] never adds an exports key to a registry
  // that lacks one.
  Json* exports = registry.is_object() && registry.contains("exports") ? &registry["exports"] : nullptr;
  if (exports && exports->is_array()) {
    // Scans newest first and returns the last matching record; the pointer is into registry and
    // may be invalidated when its exports array is modified.
    for (auto it = exports->rbegin(); it != exports->rend(); ++it)
      if (string_is(*it, "contribution_id", contribution_id) && string_is(*it, "document_sha256", document_sha256))
        return &*it;
  }
  return err("Contribution locale Benchmark Tessary introuvable.");
}

Status verify_export_record(const Json& record) {
  const std::string* id = string_at(record, "/contribution_id");
  if (!id || !exact_prefixed_hex(*id)) return err("Identifiant d'export Benchmark Tessary invalide.");
  const std::string* obs = string_at(record, "/observation_sha256");
  if (!obs || !is_hex(*obs, 64)) return err("Empreinte d'observation exportee invalide.");
  const std::string* doc = string_at(record, "/document_sha256");
  if (!doc || !is_hex(*doc, 64)) return err("Empreinte de contribution exportee invalide.");
  const std::string* destination = string_at(record, "/destination");
  // The destination only has to normalize; the normalized form is not compared with the stored
  // one.
  if (!destination) return err("Destination d'export Benchmark Tessary absente.");
  TRY(std::string normalized, normalize_destination(*destination));
  (void)normalized;
  const std::string* filename = string_at(record, "/filename");
  if (!filename) return err("Nom d'export Benchmark Tessary absent.");
  // For example, the id bc- plus 24 hex digits requires the file name
  // veltrano-benchmark-contribution- followed by that same id and .json.
  if (*filename != "veltrano-benchmark-contribution-" + *id + ".json")
    return err("Metadonnees d'export Benchmark Tessary invalides.");
  const Json* file_deleted = member(record, "file_deleted");
  if (!is_unsigned_integer(member(record, "exported_at_ms")) || !file_deleted || !file_deleted->is_boolean())
    return err("Metadonnees d'export Benchmark Tessary invalides.");

  if (!present(record, "contribution")) return err("Contribution absente du registre Benchmark Tessary.");
  const Json& contribution = record["contribution"];
  // The stored contribution must validate, and its digest, its id and its proof observation must
  // all equal the record's own fields.
  TRY(std::string digest, validate_contribution(contribution));
  const std::string* own_id = string_at(contribution, "/contribution_id");
  const std::string* own_obs = string_at(contribution, "/proof/observation_sha256");
  if (digest != *doc || !own_id || *own_id != *id || !own_obs || *own_obs != *obs)
    return err("Contribution detachee de son enregistrement local.");

  if (!present(record, "export_receipt")) return err("Recu d'export Benchmark Tessary absent.");
  // The export receipt must name the action export and carry the same ids, destination and
  // filename.
  TRY_VOID(verify_receipt_binding(record["export_receipt"], "export", *id, *obs, *doc, *destination, *filename));

  // Website state: a submission receipt, then perhaps a revocation receipt.
  bool live_on_server = false;
  const bool has_submission = present(record, "server_submission_receipt");
  const bool has_revocation = present(record, "server_revocation_receipt");
  // A revocation receipt, or either server time, without a submission receipt counts as incomplete
  // website state.
  if (!has_submission) {
    if (has_revocation || present(record, "server_submitted_at_ms") || present(record, "server_revoked_at_ms"))
      return err("Etat serveur Benchmark Tessary incomplet.");
  } else {
    const Json& submission = record["server_submission_receipt"];
    TRY(std::string declared, validate_server_submission_receipt(submission, *id, *obs, *doc));
    (void)declared;
    if (!same_time(record, "server_submitted_at_ms", submission, "accepted_at_ms"))
      return err("Date de soumission serveur incoherente.");
    // A server revocation counts only after a submission; without one, the record is live on the
    // website and may not carry server_revoked_at_ms.
    if (has_revocation) {
      const Json& revocation = record["server_revocation_receipt"];
      TRY(std::string declared_revocation, validate_server_revocation_receipt(revocation, *id, *obs, *doc));
      (void)declared_revocation;
      if (!same_time(record, "server_revoked_at_ms", revocation, "revoked_at_ms"))
        return err("Date de revocation serveur incoherente.");
    } else {
      if (present(record, "server_revoked_at_ms")) return err("Revocation serveur sans recu.");
      live_on_server = true;
    }
  }

  // With no local revocation the export is active, and its file may not be marked deleted.
  if (!present(record, "revoked_at_ms")) {
    if (file_deleted->get<bool>()) return err("Un export actif ne peut pas etre marque supprime.");
    return {};
  }
  // An export never submitted, or submitted and then revoked on the server, may be revoked
  // locally; one that is submitted and still live may not.
  if (live_on_server) return err("Un export soumis au serveur doit etre revoque a distance avant retrait local.");
  const std::string* revocation_name = string_at(record, "/revocation_filename");
  // The revocation file name follows the export one: veltrano-benchmark-revocation- followed by
  // the same id and .json.
  if (!is_unsigned_integer(member(record, "revoked_at_ms")) || !revocation_name ||
      *revocation_name != "veltrano-benchmark-revocation-" + *id + ".json")
    return err("Metadonnees de revocation Benchmark Tessary invalides.");
  if (!present(record, "revocation_receipt")) return err("Recu de revocation Benchmark Tessary absent.");
  // The revocation receipt is bound to the action revoke but to the export's own destination and
  // filename, not to the revocation file name.
  return verify_receipt_binding(record["revocation_receipt"], "revoke", *id, *obs, *doc, *destination, *filename);
}

}  // namespace torvane::tessary
