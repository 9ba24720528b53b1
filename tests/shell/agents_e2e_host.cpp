// Test host for the agent panels in the real window with the program's own
// command table: a machine scan with an aliased model, a model in WSL and a
// verdict is saved and reloaded through the local history (as a person
// reloads a diagnosis); the loopback MCP server is then opened from its
// panel's button and asked for the passport with the page's own token, and
// the action lane is opened from its panel with the models the page froze.
// Native confirmations are answered here. Prints one line "RESULT <json>" and
// writes window snapshots into the given folder.
//
//   torvane_agents_e2e_host agents <folder>
//
// The "board" scenario reads a Planka board from the fake instance at <url>
// (set up by the test) with its id and API key, prepares the ready card
// <card key>, compiles its plan and asks for the roles, each through the
// panels' own buttons.
//
//   torvane_agents_e2e_host board <folder> <url> <board id> <api key> <card key>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>

#include "e2e_host_support.hpp"
#include "kit/raw_http_client.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  window.__copied = window.__copied || [];
  Object.defineProperty(navigator, 'clipboard', {configurable: true, value: {writeText: async (value) => { window.__copied.push(String(value)); }}});
  const enabled = (ids) => ids.filter((id) => $(id) && !$(id).disabled);
)JS";

Json js(const std::string& body) { return page_value(kHelpers + body); }

// A scan taken by the real command (the recorded tools are on PATH), given
// the models a person could have: the starter under its "latest" alias, and
// one model in both the native and the WSL runtime; with a verdict naming the
// starter by its bare name and a model not installed. Saved and reloaded
// through the history panel, as a person reloads a saved diagnosis.
Json restore_scan() {
  set_step("scan saved and reloaded");
  return js(R"JS(
    await pageStarted();
    const scan = await window.__TORVANE__.invoke('scan_machine', {});
    scan.installed_models = [
      {model_name: 'qwen3', model_tag: 'latest', size_gb: 0.5, runtime: 'ollama', quantization: null},
      {model_name: 'mistral', model_tag: '7b', size_gb: 4.1, runtime: 'ollama-wsl', quantization: null},
      {model_name: 'mistral', model_tag: '7b', size_gb: 4.1, runtime: 'ollama', quantization: null},
    ];
    const compatibility = {compatibility: {compatible: [
      {name: 'Qwen3', ollama: 'qwen3', vram_q4: 0.5},
      {name: 'Llama 3.1', ollama: 'llama3.1:8b', vram_q4: 5},
    ]}};
    await window.__TORVANE__.invoke('save_local_snapshot', {scan, compatibility, benchmark: null});
    await showSection('workspaceAccountBtn', '.history-panel');
    press($('refreshHistoryBtn'));
    const restore = await until(() => document.querySelector('[data-restore-snapshot]'), 10000, 'the saved diagnosis');
    press(restore);
    await until(() => text('topMachineKey') !== 'Pas encore scannée', 10000, 'the reloaded scan');
    return {machine: text('topMachineKey'), status: status()};)JS");
}

Json press_bridge_start() {
  set_step("bridge start");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.local-capability-bridge-panel');
    const before = [text('localCapabilityBridgeState'), enabled(['startLocalCapabilityBridgeBtn'])];
    press($('startLocalCapabilityBridgeBtn'));
    return before;)JS");
}

Json bridge_started() {
  set_step("bridge running");
  return js(R"JS(
    await until(() => /^Serveur MCP local (actif|impossible|non ouvert)/.test(text('statusText')), 30000, 'the bridge answer');
    const started = status();
    window.__copied = [];
    press($('copyLocalCapabilityClientConfigBtn'));
    press($('copyLocalCapabilityTokenBtn'));
    await showSection('workspaceWorkflowsBtn', '.capability-passport-panel');
    press($('copyCapabilityPassportBtn'));
    await until(() => window.__copied.length === 3, 10000, 'the copies');
    await showSection('workspaceWorkflowsBtn', '.local-capability-bridge-panel');
    return {status: started, state: text('localCapabilityBridgeState'), box: text('localCapabilityBridgeBox'),
            config: window.__copied[0], token: window.__copied[1], passport: window.__copied[2],
            storage: JSON.stringify(Object.assign({}, localStorage))};)JS");
}

// The passport as the running server serves it to a client holding the
// page's token, and the same request without it.
Json fetch_passport(const Json& bridge) {
  set_step("GET /v1/passport");
  Json out = Json::object();
  std::smatch m;
  const std::string config = bridge.value("config", std::string());
  if (!std::regex_search(config, m, std::regex(R"(url = "http://127\.0\.0\.1:(\d+)/mcp")"))) return out;
  const auto port = static_cast<uint16_t>(std::stoi(m[1].str()));
  using torvane::testkit::http_request_text;
  using torvane::testkit::raw_http_exchange;
  const std::string token = bridge.value("token", std::string());
  auto with = raw_http_exchange(port, http_request_text("GET", "/v1/passport",
      {{"Host", "127.0.0.1:" + m[1].str()}, {"Authorization", "Bearer " + token}, {"Connection", "close"}}));
  auto without = raw_http_exchange(port, http_request_text("GET", "/v1/passport",
      {{"Host", "127.0.0.1:" + m[1].str()}, {"Connection", "close"}}));
  out["status"] = with.status;
  out["body"] = with.body;
  out["status_without_token"] = without.status;
  return out;
}

Json press_lane_start() {
  set_step("lane start");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.local-action-lane-panel');
    const before = [text('localActionLaneState'), enabled(['startLocalActionLaneBtn'])];
    press($('startLocalActionLaneBtn'));
    return before;)JS");
}

Json lane_started() {
  set_step("lane running");
  return js(R"JS(
    await until(() => /^(Local Action Lane (active|impossible)|Ouverture de la Local Action Lane)/.test(text('statusText')), 30000, 'the lane answer');
    const started = status();
    window.__copied = [];
    press($('copyLocalActionConfigBtn'));
    await until(() => window.__copied.length === 1, 10000, 'the configuration copy');
    await sleep(2500);
    $('localActionLaneBox').scrollIntoView({block: 'start'});
    await frames();
    return {status: started, state: text('localActionLaneState'), box: text('localActionLaneBox'), queue: text('localActionQueue'),
            enabled: enabled(['copyLocalActionConfigBtn', 'copyLocalActionTokenBtn', 'copyLocalActionControlTokenBtn', 'refreshLocalActionLaneBtn', 'stopLocalActionLaneBtn']),
            config: window.__copied[0], storage: JSON.stringify(Object.assign({}, localStorage))};)JS");
}

Json stop_both() {
  set_step("stops");
  return js(R"JS(
    press($('stopLocalActionLaneBtn'));
    await until(() => text('statusText') === 'Local Action Lane arrêtée et capacités révoquées', 10000, 'the lane stop');
    const lane = text('localActionLaneState');
    press($('stopLocalCapabilityBridgeBtn'));
    await until(() => text('statusText') === 'Serveur MCP local arrêté', 10000, 'the bridge stop');
    return {lane, bridge: text('localCapabilityBridgeState')};)JS");
}

Json scenario_agents(const std::string& folder) {
  Json out;
  out["restored"] = restore_scan();
  out["bridge_before"] = press_bridge_start();
  out["bridge_dialog"] = answer_message_dialog("Ouvrir en lecture seule");
  out["bridge"] = bridge_started();
  out["served"] = fetch_passport(out["bridge"]);
  out["shot_bridge"] = screenshot(folder + "/agents-mcp-server-panel.png");
  out["lane_before"] = press_lane_start();
  out["lane_dialog"] = answer_message_dialog("Ouvrir la voie d'action");
  out["lane"] = lane_started();
  out["shot_lane"] = screenshot(folder + "/agents-action-lane-panel.png");
  out["stopped"] = stop_both();
  return out;
}

Json observe_board(const std::string& url, const std::string& board, const std::string& key) {
  set_step("board observation");
  const Json typed = {{"url", url}, {"board", board}, {"key", key}};
  return js("const typed = " + typed.dump() + ";" + R"JS(
    await pageStarted();
    await showSection('workspaceWorkflowsBtn', '.board-observer-panel');
    const type = (id, value) => { $(id).value = value; $(id).dispatchEvent(new Event('input', {bubbles: true})); };
    type('boardObserverUrl', typed.url);
    type('boardObserverBoardId', typed.board);
    type('boardObserverApiKey', typed.key);
    press($('observeBoardBtn'));
    await until(() => /^(Board observé|Board Observer :)/.test(text('statusText')), 30000, 'the observation');
    await frames();
    return {status: status(), state: text('boardObserverState'), box: text('boardObserverBox'), key: $('boardObserverApiKey').value,
            rows: [...document.querySelectorAll('[data-compose-board-card]')].map((b) => b.dataset.composeBoardCard)};)JS");
}

Json compose_and_route(const std::string& card_key) {
  set_step("plan and roles");
  return js("const cardKey = " + Json(card_key).dump() + ";" + R"JS(
    press(document.querySelector(`[data-compose-board-card="${cardKey}"]`));
    await until(() => text('statusText').startsWith('Carte préparée'), 10000, 'the chosen card');
    const context = $('dorudevirLocalContext');
    context.value = 'Contexte local privé';
    context.dispatchEvent(new Event('input', {bubbles: true}));
    press($('compileDorudevirBtn'));
    await until(() => /^(Plan Dorudevir prêt|Plan compilé|Dorudevir Composer :)/.test(text('statusText')), 30000, 'the compilation');
    const composed = {status: status(), state: text('dorudevirComposerState'), box: text('dorudevirComposerBox'), context: context.value};
    await showSection('workspaceWorkflowsBtn', '.capability-router-panel');
    press($('routeCapabilitiesBtn'));
    await until(() => text('statusText').startsWith('Capability Router :'), 60000, 'the routing');
    await frames();
    return {composed, routed: {status: status(), state: text('capabilityRouterState'), box: text('capabilityRouterBox')}};)JS");
}

Json scenario_board(const std::vector<std::string>& args) {
  if (args.size() < 5) throw std::runtime_error("usage: board <folder> <url> <board id> <api key> <card key>");
  const std::string& folder = args[0];
  Json out;
  out["board"] = observe_board(args[1], args[2], args[3]);
  out["shot_board"] = screenshot(folder + "/agents-board-observer-panel.png");
  out["chain"] = compose_and_route(args[4]);
  out["shot_router"] = screenshot(folder + "/agents-capability-router-panel.png");
  js(R"JS(await showSection('workspaceWorkflowsBtn', '.dorudevir-composer-panel'); return null;)JS");
  out["shot_composer"] = screenshot(folder + "/agents-dorudevir-composer-panel.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(180);
  spec.scenarios = {
      {"agents", in_snapshot_folder(scenario_agents)},
      {"board", [](const auto& args) { return scenario_board(args); }},
  };
  spec.window_size = kDesktopWindow;
  host_main(argc, argv, std::move(spec));
}
