// @ts-check
// The regression investigation of a performance episode: which environment
// changes and metric signals recur across the degraded runs, hypotheses that
// stay correlations, and one control test that changes a single variable;
// and its reader, which rebuilds every member with its caps, counts as
// non-negative integers and every cause, purchase and machine-change flag
// forced off. Pure.
import { isObject } from "../core/values.js";
import { obj, cleanText, boundedList, nullableNumber, nonNegativeInteger } from "./values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/** One degraded run: its comparison and whether its environment was frozen and time-bounded. @typedef {{ comparison: JsonObject, frozen: boolean, timeBounded: boolean }} DegradedRun */
export const REGRESSION_INVESTIGATION_SCHEMA = "veltrano.regression_investigation.v1";

const PURCHASE_STATEMENT = "Une corrélation ou une baisse confirmée ne justifie aucun achat.";

const DEFAULT_CONTROL_TEST = Object.freeze({
  key: "none",
  label: "Aucun test de cause requis",
  instruction: "Conserver la mesure comme nouvelle observation locale.",
});

/** @param {unknown} value @param {number} max @returns {JsonObject[]} */
const list = (value, max) => (Array.isArray(value) ? value.filter(isObject).slice(0, max) : []);

/** @param {unknown} value */
export function normalizeRegressionInvestigation(value) {
  if (!isObject(value) || value.schema !== REGRESSION_INVESTIGATION_SCHEMA) return null;
  const coverage = obj(value.environment_coverage);
  const control = obj(value.control_test);
  const semantics = obj(value.semantics);
  const confirmed = value.trend_confirmed === true;
  return {
    schema: REGRESSION_INVESTIGATION_SCHEMA,
    investigation_version: cleanText(value.investigation_version, 24) || "1.0.0",
    status: cleanText(value.status, 48) || "not_applicable",
    trend_confirmed: confirmed,
    cause_status: "not_proven",
    environment_coverage: {
      baseline_frozen: coverage.baseline_frozen === true,
      baseline_time_bounded: coverage.baseline_time_bounded === true,
      regression_runs: nonNegativeInteger(coverage.regression_runs),
      frozen_runs: nonNegativeInteger(coverage.frozen_runs),
      time_bounded_runs: nonNegativeInteger(coverage.time_bounded_runs),
      complete: coverage.complete === true,
    },
    observed_changes: list(value.observed_changes, 6).map((change) => ({
      key: cleanText(change.key, 80),
      label: cleanText(change.label, 100),
      before: cleanText(change.before, 100),
      after: cleanText(change.after, 100),
      observed_runs: nonNegativeInteger(change.observed_runs),
      required_runs: nonNegativeInteger(change.required_runs),
      persistence: cleanText(change.persistence, 24),
      cause_proven: false,
    })),
    recurring_signals: list(value.recurring_signals, 6).map((signal) => ({
      key: cleanText(signal.key, 80),
      label: cleanText(signal.label, 100),
      unit: cleanText(signal.unit, 24),
      observed_runs: nonNegativeInteger(signal.observed_runs),
      required_runs: nonNegativeInteger(signal.required_runs),
      persistence: cleanText(signal.persistence, 24),
      latest_delta: nullableNumber(signal.latest_delta),
      cause_proven: false,
    })),
    hypotheses: list(value.hypotheses, 4).map((hypothesis) => ({
      key: cleanText(hypothesis.key, 80),
      label: cleanText(hypothesis.label, 120),
      confidence: cleanText(hypothesis.confidence, 48),
      evidence: boundedList(hypothesis.evidence, 4, 180),
      statement: cleanText(hypothesis.statement, 320),
      cause_proven: false,
    })),
    control_test: {
      key: cleanText(control.key, 80) || DEFAULT_CONTROL_TEST.key,
      label: cleanText(control.label, 180) || DEFAULT_CONTROL_TEST.label,
      instruction: cleanText(control.instruction, 360) || DEFAULT_CONTROL_TEST.instruction,
      exact_protocol_required: control.exact_protocol_required !== false,
      fresh_scan_required: control.fresh_scan_required === true,
      one_variable_at_a_time: control.one_variable_at_a_time !== false,
      machine_mutation_started: false,
      purchase_started: false,
    },
    purchase: { justified: false, automatic_purchase: false, statement: PURCHASE_STATEMENT },
    semantics: {
      correlation_is_not_causation: true,
      repeated_signal_is_not_cause: true,
      legacy_environment_is_not_backfilled: true,
      one_variable_control_required: semantics.one_variable_control_required === true,
      local_read_only_summary: true,
    },
  };
}

const KEY_PRIORITY = Object.freeze({
  gpu_driver: 1, cuda_driver_max: 2, rocm_version: 2, vulkan_version: 2,
  performance_state: 3, pcie_link: 3, rebar_status: 3, ollama_version: 4, app_build: 9,
});
const DRIVER_KEYS = ["gpu_driver", "cuda_driver_max", "rocm_version", "vulkan_version"];
const GPU_PATH_KEYS = ["performance_state", "rebar_status", "pcie_link"];

const CONTROL_TESTS = Object.freeze({
  comparison_suspended: {
    key: "restore_exact_protocol", label: "Rétablir le protocole exact",
    instruction: "Rétablir modèle, prompt, runtime, version Ollama et réglages identiques avant toute conclusion.", fresh: true,
  },
  repeat_required: {
    key: "repeat_exact_protocol", label: "Répéter exactement le même benchmark",
    instruction: "Ne changer aucun réglage et lancer une seconde mesure comparable avant d'enquêter sur une cause.", fresh: false,
  },
  fresh_environment_required: {
    key: "refresh_scan_then_control_run", label: "Relancer l'analyse puis refaire le même test",
    instruction: "Créer un instantané système récent, fermer les charges évitables et refaire le protocole exact sans modifier plusieurs facteurs.", fresh: true,
  },
  control_test_ready: {
    key: "single_variable_control_run", label: "Examiner les changements datés puis tester une seule variable",
    instruction: "Relancer l'analyse, garder le protocole exact et ne modifier qu'un seul facteur via sa source officielle avant le run de contrôle.", fresh: true,
  },
});

/** @param {string} key @returns {number} */
const priorityOf = (key) => KEY_PRIORITY[/** @type {keyof typeof KEY_PRIORITY} */ (key)] ?? 8;

/** @param {unknown} a @param {unknown} b */
const localeCompare = (a, b) => String(a).localeCompare(String(b), "fr");

/** @param {unknown} comparison */
function isRegression(comparison) {
  return isObject(comparison) && comparison.comparable === true && comparison.overall === "regression";
}

/** @param {DegradedRun[]} degraded */
function countChanges(degraded) {
  const counts = new Map();
  for (const run of degraded) {
    if (!run.frozen || !run.timeBounded) continue;
    const seen = new Set();
    for (const fact of Array.isArray(run.comparison.changed_facts) ? run.comparison.changed_facts : []) {
      if (!isObject(fact)) continue;
      const key = cleanText(fact.key, 80);
      const label = cleanText(fact.label, 100) || key;
      const before = cleanText(fact.before, 100);
      const after = cleanText(fact.after, 100);
      if (!key || !label || !before || !after || before === after) continue;
      const id = JSON.stringify([key, before, after]);
      if (seen.has(id)) continue;
      seen.add(id);
      const entry = counts.get(id) || { key, label, before, after, observed_runs: 0 };
      entry.observed_runs += 1;
      counts.set(id, entry);
    }
  }
  return [...counts.values()];
}

/** @param {DegradedRun[]} degraded */
function countSignals(degraded) {
  const counts = new Map();
  for (const run of degraded) {
    const seen = new Set();
    for (const metric of Array.isArray(run.comparison.metrics) ? run.comparison.metrics : []) {
      if (!isObject(metric) || (metric.status !== "regression" && metric.status !== "watch")) continue;
      const key = cleanText(metric.key, 80);
      if (!key || seen.has(key)) continue;
      seen.add(key);
      const entry = counts.get(key) || { key, label: cleanText(metric.label, 100) || key, unit: cleanText(metric.unit, 24), observed_runs: 0, latest_delta: null };
      entry.observed_runs += 1;
      const delta = nullableNumber(metric.delta_percent) ?? nullableNumber(metric.delta);
      if (delta !== null) entry.latest_delta = Math.round(delta * 10) / 10;
      counts.set(key, entry);
    }
  }
  return [...counts.values()];
}

/** @param {{ key: string, label: string, before: string, after: string, persistence: string }[]} changes @param {readonly string[]} keys */
function changeEvidence(changes, keys) {
  return changes.filter((c) => c.persistence === "persistent" && keys.includes(c.key)).map((c) => `${c.label} ${c.before} -> ${c.after}`);
}

/** @param {unknown} input */
export function buildRegressionInvestigation(input) {
  const i = obj(input);
  const episode = obj(i.episode);
  const current = isObject(i.comparison) ? i.comparison : null;
  const threshold = Number.isFinite(Number(episode.confirmation_threshold)) && episode.confirmation_threshold !== null
    ? Math.min(5, Math.max(2, Math.trunc(Number(episode.confirmation_threshold)))) : 2;
  const consecutive = nonNegativeInteger(episode.consecutive_regression_runs);
  /** @type {DegradedRun[]} */
  const runs = (Array.isArray(i.comparisons) ? i.comparisons : []).filter(isObject).map((/** @type {JsonObject} */ entry) => ({
    comparison: obj(entry.comparison), frozen: entry.environment_frozen === true, timeBounded: entry.environment_time_bounded === true,
  })).filter((/** @type {DegradedRun} */ run) => isRegression(run.comparison));
  const degraded = consecutive > 0 ? runs.slice(-consecutive) : [];
  const confirmed = episode.confirmed === true && consecutive >= threshold && degraded.length >= threshold;
  const baselineFrozen = i.baseline_environment_frozen === true;
  const baselineBounded = i.baseline_environment_time_bounded === true;
  const frozenRuns = degraded.filter((run) => run.frozen).length;
  const boundedRuns = degraded.filter((run) => run.timeBounded).length;
  const complete = degraded.length > 0 && baselineFrozen && baselineBounded && degraded.every((run) => run.frozen && run.timeBounded);
  const required = degraded.length;
  /** @param {number} n */
  const persistence = (n) => (n >= required && required > 0 ? "persistent" : "partial");

  const changes = (baselineFrozen && baselineBounded ? countChanges(degraded) : []).map((c) => ({
    ...c, required_runs: required, persistence: persistence(c.observed_runs), cause_proven: false,
  }));
  changes.sort((x, y) => (x.persistence === y.persistence ? 0 : (x.persistence === "persistent" ? -1 : 1))
    || (y.observed_runs - x.observed_runs)
    || ((priorityOf(x.key)) - (priorityOf(y.key)))
    || localeCompare(x.label, y.label));
  const observedChanges = changes.slice(0, 6).map((c) => ({
    key: c.key, label: c.label, before: c.before, after: c.after, observed_runs: c.observed_runs,
    required_runs: c.required_runs, persistence: c.persistence, cause_proven: false,
  }));

  const signals = countSignals(degraded).map((s) => ({ ...s, required_runs: required, persistence: persistence(s.observed_runs) }));
  signals.sort((x, y) => (x.persistence === y.persistence ? 0 : (x.persistence === "persistent" ? -1 : 1))
    || (y.observed_runs - x.observed_runs) || localeCompare(x.label, y.label));
  const recurringSignals = signals.slice(0, 6).map((s) => ({
    key: s.key, label: s.label, unit: s.unit, observed_runs: s.observed_runs, required_runs: s.required_runs,
    persistence: s.persistence, latest_delta: s.latest_delta, cause_proven: false,
  }));

  const hypotheses = [];
  /** @param {string} key */
  const signalEvidence = (key) => recurringSignals.filter((s) => s.key === key && s.persistence === "persistent").map((s) => `${s.label} ${s.observed_runs}/${s.required_runs}`);
  if (confirmed && complete) {
    const driver = changeEvidence(observedChanges, DRIVER_KEYS);
    if (driver.length) {
      hypotheses.push({
        key: "driver_runtime_change", label: "Changement de chaîne GPU corrélé", confidence: "correlated_not_proven", evidence: driver,
        statement: "Le changement de pilote ou d'API GPU est présent sur chaque baisse confirmée, mais cette répétition ne démontre pas qu'il en est la cause.",
      });
    }
    const path = changeEvidence(observedChanges, GPU_PATH_KEYS);
    if (path.length) {
      hypotheses.push({
        key: "gpu_path_change", label: "État du chemin GPU corrélé", confidence: "correlated_not_proven", evidence: path,
        statement: "Un état GPU, ReBAR ou PCIe différent accompagne les baisses ; un test à variable unique reste nécessaire.",
      });
    }
  }
  if (confirmed) {
    const offload = signalEvidence("gpu_offload_percent");
    if (offload.length) {
      hypotheses.push({
        key: "gpu_allocation_shift", label: "Offload GPU réduit de façon répétée", confidence: "measured_signal_not_cause", evidence: offload,
        statement: "La part GPU diminue sur chaque run dégradé. C'est un signal mesuré de placement, pas l'explication finale de la baisse.",
      });
    }
    const thermal = signalEvidence("temperature_c");
    if (thermal.length) {
      hypotheses.push({
        key: "thermal_pressure", label: "Pression thermique répétée", confidence: "measured_signal_not_throttling_proof", evidence: thermal,
        statement: "La température observée augmente avec la baisse, mais un instantané ne prouve pas un throttling continu.",
      });
    }
    if (!complete) {
      hypotheses.push({
        key: "environment_evidence_incomplete", label: "Environnement historique insuffisamment borné", confidence: "unknown",
        evidence: [`baseline figée : ${baselineFrozen ? "oui" : "non"}`, `baseline temporelle : ${baselineBounded ? "oui" : "non"}`, `runs bornés : ${boundedRuns}/${degraded.length}`],
        statement: "La baisse est confirmée, mais les versions et états système ne sont pas assez proches des mesures pour attribuer une hypothèse de changement.",
      });
    } else if (!hypotheses.length) {
      hypotheses.push({
        key: "unobserved_runtime_condition", label: "Condition d'exécution non observée", confidence: "unknown",
        evidence: ["aucun changement persistant capturé"],
        statement: "Charge de fond, cache, pression mémoire ou état thermique non capturé restent possibles ; aucune cause n'est choisie par défaut.",
      });
    }
  }

  let status = "not_applicable";
  if (current && current.comparable === false) status = "comparison_suspended";
  else if (confirmed && !complete) status = "fresh_environment_required";
  else if (confirmed) status = "control_test_ready";
  else if (current && current.overall === "regression") status = "repeat_required";
  else if (current && (current.overall === "stable" || current.overall === "improved")) status = "episode_reset";
  const control = CONTROL_TESTS[/** @type {keyof typeof CONTROL_TESTS} */ (status)];

  return normalizeRegressionInvestigation({
    schema: REGRESSION_INVESTIGATION_SCHEMA,
    investigation_version: "1.0.0",
    status,
    trend_confirmed: confirmed,
    environment_coverage: {
      baseline_frozen: baselineFrozen, baseline_time_bounded: baselineBounded, regression_runs: degraded.length,
      frozen_runs: frozenRuns, time_bounded_runs: boundedRuns, complete,
    },
    observed_changes: observedChanges,
    recurring_signals: recurringSignals,
    hypotheses: hypotheses.slice(0, 4),
    control_test: control
      ? { key: control.key, label: control.label, instruction: control.instruction, fresh_scan_required: control.fresh }
      : { ...DEFAULT_CONTROL_TEST, fresh_scan_required: false },
    semantics: { one_variable_control_required: confirmed },
  });
}
