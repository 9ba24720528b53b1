// The bridge's server thread: admission of each request in its fixed order,
// the routes, and the bodies prepared once at start.
#include <variant>

#include "local_capability_bridge/local_capability_bridge.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_capability_bridge {

namespace {

using local_mcp_http::HttpRequest;
using local_mcp_http::ResponseHeaderPolicy;

// Passed to the header policy only for 401 answers, through the realm flag.
constexpr const char* kRealm = "Veltrano Local Capability Bridge";

// One policy for every bridge response. The only things that vary are the request's origin and
// whether the realm is included.
ResponseHeaderPolicy bridge_policy(std::optional<std::string_view> origin, bool realm) {
  ResponseHeaderPolicy policy;
  policy.origin = origin;
  policy.protocol_version = local_mcp_http::kMcpProtocolVersion;
  if (realm) policy.realm = kRealm;
  policy.allow_methods = "GET, POST, OPTIONS";
  policy.allow_headers = "Authorization, Content-Type, Accept, MCP-Protocol-Version, MCP-Session-Id";
  policy.null_origin = false;
  policy.private_network = true;
  return policy;
}

Json error_body(std::string_view code) {
  Json body = Json::object();
  body["error"] = std::string(code);
  return body;
}

// Served without a token, so it carries only fixed fields and the expiry, and none of the
// snapshot.
Json health_document(uint64_t expires_at_ms) {
  Json health = Json::object();
  health["bind"] = "127.0.0.1";
  health["expires_at_ms"] = expires_at_ms;
  health["read_only"] = true;
  health["schema"] = "veltrano.local_capability_bridge_health.v1";
  health["status"] = "ready";
  return health;
}

}  // namespace

// Serializes value through the library's builder. realm is true only for the 401 answers in
// response_for_request.
std::string json_response(uint16_t status, std::string_view reason, const Json& value,
                          std::optional<std::string_view> origin, bool realm) {
  return local_mcp_http::build_json_response(status, reason, value, bridge_policy(origin, realm));
}

// The body must already be JSON text. Raw responses never carry the realm.
std::string raw_json_response(uint16_t status, std::string_view reason, std::string_view body,
                              std::optional<std::string_view> origin) {
  return local_mcp_http::build_raw_json_response(status, reason, body, bridge_policy(origin, false));
}

// Serializes the passport, models and Corvessa Desk bodies once, at start. A throw in any step
// stops preparation with an error that names that step and appends the exception text.
Result<BridgeBodies> prepare_bridge_bodies(const Json& snapshot, std::string capabilities_body) {
  BridgeBodies bodies;
  bodies.capabilities = std::move(capabilities_body);
  try {
    const Json* passport = jsonread::member(snapshot, "passport");
    // An absent passport is served as the JSON null.
    bodies.passport = local_mcp_http::canonical_json(passport ? *passport : Json(nullptr));
  } catch (const std::exception& e) {
    return err(std::string("Instantane local illisible: ") + e.what());
  }
  try {
    const Json* models = jsonread::member(snapshot, "installed_models");
    const Json* recommendation = jsonread::member(snapshot, "recommendation");
    Json body = Json::object();
    // An absent models list becomes [] and an absent recommendation becomes null, the same
    // defaults that the MCP tools use.
    body["installed_models"] = models ? *models : Json::array();
    body["read_only"] = true;
    body["recommendation"] = recommendation ? *recommendation : Json(nullptr);
    body["schema"] = "veltrano.local_capability_models.v1";
    bodies.models = local_mcp_http::canonical_json(body);
  } catch (const std::exception& e) {
    return err(std::string("Liste de modeles locale illisible: ") + e.what());
  }
  try {
    const Json* desk = jsonread::member(snapshot, "corvessa_desk");
    Json body = Json::object();
    body["handoff"] = desk ? *desk : Json(nullptr);
    body["read_only"] = true;
    body["schema"] = "veltrano.local_corvessa_desk_handoff.v1";
    bodies.corvessa_desk = local_mcp_http::canonical_json(body);
  } catch (const std::exception& e) {
    return err(std::string("Pont Corvessa Desk local illisible: ") + e.what());
  }
  // Kept so that serve_bridge can build its McpEndpoint from the same snapshot these bodies came
  // from.
  bodies.snapshot = snapshot;
  return bodies;
}

// The result is written into out and returned by reference, so the caller decides how long the
// answer lives.
const LoopbackResponse& response_for_request(const HttpRequest& request, std::string_view token,
                                             const BridgeBodies& bodies, uint64_t expires_at_ms, McpEndpoint& mcp,
                                             LoopbackResponse& out) {
  std::optional<std::string_view> origin;
  if (const std::string* o = request.header("origin")) origin = *o;
  auto json = [&](uint16_t status, std::string_view reason, const Json& value,
                  bool realm = false) -> const LoopbackResponse& {
    return out = local_mcp_http::tiny_response(json_response(status, reason, value, origin, realm));
  };
  auto raw = [&](uint16_t status, std::string_view reason, std::string_view body) -> const LoopbackResponse& {
    return out = local_mcp_http::tiny_response(raw_json_response(status, reason, body, origin));
  };

  // OPTIONS is answered before any path or token check, for every URL.
  if (request.method == "OPTIONS") return raw(204, "No Content", "");
  // /mcp is matched before the GET branch, so POST is accepted here only. A wrong method gets 405
  // before the token is even checked.
  if (request.url == "/mcp") {
    if (request.method != "POST") return json(405, "Method Not Allowed", error_body("streamable_http_post_required"));
    if (!local_mcp_http::bearer_authorized(request, token))
      return json(401, "Unauthorized", error_body("bearer_token_required"), true);
    // The content type is checked only after the token, so a request without the token always gets
    // 401.
    if (!local_mcp_http::is_json_content_type(request.header("content-type")))
      return json(415, "Unsupported Media Type", error_body("application_json_required"));
    return out = mcp.response_for_server(request.body, origin);
  }
  if (request.method == "GET") {
    // Health is the only GET route that needs no token.
    if (request.url == "/v1/health") return json(200, "OK", health_document(expires_at_ms));
    // The token is checked before the route lookup, so an unknown path without the token gets 401,
    // not 404.
    if (!local_mcp_http::bearer_authorized(request, token))
      return json(401, "Unauthorized", error_body("bearer_token_required"), true);
    if (request.url == "/v1/models") return raw(200, "OK", bodies.models);
    if (request.url == "/v1/passport") return raw(200, "OK", bodies.passport);
    if (request.url == "/v1/capabilities") return raw(200, "OK", bodies.capabilities);
    if (request.url == "/v1/corvessa-desk") return raw(200, "OK", bodies.corvessa_desk);
    return json(404, "Not Found", error_body("endpoint_not_found"));
  }
  // Any method other than OPTIONS, GET, or POST to /mcp ends here.
  return json(405, "Method Not Allowed", error_body("read_only_get_required"));
}

// Serves requests until run_serve_loop stops. One McpEndpoint and one response buffer are reused
// across all requests.
void serve_bridge(LoopbackServer server, std::string token, std::shared_ptr<const BridgeBodies> bodies,
                  uint64_t expires_at_ms, local_mcp_http::SharedFlags flags, local_mcp_http::MsClock clock) {
  // Counted before admission, so refused requests count too. Each new count goes to admit_request
  // along with kRequestBudget.
  uint64_t request_count = 0;
  const local_mcp_http::AdmissionRules rules{kRequestBudget, kRequestByteLimit};
  // The endpoint keeps the snapshot that bodies holds, and bodies stays alive for the whole of
  // this frame.
  McpEndpoint mcp(bodies->snapshot, expires_at_ms);
  LoopbackResponse other;  // the answer being given
  local_mcp_http::run_serve_loop(server, *flags, expires_at_ms, clock, [&](IncomingRequest& incoming) {
    ++request_count;
    // A refusal is answered with its own status, reason and error code. Only an admitted request
    // reaches the routes.
    auto admitted = local_mcp_http::admit_request(incoming, request_count, rules);
    if (auto* refusal = std::get_if<local_mcp_http::Refusal>(&admitted)) {
      std::optional<std::string_view> origin;
      // The origin is echoed only when admission supplied a checked one. Otherwise none is sent.
      if (refusal->checked_origin) origin = *refusal->checked_origin;
      other = local_mcp_http::tiny_response(
          json_response(refusal->status, refusal->reason, error_body(refusal->code), origin, false));
      (void)incoming.respond(other);
      // The buffer is reset after each answer, so no response outlives the request it answered.
      other = {};
      return;
    }
    (void)incoming.respond(
        response_for_request(std::get<HttpRequest>(admitted), token, *bodies, expires_at_ms, mcp, other));
    other = {};  // an answer is not kept once given
  });
  // The token, the bodies and the server (its port) go with this frame.
}

}  // namespace torvane::local_capability_bridge
