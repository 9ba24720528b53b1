// Small DOM helpers shared by the image generation panels.
/** @param {string} id @returns {HTMLElement | null} */
export const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

// The panels' controls by their kind, as the page's markup declares them.
/** @param {string} id */
export const buttonEl = (id) => /** @type {HTMLButtonElement | null} */ (el(id));
/** @param {string} id */
export const selectEl = (id) => /** @type {HTMLSelectElement | null} */ (el(id));
/** @param {string} id */
export const inputEl = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @param {string} id */
export const progressEl = (id) => /** @type {HTMLProgressElement | null} */ (el(id));

/** @param {string} id @param {unknown} value */
export function setText(id, value) {
  const element = el(id);
  if (element) element.textContent = String(value ?? "");
}

/** @param {string} id @param {string} html */
export function setHtml(id, html) {
  const element = el(id);
  if (element) element.innerHTML = html;
}

/**
 * @param {string} id
 * @param {{ disabled?: unknown, text?: unknown, hidden?: unknown }} [options]
 */
export function setButton(id, { disabled, text, hidden } = {}) {
  const button = buttonEl(id);
  if (!button) return;
  if (disabled !== undefined) button.disabled = Boolean(disabled);
  if (text !== undefined) button.textContent = String(text);
  if (hidden !== undefined) button.hidden = Boolean(hidden);
}

// A badge text with one tone class among ok, warn, bad (none for neutral).
/** @param {string} id @param {unknown} text @param {string} [tone] */
export function setBadge(id, text, tone = "") {
  const badge = el(id);
  if (!badge) return;
  badge.textContent = String(text ?? "");
  badge.classList.remove("ok", "warn", "bad");
  if (tone) badge.classList.add(tone);
}
