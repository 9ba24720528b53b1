// Benchmark look-ups by model: the page's last result first, then the local
// history (newest first). Pure; the context gives `benchmark` and
// `benchmarkHistory` (a corrupt or missing history is an empty list).
import { obj, trimmedStr } from "../core/values.js";
import { sameOllamaModel } from "./refs.js";

/** @import { ModelContext } from "../types/models" */
/** @import { BenchmarkRun } from "../types/models" */

// A benchmark result is read member by member: a stored history entry may
// lack or mistype any of them.
/** @param {unknown} value @returns {value is BenchmarkRun} */
const isRecord = (value) => Boolean(value) && typeof value === "object";

/** @param {ModelContext} [ctx] @returns {BenchmarkRun[]} */
function history(ctx) {
  return Array.isArray(ctx?.benchmarkHistory) ? ctx.benchmarkHistory.filter(isRecord) : [];
}

/** @param {ModelContext} [ctx] @returns {BenchmarkRun | null} */
function current(ctx) {
  const result = ctx?.benchmark;
  return isRecord(result) ? result : null;
}

/** @param {BenchmarkRun | null} result @param {unknown} ref */
function isFor(result, ref) {
  return Boolean(result) && sameOllamaModel(result.model, ref);
}

/** @param {unknown} result @returns {string} */
export function benchmarkExecutionMode(result) {
  return (result && trimmedStr(obj(result).execution_mode)) || "auto";
}

/** @param {unknown} ref @param {ModelContext} [ctx] @returns {BenchmarkRun | null} */
export function successfulBenchmarkFor(ref, ctx) {
  const last = current(ctx);
  if (last && last.success === true && isFor(last, ref)) return last;
  return history(ctx).find((entry) => entry.success === true && isFor(entry, ref)) || null;
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function hasSuccessfulBenchmarkFor(ref, ctx) {
  return successfulBenchmarkFor(ref, ctx) !== null;
}

// The latest run of the model in a mode ("auto" or "cpu"), successful or not;
// without a mode, any run of the model.
/** @param {unknown} ref @param {ModelContext} [ctx] @param {string} [mode] @returns {BenchmarkRun | null} */
export function latestBenchmarkFor(ref, ctx, mode) {
  /** @param {BenchmarkRun} entry */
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

/** @param {unknown} result */
export function isCudaBenchmarkFailure(result) {
  if (!isRecord(result) || result.success === true) return false;
  const text = typeof result.error === "string" && result.error
    ? result.error
    : (typeof result.output_preview === "string" ? result.output_preview : "");
  const lower = text.toLowerCase();
  return CUDA_FAILURE_MARKERS.some((marker) => lower.includes(marker));
}
