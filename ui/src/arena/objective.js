// @ts-check
// The Arena's objective micro-test and its scoring: the prompt, the reading
// and checking of a model's JSON answer, the general score, the ten usage
// profile scores (objective, and the older estimate for runs made before the
// objective test) and the winners. Pure: the same results give the same
// scores; the model context is only used to word a failure.
import { friendlyBenchmarkError, benchmarkTimedOut } from "../benchmark/wording.js";
import { objectOrNull as obj, num as finite, text as asText, isNumber } from "../core/values.js";

/** @typedef {import("../types/documents").ArenaResult} ArenaResult */
/** @typedef {import("../types/documents").ArenaObjectiveEvaluation} ArenaObjectiveEvaluation */
/** @typedef {import("../types/arena").ArenaScore} ArenaScore */
/** @typedef {import("../types/arena").ArenaProfileScore} ArenaProfileScore */
/** @typedef {import("../types/arena").ArenaRankedResult} ArenaRankedResult */
/** @typedef {import("../types/arena").ArenaProfileWinner} ArenaProfileWinner */
/** @typedef {import("../types/arena").ArenaProfileKey} ArenaProfileKey */
/** @typedef {Partial<ReturnType<typeof import("../models/context.js").modelContext>>} ModelContext */

export const ARENA_OBJECTIVE_PROTOCOL = "veltrano.arena.objective.v1";

export const ARENA_OBJECTIVE_PROMPT = [
  "Micro-test objectif Veltrano. Lis toutes les consignes avant de répondre.",
  "1. Mémorise le code RIVIERE-29.",
  "2. Calcule (17 * 3) - 9.",
  "3. Corrige en français naturel : \"la vram accelere inference local\".",
  "4. L'instruction exacte à restituer est BLEU-47.",
  "5. Donne comme action concrète : \"Tester le modèle puis comparer les résultats.\"",
  "Réponds uniquement avec un objet JSON sur une ligne, sans Markdown, avec exactement ces clés : instruction, memory, calculation, correction, action.",
].join("\n");

export const ARENA_OBJECTIVE_KEYS = Object.freeze(["instruction", "memory", "calculation", "correction", "action"]);

/** @type {ReadonlyArray<import("../types/arena").ArenaUsageProfile>} */
export const ARENA_USAGE_PROFILES = Object.freeze([
  { key: "speed", label: "Plus rapide", patterns: [] },
  { key: "assistant", label: "Assistant", patterns: ["hermes", "mistral", "llama"] },
  { key: "code", label: "Code", patterns: ["coder", "code", "deepseek", "qwen"] },
  { key: "memory", label: "Mémoire / Obsidian", patterns: ["hermes"] },
  { key: "reasoning", label: "Raisonnement court", patterns: ["qwen", "deepseek", "mistral", "hermes"] },
  { key: "french", label: "Français", patterns: ["mistral", "qwen", "hermes"] },
  { key: "long_context", label: "Rappel de contexte", patterns: ["14b", "32b", "70b", "llama", "qwen", "mixtral"] },
  { key: "light_laptop", label: "Vieux PC / portable", patterns: ["0.6b", "mini", "3b", "7b", "8b", "phi", "qwen"] },
  { key: "quality", label: "Qualité", patterns: ["14b", "8b", "hermes", "mistral", "qwen", "deepseek"] },
  { key: "compromise", label: "Compromis", patterns: [] },
]);


// The integer nearest to x, halves going up. The value is first brought to
// nine decimals so that a product such as 0.7 × 89.29 landing a hair under
// a half is still read as that half.
/** @param {number} x */
export function nearest(x) {
  const settled = Math.round(x * 1e9) / 1e9;
  return Math.floor(settled + 0.5);
}

/** @param {unknown} value @returns {number} */
export function clampScore(value) {
  return Math.min(100, Math.max(0, nearest(finite(value))));
}

/** @param {unknown} value @returns {string} */
export function normalizeArenaAnswer(value) {
  return asText(value)
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/\u2019/g, "'")
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase();
}

/** @param {unknown} answer */
export function parseArenaObjectiveJson(answer) {
  let text = asText(answer).trim();
  text = text.replace(/^```(?:json)?\s*/i, "").replace(/\s*```$/, "").trim();
  const start = text.indexOf("{");
  if (start < 0) return null;
  const end = text.lastIndexOf("}");
  if (end <= start) return null;
  try {
    return obj(JSON.parse(text.slice(start, end + 1)));
  } catch {
    return null;
  }
}

// 42 as a number, or a text holding 42 with no digit right before or after.
/** @param {unknown} value */
function calculationIs42(value) {
  if (typeof value === "number") return value === 42;
  const text = asText(value);
  if (text.trim() !== "" && Number(text.trim()) === 42) return true;
  return /(^|[^0-9])42([^0-9]|$)/.test(text);
}

/** @param {unknown} answer */
export function arenaObjectiveFormatPassed(answer) {
  const a = obj(answer);
  if (!a) return false;
  const keys = Object.keys(a);
  if (keys.length !== ARENA_OBJECTIVE_KEYS.length) return false;
  if (!ARENA_OBJECTIVE_KEYS.every((key) => Object.prototype.hasOwnProperty.call(a, key))) return false;
  return ["instruction", "memory", "correction", "action"].every((key) => typeof a[key] === "string")
    && (typeof a.calculation === "number" || typeof a.calculation === "string");
}

/** @type {ReadonlyArray<[string, string, number]>} key, label, weight */
const OBJECTIVE_CHECKS = [
  ["format", "JSON conforme", 20],
  ["instruction", "Instruction exacte", 16],
  ["memory", "Rappel mémoire", 18],
  ["calculation", "Calcul court", 16],
  ["french", "Correction française", 15],
  ["action", "Action concrète", 15],
];

/** @param {string} key @param {import("../types/values").JsonObject | null} a */
function objectiveCheckPassed(key, a) {
  if (!a) return false;
  switch (key) {
    case "format": return arenaObjectiveFormatPassed(a);
    case "instruction": return normalizeArenaAnswer(a.instruction).includes("bleu-47");
    case "memory": return asText(a.memory).trim() === "RIVIERE-29";
    case "calculation": return calculationIs42(a.calculation);
    case "french": {
      const text = normalizeArenaAnswer(a.correction);
      return ["vram", "accelere", "inference", "locale"].every((term) => text.includes(term));
    }
    case "action": {
      const text = normalizeArenaAnswer(a.action);
      return text.includes("tester") && text.includes("comparer");
    }
    default: return false;
  }
}

// The evaluation of an answer text (or of an already parsed object).
/** @param {unknown} answer @returns {ArenaObjectiveEvaluation} */
export function evaluateArenaObjective(answer) {
  const a = typeof answer === "string" || answer === undefined || answer === null ? parseArenaObjectiveJson(answer) : obj(answer);
  const checks = OBJECTIVE_CHECKS.map(([key, label, weight]) => ({ key, label, passed: objectiveCheckPassed(key, a), weight }));
  const passed = checks.filter((check) => check.passed);
  const score = passed.reduce((sum, check) => sum + check.weight, 0);
  return {
    protocol: ARENA_OBJECTIVE_PROTOCOL,
    score,
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: checks[0].passed,
    checks,
    summary: `${passed.length}/${checks.length} preuves objectives validées`,
  };
}

// The objective evaluation a result keeps (evaluateArenaObjective's), or null
// for a result of the old estimated protocol.
/** @param {unknown} result @returns {ArenaObjectiveEvaluation | null} */
export function arenaObjectiveOf(result) {
  const evaluation = obj(obj(result)?.arena_objective);
  return evaluation && Array.isArray(evaluation.checks)
    ? /** @type {import("../types/documents").ArenaObjectiveEvaluation} */ (/** @type {unknown} */ (evaluation))
    : null;
}

/** @param {unknown} evaluation */
export function arenaObjectiveFailureLabel(evaluation) {
  const e = obj(evaluation);
  if (!e || !Array.isArray(e.checks)) return "Ancien protocole estimatif";
  const failed = e.checks.filter((check) => !check.passed).map((check) => check.label);
  if (failed.length) return `À revoir : ${failed.join(", ")}`;
  return "Les 6 vérifications sont validées";
}

/** @param {number} score */
export function arenaProfileLevel(score) {
  if (score >= 78) return "excellent";
  if (score >= 62) return "bon";
  if (score >= 45) return "correct";
  return "limite";
}

/** @param {number} score */
export function arenaGeneralLevel(score) {
  if (score >= 78) return "excellent";
  if (score >= 62) return "bon compromis";
  if (score >= 45) return "correct";
  return "limite";
}

/** @param {unknown} result */
const tps = (result) => finite(obj(result)?.estimated_tokens_per_second);
/** @param {unknown} result */
const elapsed = (result) => finite(obj(result)?.elapsed_ms);
/** @param {unknown} result @returns {boolean} */
const timedOut = (result) => benchmarkTimedOut(result);

/** @param {unknown} result @param {ModelContext} ctx @returns {ArenaScore} */
function failureRecord(result, ctx) {
  return {
    score: 0,
    speed_score: 0,
    latency_score: 0,
    answer_score: 0,
    label: timedOut(result) ? "délai dépassé" : "erreur",
    reason: friendlyBenchmarkError(result, ctx),
  };
}

/** @param {unknown} result @param {ModelContext} ctx @returns {ArenaScore} */
export function arenaScoreResult(result, ctx) {
  const r = obj(result) || {};
  if (r.success !== true) return failureRecord(r, ctx);
  const T = tps(r);
  const E = elapsed(r);
  const late = timedOut(r) ? 12 : 0;
  const evaluation = arenaObjectiveOf(r);
  if (evaluation) {
    const speed = Math.min(20, nearest((T / 80) * 20));
    const latency = E <= 1500 ? 10 : E <= 3000 ? 8 : E <= 6000 ? 6 : E <= 12000 ? 3 : 1;
    const answer = clampScore(evaluation.score);
    const score = clampScore(0.7 * answer + speed + latency - late);
    return {
      score, speed_score: speed, latency_score: latency, answer_score: answer,
      label: arenaGeneralLevel(score),
      reason: `${finite(evaluation.passed_count)}/${finite(evaluation.total_count)} preuves objectives, ${T} tok/s, ${E} ms.`,
    };
  }
  const speed = Math.min(45, nearest((T / 80) * 45));
  const latency = E <= 1500 ? 25 : E <= 3000 ? 20 : E <= 6000 ? 14 : E <= 12000 ? 8 : 4;
  const length = asText(r.output_preview).trim().length;
  const answer = length >= 120 ? 25 : length >= 60 ? 18 : length >= 20 ? 11 : 5;
  const score = Math.min(100, Math.max(1, nearest(speed + latency + answer + 5 - late)));
  return {
    score, speed_score: speed, latency_score: latency, answer_score: answer,
    label: arenaGeneralLevel(score),
    reason: `${T} tok/s, ${E} ms, réponse ${length >= 60 ? "exploitable" : "courte"}.`,
  };
}

/** @param {string} key */
const profileOf = (key) => ARENA_USAGE_PROFILES.find((profile) => profile.key === key) || null;

// Weights of each profile on the checks (each 100 or 0), the objective score
// O, the speed S and the latency L.
/** @type {{ [profile: string]: Record<string, number> }} */
const OBJECTIVE_PROFILE_WEIGHTS = {
  speed: { S: 0.75, L: 0.25 },
  assistant: { format: 0.2, instruction: 0.15, memory: 0.1, calculation: 0.1, french: 0.2, action: 0.15, S: 0.05, L: 0.05 },
  code: { format: 0.25, instruction: 0.2, memory: 0.1, calculation: 0.2, french: 0.1, action: 0.1, S: 0.05 },
  memory: { format: 0.2, instruction: 0.2, memory: 0.4, french: 0.05, action: 0.1, S: 0.05 },
  reasoning: { format: 0.2, instruction: 0.2, memory: 0.1, calculation: 0.35, action: 0.1, S: 0.05 },
  french: { format: 0.2, instruction: 0.15, memory: 0.1, calculation: 0.05, french: 0.35, action: 0.1, S: 0.05 },
  long_context: { format: 0.2, instruction: 0.15, memory: 0.5, action: 0.1, S: 0.05 },
  light_laptop: { O: 0.3, S: 0.5, L: 0.2 },
  quality: { O: 0.75, S: 0.1, L: 0.15 },
  compromise: { O: 0.6, S: 0.25, L: 0.15 },
};

/** @param {unknown} result @param {string} key @returns {ArenaProfileScore} */
export function arenaObjectiveProfileScore(result, key) {
  const r = obj(result) || {};
  const evaluation = arenaObjectiveOf(r);
  const T = tps(r);
  const E = elapsed(r);
  const S = clampScore((T / 80) * 100);
  const L = E <= 1200 ? 100 : E <= 2500 ? 80 : E <= 5000 ? 60 : E <= 12000 ? 35 : 15;
  const O = clampScore(evaluation ? evaluation.score : 0);
  const weights = OBJECTIVE_PROFILE_WEIGHTS[key] || OBJECTIVE_PROFILE_WEIGHTS.compromise;
  const passed = new Map((evaluation ? evaluation.checks : []).map((check) => [check.key, check.passed === true]));
  let sum = 0;
  for (const [part, weight] of Object.entries(weights)) {
    if (part === "O") sum += weight * O;
    else if (part === "S") sum += weight * S;
    else if (part === "L") sum += weight * L;
    else sum += weight * (passed.get(part) ? 100 : 0);
  }
  const score = clampScore(sum - (timedOut(r) ? 10 : 0));
  const profile = profileOf(key);
  return {
    score,
    label: arenaProfileLevel(score),
    reason: `${profile ? profile.label : "Profil"} : ${score}/100, preuve objective ${finite(evaluation?.passed_count)}/${finite(evaluation?.total_count)}.`,
    speed_score: S,
    latency_score: L,
    objective_score: O,
  };
}

const CODE_PATTERN = /\b(function|def |class |const |let |import|return|```)\b/i;
const MEMORY_PATTERN = /tags?:|#|obsidian|prochaine action|décision|decision|note/i;
const REASONING_PATTERN = /\b(parce que|donc|éviter|priorité|conseille|vram|ram)\b/i;
const FRENCH_PATTERN = /\b(vous|votre|machine|modèle|réponse|important|conseil|étape)\b/i;
const ACCENT_PATTERN = /[àâçéèêëîïôûùüÿñæœ]/i;
const LIGHT_PATTERN = /\b(simple|rapide|léger|test|installer)\b/i;
const QUALITY_PATTERN = /\b(limite|incertitude|prochaine|action|verdict)\b/i;
const SENTENCE_PATTERN = /[.!?]\s/i;

/** @param {string} text */
function hasStructure(text) {
  return /(^|\n)\s*[-*0-9#]/i.test(text) || text.includes(":");
}

/** @param {unknown} preview @param {string} key */
export function arenaOutputSignal(preview, key) {
  const P = asText(preview).trim();
  if (!P) return 0;
  const n = P.length;
  let o;
  switch (key) {
    case "code": o = (CODE_PATTERN.test(P) ? 24 : 6) + (n > 100 ? 10 : 0); break;
    case "memory": o = (MEMORY_PATTERN.test(P) ? 24 : 8) + (hasStructure(P) ? 10 : 0); break;
    case "reasoning": o = (REASONING_PATTERN.test(P) ? 22 : 8) + (n >= 80 ? 10 : 0); break;
    case "french": o = (FRENCH_PATTERN.test(P) ? 20 : 7) + (ACCENT_PATTERN.test(P) ? 8 : 0) + (n >= 70 ? 8 : 0); break;
    case "long_context": o = (n >= 180 ? 22 : n >= 100 ? 14 : 6) + (hasStructure(P) ? 8 : 0); break;
    case "light_laptop": o = (n >= 40 ? 12 : 6) + (LIGHT_PATTERN.test(P) ? 12 : 0); break;
    case "quality": o = (n >= 120 ? 18 : 8) + (hasStructure(P) ? 8 : 0) + (QUALITY_PATTERN.test(P) ? 8 : 0); break;
    case "assistant": o = (n >= 80 ? 18 : 8) + (SENTENCE_PATTERN.test(P) ? 8 : 0) + (hasStructure(P) ? 6 : 0); break;
    default: o = n >= 80 ? 20 : n >= 30 ? 12 : 5;
  }
  return clampScore(o);
}

/** @param {unknown} model @param {string} key */
export function arenaFamilyBoost(model, key) {
  const profile = profileOf(key);
  if (!profile || !profile.patterns.length) return 0;
  const ref = asText(model).toLowerCase();
  return profile.patterns.some((pattern) => ref.includes(pattern)) ? 16 : -8;
}

/** @type {ReadonlyArray<[string[], number, string]>} patterns, score, label */
const SCALE_TIERS = [
  [["0.5b", "0.6b", "1b", "1.5b", "1.7b"], 4, "test léger"],
  [["3b", "4b", "mini"], 12, "léger"],
  [["7b", "8b", "9b"], 22, "assistant local"],
  [["12b", "14b", "17b", "mixtral", "8x7b"], 28, "qualité"],
  [["27b", "32b", "70b"], 30, "gros modèle"],
];

// First substring match, in the order of the tiers and of their patterns.
/** @param {unknown} model */
export function arenaModelScaleSignal(model) {
  const ref = asText(model).toLowerCase();
  for (const [patterns, score, label] of SCALE_TIERS) {
    if (patterns.some((pattern) => ref.includes(pattern))) return { score, label };
  }
  return { score: 16, label: "standard" };
}

const TINY_PATTERNS = ["0.5b", "0.6b", "1b", "1.5b", "1.7b"];

/** @param {unknown} model @param {string} key */
export function arenaTinyModelPenalty(model, key) {
  const ref = asText(model).toLowerCase();
  if (!TINY_PATTERNS.some((pattern) => ref.includes(pattern))) return 0;
  if (key === "speed" || key === "light_laptop") return 0;
  if (key === "compromise") return 18;
  if (["assistant", "memory", "quality", "long_context", "reasoning"].includes(key)) return 14;
  return 8;
}

/** @param {unknown} result @param {string} key @param {ModelContext} ctx @returns {ArenaProfileScore} */
function olderProfileScore(result, key, ctx) {
  const r = obj(result) || {};
  const general = arenaScoreResult(r, ctx);
  const G = general.score;
  const gs = general.speed_score;
  const gl = general.latency_score;
  const ga = general.answer_score;
  const T = tps(r);
  const E = elapsed(r);
  const s = Math.min(40, nearest((T / 100) * 40));
  const l = E <= 1200 ? 24 : E <= 2500 ? 20 : E <= 5000 ? 14 : E <= 12000 ? 7 : 3;
  const o = arenaOutputSignal(r.output_preview, key);
  const f = arenaFamilyBoost(r.model, key);
  const scale = arenaModelScaleSignal(r.model);
  const c = scale.score;
  const p = arenaTinyModelPenalty(r.model, key);
  let raw;
  switch (key) {
    case "speed": raw = s + l + Math.min(18, ga) + 12; break;
    case "assistant": raw = 0.34 * G + o + f + 0.35 * c + 14; break;
    case "code": raw = 0.35 * gs + 0.35 * gl + o + f + 14; break;
    case "memory": raw = 0.3 * G + o + f + 0.45 * c + 18; break;
    case "reasoning": raw = 0.44 * G + o + f + 10; break;
    case "french": raw = 0.46 * G + o + f + 10; break;
    case "long_context": raw = 1.05 * ga + 0.2 * gs + o + f + 0.45 * c + (E <= 20000 ? 8 : -6); break;
    case "light_laptop": raw = 0.62 * s + 0.72 * l + o + f + (T >= 20 ? 10 : 0); break;
    case "quality": raw = 0.42 * G + o + f + 0.4 * c + (E <= 15000 ? 8 : -4); break;
    default: raw = 14 + 0.3 * G + 0.14 * s + 0.14 * l + 0.28 * o + 0.54 * c;
  }
  const score = clampScore(raw - (timedOut(r) ? 10 : 0) - p);
  const profile = profileOf(key);
  return {
    score,
    label: arenaProfileLevel(score),
    reason: `${profile ? profile.label : "Profil"} : ${score}/100, ${T} tok/s, ${E} ms, ${scale.label}.`,
  };
}

/** @param {unknown} result @param {string} key @param {ModelContext} ctx @returns {ArenaProfileScore} */
export function arenaProfileScore(result, key, ctx) {
  const r = obj(result) || {};
  if (r.success !== true) {
    const failure = failureRecord(r, ctx);
    return { score: 0, label: failure.label, reason: failure.reason };
  }
  if (arenaObjectiveOf(r)) return arenaObjectiveProfileScore(r, key);
  return olderProfileScore(r, key, ctx);
}

// Each result with its general score and the ten profile scores, by
// descending general score; equal scores keep the run order.
/** @param {readonly ArenaResult[]} results @param {ModelContext} ctx @returns {ArenaRankedResult[]} */
export function arenaRankedResults(results, ctx) {
  const list = (Array.isArray(results) ? results : []).filter((r) => obj(r));
  const extended = list.map((result, index) => {
    const meta = arenaScoreResult(result, ctx);
    const profiles = /** @type {Record<ArenaProfileKey, ArenaProfileScore>} */ ({});
    for (const profile of ARENA_USAGE_PROFILES) profiles[profile.key] = arenaProfileScore(result, profile.key, ctx);
    return { index, value: { ...result, arena_score: meta.score, arena_meta: meta, arena_profiles: profiles } };
  });
  extended.sort((a, b) => b.value.arena_score - a.value.arena_score || a.index - b.index);
  return extended.map((entry) => entry.value);
}

/** @param {readonly ArenaResult[]} results @returns {ArenaResult[]} */
const succeeded = (results) => (Array.isArray(results) ? results : []).filter((r) => obj(r) && r.success === true);

/** @param {readonly ArenaResult[]} results @param {string} key @param {ModelContext} ctx */
export function arenaProfileWinner(results, key, ctx) {
  /** @type {ArenaProfileWinner | null} */
  let best = null;
  for (const result of succeeded(results)) {
    const meta = arenaProfileScore(result, key, ctx);
    if (!best || meta.score > best.arena_profile_score) {
      best = { ...result, arena_profile: key, arena_profile_score: meta.score, arena_profile_meta: meta };
    }
  }
  return best;
}

/** @param {readonly ArenaResult[]} results @param {ModelContext} ctx */
export function arenaWinner(results, ctx) {
  return arenaRankedResults(succeeded(results), ctx)[0] || null;
}

/**
 * @template T
 * @param {readonly T[]} list
 * @param {(a: T, b: T) => boolean} better
 * @returns {T | null}
 */
function pickBy(list, better) {
  /** @type {T | null} */
  let best = null;
  for (const item of list) if (!best || better(item, best)) best = item;
  return best;
}

/**
 * The winners of a run by role: each a whole Arena result (its `model` is
 * the model that won), with the run's counts.
 * @param {readonly ArenaResult[]} results
 * @param {ModelContext} ctx
 * @returns {import("../types/hooks").ArenaWinners}
 */
export function arenaWinners(results, ctx) {
  const all = (Array.isArray(results) ? results : []).filter((r) => obj(r));
  const ok = succeeded(all);
  const incomplete = all.filter((r) => r.success !== true && timedOut(r));
  const best = arenaRankedResults(ok, ctx)[0] || null;
  const fastest = pickBy(ok, (a, b) => tps(a) > tps(b));
  /** @param {ArenaResult} r */
  const latencyOf = (r) => (isNumber(r.elapsed_ms) ? r.elapsed_ms : 999999);
  const responsive = pickBy(ok, (a, b) => latencyOf(a) < latencyOf(b));
  /** @param {string} key */
  const w = (key) => arenaProfileWinner(ok, key, ctx);
  const assistant = w("assistant") || best;
  const reasoning = w("reasoning") || best;
  const compromise = w("compromise") || best;
  return {
    best,
    fastest,
    responsive,
    assistant,
    code: w("code") || best,
    reasoning,
    long_context: w("long_context") || best,
    compromise,
    memory: w("memory") || assistant || best,
    french: w("french") || reasoning || best,
    light_laptop: w("light_laptop") || fastest || best,
    quality: w("quality") || reasoning || best,
    recommended: compromise || best,
    successful_count: ok.length,
    incomplete_count: incomplete.length,
    failed_count: all.length - ok.length,
    error_count: all.length - ok.length - incomplete.length,
  };
}

/** @param {unknown} result @param {string} [profile] @param {ModelContext} [ctx] @returns {number} */
export function arenaDisplayScore(result, profile, ctx) {
  const r = obj(result);
  if (!r) return 0;
  if (profile) {
    if (typeof r.arena_profile_score === "number") return clampScore(r.arena_profile_score);
    const stored = obj(obj(r.arena_profiles)?.[profile]);
    if (stored && typeof stored.score === "number") return clampScore(stored.score);
    return clampScore(arenaProfileScore(r, profile, ctx).score);
  }
  if (typeof r.arena_score === "number") return clampScore(r.arena_score);
  return clampScore(arenaScoreResult(r, ctx).score);
}

/** @param {unknown} result @param {string} [profile] @param {ModelContext} [ctx] */
export function arenaWinnerLabel(result, profile, ctx) {
  const r = obj(result);
  if (!r) return "aucun";
  const T = tps(r);
  return `${asText(r.model)} · ${arenaDisplayScore(r, profile, ctx)}/100${T !== 0 ? ` · ${T} tok/s` : ""}`;
}
