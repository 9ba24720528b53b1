// The documents the evidence ledger panel can offer, read from the panels
// that hold them. Each panel keeps its accepted document in the page-wide
// state; where that panel registers its acceptance rule under the rule's
// name, the document must also pass it now (a rule may depend on documents
// held elsewhere, such as the Codex pilot on the experiment). Until then a
// minimal schema check stands in. The Stack Arena's documents come through
// its own hook.
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";

export const STACK_EVIDENCE_DOCUMENT_HOOK = "brightfoldStackEvidenceDocument";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const withSchema = (schema) => (doc) => isObject(doc) && doc.schema === schema;

// type → [where the document is held, the rule hook, the stand-in check].
const HELD = Object.freeze({
  board_observed: [() => state.boardObserver, "boardObserverResult",
    (doc) => withSchema("veltrano.board_observer_result.v1")(doc) && doc.read_only === true && isObject(doc.snapshot)],
  dorudevir_compiled: [() => (isObject(state.dorudevirComposer) ? state.dorudevirComposer.plan : null), "dorudevirPlanResult",
    withSchema("veltrano.dorudevir.v1")],
  capability_routing_proposed: [() => state.capabilityRouter, "capabilityRouterResult",
    (doc) => withSchema("veltrano.capability_router_result.v1")(doc) && doc.dry_run === true && doc.execution_started === false],
  brightfold_experiment_compiled: [() => (isObject(state.brightfold) ? state.brightfold.experiment : null), "brightfoldExperimentResult",
    withSchema("veltrano.brightfold_experiment.v1")],
  brightfold_isolation_probed: [() => state.brightfoldIsolation, "brightfoldIsolationResult",
    withSchema("veltrano.brightfold_isolation_probe_result.v1")],
  brightfold_reference_pilot_verified: [() => state.brightfoldReferencePilot, "brightfoldReferencePilotResult", isObject],
  brightfold_ollama_candidate_verified: [() => state.brightfoldOllamaCandidate, "brightfoldOllamaCandidateResult", isObject],
  dorudevir_arena_codex_pilot_verified: [() => state.dorudevirArena, "dorudevirArenaResult",
    withSchema("veltrano.dorudevir_arena_run_result.v1")],
  dorudevir_human_review_recorded: [() => state.dorudevirHumanReview, "dorudevirHumanReviewResult",
    withSchema("veltrano.dorudevir_human_review_result.v1")],
});

function heldDocument(type) {
  const [read, ruleHook, standIn] = HELD[type];
  const doc = read();
  if (!isObject(doc)) return null;
  if (!hooks.has(ruleHook)) return standIn(doc) ? doc : null;
  try {
    const verdict = hooks.call(ruleHook, doc);
    if (verdict === true) return doc;
    return isObject(verdict) ? verdict : null;
  } catch {
    return null;
  }
}

// The document recorded for a step now, or null.
export function evidenceSourceDocument(type) {
  if (Object.prototype.hasOwnProperty.call(HELD, type)) return heldDocument(type);
  if (typeof type !== "string" || !type.startsWith("brightfold_stack_")) return null;
  try {
    const doc = hooks.call(STACK_EVIDENCE_DOCUMENT_HOOK, type);
    return isObject(doc) ? doc : null;
  } catch {
    return null;
  }
}
