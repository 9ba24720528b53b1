// The local benchmark history: the stored entry built from a recorded
// result, the bounded newest-first list, the ranking by model and the panel
// and Markdown views. Pure: the scan, the model context, the clock and the
// date format are passed in.
import { escapeHtml } from "../core/escape.js";
import { normalizeOllamaRef, sameOllamaModel } from "../models/refs.js";
import {
  benchmarkModelDisplayLabel, benchmarkTimedOut, benchmarkPlacementVerdict, benchmarkSpeedLabel, benchmarkMeasurementLabel,
  friendlyBenchmarkError, num,
} from "./wording.js";
import { isObject, obj, objectOrNull, str as text } from "../core/values.js";

/** @typedef {import("../types/documents").BenchmarkHistoryEntry} BenchmarkHistoryEntry */
/** @typedef {import("./wording.js").ModelContext} ModelContext */

export const BENCHMARK_HISTORY_KEY = "veltrano.localTorvane.benchmarkHistory.v1";
export const MAX_BENCHMARK_HISTORY = 80;
export const ARENA_PREFLIGHT_SCHEMA = "veltrano.arena.preflight.v1";
export const HISTORY_EMPTY_TEXT = "Chaque test Ollama réussi ou échoué sera conservé localement pour comparer les modèles de cette machine.";
export const HISTORY_ID_PATTERN = /^[A-Za-z0-9_-]{8,96}$/;

const U32_MAX = 4294967295;

// A count, size or duration as the native reader takes it: a non-negative
// integer (missing or malformed gives 0).
/** @param {unknown} value @param {number} [max] */
export function count(value, max = Number.MAX_SAFE_INTEGER) {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(max, Math.max(0, Math.round(value)));
}

// A rate or a share: a finite number, else 0.
/** @param {unknown} value */
const rate = (value) => num(value);

/** @param {unknown} value */
export function codePointLength(value) {
  let n = 0;
  for (const char of String(value)) n += char ? 1 : 0;
  return n;
}

// The result's own count, else the trimmed preview's characters, else 0.
/** @param {unknown} result */
export function outputChars(result) {
  const r = obj(result);
  if (typeof r.output_chars === "number" && Number.isFinite(r.output_chars)) return count(r.output_chars);
  return codePointLength(text(r.output_preview).trim());
}

// Reads the stored value: anything but a JSON list reads as an empty history;
// items that are not objects are dropped.
/**
 * @param {unknown} raw
 * @returns {import("../types/values").JsonObject[]}
 */
export function parseBenchmarkHistory(raw) {
  if (typeof raw !== "string" || !raw) return [];
  let value;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter(isObject) : [];
}

// "bench-" + ms; a repeated id (two records in one millisecond) gets a
// suffix, so that the archive, which skips an id it holds, keeps both.
/** @param {unknown} ms @param {unknown} entries */
export function uniqueHistoryId(ms, entries) {
  const base = `bench-${count(ms)}`;
  const taken = new Set((Array.isArray(entries) ? entries : []).map((entry) => obj(entry).id));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

/** @param {unknown} scan @returns {BenchmarkHistoryEntry["machine"]} */
function machineBlock(scan) {
  const s = obj(scan);
  /** @param {unknown} value */
  const number = (value) => (typeof value === "number" && Number.isFinite(value) ? value : null);
  return {
    name: text(s.name).trim() || "Machine IA locale",
    cpu_name: text(s.cpu_name),
    gpu_name: text(s.gpu_name),
    ram_gb: number(s.ram_gb),
    vram_gb: number(s.vram_gb),
    machine_key: text(s.machine_key),
  };
}

// The stored entry of a recorded result.
/**
 * @param {unknown} result
 * @param {{ id?: unknown, now?: unknown, scan?: unknown, runtime?: (model: string) => unknown }} [env]
 * @returns {BenchmarkHistoryEntry}
 */
export function benchmarkHistoryEntry(result, env = {}) {
  const r = obj(result);
  const model = text(r.model) || "modele";
  const created = typeof r.created_at_ms === "number" && Number.isFinite(r.created_at_ms) && r.created_at_ms > 0
    ? count(r.created_at_ms) : count(env.now);
  const estimated = count(r.estimated_tokens, U32_MAX);
  const evalCount = typeof r.eval_count === "number" && Number.isFinite(r.eval_count) ? count(r.eval_count, U32_MAX) : estimated;
  const runtime = text(r.runtime) || (typeof env.runtime === "function" ? text(env.runtime(model)) : "");
  return {
    id: text(env.id) || uniqueHistoryId(env.now, []),
    created_at_ms: created,
    model,
    machine_key: text(r.machine_key) || text(obj(env.scan).machine_key),
    runtime,
    prompt: text(r.prompt),
    elapsed_ms: count(r.elapsed_ms),
    output_chars: outputChars(r),
    estimated_tokens: estimated,
    estimated_tokens_per_second: rate(r.estimated_tokens_per_second),
    measurement_source: text(r.measurement_source) || "legacy_history",
    measurement_note: text(r.measurement_note),
    total_duration_ms: count(r.total_duration_ms),
    load_duration_ms: count(r.load_duration_ms),
    prompt_eval_count: count(r.prompt_eval_count, U32_MAX),
    prompt_eval_duration_ms: count(r.prompt_eval_duration_ms),
    prompt_tokens_per_second: rate(r.prompt_tokens_per_second),
    eval_count: evalCount,
    eval_duration_ms: count(r.eval_duration_ms),
    success: r.success === true,
    timed_out: r.timed_out === true,
    output_preview: text(r.output_preview),
    error: text(r.error),
    execution_mode: text(r.execution_mode) || "auto",
    runtime_model_size_bytes: count(r.runtime_model_size_bytes),
    runtime_vram_bytes: count(r.runtime_vram_bytes),
    runtime_gpu_offload_percent: rate(r.runtime_gpu_offload_percent),
    runtime_processor: text(r.runtime_processor) || "unknown",
    runtime_evidence_source: text(r.runtime_evidence_source),
    autopilot_active_profile: text(r.autopilot_active_profile),
    tuning: objectOrNull(r.tuning),
    benchmark_protocol: text(r.benchmark_protocol),
    prompt_sha256: text(r.prompt_sha256),
    benchmark_protocol_v2: objectOrNull(r.benchmark_protocol_v2),
    performance_environment_v1: objectOrNull(r.performance_environment_v1),
    bottleneck_explainer: objectOrNull(r.bottleneck_explainer),
    measured_decision_v1: objectOrNull(r.measured_decision_v1),
    proof_card_v1: objectOrNull(r.proof_card_v1),
    // As the Arena wrote it on its result.
    arena_objective: /** @type {import("../types/documents").ArenaObjectiveEvaluation | null} */ (r.arena_objective === undefined ? null : r.arena_objective),
    arena_preflight_schema: text(r.arena_preflight_schema),
    arena_runtime: text(r.arena_runtime),
    arena_runtime_label: text(r.arena_runtime_label),
    arena_installed_size_gb: rate(r.arena_installed_size_gb),
    arena_installed_size_label: text(r.arena_installed_size_label),
    arena_timeout_seconds: count(r.arena_timeout_seconds),
    arena_memory_tone: text(r.arena_memory_tone),
    arena_memory_detail: text(r.arena_memory_detail),
    // As the recommendation engine wrote them on its result.
    recommendation_proof: /** @type {import("../types/documents").RecommendationProof | null} */ (/** @type {unknown} */ (objectOrNull(r.recommendation_proof))),
    resource_estimates: /** @type {import("../types/documents").RecommendationResources | null} */ (/** @type {unknown} */ (objectOrNull(r.resource_estimates))),
    machine: machineBlock(env.scan),
  };
}

/**
 * @template {object} E
 * @param {unknown} entries
 * @param {E} entry
 * @returns {E[]}
 */
export function prependHistoryEntry(entries, entry) {
  return [entry, ...(Array.isArray(entries) ? entries : [])].slice(0, MAX_BENCHMARK_HISTORY);
}

// ---------------------------------------------------------------- ranking

// An item of a list these views are given: the stored entries, read as
// plain objects (an older entry may lack members).
/** @typedef {import("../types/values").JsonObject} HistoryItem */

const COLLAPSED_MODELS = ["hermes3:8b", "nous-hermes2-mixtral:8x7b"];

/** @param {unknown} model */
export function modelIdentityKey(model) {
  const key = normalizeOllamaRef(model);
  if (!key) return "";
  return COLLAPSED_MODELS.find((known) => sameOllamaModel(key, known)) || key;
}

/** @param {HistoryItem} entry */
const created = (entry) => num(entry.created_at_ms);
/** @param {HistoryItem} entry */
const tps = (entry) => num(entry.estimated_tokens_per_second);

/**
 * @param {unknown} entries
 * @returns {Array<{ key: string, count: number, last: HistoryItem, best: HistoryItem | null }>}
 */
export function bestBenchmarkByModel(entries) {
  /** @type {Map<string, { key: string, count: number, last: HistoryItem, best: HistoryItem | null }>} */
  const groups = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!isObject(entry)) continue;
    const key = modelIdentityKey(entry.model);
    if (!key) continue;
    let group = groups.get(key);
    if (!group) {
      group = { key, count: 0, last: entry, best: null };
      groups.set(key, group);
    }
    group.count += 1;
    if (created(entry) > created(group.last)) group.last = entry;
    if (entry.success === true && (!group.best || tps(entry) > tps(group.best))) group.best = entry;
  }
  // Array.prototype.sort is stable: equal groups keep their first appearance.
  return [...groups.values()].sort((a, b) => (b.best ? tps(b.best) : 0) - (a.best ? tps(a.best) : 0));
}

// ---------------------------------------------------------------- views

/** @param {number} n */
export function historyStateLabel(n) {
  return `${n} ${n > 1 ? "récents" : "récent"}`;
}

/** @param {number} n */
const testCount = (n) => `${n} ${n > 1 ? "tests" : "test"}`;

/** @param {HistoryItem} entry */
function arenaLine(entry) {
  if (entry.arena_preflight_schema !== ARENA_PREFLIGHT_SCHEMA) return "";
  return `${text(entry.arena_runtime_label)} · ${text(entry.arena_installed_size_label)} · délai ${num(entry.arena_timeout_seconds)} s`;
}

/** @param {HistoryItem} entry */
function failureSuffix(entry) {
  if (entry.success === true) return "";
  return benchmarkTimedOut(entry) ? " · test incomplet" : " · erreur";
}

// The panel's list as HTML (every value escaped). formatDate(ms) gives the
// French local date and time.
/**
 * @param {unknown} entries
 * @param {ModelContext} ctx
 * @param {(ms: number) => string} formatDate
 */
export function benchmarkHistoryHtml(entries, ctx, formatDate) {
  const list = (Array.isArray(entries) ? entries : []).filter(isObject);
  const groups = bestBenchmarkByModel(list).slice(0, 4).map((group, index) => {
    const best = group.best;
    const figures = best ? `${tps(best)} tok/s · ${num(best.elapsed_ms)} ms` : "aucune mesure réussie";
    return `<li class="benchmark-rank${index === 0 ? " is-best" : ""}"><strong>${escapeHtml(`${index === 0 ? "Meilleur local" : `#${index + 1}`} · ${benchmarkModelDisplayLabel(group.key, ctx)}`)}</strong>`
      + `<span>${escapeHtml(figures)}</span><span>${escapeHtml(testCount(group.count))}</span></li>`;
  }).join("");
  const recent = list.slice(0, 5).map((entry) => {
    const lines = [`${num(entry.created_at_ms) > 0 ? formatDate(num(entry.created_at_ms)) : "date inconnue"} · ${tps(entry)} tok/s · ${num(entry.elapsed_ms)} ms`];
    const arena = arenaLine(entry);
    if (arena) lines.push(arena);
    const placement = benchmarkPlacementVerdict(entry);
    if (placement) lines.push(placement);
    lines.push(entry.success === true ? (text(entry.output_preview) || "Sortie vide") : friendlyBenchmarkError(entry, ctx));
    const tone = entry.success === true ? "is-success" : (benchmarkTimedOut(entry) ? "is-incomplete" : "is-failure");
    return `<li class="benchmark-history-entry ${tone}"><strong>${escapeHtml(benchmarkModelDisplayLabel(entry.model, ctx) + failureSuffix(entry))}</strong>`
      + lines.map((line) => `<span>${escapeHtml(line)}</span>`).join("") + "</li>";
  }).join("");
  return `<ol class="benchmark-ranking">${groups}</ol><ul class="benchmark-recent">${recent}</ul>`;
}

/** @param {unknown} ms */
function isoOf(ms) {
  const value = num(ms);
  return value > 0 && value <= 8.64e15 ? new Date(value).toISOString() : "date inconnue";
}

/**
 * @param {unknown} entries
 * @param {{ scan?: unknown, now?: number, ctx?: ModelContext }} [options]
 */
export function benchmarkHistoryMarkdown(entries, { scan = null, now = Date.now(), ctx = null } = {}) {
  const list = (Array.isArray(entries) ? entries : []).filter(isObject);
  const lines = [
    "# Historique benchmarks Veltrano Local Torvane",
    "",
    `- Date export: ${isoOf(now)}`,
    `- Tests locaux: ${list.length}`,
    scan ? `- Machine active: ${text(obj(scan).name).trim() || "Machine IA locale"}` : "- Machine active: non scannée",
    "",
    "## Classement local par meilleur débit",
    "",
  ];
  const groups = bestBenchmarkByModel(list);
  if (!groups.length) lines.push("- Aucun benchmark enregistré.");
  groups.forEach((group, index) => {
    const label = benchmarkModelDisplayLabel(group.key, ctx);
    const figures = group.best ? `${tps(group.best)} tok/s, ${num(group.best.elapsed_ms)} ms` : "aucune mesure réussie";
    lines.push(`- ${index + 1}. ${label}: ${figures} (${testCount(group.count)})`);
  });
  lines.push("", "## Derniers tests", "");
  for (const entry of list.slice(0, 20)) {
    const machine = obj(entry.machine);
    const outcome = entry.success === true ? "succès" : (benchmarkTimedOut(entry) ? "test incomplet" : "erreur");
    const vram = typeof machine.vram_gb === "number" && Number.isFinite(machine.vram_gb) ? `${machine.vram_gb} Go VRAM` : "VRAM non confirmée";
    const ram = typeof machine.ram_gb === "number" && Number.isFinite(machine.ram_gb) ? machine.ram_gb : "?";
    const block = [
      `### ${benchmarkModelDisplayLabel(entry.model, ctx)} - ${outcome}`,
      `- Date: ${isoOf(entry.created_at_ms)}`,
      `- Machine: ${text(machine.name).trim() || "Machine IA locale"}`,
      `- GPU: ${text(machine.gpu_name).trim() || "non détecté"} (${vram})`,
      `- RAM: ${ram} Go`,
      `- Temps: ${num(entry.elapsed_ms)} ms`,
      `- ${benchmarkSpeedLabel(entry)}: ${tps(entry)} tok/s`,
      `- Méthode: ${benchmarkMeasurementLabel(entry)}`,
      `- Tokens: ${num(entry.estimated_tokens)}`,
      arenaLine(entry) ? `- Runtime Arena: ${arenaLine(entry)}` : "",
      benchmarkPlacementVerdict(entry) ? `- ${benchmarkPlacementVerdict(entry)}` : "",
      entry.success === true ? "" : `- Diagnostic: ${friendlyBenchmarkError(entry, ctx)}`,
      "```text",
      text(entry.output_preview),
      "```",
    ];
    lines.push(...block.filter((line, index) => line !== "" || index === block.length - 2), "");
  }
  return lines.join("\n");
}
