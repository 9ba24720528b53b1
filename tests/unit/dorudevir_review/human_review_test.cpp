// The person's review of an arena result: the three decision pairs and their
// consequences, refused pairs and acknowledgements, the request's exact
// members at the command, distinct ids per millisecond, and the review
// validator on mutations of a recorded review.
#include <gtest/gtest.h>

#include "dorudevir_review/dorudevir_review.hpp"
#include "kit/dorudevir_fixtures.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::dorudevir_review {
namespace {

using testkit::mutate;
using testkit::Resign;

// All tests review the same signed arena fixture.
const Json& arena() { return testkit::arena_result_fixture(); }

// The four acknowledgements, all true by default. Passing false sets only the fourth, which is
// enough to refuse the request.
Json acks(bool fourth = true) {
  return Json{{"receipt_metrics_reviewed", true},
              {"limitations_reviewed", true},
              {"no_visual_artifact_claimed", true},
              {"no_delivery_or_winner_authorized", fourth}};
}

// Fields follow the request struct's order: schema, arena result, decision, reason code,
// acknowledgements.
RecordDorudevirHumanReviewRequest request(std::string decision, std::string reason, Json acknowledgements = acks()) {
  return {kRequestSchema, arena(), std::move(decision), std::move(reason), std::move(acknowledgements)};
}

// Collapses a result into "ok" or its error text, so one EXPECT_EQ covers both outcomes.
std::string outcome(const Result<Json>& r) { return r.ok() ? "ok" : r.error(); }

// Each decision is paired with exactly one reason code, and the pair sets the status and exactly
// one of the three consequence flags. The five authorisation flags stay false in all three cases.
TEST(HumanReview, TheThreePairsAndWhatTheySet) {
  struct Case {
    const char* decision;
    const char* reason;
    const char* status;
    bool comparison, rerun, rejected;
  } cases[] = {
      {"accept_for_future_comparison", "signed_public_receipt_accepted", "accepted_for_future_comparison", true, false, false},
      {"request_correction", "new_public_run_requested", "revision_requested", false, true, false},
      {"reject_run", "signed_public_receipt_rejected", "rejected_by_human", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    auto r = record_dorudevir_human_review(request(c.decision, c.reason), 1765500000000);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& d = *r;
    EXPECT_EQ(d["review"]["status"], c.status);
    EXPECT_EQ(d["review"]["decision"], c.decision);
    EXPECT_EQ(d["consequences"]["comparison_eligible"], c.comparison);
    EXPECT_EQ(d["consequences"]["rerun_recommended"], c.rerun);
    EXPECT_EQ(d["consequences"]["run_rejected"], c.rejected);
    for (const char* k : {"delivery_authorized", "winner_authorized", "board_write_authorized", "merge_authorized",
                          "publish_authorized"})
      EXPECT_EQ(d["consequences"][k], false) << k;
    EXPECT_EQ(d["recorded_at_ms"], 1765500000000u);
    // `review_id` is 28 characters for this clock value. `source_ref` copies the arena's digest,
    // plan id and check counts.
    EXPECT_EQ(d["review_id"].get<std::string>().size(), 28u);
    EXPECT_EQ(d["source_ref"]["arena_integrity_digest"], arena()["integrity"]["digest"]);
    EXPECT_EQ(d["source_ref"]["dorudevir_id"], "ws-00112233445566778899aabb");
    EXPECT_EQ(d["source_ref"]["static_checks_passed"], 7u);
    EXPECT_EQ(d["source_ref"]["browser_checks_passed"], 39u);
    EXPECT_TRUE(validate_dorudevir_human_review_result(d).ok());
    // Every object in byte order of its keys, dorudevir_id last in source_ref.
    EXPECT_EQ(write_json(d), write_json(sorted_json(d)));
    EXPECT_EQ(d["source_ref"].items().begin().key(), "arena_integrity_digest");
  }
}

// A valid decision paired with the wrong reason is reported as an unknown decision, and
// surrounding spaces are not trimmed. The acknowledgements must be an object with exactly the four
// keys, each the boolean true: a string "true" counts as not acknowledged.
TEST(HumanReview, RefusedRequests) {
  struct Case {
    RecordDorudevirHumanReviewRequest req;
    const char* message;
  } cases[] = {
      {request("reject_run", "signed_public_receipt_accepted"), "Decision de revue humaine inconnue."},
      {request("accept_for_future_comparison", "new_public_run_requested"), "Decision de revue humaine inconnue."},
      {request(" reject_run", "signed_public_receipt_rejected"), "Decision de revue humaine inconnue."},
      {request("reject_run ", "signed_public_receipt_rejected"), "Decision de revue humaine inconnue."},
      {request("reject_run", "signed_public_receipt_rejected", acks(false)), "Tous les accuses de revue humaine sont requis."},
      {request("reject_run", "signed_public_receipt_rejected", mutate(acks(), "/extra", true, Resign::No)),
       "Champs accuses de revue humaine inattendus."},
      {request("reject_run", "signed_public_receipt_rejected", mutate(acks(), "/limitations_reviewed", std::nullopt, Resign::No)),
       "Champs accuses de revue humaine inattendus."},
      {request("reject_run", "signed_public_receipt_rejected", Json::array({true, true, true, true})),
       "Objet accuses de revue humaine absent."},
      {request("reject_run", "signed_public_receipt_rejected", mutate(acks(), "/limitations_reviewed", "true", Resign::No)),
       "Tous les accuses de revue humaine sont requis."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.decision + "/" + c.req.reason_code + "/" + write_json(c.req.acknowledgements));
    EXPECT_EQ(outcome(record_dorudevir_human_review(c.req, 1)), c.message);
  }
  auto wrong_schema = request("reject_run", "signed_public_receipt_rejected");
  wrong_schema.schema = "veltrano.dorudevir_human_review_request.v2";
  EXPECT_EQ(outcome(record_dorudevir_human_review(wrong_schema, 1)), "Contrat de revue humaine invalide.");
  auto tampered = request("reject_run", "signed_public_receipt_rejected");
  // The tampered arena is signed again, so it fails on content and not on its digest.
  tampered.arena_result = mutate(arena(), "/security/merged", true);
  EXPECT_EQ(outcome(record_dorudevir_human_review(tampered, 1)), "Resultat Dorudevir Arena non conforme.");
  // Accepted by the arena validator, but not a review source: no "ws-" plan id.
  auto no_plan_id = request("reject_run", "signed_public_receipt_rejected");
  const std::optional<Json> removed;  // a named "remove it" (g++ 12 misreads a temporary here)
  // The arena validator accepts a result without `dorudevir_id`, but the review's own check then
  // refuses it.
  no_plan_id.arena_result = mutate(arena(), "/dorudevir_ref/dorudevir_id", removed);
  EXPECT_EQ(outcome(record_dorudevir_human_review(no_plan_id, 1)), "Resultat de revue humaine non conforme.");
  // A clock before 1970 reads 0, and such a review fails its own check.
  EXPECT_EQ(outcome(record_dorudevir_human_review(request("reject_run", "signed_public_receipt_rejected"), 0)),
            "Resultat de revue humaine non conforme.");
}

// The review id depends on the recording millisecond, so identical requests one millisecond apart
// get different ids.
TEST(HumanReview, IdsDifferByTheMillisecond) {
  auto a = record_dorudevir_human_review(request("reject_run", "signed_public_receipt_rejected"), 1765500000000);
  auto b = record_dorudevir_human_review(request("reject_run", "signed_public_receipt_rejected"), 1765500000001);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)["review_id"], (*b)["review_id"]);
}

// Each case changes one pointer in a recorded review; `std::nullopt` removes the member while
// `nullptr` sets it to JSON null. With Resign::Yes the content rules are what fail. With
// Resign::No, a changed status still gives "non conforme", so content checks run before the
// digest, while a changed timestamp is caught only by the digest.
TEST(HumanReview, ValidatorOnMutationsOfARecordedReview) {
  auto made = record_dorudevir_human_review(request("reject_run", "signed_public_receipt_rejected"), 1765500000000);
  ASSERT_TRUE(made.ok());
  const Json review = *made;
  struct Case {
    const char* pointer;
    std::optional<Json> value;
    Resign resign;
    const char* message;
  } cases[] = {
      {"/consequences/merge_authorized", true, Resign::Yes, "Resultat de revue humaine non conforme."},
      {"/consequences/winner_authorized", std::nullopt, Resign::Yes, "Champs consequences de revue humaine inattendus."},
      {"/source_ref/static_checks_passed", 6, Resign::Yes, "Resultat de revue humaine non conforme."},
      {"/source_ref/browser_checks_passed", 39.0, Resign::Yes, "Resultat de revue humaine non conforme."},
      {"/security/free_text_stored", std::nullopt, Resign::Yes, "Champs securite de revue humaine inattendus."},
      {"/security", nullptr, Resign::Yes, "Objet securite de revue humaine absent."},
      {"/security", std::nullopt, Resign::Yes, "Champs resultat de revue humaine inattendus."},
      {"/review/reason_code", "new_public_run_requested", Resign::Yes, "Decision de revue humaine inconnue."},
      {"/review/status", "accepted_for_future_comparison", Resign::No, "Resultat de revue humaine non conforme."},
      {"/recorded_at_ms", 1765500000001u, Resign::No, "Empreinte de revue humaine incoherente."},
      {"/review_id", "wsr-a b", Resign::Yes, "Resultat de revue humaine non conforme."},
      {"/integrity/digest", "abc", Resign::No, "Empreinte de revue humaine absente."},
      {"/source_ref/candidate_id", "codex-cli/x", Resign::Yes, "Resultat de revue humaine non conforme."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    auto s = validate_dorudevir_human_review_result(mutate(review, c.pointer, c.value, c.resign));
    EXPECT_EQ(s.ok() ? "ok" : s.error(), c.message);
  }
  // As with plans, an uppercase digest keeps its length and fails only the case-sensitive
  // comparison.
  std::string upper = review["integrity"]["digest"];
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto s = validate_dorudevir_human_review_result(mutate(review, "/integrity/digest", upper, Resign::No));
  EXPECT_EQ(s.error(), "Empreinte de revue humaine incoherente.");
}

// `safe_id(value, prefix, limit)` accepts the prefix alone, ASCII letters and digits plus `. : _
// -`, and lengths up to the limit inclusive (4+76=80 passes, 81 fails). A space, a slash or
// another prefix is refused.
TEST(HumanReview, SafeId) {
  EXPECT_TRUE(safe_id("wsr-", "wsr-", 80));
  EXPECT_TRUE(safe_id("wsr-a.b:c_d-e", "wsr-", 80));
  EXPECT_TRUE(safe_id("wsr-" + std::string(76, 'a'), "wsr-", 80));
  EXPECT_FALSE(safe_id("wsr-" + std::string(77, 'a'), "wsr-", 80));
  EXPECT_FALSE(safe_id("wsr-a b", "wsr-", 80));
  EXPECT_FALSE(safe_id("wsr-a/b", "wsr-", 80));
  EXPECT_FALSE(safe_id("wsa-abc", "wsr-", 80));
}

// At the command, the request is decoded field by field. An extra member or a missing one is
// refused with the decoder's own "unknown field" or "missing field" text, before any review logic
// runs.
TEST(HumanReview, CommandTakesExactlyFiveMembers) {
  testkit::FakeApp app;
  Json req = {{"schema", kRequestSchema},
              {"arena_result", arena()},
              {"decision", "reject_run"},
              {"reason_code", "signed_public_receipt_rejected"},
              {"acknowledgements", acks()}};
  auto ok = app.call("record_dorudevir_human_review", {{"request", req}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["review"]["status"], "rejected_by_human");
  EXPECT_EQ((*ok)["consequences"]["run_rejected"], true);

  auto extra = app.call("record_dorudevir_human_review", {{"request", mutate(req, "/comment", "free text", Resign::No)}});
  ASSERT_FALSE(extra.ok());
  EXPECT_NE(extra.error().find("unknown field `comment`"), std::string::npos) << extra.error();
  auto missing = app.call("record_dorudevir_human_review", {{"request", mutate(req, "/decision", std::nullopt, Resign::No)}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing field `decision`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace torvane::dorudevir_review
