// End to end: the local benchmark of the real page, through the real shell,
// dispatcher and native confirmation, against the fake runtime on its own
// port (127.0.0.1:11434, which reports the model held in GPU memory once it
// has answered) and the fake runtime CLI listing the model. The first
// confirmation is refused and records nothing; the second is accepted and
// records one exact, standard measurement; its proof card, downloaded as a
// person would, verifies with the native digest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e_runtime.hpp"
#include "e2e_test_support.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

class BenchmarkE2E : public HostTest {};

TEST_F(BenchmarkE2E, ARefusedConsentRecordsNothingAnAcceptedOneRecordsAStandardMeasurementWhoseCardVerifies) {
  torvane::e2e::LocalRuntime runtime({torvane::e2e::vram_model("qwen3:0.6b")}, true);
  ASSERT_EQ(runtime.error(), "");

  prepare_home_with_downloads(home_.path());
  HostRun r = run("benchmark");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  EXPECT_EQ(x["panel"]["visible"], true);
  EXPECT_EQ(x["panel"]["view"]["button"][0], "Tester · 45 s") << x["panel"].dump();
  EXPECT_EQ(x["first_start"]["status"][0], "Confirme le benchmark qwen3:0.6b dans la boîte de dialogue système");
  EXPECT_EQ(x["first_start"]["result"], "En attente de la confirmation système native...");

  // The native confirmation, as shown both times.
  for (const char* key : {"refused_dialog", "accepted_dialog"}) {
    const Json& d = x[key];
    EXPECT_EQ(d["title"], "Autoriser le benchmark local") << key;
    EXPECT_EQ(d["parented_to_main"], true) << key;
    EXPECT_NE(d["text"].get<std::string>().find("Modèle : qwen3:0.6b"), std::string::npos) << d.dump();
    bool confirm = false, cancel = false;
    for (const auto& label : d["buttons"]) {
      confirm |= label == "Lancer le test";
      cancel |= label == "Annuler";
    }
    EXPECT_TRUE(confirm && cancel) << d.dump();
  }

  const Json& refused = x["refused"];
  EXPECT_EQ(refused["view"]["status"], Json::array({"Benchmark annulé dans la boîte de dialogue système", "warn"}));
  EXPECT_EQ(refused["view"]["history"], 0) << "a refusal records nothing";
  EXPECT_EQ(refused["view"]["result"], "Lance un test court pour obtenir une mesure locale approximative.");

  const Json& measured = x["measured"];
  EXPECT_EQ(measured["view"]["status"], Json::array({"Test réussi", "ok"})) << measured.dump();
  EXPECT_EQ(measured["view"]["history"], 1);
  const Json& entry = measured["entry"];
  EXPECT_EQ(entry["model"], "qwen3:0.6b");
  EXPECT_EQ(entry["success"], true);
  EXPECT_EQ(entry["measurement_source"], "ollama_api");
  EXPECT_EQ(entry["runtime"], "native");
  EXPECT_EQ(entry["runtime_processor"], "gpu");
  EXPECT_EQ(entry["runtime_evidence_source"], "ollama_api_ps");
  EXPECT_EQ(entry["standard_comparison"], true) << entry.dump();
  EXPECT_EQ(entry["blockers"], Json::array());
  EXPECT_FALSE(entry["ollama_version"].get<std::string>().empty());
  EXPECT_EQ(entry["card"], true);
  EXPECT_EQ(measured["proof_state"], "Prête");
  EXPECT_EQ(x["shot"], true);
  EXPECT_TRUE(png_written(shots_ / "benchmark-measured.png"));

  // One generation only: the refused run never reached the runtime, and
  // nothing was downloaded.
  EXPECT_EQ(runtime->requests_to("/api/chat").size(), 1u);
  EXPECT_TRUE(runtime->requests_to("/api/pull").empty());

  EXPECT_EQ(x["download"]["status"], Json::array({"Carte de preuve JSON téléchargée", "ok"})) << x["download"].dump();
  ASSERT_TRUE(x["card"].is_string()) << "no card in the Downloads folder\n" << describe(r);
  auto card = torvane::parse_json(x["card"].get<std::string>());
  ASSERT_TRUE(card.ok()) << card.error();
  const std::string& text = x["card"].get_ref<const std::string&>();
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"veltrano.proof_card.v1\",\n") && text.ends_with("\n}\n"))
      << "indented by two spaces, one final line feed";
  EXPECT_EQ((*card)["schema"], "veltrano.proof_card.v1");
  EXPECT_EQ((*card)["badge"]["key"], "standard_measured");
  EXPECT_TRUE(torvane::integrity_matches(*card, true)) << "the page's SHA-256 is the native canonical digest";
  Json edited = *card;
  edited["measurement"]["tokens_per_second"] = 1.0;
  EXPECT_FALSE(torvane::integrity_matches(edited, true));
}

}  // namespace
