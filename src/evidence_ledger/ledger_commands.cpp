// The ledger's commands, the local action receipt append and the locks that
// keep every read-modify-write of the ledger file one at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/ledger_internal.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace evidence_ledger {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockUnavailable = "Verrou Evidence Ledger indisponible.";

// Another process of the program (the window and a script) is kept from
// chaining onto the same head by a lock file beside the ledger, waited for a
// bounded time only (FileLock). Whatever keeps it, busy or unusable, the
// command answers the ledger's one lock sentence.
Result<FileLock> lock_ledger_file(const fs::path& ledger) {
  auto held = FileLock::acquire(ledger, kLockUnavailable);
  if (!held.ok()) return err(kLockUnavailable);
  return held;
}

// The verified document of the ledger file, kept while the file is exactly
// as this process's own last read or write left it: a call on that file
// neither parses nor verifies it again. Used under ledger_lock() only.
struct VerifiedLedger {
  bool valid = false;
  fs::path path;
  FileIdentity identity;
  Json document;
  LedgerForms forms;  // what the last append built, for the next one
};

VerifiedLedger& verified() {
  static VerifiedLedger v;
  return v;
}

void forget_verified() {
  auto& v = verified();
  v.valid = false;
  v.document = Json();
  v.forms = LedgerForms();
}

// The kept document when the file at `path` is the one it was taken from.
Json* verified_for(const fs::path& path) {
  auto& v = verified();
  if (!v.valid || v.path != path) return nullptr;
  const auto now = file_identity_at(path);
  return now && *now == v.identity ? &v.document : nullptr;
}

void remember_verified(const fs::path& path, const std::optional<FileIdentity>& identity, Json document,
                       LedgerForms forms = LedgerForms()) {
  auto& v = verified();
  if (!identity) {
    forget_verified();
    return;
  }
  v.valid = true;
  v.path = path;
  v.identity = *identity;
  v.document = std::move(document);
  v.forms = std::move(forms);
}

// read_ledger_at under the lock file, keeping what it returns with the
// identity of the file it leaves (read as it was, restored or written back).
Result<Json> read_locked(const fs::path& path) {
  forget_verified();
  TRY(Json ledger, read_ledger_at(path));
  Json kept = ledger;
  to_file_order(kept);
  remember_verified(path, file_identity_at(path), std::move(kept));
  return ledger;
}

Result<Json> append_under_lock(const AppHandle& app, std::string_view event_type, const Json& source) {
  TRY(auto guard, ledger_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, ledger_path(app));
  TRY(FileLock held, lock_ledger_file(path));
  Json ledger;
  LedgerForms forms;
  Json* kept = verified_for(path);
  const bool from_kept = kept != nullptr;
  if (kept) {
    ledger = std::move(*kept);
    forms = std::move(verified().forms);
  } else {
    TRY(ledger, read_ledger_at(path, &forms));  // verified once, as read
  }
  // Whatever happens below, the kept document is this call's to give back.
  forget_verified();
  TRY(AppendOutcome outcome, append_to_verified_ledger(std::move(ledger), event_type, source, unix_ms(), &forms));
  // Written from the state verified above: the lock file kept every other
  // writer out since, and this process's writers are behind ledger_lock().
  if (outcome.appended) TRY_VOID(write_verified_ledger_path(path, outcome.ledger, &ledger_text_extending(outcome.ledger, forms)));
  Json result = append_result(outcome);
  // The kept document answers exactly as a read of the written file would.
  // One that was kept already is in that order but for the new entry.
  if (outcome.appended) {
    if (from_kept) {
      // The append rewrote members beside the entries (the new integrity
      // block among them) and added one entry; the other entries stay as kept.
      Json entries = std::move(outcome.ledger["entries"]);
      outcome.ledger["entries"] = Json::array();
      to_file_order(outcome.ledger);
      to_file_order(entries.back());
      outcome.ledger["entries"] = std::move(entries);
    } else {
      to_file_order(outcome.ledger);
    }
  }
  remember_verified(path, file_identity_at(path), std::move(outcome.ledger), std::move(forms));
  return result;
}

}  // namespace

PoisonableMutex& ledger_lock() {
  static PoisonableMutex lock;
  return lock;
}

Json append_result(const AppendOutcome& outcome) {
  Json result = Json::object();
  result["schema"] = kAppendResultSchema;
  result["contract_version"] = kContractVersion;
  result["appended"] = outcome.appended;
  result["duplicate"] = !outcome.appended;
  result["ledger"] = outcome.ledger;
  return result;
}

Result<Json> get_evidence_ledger(const AppHandle& app) {
  TRY(auto guard, ledger_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, ledger_path(app));
  if (const Json* kept = verified_for(path)) return *kept;
  forget_verified();
  // A read changes nothing, and so needs no lock file, unless a backup must
  // be restored or a version 1 ledger written back; only then is it done
  // again under the lock file, as any write. With neither file there is
  // nothing to write and nothing is created, not even the lock file.
  const auto before = file_identity_at(path);
  if (before) {
    TRY(LedgerFile file, read_ledger_file(path));
    if (!file.migrated) {
      // Kept only when the file did not change while it was read.
      const auto after = file_identity_at(path);
      remember_verified(path, after == before ? after : std::nullopt, file.document);
      return std::move(file.document);
    }
  } else if (!present(backup_path(path))) {
    return empty_ledger();
  }
  TRY(FileLock held, lock_ledger_file(path));
  return read_locked(path);
}

Result<Json> append_evidence_entry(const AppHandle& app, const AppendEvidenceRequest& request) {
  if (request.schema != kAppendRequestSchema) return err("Contrat d'ajout Evidence Ledger invalide.");
  return append_under_lock(app, trim(request.event_type), request.source_document);
}

Result<Json> clear_evidence_ledger(const AppHandle& app) {
  TRY(auto guard, ledger_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, ledger_path(app));
  const fs::path files[] = {path, backup_path(path), temporary_path(path)};
  bool any = false;
  for (const auto& f : files) any = any || present(f);
  forget_verified();
  std::optional<FileLock> held;
  if (any) {
    TRY(FileLock lock, lock_ledger_file(path));
    held.emplace(std::move(lock));
  }
  for (const auto& f : files) {
    if (present(f) && ::remove(f.c_str()) != 0)
      return err("Reinitialisation Evidence Ledger impossible: " + os_error_text(errno));
  }
  return empty_ledger();
}

// ---------------------------------------------------------------------------
// local action lane receipts

Result<std::string> validate_local_action_receipt(const Json& receipt) {
  auto at = [&](std::string_view pointer) { return json_pointer_get(receipt, pointer); };
  auto is_false = [&](std::string_view pointer) {
    const Json* v = at(pointer);
    return v && v->is_boolean() && !v->get<bool>();
  };
  bool conforms = string_in(at("/schema"), {"veltrano.local_action_receipt.v0"}) &&
                  string_in(at("/contract_version"), {"2026-07-28-native-consent-v1"}) &&
                  string_in(at("/action"), {"install_model", "benchmark_model", "export_report"}) &&
                  string_in(at("/state"), {"completed", "failed", "rejected"}) && is_hex64(at("/plan_sha256")) &&
                  is_hex64(at("/session_id_sha256"));
  for (const char* flag : {"/privacy/raw_source_stored", "/privacy/raw_prompt_stored",
                           "/privacy/raw_model_output_stored", "/privacy/credentials_stored",
                           "/privacy/export_content_stored", "/privacy/capability_secret_stored",
                           "/capability/secret_stored", "/capability/secret_exposed"}) {
    conforms = conforms && is_false(flag);
  }
  if (!conforms) return err("Recu Local Action Lane non conforme.");

  const Json* started = at("/execution/started");
  if (!started || !started->is_boolean()) return err("Etat execution Local Action Lane absent.");
  if (started->get<bool>()) {
    const Json* consumed = at("/capability/consumed_at_ms");
    if (!string_in(at("/state"), {"completed", "failed"}) ||
        !string_in(at("/human_decision/status"), {"explicitly_approved_in_native_ui"}) || !consumed ||
        !consumed->is_number_integer() ||
        (!consumed->is_number_unsigned() && consumed->get<int64_t>() < 0)) {
      return err("Execution Local Action Lane non prouvee.");
    }
  } else if (!string_in(at("/state"), {"rejected"}) ||
             !string_in(at("/human_decision/status"), {"explicitly_rejected_in_native_ui"})) {
    return err("Decision Local Action Lane non prouvee.");
  }
  return verify_document_integrity(receipt, "du recu Local Action Lane");
}

Result<Json> append_local_action_receipt(const AppHandle& app, const Json& receipt) {
  TRY_VOID(validate_local_action_receipt(receipt));
  const Json* started = json_pointer_get(receipt, "/execution/started");
  const bool executed = started && started->is_boolean() && started->get<bool>();
  return append_under_lock(app, executed ? kLocalActionExecutionRecorded : kLocalActionDecisionRecorded, receipt);
}

Result<Json> append_benchmark_tessary_receipt(const AppHandle& app, const Json& receipt) {
  TRY_VOID(tessary::validate_receipt(receipt));
  const Json* action = jsonread::member(receipt, "action");
  const std::string word = action && action->is_string() ? action->get<std::string>() : "";
  if (word != "export" && word != "revoke") return err("Action Benchmark Tessary inconnue.");
  return append_under_lock(app,
                           word == "export" ? "benchmark_tessary_export_recorded"
                                            : "benchmark_tessary_revocation_recorded",
                           receipt);
}

}  // namespace evidence_ledger

void register_evidence_ledger_commands(Registry& r) {
  using namespace evidence_ledger;
  r.add(Mode::Sync, "get_evidence_ledger", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return get_evidence_ledger(app); });
  r.add(
      Mode::Sync, "append_evidence_entry", {Injected::App},
      [](AppHandle& app, AppendEvidenceRequest request) -> Result<Json> { return append_evidence_entry(app, request); },
      Arg<AppendEvidenceRequest>{"request"});
  r.add(Mode::Sync, "clear_evidence_ledger", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return clear_evidence_ledger(app); });
}

}  // namespace torvane
