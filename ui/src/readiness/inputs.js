// What the readiness report, the prepare flow, the recipe and the field test
// read from the page: gathered here from the state and from named hooks of
// the panels that own each piece (a hook that nothing registered yet counts
// as absent). Rebuilt on every call; nothing is kept.
import { state as pageState } from "../core/state.js";
import { objectOrNull as obj, list } from "../core/values.js";
import { HOOKS } from "../app/hook-names.js";
import { WEBSITE_ORIGIN } from "../core/constants.js";
import * as platform from "../platform/platform.js";
import { hookValue } from "../journey/facts.js";
import { modelContext, verdictRecord } from "../models/context.js";
import { isOllamaModelInstalledInScan, sameOllamaModel, scanInstalledModels } from "../models/refs.js";
import { successfulBenchmarkFor, hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel, runtimeOllama, ollamaRuntimeCommandLabel } from "../models/runtime-rules.js";
import { recommendedModelState } from "../models/recommendation.js";
import { runtimeReadinessState } from "../models/readiness.js";
import { memoryDisplayLabel } from "../models/format.js";
import { actionableOllamaRef, modelTitle } from "../models/entries.js";
import { installSafetyPreflightSummary } from "../models/install-preflight.js";
import { gpuDisplayLabel } from "../machine/labels.js";
import { runtimeDriverIntelligence, hardwareDoctorSnapshot } from "../machine/page-facts.js";
import { hardwareDoctorSummaryLines } from "../machine/doctor.js";
import {
  recordScore, verdictLine, extractModels, compatibilityUpgradesForCurrentDecision, buildBuyingLinks, fallbackVerdict,
} from "../verdict/record.js";
import { digitalTwinSummary, digitalTwinSuppressesPurchases } from "../twin/twin-state.js";
import { readinessBenchmark } from "../benchmark/proof-actions.js";
import { bottleneckForBenchmark } from "../benchmark/evidence.js";
import { proofCardDraft, measuredDecisionForBenchmark } from "../benchmark/proof-card.js";
import { proofEnv } from "../benchmark/store.js";
import { releaseProof as buildReleaseProof } from "../release/proof.js";
import { TEST_MODEL, benchmarkSpeedFor, prepareFlowState } from "./flow.js";
import { buildReadinessReport, arenaSummaryFrom } from "./report.js";
import { arenaDisplayScore } from "../arena/objective.js";
// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

// Hooks of panels built elsewhere (Arena, chat, prompt tool, passport,
// bridge, recommendation, private tests, autopilot, flight recorder, image
// generation), read through the hooks those panels register.
export const READ_HOOKS = Object.freeze({
  lastArenaRun: HOOKS.readArenaRun,
  arenaWinners: HOOKS.arenaWinners,
  arenaDisplayScore: HOOKS.arenaDisplayScore,
  lastChatSucceeded: HOOKS.lastChatSucceeded,
  quillmarkResult: HOOKS.currentQuillmarkResult,
  capabilityPassportSummary: HOOKS.capabilityPassportSummary,
  localCapabilityBridgeSummary: HOOKS.localCapabilityBridgeSummary,
  recommendationReportSnapshot: HOOKS.recommendationReportSnapshot,
  privateWorkloadSummary: HOOKS.privateWorkloadPackSummary,
  modelAutopilotSnapshot: HOOKS.modelAutopilotSnapshot,
  flightRecorderSummary: HOOKS.flightRecorderSummary,
  gpuDiagnosticSnapshot: HOOKS.gpuDiagnosticSnapshot,
  imageReadinessSummary: HOOKS.imageReadinessSummary,
  imageRuntimeProbeSummary: HOOKS.imageRuntimeProbeSummary,
  imageBenchmarkSummary: HOOKS.imageBenchmarkRunSummary,
  imageModelLibrarySummary: HOOKS.imageModelLibraryReportSnapshot,
  activationSnapshot: HOOKS.activationFunnelSnapshot,
  lastSyncedMachineId: HOOKS.lastSyncedMachineId,
});

// The report's own text and time are the readiness panel's (panel.js); the
// release document and the install preflight are their panels'.
const state = /** @type {typeof pageState & Partial<import("../types/readiness").ReadinessState>
  & { release?: unknown, installSafetyPreflight?: unknown }} */ (pageState);

export function syncedMachineId() {
  return state.lastSyncedMachineId ?? null;
}

export function shareUrl() {
  return String(state.lastShareReportUrl || "");
}

/** @returns {import("../types/release").ReleaseProof} */
export function currentReleaseProof() {
  const hooked = hookValue(HOOKS.releaseProof, NONE);
  if (hooked) return hooked;
  return buildReleaseProof({ build: state.appBuildInfo, manifest: state.desktopManifest, release: state.release || null });
}

export function finalReportReady() {
  return Number(state.reportGeneratedAt) > 0 && String(state.markdown || "").trim() !== "";
}

export function arenaRun() {
  return obj(hookValue(READ_HOOKS.lastArenaRun, NONE));
}

export function arenaSummary() {
  const run = arenaRun();
  if (!run) return null;
  const winners = hookValue(READ_HOOKS.arenaWinners, NONE);
  /** @param {import("../types/documents").ArenaResult} result @param {string} profile */
  const score = (result, profile) => hookValue(READ_HOOKS.arenaDisplayScore, undefined, result, profile);
  return arenaSummaryFrom(run, winners, (result, profile) => {
    const value = score(result, profile);
    // Without the Arena's panel, its own scoring rule over the members the
    // Arena wrote (a winner's profile score, a result's per-profile scores).
    return typeof value === "number" ? value : arenaDisplayScore(result, profile);
  });
}

export function quillmarkResult() {
  return obj(hookValue(READ_HOOKS.quillmarkResult, NONE));
}

export function flowFacts(ctx = modelContext()) {
  const scan = state.scan || null;
  const recommended = recommendedModelState(ctx);
  const info = recommended.info || { force: "", fit: "", limit: "" };
  const run = arenaRun();
  const q = quillmarkResult();
  return {
    scanned: Boolean(scan),
    ollamaReady: hasUsableOllamaRuntime(scan),
    runtimeLabel: ollamaRuntimeLabel(scan),
    modelReady: isOllamaModelInstalledInScan(TEST_MODEL, ctx),
    benchmarkReady: hasSuccessfulBenchmarkFor(TEST_MODEL, ctx),
    testSpeed: benchmarkSpeedFor(TEST_MODEL, ctx.benchmark, ctx.benchmarkHistory),
    recommended: recommended.ref ? {
      ref: recommended.ref, title: recommended.title, installed: recommended.installed, benchmarked: recommended.benchmarked,
      info: { strength: info.force || "", fit: info.fit || "", limit: info.limit || "" },
    } : null,
    chatReady: Boolean(hookValue(READ_HOOKS.lastChatSucceeded, false)),
    promptReady: Boolean(q && String(q.optimized || "").trim()),
    arenaReady: Boolean(run && Array.isArray(run.results) && run.results.length),
    arenaCandidates: Number(hookValue(HOOKS.arenaInstalledCandidateCount, 0)) || 0,
    reportReady: finalReportReady(),
  };
}

export function currentPrepareFlowState(ctx = modelContext()) {
  return prepareFlowState(flowFacts(ctx));
}

/**
 * @template T
 * @template [F=null]
 * @param {() => T} fn
 * @param {F} [fallback]
 * @returns {T | F}
 */
function safe(fn, fallback = /** @type {F} */ (null)) {
  try {
    const value = fn();
    return value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}

export function reportInputs(now = platform.now()) {
  const ctx = modelContext();
  const scan = state.scan || null;
  const facts = flowFacts(ctx);
  const flow = prepareFlowState(facts);
  const record = verdictRecord(state.compatibility);
  const benchmark = safe(() => readinessBenchmark());
  const env = proofEnv();
  const bottleneck = benchmark ? safe(() => bottleneckForBenchmark(benchmark, env)) : null;
  const proofCard = benchmark ? safe(() => proofCardDraft(benchmark, bottleneck, env)) : null;
  const decision = benchmark ? safe(() => measuredDecisionForBenchmark(benchmark, bottleneck, env)) : null;
  const assessment = scan ? safe(() => runtimeDriverIntelligence(scan)) : null;
  const suppressed = Boolean(safe(() => digitalTwinSuppressesPurchases(), false));
  const upgrades = safe(() => compatibilityUpgradesForCurrentDecision(record, scan, { purchasesSuppressed: false }), []) || [];
  const osText = scan ? [scan.os_name, scan.os_version].filter((v) => v !== undefined && v !== null && String(v).trim()).join(" ") : "";
  const models = list(safe(() => extractModels(record), [])).slice(0, 5).map((entry) => {
    const ref = actionableOllamaRef(entry, ctx);
    const e = obj(entry) || {};
    return {
      title: modelTitle(entry) || ref,
      command: ref ? `${ollamaRuntimeCommandLabel(ref, ctx)} run ${ref}` : "",
      reason: String(e.reason || e.description || e.summary || ""),
    };
  });
  const hasRecordVerdict = ["summary", "verdict", "recommendation"].some((k) => String(record[k] ?? "").trim())
    || String((obj(record.score) || {}).summary ?? "").trim() || String((obj(record.score) || {}).label ?? "").trim();
  const doctor = scan ? safe(() => hardwareDoctorSnapshot(scan)) : null;
  const twin = safe(() => digitalTwinSummary());
  return {
    generatedAt: new Date(now).toISOString(),
    flow,
    score: recordScore(record),
    runtimeReadiness: safe(() => runtimeReadinessState(TEST_MODEL, ctx)),
    driverRemediation: Boolean(assessment && assessment.remediation && assessment.remediation.recommended),
    driverBackendLabel: assessment ? assessment.backend?.label : "",
    driverTier: assessment ? assessment.backend?.ollama_support_tier : "",
    verdict: hasRecordVerdict ? verdictLine(record, scan) : (scan ? fallbackVerdict(scan) : ""),
    release: currentReleaseProof(),
    machine: {
      name: (scan && String(scan.name || "").trim()) || "Machine IA locale",
      cpu: (scan && String(scan.cpu_name || "").trim()) || "non scanné",
      ram: scan && typeof scan.ram_gb === "number" ? `${scan.ram_gb} Go` : "--",
      gpu: gpuDisplayLabel(scan),
      vram: memoryDisplayLabel(scan),
      os: osText || "non scanné",
      ollama: runtimeOllama(scan),
    },
    hardwareDoctor: doctor,
    gpuDiagnostic: hookValue(READ_HOOKS.gpuDiagnosticSnapshot, NONE),
    imageReadiness: hookValue(READ_HOOKS.imageReadinessSummary, NONE),
    imageRuntimeProbe: hookValue(READ_HOOKS.imageRuntimeProbeSummary, NONE),
    imageBenchmark: hookValue(READ_HOOKS.imageBenchmarkSummary, NONE),
    imageModelLibrary: hookValue(READ_HOOKS.imageModelLibrarySummary, NONE),
    bottleneck,
    proofCard,
    measuredDecision: decision,
    flightRecorder: hookValue(READ_HOOKS.flightRecorderSummary, NONE),
    digitalTwin: twin,
    purchasesSuppressed: suppressed,
    passport: hookValue(READ_HOOKS.capabilityPassportSummary, NONE),
    bridge: hookValue(READ_HOOKS.localCapabilityBridgeSummary, NONE),
    installPreflight: safe(() => installSafetyPreflightSummary(state.installSafetyPreflight, scan)),
    autopilot: hookValue(READ_HOOKS.modelAutopilotSnapshot, NONE),
    usagePack: obj(hookValue(HOOKS.usageProfilePack, NONE)),
    quillmark: quillmarkResult(),
    arena: arenaSummary(),
    recommendation: hookValue(READ_HOOKS.recommendationReportSnapshot, NONE),
    privateWorkload: hookValue(READ_HOOKS.privateWorkloadSummary, NONE),
    models,
    upgrades,
    buyingLinks: suppressed ? [] : (safe(() => buildBuyingLinks(record, scan, upgrades, { ctx, origin: WEBSITE_ORIGIN }), []) || []),
    accountReady: syncedMachineId() !== null,
    shareUrl: shareUrl(),
    arenaCandidates: facts.arenaCandidates,
    benchmark,
    benchmarkModelInstalled: Boolean(benchmark && scan && isOllamaModelInstalledInScan(benchmark.model, ctx)),
    doctorLines: safe(() => hardwareDoctorSummaryLines(doctor), []) || [],
    ctx,
  };
}

/** @returns {import("../types/readiness").ReadinessReport} */
export function readinessReport() {
  return buildReadinessReport(reportInputs());
}

// The speed of the report's second model, as the recipe reports it.
/**
 * @param {import("../types/readiness").ReadinessReport | null} report
 * @param {ReturnType<typeof modelContext>} [ctx]
 */
export function secondModelSpeed(report, ctx = modelContext()) {
  const ref = report && report.recommended_model ? report.recommended_model.ref : "";
  return ref ? benchmarkSpeedFor(ref, ctx.benchmark, ctx.benchmarkHistory) : null;
}

export function installedModelCount(scan = state.scan) {
  return scanInstalledModels(scan).length;
}

export function firstTestBenchmark(ctx = modelContext()) {
  const current = ctx.benchmark;
  if (current && sameOllamaModel(current.model, TEST_MODEL)) return current;
  return successfulBenchmarkFor(TEST_MODEL, ctx);
}

export { TEST_MODEL };
