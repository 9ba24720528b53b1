// Whether the active batch can still be trusted: the receipt's fixed claims,
// the manifest re-verified workspace by workspace against the disk, the
// active manifest with its backup, and the status and clearing commands.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>

#include "brightfold/brightfold.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_sandbox/sandbox_internal.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_sandbox {

namespace fs = std::filesystem;

namespace {

// Decides whether the active sandbox batch can still be trusted. validate_receipt checks the
// receipt's fixed flags, its counters, its blocker list and its signature. validate_manifest
// checks the manifest, then re-reads every workspace from disk, comparing its starters, run
// contract and digests with the stored run records, and recomputes the batch digest.
// read_active_manifest loads active.json and falls back to active.json.bak when the active file is
// missing or invalid, promoting the backup by rename. The status and clear commands hold the
// sandbox lock while they read or delete the root.
bool is_bool(const Json& d, const char* p, bool want) {
  const Json* v = at(d, p);
  return v && v->is_boolean() && v->get<bool>() == want;
}
// True only for a string member equal to `want`; a missing member, a non-string or a different
// text gives false.
bool is_str(const Json& d, const char* p, std::string_view want) {
  const Json* v = at(d, p);
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}
// A non-negative JSON integer (never a float).
std::optional<uint64_t> count_at(const Json& d, const char* p) {
  // Integers above the int64 range come back as unsigned and are taken as is; signed values are
  // checked for sign, so -1 gives nullopt and 5 gives 5.
  const Json* v = at(d, p);
  if (!v || !v->is_number_integer() || v->is_number_float()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  const int64_t i = v->get<int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<uint64_t>(i);
}
// False for null or non-string values; otherwise the text must be one of the known stack keys
// exactly.
bool is_stack_key(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& keys = brightfold::stack_keys();
  return std::find(keys.begin(), keys.end(), v->get<std::string>()) != keys.end();
}
// "" for a real folder, else the sentence (`unreadable` + cause, or `untrusted`).
Status real_folder(const fs::path& p, const std::string& unreadable, const std::string& untrusted) {
  // lstat does not follow links, so a link to a folder is reported with the `untrusted` sentence
  // rather than passing. An empty Status means success.
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return err(unreadable + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(untrusted);
  return {};
}
// The whole file, a regular one (a link followed) of at most `limit` bytes.
Result<std::string> read_whole(const fs::path& p, const std::string& prefix, uint64_t limit) {
  // A read error or an over-limit file comes back with `prefix` prepended. An empty result is
  // reported with the not-found cause, so callers see one error shape either way.
  auto r = read_file_within(p, limit);
  if (!r.ok()) return err(prefix + r.error());
  if (!r.value()) return err(prefix + os_error_text(ENOENT));
  return std::move(*r.value());
}

}  // namespace

// Every claim must hold at once; any single mismatch gives the same generic error, so the message
// never says which claim failed.
Status validate_receipt(const Json& r) {
  const std::string A = "Recu de sandbox Brightfold trompeur ou invalide.";
  const Json* batch_id = at(r, "/batch_id");
  const Json* experiment_id = at(r, "/experiment_id");
  if (!is_str(r, "/schema", "veltrano.brightfold_worker_sandbox_receipt.v1") ||
      !is_str(r, "/benchmark_id", "vorure-dizo-v1") ||
      !(batch_id && batch_id->is_string() && safe_id(batch_id->get<std::string>(), "bfsb-")) ||
      !(experiment_id && experiment_id->is_string() && safe_id(experiment_id->get<std::string>(), "bf-")) ||
      !is_hex64(at(r, "/experiment_digest")) || !is_hex64(at(r, "/protocol_digest")) ||
      !is_str(r, "/starter_bundle_sha256", brightfold::kStarterBundleSha256) || !is_bool(r, "/paths_returned", false) ||
      !is_bool(r, "/security/fresh_workspace_per_run", true) ||
      !is_bool(r, "/security/workspace_outside_source_repository", true) ||
      !is_bool(r, "/security/starter_digest_verified", true) ||
      !is_bool(r, "/security/hidden_suite_material_copied", false) ||
      !is_bool(r, "/security/process_isolation_enforced", false) ||
      !is_bool(r, "/security/network_isolation_enforced", false) ||
      !is_bool(r, "/security/hidden_suite_access_blocked", false) || !is_bool(r, "/execution/worker_started", false) ||
      !is_bool(r, "/execution/command_executed", false) || !is_bool(r, "/readiness/workspace_batch_prepared", true) ||
      !is_bool(r, "/readiness/worker_execution_ready", false) || !is_bool(r, "/readiness/scientific_eligible", false))
    return err(A);
  // The counters are checked only after the fixed claims, so a receipt with wrong flags never
  // reaches the arithmetic.
  const auto stacks = count_at(r, "/candidate_stacks_total"), seeds = count_at(r, "/public_seeds_total"),
             total = count_at(r, "/workspaces_total");
  // The bounds are tested before the product, so the product is at most 4 x 3 = 12. Example: 3
  // stacks and 2 seeds need workspaces_total of exactly 6; 5 stacks fail even if the total
  // matches.
  if (!stacks || !seeds || !total || *stacks < 2 || *stacks > 4 || *seeds < 1 || *seeds > 3 ||
      *total != *stacks * *seeds || *total > 12)
    return err("Compteurs du sandbox Brightfold incoherents.");
  const Json* blockers = at(r, "/readiness/blockers");
  // A missing or non-array blocker list counts as incomplete.
  bool complete = blockers && blockers->is_array();
  if (complete) {
    // Each of the five codes must appear somewhere in the array. Extra entries, their order and
    // repeats are accepted.
    for (const char* code : {"worker_process_not_started", "process_isolation_not_enforced",
                             "network_isolation_not_enforced", "hidden_suite_not_worker_inaccessible",
                             "isolated_evaluator_not_implemented"})
      complete = complete && std::find(blockers->begin(), blockers->end(), Json(code)) != blockers->end();
  }
  if (!complete) return err("Limites du sandbox Brightfold incompletes.");
  // The signature is checked last; only success matters, and the digest it returns is discarded.
  TRY(std::string digest, verify_integrity(r, "du recu sandbox"));
  (void)digest;
  return {};
}

Result<Json> validate_manifest(const fs::path& root, const Json& m) {
  // The privacy flags must be explicit false values; a missing flag fails just like a true one.
  if (!is_str(m, "/schema", "veltrano.brightfold_worker_sandbox_manifest.v1") ||
      !is_bool(m, "/privacy/hidden_suite_stored", false) || !is_bool(m, "/privacy/hidden_seed_stored", false) ||
      !is_bool(m, "/privacy/credential_stored", false) || !is_bool(m, "/privacy/source_repository_path_stored", false))
    return err("Manifeste sandbox Brightfold invalide.");
  TRY(std::string manifest_digest, verify_integrity(m, "du manifeste sandbox"));
  (void)manifest_digest;
  const Json* receipt = at(m, "/receipt");
  if (!receipt) return err("Recu sandbox absent.");
  // The receipt is validated before its batch_id is read, which is why the string access just
  // below and the count dereference further down cannot meet a missing or mistyped value.
  TRY_VOID(validate_receipt(*receipt));
  const std::string batch_id = (*receipt)["batch_id"].get<std::string>();
  const fs::path batch = root / batch_id;
  TRY_VOID(real_folder(batch, "Batch sandbox absent: ", "Dossier du batch sandbox non fiable."));
  const Json* runs = at(m, "/runs");
  if (!runs || !runs->is_array()) return err("Runs du sandbox absents.");
  // The count of run records must match the receipt's workspaces_total.
  if (runs->size() != *count_at(*receipt, "/workspaces_total")) return err("Nombre de runs sandbox incoherent.");

  // Each starter file the workspace must hold, with its pinned digest and, as a read limit, the
  // byte size of the embedded text.
  const std::tuple<const char*, const char*, uint64_t> pinned[] = {
      {"game.js", brightfold::kStarterGameJsSha256, brightfold::starter_game_js().size()},
      {"index.html", brightfold::kStarterIndexHtmlSha256, brightfold::starter_index_html().size()},
      {"styles.css", brightfold::kStarterStylesCssSha256, brightfold::starter_styles_css().size()}};
  std::set<std::string> seen_ids;
  // Runs are rejected as duplicates either by id or by the (stack, seed) pair: two runs of stack x
  // with seed 1 fail even under different ids.
  std::set<std::pair<std::string, uint64_t>> seen_pairs;
  for (const Json& run : *runs) {
    const Json* sandbox_id = at(run, "/sandbox_id");
    if (!sandbox_id || !sandbox_id->is_string() || !safe_id(sandbox_id->get<std::string>(), "bfs-"))
      return err("Identifiant de run sandbox invalide.");
    const Json* stack_key = at(run, "/stack_key");
    if (!is_stack_key(stack_key)) return err("Stack de run sandbox invalide.");
    const auto seed = count_at(run, "/public_seed");
    if (!seed) return err("Seed public de run sandbox invalide.");
    const std::string id = sandbox_id->get<std::string>(), key = stack_key->get<std::string>();
    if (!seen_ids.insert(id).second || !seen_pairs.insert({key, *seed}).second) return err("Run sandbox duplique.");
    const Json* relative = at(run, "/workspace_relative");
    if (!relative || !relative->is_string()) return err("Workspace relatif absent.");
    // Errors from resolving the relative workspace string propagate unchanged.
    TRY(fs::path rel, relative_workspace_path(relative->get<std::string>()));
    const fs::path workspace = batch / rel;
    TRY_VOID(real_folder(workspace, "Workspace sandbox absent: ", "Workspace sandbox non fiable."));
    for (const auto& [name, digest, size] : pinned) {
      // A starter larger than its pinned size cannot match its digest: it was
      // edited, and is never read past that size.
      auto bytes = read_whole(workspace / name, "Starter du workspace illisible: ", size);
      // The over-limit error is recognised by its exact text and reported as a modified starter
      // rather than as an unreadable one.
      if (!bytes.ok() && bytes.error() == "Starter du workspace illisible: " + size_limit_cause(size))
        return err(std::string("Starter du workspace modifie: ") + name + ".");
      if (!bytes.ok()) return err(bytes.error());
      // A file of the right size or smaller must still hash to the pinned digest.
      if (sha256_hex(bytes.value()) != digest) return err(std::string("Starter du workspace modifie: ") + name + ".");
    }
    TRY(std::string contract_text, read_whole(workspace / kRunContractFile, "Contrat du run sandbox illisible: ",
                                                kMaxRunContractBytes));
    auto parsed = parse_json(contract_text);
    if (!parsed.ok()) return err("Contrat du run sandbox invalide: " + parsed.error());
    const Json& contract = parsed.value();
    const auto contract_seed = count_at(contract, "/public_seed");
    // The contract must name this very run: the same sandbox id, stack key and seed as its record,
    // with the privacy and worker flags still false.
    if (!is_str(contract, "/schema", "veltrano.brightfold_worker_run_contract.v1") ||
        !is_str(contract, "/sandbox_id", id) || !is_str(contract, "/stack_key", key) || !contract_seed ||
        *contract_seed != *seed || !is_bool(contract, "/privacy/hidden_suite_included", false) ||
        !is_bool(contract, "/privacy/credentials_included", false) ||
        !is_bool(contract, "/execution/worker_started", false))
      return err("Contrat du run sandbox trompeur.");
    TRY(std::string contract_digest, verify_integrity(contract, "du contrat run sandbox"));
    // The digest stored in the record must equal the one just checked by the contract's own
    // signature.
    if (!is_str(run, "/run_contract_digest", contract_digest)) return err("Empreinte du workspace sandbox incoherente.");
    // Recomputed from the folder as it is now, so any added, removed or edited file in the
    // workspace changes it.
    TRY(std::string ws_digest, workspace_digest(workspace));
    if (!is_str(run, "/workspace_digest", ws_digest)) return err("Empreinte du workspace sandbox incoherente.");
  }
  // The same four fields, built the same way as when the batch was created, so editing any run
  // record, or the batch or experiment references, changes the canonical hash.
  Json batch_object = Json::object();
  batch_object["batch_id"] = batch_id;
  batch_object["experiment_digest"] = (*receipt)["experiment_digest"];
  batch_object["protocol_digest"] = (*receipt)["protocol_digest"];
  batch_object["runs"] = *runs;
  if (!is_str(*receipt, "/batch_digest", canonical_sha256(batch_object)))
    return err("Empreinte du batch sandbox incoherente.");
  // Callers receive the validated receipt, not the whole manifest.
  return *receipt;
}

namespace {
// Reads and checks one manifest file; `read_prefix`/`parse_prefix` name it.
Result<Json> load_manifest(const fs::path& root, const fs::path& file, const std::string& read_prefix,
                           const std::string& parse_prefix, bool* read_failed) {
  // Only this read step sets `read_failed`; parse and validation failures leave it untouched,
  // letting the caller tell an unreadable file from an invalid one.
  auto text = read_whole(file, read_prefix, kMaxActiveManifestBytes);
  if (!text.ok()) {
    if (read_failed) *read_failed = true;
    return std::move(text).take_error();
  }
  auto parsed = parse_json(text.value());
  if (!parsed.ok()) return err(parse_prefix + parsed.error());
  TRY(Json receipt, validate_manifest(root, parsed.value()));
  (void)receipt;
  // The receipt is discarded; the caller gets the whole parsed manifest.
  return std::move(parsed).value();
}
}  // namespace

Result<std::optional<Json>> read_active_manifest(const fs::path& root) {
  const fs::path active = root / "active.json", backup = root / "active.json.bak";
  // With no active file, a backup that validates is promoted by rename; with neither file, the
  // result is an empty optional meaning no batch.
  if (!exists_following_links(active)) {
    if (!exists_following_links(backup)) return std::optional<Json>{};
    TRY(Json manifest, load_manifest(root, backup, "Backup sandbox illisible: ", "Backup sandbox invalide: ", nullptr));
    if (::rename(backup.c_str(), active.c_str()) != 0)
      return err("Restauration du sandbox impossible: " + os_error_text(errno));
    return std::optional<Json>(std::move(manifest));
  }
  bool read_failed = false;
  auto first = load_manifest(root, active, "Manifeste sandbox illisible: ", "Manifeste sandbox invalide: ", &read_failed);
  if (first.ok()) return std::optional<Json>(std::move(first).value());
  // The backup is tried only when the active file was read but failed parsing or validation; an
  // unreadable active file returns its own error.
  if (read_failed || !exists_following_links(backup)) return std::move(first).take_error();
  // The backup is read and checked here step by step, not through load_manifest, so that when both
  // files fail validation the error can report the two causes together.
  auto text = read_whole(backup, "Backup sandbox illisible: ", kMaxActiveManifestBytes);
  if (!text.ok()) return std::move(text).take_error();
  auto parsed = parse_json(text.value());
  if (!parsed.ok()) return err("Backup sandbox invalide: " + parsed.error());
  auto second = validate_manifest(root, parsed.value());
  if (!second.ok()) return err("Sandbox et backup invalides: " + first.error() + "; " + second.error());
  // If removing the corrupt active file fails, nothing has moved and the backup stays in place.
  if (::unlink(active.c_str()) != 0) return err("Manifeste sandbox corrompu non supprimable: " + os_error_text(errno));
  if (::rename(backup.c_str(), active.c_str()) != 0)
    return err("Restauration du backup sandbox impossible: " + os_error_text(errno));
  // The backup's parsed manifest is returned, matching the file that now sits at active.json.
  return std::optional<Json>(std::move(parsed).value());
}

Json status_document(const std::optional<Json>& receipt) {
  Json d = Json::object();  // keys in byte order
  d["command_executed"] = false;
  d["contract_version"] = kContractVersion;
  d["exists"] = receipt.has_value();
  d["hidden_suite_contents_returned"] = false;
  d["paths_returned"] = false;
  // An absent batch is reported as a JSON null receipt, with `exists` false.
  d["receipt"] = receipt ? *receipt : Json(nullptr);
  d["schema"] = "veltrano.brightfold_worker_sandbox_status.v1";
  d["worker_started"] = false;
  return d;
}

Result<Json> get_worker_sandbox_status(AppHandle& app) {
  TRY(auto guard, sandbox_lock().lock_or(kLockUnavailable));
  TRY(fs::path root, sandbox_root(app));
  // A missing root is answered without creating anything.
  if (!exists_following_links(root)) return status_document(std::nullopt);
  TRY_VOID(create_private_directory(root));
  TRY(std::optional<Json> manifest, read_active_manifest(root));
  if (!manifest) return status_document(std::nullopt);
  // The manifest is validated a second time to extract its receipt, so the status reflects the
  // disk as it is now.
  TRY(Json receipt, validate_manifest(root, *manifest));
  return status_document(receipt);
}

Result<Json> clear_worker_sandbox(AppHandle& app) {
  TRY(auto guard, sandbox_lock().lock_or(kLockUnavailable));
  TRY(fs::path root, sandbox_root(app));
  // A missing root counts as already cleared.
  if (!exists_following_links(root)) return status_document(std::nullopt);
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return err("Dossier sandbox illisible: " + os_error_text(errno));
  // Anything other than a real folder, including a link to one, is refused before deletion.
  if (!S_ISDIR(st.st_mode)) return err("Le dossier sandbox refuse la suppression de securite.");
  // remove_all removes links as links and never descends through them.
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) return err("Suppression du sandbox impossible: " + ec.message());
  // After a successful delete the status reports no batch.
  return status_document(std::nullopt);
}

}  // namespace torvane::brightfold_sandbox
