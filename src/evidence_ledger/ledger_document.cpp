// The ledger document, its verification and its file: reading with restore
// from the backup and migration of version 1, and the replacement of the file
// through a flushed temporary file and a backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/ledger_internal.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane::evidence_ledger {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// clock

namespace {
// Guards g_clock, so set_clock_for_test can swap the clock while other threads call unix_ms.
std::mutex g_clock_mutex;
// When non-empty, it replaces now_ms as the source of every timestamp unix_ms returns.
std::function<uint64_t()> g_clock;
}  // namespace

// The injected clock is called while the mutex is held, so a test clock must not itself call
// unix_ms or set_clock_for_test, or the non-recursive mutex deadlocks.
uint64_t unix_ms() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  // Reached only when no clock is set; the real time is read outside the lock.
  return now_ms();
}

// Passing an empty std::function restores the real clock, since the test in unix_ms sees it as
// false.
void set_clock_for_test(std::function<uint64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

// ---------------------------------------------------------------------------
// small file helpers of this module

namespace {

// Result of a bounded read: a file over the bound is reported as too_large with no bytes rather
// than as an error, so each caller can word its own message.
struct Bounded {
  std::string bytes;
  bool too_large = false;
};

// Reads at most `max` bytes through the shared reader of state files: a
// regular file only (no FIFO or device is ever opened, nothing blocks), a
// file already larger is not read at all, and of one whose size says little
// but that never ends (a link to /proc/self/pagemap) no more than one byte
// past the bound is ever read. Error: the OS text.
Result<Bounded> read_bounded(const fs::path& path, size_t max) {
  Bounded out;
  auto read = read_file_within(path, max);
  if (!read.ok()) {
    // Only the exact error text that size_limit_cause(max) produces becomes the too_large flag;
    // any other failure is passed on unchanged.
    if (read.error() != size_limit_cause(max)) return err(read.error());
    out.too_large = true;
    return out;
  }
  // A successful read with no value is reported with the OS text for a missing file.
  if (!read->has_value()) return err(os_error_text(ENOENT));
  out.bytes = std::move(**read);
  return out;
}

// The new content, flushed to disk before it may replace the ledger: the
// promise that the file or its backup always holds the last verified ledger
// needs the data on disk before the rename, not only in the page cache.
Status write_flushed(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes open fail on a symbolic link instead of writing through it; O_TRUNC drops any
  // earlier content; the 0666 mode is still reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return err(os_error_text(errno));
  // write_flush_close gives zero on success and otherwise an errno value, which becomes the error
  // text.
  const int failure = write_flush_close(fd, bytes);
  if (failure) {
    ::unlink(path.c_str());
    return err(os_error_text(failure));
  }
  return {};
}

// replace_extension adds the dot itself: with suffix "json.tmp", a path ledger.json becomes
// ledger.json.tmp, and with "json.bak" it becomes ledger.json.bak.
fs::path with_extension_suffix(const fs::path& ledger, const char* suffix) {
  fs::path p = ledger;
  p.replace_extension(suffix);
  return p;
}

// Accepts both the unsigned and the signed integer representation of a JSON number. A negative
// value never matches, and a float such as 2.0 falls through to false.
bool is_json_integer_equal(const Json* v, uint64_t expected) {
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<uint64_t>() == expected;
  if (v->is_number_integer()) {
    int64_t i = v->get<int64_t>();
    return i >= 0 && static_cast<uint64_t>(i) == expected;
  }
  return false;
}

// Compares through a reference without copying; a null pointer or a non-string value gives false.
bool is_string_equal(const Json* v, std::string_view expected) {
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Only a real JSON boolean matches; 0, "false" or null do not count as false.
bool is_bool_equal(const Json* v, bool expected) { return v && v->is_boolean() && v->get<bool>() == expected; }

}  // namespace

// ---------------------------------------------------------------------------
// paths and the empty document

Result<fs::path> ledger_path(const AppHandle& app) {
  // An empty app data path is reported with the missing-file OS text instead of creating
  // directories relative to the working directory.
  const fs::path dir = app.app_data_dir();
  if (dir.empty()) return err("Dossier app data indisponible: " + os_error_text(ENOENT));
  std::error_code ec;
  // Creates every missing parent; an existing directory is not an error.
  fs::create_directories(dir, ec);
  if (ec) return err("Impossible de creer le dossier app data: " + os_error_text(ec.value()));
  return dir / kLedgerFileName;
}

// The temporary and backup files sit beside the ledger in the same directory, so the renames
// between them stay within one file system.
fs::path temporary_path(const fs::path& ledger) { return with_extension_suffix(ledger, "json.tmp"); }
fs::path backup_path(const fs::path& ledger) { return with_extension_suffix(ledger, "json.bak"); }

// The document used when neither the ledger nor its backup exists; it is returned but not written
// here.
Json empty_ledger() {
  // Members in byte order, as the file writes them.
  Json doc = Json::object();
  doc["contract_version"] = kContractVersion;
  doc["created_at_ms"] = nullptr;
  doc["entries"] = Json::array();
  doc["head_digest"] = nullptr;
  doc["ledger_id"] = nullptr;
  doc["migration_history"] = Json::array();
  Json policy = Json::object();
  policy["append_only_between_resets"] = true;
  policy["credentials_stored"] = false;
  policy["human_decision_required_for_execution"] = true;
  policy["local_only"] = true;
  policy["raw_model_outputs_stored"] = false;
  policy["raw_prompts_stored"] = false;
  policy["raw_source_documents_stored"] = false;
  doc["policy"] = std::move(policy);
  doc["schema"] = kLedgerSchema;
  doc["storage_version"] = 2;
  doc["updated_at_ms"] = nullptr;
  Json verification = Json::object();
  verification["chain_valid"] = true;
  verification["entries_verified"] = 0;
  // Taken through unix_ms, so a test clock makes the empty document, and therefore its digest,
  // reproducible.
  verification["last_verified_at_ms"] = unix_ms();
  doc["verification"] = std::move(verification);
  (void)sign_document(doc);
  return doc;
}

// ---------------------------------------------------------------------------
// integrity

Result<std::string> sign_document(Json& document) {
  if (!document.is_object()) return err("Document Evidence Ledger invalide.");
  // The digest covers the canonical form without the integrity member, so the block can hold the
  // digest of everything else.
  const std::string digest = canonical_sha256_without(document, {"integrity"});
  // Replace in place, so a document read in key order keeps that order.
  document["integrity"] = integrity_block(digest);
  return digest;
}

// label only shapes the error messages. The stored digest must be 64 hex characters before
// anything is recomputed.
Result<std::string> verify_document_integrity(const Json& document, std::string_view label) {
  const std::string l(label);
  const Json* digest = json_pointer_get(document, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte " + l + " absente ou invalide.");
  if (!document.is_object()) return err("Document " + l + " invalide.");
  const std::string& stored = digest->get_ref<const std::string&>();
  // Recomputed over the same canonical form that sign_document hashed, so a change to any member
  // other than integrity gives a mismatch.
  if (canonical_sha256_without(document, {"integrity"}) != stored) return err("Empreinte " + l + " incoherente.");
  return stored;
}

// ---------------------------------------------------------------------------
// the event-type policy

namespace {

// One row of kPolicies: an event type and whether entries of that type must record an execution.
struct Policy {
  std::string_view event_type;
  bool executes;
};

// Every type the policy names with its execution flag; other types do not execute.
constexpr Policy kPolicies[] = {
    {"brightfold_stack_run_verified", true},
    {"brightfold_stack_failure_recorded", true},
    {"local_action_decision_recorded", false},
    {"local_action_execution_recorded", true},
    {"dorudevir_human_review_recorded", false},
    {"benchmark_tessary_export_recorded", true},
    {"benchmark_tessary_revocation_recorded", true},
    {"brightfold_reference_pilot_verified", true},
    {"brightfold_ollama_candidate_verified", true},
    {"dorudevir_arena_codex_pilot_verified", true},
    {"brightfold_stack_finish_review_recorded", false},
};

// Requires the literal integer 0: a cost of 0.0, null or a missing cost fails.
bool cost_is_integer_zero(const Json& entry) {
  const Json* ac = json_pointer_get(entry, "/execution/api_cost_eur");
  return is_json_integer_equal(ac, 0) && !ac->is_number_float();
}

// Each named claim must be present and exactly false; a missing claim fails. With an empty list,
// any object of claims passes.
bool claims_false(const Json& entry, std::initializer_list<std::string_view> names) {
  const Json* claims = json_pointer_get(entry, "/evidence/claims");
  if (!claims || !claims->is_object()) return false;
  for (std::string_view n : names)
    if (!is_bool_equal(jsonread::member(*claims, n), false)) return false;
  return true;
}

// If a type appears twice, the last row wins. A type not listed gets executes = false, must still
// pass the three common checks, and then reaches the final return true.
bool entry_meets_policy(const Json& entry, std::string_view type) {
  bool executes = false;
  for (const auto& p : kPolicies)
    if (p.event_type == type) executes = p.executes;

  if (!is_bool_equal(json_pointer_get(entry, "/privacy/raw_source_stored"), false)) return false;
  // Example: local_action_decision_recorded has executes false, so started and
  // independent_run_verification must both be false, while local_action_execution_recorded needs
  // both true.
  if (!is_bool_equal(json_pointer_get(entry, "/execution/started"), executes)) return false;
  if (!is_bool_equal(json_pointer_get(entry, "/validation/independent_run_verification"), executes)) return false;

  const Json* hd = json_pointer_get(entry, "/human_decision/status");
  const Json* cs = json_pointer_get(entry, "/execution/cost_status");
  auto hd_is = [&](std::initializer_list<std::string_view> allowed) { return string_in(hd, allowed); };
  auto cs_is = [&](std::string_view s) { return is_string_equal(cs, s); };

  if (type == "brightfold_stack_run_verified") {
    return hd_is({"explicitly_selected_and_confirmed_in_native_ui"}) &&
           cs_is("declared_observation_with_unknowns_preserved") &&
           claims_false(entry, {"subscription_automation", "winner_declared"});
  }
  if (type == "brightfold_stack_failure_recorded") {
    return hd_is({"explicitly_selected_and_confirmed_in_native_ui"}) &&
           cs_is("declared_observation_with_unknowns_preserved") &&
           claims_false(entry, {"subscription_automation", "winner_declared", "raw_error_stored", "comparison_eligible"});
  }
  if (type == "local_action_decision_recorded") {
    return cost_is_integer_zero(entry) && cs_is("not_incurred") && hd_is({"explicitly_rejected_in_native_ui"});
  }
  if (type == "local_action_execution_recorded") {
    return cost_is_integer_zero(entry) && cs_is("local_action_no_api_cost") &&
           hd_is({"explicitly_approved_in_native_ui"}) &&
           string_in(json_pointer_get(entry, "/evidence/claims/action"),
                     {"install_model", "benchmark_model", "export_report"});
  }
  if (type == "dorudevir_human_review_recorded") {
    return hd_is({"accepted_for_future_comparison", "revision_requested", "rejected_by_human"}) &&
           cost_is_integer_zero(entry) && cs_is("not_incurred");
  }
  if (type == "benchmark_tessary_export_recorded" || type == "benchmark_tessary_revocation_recorded") {
    return cost_is_integer_zero(entry) && cs_is("local_export_no_api_cost") &&
           hd_is({"explicitly_approved_in_native_ui", "explicitly_revoked_in_native_ui"}) &&
           string_in(json_pointer_get(entry, "/evidence/claims/action"), {"export", "revoke"}) &&
           claims_false(entry, {"network_sent", "field_test_proof", "community_verified"});
  }
  if (type == "brightfold_reference_pilot_verified") {
    return cost_is_integer_zero(entry) && cs_is("not_incurred") && hd_is({"explicitly_confirmed_reference_pilot"});
  }
  if (type == "brightfold_ollama_candidate_verified") {
    return cost_is_integer_zero(entry) && cs_is("api_not_incurred_energy_not_measured") &&
           hd_is({"explicitly_confirmed_local_candidate"});
  }
  // The only type whose cost must be JSON null instead of integer zero, paired with a cost status
  // that says it is unknown.
  if (type == "dorudevir_arena_codex_pilot_verified") {
    const Json* ac = json_pointer_get(entry, "/execution/api_cost_eur");
    return ac && ac->is_null() && cs_is("vendor_cli_quota_or_cost_unknown") &&
           hd_is({"explicitly_confirmed_codex_cli_pilot"});
  }
  if (type == "brightfold_stack_finish_review_recorded") {
    return hd_is({"structured_owner_finish_recorded"}) && cost_is_integer_zero(entry) && cs_is("not_incurred") &&
           claims_false(entry, {"objective_score_modified", "pareto_eligible", "winner_declared"});
  }
  return true;
}

// `already_verified` leading entries are known to carry their stored digest
// (an append verified them and changed nothing in them); their digests are
// read, not recomputed. `known_digest`, when given, is the document digest
// just computed by sign_document.
// `forms`, when given, receive the state of the document digest computed
// for the check, so that an append that follows extends it.
Status verify_contents(const Json& document, size_t already_verified, const std::string* known_digest,
                       LedgerForms* forms = nullptr) {
  const Json* entries = jsonread::member(document, "entries");
  if (!entries || !entries->is_array()) return err("Entrees Evidence Ledger absentes.");
  if (entries->size() > kMaxLedgerEntries) return err("Evidence Ledger trop volumineux.");

  // Points into the document's own digest strings, which stay valid because the document is only
  // read during the loop.
  const std::string* previous = nullptr;
  uint64_t number = 0;
  for (const Json& entry : entries->get_ref<const Json::array_t&>()) {
    ++number;
    // For a trusted entry without a string digest, the full checks below run instead of the
    // shortcut.
    if (number <= already_verified) {
      // Unchanged since every check below passed on it: only its digest,
      // for the chain of the next entry.
      const Json* digest = json_pointer_get(entry, "/integrity/digest");
      if (digest && digest->is_string()) {
        previous = &digest->get_ref<const std::string&>();
        continue;
      }
    }
    if (!is_string_equal(jsonread::member(entry, "schema"), kEntrySchema) ||
        !is_json_integer_equal(jsonread::member(entry, "sequence"), number)) {
      return err("Sequence Evidence Ledger invalide.");
    }
    const Json* prev = jsonread::member(entry, "previous_digest");
    // The first entry may have a null or absent previous_digest, but never a string.
    if (number == 1) {
      if (prev && prev->is_string()) return err("Chaine Evidence Ledger rompue.");
    } else if (!prev || !prev->is_string() || prev->get_ref<const std::string&>() != *previous) {
      return err("Chaine Evidence Ledger rompue.");
    }
    const Json* type = jsonread::member(entry, "event_type");
    if (!type || !type->is_string()) return err("Type d'entree Evidence Ledger absent.");
    if (!entry_meets_policy(entry, type->get_ref<const std::string&>())) {
      return err("Entree Evidence Ledger non conforme a la politique locale.");
    }
    // Taken before verify_document_integrity, which fails unless the digest is a 64-character hex
    // string, so the dereference below only runs on a checked string.
    const Json* digest = json_pointer_get(entry, "/integrity/digest");
    TRY_VOID(verify_document_integrity(entry, "d'entree"));
    previous = &digest->get_ref<const std::string&>();
  }

  // With no entries, previous stays null and head_digest must not be a string. Otherwise
  // head_digest must equal the last entry's digest.
  const Json* head = jsonread::member(document, "head_digest");
  if (head && head->is_string()) {
    if (!previous || head->get_ref<const std::string&>() != *previous) return err("Tete Evidence Ledger incoherente.");
  } else if (previous) {
    return err("Tete Evidence Ledger incoherente.");
  }

  // At the document level, only these two policy flags are enforced; the other policy members are
  // covered only by the document digest.
  if (!is_bool_equal(json_pointer_get(document, "/policy/raw_source_documents_stored"), false) ||
      !is_bool_equal(json_pointer_get(document, "/policy/append_only_between_resets"), true)) {
    return err("Politique de confidentialite Evidence Ledger invalide.");
  }

  // After an append, sign_document has just hashed this document, so only the stored string is
  // compared with it instead of hashing again.
  if (known_digest) {
    if (!is_string_equal(json_pointer_get(document, "/integrity/digest"), *known_digest))
      return err("Empreinte du Ledger incoherente.");
    return {};
  }
  // The digest is computed by extending the state kept in forms. On a mismatch the forms are
  // reset, so a state that did not match is never extended.
  if (forms) {
    // verify_document_integrity's checks, the digest computed by the forms.
    const Json* stored = json_pointer_get(document, "/integrity/digest");
    if (!is_hex64(stored)) return err("Empreinte du Ledger absente ou invalide.");
    if (ledger_digest_extending(document, *forms) != stored->get_ref<const std::string&>()) {
      *forms = LedgerForms();
      return err("Empreinte du Ledger incoherente.");
    }
    return {};
  }
  // Without known_digest or forms, the whole canonical form is hashed again.
  TRY_VOID(verify_document_integrity(document, "du Ledger"));
  return {};
}

// The version 2 contract: current schema, storage_version as the integer 2 and never a float, and
// migration_history present as an array.
bool current_contract(const Json& document) {
  if (!document.is_object()) return false;
  const Json* sv = jsonread::member(document, "storage_version");
  const Json* mh = jsonread::member(document, "migration_history");
  return is_string_equal(jsonread::member(document, "schema"), kLedgerSchema) && sv && !sv->is_number_float() &&
         is_json_integer_equal(sv, 2) && mh && mh->is_array();
}

}  // namespace

// Checks entries, chain, head, policy and digest, but not the schema or storage version.
Status verify_ledger_contents(const Json& document) { return verify_contents(document, 0, nullptr); }

Status verify_ledger(const Json& document) {
  if (!current_contract(document)) return err("Contrat Evidence Ledger invalide.");
  return verify_ledger_contents(document);
}

// Used by the append: the same checks, trusting the entries that the append
// verified before adding one, and the digest that it has just computed.
Status verify_ledger_after_append(const Json& document, size_t verified_entries, const std::string& digest) {
  // verified_entries must count only leading entries that are unchanged since they last passed
  // these checks; later entries are fully checked.
  if (!current_contract(document)) return err("Contrat Evidence Ledger invalide.");
  return verify_contents(document, verified_entries, &digest);
}

// Only the legacy schema name is required; storage_version and migration_history are not checked,
// but the entries and the document digest must pass the same checks as version 2.
Status verify_legacy_ledger_v1(const Json& document) {
  if (!is_string_equal(jsonread::member(document, "schema"), kLegacyLedgerSchema))
    return err("Contrat Evidence Ledger historique invalide.");
  return verify_ledger_contents(document);
}

// ---------------------------------------------------------------------------
// reading

namespace {

// Takes the document by value and changes no entry, so the entry chain and head digest carry over;
// only the document-level members and the signature change.
Result<Json> migrate_ledger_to_current(Json document) {
  const Json* old_digest = json_pointer_get(document, "/integrity/digest");
  if (!old_digest || !old_digest->is_string()) return err("Empreinte du Ledger historique absente.");
  const Json* entries = jsonread::member(document, "entries");
  // Counts 0 when entries are missing, though callers verify the legacy document first, which
  // requires an entries array.
  const uint64_t preserved = entries && entries->is_array() ? entries->size() : 0;

  Json record = Json::object();
  record["entries_preserved"] = preserved;
  record["from_schema"] = kLegacyLedgerSchema;
  record["method"] = "lossless_chain_preserving_resign";
  // The version 1 digest is copied into the record before sign_document replaces the integrity
  // block it comes from.
  record["previous_document_sha256"] = *old_digest;
  record["to_schema"] = kLedgerSchema;

  document["schema"] = kLedgerSchema;
  document["storage_version"] = 2;
  document["contract_version"] = kContractVersion;
  document["migration_history"] = Json::array({std::move(record)});
  TRY_VOID(sign_document(document));
  // The migrated document must pass the full version 2 checks before it is returned.
  TRY_VOID(verify_ledger(document));
  return document;
}

}  // namespace

Result<LedgerFile> read_ledger_file(const fs::path& path) { return read_ledger_file(path, nullptr); }

// A missing schema and an unknown schema both leave the file untouched. Only a current or a
// version 1 document is returned, and the migrated flag tells the caller whether it must be
// written back.
Result<LedgerFile> read_ledger_file(const fs::path& path, LedgerForms* forms) {
  auto read = read_bounded(path, kMaxLedgerBytes);
  if (!read.ok()) return err("Impossible de lire Evidence Ledger: " + read.error());
  if (read->too_large) return err("Evidence Ledger local trop volumineux.");
  auto parsed = parse_json(read->bytes);
  if (!parsed.ok()) return err("Evidence Ledger local corrompu: " + parsed.error());
  Json document = std::move(parsed).value();

  // A top-level value that is not an object is treated like a missing schema.
  const Json* schema = document.is_object() ? jsonread::member(document, "schema") : nullptr;
  if (!schema || !schema->is_string())
    return err("Version Evidence Ledger absente. Le fichier local est conserve sans modification.");
  const std::string version = schema->get<std::string>();
  if (version == kLedgerSchema) {
    if (!current_contract(document)) return err("Contrat Evidence Ledger invalide.");
    // When forms are given, they receive the digest state of this document for the next append.
    TRY_VOID(verify_contents(document, 0, nullptr, forms));
    return LedgerFile{std::move(document), false};
  }
  // Any state in forms belongs to another document, so it is reset before the legacy path or the
  // error.
  if (forms) *forms = LedgerForms();  // migration re-signs the document
  if (version == kLegacyLedgerSchema) {
    TRY_VOID(verify_legacy_ledger_v1(document));
    TRY(Json migrated, migrate_ledger_to_current(std::move(document)));
    return LedgerFile{std::move(migrated), true};
  }
  return err("Version Evidence Ledger non prise en charge (" + version +
             "). Le fichier local est conserve sans modification.");
}

Result<Json> read_ledger_at(const fs::path& path) { return read_ledger_at(path, nullptr); }

Result<Json> read_ledger_at(const fs::path& path, LedgerForms* forms) {
  if (present(path)) {
    TRY(LedgerFile file, read_ledger_file(path, forms));
    // A migrated document is written at once, so the next read finds version 2 and does not
    // migrate again.
    if (file.migrated) TRY_VOID(write_verified_ledger_path(path, file.document));
    return std::move(file.document);
  }
  const fs::path bak = backup_path(path);
  if (present(bak)) {
    // The backup is verified before it is moved; if it fails, the error returns and the backup
    // stays in place.
    TRY(LedgerFile file, read_ledger_file(bak, forms));
    // The verified backup becomes the ledger again, for example after a write stopped between its
    // two renames.
    if (::rename(bak.c_str(), path.c_str()) != 0)
      return err("Restauration Evidence Ledger impossible: " + os_error_text(errno));
    // Flushes the directory entry, so the restore survives a crash.
    sync_parent_dir(path);
    if (file.migrated) TRY_VOID(write_verified_ledger_path(path, file.document));
    return std::move(file.document);
  }
  // The empty document is never written here, so forms hold no state for it.
  if (forms) *forms = LedgerForms();
  return empty_ledger();
}

Result<Json> read_ledger(const AppHandle& app) {
  TRY(fs::path path, ledger_path(app));
  return read_ledger_at(path);
}

// ---------------------------------------------------------------------------
// writing

Status write_ledger_path(const fs::path& path, const Json& document) {
  // Verifies the document before writing it, so an unverified document never replaces the file.
  TRY_VOID(verify_ledger(document));
  return write_verified_ledger_path(path, document);
}

// When prepared is given, that text is written and document is not serialised; the caller must
// pass text that matches the document.
Status write_verified_ledger_path(const fs::path& path, const Json& document, const std::string* prepared) {
  std::string own;
  if (!prepared) own = write_json_pretty_sorted(document);
  const std::string& text = prepared ? *prepared : own;
  // Uses the same bound as the reader, so any file written here can be read back.
  if (text.size() > kMaxLedgerBytes) return err("Evidence Ledger local trop volumineux.");

  const fs::path tmp = temporary_path(path);
  const fs::path bak = backup_path(path);
  // Removing a leftover temporary also clears a link there, which the O_NOFOLLOW open would
  // refuse.
  if (present(tmp)) ::remove(tmp.c_str());
  // The new text is on disk before the ledger or backup is touched, so a failure here leaves both
  // as they were.
  auto written = write_flushed(tmp, text);
  if (!written.ok()) return err("Ecriture temporaire Evidence Ledger impossible: " + written.error());

  // An old backup is removed first, so the rename below does not replace it silently; failing to
  // remove it stops the write with the ledger unchanged.
  if (present(bak) && ::remove(bak.c_str()) != 0)
    return err("Ancienne sauvegarde Evidence Ledger impossible a retirer: " + os_error_text(errno));
  // Between this rename and the next, only the backup holds the ledger; read_ledger_at restores it
  // from there if the process stops in that window.
  if (present(path) && ::rename(path.c_str(), bak.c_str()) != 0)
    return err("Sauvegarde Evidence Ledger impossible: " + os_error_text(errno));

  // If the new file cannot take the ledger's name, the backup is renamed back when the ledger path
  // is empty, and the temporary is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    if (present(bak) && !present(path)) ::rename(bak.c_str(), path.c_str());
    ::remove(tmp.c_str());
    sync_parent_dir(path);
    return err("Validation Evidence Ledger impossible: " + os_error_text(e));
  }
  // The directory is flushed before the backup is removed, so the new name is durable before the
  // previous ledger is gone.
  sync_parent_dir(path);
  if (present(bak)) ::remove(bak.c_str());
  return {};
}

// Resolves the path, creating the app data directory if it is missing, then verifies and writes.
Status write_ledger(const AppHandle& app, const Json& document) {
  TRY(fs::path path, ledger_path(app));
  return write_ledger_path(path, document);
}

}  // namespace torvane::evidence_ledger
