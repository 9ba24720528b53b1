// The current upgrade simulation run of the page and what other panels read
// of it: the summary bound to the scanned machine and whether it suppresses
// purchase advice.
//
// The run is tied to the scan and verdict it was computed from. Whoever asks
// after a new scan or a new verdict gets a run rebuilt from the current
// controls first, so the upgrade list, the buying guides, the action plan and
// the simulation panel always read the same decision.
import { state } from "../core/state.js";
import * as platform from "../platform/platform.js";
import { verdictRecord, modelContext } from "../models/context.js";
import { hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { STARTER_MODEL_REF } from "../models/refs.js";
import { modelTitle } from "../models/entries.js";
import { gpuDisplayLabel, motherboardLabel } from "../machine/labels.js";
import {
  computeDigitalTwinRun, digitalTwinSummaryOf, defaultDigitalTwinDraft, normalizeDigitalTwinDraft,
} from "./twin-rules.js";

/** @typedef {import("../types/documents").DigitalTwinRun} DigitalTwinRun */

const holder = {
  /** @type {DigitalTwinRun | null} */
  run: null,
  // The scan and verdict the run was computed from (compared by identity).
  /** @type {unknown} */
  scan: undefined,
  /** @type {unknown} */
  compatibility: undefined,
  // Reads the draft from the panel's controls once the panel is wired.
  /** @type {() => unknown} */
  draftSource: () => defaultDigitalTwinDraft(),
};

/** @param {unknown} fn */
export function setDigitalTwinDraftSource(fn) {
  holder.draftSource = typeof fn === "function" ? /** @type {() => unknown} */ (fn) : () => defaultDigitalTwinDraft();
}

export function currentDigitalTwinDraft() {
  return normalizeDigitalTwinDraft(holder.draftSource());
}

export function currentMachineKey() {
  const key = state.scan && typeof state.scan.machine_key === "string" ? state.scan.machine_key.trim() : "";
  return key;
}

// The test model of the prepare flow has a successful benchmark.
export function testModelProven() {
  return hasSuccessfulBenchmarkFor(STARTER_MODEL_REF, modelContext());
}

export function currentRecord() {
  return state.compatibility ? verdictRecord(state.compatibility) : null;
}

// Builds the run from a draft (default: the controls) and a record (default:
// the current verdict record), keeps it and returns it (null without a
// scanned machine key).
/**
 * @param {unknown} [draft]
 * @param {unknown} [record]
 * @returns {DigitalTwinRun | null}
 */
export function rebuildDigitalTwinRun(draft = currentDigitalTwinDraft(), record = currentRecord()) {
  const scan = state.scan || null;
  const run = computeDigitalTwinRun({
    draft,
    scan,
    record,
    labels: scan ? { gpuDisplayLabel: gpuDisplayLabel(scan), motherboardLabel: motherboardLabel(scan) } : {},
    release: state.appBuildInfo,
    manifest: state.desktopManifest,
    testModelProven: testModelProven(),
    generatedAt: new Date(platform.now()).toISOString(),
  });
  holder.run = run;
  holder.scan = state.scan;
  holder.compatibility = state.compatibility;
  return run;
}

export function dropDigitalTwinRun() {
  holder.run = null;
  holder.scan = undefined;
  holder.compatibility = undefined;
}

// The run as it stands, without rebuilding.
/** @returns {DigitalTwinRun | null} */
export function storedDigitalTwinRun() {
  return holder.run;
}

// The run for the current scan and verdict, rebuilt from the controls when
// the scan or the verdict changed since it was computed.
/** @returns {DigitalTwinRun | null} */
export function ensureDigitalTwinRun() {
  if (holder.run && holder.scan === state.scan && holder.compatibility === state.compatibility) return holder.run;
  if (!state.scan) {
    dropDigitalTwinRun();
    return null;
  }
  return rebuildDigitalTwinRun();
}

/** @returns {import("../types/documents").DigitalTwinSummary | null} */
export function digitalTwinSummary() {
  return digitalTwinSummaryOf(ensureDigitalTwinRun(), currentMachineKey(), modelTitle);
}

// The compatibility statement of the run held for the scanned machine ("" when
// none): the summary carries the counts only, the printed report says it.
export function digitalTwinStatement() {
  const run = ensureDigitalTwinRun();
  const key = currentMachineKey();
  return run && key && run.binding.machine_key === key ? run.compatibility.statement : "";
}

export function digitalTwinSuppressesPurchases() {
  return digitalTwinSummary()?.decision?.key === "no_buy";
}
