// Quillmark, the page's local prompt tool: a fixed heuristic grid, the
// analysis texts, the structured rewrite aimed at a local model, the prompt
// note and the saved-prompt library. Pure: no model is ever called.
//
// Patterns are case-insensitive without the "u" flag, so `\b` only knows
// ASCII word characters: "écris" inside "Décris" still matches.
import { text } from "../core/values.js";

/** @typedef {import("../types/assistant").QuillmarkAnalysis} QuillmarkAnalysis */
/** @typedef {import("../types/assistant").QuillmarkResult} QuillmarkResult */
/** @typedef {import("../types/assistant").PromptLibraryEntry} PromptLibraryEntry */
/** @typedef {import("../types/values").JsonObject} JsonObject */

export const PROMPT_LIBRARY_KEY = "veltrano.localTorvane.promptLibrary.v1";
export const MAX_PROMPT_LIBRARY = 40;
export const DEFAULT_TARGET_MODEL = "modèle local";
const DEFAULT_TASK = "Explique ce que cette machine peut faire tourner en IA locale.";

const ACTION = /\b(réponds|explique|résume|compare|écris|transforme|analyse)\b/i;
const GRID_FORMAT = /\b(en|avec|sans|sous|format|liste|tableau|points|phrases?)\b/i;
const GRID_CONTEXT = /\b(contexte|objectif|contraintes?|critères?|exemple|sortie)\b/i;
// Five alternatives: "truc" after a boundary, "ça", "fais mieux" and
// "améliore" anywhere, "aide moi" before a boundary.
const VAGUE = /\btruc|ça|fais mieux|améliore|aide moi\b/i;
const CONTEXT = /\b(contexte|objectif|but|situation)\b/i;
const FORMAT = /\b(format|liste|tableau|json|markdown|points|phrases?)\b/i;
const CONSTRAINTS = /\b(contraintes?|évite|sans|maximum|minimum|court|détaillé)\b/i;

/** @param {string} value */
const wordCount = (value) => value.split(/\s+/).filter(Boolean).length;

/** @param {unknown} value @returns {number} */
export function scorePromptText(value) {
  const prompt = text(value).trim();
  let score = 20;
  if (prompt.length >= 40) score += 12;
  if (prompt.length >= 120) score += 10;
  if (prompt.includes("?")) score += 6;
  if (ACTION.test(prompt)) score += 10;
  if (GRID_FORMAT.test(prompt)) score += 10;
  if (GRID_CONTEXT.test(prompt)) score += 14;
  if (wordCount(prompt) > 90) score -= 8;
  if (VAGUE.test(prompt)) score -= 8;
  return Math.max(0, Math.min(100, score));
}

/** @param {unknown} value @returns {QuillmarkAnalysis} */
export function quillmarkAnalyze(value) {
  const prompt = text(value).trim();
  const issues = [];
  const strengths = [];
  if (prompt.length < 40) issues.push("Prompt trop court : le modèle doit deviner le contexte.");
  else strengths.push("Longueur suffisante pour donner une intention.");
  if (!CONTEXT.test(prompt)) issues.push("Contexte peu explicite.");
  else strengths.push("Contexte détecté.");
  if (!FORMAT.test(prompt)) issues.push("Format de sortie non précisé.");
  else strengths.push("Format de sortie demandé.");
  if (!CONSTRAINTS.test(prompt)) issues.push("Contraintes faibles ou absentes.");
  else strengths.push("Contraintes présentes.");
  if (!prompt.includes("?") && !ACTION.test(prompt)) issues.push("Action demandée peu claire.");
  return { score: scorePromptText(prompt), method: "heuristique_locale_v1", method_label: "Grille locale indicative", issues, strengths };
}

/** @param {string} task @param {string} model @param {unknown} fit */
export function optimizedPromptText(task, model, fit) {
  return [
    "Contexte : tu réponds dans Veltrano Local Torvane, une app qui teste des modèles IA locaux avec Ollama.",
    `Modèle ciblé : ${model}.`,
    `Profil du modèle : ${text(fit)}`,
    "",
    "Objectif : répondre clairement à la demande utilisateur ci-dessous, sans inventer de données non fournies.",
    "",
    "Demande utilisateur :",
    task,
    "",
    "Contraintes de réponse :",
    "- réponds en français naturel ;",
    "- commence par la conclusion utile ;",
    "- donne des étapes concrètes si une action est nécessaire ;",
    "- signale les limites ou incertitudes ;",
    "- reste concis : 5 à 8 lignes maximum.",
    "",
    "Format attendu :",
    "1. Verdict court",
    "2. Pourquoi",
    "3. Prochaine action",
  ].join("\n");
}

// target: {model, fit} of the target model (its model sheet's fit).
/**
 * @param {unknown} value
 * @param {{ model?: unknown, fit?: unknown }} [target]
 * @param {number} [now]
 * @returns {QuillmarkResult}
 */
export function quillmarkOptimize(value, target = {}, now = Date.now()) {
  const raw = text(value).trim();
  const model = text(target.model).trim() || DEFAULT_TARGET_MODEL;
  const optimized = optimizedPromptText(raw || DEFAULT_TASK, model, target.fit);
  return { raw, optimized, before: quillmarkAnalyze(raw), after: quillmarkAnalyze(optimized), model, created_at_ms: now };
}

// The result as the fields show it now; null without an optimised text.
/**
 * @param {{ input?: unknown, optimized?: unknown, model?: unknown }} fields
 * @param {number} [now]
 * @returns {QuillmarkResult | null}
 */
export function quillmarkResultFromFields({ input, optimized, model }, now = Date.now()) {
  const output = text(optimized).trim();
  if (!output) return null;
  const raw = text(input).trim();
  return {
    raw, optimized: output, before: quillmarkAnalyze(raw), after: quillmarkAnalyze(output),
    model: text(model).trim() || DEFAULT_TARGET_MODEL, created_at_ms: now,
  };
}

/** @param {unknown} ms */
const isoOf = (ms) => {
  const value = Number(ms);
  return Number.isFinite(value) && Math.abs(value) <= 8.64e15 ? new Date(value).toISOString() : new Date(0).toISOString();
};
/** @param {unknown} body */
const fence = (body) => ["```text", text(body), "```"];

/** @param {Partial<QuillmarkResult> | null | undefined} result @returns {string} */
export function quillmarkMarkdown(result) {
  if (!result || !text(result.optimized).trim()) return "";
  return [
    "# Quillmark Local", "",
    `- Date: ${isoOf(result.created_at_ms)}`,
    `- Modèle cible: ${text(result.model) || DEFAULT_TARGET_MODEL}`,
    "- Méthode: grille heuristique locale v1 (contexte, action, format, contraintes)",
    `- Score heuristique avant: ${result.before?.score ?? 0}/100`,
    `- Score heuristique après: ${result.after?.score ?? 0}/100`,
    "", "## Prompt original", "", ...fence(result.raw),
    "", "## Prompt optimisé", "", ...fence(result.optimized),
    "", "## Usage conseillé", "",
    "- Tester ce prompt dans Benchmark Ollama.",
    "- Comparer ensuite le même prompt sur 2 ou 3 modèles dans Arena locale.",
    "- Sauvegarder le prompt dans Obsidian si le résultat est meilleur.",
  ].join("\n");
}

/** @param {Partial<QuillmarkResult> | null | undefined} result @returns {string} */
export function promptTitle(result) {
  const source = text(result?.raw).trim() || text(result?.optimized).trim() || "Prompt optimisé";
  const first = source.split(/\n+/)[0].replace(/^Demande utilisateur\s*:\s*/i, "").slice(0, 90);
  return first || "Prompt optimisé";
}

/**
 * @param {Partial<QuillmarkResult> | null | undefined} result
 * @param {number} [now]
 * @param {string} [targetModel]
 * @returns {PromptLibraryEntry}
 */
export function promptLibraryEntry(result, now = Date.now(), targetModel = DEFAULT_TARGET_MODEL) {
  return {
    id: `prompt-${now}`,
    title: promptTitle(result),
    model: text(result?.model) || targetModel,
    raw: text(result?.raw),
    optimized: text(result?.optimized),
    before_score: typeof result?.before?.score === "number" ? result.before.score : 0,
    after_score: typeof result?.after?.score === "number" ? result.after.score : 0,
    created_at_ms: now,
  };
}

// Each stored entry is an object as it was written (promptLibraryEntry's form
// for what this page saved); its members are narrowed where read.
/** @param {string | null} raw @returns {JsonObject[]} */
export function parsePromptLibrary(raw) {
  try {
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((entry) => entry && typeof entry === "object") : [];
  } catch {
    return [];
  }
}

// The entry first; the same optimised text elsewhere in the list goes.
/** @param {unknown} list @param {PromptLibraryEntry} entry @returns {Array<PromptLibraryEntry | JsonObject>} */
export function withPromptSaved(list, entry) {
  const rest = (Array.isArray(list) ? list : []).filter((item) => item?.optimized !== entry.optimized);
  return [entry, ...rest].slice(0, MAX_PROMPT_LIBRARY);
}

/** @param {Array<PromptLibraryEntry | JsonObject> | null | undefined} list @param {string} [nowIso] @returns {string} */
export function promptLibraryMarkdown(list, nowIso = new Date().toISOString()) {
  const entries = Array.isArray(list) ? list : [];
  const lines = ["# Bibliothèque Quillmark Veltrano", "", `- Date: ${nowIso}`, `- Prompts: ${entries.length}`, ""];
  entries.forEach((entry, index) => {
    lines.push(
      `## ${index + 1}. ${text(entry.title) || "Prompt optimisé"}`, "",
      `- Modèle cible: ${text(entry.model) || DEFAULT_TARGET_MODEL}`,
      `- Score: ${entry.before_score ?? 0}/100 -> ${entry.after_score ?? 0}/100`, "",
      ...fence(entry.optimized),
    );
  });
  return lines.join("\n");
}

/** @param {number} n */
export function promptCountLabel(n) {
  return `${n} prompt${n > 1 ? "s" : ""}`;
}
