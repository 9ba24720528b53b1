// Memory figures as the page words them.
import { obj } from "../core/values.js";

/** @param {unknown} value */
export function formatGb(value) {
  return typeof value === "number" && Number.isFinite(value) ? `${value} Go` : "--";
}

/** @param {unknown} value */
export function formatVram(value) {
  return typeof value === "number" && Number.isFinite(value) ? `${value} Go VRAM` : "VRAM non confirmée";
}

/** @param {unknown} scan */
export function memoryDisplayLabel(scan) {
  const s = obj(scan);
  if (scan && s.unified_memory === true) return `${formatGb(s.ram_gb)} unifiée`;
  if (!scan || s.vram_gb === undefined || s.vram_gb === null) return "VRAM non déterminée";
  return formatGb(s.vram_gb);
}

// A memory label followed by "VRAM" unless it already says so ("VRAM non
// déterminée" must not read "VRAM non déterminée VRAM").
/** @param {unknown} label */
export function vramPhrase(label) {
  const text = label === null || label === undefined ? "" : String(label);
  return /VRAM/.test(text) ? text : `${text} VRAM`;
}
