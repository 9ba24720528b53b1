/*
 * Builds the inputs that the router tests share, without running any tool. plan() writes a minimal
 * plan document and passes it through seal(). request() wraps a plan under the request schema.
 * tool() and all_tools() fill candidates field by field, as a version probe would report them, and
 * model() packs one local-model input. A test that edits a plan calls seal again so that the
 * digest matches the edited content.
 */
#pragma once
// Shared fixtures of the router tests: a sealed ready Dorudevir plan, a
// request around it, and tool candidates as detection reports them.
#include <string>
#include <vector>

#include "capability_router/capability_router.hpp"

namespace torvane::capability_router::fixtures {

// Drops any old seal first so the digest covers the document without its integrity member, then
// attaches the new block.
inline Json seal(Json doc) {
  doc.erase("integrity");
  doc["integrity"] = integrity_block(canonical_sha256(doc));
  return doc;
}

// `priority` and `ready` as raw JSON texts ("" leaves the member out).
inline Json plan(const std::string& priority = "\"balanced\"", const std::string& ready = "true") {
  // routing and readiness start empty and each is filled only when its text is non-empty, so a
  // test can leave the member out or give a number or a wrongly typed value instead of the
  // expected one.
  Json p = Json::parse(R"({
    "schema": "veltrano.dorudevir.v1", "dorudevir_id": "dorudevir-card-7", "execution_enabled": false,
    "policy": {"plan_only": true, "start_agents": false, "create_worktrees": false, "write_board": false,
               "publish": false, "merge": false, "human_gate_non_delegable": true},
    "source": {"source_key": "planka:board-1:card-7"}, "routing": {}, "readiness": {}})");
  if (!priority.empty()) p["routing"]["priority"] = Json::parse(priority);
  if (!ready.empty()) p["readiness"]["ready"] = Json::parse(ready);
  return seal(p);
}

inline RouteDorudevirCapabilitiesRequest request(Json dorudevir = plan()) {
  RouteDorudevirCapabilitiesRequest r;
  r.schema = kRequestSchema;
  r.dorudevir = std::move(dorudevir);
  return r;
}

// A tool candidate as probe_tool builds it, available or not.
inline CapabilityCandidate tool(const std::string& id, bool available) {
  for (const auto& t : known_tools()) {
    if (t.id != id) continue;
    CapabilityCandidate c;
    c.id = t.id + ":linux_native";
    c.provider = t.provider;
    c.label = t.label + " \u00B7 Linux";
    c.kind = "official_cli";
    c.environment = "linux_native";
    c.available = available;
    if (available) c.version = "1.0.0";
    c.executable = t.commands.front();
    c.capabilities = t.capabilities;
    c.access_mode = "vendor_cli";
    c.cost_mode = "subscription_or_vendor_quota_unknown";
    c.auth = Json::parse(R"({"credentials_read_by_veltrano":false,"owner":"vendor_cli","quota_verified":false,"status":"not_inspected"})");
    c.evidence = Json::parse(std::string(R"({"command_path_returned":false,"credential_files_read_by_veltrano":false,"kind":"bounded_version_command","network_request_by_veltrano":false,"status":")") +
                             (available ? "version_command_succeeded" : "not_found") + R"(","timeout_ms":4000})");
    return c;
  }
  return {};
}

// The four tools in the order of their ids, the same order detection gives.
inline std::vector<CapabilityCandidate> all_tools(bool available = true) {
  return {tool("claude-code", available), tool("codex-cli", available), tool("hermes-agent", available),
          tool("kimi-code", available)};
}

inline LocalModelCapabilityInput model(const std::string& ref, std::optional<std::string> runtime = std::nullopt,
                                       std::optional<double> size = std::nullopt) {
  return LocalModelCapabilityInput{ref, std::move(runtime), size};
}

}  // namespace torvane::capability_router::fixtures
