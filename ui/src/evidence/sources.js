// The documents the evidence ledger panel can offer, read from the panels
// that hold them. Each panel keeps its accepted document in the page-wide
// state; where that panel registers its acceptance rule under the rule's
// name, the document must also pass it now (a rule may depend on documents
// held elsewhere, such as the Codex pilot on the experiment). A document
// without such a rule, or before its panel registers it, passes a minimal
// schema check instead. The Stack Arena's documents come through its own hook.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { isObject } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
// The documents are the agent and Brightfold panels' (null until accepted).
const state = /** @type {typeof pageState & Partial<import("../types/agents").AgentWorkflowState>
  & Partial<import("../types/brightfold").BrightfoldState> & Partial<import("../types/brightfold").DorudevirArenaState>} */ (pageState);

export const STACK_EVIDENCE_DOCUMENT_HOOK = HOOKS.brightfoldStackEvidenceDocument;

/** @param {string} schema @returns {(doc: unknown) => boolean} */
const withSchema = (schema) => (doc) => isObject(doc) && doc.schema === schema;

/** @typedef {"brightfoldCompileResult" | "brightfoldIsolationResult" | "brightfoldReferencePilotResult" | "brightfoldOllamaCandidateResult" | "dorudevirArenaResult" | "dorudevirHumanReviewResult"} EvidenceRuleHook */
/** @typedef {[() => unknown, EvidenceRuleHook | null, (doc: JsonObject) => boolean]} HeldSource */
// type → [where the document is held, the rule hook, the stand-in check].
/** @type {Readonly<Record<string, HeldSource>>} */
const HELD = Object.freeze({
  board_observed: [() => state.boardObserver, null,
    (doc) => withSchema("veltrano.board_observer_result.v1")(doc) && doc.read_only === true && isObject(doc.snapshot)],
  dorudevir_compiled: [() => (isObject(state.dorudevirComposer) ? state.dorudevirComposer.plan : null), null,
    withSchema("veltrano.dorudevir.v1")],
  capability_routing_proposed: [() => state.capabilityRouter, null,
    (doc) => withSchema("veltrano.capability_router_result.v1")(doc) && doc.dry_run === true && doc.execution_started === false],
  // The ledger takes the whole compile result, whose validator checks the
  // experiment inside it against the rest; the experiment alone is refused.
  brightfold_experiment_compiled: [() => state.brightfold, HOOKS.brightfoldCompileResult,
    withSchema("veltrano.brightfold_compile_result.v1")],
  brightfold_isolation_probed: [() => state.brightfoldIsolation, HOOKS.brightfoldIsolationResult,
    withSchema("veltrano.brightfold_isolation_probe_result.v1")],
  brightfold_reference_pilot_verified: [() => state.brightfoldReferencePilot, HOOKS.brightfoldReferencePilotResult, isObject],
  brightfold_ollama_candidate_verified: [() => state.brightfoldOllamaCandidate, HOOKS.brightfoldOllamaCandidateResult, isObject],
  dorudevir_arena_codex_pilot_verified: [() => state.dorudevirArena, HOOKS.dorudevirArenaResult,
    withSchema("veltrano.dorudevir_arena_run_result.v1")],
  dorudevir_human_review_recorded: [() => state.dorudevirHumanReview, HOOKS.dorudevirHumanReviewResult,
    withSchema("veltrano.dorudevir_human_review_result.v1")],
});

/** @param {string} type @returns {JsonObject | null} */
function heldDocument(type) {
  const [read, ruleHook, standIn] = HELD[type];
  const doc = read();
  if (!isObject(doc)) return null;
  if (ruleHook === null || !hooks.has(ruleHook)) return standIn(doc) ? doc : null;
  try {
    // The panel answers its document only while it passes its rule now.
    const verdict = hooks.call(ruleHook);
    return isObject(verdict) ? verdict : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}

// The document recorded for a step now, or null.
/** @param {unknown} type @returns {JsonObject | null} */
export function evidenceSourceDocument(type) {
  if (typeof type !== "string") return null;
  if (Object.prototype.hasOwnProperty.call(HELD, type)) return heldDocument(type);
  if (!type.startsWith("brightfold_stack_")) return null;
  try {
    const doc = hooks.call(STACK_EVIDENCE_DOCUMENT_HOOK, type);
    return isObject(doc) ? doc : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}
