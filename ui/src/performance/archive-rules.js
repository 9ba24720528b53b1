// @ts-check
// The archived benchmark history: the privacy-reduced archive entry built
// from one local history entry (digests only, no prompt, no output, no
// machine identifier), the page's own check of the limits the native store
// applies, the comparable series with their trend and curve, and the drawing
// and Markdown of the archive section. Pure: the digest service and the page
// state come in as arguments.
import { escapeHtml } from "../core/escape.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";
import { PERFORMANCE_REGRESSION_CONFIRMATION_RUNS } from "./episodes.js";
import { obj, isObject, str as text } from "../core/values.js";

/** @typedef {import("../types/native").SorvelBenchmarkHistoryEntry} ArchiveEntry */

export const ARCHIVE_ENTRY_SCHEMA = "veltrano.sorvel_benchmark_history_entry.v1";
export const ARCHIVE_PAGE_SCHEMA = "veltrano.sorvel_benchmark_history_page.v1";
export const ARCHIVE_LIST_LIMIT = 200;
export const ARCHIVE_PAGE_INCOMPATIBLE_TEXT = "Page d'archive benchmark incompatible avec cette version de Veltrano.";
const ID_PATTERN = /^[A-Za-z0-9_-]{8,96}$/;
const HEX64 = /^[0-9a-f]{64}$/;
const HEX64_ANY_CASE = /^[0-9a-fA-F]{64}$/;
// C0 controls, DEL and C1 controls: the native store refuses them in any text.
const CONTROL_CHARACTERS = /[\u0000-\u001F\u007F-\u009F]/g;

const encoder = new TextEncoder();
/** @param {string} value */
export const utf8Length = (value) => encoder.encode(value).length;

// The text without control characters, cut to at most `maxBytes` bytes of
// UTF-8 without splitting a character.
/** @param {unknown} value @param {number} maxBytes @returns {string} */
export function archiveText(value, maxBytes) {
  const clean = text(value).replace(CONTROL_CHARACTERS, "");
  if (utf8Length(clean) <= maxBytes) return clean;
  let out = "";
  let used = 0;
  for (const char of clean) {
    const size = utf8Length(char);
    if (used + size > maxBytes) break;
    out += char;
    used += size;
  }
  return out;
}

/** @param {unknown} value @returns {number} */
const nonNegative = (value) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
/** @param {unknown} value @returns {number} */
const positiveInteger = (value) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.round(value) : 0);
/** @param {unknown} value @returns {number | null} */
const nonNegativeOrNull = (value) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

/**
 * What the conversion reads of the page.
 * @typedef {object} ArchiveEnv
 * @property {unknown} scan
 * @property {unknown} release the release proof or build information
 * @property {number} now
 * @property {(value: unknown) => Promise<string>} sha256Hex
 */

/** @param {unknown} local @param {ArchiveEnv} env @returns {Promise<ArchiveEntry>} */
export async function archiveSorvelEntry(local, env) {
  const e = obj(local);
  const scan = obj(env.scan);
  const protocol = benchmarkProtocolV2(e);
  const binding = obj(obj(protocol).binding);
  const producer = obj(obj(protocol).producer);
  const release = producer.app_version || producer.build_id || producer.source_commit ? producer : obj(env.release);
  const snapshot = isObject(e.performance_environment_v1) ? e.performance_environment_v1 : null;
  const snap = obj(snapshot);
  const gpu = obj(snap.gpu);
  const allocation = obj(snap.allocation);
  const machine = obj(e.machine);
  const created = typeof e.created_at_ms === "number" && Number.isFinite(e.created_at_ms) && e.created_at_ms > 0
    ? Math.round(e.created_at_ms) : Math.round(env.now);
  const model = archiveText(text(e.model) || "modele", 200);
  const runtime = archiveText(text(e.runtime) || text(binding.runtime) || "unknown", 80);
  const executionMode = archiveText(text(e.execution_mode) || text(binding.execution_mode) || "auto", 40);
  const profile = {
    os: [text(scan.os_name), text(scan.os_version)].filter(Boolean).join(" "),
    cpu: text(machine.cpu_name) || text(scan.cpu_name),
    gpu: text(machine.gpu_name) || text(scan.gpu_name),
    ram_gb: nonNegative(typeof machine.ram_gb === "number" ? machine.ram_gb : scan.ram_gb),
    vram_gb: nonNegative(typeof machine.vram_gb === "number" ? machine.vram_gb : scan.vram_gb),
  };
  let promptSha = text(e.prompt_sha256);
  if (HEX64_ANY_CASE.test(promptSha)) promptSha = promptSha.toLowerCase();
  else promptSha = await env.sha256Hex(text(e.prompt) || `veltrano-benchmark-${created}`);
  const settings = isObject(binding.settings) ? binding.settings : (isObject(e.tuning) ? e.tuning : {});
  const protocolDocument = protocol || {
    schema: text(e.benchmark_protocol) || "legacy_history", model: text(e.model) || "modele", runtime,
    execution_mode: text(e.execution_mode) || "auto", prompt_sha256: promptSha, settings,
  };
  const elapsed = positiveInteger(e.elapsed_ms);
  let id = text(e.id);
  if (!ID_PATTERN.test(id)) {
    const identity = await env.sha256Hex({ created_at_ms: created, model, runtime, prompt_sha256: promptSha, elapsed_ms: elapsed });
    id = `bench-${created}-${identity.slice(0, 12)}`;
  }
  let offload = null;
  if (snapshot && typeof allocation.gpu_offload_percent === "number") offload = allocation.gpu_offload_percent;
  else if (text(e.runtime_evidence_source) && typeof e.runtime_gpu_offload_percent === "number") offload = e.runtime_gpu_offload_percent;
  if (offload !== null) offload = Number.isFinite(offload) ? Math.min(100, Math.max(0, offload)) : null;
  return {
    schema: ARCHIVE_ENTRY_SCHEMA,
    id,
    created_at_ms: created,
    model,
    runtime,
    execution_mode: executionMode,
    success: e.success === true,
    timed_out: e.timed_out === true,
    machine: {
      profile_sha256: await env.sha256Hex(profile),
      name: "Machine locale",
      os: archiveText(profile.os, 200),
      cpu: archiveText(profile.cpu, 240),
      gpu: archiveText(profile.gpu, 240),
      ram_gb: profile.ram_gb,
      vram_gb: profile.vram_gb,
    },
    protocol: {
      schema: archiveText(text(obj(protocol).schema) || text(e.benchmark_protocol) || "legacy_history", 120),
      prompt_sha256: promptSha,
      ollama_version: archiveText(binding.ollama_version, 80),
      settings_sha256: await env.sha256Hex(settings),
      protocol_sha256: await env.sha256Hex(protocolDocument),
    },
    metrics: {
      generation_tokens_per_second: nonNegative(e.estimated_tokens_per_second),
      prompt_tokens_per_second: nonNegative(e.prompt_tokens_per_second),
      elapsed_ms: elapsed,
      total_duration_ms: positiveInteger(e.total_duration_ms) || elapsed,
      load_duration_ms: positiveInteger(e.load_duration_ms),
      eval_duration_ms: positiveInteger(e.eval_duration_ms),
      eval_count: positiveInteger(e.eval_count) || positiveInteger(e.estimated_tokens),
      gpu_offload_percent: offload,
      runtime_vram_bytes: positiveInteger(e.runtime_vram_bytes),
    },
    environment: {
      gpu_driver: archiveText(gpu.driver_version, 120),
      cuda_driver_max: archiveText(gpu.cuda_driver_max, 120),
      rebar_status: archiveText(text(gpu.rebar_status) || "unknown", 80),
      pcie_link: archiveText(gpu.pcie_link, 80),
      app_version: archiveText(release.app_version, 80),
      build_id: archiveText(release.build_id, 120),
      source_commit: archiveText(release.source_commit, 120),
      frozen: snapshot !== null && snap.frozen === true,
      time_bounded: snapshot !== null && obj(snap.scan_observation).time_bounded === true,
    },
    provenance: {
      measurement_source: archiveText(text(e.measurement_source) || "legacy_history", 120),
      runtime_evidence_source: archiveText(text(allocation.source) || text(e.runtime_evidence_source), 120),
      local_only: true,
      raw_prompt_stored: false,
      raw_output_stored: false,
      cause_proven: false,
    },
  };
}

/** @param {unknown} value @param {number} maxBytes */
const safeText = (value, maxBytes) => typeof value === "string" && utf8Length(value) <= maxBytes && !/[\u0000-\u001F\u007F-\u009F]/.test(value);
/** @param {unknown} value @returns {value is number} */
const finiteNonNegative = (value) => typeof value === "number" && Number.isFinite(value) && value >= 0;

// The limits the native store checks before it appends an entry: "" when
// the entry passes, else what failed.
/** @param {unknown} entry @returns {string} */
export function checkArchiveEntry(entry) {
  const e = obj(entry);
  const machine = obj(e.machine);
  const protocol = obj(e.protocol);
  const metrics = obj(e.metrics);
  const environment = obj(e.environment);
  const provenance = obj(e.provenance);
  if (e.schema !== ARCHIVE_ENTRY_SCHEMA) return "schema";
  if (!ID_PATTERN.test(text(e.id))) return "id";
  /** @type {Array<[unknown, number]>} */
  const texts = [
    [e.model, 200], [e.runtime, 80], [e.execution_mode, 40], [machine.name, 200], [machine.os, 200], [machine.cpu, 240],
    [machine.gpu, 240], [protocol.schema, 120], [protocol.ollama_version, 80], [environment.gpu_driver, 120],
    [environment.cuda_driver_max, 120], [environment.rebar_status, 80], [environment.pcie_link, 80], [environment.app_version, 80],
    [environment.build_id, 120], [environment.source_commit, 120], [provenance.measurement_source, 120], [provenance.runtime_evidence_source, 120],
  ];
  if (!(typeof e.created_at_ms === "number" && Number.isInteger(e.created_at_ms) && e.created_at_ms > 0) || !text(e.model).trim()) return "contract";
  if (texts.some(([value, max]) => !safeText(value, max))) return "text";
  if (![machine.profile_sha256, protocol.prompt_sha256, protocol.settings_sha256, protocol.protocol_sha256].every((d) => HEX64.test(text(d)))) return "digest";
  const offload = metrics.gpu_offload_percent;
  if (![machine.ram_gb, machine.vram_gb, metrics.generation_tokens_per_second, metrics.prompt_tokens_per_second].every(finiteNonNegative)
    || !(offload === null || (finiteNonNegative(offload) && offload <= 100))) return "metrics";
  if (provenance.local_only !== true || provenance.raw_prompt_stored !== false || provenance.raw_output_stored !== false || provenance.cause_proven !== false) return "privacy";
  return "";
}

// ---------------------------------------------------------------- series

/** @param {unknown} entry */
function seriesKey(entry) {
  const e = obj(entry);
  const protocol = obj(e.protocol);
  return [obj(e.machine).profile_sha256, text(e.model).trim().toLowerCase(), e.runtime, e.execution_mode, protocol.prompt_sha256,
    protocol.settings_sha256, protocol.ollama_version].map((part) => text(part)).join("|");
}

/** @param {unknown} entry */
const rateOf = (entry) => nonNegative(obj(obj(entry).metrics).generation_tokens_per_second);

/**
 * One comparable series of the archive.
 * @typedef {object} ArchiveSeries
 * @property {string} key
 * @property {ArchiveEntry[]} entries
 * @property {ArchiveEntry} baseline
 * @property {ArchiveEntry} latest
 * @property {number | null} change_percent
 * @property {number} consecutive_regressions
 * @property {"stable" | "regression" | "watch" | "improved"} status
 */

/** @param {unknown} entries @returns {ArchiveSeries[]} */
export function sorvelBenchmarkSeries(entries) {
  /** @type {Map<string, ArchiveEntry[]>} */
  const groups = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!isObject(entry)) continue;
    const key = seriesKey(entry);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(/** @type {ArchiveEntry} */ (/** @type {unknown} */ (entry)));
  }
  /** @type {ArchiveSeries[]} */
  const series = [];
  for (const [key, group] of groups) {
    const kept = group
      .filter((e) => e.success === true && obj(e.provenance).measurement_source === "ollama_api" && rateOf(e) > 0)
      .sort((a, b) => (Number(a.created_at_ms) || 0) - (Number(b.created_at_ms) || 0));
    if (!kept.length) continue;
    const baseline = kept[0];
    const latest = kept[kept.length - 1];
    const base = rateOf(baseline);
    // A series of one measurement has no change: it is its own baseline.
    const change = base > 0 && kept.length > 1 ? ((rateOf(latest) - base) / base) * 100 : null;
    let consecutive = 0;
    if (base > 0) {
      for (let i = kept.length - 1; i >= 1 && rateOf(kept[i]) <= 0.8 * base; i -= 1) consecutive += 1;
    }
    /** @type {ArchiveSeries["status"]} */
    let status = "stable";
    if (consecutive >= PERFORMANCE_REGRESSION_CONFIRMATION_RUNS) status = "regression";
    else if (change !== null && change <= -10) status = "watch";
    else if (change !== null && change >= 10) status = "improved";
    series.push({ key, entries: kept, baseline, latest, change_percent: change, consecutive_regressions: consecutive, status });
  }
  series.sort((a, b) => (Number(b.latest.created_at_ms) || 0) - (Number(a.latest.created_at_ms) || 0));
  return series;
}

/** @param {unknown} series */
export function sorvelBenchmarkTrendLabel(series) {
  const s = obj(series);
  if (s.status === "regression") return `Régression confirmée · ${s.consecutive_regressions} mesures sous -20 %`;
  if (s.status === "watch") return "Écart à surveiller · confirmation requise";
  if (s.status === "improved") return "Performance en hausse";
  return "Performance stable";
}

/** @param {number} value */
const oneDecimal = (value) => (Math.round(value * 10) / 10).toFixed(1);

// The rate curve of the last 24 entries of a series, as SVG.
/** @param {unknown} entries */
export function sorvelBenchmarkSparklinePoints(entries) {
  const values = (Array.isArray(entries) ? entries : []).slice(-24).map(rateOf);
  if (!values.length) return "";
  const min = Math.min(...values);
  const max = Math.max(...values);
  const span = Math.max(1, max - min);
  const n = values.length;
  return values.map((value, i) => {
    const x = n === 1 ? 90 : (i / (n - 1)) * 180;
    const y = 46 - 5 - ((value - min) / span) * 36;
    return `${oneDecimal(x)},${oneDecimal(y)}`;
  }).join(" ");
}

/** @param {unknown} entries */
export function sorvelBenchmarkSparkline(entries) {
  const points = sorvelBenchmarkSparklinePoints(entries);
  return `<svg class="sorvel-history-sparkline" viewBox="0 0 180 46" role="img" aria-label="Évolution du débit de génération"><polyline points="${escapeHtml(points)}"></polyline></svg>`;
}

/** @param {ArchiveSeries} series */
const changeLabel = (series) => (series.change_percent === null ? "baseline" : `${series.change_percent > 0 ? "+" : ""}${oneDecimal(series.change_percent)} %`);
/** @param {number} n @param {string} one @param {string} many */
const plural = (n, one, many) => (n === 1 ? one : many);

// label(model) gives the display label; formatDate(ms) the date.
/**
 * @param {unknown} archive the archive state ({loading, error, page}) or null
 * @param {{ label?: (model: string) => string, formatDate?: (ms: number) => string }} [options]
 */
export function sorvelArchiveView(archive, { label = (m) => m, formatDate = (ms) => String(ms) } = {}) {
  const a = obj(archive);
  if (a.loading) {
    return { state: "chargement local", className: "benchmark-history-archive-box empty", html: "Lecture de l'archive locale…", copy: false, erase: false };
  }
  if (a.error) return { state: "archive indisponible", className: "benchmark-history-archive-box error", html: escapeHtml(a.error), copy: false, erase: true };
  const page = obj(a.page);
  const total = Number(page.total) || 0;
  const entries = Array.isArray(page.entries) ? page.entries : [];
  if (total === 0) {
    return {
      state: "0 mesure", className: "benchmark-history-archive-box empty",
      html: "Archive locale prête : le prochain benchmark y sera ajouté, sans limite de nombre.", copy: false, erase: false,
    };
  }
  const series = sorvelBenchmarkSeries(entries);
  const parts = [
    `<strong>${total} ${plural(total, "mesure conservée", "mesures conservées")}</strong>`,
    `<p>Vue calculée sur les ${entries.length} plus récentes · archive complète conservée · aucune cause supposée.</p>`,
  ];
  if (!series.length) parts.push("<p>Aucune série Ollama API comparable pour le moment.</p>");
  for (const s of series.slice(0, 6)) {
    parts.push(`<div class="sorvel-series ${escapeHtml(s.status)}"><strong>${escapeHtml(label(s.latest.model))}</strong>`
      + `<span>${escapeHtml(`${oneDecimal(rateOf(s.latest))} tok/s · ${changeLabel(s)}`)}</span>`
      + `<span>${escapeHtml(sorvelBenchmarkTrendLabel(s))}</span>${sorvelBenchmarkSparkline(s.entries)}</div>`);
  }
  for (const e of entries.slice(0, 8)) {
    parts.push(`<p>${escapeHtml(`${label(e.model)} · ${formatDate(e.created_at_ms)} · ${rateOf(e)} tok/s · ${text(e.runtime)} · ${e.success === true ? "réussi" : "échec"}`)}</p>`);
  }
  parts.push("<p>Local uniquement · aucune télémétrie · aucun prompt · aucune sortie brute · cause de régression jamais inventée.</p>");
  return { state: `${total} ${plural(total, "mesure", "mesures")}`, className: "benchmark-history-archive-box", html: parts.join(""), copy: true, erase: true };
}

/** @param {unknown} page @param {{ exportedAt?: string, label?: (model: string) => string }} [options] */
export function sorvelBenchmarkHistoryMarkdown(page, { exportedAt, label = (m) => m } = {}) {
  const p = obj(page);
  const entries = Array.isArray(p.entries) ? p.entries : [];
  const series = sorvelBenchmarkSeries(entries);
  const lines = [
    "# Archive benchmarks Veltrano Local Torvane", "",
    `- Export: ${exportedAt}`,
    `- Mesures archivées: ${Number(p.total) || 0}`,
    `- Mesures synthétisées: ${entries.length}`,
    "- Stockage: local uniquement, sans limite produit",
    "- Contenu brut: aucun prompt, aucune sortie modèle",
    "- Cause de régression: non prouvée",
    "", "## Tendances comparables", "",
  ];
  if (!series.length) lines.push("- Aucune série comparable.");
  for (const s of series) lines.push(`- ${label(s.latest.model)}: ${oneDecimal(rateOf(s.latest))} tok/s · ${changeLabel(s)} · ${sorvelBenchmarkTrendLabel(s)}`);
  return lines.join("\n");
}
