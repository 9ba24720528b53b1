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
export function storedRun(key) {
  const raw = platform.storageGet(key);
  if (!raw) return null;
  try {
    const value = JSON.parse(raw);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const objectOrNull = (value) => (value && typeof value === "object" ? value : null);

function releaseProof() {
  const proof = hookOr(HOOKS.releaseProof, null);
  if (proof && typeof proof === "object") return proof;
  return state.appBuildInfo && typeof state.appBuildInfo === "object" ? state.appBuildInfo : null;
}

function benchmarkHistory() {
  const history = hookOr(HOOKS.benchmarkHistory, []);
  return Array.isArray(history) ? history : [];
}

// Everything the passport's revision and document read, at this moment.
export function passportSources({ withReport = true } = {}) {
  const scan = state.scan || null;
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
    autopilot: objectOrNull(hookOr(SOURCE_HOOKS.modelAutopilotSnapshot, null)),
    flightRecorder: objectOrNull(hookOr(SOURCE_HOOKS.flightRecorderSummary, null)),
    twin: objectOrNull(hookOr(HOOKS.digitalTwinSummary, null)),
    privateWorkload: objectOrNull(hookOr(SOURCE_HOOKS.privateWorkloadPackSummary, null)),
    installPreflight: objectOrNull(hookOr(SOURCE_HOOKS.installSafetyPreflightSummary, null)),
    recommendationRun: storedRun(RECOMMENDATION_RUN_KEY),
    arenaRun: storedRun(ARENA_RUN_KEY),
    modelLabel: (model) => installedModelLabel(model),
    websiteOrigin: WEBSITE_ORIGIN,
    nowMs: platform.now(),
  };
  if (!withReport) return src;
  const ctx = modelContext();
  return Object.assign(src, {
    report: objectOrNull(hookOr(SOURCE_HOOKS.readinessReport, null)),
    doctor: scan ? objectOrNull(hookOr(HOOKS.hardwareDoctorSnapshot, null, scan)) : null,
    gpuDiagnostic: page.gpuDiagnostic && typeof page.gpuDiagnostic.snapshot === "function" ? page.gpuDiagnostic.snapshot() : null,
    runtimeReadiness: runtimeReadinessState("qwen3:0.6b", ctx),
    runtimeEvidence: (model) => hookOr(HOOKS.doctorRuntimeEvidence, null, scan, model),
    usableRuntime: scan ? hasUsableOllamaRuntime(scan) : false,
    gpuLabel: scan ? gpuDisplayLabel(scan) : "",
  });
}

// Everything the Corvessa Desk profile reads, at this moment.
/** @returns {import("../types/documents").CorvessaSources} */
export function corvessaSources(passportSummary) {
  const scan = state.scan || null;
  const ctx = modelContext();
  const arenaRun = storedRun(ARENA_RUN_KEY);
  const winners = arenaRun ? objectOrNull(hookOr(SOURCE_HOOKS.arenaWinners, null, arenaRun)) : null;
  const pool = hookOr(SOURCE_HOOKS.arenaCandidatePool, []);
  const candidates = (Array.isArray(pool) ? pool : []).slice(0, 6).map((entry, index) => ({
    name: modelTitle(entry),
    ollama: actionableOllamaRef(entry, ctx) || "",
    role: String(hookOr(SOURCE_HOOKS.arenaRole, "", entry, index) || ""),
    reason: typeof ctx.modelLine === "function" ? ctx.modelLine(entry) : "",
  }));
  const benchmark = successfulBenchmarkFor("qwen3:0.6b", ctx);
  const preferred = preferredModelCommand(ctx.models, ctx);
  const activeProfile = objectOrNull(hookOr(HOOKS.activeAutopilotProfile, null));
  return {
    scan,
    usableRuntime: scan ? hasUsableOllamaRuntime(scan) : false,
    runtimeKey: scan ? defaultOllamaRuntime("", ctx) : "native",
    runtimeLabel: scan ? ollamaRuntimeLabel(scan) : "Ollama non détecté",
    modelLabel: (model) => installedModelLabel(model),
    candidates,
    arenaRun,
    winners,
    recommendation: objectOrNull(hookOr(SOURCE_HOOKS.recommendationReportSnapshot, null)),
    preferredRef: preferred && typeof preferred === "object" ? String(preferred.ref || preferred.model || "") : String(preferred || ""),
    autopilot: objectOrNull(hookOr(SOURCE_HOOKS.modelAutopilotSnapshot, null)),
    activeProfile,
    measuredDecision: benchmark ? objectOrNull(hookOr(HOOKS.measuredDecision, null, benchmark)) : null,
    flightRecorder: objectOrNull(hookOr(SOURCE_HOOKS.flightRecorderSummary, null)),
    twin: objectOrNull(hookOr(HOOKS.digitalTwinSummary, null)),
    passportSummary,
    bridgeSummary: objectOrNull(hookOr(SOURCE_HOOKS.localCapabilityBridgeSummary, null)),
    benchmark,
    driverIntelligence: scan ? objectOrNull(hookOr(HOOKS.runtimeDriverIntelligence, null, scan)) : null,
    websiteOrigin: WEBSITE_ORIGIN,
    nowMs: platform.now(),
  };
}
