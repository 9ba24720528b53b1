// The bridge's lifecycle: the confirmation, the start, the process-wide slot
// that remembers the running bridge, the status and stop commands.
#include <exception>

#include "lib/runtime.hpp"
#include "lib/util.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"
#include "local_capability_bridge/bridge_internal.hpp"

namespace torvane::local_capability_bridge {

namespace {

using local_mcp_http::LaunchOutcome;
using local_mcp_http::SharedFlags;

// What the slot remembers about the running bridge. The flags are shared with the server thread;
// the token is not stored here.
struct BridgeRuntime {
  uint64_t expires_at_ms;
  std::string base_url;
  SharedFlags flags;
};

// A function-local static shared by the whole process. Its optional holds at most one bridge at a
// time.
local_mcp_http::ServerSlot<BridgeRuntime>& bridge_slot() {
  static local_mcp_http::ServerSlot<BridgeRuntime> slot("Etat de passerelle locale indisponible.");
  return slot;
}

// The only record that carries the token. status_record never includes it. The origins contain the
// literal text "<port>".
Json start_record(const std::string& base_url, const std::string& token, uint64_t expires_at_ms, uint64_t ttl) {
  Json r = Json::object();
  r["schema"] = kBridgeSchema;
  r["contract_version"] = kBridgeContractVersion;
  r["running"] = true;
  r["base_url"] = base_url;
  r["mcp_url"] = base_url + "/mcp";
  r["mcp_protocol_version"] = local_mcp_http::kMcpProtocolVersion;
  r["mcp_server_version"] = kServerVersion;
  r["mcp_tools"] = tool_names_json();
  r["token"] = token;
  r["expires_at_ms"] = expires_at_ms;
  r["ttl_seconds"] = ttl;
  r["bind"] = "127.0.0.1";
  r["read_only"] = true;
  r["token_persisted"] = false;
  r["endpoints"] =
      Json::array({"/mcp", "/v1/health", "/v1/capabilities", "/v1/passport", "/v1/models", "/v1/corvessa-desk"});
  r["allowed_origins"] = Json::array({"http://localhost:<port>", "http://127.0.0.1:<port>"});
  return r;
}

// When the bridge is not running, both URLs are empty and the expiry is 0.
Json status_record(bool running, const std::string& base_url, uint64_t expires_at_ms) {
  Json r = Json::object();
  r["schema"] = kBridgeSchema;
  r["contract_version"] = kBridgeContractVersion;
  r["running"] = running;
  r["base_url"] = running ? base_url : "";
  r["mcp_url"] = running ? base_url + "/mcp" : "";
  r["mcp_protocol_version"] = local_mcp_http::kMcpProtocolVersion;
  r["mcp_server_version"] = kServerVersion;
  r["mcp_tools"] = tool_names_json();
  r["expires_at_ms"] = running ? expires_at_ms : 0;
  r["bind"] = "127.0.0.1";
  r["read_only"] = true;
  r["token_exposed"] = false;
  return r;
}

// Rounds up to whole minutes: 90 s gives 2, 120 s gives 2, 121 s gives 3.
uint64_t minutes_shown(uint64_t ttl_seconds) { return ttl_seconds / 60 + (ttl_seconds % 60 ? 1 : 0); }

}  // namespace

// Validates the payload first, so a bad request fails before any dialog opens.
Result<BridgeConfirmationPrompt> bridge_native_confirmation_prompt(const LocalCapabilityBridgeRequest& request) {
  TRY_VOID(validate_payload(request.payload));
  const uint64_t minutes = minutes_shown(effective_ttl_seconds(request.ttl_seconds));
  BridgeConfirmationPrompt prompt;
  prompt.title = "Ouvrir le serveur MCP local";
  prompt.message = "Ouvrir pendant " + std::to_string(minutes) +
                   " minutes un serveur MCP temporaire sur 127.0.0.1 ?\n"
                   "\n" +
                   std::to_string(kToolNames.size()) +
                   " outils de lecture exposeront uniquement l'instantané Veltrano préparé.\n"
                   "Aucune installation, suppression, analyse, conversation, benchmark ou autre action ne pourra être "
                   "déclenchée.\n"
                   "Le jeton restera uniquement en mémoire et sera révoqué à l'arrêt ou à l'expiration.\n"
                   "\n"
                   "Aucun port ne sera ouvert avant votre confirmation dans cette boîte de dialogue système.";
  prompt.confirm_label = "Ouvrir en lecture seule";
  prompt.cancel_label = "Annuler";
  return prompt;
}

// Needs the main window, blocks on the native dialog, and starts only on an explicit confirm. A
// failure of run_blocking, an error from the dialog and a cancel each return a distinct error.
Result<Json> start_local_capability_bridge(AppHandle& app, const LocalCapabilityBridgeRequest& request,
                                           const BridgeStartOptions& options) {
  TRY(BridgeConfirmationPrompt prompt, bridge_native_confirmation_prompt(request));
  if (!app.has_main_window()) return err("Fenêtre native Veltrano indisponible.");
  MessageDialog dialog{prompt.title, prompt.message, prompt.confirm_label, prompt.cancel_label};
  auto answered = run_blocking<Result<bool>>([&app, dialog] { return app.run_message_dialog(dialog); });
  if (!answered.ok()) return err("Dialogue système Veltrano interrompu : " + answered.error());
  if (!answered->ok()) return err("Dialogue système Veltrano interrompu : " + answered->error());
  if (!answered->value()) return err("local_capability_bridge_cancelled_by_user: serveur MCP local non ouvert");
  return start_local_capability_bridge_runtime(request, options);
}

// Starts without any dialog and validates the payload again. The port is read back from the bound
// listener to build the base URL.
Result<Json> start_local_capability_bridge_runtime(const LocalCapabilityBridgeRequest& request,
                                                   const BridgeStartOptions& options) {
  TRY(std::string capabilities, validate_payload(request.payload));
  TRY(BridgeBodies prepared, prepare_bridge_bodies(request.payload, std::move(capabilities)));
  auto bodies = std::make_shared<const BridgeBodies>(std::move(prepared));

  auto bound = LoopbackServer::bind_loopback();
  if (!bound.ok()) return err("Ouverture de la passerelle locale impossible: " + bound.error());
  auto port = bound->local_port();
  if (!port.ok()) return err("Adresse TCP de passerelle locale indisponible.");

  const uint64_t ttl = effective_ttl_seconds(request.ttl_seconds);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(*port);

  std::string token;
  try {
    token = random_hex(32);
  } catch (const std::exception& e) {
    return err(std::string("Generation du jeton local impossible: ") + e.what());
  }
  // In milliseconds: a ttl of 600 gives clock + 600000.
  const uint64_t expires_at_ms = options.clock() + ttl * 1000;

  // Publishing raises the running flag before the thread exists, so a status
  // read in the starting window sees a live bridge.
  auto flags = std::make_shared<local_mcp_http::ServerFlags>();
  // Stops any running bridge before publishing, so the slot never holds two bridges.
  TRY_VOID(bridge_slot().stop_current());
  TRY_VOID(bridge_slot().publish(BridgeRuntime{expires_at_ms, base_url, flags}));

  // The thread lambda captures this shared pointer. Resetting it afterwards leaves this function
  // with no reference to the server.
  auto server = std::make_shared<LoopbackServer>(std::move(bound).value());
  auto launch = local_mcp_http::launch_server_thread(
      flags,
      [server, token, bodies, expires_at_ms, flags, clock = options.clock]() {
        serve_bridge(std::move(*server), token, bodies, expires_at_ms, flags, clock);
      },
      options.spawn);
  server.reset();

  // Ready returns the start record. NoThread and NotConfirmed both retire the entry published with
  // these flags and then fail.
  switch (launch.outcome) {
    case LaunchOutcome::Ready:
      return start_record(base_url, token, expires_at_ms, ttl);
    case LaunchOutcome::NoThread:
      TRY_VOID(bridge_slot().retire(flags));
      return err("Demarrage du serveur MCP local impossible: " + launch.cause);
    case LaunchOutcome::NotConfirmed:
      break;
  }
  TRY_VOID(bridge_slot().retire(flags));
  return err("Demarrage du serveur MCP local non confirme.");
}

Result<bool> stop_current_bridge() { return bridge_slot().stop_current(); }

// Live means running, not asked to stop, and not yet expired; with expires_at_ms 5000 and a clock
// of 5000 it is not live. A read that finds a stale entry raises stop and clears the slot.
Result<Json> bridge_status_snapshot(const local_mcp_http::MsClock& clock) {
  return bridge_slot().with([&clock](std::optional<BridgeRuntime>& runtime) -> Json {
    if (runtime) {
      const bool live = runtime->flags->running.load() && !runtime->flags->stop.load() &&
                        runtime->expires_at_ms > clock();
      if (live) return status_record(true, runtime->base_url, runtime->expires_at_ms);
      runtime->flags->stop.store(true);
      runtime.reset();
    }
    return status_record(false, "", 0);
  });
}

void poison_bridge_slot_for_test() { bridge_slot().poison_for_test(); }

}  // namespace torvane::local_capability_bridge

namespace torvane {

// Start is registered async and receives the app handle for its dialog. Stop returns a fresh
// status after stopping.
void register_local_capability_bridge_commands(Registry& r) {
  using local_capability_bridge::LocalCapabilityBridgeRequest;
  r.add(
      Mode::Async, "start_local_capability_bridge", {Injected::App},
      [](AppHandle& app, LocalCapabilityBridgeRequest request) -> Result<Json> {
        return local_capability_bridge::start_local_capability_bridge(app, request);
      },
      Arg<LocalCapabilityBridgeRequest>{"request"});

  r.add(Mode::Sync, "get_local_capability_bridge_status", {},
        [](AppHandle&) -> Result<Json> { return local_capability_bridge::bridge_status_snapshot(); });

  r.add(Mode::Sync, "stop_local_capability_bridge", {}, [](AppHandle&) -> Result<Json> {
    TRY_VOID(local_capability_bridge::stop_current_bridge());
    return local_capability_bridge::bridge_status_snapshot();
  });
}

}  // namespace torvane
