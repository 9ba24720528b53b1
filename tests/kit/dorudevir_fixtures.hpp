#pragma once
// A signed Dorudevir Arena run result and the person's review of it, made by
// the producers' own code. The pilot itself needs Codex, bubblewrap and
// Chromium, so the run result starts from the recorded golden run under
// tests/fixtures/dorudevir and is re-signed by the Arena's signing helper
// after the synthetic changes; the review is recorded by the review module.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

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

// The golden run with the three measured durations chosen (Codex, static
// evaluator, browser), signed again by the Arena.
inline Json arena_result_with_durations(Json cli_ms, Json evaluator_ms, Json browser_ms) {
  Json d = arena_result_fixture();
  d["execution"]["duration_ms"] = std::move(cli_ms);
  d["evaluator"]["duration_ms"] = std::move(evaluator_ms);
  d["browser_evaluator"]["duration_ms"] = std::move(browser_ms);
  EXPECT_TRUE(dorudevir_arena::sign_document(d).ok());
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
