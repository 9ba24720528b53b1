// Benchmark look-ups by model: the page's last result first, then the local
// history (newest first). Pure; the context gives `benchmark` and
// `benchmarkHistory` (a corrupt or missing history is an empty list).
import { sameOllamaModel } from "./refs.js";

function history(ctx) {
  return Array.isArray(ctx?.benchmarkHistory) ? ctx.benchmarkHistory.filter((entry) => entry && typeof entry === "object") : [];
}

function current(ctx) {
  const result = ctx?.benchmark;
  return result && typeof result === "object" ? result : null;
}

function isFor(result, ref) {
  return Boolean(result) && sameOllamaModel(result.model, ref);
}

export function benchmarkExecutionMode(result) {
  const mode = result && typeof result.execution_mode === "string" ? result.execution_mode.trim() : "";
  return mode || "auto";
}

export function successfulBenchmarkFor(ref, ctx) {
  const last = current(ctx);
  if (last && last.success === true && isFor(last, ref)) return last;
  return history(ctx).find((entry) => entry.success === true && isFor(entry, ref)) || null;
}

export function hasSuccessfulBenchmarkFor(ref, ctx) {
  return successfulBenchmarkFor(ref, ctx) !== null;
}

// The latest run of the model in a mode ("auto" or "cpu"), successful or not;
// without a mode, any run of the model.
export function latestBenchmarkFor(ref, ctx, mode) {
  const matches = (entry) => isFor(entry, ref) && (!mode || benchmarkExecutionMode(entry) === mode);
  const last = current(ctx);
  if (last && matches(last)) return last;
  return history(ctx).find(matches) || null;
}

const CUDA_FAILURE_MARKERS = [
  "unsupported toolchain",
  "cuda error",
  "llama-server process has terminated",
  "0xc0000409",
  "ptx was compiled",
];

export function isCudaBenchmarkFailure(result) {
  if (!result || typeof result !== "object" || result.success === true) return false;
  const text = typeof result.error === "string" && result.error
    ? result.error
    : (typeof result.output_preview === "string" ? result.output_preview : "");
  const lower = text.toLowerCase();
  return CUDA_FAILURE_MARKERS.some((marker) => lower.includes(marker));
}
