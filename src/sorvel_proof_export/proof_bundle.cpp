// The proof bundle document: checks of the two embedded documents, the
// identifier, the digest and signature, and the verification of a bundle.
#include <cstring>

#include "evidence_ledger/evidence_ledger.hpp"
#include "lib/util.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace torvane::sorvel_proof_export {

namespace {

// The three sentences written, in this order, into the limitations array of every bundle that
// build_signed_bundle makes; verify_bundle does not check them.
constexpr const char* kLimitations[] = {
    "La signature prouve l'integrite du dossier apres export et la continuite de la cle de cette installation "
    "locale.",
    "La signature ne prouve ni l'identite du proprietaire, ni l'authenticite du materiel, ni une notarisation par "
    "Veltrano.",
    "Les documents sources conservent leur propre niveau d'assurance : coherence locale, pas provenance materielle.",
};

// Key names refused at any depth of an exported document. A key matches only a whole word,
// ignoring ASCII case. Only keys are compared, never string values. Words must be written in lower
// case here, because forbidden_key lowers the key before it compares.
constexpr std::string_view kForbiddenKeys[] = {
    "token",         "cookie",        "prompt",         "secret",           "hostname",
    "password",      "credential",    "credentials",    "raw_prompt",       "output_text",
    "private_key",   "access_token",  "account_token",  "authorization",    "personal_path",
    "refresh_token", "output_preview", "raw_model_output", "ollama_storage_path",
};
// The length of the longest word in kForbiddenKeys. It sizes the buffer in forbidden_key, so a
// longer word added to the table needs this raised as well.
constexpr size_t kLongestForbiddenKey = 19;

bool forbidden_key(const std::string& key) {
  // A key of another length cannot match, because the shortest word, "token", has 5 characters and
  // the longest has 19. So "Token" is lowered and looked up, while "tok" or a 40-character key
  // returns false at once.
  if (key.size() < 5 || key.size() > kLongestForbiddenKey) return false;
  // The length bound above keeps every write into this buffer within its 19 bytes.
  char lowered[kLongestForbiddenKey];
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // Only A to Z are folded. Other bytes, UTF-8 sequences included, are copied unchanged, so
    // "PASSWORD" matches but a key spelled with a non-ASCII letter never does.
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view k(lowered, key.size());
  for (std::string_view word : kForbiddenKeys)
    if (word == k) return true;
  return false;
}

// A missing value or a non-string gives false, so callers can pass a lookup result straight in.
bool string_is(const Json* v, std::string_view expected) {
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Accepts digits and hex letters of either case; callers lower the text first when they need a
// single form.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Length of the compact form (no white space); the canonical writer gives
// the same length in any key order.
size_t compact_size(const Json& value) {
  constexpr size_t kKeepCapacity = 8u << 20;
  thread_local std::string buffer;
  buffer.clear();
  canonical_json(value, buffer);
  const size_t n = buffer.size();
  // A buffer grown past 8 MiB by one large document is released, so it is not held for the
  // thread's lifetime. A smaller buffer keeps its capacity for the next call.
  if (buffer.capacity() > kKeepCapacity) std::string().swap(buffer);
  return n;
}

// Matches an unsigned integer, or a non-negative signed integer, with the same value. A negative
// integer, a non-integer or a missing value gives false.
bool integer_equals(const Json* v, uint64_t expected) {
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<uint64_t>() == expected;
  if (v->is_number_integer()) return v->get<int64_t>() >= 0 && static_cast<uint64_t>(v->get<int64_t>()) == expected;
  return false;
}

bool is_non_negative_integer(const Json* v) {
  return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0));
}

}  // namespace

// Walks arrays and objects depth first and stops at the first forbidden key at any depth. Scalars
// are never refused, including strings whose text is a forbidden word. For example,
// {"a":[{"Password":1}]} is refused, but {"note":"password"} is not.
bool contains_forbidden_export_key(const Json& value) {
  if (value.is_array()) {
    for (const auto& item : value.get_ref<const Json::array_t&>())
      if (contains_forbidden_export_key(item)) return true;
    return false;
  }
  if (!value.is_object()) return false;
  // Key order only decides which key is met first; the answer is the same.
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    if (forbidden_key(key)) return true;
    // Only containers are descended into; scalar members are covered by the key test just above.
    if ((member.is_object() || member.is_array()) && contains_forbidden_export_key(member)) return true;
  }
  return false;
}

// A missing member, a non-boolean and the wrong boolean all give the same error, which names the
// pointer, as in "/privacy/local_only doit valoir true.".
Status required_bool(const Json& document, std::string_view pointer, bool expected) {
  const Json* v = json_pointer_get(document, pointer);
  if (v && v->is_boolean() && v->get<bool>() == expected) return {};
  return err("Contrat de preuve invalide: " + std::string(pointer) + " doit valoir " + (expected ? "true" : "false") +
             ".");
}

// Checks run cheapest first: the contract strings, the size, forbidden keys, the integrity
// contract, and the six false and six true flags. Last comes the digest, recomputed over the
// document without its integrity member. On success it returns the stored digest in lower case,
// which the bundle's references then repeat.
Result<std::string> verify_passport(const Json& passport) {
  if (!string_is(jsonread::member(passport, "schema"), kPassportSchema) ||
      !string_is(jsonread::member(passport, "document_kind"), "capability_snapshot") ||
      !string_is(jsonread::member(passport, "passport_version"), "1.6.0")) {
    return err("Instantane de capacites incompatible avec l'export de preuve.");
  }
  // The size is checked before the recursive key walk, so an oversized document is refused without
  // being walked.
  if (compact_size(passport) > kMaxPassportBytes) return err("Instantane de capacites trop volumineux.");
  if (contains_forbidden_export_key(passport))
    return err("Instantane refuse: un champ sensible ou brut est present.");
  if (!string_is(json_pointer_get(passport, "/integrity/algorithm"), "SHA-256") ||
      !string_is(json_pointer_get(passport, "/integrity/canonicalization"), "recursive-key-sort-json-v1") ||
      !string_is(json_pointer_get(passport, "/integrity/verification_semantics"), "coherence_not_provenance")) {
    return err("Contrat d'integrite de l'instantane invalide.");
  }
  for (const char* p : {"/assurance/native_rederived", "/assurance/os_key_attested", "/assurance/machine_identity_proven",
                        "/assurance/owner_identity_proven", "/assurance/provenance_verified",
                        "/integrity/identity_signature"}) {
    TRY_VOID(required_bool(passport, p, false));
  }
  for (const char* p : {"/privacy/local_generation", "/privacy/excludes_account_tokens",
                        "/privacy/excludes_prompt_and_model_outputs", "/privacy/excludes_personal_files",
                        "/privacy/excludes_ollama_storage_path",
                        "/privacy/machine_key_is_local_pseudonymous_identifier"}) {
    TRY_VOID(required_bool(passport, p, true));
  }
  const Json* d = json_pointer_get(passport, "/integrity/digest");
  // A missing or non-string digest becomes the empty string and fails the length test. An
  // upper-case digest is accepted once lowered.
  const std::string digest = lower_ascii(d && d->is_string() ? d->get<std::string>() : std::string());
  if (digest.size() != 64 || !is_hex64(digest)) return err("Checksum de l'instantane absent ou invalide.");
  if (!passport.is_object()) return err("Instantane de capacites invalide.");
  // The digest covers every member but integrity, so a change to any other member, flag or value
  // after it was computed makes this comparison fail.
  if (canonical_sha256_without(passport, {"integrity"}) != digest) return err("Checksum de l'instantane incoherent.");
  return digest;
}

// Past its schema and forbidden keys, the ledger's structure is checked by
// evidence_ledger::verify_ledger. Its digest is then returned exactly as stored, without lowering.
Result<std::string> verify_ledger_snapshot(const Json& ledger) {
  if (!string_is(jsonread::member(ledger, "schema"), evidence_ledger::kLedgerSchema))
    return err("Version Evidence Ledger incompatible avec l'export de preuve.");
  if (contains_forbidden_export_key(ledger))
    return err("Evidence Ledger refuse: un champ sensible ou brut est present.");
  TRY_VOID(evidence_ledger::verify_ledger(ledger));
  const Json* d = json_pointer_get(ledger, "/integrity/digest");
  if (!d || !d->is_string() || !is_hex64(d->get_ref<const std::string&>())) return err("Checksum Evidence Ledger absent.");
  return d->get<std::string>();
}

// Derives the identifier from the time and the three digests, so the same inputs always give the
// same id. The id is "proof-" followed by the first 24 hex characters of the canonical digest of
// those four members, 30 characters in all, and later names the written file.
std::string export_id(uint64_t generated_at_ms, const std::string& passport_sha256, const std::string& ledger_sha256,
                      const Json& ledger_head) {
  Json identity = Json::object();
  identity["generated_at_ms"] = generated_at_ms;
  // A head that is not a string enters the identity as an empty string.
  identity["ledger_head_sha256"] = ledger_head.is_string() ? ledger_head.get<std::string>() : std::string();
  identity["ledger_sha256"] = ledger_sha256;
  identity["passport_sha256"] = passport_sha256;
  return "proof-" + canonical_sha256(identity).substr(0, 24);
}

// Both documents are checked before anything is built, so no bundle wraps a document that fails
// those checks. The key signs the digest text. The finished bundle then goes through
// verify_bundle, so a bundle over kMaxBundleBytes, or failing any other check, comes back as an
// error rather than as a bundle.
Result<Json> build_signed_bundle(const Json& passport, const Json& ledger, const SigningKey& key,
                                 uint64_t generated_at_ms) {
  TRY(std::string passport_sha256, verify_passport(passport));
  TRY(std::string ledger_sha256, verify_ledger_snapshot(ledger));
  const Json* entries = jsonread::member(ledger, "entries");
  // A ledger whose entries member is missing or not an array counts as 0 entries.
  const uint64_t entry_count = entries && entries->is_array() ? entries->size() : 0;
  const Json* head_member = jsonread::member(ledger, "head_digest");
  // A missing head becomes null: the identity then gets an empty string and the references get
  // null.
  const Json head = head_member ? *head_member : Json(nullptr);
  const std::string public_key = key.public_key();

  // Members in byte order at every level, so every serialisation lists them sorted.
  Json bundle = Json::object();
  Json assurance = Json::object();
  assurance["hardware_attested"] = false;
  assurance["level"] = "local_installation_continuity";
  assurance["machine_identity_verified"] = false;
  assurance["network_verified"] = false;
  assurance["owner_identity_verified"] = false;
  assurance["private_key_exported"] = false;
  assurance["signature_created_in_native_code"] = true;
  assurance["tamper_evident_after_export"] = true;
  assurance["veltrano_server_notarized"] = false;
  bundle["assurance"] = std::move(assurance);
  bundle["bundle_version"] = "1.0.0";
  Json documents = Json::object();
  documents["evidence_ledger"] = ledger;
  documents["passport"] = passport;
  bundle["documents"] = std::move(documents);
  bundle["export_id"] = export_id(generated_at_ms, passport_sha256, ledger_sha256, head);
  bundle["generated_at_ms"] = generated_at_ms;
  bundle["integrity"] = nullptr;  // placeholders keep the member order; both are left out of the digest
  Json issuer = Json::object();
  issuer["application"] = "Veltrano Local Torvane";
  issuer["network_notary"] = false;
  issuer["scope"] = "local_installation";
  bundle["issuer"] = std::move(issuer);
  Json limitations = Json::array();
  for (const char* l : kLimitations) limitations.push_back(l);
  bundle["limitations"] = std::move(limitations);
  Json privacy = Json::object();
  privacy["account_tokens_included"] = false;
  privacy["local_only"] = true;
  privacy["network_used"] = false;
  privacy["personal_files_included"] = false;
  privacy["private_key_included"] = false;
  privacy["raw_model_outputs_included"] = false;
  privacy["raw_prompts_included"] = false;
  bundle["privacy"] = std::move(privacy);
  Json references = Json::object();
  references["ledger_entries"] = entry_count;
  // An empty or non-string head is referenced as null, not as an empty string.
  references["ledger_head_sha256"] =
      head.is_string() && !head.get_ref<const std::string&>().empty() ? head : Json(nullptr);
  references["ledger_sha256"] = ledger_sha256;
  references["passport_sha256"] = passport_sha256;
  bundle["references"] = std::move(references);
  bundle["schema"] = kBundleSchema;
  bundle["signature"] = nullptr;
  Json signer = Json::object();
  signer["key_id"] = key_id(public_key);
  signer["key_storage"] = "local_app_data_not_exported";
  signer["public_key_base64"] = base64_encode(public_key);
  bundle["signer"] = std::move(signer);

  // Computed while both placeholders are still null. verify_bundle recomputes it the same way over
  // the finished bundle, leaving out the same two members.
  const std::string digest = canonical_sha256_without(bundle, {"integrity", "signature"});
  // The signed payload is the 64-character digest text itself, not the 32 bytes it spells out, and
  // verify_bundle checks the signature against that same text.
  TRY(std::string signature, key.sign(digest));

  Json integrity = Json::object();
  integrity["algorithm"] = "SHA-256";
  integrity["canonicalization"] = "recursive-key-sort-json-v1";
  integrity["digest"] = digest;
  integrity["scope"] = "document_without_integrity_and_signature";
  bundle["integrity"] = std::move(integrity);
  Json sig = Json::object();
  sig["algorithm"] = "Ed25519";
  sig["kind"] = "local_installation_signature_not_identity_attestation";
  sig["signature_base64"] = base64_encode(signature);
  sig["signed_payload"] = "integrity.digest_ascii";
  bundle["signature"] = std::move(sig);

  TRY_VOID(verify_bundle(bundle));
  return bundle;
}

// Checks run in the numbered order and stop at the first failure, each with its own message. The
// contract strings and the size come before any recursive walk or hashing. On success it returns a
// summary built from what was verified, not a copy of the bundle.
Result<Json> verify_bundle(const Json& bundle) {
  // 1. contract
  if (!string_is(jsonread::member(bundle, "schema"), kBundleSchema) ||
      !string_is(jsonread::member(bundle, "bundle_version"), "1.0.0") ||
      !string_is(json_pointer_get(bundle, "/issuer/application"), "Veltrano Local Torvane") ||
      !string_is(json_pointer_get(bundle, "/issuer/scope"), "local_installation") ||
      !string_is(json_pointer_get(bundle, "/assurance/level"), "local_installation_continuity") ||
      !string_is(json_pointer_get(bundle, "/signer/key_storage"), "local_app_data_not_exported")) {
    return err("Dossier de preuve Veltrano incompatible.");
  }
  // 2. size
  if (compact_size(bundle) > kMaxBundleBytes) return err("Dossier de preuve trop volumineux.");
  // 3. forbidden keys
  if (contains_forbidden_export_key(bundle)) return err("Dossier refuse: un champ sensible ou brut est present.");
  // 4. flags
  for (const char* p : {"/assurance/hardware_attested", "/assurance/machine_identity_verified",
                        "/assurance/owner_identity_verified", "/assurance/veltrano_server_notarized",
                        "/assurance/network_verified", "/assurance/private_key_exported", "/issuer/network_notary",
                        "/privacy/network_used", "/privacy/raw_prompts_included", "/privacy/raw_model_outputs_included",
                        "/privacy/account_tokens_included", "/privacy/personal_files_included",
                        "/privacy/private_key_included"}) {
    TRY_VOID(required_bool(bundle, p, false));
  }
  for (const char* p : {"/assurance/tamper_evident_after_export", "/assurance/signature_created_in_native_code",
                        "/privacy/local_only"}) {
    TRY_VOID(required_bool(bundle, p, true));
  }
  // 5. embedded documents
  const Json* passport = json_pointer_get(bundle, "/documents/passport");
  if (!passport) return err("Instantane absent du dossier.");
  const Json* ledger = json_pointer_get(bundle, "/documents/evidence_ledger");
  if (!ledger) return err("Evidence Ledger absent du dossier.");
  // 6.
  TRY(std::string passport_sha256, verify_passport(*passport));
  TRY(std::string ledger_sha256, verify_ledger_snapshot(*ledger));
  // 7. references
  const Json* entries = jsonread::member(*ledger, "entries");
  const Json* ref_entries = json_pointer_get(bundle, "/references/ledger_entries");
  bool references_hold = string_is(json_pointer_get(bundle, "/references/passport_sha256"), passport_sha256) &&
                         string_is(json_pointer_get(bundle, "/references/ledger_sha256"), ledger_sha256);
  // When the ledger has an entries array, the reference must hold its exact count: a ledger of 3
  // entries needs ledger_entries equal to 3, stored signed or unsigned. Otherwise the reference
  // must not be a non-negative integer.
  if (entries && entries->is_array()) {
    references_hold = references_hold && integer_equals(ref_entries, entries->size());
  } else {
    references_hold = references_hold && !is_non_negative_integer(ref_entries);
  }
  if (!references_hold) return err("References du dossier de preuve incoherentes.");
  // 8. head
  const Json* head = jsonread::member(*ledger, "head_digest");
  const Json* ref_head = json_pointer_get(bundle, "/references/ledger_head_sha256");
  // When the ledger has a string head, the reference must repeat it exactly. When it has none, a
  // string reference is refused.
  if (head && head->is_string()) {
    if (!string_is(ref_head, head->get_ref<const std::string&>())) return err("Tete Evidence Ledger du dossier incoherente.");
  } else if (ref_head && ref_head->is_string()) {
    return err("Tete Evidence Ledger du dossier incoherente.");
  }
  // 9. signature contract
  const Json* d = json_pointer_get(bundle, "/integrity/digest");
  // Lowered as the passport digest is, so an upper-case stored digest passes here and is compared,
  // hashed and verified in lower case.
  const std::string digest = lower_ascii(d && d->is_string() ? d->get<std::string>() : std::string());
  if (!is_hex64(digest) || !string_is(json_pointer_get(bundle, "/integrity/algorithm"), "SHA-256") ||
      !string_is(json_pointer_get(bundle, "/integrity/canonicalization"), "recursive-key-sort-json-v1") ||
      !string_is(json_pointer_get(bundle, "/integrity/scope"), "document_without_integrity_and_signature") ||
      !string_is(json_pointer_get(bundle, "/signature/algorithm"), "Ed25519") ||
      !string_is(json_pointer_get(bundle, "/signature/signed_payload"), "integrity.digest_ascii") ||
      !string_is(json_pointer_get(bundle, "/signature/kind"), "local_installation_signature_not_identity_attestation")) {
    return err("Contrat de signature du dossier invalide.");
  }
  // 10. integrity
  if (!bundle.is_object()) return err("Dossier de preuve invalide.");
  // A change to any member other than integrity and signature after signing makes this recomputed
  // digest differ from the stored one.
  if (canonical_sha256_without(bundle, {"integrity", "signature"}) != digest)
    return err("Integrite du dossier de preuve invalide.");
  // 11. public key
  const Json* pk = json_pointer_get(bundle, "/signer/public_key_base64");
  std::string public_key;
  // A missing or non-string key is passed as an empty view; the length test below still demands
  // exactly 32 decoded bytes.
  if (!base64_decode(pk && pk->is_string() ? pk->get_ref<const std::string&>() : std::string_view(), public_key))
    return err("Cle publique du dossier illisible.");
  // An Ed25519 public key is 32 bytes. A value of that length that does not decompress to a curve
  // point is refused before any signature check.
  if (public_key.size() != 32 || !ed25519_public_key_decompresses(public_key))
    return err("Cle publique du dossier invalide.");
  // 12. key id
  const std::string id = key_id(public_key);
  // The key id is recomputed from the decoded key, so a bundle cannot carry one key and claim
  // another key's id.
  if (!string_is(json_pointer_get(bundle, "/signer/key_id"), id)) return err("Identifiant de cle du dossier incoherent.");
  // 13. signature value
  const Json* sv = json_pointer_get(bundle, "/signature/signature_base64");
  std::string signature;
  if (!base64_decode(sv && sv->is_string() ? sv->get_ref<const std::string&>() : std::string_view(), signature))
    return err("Signature du dossier illisible.");
  // An Ed25519 signature is always 64 bytes, so any other decoded length is refused before
  // verification.
  if (signature.size() != 64) return err("Signature du dossier invalide.");
  // 14. signature check over the 64 ASCII digits
  if (!ed25519_verify(public_key, digest, signature)) return err("Signature locale du dossier non reconnue.");

  // 15. the result, keys in byte order
  Json result = Json::object();
  // The flags in the result are fixed values: every step above had to pass, and those steps
  // refused any bundle whose flags differ.
  result["assurance"] = "local_installation_continuity";
  result["document_sha256"] = digest;
  const Json* eid = jsonread::member(bundle, "export_id");
  // A missing export_id or generated_at_ms is reported as null rather than refused.
  result["export_id"] = eid ? *eid : Json(nullptr);
  const Json* gen = jsonread::member(bundle, "generated_at_ms");
  result["generated_at_ms"] = gen ? *gen : Json(nullptr);
  result["hardware_attested"] = false;
  result["key_id"] = id;
  result["ledger_entries"] = *ref_entries;
  result["ledger_sha256"] = ledger_sha256;
  result["network_used"] = false;
  result["owner_identity_verified"] = false;
  result["passport_sha256"] = passport_sha256;
  result["schema"] = kVerificationSchema;
  result["signature_algorithm"] = "Ed25519";
  result["valid"] = true;
  result["veltrano_server_notarized"] = false;
  return result;
}

}  // namespace torvane::sorvel_proof_export
