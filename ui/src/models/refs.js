// Model references (a name, optionally ":" and a tag) and the alias rules by
// which every panel decides whether two references designate the same model
// and whether a model is installed or downloading. Pure: the scan, the
// optimistic list and the downloading map are passed in (see context.js for
// the shape of the model context).
import { obj, list } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */

export const STARTER_MODEL_REF = "qwen3:0.6b";

// The community conversion of Hermes 2 Theta Llama 3 8B lives under a personal
// namespace on the runtime's registry; a neutral placeholder namespace stands
// for it here.
const HERMES_THETA_MARKER = "nous-hermes2theta-llama3-8b";
export const HERMES_COMMUNITY_REFS = Object.freeze([
  `community/${HERMES_THETA_MARKER}:q4`,
  `community/${HERMES_THETA_MARKER}`,
]);

/** @type {Readonly<{ [ref: string]: string }>} */
const LATEST_ALIASES = Object.freeze({
  "mistral:latest": "mistral:7b",
  "qwen2.5:latest": "qwen2.5:7b",
  "llama3.1:latest": "llama3.1:8b",
});

/** @param {unknown} ref @returns {string} */
export function normalizeOllamaRef(ref) {
  if (ref === null || ref === undefined) return "";
  return String(ref).trim().toLowerCase();
}

/** @param {string} normalized */
function splitRef(normalized) {
  const colon = normalized.lastIndexOf(":");
  if (colon < 0) return { name: normalized, tag: "" };
  return { name: normalized.slice(0, colon), tag: normalized.slice(colon + 1) };
}

// Every reference that designates the same model as this one. An empty
// reference has none and therefore matches nothing.
/** @param {unknown} ref @returns {string[]} */
export function ollamaRefAliases(ref) {
  const normalized = normalizeOllamaRef(ref);
  if (!normalized) return [];
  const aliases = [normalized];
  /** @param {string | undefined} alias */
  const add = (alias) => {
    if (alias && !aliases.includes(alias)) aliases.push(alias);
  };
  const { name, tag } = splitRef(normalized);
  if (tag === "" || tag === "latest") add(name);
  add(LATEST_ALIASES[normalized]);
  if (normalized === "hermes3:8b" || normalized.includes(HERMES_THETA_MARKER)) {
    add("hermes3:8b");
    add("hermes3");
    for (const community of HERMES_COMMUNITY_REFS) add(community);
  }
  return aliases;
}

/** @param {unknown} a @param {unknown} b */
export function sameOllamaModel(a, b) {
  const left = ollamaRefAliases(a);
  if (!left.length) return false;
  const right = new Set(ollamaRefAliases(b));
  return left.some((alias) => right.has(alias));
}

// The label of an installed model of the scan: its name, then ":" and its tag
// when it has one.
/** @param {unknown} model @returns {string} */
export function installedModelLabel(model) {
  if (!model || typeof model !== "object") return "";
  const record = obj(model);
  const name = record.name ?? record.model_name ?? "";
  const tag = record.tag ?? record.model_tag ?? "";
  const nameText = typeof name === "string" ? name : String(name);
  const tagText = typeof tag === "string" ? tag : String(tag ?? "");
  return tagText ? `${nameText}:${tagText}` : nameText;
}

/** @param {unknown} scan @returns {import("../types/models").ScanInstalledModel[]} */
export function scanInstalledModels(scan) {
  return /** @type {import("../types/models").ScanInstalledModel[]} */ (list(obj(scan).installed_models));
}

/** @param {ModelContext} [ctx] @returns {unknown[]} */
function optimisticList(ctx) {
  return Array.isArray(ctx?.optimisticInstalledModels) ? ctx.optimisticInstalledModels : [];
}

// The aliases of every installed model (scan, then the optimistic references
// unless excluded).
/** @param {ModelContext} [ctx] @param {{ includeOptimistic?: boolean }} [options] @returns {Set<string>} */
export function installedAliasSet(ctx, { includeOptimistic = true } = {}) {
  /** @type {Set<string>} */
  const set = new Set();
  for (const model of scanInstalledModels(ctx?.scan)) {
    for (const alias of ollamaRefAliases(installedModelLabel(model))) set.add(alias);
  }
  if (includeOptimistic) {
    for (const ref of optimisticList(ctx)) for (const alias of ollamaRefAliases(ref)) set.add(alias);
  }
  return set;
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function isOllamaModelInstalled(ref, ctx) {
  const aliases = ollamaRefAliases(ref);
  if (!aliases.length) return false;
  const set = installedAliasSet(ctx);
  return aliases.some((alias) => set.has(alias));
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function isOllamaModelInstalledInScan(ref, ctx) {
  const aliases = ollamaRefAliases(ref);
  if (!aliases.length) return false;
  const set = installedAliasSet(ctx, { includeOptimistic: false });
  return aliases.some((alias) => set.has(alias));
}

// The reference to install: the normalised one, except that the Hermes 2
// Theta conversion is installed as the official Hermes 3 8B.
/** @param {unknown} ref */
export function preferredInstallRef(ref) {
  const normalized = normalizeOllamaRef(ref);
  return normalized.includes(HERMES_THETA_MARKER) ? "hermes3:8b" : normalized;
}

// The installed label that designates this model (scan labels first, then the
// optimistic references), normalised; "" when the model is not installed.
/** @param {unknown} ref @param {ModelContext} [ctx] */
export function installedOllamaCanonicalRef(ref, ctx) {
  const wanted = preferredInstallRef(ref);
  if (!wanted) return "";
  for (const model of scanInstalledModels(ctx?.scan)) {
    const label = normalizeOllamaRef(installedModelLabel(model));
    if (label && sameOllamaModel(label, wanted)) return label;
  }
  for (const optimistic of optimisticList(ctx)) {
    const label = normalizeOllamaRef(optimistic);
    if (label && sameOllamaModel(label, wanted)) return label;
  }
  return "";
}

// The reference an action uses: the model as the runtime knows it when it is
// installed, else the preferred install reference.
/** @param {unknown} ref @param {ModelContext} [ctx] */
export function ollamaActionRef(ref, ctx) {
  const preferred = preferredInstallRef(ref);
  if (!preferred) return "";
  return installedOllamaCanonicalRef(preferred, ctx) || preferred;
}

/** @param {ModelContext} [ctx] @returns {string[]} */
function downloadingKeys(ctx) {
  const map = ctx?.installingModels;
  if (!map || typeof map !== "object") return [];
  return Object.keys(map).filter((key) => map[key]);
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
export function isOllamaModelInstalling(ref, ctx) {
  return downloadingKeys(ctx).some((key) => sameOllamaModel(key, ref));
}

/** @param {ModelContext} [ctx] */
export function hasActiveInstall(ctx) {
  return downloadingKeys(ctx).length > 0;
}

// Optimistic marks, as pure updates: each returns the new optimistic list and
// the new scan (a fresh object; the caller stores them).
/** @typedef {{ optimisticInstalledModels: unknown[], scan: unknown }} OptimisticMarks */

/** @param {unknown} ref @param {ModelContext} [ctx] @returns {OptimisticMarks} */
export function withOllamaModelMarkedInstalled(ref, ctx) {
  const preferred = preferredInstallRef(ref);
  const optimistic = optimisticList(ctx).slice();
  const scan = ctx?.scan;
  if (!preferred) return { optimisticInstalledModels: optimistic, scan: scan ?? null };
  const alreadyInstalled = isOllamaModelInstalledInScan(preferred, ctx) || isOllamaModelInstalled(preferred, ctx);
  if (!optimistic.some((item) => normalizeOllamaRef(item) === preferred)) optimistic.push(preferred);
  let nextScan = scan ?? null;
  if (!alreadyInstalled) {
    const base = scan && typeof scan === "object" ? scan : { installed_models: [] };
    // `source` is only an alias of `runtime` for the native reader, which
    // refuses a record carrying both; the scan goes back to native commands.
    nextScan = {
      ...base,
      installed_models: [...scanInstalledModels(base), { name: preferred, runtime: "ollama" }],
    };
  }
  return { optimisticInstalledModels: optimistic, scan: nextScan };
}

/** @param {unknown} ref @param {ModelContext} [ctx] @returns {OptimisticMarks} */
export function withOllamaModelUnmarked(ref, ctx) {
  const optimistic = optimisticList(ctx).filter((item) => !sameOllamaModel(item, ref));
  const scan = ctx?.scan;
  if (!scan || typeof scan !== "object") return { optimisticInstalledModels: optimistic, scan: scan ?? null };
  const kept = scanInstalledModels(scan).filter((model) => !sameOllamaModel(installedModelLabel(model), ref));
  return { optimisticInstalledModels: optimistic, scan: { ...scan, installed_models: kept } };
}
