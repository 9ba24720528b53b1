// End to end: the AI workshop walked whole in the real window with the real
// dispatcher, as a person walks it. Fakes stand where the real programs
// cannot run here: the recorded hardware tools of an NVIDIA desktop, the
// runtime's CLI and its API on its own port (hence the port lock), a Planka
// instance on loopback answering a board in Planka 2's own shape, and the
// `codex` and `hermes` command lines first on PATH. Bubblewrap and Chromium
// run for real. The runtime's model and the fake `codex` both answer the
// game the tests' Brightfold kit derives from the embedded reference, so the
// static, visible and holdout evaluations pass on work nobody hand-wrote.
//
// Checked: each step's badge and status as the person sees them; every
// document the page accepted, accepted again by its native validator (and,
// for the ledger's sources, by the ledger's source contract); the ledger on
// disk, its entry count and event types; the proof folder verified natively;
// what the fake `codex` recorded of its run (a disposable copy of the
// workspace as its working directory, only allow-listed variables); and the
// `security` members of the isolation, pilot, candidate and Arena documents.
// Window snapshots are kept as test artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "brightfold/brightfold.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "capability_router/capability_router.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "e2e_runtime.hpp"
#include "e2e_test_support.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_codex.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/planka_board.hpp"
#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/text.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;
namespace planka = torvane::testkit::planka;

namespace {

// Drives the whole workshop scenario through the host window in one test, then checks its outcome
// from several sides. The fixture stages the fakes before the test: recorded scan tools, a codex_
// fake holding the three candidate files, a hermes_ fake that answers a version probe, and an HTTP
// fake that serves one board route. The test starts a local runtime whose chat reply is the same
// candidate game, runs "workshop" with the board URL, id, key and two folders, and gets back one
// result object. That object is checked in this order: step statuses, badges and dialogs; each
// command's last answer, through its native validator and its ledger source contract; the ledger
// file on disk; the proof bundle; what the fake codex recorded; the security members; and the
// requests that reached the fakes.
const char* kModel = "qwen3:8b";

// Packs the three candidate files into one JSON object under index_html, styles_css and game_js
// and serialises it. model() uses this text as the runtime's chat content, so the model answers
// with the same game that SetUp writes to final_game_ and hands to the fake codex.
std::string candidate_answer(const torvane::testkit::CandidateTexts& game) {
  Json a = Json::object();
  a["index_html"] = game.index_html;
  a["styles_css"] = game.styles_css;
  a["game_js"] = game.game_js;
  return torvane::write_json(a);
}

// Binary mode keeps the bytes unchanged, and trunc replaces any earlier content. Open and write
// errors are neither checked nor reported.
void write_text(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns false for any value that is not a string, so a member of another type fails the
// expectation instead of being searched.
bool contains(const Json& value, const std::string& needle) {
  return value.is_string() && value.get<std::string>().find(needle) != std::string::npos;
}

// Variable names of an `env` listing, one NAME=value a line.
std::set<std::string> variable_names(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream in(listing);
  // Each line is split at its first '='. A line with no '=', or one that starts with '=', is
  // skipped. For example, "A=b=c" yields A, and "=x" yields nothing.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos && eq > 0) names.insert(line.substr(0, eq));
  return names;
}

// Fixture over HostTest. The members below are built before SetUp runs, so the temporary folders
// and fakes exist by the time SetUp configures them.
class WorkshopE2E : public HostTest {
 protected:
  void SetUp() override {
    (void)torvane::command_registry();  // the producers register their ledger contracts with their commands
    // Points the recorded tools at the named scan fixture. The step summaries checked later
    // describe the machine seen through these recordings.
    tools_.use_fixture(scan_fixture_dir("nvidia_desktop"));
    // Both folders must exist before the run: exports_ receives the exported kit, and final_game_
    // is the folder the evaluation step picks.
    fs::create_directories(exports_);
    fs::create_directories(final_game_);
    const auto game = torvane::testkit::candidate_game();
    // The final folder holds the same three files the model and the fake codex produce, so every
    // evaluation in the run judges one game.
    write_text(final_game_ / "index.html", game.index_html);
    write_text(final_game_ / "styles.css", game.styles_css);
    write_text(final_game_ / "game.js", game.game_js);
    // The fake codex gets the "candidate" scenario and the same three files, so its run yields the
    // game the Arena step then evaluates.
    codex_.scenario("candidate");
    codex_.candidate_file("index.html", game.index_html);
    codex_.candidate_file("styles.css", game.styles_css);
    codex_.candidate_file("game.js", game.game_js);
    // hermes_ answers only `hermes --version`. The routed step's summary below expects the text of
    // that reply.
    hermes_.on("hermes", "--version", torvane::testkit::AgentReply("Hermes Agent v0.8.0\n"));
    // The board fake serves a single GET route for the fixed board id. The end of the test asserts
    // it received exactly one request, carrying the API key header.
    planka_.route("GET", std::string("/api/boards/") + planka::kBoardId,
                  torvane::testkit::FakeResponse{.status = 200, .body = planka::board_reply()});
  }
  // Builds the runtime's only model from vram_model, with its family set and its chat content set
  // to candidate_answer. A chat request therefore receives the candidate game as JSON text.
  static torvane::testkit::FakeOllamaModel model() {
    auto m = torvane::e2e::vram_model(kModel);
    m.family = "qwen3";
    m.content = candidate_answer(torvane::testkit::candidate_game());
    return m;
  }
  // The application's data folder under the test's temporary home. The ledger file and the codex
  // runs folder are both resolved below it.
  fs::path data_dir() const { return home_.path() / "data" / "com.veltrano.localtorvane"; }

  // The recorded tools first, then the system's own: bubblewrap, Chromium
  // and the shell run for real.
  FakeTools tools_{{"/usr/bin", "/bin"}};
  TempDir work_{"torvane-workshop-files"};
  // Declared after work_, so work_.path() is ready when these two paths are computed; moving these
  // members above work_ would read an unbuilt member.
  fs::path exports_ = work_.path() / "exports";
  fs::path final_game_ = work_.path() / "final-game";
  torvane::testkit::FakeCodex codex_;
  torvane::testkit::FakeAgentCli hermes_;
  torvane::testkit::FakeHttpServer planka_;
};

TEST_F(WorkshopE2E, FromAPlankaCardToASignedLedgeredExportedResultThenTheStackArena) {
  // Skips instead of failing when bubblewrap cannot isolate or no system Chromium exists, because
  // both run for real in this test.
  if (auto missing = torvane::testkit::bwrap_missing_facility()) GTEST_SKIP() << "bubblewrap cannot isolate here: " << *missing;
  if (!fs::exists("/usr/bin/chromium") && !fs::exists("/usr/bin/chromium-browser"))
    GTEST_SKIP() << "no system Chromium (apt-get install chromium)";
  torvane::e2e::LocalRuntime runtime({model()}, true);
  ASSERT_EQ(runtime.error(), "");
  // A model takes time to write a game; the run records that time and never
  // takes a zero for a real generation.
  runtime->tweak("/api/chat", [](torvane::testkit::FakeResponse& r) { r.delay_before_headers = std::chrono::milliseconds(200); });
  // Scenario arguments in this order: board URL, board id, API key, exports folder, final-game
  // folder.
  HostRun r = run("workshop", {planka_.url(), planka::kBoardId, planka::kApiKey, exports_.string(), final_game_.string()});
  // The result, or the raw output when no result was parsed, is saved before the pass assertion. A
  // failed run therefore still leaves its artefact.
  write_text(shots_ / "workshop-result.json", r.result.is_null() ? r.out : r.result.dump(1));
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  // Maps each command name to the last answer it gave during the run. Most of the native checks
  // below read from it.
  const Json& last = x["answers"]["last"];
  // Only the maker's website, which no test here serves, may have failed.
  for (const Json& failed : x["answers"]["failed"]) {
    EXPECT_TRUE(contains(failed["error"], "Could not resolve host: veltrano.example")) << failed.dump();
  }

  // ---- each step as the person sees it ----
  const struct {
    const char* step;
    const char* status;
  } statuses[] = {
      {"composed", "Plan Dorudevir prêt pour validation humaine"},
      {"suite", "Suite cachée scellée localement"},
      {"experiment", "Expérience Brightfold prête, sans exécution"},
      {"workspaces", "Workspaces Brightfold préparés"},
      {"isolation", "Canari d'isolation Brightfold vérifié"},
      {"chromium", "Chromium isolé vérifié"},
      {"pilot", "Pilote isolé Brightfold vérifié"},
      {"candidate", "Gameplay visible et holdout de qwen3:8b vérifiés sans réseau"},
      {"codex", "Pilote Codex vérifié dans Dorudevir Arena"},
  };
  // Compares the whole pair, so a right message with a "warn" level still fails.
  for (const auto& s : statuses) {
    EXPECT_EQ(x[s.step]["status"], Json::array({s.status, "ok"})) << s.step << ": " << x[s.step].dump(1);
  }
  EXPECT_EQ(x["board"]["status"], Json::array({"Board observé : 5 carte(s), aucune écriture", "ok"})) << x["board"].dump(1);
  EXPECT_EQ(x["routed"]["status"], Json::array({"Capability Router : proposition complète", "ok"})) << x["routed"].dump(1);

  // The badges, and what each summary says of the run behind it.
  const struct {
    const char* step;
    const char* badge;
    const char* summary;  // a regular expression over the box's text
  } views[] = {
      {"board", "2 prêtes · lecture seule", "Colonnes6Cartes5Prêtes agent2.*Ajouter le mode sombre planka:\\d+contrat complet"},
      {"composed", "prêt pour validation", "^ws-[0-9a-f]{24}Équilibrée · plan uniquement · gate humaine obligatoire"},
      {"routed", "proposition complète",
       "Générale · simulation uniquement.*Codex CLI · Linux Linux · 0\\.46\\.0 détectéHermes Agent · Linux Linux · v0\\.8\\.0 "
       "détecté.*qwen3:8b · Ollama natif Ollama natif détecté"},
      {"suite", "scellée localement", "^hs-[0-9a-f]{24}5 seeds privés · 5 familles de checks"},
      {"experiment", "exploratoire prêt",
       "^bf-[0-9a-f]{24}vorure-dizo-v1 · 3 seed\\(s\\) · starter scellé.*Codex CLI seulExécutant : Codex CLI · Linux.*"
       "protocole attribuéModèle Ollama localExécutant : qwen3:8b · Ollama natif.*protocole attribué"},
      {"workspaces", "workspaces vérifiés", "^6 espaces frais liés au préflight2 stacks × 3 seeds publics"},
      {"isolation", "canari isolé vérifié", "^Bubblewrap Linux · canari réussi.*bubblewrap 0\\.8"},
      {"chromium", "Chromium vérifié", "^Chromium headless démarre dans Linuxinstallation système · canari \\d+ ms · réseau isolé"},
      {"pilot", "transport isolé vérifié", "^Worker de référence réussi · évaluateur indépendant 6/6linux-bwrap-native"},
      {"candidate", "holdout vérifié",
       "^qwen3:8b · visible 39/39 · holdout 5/5Ollama natif · génération \\d+\\.\\d s.*3 captures vérifiées.*5 seeds absents du prompt"},
      {"codex", "pilote Codex vérifié", "^Codex CLI · Linux · Vorure Dizo exécuté.*Structure7/7.*Gameplay39/39"},
      {"review", "accepté pour comparaison", "^Accepté pour comparaison.*Comparaison autoriséeLivraison interditeGagnant non déclaré"},
  };
  // A missing or non-string box becomes "", so the regex check fails with the step name instead of
  // throwing on the conversion.
  for (const auto& v : views) {
    EXPECT_EQ(x[v.step]["badge"], v.badge) << v.step << ": " << x[v.step].dump(1);
    const std::string box = x[v.step]["box"].is_string() ? x[v.step]["box"].get<std::string>() : "";
    EXPECT_TRUE(std::regex_search(box, std::regex(v.summary))) << v.step << ": " << box;
  }
  // After submission the private context and the API key fields must be empty, as the stream
  // messages state.
  EXPECT_EQ(x["composed"]["context"], "") << "the private context leaves the form";
  EXPECT_EQ(x["board"]["key"], "") << "the API key leaves the form";
  EXPECT_EQ(x["experiment"]["models"], Json::array({"local-model:ollama_native:qwen3:8b"}));
  EXPECT_EQ(x["candidate"]["summary"], "6/6 étapes vérifiées");
  EXPECT_EQ(x["codex"]["before"]["badge"], "2 prérequis") << x["codex"]["before"].dump();
  EXPECT_EQ(x["codex"]["choices"], Json::array({"codex-cli:linux_native"}));
  // Both consent boxes must be unchecked again after the run, so the next run has to ask for
  // consent again.
  EXPECT_EQ(x["codex"]["consents"], Json::array({false, false})) << "each run asks its consents again";

  // The page's own confirmations, then the native ones, as the person read them.
  std::vector<std::string> asked;
  // Only the first 40 characters of each dialog are compared, but their order and count must match
  // exactly: three dialogs, pilot first.
  for (const Json& d : x["dialogs"]) asked.push_back(d["message"].get<std::string>().substr(0, 40));
  EXPECT_EQ(asked, (std::vector<std::string>{"Lancer le pilote technique Brightfold ?\n", "Lancer qwen3:8b comme candidat Brightfol",
                                              "Lancer le pilote Codex CLI ?\n\nCe run peu"}));
  EXPECT_EQ(x["proof"]["confirmation"]["title"], "Exporter le dossier de preuve Veltrano");
  // The nine ledger entries named here match the nine sources listed below, which are appended
  // before the export; the three Stack Arena documents come later.
  EXPECT_TRUE(contains(x["proof"]["confirmation"]["text"], "9 entree(s) Evidence Ledger")) << x["proof"]["confirmation"].dump();
  EXPECT_EQ(x["proof"]["confirmation"]["parented_to_main"], true);
  EXPECT_EQ(x["evaluation"]["confirmation"]["title"], "Evaluer cet artefact Brightfold ?");
  EXPECT_EQ(x["evaluation"]["confirmation"]["parented_to_main"], true);
  EXPECT_EQ(x["evaluation"]["picker"]["title"], "Choisir le dossier final: index.html, styles.css et game.js");
  EXPECT_EQ(x["kit"]["picker"]["title"], "Choisir le dossier parent du kit Brightfold");

  // The Stack Arena, to its compass.
  EXPECT_EQ(x["arrangement"]["status"], Json::array({"Arrangement Brightfold scellé sans lancer les IA", "ok"})) << x["arrangement"].dump(1);
  EXPECT_EQ(x["arrangement"]["badge"], "arrangement scellé");
  EXPECT_EQ(x["kit"]["view"]["badge"], "kit exporté") << x["kit"].dump(1);
  // The kit's folder name comes from the export command's own answer. It is then checked both in
  // the visible status text and as a real directory under exports_.
  const Json& kit = last["export_brightfold_stack_starter"];
  ASSERT_TRUE(kit.contains("folder_name")) << kit.dump();
  EXPECT_EQ(x["kit"]["view"]["status"], Json::array({"Kit " + kit["folder_name"].get<std::string>() + " exporté", "ok"}));
  EXPECT_TRUE(fs::is_directory(exports_ / kit["folder_name"].get<std::string>())) << kit.dump();
  EXPECT_EQ(x["evaluation"]["view"]["status"], Json::array({"Run validé : 51/51 checks", "ok"})) << x["evaluation"].dump(1);
  EXPECT_EQ(x["evaluation"]["view"]["badge"], "1 tentative · construction");
  EXPECT_TRUE(contains(x["evaluation"]["view"]["runs"], "Accepté · 51/51 checks")) << x["evaluation"]["view"]["runs"];
  EXPECT_TRUE(contains(x["evaluation"]["view"]["scoreboard"], "1/3 runs acceptés · 1 tentative(s)100% objectif"));
  // The compass status is "warn", not "ok": one evaluated arrangement gives too little evidence,
  // and the compass answer states why.
  EXPECT_EQ(x["compass"]["status"], Json::array({"Boussole compilée : preuves mensuelles encore insuffisantes", "warn"}));
  EXPECT_EQ(x["compass"]["badge"], "0/2 éligible(s)");
  EXPECT_EQ(last["compile_brightfold_stack_compass"]["status"], "needs_two_monthly_arrangements")
      << last["compile_brightfold_stack_compass"].dump().substr(0, 300);

  // ---- every document the page accepted, accepted natively ----
  using torvane::Status;
  // Turns a Status into "ok" or its error text, so a failing EXPECT_EQ prints the validator's
  // sentence.
  const auto ok = [](const Status& s) { return s.ok() ? std::string("ok") : s.error(); };
  ASSERT_TRUE(last.is_object()) << x["answers"].dump(1);
  // Every command must have answered at least once. The lookups that follow assume these keys
  // exist in last.
  for (const char* command : {"observe_planka_board", "compile_work_card", "route_dorudevir_capabilities",
                              "seal_brightfold_hidden_suite", "compile_brightfold_experiment",
                              "prepare_brightfold_worker_sandbox", "probe_brightfold_isolation", "probe_brightfold_runtime",
                              "run_brightfold_reference_pilot", "run_brightfold_ollama_candidate",
                              "run_dorudevir_arena_codex_pilot", "record_dorudevir_human_review",
                              "compile_brightfold_stack_plan", "export_brightfold_stack_starter",
                              "evaluate_brightfold_stack_artifact", "compile_brightfold_stack_scoreboard",
                              "compile_brightfold_stack_compass", "export_sorvel_proof_bundle", "verify_sorvel_proof_bundle"}) {
    EXPECT_TRUE(last.contains(command)) << command << " never answered: " << last.dump().substr(0, 400);
  }
  const Json& compile = last["compile_brightfold_experiment"];
  const Json& isolation = last["probe_brightfold_isolation"];
  const Json& pilot = last["run_brightfold_reference_pilot"];
  const Json& candidate = last["run_brightfold_ollama_candidate"];
  const Json& arena = last["run_dorudevir_arena_codex_pilot"];
  const Json& review = last["record_dorudevir_human_review"];
  EXPECT_EQ(ok(torvane::dorudevir_composer::validate_dorudevir_plan(last["compile_work_card"]["plan"])), "ok");
  EXPECT_EQ(ok(torvane::capability_router::validate_capability_router_result(last["route_dorudevir_capabilities"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_vault::validate_hidden_suite_receipt(last["seal_brightfold_hidden_suite"]["receipt"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold::validate_brightfold_result(compile)), "ok");
  EXPECT_EQ(ok(torvane::brightfold_sandbox::validate_receipt(last["prepare_brightfold_worker_sandbox"]["receipt"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_isolation::validate_brightfold_isolation_result(isolation)), "ok");
  EXPECT_EQ(ok(torvane::brightfold_runtime::validate_brightfold_runtime_result(last["probe_brightfold_runtime"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_runner::validate_brightfold_reference_pilot_result(pilot)), "ok");
  EXPECT_EQ(ok(torvane::brightfold_candidate::validate_brightfold_ollama_candidate_result(candidate)), "ok");
  EXPECT_EQ(ok(torvane::dorudevir_arena::validate_dorudevir_arena_result(arena)), "ok");
  EXPECT_EQ(ok(torvane::dorudevir_review::validate_dorudevir_human_review_result(review)), "ok");
  EXPECT_EQ(ok(torvane::brightfold_stack_arena::validate_stack_plan(last["compile_brightfold_stack_plan"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_stack_arena::validate_stack_run_result(last["evaluate_brightfold_stack_artifact"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_stack_arena::validate_stack_scoreboard(last["compile_brightfold_stack_scoreboard"])), "ok");
  EXPECT_EQ(ok(torvane::brightfold_stack_compass::validate_brightfold_stack_compass(last["compile_brightfold_stack_compass"])), "ok");

  // The ledger's sources, each through its type's source contract.
  const std::vector<std::pair<std::string, Json>> sources = {
      {"board_observed", last["observe_planka_board"]},
      {"dorudevir_compiled", last["compile_work_card"]["plan"]},
      {"capability_routing_proposed", last["route_dorudevir_capabilities"]},
      {"brightfold_experiment_compiled", compile},
      {"brightfold_isolation_probed", isolation},
      {"brightfold_reference_pilot_verified", pilot},
      {"brightfold_ollama_candidate_verified", candidate},
      {"dorudevir_arena_codex_pilot_verified", arena},
      {"dorudevir_human_review_recorded", review},
  };
  for (const auto& [type, doc] : sources) {
    auto contract = torvane::evidence_ledger::source_contract(type, doc);
    EXPECT_TRUE(contract.ok()) << type << ": " << (contract.ok() ? "" : contract.error());
  }

  // ---- the ledger on disk ----
  std::vector<std::string> appended;
  // Each appended entry must have its selected type equal to its type and an "ok" status level.
  // Their count must equal the nine sources.
  for (const Json& a : x["ledger"]["appended"]) {
    appended.push_back(a["type"]);
    EXPECT_EQ(a["selected"], a["type"]) << a.dump();
    EXPECT_EQ(a["status"][1], "ok") << a.dump();
  }
  EXPECT_EQ(appended.size(), sources.size());
  // The Stack Arena's documents, appended after the proof folder.
  const std::vector<std::pair<std::string, Json>> stack_sources = {
      {"brightfold_stack_run_verified", last["evaluate_brightfold_stack_artifact"]},
      {"brightfold_stack_scoreboard_compiled", last["compile_brightfold_stack_scoreboard"]},
      {"brightfold_stack_compass_compiled", last["compile_brightfold_stack_compass"]},
  };
  for (const Json& a : x["stack_ledger"]["appended"]) {
    EXPECT_EQ(a["selected"], a["type"]) << a.dump();
    EXPECT_EQ(a["status"][1], "ok") << a.dump();
  }
  // 12 proofs is the 9 workshop sources plus the 3 Stack Arena documents, on one chain that still
  // verifies.
  EXPECT_EQ(x["stack_ledger"]["badge"], "12 preuves · chaîne valide") << x["stack_ledger"].dump(1);
  // Reads the ledger straight from the data folder and verifies its chain natively, independent of
  // what the page reported.
  auto ledger = torvane::evidence_ledger::read_ledger_at(data_dir() / "evidence-ledger-v1.json");
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  EXPECT_EQ(ok(torvane::evidence_ledger::verify_ledger(*ledger)), "ok");
  std::vector<std::string> types;
  auto all_sources = sources;
  all_sources.insert(all_sources.end(), stack_sources.begin(), stack_sources.end());
  // The 12 types are distinct, so the inner loop matches at most one source per entry. A match
  // must carry that document's canonical SHA-256.
  for (const Json& entry : (*ledger)["entries"]) {
    types.push_back(entry["event_type"]);
    // Each entry names the very document the page held.
    for (const auto& [type, doc] : all_sources) {
      if (type == entry["event_type"]) {
        EXPECT_EQ(entry["evidence"]["source_document_sha256"], torvane::canonical_sha256(doc)) << type;
      }
    }
  }
  std::vector<std::string> wanted;
  for (const auto& [type, doc] : all_sources) wanted.push_back(type);
  // Exact sequence equality: a missing, extra, duplicated or reordered entry fails here.
  EXPECT_EQ(types, wanted);

  // ---- the proof folder ----
  const Json& proof = x["proof"];
  EXPECT_EQ(proof["verified"]["status"], Json::array({"Dossier de preuve intact. Signature locale Ed25519 valide.", "ok"}))
      << proof.dump(1);
  // The page must have opened its folder chooser once for the export.
  EXPECT_EQ(proof["choosers"], 1);
  ASSERT_TRUE(proof["bundle"].is_string() && fs::exists(proof["bundle"].get<std::string>())) << proof.dump(1);
  {
    // Re-reads the exported bundle from disk and verifies it natively, rather than trusting the
    // page's "verified" status.
    auto bundle = torvane::parse_json(torvane::e2e::read_file(proof["bundle"].get<std::string>()));
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    auto verified = torvane::sorvel_proof_export::verify_bundle(*bundle);
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ((*verified)["valid"], true);
    // The bundle holds 9 entries, not 12, because it was exported before the Stack Arena documents
    // were appended.
    EXPECT_EQ((*verified)["ledger_entries"], sources.size());
    EXPECT_EQ((*verified)["ledger_sha256"], last["verify_sorvel_proof_bundle"]["ledger_sha256"]);
  }

  // ---- what the fake codex saw ----
  const fs::path cwd = torvane::trim(codex_.recorded("cwd"));
  const fs::path runs = data_dir() / "dorudevir-arena-codex-runs-v1";
  // The working directory must be a folder named "workspace" two levels below the codex runs
  // folder, and it must be gone after the run.
  EXPECT_EQ(cwd.parent_path().parent_path(), runs) << cwd;
  EXPECT_EQ(cwd.filename(), "workspace") << cwd;
  EXPECT_FALSE(fs::exists(cwd)) << "the disposable copy outlived the run: " << cwd;
  const std::set<std::string> allowed = {"PATH", "HOME", "USER", "TERM", "LANG", "SHELL", "LC_ALL", "TMPDIR", "LOGNAME",
                                         "LC_CTYPE", "CODEX_HOME", "SSL_CERT_DIR", "SSL_CERT_FILE", "CURL_CA_BUNDLE",
                                         "XDG_CONFIG_HOME", "NIX_SSL_CERT_FILE", "NO_COLOR",
                                         "PWD"};  // PWD: set by the fake's own shell
  const std::string args = codex_.recorded("args");
  // Arguments are recorded one per line, each followed by a newline. The final "-" matches the
  // task arriving on standard input, which is checked next.
  EXPECT_EQ(args, "exec\n--sandbox\nworkspace-write\n--ephemeral\n--ignore-user-config\n--ignore-rules\n--skip-git-repo-check\n"
                  "--json\n--cd\n.\n-\n");
  EXPECT_FALSE(codex_.recorded("stdin").empty()) << "the task reaches codex on its standard input";
  const auto seen = variable_names(codex_.recorded("env"));
  // Every variable the fake saw must be on the allow-list, and the four named below must actually
  // be present.
  for (const auto& name : seen) EXPECT_TRUE(allowed.count(name)) << name << " reached codex";
  for (const char* name : {"PATH", "HOME", "CODEX_HOME", "NO_COLOR"}) EXPECT_TRUE(seen.count(name)) << name;
  // What the program itself runs with stays out: its display, its data
  // folder, the test's own settings.
  for (const char* name : {"DISPLAY", "XDG_DATA_HOME", "XDG_CACHE_HOME", "FAKE_OLLAMA_MODELS", "FAKE_SCAN_FIXTURES"})
    EXPECT_FALSE(seen.count(name)) << name << " reached codex";

  // ---- the security members, as the documents must state them ----
  EXPECT_EQ(isolation["security"], Json::parse(R"({"canary_command_succeeded": true, "credentials_read": false,
    "hidden_suite_contents_returned": false, "paths_returned": false, "probe_attempted": true,
    "source_repository_mounted": false, "worker_command_executed": false, "worker_started": false})"));
  EXPECT_EQ(pilot["security"], Json::parse(R"({"credentials_read": false, "hidden_suite_mounted": false,
    "host_root_hidden": true, "host_sentinel_unchanged": true, "mount_namespace_enforced": true,
    "network_namespace_enforced": true, "paths_returned": false, "pid_namespace_enforced": true,
    "process_isolation_enforced": true, "raw_worker_output_returned": false, "source_repository_mounted": false,
    "temporary_workspace_removed": true})"));
  EXPECT_EQ(candidate["security"], Json::parse(R"({"candidate_filesystem_context_supplied": false,
    "candidate_received_public_prompt_only": true, "candidate_tool_access": false, "credentials_read_by_veltrano": false,
    "evaluator_process_isolated": true, "external_network_requested": false, "generated_code_executed": true,
    "hidden_observations_returned": false, "hidden_seed_material_available_before_submission": false,
    "hidden_seed_runtime_inputs_used": true, "hidden_suite_mounted": false, "loopback_ollama_requested": true,
    "paths_returned": false, "raw_model_output_persisted": false, "raw_model_output_returned": false,
    "source_repository_mounted": false, "temporary_workspace_removed": true})"));
  EXPECT_EQ(arena["security"], Json::parse(R"({"board_written": false, "credentials_read_by_veltrano": false,
    "environment_allowlist_applied": true, "evaluator_process_isolated": true, "generated_code_executed": true,
    "hidden_suite_mounted": false, "hidden_suite_used": false, "host_read_scope_controlled_by_vendor_cli_sandbox": true,
    "host_read_scope_independently_verified": false, "merged": false, "original_repository_modified": false,
    "original_repository_mounted": false, "paths_returned": false, "public_benchmark_prompt_only": true,
    "published": false, "raw_cli_output_persisted": false, "raw_cli_output_returned": false,
    "temporary_workspace_removed": true, "vendor_cli_auth_status_inspected": false,
    "vendor_cli_network_allowed_by_consent": true})"));

  // ---- what left the machine, and the snapshots ----
  ASSERT_EQ(planka_.requests().size(), 1u);
  // The one board request must carry exactly the API key given to the scenario, in the x-api-key
  // header.
  EXPECT_EQ(planka_.requests()[0].header("x-api-key"), std::optional<std::string>(planka::kApiKey));
  // Exactly one chat request: the candidate game was generated once, and the 200 ms delay set
  // earlier applies to it.
  EXPECT_EQ(runtime->requests_to("/api/chat").size(), 1u);
  // Seven snapshots, each a PNG actually written under shots_.
  ASSERT_EQ(x["shots"].size(), 7u);
  for (const Json& name : x["shots"]) EXPECT_TRUE(png_written(shots_ / name.get<std::string>())) << name;
}

}  // namespace
