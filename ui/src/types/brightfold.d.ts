// What the Brightfold panels (brightfold/) keep in the page's working state.
// Each held native answer passed its exact rule (brightfold/rules.js) before
// it was kept; its members are read through those rules. Read by the type
// checker only.
import type { JsonObject } from "./values";

/** brightfold/panel.js */
export interface BrightfoldState {
  /** The accepted compile result, with its experiment. */
  brightfold: JsonObject | null;
  /** The hidden suite status (with its receipt when one exists). */
  brightfoldHiddenSuite: JsonObject | null;
  /** The worker sandbox status (with its receipt when one exists). */
  brightfoldWorkerSandbox: JsonObject | null;
  brightfoldIsolation: JsonObject | null;
  brightfoldRuntime: JsonObject | null;
  brightfoldReferencePilot: JsonObject | null;
  brightfoldOllamaCandidate: JsonObject | null;
}

/** brightfold/arena-panel.js */
export interface DorudevirArenaState {
  /** The accepted Codex pilot result. */
  dorudevirArena: import("./documents").DorudevirArenaResult | null;
  /** The accepted human review of that result. */
  dorudevirHumanReview: JsonObject | null;
}
