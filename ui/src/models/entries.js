// Reading a model entry of the compatibility verdict: its name, title and
// reference, its modality, whether the application can drive it, the memory
// it needs and how recent it is. A plain string stands for a model by its
// reference. Pure.
import { normalizeOllamaRef, ollamaActionRef, STARTER_MODEL_REF } from "./refs.js";

/** @import { ModelContext } from "../types/models" */
/** @import { JsonObject } from "../types/values" */

// An entry is read member by member; an array counts as an object without
// members, as it always has.
/** @param {unknown} entry @returns {entry is JsonObject} */
const isEntryObject = (entry) => entry !== null && typeof entry === "object";

/** @param {unknown} value */
function presentText(value) {
  if (value === null || value === undefined) return "";
  const text = String(value);
  return text.trim() ? text : "";
}

/** @param {unknown[]} values */
function firstText(...values) {
  for (const value of values) {
    const text = presentText(value);
    if (text) return text;
  }
  return "";
}

/** @param {unknown} entry */
export function modelName(entry) {
  if (typeof entry === "string") return entry.trim() || "modèle";
  if (!isEntryObject(entry)) return "modèle";
  return firstText(entry.name, entry.model_name, entry.model) || "modèle";
}

/** @param {unknown} entry */
export function modelLabel(entry) {
  const name = modelName(entry);
  if (!isEntryObject(entry)) return name;
  const tag = firstText(entry.tag, entry.model_tag);
  return tag ? `${name}:${tag}` : name;
}

/** @param {unknown} entry */
export function modelTitle(entry) {
  const params = isEntryObject(entry) ? presentText(entry.params) : "";
  return `${modelName(entry)} ${params}`.trim();
}

/** @param {unknown} entry */
export function modelOllamaRef(entry) {
  if (typeof entry === "string") return entry.trim();
  if (!isEntryObject(entry)) return "";
  const direct = firstText(entry.ollama, entry.ollama_ref);
  if (direct) return direct.trim();
  const command = presentText(entry.command);
  if (!command) return "";
  return command.replace("wsl.exe ollama run ", "").replace("ollama run ", "").trim();
}

/** @type {ReadonlyArray<[ModelKind, RegExp]>} */
const KIND_RULES = [
  ["video", /\b(video|wan)\b/],
  ["image", /\b(image|stable diffusion|sdxl|flux)\b/],
  ["audio", /\b(audio|whisper)\b/],
];

/** @typedef {"video" | "image" | "audio" | "texte"} ModelKind */
/** @param {unknown} entry @returns {ModelKind} */
export function modelKind(entry) {
  if (!isEntryObject(entry)) return "texte";
  const hint = firstText(entry.kind, entry.type, entry.modality);
  const text = `${modelTitle(entry)} ${presentText(entry.params)} ${hint}`.toLowerCase();
  for (const [kind, pattern] of KIND_RULES) if (pattern.test(text)) return kind;
  return "texte";
}

const KIND_LABELS = { image: "Image", video: "Vidéo", audio: "Audio", texte: "Texte" };

/** @param {unknown} entry */
export function modelKindLabel(entry) {
  return KIND_LABELS[modelKind(entry)];
}

/** @param {unknown} entry */
export function isActionableTextModel(entry) {
  if (!isEntryObject(entry)) return true;
  if (entry.actionable_text === false || entry.actionable_ollama_text === false) return false;
  if (entry.actionable_text === true || entry.actionable_ollama_text === true) return true;
  return modelKind(entry) === "texte";
}

/** @type {Set<unknown>} */
const WATCHLIST_STATUSES = new Set(["ollama_watchlist", "frontier_watchlist", "ollama_frontier_available"]);

/** @param {unknown} entry */
export function isWatchlistRuntime(entry) {
  return isEntryObject(entry) && WATCHLIST_STATUSES.has(entry.runtime_status);
}

/** @param {unknown} entry */
export function isPilotableTextRuntime(entry) {
  if (!isEntryObject(entry)) return true;
  if (entry.pilotable_text === false || entry.pilotable_ollama_text === false) return false;
  if (entry.pilotable_text === true || entry.pilotable_ollama_text === true) return true;
  return !isWatchlistRuntime(entry);
}

const REF_FORMAT = /^[a-z0-9][a-z0-9._/-]*(?::[a-z0-9][a-z0-9._-]*)?$/;

/** @param {unknown} ref */
export function hasValidOllamaRefFormat(ref) {
  const normalized = normalizeOllamaRef(ref);
  return normalized !== "" && normalized !== "whisper-large-v3" && REF_FORMAT.test(normalized);
}

// The reference the application drives the model with, or "" when it cannot
// drive it (install, chat, benchmark and arena all require one).
/** @param {unknown} entryOrRef @param {ModelContext} [ctx] @returns {string} */
export function actionableOllamaRef(entryOrRef, ctx) {
  const ref = ollamaActionRef(modelOllamaRef(entryOrRef), ctx);
  if (!hasValidOllamaRefFormat(ref)) return "";
  if (isEntryObject(entryOrRef) && (!isActionableTextModel(entryOrRef) || !isPilotableTextRuntime(entryOrRef))) return "";
  return ref;
}

/** @param {unknown} entry */
export function modelRequiredVram(entry) {
  if (!isEntryObject(entry)) return 0;
  const raw = [entry.vram_q4, entry.vram, entry.vram_gb].find((value) => value !== undefined && value !== null);
  if (raw === undefined || raw === "" || typeof raw === "boolean") return 0;
  const value = Number(raw);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

const DAY_MS = 86400000;

// Parses a YYYY-MM-DD calendar date at 00:00 UTC; null unless the date exists
// (printing it back gives the same text).
/** @param {unknown} text @returns {number | null} */
export function parseCalendarDate(text) {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  const [year, month, day] = text.split("-").map(Number);
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(0, 0, 0, 0);
  const ms = date.getTime();
  if (!Number.isFinite(ms)) return null;
  return date.toISOString().slice(0, 10) === text ? ms : null;
}

// Recency bonus: 36 points the first week, 3 fewer per full week, none after
// twelve weeks or for a date in the future.
/** @param {unknown} entry @param {unknown} now */
export function modelRecencyScore(entry, now) {
  if (!isEntryObject(entry)) return 0;
  const added = parseCalendarDate(entry.date_added);
  if (added === null || typeof now !== "number" || !Number.isFinite(now)) return 0;
  const ageDays = Math.floor((now - added) / DAY_MS);
  if (ageDays < 0) return 0;
  return Math.max(0, 36 - 3 * Math.floor(ageDays / 7));
}

/** @param {unknown} ref */
export function isStarterModelRef(ref) {
  return normalizeOllamaRef(ref) === STARTER_MODEL_REF;
}

const LEGACY_HEAVY = /gemma\s*4|12b|14b|27b|30b|32b|35b|70b|72b|109b|123b|235b/;

/** @param {unknown} entry */
export function isAmbitiousForLegacyModel(entry) {
  const ref = modelOllamaRef(entry);
  if (isStarterModelRef(ref)) return false;
  const params = isEntryObject(entry) ? presentText(entry.params) : "";
  const text = `${modelTitle(entry)} ${ref} ${params}`.toLowerCase();
  return LEGACY_HEAVY.test(text) || modelRequiredVram(entry) >= 9;
}
