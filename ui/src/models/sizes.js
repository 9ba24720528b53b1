// Model size estimates, the install size budget with its reserve and the
// benchmark time-out they imply. Pure.
import { normalizeOllamaRef, sameOllamaModel, installedModelLabel, scanInstalledModels } from "./refs.js";
import { modelOllamaRef } from "./entries.js";
import { effectiveModelMemoryGb } from "./machine-rules.js";
import { obj } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */

// Rounds to one decimal; the small bias keeps 8.96 → 9 and x.x5 up despite
// binary fractions.
/** @param {number} value */
export function roundTenth(value) {
  return Math.round((value + Number.EPSILON * Math.max(1, Math.abs(value))) * 10) / 10;
}

/** @type {ReadonlyArray<[string[], string]>} size markers, label */
const SIZE_LABELS = [
  [["nous-hermes2-mixtral", "8x7b"], "26 Go (Q4_0)"],
  [["70b"], "40 Go ou plus"],
  [["32b"], "18-24 Go"],
  [["14b"], "8-12 Go"],
  [["0.6b", "1.7b"], "moins de 2 Go"],
  [["8b", "7b"], "4-6 Go"],
  [["4b"], "2-4 Go"],
  [["3b", "1.5b"], "1-3 Go"],
];

// A parameter marker counts only as a whole number: "7b" must not match
// inside "27b", nor "3b" inside "13b", nor "4b" inside "24b".
/** @param {string} text @param {string} marker */
function hasSizeMarker(text, marker) {
  if (!/^\d/.test(marker)) return text.includes(marker);
  for (let at = text.indexOf(marker); at !== -1; at = text.indexOf(marker, at + 1)) {
    if (at === 0 || !/[0-9.]/.test(text[at - 1])) return true;
  }
  return false;
}

/** @param {unknown} ref */
export function estimatedModelSizeLabel(ref) {
  const normalized = normalizeOllamaRef(ref);
  for (const [markers, label] of SIZE_LABELS) {
    if (markers.some((marker) => hasSizeMarker(normalized, marker))) return label;
  }
  return "taille variable";
}

const STARTER_SIZE = /0[._-]?6b/i;
const ANCHORED_PARAMS = /(?:^|[:/_-])(\d+(?:\.\d+)?)b(?![a-z0-9])/i;
const ANY_PARAMS = /(\d+(?:\.\d+)?)b/i;

// Download size guessed from the parameter count in the reference (GB at
// 4-bit quantisation), or null.
/** @param {unknown} ref @returns {number | null} */
export function fallbackInstallModelSizeGb(ref) {
  const normalized = normalizeOllamaRef(ref);
  if (!normalized) return null;
  if (STARTER_SIZE.test(normalized)) return 0.6;
  if (normalized.includes("8x7b")) return 26;
  const match = ANCHORED_PARAMS.exec(normalized) || ANY_PARAMS.exec(normalized);
  if (!match) return null;
  const params = Number(match[1]);
  if (!Number.isFinite(params) || params <= 0) return null;
  return Math.max(0.5, roundTenth(params * 0.64));
}

// The compatible entry of the verdict that designates this model.
/** @param {unknown} ref @param {ModelContext} [ctx] @returns {unknown} */
export function catalogModelForOllamaRef(ref, ctx) {
  const models = Array.isArray(ctx?.models) ? ctx.models : [];
  return models.find((entry) => entry && sameOllamaModel(modelOllamaRef(entry), ref)) || null;
}

/** @param {unknown} value */
function positive(value) {
  const number = typeof value === "number" ? value : Number.NaN;
  return Number.isFinite(number) && number > 0 ? number : null;
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
function installedModelSizeGb(ref, ctx) {
  const model = scanInstalledModels(ctx?.scan).find((item) => sameOllamaModel(installedModelLabel(item), ref));
  return model ? positive(obj(model).size_gb) : null;
}

/** @param {unknown} ref @param {ModelContext} [ctx] */
function catalogQ4Gb(ref, ctx) {
  const entry = obj(catalogModelForOllamaRef(ref, ctx));
  if (entry.vram_q4 === null || entry.vram_q4 === undefined || entry.vram_q4 === "") return null;
  return positive(Number(entry.vram_q4));
}

/** @param {unknown} ref @param {ModelContext} [ctx] @returns {import("../types/models").InstallSizeBudget} */
export function modelInstallSizeBudget(ref, ctx) {
  let estimate = installedModelSizeGb(ref, ctx);
  /** @type {import("../types/models").InstallSizeBudget["source"]} */
  let source = "installed_model_size";
  if (estimate === null) {
    estimate = catalogQ4Gb(ref, ctx);
    source = "catalog_q4_proxy";
  }
  if (estimate === null) {
    estimate = fallbackInstallModelSizeGb(ref);
    source = "parameter_count_estimate";
  }
  if (estimate === null) {
    return { estimated_download_gb: null, estimated_upper_gb: null, reserve_gb: 8, required_free_gb: null, source: "unknown" };
  }
  const upper = roundTenth(Math.max(estimate + 0.4, estimate * 1.18));
  const reserve = estimate <= 1 ? 3 : estimate <= 10 ? 6 : 10;
  return {
    estimated_download_gb: roundTenth(estimate),
    estimated_upper_gb: upper,
    reserve_gb: reserve,
    required_free_gb: roundTenth(upper + reserve),
    source,
  };
}

// Seconds a benchmark of this model may take: longer for big models, longest
// when the model barely fits in (or exceeds) the model memory.
/** @param {unknown} ref @param {ModelContext} [ctx] */
export function benchmarkTimeoutSeconds(ref, ctx) {
  const size = modelInstallSizeBudget(ref, ctx).estimated_download_gb ?? 0;
  const memory = effectiveModelMemoryGb(ctx?.scan);
  if (size >= 24 && memory > 0 && size > 0.9 * memory) return 120;
  if (size >= 20) return 90;
  return 45;
}
