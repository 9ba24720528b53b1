/*
 * Builds signed Dorudevir plans, capability-routing results, tool candidates and compile requests
 * as Json for the Brightfold compiler's tests, with parameters that flip readiness, routing status
 * and the candidate list. Each document is signed by signed_copy. A routing result points at its
 * plan by the plan's id and integrity digest, so a plan must be signed before it is handed to
 * routing(). request() then pairs the two.
 */
#pragma once
// Signed Dorudevir plans and routing results with knobs, for the compiler's
// tables.
#include <string>
#include <vector>

#include "brightfold/brightfold.hpp"
#include "lib/json.hpp"

namespace torvane::brightfold::fixtures {

// The old integrity field is removed before hashing, so the digest covers every other field and
// never an earlier signature. Any later edit of the document needs a new signed_copy.
inline Json signed_copy(Json d) {
  d.erase("integrity");
  d["integrity"] = Json{{"algorithm", "SHA-256"}, {"digest", canonical_sha256(d)}};
  return d;
}

inline Json plan(bool ready = true, const std::string& id = "dv-plan-1") {
  return signed_copy(Json{{"schema", "veltrano.dorudevir.v1"},
                          {"dorudevir_id", id},
                          {"execution_enabled", false},
                          {"policy",
                           {{"plan_only", true},
                            {"start_agents", false},
                            {"create_worktrees", false},
                            {"write_board", false},
                            {"publish", false},
                            {"merge", false},
                            {"human_gate_non_delegable", true}}},
                          {"readiness", {{"ready", ready}}}});
}

inline Json candidate(const std::string& id, bool available = true) {
  Json c = {{"id", id}, {"available", available}, {"label", id + " label"}, {"environment", "native"},
            {"version", "1.0"}, {"auth", {{"status", "ok"}, {"quota_verified", false}}}};
  // Only ids starting with "local-model:" get a kind and a provider. "local-model:ollama_wsl:x"
  // ends with environment "ollama_wsl", while "codex-cli:native" keeps "native" and has no kind.
  if (id.rfind("local-model:", 0) == 0) {
    c["kind"] = "local_model";
    c["provider"] = "ollama";
    // The router names a local model's environment after its runtime.
    if (id.rfind("local-model:ollama_wsl:", 0) == 0) c["environment"] = "ollama_wsl";
    if (id.rfind("local-model:ollama_native:", 0) == 0) c["environment"] = "ollama_native";
  }
  return c;
}

// `candidates` absent when the list is null.
inline Json routing(const Json& for_plan, const std::string& status = "proposal_complete",
                    const Json& candidates = Json()) {
  // dorudevir_ref copies the plan's id and digest at this moment, so changing the plan after this
  // call leaves the routing pointing at the old digest.
  Json d = {{"schema", "veltrano.capability_router_result.v1"},
            {"dry_run", true},
            {"execution_started", false},
            {"credentials_read", false},
            {"repository_scanned", false},
            {"repository_modified", false},
            {"network_called", false},
            {"policy",
             {{"start_agents", false},
              {"create_worktrees", false},
              {"write_board", false},
              {"modify_repository", false},
              {"spend_api_credit", false},
              {"publish", false},
              {"merge", false},
              {"human_approval_required_before_execution", true}}},
            {"dorudevir_ref",
             {{"dorudevir_id", for_plan["dorudevir_id"]}, {"integrity_digest", for_plan["integrity"]["digest"]}}},
            {"routing", {{"status", status}, {"assignments", Json::array()}}}};
  if (!candidates.is_null()) d["candidates"] = candidates;
  return signed_copy(d);
}

inline Json all_tools() {
  return Json::array({candidate("codex-cli:native"), candidate("claude-code:native"), candidate("hermes-agent:native"),
                      candidate("local-model:ollama_native:qwen3:8b")});
}

// Only the schema, benchmark, plan and routing are set here; every other request field keeps its
// default for the caller to fill.
inline CompileBrightfoldRequest request(const Json& p, const Json& r) {
  CompileBrightfoldRequest q;
  q.schema = "veltrano.brightfold_compile_request.v1";
  q.benchmark_id = "vorure-dizo-v1";
  q.dorudevir = p;
  q.capability_routing = r;
  return q;
}

}  // namespace torvane::brightfold::fixtures
