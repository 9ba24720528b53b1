// Local withdrawal of an exported contribution: the exported file goes, a
// signed revocation document is written and recorded, and every step is
// undone when the registry cannot be written.
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "lib/text.hpp"

namespace torvane::tessary {

namespace fs = std::filesystem;

// Builds the revocation document that is both written to its own file and appended to the
// registry's "revocations" list. It must pass sign_document before it is returned. The digest that
// call returns is not kept.
Result<Json> revocation_document(const std::string& contribution_id, const std::string& observation_sha256,
                                 const std::string& document_sha256, uint64_t revoked_at_ms) {
  Json doc = {{"contract_version", kContractVersion},
              {"contribution_id", contribution_id},
              {"document_sha256", document_sha256},
              {"limits",
               {"Cette revocation est locale tant qu'aucun service communautaire n'existe.",
                "Elle ne prouve pas qu'une copie partagee manuellement a ete supprimee."}},
              {"network_sent", false},
              {"observation_sha256", observation_sha256},
              {"reason", "local_owner_request"},
              {"revoked_at_ms", revoked_at_ms},
              {"schema", "veltrano.benchmark_tessary.revocation.v1"}};
  // A signing failure fails the whole revocation. The caller builds this document before it
  // deletes or writes anything on disk.
  TRY(std::string digest, sign_document(doc));
  (void)digest;
  return doc;
}

// Does the local withdrawal while holding the state mutex. It returns either a duplicate result
// with the stored receipt or a fresh result with a new receipt. revoke_contribution then adds the
// ledger outcome.
Result<Json> revoke_contribution_state(AppHandle& app, BenchmarkTessaryState& state, const RevokeRequest& request) {
  if (request.schema != "veltrano.benchmark_tessary.revoke_request.v1" || !request.confirmed_in_native_ui)
    return err("Confirmation native de revocation requise.");
  if (!is_hex(request.document_sha256, 64)) return err("Empreinte de contribution invalide.");
  // The guard is held until return. The in-flight check, the registry read and the registry write
  // therefore happen as one step against begin_server_revocation, which takes the same mutex.
  TRY(auto guard, state.mutex.lock_or(kLockBroken));
  const std::string id = trim(request.contribution_id);
  const std::string digest = trim(request.document_sha256);
  // An id marked by a website withdrawal that is still running is refused. The local deletion
  // cannot interleave with that call's read and write of the same record.
  if (state.runtime.in_flight.count(id)) return err("Une operation reseau Benchmark Tessary est en cours.");
  // This single timestamp is used for the registry read, the revocation document, the receipt and
  // the record's revoked_at_ms.
  const uint64_t t = now();
  TRY(Json registry, read_registry(app, t));
  if (!registry.contains("exports") || !registry["exports"].is_array()) return err("Registre Benchmark Tessary invalide.");
  Json& exports = registry["exports"];
  Json* record = nullptr;
  // The search runs from the end, so when the same id and digest were exported more than once, the
  // latest record is revoked. Both members must be strings equal to the trimmed request values.
  for (auto it = exports.rbegin(); it != exports.rend(); ++it) {
    const Json* rid = it->is_object() ? member(*it, "contribution_id") : nullptr;
    const Json* rdoc = it->is_object() ? member(*it, "document_sha256") : nullptr;
    if (rid && rid->is_string() && *rid == id && rdoc && rdoc->is_string() && *rdoc == digest) {
      record = &*it;
      break;
    }
  }
  if (!record) return err("Contribution exportee introuvable.");
  // A member counts only when it exists and is not JSON null.
  auto present = [&](const char* key) {
    const Json* v = member(*record, key);
    return v && !v->is_null();
  };
  const Json result_head = {{"contract_version", kContractVersion},
                            {"network_sent", false},
                            {"schema", "veltrano.benchmark_tessary.revoke_result.v1"},
                            {"success", true}};
  // An already revoked record gives success with duplicate true and the stored receipt. The
  // receipt is null when none was stored. Nothing on disk changes.
  if (present("revoked_at_ms")) {
    Json r = result_head;
    r["duplicate"] = true;
    const Json* stored = member(*record, "revocation_receipt");
    r["receipt"] = stored ? *stored : Json(nullptr);
    return r;
  }
  // A contribution submitted to the website must first have a recorded website withdrawal receipt
  // before its local export is removed.
  if (present("server_submission_receipt") && !present("server_revocation_receipt"))
    return err("Retire d'abord cette contribution du Tessary avant de supprimer l'export local.");
  const Json* destination = member(*record, "destination");
  if (!destination || !destination->is_string()) return err("Destination de contribution absente.");
  const Json* filename = member(*record, "filename");
  if (!filename || !filename->is_string()) return err("Nom de contribution absent.");
  const Json* observation = member(*record, "observation_sha256");
  if (!observation || !observation->is_string()) return err("Empreinte d'observation absente.");
  const Json* contribution = member(*record, "contribution");
  if (!contribution) return err("Contribution exportee absente du registre.");
  // This copy of the exported contribution is kept so the export file can be written back if the
  // registry write fails.
  const Json kept = *contribution;
  const std::string dest = destination->get<std::string>();
  const std::string file = filename->get<std::string>();
  const std::string obs = observation->get<std::string>();
  TRY(fs::path folder, export_directory(app, dest));
  const fs::path exported = folder / file;
  std::error_code ec;
  // The error code absorbs failures, so an unreadable path counts as absent. In that case no
  // deletion is tried and the receipt records false.
  const bool exists = fs::exists(exported, ec);
  TRY(Json revocation, revocation_document(id, obs, digest, t));
  TRY(Json receipt, build_receipt("revoke", id, obs, digest, dest, file, t, exists));
  TRY(fs::path dir, registry_directory(app));
  const std::string revocation_name = "veltrano-benchmark-revocation-" + id + ".json";
  const fs::path revocation_path = dir / "revocations" / revocation_name;
  bool wrote_revocation = false;
  // An existing file or symlink at this path is left alone. wrote_revocation then stays false, so
  // no rollback below removes a file this call did not write.
  if (!fs::exists(revocation_path, ec) && !fs::is_symlink(revocation_path, ec)) {
    TRY(size_t n, write_json_no_overwrite(revocation_path, revocation));
    (void)n;
    wrote_revocation = true;
  }
  bool file_deleted = false;
  if (exists) {
    // remove returns false when nothing was removed. Either that or an error code aborts the call,
    // and only the revocation file written here is taken back.
    if (!fs::remove(exported, ec) || ec) {
      const std::string why = ec ? ec.message() : std::string("fichier absent");
      if (wrote_revocation) fs::remove(revocation_path, ec);
      return err("Suppression du fichier de contribution impossible: " + why);
    }
    file_deleted = true;
  }
  (*record)["revoked_at_ms"] = t;
  (*record)["file_deleted"] = file_deleted;
  (*record)["revocation_filename"] = revocation_name;
  (*record)["revocation_receipt"] = receipt;
  if (!registry.contains("revocations") || !registry["revocations"].is_array())
    return err("Registre de revocations invalide.");
  registry["revocations"].push_back(revocation);
  auto path = registry_path(app);
  // A registry path that cannot be resolved becomes a failed write, so it takes the same rollback
  // as a failed write.
  Status written = path.ok() ? write_registry_path(*path, registry) : Status(err(path.error()));
  if (!written.ok()) {
    std::string restore;
    // The export is rewritten from the kept copy only when this call deleted it and nothing has
    // since appeared at that path. A failed restore is appended to the returned error.
    if (file_deleted && !fs::exists(exported, ec) && !fs::is_symlink(exported, ec)) {
      auto back = write_json_no_overwrite(exported, kept);
      if (!back.ok()) restore = " restauration export: " + back.error();
    }
    if (wrote_revocation) fs::remove(revocation_path, ec);
    return err(written.error() + restore);
  }
  Json r = result_head;
  r["duplicate"] = false;
  r["file_deleted"] = file_deleted;
  r["receipt"] = std::move(receipt);
  return r;
}

// Adds a "ledger" member to the state result. A result whose receipt is missing or null, which
// happens only for a duplicate with no stored receipt, reports nothing appended. A duplicate that
// has a stored receipt is still passed to ledger_outcome.
Result<Json> revoke_contribution(AppHandle& app, BenchmarkTessaryState& state, const RevokeRequest& request) {
  TRY(Json result, revoke_contribution_state(app, state, request));
  const Json* receipt = member(result, "receipt");
  if (!receipt || receipt->is_null()) {
    result["ledger"] = Json{{"appended", false}, {"duplicate", true}, {"error", nullptr}};
    return result;
  }
  result["ledger"] = ledger_outcome(app, *receipt);
  return result;
}

}  // namespace torvane::tessary
