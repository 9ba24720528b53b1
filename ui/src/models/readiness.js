// The runtime readiness state shown by the verdict box and the essential
// journey: from "not scanned" to a placement proven by the runtime's own
// allocation report. Pure.
import { STARTER_MODEL_REF, sameOllamaModel } from "./refs.js";
import { hasUsableOllamaRuntime } from "./runtime-rules.js";
import { latestBenchmarkFor, benchmarkExecutionMode, isCudaBenchmarkFailure } from "./benchmarks.js";
import { obj } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */
/** @import { RuntimeReadinessState } from "../types/models" */
/** @import { RuntimeReadinessEvidence } from "../types/models" */

const PROVEN_PROCESSORS = new Set(["gpu", "hybrid", "cpu"]);

// Placement evidence of a successful automatic run: only the runtime's
// process list ("ollama_api_ps") proves where the model ran.
/** @param {unknown} run */
export function runEvidenceStatus(run) {
  const r = obj(run);
  if (!run || r.success !== true) return "untested";
  const processor = typeof r.runtime_processor === "string" ? r.runtime_processor.toLowerCase() : "";
  if (r.runtime_evidence_source === "ollama_api_ps" && PROVEN_PROCESSORS.has(processor)) return `${processor}-proven`;
  return "automatic-only";
}

/** @param {string} ref @param {ModelContext | undefined} ctx @param {unknown} autoRun @returns {RuntimeReadinessEvidence} */
function evidenceFor(ref, ctx, autoRun) {
  if (typeof ctx?.runtimeEvidence === "function") {
    const evidence = ctx.runtimeEvidence(ref);
    if (evidence && typeof evidence === "object") return evidence;
  }
  const status = runEvidenceStatus(autoRun);
  const proven = status.endsWith("-proven");
  const percent = Number(autoRun && obj(autoRun).runtime_gpu_offload_percent);
  return {
    status,
    model: ref,
    processor: proven ? status.replace("-proven", "") : "unknown",
    gpu_offload_percent: proven && Number.isFinite(percent) ? percent : 0,
    source: proven ? "ollama_api_ps" : "",
  };
}

/** @param {unknown} run */
function rateOf(run) {
  const rate = run && obj(run).estimated_tokens_per_second;
  return rate === undefined || rate === null ? 0 : rate;
}

/** @param {RuntimeReadinessEvidence} evidence */
function percentText(evidence) {
  const value = Number(evidence && evidence.gpu_offload_percent);
  return (Number.isFinite(value) ? value : 0).toFixed(1);
}

/** @param {string} ref @param {ModelContext} [ctx] @returns {unknown} */
function successfulCpuRun(ref, ctx) {
  /** @param {unknown} run */
  const isCpuSuccess = (run) => Boolean(run) && typeof run === "object" && obj(run).success === true
    && benchmarkExecutionMode(run) === "cpu" && sameOllamaModel(obj(run).model, ref);
  const history = Array.isArray(ctx?.benchmarkHistory) ? ctx.benchmarkHistory : [];
  const fromHistory = history.find(isCpuSuccess);
  if (fromHistory) return fromHistory;
  return isCpuSuccess(ctx?.benchmark) ? ctx.benchmark : null;
}

/** @param {ModelContext} [ctx] */
function accelerationExpected(ctx) {
  const value = ctx?.accelerationExpected;
  return typeof value === "function" ? Boolean(value(ctx?.scan)) : value === true;
}

/**
 * @param {RuntimeReadinessState["key"]} key @param {string} label @param {string} detail
 * @param {RuntimeReadinessState["tone"]} tone @param {RuntimeReadinessEvidence | null} [evidence]
 * @returns {RuntimeReadinessState}
 */
const state = (key, label, detail, tone, evidence = null) => ({ key, label, detail, tone, evidence });

/** @param {string} [ref] @param {ModelContext} [ctx] @returns {RuntimeReadinessState} */
export function runtimeReadinessState(ref = STARTER_MODEL_REF, ctx) {
  const model = ref || STARTER_MODEL_REF;
  const scan = ctx?.scan;
  if (!scan) return state("unscanned", "À analyser", "Aucun runtime vérifié.", "neutral");
  if (!hasUsableOllamaRuntime(scan)) return state("missing", "Ollama absent", "Installe le moteur local avant le test.", "bad");

  const autoRun = latestBenchmarkFor(model, ctx, "auto");
  const expected = accelerationExpected(ctx);
  if (autoRun && autoRun.success === true) {
    const evidence = evidenceFor(model, ctx, autoRun);
    const rate = rateOf(autoRun);
    const p = percentText(evidence);
    switch (evidence.status) {
      case "gpu-proven":
        return state("ready", "Accélération GPU observée", `${rate} tok/s · ${p} % du modèle en VRAM selon Ollama /api/ps.`, "ok", evidence);
      case "hybrid-proven":
        return state("ready", "Exécution hybride observée", `${rate} tok/s · ${p} % du modèle en VRAM, reste sur CPU.`, "ok", evidence);
      case "cpu-proven": {
        const detail = `${rate} tok/s · Ollama /api/ps observe 0 % du modèle en VRAM.`;
        return expected
          ? state("cpu-only", "Runtime automatique sur CPU", detail, "warn", evidence)
          : state("ready", "Exécution CPU observée", detail, "ok", evidence);
      }
      default:
        return state("ready", "Runtime automatique validé · GPU non prouvé",
          `${rate} tok/s, sans preuve d'allocation CPU/GPU renvoyée par Ollama /api/ps.`, "warn", evidence);
    }
  }
  const cpuRun = successfulCpuRun(model, ctx);
  if (cpuRun) {
    const evidence = evidenceFor(model, ctx, autoRun);
    const rate = rateOf(cpuRun);
    return expected
      ? state("cpu-only", "CPU validé · accélération GPU à vérifier",
        `${rate} tok/s sans GPU. Le modèle fonctionne ; pilote et backend restent à vérifier sans conclure trop vite.`, "warn", evidence)
      : state("ready", "Exécution CPU validée", `${rate} tok/s sur CPU. Aucun GPU accélérateur attendu n'est affirmé.`, "ok", evidence);
  }
  if (autoRun && isCudaBenchmarkFailure(autoRun)) {
    return state("cuda-blocked", "GPU/CUDA bloqué", "Reteste sans GPU pour isoler le pilote du reste de la machine.", "bad", evidenceFor(model, ctx, autoRun));
  }
  return state("untested", "À mesurer", "Lance le modèle léger pour vérifier la chaîne locale.", "neutral");
}
