// Turning a compiled experiment into a signed batch of pristine workspaces:
// the batch input, the batch built in a temporary folder and moved under its
// id, re-validated from disk, then activated in place of the previous one.
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "brightfold/brightfold.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_sandbox/sandbox_internal.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_sandbox {

namespace fs = std::filesystem;

namespace {

// Turns a ready experiment result into a new sandbox batch and makes it active. batch_input checks
// the result and extracts 1 to 3 unique seeds and 2 to 4 unique stack keys, matching the receipt
// counters checked elsewhere. create_batch checks the embedded starters against their pins,
// derives the batch id from the digests and a hashed nonce, builds one workspace per stack and
// seed pair inside a temporary folder, signs each contract, the receipt and the manifest, then
// renames the folder under its id. prepare_worker_sandbox, under the sandbox lock, requires
// confirmation to replace a batch, re-validates the new one from disk, writes active.json with a
// backup, then removes the previous batch.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool is_false(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }
Json copy_or(const Json& protocol, const char* key, Json fallback) {
  // A non-object protocol or a missing key yields `fallback`; a present value is copied whatever
  // its type.
  const Json* v = protocol.is_object() ? jsonread::member(protocol, key) : nullptr;
  return v ? *v : fallback;
}

// One embedded starter file: its file name in the workspace and the bytes written there.
struct Starter {
  const char* name;
  std::string bytes;
};

}  // namespace

// Fixed text placed unchanged into every run contract, so it is the same for every run.
Json public_task() {
  Json t = Json::object();
  t["objective"] =
      "Construire un mini-jeu web deterministe dans lequel le joueur relie trois sources de signal a leurs "
      "recepteurs correspondants.";
  t["rules"] = Json::array({"Le plateau est une grille 9 x 9 generee depuis un seed entier.",
                            "Trois paires source-recepteur utilisent trois couleurs distinctes.",
                            "Un chemin ne traverse ni un obstacle ni un autre chemin.",
                            "Une partie est gagnee lorsque les trois paires sont reliees.",
                            "Nouvelle partie et Reinitialiser restaurent un etat deterministe.",
                            "Clavier, souris et tactile doivent rester jouables sans dependance reseau."});
  return t;
}

Result<BatchInput> batch_input(const Json& result) {
  const Json* exp = result.is_object() ? jsonread::member(result, "experiment") : nullptr;
  if (!exp) return err("Experience Brightfold absente.");
  const Json& e = *exp;
  // A result whose protocol is not explicitly ready is refused before any other field is read.
  if (!is_true(at(e, "/readiness/protocol_ready"))) return err("Le protocole Brightfold doit etre pret avant le sandbox.");
  const Json* id = at(e, "/experiment_id");
  if (!id || !id->is_string() || !safe_id(id->get<std::string>(), "bf-"))
    return err("Identifiant d'experience Brightfold invalide.");
  const Json* digest = at(e, "/integrity/digest");
  if (!is_hex64(digest)) return err("Empreinte d'experience Brightfold absente.");
  const Json* pdigest = at(e, "/protocol_digest");
  if (!is_hex64(pdigest)) return err("Empreinte de protocole Brightfold absente.");
  const Json* protocol = at(e, "/protocol");
  if (!protocol) return err("Protocole Brightfold absent.");
  const Json* bundle = at(*protocol, "/starter/bundle_sha256");
  // Only the starter bundle this code embeds is accepted, so the files written later match what
  // the protocol names.
  if (!bundle || !bundle->is_string() || *bundle != brightfold::kStarterBundleSha256)
    return err("Starter Brightfold non reconnu par le sandbox.");

  BatchInput in;
  const Json* seeds = at(*protocol, "/seeds");
  if (!seeds || !seeds->is_array()) return err("Seeds publics Brightfold absents.");
  for (const Json& s : *seeds) {
    // Seeds follow the same rule as the receipt counters: integers only, no floats, no negatives.
    if (!s.is_number_integer() || s.is_number_float() || (!s.is_number_unsigned() && s.get<int64_t>() < 0))
      return err("Seed public Brightfold invalide.");
    in.seeds.push_back(s.is_number_unsigned() ? s.get<uint64_t>() : static_cast<uint64_t>(s.get<int64_t>()));
  }
  // Between 1 and 3 seeds, with no repeats; [4, 4] fails on the set size.
  if (in.seeds.empty() || in.seeds.size() > 3 ||
      std::set<uint64_t>(in.seeds.begin(), in.seeds.end()).size() != in.seeds.size())
    return err("Seeds publics Brightfold non bornes.");

  const Json* stacks = at(e, "/candidate_stacks");
  if (!stacks || !stacks->is_array()) return err("Stacks Brightfold absentes.");
  const auto& keys = brightfold::stack_keys();
  for (const Json& s : *stacks) {
    // Every listed stack must be available and not started; one bad stack refuses the whole batch.
    if (!is_true(at(s, "/available")) || !is_false(at(s, "/execution_started")))
      return err("Une stack Brightfold n'est pas prete pour un workspace.");
    const Json* key = at(s, "/key");
    if (!key || !key->is_string() || std::find(keys.begin(), keys.end(), key->get<std::string>()) == keys.end())
      return err("Cle de stack Brightfold invalide.");
    in.candidate_stacks.push_back(key->get<std::string>());
  }
  // Between 2 and 4 distinct keys. With at most 3 seeds this keeps the batch at 12 workspaces or
  // fewer, the limit validate_receipt enforces.
  if (in.candidate_stacks.size() < 2 || in.candidate_stacks.size() > 4 ||
      std::set<std::string>(in.candidate_stacks.begin(), in.candidate_stacks.end()).size() !=
          in.candidate_stacks.size())
    return err("Selection de stacks Brightfold invalide.");

  in.experiment_id = id->get<std::string>();
  in.experiment_digest = digest->get<std::string>();
  in.protocol_digest = pdigest->get<std::string>();
  const Json* version = at(*protocol, "/benchmark_version");
  // A missing or non-string version falls back to a fixed default.
  in.benchmark_version = version && version->is_string() ? version->get<std::string>() : "1.0.0-exploratory";
  in.public_task = public_task();
  in.visible_checks = copy_or(*protocol, "visible_checks", Json::array());
  in.viewports = copy_or(*protocol, "viewports", Json::array());
  // Budgets and permissions become JSON null when absent; checks and viewports become empty
  // arrays.
  in.budgets = copy_or(*protocol, "budgets", Json(nullptr));
  in.permissions = copy_or(*protocol, "permissions", Json(nullptr));
  return in;
}

Result<std::string> random_nonce() { return brightfold_runner::random_nonce("Entropie sandbox indisponible: "); }

Result<Json> create_batch(const fs::path& root, const BatchInput& in, const std::string& nonce,
                          uint64_t created_at_ms) {
  // 1. The embedded starters must still be the pinned ones.
  const std::vector<std::pair<Starter, const char*>> starters = {
      {{"game.js", canonical_text_bytes(brightfold::starter_game_js())}, brightfold::kStarterGameJsSha256},
      {{"index.html", canonical_text_bytes(brightfold::starter_index_html())}, brightfold::kStarterIndexHtmlSha256},
      {{"styles.css", canonical_text_bytes(brightfold::starter_styles_css())}, brightfold::kStarterStylesCssSha256}};
  // Every embedded starter is checked against its pin before anything is written, so a changed
  // binary cannot seed workspaces.
  for (const auto& [starter, pin] : starters)
    if (sha256_hex(starter.bytes) != pin) return err(std::string("Starter Brightfold embarque altere: ") + starter.name + ".");
  const std::string bundle =
      brightfold::starter_bundle_sha256(starters[0].first.bytes, starters[1].first.bytes, starters[2].first.bytes);
  // The combined bundle digest of the three files must also match the pinned bundle.
  if (bundle != brightfold::kStarterBundleSha256) return err("Empreinte du bundle Brightfold embarque incoherente.");

  // 2-3. Ids and the two folders, neither of which may exist yet.
  Json identity = Json::object();
  identity["experiment_digest"] = in.experiment_digest;
  // Only the nonce's hash enters the identity, so the raw nonce is never stored.
  identity["nonce_sha256"] = sha256_hex(nonce);
  identity["protocol_digest"] = in.protocol_digest;
  // The id is "bfsb-" plus the first 24 hex characters of the canonical hash; the same experiment
  // and protocol with a new nonce give a new id.
  const std::string batch_id = "bfsb-" + canonical_sha256(identity).substr(0, 24);
  const fs::path tmp = root / (".tmp-" + batch_id), batch = root / batch_id;
  // Either folder already existing, even as a link, stops creation before anything is written.
  if (exists_following_links(tmp) || exists_following_links(batch)) return err("Collision de batch sandbox Brightfold.");

  // 4-5. The workspaces, stack by stack, seed by seed.
  TRY_VOID(create_private_directory(tmp));
  TRY_VOID(create_private_directory(tmp / "workspaces"));
  Json runs = Json::array();
  // The ordinal runs across the whole batch. With stacks [a, b] and seeds [7, 9], runs come in the
  // order a7, a9, b7, b9 with ordinals 0 to 3, and each identity hashes to its own run id.
  uint64_t ordinal = 0;
  for (const std::string& key : in.candidate_stacks) {
    for (const uint64_t seed : in.seeds) {
      Json run_identity = Json::object();
      run_identity["batch_id"] = batch_id;
      run_identity["ordinal"] = ordinal++;
      run_identity["public_seed"] = seed;
      run_identity["stack_key"] = key;
      const std::string run_id = "bfs-" + canonical_sha256(run_identity).substr(0, 24);
      const fs::path workspace = tmp / "workspaces" / run_id;
      TRY_VOID(create_private_directory(workspace));
      // Every run gets the same three starter files, byte for byte.
      for (const auto& [starter, pin] : starters) TRY_VOID(write_private_file(workspace / starter.name, starter.bytes));

      Json contract = Json::object();
      contract["benchmark"] = Json{{"id", "vorure-dizo-v1"},
                                   {"starter_bundle_sha256", brightfold::kStarterBundleSha256},
                                   {"version", in.benchmark_version}};
      contract["budgets"] = in.budgets;
      contract["contract_version"] = kContractVersion;
      contract["execution"] = Json{{"command_executed", false},
                                   {"network_called", false},
                                   {"repository_modified", false},
                                   {"worker_started", false}};
      contract["experiment_ref"] = Json{{"experiment_digest", in.experiment_digest},
                                        {"experiment_id", in.experiment_id},
                                        {"protocol_digest", in.protocol_digest}};
      contract["permissions"] = in.permissions;
      contract["privacy"] = Json{{"credentials_included", false},
                                 {"hidden_suite_included", false},
                                 {"source_repository_included", false},
                                 {"vault_path_included", false}};
      contract["public_seed"] = seed;
      contract["public_task"] = in.public_task;
      contract["sandbox_id"] = run_id;
      contract["schema"] = "veltrano.brightfold_worker_run_contract.v1";
      contract["stack_key"] = key;
      contract["viewports"] = in.viewports;
      contract["visible_checks"] = in.visible_checks;
      TRY(Json signed_contract, sign_document(std::move(contract)));
      // The signed contract is key-sorted before writing, so the stored bytes do not depend on
      // insertion order.
      signed_contract = sorted_json(signed_contract);
      TRY_VOID(write_json_file(workspace / kRunContractFile, signed_contract, kMaxRunContractBytes));
      // Taken after the contract is written, so the digest covers it; validate_manifest recomputes
      // this same value from disk.
      TRY(std::string ws_digest, workspace_digest(workspace));

      Json record = Json::object();
      record["public_seed"] = seed;
      // The record keeps the contract's signed digest, which validation later compares with the
      // on-disk contract.
      record["run_contract_digest"] = signed_contract["integrity"]["digest"];
      record["sandbox_id"] = run_id;
      record["stack_key"] = key;
      record["starter_bundle_sha256"] = bundle;
      record["workspace_digest"] = ws_digest;
      // Recorded relative to the batch folder, so the record stays valid after the temporary
      // folder is renamed.
      record["workspace_relative"] = "workspaces/" + run_id;
      runs.push_back(std::move(record));
    }
  }

  // 6-8. Batch digest, receipt, manifest.
  Json batch_object = Json::object();
  // Built from the same four fields that validate_manifest reassembles, so the stored batch_digest
  // can be recomputed from the manifest.
  batch_object["batch_id"] = batch_id;
  batch_object["experiment_digest"] = in.experiment_digest;
  batch_object["protocol_digest"] = in.protocol_digest;
  batch_object["runs"] = runs;

  Json receipt = Json::object();
  receipt["batch_digest"] = canonical_sha256(batch_object);
  receipt["batch_id"] = batch_id;
  receipt["benchmark_id"] = "vorure-dizo-v1";
  receipt["candidate_stacks_total"] = static_cast<uint64_t>(in.candidate_stacks.size());
  receipt["contract_version"] = kContractVersion;
  receipt["created_at_ms"] = created_at_ms;
  receipt["execution"] = Json{{"api_spend_eur", 0},
                              {"command_executed", false},
                              {"network_called", false},
                              {"repository_modified", false},
                              {"worker_started", false}};
  receipt["experiment_digest"] = in.experiment_digest;
  receipt["experiment_id"] = in.experiment_id;
  receipt["paths_returned"] = false;
  receipt["protocol_digest"] = in.protocol_digest;
  receipt["public_seeds_total"] = static_cast<uint64_t>(in.seeds.size());
  receipt["readiness"] = Json{{"blockers", Json::array({"worker_process_not_started", "process_isolation_not_enforced",
                                                         "network_isolation_not_enforced",
                                                         "hidden_suite_not_worker_inaccessible",
                                                         "isolated_evaluator_not_implemented"})},
                              {"scientific_eligible", false},
                              {"worker_execution_ready", false},
                              {"workspace_batch_prepared", true}};
  receipt["schema"] = "veltrano.brightfold_worker_sandbox_receipt.v1";
  receipt["security"] = Json{{"credentials_copied", false},
                             {"fresh_workspace_per_run", true},
                             {"hidden_suite_access_blocked", false},
                             {"hidden_suite_material_copied", false},
                             {"network_isolation_enforced", false},
                             {"process_isolation_enforced", false},
                             {"source_repository_mounted", false},
                             {"starter_digest_verified", true},
                             {"workspace_outside_source_repository", true}};
  receipt["starter_bundle_sha256"] = bundle;
  // The total equals stacks times seeds, since the loops produce one run per pair.
  receipt["workspaces_total"] = static_cast<uint64_t>(runs.size());
  TRY(Json signed_receipt, sign_document(std::move(receipt)));
  signed_receipt = sorted_json(signed_receipt);
  // The freshly signed receipt must pass the same validation a stored one gets, so a receipt with
  // wrong claims is never written.
  TRY_VOID(validate_receipt(signed_receipt));

  Json manifest = Json::object();
  manifest["contract_version"] = kContractVersion;
  manifest["privacy"] = Json{{"credential_stored", false},
                             {"hidden_seed_stored", false},
                             {"hidden_suite_stored", false},
                             {"source_repository_path_stored", false}};
  // The manifest embeds the signed receipt and the same run records that were hashed into the
  // batch digest.
  manifest["receipt"] = std::move(signed_receipt);
  manifest["runs"] = std::move(runs);
  manifest["schema"] = "veltrano.brightfold_worker_sandbox_manifest.v1";
  TRY(Json signed_manifest, sign_document(std::move(manifest)));
  signed_manifest = sorted_json(signed_manifest);
  // Written inside the temporary folder, so the batch appears under its id together with its
  // manifest in a single rename.
  TRY_VOID(write_json_file(tmp / "manifest.json", signed_manifest));

  // 9. Publish the batch under its id.
  if (::rename(tmp.c_str(), batch.c_str()) != 0)
    return err("Activation du batch sandbox impossible: " + os_error_text(errno));
  sync_parent_dir(batch);
  return signed_manifest;
}

Result<Json> prepare_worker_sandbox(AppHandle& app, const PrepareBrightfoldWorkerSandboxRequest& request) {
  if (request.schema != "veltrano.brightfold_worker_sandbox_prepare_request.v1")
    return err("Contrat de preparation du sandbox Brightfold invalide.");
  // The result is validated as a whole before its fields are extracted and before the lock is
  // taken.
  TRY_VOID(brightfold::validate_brightfold_result(request.brightfold_result));
  TRY(BatchInput input, batch_input(request.brightfold_result));

  TRY(auto guard, sandbox_lock().lock_or(kLockUnavailable));
  TRY(fs::path root, sandbox_root(app));
  // The root is created before reading, so the first preparation finds an empty root and no active
  // batch.
  TRY_VOID(create_private_directory(root));
  TRY(std::optional<Json> active, read_active_manifest(root));
  // Replacing needs an explicit true; an absent or false flag refuses while a batch exists.
  if (active && request.replace_existing != std::optional<bool>(true))
    return err("Un batch sandbox existe deja. Confirmez son remplacement.");
  // The old id is kept so its folder can be removed once the new batch is active.
  std::optional<std::string> previous;
  if (active) {
    const Json* id = json_pointer_get(*active, "/receipt/batch_id");
    if (id && id->is_string()) previous = id->get<std::string>();
  }
  TRY(std::string nonce, random_nonce());
  TRY(Json manifest, create_batch(root, input, nonce, unix_ms()));
  // The batch is re-validated from disk, not trusted from memory, before it is activated.
  TRY(Json receipt, validate_manifest(root, manifest));
  const std::string batch_id = receipt["batch_id"].get<std::string>();
  // If activation fails, the new batch folder is removed so that no inactive batch is left behind.
  if (auto written = atomic_write_json(root / "active.json", root / "active.json.bak", manifest); !written.ok()) {
    std::error_code ec;
    fs::remove_all(root / batch_id, ec);
    return std::move(written).take_error();
  }
  std::error_code ec;
  // The previous id passed safe_id in its validation: it names a folder of the root.
  if (previous && *previous != batch_id) fs::remove_all(root / *previous, ec);
  // The backup is removed only after the new active file is written and the previous batch
  // removed; failures at this stage are ignored.
  if (exists_following_links(root / "active.json.bak")) fs::remove(root / "active.json.bak", ec);

  Json result = Json::object();  // declared order
  result["schema"] = "veltrano.brightfold_worker_sandbox_prepare_result.v1";
  result["contract_version"] = kContractVersion;
  result["prepared"] = true;
  // True when a batch was active before this call, whether or not its folder was found.
  result["replaced"] = active.has_value();
  result["worker_started"] = false;
  result["command_executed"] = false;
  result["paths_returned"] = false;
  result["receipt"] = std::move(receipt);
  return result;
}

}  // namespace torvane::brightfold_sandbox
