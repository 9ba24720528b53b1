// The page state the journey's rules read, gathered in one place: the scan,
// the analysis error, the runtime and test-model state, the recommended model,
// the driver assessment and what later panels report through named hooks
// (Arena, final report, proof card, readiness proof). A hook that is not
// registered yet counts as absent. No DOM here.
import { state, busy } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { modelContext } from "../models/context.js";
import { isOllamaModelInstalledInScan, sameOllamaModel, normalizeOllamaRef } from "../models/refs.js";
import { hasSuccessfulBenchmarkFor, successfulBenchmarkFor } from "../models/benchmarks.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { recommendedModelState } from "../models/recommendation.js";
import { runtimeReadinessState } from "../models/readiness.js";
import { memoryDisplayLabel } from "../models/format.js";
import { gpuDisplayLabel } from "../machine/labels.js";
import { list } from "../core/values.js";
import { runtimeDriverIntelligence } from "../machine/page-facts.js";
import {
  TEST_MODEL, primaryActionState, essentialJourneyState, journeyProofBenchmark, proofBenchmarkFingerprint,
} from "./rules.js";

// A hook's answer, or the fallback when nothing is registered, the hook
// throws or answers null or undefined.
/**
 * @template {import("../types/hooks").HookName} N
 * @template F
 * @param {N} name
 * @param {F} fallback
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | F}
 */
export function hookValue(name, fallback, ...args) {
  if (!hooks.has(name)) return fallback;
  try {
    const value = hooks.call(name, ...args);
    return value === undefined || value === null ? fallback : value;
  } catch (error) {
    rethrowUnknownHook(error);
    return fallback;
  }
}

export function primaryFacts(ctx = modelContext()) {
  const scan = state.scan || null;
  const readiness = runtimeReadinessState(TEST_MODEL, ctx);
  const assessment = scan ? runtimeDriverIntelligence(scan) : null;
  const remediation = assessment ? assessment.remediation : null;
  const recommended = recommendedModelState(ctx);
  return {
    scan,
    analysisError: state.analysisError || "",
    runtimeUsable: hasUsableOllamaRuntime(scan),
    testInstalled: isOllamaModelInstalledInScan(TEST_MODEL, ctx),
    testBenchmarked: hasSuccessfulBenchmarkFor(TEST_MODEL, ctx),
    runtimeKey: readiness.key,
    driverRemediationUrl: remediation && remediation.recommended ? remediation.official_url : "",
    driverVerdictLabel: assessment ? assessment.verdict.label : "",
    recommended: { ref: recommended.ref, title: recommended.title, installed: recommended.installed, benchmarked: recommended.benchmarked },
    arenaRun: Boolean(hookValue(HOOKS.hasArenaRun, false)),
    arenaCandidates: Number(hookValue(HOOKS.arenaInstalledCandidateCount, 0)) || 0,
    finalReport: Boolean(hookValue(HOOKS.hasFinalReport, false)),
  };
}

export function currentPrimaryAction(ctx = modelContext()) {
  return primaryActionState(primaryFacts(ctx));
}

/** @param {unknown} benchmark */
export function proofCardDraft(benchmark) {
  return hookValue(HOOKS.proofCardDraft, null, benchmark);
}

// The proof benchmark of the journey and its card, or null.
export function journeyProofBenchmarkOf(ctx = modelContext()) {
  const recommended = recommendedModelState(ctx);
  const candidates = [];
  if (state.benchmark && state.benchmark.success === true) candidates.push(state.benchmark);
  if (recommended.ref) candidates.push(successfulBenchmarkFor(recommended.ref, ctx));
  candidates.push(successfulBenchmarkFor(TEST_MODEL, ctx));
  for (const entry of list(ctx.benchmarkHistory)) if (entry && entry.success === true) candidates.push(entry);
  return journeyProofBenchmark(candidates.filter(Boolean), state.scan, proofCardDraft);
}

export function journeyFacts(ctx = modelContext()) {
  const action = currentPrimaryAction(ctx);
  const proof = journeyProofBenchmarkOf(ctx);
  const recommended = recommendedModelState(ctx);
  const scan = state.scan || null;
  return {
    scan,
    analysisError: state.analysisError || "",
    action,
    busy: busy.primaryAnalysisBusy,
    proof,
    decision: proof ? hookValue(HOOKS.measuredDecision, null, proof.benchmark) : null,
    proofFingerprint: proof ? proofBenchmarkFingerprint(proof.benchmark, scan, normalizeOllamaRef) : "",
    readinessProof: hookValue(HOOKS.readinessProof, {}),
    recommendedRef: recommended.ref,
    gpuLabel: gpuDisplayLabel(scan),
    memoryLabel: memoryDisplayLabel(scan),
    runtimeLabel: ollamaRuntimeLabel(scan),
    sameModel: sameOllamaModel,
  };
}

export function currentJourneyState(ctx = modelContext()) {
  return essentialJourneyState(journeyFacts(ctx));
}
