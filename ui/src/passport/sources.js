// What the capability passport and the Corvessa Desk profile read of the
// page, gathered in one place. State owned by panels built elsewhere is read
// through named hooks; a hook that no panel has registered yet reads as
// absent (nothing measured, nothing prepared).
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { WEBSITE_ORIGIN } from "../core/constants.js";
import * as platform from "../platform/platform.js";
import { page } from "../app/startup.js";
import { modelContext } from "../models/context.js";
import { installedModelLabel } from "../models/refs.js";
import { hasUsableOllamaRuntime, defaultOllamaRuntime, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { runtimeReadinessState } from "../models/readiness.js";
import { successfulBenchmarkFor } from "../models/benchmarks.js";
import { preferredModelCommand } from "../models/recommendation.js";
import { modelTitle, actionableOllamaRef } from "../models/entries.js";
import { gpuDisplayLabel } from "../machine/labels.js";
import { currentImageReadinessSummary, currentImageRuntimeProbeSummary } from "../image/readiness-panel.js";
import { currentImageBenchmarkRunSummary } from "../image/benchmark-panel.js";
import { currentImageModelLibrarySnapshot } from "../image/library-panel.js";
import { obj, objectOrNull, str } from "../core/values.js";

/** @typedef {import("../types/hooks").HookName} HookName */
/** @typedef {import("../types/values").JsonObject} JsonObject */

// Hooks of panels built elsewhere that these documents read.
export const SOURCE_HOOKS = Object.freeze({
  readinessReport: HOOKS.readinessReport,
  modelAutopilotSnapshot: HOOKS.modelAutopilotSnapshot,
  flightRecorderSummary: HOOKS.flightRecorderSummary,
  privateWorkloadPackSummary: HOOKS.privateWorkloadPackSummary,
  installSafetyPreflightSummary: HOOKS.installSafetyPreflightSummary,
  arenaCandidatePool: HOOKS.arenaCandidatePool,
  arenaRole: HOOKS.arenaRole,
  arenaWinners: HOOKS.arenaWinners,
  recommendationReportSnapshot: HOOKS.recommendationReportSnapshot,
  localCapabilityBridgeSummary: HOOKS.localCapabilityBridgeSummary,
  localCapabilityBridgeRunning: HOOKS.localCapabilityBridgeRunning,
  stopLocalCapabilityBridgeRuntime: HOOKS.stopLocalCapabilityBridgeRuntime,
  stopLocalActionLaneRuntime: HOOKS.stopLocalActionLaneRuntime,
  forgetProofExportReceipt: HOOKS.forgetProofExportReceipt,
  renderLocalCapabilityBridge: HOOKS.renderLocalCapabilityBridge,
  renderLocalActionLane: HOOKS.renderLocalActionLane,
  renderProofExport: HOOKS.renderEvidenceLedger,
});

export const ARENA_RUN_KEY = "veltrano.localTorvane.lastArenaRun.v1";
export const RECOMMENDATION_RUN_KEY = "veltrano.localTorvane.recommendationRun.v2";

/**
 * A hook's answer, or the fallback when no panel registered it, it answered
 * undefined or it threw.
 * @template {HookName} N
 * @template F
 * @param {N} name
 * @param {F} fallback
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | F}
 */
export function hookOr(name, fallback, ...args) {
  if (!hooks.has(name)) return fallback;
  try {
    const value = hooks.call(name, ...args);
    return value === undefined ? fallback : value;
  } catch (error) {
    rethrowUnknownHook(error);
    return fallback;
  }
}

// A stored run: a JSON object, or null when absent or unreadable.
/** @param {string} key @returns {JsonObject | null} */
export function storedRun(key) {
  const raw = platform.storageGet(key);
  if (!raw) return null;
  try {
    return objectOrNull(/** @type {unknown} */ (JSON.parse(raw)));
  } catch {
    return null;
  }
}

// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

/** @returns {import("../types/release").ReleaseProof | import("../types/release").AppBuildInfo | null} */
function releaseProof() {
  const proof = hookOr(HOOKS.releaseProof, NONE);
  if (proof && typeof proof === "object") return proof;
  return state.appBuildInfo && typeof state.appBuildInfo === "object" ? state.appBuildInfo : null;
}

/** @returns {import("../types/documents").BenchmarkHistoryEntry[]} */
function benchmarkHistory() {
  const history = hookOr(HOOKS.benchmarkHistory, []);
  return Array.isArray(history) ? history : [];
}

// The autopilot profile active for the model the autopilot snapshot is about
// (the campaign's model, else the benchmark input's), or null: the profile a
// shared document says is active is the one its autopilot block shows.
/** @param {unknown} snapshot @returns {import("../types/performance").AutopilotActiveProfile | null} */
export function activeAutopilotProfileFor(snapshot) {
  const model = str(obj(snapshot).model);
  return model ? hookOr(HOOKS.activeAutopilotProfile, NONE, model) : null;
}

/**
 * Everything the passport's revision and document read, at this moment.
 * @overload
 * @param {{ withReport: false }} options
 * @returns {import("../types/passport").PassportRevisionSources}
 */
/**
 * @overload
 * @param {{ withReport?: true }} [options]
 * @returns {import("../types/passport").PassportSources}
 */
/**
 * @param {{ withReport?: boolean }} [options]
 * @returns {import("../types/passport").PassportRevisionSources | import("../types/passport").PassportSources}
 */
export function passportSources({ withReport = true } = {}) {
  /** @type {unknown} */
  const scan = state.scan || null;
  /** @type {import("../types/passport").PassportRevisionSources} */
  const src = {
    scan,
    release: releaseProof(),
    history: benchmarkHistory(),
    benchmark: state.benchmark || null,
    image: {
      readiness: currentImageReadinessSummary(),
      probe: currentImageRuntimeProbeSummary(),
      benchmark: currentImageBenchmarkRunSummary(),
      library: currentImageModelLibrarySnapshot(),
    },
    autopilot: objectOrNull(hookOr(SOURCE_HOOKS.modelAutopilotSnapshot, NONE)),
    flightRecorder: objectOrNull(hookOr(SOURCE_HOOKS.flightRecorderSummary, NONE)),
    twin: objectOrNull(hookOr(HOOKS.digitalTwinSummary, NONE)),
    privateWorkload: objectOrNull(hookOr(SOURCE_HOOKS.privateWorkloadPackSummary, NONE)),
    installPreflight: objectOrNull(hookOr(SOURCE_HOOKS.installSafetyPreflightSummary, NONE)),
    recommendationRun: storedRun(RECOMMENDATION_RUN_KEY),
    arenaRun: storedRun(ARENA_RUN_KEY),
    modelLabel: (model) => installedModelLabel(model),
    websiteOrigin: WEBSITE_ORIGIN,
    nowMs: platform.now(),
  };
  if (!withReport) return src;
  const ctx = modelContext();
  /** @type {Omit<import("../types/passport").PassportSources, keyof import("../types/passport").PassportRevisionSources>} */
  const more = {
    report: objectOrNull(hookOr(SOURCE_HOOKS.readinessReport, NONE)),
    doctor: scan ? objectOrNull(hookOr(HOOKS.hardwareDoctorSnapshot, NONE, scan)) : null,
    gpuDiagnostic: page.gpuDiagnostic && typeof page.gpuDiagnostic.snapshot === "function" ? objectOrNull(page.gpuDiagnostic.snapshot()) : null,
    runtimeReadiness: runtimeReadinessState("qwen3:0.6b", ctx),
    runtimeEvidence: (model) => hookOr(HOOKS.doctorRuntimeEvidence, NONE, scan, model),
    usableRuntime: scan ? hasUsableOllamaRuntime(scan) : false,
    gpuLabel: scan ? gpuDisplayLabel(scan) : "",
  };
  return Object.assign(src, more);
}

// Everything the Corvessa Desk profile reads, at this moment.
/**
 * @param {import("../types/passport").CapabilityPassportSummary | null} passportSummary
 * @returns {import("../types/documents").CorvessaSources}
 */
export function corvessaSources(passportSummary) {
  const scan = state.scan || null;
  const ctx = modelContext();
  // Stored by the arena panel as its run record.
  const arenaRun = /** @type {import("../types/documents").ArenaRun | null} */ (/** @type {unknown} */ (storedRun(ARENA_RUN_KEY)));
  const winners = arenaRun ? objectOrNull(hookOr(SOURCE_HOOKS.arenaWinners, NONE)) : null;
  const pool = hookOr(SOURCE_HOOKS.arenaCandidatePool, []);
  const candidates = (Array.isArray(pool) ? pool : []).slice(0, 6).map((entry, index) => ({
    name: modelTitle(entry),
    ollama: actionableOllamaRef(entry, ctx) || "",
    role: String(hookOr(SOURCE_HOOKS.arenaRole, "", entry, index) || ""),
    reason: typeof ctx.modelLine === "function" ? ctx.modelLine(entry) : "",
  }));
  const benchmark = successfulBenchmarkFor("qwen3:0.6b", ctx);
  const preferred = preferredModelCommand(ctx.models, ctx);
  const autopilot = objectOrNull(hookOr(SOURCE_HOOKS.modelAutopilotSnapshot, NONE));
  return {
    scan,
    usableRuntime: scan ? hasUsableOllamaRuntime(scan) : false,
    runtimeKey: scan ? defaultOllamaRuntime("", ctx) : "native",
    runtimeLabel: scan ? ollamaRuntimeLabel(scan) : "Ollama non détecté",
    modelLabel: (model) => installedModelLabel(model),
    candidates,
    arenaRun,
    winners,
    recommendation: objectOrNull(hookOr(SOURCE_HOOKS.recommendationReportSnapshot, NONE)),
    preferredRef: preferred ? str(preferred.ref) : "",
    autopilot,
    activeProfile: activeAutopilotProfileFor(autopilot),
    measuredDecision: benchmark ? objectOrNull(hookOr(HOOKS.measuredDecision, NONE, benchmark)) : null,
    flightRecorder: objectOrNull(hookOr(SOURCE_HOOKS.flightRecorderSummary, NONE)),
    twin: objectOrNull(hookOr(HOOKS.digitalTwinSummary, NONE)),
    passportSummary,
    bridgeSummary: objectOrNull(hookOr(SOURCE_HOOKS.localCapabilityBridgeSummary, NONE)),
    benchmark,
    driverIntelligence: scan ? objectOrNull(hookOr(HOOKS.runtimeDriverIntelligence, NONE, scan)) : null,
    websiteOrigin: WEBSITE_ORIGIN,
    nowMs: platform.now(),
  };
}
