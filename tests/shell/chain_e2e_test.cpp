// End to end: the essential journey walked whole in the real window, from a
// fresh data directory and home to the verified proof folder. The hardware
// tools are the recorded outputs of an NVIDIA desktop, the runtime CLI is the
// fake that pulls with live progress and lists what it installed, the
// runtime API is the fake on the runtime's own port (hence the port lock),
// the desktop opener logs what it is asked to open, and the maker's website
// is the fake website over HTTPS on loopback. The test judges what the person
// saw at each step and what left the machine. Window snapshots of the main
// steps are kept as test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_runtime.hpp"
#include "e2e_test_support.hpp"
#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/fake_website.hpp"
#include "lib/json.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;
using torvane::testkit::FakeOllamaCli;
using torvane::testkit::RecordingOpener;

namespace {

bool has(const Json& value, const std::string& needle) {
  return value.is_string() && value.get_ref<const std::string&>().find(needle) != std::string::npos;
}

// The machine key the benchmark record carried.
std::string sent_machine_key(const std::vector<torvane::testkit::FakeRequest>& requests) {
  for (const auto& r : requests)
    if (r.path == "/api/desktop/benchmarks") return Json::parse(r.body, nullptr, false).value("machine_key", std::string());
  return "";
}

// The request's path on the fake website, in the order they came.
std::vector<std::string> paths_of(const std::vector<torvane::testkit::FakeRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

class ChainE2E : public HostTest {
 protected:
  void SetUp() override {
    // The recorded desktop's three models, then whatever the CLI pulls.
    torvane::testkit::write_text(models_file_, "qwen2.5:7b\nllama3.2:latest\nnomic-embed-text:latest\n");
    cli_.set("FAKE_OLLAMA_MODELS_FILE", models_file_.string());
    cli_.set("FAKE_OLLAMA_PULL", "slow");
    tools_.use_fixture(scan_fixture_dir("nvidia_desktop"));
    // The runtime CLI is the pulling fake, not the recorded listing.
    fs::remove(tools_.bin() / "ollama");
    torvane::e2e::prepare_home_with_downloads(home_.path());
    fs::create_directories(exports_);

    site_.script("POST", "/api/compatibility/check", json_answer(200, kNvidiaDesktopVerdict));
    site_.script("POST", "/api/desktop/pair/start",
                 json_answer(200, R"({"ok":true,"code":"CHAIN-1","poll_token":"poll-1","authorize_url":"/desktop/pair?code=CHAIN-1"})"));
    site_.script("POST", "/api/desktop/pair/claim",
                 Answers()
                     .then(json_answer(200, R"({"status":"pending"})"), 2)
                     .then(json_answer(200, R"({"desktop_token":"tok-chain","account_email":"chain@veltrano.test"})")));
    site_.script("POST", "/api/desktop/sync",
                 json_answer(200, R"({"ok":true,"machine":{"id":42,"name":"PC chaine"},"lorekiln_url":"/compte/machines/42"})"));
    site_.script("POST", "/api/desktop/benchmarks", json_answer(200, R"({"ok":true,"benchmark":{"id":7}})"));
    site_.script("POST", "/api/account/machines/42/share", json_answer(200, R"({"ok":true,"share_url":"/rapport/chain-42"})"));
  }

  HostRun run() { return HostTest::run("chain", {exports_.string()}, website_env(site_)); }

  fs::path models_file_ = home_.path() / "runtime-models";
  fs::path exports_ = home_.path() / "exports";
  FakeOllamaCli cli_;
  RecordingOpener opener_;
  // The recorded hardware tools first, then the runtime CLI and the opener,
  // with the system's own directories last for the scripts' interpreters.
  FakeTools tools_{{cli_.path().dir().string(), opener_.path().dir().string(), "/usr/bin", "/bin"}};
  FakeWebsite site_{FakeWebsite::Tls::On};
};

TEST_F(ChainE2E, TheEssentialJourneyFromTheFirstClickToAVerifiedProofFolder) {
  torvane::e2e::LocalRuntime runtime({torvane::e2e::vram_model("qwen3:0.6b")}, false);
  ASSERT_EQ(runtime.error(), "");
  // The runtime's API knows the test model only once the CLI has pulled it.
  runtime->share_store_with_cli(models_file_);

  HostRun r = run();
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  // 1. Analysis: the recorded desktop and the website's verdict; next, the test model.
  const Json& analysis = x["analysis"];
  EXPECT_EQ(analysis["before"]["journey"], Json::parse(R"([["current", "À faire"], ["locked", "En attente"], ["locked", "En attente"]])"));
  EXPECT_EQ(analysis["status"], Json::parse(R"(["Analyse prête : matériel et modèles détectés", "ok"])")) << analysis.dump(2);
  EXPECT_EQ(analysis["gpu"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(analysis["score"], "81/100");
  EXPECT_EQ(analysis["primary"], Json::parse(R"(["Installer le modèle de test", "qwen3:0.6b", "install-test"])"));
  EXPECT_EQ(analysis["journey"][1], Json::parse(R"(["current", "Prochaine action"])"));

  // 2. Install with live progress; the rescan finds the model.
  const Json& install = x["install"];
  EXPECT_EQ(install["offered"][2], "install-test");
  EXPECT_EQ(install["during"]["busy"], true);
  EXPECT_EQ(install["title"], "Modèle installé") << install.dump(2);
  size_t progress = 0;
  for (const auto& line : install["lines"]) progress += line.get<std::string>().rfind("[ollama] pulling", 0) == 0;
  EXPECT_GE(progress, 2u) << "progress drawn while the pull ran: " << install["lines"].dump();
  EXPECT_EQ(install["primary"], Json::parse(R"(["Préparer le benchmark", "qwen3:0.6b", "benchmark-test"])")) << install.dump(2);
  EXPECT_NE(read_file(models_file_).find("qwen3:0.6b"), std::string::npos);

  // 3. One chat answer from the runtime.
  const Json& chat = x["chat"];
  EXPECT_EQ(chat["status"], Json::parse(R"(["Réponse locale reçue", "ok"])")) << chat.dump(2);
  EXPECT_TRUE(has(chat["result"], "La VRAM garde le modele entier pres du GPU.")) << chat["result"];
  EXPECT_TRUE(has(chat["exchanges"], "1 échange")) << chat["exchanges"];

  // 4. The benchmark: prepared by the primary action, started by its own
  // button, run after the native consent.
  const Json& start = x["benchmark_start"];
  EXPECT_EQ(start["prepared"]["model"], "qwen3:0.6b");
  EXPECT_EQ(start["prepared"]["tab"], "tests");
  EXPECT_EQ(start["prepared"]["history"], 0) << "preparing never measures";
  EXPECT_EQ(start["started"][0], "Confirme le benchmark qwen3:0.6b dans la boîte de dialogue système");
  EXPECT_EQ(x["benchmark_consent"]["title"], "Autoriser le benchmark local");
  const Json& bench = x["benchmark"];
  EXPECT_EQ(bench["status"], Json::parse(R"(["Test réussi", "ok"])")) << bench.dump(2);
  EXPECT_EQ(bench["history"], 1);
  EXPECT_EQ(bench["measured"]["model"], "qwen3:0.6b");
  EXPECT_EQ(bench["measured"]["success"], true);
  EXPECT_EQ(bench["measured"]["proof_card"], true);
  ASSERT_TRUE(bench["measured"]["rate"].is_number()) << bench.dump(2);
  const double rate = bench["measured"]["rate"].get<double>();
  EXPECT_GT(rate, 0.0);
  EXPECT_TRUE(has(bench["card"], "Mesuré par Ollama API")) << bench["card"];
  EXPECT_EQ(bench["journey"][1], Json::parse(R"(["complete", "Mesuré"])"));
  EXPECT_EQ(bench["journey"][2], Json::parse(R"(["current", "Prête"])"));

  // 5. The readiness report with the proof card and its digest; the PDF.
  const Json& ready = x["readiness"];
  EXPECT_TRUE(has(ready["box"], "qwen3:0.6b") && has(ready["box"], "tok/s")) << ready["box"];
  EXPECT_TRUE(has(ready["box"], "Carte de preuve Veltrano") || has(ready["box"], "SHA-256 de cohérence")) << ready["box"];
  ASSERT_TRUE(ready["digest_title"].is_string()) << ready.dump(2);
  EXPECT_EQ(ready["digest_title"].get<std::string>().size(), 64u) << ready.dump(2);
  EXPECT_EQ(ready["card_buttons"], Json::parse("[[false, false], [false, false]]"));
  EXPECT_EQ(x["pdf"]["status"], Json::parse(R"(["Rapport PDF prêt : choisis Enregistrer en PDF", "ok"])"));
  EXPECT_TRUE(has(x["pdf"]["print_head"], "Rapport IA locale")) << x["pdf"].dump();
  EXPECT_EQ(x["prints_before"], 0);
  EXPECT_EQ(x["prints"], 1);

  // 6. Pairing, "Sauver compte" twice, "Partager": the proof is kept.
  const Json& account = x["account"];
  EXPECT_EQ(account["paired"]["before"], "non connecté");
  EXPECT_EQ(account["paired"]["status"], Json::parse(R"(["Compte connecté", "ok"])"));
  for (const char* key : {"saved_once", "saved_twice"}) {
    EXPECT_EQ(account[key]["status"][1], "ok") << key << account[key].dump(2);
    EXPECT_EQ(account[key]["share"], true) << key;
    EXPECT_EQ(account[key]["journey"][2], Json::parse(R"(["current", "Prête"])")) << key << ": saving is not sharing";
  }
  const Json& shared = account["shared"];
  EXPECT_EQ(shared["status"], Json::parse(R"(["Rapport partageable créé et URL copiée", "ok"])")) << shared.dump(2);
  EXPECT_EQ(shared["link"], "https://veltrano.example/rapport/chain-42");
  EXPECT_EQ(shared["journey"][2], Json::parse(R"(["complete", "Conservée"])")) << shared.dump(2);

  // What left the machine: exactly one benchmark, carrying the measured one,
  // sent before the share request.
  const auto requests = site_.requests();
  const auto order = paths_of(requests);
  const auto benchmarks = std::count(order.begin(), order.end(), "POST /api/desktop/benchmarks");
  EXPECT_EQ(benchmarks, 1) << Json(order).dump();
  const auto bench_at = std::find(order.begin(), order.end(), "POST /api/desktop/benchmarks");
  const auto share_at = std::find(order.begin(), order.end(), "POST /api/account/machines/42/share");
  ASSERT_NE(share_at, order.end()) << Json(order).dump();
  EXPECT_EQ(std::count(order.begin(), order.end(), "POST /api/account/machines/42/share"), 1);
  ASSERT_NE(bench_at, order.end());
  EXPECT_LT(bench_at - order.begin(), share_at - order.begin()) << Json(order).dump();
  // The account calls in the order they were made: the public manifest read
  // at start-up (unanswered here), then as the person's clicks made them: pairing
  // (two pending claims, then the token); the first "Sauver compte" saves the
  // machine, then the benchmark (which records the machine again first); the
  // second saves the machine only; "Partager" shares.
  std::vector<std::string> account_calls;
  for (const auto& call : order)
    if (call.find(" /api/desktop/") != std::string::npos || call.find(" /api/account/") != std::string::npos) account_calls.push_back(call);
  EXPECT_EQ(Json(account_calls), Json::parse(R"([
    "GET /api/desktop/manifest",
    "POST /api/desktop/pair/start", "POST /api/desktop/pair/claim", "POST /api/desktop/pair/claim", "POST /api/desktop/pair/claim",
    "POST /api/desktop/sync", "POST /api/desktop/sync", "POST /api/desktop/benchmarks",
    "POST /api/desktop/sync",
    "POST /api/account/machines/42/share"])")) << Json(order).dump();
  const Json sent = Json::parse(requests[bench_at - order.begin()].body, nullptr, false);
  ASSERT_TRUE(sent.is_object()) << requests[bench_at - order.begin()].body;
  // The machine goes out as the native scan: the page's own receipt time stays in the page.
  for (const auto& req : requests) {
    if (req.path != "/api/desktop/sync" && req.path != "/api/compatibility/check") continue;
    const Json scan = Json::parse(req.body, nullptr, false);
    ASSERT_TRUE(scan.is_object()) << req.path << ": " << req.body.substr(0, 400);
    EXPECT_EQ(scan["gpu_name"], "NVIDIA GeForce RTX 4070") << req.path;
    EXPECT_EQ(scan["machine_key"], sent_machine_key(requests)) << req.path;
    EXPECT_FALSE(scan.contains("observed_at_ms")) << req.path;
  }
  // Only the nine members of the record: no prompt, no answer, no runtime details.
  std::vector<std::string> members;
  for (const auto& [key, value] : sent["benchmark"].items()) members.push_back(key);
  EXPECT_EQ(Json(members), Json::parse(R"(["backend", "context_tokens", "elapsed_ms", "model_name", "notes", "prompt_type", "proof",
                                           "success", "tokens_per_second"])"));
  EXPECT_EQ(sent["benchmark"]["model_name"], "qwen3:0.6b");
  EXPECT_EQ(sent["benchmark"]["success"], true);
  ASSERT_TRUE(sent["benchmark"]["tokens_per_second"].is_number()) << sent.dump(2);
  EXPECT_DOUBLE_EQ(sent["benchmark"]["tokens_per_second"].get<double>(), rate);
  EXPECT_EQ(sent["benchmark"]["proof"]["schema"], "veltrano.benchmark_proof_envelope.v1") << sent.dump(2);
  EXPECT_FALSE(sent["machine_key"].get<std::string>().empty());
  for (const auto& req : requests) {
    if (req.path == "/api/desktop/sync" || req.path == "/api/desktop/benchmarks" || req.path.rfind("/api/account/", 0) == 0) {
      EXPECT_EQ(req.header("authorization").value_or(""), "Bearer tok-chain") << req.path;
    }
  }

  // 7. A local snapshot saved, then restored: the account link and the kept
  // proof are reset.
  const Json& snap = x["snapshot"];
  EXPECT_EQ(snap["saved"]["status"], Json::parse(R"(["Pack décision sauvegardé localement", "ok"])")) << snap.dump(2);
  EXPECT_TRUE(has(snap["restored"]["listed"], "qwen3:0.6b")) << snap["restored"]["listed"];
  EXPECT_EQ(snap["restored"]["status"], Json::parse(R"(["Snapshot local rechargé", "ok"])")) << snap.dump(2);
  EXPECT_EQ(snap["restored"]["sync"][0], "snapshot local");
  EXPECT_EQ(snap["restored"]["sync"][1], "Snapshot rechargé localement. Vous pouvez resynchroniser le PC pour recréer une machine compte.");
  EXPECT_EQ(snap["restored"]["share"], false);
  EXPECT_TRUE(has(snap["restored"]["benchmark"], "Test réussi") && has(snap["restored"]["benchmark"], "qwen3:0.6b"))
      << "the snapshot's measurement is drawn again: " << snap["restored"]["benchmark"];
  EXPECT_EQ(snap["restored"]["journey"][1], Json::parse(R"(["complete", "Mesuré"])")) << snap.dump(2);
  EXPECT_EQ(snap["restored"]["journey"][2], Json::parse(R"(["current", "Prête"])")) << snap.dump(2);

  // 8. The page memory and the vault: MEMORY.md holds the measured model and rate.
  const Json& memory = x["memory"];
  EXPECT_EQ(memory["memory"]["status"], Json::parse(R"(["Journal Lorekiln prêt", "ok"])")) << memory.dump(2);
  EXPECT_EQ(memory["exported"]["status"], Json::parse(R"(["Vault Obsidian exporté", "ok"])")) << memory.dump(2);
  ASSERT_TRUE(memory["exported"]["path"].is_string()) << memory.dump(2);
  const fs::path vault = memory["exported"]["path"].get<std::string>();
  ASSERT_TRUE(fs::is_regular_file(vault / "MEMORY.md")) << vault;
  const std::string main_note = read_file(vault / "MEMORY.md");
  EXPECT_NE(main_note.find("qwen3:0.6b"), std::string::npos) << main_note.substr(0, 3000);
  // The rate as the page writes a number (no ".0" for a whole one).
  const std::string rate_text = rate == std::floor(rate) ? std::to_string(static_cast<long long>(rate)) : Json(rate).dump();
  EXPECT_NE(main_note.find("## Benchmark qwen3:0.6b"), std::string::npos) << main_note.substr(0, 3000);
  EXPECT_NE(main_note.find("- Débit mesuré: " + rate_text + " tok/s"), std::string::npos) << rate_text << "\n" << main_note.substr(0, 3000);

  // 9. The proof folder exported through the picker and verified from the
  // verify button's file chooser.
  const Json& proof = x["proof"];
  EXPECT_EQ(proof["passport"][1], "ok") << proof.dump(2);
  EXPECT_EQ(proof["confirmation"]["parented_to_main"], true);
  EXPECT_EQ(proof["exported"]["status"], Json::parse(R"(["Dossier de preuve signé, écrit et relu localement.", "ok"])")) << proof.dump(2);
  ASSERT_TRUE(proof["bundle"].is_string() && !proof["bundle"].get<std::string>().empty()) << proof.dump(2);
  EXPECT_EQ(fs::path(proof["bundle"].get<std::string>()).parent_path(), exports_);
  EXPECT_EQ(proof["verified"]["status"], Json::parse(R"(["Dossier de preuve intact. Signature locale Ed25519 valide.", "ok"])"))
      << proof.dump(2);
  EXPECT_EQ(proof["choosers"], 1);
  // The written file is also accepted by the native validator of its producer.
  auto bundle = torvane::parse_json(read_file(proof["bundle"].get<std::string>()));
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto checked = torvane::sorvel_proof_export::verify_bundle(*bundle);
  EXPECT_TRUE(checked.ok()) << (checked.ok() ? "" : checked.error());

  // The browser was asked for the validation page and the shared report.
  std::vector<std::string> opened;
  for (const auto& run : opener_.runs()) opened.push_back(run.substr(run.find('\n') + 1));
  EXPECT_NE(std::find(opened.begin(), opened.end(), "https://veltrano.example/desktop/pair?code=CHAIN-1"), opened.end());
  EXPECT_NE(std::find(opened.begin(), opened.end(), "https://veltrano.example/rapport/chain-42"), opened.end());
  // One chat and one measurement reached the runtime's generation.
  EXPECT_EQ(runtime->requests_to("/api/chat").size(), 2u);

  for (const char* name : {"chain-1-analysis.png", "chain-2-installed.png", "chain-3-chat.png", "chain-4-benchmark.png",
                           "chain-5-readiness.png", "chain-6-shared.png", "chain-6-journey-kept.png", "chain-7-restored.png", "chain-8-vault.png",
                           "chain-proof-exported.png", "chain-9-verified.png"})
    EXPECT_TRUE(png_written(shots_ / name)) << name;
}

}  // namespace
