// The multi-run scoreboard over attempts assembled by the run-result and
// failure-receipt builders, and its validator against re-signed tampers.
#include <gtest/gtest.h>

#include "lib/registry.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;
using stack_test::AttemptSpec;
using stack_test::accepted_run;
using stack_test::accepted_runs;
using stack_test::failure_receipt;
using stack_test::plan_for;
using stack_test::scoreboard_of;
using testkit::mutate;
using testkit::Resign;

// Concatenates the vectors in the order given, so the attempt order in a test follows the argument
// order.
std::vector<Json> join(std::initializer_list<std::vector<Json>> parts) {
  std::vector<Json> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Scoreboard, Medians) {
  struct U {
    std::vector<uint64_t> in;
    uint64_t want;
  };
  for (auto c : std::vector<U>{{{5}, 5}, {{8, 7}, 7}, {{1000, 2001}, 1500}, {{3, 1, 2}, 2},
                               {{UINT64_MAX, UINT64_MAX - 1}, UINT64_MAX / 2}})
    EXPECT_EQ(median_u64(c.in), c.want);
  struct F {
    std::vector<double> in;
    double want;
  };
  for (auto c : std::vector<F>{{{0.1, 0.2}, 0.15}, {{2.0, -1.0, 0.5}, 0.5}, {{0.00005, 0.0}, 0.0}, {{1.23456}, 1.2346},
                               {{-0.0, 0.0, -3.0}, -0.0}})
    EXPECT_EQ(median_f64(c.in), c.want);
}

// An empty set and 101 attempts get the same count sentence. The wrong request schema gets the
// contract sentence instead, so the schema is checked before the attempt count.
TEST(Scoreboard, CountsAndRequestSchema) {
  EXPECT_EQ(compile_scoreboard({}).error(), "Le ring doit contenir entre 1 et 100 tentatives.");
  EXPECT_EQ(compile_scoreboard(std::vector<Json>(101, Json::object())).error(),
            "Le ring doit contenir entre 1 et 100 tentatives.");
  EXPECT_EQ(compile_brightfold_stack_scoreboard({"veltrano.brightfold_stack_scoreboard_request.v1", {}}).error(),
            "Contrat de classement Brightfold invalide.");

  // 100 attempts in 10 arrangements are accepted.
  std::vector<Json> hundred;
  // Group g costs 10 + g per month and runs in 60000 + 1000g ms, so group 0 is both the fastest
  // and the cheapest.
  for (int g = 0; g < 10; ++g) {
    auto runs = accepted_runs(plan_for("Stack " + std::to_string(g), 10.0 + g), "g" + std::to_string(g), 10,
                              AttemptSpec{.elapsed_ms = 60'000u + 1000u * g});
    hundred.insert(hundred.end(), runs.begin(), runs.end());
  }
  const Json board = scoreboard_of(hundred);
  EXPECT_EQ(board["attempts_total"], 100u);
  EXPECT_EQ(board["arrangements"].size(), 10u);
  EXPECT_EQ(board["status"], "exploratory_comparison_ready");
  EXPECT_EQ(board["pareto"]["cost_included"], true);
  // The fastest is also the cheapest: it alone is on the frontier and is the minimal subscription.
  EXPECT_EQ(board["pareto"]["frontier_plan_digests"], Json::array({board["arrangements"][0]["plan_digest"]}));
  EXPECT_EQ(board["minimal_sufficient_subscription"]["label"], "Stack 0");
  EXPECT_EQ(board["minimal_sufficient_subscription"]["monthly_subscription_eur"], 10u);
}

// A single arrangement with its 3 target runs is arcade-ready, but the board still needs a second
// arrangement. Without a monthly price, cost is left out of the Pareto dimensions.
TEST(Scoreboard, OneArrangementAndReadiness) {
  const Json three = plan_for("Trio Codex");
  const Json board = scoreboard_of(accepted_runs(three, "a", 3));
  EXPECT_EQ(board["status"], "needs_two_arrangements");
  const Json& s = board["arrangements"][0];
  EXPECT_EQ(s["arcade_ready"], true);
  EXPECT_EQ(s["monthly_compass_ready"], false);
  EXPECT_EQ(s["arrangement"], three["arrangement"]);
  EXPECT_EQ(board["pareto"]["eligible_arrangements"], 1u);
  EXPECT_EQ(board["pareto"]["cost_included"], false);
  EXPECT_EQ(board["pareto"]["dimensions"], Json::array({"objective_quality", "wall_clock_speed", "human_help"}));
  EXPECT_EQ(board["pareto"]["frontier_plan_digests"], Json::array({three["integrity"]["digest"]}));
  EXPECT_TRUE(validate_stack_scoreboard(board).ok());

  // With only 2 of 3 target runs, the second stack is not eligible, and the board reports
  // arcade_incomplete until it reaches 3.
  const Json two = plan_for("Duo");
  const Json partial = scoreboard_of(join({accepted_runs(three, "a", 3), accepted_runs(two, "b", 2)}));
  EXPECT_EQ(partial["status"], "arcade_incomplete");
  EXPECT_EQ(partial["pareto"]["eligible_arrangements"], 1u);
  EXPECT_EQ(scoreboard_of(join({accepted_runs(three, "a", 3), accepted_runs(two, "b", 3)}))["status"],
            "exploratory_comparison_ready");
}

// Speed, cost and autonomy medians use accepted runs only; the receipt enters reliability alone.
// Elapsed 1000 and 2001 give a median of 1500 and a spread of 1001. Two successes out of three
// conclusive attempts give 66.7 after one-decimal rounding.
TEST(Scoreboard, MediansOfRunsOnly) {
  const Json plan = plan_for("Trio Codex", 20.0);
  AttemptSpec fast{.elapsed_ms = 1000, .semantic = 1, .api_overage_eur = 0.1};
  AttemptSpec slow{.elapsed_ms = 2001, .semantic = 2, .manual = 1, .api_overage_eur = 0.2};
  const Json board = scoreboard_of({accepted_run(plan, "x", fast), accepted_run(plan, "y", slow),
                                    failure_receipt(plan, "z", true)});
  const Json& s = board["arrangements"][0];
  EXPECT_EQ(s["speed"], (Json{{"max_ms", 2001}, {"median_ms", 1500}, {"min_ms", 1000}, {"spread_ms", 1001}}));
  EXPECT_EQ(s["cost"]["median_marginal_eur"], 0.15);
  EXPECT_EQ(s["cost"]["median_quota_delta"], 20u);
  EXPECT_EQ(s["cost"]["monthly_subscription_eur"], 20u);
  EXPECT_EQ(s["autonomy"]["median_semantic_interventions"], 1u);  // (1 + 2) / 2 rounded down
  EXPECT_EQ(s["autonomy"]["median_manual_edits"], 0u);
  EXPECT_EQ(s["autonomy"]["median_index"], 65u);  // indexes 85 and 45
  EXPECT_EQ(s["reliability"]["conclusive_attempts"], 3u);
  EXPECT_EQ(s["reliability"]["observed_success_rate_percent"], 66.7);
  EXPECT_EQ(s["quality"]["objective_median_percent"], 100u);

  // Three runs and two inconclusive receipts: the rate stays 100, stored as an integer.
  const Json full = scoreboard_of(join({accepted_runs(plan, "r", 3),
                                        {failure_receipt(plan, "i1", false), failure_receipt(plan, "i2", false)}}));
  const Json& f = full["arrangements"][0];
  EXPECT_TRUE(f["reliability"]["observed_success_rate_percent"].is_number_unsigned());
  EXPECT_EQ(f["reliability"]["observed_success_rate_percent"], 100u);
  EXPECT_EQ(f["reliability"]["inconclusive_attempts"], 2u);
  EXPECT_EQ(f["reliability"]["reliability_arcade_ready"], true);
  EXPECT_EQ(full["inconclusive_attempts_total"], 2u);
  EXPECT_EQ(full["failure_receipts_total"], 2u);

  // Incomplete marginal cost or a quota in another unit leaves those medians null.
  AttemptSpec unknown_api{.api_overage_eur = std::nullopt};
  AttemptSpec other_unit{.quota_unit = "credits"};
  const Json mixed = scoreboard_of({accepted_run(plan, "m1"), accepted_run(plan, "m2", unknown_api),
                                    accepted_run(plan, "m3", other_unit)});
  EXPECT_EQ(mixed["arrangements"][0]["cost"]["marginal_cost_complete"], false);
  EXPECT_EQ(mixed["arrangements"][0]["cost"]["median_marginal_eur"], nullptr);
  EXPECT_EQ(mixed["arrangements"][0]["cost"]["median_quota_delta"], nullptr);
}

// A group made only of receipts keeps its shape, with null medians. A conclusive failure gives a
// rate of 0. With no conclusive attempt, the rate is null rather than 0.
TEST(Scoreboard, ReceiptsOnlyGroup) {
  const Json plan = plan_for("Trio Codex");
  const Json conclusive = scoreboard_of({failure_receipt(plan, "a", true)})["arrangements"][0];
  EXPECT_EQ(conclusive["arrangement"], nullptr);
  EXPECT_EQ(conclusive["quality"], (Json{{"all_accepted_runs_passed", false}, {"objective_median_percent", nullptr}}));
  EXPECT_EQ(conclusive["speed"]["median_ms"], nullptr);
  EXPECT_EQ(conclusive["autonomy"]["median_index"], nullptr);
  EXPECT_EQ(conclusive["cost"]["marginal_cost_complete"], false);
  EXPECT_EQ(conclusive["reliability"]["observed_success_rate_percent"], 0u);
  const Json inconclusive = scoreboard_of({failure_receipt(plan, "a", false)})["arrangements"][0];
  EXPECT_EQ(inconclusive["reliability"]["observed_success_rate_percent"], nullptr);
  EXPECT_EQ(inconclusive["reliability"]["conclusive_attempts"], 0u);
}

// Each case shows which check rejects the set. Duplicates are detected by attempt id; greenfield
// and repair tasks cannot share a board. Every attempt must pass its own validator. Attempts with
// the same plan digest must agree on label, monthly price and stage versions.
TEST(Scoreboard, RefusedAttemptSets) {
  const Json plan = plan_for("Trio Codex");
  const Json run = accepted_run(plan, "a");
  const Json receipt = failure_receipt(plan, "a", true);
  // A run result and the receipt of the same attempt carry different ids: both count.
  EXPECT_EQ(scoreboard_of({run, receipt})["attempts_total"], 2u);

  // The repair plan uses the repair task id and so belongs to the maintenance track.
  const Json repair = plan_for("Trio Codex", std::nullopt, std::string(kRepairTaskId));
  struct Case {
    const char* name;
    std::vector<Json> attempts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"duplicate", {run, run}, "Tentative Brightfold dupliquee."},
      {"two tracks", {run, accepted_run(repair, "b")},
       "Les pistes greenfield et maintenance exigent des tableaux separes."},
      {"unknown kind", {run, mutate(run, "/schema", Json("veltrano.brightfold_stack_run_result.v2"))},
       "Type de tentative Brightfold inconnu."},
      {"not an object", {Json::array()}, "Type de tentative Brightfold inconnu."},
      {"invalid run", {mutate(run, "/quality/objective_percent", Json(99))}, "Recu Brightfold Stack Arena trompeur."},
      {"label differs", {run, mutate(accepted_run(plan, "b"), "/plan_ref/label", Json("Autre"))},
       "Tentatives d'une meme stack incoherentes."},
      {"monthly differs", {run, mutate(receipt, "/cost/monthly_subscription_eur", Json(9.5))},
       "Tentatives d'une meme stack incoherentes."},
      {"versions differ", {run, mutate(accepted_run(plan, "b"), "/arrangement/stages/0/version", Json("2.0.2"))},
       "Versions d'une meme stack incoherentes."},
      {"target 4", {mutate(run, "/plan_ref/target_runs", Json(4))}, "Cible de runs d'arrangement invalide."},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_scoreboard(c.attempts).error(), c.want) << c.name;

  // A null target gives the default 3.
  EXPECT_EQ(scoreboard_of({mutate(run, "/plan_ref/target_runs", Json(nullptr))})["arrangements"][0]["target_runs"],
            3u);
}

// Arrangements sort by label bytes, so "Zeta" comes before "alpha", and a null label sorts first.
// Alpha and Zeta differ only in monthly price (10 vs 30). Both have a price, so cost enters the
// comparison and only alpha stays on the frontier.
TEST(Scoreboard, OrderFrontierAndSubscription) {
  // Labels compare as bytes: capitals first; a receipts-only group without a label comes first of all.
  const Json zeta = plan_for("Zeta", 30.0), alpha = plan_for("alpha", 10.0);
  Json unlabelled = mutate(failure_receipt(plan_for("Sans nom"), "n", true), "/plan_ref/label", std::nullopt);
  const Json board = scoreboard_of(join({accepted_runs(alpha, "a", 3), accepted_runs(zeta, "z", 3), {unlabelled}}));
  ASSERT_EQ(board["arrangements"].size(), 3u);
  EXPECT_EQ(board["arrangements"][0]["label"], nullptr);
  EXPECT_EQ(board["arrangements"][1]["label"], "Zeta");
  EXPECT_EQ(board["arrangements"][2]["label"], "alpha");
  // Equal on every dimension but the monthly price, which enters: alpha dominates.
  EXPECT_EQ(board["pareto"]["cost_included"], true);
  EXPECT_EQ(board["pareto"]["frontier_plan_digests"], Json::array({alpha["integrity"]["digest"]}));
  EXPECT_EQ(board["minimal_sufficient_subscription"]["plan_digest"], alpha["integrity"]["digest"]);
  EXPECT_EQ(board["minimal_sufficient_subscription"]["claim"],
            "smallest_declared_subscription_commitment_among_sufficient_arcade_runs");

  // Same label: ascending plan digest. Equal prices: the first in order is the minimal subscription.
  const Json one = plan_for("Pair", 10.0, std::nullopt, 3), other = plan_for("Pair", 10.0, std::nullopt, 5);
  const Json pair = scoreboard_of(join({accepted_runs(one, "o", 3), accepted_runs(other, "t", 3)}));
  const bool one_first = one["integrity"]["digest"].get<std::string>() < other["integrity"]["digest"].get<std::string>();
  const Json& first = one_first ? one : other;
  EXPECT_EQ(pair["arrangements"][0]["plan_digest"], first["integrity"]["digest"]);
  EXPECT_EQ(pair["minimal_sufficient_subscription"]["plan_digest"], first["integrity"]["digest"]);
  EXPECT_EQ(pair["pareto"]["frontier_plan_digests"].size(), 2u);  // equal measures: both stay

  // Faster and otherwise equal dominates; no numeric subscription is never chosen; a manual edit disqualifies.
  const Json quick = plan_for("Quick"), slow = plan_for("Slow", 5.0);
  const Json race = scoreboard_of(join({accepted_runs(quick, "q", 3, {.elapsed_ms = 1000}),
                                        accepted_runs(slow, "s", 3, {.elapsed_ms = 5000, .manual = 1})}));
  EXPECT_EQ(race["pareto"]["cost_included"], false);
  EXPECT_EQ(race["pareto"]["frontier_plan_digests"], Json::array({quick["integrity"]["digest"]}));
  EXPECT_EQ(race["minimal_sufficient_subscription"], nullptr);
}

// Dominance needs at least as good on every dimension and strictly better on one. Higher quality
// is better; lower time, interventions and edits are better. Monthly and marginal cost count only
// when the flag is set. A missing value ranks worst, so an identical summary never dominates.
TEST(Scoreboard, Dominance) {
  auto summary = [](uint64_t quality, Json speed, uint64_t semantic, Json monthly, Json marginal) {
    return Json{{"quality", {{"objective_median_percent", quality}}},
                {"speed", {{"median_ms", speed}}},
                {"autonomy", {{"median_semantic_interventions", semantic}, {"median_manual_edits", 0}}},
                {"cost", {{"monthly_subscription_eur", monthly}, {"median_marginal_eur", marginal}}}};
  };
  const Json base = summary(100, 1000, 1, 20, 0.5);
  EXPECT_FALSE(dominates(base, base, true));
  EXPECT_TRUE(dominates(summary(100, 999, 1, 20, 0.5), base, false));
  EXPECT_FALSE(dominates(summary(100, 999, 2, 20, 0.5), base, false));  // faster but more help
  EXPECT_TRUE(dominates(summary(100, 1000, 1, 19.5, 0.5), base, true));
  EXPECT_FALSE(dominates(summary(100, 1000, 1, 19.5, 0.5), base, false));
  EXPECT_TRUE(dominates(base, summary(100, nullptr, 1, 20, 0.5), false));  // missing speed is the worst
  EXPECT_TRUE(dominates(base, summary(100, 1000, 1, nullptr, 0.5), true));
}

// Tampers are re-signed, so each must fail on its content. Counts must be non-negative integers,
// the target may not be 4, and each reliability member must be present. Arrangements are checked
// against their stated aggregates and stages, and totals against the sum over arrangements.
TEST(Scoreboard, ValidatorAgainstTampers) {
  const Json a = plan_for("Alpha", 10.0), b = plan_for("Beta", 20.0);
  const Json board = scoreboard_of(join({accepted_runs(a, "a", 3), accepted_runs(b, "b", 2), {failure_receipt(b, "f", true)}}));
  ASSERT_TRUE(validate_stack_scoreboard(board).ok());
  const std::string misleading = "Tableau Brightfold Stack Arena trompeur.";
  const std::string incoherent = "Agrégat Brightfold Stack Arena incoherent.";
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no task", "/task", std::nullopt, "Tache du tableau Brightfold absente."},
      {"winner", "/claims/single_global_winner_declared", Json(true), misleading},
      {"family", "/claims/valid_for_task_family", Json("maintenance_browser_game"), misleading},
      {"attempts 101", "/attempts_total", Json(101), misleading},
      {"runs float", "/runs_total", Json(5.0), misleading},
      {"pareto zero", "/pareto/unknown_cost_is_zero", Json(true), misleading},
      {"status", "/status", Json("winner_found"), misleading},
      {"no arrangements", "/arrangements", Json::array(), "Arrangements du tableau Brightfold absents."},
      {"digest short", "/arrangements/0/plan_digest", Json("abc"), "Empreinte d'arrangement invalide."},
      {"attempts 0", "/arrangements/0/attempts_recorded", Json(0), "Nombre de tentatives d'arrangement invalide."},
      {"runs -1", "/arrangements/0/runs_recorded", Json(-1), "Nombre de runs d'arrangement invalide."},
      {"receipts", "/arrangements/0/failure_receipts_recorded", Json("0"), "Nombre de recus d'echec invalide."},
      {"target 4", "/arrangements/0/target_runs", Json(4), "Cible de runs d'arrangement invalide."},
      {"cf", "/arrangements/1/reliability/conclusive_failed_runs", std::nullopt, "Echecs conclusifs Brightfold absents."},
      {"ca", "/arrangements/1/reliability/conclusive_attempts", Json(1.5), "Tentatives conclusives Brightfold absentes."},
      {"ia", "/arrangements/1/reliability/inconclusive_attempts", Json(nullptr), "Tentatives inconclusives Brightfold absentes."},
      {"arcade flipped", "/arrangements/0/arcade_ready", Json(false), incoherent},
      {"rate", "/arrangements/1/reliability/observed_success_rate_percent", Json(66.6), incoherent},
      {"quality 99", "/arrangements/0/quality/objective_median_percent", Json(99), incoherent},
      {"quality 100.0", "/arrangements/0/quality/objective_median_percent", Json(100.0), incoherent},
      {"stage executed", "/arrangements/0/arrangement/stages/0/execution_by_veltrano", Json(true), incoherent},
      {"stage provider", "/arrangements/0/arrangement/stages/0/provider", Json("acme"), incoherent},
      {"lane", "/arrangements/0/arrangement/lane", Json("local"), incoherent},
      {"label", "/arrangements/0/label", Json("Autre"), incoherent},
      {"digest repeated", "/arrangements/1/plan_digest", board["arrangements"][0]["plan_digest"], incoherent},
      {"task", "/arrangements/0/task/title", Json("x"), incoherent},
      {"runs total", "/runs_total", Json(4), "Totaux de tentatives Brightfold incoherents."},
      {"receipt total", "/conclusive_failures_total", Json(0), "Totaux de tentatives Brightfold incoherents."},
  };
  // The case name is streamed so a failing tamper can be found in the output.
  for (const auto& c : cases) EXPECT_EQ(validate_stack_scoreboard(mutate(board, c.pointer, c.value)).error(), c.want) << c.name;
  // Members outside the fixed checks are protected by the digest alone.
  EXPECT_EQ(validate_stack_scoreboard(mutate(board, "/claims/exact_versions_required", Json(false), Resign::No)).error(),
            "Empreinte du tableau Stack Arena incoherente.");
  EXPECT_EQ(validate_stack_scoreboard(mutate(board, "/arrangements/0/speed/median_ms", Json(1), Resign::No)).error(),
            "Empreinte du tableau Stack Arena incoherente.");
  EXPECT_TRUE(validate_stack_scoreboard(mutate(board, "/arrangements/0/speed/median_ms", Json(1))).ok());
}

// The evidence ledger's reduction of a compiled scoreboard: counts and fixed
// statements, no run verification, no human decision needed; a scoreboard
// the validator refuses gives the validator's sentence.
TEST(ScoreboardLedgerContract, CountsStatementsAndTheValidatorsSentence) {
  // A board the validator accepts is reduced to 18 fixed claims and zeroed execution fields, since
  // the contract starts no run.
  const Json board = scoreboard_of(accepted_runs(plan_for("Trio Codex"), "a", 3));
  auto c = scoreboard_contract(board);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "brightfold_stack_arena"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(c->at("proof_level"), "exploratory_multi_run_aggregate");
  EXPECT_TRUE(c->at("dorudevir_id").is_null());
  EXPECT_EQ(c->at("source_integrity_sha256"), board.at("integrity").at("digest"));
  const Json& claims = c->at("claims");
  // The claim count is fixed, so adding or removing a claim breaks this test on purpose.
  EXPECT_EQ(claims.size(), 18u);
  EXPECT_EQ(claims.at("status"), "needs_two_arrangements");
  EXPECT_EQ(claims.at("attempts_total"), 3);
  EXPECT_EQ(claims.at("runs_total"), board.at("runs_total"));
  EXPECT_EQ(claims.at("arrangements_total"), 1);
  EXPECT_EQ(claims.at("pareto_frontier_total"), board.at("pareto").at("frontier_plan_digests").size());
  EXPECT_EQ(claims.at("benchmark_id"), board.at("benchmark").at("id"));
  EXPECT_EQ(claims.at("task_id"), board.at("task").at("id"));
  EXPECT_EQ(claims.at("arrangement_attribution"), "user_declared");
  EXPECT_EQ(claims.at("raw_metrics_preserved"), true);
  EXPECT_EQ(claims.at("winner_declared"), false);
  EXPECT_EQ(c->at("execution"), (Json{{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0},
                                      {"started", false}}));
  EXPECT_EQ(c->at("validation"), (Json{{"independent_run_verification", false}, {"source_contract_valid", true}}));
  EXPECT_EQ(c->at("human_decision"), (Json{{"status", "not_required_aggregate_only"}}));

  // Changing the total without re-signing makes the validator refuse the board, and the contract
  // passes that exact sentence through.
  Json tampered = board;
  tampered["attempts_total"] = 4;
  auto refused = scoreboard_contract(tampered);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), validate_stack_scoreboard(tampered).error());
}

TEST(ScoreboardLedgerContract, AppendedOnceThenDuplicate) {
  (void)command_registry();
  testkit::FakeApp app;
  // The same scoreboard is appended twice. The second call succeeds but is flagged as a duplicate,
  // and the ledger keeps one entry.
  const Json request = Json{{"request", {{"schema", "veltrano.evidence_append_request.v1"},
                                         {"event_type", "brightfold_stack_scoreboard_compiled"},
                                         {"source_document", scoreboard_of(accepted_runs(plan_for("Trio"), "b", 2))}}}};
  auto first = app.call("append_evidence_entry", request);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->at("appended"), true);
  auto again = app.call("append_evidence_entry", request);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->at("duplicate"), true);
  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok());
  ASSERT_EQ(ledger->at("entries").size(), 1u);
  EXPECT_EQ(ledger->at("entries")[0].at("human_decision"), (Json{{"status", "not_required_aggregate_only"}}));
}

}  // namespace
}  // namespace torvane
