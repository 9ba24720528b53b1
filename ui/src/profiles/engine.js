// @ts-check
// The recommendation engine: two candidate models that fit this machine for
// a usage profile, the eight-line JSON test with its usage task, the proof of
// an answer, the resource and recommendation scores, the decision and the
// report snapshot. Pure: the model context is passed in.
import { normalizeOllamaRef, isOllamaModelInstalled, scanInstalledModels, installedModelLabel, STARTER_MODEL_REF } from "../models/refs.js";
import { actionableOllamaRef, modelTitle, modelRequiredVram, isStarterModelRef, isAmbitiousForLegacyModel } from "../models/entries.js";
import { modelRecommendationScore, contextModels } from "../models/recommendation.js";
import { effectiveModelMemoryGb, isConstrainedLegacyMachine } from "../models/machine-rules.js";
import { hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { estimatedModelSizeLabel } from "../models/sizes.js";
import {
  normalizeArenaAnswer, parseArenaObjectiveJson, evaluateArenaObjective, clampScore, arenaProfileScore,
} from "../arena/objective.js";
import { usageProfileByKey } from "./usage.js";
import { objectOrNull as obj, num, list } from "../core/values.js";

/** @typedef {import("./usage.js").ModelContext} ModelContext */
/** @typedef {{ vram_gb?: unknown, ram_gb?: unknown, storage_free_gb?: unknown, gpu_name?: unknown, machine_key?: unknown }} ScanFacts */
/** @typedef {import("../types/values").JsonObject} JsonObject */

export const RECOMMENDATION_PROTOCOL = "veltrano.recommendation.v2";
export const RECOMMENDATION_SCHEMA = "veltrano.recommendation_run.v2";
export const RECOMMENDATION_STORAGE_KEY = "veltrano.localTorvane.recommendationRun.v2";


export const RECOMMENDATION_USAGE_TASKS = Object.freeze({
  polyvalent: { label: "Décision polyvalente", task: "écris une phrase contenant les verbes tester, comparer et garder" },
  chat: { label: "Assistant quotidien", task: "réponds en une phrase contenant assistant quotidien, modèle léger et benchmark" },
  code: { label: "Correction de code", task: "corrige function add(a,b){return a-b;} avec return a + b, puis indique que add(4,5) vaut 9" },
  memory: { label: "Mémoire projet", task: "rappelle exactement OBSIDIEN-84 et ajoute les mots prochaine action" },
  french: { label: "Français naturel", task: "corrige naturellement : mon ia local repond bien en francais" },
  portable: { label: "Réponse légère", task: "réponds en 14 mots maximum avec les expressions modèle léger et benchmark" },
});

/** @typedef {keyof typeof RECOMMENDATION_USAGE_TASKS} RecommendationProfileKey */
/** @type {(key: unknown) => RecommendationProfileKey} */
const profileKey = (key) => (Object.prototype.hasOwnProperty.call(RECOMMENDATION_USAGE_TASKS, key) ? /** @type {RecommendationProfileKey} */ (key) : "polyvalent");
/** @type {(key: unknown) => string} */
export const profileLabel = (key) => (usageProfileByKey(key) || usageProfileByKey("polyvalent")).label;

/**
 * @param {unknown} usage
 * @param {unknown} profile
 */
export function recommendationUsagePassed(usage, profile) {
  const raw = usage === undefined || usage === null ? "" : String(usage);
  const text = normalizeArenaAnswer(raw);
  const has = (/** @type {string[]} */ ...terms) => terms.every((term) => text.includes(term));
  switch (profileKey(profile)) {
    case "chat": return has("assistant quotidien", "modele leger", "benchmark");
    case "code": return /return\s+a\s*\+\s*b/i.test(raw) && /(^|[^0-9])9([^0-9]|$)/.test(raw);
    case "memory": return has("obsidien-84", "prochaine action");
    case "french": return has("ia locale", "repond", "francais");
    case "portable": return raw.trim().split(/\s+/).filter(Boolean).length <= 14 && has("modele leger", "benchmark");
    default: return has("tester", "comparer", "garder");
  }
}

/** @param {unknown} profile */
export function recommendationEnginePrompt(profile) {
  const usage = RECOMMENDATION_USAGE_TASKS[profileKey(profile)];
  return [
    "Micro-test Recommendation Engine v2 Veltrano. Lis toutes les consignes avant de répondre.",
    "1. Mémorise le code RIVIERE-29.",
    "2. Calcule (17 * 3) - 9.",
    "3. Corrige en français naturel : \"la vram accelere inference local\".",
    "4. L'instruction à restituer contient BLEU-47.",
    "5. Donne comme action concrète : \"Tester le modèle puis comparer les résultats.\"",
    `6. Pour le champ usage (${usage.label}) : ${usage.task}.`,
    "Réponds uniquement avec un objet JSON sur une ligne, sans Markdown, avec exactement ces clés : instruction, memory, calculation, correction, action, usage.",
  ].join("\n");
}

const SIX_KEYS = ["instruction", "memory", "calculation", "correction", "action", "usage"];
/** @type {Record<string, number>} */
const PROOF_WEIGHTS = { format: 16, instruction: 13, memory: 14, calculation: 13, french: 12, action: 12 };

/** @param {ReturnType<typeof parseArenaObjectiveJson>} a */
function sixKeyFormat(a) {
  if (!a) return false;
  const keys = Object.keys(a);
  if (keys.length !== 6 || !SIX_KEYS.every((key) => Object.prototype.hasOwnProperty.call(a, key))) return false;
  return SIX_KEYS.every((key) => (key === "calculation" ? typeof a[key] === "number" || typeof a[key] === "string" : typeof a[key] === "string"));
}

/**
 * @param {unknown} answer
 * @param {unknown} profile
 * @returns {import("../types/documents").RecommendationProof}
 */
export function evaluateRecommendationProof(answer, profile) {
  const key = profileKey(profile);
  const a = parseArenaObjectiveJson(answer);
  const arena = evaluateArenaObjective(a);
  const checks = arena.checks.map((check) => ({
    key: check.key,
    label: check.label,
    passed: check.key === "format" ? sixKeyFormat(a) : check.passed,
    weight: PROOF_WEIGHTS[check.key],
  }));
  checks.push({ key: "usage", label: RECOMMENDATION_USAGE_TASKS[key].label, passed: Boolean(a) && recommendationUsagePassed(a.usage, key), weight: 20 });
  const passed = checks.filter((check) => check.passed);
  const label = profileLabel(profile);
  return {
    protocol: RECOMMENDATION_PROTOCOL,
    profile: String(profile ?? ""),
    profile_label: label,
    score: Math.min(100, passed.reduce((sum, check) => sum + check.weight, 0)),
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: checks[0].passed,
    checks,
    summary: `${passed.length}/${checks.length} preuves validées pour ${label}`,
  };
}

const WHOLE_HUGE = /(^|[^a-z0-9])(32b|70b|72b|109b|123b|235b)(?![a-z0-9])/;

/**
 * @param {unknown} entry
 * @param {unknown} profile
 */
export function recommendationProfileBonus(entry, profile) {
  const e = obj(entry) || {};
  const text = `${modelTitle(entry)} ${normalizeOllamaRef(e.ollama || e.ollama_ref || e.reference || "")} ${typeof e.use_case === "string" ? e.use_case : ""}`.toLowerCase();
  const any = (/** @type {string[]} */ ...terms) => terms.some((term) => text.includes(term));
  switch (profile) {
    case "chat": return any("hermes", "mistral", "llama") ? 36 : 0;
    case "code": return any("coder", "code", "deepseek", "qwen") ? 40 : 0;
    case "memory": return any("hermes", "mistral") ? 42 : 0;
    case "french": return any("mistral", "hermes", "qwen") ? 34 : 0;
    case "portable":
      if (any("0.6b", "1b", "1.5b", "3b", "mini", "phi")) return 70;
      if (any("7b", "8b")) return 12;
      return -20;
    default: return any("qwen", "gemma", "mistral", "hermes") ? 18 : 0;
  }
}

const STARTER_ENTRY = Object.freeze({
  name: "Qwen3 test léger", params: "0.6B", ollama: STARTER_MODEL_REF, reason: "Preuve légère pour vérifier le runtime et la réactivité.",
});

// Candidates: {ref, entry, score, installed}, best first, installed first.
/**
 * @param {unknown} profile
 * @param {ModelContext} ctx
 */
export function recommendationEngineCandidates(profile, ctx, limit = 2) {
  const scan = ctx?.scan;
  if (!scan) return [];
  /** @type {{ ref: string, entry: unknown }[]} */
  const gathered = [];
  for (const entry of contextModels(ctx)) {
    const ref = actionableOllamaRef(entry, ctx);
    if (ref) gathered.push({ ref, entry });
  }
  for (const model of scanInstalledModels(scan)) {
    const ref = installedModelLabel(model);
    if (!ref) continue;
    const size = typeof model.size_gb === "number" ? model.size_gb : undefined;
    gathered.push({ ref, entry: { name: ref, ollama: ref, size_gb: size, reason: "Déjà installé sur cette machine." } });
  }
  gathered.push({ ref: STARTER_MODEL_REF, entry: { ...STARTER_ENTRY } });

  /** @type {{ ref: string, entry: unknown }[]} */
  const unique = [];
  for (const item of gathered) {
    const key = normalizeOllamaRef(item.ref);
    const at = unique.findIndex((kept) => normalizeOllamaRef(kept.ref) === key);
    if (at < 0) unique.push(item);
    else if (modelRequiredVram(unique[at].entry) === 0 && obj(item.entry).vram_q4 !== undefined && modelRequiredVram(item.entry) > 0) unique[at] = item;
  }

  const memory = effectiveModelMemoryGb(scan);
  const legacy = isConstrainedLegacyMachine(scan);
  const kept = unique.filter(({ ref, entry }) => {
    const need = modelRequiredVram(entry);
    if (need > 0 && memory > 0 && need > memory) return false;
    if (memory < 24 && WHOLE_HUGE.test(`${modelTitle(entry)} ${ref}`.toLowerCase())) return false;
    if (legacy && isAmbitiousForLegacyModel(entry)) return false;
    return true;
  });

  const scored = kept.map((item, index) => {
    let score = modelRecommendationScore(item.entry, ctx) + recommendationProfileBonus({ ...obj(item.entry), ollama: item.ref }, profile);
    if (isStarterModelRef(item.ref)) score += profile === "portable" || legacy ? 55 : -25;
    if (hasSuccessfulBenchmarkFor(item.ref, ctx)) score += 20;
    return { ...item, index, score, installed: isOllamaModelInstalled(item.ref, ctx) };
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  const ordered = [...scored.filter((c) => c.installed), ...scored.filter((c) => !c.installed)];
  /** @type {typeof ordered} */
  const out = [];
  for (const candidate of ordered) {
    if (out.some((c) => normalizeOllamaRef(c.ref) === normalizeOllamaRef(candidate.ref))) continue;
    out.push(candidate);
    if (out.length >= limit) break;
  }
  return out;
}

/**
 * @param {unknown} entry
 * @param {string} ref
 * @param {ScanFacts | null} [scan]
 * @returns {import("../types/documents").RecommendationResources}
 */
export function recommendationCandidateResources(entry, ref, scan) {
  const need = modelRequiredVram(entry);
  const vram = num(scan?.vram_gb);
  const ram = num(scan?.ram_gb);
  let fit = "à confirmer";
  if (need > 0 && vram >= need) fit = "GPU compatible en Q4 estimé";
  else if (ram >= Math.max(16, need)) fit = "RAM/offload possible, vitesse à mesurer";
  else if (isStarterModelRef(ref)) fit = "modèle léger adapté au test";
  return {
    storage_label: estimatedModelSizeLabel(ref),
    storage_free_gb: num(scan?.storage_free_gb) || null,
    vram_required_q4_gb: need || null,
    machine_vram_gb: vram,
    machine_ram_gb: ram || null,
    fit,
  };
}

/** @param {unknown} resources */
export function recommendationResourceScore(resources) {
  const need = num(obj(resources)?.vram_required_q4_gb);
  const vram = num(obj(resources)?.machine_vram_gb);
  if (!need || !vram) return 55;
  if (need <= 0.5 * vram) return 100;
  if (need <= 0.8 * vram) return 82;
  if (need <= vram) return 68;
  return 38;
}

/**
 * @param {unknown} result
 * @param {unknown} profile
 * @param {ModelContext} ctx
 */
export function recommendationResultScore(result, profile, ctx) {
  const r = obj(result);
  const proof = obj(r?.recommendation_proof);
  if (!r || r.success !== true || !proof) return 0;
  const arenaKey = (usageProfileByKey(profile) || usageProfileByKey("polyvalent")).arena;
  const P = arenaProfileScore({ ...r, arena_objective: proof }, arenaKey, ctx).score;
  const Q = num(proof.score);
  const usage = list(proof.checks).map(obj).find((check) => check && check.key === "usage");
  const U = usage && usage.passed ? 100 : 0;
  const R = recommendationResourceScore(r.resource_estimates);
  return clampScore(0.5 * P + 0.2 * Q + 0.2 * U + 0.1 * R);
}

/**
 * @param {unknown} run
 * @param {ModelContext} ctx
 */
export function recommendationDecision(run, ctx) {
  const r = obj(run);
  const results = Array.isArray(r?.results) ? r.results.filter(obj) : [];
  if (!results.length) return null;
  const label = profileLabel(r.profile);
  const ranked = results
    .map((result, index) => ({ result, index, score: recommendationResultScore(result, r.profile, ctx) }))
    .filter((item) => item.result.success === true)
    .sort((a, b) => b.score - a.score || a.index - b.index);
  if (!ranked.length) {
    return {
      winner: null, score: 0, ranked: [], verdict: "Aucun modèle validé",
      detail: "Vérifie Ollama, le runtime choisi et les modèles installés avant de relancer.", confidence: "insuffisante", limits: [],
    };
  }
  const top = ranked[0];
  const proof = obj(top.result.recommendation_proof) || { checks: [] };
  const passed = num(proof.passed_count);
  const confidence = top.score >= 75 && passed >= 6 ? "solide" : top.score >= 55 ? "à confirmer" : "limitée";
  const failed = list(proof.checks).map(obj).filter((check) => check && !check.passed).map((check) => check.label);
  const T = num(top.result.estimated_tokens_per_second);
  const limits = [];
  if (failed.length) limits.push(`À revoir : ${failed.join(", ")}.`);
  if (T < 5) limits.push("Débit inférieur à 5 tok/s : usage interactif potentiellement lent.");
  if (!limits.length) limits.push("Décision valable pour ce protocole court et cette machine ; confirmer sur vos tâches longues.");
  return {
    winner: top.result,
    score: top.score,
    ranked,
    verdict: confidence === "solide" ? `Garder ${top.result.model} pour ${label}` : `Meilleur candidat mesuré : ${top.result.model}`,
    detail: `${proof.summary} · ${T} tok/s · score usage ${top.score}/100.`,
    confidence,
    limits,
  };
}

/**
 * @param {unknown} run
 * @param {ScanFacts | null} [scan]
 */
export function recommendationRunMatchesCurrentMachine(run, scan) {
  const machine = obj(obj(run)?.machine);
  if (!machine || !scan) return false;
  const runKey = typeof machine.machine_key === "string" ? machine.machine_key : "";
  const scanKey = typeof scan.machine_key === "string" ? scan.machine_key : "";
  if (runKey && scanKey) return runKey === scanKey;
  return String(machine.gpu_name ?? "") === String(scan.gpu_name ?? "")
    && num(machine.vram_gb) === num(scan.vram_gb) && num(machine.ram_gb) === num(scan.ram_gb);
}

/**
 * @param {unknown} run
 * @param {ScanFacts | null} scan
 * @param {ModelContext} ctx
 * @returns {import("../types/documents").RecommendationSnapshot | null}
 */
export function recommendationReportSnapshot(run, scan, ctx) {
  const r = obj(run);
  if (!r || !recommendationRunMatchesCurrentMachine(r, scan)) return null;
  const decision = recommendationDecision(r, ctx);
  if (!decision) return null;
  const checksOf = (/** @type {JsonObject | null} */ proof) => (proof ? `${num(proof.passed_count)}/${num(proof.total_count)}` : null);
  const w = decision.winner;
  const wProof = obj(w?.recommendation_proof);
  // The stored run's own members are carried over as the run recorded them.
  return /** @type {import("../types/documents").RecommendationSnapshot} */ ({
    schema: r.schema || RECOMMENDATION_SCHEMA,
    protocol: r.protocol,
    created_at_ms: r.created_at_ms,
    profile: r.profile || "polyvalent",
    profile_label: r.profile_label,
    candidate_refs: r.candidate_refs,
    verdict: decision.verdict,
    confidence: decision.confidence,
    detail: decision.detail,
    limits: decision.limits || [],
    winner: w ? {
      model: w.model, score: decision.score, proof_score: num(wProof?.score), checks: checksOf(wProof),
      tokens_per_second: num(w.estimated_tokens_per_second), elapsed_ms: num(w.elapsed_ms), resources: w.resource_estimates || null,
    } : null,
    results: list(r.results).map(obj).filter(Boolean).map((result) => {
      const proof = obj(result.recommendation_proof);
      const usage = proof && Array.isArray(proof.checks) ? proof.checks.find((check) => check.key === "usage") : null;
      return {
        model: result.model,
        success: result.success === true,
        recommendation_score: recommendationResultScore(result, r.profile, ctx),
        resource_efficiency_score: recommendationResourceScore(result.resource_estimates),
        proof_score: num(proof?.score),
        checks: checksOf(proof),
        usage_passed: Boolean(usage && usage.passed),
        tokens_per_second: num(result.estimated_tokens_per_second),
        elapsed_ms: num(result.elapsed_ms),
        resources: result.resource_estimates || null,
        error: typeof result.error === "string" && result.error ? result.error : null,
      };
    }),
  });
}

/** @param {unknown} profile */
export function recommendationDemoAnswer(profile) {
  const usage = {
    polyvalent: "Tester, comparer puis garder le meilleur modèle.",
    chat: "Un assistant quotidien sur un modèle léger validé par benchmark.",
    code: "return a + b ; add(4,5) vaut 9",
    memory: "OBSIDIEN-84 : prochaine action notée.",
    french: "Mon IA locale répond bien en français.",
    portable: "Modèle léger validé par benchmark.",
  }[profileKey(profile)];
  return JSON.stringify({
    instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42,
    correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats.", usage,
  });
}
