#pragma once
// Dorudevir Arena run results and the person's review of them, made by the
// producers' own code. The pilot itself needs Codex, bubblewrap and Chromium:
// its assembly and signing helpers are fed synthetic evidence of a run that
// passed every step instead. The recorded golden run under
// tests/fixtures/dorudevir serves the validators' own tables; the review is
// recorded by the review module.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "brightfold_browser/brightfold_browser.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

// The recorded golden run result, as signed.
inline const Json& arena_result_fixture() {
  static const Json doc = [] {
    std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/tests/fixtures/dorudevir/arena_result.json",
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = parse_json(s.str());
    EXPECT_TRUE(parsed.ok()) << "arena_result.json";
    return parsed.ok() ? *parsed : Json();
  }();
  return doc;
}

inline std::string synthetic_digest(std::string_view label) { return dorudevir_arena::sha256_bytes(label); }

// Visible-browser evidence of three viewports for `submission_digest`.
inline Json synthetic_browser_evidence(const std::string& submission_digest, uint64_t duration_ms) {
  Json shots = Json::array();
  for (const auto& vp : brightfold_browser::kViewports)
    shots.push_back({{"bytes", 20000}, {"height", vp.height}, {"label", vp.label},
                     {"sha256", synthetic_digest(vp.label)}, {"width", vp.width}});
  return {{"browser_family", "chromium"}, {"browser_origin", "system"}, {"checks_passed", 39}, {"checks_total", 39},
          {"controller_kind", "trusted_public_contract_controller_v1"}, {"duration_ms", duration_ms},
          {"execution_copy_ephemeral", true}, {"hidden_suite_used", false}, {"independent_process", true},
          {"input_modes", {"keyboard", "mouse", "touch"}}, {"kind", "chromium_visible_gameplay_gate"},
          {"network_namespace_enforced", true}, {"public_contract_only", true}, {"screenshots", shots},
          {"seeds_total", 3}, {"started", true}, {"submission_digest", submission_digest}, {"succeeded", true},
          {"timed_out", false}, {"viewports_total", 3}, {"workspace_read_only", true}};
}

// The person's consent to the Codex pilot, every permission as the pilot asks it.
inline Json codex_pilot_consent(const std::string& candidate_id) {
  return Json{{"confirmed", true},
              {"scope", "codex_cli_vorure_dizo_pilot_v1"},
              {"candidate_id", candidate_id},
              {"vendor_cli_network_allowed", true},
              {"vendor_cli_quota_or_cost_unknown_accepted", true},
              {"disposable_workspace_write_allowed", true},
              {"generated_code_execution_allowed", true},
              {"original_repository_write_allowed", false},
              {"board_write_allowed", false},
              {"merge_allowed", false},
              {"publish_allowed", false},
              {"hidden_suite_allowed", false}};
}

// A signed run result of "codex-cli:linux-native" for the Dorudevir
// "ws-00112233445566778899aabb", assembled by the Arena from synthetic
// evidence: Codex ran `cli_ms`, the static evaluator `evaluator_ms` and the
// browser `browser_ms` (1 to 60000, the browser gate's own bound).
inline Json assembled_arena_result(uint64_t cli_ms = 41250, uint64_t evaluator_ms = 850, uint64_t browser_ms = 9000,
                                   const std::string& run_id = "wsa-0123456789abcdef01234567") {
  using namespace dorudevir_arena;
  const std::string candidate_id = "codex-cli:linux-native";
  RunDorudevirArenaCodexPilotRequest request;
  request.schema = kRequestSchema;
  request.dorudevir = {{"dorudevir_id", "ws-00112233445566778899aabb"},
                       {"integrity", {{"digest", synthetic_digest("dorudevir")}}}};
  request.capability_routing = {{"integrity", {{"digest", synthetic_digest("routing")}}}};
  request.reference_pilot_result = {{"pilot_id", "bfp-0123456789abcdef01234567"},
                                    {"integrity", {{"digest", synthetic_digest("reference pilot")}}}};
  request.candidate_id = candidate_id;
  request.consent = codex_pilot_consent(candidate_id);
  request.budget = {{"max_duration_seconds", 300}, {"max_attempts", 1}, {"max_output_bytes", kOutputBudget}};

  PilotEvidence e;
  e.run_id = run_id;
  e.candidate = CodexCandidate{candidate_id, "Codex CLI", "linux_native", std::string("0.46.0")};
  e.backend = "linux-bwrap-native";
  e.workspace = {"bfsb-00112233445566778899aabb", synthetic_digest("experiment"), synthetic_digest("protocol"),
                 kStackKey, 42};
  e.prompt_sha256 = sha256_bytes(worker_prompt());
  e.execution.duration_ms = cli_ms;
  e.execution.stdout_capture = {synthetic_digest("stdout"), "", 12000};
  e.execution.stderr_capture = {synthetic_digest("stderr"), "", 300};
  e.execution.succeeded = true;
  e.submission = {synthetic_digest("submission"), 48000};
  e.evaluator_ms = evaluator_ms;
  e.browser = synthetic_browser_evidence(e.submission.submission_digest, browser_ms);

  Json d = assemble_result(request, e);
  EXPECT_TRUE(dorudevir_arena::sign_document(d).ok());
  const Status valid = validate_dorudevir_arena_result(d);
  EXPECT_TRUE(valid.ok()) << valid.error();
  return d;
}

// The reason code that goes with each of the three decisions.
inline const char* review_reason_for(std::string_view decision) {
  if (decision == "accept_for_future_comparison") return "signed_public_receipt_accepted";
  if (decision == "request_correction") return "new_public_run_requested";
  return "signed_public_receipt_rejected";
}

// The signed review of `arena` with `decision`, recorded at `now_ms`.
inline Json human_review_of(const Json& arena, const std::string& decision, uint64_t now_ms = 1765500000000) {
  dorudevir_review::RecordDorudevirHumanReviewRequest request{
      dorudevir_review::kRequestSchema, arena, decision, review_reason_for(decision),
      Json{{"receipt_metrics_reviewed", true},
           {"limitations_reviewed", true},
           {"no_visual_artifact_claimed", true},
           {"no_delivery_or_winner_authorized", true}}};
  auto review = dorudevir_review::record_dorudevir_human_review(request, now_ms);
  EXPECT_TRUE(review.ok()) << (review.ok() ? "" : review.error());
  return review.ok() ? *review : Json();
}

}  // namespace torvane::testkit
