// The page's working state: the current result of every feature, in memory
// only. Features that keep something across launches write it to local
// storage under their own key; nothing here is persisted as such.
import { isObject } from "./values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/**
 * The scan the page holds: the native scan (or the demo's, of the same shape),
 * with the time the page observed it.
 * @typedef {import("../types/native").MachineScanAnswer & { observed_at_ms?: number } & JsonObject} ScanState
 */

export const state = {
  /** @type {ScanState | null} */ scan: null,
  /** @type {JsonObject | null} */ compatibility: null,
  /** @type {import("../types/models").BenchmarkRun | null} */ benchmark: null,
  analysisError: "",
  /** @type {import("../types/release").AppBuildInfo | null} */ appBuildInfo: null,
  /** @type {JsonObject | null} */ desktopManifest: null,
  /** @type {unknown} */ contentSignals: null,
  installingModels: {},
  /** @type {unknown[]} */ optimisticInstalledModels: [],
  /** @type {import("../types/native").LocalSnapshot[]} */ localSnapshots: [],
  // The account link the benchmark synchronisation and the proof card read
  // (reset by a new scan).
  /** @type {number | null} */ lastSyncedMachineId: null,
  // The account machine this PC was synchronised as; lastSyncedMachineId may
  // since name another machine of the account, picked in its list.
  /** @type {number | null} */ thisPcMachineId: null,
  lastSyncedBenchmarkFingerprint: "",
  lastShareReportUrl: "",
  // What the person did with the proof, in memory only: copied, kept in the
  // account, shared, and the fingerprint of the benchmark it was done with.
  readinessProof: { copied: false, savedAccount: false, shared: false, benchmarkFingerprint: "" },
};

// Busy flags and last error texts of single-run features live beside the state.
export const busy = {
  primaryAnalysisBusy: false,
  benchmarkBusy: false,
  arenaBusy: false,
};

// What the page keeps as its scan and its benchmark: an object from the native
// command, the demo, or a snapshot the page saved itself (each member is
// narrowed where it is read), anything else as nothing.
/** @param {unknown} value @returns {ScanState | null} */
export function keptScan(value) {
  return isObject(value) ? /** @type {ScanState} */ (/** @type {unknown} */ (value)) : null;
}
/** @param {unknown} value @returns {import("../types/models").BenchmarkRun | null} */
export function keptBenchmark(value) {
  return isObject(value) ? value : null;
}
