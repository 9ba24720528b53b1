#pragma once
// The capability bridge: a temporary, token-protected, read-only MCP server
// on 127.0.0.1 that lets an AI client on the same machine read the capability
// snapshot the interface prepared, opened only after a native confirmation.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/loopback_server.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"
#include "local_mcp_http/jsonrpc.hpp"
#include "local_mcp_http/loopback_session.hpp"

namespace torvane::local_capability_bridge {

inline constexpr const char* kBridgeSchema = "veltrano.local_capability_bridge.v1";
inline constexpr const char* kBridgeContractVersion = "2026-07-27";
inline constexpr const char* kServerName = "Veltrano Local Torvane";
inline constexpr const char* kServerVersion = "0.1.0";
inline constexpr size_t kMaxSnapshotBytes = 1048576;
inline constexpr uint64_t kRequestBudget = 240;
inline constexpr size_t kRequestByteLimit = 65536;

// The eight read-only tools, in the order they are listed.
inline constexpr std::array<const char*, 8> kToolNames = {
    "veltrano_get_torvane_status",      "veltrano_get_machine_profile",     "veltrano_get_hardware_doctor",
    "veltrano_list_installed_models",   "veltrano_get_model_recommendation", "veltrano_get_benchmark_proofs",
    "veltrano_get_capability_passport", "veltrano_get_corvessa_desk_handoff"};

// ---- the start request and the snapshot ----

struct LocalCapabilityBridgeRequest {
  Json payload;
  std::optional<uint64_t> ttl_seconds;
};

// Absent: 900 seconds; otherwise raised to 60 and lowered to 1800.
uint64_t effective_ttl_seconds(std::optional<uint64_t> requested);

// The pointed value must be this very boolean: "Contrat local invalide: {}
// doit valoir {}." otherwise.
Status required_bool(const Json& doc, std::string_view pointer, bool expected);
// The passport's own claims of what it does not prove.
Status verify_snapshot_assurance(const Json& passport);
// The passport's digest, re-derived over its canonical JSON without
// `integrity` (the stored digest may be in either letter case).
Status verify_passport_integrity(const Json& passport);
// The ten checks of a snapshot, in order; the kept snapshot (compact JSON,
// keys in ascending order, at most 1,048,576 bytes) or the first sentence.
Result<std::string> validate_payload(const Json& snapshot);

// ---- what the server thread serves ----

struct BridgeBodies {
  std::string capabilities;   // GET /v1/capabilities
  std::string passport;       // GET /v1/passport
  std::string models;         // GET /v1/models
  std::string corvessa_desk;  // GET /v1/corvessa-desk
  Json snapshot;              // the MCP endpoint's state
};

// The four GET bodies and the snapshot, from a snapshot that passed
// validate_payload and its kept bytes.
Result<BridgeBodies> prepare_bridge_bodies(const Json& snapshot, std::string capabilities_body);

// The body of the server thread: answers requests until the expiry or the
// stop flag, then lowers the running flag and closes the port.
void serve_bridge(LoopbackServer server, std::string token, std::shared_ptr<const BridgeBodies> bodies,
                  uint64_t expires_at_ms, local_mcp_http::SharedFlags flags,
                  local_mcp_http::MsClock clock = local_mcp_http::system_ms_clock());

class McpEndpoint;

// The answer to one admitted request (after the loopback, budget, size,
// Host, Origin and query checks), written into `out`.
const LoopbackResponse& response_for_request(const local_mcp_http::HttpRequest& request, std::string_view token,
                                             const BridgeBodies& bodies, uint64_t expires_at_ms, McpEndpoint& mcp,
                                             LoopbackResponse& out);

// The bridge's JSON answer: its fixed policy, the origin echoed when given
// and allowed, the realm only when asked for (401).
std::string json_response(uint16_t status, std::string_view reason, const Json& value,
                          std::optional<std::string_view> origin, bool realm);
std::string raw_json_response(uint16_t status, std::string_view reason, std::string_view body,
                              std::optional<std::string_view> origin);

// ---- MCP ----

// The MCP endpoint of one running bridge. Each tool call and resource read
// builds its payload anew from the snapshot and writes it straight into the
// answer, referring to the snapshot's parts instead of copying them; nothing
// of an answer is kept once it is given. Used by the server thread alone,
// one message at a time.
class McpEndpoint {
 public:
  // `snapshot` must outlive the endpoint.
  McpEndpoint(const Json& snapshot, uint64_t expires_at_ms) : snapshot_(snapshot), expires_at_ms_(expires_at_ms) {}
  // One POST /mcp body to its complete HTTP answer.
  std::string response_for_request(std::string_view body, std::optional<std::string_view> origin);
  // The same answer as the server thread sends it: head and body apart.
  LoopbackResponse response_for_server(std::string_view body, std::optional<std::string_view> origin);

 private:
  // Either the whole HTTP text, or a written result and the id to put
  // around it (answered 200 "OK").
  struct Answer {
    std::optional<std::string> text;
    std::string id;      // the request's id, as written
    std::string result;  // the result, as written
    void envelope_into(std::string& out) const;
  };
  Answer answer(std::string_view body, std::optional<std::string_view> origin);

  const Json& snapshot_;
  uint64_t expires_at_ms_;
};

// One POST /mcp body to its complete HTTP answer, every value built afresh
// (what McpEndpoint answers, byte for byte, without building any value).
std::string mcp_response_for_request(std::string_view body, const Json& snapshot, uint64_t expires_at_ms,
                                     std::optional<std::string_view> origin);
local_mcp_http::RpcOutcome mcp_dispatch(const std::string& method, const Json* params, const Json& snapshot,
                                        uint64_t expires_at_ms);
Json mcp_tool_definition(std::string_view name, std::string_view title, std::string_view description);
// The payload of a tool; nothing for a name that is none of the eight.
std::optional<Json> mcp_tool_payload(std::string_view name, const Json& snapshot, uint64_t expires_at_ms);
local_mcp_http::RpcOutcome mcp_call_tool(const Json* params, const Json& snapshot, uint64_t expires_at_ms);
local_mcp_http::RpcOutcome mcp_read_resource(const Json* params, const Json& snapshot, uint64_t expires_at_ms);

// ---- lifecycle ----

struct BridgeConfirmationPrompt {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};
Result<BridgeConfirmationPrompt> bridge_native_confirmation_prompt(const LocalCapabilityBridgeRequest& request);

// What a start may be given instead of the real clock and threads (tests).
struct BridgeStartOptions {
  local_mcp_http::MsClock clock = local_mcp_http::system_ms_clock();
  local_mcp_http::ThreadSpawner spawn = local_mcp_http::detached_thread_spawner();
};

// The start command: the snapshot check, the native confirmation, then the
// start itself. Answers the start record (the only place the token appears).
Result<Json> start_local_capability_bridge(AppHandle& app, const LocalCapabilityBridgeRequest& request,
                                           const BridgeStartOptions& options = {});
// The start after the person confirmed: checks again, binds, registers the
// new bridge (telling any other one to stop) and starts its thread.
Result<Json> start_local_capability_bridge_runtime(const LocalCapabilityBridgeRequest& request,
                                                   const BridgeStartOptions& options = {});
// True when a bridge was registered and has been told to stop.
Result<bool> stop_current_bridge();
// The 12-key status record; a registered bridge that is no longer live is
// told to stop and forgotten.
Result<Json> bridge_status_snapshot(const local_mcp_http::MsClock& clock = local_mcp_http::system_ms_clock());

// Tests only: poison the slot's lock as a panicking holder would.
void poison_bridge_slot_for_test();

}  // namespace torvane::local_capability_bridge

namespace torvane {

template <>
struct JsonRecord<local_capability_bridge::LocalCapabilityBridgeRequest> {
  static constexpr std::string_view what = "struct LocalCapabilityBridgeRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&local_capability_bridge::LocalCapabilityBridgeRequest::payload>("payload"),
      jsonread::member<&local_capability_bridge::LocalCapabilityBridgeRequest::ttl_seconds>("ttl_seconds").optional(),
  };
};

void register_local_capability_bridge_commands(Registry& r);

}  // namespace torvane
