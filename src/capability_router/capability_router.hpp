#pragma once
// The capability router: a sealed dry-run proposal of which available agent
// command-line tool or local model takes the planner, worker and independent
// verifier roles of a Dorudevir plan, and the validator other modules call
// before they rely on such a proposal.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane {

// route_dorudevir_capabilities.
void register_capability_router_commands(Registry& r);

namespace capability_router {

inline constexpr const char* kRequestSchema = "veltrano.capability_router_request.v1";
inline constexpr const char* kResultSchema = "veltrano.capability_router_result.v1";
inline constexpr const char* kNativeEnvironment = "linux_native";
inline constexpr size_t kMaxLocalModels = 64;

struct LocalModelCapabilityInput {
  std::string model_ref;
  std::optional<std::string> runtime;
  std::optional<double> size_gb;
};

struct RouteDorudevirCapabilitiesRequest {
  std::string schema;
  Json dorudevir;
  std::optional<std::string> objective_kind;
  std::optional<std::vector<LocalModelCapabilityInput>> installed_models;
  std::optional<bool> include_wsl;
  std::optional<uint64_t> timeout_seconds;
};

// One known agent tool.
struct ToolProfile {
  std::string id;
  std::string provider;
  std::string label;
  std::vector<std::string> commands;      // tried in this order
  std::vector<std::string> capabilities;  // declared, in table order
};

// The four known tools: codex-cli, claude-code, hermes-agent, kimi-code.
const std::vector<ToolProfile>& known_tools();

struct CapabilityCandidate {
  std::string id;
  std::string provider;
  std::string label;
  std::string kind;         // "official_cli" or "local_model"
  std::string environment;  // "linux_native", "ollama_native" or "ollama_wsl"
  bool available = false;
  std::optional<std::string> version;
  std::string executable;   // a command name, never a path
  std::vector<std::string> capabilities;
  std::string access_mode;  // "vendor_cli" or "local_inference"
  std::string cost_mode;
  Json auth;                // written with keys in byte order
  Json evidence;            // written with keys in byte order
};

Json to_json(const CapabilityCandidate& c);

// The time limit of each version command: 4 s when absent, else clamped to 2..8.
std::chrono::seconds version_timeout(std::optional<uint64_t> timeout_seconds);

// `<command> --version` for each of the tool's commands in turn until one
// exits with status 0. Never fails: a missing, failing or hanging tool is an
// unavailable candidate.
CapabilityCandidate probe_tool(const ToolProfile& tool, std::string_view environment, std::chrono::seconds timeout);

// Every known tool probed on a thread of its own; the candidates sorted by id.
// Fails only when a probe thread cannot be started.
Result<std::vector<CapabilityCandidate>> detect_cli_candidates(bool include_wsl, std::chrono::seconds timeout);

// The first piece of the joined output that looks like a version.
std::optional<std::string> version_token(const std::string& stdout_bytes, const std::string& stderr_bytes);

// Capabilities of a local model from its name, in byte order.
std::vector<std::string> local_model_capabilities(std::string_view model_ref);

struct RoleAssignment {
  std::string role;
  std::string candidate_id;
  std::string candidate_label;
  int64_t score = 0;
  std::string confidence = "declared_capability_match";
  std::vector<std::string> reasons;
  bool task_execution_started = false;
};

Json to_json(const RoleAssignment& a);

struct RoleAssignments {
  std::vector<RoleAssignment> assignments;
  std::vector<std::string> unresolved_roles;
};

// Planner, worker and independent verifier among the sorted candidates; the
// verifier is never the worker.
RoleAssignments assign_roles(const std::vector<CapabilityCandidate>& candidates, std::string_view objective_kind,
                             std::string_view priority, bool dorudevir_ready);

// The sealed result document for the request and the detected tools, or the
// first failing check's French sentence.
Result<Json> route_capabilities(const RouteDorudevirCapabilitiesRequest& request,
                                const std::vector<CapabilityCandidate>& detected);
Result<Json> route_capabilities(const RouteDorudevirCapabilitiesRequest& request,
                                const std::vector<CapabilityCandidate>& detected, uint64_t generated_at_ms);

// The command's body: checks, tool detection on the blocking pool, routing.
Result<Json> route_dorudevir_capabilities(const RouteDorudevirCapabilitiesRequest& request);

// Re-checks a capability router result before another module relies on it:
// the simulation flags, the policy and its human gate, the assignments (none
// started, worker and independent verifier distinct), and the digest, which
// is recomputed over the document without `integrity` with its numbers
// normalised as for the page (so 5.0 and 5 digest alike). Success, or the
// first broken rule's French sentence. Pure; safe on any thread.
Status validate_capability_router_result(const Json& document);
// The evidence ledger's reduction of a routing result (event type
// "capability_routing_proposed"): the validator, then the row's own checks.
Result<Json> routing_contract(const Json& result);

}  // namespace capability_router

template <>
struct JsonRecord<capability_router::LocalModelCapabilityInput> {
  static constexpr std::string_view what = "struct LocalModelCapabilityInput";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&capability_router::LocalModelCapabilityInput::model_ref>("model_ref"),
      jsonread::member<&capability_router::LocalModelCapabilityInput::runtime>("runtime").optional(),
      jsonread::member<&capability_router::LocalModelCapabilityInput::size_gb>("size_gb").optional(),
  };
};
template <>
struct JsonRecord<capability_router::RouteDorudevirCapabilitiesRequest> {
  static constexpr std::string_view what = "struct RouteDorudevirCapabilitiesRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::schema>("schema"),
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::dorudevir>("dorudevir"),
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::objective_kind>("objective_kind").optional(),
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::installed_models>("installed_models").optional(),
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::include_wsl>("include_wsl").optional(),
      jsonread::member<&capability_router::RouteDorudevirCapabilitiesRequest::timeout_seconds>("timeout_seconds").optional(),
  };
};

}  // namespace torvane
