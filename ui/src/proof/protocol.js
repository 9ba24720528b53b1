// @ts-check
// The benchmark protocol document: what a measurement is bound to (model,
// prompt, runtime and its version, execution settings), what it measured,
// and whether it may stand as a local proof or a standard comparison; and
// the comparison of two protocols. Pure.
import { canonicalJson } from "../core/canonical.js";
import { isObject } from "../core/values.js";
import { obj, cleanText, finiteNumber, boundedInteger, distinct, clamp, isoOfMs, nowIso } from "./values.js";

export const BENCHMARK_PROTOCOL_SCHEMA = "veltrano.benchmark_protocol.v2";
export const PROTOCOL_COMPARISON_SCHEMA = "veltrano.benchmark_protocol_comparison.v1";
export const STANDARD_QUESTION = "Pourquoi la VRAM est importante pour un LLM local ?";
export const STANDARD_ANSWER_INSTRUCTION = "Réponse finale uniquement, une phrase courte en français.";
export const STANDARD_PROMPT = `${STANDARD_QUESTION}\n${STANDARD_ANSWER_INSTRUCTION}`;

export const DEFAULT_SETTINGS = Object.freeze({
  num_ctx: 2048,
  num_predict: 96,
  seed: 42,
  temperature: 0,
  stream: false,
  think: false,
  keep_alive: "2m",
});

export const PROMPT_KINDS = Object.freeze({
  standard: "veltrano_vram_standard_v1",
  questionOnly: "veltrano_vram_question_only_v1",
  custom: "custom",
});

const MEASURED_PROCESSORS = new Set(["gpu", "hybrid", "cpu"]);
const HEX64 = /^[0-9a-f]{64}$/;

export const PROTOCOL_BLOCKERS = Object.freeze({
  exact: "mesure Ollama API exacte requise",
  standardPrompt: "prompt standard complet requis",
  allocation: "allocation CPU/GPU Ollama /api/ps requise",
  binding: "liaison modèle/prompt/runtime/version Ollama incomplète",
});

/** @param {unknown} value */
function promptText(value) {
  return typeof value === "string" ? value.replace(/\r\n/g, "\n").trim() : "";
}

/** @param {unknown} prompt */
export function promptKind(prompt) {
  const text = promptText(prompt);
  if (text === STANDARD_PROMPT) return PROMPT_KINDS.standard;
  if (text === STANDARD_QUESTION) return PROMPT_KINDS.questionOnly;
  return PROMPT_KINDS.custom;
}

/** @param {unknown} value */
const present = (value) => value !== null && value !== undefined;

/** @param {unknown} benchmark @param {unknown} [callerTuning] @param {unknown} [forceCpu] */
export function executionSettings(benchmark, callerTuning, forceCpu) {
  const b = obj(benchmark);
  const tuning = isObject(b.tuning) ? b.tuning : (isObject(callerTuning) ? callerTuning : {});
  /** @type {import("../types/documents").ExecutionSettings} */
  const settings = { ...DEFAULT_SETTINGS };
  settings.num_ctx = boundedInteger(tuning.num_ctx, 2048, 512, 32768);
  settings.num_predict = boundedInteger(b.num_predict, 96, 1, 4096);
  if (present(tuning.num_batch)) settings.num_batch = Math.min(settings.num_ctx, boundedInteger(tuning.num_batch, 32, 32, 1024));
  if (present(tuning.num_thread)) settings.num_thread = boundedInteger(tuning.num_thread, 1, 1, 64);
  if (forceCpu === true || b.execution_mode === "cpu") settings.num_gpu = 0;
  return settings;
}

// The runtime's own allocation report proves where the model ran.
/** @param {unknown} benchmark */
export function allocationMeasured(benchmark) {
  const b = obj(benchmark);
  return b.runtime_evidence_source === "ollama_api_ps"
    && MEASURED_PROCESSORS.has(cleanText(b.runtime_processor, 24).toLowerCase());
}

/** @param {unknown} input */
export function buildBenchmarkProtocol(input) {
  const i = obj(input);
  const b = obj(i.benchmark);
  const release = obj(i.release);
  const model = cleanText(b.model || i.model, 200);
  const prompt = typeof b.prompt === "string" ? b.prompt : i.prompt;
  const binding = {
    model,
    prompt_kind: promptKind(prompt),
    prompt_sha256: cleanText(i.prompt_sha256 || b.prompt_sha256, 64).toLowerCase(),
    runtime: cleanText(i.runtime || b.runtime, 32),
    ollama_version: cleanText(i.ollama_version, 80),
    execution_mode: cleanText(b.execution_mode || i.execution_mode || "auto", 24),
    settings: executionSettings(b, i.tuning, i.force_cpu),
  };
  const rate = finiteNumber(b.estimated_tokens_per_second);
  const exact = b.success === true && b.measurement_source === "ollama_api" && rate > 0;
  const allocation = allocationMeasured(b);
  const elapsed = finiteNumber(b.elapsed_ms);
  const measurement = {
    exact,
    source: cleanText(b.measurement_source || "unavailable", 48),
    success: b.success === true,
    tokens_per_second: rate,
    prompt_tokens_per_second: finiteNumber(b.prompt_tokens_per_second),
    elapsed_ms: elapsed,
    total_duration_ms: finiteNumber(b.total_duration_ms) || elapsed,
    load_duration_ms: finiteNumber(b.load_duration_ms),
    eval_duration_ms: finiteNumber(b.eval_duration_ms),
    allocation_measured: allocation,
    runtime_processor: cleanText(b.runtime_processor || "unknown", 24),
    gpu_offload_percent: allocation ? clamp(finiteNumber(b.runtime_gpu_offload_percent), 0, 100) : null,
    runtime_evidence_source: cleanText(b.runtime_evidence_source, 48),
  };
  const bindingComplete = Boolean(binding.model) && HEX64.test(binding.prompt_sha256)
    && Boolean(binding.runtime) && Boolean(binding.ollama_version);
  const standard = exact && allocation && binding.prompt_kind === PROMPT_KINDS.standard && bindingComplete;
  const blockers = [];
  if (!exact) blockers.push(PROTOCOL_BLOCKERS.exact);
  if (binding.prompt_kind !== PROMPT_KINDS.standard) blockers.push(PROTOCOL_BLOCKERS.standardPrompt);
  if (!allocation) blockers.push(PROTOCOL_BLOCKERS.allocation);
  if (!bindingComplete) blockers.push(PROTOCOL_BLOCKERS.binding);
  return {
    schema: BENCHMARK_PROTOCOL_SCHEMA,
    protocol_version: "2.0.0",
    captured_at: cleanText(i.captured_at, 64) || isoOfMs(b.created_at_ms) || nowIso(),
    binding,
    producer: {
      app_version: cleanText(release.app_version || i.app_version, 40),
      build_id: cleanText(release.build_id || i.build_id, 80),
      source_commit: cleanText(release.source_commit || i.source_commit, 80),
    },
    measurement,
    eligibility: {
      local_measured_proof: exact,
      standard_comparison: standard,
      public_aggregate: standard,
      blockers,
    },
    semantics: {
      digest_role: "coherence_only",
      identity_verified: false,
      physical_field_proof: false,
      estimated_values_are_proof: false,
    },
  };
}

const BINDING_BLOCKERS = [
  ["model", "modèle différent"],
  ["prompt_sha256", "prompt différent"],
  ["runtime", "runtime différent"],
  ["ollama_version", "version Ollama différente"],
  ["execution_mode", "mode CPU/GPU différent"],
];

/** @param {unknown} value */
function bindingText(value) {
  if (value === null || value === undefined) return "";
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** @param {unknown} reference @param {unknown} current */
export function compareBenchmarkProtocols(reference, current) {
  const ref = obj(reference);
  const cur = obj(current);
  const blockers = [];
  if (ref.schema !== BENCHMARK_PROTOCOL_SCHEMA || cur.schema !== BENCHMARK_PROTOCOL_SCHEMA) blockers.push("protocole v2 absent");
  const refBinding = obj(ref.binding);
  const curBinding = obj(cur.binding);
  for (const [member, blocker] of BINDING_BLOCKERS) {
    if (bindingText(refBinding[member]) !== bindingText(curBinding[member])) blockers.push(blocker);
  }
  if (canonicalJson(refBinding.settings ?? {}) !== canonicalJson(curBinding.settings ?? {})) blockers.push("réglages d'exécution différents");
  if (obj(ref.measurement).exact !== true || obj(cur.measurement).exact !== true) blockers.push("mesure exacte absente");
  const found = distinct(blockers);
  return {
    schema: PROTOCOL_COMPARISON_SCHEMA,
    comparable: found.length === 0,
    blockers: found,
    reference_schema: cleanText(ref.schema, 120) || "legacy",
    current_schema: cleanText(cur.schema, 120) || "legacy",
  };
}
