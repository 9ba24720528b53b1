// The page's link to what the benchmark rules read: the proof engine and
// the page state as one `env` (see evidence.js), and the local history kept
// in the web view's local storage, parsed once per change.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { page } from "../app/startup.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { benchmarkMatchesCurrentMachine } from "../journey/rules.js";
import { hardwareDoctorSnapshot } from "../machine/page-facts.js";
import { createBenchmarkProofEngine } from "../proof/engine.js";
import { BENCHMARK_HISTORY_KEY, parseBenchmarkHistory } from "./history.js";
import { sameModelPreflightSummary, noReferenceTrend } from "./evidence.js";

/** @typedef {import("../types/documents").BenchmarkHistoryEntry} BenchmarkHistoryEntry */
/** @typedef {import("../types/benchmark").BenchmarkProofEngine} BenchmarkProofEngine */

// The install safety decision on record is the model panels' (null before one).
const state = /** @type {typeof pageState & { installSafetyPreflight?: unknown }} */ (pageState);

// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

/** @type {BenchmarkProofEngine | null} */
let fallbackEngine = null;

// The engine the page was given (its own script's global); the same rules
// bundled here stand in only where no page has started (tests of modules).
/** @returns {BenchmarkProofEngine} */
export function proofEngine() {
  const given = page.globals && page.globals.benchmarkProofEngine;
  if (given && typeof given.buildBenchmarkProtocol === "function") return given;
  fallbackEngine ||= createBenchmarkProofEngine();
  return fallbackEngine;
}

// A hook's answer, or the fallback when nothing is registered, the hook
// throws or answers undefined.
/**
 * @template {import("../types/hooks").HookName} N
 * @template F
 * @param {N} name
 * @param {F} fallback
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | F}
 */
function hookOr(name, fallback, ...args) {
  if (!hooks.has(name)) return fallback;
  try {
    const value = hooks.call(name, ...args);
    return value === undefined ? fallback : value;
  } catch (error) {
    rethrowUnknownHook(error);
    return fallback;
  }
}

/** @param {unknown} [benchmark] @returns {object} */
export function performanceTrendForBenchmark(benchmark = state.benchmark) {
  const trend = hookOr(HOOKS.performanceTrendForBenchmark, NONE, benchmark);
  return trend && typeof trend === "object" ? trend : noReferenceTrend();
}

// The release proof of the running build, else the build information.
/** @returns {object | null} */
function releaseProof() {
  const proof = hookOr(HOOKS.releaseProof, NONE);
  if (proof && typeof proof === "object") return proof;
  return state.appBuildInfo && typeof state.appBuildInfo === "object" ? state.appBuildInfo : null;
}

/** @returns {import("../types/benchmark").BenchmarkProofEnv} */
export function proofEnv() {
  const scan = state.scan || null;
  /** @type {import("../types/documents").HardwareDoctorSnapshot | null | undefined} */
  let doctor;
  return {
    engine: proofEngine(),
    scan,
    // Built on first use only: most reads of the proof documents never need it.
    get doctor() {
      if (doctor === undefined) doctor = scan ? hardwareDoctorSnapshot(scan) : null;
      return doctor;
    },
    preflight: (/** @type {unknown} */ model) => sameModelPreflightSummary(state.installSafetyPreflight, scan, model),
    release: releaseProof(),
    trend: (/** @type {unknown} */ benchmark) => performanceTrendForBenchmark(benchmark),
    shareUrl: state.lastShareReportUrl || "",
    sha256Hex: (/** @type {unknown} */ value) => platform.sha256Hex(value),
    defaultRuntime: (/** @type {unknown} */ model) => defaultOllamaRuntime(model, modelContext()),
    machineMatches: (/** @type {unknown} */ benchmark) => benchmarkMatchesCurrentMachine(benchmark, scan),
    now: platform.now(),
  };
}

// ---------------------------------------------------------------- history

// The parsed list, read from storage once; every later write of this page
// goes through storeBenchmarkHistory, so redraws never parse it again.
//
// Writing 80 entries to local storage takes far longer than a frame, so the
// write waits until the frame that shows the new entry is painted; writes
// made in between are coalesced into the last list, and a page that is being
// left writes at once. A write the web view refuses (storage full) keeps the
// list in memory for this session and is reported to the refusal handler.
/** @type {BenchmarkHistoryEntry[] | null} */
let cached = null;
/** @type {BenchmarkHistoryEntry[] | null} */
let pending = null;
let scheduled = false;
let onRefused = () => {};
let unloadHooked = false;

// The stored list is only ever written here, with the entries
// benchmarkHistoryEntry builds (an entry of an older version may lack members).
/** @returns {BenchmarkHistoryEntry[]} */
export function readBenchmarkHistory() {
  if (cached === null) {
    cached = /** @type {BenchmarkHistoryEntry[]} */ (/** @type {unknown} */ (parseBenchmarkHistory(platform.storageGet(BENCHMARK_HISTORY_KEY))));
  }
  return cached.slice();
}

/** @param {unknown} fn */
export function setHistoryWriteRefusedHandler(fn) {
  onRefused = typeof fn === "function" ? /** @type {() => void} */ (fn) : () => {};
}

// Writes the pending list now; true when the web view kept it (or nothing
// was pending).
export function flushBenchmarkHistory() {
  if (pending === null) return true;
  const list = pending;
  pending = null;
  const kept = platform.storageSet(BENCHMARK_HISTORY_KEY, JSON.stringify(list));
  if (!kept) onRefused();
  return kept;
}

/** @param {BenchmarkHistoryEntry[]} list */
export function storeBenchmarkHistory(list) {
  cached = list.slice();
  pending = cached;
  if (!unloadHooked) {
    unloadHooked = true;
    platform.onPageHide(() => flushBenchmarkHistory());
  }
  if (scheduled) return;
  scheduled = true;
  platform.nextFrame(() => platform.later(() => {
    scheduled = false;
    flushBenchmarkHistory();
  }, 0));
}

// Forgets the parsed list (the next read parses the stored text again).
export function forgetBenchmarkHistoryCache() {
  cached = null;
}
