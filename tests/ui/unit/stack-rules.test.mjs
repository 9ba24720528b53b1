// The Stack Arena's page rules: readiness of stages, configuration and
// observations; the exact checks of plans, runs, failure receipts,
// scoreboards, the compass and finish reviews under mutation; restore of the
// stored lists; finish bands; durations and cost labels.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  brightfoldStackDraftReady, brightfoldStackConfigReady, brightfoldStackObservation, stackPlanValid, stackExportValid, stackRunValid,
  stackFailureValid, stackScoreboardValid, brightfoldStackCompassResult, brightfoldFinishReviewResult, brightfoldFinishRubric,
  restoreStoredList, stackAttemptValid, stackAttemptTask, finishMeanTenths, finishBand, finishBandLabel, formatBrightfoldStackDuration,
  stackElapsedMs, brightfoldStackCostLabel, observedRateText, failureLabel, stackTaskId, monthlyReadyCount, BRIGHTFOLD_STACK_PRESETS,
  BRIGHTFOLD_STACK_LEGACY_TASK,
} from "../../../ui/src/stack/rules.js";
import * as data from "../page/fixtures/stack-data.mjs";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

// The plan and scoreboard as the native commands write them (goldens kept by their own C++ test).
const nativeAnswer = nativeAnswerGolden;

const clone = (v) => JSON.parse(JSON.stringify(v));
// A copy with the value at a dotted path replaced (undefined removes the key).
function mutate(doc, path, value) {
  const copy = clone(doc);
  const keys = path.split(".");
  let target = copy;
  for (const key of keys.slice(0, -1)) target = target[key];
  if (value === undefined) delete target[keys.at(-1)];
  else target[keys.at(-1)] = value;
  return copy;
}

const s = (role, identity = "Grok", version = "1", provider = "xai_grok") => ({ role, provider, identity, version });

test("stage lists: one builder, roles strictly in table order, identity of 2 and version of 1 after trimming", () => {
  const cases = [
    [[s("planner"), s("builder"), s("reviewer")], true],
    [[s("planner"), s("reviewer"), s("builder")], false],
    [[s("builder"), s("builder")], false],
    [[s("planner"), s("reviewer")], false],
    [[s("builder", "ab", "1")], true],
    [[s("builder", " a ", "1")], false],
    [[s("builder", "ab", "   ")], false],
    [[s("builder", "ab", "1", "unknown_tool")], false],
    [[], false],
    [[s("planner"), s("builder"), s("reviewer"), s("repairer"), s("final_verifier")], true],
    [[s("planner"), s("planner"), s("builder")], false],
  ];
  for (const [stages, ready] of cases) assert.equal(brightfoldStackDraftReady(stages), ready, JSON.stringify(stages.map((x) => [x.role, x.identity, x.version])));
  // The presets are never ready as given: every version is blank.
  for (const preset of Object.values(BRIGHTFOLD_STACK_PRESETS)) assert.equal(brightfoldStackDraftReady(preset.stages), false);
});

test("configuration: label 2 to 96 characters, costs up to 10000, runs 3 or 5", () => {
  const stages = [s("builder", "ab", "1")];
  const base = { task: data.GREEN, label: "Mon arrangement", targetRuns: "3", monthlyCost: "", hardwareCost: "" };
  const cases = [
    [{}, true], [{ label: "A" }, false], [{ label: " AB " }, true], [{ label: "x".repeat(96) }, true], [{ label: "x".repeat(97) }, false],
    [{ monthlyCost: "10000" }, true], [{ monthlyCost: "10000.01" }, false], [{ monthlyCost: "-1" }, false], [{ hardwareCost: "abc" }, false],
    [{ targetRuns: "5" }, true], [{ targetRuns: "" }, true], [{ targetRuns: "4" }, false], [{ task: "other" }, false], [{ task: data.REPAIR }, true],
  ];
  for (const [change, ready] of cases) assert.equal(brightfoldStackConfigReady({ ...base, ...change }, stages), ready, JSON.stringify(change));
});

test("observations: counters, pairs of quotas and of energy, empty optional fields as null", () => {
  const base = { interventions: "", manualEdits: "0", permissionClicks: "12", quotaUnit: "unknown", quotaBefore: "", quotaAfter: "", apiCost: "", energyWh: "", energyRate: "" };
  assert.deepEqual(brightfoldStackObservation(base), {
    autonomy: { semantic_interventions: 0, manual_edits: 0, permission_clicks: 12 },
    cost_observation: { quota_unit: "unknown", quota_before: null, quota_after: null, api_overage_eur: null, local_energy_wh: null, electricity_eur_per_kwh: null },
  });
  const cases = [
    [{ quotaUnit: "percent", quotaBefore: "50", quotaAfter: "60" }, false],
    [{ quotaUnit: "percent", quotaBefore: "60", quotaAfter: "50" }, true],
    [{ quotaUnit: "unknown", quotaBefore: "60", quotaAfter: "50" }, false],
    [{ quotaUnit: "percent", quotaBefore: "60" }, false],
    [{ energyWh: "12.5" }, false],
    [{ energyWh: "12.5", energyRate: "0.25" }, true],
    [{ energyRate: "10.5", energyWh: "1" }, false],
    [{ interventions: "101" }, false],
    [{ interventions: "1.5" }, false],
    [{ permissionClicks: "1000" }, true],
    [{ apiCost: "10000.01" }, false],
    [{ quotaUnit: "tokens" }, false],
  ];
  for (const [change, valid] of cases) assert.equal(brightfoldStackObservation({ ...base, ...change }) !== null, valid, JSON.stringify(change));
  assert.equal(brightfoldStackObservation({ ...base, energyWh: "12.5", energyRate: "0.25" }).cost_observation.local_energy_wh, 12.5);
});

test("plans and export receipts: every check exact", () => {
  const plan = data.plan();
  assert.equal(stackPlanValid(plan), true);
  const bad = [
    ["schema", "veltrano.brightfold_stack_plan.v2"], ["benchmark.id", "other"], ["plan_id", "bfsx-1"], ["integrity.digest", "a".repeat(63)],
    ["integrity.kind", "signature"], ["integrity.provenance_authenticated", true], ["arrangement.stages", {}], ["security.winner_declared", undefined],
    ["task.title", "Vorure Dizo"], ["task.issue_tickets_total", "0"], ["task.same_final_evaluator", "true"], ["task.spec_sha256", "z".repeat(64)],
  ];
  for (const [path, value] of bad) assert.equal(stackPlanValid(mutate(plan, path, value)), false, path);
  const receipt = data.exportReceipt(plan);
  assert.equal(stackExportValid(receipt, plan), true);
  for (const [path, value] of [["plan_ref.plan_digest", "b".repeat(64)], ["workspace_files_total", 4], ["paths_returned", true],
    ["task_ref", data.task(data.REPAIR)], ["starter_bundle_sha256", "9".repeat(64)]]) {
    assert.equal(stackExportValid(mutate(receipt, path, value), plan), false, path);
  }
});

test("accepted runs and failure receipts: mutations, forbidden texts, reasons of the other status", () => {
  const run = data.run();
  assert.equal(stackRunValid(run), true);
  for (const [path, value] of [["run_id", "bfsf-1"], ["security.subscription_automation", true], ["provenance.artifact_authorship_verified", true],
    ["readiness.scientific_eligible", "false"], ["security.temporary_workspace_removed", false], ["integrity.digest", "a".repeat(63)]]) {
    assert.equal(stackRunValid(mutate(run, path, value)), false, path);
  }
  assert.equal(stackRunValid(mutate(run, "task", undefined)), true, "a run without task record is legacy, still valid");
  assert.equal(stackAttemptTask(mutate(run, "task", undefined)), BRIGHTFOLD_STACK_LEGACY_TASK);
  assert.equal(stackRunValid(mutate(run, "task.mode", "maintenance")), false);

  const conclusive = data.failure();
  const inconclusive = data.inconclusive();
  assert.deepEqual([stackFailureValid(conclusive), stackFailureValid(inconclusive)], [true, true]);
  const bad = [
    ["outcome.status", "inconclusive_evaluation_failure"],
    ["outcome.stage", "hidden_holdout"],
    ["outcome.reason_code", "made_up"],
    ["outcome.conclusive", false],
    ["readiness.reliability_denominator_eligible", false],
    ["outcome.raw_error_stored", true],
    ["security.native_execution_confirmed", false],
    ["security.external_network_during_evaluation", true],
    ["plan_ref.label", "copié depuis /home/alice/jeu"],
    ["plan_ref.label", "C:\\Users\\alice"],
    ["plan_ref.label", "monté sous /mnt/c"],
    ["plan_ref.label", "Bearer abc"],
    ["plan_ref.error", "x"],
    ["outcome.stdout", ""],
    ["integrity.kind", "x"],
  ];
  for (const [path, value] of bad) assert.equal(stackFailureValid(mutate(conclusive, path, value)), false, `${path}=${value}`);
  // A reason code of the other status with its own stage is still refused.
  assert.equal(stackFailureValid(data.failure({ status: "inconclusive_evaluation_failure", reason: "static_checks_failed", stage: "static_checks" })), false);
  assert.equal(stackFailureValid(mutate(conclusive, "plan_ref.label", "C:/Users/alice")), true, "only the JSON-escaped Windows prefix is listed");
  assert.deepEqual([failureLabel("hidden_evaluator_inconclusive"), failureLabel("nope")], ["holdout inconclusif", "tentative non conclue"]);
});

test("the native plan and scoreboard pass the page's rules and read as the page shows them", () => {
  const plan = nativeAnswer("compile_brightfold_stack_plan");
  const board = nativeAnswer("compile_brightfold_stack_scoreboard");
  assert.equal(stackPlanValid(plan), true);
  assert.equal(stackScoreboardValid(board, plan.task.id), true);
  assert.equal(stackScoreboardValid(board, data.REPAIR), false, "a scoreboard of another task");
  // Three accepted runs and one conclusive failure: not ready for the monthly compass.
  assert.equal(monthlyReadyCount(board), 0);
  const [row] = board.arrangements;
  assert.equal(brightfoldStackCostLabel(row.cost), `${row.cost.monthly_subscription_eur.toFixed(2)} €/mois · ${
    row.cost.marginal_cost_complete ? `${row.cost.median_marginal_eur.toFixed(4)} €/run` : "coût/run incomplet"}`);
});

test("scoreboards: task, claims and arrangement checks", () => {
  const board = data.scoreboard();
  assert.equal(stackScoreboardValid(board, data.GREEN), true);
  assert.equal(stackScoreboardValid(board, data.REPAIR), false);
  for (const [path, value] of [["claims.valid_for_task_family", "maintenance_browser_game"], ["claims.cross_task_aggregation", true],
    ["arrangements.0.arrangement.label", "Autre"], ["arrangements.0.arrangement.stages", []], ["arrangements.0.arrangement.stages.0.version", " "],
    ["arrangements.0.arrangement.stages.0.execution_by_veltrano", true], ["arrangements.0.task", data.task(data.REPAIR)], ["arrangements", {}]]) {
    assert.equal(stackScoreboardValid(mutate(board, path, value)), false, path);
  }
  // An arrangement with no recorded run needs no arrangement record.
  assert.equal(stackScoreboardValid(mutate(mutate(board, "arrangements.0.runs_recorded", 0), "arrangements.0.arrangement", undefined)), true);
  assert.equal(monthlyReadyCount(data.scoreboard({ monthly: true, labels: ["A", "B"] })), 2);
});

test("compass: embedded construction scoreboard bound by its digest, claims and flags exact", () => {
  const compass = data.compass();
  assert.equal(brightfoldStackCompassResult(compass), true);
  const bad = [
    ["source_ref.scoreboard_digest", "c".repeat(64)], ["evidence.scoreboard", data.scoreboard({ taskId: data.REPAIR })], ["scope.task_id", data.REPAIR],
    ["claims.ties_preserved", false], ["anti_fomo.subscription_purchase_recommended", true], ["anti_fomo.lower_declared_commitment_passed_objective_gate", "true"],
    ["security.human_finish_review_read", true], ["status", "ready"], ["integrity.provenance_authenticated", true], ["excluded_arrangements", null],
  ];
  for (const [path, value] of bad) assert.equal(brightfoldStackCompassResult(mutate(compass, path, value)), false, path);
});

test("finish reviews: exact key sets everywhere, id, counts, axes, mean and band", () => {
  const review = data.review();
  assert.equal(brightfoldFinishReviewResult(review), true);
  for (const path of ["extra", "source_ref.extra", "assessment.extra", "assessment.scale.extra", "assessment.axes.extra", "consequences.extra", "security.extra", "integrity.extra"]) {
    assert.equal(brightfoldFinishReviewResult(mutate(review, path, false)), false, `extra key ${path}`);
  }
  for (const path of ["contract_version", "source_ref.task_family", "assessment.repeated_review", "consequences.publish_authorized", "security.code_stored"]) {
    assert.equal(brightfoldFinishReviewResult(mutate(review, path, undefined)), false, `missing ${path}`);
  }
  const bad = [
    ["source_ref.objective_checks_passed", 50], ["source_ref.objective_checks_total", "51"], ["review_id", `bfsfr-${"a".repeat(23)}`],
    ["review_id", `bfsfr-${"g".repeat(24)}`], ["source_ref.run_integrity_digest", "a".repeat(63)], ["source_ref.task_family", "maintenance_browser_game"],
    ["assessment.axes.mobile_finish", 5], ["assessment.axes.mobile_finish", "3"], ["assessment.axes.mobile_finish", 2.5],
    ["assessment.owner_finish_mean_tenths", 37], ["assessment.owner_finish_band", "polished"], ["recorded_at_ms", 0], ["recorded_at_ms", "1"],
    ["security.native_confirmation_recorded", false], ["consequences.winner_declared", true], ["assessment.blind_review", true],
  ];
  for (const [path, value] of bad) assert.equal(brightfoldFinishReviewResult(mutate(review, path, value)), false, `${path}=${value}`);
  assert.equal(brightfoldFinishReviewResult(data.review(data.run(), [4, 4, 4, 4, 3], { mean: 38, band: "excellent" })), true);
});

test("bands and means from the axes", () => {
  const cases = [[[4, 4, 4, 4, 3], 38, "excellent"], [[4, 4, 3, 3, 3], 34, "polished"], [[2, 2, 2, 2, 2], 20, "acceptable"],
    [[4, 4, 4, 3, 3], 36, "excellent"], [[1, 1, 1, 1, 0], 8, "not_usable"], [[1, 1, 1, 1, 1], 10, "rough"], [[2, 2, 2, 2, 1], 18, "rough"],
    [[3, 3, 3, 3, 2], 28, "acceptable"], [[4, 4, 4, 3, 2], 34, "polished"], [[0, 0, 0, 0, 0], 0, "not_usable"]];
  for (const [values, mean, band] of cases) {
    const axes = Object.fromEntries(data.AXES.map((k, i) => [k, values[i]]));
    assert.equal(finishMeanTenths(axes), mean, values.join());
    assert.equal(finishBand(mean), band, values.join());
  }
  assert.deepEqual(["polished", "other"].map(finishBandLabel), ["soigné", "non classé"]);
  assert.deepEqual(brightfoldFinishRubric({ visual_coherence: "4", interaction_clarity: "0", desktop_finish: "2", mobile_finish: "3", perceived_responsiveness: "1" }),
    { visual_coherence: 4, interaction_clarity: 0, desktop_finish: 2, mobile_finish: 3, perceived_responsiveness: 1 });
  for (const gap of ["", "5", "1.5", "-1"]) {
    assert.equal(brightfoldFinishRubric({ visual_coherence: gap, interaction_clarity: "0", desktop_finish: "2", mobile_finish: "3", perceived_responsiveness: "1" }), null, gap);
  }
});

test("restore: the last 100 valid items; unreadable or non-array storage is empty", () => {
  const runs = Array.from({ length: 150 }, (_, i) => data.run({ label: `R${i}` }));
  const restored = restoreStoredList(JSON.stringify(runs), stackAttemptValid);
  assert.equal(restored.length, 100);
  assert.deepEqual([restored[0].plan_ref.label, restored[99].plan_ref.label], ["R50", "R149"]);
  for (const raw of ["{not json", "{}", '"text"', "", null, "null"]) assert.deepEqual(restoreStoredList(raw, stackAttemptValid), [], String(raw));
  const mixed = [data.run(), { schema: "x" }, 42, null, data.failure(), mutate(data.failure(), "outcome.conclusive", false)];
  assert.deepEqual(restoreStoredList(JSON.stringify(mixed), stackAttemptValid).map((d) => d.schema),
    ["veltrano.brightfold_stack_run_result.v1", "veltrano.brightfold_stack_failure_receipt.v1"]);
});

test("durations, elapsed time, cost labels, observed rates, task fallback", () => {
  const cases = [[3_725_000, "01:02:05"], [0, "00:00:00"], [-5, "00:00:00"], [999, "00:00:00"], [360_000_000, "100:00:00"], [NaN, "00:00:00"], [59_999, "00:00:59"]];
  for (const [ms, text] of cases) assert.equal(formatBrightfoldStackDuration(ms), text, String(ms));
  assert.equal(stackElapsedMs({ startedAtMs: 0, endedAtMs: 0 }, 5_000), 0);
  assert.equal(stackElapsedMs({ startedAtMs: 1_000, endedAtMs: 0 }, 5_000), 4_000);
  assert.equal(stackElapsedMs({ startedAtMs: 1_000, endedAtMs: 500 }, 5_000), 0);
  assert.equal(brightfoldStackCostLabel({ monthly_subscription_eur: 20, marginal_cost_complete: true, median_marginal_eur: 0.12345 }), "20.00 €/mois · 0.1235 €/run");
  assert.equal(brightfoldStackCostLabel({ monthly_subscription_eur: null, marginal_cost_complete: true, known_marginal_components_eur: 1 }), "abonnement inconnu · 1.0000 €/run");
  assert.equal(brightfoldStackCostLabel({ monthly_subscription_eur: 0, marginal_cost_complete: false, median_marginal_eur: 1 }), "0.00 €/mois · coût/run incomplet");
  assert.equal(brightfoldStackCostLabel({ monthly_subscription_eur: "20", marginal_cost_complete: true, median_marginal_eur: "1" }), "abonnement inconnu · coût/run incomplet");
  assert.deepEqual([observedRateText(80), observedRateText(66.67), observedRateText(100)], ["80% observés", "66.7% observés", "100% observés"]);
  assert.deepEqual([stackTaskId("x"), stackTaskId(data.REPAIR)], [data.GREEN, data.REPAIR]);
});
