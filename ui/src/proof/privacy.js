// @ts-check
// The privacy audit every exported proof passes: no member named after a
// private or raw value at any depth, and none of the given markers (machine
// key, machine name, prompt, answer) anywhere in its canonical JSON. Pure.
import { canonicalJson } from "../core/canonical.js";
import { distinct } from "./values.js";

export const FORBIDDEN_PROOF_KEYS = Object.freeze([
  "machine_key", "hostname", "host_name", "account", "email", "token", "authorization", "cookie", "path",
  "file_path", "ip", "user_agent", "prompt", "output", "output_preview", "output_text",
]);

/** @param {unknown} key */
export function isForbiddenProofKey(key) {
  const lower = String(key).toLowerCase();
  return FORBIDDEN_PROOF_KEYS.some((word) => lower === word || lower.endsWith(`_${word}`));
}

/** @param {unknown} value @param {string[]} path @param {string[]} found @param {Set<object>} seen */
function walk(value, path, found, seen) {
  if (value === null || typeof value !== "object" || seen.has(value)) return;
  seen.add(value);
  if (Array.isArray(value)) {
    value.forEach((item, index) => walk(item, [...path, String(index)], found, seen));
    return;
  }
  for (const key of Object.keys(value)) {
    const step = [...path, key];
    if (isForbiddenProofKey(key)) found.push(step.join("."));
    walk(/** @type {Record<string, unknown>} */ (value)[key], step, found, seen);
  }
}

// A marker is looked for as it stands and as canonical JSON writes it inside
// a string (quotes, backslashes and control characters escaped).
/** @param {string} marker */
function markerForms(marker) {
  const escaped = JSON.stringify(marker).slice(1, -1);
  return escaped === marker ? [marker] : [marker, escaped];
}

/** @param {unknown} document @param {unknown} [markers] */
export function proofCardPrivacyAudit(document, markers = []) {
  /** @type {string[]} */
  const found = [];
  const value = document === undefined || document === null ? {} : document;
  walk(value, [], found, new Set());
  // The canonical text is only needed to look for markers.
  const list = Array.isArray(markers) ? markers : [];
  const text = list.length ? canonicalJson(value) : "";
  for (const raw of list) {
    if (typeof raw !== "string" && typeof raw !== "number") continue;
    const marker = String(raw).trim();
    if (!marker) continue;
    if (markerForms(marker).some((form) => text.includes(form))) found.push(`content:${marker}`);
  }
  const violations = distinct(found);
  return { ok: violations.length === 0, violations };
}
