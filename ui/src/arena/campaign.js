// @ts-check
// The local Arena campaign: which installed models compete, what the
// campaign will cost (the preflight), the confirmation text, the records of
// results and of the run, and the Markdown of a run. Pure: the model context
// is passed in.
import { normalizeOllamaRef, isOllamaModelInstalled, scanInstalledModels, installedModelLabel, STARTER_MODEL_REF, ollamaActionRef } from "../models/refs.js";
import { actionableOllamaRef, modelTitle } from "../models/entries.js";
import { sortRecommendedModels, contextModels } from "../models/recommendation.js";
import { modelInstallSizeBudget, benchmarkTimeoutSeconds } from "../models/sizes.js";
import { formatVram } from "../models/format.js";
import { latestBenchmarkFor } from "../models/benchmarks.js";
import { benchmarkPreflightSnapshot } from "../benchmark/preflight.js";
import { failedBenchmarkResult } from "../benchmark/records.js";
import {
  benchmarkModelDisplayLabel, friendlyBenchmarkError, benchmarkSpeedLabel, benchmarkMeasurementLabel,
  benchmarkMetricDetails,
} from "../benchmark/wording.js";
import {
  ARENA_OBJECTIVE_PROMPT, ARENA_OBJECTIVE_PROTOCOL, evaluateArenaObjective, arenaObjectiveOf, arenaRankedResults, arenaWinners,
  arenaWinnerLabel, arenaDisplayScore, arenaObjectiveFailureLabel,
} from "./objective.js";
import { obj, objectOrNull, num, str, isNumber } from "../core/values.js";

/** @typedef {import("../types/documents").ArenaResult} ArenaResult */
/** @typedef {import("../types/documents").ArenaRun} ArenaRun */
/** @typedef {import("../types/arena").ArenaCandidate} ArenaCandidate */
/** @typedef {import("../types/arena").ArenaPreflight} ArenaPreflight */
/** @typedef {import("../types/arena").ArenaPreflightCandidate} ArenaPreflightCandidate */
/** @typedef {import("../types/arena").ArenaRankedResult} ArenaRankedResult */
/** @typedef {import("../types/arena").ArenaProfileKey} ArenaProfileKey */
/** @typedef {Partial<import("../types/native").MachineScanAnswer>} MachineScan */
/** @typedef {Partial<ReturnType<typeof import("../models/context.js").modelContext>>} ModelContext */

export const ARENA_RUN_STORAGE_KEY = "veltrano.localTorvane.lastArenaRun.v1";
export const ARENA_PREFLIGHT_SCHEMA = "veltrano.arena.preflight.v1";
export const ARENA_STARTER = Object.freeze({
  name: "Qwen3 test léger", params: "0.6B", ollama: STARTER_MODEL_REF,
  reason: "Premier modèle conseillé pour vérifier qu'Ollama, le téléchargement et le benchmark fonctionnent.",
});


// {ref, title, params, reason, entry}, deduplicated by normalised reference.
/** @param {ModelContext} ctx @returns {ArenaCandidate[]} */
export function arenaCandidatePool(ctx) {
  /** @type {ArenaCandidate[]} */
  const pool = [];
  /**
   * @param {string} ref @param {string} title @param {string} params @param {string} reason
   * @param {import("../types/arena").ArenaCandidateEntry} entry
   */
  const add = (ref, title, params, reason, entry) => {
    const key = normalizeOllamaRef(ref);
    if (!key || pool.some((c) => normalizeOllamaRef(c.ref) === key)) return;
    pool.push({ ref, title, params, reason, entry });
  };
  add(STARTER_MODEL_REF, ARENA_STARTER.name, ARENA_STARTER.params, ARENA_STARTER.reason, ARENA_STARTER);
  const recommended = sortRecommendedModels(contextModels(ctx), ctx).filter((entry) => actionableOllamaRef(entry, ctx)).slice(0, 4);
  for (const entry of recommended) {
    const record = obj(entry);
    add(actionableOllamaRef(entry, ctx), modelTitle(entry), str(record?.params), str(record?.reason) || str(record?.note), record);
  }
  for (const model of scanInstalledModels(ctx?.scan)) {
    const ref = ollamaActionRef(installedModelLabel(model), ctx);
    const size = isNumber(model.size_gb) ? `${model.size_gb.toFixed(1)} Go` : "";
    add(ref, ref, size, "Déjà installé sur cette machine.", { name: ref, ollama: ref });
  }
  return pool;
}

/** @param {ModelContext} ctx */
export function arenaCandidates(ctx) {
  return arenaCandidatePool(ctx).slice(0, 6);
}

/** @param {ArenaCandidate} a @param {ArenaCandidate} b @param {ModelContext} ctx */
function lighter(a, b, ctx) {
  const ta = benchmarkTimeoutSeconds(a.ref, ctx);
  const tb = benchmarkTimeoutSeconds(b.ref, ctx);
  if (ta !== tb) return ta < tb;
  const sa = modelInstallSizeBudget(a.ref, ctx).estimated_download_gb ?? Infinity;
  const sb = modelInstallSizeBudget(b.ref, ctx).estimated_download_gb ?? Infinity;
  return sa < sb;
}

/** @param {ModelContext} ctx @param {number} [limit] @returns {ArenaCandidate[]} */
export function arenaInstalledCandidates(ctx, limit = 3) {
  const installed = arenaCandidatePool(ctx).filter((c) => isOllamaModelInstalled(c.ref, ctx));
  /** @param {ArenaCandidate} c */
  const isHermes = (c) => normalizeOllamaRef(c.ref).includes("hermes");
  /** @type {ArenaCandidate[]} */
  const ordered = [];
  /** @param {ArenaCandidate | null | undefined} c */
  const push = (c) => {
    if (c && !ordered.includes(c)) ordered.push(c);
  };
  push(installed.find((c) => normalizeOllamaRef(c.ref) === STARTER_MODEL_REF));
  /** @type {ArenaCandidate | null} */
  let lightestHermes = null;
  for (const c of installed.filter(isHermes)) if (!lightestHermes || lighter(c, lightestHermes, ctx)) lightestHermes = c;
  push(lightestHermes);
  for (const c of installed.filter((c) => !isHermes(c))) push(c);
  for (const c of installed.filter(isHermes)) push(c);
  return ordered.slice(0, limit);
}

/** @param {ModelContext} ctx @param {number} [limit] @returns {ArenaPreflight} */
export function arenaPreflightState(ctx, limit = 3) {
  const candidates = arenaInstalledCandidates(ctx, limit).map((c) => {
    const snapshot = benchmarkPreflightSnapshot(c.ref, ctx);
    const timeout = Math.max(60, snapshot ? snapshot.timeout_seconds : benchmarkTimeoutSeconds(c.ref, ctx));
    return {
      model: snapshot ? snapshot.model : c.ref,
      label: snapshot ? snapshot.label : benchmarkModelDisplayLabel(c.ref, ctx),
      runtime: snapshot ? snapshot.runtime : "",
      runtime_label: snapshot ? snapshot.runtime_label : "Runtime non confirmé",
      installed_size_gb: snapshot ? snapshot.size_gb : null,
      installed_size_label: snapshot ? snapshot.size_label : "Taille non confirmée",
      timeout_seconds: timeout,
      memory_tone: snapshot ? snapshot.tone : "neutral",
      memory_detail: snapshot ? snapshot.detail : "",
      installed: snapshot ? snapshot.installed : false,
      installing: snapshot ? snapshot.installing : false,
    };
  });
  const total = candidates.reduce((sum, c) => sum + c.timeout_seconds, 0);
  const blocking = candidates.some((c) => !c.installed || c.installing || !c.runtime);
  const canRun = candidates.length >= 2 && !blocking;
  let reason = "";
  if (candidates.length < 2) reason = "Deux modèles installés sont requis.";
  else if (blocking) reason = "Un candidat n'a pas encore de runtime exécutable confirmé.";
  return {
    candidates,
    total_timeout_seconds: total,
    budget_minutes: Math.max(1, Math.ceil(total / 60)),
    warning_count: candidates.filter((c) => c.memory_tone === "warning").length,
    downloads: 0,
    can_run: canRun,
    blocking_reason: reason,
  };
}

/** @param {ArenaPreflight} preflight @returns {import("../types/arena").ArenaPreflightEvidence} */
export function arenaPreflightEvidence(preflight) {
  return {
    schema: ARENA_PREFLIGHT_SCHEMA,
    model_count: preflight.candidates.length,
    budget_minutes: preflight.budget_minutes,
    total_timeout_seconds: preflight.total_timeout_seconds,
    downloads: 0,
    sequential: true,
    candidates: preflight.candidates.map((c) => ({
      model: c.model, label: c.label, runtime: c.runtime, runtime_label: c.runtime_label, installed_size_gb: c.installed_size_gb,
      installed_size_label: c.installed_size_label, timeout_seconds: c.timeout_seconds, memory_tone: c.memory_tone, memory_detail: c.memory_detail,
    })),
  };
}

/** @param {ArenaPreflight} preflight */
export function arenaConfirmationText(preflight) {
  const n = preflight.candidates.length;
  const m = preflight.budget_minutes;
  const w = preflight.warning_count;
  return [
    `Lancer la même épreuve sur ${n} modèles installés ?`,
    "",
    ...preflight.candidates.map((c) => `- ${c.label} · ${c.runtime_label} · ${c.installed_size_label} · ${c.timeout_seconds} s max`),
    "",
    `Budget maximum : ${m} minute${m > 1 ? "s" : ""}.`,
    "Téléchargements : 0. Les tests s'exécutent l'un après l'autre.",
    w ? `${w} candidat(s) utiliseront probablement l'offload RAM ou une marge mémoire faible.` : "Tous les candidats ont une marge mémoire plausible, à confirmer par Ollama.",
  ].join("\n");
}

/**
 * @param {Partial<ArenaPreflightCandidate> | null | undefined} candidate
 * @returns {import("../types/documents").ArenaResultPreflightFields}
 */
export function arenaResultPreflightFields(candidate) {
  const c = obj(candidate);
  return {
    arena_preflight_schema: ARENA_PREFLIGHT_SCHEMA,
    arena_runtime: str(c.runtime),
    arena_runtime_label: str(c.runtime_label) || "Runtime non confirmé",
    arena_installed_size_gb: typeof c.installed_size_gb === "number" ? c.installed_size_gb : null,
    arena_installed_size_label: str(c.installed_size_label) || "Taille non confirmée",
    arena_timeout_seconds: num(c.timeout_seconds),
    arena_memory_tone: str(c.memory_tone) || "neutral",
    arena_memory_detail: str(c.memory_detail),
  };
}

/**
 * @param {import("../types/native").OllamaBenchmarkAnswer} answer
 * @param {ArenaPreflightCandidate} candidate
 * @returns {import("../types/native").OllamaBenchmarkAnswer & ArenaResult}
 */
export function arenaResultOf(answer, candidate) {
  return {
    ...answer,
    ...arenaResultPreflightFields(candidate),
    benchmark_protocol: ARENA_OBJECTIVE_PROTOCOL,
    arena_objective: evaluateArenaObjective(str(answer.output_preview)),
  };
}

// The failed result of a rejected call, built like every failed benchmark
// of the page (integer times, no output), with the Arena's own fields.
/**
 * @param {unknown} error
 * @param {ArenaPreflightCandidate} candidate
 * @param {number} startedAt
 * @param {number} now
 * @param {{ runtime?: string, machineKey?: string }} [extra]
 * @returns {ArenaResult}
 */
export function arenaFailedResult(error, candidate, startedAt, now, extra = {}) {
  const text = String(error ?? "") || "Arena Ollama interrompue.";
  const base = failedBenchmarkResult(text, {
    model: candidate.model, prompt: "", runtime: extra.runtime || str(candidate.runtime), forceCpu: false,
    machineKey: extra.machineKey || "", profile: null, startedAt,
  }, now);
  return {
    ...base,
    prompt: ARENA_OBJECTIVE_PROMPT,
    ...arenaResultPreflightFields(candidate),
    benchmark_protocol: ARENA_OBJECTIVE_PROTOCOL,
    arena_objective: evaluateArenaObjective(""),
  };
}

/**
 * @param {{ now: number, preflight: ArenaPreflight, scan: MachineScan | null, results: ArenaResult[] }} run
 * @returns {ArenaRun}
 */
export function arenaRunRecord({ now, preflight, scan, results }) {
  const s = obj(scan);
  return {
    id: `arena-${Math.round(now)}`,
    created_at_ms: Math.round(now),
    protocol: ARENA_OBJECTIVE_PROTOCOL,
    protocol_label: "Arena objective v1",
    preflight: arenaPreflightEvidence(preflight),
    prompt: ARENA_OBJECTIVE_PROMPT,
    machine: {
      name: str(s.name) || "Machine IA locale",
      gpu_name: str(s.gpu_name),
      vram_gb: num(s.vram_gb),
      ram_gb: num(s.ram_gb),
      machine_key: str(s.machine_key),
    },
    results,
  };
}

// The stored run (written from arenaRunRecord), or null.
/** @param {unknown} text @returns {import("../types/documents").ArenaRun | null} */
export function parseArenaRun(text) {
  if (typeof text !== "string" || !text) return null;
  try {
    const run = objectOrNull(/** @type {unknown} */ (JSON.parse(text)));
    return run && Array.isArray(run.results) ? /** @type {import("../types/documents").ArenaRun} */ (/** @type {unknown} */ (run)) : null;
  } catch {
    return null;
  }
}

/** @param {unknown} model @param {number} index @param {ModelContext} ctx */
export function arenaRole(model, index, ctx) {
  const ref = normalizeOllamaRef(model);
  if (ref === STARTER_MODEL_REF) return "test léger";
  if (ctx?.benchmark && normalizeOllamaRef(ctx.benchmark.model) === ref) return "dernier gagnant";
  if (isOllamaModelInstalled(model, ctx)) return "installé";
  if (index < 2) return "à comparer";
  return "option";
}

/** @param {ArenaRun} run */
const isObjectiveRun = (run) => run.protocol === ARENA_OBJECTIVE_PROTOCOL || run.results.some((r) => arenaObjectiveOf(r));
/** @param {number} vram */
const vramLabel = (vram) => (vram > 0 ? formatVram(vram) : "VRAM non confirmée");

/** @param {ArenaRankedResult} result @param {number} rank @param {ModelContext} ctx */
function resultBlock(result, rank, ctx) {
  const meta = obj(result.arena_meta);
  const profiles = obj(result.arena_profiles);
  /** @param {ArenaProfileKey} key */
  const score = (key) => `${num(profiles[key]?.score)}/100`;
  const evaluation = arenaObjectiveOf(result);
  const hasPreflight = result.arena_preflight_schema === ARENA_PREFLIGHT_SCHEMA;
  const lines = [
    `### ${rank}. ${benchmarkModelDisplayLabel(result.model, ctx)} - ${meta.label}`,
    `- Score Arena: ${num(result.arena_score)}/100`,
    `- Profil vitesse: ${score("speed")}`,
    `- Profil assistant: ${score("assistant")}`,
    `- Profil code: ${score("code")}`,
    `- Profil mémoire: ${score("memory")}`,
    `- Profil raisonnement court: ${score("reasoning")}`,
    `- Profil français: ${score("french")}`,
    `- Profil vieux PC/portable: ${score("light_laptop")}`,
    `- Profil rappel de contexte: ${score("long_context")}`,
    `- Profil qualité: ${score("quality")}`,
    evaluation ? `- Preuve objective: ${num(evaluation.passed_count)}/${num(evaluation.total_count)} (${num(evaluation.score)}/100)` : "- Preuve: ancien protocole estimatif",
    evaluation ? `- Vérifications: ${evaluation.checks.map((c) => `${c.label} ${c.passed ? "OK" : "NON"}`).join(" · ")}` : "",
    hasPreflight ? `- Exécution: ${result.arena_runtime_label} · ${result.arena_installed_size_label} · délai ${num(result.arena_timeout_seconds)} s` : "- Exécution: runtime non conservé dans cet ancien run",
    str(result.arena_memory_detail) ? `- Mémoire: ${result.arena_memory_detail}` : "",
    `- Temps: ${num(result.elapsed_ms)} ms`,
    `- ${benchmarkSpeedLabel(result)}: ${num(result.estimated_tokens_per_second)} tok/s`,
    `- Méthode: ${benchmarkMeasurementLabel(result)}`,
    `- Tokens: ${num(result.estimated_tokens)}`,
    benchmarkMetricDetails(result) ? `- Détails: ${benchmarkMetricDetails(result)}` : "",
    `- Lecture: ${meta.reason}`,
    result.success !== true ? `- Diagnostic: ${friendlyBenchmarkError(result, ctx)}` : "",
    "```text",
    str(result.output_preview),
    "```",
  ];
  return lines.filter((line) => line !== "").join("\n");
}

/** @param {ArenaRun} run @param {ModelContext} ctx */
export function arenaRunMarkdown(run, ctx) {
  const machine = obj(run.machine);
  const ranked = arenaRankedResults(run.results, ctx);
  const winners = arenaWinners(run.results, ctx);
  const pre = objectOrNull(run.preflight);
  /** @param {ArenaResult | null} result @param {string} [profile] */
  const label = (result, profile) => (result ? arenaWinnerLabel(result, profile, ctx) : "aucun succès");
  const recommended = winners.recommended;
  const lines = [
    "# Arena automatique Veltrano",
    "",
    `- Date: ${new Date(num(run.created_at_ms)).toISOString()}`,
    `- Machine: ${str(machine.name) || "Machine IA locale"}`,
    `- GPU: ${str(machine.gpu_name) || "non détecté"} (${vramLabel(num(machine.vram_gb))})`,
    `- RAM: ${num(machine.ram_gb)} Go`,
    isObjectiveRun(run) ? "- Protocole: Arena objective v1 (6 vérifications reproductibles)" : "- Protocole: ancien protocole estimatif",
    pre ? `- Préflight: ${num(pre.model_count)} modèles installés · ${num(pre.budget_minutes)} min max · ${num(pre.downloads)} téléchargement · exécution séquentielle` : "- Préflight: non conservé dans cet ancien run",
    `- Prompt: ${str(run.prompt)}`,
    recommended ? `- Meilleur compromis: ${recommended.model} (score ${arenaDisplayScore(recommended, "compromise", ctx)}/100)` : "- Meilleur compromis: aucun succès",
    winners.fastest ? `- Plus rapide: ${winners.fastest.model} (${num(winners.fastest.estimated_tokens_per_second)} tok/s)` : "- Plus rapide: aucun succès",
    winners.responsive ? `- Plus réactif: ${winners.responsive.model} (${num(winners.responsive.elapsed_ms)} ms)` : "- Plus réactif: aucun succès",
    `- Meilleur assistant: ${label(winners.assistant)}`,
    `- Meilleur code: ${label(winners.code, "code")}`,
    `- Meilleur mémoire: ${label(winners.memory, "memory")}`,
    `- Meilleur raisonnement court: ${label(winners.reasoning, "reasoning")}`,
    `- Meilleur français: ${label(winners.french, "french")}`,
    `- Vieux PC / portable: ${label(winners.light_laptop, "light_laptop")}`,
    `- Rappel de contexte: ${label(winners.long_context, "long_context")}`,
    `- Qualité: ${label(winners.quality, "quality")}`,
    "",
    "## Résultats",
    "",
    ranked.map((result, index) => resultBlock(result, index + 1, ctx)).join("\n"),
    "",
    "## Lecture Veltrano",
    "",
    recommended
      ? `- Sur cette machine et pour ce micro-test reproductible, ${recommended.model} est le meilleur compromis entre preuves réussies et vitesse. Ce résultat ne remplace pas une évaluation longue sur tes usages réels.`
      : "- Aucun modèle n'a répondu correctement. Vérifier Ollama, les modèles installés et relancer un test simple.",
  ];
  return lines.join("\n");
}

/** @param {ModelContext} ctx @param {string} runtimeSummary @param {number} now */
export function arenaMarkdown(ctx, runtimeSummary, now) {
  const scan = objectOrNull(ctx?.scan);
  /** @param {unknown} value */
  const gb = (value) => (isNumber(value) ? `${value} Go` : "--");
  const candidates = arenaCandidates(ctx);
  const latest = latestBenchmarkFor(STARTER_MODEL_REF, ctx);
  const lines = [
    "# Arena locale Veltrano",
    "",
    `- Date: ${new Date(now).toISOString()}`,
    `- Machine: ${str(scan?.name) || "non scannée"}`,
    `- CPU: ${str(scan?.cpu_name) || "non scanné"}`,
    `- RAM: ${gb(scan?.ram_gb)}`,
    `- GPU: ${str(scan?.gpu_name) || "non scanné"}`,
    `- VRAM: ${gb(scan?.vram_gb)}`,
    `- Ollama: ${runtimeSummary}`,
    "",
    "## Modèles à comparer",
    "",
    ...(candidates.length
      ? candidates.map((c, i) => `- ${c.title} (${arenaRole(c.ref, i, ctx)}): ${c.ref || "commande absente"} - ${c.reason}`)
      : ["- Aucun modèle candidat. Lance le diagnostic Veltrano."]),
    "",
    "## Dernier benchmark",
    "",
    latest && latest.success === true
      ? `- ${latest.model}: ${num(latest.estimated_tokens_per_second)} tok/s, ${num(latest.elapsed_ms)} ms, succès oui`
      : "- Aucun benchmark lancé.",
    "",
    "## Prochaine action",
    "",
    "- Installer le modèle test léger, lancer un benchmark, puis comparer le modèle recommandé par le diagnostic.",
  ];
  return lines.join("\n");
}

export { arenaObjectiveFailureLabel };
