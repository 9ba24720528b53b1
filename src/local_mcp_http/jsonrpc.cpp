/*
 * Builds JSON-RPC 2.0 result and error objects, and applies the envelope rules to one POST body
 * before passing the method to a dispatch function supplied by the caller. answer_jsonrpc parses
 * the body, checks the envelope, treats a message without an id as a notification, and wraps the
 * dispatch outcome with the request's id. negotiate_protocol_version and mcp_text_form serve the
 * MCP method handlers.
 */
#include "local_mcp_http/jsonrpc.hpp"

namespace torvane::local_mcp_http {

Json mcp_rpc_result(const Json& id, Json result) {
  Json out = Json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

Json mcp_rpc_error(const Json& id, int64_t code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Json out = Json::object();
  out["error"] = std::move(error);
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return out;
}

RpcAnswer answer_jsonrpc(std::string_view body, const RpcDispatch& dispatch) {
  auto parsed = parse_json(body);
  if (!parsed.ok()) return {false, mcp_rpc_error(nullptr, -32700, "JSON-RPC parse error")};
  const Json& message = parsed.value();
  if (!message.is_object()) return {false, mcp_rpc_error(nullptr, -32600, "Invalid JSON-RPC request")};

  const Json* id = jsonread::member(message, "id");
  // An envelope error still echoes the request's id when one was present, and uses null only when
  // the id was absent.
  const Json id_or_null = id ? *id : Json(nullptr);
  const Json* version = jsonread::member(message, "jsonrpc");
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return {false, mcp_rpc_error(id_or_null, -32600, "JSON-RPC 2.0 required")};
  const Json* method = jsonread::member(message, "method");
  if (!method || !method->is_string())
    return {false, mcp_rpc_error(id_or_null, -32600, "JSON-RPC method required")};
  // Notifications are recognised only after the envelope checks, so a malformed message without an
  // id still gets an error answer.
  if (!id) return {true, Json()};

  RpcOutcome outcome = dispatch(method->get_ref<const std::string&>(), jsonread::member(message, "params"));
  if (auto* error = std::get_if<RpcError>(&outcome))
    return {false, mcp_rpc_error(*id, error->code, std::move(error->message))};
  return {false, mcp_rpc_result(*id, std::move(std::get<Json>(outcome)))};
}

// Example: "2025-06-18" is answered as sent, while "2024-11-05", a numeric protocolVersion or
// absent params all give "2025-11-25".
std::string negotiate_protocol_version(const Json* params) {
  if (params && params->is_object()) {
    const Json* asked = jsonread::member(*params, "protocolVersion");
    if (asked && asked->is_string()) {
      for (const char* supported : kSupportedMcpVersions)
        if (asked->get_ref<const std::string&>() == supported) return supported;
    }
  }
  return kMcpProtocolVersion;
}

std::string mcp_text_form(const Json& payload) { return write_json_pretty_sorted(payload); }

}  // namespace torvane::local_mcp_http
