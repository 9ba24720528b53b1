// The Stack Compass over scoreboards compiled from assembled attempts: the
// eligibility blockers, the axis and Pareto lenses with their ties, the
// anti-FOMO flags, and the rebuilding validator against re-signed tampers.
#include <gtest/gtest.h>

#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_compass;
using brightfold_stack_arena::kRepairTaskId;
using stack_test::AttemptSpec;
using stack_test::accepted_runs;
using stack_test::failure_receipt;
using stack_test::plan_for;
using stack_test::scoreboard_of;
using testkit::mutate;
using testkit::Resign;

// Concatenates the groups in the listed order, so attempts from several plans enter one scoreboard
// in that sequence.
std::vector<Json> join(std::initializer_list<std::vector<Json>> parts) {
  std::vector<Json> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fixed default time becomes the compass's compile time. RefusalsAndTampers passes a different
// one to show that only the time and the digest change.
Json compass_of(const Json& board, uint64_t at_ms = 1'800'000'000'000ull) {
  auto c = compile_brightfold_stack_compass({kCompassRequestSchema, board}, at_ms);
  if (!c.ok()) throw std::runtime_error(c.error());
  return c.value();
}

// Keeps entry order, so comparisons check both which arrangements a lens lists and their order.
Json digests_of(const Json& entries) {
  Json out = Json::array();
  for (const Json& e : entries) out.push_back(e["plan_digest"]);
  return out;
}

std::string digest(const Json& plan) { return plan["integrity"]["digest"].get<std::string>(); }

// A single arrangement never makes the compass comparable. Every axis lens is unavailable with a
// null value, no tie and an empty list, yet the document still validates and carries the
// scoreboard verbatim.
TEST(Compass, NotComparableStillValidates) {
  const Json a = plan_for("Alpha", 10.0);
  // Three accepted runs (short of the gate) and five (eligible alone) give the same status,
  // because the count of arrangements blocks first.
  for (const Json& board : {scoreboard_of(accepted_runs(a, "a", 3)), scoreboard_of(accepted_runs(a, "a", 5))}) {
    const Json c = compass_of(board);
    EXPECT_TRUE(validate_brightfold_stack_compass(c).ok());
    EXPECT_EQ(c["status"], "needs_two_monthly_arrangements");
    EXPECT_EQ(c["readiness"]["comparison_ready"], false);
    for (const char* lens : {"minimum_declared_monthly_commitment", "fastest_wall_clock", "highest_autonomy",
                             "highest_observed_reliability"}) {
      EXPECT_EQ(c["lenses"][lens]["status"], "unavailable") << lens;
      EXPECT_EQ(c["lenses"][lens]["reason"], "two_monthly_arrangements_required");
      EXPECT_EQ(c["lenses"][lens]["value"], nullptr);
      EXPECT_EQ(c["lenses"][lens]["tie"], false);
      EXPECT_EQ(c["lenses"][lens]["arrangements"], Json::array());
      // Unavailable lenses omit the cost claim field entirely instead of setting it to false.
      EXPECT_FALSE(c["lenses"][lens].contains("total_cost_claimed"));
    }
    const Json& p = c["lenses"]["pareto_shortlist"];
    EXPECT_EQ(p["plan_digests"], Json::array());
    EXPECT_EQ(p["dimensions"], Json::array());
    EXPECT_FALSE(p.contains("quality_gate_percent") || p.contains("monthly_cost_included") || p.contains("value"));
    EXPECT_EQ(c["anti_fomo"]["lower_declared_commitment_passed_objective_gate"], false);
    EXPECT_EQ(c["anti_fomo"]["more_expensive_not_proven_necessary_for_objective_pass"], false);
    EXPECT_EQ(c["evidence"]["scoreboard"], board);
    EXPECT_EQ(c["source_ref"]["scoreboard_digest"], board["integrity"]["digest"]);
  }
}

// Four accepted runs and no failures give 4 accepted and 4 conclusive, which trips both count
// blockers in a fixed order.
TEST(Compass, BlockersInFixedOrder) {
  const Json a = plan_for("Alpha", 10.0);
  const Json board = scoreboard_of(accepted_runs(a, "a", 4));
  const Json four = compass_of(board);
  ASSERT_EQ(four["excluded_arrangements"].size(), 1u);
  const Json& record = four["excluded_arrangements"][0];
  EXPECT_EQ(record["blockers"], Json::array({"five_accepted_runs_required", "five_conclusive_attempts_required"}));
  EXPECT_EQ(record["accepted_runs"], 4u);
  EXPECT_EQ(record["conclusive_attempts"], 4u);
  // Medians are protected by the scoreboard's digest alone, so a re-signed tamper reaches the blockers.
  const Json no_index = mutate(board, "/arrangements/0/autonomy/median_index", Json(nullptr));
  EXPECT_EQ(compass_of(no_index)["excluded_arrangements"][0]["blockers"],
            Json::array({"five_accepted_runs_required", "five_conclusive_attempts_required",
                         "autonomy_median_missing"}));
  const Json five = scoreboard_of(accepted_runs(a, "a", 5));
  // Two changes in one board. The null arrangement is rejected by the scoreboard's identity check,
  // so the speed change is never reached.
  Json bad = mutate(five, "/arrangements/0/speed/median_ms", Json(12.5));
  bad = mutate(bad, "/arrangements/0/arrangement", Json(nullptr));
  // A null arrangement with runs breaks the scoreboard's own identity check first.
  EXPECT_EQ(build_compass(bad, 1).error(), "Agrégat Brightfold Stack Arena incoherent.");
  // Called directly on one entry, a non-integer median of 12.5 counts as a missing wall-clock
  // median.
  EXPECT_EQ(eligibility_blockers(mutate(five["arrangements"][0], "/speed/median_ms", Json(12.5))),
            std::vector<std::string>{"wall_clock_median_missing"});
  // An empty entry trips all seven blockers, which pins their full fixed order.
  EXPECT_EQ(eligibility_blockers(Json::object()),
            (std::vector<std::string>{"five_accepted_runs_required", "five_conclusive_attempts_required",
                                      "objective_quality_gate_not_met", "wall_clock_median_missing",
                                      "autonomy_median_missing", "observed_reliability_missing",
                                      "exact_worker_versions_missing"}));
  // Writing 100.0 there fails the quality gate and nothing else.
  EXPECT_EQ(eligibility_blockers(mutate(five["arrangements"][0], "/quality/objective_median_percent", Json(100.0))),
            std::vector<std::string>{"objective_quality_gate_not_met"});
}

TEST(Compass, AxisLensesAndTies) {
  // The plan compiler keeps four decimals, so the near prices are set in the scoreboard (re-signed).
  const Json a = plan_for("Alpha", 20.0), b = plan_for("Beta", 21.0), c = plan_for("Gamma", 25.0);
  const Json pair = scoreboard_of(join({accepted_runs(a, "a", 5), accepted_runs(b, "b", 5)}));
  // A gap of 0.0000004 euro still counts as a tie, while 0.00001 below separates the prices. The
  // tie tolerance therefore lies between those two gaps.
  const Json ab = compass_of(mutate(pair, "/arrangements/1/cost/monthly_subscription_eur", Json(20.0000004)));
  EXPECT_EQ(ab["status"], "monthly_compass_ready");
  const Json& monthly = ab["lenses"]["minimum_declared_monthly_commitment"];
  EXPECT_EQ(monthly["tie"], true);
  // The tied minimum is reported as the unsigned integer 20.
  EXPECT_EQ(monthly["value"], 20u);
  EXPECT_TRUE(monthly["value"].is_number_unsigned());
  EXPECT_EQ(monthly["total_cost_claimed"], false);
  EXPECT_EQ(ab["lenses"]["fastest_wall_clock"]["tie"], true);
  // Both plans run the default 600,000 ms, so speed ties and both digests are listed in scoreboard
  // order.
  EXPECT_EQ(ab["lenses"]["fastest_wall_clock"]["value"], 600000u);
  EXPECT_EQ(digests_of(ab["lenses"]["fastest_wall_clock"]["arrangements"]), Json::array({digest(a), digest(b)}));
  EXPECT_FALSE(ab["lenses"]["fastest_wall_clock"].contains("total_cost_claimed"));
  EXPECT_EQ(ab["anti_fomo"]["lower_declared_commitment_passed_objective_gate"], true);
  EXPECT_EQ(ab["anti_fomo"]["more_expensive_arrangement_exists"], true);

  // Here Beta's 20.00001 is far enough from 20 that Alpha alone holds the minimum.
  const Json apart = compass_of(mutate(pair, "/arrangements/1/cost/monthly_subscription_eur", Json(20.00001)));
  EXPECT_EQ(apart["lenses"]["minimum_declared_monthly_commitment"]["tie"], false);
  EXPECT_EQ(digests_of(apart["lenses"]["minimum_declared_monthly_commitment"]["arrangements"]),
            Json::array({digest(a)}));
  EXPECT_EQ(apart["lenses"]["minimum_declared_monthly_commitment"]["arrangements"][0]["value"], 20u);

  // One of three declares no subscription.
  const Json free = plan_for("Delta");
  // Delta declares no monthly price, so the monthly lens becomes unavailable. Pareto then drops
  // the monthly dimension and keeps the four shown.
  const Json three = compass_of(scoreboard_of(join({accepted_runs(a, "a", 5), accepted_runs(c, "c", 5),
                                                    accepted_runs(free, "d", 5)})));
  EXPECT_EQ(three["lenses"]["minimum_declared_monthly_commitment"]["status"], "unavailable");
  EXPECT_EQ(three["lenses"]["minimum_declared_monthly_commitment"]["reason"], "unknown_declared_monthly_commitment");
  EXPECT_EQ(three["lenses"]["pareto_shortlist"]["monthly_cost_included"], false);
  EXPECT_EQ(three["lenses"]["pareto_shortlist"]["dimensions"],
            Json::array({"wall_clock_speed", "autonomy", "observed_reliability", "observed_marginal_cost"}));
  EXPECT_EQ(three["anti_fomo"]["lower_declared_commitment_passed_objective_gate"], false);
  EXPECT_EQ(three["anti_fomo"]["more_expensive_arrangement_exists"], true);
  EXPECT_EQ(three["anti_fomo"]["more_expensive_not_proven_necessary_for_objective_pass"], true);
}

// All four plans are priced at 10, so only speed and reliability can separate them on the Pareto
// front.
TEST(Compass, ParetoShortlist) {
  const Json fast = plan_for("Fast", 10.0), sure = plan_for("Sure", 10.0), worse = plan_for("Worse", 10.0),
             twin = plan_for("Twin", 10.0);
  // Fast is quicker but less reliable than Sure; Worse is slower than Sure and otherwise equal; Twin equals Sure.
  const Json board = scoreboard_of(join({accepted_runs(fast, "f", 5, {.elapsed_ms = 1000}),
                                         {failure_receipt(fast, "ff", true)},
                                         accepted_runs(sure, "s", 5, {.elapsed_ms = 2000}),
                                         accepted_runs(worse, "w", 5, {.elapsed_ms = 3000}),
                                         accepted_runs(twin, "t", 5, {.elapsed_ms = 2000})}));
  const Json c = compass_of(board);
  const Json& p = c["lenses"]["pareto_shortlist"];
  EXPECT_EQ(p["status"], "available");
  EXPECT_EQ(p["quality_gate_percent"], 100u);
  EXPECT_EQ(p["monthly_cost_included"], true);
  EXPECT_EQ(p["marginal_cost_included"], true);
  // plan_digests is sorted, unlike the arrangements list. Worse is dominated by Sure and left out.
  std::vector<std::string> want = {digest(fast), digest(sure), digest(twin)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(p["plan_digests"], Json(want));
  // Scoreboard order (by label) for the entries.
  EXPECT_EQ(digests_of(p["arrangements"]), Json::array({digest(fast), digest(sure), digest(twin)}));
  EXPECT_EQ(p["arrangements"][0]["value"], 1000u);
  // Sure and Twin both reach 100 percent, so the reliability lens reports a tie.
  EXPECT_EQ(c["lenses"]["highest_observed_reliability"]["value"], 100u);
  EXPECT_EQ(c["lenses"]["highest_observed_reliability"]["tie"], true);
  // Fast has 5 accepted out of 6 conclusive attempts: 5/6 is 83.33, reported with one decimal as
  // 83.3.
  EXPECT_EQ(c["eligible_arrangements"][0]["observed_success_rate_percent"], 83.3);
  // Equal prices leave no more expensive arrangement.
  EXPECT_EQ(c["anti_fomo"]["more_expensive_arrangement_exists"], false);
}

TEST(Compass, RefusalsAndTampers) {
  // A repair-track plan is refused outright, even though it has five accepted runs.
  const Json repair = plan_for("Alpha", 10.0, std::string(kRepairTaskId));
  EXPECT_EQ(build_compass(scoreboard_of(accepted_runs(repair, "r", 5)), 1).error(),
            "La Boussole v1 reste limitee a la piste greenfield; les pistes ne sont jamais fondues.");
  const Json a = plan_for("Alpha", 10.0), b = plan_for("Beta", 12.0);
  const Json board = scoreboard_of(join({accepted_runs(a, "a", 5), accepted_runs(b, "b", 5, {.elapsed_ms = 1500})}));
  // A request with a different schema version is refused.
  EXPECT_EQ(compile_brightfold_stack_compass({"veltrano.brightfold_stack_compass_request.v2", board}, 1).error(),
            "Contrat de Boussole Brightfold invalide.");
  // The board holds 10 attempts, so declaring 9 makes the totals disagree.
  EXPECT_EQ(compile_brightfold_stack_compass({kCompassRequestSchema, mutate(board, "/runs_total", Json(9))}, 1).error(),
            "Totaux de tentatives Brightfold incoherents.");
  const Json c = compass_of(board);
  ASSERT_TRUE(validate_brightfold_stack_compass(c).ok());
  EXPECT_TRUE(c["integrity"]["digest"].is_string());

  const std::string altered = "Decision de la Boussole non deterministe ou alteree.";
  // A std::nullopt value is used for the case whose expected error reports the scoreboard as
  // absent.
  struct Case {
    const char* name;
    std::string pointer;
    std::optional<Json> value;
    std::string want;
  };
  // The same hex in upper case tests that a digest of the right shape but different case is
  // reported as incoherent, not absent.
  std::string upper = c["integrity"]["digest"].get<std::string>();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // mutate re-signs by default, so each change passes the digest check and reaches the specific
  // check named in want. The last four entries are only caught by rebuilding the decision.
  const std::vector<Case> cases = {
      {"winner", "/claims/single_global_winner_declared", Json(true), "Boussole Brightfold trompeuse."},
      {"network", "/security/network_used", Json(nullptr), "Boussole Brightfold trompeuse."},
      {"status", "/status", Json("winner"), "Boussole Brightfold trompeuse."},
      {"compiled float", "/compiled_at_ms", Json(1.5), "Date de compilation de la Boussole absente."},
      {"no scoreboard", "/evidence/scoreboard", std::nullopt, "Tableau source de la Boussole absent."},
      {"bad scoreboard", "/evidence/scoreboard/attempts_total", Json(0), "Tableau Brightfold Stack Arena trompeur."},
      {"source digest", "/source_ref/scoreboard_digest", Json(std::string(64, 'e')),
       "Reference du tableau source incoherente."},
      {"tie flipped", "/lenses/fastest_wall_clock/tie", Json(true), altered},
      {"blocker added", "/eligible_arrangements/0/label", Json("Autre"), altered},
      {"published", "/claims/published", Json(true), altered},
      {"kind", "/integrity/kind", Json("signature"),
       "La Boussole ne doit pas presenter son empreinte comme une signature."},
  };
  for (const auto& t : cases)
    EXPECT_EQ(validate_brightfold_stack_compass(mutate(c, t.pointer, t.value)).error(), t.want) << t.name;
  // Without re-signing, a short value such as "abc" fails the shape check and reads as absent.
  EXPECT_EQ(validate_brightfold_stack_compass(mutate(c, "/integrity/digest", Json("abc"), Resign::No)).error(),
            "Empreinte de la Boussole absente.");
  EXPECT_EQ(validate_brightfold_stack_compass(mutate(c, "/integrity/digest", Json(upper), Resign::No)).error(),
            "Empreinte de la Boussole incoherente.");
  // The document's own compile time is only type-checked: the rebuild uses it.
  EXPECT_TRUE(validate_brightfold_stack_compass(mutate(c, "/compiled_at_ms", Json(7))).ok());
  // The same time change without re-signing no longer matches the stored digest.
  EXPECT_EQ(validate_brightfold_stack_compass(mutate(c, "/compiled_at_ms", Json(7), Resign::No)).error(),
            "Empreinte de la Boussole incoherente.");
  // Compiling twice differs only in the time and the digest.
  Json again = compass_of(board, 1'900'000'000'000ull);
  again["compiled_at_ms"] = c["compiled_at_ms"];
  again["integrity"] = c["integrity"];
  EXPECT_EQ(again, c);
}

}  // namespace
}  // namespace torvane
