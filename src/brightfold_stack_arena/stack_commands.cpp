// How the Stack Arena requests are read (each record as an object or as an
// array of its members in declared order; unknown object members ignored)
// and the commands' registration.
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {

using namespace brightfold_stack_arena;


namespace brightfold_stack_arena {

namespace {

// What a run result and a failure receipt both say about one evaluation: the
// person selected and confirmed it, the evaluator ran it, and the cost is
// what the person declared, its unknown parts left unknown.
Json evaluation_contract(const Json& document, const char* proof_level, Json claims) {
  using namespace evidence_ledger;
  // Both callers describe an evaluation that actually ran, so started is fixed true here while the
  // cost and latency come from the document itself.
  Json execution = Json::object();
  // The overage figure is copied as the person declared it; cost_status beside it tells a reader
  // that unknown cost parts were kept unknown, not counted as zero.
  execution["api_cost_eur"] = claim_copy(document, "/cost/api_overage_eur");
  execution["cost_status"] = "declared_observation_with_unknowns_preserved";
  // latency_ms comes from /timing/evaluation_ms, which is a different member from
  // /timing/elapsed_ms that both callers copy into their claims as elapsed_ms.
  execution["latency_ms"] = claim_integer(document, "/timing/evaluation_ms");
  execution["started"] = true;

  // scoreboard_contract and compass_contract build the same eight top-level keys, so a key renamed
  // here would leave the three contract kinds with different shapes.
  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_stack_arena"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  // dorudevir_id is null in every contract built in these files.
  contract["dorudevir_id"] = nullptr;
  contract["execution"] = std::move(execution);
  contract["human_decision"] = Json{{"status", "explicitly_selected_and_confirmed_in_native_ui"}};
  contract["proof_level"] = proof_level;
  // The ledger entry carries the digest the document declares for itself, which links the entry to
  // that exact document.
  contract["source_integrity_sha256"] = claim_copy(document, "/integrity/digest");
  // Both flags are written true without a check here; this function is only reached after the
  // caller's validator and lane check have succeeded.
  contract["validation"] = Json{{"independent_run_verification", true}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace

// Validates the run, rechecks its lane, then copies chosen members into claims beside fixed flags
// and wraps them with evaluation_contract at proof level isolated_imported_artifact_run.
Result<Json> run_result_contract(const Json& run) {
  using namespace evidence_ledger;
  // Nothing below runs on a rejected run result, and the validator's error is returned unchanged
  // to the ledger.
  TRY_VOID(validate_stack_run_result(run));
  // The lane must be one of the three listed texts; any other value fails here with this
  // component's own message instead of reaching the claims.
  TRY(Json lane, required_enum_claim(run, "/plan_ref/lane", {"local", "hybrid", "subscription"},
                                     "Lane Brightfold Stack Arena"));
  Json claims = Json::object();
  // The fixed values state what the arena does not do or check, such as verifying authorship or
  // storing the raw artifact; the other claims are copies of the run's own members.
  claims["arrangement_attribution"] = "user_declared";
  claims["artifact_authorship_verified"] = false;
  claims["artifact_digest"] = claim_copy(run, "/artifact/digest");
  claims["benchmark_id"] = claim_copy(run, "/benchmark/id");
  claims["elapsed_ms"] = claim_integer(run, "/timing/elapsed_ms");
  // hidden_holdout_used is set only for run results; a failure receipt carries no such claim.
  claims["hidden_holdout_used"] = true;
  claims["known_marginal_components_eur"] = claim_copy(run, "/cost/known_marginal_components_eur");
  claims["lane"] = std::move(lane);
  claims["manual_edits"] = claim_integer(run, "/autonomy/manual_edits");
  claims["marginal_cost_complete"] = claim_flag(run, "/cost/marginal_cost_complete");
  claims["objective_checks_passed"] = claim_integer(run, "/quality/objective_checks_passed");
  claims["objective_checks_total"] = claim_integer(run, "/quality/objective_checks_total");
  claims["permission_clicks"] = claim_integer(run, "/autonomy/permission_clicks");
  claims["plan_digest"] = claim_copy(run, "/plan_ref/plan_digest");
  claims["plan_id"] = claim_copy(run, "/plan_ref/plan_id");
  claims["raw_artifact_stored"] = false;
  // run_id is passed as a bare member name rather than a /-pointer, as attempt_id and status are
  // elsewhere in these files.
  claims["run_id"] = claim_copy(run, "run_id");
  claims["scientific_eligible"] = false;
  claims["semantic_interventions"] = claim_integer(run, "/autonomy/semantic_interventions");
  claims["subscription_automation"] = false;
  claims["task_family"] = claim_copy(run, "/task/task_family");
  claims["task_id"] = claim_copy(run, "/task/id");
  // A count of the unknown cost components, not a sum of amounts.
  claims["unknown_components_total"] = claim_length(run, "/cost/unknown_components");
  claims["winner_declared"] = false;
  return evaluation_contract(run, "isolated_imported_artifact_run", std::move(claims));
}

// Same pattern as run_result_contract, but the outcome status is checked as well and one of two
// proof levels is chosen.
Result<Json> failure_receipt_contract(const Json& receipt) {
  using namespace evidence_ledger;
  TRY_VOID(validate_stack_failure_receipt(receipt));
  TRY(Json lane, required_enum_claim(receipt, "/plan_ref/lane", {"local", "hybrid", "subscription"},
                                     "Lane du recu d'echec Brightfold"));
  // Only the two failure kinds are accepted; the checked value is stored as the outcome claim.
  TRY(Json outcome,
      required_enum_claim(receipt, "/outcome/status",
                          {"conclusive_artifact_failure", "inconclusive_evaluation_failure"},
                          "Issue du recu d'echec Brightfold"));
  // The flag, not the status, chooses the proof level; the validator has
  // already required the two to agree.
  const Json* flag = json_pointer_get(receipt, "/outcome/conclusive");
  // Anything other than a literal boolean true, including a missing flag, selects the inconclusive
  // proof level.
  const bool conclusive = flag && flag->is_boolean() && flag->get<bool>();

  Json claims = Json::object();
  claims["arrangement_attribution"] = "user_declared";
  claims["artifact_authorship_verified"] = false;
  claims["artifact_digest"] = claim_copy(receipt, "/artifact/digest");
  claims["attempt_id"] = claim_copy(receipt, "attempt_id");
  claims["benchmark_id"] = claim_copy(receipt, "/benchmark/id");
  // A failure receipt always states it is not eligible for comparison.
  claims["comparison_eligible"] = false;
  claims["conclusive"] = conclusive;
  claims["elapsed_ms"] = claim_integer(receipt, "/timing/elapsed_ms");
  claims["known_marginal_components_eur"] = claim_copy(receipt, "/cost/known_marginal_components_eur");
  claims["lane"] = std::move(lane);
  claims["manual_edits"] = claim_integer(receipt, "/autonomy/manual_edits");
  claims["marginal_cost_complete"] = claim_flag(receipt, "/cost/marginal_cost_complete");
  claims["outcome"] = std::move(outcome);
  claims["permission_clicks"] = claim_integer(receipt, "/autonomy/permission_clicks");
  claims["plan_digest"] = claim_copy(receipt, "/plan_ref/plan_digest");
  claims["plan_id"] = claim_copy(receipt, "/plan_ref/plan_id");
  claims["raw_artifact_stored"] = false;
  claims["raw_error_stored"] = false;
  claims["reason_code"] = claim_copy(receipt, "/outcome/reason_code");
  // Copied as a flag from the receipt's readiness section, beside the fixed false values for
  // storing raw artifacts and raw errors.
  claims["reliability_denominator_eligible"] = claim_flag(receipt, "/readiness/reliability_denominator_eligible");
  claims["scientific_eligible"] = false;
  claims["semantic_interventions"] = claim_integer(receipt, "/autonomy/semantic_interventions");
  claims["stage"] = claim_copy(receipt, "/outcome/stage");
  claims["subscription_automation"] = false;
  claims["task_family"] = claim_copy(receipt, "/task/task_family");
  claims["task_id"] = claim_copy(receipt, "/task/id");
  claims["winner_declared"] = false;
  // Example: conclusive true gives bounded_conclusive_artifact_failure; false gives
  // bounded_inconclusive_evaluation_failure.
  return evaluation_contract(receipt,
                             conclusive ? "bounded_conclusive_artifact_failure" : "bounded_inconclusive_evaluation_failure",
                             std::move(claims));
}

// Builds its own contract rather than calling evaluation_contract, because compiling a scoreboard
// starts no evaluation: no cost, no latency, no human decision, no independent run verification.
Result<Json> scoreboard_contract(const Json& board) {
  using namespace evidence_ledger;
  // The scoreboard's validator alone decides acceptance.
  TRY_VOID(validate_stack_scoreboard(board));
  Json claims = Json::object();
  claims["arrangement_attribution"] = "user_declared";
  // arrangements_total is computed from the arrangements array, while runs, attempts and failure
  // totals are copied exactly as the scoreboard states them.
  claims["arrangements_total"] = claim_length(board, "arrangements");
  claims["artifact_authorship_verified"] = false;
  claims["attempts_total"] = claim_integer(board, "/attempts_total");
  claims["benchmark_id"] = claim_copy(board, "/benchmark/id");
  claims["conclusive_failures_total"] = claim_integer(board, "/conclusive_failures_total");
  claims["cost_included"] = claim_flag(board, "/pareto/cost_included");
  claims["cross_task_aggregation"] = false;
  claims["failure_receipts_total"] = claim_integer(board, "/failure_receipts_total");
  claims["inconclusive_attempts_total"] = claim_integer(board, "/inconclusive_attempts_total");
  // Counts the digests listed on the scoreboard's Pareto frontier.
  claims["pareto_frontier_total"] = claim_length(board, "/pareto/frontier_plan_digests");
  claims["raw_metrics_preserved"] = true;
  claims["runs_total"] = claim_integer(board, "/runs_total");
  claims["scientific_superiority_claimed"] = false;
  claims["status"] = claim_copy(board, "status");
  claims["task_family"] = claim_copy(board, "/task/task_family");
  claims["task_id"] = claim_copy(board, "/task/id");
  claims["winner_declared"] = false;

  Json contract = Json::object();
  contract["actor"] = Json{{"id", "brightfold_stack_arena"}, {"kind", "veltrano_component"}};
  contract["claims"] = std::move(claims);
  contract["dorudevir_id"] = nullptr;
  // Zero cost and latency with started false mark an aggregation that ran nothing.
  contract["execution"] = Json{{"api_cost_eur", 0}, {"cost_status", "not_incurred"}, {"latency_ms", 0}, {"started", false}};
  // Aggregating recorded results needs no confirmation from the person.
  contract["human_decision"] = Json{{"status", "not_required_aggregate_only"}};
  contract["proof_level"] = "exploratory_multi_run_aggregate";
  contract["source_integrity_sha256"] = claim_copy(board, "/integrity/digest");
  // No run is verified again here, so independent_run_verification is false even though the source
  // contract passed.
  contract["validation"] = Json{{"independent_run_verification", false}, {"source_contract_valid", true}};
  return contract;
}

}  // namespace brightfold_stack_arena

// Registers the three ledger reductions under their event type names, then four commands; plan
// compiling and scoreboard compiling are synchronous, starter export and artifact evaluation
// asynchronous.
void register_brightfold_stack_arena_commands(Registry& r) {
  evidence_ledger::register_source_contract("brightfold_stack_run_verified",
                                            brightfold_stack_arena::run_result_contract);
  evidence_ledger::register_source_contract("brightfold_stack_failure_recorded",
                                            brightfold_stack_arena::failure_receipt_contract);
  evidence_ledger::register_source_contract("brightfold_stack_scoreboard_compiled",
                                            brightfold_stack_arena::scoreboard_contract);
  r.add(
      Mode::Sync, "compile_brightfold_stack_plan", {Injected::App},
      [](AppHandle& app, CompileBrightfoldStackPlanRequest request) -> Result<Json> {
        return compile_brightfold_stack_plan(app, request);
      },
      Arg<CompileBrightfoldStackPlanRequest>{"request"});
  r.add(
      Mode::Async, "export_brightfold_stack_starter", {Injected::App},
      [](AppHandle& app, ExportBrightfoldStackStarterRequest request) -> Result<Json> {
        return export_brightfold_stack_starter(app, request);
      },
      Arg<ExportBrightfoldStackStarterRequest>{"request"});
  r.add(
      Mode::Async, "evaluate_brightfold_stack_artifact", {Injected::App},
      [](AppHandle& app, EvaluateBrightfoldStackArtifactRequest request) -> Result<Json> {
        return evaluate_brightfold_stack_artifact(app, request);
      },
      Arg<EvaluateBrightfoldStackArtifactRequest>{"request"});
  // This command injects nothing and ignores the handle, because
  // compile_brightfold_stack_scoreboard takes only the request.
  r.add(
      Mode::Sync, "compile_brightfold_stack_scoreboard", {},
      [](AppHandle&, CompileBrightfoldStackScoreboardRequest request) -> Result<Json> {
        return compile_brightfold_stack_scoreboard(request);
      },
      Arg<CompileBrightfoldStackScoreboardRequest>{"request"});
}

}  // namespace torvane
