// The ledger's commands, the local action receipt append and the locks that
// keep every read-modify-write of the ledger file one at a time.
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace evidence_ledger {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockUnavailable = "Verrou Evidence Ledger indisponible.";

bool present(const fs::path& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0;
}

// The in-process lock, then the lock file that keeps another process of the
// program (the window and a script) from chaining onto the same head.
struct Held {
  PoisonableMutex::Guard guard;
  std::optional<FileLock> file;
};

Result<Held> hold(const fs::path& ledger, bool with_file_lock, PoisonableMutex::Guard guard) {
  Held held{std::move(guard), std::nullopt};
  if (with_file_lock) {
    auto file = FileLock::acquire(ledger);
    if (!file.ok()) return err(kLockUnavailable);
    held.file.emplace(std::move(file).value());
  }
  return held;
}

Result<Json> append_under_lock(const AppHandle& app, std::string_view event_type, const Json& source) {
  TRY(auto guard, ledger_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, ledger_path(app));
  TRY(Held held, hold(path, true, std::move(guard)));
  TRY(Json ledger, read_ledger_at(path));
  TRY(AppendOutcome outcome, append_to_ledger(std::move(ledger), event_type, source, unix_ms()));
  if (outcome.appended) TRY_VOID(write_ledger_path(path, outcome.ledger));
  return append_result(outcome);
}

bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool string_in(const Json* v, std::initializer_list<std::string_view> allowed) {
  if (!v || !v->is_string()) return false;
  for (std::string_view a : allowed)
    if (v->get_ref<const std::string&>() == a) return true;
  return false;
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
  // Reading may write (a restored backup, a migrated version); with neither
  // file there is nothing to write and nothing is created, not even the lock file.
  const bool may_write = present(path) || present(backup_path(path));
  TRY(Held held, hold(path, may_write, std::move(guard)));
  return read_ledger_at(path);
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
  TRY(Held held, hold(path, any, std::move(guard)));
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

Result<evidence_ledger::AppendEvidenceRequest> JsonDecode<evidence_ledger::AppendEvidenceRequest>::decode(
    const Json& v) {
  TRY_VOID(jsonread::expect_object(v, "struct AppendEvidenceRequest"));
  evidence_ledger::AppendEvidenceRequest request;
  const Json* schema = jsonread::member(v, "schema");
  if (!schema) return jsonread::missing_field("schema");
  TRY(request.schema, jsonread::as_string(*schema));
  const Json* type = jsonread::member(v, "event_type");
  if (!type) return jsonread::missing_field("event_type");
  TRY(request.event_type, jsonread::as_string(*type));
  const Json* source = jsonread::member(v, "source_document");
  if (!source) return jsonread::missing_field("source_document");
  request.source_document = *source;
  return request;
}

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
