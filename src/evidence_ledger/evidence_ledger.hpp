#pragma once
// The evidence ledger: one append-only, hash-chained JSON document of
// validated source documents and receipts, kept in the application data
// directory, with its storage, its append, its commands and the receipt
// appends other subsystems call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/locks.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

namespace evidence_ledger {

inline constexpr const char* kLedgerFileName = "evidence-ledger-v1.json";
inline constexpr const char* kLedgerSchema = "veltrano.evidence_ledger.v2";
inline constexpr const char* kLegacyLedgerSchema = "veltrano.evidence_ledger.v1";
inline constexpr const char* kEntrySchema = "veltrano.evidence_entry.v1";
inline constexpr const char* kContractVersion = "2026-07-28";
inline constexpr const char* kAppendRequestSchema = "veltrano.evidence_append_request.v1";
inline constexpr const char* kAppendResultSchema = "veltrano.evidence_append_result.v1";
inline constexpr size_t kMaxLedgerBytes = 2097152;     // file size, read and written
inline constexpr size_t kMaxLedgerEntries = 500;
inline constexpr size_t kMaxSourceBytes = 10485760;    // compact JSON of a source document

// Milliseconds since the Unix epoch from the system clock; 0 before 1970.
uint64_t unix_ms();
// Tests only: the clock unix_ms reads (an empty function restores the system clock).
void set_clock_for_test(std::function<uint64_t()> clock);

// ---- the document and its file ----

// <data dir>/evidence-ledger-v1.json, creating the data directory (default
// permissions). "Dossier app data indisponible: {}" / "Impossible de creer le
// dossier app data: {}".
Result<std::filesystem::path> ledger_path(const AppHandle& app);
// Beside the ledger: the extension "json" replaced by "json.tmp" / "json.bak".
std::filesystem::path temporary_path(const std::filesystem::path& ledger);
std::filesystem::path backup_path(const std::filesystem::path& ledger);

// A new, signed, empty ledger.
Json empty_ledger();

// Replaces the document's `integrity` by a fresh block over the rest; returns
// the digest. "Document Evidence Ledger invalide." when not an object.
Result<std::string> sign_document(Json& document);

// The stored /integrity/digest once it is 64 hex digits and equals the
// canonical digest of the document without `integrity` (byte for byte, so an
// upper-case digest never matches). Messages carry `label` ("d'entree", "du
// Ledger", "du recu Local Action Lane").
Result<std::string> verify_document_integrity(const Json& document, std::string_view label);

// Full verification of a version-2 ledger: contract, entries, chain, event
// type policy, head, policy flags and the document's own digest.
Status verify_ledger(const Json& document);
// The same for a version-1 document (no storage_version / migration_history check).
Status verify_legacy_ledger_v1(const Json& document);
// What both share.
Status verify_ledger_contents(const Json& document);

struct LedgerFile {
  Json document;
  bool migrated = false;
};
// Reads one file (at most kMaxLedgerBytes), verifies it and migrates a
// version-1 document in memory. Never changes the file.
Result<LedgerFile> read_ledger_file(const std::filesystem::path& path);

// The current ledger: the file, else the backup renamed back, else a new
// empty ledger (nothing written). A migrated document is written back.
// The caller holds ledger_lock().
Result<Json> read_ledger(const AppHandle& app);
Result<Json> read_ledger_at(const std::filesystem::path& path);

// Verifies, then replaces the file through "<name>.json.tmp" (flushed to disk)
// and "<name>.json.bak", so the file or its backup always holds the last
// verified ledger.
Status write_ledger(const AppHandle& app, const Json& document);
Status write_ledger_path(const std::filesystem::path& path, const Json& document);

// ---- appending ----

struct AppendOutcome {
  Json ledger;
  bool appended = false;
};

// Adds one signed entry for `source` under `event_type` after its source
// contract accepted it, or returns the ledger unchanged (appended false) when
// the same source is already recorded under the same type. Reads and writes
// no file; the caller holds ledger_lock() and writes the ledger when appended.
Result<AppendOutcome> append_to_ledger(Json ledger, std::string_view event_type, const Json& source, uint64_t now_ms);

// ---- claim helpers for the source contracts ----

// Trimmed; 1..320 bytes of ASCII letters, digits and - . / : _, not starting
// with "/", no ".." nor "//". "Identifiant de candidat Evidence Ledger invalide."
Result<std::string> safe_candidate_id(std::string_view text);
// The string at `pointer` (a non-string counts as ""), trimmed; 3..128 bytes,
// "ws-" then ASCII letters, digits, "_" and "-". Returned as a JSON string.
// "Identifiant Dorudevir invalide pour Evidence Ledger."
Result<Json> dorudevir_id_claim(const Json& document, std::string_view pointer);
// The string at `pointer` when it equals one of `allowed` exactly; else
// "{label} invalide pour Evidence Ledger.".
Result<Json> required_enum_claim(const Json& document, std::string_view pointer,
                                 const std::vector<std::string_view>& allowed, std::string_view label);
// A board observer result that is read-only and private, with a 64-hex
// response digest.
Status validate_board_source(const Json& document);

// ---- commands and receipt appends ----

// The lock of every read-modify-write of the ledger file in this process
// (another process is kept out by a lock file beside the ledger).
PoisonableMutex& ledger_lock();

// The append result: schema, contract_version, appended, duplicate, ledger.
Json append_result(const AppendOutcome& outcome);

// The argument `request` of append_evidence_entry: three required members,
// others ignored.
struct AppendEvidenceRequest {
  std::string schema;
  std::string event_type;
  Json source_document;
};

Result<Json> get_evidence_ledger(const AppHandle& app);
Result<Json> append_evidence_entry(const AppHandle& app, const AppendEvidenceRequest& request);
Result<Json> clear_evidence_ledger(const AppHandle& app);

// A local action lane receipt's integrity digest once it is a well-formed
// record of a native rejection or of an approved, executed action.
Result<std::string> validate_local_action_receipt(const Json& receipt);
// Validates the receipt and appends it as local_action_execution_recorded
// (executed) or local_action_decision_recorded; the append result.
Result<Json> append_local_action_receipt(const AppHandle& app, const Json& receipt);
// Validates a contribution receipt and appends it as
// benchmark_tessary_export_recorded ("export") or
// benchmark_tessary_revocation_recorded ("revoke"); the append result.
Result<Json> append_benchmark_tessary_receipt(const AppHandle& app, const Json& receipt);

}  // namespace evidence_ledger

template <>
struct JsonRecord<evidence_ledger::AppendEvidenceRequest> {
  static constexpr std::string_view what = "struct AppendEvidenceRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&evidence_ledger::AppendEvidenceRequest::schema>("schema"),
      jsonread::member<&evidence_ledger::AppendEvidenceRequest::event_type>("event_type"),
      jsonread::member<&evidence_ledger::AppendEvidenceRequest::source_document>("source_document"),
  };
};

void register_evidence_ledger_commands(Registry& r);

}  // namespace torvane
