// Appending one entry to the hash chain, and the claim helpers that the
// source contracts use to read fixed fields of their documents.
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/ledger_internal.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::evidence_ledger {

namespace {

// Null for any non-object, so callers can probe an arbitrary JSON value without checking its type
// first; otherwise the result of jsonread::member.
const Json* member_or_null(const Json& object, std::string_view key) {
  return object.is_object() ? jsonread::member(object, key) : nullptr;
}

// A member that is present but holds JSON null is still copied as null; the fallback is used only
// when the member is absent or the value is not an object.
Json member_copy_or(const Json& object, std::string_view key, Json fallback) {
  const Json* m = member_or_null(object, key);
  return m ? *m : std::move(fallback);
}

// A missing value and a non-string value both give the empty string, so callers cannot tell them
// apart.
std::string string_at_or_empty(const Json& document, std::string_view pointer) {
  const Json* v = json_pointer_get(document, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A second review of one run is refused, whatever the document says besides.
Status refuse_second_review(const Json& entries, std::string_view event_type, const Json& contract) {
  std::string_view claim;
  const char* message = nullptr;
  // Only these two event types are restricted to one review per run; any other type returns
  // success before the entries are scanned.
  if (event_type == "dorudevir_human_review_recorded") {
    claim = "source_arena_integrity_sha256";
    message = "Une decision humaine existe deja pour ce run Dorudevir Arena.";
  } else if (event_type == "brightfold_stack_finish_review_recorded") {
    claim = "source_run_integrity_sha256";
    message = "Une revue de finition existe deja pour ce run Brightfold.";
  } else {
    return {};
  }
  // If the contract lacks the claim, wanted is the empty string, and only an earlier entry whose
  // stored claim is also empty would be refused.
  const std::string wanted = string_at_or_empty(contract, "/claims/" + std::string(claim));
  for (const Json& entry : entries) {
    const Json* type = member_or_null(entry, "event_type");
    // Entries of another event type are skipped, so the restriction holds only within the same
    // review type.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != event_type) continue;
    const Json* held = json_pointer_get(entry, "/evidence/claims/" + std::string(claim));
    if (held && held->is_string() && held->get_ref<const std::string&>() == wanted) return err(message);
  }
  return {};
}

// The match uses the source document digest computed at append time, within the same event type
// only; the same source under another type is not a duplicate.
bool same_source_recorded(const Json& entries, std::string_view event_type, const std::string& source_digest) {
  for (const Json& entry : entries) {
    const Json* type = member_or_null(entry, "event_type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != event_type) continue;
    const Json* held = json_pointer_get(entry, "/evidence/source_document_sha256");
    if (held && held->is_string() && held->get_ref<const std::string&>() == source_digest) return true;
  }
  return false;
}

}  // namespace

// Verifies the whole ledger first, then takes the same path as callers that already hold a
// verified ledger.
Result<AppendOutcome> append_to_ledger(Json ledger, std::string_view event_type, const Json& source, uint64_t now) {
  TRY_VOID(verify_ledger(ledger));
  return append_to_verified_ledger(std::move(ledger), event_type, source, now);
}

// Expects a ledger that verify_ledger has accepted. The order of checks is size, source contract,
// second review, duplicate, then entry limit. A failing check returns its error, and this function
// never touches the file.
Result<AppendOutcome> append_to_verified_ledger(Json ledger, std::string_view event_type, const Json& source,
                                                uint64_t now, LedgerForms* forms) {

  // The canonical text is compact, so its length is the compact size; the
  // same text gives the source digest below.
  const std::string source_text = canonical_json(source);
  // A source of exactly kMaxSourceBytes is still accepted.
  if (source_text.size() > kMaxSourceBytes) return err("Source Evidence Ledger trop volumineuse.");

  // A rejected source returns the contract's error; an accepted one yields the contract whose
  // claims, proof_level, actor and other members fill the entry below.
  TRY(Json contract, source_contract(event_type, source));
  const std::string source_digest = sha256_hex(source_text);

  // A non-object ledger, or one whose entries member is not an array, is refused.
  Json* entries_ptr = ledger.is_object() ? &ledger["entries"] : nullptr;
  if (!entries_ptr || !entries_ptr->is_array()) return err("Entrees Evidence Ledger absentes.");
  Json& entries = *entries_ptr;

  TRY_VOID(refuse_second_review(entries, event_type, contract));
  // A duplicate returns the ledger as given, with no timestamps, head or integrity changed.
  if (same_source_recorded(entries, event_type, source_digest)) return AppendOutcome{std::move(ledger), false};
  // Because this check follows the duplicate test, a ledger already holding 500 entries still
  // answers a repeat as a duplicate, while a new source is refused.
  if (entries.size() >= kMaxLedgerEntries) return err("Evidence Ledger a atteint sa limite locale.");

  const Json* head = member_or_null(ledger, "head_digest");
  // With no head_digest member, the new entry chains to JSON null.
  const Json previous_digest = head ? *head : Json(nullptr);
  // This count is passed to verify_ledger_after_append, so only what follows it is newly checked.
  const size_t verified_entries = entries.size();

  // The first entry fixes the ledger's identity. The ledger_id takes the first 24 characters of
  // the digest of the append time and the source digest, so a cleared ledger refilled later gets a
  // new id.
  if (entries.empty()) {
    Json seed = Json::object();
    seed["recorded_at_ms"] = now;
    seed["source_document_sha256"] = source_digest;
    ledger["ledger_id"] = "ledger-" + canonical_sha256(seed).substr(0, 24);
    ledger["created_at_ms"] = now;
  }

  // Sequences start at 1: appending to a ledger of 3 entries gives sequence 4, which is also the
  // entries_verified count below.
  const uint64_t sequence = verified_entries + 1;
  Json entry_seed = Json::object();
  entry_seed["event_type"] = std::string(event_type);
  entry_seed["previous_digest"] = previous_digest;
  entry_seed["sequence"] = sequence;
  entry_seed["source_document_sha256"] = source_digest;
  // The entry_id depends on the type, the previous digest, the sequence and the source digest, but
  // not on the time.
  const std::string entry_id = "ev-" + canonical_sha256(entry_seed).substr(0, 24);

  Json evidence = Json::object();
  evidence["claims"] = member_copy_or(contract, "claims", Json::object());
  evidence["proof_level"] = member_copy_or(contract, "proof_level", nullptr);
  evidence["source_contract_valid"] = true;
  evidence["source_document_sha256"] = source_digest;
  evidence["source_integrity_sha256"] = member_copy_or(contract, "source_integrity_sha256", nullptr);
  // The source's own schema member is kept, or null when it is absent or the source is not an
  // object; nothing else of the source is copied.
  evidence["source_schema"] = member_copy_or(source, "schema", nullptr);

  // These defaults apply only when the contract lacks the matching member. A contract member
  // replaces its default whole, without merging.
  Json default_execution = Json::object();
  default_execution["api_cost_eur"] = 0;
  default_execution["cost_status"] = "not_incurred";
  default_execution["latency_ms"] = nullptr;
  default_execution["started"] = false;
  Json default_validation = Json::object();
  default_validation["independent_run_verification"] = false;
  default_validation["source_contract_valid"] = true;
  Json default_decision = Json::object();
  default_decision["status"] = "not_recorded";
  // Every entry records these four flags as false whatever the contract says, since the entry
  // holds only the source digest and contract-derived members.
  Json privacy = Json::object();
  privacy["credentials_stored"] = false;
  privacy["raw_model_output_stored"] = false;
  privacy["raw_prompt_stored"] = false;
  privacy["raw_source_stored"] = false;

  Json entry = Json::object();
  entry["actor"] = member_copy_or(contract, "actor", nullptr);
  entry["contract_version"] = kContractVersion;
  entry["critique"] = Json{{"status", "not_performed"}};
  entry["dorudevir_id"] = member_copy_or(contract, "dorudevir_id", nullptr);
  entry["entry_id"] = entry_id;
  entry["event_type"] = std::string(event_type);
  entry["evidence"] = std::move(evidence);
  entry["execution"] = member_copy_or(contract, "execution", std::move(default_execution));
  entry["human_decision"] = member_copy_or(contract, "human_decision", std::move(default_decision));
  entry["previous_digest"] = previous_digest;
  entry["privacy"] = std::move(privacy);
  entry["recorded_at_ms"] = now;
  entry["schema"] = kEntrySchema;
  entry["sequence"] = sequence;
  entry["validation"] = member_copy_or(contract, "validation", std::move(default_validation));
  // The entry's own digest becomes the new head_digest, which the next entry takes as its
  // previous_digest.
  TRY(std::string entry_digest, sign_document(entry));

  entries.push_back(std::move(entry));
  ledger["head_digest"] = entry_digest;
  ledger["updated_at_ms"] = now;
  Json verification = Json::object();
  verification["chain_valid"] = true;
  verification["entries_verified"] = sequence;
  verification["last_verified_at_ms"] = now;
  ledger["verification"] = std::move(verification);

  std::string ledger_digest;
  // With forms, the ledger digest is built by extending what the previous verification computed,
  // and the integrity block is set directly; without forms, sign_document recomputes it over the
  // whole document.
  if (forms) {
    ledger_digest = ledger_digest_extending(ledger, *forms);
    ledger["integrity"] = integrity_block(ledger_digest);
  } else {
    TRY(ledger_digest, sign_document(ledger));
  }
  // The entries before the new one are unchanged since they were verified.
  TRY_VOID(verify_ledger_after_append(ledger, verified_entries, ledger_digest));
  return AppendOutcome{std::move(ledger), true};
}

// ---------------------------------------------------------------------------
// claim helpers

namespace {
// Tests raw bytes against ASCII ranges only, so any byte of 128 or above is rejected.
bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

Result<std::string> safe_candidate_id(std::string_view text) {
  // The length is measured after trimming: "  a:b  " becomes "a:b", three bytes.
  std::string id = trim(text);
  // A single dot passes and a double dot fails: "runs/./x" is accepted, "a..b" and "a//b" are
  // refused, and the character loop stops at the first failure.
  bool ok = !id.empty() && id.size() <= 320 && id.front() != '/' && id.find("..") == std::string::npos &&
            id.find("//") == std::string::npos;
  for (unsigned char c : id) {
    if (!ok) break;
    ok = ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
  }
  if (!ok) return err("Identifiant de candidat Evidence Ledger invalide.");
  return id;
}

Result<Json> dorudevir_id_claim(const Json& document, std::string_view pointer) {
  std::string id = trim(string_at_or_empty(document, pointer));
  // The bare prefix "ws-" meets the 3-byte minimum and passes.
  bool ok = id.size() >= 3 && id.size() <= 128 && starts_with(id, "ws-");
  for (unsigned char c : id) {
    if (!ok) break;
    ok = ascii_alnum(c) || c == '_' || c == '-';
  }
  if (!ok) return err("Identifiant Dorudevir invalide pour Evidence Ledger.");
  return Json(std::move(id));
}

Result<Json> required_enum_claim(const Json& document, std::string_view pointer,
                                 const std::vector<std::string_view>& allowed, std::string_view label) {
  // The match is exact and case-sensitive, and an empty allowed list always fails. The returned
  // value is the allowed entry's own text.
  const Json* v = json_pointer_get(document, pointer);
  if (v && v->is_string()) {
    for (std::string_view a : allowed)
      if (v->get_ref<const std::string&>() == a) return Json(std::string(a));
  }
  return err(std::string(label) + " invalide pour Evidence Ledger.");
}

Status validate_board_source(const Json& document) {
  auto is_str = [&](std::string_view pointer, std::string_view want) {
    const Json* v = json_pointer_get(document, pointer);
    return v && v->is_string() && v->get_ref<const std::string&>() == want;
  };
  // Only a JSON boolean passes, so the string "false" or the number 0 fails the test.
  auto is_flag = [&](std::string_view pointer, bool want) {
    const Json* v = json_pointer_get(document, pointer);
    return v && v->is_boolean() && v->get<bool>() == want;
  };
  // Any missing or mismatched field among these gives the same single message.
  if (!is_str("/schema", "veltrano.board_observer_result.v1") || !is_flag("/read_only", true) ||
      !is_flag("/credential_persisted", false) || !is_flag("/raw_payload_returned", false) ||
      !is_str("/snapshot/schema", "veltrano.board_snapshot.v1") || !is_flag("/snapshot/permissions/write_board", false) ||
      !is_flag("/snapshot/privacy/api_key_returned", false) ||
      !is_flag("/snapshot/privacy/raw_descriptions_returned", false)) {
    return err("Preuve Board Observer non conforme.");
  }
  const Json* digest = json_pointer_get(document, "/snapshot/evidence/source_response_sha256");
  if (!digest || !digest->is_string()) return err("Empreinte de reponse Board Observer absente.");
  const auto& d = digest->get_ref<const std::string&>();
  // Upper- and lower-case hex digits both pass here.
  bool hex = d.size() == 64;
  for (unsigned char c : d) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!hex) return err("Empreinte de reponse Board Observer invalide.");
  return {};
}

}  // namespace torvane::evidence_ledger
