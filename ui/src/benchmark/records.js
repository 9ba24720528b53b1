// The records a run adds to a native answer or builds itself, in the form
// the native benchmark reader accepts back (counts and durations as
// non-negative integers, `output_chars` and `created_at_ms` present). Pure.
import { benchmarkPreparedPrompt } from "./evidence.js";
import { rejectionTimedOut } from "./wording.js";
import { obj } from "../core/values.js";

/** @typedef {import("../types/benchmark").BenchmarkRun} BenchmarkRun */

// The autopilot tuning that goes with a request or a record.
/** @param {unknown} tuning */
export function tuningCopy(tuning) {
  const t = obj(tuning);
  return { num_ctx: t.num_ctx, num_batch: t.num_batch, num_thread: t.num_thread };
}

/**
 * @param {import("../types/native").OllamaBenchmarkAnswer} answer
 * @param {Omit<BenchmarkRun, "timeout" | "startedAt">} run
 */
export function extendedBenchmarkResult(answer, run) {
  return {
    ...answer,
    machine_key: run.machineKey || "",
    runtime: run.runtime,
    execution_mode: (typeof answer.execution_mode === "string" && answer.execution_mode) || (run.forceCpu ? "cpu" : "auto"),
    autopilot_active_profile: run.profile ? String(run.profile.key ?? "") : "",
    tuning: run.profile ? tuningCopy(run.profile.tuning) : null,
  };
}

// The failed result of a rejected call ("Benchmark Ollama interrompu." for
// an empty error), measured from the run's start to `now`.
/** @param {unknown} error @param {Omit<BenchmarkRun, "timeout">} run @param {number} now */
export function failedBenchmarkResult(error, run, now) {
  const text = String(error ?? "") || "Benchmark Ollama interrompu.";
  return {
    model: run.model,
    prompt: benchmarkPreparedPrompt(run.prompt),
    elapsed_ms: Math.max(0, Math.round(now - run.startedAt)),
    output_chars: 0,
    estimated_tokens: 0,
    estimated_tokens_per_second: 0,
    success: false,
    timed_out: rejectionTimedOut(text),
    output_preview: "",
    error: text,
    runtime: run.runtime,
    execution_mode: run.forceCpu ? "cpu" : "auto",
    machine_key: run.machineKey || "",
    measurement_source: "unavailable",
    autopilot_active_profile: run.profile ? String(run.profile.key ?? "") : "",
    tuning: run.profile ? tuningCopy(run.profile.tuning) : null,
    created_at_ms: Math.max(0, Math.round(now)),
  };
}
