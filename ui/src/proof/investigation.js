// The regression investigation document as the measured decision reads it
// back: every member rebuilt with its caps, counts as non-negative integers
// and every cause, purchase and machine-change flag forced off. The builder
// itself belongs to the performance tracking; until it lands it answers the
// "not applicable" investigation. Pure.
import { obj, isObject, cleanText, boundedList, nullableNumber, nonNegativeInteger } from "./values.js";

export const REGRESSION_INVESTIGATION_SCHEMA = "veltrano.regression_investigation.v1";

const PURCHASE_STATEMENT = "Une corrélation ou une baisse confirmée ne justifie aucun achat.";

const DEFAULT_CONTROL_TEST = Object.freeze({
  key: "none",
  label: "Aucun test de cause requis",
  instruction: "Conserver la mesure comme nouvelle observation locale.",
});

const list = (value, max) => (Array.isArray(value) ? value.filter(isObject).slice(0, max) : []);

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

// Placeholder until the performance tracking builds the investigation from
// an episode: nothing is confirmed, nothing is attributed.
export function buildRegressionInvestigation() {
  return normalizeRegressionInvestigation({
    schema: REGRESSION_INVESTIGATION_SCHEMA,
    investigation_version: "1.0.0",
    status: "not_applicable",
    trend_confirmed: false,
    environment_coverage: { regression_runs: 0 },
    control_test: { ...DEFAULT_CONTROL_TEST },
    semantics: { one_variable_control_required: false },
  });
}
