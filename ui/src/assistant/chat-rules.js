// @ts-check
// Rules of the local chat: the system context sent with the question, the
// answer and its completeness, the local history (60 exchanges), the presets
// and the two Markdown texts (history and dialogue note). Pure.
import { text, num } from "../core/values.js";

/** @typedef {import("../types/assistant").ChatResult} ChatResult */
/** @typedef {import("../types/assistant").ChatHistoryEntry} ChatHistoryEntry */
/** @typedef {import("../types/assistant").ChatPreset} ChatPreset */
/** @typedef {import("../types/assistant").ChatPresetKey} ChatPresetKey */
/** @typedef {import("../types/values").JsonObject} JsonObject */
// What the rules read of a chat result or of a stored exchange (an entry
// as stored, its members narrowed where read).
/** @typedef {Partial<ChatResult> | JsonObject} ChatReading */

export const CHAT_HISTORY_KEY = "veltrano.localTorvane.chatHistory.v1";
export const MAX_CHAT_HISTORY = 60;
export const CHAT_PREVIEW_CHARS = 700;
export const CHAT_TIMEOUT_SECONDS = 90;
export const DEFAULT_CHAT_QUESTION = "Explique simplement ce que mon PC peut faire tourner en IA locale.";

/** @param {unknown} ms @param {number} fallback */
const isoOf = (ms, fallback) => {
  const value = typeof ms === "number" && Number.isFinite(ms) && ms > 0 && ms <= 8.64e15 ? ms : fallback;
  return new Date(value).toISOString();
};
/** @param {unknown} body */
const fence = (body) => ["```text", text(body), "```"];

/** @param {ChatReading | null | undefined} result @returns {string} */
export function chatAnswerText(result) {
  return text(result?.output_text || result?.output_preview).trim();
}

/** @param {ChatReading | null | undefined} result @returns {boolean} */
export function chatIncomplete(result) {
  const reason = text(result?.done_reason).toLowerCase();
  return result?.output_truncated === true || result?.timed_out === true || reason === "length" || reason === "max_tokens";
}

// First match on the normalised reference.
/** @param {unknown} ref @returns {string} */
export function chatRole(ref) {
  const r = text(ref).toLowerCase();
  if (r.includes("hermes")) return "assistant mémoire/projets, utile pour Lorekiln et décisions";
  if (r.includes("deepseek") || r.includes("coder") || r.includes("code")) return "assistant code/debug, utile pour explications techniques";
  if (r.includes("qwen")) return "assistant général rapide, utile pour test, raisonnement court et français";
  if (r.includes("mistral") || r.includes("llama")) return "assistant généraliste, utile pour rédaction et synthèse";
  return "assistant IA local";
}

// ref: the normalised reference; info: its model sheet {force, limit};
// machine: {gpu, vram, ram} as the page words them.
/**
 * @param {unknown} ref
 * @param {{ force?: unknown, limit?: unknown } | null | undefined} info
 * @param {{ gpu?: unknown, vram?: unknown, ram?: unknown } | null | undefined} machine
 * @returns {string}
 */
export function chatSystemPrompt(ref, info, machine) {
  return [
    "Contexte système Veltrano Local Torvane.",
    `Modèle: ${text(ref) || "modèle local"}.`,
    `Rôle conseillé: ${chatRole(ref)}.`,
    `Force connue: ${text(info?.force)}`,
    `Limite connue: ${text(info?.limit)}`,
    `Machine: ${text(machine?.gpu) || "GPU non scanné"}, ${text(machine?.vram)} VRAM, ${text(machine?.ram)} RAM.`,
    "Réponds en français naturel, commence par le verdict utile, reste concret et n'invente pas de mesure absente.",
    "Si une action est utile, donne la prochaine action Veltrano en une ligne.",
  ].join("\n");
}

/** @param {string} systemPrompt @param {string} question */
export function chatSentPrompt(systemPrompt, question) {
  return [systemPrompt, "", "Question utilisateur :", question].join("\n");
}

/**
 * @param {ChatReading | null | undefined} result
 * @param {{ now?: number, question?: string, systemPrompt?: string }} [options]
 * @returns {ChatHistoryEntry}
 */
export function chatHistoryEntry(result, { now, question = "", systemPrompt = "" } = {}) {
  const answer = chatAnswerText(result);
  return {
    id: `chat-${now}`,
    created_at_ms: now,
    model: text(result?.model),
    prompt: text(question) || text(result?.prompt),
    system_prompt: text(systemPrompt),
    output_preview: answer.slice(0, CHAT_PREVIEW_CHARS),
    output_text: answer,
    output_truncated: chatIncomplete(result),
    done_reason: text(result?.done_reason),
    elapsed_ms: num(result?.elapsed_ms),
    estimated_tokens_per_second: num(result?.estimated_tokens_per_second),
    success: result?.success === true,
  };
}

// Each stored exchange is an object as it was written (chatHistoryEntry's form
// for what this page saved); its members are narrowed where read.
/** @param {string | null} raw @returns {JsonObject[]} */
export function parseChatHistory(raw) {
  try {
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((entry) => entry && typeof entry === "object") : [];
  } catch {
    return [];
  }
}

/** @param {unknown} list @param {ChatHistoryEntry} entry @returns {Array<ChatHistoryEntry | JsonObject>} */
export function prependChatEntry(list, entry) {
  return [entry, ...(Array.isArray(list) ? list : [])].slice(0, MAX_CHAT_HISTORY);
}

/** @param {number} n */
export function exchangeCountLabel(n) {
  return `${n} échange${n > 1 ? "s" : ""}`;
}

/** @param {ChatReading[] | null | undefined} list @param {number} [now] @returns {string} */
export function chatHistoryMarkdown(list, now = Date.now()) {
  const entries = Array.isArray(list) ? list : [];
  const lines = [
    "# Historique dialogue local Veltrano", "",
    entries.length ? "Conversations conservées localement depuis l'interface Veltrano." : "Aucun dialogue local sauvegardé.", "",
  ];
  entries.slice(0, 12).forEach((entry, index) => {
    lines.push(
      `## ${index + 1}. ${text(entry.model) || "modèle local"}`, "",
      `- Date: ${isoOf(entry.created_at_ms, now)}`,
      `- Succès: ${entry.success === true ? "oui" : "non"}`,
      `- Temps: ${num(entry.elapsed_ms)} ms`,
      `- Vitesse: ${num(entry.estimated_tokens_per_second)} tok/s`, "",
      "### Prompt système", "", ...fence(entry.system_prompt), "",
      "### Question", "", ...fence(entry.prompt), "",
      "### Réponse", "", ...fence(chatAnswerText(entry)),
    );
  });
  return lines.join("\n");
}

/** @param {unknown} model */
export function modelTag(model) {
  const tag = text(model).replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").toLowerCase();
  return tag || "local";
}

// facts: {scan, question (the question field), info (model sheet),
// speedLabel, methodLabel, gb(value), bestSpeed (tok/s of the model's last
// successful benchmark, else of the result)}.
/**
 * @param {ChatReading} result
 * @param {{ scan?: { name?: unknown, cpu_name?: unknown, ram_gb?: unknown, gpu_name?: unknown, vram_gb?: unknown } | null,
 *   question?: unknown, info?: { force?: unknown, fit?: unknown, limit?: unknown } | null, speedLabel?: unknown,
 *   methodLabel?: unknown, gb?: (value: unknown) => string, bestSpeed?: unknown }} [facts]
 * @returns {string}
 */
export function localChatMemoryMarkdown(result, facts = {}) {
  const answer = chatAnswerText(result);
  if (!answer) return "";
  const scan = facts.scan || {};
  const gb = facts.gb || ((/** @type {unknown} */ value) => (typeof value === "number" ? `${value} Go` : "--"));
  const machine = text(scan.name) || "Machine IA locale";
  const model = text(result.model) || "modèle local";
  const info = facts.info || {};
  const speed = num(result.estimated_tokens_per_second);
  const system = text(result.system_prompt);
  const lines = [
    "---", "type: dialogue_local", `date: ${isoOf(result.created_at_ms, 0)}`,
    `machine: ${JSON.stringify(machine)}`, `model: ${JSON.stringify(model)}`, "runtime: ollama",
    `elapsed_ms: ${num(result.elapsed_ms)}`, `tokens_per_second: ${speed}`, `success: ${result.success === true}`,
    "tags:", "  - veltrano", "  - ia-locale", "  - lorekiln", `  - modele-${modelTag(result.model)}`, "---",
    `# Dialogue local - ${model}`,
    "## Contexte machine",
    `- Machine: ${machine}`, `- CPU: ${text(scan.cpu_name) || "non scanné"}`, `- RAM: ${gb(scan.ram_gb)}`,
    `- GPU: ${text(scan.gpu_name) || "non détecté"}`, `- VRAM: ${gb(scan.vram_gb)}`,
    "## Modèle",
    `- Modèle: ${model}`, `- Force: ${text(info.force)}`, `- Usage conseillé: ${text(info.fit)}`, `- Limite: ${text(info.limit)}`,
    `- Temps: ${num(result.elapsed_ms)} ms`, `- ${text(facts.speedLabel)}: ${speed} tok/s`, `- Méthode: ${text(facts.methodLabel)}`,
    num(facts.bestSpeed) ? `- Meilleur benchmark local connu: ${num(facts.bestSpeed)} tok/s` : "",
    ...(system ? ["## Prompt système Veltrano", ...fence(system)] : []),
    "## Prompt", ...fence(text(result.prompt) || text(facts.question)),
    "## Réponse conservée", ...fence(answer),
    "## Décision Veltrano",
    `- Conversation utile sauvegardée depuis le dialogue local avec ${model}.`,
    `- Profil retenu: ${text(info.fit)}`,
    "- À relire avant de choisir ce modèle comme modèle quotidien.",
    "- Si la réponse est fiable, enrichir la fiche modèle correspondante dans Obsidian.",
    "## Prochaine action",
    "- Comparer ce résultat avec l'Arena locale ou tester un prompt plus exigeant via Quillmark.",
  ];
  // The note has no blank line at all, also inside its fences.
  return lines.join("\n").split("\n").filter((line) => line.trim() !== "").join("\n");
}

/** @type {Readonly<Record<ChatPresetKey, (model: string) => string>>} */
export const CHAT_PRESET_QUESTIONS = Object.freeze({
  code: () => "Explique ce court script ou propose une version plus robuste en restant concis.",
  memory: () => "Résume cette session Veltrano en note Lorekiln utile : décision, modèle testé, résultat, prochaine action.",
  assistant: () => "Explique simplement ce que mon PC peut faire tourner en IA locale et quel modèle essayer ensuite.",
  compromise: (model) => `Teste ${model} sur une réponse utile : que dois-je faire ensuite avec cette machine IA locale ?`,
  quick: () => "Pourquoi la VRAM est importante pour un LLM local ?",
});

// The question a preset puts in the field: only over an empty or default one.
/** @param {unknown} current @param {ChatPresetKey} key @param {string} model @returns {string} */
export function presetQuestion(current, key, model) {
  const question = text(current).trim();
  const replaceable = !question || question.includes("Explique simplement ce que mon PC peut faire tourner")
    || question.includes("Pourquoi la VRAM");
  const make = CHAT_PRESET_QUESTIONS[key];
  return replaceable && make ? make(model) : text(current);
}

/** @type {(refs: string[], needles: string[], reject?: (lower: string) => boolean) => string} */
const firstWith = (refs, needles, reject = () => false) => refs.find((ref) => {
  const lower = ref.toLowerCase();
  return needles.some((needle) => lower.includes(needle)) && !reject(lower);
}) || "";

// facts: {installed (references in stored order), recommended, arenaWinners
// (the winners of the stored Arena run by role, or null), normalize(ref),
// isInstalled(ref), benchmarkSpeed(ref) (tok/s of the last successful
// benchmark, or null)}.
/**
 * @param {{ installed?: string[], recommended?: string, arenaWinners?: import("../types/hooks").ArenaWinners | null,
 *   normalize?: (ref: string) => string, isInstalled?: (ref: string) => boolean, benchmarkSpeed?: (ref: string) => number | null }} facts
 * @returns {ChatPreset[]}
 */
export function chatPresets(facts = {}) {
  const installed = Array.isArray(facts.installed) ? facts.installed.map(text).filter(Boolean) : [];
  const recommended = text(facts.recommended);
  // An Arena winner is a whole result: the preset takes the model it measured.
  const winners = facts.arenaWinners || null;
  /** @param {import("../types/documents").ArenaResult | null} result */
  const winnerModel = (result) => (result && typeof result.model === "string" ? result.model : "");
  const assistant = firstWith(installed, ["hermes", "mistral", "llama"]) || recommended;
  /** @type {Array<[ChatPresetKey, string, string, string]>} */
  const rows = [
    ["quick", "Rapide", "qwen3:0.6b", "Vérifier vite que le dialogue local répond."],
    ["assistant", "Assistant", assistant, "Conversation, synthèse, mémoire et décisions."],
    ["code", "Code", firstWith(installed, ["deepseek", "coder", "code"]) || firstWith(installed, ["qwen"], (l) => l.includes("0.6b")) || recommended,
      "Code, debug court et explications techniques."],
    ["memory", "Mémoire", firstWith(installed, ["hermes"]) || winnerModel(winners && winners.memory) || assistant || recommended, "Notes projet, Lorekiln et Obsidian."],
    ["compromise", "Compromis", winnerModel(winners && winners.compromise) || recommended || assistant, "Meilleur équilibre mesuré par l'Arena locale."],
  ];
  const normalize = facts.normalize || ((ref) => text(ref).trim());
  const presets = [];
  for (const [key, label, model, reason] of rows) {
    const ref = normalize(model);
    if (!ref) continue;
    const speed = facts.benchmarkSpeed ? facts.benchmarkSpeed(ref) : null;
    presets.push({ key, label, model: ref, reason, installed: Boolean(facts.isInstalled && facts.isInstalled(ref)), speed: typeof speed === "number" ? speed : null });
  }
  return presets;
}

/** @param {ChatPreset} preset @returns {string} */
export function presetDetail(preset) {
  const t = preset.speed === null || preset.speed === undefined ? "--" : preset.speed;
  if (preset.speed !== null && preset.speed !== undefined && !preset.installed) return `Mesure historique · ${t} tok/s · modèle absent`;
  if (preset.speed !== null && preset.speed !== undefined) return `${t} tok/s`;
  return preset.installed ? "installé" : "à installer";
}
