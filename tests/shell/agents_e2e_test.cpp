// End to end: the agent panels in the real window with the real dispatcher.
// The hardware tools are recorded fakes first on PATH (an NVIDIA desktop);
// a saved diagnosis with an aliased model and a model in both runtimes is
// reloaded; the page's own payload opens the real loopback MCP server, which
// serves the page's passport to the page's token only; the page's frozen
// model list opens the real action lane. Window snapshots are kept as test
// artefacts (test-artifacts/ in the build tree, or $TORVANE_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_test_support.hpp"
#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/planka_board.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using namespace torvane::e2e;

namespace {

bool contains(const Json& value, const std::string& needle) {
  return value.is_string() && value.get<std::string>().find(needle) != std::string::npos;
}

class AgentsE2E : public NvidiaDesktopTest {};

TEST_F(AgentsE2E, ThePagesPayloadOpensTheRealServerAndItsFrozenModelsOpenTheRealLane) {
  HostRun r = run("agents");
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  EXPECT_EQ(x["bridge_before"], Json::parse(R"(["prête à préparer", ["startLocalCapabilityBridgeBtn"]])")) << x["bridge_before"];
  const Json& bridge = x["bridge"];
  EXPECT_EQ(bridge["status"], Json::parse(R"(["Serveur MCP local actif pour 15 minutes", "ok"])")) << bridge.dump(2);
  EXPECT_EQ(bridge["state"], "active · 15 min");
  ASSERT_TRUE(bridge["token"].is_string() && bridge["token"].get<std::string>().size() >= 32) << bridge.dump(2);
  const std::string token = bridge["token"];
  EXPECT_FALSE(contains(bridge["config"], token));
  EXPECT_FALSE(contains(bridge["storage"], token));

  // The server answers the passport the page generated, to that token only.
  const Json& served = x["served"];
  ASSERT_EQ(served["status"], 200) << served.dump(2);
  EXPECT_EQ(served["status_without_token"], 401);
  Json passport = Json::parse(served["body"].get<std::string>(), nullptr, false);
  Json page_passport = Json::parse(bridge["passport"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(passport.is_object() && page_passport.is_object()) << served.dump(2);
  EXPECT_EQ(passport["schema"], "veltrano.ai_capability_passport.v1");
  EXPECT_EQ(passport["integrity"]["digest"], page_passport["integrity"]["digest"]);
  EXPECT_TRUE(contains(bridge["box"], passport["integrity"]["digest"].get<std::string>().substr(0, 16))) << bridge["box"];

  // The lane: the page froze four models (the alias merged into its
  // installed entry, the WSL copy kept apart, the verdict's model not
  // installed) and no report, and the real command accepted them.
  EXPECT_EQ(x["lane_before"], Json::parse(R"(["désactivée", ["startLocalActionLaneBtn"]])")) << x["lane_before"];
  EXPECT_TRUE(contains(x["lane_dialog"]["text"], "Perimetre fige : 4 modeles et aucun rapport.")) << x["lane_dialog"].dump(2);
  const Json& lane = x["lane"];
  EXPECT_EQ(lane["status"], Json::parse(R"(["Local Action Lane active pour 15 minutes", "ok"])")) << lane.dump(2);
  EXPECT_EQ(lane["state"], "active · 15 min");
  EXPECT_TRUE(contains(lane["box"], "Codex Windows peut préparer puis piloter des actions bornées.5 outils de préparation + 3 outils de contrôle")) << lane["box"];
  EXPECT_EQ(lane["queue"], "En attente d'une demande préparée par le client local.");
  EXPECT_EQ(lane["enabled"], Json::parse(R"(["copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn", "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn"])"));
  EXPECT_TRUE(contains(lane["config"], "bearer_token_env_var = \"VELTRANO_LOCAL_ACTION_CONTROL_TOKEN\"")) << lane["config"];
  EXPECT_TRUE(contains(lane["config"], "/control/mcp\"")) << lane["config"];
  EXPECT_FALSE(contains(lane["storage"], token));

  EXPECT_EQ(x["stopped"], Json::parse(R"({"lane": "désactivée", "bridge": "désactivée"})")) << x["stopped"];
  EXPECT_EQ(x["shot_bridge"], true);
  EXPECT_EQ(x["shot_lane"], true);
  for (const char* name : {"agents-mcp-server-panel.png", "agents-action-lane-panel.png"}) EXPECT_TRUE(png_written(shots_ / name)) << name;
}

// The kit's Planka 2 board: a complete ready card, a ready card missing its
// context, checks and limits, a card in progress, and one card each in the
// trash and the archive lists, which hold no work.
TEST_F(AgentsE2E, ABoardReadFromAFakePlankaGivesAPlanAndAProposalWithoutTheKeyKept) {
  torvane::testkit::FakeHttpServer planka;
  namespace planka_board = torvane::testkit::planka;
  planka.route("GET", std::string("/api/boards/") + planka_board::kBoardId,
               torvane::testkit::FakeResponse{.status = 200, .body = planka_board::board_reply()});
  const std::string ready = planka_board::card_key(planka_board::kReadyCardId);
  const std::string bare = planka_board::card_key(planka_board::kBareCardId);
  HostRun r = run("board", {planka.url(), planka_board::kBoardId, planka_board::kApiKey, ready});
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;

  const Json& board = x["board"];
  EXPECT_EQ(board["status"], Json::parse(R"(["Board observé : 5 carte(s), aucune écriture", "ok"])")) << board.dump(2);
  EXPECT_EQ(board["state"], "2 prêtes · lecture seule");
  EXPECT_EQ(board["key"], "");
  EXPECT_EQ(board["rows"], Json::array({ready, bare}));
  EXPECT_TRUE(contains(board["box"], "Corriger l'export " + bare + "manque : contexte, critères d'acceptation, limites d'autorisation")) << board["box"];
  ASSERT_EQ(planka.requests().size(), 1u);
  EXPECT_EQ(planka.requests()[0].header("x-api-key"), std::optional<std::string>(planka_board::kApiKey));

  const Json& composed = x["chain"]["composed"];
  EXPECT_EQ(composed["status"], Json::parse(R"(["Plan Dorudevir prêt pour validation humaine", "ok"])")) << composed.dump(2);
  EXPECT_EQ(composed["state"], "prêt pour validation");
  EXPECT_EQ(composed["context"], "");
  EXPECT_TRUE(contains(composed["box"], "Équilibrée · plan uniquement · gate humaine obligatoire")) << composed["box"];
  EXPECT_FALSE(contains(composed["box"], "Contexte local privé"));

  // The router ran for real: whatever the machine has, a dry-run document
  // the page accepted, shown with its label.
  const Json& routed = x["chain"]["routed"];
  EXPECT_TRUE(contains(routed["box"], "Générale · simulation uniquement")) << routed.dump(2);
  EXPECT_NE(routed["state"], "simulation refusée") << routed.dump(2);
  for (const char* name : {"agents-board-observer-panel.png", "agents-dorudevir-composer-panel.png", "agents-capability-router-panel.png"}) {
    EXPECT_TRUE(png_written(shots_ / name)) << name;
  }
}

}  // namespace
