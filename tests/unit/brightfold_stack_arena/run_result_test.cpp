// Run observations, the autonomy and cost sub-results, the run id, the signed
// run result and its validator; the failure receipts and their raw-data scan.
#include <gtest/gtest.h>

#include "lib/util.hpp"
#include "stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;
using stack_test::compile_request;
using stack_test::compiled_plan;
using stack_test::run_request;
using stack_test::stage;
using testkit::mutate;
using testkit::Resign;

using stack_test::error_of;

// Each case starts from the valid request built from the compiled plan and changes one field. The
// expected value is the first error sentence check_observations returns, or "ok". Elapsed time is
// accepted from 1000 ms through 28,800,000 ms (8 h) inclusive. The autonomy counters may reach 100
// interventions, 100 edits and 1000 clicks.
TEST(Observations, BoundsInOrder) {
  const Json plan = compiled_plan();
  // Builds a fresh baseline request for every case, so no change leaks into another case.
  auto with = [&](auto change) {
    auto r = run_request(plan);
    change(r);
    return r;
  };
  const std::string stopwatch = "Chronometre Brightfold invalide.";
  const std::string counters = "Compteurs d'autonomie invalides.";
  const std::string quota = "Observation de quota incoherente.";
  struct Case {
    const char* name;
    EvaluateBrightfoldStackArtifactRequest request;
    std::string want;
  };
  // Only the difference between start and end matters here; t0 just keeps both ends far from zero,
  // so "end before start" cannot wrap below zero.
  const uint64_t t0 = 1'800'000'000'000ull;
  // The quota cases show that the delta is quota_before minus quota_after. It must not be
  // negative, so an after reading above before is incoherent. An unknown unit passes only when
  // every reading is absent.
  const std::vector<Case> cases = {
      {"1000 ms", with([&](auto& r) { r.timing = {t0, t0 + 1000}; }), "ok"},
      {"8 h", with([&](auto& r) { r.timing = {t0, t0 + 28'800'000}; }), "ok"},
      {"999 ms", with([&](auto& r) { r.timing = {t0, t0 + 999}; }), stopwatch},
      {"8 h + 1", with([&](auto& r) { r.timing = {t0, t0 + 28'800'001}; }), stopwatch},
      {"end before start", with([&](auto& r) { r.timing = {t0, t0 - 5000}; }), stopwatch},
      {"max counters", with([](auto& r) { r.autonomy = {100, 100, 1000}; }), "ok"},
      {"101 interventions", with([](auto& r) { r.autonomy = {101, 0, 0}; }), counters},
      {"101 edits", with([](auto& r) { r.autonomy = {0, 101, 0}; }), counters},
      {"1001 clicks", with([](auto& r) { r.autonomy = {0, 0, 1001}; }), counters},
      {"unit", with([](auto& r) { r.cost_observation.quota_unit = "tokens"; }), "Unite de quota invalide."},
      {"unknown no readings", with([](auto& r) {
         // With the unit unknown and all five readings empty, nothing is left to cross-check, so
         // the observation passes.
         r.cost_observation = {"unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
       }),
       "ok"},
      {"unknown with readings", with([](auto& r) { r.cost_observation.quota_unit = "unknown"; }), quota},
      {"after above before", with([](auto& r) { r.cost_observation.quota_after = 121; }), quota},
      {"only before", with([](auto& r) { r.cost_observation.quota_after.reset(); }), quota},
      {"negative reading", with([](auto& r) { r.cost_observation.quota_after = -1; }), quota},
      {"negative zero", with([](auto& r) { r.cost_observation.quota_after = -0.0; }), "ok"},
      {"reading 1e9+1", with([](auto& r) { r.cost_observation.quota_before = 1e9 + 1; }), quota},
      {"api 10000.5", with([](auto& r) { r.cost_observation.api_overage_eur = 10000.5; }), "Depassement API invalide."},
      {"energy -1", with([](auto& r) {
         // A tariff is supplied so that the negative energy itself is what gets refused, not the
         // missing pair.
         r.cost_observation.local_energy_wh = -1;
         r.cost_observation.electricity_eur_per_kwh = 0.2;
       }),
       "Energie locale invalide."},
      {"tariff 11", with([](auto& r) {
         // Energy is valid here, so only the tariff bound can fail.
         r.cost_observation.local_energy_wh = 10;
         r.cost_observation.electricity_eur_per_kwh = 11;
       }),
       "Tarif electrique invalide."},
      {"energy alone", with([](auto& r) { r.cost_observation.local_energy_wh = 10; }),
       "Energie et tarif electrique doivent etre fournis ensemble."},
      {"consent first", with([](auto& r) {
         // The timing {0, 0} would fail the stopwatch check, but the consent sentence is expected,
         // so consent is checked before timing.
         r.consent.erase("publish_allowed");
         r.timing = {0, 0};
       }),
       "Consentement du ring guide absent ou trop large."},
  };
  // The case name is streamed into each failure so a broken bound can be named from the output.
  for (const auto& c : cases) EXPECT_EQ(error_of(check_observations(c.request)), c.want) << c.name;

  // An after reading equal to before is accepted and gives a delta of exactly zero. This shows the
  // baseline quota_before is 120.
  auto equal = run_request(plan);
  equal.cost_observation.quota_after = 120;
  EXPECT_EQ(check_observations(equal).value()["quota_delta"], 0.0);
  // Outputs are rounded to four decimals: 1.23456 becomes 1.2346. The delta 10.5 - 0.25 = 10.25 is
  // already exact.
  auto rounded = run_request(plan);
  rounded.cost_observation.api_overage_eur = 1.23456;
  rounded.cost_observation.quota_before = 10.5;
  rounded.cost_observation.quota_after = 0.25;
  const Json n = check_observations(rounded).value();
  EXPECT_EQ(n["api_overage_eur"], 1.2346);
  EXPECT_EQ(n["quota_delta"], 10.25);
}

// A valid consent may carry extra members. Each of the four listed changes is refused with the
// same sentence: a missing flag, a string where a boolean is expected, another scope, or network
// access granted.
TEST(Observations, Consent) {
  Json extra = stack_test::consent();
  extra["note"] = "x";
  EXPECT_TRUE(validate_consent(extra).ok());
  for (const auto& [pointer, value] : std::vector<std::pair<std::string, std::optional<Json>>>{
           {"/publish_allowed", std::nullopt},
           {"/confirmed", Json("true")},
           {"/scope", Json("guided_stack_artifact_import_v2")},
           {"/network_access_allowed", Json(true)}}) {
    // Resign::No is used because consent carries no digest of its own, so there is nothing to
    // re-sign.
    EXPECT_EQ(validate_consent(mutate(stack_test::consent(), pointer, value, Resign::No)).error(),
              "Consentement du ring guide absent ou trop large.")
        << pointer;
  }
  // A consent that is not an object is refused outright.
  EXPECT_FALSE(validate_consent(Json::array()).ok());
}

// The index falls from 100 by 15 per semantic intervention and 25 per manual edit, and stops at 0.
// For example, {2, 0, 9} gives 100 - 30 = 70, and {3, 3, 0} gives 100 - 45 - 75, which is below
// zero and clamps to 0. Permission clicks never lower it. In these cases any edit makes the run
// manually_assisted, and interventions alone make it guided.
TEST(SubResults, AutonomySaturates) {
  struct Case {
    AutonomyObservation o;
    const char* classification;
    uint64_t index;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, "hands_off_after_start", 100}, {{2, 0, 9}, "guided", 70},
      {{0, 1, 0}, "manually_assisted", 75},      {{3, 3, 0}, "manually_assisted", 0},
      {{UINT64_MAX, UINT64_MAX, 0}, "manually_assisted", 0},
  };
  // The UINT64_MAX case shows that the penalty arithmetic saturates to 0 instead of wrapping to a
  // large index.
  for (const auto& c : cases) {
    const Json r = autonomy_result(c.o);
    EXPECT_EQ(r["classification"], c.classification);
    EXPECT_EQ(r["exploratory_index"], c.index);
    EXPECT_EQ(r["permission_clicks_penalized"], false);
  }
}

// The lane comes from the plan's stages: a local-runner stage alone gives a local plan, default
// stages give a subscription plan, and a mix gives a hybrid plan. Energy cost is Wh / 1000 ×
// tariff, so 1500 Wh at 0.2 gives 0.3. Hardware amortization of 0.5 then brings the local total to
// 0.8.
TEST(SubResults, CostByLane) {
  auto plan_with = [](std::vector<StackStageInput> stages, std::optional<double> hardware) {
    auto r = compile_request(std::move(stages));
    r.cost_profile.local_hardware_amortization_eur_per_run = hardware;
    return compiled_plan(r);
  };
  const StackStageInput local = stage("builder", "ollama_local", "qwen2.5-coder", "7b");
  // Builds a cost observation with an unknown quota unit and null readings, so that only the API,
  // energy and tariff values vary between cases.
  auto cost = [](std::optional<double> api, std::optional<double> energy, std::optional<double> tariff) {
    return Json{{"quota_unit", "unknown"}, {"quota_before", nullptr}, {"quota_after", nullptr},
                {"quota_delta", nullptr},  {"api_overage_eur", json_or_null(api)},
                {"local_energy_wh", json_or_null(energy)}, {"electricity_eur_per_kwh", json_or_null(tariff)}};
  };
  struct Case {
    const char* name;
    Json plan;
    Json cost;
    bool complete;
    Json unknown;
    Json known;
  };
  // When no component is known, the known sum is null rather than 0. A missing component is listed
  // by name and never counted as zero.
  const std::vector<Case> cases = {
      {"local complete", plan_with({local}, 0.5), cost(std::nullopt, 1500, 0.2), true, Json::array(), Json(0.8)},
      {"local no hardware", plan_with({local}, std::nullopt), cost(std::nullopt, 1500, 0.2), false,
       Json::array({"hardware_amortization"}), Json(0.3)},
      {"subscription no api", plan_with({stage("builder")}, std::nullopt), cost(std::nullopt, 1500, 0.2), false,
       Json::array({"api_overage_or_subscription_quota_value"}), Json(0.3)},
      {"subscription api 0", plan_with({stage("builder")}, std::nullopt), cost(0.0, std::nullopt, std::nullopt), true,
       Json::array(), Json(0.0)},
      {"hybrid nothing", plan_with({stage("planner"), local}, std::nullopt), cost(std::nullopt, std::nullopt, std::nullopt),
       false, Json::array({"api_overage_or_subscription_quota_value", "local_energy", "hardware_amortization"}),
       Json(nullptr)},
      {"hybrid api only", plan_with({stage("planner"), local}, std::nullopt), cost(2.5, std::nullopt, std::nullopt),
       false, Json::array({"local_energy", "hardware_amortization"}), Json(2.5)},
  };
  for (const auto& c : cases) {
    const Json r = build_cost_result(c.plan, c.cost);
    EXPECT_EQ(r["marginal_cost_complete"], c.complete) << c.name;
    EXPECT_EQ(r["unknown_components"], c.unknown) << c.name;
    EXPECT_EQ(r["known_marginal_components_eur"], c.known) << c.name;
    // This flag is false in every case, even when the cost is complete.
    EXPECT_EQ(r["unknown_cost_is_zero"], false);
  }
  EXPECT_EQ(build_cost_result(plan_with({local}, 0.5), cost(std::nullopt, 1500, 0.2))["local_energy_cost_eur"], 0.3);
  // A lane that is missing counts as hybrid; the quota unit defaults to "unknown".
  const Json r = build_cost_result(Json::object(), Json::object());
  // With no lane, all three components (API, energy, hardware) are unknown, and the monthly
  // subscription is null.
  EXPECT_EQ(r["unknown_components"].size(), 3u);
  EXPECT_EQ(r["quota"]["unit"], "unknown");
  EXPECT_EQ(r["monthly_subscription_eur"], nullptr);
}

// The run id is derived from a 16-character nonce, the plan and the attempt number. Changing one
// nonce character changes the id. The id's 29 characters are the 5-character prefix plus 24 more.
TEST(RunResult, AssemblyAndValidation) {
  const Json plan = compiled_plan();
  const Json doc = stack_test::run_result(plan);
  EXPECT_TRUE(validate_stack_run_result(doc).ok());
  EXPECT_EQ(doc["run_id"].get<std::string>().size(), 29u);
  EXPECT_EQ(doc["run_id"], stack_run_id("0123456789abcdef", plan, 1));
  EXPECT_NE(stack_run_id("0123456789abcdeg", plan, 1), doc["run_id"]);
  // plan_ref copies the label, lane, digest and id from the compiled plan, plus a target of 3
  // runs.
  EXPECT_EQ(doc["plan_ref"], (Json{{"label", "Trio Codex"}, {"lane", "subscription"},
                                   {"plan_digest", plan["integrity"]["digest"]}, {"plan_id", plan["plan_id"]},
                                   {"target_runs", 3}}));
  EXPECT_EQ(doc["timing"]["elapsed_ms"], 600000u);
  EXPECT_EQ(doc["timing"]["evaluation_ms"], 4321u);
  EXPECT_EQ(doc["quality"]["visible_gameplay"], (Json{{"passed", 39}, {"total", 39}, {"viewports", 3}}));
  EXPECT_EQ(doc["quality"]["hidden_holdout"]["passed"], 5u);
  EXPECT_EQ(doc["artifact"]["bytes_total"], 24000u);
  EXPECT_EQ(doc["integrity"]["kind"], "integrity_digest_not_signature");
  // new_stack_run_id supplies its own nonce and returns a result that must be checked before use.
  auto fresh = new_stack_run_id(plan, 1);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value().substr(0, 5), "bfsr-");

  const std::string misleading = "Recu Brightfold Stack Arena trompeur.";
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // mutate re-signs by default, so each of these tampers must be caught by content checks rather
  // than by the digest. For example, a float 51.0 or a 28-character id is refused even though the
  // digest matches.
  const std::vector<Case> cases = {
      {"no task", "/task", std::nullopt, "Tache du run Brightfold absente."},
      {"task title", "/task/title", Json("x"), "Identite de tache Brightfold alteree."},
      {"passed 50", "/quality/objective_checks_passed", Json(50), misleading},
      {"passed 51.0", "/quality/objective_checks_passed", Json(51.0), misleading},
      {"run id 28", "/run_id", Json(doc["run_id"].get<std::string>().substr(0, 28)), misleading},
      {"digest null", "/artifact/digest", Json(nullptr), misleading},
      {"winner", "/readiness/winner_declared", Json(true), misleading},
      {"authorship", "/provenance/artifact_authorship_verified", Json(true), misleading},
      {"elapsed 999", "/timing/elapsed_ms", Json(999), misleading},
      {"benchmark", "/benchmark/id", Json("vorure-dizo-v2"), misleading},
      {"no manual edits", "/autonomy/manual_edits", std::nullopt, "Mesure d'autonomie absente."},
      {"clicks -1", "/autonomy/permission_clicks", Json(-1), "Mesure d'autonomie absente."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_stack_run_result(mutate(doc, c.pointer, c.value)).error(), c.want) << c.name;
  // Without re-signing, the stored digest no longer matches, and the digest sentence is reported.
  EXPECT_EQ(validate_stack_run_result(mutate(doc, "/recorded_at_ms", Json(7), Resign::No)).error(),
            "Empreinte du run Stack Arena incoherente.");
  // A label with a home path is not scanned in a run result.
  EXPECT_TRUE(validate_stack_run_result(mutate(doc, "/plan_ref/label", Json("/home/alice"))).ok());
}

// The decoder accepts integers where doubles are expected (3 becomes 3.0) and reads timing as a
// [start, end] pair. Autonomy counters must be non-negative integers: 3.0 and -1 are both refused.
// Cost readings must be numbers, and null counts as absent.
TEST(RunResult, RequestReaderRefusesBadNumbers) {
  testkit::FakeApp app;
  const Json plan = compiled_plan();
  auto decode = [](const Json& v) { return JsonDecode<EvaluateBrightfoldStackArtifactRequest>::decode(v); };
  Json request = {{"schema", kRunRequestSchema},
                  {"stack_plan", plan},
                  {"timing", Json::array({1000, 5000})},
                  {"autonomy", Json{{"semantic_interventions", 0}, {"manual_edits", 0}, {"permission_clicks", 0}}},
                  {"cost_observation", Json{{"quota_unit", "messages"}, {"quota_before", 3}, {"quota_after", 1.5}}},
                  {"consent", stack_test::consent()}};
  auto ok = decode(request);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->timing.ended_at_ms, 5000u);
  EXPECT_EQ(ok->cost_observation.quota_before, 3.0);
  EXPECT_FALSE(decode(mutate(request, "/autonomy/manual_edits", Json(3.0), Resign::No)).ok());
  EXPECT_FALSE(decode(mutate(request, "/autonomy/manual_edits", Json(-1), Resign::No)).ok());
  EXPECT_FALSE(decode(mutate(request, "/cost_observation/api_overage_eur", Json("1"), Resign::No)).ok());
  EXPECT_TRUE(decode(mutate(request, "/cost_observation/api_overage_eur", Json(nullptr), Resign::No)).ok());
}

// Only 9 of the 2 × 7 × 9 = 126 (status, stage, reason) combinations are allowed. The inconclusive
// reason for visible gameplay pairs only with the inconclusive status.
TEST(FailureReceipt, TriplesAndReceipts) {
  int matched = 0;
  const char* statuses[] = {"conclusive_artifact_failure", "inconclusive_evaluation_failure"};
  const char* stages[] = {"temporary_workspace", "artifact_import", "artifact_contract", "browser_preflight",
                          "static_checks", "visible_gameplay", "hidden_holdout"};
  const char* reasons[] = {"temporary_workspace_unavailable", "artifact_folder_unreadable",
                           "artifact_folder_contract_invalid", "artifact_submission_contract_invalid",
                           "browser_preflight_unavailable", "static_checks_failed", "static_evaluator_unavailable",
                           "visible_evaluator_inconclusive", "hidden_evaluator_inconclusive"};
  for (auto s : statuses)
    for (auto g : stages)
      for (auto r : reasons) matched += failure_contract_matches(s, g, r) ? 1 : 0;
  EXPECT_EQ(matched, 9);
  EXPECT_FALSE(failure_contract_matches("conclusive_artifact_failure", "visible_gameplay",
                                        "visible_evaluator_inconclusive"));

  const Json plan = compiled_plan();
  const auto request = run_request(plan);
  const Json cost = check_observations(request).value();
  const std::string run_id = stack_run_id("0123456789abcdef", plan, 1);
  // The arguments are: elapsed 600000 ms, evaluation 0 ms, no artifact digest and no byte count,
  // then the (stage, reason, conclusive) triple. A folder-contract failure is conclusive.
  auto folder = build_failure_receipt(request, run_id, 600000, 0, cost, std::nullopt, std::nullopt,
                                      {"artifact_import", "artifact_folder_contract_invalid", true});
  ASSERT_TRUE(folder.ok()) << folder.error();
  const Json& f = folder.value();
  // The attempt id reuses the run id's tail after its 5-character prefix, so a receipt and a run
  // of the same attempt never share an id.
  EXPECT_EQ(f["attempt_id"].get<std::string>(), "bfsf-" + run_id.substr(5));
  EXPECT_EQ(f["outcome"]["conclusive"], true);
  EXPECT_EQ(f["readiness"]["reliability_denominator_eligible"], true);
  EXPECT_EQ(f["artifact"]["digest"], nullptr);
  EXPECT_EQ(f["artifact"]["bytes_total"], nullptr);
  // A receipt has no run id, quality or arrangement, which keeps it from being read as a run
  // result.
  EXPECT_FALSE(f.contains("run_id") || f.contains("quality") || f.contains("arrangement"));

  // A 64-character digest and 2048 bytes are given; an inconclusive failure is then not counted in
  // the reliability denominator.
  auto unavailable = build_failure_receipt(request, run_id, 600000, 1234, cost, std::string(64, 'b'), 2048,
                                           {"static_checks", "static_evaluator_unavailable", false});
  ASSERT_TRUE(unavailable.ok()) << unavailable.error();
  const Json& u = unavailable.value();
  EXPECT_EQ(u["outcome"]["status"], "inconclusive_evaluation_failure");
  EXPECT_EQ(u["readiness"]["reliability_denominator_eligible"], false);
  EXPECT_EQ(u["artifact"]["bytes_total"], 2048u);
  EXPECT_TRUE(validate_stack_failure_receipt(u).ok());

  // A triple outside the table is never signed.
  EXPECT_EQ(build_failure_receipt(request, run_id, 600000, 0, cost, std::nullopt, std::nullopt,
                                  {"visible_gameplay", "visible_evaluator_inconclusive", true})
                .error(),
            "Recu d'echec Brightfold Stack Arena trompeur.");

  const std::string misleading = "Recu d'echec Brightfold Stack Arena trompeur.";
  const std::string raw = "Le recu d'echec Brightfold contient une donnee brute.";
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // The last seven cases are caught by a scan of the whole receipt. Home, mount and Windows user
  // paths, or a bearer token in any string, are refused. So is any member named error, stderr or
  // stdout, even when its value is empty.
  const std::vector<Case> cases = {
      {"no task", "/task", std::nullopt, "Tache du recu Brightfold absente."},
      {"status flipped", "/outcome/status", Json("conclusive_artifact_failure"), misleading},
      {"conclusive disagrees", "/outcome/conclusive", Json(true), misleading},
      {"bytes 0", "/artifact/bytes_total", Json(0), misleading},
      {"digest absent", "/artifact/digest", std::nullopt, misleading},
      {"attempt prefix", "/attempt_id", Json(run_id), misleading},
      {"isolation bypassed", "/security/isolation_bypassed", Json(true), misleading},
      {"no clicks", "/autonomy/permission_clicks", std::nullopt, "Mesure d'autonomie du recu d'echec absente."},
      {"home label", "/plan_ref/label", Json("Trio /home/alice"), raw},
      {"mnt label", "/plan_ref/label", Json("/mnt/c/x"), raw},
      {"windows label", "/plan_ref/label", Json("C:\\Users\\alice"), raw},
      {"bearer", "/plan_ref/label", Json("Bearer abc"), raw},
      {"error member", "/outcome/error", Json("boom"), raw},
      {"stderr member", "/stderr", Json(""), raw},
      {"stdout member", "/cost/stdout", Json(""), raw},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_stack_failure_receipt(mutate(u, c.pointer, c.value)).error(), c.want) << c.name;
  // Case matters, and a fragment without its colon is not a member.
  EXPECT_TRUE(validate_stack_failure_receipt(mutate(u, "/plan_ref/label", Json("/HOME/ error stdout"))).ok());
  // Changing a member without re-signing leaves the digest stale, and that is refused.
  EXPECT_EQ(validate_stack_failure_receipt(mutate(u, "/recorded_at_ms", Json(1), Resign::No)).error(),
            "Empreinte du recu d'echec Stack Arena incoherente.");
}

}  // namespace
}  // namespace torvane
