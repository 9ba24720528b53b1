// @ts-check
// The small value rules every proof document is built with: cleaned text,
// finite numbers, bounded integers, nullable numbers and bounded lists. Pure;
// none of them throws, whatever it is given.

// The object readers are the page's own (core/values.js): a typed document
// keeps its type, an unknown value gives members to narrow.
export { isObject, obj } from "../core/values.js";

/** @param {unknown} value */
function safeString(value) {
  try {
    return String(value);
  } catch {
    return "";
  }
}

// The value as text (absent, null, false, 0 and other false values give ""),
// every run of white space one space, trimmed, then its first `max`
// characters. Characters are counted by code point, so a cut never leaves
// half of a surrogate pair (which the native JSON reader refuses).
/** @param {unknown} value @param {number} [max] @returns {string} */
export function cleanText(value, max = 240) {
  if (!value) return "";
  const text = safeString(value).replace(/\s+/g, " ").trim();
  if (text.length <= max) return text;
  let out = "";
  let count = 0;
  for (const char of text) {
    if (count >= max) break;
    out += char;
    count += 1;
  }
  return out;
}

/** @param {unknown} value @param {number} [fallback] @returns {number} */
export function finiteNumber(value, fallback = 0) {
  let number;
  try {
    number = typeof value === "number" ? value : Number(value);
  } catch {
    return fallback;
  }
  return Number.isFinite(number) ? number : fallback;
}

// A number or a numeric text, truncated toward zero, else the fallback; then
// clamped to [min, max]. null and "" count as absent.
/** @param {unknown} value @param {number} fallback @param {number} min @param {number} max @returns {number} */
export function boundedInteger(value, fallback, min, max) {
  let number = Number.NaN;
  if (typeof value === "number") number = value;
  else if (typeof value === "string" && value.trim() !== "") number = Number(value);
  const base = Number.isFinite(number) ? Math.trunc(number) : fallback;
  return Math.min(max, Math.max(min, base));
}

/** @param {unknown} value @returns {number | null} */
export function nullableNumber(value) {
  if (value === null || value === undefined || value === "") return null;
  let number;
  try {
    number = typeof value === "number" ? value : Number(value);
  } catch {
    return null;
  }
  return Number.isFinite(number) ? number : null;
}

// Items cleaned, empty ones and repeats dropped (the first kept), then the
// first `maxItems`.
/** @param {unknown} values @param {number} [maxItems] @param {number} [maxLength] @returns {string[]} */
export function boundedList(values, maxItems = 4, maxLength = 260) {
  if (!Array.isArray(values)) return [];
  /** @type {string[]} */
  const out = [];
  for (const value of values) {
    if (out.length >= maxItems) break;
    const text = cleanText(value, maxLength);
    if (text && !out.includes(text)) out.push(text);
  }
  return out;
}

/**
 * @template T
 * @param {Iterable<T>} values
 * @returns {T[]}
 */
export function distinct(values) {
  /** @type {T[]} */
  const out = [];
  for (const value of values) if (!out.includes(value)) out.push(value);
  return out;
}

/** @param {number} value @param {number} min @param {number} max */
export function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

/** @param {unknown} value */
export function nonNegativeInteger(value) {
  return boundedInteger(value, 0, 0, Number.MAX_SAFE_INTEGER);
}

// ISO 8601 UTC time of Unix milliseconds, "" when the value is not a usable time.
/** @param {unknown} ms @returns {string} */
export function isoOfMs(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || Math.abs(ms) > 8.64e15) return "";
  return new Date(ms).toISOString();
}

export function nowIso() {
  return new Date().toISOString();
}
