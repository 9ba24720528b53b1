// The source contracts of the Dorudevir Arena run result and of the person's
// review of it: documents signed by the producers' own code, the full
// contract of each, the row checks in their order (with the validators'
// sentences where the validators refuse first), the latency sum that stops at
// the top of the range, and both documents through the ledger, where one run
// takes one human decision.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/dorudevir_fixtures.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"
#include "ledger_support.hpp"
#include "lib/registry.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;
using ledger_test::append_request;
using testkit::mutate;
using testkit::Resign;

// The two event types the ledger routes to these contracts, and two refusal sentences that come
// from the ledger's own checks rather than from a producer's validator.
constexpr const char* kArenaType = "dorudevir_arena_codex_pilot_verified";
constexpr const char* kReviewType = "dorudevir_human_review_recorded";
constexpr const char* kBadDorudevir = "Identifiant Dorudevir invalide pour Evidence Ledger.";
constexpr const char* kBadEnvironment = "Environnement Dorudevir Arena invalide pour Evidence Ledger.";


// Codex 90 s, static evaluator 4 s, browser 21 s.
const Json& arena_result() {
  // Built once and shared by every test. Its durations of 90000, 4000 and 21000 ms give the
  // contract a latency of 115000.
  static const Json doc = testkit::assembled_arena_result(90000, 4000, 21000);
  return doc;
}

// Re-signed by the Arena's own helper, so that only the changed member can fail.
Json arena_with(const std::string& pointer, const std::optional<Json>& value) {
  // Resign::No skips mutate's re-signing; sign_document then recomputes the Arena digest, so the
  // signature stays consistent and cannot be the reason for a refusal.
  Json d = mutate(arena_result(), pointer, value, Resign::No);
  EXPECT_TRUE(dorudevir_arena::sign_document(d).ok());
  return d;
}
// Re-signed by the review's own helper.
// The three durations as the document holds them, whatever their JSON type.
Json with_durations(const Json& cli, const Json& evaluator, const Json& browser) {
  // Each duration is written as given, whether integer, float, negative or string. The document is
  // re-signed once at the end, so the contract's reading of these members is all that varies.
  Json d = mutate(arena_result(), "/execution/duration_ms", cli, Resign::No);
  d = mutate(d, "/evaluator/duration_ms", evaluator, Resign::No);
  d = mutate(d, "/browser_evaluator/duration_ms", browser, Resign::No);
  EXPECT_TRUE(dorudevir_arena::sign_document(d).ok());
  return d;
}
// Changes one member of a review, then re-signs it with the review's own helper.
Json review_with(const Json& review, const std::string& pointer, const std::optional<Json>& value) {
  Json d = mutate(review, pointer, value, Resign::No);
  dorudevir_review::sign_document(d);
  return d;
}

// Reduces a result to "ok" or its error sentence, so success and refusal compare as text in a
// single expectation.
std::string outcome(const Result<Json>& r) { return r.ok() ? "ok" : r.error(); }

TEST(DorudevirSourceContracts, ArenaContractInFull) {
  const Json& doc = arena_result();
  ASSERT_TRUE(dorudevir_arena::validate_dorudevir_arena_result(doc).ok());
  auto c = source_contract(kArenaType, doc);
  ASSERT_TRUE(c.ok()) << c.error();
  const std::string digest = doc.at("integrity").at("digest");
  const std::string submission = doc.at("submission").at("digest");
  // 64 characters is the length of a hex SHA-256 digest, matching the source_integrity_sha256 name
  // it is copied into.
  ASSERT_EQ(digest.size(), 64u);
  // The full expected contract. Latency is 90000 + 4000 + 21000 = 115000, while cli_duration_ms
  // keeps the CLI share alone. api_cost_eur is null with a cost status saying the cost is unknown,
  // and unlike the review the run counts as independently verified.
  const Json want = parse_json(R"({
    "actor": {"id": "dorudevir_arena", "kind": "veltrano_component"},
    "dorudevir_id": "ws-00112233445566778899aabb",
    "proof_level": "isolated_codex_visible_browser_pilot",
    "source_integrity_sha256": ")" + digest + R"(",
    "claims": {
      "run_id": )" + doc.at("run_id").dump() + R"(,
      "benchmark_id": "vorure-dizo-v1",
      "candidate_id": "codex-cli:linux-native",
      "environment": "linux_native",
      "candidate_execution_verified": true,
      "submission_structure_verified": true,
      "visible_gameplay_verified": true,
      "static_checks_passed": 7,
      "browser_checks_passed": 39,
      "viewports_total": 3,
      "hidden_suite_used": false,
      "scientific_eligible": false,
      "winner_declared": false,
      "submission_digest": ")" + submission + R"(",
      "cli_duration_ms": 90000
    },
    "execution": {"started": true, "latency_ms": 115000, "api_cost_eur": null,
                  "cost_status": "vendor_cli_quota_or_cost_unknown"},
    "validation": {"source_contract_valid": true, "independent_run_verification": true},
    "human_decision": {"status": "explicitly_confirmed_codex_cli_pilot"}
  })").value();
  // The contract must equal the sorted expectation. Its serialization must also match that of its
  // own sorted form, so its keys come out already in sorted order.
  EXPECT_EQ(*c, sorted_json(want));
  EXPECT_EQ(write_json(*c), write_json(sorted_json(*c)));
  EXPECT_TRUE(c->at("execution").at("api_cost_eur").is_null());
  EXPECT_TRUE(c->at("execution").at("latency_ms").is_number_integer());
  // Statements the contract makes whatever the readiness block says of them.
  Json modest = arena_with("/readiness/candidate_execution_verified", false);
  modest = mutate(modest, "/readiness/submission_structure_verified", false, Resign::No);
  ASSERT_TRUE(dorudevir_arena::sign_document(modest).ok());
  auto m = source_contract(kArenaType, modest);
  ASSERT_TRUE(m.ok()) << m.error();
  // Equal claims show that candidate_execution_verified and submission_structure_verified stay
  // true even after the readiness block was set to false and re-signed.
  EXPECT_EQ(m->at("claims"), c->at("claims"));
}

TEST(DorudevirSourceContracts, ArenaDurationsReadAsIntegersAndSumWithoutWrapping) {
  // Each case gives the three durations as JSON values, with the expected cli_duration_ms claim
  // and latency_ms. A non-integer CLI duration also gives a CLI claim of 0.
  struct Case {
    Json cli, evaluator, browser;
    Json cli_claim, latency;
  } cases[] = {
      {90000, 4000, 21000, 90000, 115000},
      // The validator bounds only the browser's duration; a sum past the
      // range stops at its top rather than wrapping to a small latency.
      {std::numeric_limits<uint64_t>::max(), 4000, 21000, std::numeric_limits<uint64_t>::max(),
       std::numeric_limits<uint64_t>::max()},
      {std::numeric_limits<uint64_t>::max() - 20000, 4000, 21000, std::numeric_limits<uint64_t>::max() - 20000,
       std::numeric_limits<uint64_t>::max()},
      {std::numeric_limits<uint64_t>::max() - 25000, 4000, 21000, std::numeric_limits<uint64_t>::max() - 25000,
       std::numeric_limits<uint64_t>::max()},
      {std::numeric_limits<uint64_t>::max() - 25001, 4000, 21000, std::numeric_limits<uint64_t>::max() - 25001,
       std::numeric_limits<uint64_t>::max() - 1},
      // Not a JSON integer: counts as 0.
      {90000.0, 4000, 21000, 0, 25000},
      {-5, 4000, 21000, 0, 25000},
      {"90000", 1e3, 21000, 0, 21000},
  };
  // Traced: max-25000 + 4000 + 21000 reaches max exactly, and max-25001 lands one below it.
  // max-20000 would pass max by 5000, so it is held at max. In the last case both the string
  // "90000" and the float 1e3 count as 0, leaving the browser's 21000.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cli.dump() + " + " + k.evaluator.dump() + " + " + k.browser.dump());
    auto c = source_contract(kArenaType, with_durations(k.cli, k.evaluator, k.browser));
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->at("claims").at("cli_duration_ms"), k.cli_claim);
    EXPECT_EQ(c->at("execution").at("latency_ms"), k.latency);
  }
}

// One row of run_rows. With a null message, both the validator and the contract must accept, and
// the contract must hold claim at claim_pointer. Otherwise the contract must refuse with message,
// and validator_first decides whether the producer's validator refuses with that same sentence or
// accepts.
struct RowCase {
  const char* pointer;
  std::optional<Json> value;  // nothing: removed
  const char* message;        // nullptr: accepted
  bool validator_first;       // the producer's validator refuses it first
  const char* claim_pointer;  // accepted: where the contract holds...
  Json claim;                 // ...this value
};

// The producer's validator runs on every document. When validator_first is false it must accept,
// which proves the refusal came from the ledger's own check.
void run_rows(const char* type, const std::vector<RowCase>& cases, const std::function<Json(const RowCase&)>& make,
              const std::function<Status(const Json&)>& validator) {
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.pointer) + " = " + (k.value ? k.value->dump() : "(removed)"));
    const Json doc = make(k);
    const Status v = validator(doc);
    auto c = source_contract(type, doc);
    if (!k.message) {
      ASSERT_TRUE(v.ok()) << v.error();
      ASSERT_TRUE(c.ok()) << c.error();
      // claim_pointer addresses the whole contract, so it can reach the top-level dorudevir_id as
      // well as a member of claims.
      EXPECT_EQ(c->at(Json::json_pointer(k.claim_pointer)), k.claim);
      continue;
    }
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), k.message);
    if (k.validator_first) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error(), k.message);
    } else {
      EXPECT_TRUE(v.ok()) << v.error();
    }
  }
}

TEST(DorudevirSourceContracts, ArenaRowChecksInOrder) {
  const char* kNonConforme = "Resultat Dorudevir Arena non conforme.";
  // The ledger's Dorudevir id rule, shown by these cases: surrounding whitespace is trimmed before
  // the check and in the stored value. At most 128 characters ("ws-" plus 125 passes, plus 126
  // fails). A lowercase "ws-" prefix, no dot, and a string that must be present. The Arena
  // validator accepts all of these. Environment values are taken verbatim: a trailing space, a
  // capital or a bare "wsl" is refused.
  const std::vector<RowCase> cases = {
      {"/dorudevir_ref/dorudevir_id", "ws-", nullptr, false, "/dorudevir_id", "ws-"},
      {"/dorudevir_ref/dorudevir_id", " \t ws-abc_9-Z \n", nullptr, false, "/dorudevir_id", "ws-abc_9-Z"},
      {"/dorudevir_ref/dorudevir_id", "ws-" + std::string(125, 'a'), nullptr, false, "/dorudevir_id",
       "ws-" + std::string(125, 'a')},
      {"/dorudevir_ref/dorudevir_id", "ws-" + std::string(126, 'a'), kBadDorudevir, false, nullptr, nullptr},
      {"/dorudevir_ref/dorudevir_id", "ws_abc", kBadDorudevir, false, nullptr, nullptr},
      {"/dorudevir_ref/dorudevir_id", "WS-x", kBadDorudevir, false, nullptr, nullptr},
      {"/dorudevir_ref/dorudevir_id", "ws-a.b", kBadDorudevir, false, nullptr, nullptr},
      {"/dorudevir_ref/dorudevir_id", 7, kBadDorudevir, false, nullptr, nullptr},
      {"/dorudevir_ref/dorudevir_id", std::nullopt, kBadDorudevir, false, nullptr, nullptr},
      // The Arena's own candidate id rule is stricter than the ledger's and answers first.
      {"/candidate/id", "/codex-cli:linux-native", kNonConforme, true, nullptr, nullptr},
      {"/candidate/id", " codex-cli:linux-native ", kNonConforme, true, nullptr, nullptr},
      {"/candidate/id", std::nullopt, kNonConforme, true, nullptr, nullptr},
      {"/candidate/environment", "linux_native", nullptr, false, "/claims/environment", "linux_native"},
      {"/candidate/environment", "windows_native", nullptr, false, "/claims/environment", "windows_native"},
      {"/candidate/environment", "wsl_default", nullptr, false, "/claims/environment", "wsl_default"},
      {"/candidate/environment", "wsl", kBadEnvironment, false, nullptr, nullptr},
      {"/candidate/environment", "linux_native ", kBadEnvironment, false, nullptr, nullptr},
      {"/candidate/environment", "Linux_native", kBadEnvironment, false, nullptr, nullptr},
      {"/candidate/environment", std::nullopt, kBadEnvironment, false, nullptr, nullptr},
  };
  // Each case goes through arena_with, so every document is re-signed before either check sees it.
  run_rows(
      kArenaType, cases, [](const RowCase& k) { return arena_with(k.pointer, k.value); },
      dorudevir_arena::validate_dorudevir_arena_result);

  // An id the Arena's rule lets through but the ledger's does not (".."),
  // named alike by the consent.
  Json dotted = mutate(arena_with("/candidate/id", "codex-cli:a..b"), "/consent/candidate_id", "codex-cli:a..b",
                       Resign::No);
  // The consent's candidate_id was changed to the same value. The validator accepting on the next
  // line makes the refusal that follows the ledger's own.
  ASSERT_TRUE(dorudevir_arena::sign_document(dotted).ok());
  ASSERT_TRUE(dorudevir_arena::validate_dorudevir_arena_result(dotted).ok());
  EXPECT_EQ(outcome(source_contract(kArenaType, dotted)), "Identifiant de candidat Evidence Ledger invalide.");
  // ...and it is examined before the environment, after the Dorudevir id.
  Json dotted_wsl = mutate(dotted, "/candidate/environment", "wsl", Resign::No);
  ASSERT_TRUE(dorudevir_arena::sign_document(dotted_wsl).ok());
  EXPECT_EQ(outcome(source_contract(kArenaType, dotted_wsl)), "Identifiant de candidat Evidence Ledger invalide.");
  // A bad Dorudevir id added as well switches the sentence to kBadDorudevir. The order is
  // therefore Dorudevir id, then candidate id, then environment.
  Json dotted_bad_id = mutate(dotted_wsl, "/dorudevir_ref/dorudevir_id", "ws_x", Resign::No);
  ASSERT_TRUE(dorudevir_arena::sign_document(dotted_bad_id).ok());
  EXPECT_EQ(outcome(source_contract(kArenaType, dotted_bad_id)), kBadDorudevir);

  // The Dorudevir id is examined before the environment.
  Json both = mutate(arena_with("/candidate/environment", "wsl"), "/dorudevir_ref/dorudevir_id", "WS-x", Resign::No);
  ASSERT_TRUE(dorudevir_arena::sign_document(both).ok());
  EXPECT_EQ(outcome(source_contract(kArenaType, both)), kBadDorudevir);
}

TEST(DorudevirSourceContracts, ArenaRefusalIsTheValidatorsSentence) {
  // The duration changes without re-signing, so the old digest no longer matches; the last
  // expectation of this test pins that sentence.
  const Json unsigned_change = mutate(arena_result(), "/execution/duration_ms", 1, Resign::No);
  // merged is re-signed after the change, so this document fails on its content rather than its
  // signature.
  const Json not_conforming = arena_with("/security/merged", true);
  // Non-object inputs, an array and null, are covered too; in each case the contract's error is
  // exactly the validator's.
  for (const Json& doc : {unsigned_change, not_conforming, Json::array(), Json(nullptr)}) {
    const Status v = dorudevir_arena::validate_dorudevir_arena_result(doc);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(outcome(source_contract(kArenaType, doc)), v.error());
  }
  EXPECT_EQ(outcome(source_contract(kArenaType, unsigned_change)), "Empreinte Dorudevir Arena incoherente.");
}

TEST(DorudevirSourceContracts, ReviewContractInFull) {
  const Json review = testkit::human_review_of(arena_result(), "reject_run");
  auto c = source_contract(kReviewType, review);
  ASSERT_TRUE(c.ok()) << c.error();
  // A reject_run review gives a human actor and a review proof level. Its claims tie back to the
  // source run through its run id, Arena digest, candidate and submission digest. Every
  // consequence is false except run_rejected. Execution is all zeros with a not_incurred cost.
  const Json want = parse_json(R"({
    "actor": {"id": "local_owner", "kind": "human_operator"},
    "dorudevir_id": "ws-00112233445566778899aabb",
    "proof_level": "explicit_local_human_review",
    "source_integrity_sha256": )" + review.at("integrity").at("digest").dump() + R"(,
    "claims": {
      "review_id": )" + review.at("review_id").dump() + R"(,
      "source_run_id": )" + arena_result().at("run_id").dump() + R"(,
      "source_arena_integrity_sha256": )" + arena_result().at("integrity").at("digest").dump() + R"(,
      "candidate_id": "codex-cli:linux-native",
      "submission_digest": )" + arena_result().at("submission").at("digest").dump() + R"(,
      "review_scope": "signed_public_receipt_only",
      "decision": "reject_run",
      "status": "rejected_by_human",
      "comparison_eligible": false,
      "rerun_recommended": false,
      "run_rejected": true,
      "artifact_visual_inspected": false,
      "artifact_quality_approved": false,
      "delivery_authorized": false,
      "winner_authorized": false
    },
    "execution": {"started": false, "latency_ms": 0, "api_cost_eur": 0, "cost_status": "not_incurred"},
    "validation": {"source_contract_valid": true, "independent_run_verification": false},
    "human_decision": {"status": "rejected_by_human", "scope": "signed_public_receipt_only",
                       "artifact_quality_approved": false, "delivery_authorized": false,
                       "winner_authorized": false}
  })").value();
  EXPECT_EQ(*c, sorted_json(want));
  EXPECT_EQ(write_json(*c), write_json(sorted_json(*c)));
  // Both zeros must be JSON integers, not floats, so they serialize as 0 rather than as a float.
  for (const char* p : {"/execution/latency_ms", "/execution/api_cost_eur"}) {
    EXPECT_TRUE(c->at(Json::json_pointer(p)).is_number_integer()) << p;
    EXPECT_FALSE(c->at(Json::json_pointer(p)).is_number_float()) << p;
  }
}

TEST(DorudevirSourceContracts, ReviewDecisionsAndTheirConsequences) {
  // Each decision maps to one status and sets exactly one of the three consequence flags, as the
  // three rows show.
  struct Case {
    const char* decision;
    const char* status;
    bool comparison, rerun, rejected;
  } cases[] = {
      {"accept_for_future_comparison", "accepted_for_future_comparison", true, false, false},
      {"request_correction", "revision_requested", false, true, false},
      {"reject_run", "rejected_by_human", false, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.decision);
    auto c = source_contract(kReviewType, testkit::human_review_of(arena_result(), k.decision));
    ASSERT_TRUE(c.ok()) << c.error();
    const Json& claims = c->at("claims");
    EXPECT_EQ(claims.at("decision"), k.decision);
    EXPECT_EQ(claims.at("status"), k.status);
    EXPECT_EQ(claims.at("comparison_eligible"), k.comparison);
    EXPECT_EQ(claims.at("rerun_recommended"), k.rerun);
    EXPECT_EQ(claims.at("run_rejected"), k.rejected);
    EXPECT_EQ(c->at("human_decision").at("status"), k.status);
    // Five members in every case: status, scope and the three authorizations seen in the full
    // review contract.
    EXPECT_EQ(c->at("human_decision").size(), 5u);
  }
}

TEST(DorudevirSourceContracts, ReviewRowChecksInOrder) {
  const Json review = testkit::human_review_of(arena_result(), "request_correction");
  const char* kNonConforme = "Resultat de revue humaine non conforme.";
  const char* kUnknownDecision = "Decision de revue humaine inconnue.";
  // The review's validator holds the Dorudevir id, decision, status and
  // candidate id to rules at least as strict as the ledger's: each refusal
  // below is its sentence, passed on unchanged.
  const std::vector<RowCase> cases = {
      {"/source_ref/dorudevir_id", "ws-", nullptr, false, "/dorudevir_id", "ws-"},
      {"/source_ref/dorudevir_id", "ws-" + std::string(93, 'a'), nullptr, false, "/dorudevir_id",
       "ws-" + std::string(93, 'a')},
      {"/source_ref/dorudevir_id", "ws-" + std::string(126, 'a'), kNonConforme, true, nullptr, nullptr},
      {"/source_ref/dorudevir_id", "ws_abc", kNonConforme, true, nullptr, nullptr},
      {"/source_ref/dorudevir_id", "WS-x", kNonConforme, true, nullptr, nullptr},
      {"/source_ref/dorudevir_id", " ws-abc ", kNonConforme, true, nullptr, nullptr},
      {"/review/decision", "request_correction ", kUnknownDecision, true, nullptr, nullptr},
      {"/review/decision", "Request_correction", kUnknownDecision, true, nullptr, nullptr},
      {"/review/status", "revision_requested ", kNonConforme, true, nullptr, nullptr},
      {"/review/status", "Revision_requested", kNonConforme, true, nullptr, nullptr},
      {"/source_ref/candidate_id", "/codex-cli:linux-native", kNonConforme, true, nullptr, nullptr},
      // Passes the review's own id rule, not the ledger's (no "..").
      {"/source_ref/candidate_id", "codex-cli:a..b", "Identifiant de candidat Evidence Ledger invalide.", false,
       nullptr, nullptr},
      {"/source_ref/candidate_id", "codex-cli:a.b", nullptr, false, "/claims/candidate_id", "codex-cli:a.b"},
  };
  // Unlike the Arena, a Dorudevir id with surrounding spaces never reaches trimming: the review's
  // validator refuses it first. Only "codex-cli:a..b" is refused by the ledger itself, while a
  // single dot is accepted and copied into claims.
  run_rows(
      kReviewType, cases, [&review](const RowCase& k) { return review_with(review, k.pointer, k.value); },
      dorudevir_review::validate_dorudevir_human_review_result);
}

TEST(DorudevirSourceContracts, ReviewRefusalIsTheValidatorsSentence) {
  const Json review = testkit::human_review_of(arena_result(), "reject_run");
  // recorded_at_ms changes without re-signing, leaving a stale digest. winner_authorized is
  // re-signed, so that document is refused for its content.
  const Json unsigned_change = mutate(review, "/recorded_at_ms", 1765500000001u, Resign::No);
  const Json widened = review_with(review, "/consequences/winner_authorized", true);
  for (const Json& doc : {unsigned_change, widened, Json::array(), Json(nullptr)}) {
    const Status v = dorudevir_review::validate_dorudevir_human_review_result(doc);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(outcome(source_contract(kReviewType, doc)), v.error());
  }
  EXPECT_EQ(outcome(source_contract(kReviewType, unsigned_change)), "Empreinte de revue humaine incoherente.");
  // An Arena result is not a review, nor the other way round.
  EXPECT_EQ(outcome(source_contract(kReviewType, arena_result())),
            dorudevir_review::validate_dorudevir_human_review_result(arena_result()).error());
  // Each event type runs its own producer's validator, so a document from the other producer fails
  // with that validator's sentence.
  EXPECT_EQ(outcome(source_contract(kArenaType, review)),
            dorudevir_arena::validate_dorudevir_arena_result(review).error());
}


TEST(DorudevirSourceContracts, ThroughTheLedgerOneDecisionPerRun) {
  testkit::FakeApp app;
  // The ledger file in the app's data directory. Comparing its text before and after each call
  // shows that refused appends write nothing.
  const auto file = app.app_data_dir() / kLedgerFileName;
  const Json review = testkit::human_review_of(arena_result(), "request_correction");

  auto first = app.call("append_evidence_entry", append_request(arena_result(), kArenaType));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->at("appended"), true);
  const std::string after_arena = ledger_test::read_text(file);
  // The same Arena document again gives appended false and duplicate true, and leaves the file
  // unchanged byte for byte.
  auto again = app.call("append_evidence_entry", append_request(arena_result(), kArenaType));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->at("appended"), false);
  EXPECT_EQ(again->at("duplicate"), true);
  EXPECT_EQ(ledger_test::read_text(file), after_arena);

  auto reviewed = app.call("append_evidence_entry", append_request(review, kReviewType));
  ASSERT_TRUE(reviewed.ok()) << reviewed.error();
  EXPECT_EQ(reviewed->at("appended"), true);
  const std::string after_review = ledger_test::read_text(file);

  // A second decision on the same run, whether another one or the very same
  // document, is refused before any duplicate rule; the file is untouched.
  const char* kOneDecision = "Une decision humaine existe deja pour ce run Dorudevir Arena.";
  // Three attempts on the same run: a different decision, the same decision built with an extra
  // argument, and the identical review. Each gets kOneDecision, not a duplicate reply.
  for (const Json& doc : {testkit::human_review_of(arena_result(), "accept_for_future_comparison"),
                          testkit::human_review_of(arena_result(), "request_correction", 1765500000001), review}) {
    EXPECT_EQ(outcome(app.call("append_evidence_entry", append_request(doc, kReviewType))), kOneDecision);
    EXPECT_EQ(ledger_test::read_text(file), after_review);
  }

  // Another run takes its own decision.
  const Json other_run = testkit::assembled_arena_result(90000, 4000, 21000, "wsa-ffeeddccbbaa998877665544");
  auto other = app.call("append_evidence_entry", append_request(other_run, kArenaType));
  ASSERT_TRUE(other.ok()) << other.error();
  auto other_review = app.call("append_evidence_entry",
                               append_request(testkit::human_review_of(other_run, "reject_run"), kReviewType));
  ASSERT_TRUE(other_review.ok()) << other_review.error();
  EXPECT_EQ(other_review->at("appended"), true);

  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  const Json& entries = ledger->at("entries");
  // Four entries, two runs with one decision each, kept in append order: entries[0] is the first
  // pilot and entries[1] its review.
  ASSERT_EQ(entries.size(), 4u);
  const Json& pilot = entries[0];
  EXPECT_EQ(pilot.at("event_type"), kArenaType);
  EXPECT_EQ(pilot.at("dorudevir_id"), "ws-00112233445566778899aabb");
  EXPECT_EQ(pilot.at("actor"), (Json{{"id", "dorudevir_arena"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(pilot.at("evidence").at("proof_level"), "isolated_codex_visible_browser_pilot");
  // These entries keep their contracts' execution values instead of the ledger defaults that the
  // Brightfold preflights received: latency 115000 with a null cost for the pilot, zero cost for
  // the review.
  EXPECT_EQ(pilot.at("execution").at("latency_ms"), 115000);
  EXPECT_TRUE(pilot.at("execution").at("api_cost_eur").is_null());
  const Json& decision = entries[1];
  EXPECT_EQ(decision.at("event_type"), kReviewType);
  EXPECT_EQ(decision.at("actor"), (Json{{"id", "local_owner"}, {"kind", "human_operator"}}));
  // The review entry links back to its pilot through the Arena integrity digest.
  EXPECT_EQ(decision.at("evidence").at("claims").at("source_arena_integrity_sha256"), arena_result().at("integrity").at("digest"));
  EXPECT_EQ(decision.at("human_decision").at("status"), "revision_requested");
  EXPECT_EQ(decision.at("execution").at("api_cost_eur"), 0);
  EXPECT_EQ(decision.at("validation").at("independent_run_verification"), false);
}

}  // namespace
}  // namespace torvane
