// @ts-check
// Usage profiles: what the local model is for. A profile picks the test and
// chat prompts, the Arena profile whose winner is preferred, the model of
// its pack and the context and quantisation advice. Pure: the model context,
// the last recommendation run and the last Arena run are passed in.
import { TEST_PROFILES } from "../benchmark/preflight.js";
import { normalizeOllamaRef, isOllamaModelInstalled, scanInstalledModels, installedModelLabel, STARTER_MODEL_REF } from "../models/refs.js";
import { actionableOllamaRef } from "../models/entries.js";
import { sortRecommendedModels, contextModels } from "../models/recommendation.js";
import { hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { arenaWinners } from "../arena/objective.js";
import { num as numberOr0, obj } from "../core/values.js";

/** @typedef {Partial<ReturnType<typeof import("../models/context.js").modelContext>>} ModelContext */
/** @typedef {{ vram_gb?: unknown, ram_gb?: unknown }} ScanSizes */
/** @typedef {Exclude<keyof import("../types/hooks").ArenaWinners, "successful_count" | "incomplete_count" | "failed_count" | "error_count">} ArenaRole */
/** @typedef {{ include: string[], exclude?: string[] }} PatternRule */
/**
 * What a profile's model choice reads: the model context, the last
 * recommendation run (its profile, whether it was measured on this machine and
 * its winner) and the last Arena run.
 * @typedef {{ ctx?: ModelContext, recommendation?: { profile: unknown, sameMachine: boolean, winner: string } | null,
 *   arenaRun?: import("../types/documents").ArenaRun | null }} UsageProfileEnv
 */

export const USAGE_PROFILE_STORAGE_KEY = "veltrano.localTorvane.usageProfile.v1";

export const USAGE_PROFILES = Object.freeze([
  { key: "polyvalent", label: "Polyvalent", detail: "Équilibre vitesse, qualité et confort quotidien.", arena: "compromise", test: "reasoning", chat: "Explique simplement ce que mon PC peut faire tourner en IA locale et quel modèle essayer ensuite." },
  { key: "chat", label: "Chat", detail: "Conversation, synthèse et assistant quotidien.", arena: "assistant", test: "simple", chat: "Réponds comme assistant local : que puis-je faire avec cette machine, et quel modèle utiliser au quotidien ?" },
  { key: "code", label: "Code", detail: "Code, debug court et scripts utiles.", arena: "code", test: "code", chat: "Aide-moi à choisir un modèle local pour coder, expliquer du code et corriger des scripts courts." },
  { key: "memory", label: "Mémoire", detail: "Lorekiln, Obsidian, notes projet et décisions.", arena: "memory", test: "memory", chat: "Transforme le diagnostic de cette machine en note Lorekiln courte avec décision, modèle conseillé et prochaine action." },
  { key: "french", label: "Français", detail: "Réponses naturelles en français, résumé et pédagogie.", arena: "french", test: "french", chat: "Explique en français naturel le meilleur chemin pour utiliser une IA locale sur cette machine." },
  { key: "portable", label: "Portable", detail: "Vieux PC, laptop, faible VRAM ou CPU/RAM.", arena: "light_laptop", test: "simple", chat: "Donne un plan simple et encourageant pour utiliser une IA locale sur un vieux PC ou un portable modeste." },
].map((profile) => Object.freeze(profile)));

/** @param {unknown} key */
export function usageProfileByKey(key) {
  return USAGE_PROFILES.find((profile) => profile.key === key) || null;
}

/** @param {unknown} key */
export function isKnownUsageProfile(key) {
  return Boolean(usageProfileByKey(key));
}


// The stored key when it names a profile; else the machine rule.
/**
 * @param {unknown} storedKey
 * @param {ScanSizes | null} [scan]
 * @returns {string}
 */
export function readUsageProfileKey(storedKey, scan) {
  if (typeof storedKey === "string" && isKnownUsageProfile(storedKey)) return storedKey;
  if (scan && typeof scan === "object") {
    const vram = typeof scan.vram_gb === "number" && Number.isFinite(scan.vram_gb) ? scan.vram_gb : 0;
    const ram = typeof scan.ram_gb === "number" && Number.isFinite(scan.ram_gb) ? scan.ram_gb : null;
    if (vram <= 6 || (ram !== null && ram <= 16)) return "portable";
  }
  return "polyvalent";
}

/** @param {ModelContext} ctx */
function secondRecommendedRef(ctx) {
  const actionable = sortRecommendedModels(contextModels(ctx), ctx).map((entry) => actionableOllamaRef(entry, ctx)).filter(Boolean);
  return actionable[1] || "";
}

/** @type {Record<string, PatternRule[]>} */
const PATTERN_RULES = {
  chat: [{ include: ["hermes", "mistral", "llama"] }],
  code: [{ include: ["deepseek", "coder", "code"] }, { include: ["qwen"], exclude: ["0.6b"] }],
  memory: [{ include: ["hermes"] }],
  french: [{ include: ["mistral", "hermes", "qwen"], exclude: ["0.6b"] }],
  portable: [{ include: ["qwen3:0.6b", "mini", "3b", "7b", "8b"] }],
};

// Rule by rule, the first installed model in scan order that it accepts.
/**
 * @param {PatternRule[]} rules
 * @param {ModelContext} ctx
 */
function firstInstalledMatching(rules, ctx) {
  const refs = scanInstalledModels(ctx?.scan).map(installedModelLabel).filter(Boolean);
  for (const rule of rules) {
    const found = refs.find((/** @type {string} */ ref) => {
      const lower = ref.toLowerCase();
      return rule.include.some((p) => lower.includes(p)) && !(rule.exclude || []).some((p) => lower.includes(p));
    });
    if (found) return found;
  }
  return "";
}

/** @param {unknown} run */
function recommendationWinnerRef(run) {
  const r = obj(run);
  const winner = r.winner_model || obj(obj(r.decision).winner).model;
  return typeof winner === "string" ? winner : "";
}

// env: {ctx, recommendation: {profile, sameMachine, winner}, arenaRun}
/**
 * @param {unknown} key
 * @param {UsageProfileEnv} [env]
 * @returns {string}
 */
export function usageProfileModelRef(key, env = {}) {
  const ctx = env.ctx || {};
  const profile = usageProfileByKey(key);
  const rec = env.recommendation;
  if (rec && rec.profile === key && rec.sameMachine && rec.winner && isOllamaModelInstalled(rec.winner, ctx)) {
    return normalizeOllamaRef(rec.winner);
  }
  const arenaResults = env.arenaRun && Array.isArray(env.arenaRun.results) ? env.arenaRun.results : [];
  const winners = arenaResults.length ? arenaWinners(arenaResults, ctx) : null;
  if (profile && winners) {
    const winner = winners[/** @type {ArenaRole} */ (profile.arena)];
    if (winner && isOllamaModelInstalled(winner.model, ctx)) return normalizeOllamaRef(winner.model);
  }
  const rules = typeof key === "string" ? PATTERN_RULES[key] : undefined;
  if (rules) {
    const found = firstInstalledMatching(rules, ctx);
    if (found) return found;
    if (key !== "portable") {
      const second = secondRecommendedRef(ctx);
      if (second) return second;
    }
    return STARTER_MODEL_REF;
  }
  const compromise = winners && winners.compromise ? normalizeOllamaRef(winners.compromise.model) : "";
  if (compromise) return compromise;
  const second = secondRecommendedRef(ctx);
  if (second) return second;
  const first = scanInstalledModels(ctx?.scan).map(installedModelLabel).find(Boolean);
  return first || STARTER_MODEL_REF;
}

/**
 * @param {string} key
 * @param {ScanSizes | null} [scan]
 */
export function usageProfileContext(key, scan) {
  const vram = numberOr0(scan?.vram_gb);
  const ram = numberOr0(scan?.ram_gb);
  if (key === "portable") return "Contexte court 2k-4k, réponse concise.";
  if (key === "memory") return vram >= 16 || ram >= 48 ? "Contexte long 8k-16k si le runtime suit." : "Contexte 4k-8k, notes courtes.";
  if (key === "code") return "Contexte 4k-8k, snippets et debug court.";
  if (key === "french") return "Contexte moyen, sortie française naturelle.";
  return vram >= 12 ? "Contexte 8k conseillé après benchmark." : "Contexte 4k conseillé pour rester fluide.";
}

/**
 * @param {string} key
 * @param {ScanSizes | null} [scan]
 */
export function usageProfileQuantization(key, scan) {
  const vram = numberOr0(scan?.vram_gb);
  if (key === "portable" || vram <= 8) return "Q4 prioritaire pour préserver vitesse/RAM.";
  if (vram >= 16) return "Q4/Q5 selon qualité voulue, à valider au benchmark.";
  return "Q4 recommandé, Q5 seulement si le modèle reste fluide.";
}

/**
 * @param {unknown} key
 * @param {UsageProfileEnv} [env]
 * @returns {import("../types/documents").UsageProfilePack}
 */
export function usageProfilePack(key, env = {}) {
  const ctx = env.ctx || {};
  const profile = usageProfileByKey(key) || usageProfileByKey("polyvalent");
  const test = TEST_PROFILES[/** @type {keyof typeof TEST_PROFILES} */ (profile.test)] || TEST_PROFILES.simple;
  const model = usageProfileModelRef(profile.key, env);
  const installed = model ? isOllamaModelInstalled(model, ctx) : false;
  const benchmarked = model ? hasSuccessfulBenchmarkFor(model, ctx) : false;
  let action;
  if (!model) action = { label: "Choisir un modèle", detail: "Lance le scan et charge les recommandations." };
  else if (!installed) action = { label: "Installer le modèle du pack", detail: model };
  else if (!benchmarked) action = { label: "Benchmarker le pack", detail: model };
  else action = { label: "Dialoguer avec le pack", detail: `${model} déjà mesuré` };
  return {
    key: profile.key,
    profile,
    test,
    model,
    installed,
    benchmarked,
    context: usageProfileContext(profile.key, ctx.scan),
    quantization: usageProfileQuantization(profile.key, ctx.scan),
    action,
  };
}

export const OLD_PORTABLE_CHAT_PROMPT = "Explique simplement ce que ce vieux PC ou portable peut faire tourner en IA locale, avec une première étape concrète et encourageante.";

export function oldPortableBenchmarkPrompt() {
  return [
    "Contexte : tu réponds à un utilisateur sur un vieux PC ou un portable modeste.",
    "Objectif : dire quoi tester en IA locale sans promettre un gros modèle impossible.",
    "",
    TEST_PROFILES.simple.prompt,
  ].join("\n");
}
