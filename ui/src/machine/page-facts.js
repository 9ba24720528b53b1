// The hardware readings of the current page: runtime evidence, driver
// assessment, doctor analysis and snapshot, computed from the page's state,
// the published driver matrix and the model rules. No DOM here.
import { state } from "../core/state.js";
import { page } from "../app/startup.js";
import * as platform from "../platform/platform.js";
import { offlineRuntimeDriverMatrix } from "../bridge/script-globals.js";
import { modelContext } from "../models/context.js";
import { latestBenchmarkFor } from "../models/benchmarks.js";
import { effectiveModelMemoryGb } from "../models/machine-rules.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel, wslRuntimeInfo } from "../models/runtime-rules.js";
import { obj, text, STARTER_TEST_MODEL } from "./labels.js";
import { runtimeEvidenceFromRuns } from "./evidence.js";
import { doctorAnalysisFrom, doctorSnapshotFrom } from "./doctor.js";
import {
  assessRuntimeDriver, gpuDriverLink as matrixDriverLink, runtimeDriverAccelerationExpected as matrixAccelerationExpected,
} from "../drivers/intelligence.js";

export function runtimeDriverMatrix() {
  const matrix = page.globals && page.globals.runtimeDriverMatrix;
  return matrix && typeof matrix === "object" ? matrix : offlineRuntimeDriverMatrix();
}

// Where the model really ran, from its latest automatic and CPU benchmarks.
/** @param {unknown} [scan] @param {unknown} [model] @param {ReturnType<typeof modelContext>} [ctx] */
export function doctorRuntimeEvidence(scan = state.scan, model = STARTER_TEST_MODEL, ctx = modelContext()) {
  const ref = text(model) || STARTER_TEST_MODEL;
  return runtimeEvidenceFromRuns(latestBenchmarkFor(ref, ctx, "auto"), latestBenchmarkFor(ref, ctx, "cpu"), ref);
}

/** @param {unknown} [scan] @param {{ model?: unknown, evidence?: unknown }} [options] */
export function runtimeDriverIntelligence(scan = state.scan, options = {}) {
  const model = text(options.model) || STARTER_TEST_MODEL;
  const evidence = options.evidence && typeof options.evidence === "object" ? options.evidence : doctorRuntimeEvidence(scan, model);
  return assessRuntimeDriver(scan, {
    matrix: runtimeDriverMatrix(),
    evidence,
    model,
    modelMemoryGb: effectiveModelMemoryGb(scan),
    now: platform.now(),
  });
}

/** @param {unknown} [scan] */
export function gpuDriverLink(scan = state.scan) {
  return matrixDriverLink(scan, runtimeDriverMatrix());
}

/** @param {unknown} [scan] */
export function runtimeDriverAccelerationExpected(scan = state.scan) {
  return matrixAccelerationExpected(scan, runtimeDriverMatrix());
}

/** @param {unknown} scan @returns {import("../types/documents").DoctorFacts} */
function doctorFacts(scan) {
  const s = obj(scan);
  const runtimes = obj(s.runtimes);
  const wsl = obj(runtimes.wsl);
  const evidence = doctorRuntimeEvidence(scan, STARTER_TEST_MODEL);
  const assessment = runtimeDriverIntelligence(scan, { evidence, model: STARTER_TEST_MODEL });
  return {
    evidence,
    assessment,
    modelMemoryGb: effectiveModelMemoryGb(scan),
    ollamaUsable: hasUsableOllamaRuntime(scan),
    runtimeLabel: ollamaRuntimeLabel(scan),
    wslOllamaReady: obj(runtimes.ollama_wsl).installed === true || wsl.ollama_ready === true,
    wslInstalled: wsl.installed === true,
  };
}

/** @param {unknown} [scan] */
export function hardwareDoctorAnalysis(scan = state.scan) {
  return doctorAnalysisFrom(scan, doctorFacts(scan));
}

// Built fresh on every call; null without an identifying scan.
/** @param {unknown} [scan] */
export function hardwareDoctorSnapshot(scan = state.scan) {
  if (!scan) return null;
  const facts = doctorFacts(scan);
  const analysis = doctorAnalysisFrom(scan, facts);
  const wsl = wslRuntimeInfo(scan);
  return doctorSnapshotFrom(scan, analysis, {
    ...facts,
    wslLabel: text(wsl && wsl.title) || text(wsl && wsl.kind) || "non détecté",
    driverLink: gpuDriverLink(scan),
    now: platform.now(),
  });
}
