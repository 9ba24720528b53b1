// Preparing a batch through the dispatcher, its status, replacement and
// clearing, the batch input's checks, the receipt validator, and a table of
// hostile changes on disk that every reader must refuse without touching
// anything outside the sandbox.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/json_mutate.hpp"
#include "lib/util.hpp"
#include "sandbox_support.hpp"

namespace torvane::brightfold_sandbox {
namespace {

using namespace testing;
using testkit::mutate;

std::vector<fs::path> all_entries(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path());
  return out;
}

// Two stacks times three public seeds must give six runs. A hidden suite is sealed first so the
// test can later prove that none of its seeds leaked into any sandbox file.
TEST(PrepareBatch, TwoStacksThreeSeedsGiveSixOwnerOnlyWorkspaces) {
  QuotedApp app;
  // A sealed hidden suite: none of its seeds may reach the batch.
  brightfold_vault::SealHiddenSuiteRequest seal{"veltrano.brightfold_hidden_suite_seal_request.v1", "vorure-dizo-v1",
                                                std::nullopt, std::nullopt};
  // Sealing writes the suite file into the app data directory. Reading it back on the next line
  // yields the concrete hidden seeds that the file scan below searches for.
  ASSERT_TRUE(brightfold_vault::seal_brightfold_hidden_suite(app, seal).ok());
  const Json suite = parse_json(read_bytes(app.app_data_dir() / brightfold_vault::kSuiteFileName)).value();
  // With an empty seed list, the leak scan below would pass without checking anything.
  ASSERT_FALSE(suite["hidden_seeds"].empty());

  const Json result = compile_result(app);
  auto r = app.call("prepare_brightfold_worker_sandbox", prepare_request(result));
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& reply = r.value();
  // Collecting the keys in iteration order and comparing them as a vector pins both the exact set
  // of reply fields and their order. A missing, extra or reordered key fails.
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "prepared", "replaced", "worker_started",
                                            "command_executed", "paths_returned", "receipt"}));
  EXPECT_EQ(reply["prepared"], true);
  EXPECT_EQ(reply["replaced"], false);
  const Json& receipt = reply["receipt"];
  EXPECT_EQ(receipt["workspaces_total"], 6);
  EXPECT_EQ(receipt["candidate_stacks_total"], 2);
  EXPECT_EQ(receipt["public_seeds_total"], 3);
  EXPECT_EQ(receipt["experiment_id"], result["experiment"]["experiment_id"]);
  EXPECT_EQ(receipt["starter_bundle_sha256"], brightfold::kStarterBundleSha256);
  // The receipt returned by the dispatcher must also pass the standalone validator exercised in
  // the Receipt test.
  EXPECT_TRUE(validate_receipt(receipt).ok());
  // Serializing the whole reply and searching it for the temporary root catches an absolute path
  // anywhere in it, however deeply nested.
  EXPECT_EQ(write_json(reply).find(app.root().string()), std::string::npos);

  // 6 x 4 workspace files, the manifest and active.json; folders 0700, files 0600.
  size_t files = 0;
  // all_entries lists folders as well as files, so the mode check covers the batch and workspace
  // folders too.
  for (const fs::path& p : all_entries(app.sandbox())) {
    // symlink_status classifies a link as itself, not as its target. A link to a folder therefore
    // reaches the else branch and fails the regular-file assertion.
    if (fs::is_directory(fs::symlink_status(p))) {
      EXPECT_EQ(mode_of(p), 0700u) << p;
    } else {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
      EXPECT_EQ(mode_of(p), 0600u) << p;
      ++files;
      // No absolute path, hidden seed or nonce-derived value in any file.
      const std::string text = read_bytes(p);
      EXPECT_EQ(text.find(app.root().string()), std::string::npos) << p;
      for (const Json& seed : suite["hidden_seeds"])
        EXPECT_EQ(text.find(std::to_string(seed.get<uint64_t>())), std::string::npos) << p;
      for (const std::string& check : brightfold_vault::private_check_ids()) EXPECT_EQ(text.find(check), std::string::npos) << p;
    }
  }
  // 26 is six workspaces of four files each, plus the manifest and active.json. Any stray or
  // missing file changes the count.
  EXPECT_EQ(files, 26u);
  EXPECT_EQ(mode_of(app.sandbox()), 0700u);

  // Runs: all seeds of the first stack first, each workspace a byte copy of the starters.
  const Json manifest = parse_json(read_bytes(app.sandbox() / "active.json")).value();
  // active.json must equal the batch's own manifest.json byte for byte after parsing. That lets
  // later readers cross-check the two copies.
  EXPECT_EQ(manifest, parse_json(read_bytes(app.sandbox() / receipt["batch_id"].get<std::string>() / "manifest.json")).value());
  const Json seeds = result["experiment"]["protocol"]["seeds"];
  ASSERT_EQ(manifest["runs"].size(), 6u);
  std::set<std::string> ids;
  // Ordinal i maps to the first stack for i below 3, and to seed i % 3. For example, i = 4 gives
  // claude-solo with seeds[1].
  for (size_t i = 0; i < 6; ++i) {
    const Json& run = manifest["runs"][i];
    EXPECT_EQ(run["stack_key"], i < 3 ? "codex-solo" : "claude-solo");
    EXPECT_EQ(run["public_seed"], seeds[i % 3]);
    // The identity includes the ordinal. Two runs with the same stack and seed would therefore
    // still get different ids.
    Json identity = {{"batch_id", receipt["batch_id"]}, {"ordinal", i}, {"public_seed", seeds[i % 3]},
                     {"stack_key", run["stack_key"]}};
    // The expected id is "bfs-" plus the first 24 characters of the canonical SHA-256 of the
    // identity object.
    EXPECT_EQ(run["sandbox_id"], "bfs-" + canonical_sha256(identity).substr(0, 24));
    ids.insert(run["sandbox_id"].get<std::string>());
    // workspace_relative is resolved under the batch folder, not under the sandbox root.
    const fs::path ws = app.sandbox() / receipt["batch_id"].get<std::string>() / run["workspace_relative"].get<std::string>();
    EXPECT_EQ(read_bytes(ws / "game.js"), brightfold::starter_game_js());
    EXPECT_EQ(read_bytes(ws / "index.html"), brightfold::starter_index_html());
    const Json contract = parse_json(read_bytes(ws / kRunContractFile)).value();
    EXPECT_EQ(contract["public_seed"], run["public_seed"]);
    EXPECT_EQ(contract["sandbox_id"], run["sandbox_id"]);
    EXPECT_EQ(contract["public_task"], public_task());
    // The task copied into each contract must match both the public_task helper and the benchmark
    // document it comes from.
    EXPECT_EQ(contract["public_task"], brightfold::benchmark_document().value()["public_task"]);
    // Pinning the key count at 15 makes any added or dropped contract field fail here.
    EXPECT_EQ(contract.size(), 15u);
  }
  // The set holds six entries only if all six sandbox ids are distinct.
  EXPECT_EQ(ids.size(), 6u);

  auto status = app.call("get_brightfold_worker_sandbox_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["exists"], true);
  EXPECT_EQ(status.value()["receipt"], receipt);
  // Unlike the prepare reply, which starts with schema, the status reply's first key must be
  // command_executed.
  EXPECT_EQ(status.value().begin().key(), "command_executed");
}

// create_batch is called directly with three stacks, one seed, a fixed 16-byte nonce and a fixed
// time of 1234. That gives three runs.
TEST(PrepareBatch, TheNonceNeverReachesADisk) {
  QuotedApp app;
  auto input = batch_input(compile_result(app, {"codex-solo", "claude-solo", "hermes-codex-claude"}, 1)).value();
  const std::string nonce(16, '\x5a');
  const fs::path root = app.sandbox();
  // The dispatcher is bypassed here, so the root folder is made privately by hand before the batch
  // is written into it.
  ASSERT_TRUE(create_private_directory(root).ok());
  auto m = create_batch(root, input, nonce, 1234);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value()["runs"].size(), 3u);
  for (const fs::path& p : all_entries(root)) {
    if (!fs::is_regular_file(p)) continue;
    const std::string text = read_bytes(p);
    // Both the hex form and the SHA-256 of the nonce are searched. Neither the raw nonce nor a
    // plain hash of it may appear on disk.
    EXPECT_EQ(text.find(hex_lower(nonce)), std::string::npos) << p;
    EXPECT_EQ(text.find(sha256_hex(nonce)), std::string::npos) << p;
  }
  // The same nonce again collides with the batch it made, before writing anything.
  const auto before = all_entries(root).size();
  // The same nonce and time yield the same batch identity, so create_batch must refuse with a
  // collision.
  EXPECT_EQ(create_batch(root, input, nonce, 1234).error(), "Collision de batch sandbox Brightfold.");
  // An unchanged entry count shows the collision is detected before any file or folder is written.
  EXPECT_EQ(all_entries(root).size(), before);
}

TEST(PrepareBatch, ReplacementNeedsConsentAndRemovesTheOldBatch) {
  QuotedApp app;
  const Json result = compile_result(app);
  auto first = app.call("prepare_brightfold_worker_sandbox", prepare_request(result));
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string old_id = first.value()["receipt"]["batch_id"];
  const std::string active_before = read_bytes(app.sandbox() / "active.json");
  // replace_existing absent, null or false must each be refused with the same sentence.
  for (int variant = 0; variant < 3; ++variant) {  // absent, null, false
    Json q = prepare_request(result);
    if (variant == 1) q["request"]["replace_existing"] = nullptr;
    if (variant == 2) q["request"]["replace_existing"] = false;
    auto r = app.call("prepare_brightfold_worker_sandbox", q);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Un batch sandbox existe deja. Confirmez son remplacement.");
  }
  // None of the refused attempts may alter the active manifest, compared byte for byte.
  EXPECT_EQ(read_bytes(app.sandbox() / "active.json"), active_before);

  // The second argument sets replace_existing to true, which is the only value that allows
  // replacement.
  auto second = app.call("prepare_brightfold_worker_sandbox", prepare_request(result, true));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value()["replaced"], true);
  const Json& a = first.value()["receipt"];
  const Json& b = second.value()["receipt"];
  EXPECT_NE(b["batch_id"], a["batch_id"]);
  // Both batches come from the same compile result. The digests therefore stay equal while the
  // batch id changes.
  EXPECT_EQ(b["experiment_digest"], a["experiment_digest"]);
  EXPECT_EQ(b["protocol_digest"], a["protocol_digest"]);
  EXPECT_FALSE(fs::exists(app.sandbox() / old_id));
  // A successful replacement leaves neither the old batch folder nor a backup of active.json
  // behind.
  EXPECT_FALSE(fs::exists(app.sandbox() / "active.json.bak"));
  EXPECT_TRUE(fs::is_directory(app.sandbox() / b["batch_id"].get<std::string>()));

  auto cleared = app.call("clear_brightfold_worker_sandbox", Json::object());
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value()["exists"], false);
  // Clearing removes the whole sandbox folder, not just the batch inside it.
  EXPECT_FALSE(fs::exists(app.sandbox()));
  // Clearing is idempotent: a second clear on a missing sandbox still succeeds and reports exists
  // false.
  EXPECT_EQ(app.call("clear_brightfold_worker_sandbox", Json::object()).value()["exists"], false);
  auto status = app.call("get_brightfold_worker_sandbox_status", Json::object());
  EXPECT_EQ(status.value()["exists"], false);
  EXPECT_TRUE(status.value()["receipt"].is_null());
  // Status is read-only. Asking for it after a clear must not recreate the sandbox folder.
  EXPECT_FALSE(fs::exists(app.sandbox())) << "status creates nothing";
}

// Every failure in the first half is a contract or preflight refusal. None of them may create the
// sandbox folder.
TEST(PrepareBatch, RequestAndBatchInputChecksComeFirst) {
  QuotedApp app;
  const Json result = compile_result(app);
  Json wrong = prepare_request(result);
  wrong["request"]["schema"] = "veltrano.brightfold_worker_sandbox_prepare_request.v2";
  EXPECT_EQ(app.call("prepare_brightfold_worker_sandbox", wrong).error(),
            "Contrat de preparation du sandbox Brightfold invalide.");
  // A string in place of the boolean consent is refused. Only the failure is checked, not its
  // sentence.
  Json bad_replace = prepare_request(result, "yes");
  EXPECT_FALSE(app.call("prepare_brightfold_worker_sandbox", bad_replace).ok());
  EXPECT_EQ(app.call("prepare_brightfold_worker_sandbox", prepare_request(Json::object())).error(),
            "Contrat Brightfold non conforme au preflight.");
  EXPECT_FALSE(fs::exists(app.sandbox()));

  // exp edits one pointer inside the experiment, then writes the edited experiment back into a
  // copy of result. The original result stays untouched for the next case.
  auto exp = [&](const std::string& ptr, const std::optional<Json>& v) {
    return mutate(result, "/experiment", mutate(result["experiment"], ptr, v));
  };
  struct Case {
    const char* name;
    Json doc;
    const char* want;
  };
  // Notes on the table below. A bare "bf-" id is accepted, while an 81-byte id (3 + 78) is
  // refused. Whole floats such as 17011.0 are refused like fractional ones, so seeds must be JSON
  // integers. Zero, four and duplicated seeds share one sentence. A single stack and a duplicated
  // key share another. Keys are case sensitive. The short-digest case passes Resign::No so that
  // its 63-character digest stays in place.
  const std::vector<Case> cases = {
      {"no experiment", Json{{"schema", "x"}}, "Experience Brightfold absente."},
      {"protocol not ready", exp("/readiness/protocol_ready", false), "Le protocole Brightfold doit etre pret avant le sandbox."},
      {"bare prefix id", exp("/experiment_id", "bf-"), nullptr},
      {"81-byte id", exp("/experiment_id", "bf-" + std::string(78, 'a')), "Identifiant d'experience Brightfold invalide."},
      {"capital prefix", exp("/experiment_id", "BF-abc"), "Identifiant d'experience Brightfold invalide."},
      {"id with a space", exp("/experiment_id", "bf-a b"), "Identifiant d'experience Brightfold invalide."},
      {"short digest",
       mutate(result, "/experiment", mutate(result["experiment"], "/integrity/digest", std::string(63, 'a'), testkit::Resign::No)),
       "Empreinte d'experience Brightfold absente."},
      {"protocol digest", exp("/protocol_digest", 5), "Empreinte de protocole Brightfold absente."},
      {"no protocol", exp("/protocol", std::nullopt), "Protocole Brightfold absent."},
      {"other starter", exp("/protocol/starter/bundle_sha256", std::string(64, 'a')), "Starter Brightfold non reconnu par le sandbox."},
      {"seeds object", exp("/protocol/seeds", Json::object()), "Seeds publics Brightfold absents."},
      {"float seed", exp("/protocol/seeds", Json::array({17011.5})), "Seed public Brightfold invalide."},
      {"whole float seed", exp("/protocol/seeds", Json::array({17011.0})), "Seed public Brightfold invalide."},
      {"negative seed", exp("/protocol/seeds", Json::array({-1})), "Seed public Brightfold invalide."},
      {"no seed", exp("/protocol/seeds", Json::array()), "Seeds publics Brightfold non bornes."},
      {"seed twice", exp("/protocol/seeds", Json::array({17011, 17011})), "Seeds publics Brightfold non bornes."},
      {"four seeds", exp("/protocol/seeds", Json::array({1, 2, 3, 4})), "Seeds publics Brightfold non bornes."},
      {"stacks object", exp("/candidate_stacks", Json::object()), "Stacks Brightfold absentes."},
      {"started stack", exp("/candidate_stacks/0/execution_started", true), "Une stack Brightfold n'est pas prete pour un workspace."},
      {"unavailable stack", exp("/candidate_stacks/1/available", false), "Une stack Brightfold n'est pas prete pour un workspace."},
      {"case of a key", exp("/candidate_stacks/0/key", "Codex-solo"), "Cle de stack Brightfold invalide."},
      {"one stack", exp("/candidate_stacks", Json::array({result["experiment"]["candidate_stacks"][0]})),
       "Selection de stacks Brightfold invalide."},
      {"key twice", exp("/candidate_stacks/1", result["experiment"]["candidate_stacks"][0]), "Selection de stacks Brightfold invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // batch_input is tested directly here, without the dispatcher, so each case reaches the input
    // checks.
    auto r = batch_input(c.doc);
    // A null want marks a document that must be accepted.
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << r.error();
      continue;
    }
    // ASSERT_FALSE returns from the whole test on failure, so the remaining cases are skipped
    // after the first wrongly accepted document.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // Defaults for what the protocol does not say.
  Json bare = exp("/protocol/benchmark_version", std::nullopt);
  // The four optional protocol fields are removed as well as benchmark_version. This shows that
  // each has a default rather than being required.
  for (const char* k : {"visible_checks", "viewports", "budgets", "permissions"}) bare = mutate(bare, std::string("/experiment/protocol/") + k, std::nullopt, testkit::Resign::No);
  auto in = batch_input(bare);
  ASSERT_TRUE(in.ok()) << in.error();
  // A missing version defaults to "1.0.0-exploratory", missing lists default to empty arrays, and
  // missing budgets and permissions stay null.
  EXPECT_EQ(in->benchmark_version, "1.0.0-exploratory");
  EXPECT_EQ(in->visible_checks, Json::array());
  EXPECT_EQ(in->viewports, Json::array());
  EXPECT_TRUE(in->budgets.is_null());
  EXPECT_TRUE(in->permissions.is_null());
}

TEST(Receipt, ValidatorRefusesMisleadingReceipts) {
  QuotedApp app;
  const Json receipt =
      app.call("prepare_brightfold_worker_sandbox", prepare_request(compile_result(app))).value()["receipt"];
  // A is the shared sentence for any field that misstates the receipt's identity, security or
  // execution state. Counters and blockers have their own sentences.
  const std::string A = "Recu de sandbox Brightfold trompeur ou invalide.";
  struct Case {
    const char* ptr;
    std::optional<Json> value;
    std::string want;
  };
  // In this receipt, workspaces_total is 6 = 2 stacks times 3 seeds. Both 7 and 6.0 are refused,
  // so the counter must be the exact integer product. Setting any security, execution or
  // eligibility flag to true is refused. So is a four-entry blocker list, and so is an object in
  // place of the list.
  const std::vector<Case> cases = {
      {"/schema", Json("veltrano.brightfold_worker_sandbox_receipt.v2"), A},
      {"/batch_id", Json("bfs-abc"), A},
      {"/experiment_digest", Json(std::string(63, 'a')), A},
      {"/starter_bundle_sha256", Json("3a7277567e2ac8e73f49ae26d223e3c794244dd16d10a2c30848d401d08e584e"), A},
      {"/paths_returned", std::nullopt, A},
      {"/security/process_isolation_enforced", Json(true), A},
      {"/security/starter_digest_verified", Json(1), A},
      {"/execution/worker_started", Json(true), A},
      {"/readiness/scientific_eligible", Json(true), A},
      {"/candidate_stacks_total", Json(1), "Compteurs du sandbox Brightfold incoherents."},
      {"/workspaces_total", Json(6.0), "Compteurs du sandbox Brightfold incoherents."},
      {"/workspaces_total", Json(7), "Compteurs du sandbox Brightfold incoherents."},
      {"/readiness/blockers",
       Json::array({"worker_process_not_started", "process_isolation_not_enforced", "network_isolation_not_enforced",
                    "hidden_suite_not_worker_inaccessible"}),
       "Limites du sandbox Brightfold incompletes."},
      {"/readiness/blockers", Json::object(), "Limites du sandbox Brightfold incompletes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ptr);
    // A nullopt value removes the key, which is how the paths_returned case tests a missing field.
    EXPECT_EQ(validate_receipt(mutate(receipt, c.ptr, c.value)).error(), c.want);
  }
  // Extra blockers are allowed; a change that only the digest covers is caught by it.
  Json more = receipt;
  // The direct push leaves the digest stale. Passing the list back through mutate at the same
  // pointer re-signs the receipt, so only the extra blocker is under test.
  more["readiness"]["blockers"].push_back("other");
  EXPECT_TRUE(validate_receipt(mutate(more, "/readiness/blockers", more["readiness"]["blockers"])).ok());
  // With Resign::No, the changed time no longer matches the stored digest. Only the digest check
  // can catch it.
  EXPECT_EQ(validate_receipt(mutate(receipt, "/created_at_ms", Json(1), testkit::Resign::No)).error(),
            "Empreinte du recu sandbox incoherente.");
}

// ---------------------------------------------------------------- hostile table

struct Hostile {
  // Row label, shown through SCOPED_TRACE when a row fails.
  const char* name;
  // Changes the prepared sandbox; `outside` is a folder beside the data directory.
  std::function<void(QuotedApp&, const fs::path& batch, const fs::path& outside)> change;
  // The operation and the sentence it must answer.
  std::function<Result<Json>(QuotedApp&)> operation;
  // A '*' in want matches any text. Only the parts before and after it must match.
  std::string want;  // "" : the operation succeeds
};

// Reads status through the dispatcher. This is the cheapest reader for checking a tampered batch.
Result<Json> status_of(QuotedApp& app) { return app.call("get_brightfold_worker_sandbox_status", Json::object()); }
// Copies into root/copy without naming a stack. On success it returns the stack key so the result
// type matches the other operations.
Result<Json> copy_of(QuotedApp& app) {
  auto r = copy_verified_workspace_for_stack(app, app.root() / "copy", std::nullopt);
  if (!r.ok()) return std::move(r).take_error();
  return Json(r->stack_key);
}

fs::path first_workspace(const fs::path& batch) {
  const Json m = parse_json(read_bytes(batch / "manifest.json")).value();
  return batch / m["runs"][0]["workspace_relative"].get<std::string>();
}

// Recomputes the digest over everything except integrity. The tampered document then passes its
// own digest check, and a deeper check must catch it.
Json resigned(Json doc) {
  doc["integrity"]["digest"] = canonical_sha256_without(doc, {"integrity"});
  return doc;
}

// Each row gets a fresh app with a freshly prepared batch and canaries outside and at the root.
// The row's change is applied, the operation runs, and then nothing outside may differ.
TEST(HostileSandbox, EveryReaderRefusesAndNothingOutsideChanges) {
  const std::vector<Hostile> rows = {
      {"root is a link: status",
       [](QuotedApp& app, const fs::path&, const fs::path& out) {
         // The sandbox folder is replaced by a link into outside. Every reader must refuse rather
         // than follow it. Clear answers with its own sentence.
         fs::remove_all(app.sandbox());
         fs::create_directory_symlink(out, app.sandbox());
       },
       status_of, "Le dossier sandbox est un lien ou un fichier non autorise."},
      {"root is a link: prepare",
       [](QuotedApp& app, const fs::path&, const fs::path& out) {
         fs::remove_all(app.sandbox());
         fs::create_directory_symlink(out, app.sandbox());
       },
       [](QuotedApp& app) { return app.call("prepare_brightfold_worker_sandbox", prepare_request(compile_result(app), true)); },
       "Le dossier sandbox est un lien ou un fichier non autorise."},
      {"root is a link: clear",
       [](QuotedApp& app, const fs::path&, const fs::path& out) {
         fs::remove_all(app.sandbox());
         fs::create_directory_symlink(out, app.sandbox());
       },
       [](QuotedApp& app) { return app.call("clear_brightfold_worker_sandbox", Json::object()); },
       "Le dossier sandbox refuse la suppression de securite."},
      {"root is a link: copy",
       [](QuotedApp& app, const fs::path&, const fs::path& out) {
         fs::remove_all(app.sandbox());
         fs::create_directory_symlink(out, app.sandbox());
       },
       copy_of, "Le dossier sandbox est un lien ou un fichier non autorise."},
      {"workspace entry is a link to identical bytes",
       [](QuotedApp&, const fs::path& batch, const fs::path& out) {
         // The linked file holds the exact starter bytes. A content comparison alone would pass,
         // so only the entry-type check can refuse it.
         write_bytes(out / "game.js", std::string(brightfold::starter_game_js()));
         fs::remove(first_workspace(batch) / "game.js");
         fs::create_symlink(out / "game.js", first_workspace(batch) / "game.js");
       },
       status_of, "Le workspace contient une entree non autorisee."},
      {"extra file", [](QuotedApp&, const fs::path& b, const fs::path&) { write_bytes(first_workspace(b) / "notes.txt", "x"); },
       status_of, "Contenu du workspace Brightfold inattendu."},
      {"sub-folder", [](QuotedApp&, const fs::path& b, const fs::path&) { fs::create_directory(first_workspace(b) / "lib"); },
       copy_of, "Le workspace contient une entree non autorisee."},
      {"edited starter",
       [](QuotedApp&, const fs::path& b, const fs::path&) {
         // Appending one space is enough to change the starter digest for index.html.
         write_bytes(first_workspace(b) / "index.html", read_bytes(first_workspace(b) / "index.html") + " ");
       },
       status_of, "Starter du workspace modifie: index.html."},
      {"contract edited",
       [](QuotedApp&, const fs::path& b, const fs::path&) {
         Json c = parse_json(read_bytes(first_workspace(b) / kRunContractFile)).value();
         c["budgets"] = "more";
         // Written without re-signing, the contract fails its own digest.
         write_bytes(first_workspace(b) / kRunContractFile, write_json_pretty(c));
       },
       status_of, "Empreinte du contrat run sandbox incoherente."},
      {"contract edited and signed again",
       [](QuotedApp&, const fs::path& b, const fs::path&) {
         Json c = parse_json(read_bytes(first_workspace(b) / kRunContractFile)).value();
         c["budgets"] = "more";
         // After re-signing, the contract is self-consistent. It is caught because it no longer
         // matches the workspace digest recorded in the manifest.
         write_bytes(first_workspace(b) / kRunContractFile, write_json_pretty(resigned(c)));
       },
       copy_of, "Empreinte du workspace sandbox incoherente."},
      {"runs swapped and signed again",
       [](QuotedApp& app, const fs::path&, const fs::path&) {
         Json m = parse_json(read_bytes(app.sandbox() / "active.json")).value();
         std::swap(m["runs"][0], m["runs"][1]);
         // The swapped manifest is re-signed, so its own digest holds. It is still refused with
         // the batch digest sentence.
         write_bytes(app.sandbox() / "active.json", write_json_pretty(resigned(m)));
       },
       status_of, "Empreinte du batch sandbox incoherente."},
      {"a run names another run's folder",
       [](QuotedApp& app, const fs::path&, const fs::path&) {
         Json m = parse_json(read_bytes(app.sandbox() / "active.json")).value();
         // Both runs now point at one folder. The contract there names the other run's sandbox id,
         // hence the misleading-contract sentence.
         m["runs"][0]["workspace_relative"] = m["runs"][1]["workspace_relative"];
         write_bytes(app.sandbox() / "active.json", write_json_pretty(resigned(m)));
       },
       status_of, "Contrat du run sandbox trompeur."},
      {"truncated active.json, valid backup",
       [](QuotedApp& app, const fs::path& b, const fs::path&) {
         // active.json is cut to its first 100 bytes, while the backup is the intact manifest.
         write_bytes(app.sandbox() / "active.json.bak", read_bytes(b / "manifest.json"));
         write_bytes(app.sandbox() / "active.json", read_bytes(b / "manifest.json").substr(0, 100));
       },
       [](QuotedApp& app) -> Result<Json> {
         // Status must recover from the backup. It must remove the backup and leave an active.json
         // that parses again.
         auto s = status_of(app);
         if (!s.ok()) return s;
         if (fs::exists(app.sandbox() / "active.json.bak")) return err("backup left");
         return Json(parse_json(read_bytes(app.sandbox() / "active.json")).ok());
       },
       ""},
      {"truncated active.json, invalid backup",
       [](QuotedApp& app, const fs::path& b, const fs::path&) {
         Json m = parse_json(read_bytes(b / "manifest.json")).value();
         // Changing the schema makes the backup invalid too. The error then joins both failures,
         // and '*' covers the parse detail of the truncated file.
         m["schema"] = "other";
         write_bytes(app.sandbox() / "active.json.bak", write_json_pretty(m));
         write_bytes(app.sandbox() / "active.json", read_bytes(b / "manifest.json").substr(0, 100));
       },
       status_of, "Sandbox et backup invalides: Manifeste sandbox invalide: *; Manifeste sandbox Brightfold invalide."},
      {"existing copy target",
       [](QuotedApp& app, const fs::path&, const fs::path&) {
         // A non-empty copy target must be refused. Its mine.txt is checked below for being left
         // intact.
         fs::create_directory(app.root() / "copy");
         write_bytes(app.root() / "copy" / "mine.txt", "mine");
       },
       copy_of, "Le workspace pilote doit etre neuf."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh app per row keeps one row's tampering from leaking into the next.
    QuotedApp app;
    auto prepared = app.call("prepare_brightfold_worker_sandbox", prepare_request(compile_result(app)));
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    const fs::path batch = app.sandbox() / prepared.value()["receipt"]["batch_id"].get<std::string>();
    const fs::path outside = app.root() / "outside";
    fs::create_directories(outside);
    write_bytes(outside / "canary.txt", "outside-canary");
    write_bytes(app.root() / "canary.txt", "root-canary");
    row.change(app, batch, outside);
    // The snapshot is taken after the change, so files the row itself placed in outside are part
    // of the baseline.
    const auto outside_before = all_entries(outside);

    auto r = row.operation(app);
    if (row.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << write_json(r.value());
      // For example, a want of "Sandbox et backup invalides: Manifeste sandbox invalide: *;
      // Manifeste sandbox Brightfold invalide." requires the text before '*' as the prefix and the
      // text after it as the suffix.
      const size_t star = row.want.find('*');
      if (star == std::string::npos) {
        EXPECT_EQ(r.error(), row.want);
      } else {
        EXPECT_EQ(r.error().substr(0, star), row.want.substr(0, star));
        const std::string tail = row.want.substr(star + 1);
        // std::min keeps substr in range when the error is shorter than the expected tail.
        EXPECT_EQ(r.error().substr(r.error().size() - std::min(tail.size(), r.error().size())), tail);
      }
    }
    EXPECT_EQ(read_bytes(outside / "canary.txt"), "outside-canary");
    EXPECT_EQ(read_bytes(app.root() / "canary.txt"), "root-canary");
    // Comparing the full listings catches any file created, removed or renamed inside outside by
    // the operation.
    EXPECT_EQ(all_entries(outside), outside_before);
    // An existing target must keep its content. For any other refused row, the copy must leave no
    // target folder at all.
    if (fs::exists(app.root() / "copy" / "mine.txt")) {
      EXPECT_EQ(read_bytes(app.root() / "copy" / "mine.txt"), "mine");
    } else if (!row.want.empty()) {
      EXPECT_FALSE(fs::exists(app.root() / "copy")) << "a refused copy leaves no target";
    }
  }
}

// ---------------------------------------------------------------- verified copy

TEST(VerifiedCopy, CopiesTheFirstRunOfTheAskedStack) {
  // Stacks are listed claude-solo first with two seeds, so there are four runs. Runs 0 and 1
  // belong to claude-solo, and runs 2 and 3 to codex-solo.
  QuotedApp app;
  auto prepared = app.call("prepare_brightfold_worker_sandbox",
                           prepare_request(compile_result(app, {"claude-solo", "codex-solo"}, 2)));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  const Json& receipt = prepared.value()["receipt"];
  const Json manifest = parse_json(read_bytes(app.sandbox() / "active.json")).value();

  // The parent "a b" is not made beforehand, so the copy must create it. The space in the name
  // also exercises path handling.
  auto first = copy_verified_workspace_for_stack(app, app.root() / "a b" / "first");
  ASSERT_TRUE(first.ok()) << first.error();
  // With no stack named, the copy takes runs[0], which belongs to the first listed stack.
  EXPECT_EQ(first->stack_key, "claude-solo");
  EXPECT_EQ(first->public_seed, manifest["runs"][0]["public_seed"].get<uint64_t>());
  EXPECT_EQ(first->batch_id, receipt["batch_id"]);
  EXPECT_EQ(first->experiment_digest, receipt["experiment_digest"]);
  EXPECT_EQ(first->protocol_digest, receipt["protocol_digest"]);
  const fs::path t = app.root() / "a b" / "first";
  EXPECT_EQ(mode_of(t), 0700u);
  // The copy's digest must equal the one recorded for runs[0], so the copied bytes are exact.
  EXPECT_EQ(workspace_digest(t).value(), manifest["runs"][0]["workspace_digest"]);
  for (const char* f : {"game.js", "index.html", "styles.css", ".veltrano-run-contract.json"}) EXPECT_EQ(mode_of(t / f), 0600u);

  auto codex1 = copy_verified_workspace_for_stack(app, app.root() / "c1", std::string("codex-solo"));
  auto codex2 = copy_verified_workspace_for_stack(app, app.root() / "c2", std::string("codex-solo"));
  ASSERT_TRUE(codex1.ok() && codex2.ok());
  // Naming codex-solo selects its first run, runs[2]. Copying twice yields the same seed and
  // identical contracts.
  EXPECT_EQ(codex1->public_seed, manifest["runs"][2]["public_seed"].get<uint64_t>());
  EXPECT_EQ(codex1->public_seed, codex2->public_seed);
  EXPECT_EQ(read_bytes(app.root() / "c1" / kRunContractFile), read_bytes(app.root() / "c2" / kRunContractFile));

  // An unknown but well-formed key finds no workspace, while a wrongly cased key is refused as
  // invalid. Neither creates its target.
  EXPECT_EQ(copy_verified_workspace_for_stack(app, app.root() / "x", std::string("ollama-local")).error(),
            "Aucun workspace Brightfold n'est disponible pour le pilote.");
  EXPECT_EQ(copy_verified_workspace_for_stack(app, app.root() / "y", std::string("Codex-solo")).error(),
            "Stack du workspace Brightfold invalide.");
  EXPECT_FALSE(fs::exists(app.root() / "x"));
  EXPECT_FALSE(fs::exists(app.root() / "y"));

  ASSERT_TRUE(app.call("clear_brightfold_worker_sandbox", Json::object()).ok());
  // After clearing there is no verified batch left to copy from.
  EXPECT_EQ(copy_verified_workspace_for_stack(app, app.root() / "z").error(),
            "Aucun batch Brightfold verifie n'est disponible.");
}

}  // namespace
}  // namespace torvane::brightfold_sandbox
