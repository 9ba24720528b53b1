// The evidence a recorded benchmark carries: the prepared prompt and its
// digest, the protocol document, the environment snapshot frozen from the
// latest scan, the bottleneck explanation, and the measured decision and
// proof card built on them. The proof documents come from the proof engine
// (passed in); the page state is passed in as `env`, so every step runs
// under test without a page:
//   env.engine          the proof engine object
//   env.scan            the current MachineScan (with the page's observed_at_ms) or null
//   env.doctor          the hardware doctor snapshot or null
//   env.preflight(m)    the install safety preflight summary for model m, or null
//   env.release         the release proof or null
//   env.trend(b)        the performance trend of a benchmark
//   env.shareUrl        the last shared-report address known to the page
//   env.sha256Hex(v)    the page's digest (rejects without the digest service)
//   env.defaultRuntime(m), env.now
import { cleanText, nullableNumber, isoOfMs } from "../proof/values.js";
import { BENCHMARK_PROTOCOL_SCHEMA, STANDARD_PROMPT, STANDARD_ANSWER_INSTRUCTION } from "../proof/protocol.js";
import { BOTTLENECK_SCHEMA } from "../proof/bottleneck.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";
import { sameOllamaModel } from "../models/refs.js";
import { installSafetyPreflightSummary } from "../models/install-preflight.js";
import { isObject, obj, str as text } from "../core/values.js";

/** @typedef {import("../types/benchmark").BenchmarkProofEnv} BenchmarkProofEnv */

export { benchmarkProtocolV2 };

export const ENVIRONMENT_SCHEMA = "veltrano.benchmark_environment.v1";
export const PERFORMANCE_ENVIRONMENT_MAX_SCAN_AGE_MS = 1800000;


// The prompt a standard native run uses for a typed text: the first 500
// characters of the trimmed text followed by the answer instruction; the
// standard prompt for an empty text or for the standard prompt itself.
/** @param {unknown} prompt */
export function benchmarkPreparedPrompt(prompt) {
  const trimmed = text(prompt).trim();
  const kept = Array.from(trimmed).slice(0, 500).join("");
  if (!kept || kept === STANDARD_PROMPT) return STANDARD_PROMPT;
  return `${kept}\n${STANDARD_ANSWER_INSTRUCTION}`;
}

/** @param {unknown} scan @param {unknown} runtime */
export function benchmarkOllamaVersion(scan, runtime) {
  const runtimes = obj(obj(scan).runtimes);
  if (runtime === "wsl" || runtime === "ollama-wsl") {
    return text(obj(runtimes.ollama_wsl).version) || text(obj(runtimes.wsl).ollama_version);
  }
  return text(obj(runtimes.ollama).version);
}

/** @param {unknown} benchmark @param {unknown} protocol @param {number} now */
function captureTimeMs(benchmark, protocol, now) {
  const created = obj(benchmark).created_at_ms;
  if (typeof created === "number" && Number.isFinite(created) && created > 0) return created;
  const parsed = Date.parse(text(obj(protocol).captured_at));
  return Number.isFinite(parsed) ? parsed : now;
}

/** @param {{ pcie_link_width_current?: unknown, pcie_link_width_max?: unknown }} gpu */
function pcieLink(gpu) {
  const current = Number(gpu.pcie_link_width_current) || 0;
  const max = Number(gpu.pcie_link_width_max) || 0;
  if (!current && !max) return "";
  return `x${current || "?"}/x${max || "?"}`;
}

// A doctor reading of 0 is the doctor's own "not reported".
/** @param {unknown} value */
const reading = (value) => {
  const number = nullableNumber(value);
  return number === 0 ? null : number;
};

/**
 * @param {unknown} benchmark
 * @param {unknown} protocol
 * @param {{ scan?: unknown, doctor?: import("../types/documents").HardwareDoctorSnapshot | null, now?: number }} [given]
 */
export function benchmarkEnvironmentSnapshot(benchmark, protocol, { scan, doctor, now = Date.now() } = {}) {
  if (!isObject(benchmark) || !isObject(protocol) || !isObject(scan)) return null;
  const b = benchmark;
  const binding = obj(protocol.binding);
  const doc = obj(doctor);
  const gpu = obj(doc.gpu);
  const intelligence = obj(obj(doc.runtime).driver_intelligence);
  const capture = captureTimeMs(b, protocol, now);
  const observed = typeof scan.observed_at_ms === "number" && Number.isFinite(scan.observed_at_ms) && scan.observed_at_ms > 0
    ? scan.observed_at_ms : 0;
  const age = observed ? Math.max(0, capture - observed) : null;
  return {
    schema: ENVIRONMENT_SCHEMA,
    snapshot_version: "1.0.0",
    captured_at: isoOfMs(capture) || new Date(now).toISOString(),
    source: "latest_scan_frozen_at_benchmark_recording",
    frozen: true,
    scan_observation: {
      observed_at: observed ? isoOfMs(observed) : "",
      age_ms: age,
      maximum_age_ms: PERFORMANCE_ENVIRONMENT_MAX_SCAN_AGE_MS,
      time_bounded: age !== null && age <= PERFORMANCE_ENVIRONMENT_MAX_SCAN_AGE_MS,
    },
    runtime: {
      kind: text(binding.runtime) || text(b.runtime),
      ollama_version: text(binding.ollama_version),
      settings: isObject(binding.settings) ? { ...binding.settings } : {},
      execution_mode: text(binding.execution_mode) || text(b.execution_mode) || "auto",
      driver_matrix_version: text(intelligence.matrix_version),
      recommended_gpu_backend: text(obj(intelligence.backend).recommended),
    },
    gpu: {
      driver_version: text(gpu.driver_version),
      cuda_driver_max: text(gpu.cuda_version),
      rocm_version: text(gpu.rocm_version),
      vulkan_version: text(gpu.vulkan_version),
      performance_state: text(gpu.performance_state),
      rebar_status: text(gpu.rebar_status) || "unknown",
      pcie_link: pcieLink(gpu),
    },
    allocation: {
      processor: text(b.runtime_processor) || "unknown",
      gpu_offload_percent: b.runtime_evidence_source === "ollama_api_ps" ? nullableNumber(b.runtime_gpu_offload_percent) : null,
      source: text(b.runtime_evidence_source),
    },
    telemetry: {
      temperature_c: reading(gpu.temperature_c),
      power_draw_w: reading(gpu.power_draw_w),
      synchronized_with_generation: false,
    },
    source_details: {
      hardware_source: text(gpu.source) || text(doc.source) || "scan système",
    },
    semantics: {
      frozen_values_are_historical_observations: true,
      scan_age_is_explicit: true,
      time_bounded_environment_required_for_hypothesis: true,
      telemetry_is_not_synchronized_with_generation: true,
      legacy_history_is_not_backfilled: true,
      cause_proven: false,
    },
  };
}

// The install safety preflight summary of the scanned machine, when the
// preflight on record is for the same model; else null.
/** @param {unknown} decision @param {unknown} scan @param {unknown} model */
export function sameModelPreflightSummary(decision, scan, model) {
  if (!isObject(decision) || !sameOllamaModel(decision.model, model)) return null;
  return installSafetyPreflightSummary(decision, scan);
}

// The stored explanation, or a fresh one for a result that has none.
/** @param {unknown} benchmark @param {BenchmarkProofEnv} env */
export function bottleneckForBenchmark(benchmark, env) {
  const b = obj(benchmark);
  if (isObject(b.bottleneck_explainer) && b.bottleneck_explainer.schema === BOTTLENECK_SCHEMA) return b.bottleneck_explainer;
  return env.engine.explainBottleneck({
    benchmark: isObject(benchmark) ? benchmark : null,
    scan: env.scan || null,
    doctor: env.doctor || null,
    preflight: typeof env.preflight === "function" ? env.preflight(b.model) : null,
  });
}

// The trend of a benchmark while no performance tracking is registered.
/** @returns {import("../types/performance").PerformanceTrend} */
export function noReferenceTrend() {
  return { reference_available: false, source: "none", reference_captured_at: "", comparison: null, episode: null };
}

// Decorates a result with its evidence. Rejects (nothing attached) when the
// digest service is missing.
/**
 * @param {unknown} result
 * @param {{ prompt?: unknown, runtime?: unknown, force_cpu?: unknown }} options
 * @param {BenchmarkProofEnv} env
 * @returns {Promise<import("../types/benchmark").BenchmarkWithEvidence>}
 */
export async function attachBenchmarkEvidence(result, options = {}, env) {
  const r = obj(result);
  const engine = env.engine;
  const runtime = text(options.runtime) || text(r.runtime) || text(env.defaultRuntime?.(r.model));
  const prompt = typeof r.prompt === "string" && r.prompt ? r.prompt : benchmarkPreparedPrompt(options.prompt);
  const digest = await env.sha256Hex(prompt);
  /** @type {import("../types/values").JsonObject} */
  const copy = { ...r, prompt, prompt_sha256: digest, runtime, benchmark_protocol: BENCHMARK_PROTOCOL_SCHEMA };
  const protocol = engine.buildBenchmarkProtocol({
    benchmark: copy,
    prompt_sha256: digest,
    runtime,
    ollama_version: benchmarkOllamaVersion(env.scan, runtime),
    release: env.release || null,
    force_cpu: options.force_cpu === true,
    tuning: isObject(copy.tuning) ? copy.tuning : null,
  });
  copy.benchmark_protocol_v2 = protocol;
  copy.performance_environment_v1 = benchmarkEnvironmentSnapshot(copy, protocol, { scan: env.scan, doctor: env.doctor, now: env.now });
  const preflight = typeof env.preflight === "function" ? env.preflight(copy.model) : null;
  const bottleneck = engine.explainBottleneck({ benchmark: copy, scan: env.scan || null, doctor: env.doctor || null, preflight });
  copy.bottleneck_explainer = bottleneck;
  const trend = typeof env.trend === "function" ? env.trend(copy) : noReferenceTrend();
  const decision = engine.buildMeasuredDecision({ benchmark: copy, protocol, bottleneck, trend });
  copy.measured_decision_v1 = decision;
  copy.proof_card_v1 = engine.buildProofCard({
    protocol, benchmark: copy, scan: env.scan || null, bottleneck, decision, trend, share_url: cleanText(env.shareUrl, 500),
  });
  return /** @type {import("../types/benchmark").BenchmarkWithEvidence} */ (copy);
}
