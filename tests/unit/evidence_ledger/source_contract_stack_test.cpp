// The source contracts of the Stack Arena run result, failure receipt,
// compass and finish review: golden documents built by their producers' own
// code, the whole contract each gives, the edge cases of each reading, the
// validators' sentences passed on unchanged, and the documents going through
// the ledger (once, then as duplicates; one finish review per run).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "brightfold_finish_review/brightfold_finish_review.hpp"
#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "ledger_support.hpp"
#include "lib/registry.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;
using ledger_test::append_request;
namespace arena = brightfold_stack_arena;
namespace compass = brightfold_stack_compass;
namespace finish = brightfold_finish_review;
using testkit::mutate;
using testkit::Resign;


// Checks how source_contract reads the four Brightfold Stack Arena documents: the run result, the
// failure receipt, the compass and the finish review. Golden documents are built once by the
// producers' own fixtures, compiler and review builder and kept in function-local statics. So they
// share one plan and carry real digests. resigned changes a member and re-signs it with the
// arena's helper, which keeps the arena validator satisfied, so only the ledger's own reading is
// tested. Each document is then appended once; a repeat is a duplicate, except the finish review,
// which meets the one-review-per-run refusal.
constexpr const char* kRun = "brightfold_stack_run_verified";
constexpr const char* kFailure = "brightfold_stack_failure_recorded";
constexpr const char* kCompass = "brightfold_stack_compass_compiled";
constexpr const char* kFinish = "brightfold_stack_finish_review_recorded";

// Artifact digest of the golden run; the finish review's claims repeat it.
const std::string kArtifact(64, 'a');

// ---- golden documents, built by the producers ----

const Json& plan() {
  // Built once so every golden document refers to the same plan id and digest.
  static const Json p = stack_test::compiled_plan();
  return p;
}

std::string digest_of(const Json& doc) { return doc.at("integrity").at("digest").get<std::string>(); }

// Subscription lane, no API overage declared: timing 600000 ms, evaluation
// 4321 ms, autonomy 1 / 0 / 4.
const Json& golden_run() {
  // Claims keep the 600000 ms timing as elapsed_ms, while execution.latency_ms takes the 4321 ms
  // evaluation time.
  static const Json r = stack_test::run_result(plan());
  return r;
}

// Conclusive static-check failure: evaluation 900 ms, overage 0 declared.
const Json& golden_failure() {
  static const Json r = stack_test::failure_receipt(plan(), "fail", true);
  return r;
}

// A receipt of an evaluation that stopped before the artifact was frozen.
Json failure_without_artifact() {
  // Two nullopt arguments leave the contract's artifact_digest null. The 12 passed here is the
  // value the contract reports as latency_ms, and the last triple supplies the stage and reason
  // code the claims repeat.
  const auto request = stack_test::attempt_request(plan(), {});
  auto cost = arena::check_observations(request);
  EXPECT_TRUE(cost.ok()) << cost.error();
  auto r = arena::build_failure_receipt(request, arena::stack_run_id("nofreeze", plan(), 1), 5000, 12, cost.value(),
                                        std::nullopt, std::nullopt,
                                        {"temporary_workspace", "temporary_workspace_unavailable", false});
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

// Two monthly arrangements of five runs: Alpha declares less per month, Beta
// is faster, and they tie on autonomy and on reliability.
const Json& plan_alpha() {
  static const Json p = stack_test::plan_for("Alpha", 10.0);
  return p;
}
const Json& plan_beta() {
  static const Json p = stack_test::plan_for("Beta", 12.0);
  return p;
}

const Json& golden_compass() {
  // Five accepted Alpha runs and five Beta runs at 1500 ms, compiled at a fixed time. The
  // minimum-commitment lens then names Alpha only, the fastest lens Beta only, and the autonomy
  // and reliability lenses list both.
  static const Json c = [] {
    std::vector<Json> attempts = stack_test::accepted_runs(plan_alpha(), "a", 5);
    for (Json& run : stack_test::accepted_runs(plan_beta(), "b", 5, {.elapsed_ms = 1500})) attempts.push_back(run);
    auto r = compass::compile_brightfold_stack_compass({compass::kCompassRequestSchema, stack_test::scoreboard_of(attempts)},
                                                       1'800'000'000'000ull);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value();
  }();
  return c;
}

// A different at_ms gives a different review_id, which the one-review-per-run test relies on.
Json review_of(const Json& run, finish::FinishRubricInput rubric, uint64_t at_ms = 1'800'000'700'000ull) {
  finish::RecordBrightfoldFinishReviewRequest request{finish::kRequestSchema, run, rubric, {true, true, true, true, true}};
  auto r = finish::build_finish_review(request, at_ms);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

// Axes 4, 3, 4, 2, 3: a sum of 16.
const Json& golden_review() {
  // The mean is 16 / 5 = 3.2, stored as 32 tenths, which falls in the "polished" band.
  static const Json r = review_of(golden_run(), {4, 3, 4, 2, 3});
  return r;
}

// A changed member, re-signed by the Stack Arena's own signing helper.
Json resigned(const Json& doc, const std::string& pointer, const std::optional<Json>& value) {
  // A nullopt value removes the member. Re-signing with arena::sign_document makes the digest
  // match the changed content again.
  Json d = mutate(doc, pointer, value, Resign::No);
  EXPECT_TRUE(arena::sign_document(d).ok());
  return d;
}

// On failure the test is marked failed and a null Json is returned, so callers check is_object
// before reading into it.
Json contract_of(const char* type, const Json& doc) {
  auto c = source_contract(type, doc);
  EXPECT_TRUE(c.ok()) << type << ": " << c.error();
  return c.ok() ? c.value() : Json();
}

// Member order carries no meaning; the ledger writes sorted keys.
void expect_same(const Json& actual, const Json& expected) { EXPECT_EQ(sorted_json(actual), sorted_json(expected)); }

// ---- the whole contract of each golden document ----

TEST(StackSourceContracts, WholeContractOfEachGoldenDocument) {
  const Json& run = golden_run();
  const Json& failure = golden_failure();
  const Json& c = golden_compass();
  const Json& review = golden_review();
  const std::string plan_digest = digest_of(plan());
  const std::string alpha = digest_of(plan_alpha()), beta = digest_of(plan_beta());
  const Json component = {{"id", "brightfold_stack_arena"}, {"kind", "veltrano_component"}};
  const Json evaluated = {{"independent_run_verification", true}, {"source_contract_valid", true}};
  const Json derived = {{"independent_run_verification", false}, {"source_contract_valid", true}};
  const Json nothing_run = {{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0}, {"started", false}};
  const Json confirmed = {{"status", "explicitly_selected_and_confirmed_in_native_ui"}};

  struct Row {
    const char* type;
    Json document;
    Json expected;
  };
  const std::vector<Row> rows = {
      {kRun, run,
       {{"actor", component},
        {"dorudevir_id", nullptr},
        {"proof_level", "isolated_imported_artifact_run"},
        {"source_integrity_sha256", digest_of(run)},
        {"claims",
         {{"run_id", run.at("run_id")},
          {"plan_id", plan().at("plan_id")},
          {"plan_digest", plan_digest},
          {"lane", "subscription"},
          {"benchmark_id", "vorure-dizo-v1"},
          {"task_id", "vorure-dizo-greenfield-v1"},
          {"task_family", "greenfield_browser_game"},
          {"artifact_digest", kArtifact},
          {"objective_checks_total", 51},
          {"objective_checks_passed", 51},
          {"elapsed_ms", 600000},
          {"semantic_interventions", 1},
          {"manual_edits", 0},
          {"permission_clicks", 4},
          {"marginal_cost_complete", false},
          {"known_marginal_components_eur", nullptr},
          {"unknown_components_total", 1},
          {"arrangement_attribution", "user_declared"},
          {"artifact_authorship_verified", false},
          {"subscription_automation", false},
          {"hidden_holdout_used", true},
          {"raw_artifact_stored", false},
          {"scientific_eligible", false},
          {"winner_declared", false}}},
        {"execution",
         {{"started", true},
          {"latency_ms", 4321},
          {"api_cost_eur", nullptr},
          {"cost_status", "declared_observation_with_unknowns_preserved"}}},
        {"validation", evaluated},
        {"human_decision", confirmed}}},
      {kFailure, failure,
       {{"actor", component},
        {"dorudevir_id", nullptr},
        {"proof_level", "bounded_conclusive_artifact_failure"},
        {"source_integrity_sha256", digest_of(failure)},
        {"claims",
         {{"attempt_id", failure.at("attempt_id")},
          {"plan_id", plan().at("plan_id")},
          {"plan_digest", plan_digest},
          {"lane", "subscription"},
          {"benchmark_id", "vorure-dizo-v1"},
          {"task_id", "vorure-dizo-greenfield-v1"},
          {"task_family", "greenfield_browser_game"},
          {"artifact_digest", std::string(64, 'c')},
          {"outcome", "conclusive_artifact_failure"},
          {"stage", "static_checks"},
          {"reason_code", "static_checks_failed"},
          {"conclusive", true},
          {"reliability_denominator_eligible", true},
          {"comparison_eligible", false},
          {"elapsed_ms", 600000},
          {"semantic_interventions", 0},
          {"manual_edits", 0},
          {"permission_clicks", 0},
          {"marginal_cost_complete", true},
          {"known_marginal_components_eur", 0},
          {"arrangement_attribution", "user_declared"},
          {"artifact_authorship_verified", false},
          {"subscription_automation", false},
          {"raw_error_stored", false},
          {"raw_artifact_stored", false},
          {"scientific_eligible", false},
          {"winner_declared", false}}},
        {"execution",
         {{"started", true},
          {"latency_ms", 900},
          {"api_cost_eur", 0},
          {"cost_status", "declared_observation_with_unknowns_preserved"}}},
        {"validation", evaluated},
        {"human_decision", confirmed}}},
      {kCompass, c,
       {{"actor", {{"id", "brightfold_stack_compass"}, {"kind", "veltrano_component"}}},
        {"dorudevir_id", nullptr},
        {"proof_level", "bounded_multi_lens_stack_decision"},
        {"source_integrity_sha256", digest_of(c)},
        {"claims",
         {{"status", "monthly_compass_ready"},
          {"benchmark_id", "vorure-dizo-v1"},
          {"task_id", "vorure-dizo-greenfield-v1"},
          {"task_family", "greenfield_browser_game"},
          {"source_scoreboard_sha256", digest_of(c.at("evidence").at("scoreboard"))},
          {"eligible_arrangements", 2},
          {"excluded_arrangements", 0},
          {"minimum_commitment_plan_digests", Json::array({alpha})},
          {"fastest_plan_digests", Json::array({beta})},
          {"autonomy_plan_digests", Json::array({alpha, beta})},
          {"reliability_plan_digests", Json::array({alpha, beta})},
          {"pareto_plan_digests", c.at("lenses").at("pareto_shortlist").at("plan_digests")},
          {"arrangement_attribution", "user_declared"},
          {"artifact_authorship_verified", false},
          {"exact_versions_required", true},
          {"ties_preserved", true},
          {"lower_declared_commitment_passed_objective_gate", true},
          {"more_expensive_not_proven_necessary_for_objective_pass", true},
          {"overall_sufficiency_claimed", false},
          {"reliability_equivalence_claimed", false},
          {"hidden_composite_score_used", false},
          {"human_finish_review_used", false},
          {"subscription_purchase_recommended", false},
          {"subscription_cancellation_recommended", false},
          {"scientific_superiority_claimed", false},
          {"winner_declared", false},
          {"raw_metrics_stored", false},
          {"raw_artifact_stored", false}}},
        {"execution", nothing_run},
        {"validation", derived},
        {"human_decision", {{"status", "not_required_read_only_derivation"}}}}},
      {kFinish, review,
       {{"actor", {{"id", "local_owner"}, {"kind", "human_operator"}}},
        {"dorudevir_id", nullptr},
        {"proof_level", "structured_owner_finish_review"},
        {"source_integrity_sha256", digest_of(review)},
        {"claims",
         {{"review_id", review.at("review_id")},
          {"source_run_id", run.at("run_id")},
          {"source_run_integrity_sha256", digest_of(run)},
          {"plan_digest", plan_digest},
          {"artifact_digest", kArtifact},
          {"benchmark_id", "vorure-dizo-v1"},
          {"task_id", "vorure-dizo-greenfield-v1"},
          {"task_family", "greenfield_browser_game"},
          {"objective_checks_passed", 51},
          {"objective_checks_total", 51},
          {"review_scope", "owner_observed_artifact_finish_v1"},
          {"review_method", "structured_non_blind_owner_review"},
          {"visual_coherence", 4},
          {"interaction_clarity", 3},
          {"desktop_finish", 4},
          {"mobile_finish", 2},
          {"perceived_responsiveness", 3},
          {"owner_finish_mean_tenths", 32},
          {"owner_finish_band", "polished"},
          {"blind_review", false},
          {"independent_reviewer", false},
          {"objective_score_modified", false},
          {"scoreboard_quality_modified", false},
          {"comparison_eligible", false},
          {"pareto_eligible", false},
          {"scientific_eligible", false},
          {"winner_declared", false},
          {"raw_artifact_stored", false},
          {"screenshot_stored", false},
          {"free_text_stored", false}}},
        {"execution", nothing_run},
        {"validation", derived},
        {"human_decision",
         {{"status", "structured_owner_finish_recorded"}, {"native_ui", true}, {"scope", "owner_observed_artifact_finish_v1"}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const Json got = contract_of(row.type, row.document);
    expect_same(got, row.expected);
    // Zeros and counts are JSON integers, never 0.0.
    for (const char* member : {"latency_ms", "api_cost_eur"}) {
      const Json& v = got.at("execution").at(member);
      EXPECT_TRUE(v.is_null() || v.is_number_integer()) << member << " " << v;
    }
    // Only claims expected as integers are checked, so a count that came out as 0.0 fails even
    // though it holds the same value.
    for (const auto& [name, value] : got.at("claims").items()) {
      if (value.is_number() && row.expected.at("claims").at(name).is_number_integer()) {
        EXPECT_TRUE(value.is_number_integer()) << name;
      }
    }
  }
}

// ---- the run result ----

TEST(StackSourceContracts, RunResultReadings) {
  const Json& run = golden_run();
  const Json local = stack_test::run_result(stack_test::compiled_plan(stack_test::compile_request(
      {stack_test::stage("builder", "ollama_local", "qwen2.5-coder", "7b")})));
  const Json overage = stack_test::accepted_run(plan(), "overage", {.api_overage_eur = 0.5});
  struct Case {
    const char* name;
    Json document;
    const char* pointer;  // into the contract
    Json want;
  };
  const std::vector<Case> cases = {
      {"local lane lists two unknowns", local, "/claims/unknown_components_total", 2},
      {"local lane", local, "/claims/lane", "local"},
      {"unknown components empty", resigned(run, "/cost/unknown_components", Json::array()),
       "/claims/unknown_components_total", 0},
      {"unknown components absent", resigned(run, "/cost/unknown_components", std::nullopt),
       "/claims/unknown_components_total", 0},
      {"completeness absent", resigned(run, "/cost/marginal_cost_complete", std::nullopt),
       "/claims/marginal_cost_complete", false},
      {"completeness not a boolean", resigned(run, "/cost/marginal_cost_complete", Json("yes")),
       "/claims/marginal_cost_complete", "yes"},
      {"evaluation time absent", resigned(run, "/timing/evaluation_ms", std::nullopt), "/execution/latency_ms", 0},
      {"evaluation time fractional", resigned(run, "/timing/evaluation_ms", Json(12.5)), "/execution/latency_ms", 0},
      {"evaluation time negative", resigned(run, "/timing/evaluation_ms", Json(-5)), "/execution/latency_ms", 0},
      {"overage absent", resigned(run, "/cost/api_overage_eur", std::nullopt), "/execution/api_cost_eur", nullptr},
      {"overage declared", overage, "/execution/api_cost_eur", 0.5},
      {"overage declared, known components", overage, "/claims/known_marginal_components_eur", 0.5},
      {"overage declared, complete", overage, "/claims/marginal_cost_complete", true},
      {"overage declared, no unknowns", overage, "/claims/unknown_components_total", 0},
      // Fixed statements hold whatever the document says.
      {"hidden holdout block absent", resigned(run, "/quality/hidden_holdout", std::nullopt),
       "/claims/hidden_holdout_used", true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // Every altered document must still pass the arena validator, so each value checked is the
    // contract's reading and not a refusal.
    ASSERT_TRUE(arena::validate_stack_run_result(t.document).ok()) << arena::validate_stack_run_result(t.document).error();
    const Json got = contract_of(kRun, t.document);
    ASSERT_TRUE(got.is_object());
    const Json& value = got.at(Json::json_pointer(t.pointer));
    EXPECT_EQ(value, t.want);
    // 0 stays the integer 0, 0.5 a fraction, a string a string.
    EXPECT_EQ(value.is_number_integer(), t.want.is_number_integer());
    EXPECT_EQ(value.type() == Json::value_t::number_float, t.want.is_number_float());
    EXPECT_EQ(got.at("execution").at("started"), true);
    EXPECT_EQ(got.at("dorudevir_id"), nullptr);
  }
}

// Each of these lanes passes the arena validator but is refused by the ledger: wrong case,
// trailing space, a number, or no lane at all. So the lane must be one of the exact accepted
// names. A re-signed passed count of 50 against 51 is refused by the validator, and the contract
// repeats that sentence.
TEST(StackSourceContracts, RunResultLaneAndValidatorRefusals) {
  const Json& run = golden_run();
  const std::string lane = "Lane Brightfold Stack Arena invalide pour Evidence Ledger.";
  for (const auto& value : {std::optional<Json>(Json("Local")), std::optional<Json>(Json("local ")),
                            std::optional<Json>(Json(3)), std::optional<Json>()}) {
    const Json doc = resigned(run, "/plan_ref/lane", value);
    SCOPED_TRACE(value ? value->dump() : "absent");
    ASSERT_TRUE(arena::validate_stack_run_result(doc).ok());
    auto c = source_contract(kRun, doc);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), lane);
  }
  // The validator's sentence reaches the person unchanged.
  const Json tampered = resigned(run, "/quality/objective_checks_passed", Json(50));
  auto v = arena::validate_stack_run_result(tampered);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "Recu Brightfold Stack Arena trompeur.");
  EXPECT_EQ(source_contract(kRun, tampered).error(), v.error());
  // A failure receipt is not a run result.
  EXPECT_EQ(source_contract(kRun, golden_failure()).error(), arena::validate_stack_run_result(golden_failure()).error());
}

// ---- the failure receipt ----

TEST(StackSourceContracts, FailureReceiptReadings) {
  // The proof level and reliability_denominator_eligible both follow the conclusive flag. Without
  // a frozen artifact the digest is null, and the latency is that receipt's 12 ms.
  const Json inconclusive = stack_test::failure_receipt(plan(), "late", false);
  const Json unfrozen = failure_without_artifact();
  struct Case {
    const char* name;
    Json document;
    const char* proof_level;
    bool conclusive;
    Json artifact_digest;
    uint64_t latency_ms;
  };
  const std::vector<Case> cases = {
      {"conclusive", golden_failure(), "bounded_conclusive_artifact_failure", true, std::string(64, 'c'), 900},
      {"inconclusive", inconclusive, "bounded_inconclusive_evaluation_failure", false, std::string(64, 'c'), 900},
      {"no frozen artifact", unfrozen, "bounded_inconclusive_evaluation_failure", false, nullptr, 12},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const Json got = contract_of(kFailure, t.document);
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got.at("proof_level"), t.proof_level);
    EXPECT_EQ(got.at("claims").at("conclusive"), t.conclusive);
    EXPECT_EQ(got.at("claims").at("reliability_denominator_eligible"), t.conclusive);
    EXPECT_EQ(got.at("claims").at("outcome"), t.document.at("outcome").at("status"));
    EXPECT_EQ(got.at("claims").at("artifact_digest"), t.artifact_digest);
    EXPECT_EQ(got.at("execution").at("latency_ms"), t.latency_ms);
    EXPECT_EQ(got.at("validation").at("independent_run_verification"), true);
    EXPECT_EQ(got.at("human_decision"), (Json{{"status", "explicitly_selected_and_confirmed_in_native_ui"}}));
  }
  EXPECT_EQ(contract_of(kFailure, unfrozen).at("claims").at("stage"), "temporary_workspace");
  EXPECT_EQ(contract_of(kFailure, unfrozen).at("claims").at("reason_code"), "temporary_workspace_unavailable");
  // Overage absent: null, as for a run.
  EXPECT_EQ(contract_of(kFailure, resigned(golden_failure(), "/cost/api_overage_eur", std::nullopt))
                .at("execution")
                .at("api_cost_eur"),
            nullptr);
}

// Each of these lanes passes the failure-receipt validator and is still refused by the ledger's
// lane check.
TEST(StackSourceContracts, FailureReceiptLaneOutcomeAndValidatorRefusals) {
  const Json& receipt = golden_failure();
  for (const auto& value : {std::optional<Json>(Json("Local")), std::optional<Json>(Json("hybrid ")),
                            std::optional<Json>()}) {
    const Json doc = resigned(receipt, "/plan_ref/lane", value);
    SCOPED_TRACE(value ? value->dump() : "absent");
    ASSERT_TRUE(arena::validate_stack_failure_receipt(doc).ok());
    EXPECT_EQ(source_contract(kFailure, doc).error(), "Lane du recu d'echec Brightfold invalide pour Evidence Ledger.");
  }
  // The validator already holds the outcome status and the conclusive flag to
  // one of its fixed triples, so a status in another case or a flag written
  // as the string "true" stops there, with the validator's own sentence.
  for (const auto& [pointer, value] : std::vector<std::pair<const char*, Json>>{
           {"/outcome/status", Json("Conclusive_artifact_failure")},
           {"/outcome/status", Json(nullptr)},
           {"/outcome/conclusive", Json("true")}}) {
    SCOPED_TRACE(std::string(pointer) + " " + value.dump());
    const Json doc = resigned(receipt, pointer, value);
    auto v = arena::validate_stack_failure_receipt(doc);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), "Recu d'echec Brightfold Stack Arena trompeur.");
    auto c = source_contract(kFailure, doc);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), v.error());
  }
  // A lane and an outcome both wrong: the validator speaks first.
  const Json both = resigned(resigned(receipt, "/plan_ref/lane", Json("Local")), "/outcome/status", Json("x"));
  // The validator runs before the ledger's lane check, so its sentence is the one returned.
  EXPECT_EQ(source_contract(kFailure, both).error(), "Recu d'echec Brightfold Stack Arena trompeur.");
}

// ---- the compass ----

TEST(StackSourceContracts, LensDigestsRule) {
  // claim_lens_digests reads lenses.<name>.arrangements. An entry whose plan_digest is present but
  // null still yields a null. A lens name containing "/" is read as a plain key, not as a pointer
  // path. A top level that is not an object yields an empty list.
  const Json doc = parse_json(R"({"lenses":{
      "kept":{"arrangements":[{"plan_digest":"b"},{"plan_digest":"a"},{"value":3},7,{"plan_digest":"b"},
                              {"plan_digest":null}]},
      "not_a_list":{"arrangements":{"plan_digest":"a"}},
      "odd/name":{"arrangements":[{"plan_digest":"slash"}]}}})")
                       .value();
  // Lens order, duplicates kept, entries without a digest (or not objects) left out.
  EXPECT_EQ(claim_lens_digests(doc, "kept"), parse_json(R"(["b","a","b",null])").value());
  EXPECT_EQ(claim_lens_digests(doc, "not_a_list"), Json::array());
  EXPECT_EQ(claim_lens_digests(doc, "missing"), Json::array());
  EXPECT_EQ(claim_lens_digests(doc, "odd/name"), Json::array({"slash"}));
  EXPECT_EQ(claim_lens_digests(Json::array({doc}), "kept"), Json::array());
  EXPECT_EQ(claim_lens_digests(Json("x"), "kept"), Json::array());
}

TEST(StackSourceContracts, CompassBelowTwoArrangementsAndValidatorRefusals) {
  // With one arrangement of three runs, that arrangement is excluded (eligible 0, excluded 1).
  // Every lens claim is empty and the lower-commitment claim is false.
  const Json single = compass::compile_brightfold_stack_compass(
                          {compass::kCompassRequestSchema,
                           stack_test::scoreboard_of(stack_test::accepted_runs(plan_alpha(), "s", 3))},
                          1'800'000'000'000ull)
                          .value();
  const Json got = contract_of(kCompass, single);
  ASSERT_TRUE(got.is_object());
  for (const char* claim : {"minimum_commitment_plan_digests", "fastest_plan_digests", "autonomy_plan_digests",
                            "reliability_plan_digests", "pareto_plan_digests"})
    EXPECT_EQ(got.at("claims").at(claim), Json::array()) << claim;
  EXPECT_EQ(got.at("claims").at("status"), single.at("status"));
  EXPECT_EQ(got.at("claims").at("eligible_arrangements"), 0);
  EXPECT_EQ(got.at("claims").at("excluded_arrangements"), 1);
  EXPECT_EQ(got.at("claims").at("lower_declared_commitment_passed_objective_gate"), false);

  // The compass is rebuilt from its scoreboard: a removed shortlist or a
  // reordered lens, even re-signed, is the validator's refusal.
  const Json& c = golden_compass();
  Json reordered = c.at("lenses").at("highest_autonomy").at("arrangements");
  ASSERT_EQ(reordered.size(), 2u);
  std::reverse(reordered.begin(), reordered.end());
  // A removed shortlist, a reversed lens and a corrupted digest with no re-signing are each
  // refused by the compass validator. The contract must return that same sentence.
  for (const Json& doc : {mutate(c, "/lenses/pareto_shortlist/plan_digests", std::nullopt),
                          mutate(c, "/lenses/highest_autonomy/arrangements", reordered),
                          mutate(c, "/integrity/digest", Json(std::string(64, 'e')), Resign::No)}) {
    auto v = compass::validate_brightfold_stack_compass(doc);
    ASSERT_FALSE(v.ok());
    auto r = source_contract(kCompass, doc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), v.error());
  }
  EXPECT_EQ(compass::validate_brightfold_stack_compass(mutate(c, "/lenses/pareto_shortlist/plan_digests", std::nullopt))
                .error(),
            "Decision de la Boussole non deterministe ou alteree.");
}

// ---- the finish review ----

TEST(StackSourceContracts, FinishReviewAxesAndValidatorRefusals) {
  // Axes 1, 1, 1, 1, 0 sum to 4, a mean of 0.8, stored as 8 tenths in the "not_usable" band; an
  // axis of 0 is accepted.
  const Json low = review_of(golden_run(), {1, 1, 1, 1, 0});
  const Json got = contract_of(kFinish, low);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.at("claims").at("owner_finish_mean_tenths"), 8);
  EXPECT_EQ(got.at("claims").at("owner_finish_band"), "not_usable");
  EXPECT_EQ(got.at("claims").at("perceived_responsiveness"), 0);

  const Json& review = golden_review();
  struct Case {
    const char* name;
    Json document;
    const char* want;
  };
  // The digest cases keep the old signature: 64 wrong characters give the incoherent-digest
  // sentence, and a three-character digest counts as absent.
  const std::vector<Case> cases = {
      {"mean not the axes'", mutate(review, "/assessment/owner_finish_mean_tenths", Json(30)),
       "Recu de finition Brightfold trompeur."},
      {"objective score modified", mutate(review, "/consequences/objective_score_modified", Json(true)),
       "Recu de finition Brightfold trompeur."},
      {"digest changed", mutate(review, "/integrity/digest", Json(std::string(64, 'e')), Resign::No),
       "Empreinte de finition incoherente."},
      {"digest short", mutate(review, "/integrity/digest", Json("abc"), Resign::No), "Empreinte de finition absente."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto v = finish::validate_brightfold_finish_review(t.document);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), t.want);
    auto c = source_contract(kFinish, t.document);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), v.error());
  }
}

// ---- through the ledger ----


TEST(StackSourceContracts, GoldenDocumentsAppendOnceAndRepeatAsDuplicates) {
  // Each entry's actor, claims, proof level, execution, validation and human decision must match
  // the contract. The source digest and schema are taken from the document. Four appends and three
  // duplicates or refusals leave exactly four entries.
  testkit::FakeApp app;
  const auto file = app.app_data_dir() / kLedgerFileName;
  const std::vector<std::pair<const char*, Json>> docs = {
      {kRun, golden_run()}, {kFailure, golden_failure()}, {kCompass, golden_compass()}, {kFinish, golden_review()}};
  for (const auto& [type, doc] : docs) {
    SCOPED_TRACE(type);
    const Json request = append_request(doc, type);
    auto first = app.call("append_evidence_entry", request);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->at("appended"), true);
    const std::string before = ledger_test::read_text(file);
    const Json stored = parse_json(before).value();
    const Json& entry = stored.at("entries").back();
    const Json contract = source_contract(type, doc).value();
    EXPECT_EQ(entry.at("event_type"), type);
    expect_same(entry.at("actor"), contract.at("actor"));
    expect_same(entry.at("evidence").at("claims"), contract.at("claims"));
    EXPECT_EQ(entry.at("evidence").at("proof_level"), contract.at("proof_level"));
    EXPECT_EQ(entry.at("evidence").at("source_integrity_sha256"), digest_of(doc));
    EXPECT_EQ(entry.at("evidence").at("source_schema"), doc.at("schema"));
    expect_same(entry.at("execution"), contract.at("execution"));
    expect_same(entry.at("validation"), contract.at("validation"));
    expect_same(entry.at("human_decision"), contract.at("human_decision"));

    // The one-review-per-run rule is looked at before duplicates, so the
    // same finish review sent again meets the refusal, not a duplicate.
    auto again = app.call("append_evidence_entry", request);
    if (std::string(type) == kFinish) {
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error(), "Une revue de finition existe deja pour ce run Brightfold.");
    } else {
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(again->at("duplicate"), true);
    }
    EXPECT_EQ(ledger_test::read_text(file), before);
  }
  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  EXPECT_EQ(ledger->at("entries").size(), 4u);
}

// A second review of the same run, with its own id, scores and time, is refused and leaves the
// file unchanged. A review of another run is appended, so the rule is keyed by run, not by review.
TEST(StackSourceContracts, OneFinishReviewPerRun) {
  testkit::FakeApp app;
  const auto file = app.app_data_dir() / kLedgerFileName;
  auto first = app.call("append_evidence_entry", append_request(golden_review(), kFinish));
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string before = ledger_test::read_text(file);

  // Another review of the same run, with other scores and another time.
  const Json second = review_of(golden_run(), {2, 2, 2, 2, 2}, 1'800'000'900'000ull);
  ASSERT_NE(second.at("review_id"), golden_review().at("review_id"));
  auto refused = app.call("append_evidence_entry", append_request(second, kFinish));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Une revue de finition existe deja pour ce run Brightfold.");
  EXPECT_EQ(ledger_test::read_text(file), before);

  // A review of another run is its own entry.
  const Json other_run = stack_test::accepted_run(plan(), "other");
  auto other = app.call("append_evidence_entry", append_request(review_of(other_run, {2, 2, 2, 2, 2}), kFinish));
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->at("appended"), true);
}

}  // namespace
}  // namespace torvane
