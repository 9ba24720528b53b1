#pragma once
// The JSON-RPC 2.0 envelope both loopback MCP servers follow: one message per
// POST, no batches, notifications accepted without being run, every other
// message answered with a result or an error object (HTTP status 200).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"

namespace torvane::local_mcp_http {

// The MCP protocol version the servers speak, and the ones `initialize`
// may negotiate (the first is the servers' own).
inline constexpr const char* kMcpProtocolVersion = "2025-11-25";
inline constexpr const char* kSupportedMcpVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

// A method's failure: a JSON-RPC code and its message.
struct RpcError {
  int64_t code;
  std::string message;
};
// A method's outcome: its result value or its error.
using RpcOutcome = std::variant<Json, RpcError>;

// {"id": id, "jsonrpc": "2.0", "result": result}
Json mcp_rpc_result(const Json& id, Json result);
// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}
Json mcp_rpc_error(const Json& id, int64_t code, std::string message);

// How one body is answered: a notification (202, nothing run) or a JSON-RPC
// response object (HTTP 200).
struct RpcAnswer {
  bool notification = false;
  Json response;  // when not a notification
};

// `params` is null when the message has no "params" member.
using RpcDispatch = std::function<RpcOutcome(const std::string& method, const Json* params)>;

// Apply the envelope rules in order: a body that is not JSON (invalid UTF-8,
// duplicate keys and nesting too deep included) is -32700 "JSON-RPC parse
// error"; a value that is not an object (a batch included) -32600 "Invalid
// JSON-RPC request"; a missing or wrong "jsonrpc" -32600 "JSON-RPC 2.0
// required"; a missing or non-string "method" -32600 "JSON-RPC method
// required"; a message without "id" is a notification; otherwise `dispatch`
// decides and its outcome is answered with the request's id, whatever its
// type.
RpcAnswer answer_jsonrpc(std::string_view body, const RpcDispatch& dispatch);

// The version `initialize` answers: the client's `protocolVersion` when it
// is one of the supported ones, the servers' own otherwise.
std::string negotiate_protocol_version(const Json* params);

// The text form of a tool or resource payload: pretty JSON, two spaces per
// level, keys in ascending order, non-ASCII text as UTF-8, no final newline.
std::string mcp_text_form(const Json& payload);

}  // namespace torvane::local_mcp_http
