// Receipts of the person's decisions and the export of an approved preview
// to a file that is never overwritten, recorded in the registry and then in
// the evidence ledger.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/app_paths.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane::tessary {

namespace fs = std::filesystem;

// Any action other than export gets the revoked status. validate_receipt then accepts only export
// and revoke, so other actions end as an error.
Result<Json> build_receipt(const std::string& action, const std::string& contribution_id,
                           const std::string& observation_sha256, const std::string& document_sha256,
                           const std::string& destination, const std::string& filename, uint64_t recorded_at_ms,
                           bool deleted) {
  const std::string status =
      action == "export" ? "explicitly_approved_in_native_ui" : "explicitly_revoked_in_native_ui";
  // The id hashes the action, contribution, document digest and time, so the same decision
  // recorded at a different millisecond gets a different bcrec- id.
  const std::string receipt_id =
      "bcrec-" + canonical_sha256(Json{{"action", action},
                                       {"contribution_id", contribution_id},
                                       {"document_sha256", document_sha256},
                                       {"recorded_at_ms", recorded_at_ms}})
                     .substr(0, 24);
  Json privacy = Json::object();
  for (const char* flag : kPrivacyFlags) privacy[flag] = false;
  // The network and proof flags are written as fixed false values, which validate_receipt then
  // requires.
  Json receipt = {{"action", action},
                  {"contract_version", kContractVersion},
                  {"contribution_id", contribution_id},
                  {"document_sha256", document_sha256},
                  {"file",
                   {{"deleted", deleted},
                    {"destination", destination},
                    {"filename", filename},
                    {"path_included", false}}},
                  {"human_decision", {{"native_ui", true}, {"status", status}}},
                  {"network", {{"sent", false}}},
                  {"observation_sha256", observation_sha256},
                  {"privacy", sorted_json(privacy)},
                  {"proof", {{"community_verified", false}, {"field_test_proof", false}, {"leaderboard_eligible", false}}},
                  {"receipt_id", receipt_id},
                  {"recorded_at_ms", recorded_at_ms},
                  {"schema", kReceiptSchema}};
  // Signed before validation, which starts with verify_document. A receipt failing either step is
  // returned as an error, never as a receipt.
  TRY(std::string digest, sign_document(receipt));
  (void)digest;
  TRY_VOID(validate_receipt(receipt));
  return receipt;
}

// A missing or non-string member reads as a placeholder that fails the prefix, hex and status
// comparisons. Absence is therefore rejected rather than treated as an empty string.
Status validate_receipt(const Json& receipt) {
  TRY(std::string digest, verify_document(receipt, kReceiptSchema, "du recu Benchmark Tessary"));
  (void)digest;
  auto str = [&](std::string_view ptr) -> std::string {
    const Json* v = json_pointer_get(receipt, ptr);
    return v && v->is_string() ? v->get<std::string>() : std::string("\x01");
  };
  auto is_bool = [&](std::string_view ptr, bool want) {
    const Json* v = json_pointer_get(receipt, ptr);
    return v && v->is_boolean() && v->get<bool>() == want;
  };
  const std::string action = str("/action");
  const std::string id = str("/contribution_id");
  const std::string status = str("/human_decision/status");
  const bool ok =
      str("/contract_version") == kContractVersion && (action == "export" || action == "revoke") && id.size() >= 3 &&
      starts_with(id, "bc-") && is_hex(str("/observation_sha256"), 64) && is_hex(str("/document_sha256"), 64) &&
      is_bool("/network/sent", false) && is_bool("/proof/field_test_proof", false) &&
      is_bool("/proof/community_verified", false) && is_bool("/proof/leaderboard_eligible", false) &&
      is_bool("/human_decision/native_ui", true) &&
      status == (action == "export" ? "explicitly_approved_in_native_ui" : "explicitly_revoked_in_native_ui");
  if (!ok) return err("Recu Benchmark Tessary non conforme.");
  return validate_privacy(receipt);
}

// Maps a receipt onto the evidence ledger's source contract. The receipt is revalidated, action
// and decision are taken as enum claims, and the copied claims come from the receipt. Every
// storage, network and proof claim is fixed at false.
Result<Json> receipt_contract(const Json& receipt) {
  using namespace evidence_ledger;
  TRY_VOID(validate_receipt(receipt));
  TRY(Json action, required_enum_claim(receipt, "/action", {"export", "revoke"}, "Action Benchmark Tessary"));
  TRY(Json decision, required_enum_claim(receipt, "/human_decision/status",
                                         {"explicitly_approved_in_native_ui", "explicitly_revoked_in_native_ui"},
                                         "Decision Benchmark Tessary"));
  const bool is_export = action == "export";
  Json claims = Json::object();
  claims["action"] = std::move(action);
  claims["community_verified"] = false;
  claims["contribution_id"] = claim_copy(receipt, "contribution_id");
  claims["destination"] = claim_copy(receipt, "/file/destination");
  claims["document_sha256"] = claim_copy(receipt, "document_sha256");
  claims["field_test_proof"] = false;
  claims["file_deleted"] = claim_flag(receipt, "/file/deleted");
  claims["filename"] = claim_copy(receipt, "/file/filename");
  claims["leaderboard_eligible"] = false;
  claims["machine_key_stored"] = false;
  claims["model_output_stored"] = false;
  claims["network_sent"] = false;
  claims["observation_sha256"] = claim_copy(receipt, "observation_sha256");
  claims["path_stored"] = false;
  claims["prompt_stored"] = false;
  Json contract = Json::object();
  contract["actor"] = Json{{"id", "local_owner"}, {"kind", "human_operator"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  contract["execution"] =
      Json{{"api_cost_eur", 0}, {"cost_status", "local_export_no_api_cost"}, {"latency_ms", 0}, {"started", true}};
  contract["human_decision"] = Json{{"native_ui", true}, {"status", std::move(decision)}};
  contract["proof_level"] = is_export ? "signed_local_opt_in_export_receipt" : "signed_local_opt_in_revocation_receipt";
  // Ties the ledger entry to the receipt's integrity digest, as read by claim_copy.
  contract["source_integrity_sha256"] = claim_copy(receipt, "/integrity/digest");
  contract["validation"] = Json{{"independent_run_verification", true}, {"source_contract_valid", true}};
  return contract;
}

// The export and revocation event names share one converter; the action inside the receipt decides
// the proof level.
void register_receipt_contracts() {
  evidence_ledger::register_source_contract("benchmark_tessary_export_recorded", receipt_contract);
  evidence_ledger::register_source_contract("benchmark_tessary_revocation_recorded", receipt_contract);
}

// Only the two values normalize_destination accepts will resolve. downloads maps to a Veltrano
// folder under the user's Downloads folder, and app_data to an exports folder beside the registry.
Result<fs::path> export_directory(const AppHandle& app, const std::string& destination) {
  if (destination == "downloads") {
    // The desktop's own Downloads folder (lib/app_paths), never waited on.
    auto downloads = user_download_dir();
    if (!downloads) return err("Dossier Telechargements indisponible.");
    return *downloads / "Veltrano";
  }
  if (destination == "app_data") {
    TRY(fs::path dir, registry_directory(app));
    return dir / "exports";
  }
  return err("Destination Benchmark Tessary non autorisee.");
}

Result<size_t> write_json_no_overwrite(const fs::path& path, const Json& value) {
  std::error_code ec;
  // exists() follows links, so is_symlink is also checked to refuse a dangling link with this
  // name. This early check gives a clear message; the rename below still refuses a name taken
  // meanwhile.
  if (fs::exists(path, ec) || fs::is_symlink(path, ec))
    return err("Un fichier Benchmark Tessary portant ce nom existe deja.");
  std::string bytes;
  try {
    // Serialized before any directory or file is made, so a value that cannot be encoded leaves
    // nothing on disk.
    bytes = write_json_pretty_sorted(value);
  } catch (...) {
    return err("Export Benchmark Tessary illisible.");
  }
  const fs::path parent = path.parent_path();
  if (parent.empty()) return err("Dossier export Benchmark Tessary absent.");
  // create_directories succeeds when the folder already exists; only a reported error stops the
  // export.
  fs::create_directories(parent, ec);
  if (ec) return err("Creation du dossier export Benchmark Tessary impossible.");
  std::string name = path.filename().string();
  // The temporary name is the final file name plus the current time. An empty or non-UTF-8 name
  // falls back to a fixed base.
  if (name.empty() || !is_valid_utf8(name)) name = "benchmark-tessary";
  const fs::path tmp = parent / (name + "." + std::to_string(now()) + ".tmp");
  // A fresh temporary file that is never a planted link or someone else's
  // file, moved into place only when nothing took the name meanwhile.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err("Ecriture temporaire Benchmark Tessary impossible.");
  // On a failed write or close, the partial temporary file is removed. The removal's own error is
  // ignored, and the write failure is what gets reported.
  const bool ok = write_flush_close(fd, bytes) == 0;
  if (!ok) {
    fs::remove(tmp, ec);
    return err("Ecriture temporaire Benchmark Tessary impossible.");
  }
  // rename_no_replace returns an errno value. EEXIST means another file took the name after the
  // first check, and it gives the same message as that check.
  const int e = rename_no_replace(tmp, path);
  if (e != 0) {
    fs::remove(tmp, ec);
    if (e == EEXIST) return err("Un fichier Benchmark Tessary portant ce nom existe deja.");
    return err("Finalisation de l'export Benchmark Tessary impossible: " + os_error_text(e));
  }
  // Returns the length of the serialized text, which is exactly what was written.
  return bytes.size();
}

// Holds the runtime lock from lookup to state change, so two exports of one approval cannot both
// pass the checks.
Result<Json> export_contribution_state(AppHandle& app, BenchmarkTessaryState& state, const ExportRequest& request) {
  if (request.schema != "veltrano.benchmark_tessary.export_request.v1")
    return err("Contrat export Benchmark Tessary invalide.");
  const uint64_t t = now();
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  auto it = state.runtime.prepared.find(trim(request.request_id));
  if (it == state.runtime.prepared.end()) return err("Apercu Benchmark Tessary introuvable.");
  PreparedContribution& p = it->second;
  // Any of these makes the approval unusable: a different plan digest, a state other than Approved
  // (including an already exported preview), or a reached deadline. With the deadline at 5000, t
  // of 5000 is refused.
  if (p.plan_sha256 != request.plan_sha256 || p.state != PreparedContribution::State::Approved ||
      !p.approval_expires_at_ms || !(t < *p.approval_expires_at_ms))
    return err("Autorisation Benchmark Tessary expiree, modifiee ou deja consommee.");
  // The document is revalidated, and its digest must equal the one consented to, so an edit after
  // approval is refused.
  TRY(std::string digest, validate_contribution(p.contribution));
  if (digest != p.document_sha256) return err("Contribution Benchmark Tessary modifiee apres consentement.");
  TRY(Json registry, read_registry(app, t));
  // Refuses a second export of one observation while the registry holds an active one, whichever
  // preview produced it.
  if (active_export_for_observation(registry, p.observation_sha256)) return err("Cette observation a deja ete exportee.");
  const std::string filename = "veltrano-benchmark-contribution-" + p.contribution_id + ".json";
  TRY(fs::path folder, export_directory(app, p.destination));
  const fs::path path = folder / filename;
  // The file is written before the registry, so every later failure goes through fail_and_remove
  // to delete it. A failed cleanup is added to the message.
  TRY(size_t bytes, write_json_no_overwrite(path, p.contribution));
  std::error_code ec;
  auto fail_and_remove = [&](const std::string& message) -> Error {
    fs::remove(path, ec);
    if (ec) return err(message + "; nettoyage de l'export incomplet impossible: " + ec.message());
    return err(message);
  };
  auto receipt = build_receipt("export", p.contribution_id, p.observation_sha256, p.document_sha256, p.destination,
                               filename, t, false);
  if (!receipt.ok()) return fail_and_remove(receipt.error());
  Json* exports = registry.contains("exports") ? &registry["exports"] : nullptr;
  if (!exports || !exports->is_array()) return fail_and_remove("Registre Benchmark Tessary invalide.");
  // Server fields start as null. export_view and get_status read them to report not_submitted and
  // to compute network_sent.
  exports->push_back(Json{{"contribution", p.contribution},
                          {"contribution_id", p.contribution_id},
                          {"destination", p.destination},
                          {"document_sha256", p.document_sha256},
                          {"export_receipt", *receipt},
                          {"exported_at_ms", t},
                          {"file_deleted", false},
                          {"filename", filename},
                          {"observation_sha256", p.observation_sha256},
                          {"revoked_at_ms", nullptr},
                          {"server_revocation_receipt", nullptr},
                          {"server_revoked_at_ms", nullptr},
                          {"server_submission_receipt", nullptr},
                          {"server_submitted_at_ms", nullptr}});
  auto reg_path = registry_path(app);
  if (!reg_path.ok()) return fail_and_remove(reg_path.error());
  Status written = write_registry_path(*reg_path, registry);
  if (!written.ok()) return fail_and_remove(written.error());
  // The preview is marked Exported and its approval cleared only after the registry is written. An
  // earlier failure leaves it Approved, so the export can be retried until the deadline.
  p.state = PreparedContribution::State::Exported;
  p.approval_expires_at_ms.reset();
  return Json{{"bytes_written", bytes},
              {"contract_version", kContractVersion},
              {"destination", p.destination},
              {"filename", filename},
              {"network_sent", false},
              {"receipt", std::move(*receipt)},
              {"request", contribution_view(p, t)},
              {"schema", "veltrano.benchmark_tessary.export_result.v1"},
              {"success", true}};
}

// A ledger failure does not fail the export: the file and registry entry stay, and the outcome
// reports the failure. Missing or non-boolean flags read as false.
Json ledger_outcome(AppHandle& app, const Json& receipt) {
  auto appended = evidence_ledger::append_benchmark_tessary_receipt(app, receipt);
  if (!appended.ok())
    return Json{{"appended", false}, {"duplicate", false}, {"error", "receipt_persistence_failed"}};
  auto flag = [&](const char* key) {
    const Json* v = member(*appended, key);
    return v && v->is_boolean() && v->get<bool>();
  };
  return Json{{"appended", flag("appended")}, {"duplicate", flag("duplicate")}, {"error", nullptr}};
}

Result<Json> export_contribution(AppHandle& app, BenchmarkTessaryState& state, const ExportRequest& request) {
  TRY(Json result, export_contribution_state(app, state, request));
  // export_contribution_state sets the receipt on every success, so this check only catches a
  // malformed result.
  const Json* receipt = member(result, "receipt");
  if (!receipt) return err("Recu d'export Benchmark Tessary absent.");
  // The runtime lock is released here: the ledger takes its own.
  result["ledger"] = ledger_outcome(app, *receipt);
  return result;
}

}  // namespace torvane::tessary
