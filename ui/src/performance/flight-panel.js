// The flight recorder panel on the page and the performance trend every
// recorded benchmark, decision and proof card carries: the captures of the
// current benchmark and the local history, the reference store in local
// storage, the trend (memoised until the next task, so one redraw computes
// it once per benchmark), and the panel's buttons.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { obj, isObject, text } from "../core/values.js";
import { sameOllamaModel } from "../models/refs.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { proofBenchmarkFingerprint } from "../journey/rules.js";
import { normalizeOllamaRef } from "../models/refs.js";
import { hardwareDoctorSnapshot } from "../machine/page-facts.js";
import { readBenchmarkHistory, proofEngine } from "../benchmark/store.js";
import {
  FLIGHT_RECORDER_KEY, captureFromBenchmark, parseFlightStore, serializeFlightStore, activeFlightReference, bindingReferences,
  compareFlightRecorderCaptures, withNewReference, withActiveReference, flightRecorderSummary, flightRecorderExportDocument,
  flightRecorderMarkdown, flightRecorderBindingKey,
} from "./flight-rules.js";
import { performanceTrendForBenchmark, noReferenceTrend } from "./episodes.js";
import { flightRecorderView, comparisonTone } from "./flight-view.js";

/** @typedef {import("../types/performance").FlightCapture} FlightCapture */
/** @typedef {import("../types/performance").FlightStore} FlightStore */
/** @typedef {import("../types/performance").PerformanceTrend} PerformanceTrend */

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** @param {readonly import("../types/hooks").HookName[]} names @param {...unknown} args */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

// ---------------------------------------------------------------- memo

// What one redraw reads many times: the parsed store, the doctor's GPU
// source and the trends. Forgotten at the next task and on every write.
/**
 * @typedef {object} FlightMemo
 * @property {FlightStore | null} store
 * @property {string | undefined} gpuSource
 * @property {Map<object, PerformanceTrend>} trends
 * @property {Map<object, FlightCapture | null>} captures
 */
/** @type {FlightMemo | null} */
let memo = null;
/** @returns {FlightMemo} */
function memoTable() {
  if (!memo) {
    memo = { store: null, gpuSource: undefined, trends: new Map(), captures: new Map() };
    platform.later(() => { memo = null; }, 0);
  }
  return memo;
}
export function forgetFlightRecorderMemo() {
  memo = null;
}

/** @returns {FlightStore} */
export function readFlightStore() {
  const table = memoTable();
  if (!table.store) table.store = parseFlightStore(platform.storageGet(FLIGHT_RECORDER_KEY));
  return table.store;
}

/** @param {FlightStore} store */
function writeFlightStore(store) {
  forgetFlightRecorderMemo();
  return platform.storageSet(FLIGHT_RECORDER_KEY, serializeFlightStore(store));
}

function doctorGpuSource() {
  const table = memoTable();
  if (table.gpuSource === undefined) {
    let source = "";
    try {
      source = String(obj(obj(hardwareDoctorSnapshot(state.scan)).gpu).source || "");
    } catch {
      source = "";
    }
    table.gpuSource = source;
  }
  return table.gpuSource;
}

/** @param {unknown} model */
function activeProfile(model) {
  if (!hooks.has(HOOKS.activeAutopilotProfile)) return null;
  try {
    const profile = hooks.call(HOOKS.activeAutopilotProfile, text(model));
    return isObject(profile) ? profile : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}

function releaseProof() {
  if (hooks.has(HOOKS.releaseProof)) {
    try {
      const proof = hooks.call(HOOKS.releaseProof);
      if (isObject(proof)) return proof;
    } catch (error) {
      rethrowUnknownHook(error);
      // Falls back to the build information.
    }
  }
  return isObject(state.appBuildInfo) ? state.appBuildInfo : null;
}

/** @param {unknown} benchmark @returns {FlightCapture | null} */
export function flightRecorderCaptureFromBenchmark(benchmark) {
  if (!isObject(benchmark)) return null;
  const table = memoTable();
  if (table.captures.has(benchmark)) return table.captures.get(benchmark);
  const capture = captureFromBenchmark(benchmark, {
    scan: state.scan,
    now: platform.now(),
    defaultRuntime: (model) => defaultOllamaRuntime(model, modelContext()),
    activeProfile,
    release: releaseProof(),
    doctorGpuSource: doctorGpuSource(),
  });
  table.captures.set(benchmark, capture);
  return capture;
}

function inputModel() {
  const input = /** @type {HTMLInputElement | null} */ (el("benchmarkModelInput"));
  return String(input ? input.value : "").trim() || String(obj(state.benchmark).model || "");
}

// The capture of the first benchmark (current, then history) that succeeded,
// is the model and carries this machine's key.
/** @returns {FlightCapture | null} */
export function flightRecorderCapture(model = inputModel()) {
  const key = obj(state.scan).machine_key;
  if (!key || !model) return null;
  for (const candidate of [state.benchmark, ...readBenchmarkHistory()]) {
    if (!isObject(candidate) || candidate.success !== true || !sameOllamaModel(candidate.model, model)) continue;
    const own = candidate.machine_key || obj(candidate.machine).machine_key;
    if (own !== key) continue;
    const capture = flightRecorderCaptureFromBenchmark(candidate);
    if (capture) return capture;
  }
  return null;
}

/** @returns {import("./episodes.js").TrendEnv} */
function trendEnv() {
  return {
    history: readBenchmarkHistory(),
    scan: state.scan,
    capture: flightRecorderCaptureFromBenchmark,
    fingerprint: (benchmark) => proofBenchmarkFingerprint(benchmark, state.scan, normalizeOllamaRef),
    activeReference: (capture) => activeFlightReference(readFlightStore(), capture),
    investigate: (input) => proofEngine().buildRegressionInvestigation(input),
  };
}

/** @param {unknown} [benchmark] @returns {PerformanceTrend} */
export function trendForBenchmark(benchmark = state.benchmark) {
  if (!isObject(benchmark)) return noReferenceTrend();
  const table = memoTable();
  if (table.trends.has(benchmark)) return table.trends.get(benchmark);
  let trend;
  try {
    trend = performanceTrendForBenchmark(benchmark, trendEnv());
  } catch (error) {
    console.warn(`performance trend: ${platform.errorText(error)}`);
    trend = noReferenceTrend();
  }
  table.trends.set(benchmark, trend);
  return trend;
}

// The benchmark whose trend the panel shows: the one the current capture came from.
/** @param {FlightCapture | null} capture @returns {object | null} */
function currentBenchmarkFor(capture) {
  if (!capture) return null;
  for (const candidate of [state.benchmark, ...readBenchmarkHistory()]) {
    if (isObject(candidate) && flightRecorderCaptureFromBenchmark(candidate) === capture) return candidate;
  }
  return null;
}

export function flightRecorderSnapshot() {
  const current = flightRecorderCapture();
  const store = readFlightStore();
  const reference = current ? activeFlightReference(store, current) : null;
  const comparison = reference && current ? compareFlightRecorderCaptures(reference.capture, current) : null;
  return { current, reference, comparison, store };
}

/** @param {FlightCapture | null} current */
function trendParts(current) {
  const trend = current ? trendForBenchmark(currentBenchmarkFor(current)) : noReferenceTrend();
  const episode = isObject(trend.episode) ? trend.episode : null;
  return { episode, investigation: episode && isObject(episode.investigation) ? episode.investigation : null };
}

export function currentFlightRecorderSummary() {
  const { current, reference, comparison, store } = flightRecorderSnapshot();
  return flightRecorderSummary({ store, current, reference, comparison, investigation: trendParts(current).investigation });
}

export function flightRecorderDocument() {
  const { current, reference, comparison, store } = flightRecorderSnapshot();
  const { episode, investigation } = trendParts(current);
  return flightRecorderExportDocument({ store, current, reference, comparison, episode, investigation, exportedAt: new Date(platform.now()).toISOString() });
}

// ---------------------------------------------------------------- drawing

/** @param {unknown} ms */
const frenchDate = (ms) => (typeof ms === "number" && Number.isFinite(ms) ? new Date(ms).toLocaleString("fr-FR") : "");

export function renderFlightRecorder() {
  const { current, reference, comparison, store } = flightRecorderSnapshot();
  const references = current ? bindingReferences(store, current) : [];
  const activeId = reference ? reference.id : "";
  const save = button("saveFlightReferenceBtn");
  if (save) {
    save.disabled = !current || obj(current.trust).level === "low";
    save.textContent = reference ? "Nouvelle référence" : "Définir la référence";
  }
  const compare = button("compareFlightReferenceBtn");
  if (compare) compare.disabled = !current || !reference;
  const restore = button("restoreFlightReferenceBtn");
  if (restore) restore.disabled = !references.some((ref) => ref.id !== activeId);
  for (const id of ["copyFlightRecorderJsonBtn", "copyFlightRecorderMarkdownBtn"]) {
    const copy = button(id);
    if (copy) copy.disabled = !reference;
  }
  const view = flightRecorderView({
    machineScanned: Boolean(obj(state.scan).machine_key),
    current, reference, comparison, references, activeId,
    investigation: current && reference ? trendParts(current).investigation : null,
    formatDate: frenchDate,
  });
  const label = el("flightRecorderState");
  if (label) label.textContent = view.state;
  const box = el("flightRecorderBox");
  if (box) {
    box.className = view.className;
    box.innerHTML = view.html;
  }
  return view;
}

const AFTER_REFERENCE_PANELS = [
  HOOKS.renderCapabilityPassportPanel, HOOKS.renderReadinessPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel,
];

function afterReferenceChange() {
  redraw([HOOKS.invalidateCapabilityPassport]);
  renderFlightRecorder();
  redraw(AFTER_REFERENCE_PANELS);
}

export function saveFlightRecorderReference() {
  const current = flightRecorderCapture();
  if (!current || obj(current.trust).level === "low" || !(obj(current.metrics).generation_tokens_per_second > 0)) {
    setStatus("Benchmark Ollama API réussi requis avant de définir la référence", "warn");
    return false;
  }
  const store = withNewReference(readFlightStore(), current, platform.now());
  if (!writeFlightStore(store)) {
    setStatus("Impossible d'enregistrer la référence locale", "bad");
    return false;
  }
  afterReferenceChange();
  setStatus("Référence Flight Recorder enregistrée localement", "ok");
  return true;
}

/** @param {unknown} id */
export function activateFlightRecorderReference(id) {
  const current = flightRecorderCapture();
  const store = readFlightStore();
  const reference = store.references.find((ref) => ref.id === id);
  if (!current || !reference || flightRecorderBindingKey(reference.capture) !== flightRecorderBindingKey(current)) {
    setStatus("Cette référence ne correspond pas à la machine et au modèle actifs", "warn");
    return false;
  }
  writeFlightStore(withActiveReference(store, current, reference.id));
  afterReferenceChange();
  setStatus("Référence Flight Recorder réactivée", "ok");
  return true;
}

export function restorePreviousFlightRecorderReference() {
  const current = flightRecorderCapture();
  const store = readFlightStore();
  const active = current ? activeFlightReference(store, current) : null;
  const previous = current ? bindingReferences(store, current).find((ref) => ref.id !== (active ? active.id : "")) : null;
  if (!previous) {
    setStatus("Aucune ancienne référence disponible", "warn");
    return false;
  }
  return activateFlightRecorderReference(previous.id);
}

export function compareCurrentFlightRecorder() {
  const { current, reference, comparison } = flightRecorderSnapshot();
  if (!current || !reference) {
    setStatus("Référence et benchmark actuel requis pour comparer", "warn");
    return null;
  }
  renderFlightRecorder();
  redraw([HOOKS.renderReadinessPanel, HOOKS.renderStrategyBridgePanel]);
  const tone = comparisonTone(comparison);
  setStatus(comparison.comparable ? comparison.headline : "Comparaison informative : conditions différentes", tone === "bad" ? "bad" : (tone === "warn" ? "warn" : "ok"));
  return comparison;
}

export async function copyFlightRecorderJson() {
  await platform.copyText(JSON.stringify(flightRecorderDocument(), null, 2));
  setStatus("Flight Recorder JSON copié", "ok");
}

export async function copyFlightRecorderMarkdown() {
  await platform.copyText(flightRecorderMarkdown(flightRecorderDocument()));
  setStatus("Flight Recorder Markdown copié", "ok");
}

/** @param {Promise<unknown>} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

/** @param {import("../types/hooks").PageElements} elements */
function wireFlightRecorder(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  el("saveFlightReferenceBtn")?.addEventListener("click", () => saveFlightRecorderReference());
  el("compareFlightReferenceBtn")?.addEventListener("click", () => compareCurrentFlightRecorder());
  el("restoreFlightReferenceBtn")?.addEventListener("click", () => restorePreviousFlightRecorderReference());
  el("copyFlightRecorderJsonBtn")?.addEventListener("click", () => quiet(copyFlightRecorderJson()));
  el("copyFlightRecorderMarkdownBtn")?.addEventListener("click", () => quiet(copyFlightRecorderMarkdown()));
}

hooks.register(HOOKS.wireFlightRecorder, (elements) => wireFlightRecorder(elements));
hooks.register(HOOKS.renderFlightRecorder, () => renderFlightRecorder());
hooks.register(HOOKS.performanceTrendForBenchmark, (/** @type {unknown} */ benchmark) => trendForBenchmark(benchmark === undefined ? state.benchmark : benchmark));
hooks.register(HOOKS.clickFlightReference, (/** @type {{ value?: string } | null} */ match) => activateFlightRecorderReference(match && match.value));
hooks.register(HOOKS.flightRecorderSummary, () => currentFlightRecorderSummary());
hooks.register(HOOKS.flightRecorderSnapshot, () => {
  const { current, reference, comparison } = flightRecorderSnapshot();
  return { current, reference, comparison };
});
hooks.register(HOOKS.flightRecorderExportDocument, () => flightRecorderDocument());
hooks.register(HOOKS.forgetFlightRecorderMemo, () => forgetFlightRecorderMemo());
