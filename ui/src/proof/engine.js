// @ts-check
// The benchmark proof engine: one frozen object with nineteen members, in
// this order, published by its own script as the global the main script
// requires. Pure: no storage, no network, no page element.
import { canonicalJson } from "../core/canonical.js";
import {
  BENCHMARK_PROTOCOL_SCHEMA, STANDARD_QUESTION, STANDARD_PROMPT, DEFAULT_SETTINGS, buildBenchmarkProtocol,
  compareBenchmarkProtocols,
} from "./protocol.js";
import { BOTTLENECK_SCHEMA, explainBottleneck } from "./bottleneck.js";
import { MEASURED_DECISION_SCHEMA, buildMeasuredDecision } from "./decision.js";
import { PROOF_CARD_SCHEMA, buildProofCard } from "./card.js";
import { REGRESSION_INVESTIGATION_SCHEMA, buildRegressionInvestigation } from "./investigation.js";
import {
  PRIVATE_MACHINE_COMPARISON_SCHEMA, privateMachineProofCardBlockers, comparePrivateMachineProofCards,
} from "./comparison.js";
import { proofCardPrivacyAudit } from "./privacy.js";

// A pure function that must never throw: a fault inside gives the fallback.
/**
 * @template {(...args: never[]) => unknown} F
 * @param {F} fn
 * @param {ReturnType<F> | ((...args: Parameters<F>) => ReturnType<F>)} fallback
 * @returns {(...args: Parameters<F>) => ReturnType<F>}
 */
function guarded(fn, fallback) {
  return (...args) => {
    try {
      return /** @type {ReturnType<F>} */ (fn(...args));
    } catch {
      return typeof fallback === "function"
        ? /** @type {(...args: Parameters<F>) => ReturnType<F>} */ (fallback)(...args)
        : /** @type {ReturnType<F>} */ (fallback);
    }
  };
}

export function createBenchmarkProofEngine() {
  return Object.freeze({
    BENCHMARK_PROTOCOL_SCHEMA,
    BOTTLENECK_SCHEMA,
    MEASURED_DECISION_SCHEMA,
    PROOF_CARD_SCHEMA,
    REGRESSION_INVESTIGATION_SCHEMA,
    PRIVATE_MACHINE_COMPARISON_SCHEMA,
    STANDARD_QUESTION,
    STANDARD_PROMPT,
    DEFAULT_SETTINGS,
    buildBenchmarkProtocol: guarded(buildBenchmarkProtocol, () => buildBenchmarkProtocol({})),
    compareBenchmarkProtocols: guarded(compareBenchmarkProtocols, () => compareBenchmarkProtocols({}, {})),
    explainBottleneck: guarded(explainBottleneck, () => explainBottleneck({})),
    buildRegressionInvestigation: guarded(buildRegressionInvestigation, () => buildRegressionInvestigation({})),
    buildMeasuredDecision: guarded(buildMeasuredDecision, () => buildMeasuredDecision({})),
    buildProofCard: guarded(buildProofCard, null),
    privateMachineProofCardBlockers: guarded(privateMachineProofCardBlockers, () => privateMachineProofCardBlockers(null, "a")),
    comparePrivateMachineProofCards: guarded(comparePrivateMachineProofCards, () => comparePrivateMachineProofCards({})),
    proofCardPrivacyAudit: guarded(proofCardPrivacyAudit, () => ({ ok: false, violations: ["audit:erreur"] })),
    canonicalJson: guarded(canonicalJson, "null"),
  });
}
