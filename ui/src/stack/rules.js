// @ts-check
// The Stack Arena's page rules: the role, tool, task and preset tables, the
// reading of the number fields, the readiness of an arrangement and of the
// observations typed by hand, the exact checks every document returned by
// the native side must pass before it is kept (task record, stack plan,
// export receipt, accepted run, failure receipt, scoreboard, compass, finish
// review), the restore of stored lists, and the display forms (durations,
// cost labels, finish bands). Pure: no page, no storage, no clock.
import { isObject, isNumber, obj } from "../core/values.js";

/** @typedef {import("../types/native").StackPlan} StackPlan */
/** @typedef {import("../types/native").StackStarterExport} StackStarterExport */
/** @typedef {import("../types/native").StackScoreboard} StackScoreboard */
/** @typedef {import("../types/native").StackCompass} StackCompass */
/** @typedef {import("../types/native").StackFinishReview} StackFinishReview */
/** @typedef {import("../types/native").StackFinishAxes} StackFinishAxes */
/** @typedef {import("../types/native").StackFinishBand} StackFinishBand */
/** @typedef {import("../types/native").StackTaskIdentity} StackTaskIdentity */
/** @typedef {import("../types/native").StackCostResult} StackCostResult */
/** @typedef {import("../types/native").StackArrangementSummary} StackArrangementSummary */
/** @typedef {import("../types/stack").StoredStackRun} StoredStackRun */
/** @typedef {import("../types/stack").StoredStackFailure} StoredStackFailure */
/** @typedef {import("../types/stack").StoredStackAttempt} StoredStackAttempt */
/** @typedef {import("../types/stack").StackStageDraft} StackStageDraft */
/** @typedef {import("../types/stack").StackTiming} StackTiming */
/** @typedef {import("../types/values").JsonObject} JsonObject */

export const BRIGHTFOLD_STACK_GREENFIELD_TASK_ID = "vorure-dizo-greenfield-v1";
export const BRIGHTFOLD_STACK_REPAIR_TASK_ID = "vorure-dizo-repair-v1";
export const BRIGHTFOLD_STACK_LEGACY_TASK = "legacy-greenfield-receipt";
export const BRIGHTFOLD_STACK_BENCHMARK_ID = "vorure-dizo-v1";
export const BRIGHTFOLD_STACK_RUNS_KEY = "veltrano.localTorvane.brightfoldStackRuns.v1";
export const BRIGHTFOLD_STACK_FINISH_REVIEWS_KEY = "veltrano.localTorvane.brightfoldStackFinishReviews.v1";
export const BRIGHTFOLD_STACK_CONSENT_SCOPE = "guided_stack_artifact_import_v1";
export const BRIGHTFOLD_STACK_KEEP = 100;

export const STACK_SCHEMAS = Object.freeze({
  planRequest: "veltrano.brightfold_stack_plan_compile_request.v1",
  plan: "veltrano.brightfold_stack_plan.v1",
  exportRequest: "veltrano.brightfold_stack_starter_export_request.v1",
  exportResult: "veltrano.brightfold_stack_starter_export_result.v1",
  runRequest: "veltrano.brightfold_stack_run_request.v1",
  run: "veltrano.brightfold_stack_run_result.v1",
  failure: "veltrano.brightfold_stack_failure_receipt.v1",
  scoreboardRequest: "veltrano.brightfold_stack_scoreboard_request.v2",
  scoreboard: "veltrano.brightfold_stack_scoreboard.v2",
  compassRequest: "veltrano.brightfold_stack_compass_request.v1",
  compass: "veltrano.brightfold_stack_compass.v1",
  reviewRequest: "veltrano.brightfold_stack_finish_review_request.v1",
  review: "veltrano.brightfold_stack_finish_review.v1",
});

/**
 * @template {string} V
 * @param {Array<[V, string]>} rows
 */
const freezeRows = (rows) => Object.freeze(rows.map(([value, label]) => Object.freeze({ value, label })));

export const BRIGHTFOLD_STACK_ROLES = freezeRows([
  ["planner", "Conception"],
  ["builder", "Construction"],
  ["reviewer", "Relecture"],
  ["repairer", "Réparation"],
  ["final_verifier", "Vérification finale"],
]);

export const BRIGHTFOLD_STACK_PROVIDERS = freezeRows([
  ["ollama_local", "Ollama local"],
  ["openai_codex", "OpenAI Codex"],
  ["anthropic_claude", "Claude"],
  ["moonshot_kimi", "Kimi"],
  ["xai_grok", "Grok"],
  ["zai_glm", "GLM"],
  ["google_gemini", "Gemini"],
  ["other_official", "Autre outil officiel"],
]);

export const BRIGHTFOLD_STACK_TASKS = Object.freeze({
  [BRIGHTFOLD_STACK_GREENFIELD_TASK_ID]: Object.freeze({
    uiTitle: "Construction depuis le squelette", title: "Vorure Dizo - construction v1",
    family: "greenfield_browser_game", mode: "greenfield", issueTickets: 0,
  }),
  [BRIGHTFOLD_STACK_REPAIR_TASK_ID]: Object.freeze({
    uiTitle: "Maintenance de 4 régressions", title: "Vorure Dizo Repair v1",
    family: "maintenance_browser_game", mode: "maintenance", issueTickets: 4,
  }),
});

/** @param {string} role @param {string} provider @param {string} identity @returns {Readonly<StackStageDraft>} */
const stage = (role, provider, identity) => Object.freeze({ role, provider, identity, version: "" });
export const BRIGHTFOLD_STACK_DEFAULT_PRESET = "kimi-grok-claude-grok";
export const BRIGHTFOLD_STACK_PRESETS = Object.freeze({
  "kimi-grok-claude-grok": Object.freeze({
    text: "Kimi → Grok → Claude → Grok", label: "Kimi conçoit · Grok construit · Claude relit", monthlyCost: "", hardwareCost: "",
    stages: Object.freeze([stage("planner", "moonshot_kimi", "Kimi"), stage("builder", "xai_grok", "Grok"),
      stage("reviewer", "anthropic_claude", "Claude"), stage("repairer", "xai_grok", "Grok")]),
  }),
  "local-codex-local": Object.freeze({
    text: "Local → Codex → Local", label: "Local conçoit · Codex construit · Local vérifie", monthlyCost: "", hardwareCost: "",
    stages: Object.freeze([stage("planner", "ollama_local", "Modèle Ollama local"), stage("builder", "openai_codex", "Codex"),
      stage("final_verifier", "ollama_local", "Modèle Ollama local")]),
  }),
  "local-trio": Object.freeze({
    text: "Trois rôles en local", label: "Stack locale à trois rôles", monthlyCost: "", hardwareCost: "",
    stages: Object.freeze([stage("planner", "ollama_local", "Modèle local de conception"),
      stage("builder", "ollama_local", "Modèle local de code"), stage("reviewer", "ollama_local", "Modèle local de relecture")]),
  }),
  "local-solo": Object.freeze({
    text: "Modèle local seul", label: "Modèle local seul", monthlyCost: "", hardwareCost: "",
    stages: Object.freeze([stage("builder", "ollama_local", "Modèle Ollama local")]),
  }),
});

// Allowed failure contracts: reason code → status, stage and label.
export const BRIGHTFOLD_STACK_FAILURES = Object.freeze({
  artifact_folder_contract_invalid: ["conclusive_artifact_failure", "artifact_import", "dossier final non conforme"],
  artifact_submission_contract_invalid: ["conclusive_artifact_failure", "artifact_contract", "contrat de l'artefact invalide"],
  static_checks_failed: ["conclusive_artifact_failure", "static_checks", "contrôles statiques refusés"],
  artifact_folder_unreadable: ["inconclusive_evaluation_failure", "artifact_import", "dossier final illisible"],
  temporary_workspace_unavailable: ["inconclusive_evaluation_failure", "temporary_workspace", "workspace temporaire indisponible"],
  browser_preflight_unavailable: ["inconclusive_evaluation_failure", "browser_preflight", "préflight navigateur indisponible"],
  static_evaluator_unavailable: ["inconclusive_evaluation_failure", "static_checks", "évaluateur statique indisponible"],
  visible_evaluator_inconclusive: ["inconclusive_evaluation_failure", "visible_gameplay", "évaluation visible inconclusive"],
  hidden_evaluator_inconclusive: ["inconclusive_evaluation_failure", "hidden_holdout", "holdout inconclusif"],
});

// Texts a failure receipt's JSON may never contain: raw errors and outputs,
// personal paths, bearer tokens.
/** @type {readonly string[]} */
export const FORBIDDEN_RECEIPT_TEXTS = Object.freeze(['"error":', '"stdout":', '"stderr":', "C:\\\\Users\\\\", "/home/", "/mnt/", "Bearer "]);

/** @type {readonly string[]} */
export const QUOTA_UNITS = Object.freeze(["unknown", "percent", "credits", "messages", "minutes", "requests"]);

/**
 * An own key of the table.
 * @template {object} T
 * @param {T} table
 * @param {unknown} key
 * @returns {key is keyof T & string}
 */
const has = (table, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);
/** @param {unknown} value @returns {value is string} */
export const isHex64 = (value) => typeof value === "string" && /^[0-9a-fA-F]{64}$/.test(value);
/** @param {unknown} value @param {string} prefix */
const startsWith = (value, prefix) => typeof value === "string" && value.startsWith(prefix);

/** @param {unknown} value */
export const roleLabel = (value) => BRIGHTFOLD_STACK_ROLES.find((r) => r.value === value)?.label ?? String(value ?? "");
/** @param {unknown} value */
export const providerLabel = (value) => BRIGHTFOLD_STACK_PROVIDERS.find((r) => r.value === value)?.label ?? String(value ?? "");
/** @param {unknown} reason */
export const failureLabel = (reason) => (has(BRIGHTFOLD_STACK_FAILURES, reason) ? BRIGHTFOLD_STACK_FAILURES[reason][2] : "tentative non conclue");

/** @typedef {keyof typeof BRIGHTFOLD_STACK_TASKS} StackTaskId */

// Any value that is not a task id counts as the construction task.
/** @param {unknown} value @returns {StackTaskId} */
export function stackTaskId(value) {
  return has(BRIGHTFOLD_STACK_TASKS, value) ? value : BRIGHTFOLD_STACK_GREENFIELD_TASK_ID;
}
/** @param {unknown} value */
export const stackTask = (value) => BRIGHTFOLD_STACK_TASKS[stackTaskId(value)];

// ---- number fields ----

// An optional field: trimmed empty → null; else a finite number in [0, max].
/** @param {unknown} text @param {number} max @returns {{ valid: boolean, value: number | null }} */
export function readOptionalNumber(text, max) {
  const trimmed = String(text ?? "").trim();
  if (trimmed === "") return { valid: true, value: null };
  const value = Number(trimmed);
  return Number.isFinite(value) && value >= 0 && value <= max ? { valid: true, value } : { valid: false, value: null };
}

// A counter: trimmed empty → 0; else an integer in [0, max].
/** @param {unknown} text @param {number} max @returns {{ valid: boolean, value: number }} */
export function readCounter(text, max) {
  const trimmed = String(text ?? "").trim();
  if (trimmed === "") return { valid: true, value: 0 };
  const value = Number(trimmed);
  return Number.isInteger(value) && value >= 0 && value <= max ? { valid: true, value } : { valid: false, value: 0 };
}

export const COST_MAX_EUR = 10000;
const QUOTA_MAX = 1e9;
const ENERGY_MAX_WH = 1e6;
const RATE_MAX_EUR_PER_KWH = 10;

// ---- readiness ----

/** @param {unknown} stages */
export function brightfoldStackDraftReady(stages) {
  if (!Array.isArray(stages) || stages.length < 1 || stages.length > 5) return false;
  /** @type {readonly unknown[]} */
  const order = BRIGHTFOLD_STACK_ROLES.map((r) => r.value);
  let previous = -1;
  let builders = 0;
  for (const item of stages) {
    if (!isObject(item)) return false;
    const index = order.indexOf(item.role);
    if (index <= previous) return false;
    previous = index;
    if (item.role === "builder") builders += 1;
    if (!BRIGHTFOLD_STACK_PROVIDERS.some((p) => p.value === item.provider)) return false;
    if (String(item.identity ?? "").trim().length < 2 || String(item.version ?? "").trim().length < 1) return false;
  }
  return builders === 1;
}

// `fields` holds the raw values: task, label, targetRuns, monthlyCost, hardwareCost.
/** @param {unknown} fields @param {unknown} stages */
export function brightfoldStackConfigReady(fields, stages) {
  const f = obj(fields);
  if (!has(BRIGHTFOLD_STACK_TASKS, f.task)) return false;
  const label = String(f.label ?? "").trim();
  if ([...label].length < 2 || [...label].length > 96) return false;
  if (!readOptionalNumber(f.monthlyCost, COST_MAX_EUR).valid || !readOptionalNumber(f.hardwareCost, COST_MAX_EUR).valid) return false;
  if (targetRunsOf(f.targetRuns) === null) return false;
  return brightfoldStackDraftReady(stages);
}

/** @param {unknown} value @returns {3 | 5 | null} */
export function targetRunsOf(value) {
  const text = String(value ?? "").trim();
  if (text === "") return 3;
  return text === "3" ? 3 : text === "5" ? 5 : null;
}

// The observations typed by hand, or null when any is invalid.
/** @param {unknown} fields */
export function brightfoldStackObservation(fields) {
  const f = obj(fields);
  /** @type {Array<[string, unknown, number]>} */
  const counterFields = [
    ["semantic_interventions", f.interventions, 100], ["manual_edits", f.manualEdits, 100], ["permission_clicks", f.permissionClicks, 1000],
  ];
  const counters = counterFields.map(([key, text, max]) => /** @type {[string, ReturnType<typeof readCounter>]} */ ([key, readCounter(text, max)]));
  /** @type {Array<[string, unknown, number]>} */
  const optionalFields = [
    ["quota_before", f.quotaBefore, QUOTA_MAX], ["quota_after", f.quotaAfter, QUOTA_MAX], ["api_overage_eur", f.apiCost, COST_MAX_EUR],
    ["local_energy_wh", f.energyWh, ENERGY_MAX_WH], ["electricity_eur_per_kwh", f.energyRate, RATE_MAX_EUR_PER_KWH],
  ];
  const optional = optionalFields.map(([key, text, max]) => /** @type {[string, ReturnType<typeof readOptionalNumber>]} */ ([key, readOptionalNumber(text, max)]));
  if (![...counters, ...optional].every(([, read]) => read.valid)) return null;
  const unit = f.quotaUnit === undefined || f.quotaUnit === "" ? "unknown" : f.quotaUnit;
  if (typeof unit !== "string" || !QUOTA_UNITS.includes(unit)) return null;
  const values = Object.fromEntries(optional.map(([key, read]) => [key, read.value]));
  const quotaGiven = [values.quota_before, values.quota_after].filter((v) => v !== null).length;
  if (quotaGiven === 1) return null;
  if (quotaGiven === 2 && (values.quota_after > values.quota_before || unit === "unknown")) return null;
  if ((values.local_energy_wh === null) !== (values.electricity_eur_per_kwh === null)) return null;
  return {
    autonomy: Object.fromEntries(counters.map(([key, read]) => [key, read.value])),
    cost_observation: { quota_unit: unit, ...values },
  };
}

// ---- documents ----

// Rule 1: a task record of the table (of the expected task when one is given).
/** @param {unknown} task @param {string} [expectedId] @returns {task is StackTaskIdentity} */
export function stackTaskRecordValid(task, expectedId) {
  if (!isObject(task) || !has(BRIGHTFOLD_STACK_TASKS, task.id)) return false;
  if (expectedId !== undefined && task.id !== expectedId) return false;
  const row = BRIGHTFOLD_STACK_TASKS[task.id];
  return task.title === row.title && task.task_family === row.family && task.mode === row.mode
    && isHex64(task.spec_sha256) && isHex64(task.starter_bundle_sha256) && task.issue_tickets_total === row.issueTickets
    && task.final_benchmark_id === BRIGHTFOLD_STACK_BENCHMARK_ID && task.same_final_evaluator === true;
}

/** @param {JsonObject} doc */
const signedDigest = (doc) => isObject(doc.integrity) && isHex64(doc.integrity.digest);
/** @param {JsonObject} doc */
const notSignature = (doc) => signedDigest(doc) && obj(doc.integrity).kind === "integrity_digest_not_signature"
  && obj(doc.integrity).provenance_authenticated === false;
/** @param {JsonObject} doc */
const benchmarkOk = (doc) => obj(doc.benchmark).id === BRIGHTFOLD_STACK_BENCHMARK_ID;
/** @param {JsonObject} doc */
const optionalTask = (doc) => doc.task === undefined || stackTaskRecordValid(doc.task);

// Rule 2: a stack plan.
/** @param {unknown} plan @returns {plan is StackPlan} */
export function stackPlanValid(plan) {
  if (!isObject(plan) || plan.schema !== STACK_SCHEMAS.plan || !benchmarkOk(plan) || !stackTaskRecordValid(plan.task)) return false;
  const security = obj(plan.security);
  return startsWith(plan.plan_id, "bfsa-") && notSignature(plan) && Array.isArray(obj(plan.arrangement).stages)
    && security.subscription_tool_started === false && security.winner_declared === false;
}

// The starter export receipt of a given plan.
/** @param {unknown} receipt @param {unknown} plan @returns {receipt is StackStarterExport} */
export function stackExportValid(receipt, plan) {
  if (!isObject(receipt) || !stackPlanValid(plan) || receipt.schema !== STACK_SCHEMAS.exportResult) return false;
  return obj(receipt.plan_ref).plan_digest === plan.integrity.digest && stackTaskRecordValid(receipt.task_ref, plan.task.id)
    && receipt.workspace_files_total === 3 && receipt.starter_bundle_sha256 === plan.task.starter_bundle_sha256
    && receipt.paths_returned === false;
}

// Rule 3: an accepted run.
/** @param {unknown} run @returns {run is StoredStackRun} */
export function stackRunValid(run) {
  if (!isObject(run) || run.schema !== STACK_SCHEMAS.run || !benchmarkOk(run) || !optionalTask(run)) return false;
  const security = obj(run.security);
  const provenance = obj(run.provenance);
  const readiness = obj(run.readiness);
  return startsWith(run.run_id, "bfsr-") && signedDigest(run) && security.subscription_automation === false
    && provenance.arrangement_attribution === "user_declared" && provenance.artifact_authorship_verified === false
    && security.temporary_workspace_removed === true && readiness.winner_declared === false && readiness.scientific_eligible === false;
}

/** @param {unknown} value */
function jsonTextOf(value) {
  try {
    return JSON.stringify(value);
  } catch {
    return null;
  }
}

// Rule 4: a failure receipt.
/** @param {unknown} receipt @returns {receipt is StoredStackFailure} */
export function stackFailureValid(receipt) {
  if (!isObject(receipt) || receipt.schema !== STACK_SCHEMAS.failure || !benchmarkOk(receipt) || !optionalTask(receipt)) return false;
  if (!startsWith(receipt.attempt_id, "bfsf-") || !notSignature(receipt)) return false;
  const outcome = obj(receipt.outcome);
  const contract = has(BRIGHTFOLD_STACK_FAILURES, outcome.reason_code) ? BRIGHTFOLD_STACK_FAILURES[outcome.reason_code] : null;
  if (!contract || contract[0] !== outcome.status || contract[1] !== outcome.stage) return false;
  const conclusive = outcome.status === "conclusive_artifact_failure";
  const security = obj(receipt.security);
  const provenance = obj(receipt.provenance);
  const readiness = obj(receipt.readiness);
  if (outcome.conclusive !== conclusive || outcome.raw_error_stored !== false) return false;
  if (security.native_execution_confirmed !== true || security.subscription_automation !== false
    || security.external_network_during_evaluation !== false || security.temporary_workspace_removed !== true) return false;
  if (provenance.arrangement_attribution !== "user_declared" || provenance.artifact_authorship_verified !== false) return false;
  if (readiness.comparison_eligible !== false || readiness.reliability_denominator_eligible !== conclusive
    || readiness.scientific_eligible !== false || readiness.winner_declared !== false) return false;
  const text = jsonTextOf(receipt);
  return text !== null && !FORBIDDEN_RECEIPT_TEXTS.some((needle) => text.includes(needle));
}

/** @param {unknown} doc @returns {doc is StoredStackAttempt} */
export const stackAttemptValid = (doc) => stackRunValid(doc) || stackFailureValid(doc);
/** @param {unknown} doc @returns {boolean} */
export const isConclusiveFailure = (doc) => stackFailureValid(doc) && doc.outcome.status === "conclusive_artifact_failure";

// The task an attempt belongs to (the legacy pseudo-task without a valid record).
/** @param {unknown} doc @returns {string} */
export function stackAttemptTask(doc) {
  return isObject(doc) && stackTaskRecordValid(doc.task) ? doc.task.id : BRIGHTFOLD_STACK_LEGACY_TASK;
}

// Rule 5: a scoreboard (of the expected task when one is given).
/** @param {unknown} board @param {string} [expectedId] @returns {board is StackScoreboard} */
export function stackScoreboardValid(board, expectedId) {
  if (!isObject(board) || board.schema !== STACK_SCHEMAS.scoreboard || !benchmarkOk(board)) return false;
  if (!stackTaskRecordValid(board.task, expectedId) || !signedDigest(board) || !Array.isArray(board.arrangements)) return false;
  const claims = obj(board.claims);
  if (claims.single_global_winner_declared !== false || claims.scientific_superiority_claimed !== false
    || claims.arrangement_attribution !== "user_declared" || claims.artifact_authorship_verified !== false
    || claims.valid_for_task_family !== stackTask(board.task.id).family || claims.cross_task_aggregation !== false) return false;
  const taskId = board.task.id;
  return board.arrangements.every((item) => {
    if (!isObject(item)) return false;
    if (item.runs_recorded === undefined || item.runs_recorded === 0) return true;
    const arrangement = obj(item.arrangement);
    return stackTaskRecordValid(item.task, taskId) && arrangement.label === item.label && arrangement.lane === item.lane
      && Array.isArray(arrangement.stages) && arrangement.stages.length > 0
      && arrangement.stages.every((s) => isObject(s) && s.execution_by_veltrano === false
        && typeof s.identity === "string" && s.identity.trim() !== "" && typeof s.version === "string" && s.version.trim() !== "");
  });
}

// Monthly-ready arrangements of a scoreboard (for the compass's waiting state).
/** @param {unknown} board */
export function monthlyReadyCount(board) {
  if (!isObject(board) || !Array.isArray(board.arrangements)) return 0;
  return board.arrangements.filter((a) => isObject(a) && a.monthly_compass_ready === true
    && obj(a.reliability).reliability_monthly_ready === true).length;
}

// The compass: read from a valid construction scoreboard it embeds.
/** @param {unknown} compass @returns {compass is StackCompass} */
export function brightfoldStackCompassResult(compass) {
  if (!isObject(compass) || compass.schema !== STACK_SCHEMAS.compass) return false;
  if (compass.status !== "monthly_compass_ready" && compass.status !== "needs_two_monthly_arrangements") return false;
  if (!notSignature(compass)) return false;
  const embedded = obj(compass.evidence).scoreboard;
  if (!stackScoreboardValid(embedded, BRIGHTFOLD_STACK_GREENFIELD_TASK_ID)) return false;
  if (obj(compass.source_ref).scoreboard_digest !== embedded.integrity.digest) return false;
  const scope = obj(compass.scope);
  const claims = obj(compass.claims);
  const fomo = obj(compass.anti_fomo);
  const security = obj(compass.security);
  const family = BRIGHTFOLD_STACK_TASKS[BRIGHTFOLD_STACK_GREENFIELD_TASK_ID].family;
  return scope.task_id === BRIGHTFOLD_STACK_GREENFIELD_TASK_ID && scope.task_family === family && claims.valid_for_task_family === family
    && Array.isArray(compass.eligible_arrangements) && Array.isArray(compass.excluded_arrangements)
    && claims.single_global_winner_declared === false && claims.scientific_superiority_claimed === false
    && claims.hidden_composite_score_used === false && claims.human_finish_review_used === false && claims.ties_preserved === true
    && typeof fomo.lower_declared_commitment_passed_objective_gate === "boolean"
    && typeof fomo.more_expensive_not_proven_necessary_for_objective_pass === "boolean"
    && fomo.subscription_purchase_recommended === false && fomo.subscription_cancellation_recommended === false
    && fomo.overall_sufficiency_claimed === false && fomo.reliability_equivalence_claimed === false
    && security.read_only_derivation === true && security.execution_started === false && security.network_used === false
    && security.subscription_automation === false && security.human_finish_review_read === false;
}

// ---- finish review ----

/** @type {readonly (keyof StackFinishAxes)[]} */
export const FINISH_AXES = Object.freeze(["visual_coherence", "interaction_clarity", "desktop_finish", "mobile_finish", "perceived_responsiveness"]);

// Mean in tenths of the 0-4 scale and its band.
/** @param {Readonly<StackFinishAxes>} axes */
export function finishMeanTenths(axes) {
  return FINISH_AXES.reduce((sum, key) => sum + axes[key], 0) * 2;
}

/** @param {number} meanTenths @returns {StackFinishBand} */
export function finishBand(meanTenths) {
  if (meanTenths <= 9) return "not_usable";
  if (meanTenths <= 19) return "rough";
  if (meanTenths <= 29) return "acceptable";
  if (meanTenths <= 35) return "polished";
  return "excellent";
}

const BAND_LABELS = Object.freeze({ not_usable: "inutilisable", rough: "très brut", acceptable: "acceptable", polished: "soigné", excellent: "excellent" });
/** @param {unknown} band */
export const finishBandLabel = (band) => (has(BAND_LABELS, band) ? BAND_LABELS[band] : "non classé");

/**
 * An object with exactly these keys.
 * @template {string} K
 * @param {unknown} value
 * @param {readonly K[]} keys
 * @returns {value is { [P in K]: unknown }}
 */
const exactKeys = (value, keys) => isObject(value) && Object.keys(value).length === keys.length && keys.every((k) => has(value, k));
/** @param {unknown} value */
const isAxis = (value) => typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 4;

const REVIEW_KEYS = Object.freeze(/** @type {const} */ ({
  top: ["schema", "contract_version", "review_id", "recorded_at_ms", "source_ref", "assessment", "consequences", "security", "integrity"],
  source: ["schema", "run_id", "run_integrity_digest", "plan_id", "plan_digest", "artifact_digest", "benchmark_id", "task_id", "task_family",
    "objective_checks_passed", "objective_checks_total"],
  assessment: ["scope", "reviewer_role", "method", "scale", "axes", "owner_finish_mean_tenths", "owner_finish_band", "artifact_visual_inspected",
    "desktop_checked", "mobile_checked", "blind_review", "independent_reviewer", "repeated_review"],
  scale: ["minimum", "maximum", "meaning"],
  consequences: ["objective_score_modified", "scoreboard_quality_modified", "comparison_eligible", "pareto_eligible", "scientific_eligible",
    "winner_declared", "delivery_authorized", "publish_authorized"],
  securityFalse: ["source_result_stored", "raw_artifact_stored", "screenshot_stored", "code_stored", "free_text_stored", "personal_path_stored",
    "credentials_read", "network_used", "execution_started"],
  integrity: ["algorithm", "canonicalization", "scope", "digest", "kind", "provenance_authenticated"],
}));

/** @param {unknown} review @returns {review is StackFinishReview} */
export function brightfoldFinishReviewResult(review) {
  if (!exactKeys(review, REVIEW_KEYS.top)) return false;
  const { source_ref: source, assessment, consequences, security, integrity } = review;
  if (!exactKeys(source, REVIEW_KEYS.source) || !exactKeys(assessment, REVIEW_KEYS.assessment)
    || !exactKeys(assessment.scale, REVIEW_KEYS.scale) || !exactKeys(assessment.axes, FINISH_AXES)
    || !exactKeys(consequences, REVIEW_KEYS.consequences) || !exactKeys(security, [...REVIEW_KEYS.securityFalse, "native_confirmation_recorded"])
    || !exactKeys(integrity, REVIEW_KEYS.integrity)) return false;
  if (review.schema !== STACK_SCHEMAS.review || review.contract_version !== "2026-07-29") return false;
  if (typeof review.review_id !== "string" || !/^bfsfr-[0-9a-fA-F]{24}$/.test(review.review_id)) return false;
  if (typeof review.recorded_at_ms !== "number" || !Number.isInteger(review.recorded_at_ms) || review.recorded_at_ms <= 0) return false;
  if (source.schema !== STACK_SCHEMAS.run || !startsWith(source.run_id, "bfsr-") || !startsWith(source.plan_id, "bfsa-")) return false;
  if (!isHex64(source.run_integrity_digest) || !isHex64(source.plan_digest) || !isHex64(source.artifact_digest)) return false;
  if (source.benchmark_id !== BRIGHTFOLD_STACK_BENCHMARK_ID || !has(BRIGHTFOLD_STACK_TASKS, source.task_id)
    || source.task_family !== BRIGHTFOLD_STACK_TASKS[source.task_id].family) return false;
  if (source.objective_checks_passed !== 51 || source.objective_checks_total !== 51) return false;
  const scale = assessment.scale;
  if (assessment.scope !== "owner_observed_artifact_finish_v1" || assessment.reviewer_role !== "local_owner"
    || assessment.method !== "structured_non_blind_owner_review" || scale.minimum !== 0 || scale.maximum !== 4
    || scale.meaning !== "owner_observed_finish_not_objective_quality") return false;
  const axes = assessment.axes;
  if (!FINISH_AXES.every((key) => isAxis(axes[key]))) return false;
  // Each axis an integer 0-4 now.
  const mean = finishMeanTenths(/** @type {StackFinishAxes} */ (axes));
  if (assessment.owner_finish_mean_tenths !== mean || assessment.owner_finish_band !== finishBand(mean)) return false;
  if (assessment.artifact_visual_inspected !== true || assessment.desktop_checked !== true || assessment.mobile_checked !== true
    || assessment.blind_review !== false || assessment.independent_reviewer !== false || assessment.repeated_review !== false) return false;
  if (!REVIEW_KEYS.consequences.every((key) => consequences[key] === false)) return false;
  if (!REVIEW_KEYS.securityFalse.every((key) => security[key] === false) || security.native_confirmation_recorded !== true) return false;
  return integrity.algorithm === "SHA-256" && integrity.canonicalization === "recursive-key-sort-json-v1"
    && integrity.scope === "canonical_document_without_integrity" && isHex64(integrity.digest)
    && integrity.kind === "integrity_digest_not_signature" && integrity.provenance_authenticated === false;
}

// The rubric of five selects, or null unless each holds an integer 0-4.
/** @param {unknown} values @returns {StackFinishAxes | null} */
export function brightfoldFinishRubric(values) {
  const v = obj(values);
  /** @type {Partial<StackFinishAxes>} */
  const rubric = {};
  for (const key of FINISH_AXES) {
    const text = String(v[key] ?? "").trim();
    if (!/^[0-4]$/.test(text)) return null;
    rubric[key] = Number(text);
  }
  return /** @type {StackFinishAxes} */ (rubric);
}

// ---- stored lists ----

// A stored JSON array: only items that pass `accept`, the last `keep`.
/**
 * @template T
 * @param {unknown} raw
 * @param {(item: unknown) => item is T} accept
 * @returns {T[]}
 */
export function restoreStoredList(raw, accept, keep = BRIGHTFOLD_STACK_KEEP) {
  if (typeof raw !== "string" || raw === "") return [];
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((item) => {
    try {
      return accept(item) === true;
    } catch {
      return false;
    }
  }).slice(-keep);
}

/** @template T @param {T[]} list @returns {T[]} */
export const keepLast = (list, keep = BRIGHTFOLD_STACK_KEEP) => list.slice(-keep);

// ---- display ----

/** @param {unknown} ms */
export function formatBrightfoldStackDuration(ms) {
  const seconds = Math.max(0, Math.floor((isNumber(ms) ? ms : 0) / 1000));
  /** @param {number} n */
  const pad = (n) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor((seconds % 3600) / 60))}:${pad(seconds % 60)}`;
}

// Elapsed stopwatch time: 0 without a start; never below 0.
/** @param {StackTiming | null | undefined} timing @param {number} nowMs */
export function stackElapsedMs(timing, nowMs) {
  const t = obj(timing);
  if (!t.startedAtMs) return 0;
  const end = t.endedAtMs || nowMs;
  return Math.max(0, end - t.startedAtMs);
}

/** @param {unknown} timing */
export const stackTimerRunning = (timing) => Boolean(obj(timing).startedAtMs) && !obj(timing).endedAtMs;

/** @param {unknown} cost */
export function brightfoldStackCostLabel(cost) {
  const c = obj(cost);
  const monthly = isNumber(c.monthly_subscription_eur) ? `${c.monthly_subscription_eur.toFixed(2)} €/mois` : "abonnement inconnu";
  const marginal = c.median_marginal_eur !== undefined ? c.median_marginal_eur : c.known_marginal_components_eur;
  const perRun = c.marginal_cost_complete === true && isNumber(marginal) ? `${marginal.toFixed(4)} €/run` : "coût/run incomplet";
  return `${monthly} · ${perRun}`;
}

// "80% observés", "66.7% observés".
/** @param {unknown} value */
export function observedRateText(value) {
  const text = Number(value).toFixed(1).replace(/\.0$/, "");
  return `${text}% observés`;
}

/** @param {unknown} value */
export const stackJsonText = (value) => `${JSON.stringify(value, null, 2)}\n`;
