// End to end: the local Arena of the real page, through the real shell,
// dispatcher and native confirmations, against the fake runtime on its own
// port (127.0.0.1:11434) answering per model: the objective JSON with a
// wrong memory code, the complete answer inside a json code fence after a
// sentence, and prose. The stored run names the fenced answer's model as the
// winner, and no model was downloaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

const char* const kComplete =
    R"({"instruction":"BLEU-47","memory":"RIVIERE-29","calculation":42,"correction":"La VRAM accélère l'inférence locale.","action":"Tester le modèle puis comparer les résultats."})";

class ArenaE2E : public HostTest {};

TEST_F(ArenaE2E, ThreeInstalledModelsAnswerOneAfterTheOtherAndTheStoredRunNamesTheWinner) {
  const std::string wrong_memory = std::string(kComplete).replace(std::string(kComplete).find("RIVIERE-29"), 10, "riviere-29");
  const struct {
    const char* name;
    std::string content;
  } models[] = {
      {"qwen3:0.6b", wrong_memory},
      {"llama3.2:3b", std::string("Voici ma réponse :\n```json\n") + kComplete + "\n```"},
      {"mistral:7b", "La VRAM accélère l'inférence locale ; je conseille de tester puis comparer."},
  };
  std::vector<FakeOllamaModel> answering;
  for (const auto& m : models) {
    answering.push_back(torvane::e2e::vram_model(m.name));
    answering.back().content = m.content;
  }
  torvane::e2e::LocalRuntime runtime(answering, true);
  ASSERT_EQ(runtime.error(), "");

  HostRun r = run("arena");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  EXPECT_EQ(x["start"]["label"], "Lancer Arena · ≤ 3 min") << x["start"].dump();
  ASSERT_EQ(x["natives"].size(), 3u);
  for (const auto& d : x["natives"]) EXPECT_EQ(d["title"], "Autoriser le benchmark local") << d.dump();
  ASSERT_FALSE(x["dialogs"].empty());
  EXPECT_TRUE(x["dialogs"][0]["message"].get<std::string>().starts_with("Lancer la même épreuve sur 3 modèles installés ?"));

  const Json& end = x["end"];
  EXPECT_EQ(end["status"], "Arena terminée: llama3.2:3b gagne") << end.dump();
  EXPECT_EQ(end["protocol"], "veltrano.arena.objective.v1");
  ASSERT_TRUE(end["results"].is_array() && end["results"].size() == 3u) << end.dump();
  EXPECT_EQ(end["results"][0], (Json{{"model", "qwen3:0.6b"}, {"success", true}, {"passed", 5}}));
  EXPECT_EQ(end["results"][1], (Json{{"model", "llama3.2:3b"}, {"success", true}, {"passed", 6}}));
  EXPECT_EQ(end["results"][2], (Json{{"model", "mistral:7b"}, {"success", true}, {"passed", 0}}));
  EXPECT_EQ(x["shot"], true);
  EXPECT_TRUE(png_written(shots_ / "arena-run.png"));

  // One generation per model, each sent the objective prompt whole, and
  // nothing downloaded.
  const auto bodies = runtime->bodies_to("/api/chat");
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& body : bodies) {
    const std::string prompt = body["messages"][0]["content"];
    EXPECT_TRUE(prompt.starts_with("Micro-test objectif Veltrano.")) << prompt;
    EXPECT_EQ(prompt.find("Réponse finale uniquement"), std::string::npos);
  }
  EXPECT_TRUE(runtime->requests_to("/api/pull").empty());
}

}  // namespace
