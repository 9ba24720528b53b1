// The lane's lifecycle: the process-wide slot, the start with its native
// confirmation, the status and stop, and the server thread with its routes.
#include <exception>
#include <mutex>

#include "lib/confirm.hpp"
#include "lib/util.hpp"
#include "local_action_lane/lane_internal.hpp"

namespace torvane::local_action_lane {

namespace {

// Guards the test clock override; both accessors use function-local statics so the objects exist
// before any caller, whatever the order of static initialization.
std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
// Empty by default, which lane_now_ms reads as the wall clock; set_lane_clock_for_test fills or
// clears it.
std::function<uint64_t()>& clock_override() {
  static std::function<uint64_t()> c;
  return c;
}

Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

// The start answer, the only record here that carries the preparation and control tokens;
// status_record reports token_exposed false instead and never includes them.
Json start_record(const ActionLaneRuntime& lane, const std::string& token, const std::string& control_token,
                  uint64_t ttl) {
  Json r = Json::object();
  r["schema"] = kLaneSchema;
  r["contract_version"] = kContractVersion;
  r["running"] = true;
  r["base_url"] = lane.base_url;
  r["mcp_url"] = lane.base_url + "/mcp";
  r["mcp_protocol_version"] = local_mcp_http::kMcpProtocolVersion;
  r["mcp_server_version"] = kServerVersion;
  r["mcp_tools"] = names_json(kPreparationTools);
  r["token"] = token;
  r["control_mcp_url"] = lane.base_url + "/control/mcp";
  r["control_mcp_tools"] = names_json(kControlTools);
  r["control_token"] = control_token;
  r["control_contract_version"] = kControlContractVersion;
  r["control_token_persisted"] = false;
  r["control_actions_execute_over_mcp"] = true;
  r["control_authorization_channel"] = "conversation_go";
  r["control_human_only_attested"] = false;
  r["session_id"] = lane.session_id;
  r["client_id"] = lane.client_id;
  r["client_label"] = lane.client_label;
  r["expires_at_ms"] = lane.expires_at_ms;
  r["ttl_seconds"] = ttl;
  r["bind"] = "127.0.0.1";
  r["enabled_by_default"] = false;
  r["token_persisted"] = false;
  r["queue_persisted"] = false;
  r["actions_execute_over_mcp"] = false;
  return r;
}

// With no lane, the strings are empty, running is false and expires_at_ms is 0, while the constant
// fields keep their values so the record keeps the same shape.
Json status_record(const ActionLaneRuntime* lane) {
  const std::string base = lane ? lane->base_url : "";
  Json r = Json::object();
  r["schema"] = kLaneSchema;
  r["contract_version"] = kContractVersion;
  r["running"] = lane != nullptr;
  r["base_url"] = base;
  r["mcp_url"] = lane ? base + "/mcp" : "";
  r["mcp_protocol_version"] = local_mcp_http::kMcpProtocolVersion;
  r["mcp_server_version"] = kServerVersion;
  r["mcp_tools"] = names_json(kPreparationTools);
  r["control_mcp_url"] = lane ? base + "/control/mcp" : "";
  r["control_mcp_tools"] = names_json(kControlTools);
  r["control_contract_version"] = kControlContractVersion;
  r["control_token_exposed"] = false;
  r["control_token_persisted"] = false;
  r["control_actions_execute_over_mcp"] = true;
  r["control_authorization_channel"] = "conversation_go";
  r["control_human_only_attested"] = false;
  r["session_id"] = lane ? lane->session_id : "";
  r["client_id"] = lane ? lane->client_id : "";
  r["client_label"] = lane ? lane->client_label : "";
  r["expires_at_ms"] = lane ? lane->expires_at_ms : 0;
  r["bind"] = "127.0.0.1";
  r["enabled_by_default"] = false;
  r["token_exposed"] = false;
  r["token_persisted"] = false;
  r["queue_persisted"] = false;
  r["actions_execute_over_mcp"] = false;
  // Counts requests not in a final state: for requests in states completed, cancelled and one
  // other non-final state, pending is 1.
  uint64_t pending = 0;
  if (lane)
    for (const auto& q : lane->requests) pending += is_final_state(q.state) ? 0 : 1;
  r["pending_requests"] = pending;
  r["executing_request_id"] = lane && lane->executing_request_id ? Json(*lane->executing_request_id) : Json(nullptr);
  return r;
}

Json error_body(std::string_view code) {
  Json body = Json::object();
  body["error"] = std::string(code);
  return body;
}

}  // namespace

const std::vector<std::string> kPreparationTools = {
    "veltrano_prepare_model_install", "veltrano_prepare_benchmark", "veltrano_prepare_report_export",
    "veltrano_get_action_request", "veltrano_cancel_action_request"};
const std::vector<std::string> kControlTools = {"veltrano_action_go", "veltrano_get_action_execution",
                                                "veltrano_cancel_pending_action"};

// The override is called with the mutex held, so it must not call set_lane_clock_for_test
// (std::mutex is not recursive); the wall clock is read after the lock is released.
uint64_t lane_now_ms() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_override()) return clock_override()();
  }
  return now_ms();
}

void set_lane_clock_for_test(std::function<uint64_t()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(clock);
}

// Turns an exception thrown by random_hex into an error Result, so callers such as the start path
// can return it through TRY.
Result<std::string> lane_random_hex(size_t n) {
  try {
    return random_hex(n);
  } catch (const std::exception& e) {
    return err(std::string("Generation aleatoire locale impossible: ") + e.what());
  }
}

// The process-wide holder of at most one running lane; kUnavailable is the error it gives once
// poisoned, which with_lane passes on.
local_mcp_http::ServerSlot<ActionLaneRuntime>& lane_slot() {
  static local_mcp_http::ServerSlot<ActionLaneRuntime> slot(kUnavailable);
  return slot;
}

void poison_lane_slot_for_test() { lane_slot().poison_for_test(); }

// Five states end a request; any other string, including an unknown one, counts as pending in
// status_record.
bool is_final_state(std::string_view state) {
  return state == "completed" || state == "failed" || state == "rejected" || state == "cancelled" ||
         state == "expired";
}

ConfirmationPrompt native_start_confirmation_prompt(const ValidatedStartRequest& request) {
  // Minutes round up: 900 s gives 15, 901 s gives 16, 59 s gives 1.
  const uint64_t minutes = request.ttl_seconds / 60 + (request.ttl_seconds % 60 ? 1 : 0);
  // The frozen models map has one entry per snapshot key, so this counts distinct keys; a count of
  // 0 reads as "0 modeles".
  const size_t count = request.frozen_models.size();
  ConfirmationPrompt p;
  p.title = "Ouvrir la voie d'action MCP locale";
  p.message = "Autoriser " + request.client_label + " a preparer des demandes locales pendant " +
              std::to_string(minutes) + " minutes ?\n" + "\n" + "Perimetre fige : " + std::to_string(count) +
              " modele" + (count == 1 ? "" : "s") + " et " +
              (request.frozen_export ? "un rapport fige" : "aucun rapport") + ".\n" +
              std::to_string(kPreparationTools.size()) +
              " outils MCP peuvent uniquement preparer, lire ou annuler une demande.\n" +
              std::to_string(kControlTools.size()) +
              " outils de controle separes peuvent consommer un GO conversationnel lie au SHA-256 exact et lancer "
              "une seule action.\n"
              "Le GO est une declaration du client MCP, pas une attestation human-only. Le parcours natif reste "
              "disponible en repli.\n"
              "\n"
              "Aucun port ne sera ouvert avant votre confirmation dans cette boite de dialogue systeme.";
  p.confirm_label = "Ouvrir la voie d'action";
  p.cancel_label = "Annuler";
  return p;
}

Result<Json> start_local_action_lane(AppHandle& app, StartLocalActionLaneRequest request,
                                     const LaneStartOptions& options) {
  TRY(ValidatedStartRequest validated, validate_start_request(std::move(request)));
  const ConfirmationPrompt p = native_start_confirmation_prompt(validated);
  // A dialog failure returns its error and a refusal returns the cancellation error; in both cases
  // nothing is bound, since binding happens only in start_local_action_lane_runtime.
  TRY(bool confirmed, show_native_action_confirmation(app, p.title, p.message, p.confirm_label, p.cancel_label));
  if (!confirmed) return err("local_action_lane_cancelled_by_user: voie d'action locale non ouverte");
  return start_local_action_lane_runtime(std::move(validated), &app, options);
}

Result<Json> start_local_action_lane_runtime(ValidatedStartRequest request, AppHandle* app,
                                             const LaneStartOptions& options) {
  // The loopback socket is bound first so the actual port is known for base_url; a failure here
  // leaves any running lane untouched.
  auto bound = LoopbackServer::bind_loopback();
  if (!bound.ok()) return err("Ouverture Action Lane impossible: " + bound.error());
  auto port = bound->local_port();
  if (!port.ok()) return err("Adresse TCP Action Lane indisponible.");

  ActionLaneRuntime lane;
  lane.base_url = "http://127.0.0.1:" + std::to_string(*port);
  // Each token and the session suffix come from lane_random_hex; a failure returns before the
  // existing lane is stopped or anything is published.
  TRY(std::string token, lane_random_hex(32));
  TRY(std::string control_token, lane_random_hex(32));
  TRY(std::string session_hex, lane_random_hex(12));
  lane.session_id = "als-" + session_hex;
  // Expiry is fixed at start: a ttl of 900 s at clock 1000 gives 901000.
  lane.expires_at_ms = lane_now_ms() + request.ttl_seconds * 1000;
  lane.flags = std::make_shared<local_mcp_http::ServerFlags>();
  lane.frozen_models = std::move(request.frozen_models);
  lane.frozen_export = std::move(request.frozen_export);
  lane.client_id = request.client_id;
  lane.client_label = request.client_label;

  // A lane executing a request blocks the new start with kBusy and stays running; an idle one has
  // its stop flag raised and is removed from the slot.
  TRY_VOID(stop_current_lane_if_idle());
  // These values are copied out before the lane is moved into the slot, since the moved-from lane
  // can no longer be relied on.
  const Json record = start_record(lane, token, control_token, request.ttl_seconds);
  const auto flags = lane.flags;
  const uint64_t expires_at_ms = lane.expires_at_ms;
  const std::string session_id = lane.session_id;
  // Publishing raises the running flag before the thread exists, and tells a
  // lane another start put there meanwhile to stop.
  TRY_VOID(lane_slot().publish(std::move(lane)));

  // The server moves into a shared pointer so the thread's lambda can capture it by pointer copy;
  // serve_lane then moves the server out of it.
  auto server = std::make_shared<LoopbackServer>(std::move(bound).value());
  auto launch = local_mcp_http::launch_server_thread(
      flags,
      [server, token, control_token, session_id, expires_at_ms, flags, app]() {
        serve_lane(std::move(*server), expires_at_ms, token, control_token, session_id, flags, app);
      },
      options.spawn);
  // Drops this frame's reference, leaving the server to whatever holds the lambda handed to
  // launch_server_thread.
  server.reset();
  // Only Ready hands back the record with its tokens; NoThread and NotConfirmed fall through to
  // retire this lane, identified by its flags, and report failure.
  switch (launch.outcome) {
    case local_mcp_http::LaunchOutcome::Ready:
      return record;
    case local_mcp_http::LaunchOutcome::NoThread:
    case local_mcp_http::LaunchOutcome::NotConfirmed:
      break;
  }
  TRY_VOID(lane_slot().retire(flags));
  return err("Demarrage Action Lane non confirme.");
}

// An ended lane (thread not running, stop raised, or past its expiry) is stopped and dropped here,
// but not while a request is executing; a lane with an executing request stays reported even past
// expiry.
Result<Json> status_snapshot() {
  return with_lane([](std::optional<ActionLaneRuntime>& lane) -> Result<Json> {
    const uint64_t now = lane_now_ms();
    if (lane && !lane->executing_request_id) {
      const bool ended = !lane->flags->running.load() || lane->flags->stop.load() || now >= lane->expires_at_ms;
      if (ended) {
        lane->flags->stop.store(true);
        lane.reset();
      }
    }
    if (!lane) return status_record(nullptr);
    // Capabilities are expired against the same now used for the end check, before the pending
    // count is taken.
    expire_capabilities(lane->requests, now);
    return status_record(&*lane);
  });
}

Result<bool> stop_current_lane() { return lane_slot().stop_current(); }

// Only the lane of the given session is signalled, so a lane started since is unaffected; a
// poisoned slot's error is ignored and the slot is not emptied here.
void stop_lane_session(const std::string& session_id) {
  (void)with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
    if (lane && lane->session_id == session_id) lane->flags->stop.store(true);
    return {};
  });
}

// Gives false when no lane is present, kBusy when one is executing, and true after raising its
// stop flag and clearing the slot.
Result<bool> stop_current_lane_if_idle() {
  return with_lane([](std::optional<ActionLaneRuntime>& lane) -> Result<bool> {
    if (!lane) return false;
    if (lane->executing_request_id) return err(kBusy);
    lane->flags->stop.store(true);
    lane.reset();
    return true;
  });
}

// Fails with kStopped when no lane exists; capabilities are expired first so the views show their
// current state.
Result<std::vector<Json>> list_local_action_requests() {
  return with_lane([](std::optional<ActionLaneRuntime>& lane) -> Result<std::vector<Json>> {
    if (!lane) return err(kStopped);
    expire_capabilities(lane->requests, lane_now_ms());
    std::vector<Json> views;
    for (const auto& q : lane->requests) views.push_back(request_view(q));
    return views;
  });
}

// ---- the server ----

std::string json_response(uint16_t status, std::string_view reason, const Json& value, bool realm) {
  // The realm is set only when asked, which in this file is the 401 answer from the bearer check.
  local_mcp_http::ResponseHeaderPolicy policy;
  policy.protocol_version = local_mcp_http::kMcpProtocolVersion;
  if (realm) policy.realm = "veltrano-local-action";
  policy.allow_methods = "POST, GET";
  policy.allow_headers = "Authorization, Content-Type, MCP-Protocol-Version";
  policy.null_origin = true;
  policy.private_network = false;
  return local_mcp_http::build_json_response(status, reason, value, policy);
}

// Health routes answer without authorization; the two MCP routes check method, then bearer token,
// then content type, so a GET to /mcp without a token gets 405, not 401.
std::string response_for_request(const local_mcp_http::HttpRequest& request, std::string_view token,
                                 std::string_view control_token, const std::string& session_id,
                                 uint64_t expires_at_ms, AppHandle* app) {
  const std::string& url = request.url;
  if (url == "/v1/health" && request.method == "GET") {
    Json h = Json::object();
    h["actions_execute_over_mcp"] = false;
    h["bind"] = "127.0.0.1";
    h["expires_at_ms"] = expires_at_ms;
    h["schema"] = "veltrano.local_action_lane_health.v0";
    h["status"] = "ready";
    return json_response(200, "OK", h, false);
  }
  if (url == "/v1/control/health" && request.method == "GET") {
    Json h = Json::object();
    h["authorization_channel"] = "conversation_go";
    h["bind"] = "127.0.0.1";
    h["expires_at_ms"] = expires_at_ms;
    h["human_only_attested"] = false;
    h["one_shot"] = true;
    h["schema"] = "veltrano.local_action_control_health.v1";
    h["status"] = "ready";
    return json_response(200, "OK", h, false);
  }
  // /control/mcp is checked against the control token and /mcp against the preparation token, so
  // neither token opens the other route.
  const bool control = url == "/control/mcp";
  if (url == "/mcp" || control) {
    if (request.method != "POST")
      return json_response(405, "Method Not Allowed", error_body("streamable_http_post_required"), false);
    if (!local_mcp_http::bearer_authorized(request, control ? control_token : token))
      return json_response(401, "Unauthorized", error_body("bearer_token_required"), true);
    if (!local_mcp_http::is_json_content_type(request.header("content-type")))
      return json_response(415, "Unsupported Media Type", error_body("application_json_required"), false);
    return control ? mcp_control_response_for_request(request.body, session_id, app)
                   : mcp_response_for_request(request.body, session_id);
  }
  return json_response(404, "Not Found", error_body("endpoint_not_found"), false);
}

void serve_lane(LoopbackServer server, uint64_t expires_at_ms, std::string token, std::string control_token,
                std::string session_id, local_mcp_http::SharedFlags flags, AppHandle* app) {
  // Counts every incoming request, refused ones included, and admit_request judges that count
  // against kRequestBudget along with the other admission rule.
  uint64_t request_count = 0;
  const local_mcp_http::AdmissionRules rules{kRequestBudget, 65536};
  // The loop's clock goes through lane_now_ms, so a test clock also drives the server's expiry.
  const local_mcp_http::MsClock clock = [] { return lane_now_ms(); };
  local_mcp_http::run_serve_loop(server, *flags, expires_at_ms, clock, [&](IncomingRequest& incoming) {
    ++request_count;
    auto admitted = local_mcp_http::admit_request(incoming, request_count, rules);
    std::string answer;
    // A refusal from admission gets its own status, reason and error code without reaching the
    // router.
    if (auto* refusal = std::get_if<local_mcp_http::Refusal>(&admitted)) {
      answer = json_response(refusal->status, refusal->reason, error_body(refusal->code), false);
    } else {
      answer = response_for_request(std::get<local_mcp_http::HttpRequest>(admitted), token, control_token,
                                    session_id, expires_at_ms, app);
    }
    (void)incoming.respond(local_mcp_http::tiny_response(std::move(answer)));
  });
  // The tokens, the session id and the server (its port) go with this frame.
}

}  // namespace torvane::local_action_lane
