// Where a model really ran. Only the runtime's own allocation report read
// after a successful automatic run ("ollama_api_ps") proves the placement; a
// successful run without it proves only that the model answers.
import { isNumber, text, STARTER_TEST_MODEL } from "./labels.js";
import { objectOrNull } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

const PROVEN_PROCESSORS = new Set(["gpu", "hybrid", "cpu"]);

/** @param {JsonObject | null} run */
function rate(run) {
  return run && run.success === true && isNumber(run.estimated_tokens_per_second) ? run.estimated_tokens_per_second : 0;
}

/** @param {unknown} value */
function numberOr0(value) {
  return isNumber(value) ? value : 0;
}

// autoRun and cpuRun: the latest benchmark of the model in the automatic and
// in the CPU mode (or null).
/** @param {unknown} autoRun @param {unknown} cpuRun @param {unknown} [model] */
export function runtimeEvidenceFromRuns(autoRun, cpuRun, model = STARTER_TEST_MODEL) {
  const auto = objectOrNull(autoRun);
  const cpu = objectOrNull(cpuRun);
  const autoSuccess = Boolean(auto && auto.success === true);
  const cpuSuccess = Boolean(cpu && cpu.success === true);
  const processor = auto ? text(auto.runtime_processor).toLowerCase() : "";
  const proven = autoSuccess && text(auto.runtime_evidence_source) === "ollama_api_ps" && PROVEN_PROCESSORS.has(processor);

  let status = "untested";
  if (proven) status = `${processor}-proven`;
  else if (autoSuccess) status = "automatic-only";
  else if (cpuSuccess) status = "cpu-fallback-only";

  const autoRate = rate(auto);
  const cpuRate = rate(cpu);
  const speedup = autoSuccess && cpuSuccess && cpuRate > 0 ? Math.round((autoRate / cpuRate) * 100) / 100 : 0;

  let measuredAt = 0;
  if (auto && isNumber(auto.created_at_ms)) measuredAt = auto.created_at_ms;
  else if (cpu && isNumber(cpu.created_at_ms)) measuredAt = cpu.created_at_ms;

  let limitation = "Aucun benchmark automatique réussi : l'accélération n'est pas mesurée.";
  if (proven) limitation = "Allocation observée via Ollama /api/ps après le benchmark.";
  else if (autoSuccess) limitation = "Benchmark automatique réussi, mais Ollama /api/ps n'a pas fourni de preuve d'allocation CPU/GPU.";

  return {
    status,
    model: text(model) || STARTER_TEST_MODEL,
    processor: proven ? processor : "unknown",
    gpu_offload_percent: proven ? numberOr0(auto.runtime_gpu_offload_percent) : 0,
    model_size_bytes: proven ? numberOr0(auto.runtime_model_size_bytes) : 0,
    vram_bytes: proven ? numberOr0(auto.runtime_vram_bytes) : 0,
    source: proven ? "ollama_api_ps" : text(auto && auto.measurement_source),
    runtime: text((auto && auto.runtime) || (cpu && cpu.runtime)),
    automatic_tokens_per_second: autoRate,
    cpu_tokens_per_second: cpuRate,
    automatic_success: autoSuccess,
    cpu_success: cpuSuccess,
    speedup_vs_cpu: speedup,
    measured_at_ms: measuredAt,
    limitation,
  };
}

/** @param {unknown} evidence */
export function evidenceIsProven(evidence) {
  const status = objectOrNull(evidence)?.status;
  return typeof status === "string" && status.endsWith("-proven");
}
