// Small DOM helpers shared by the image generation panels.
export const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

export function setText(id, value) {
  const element = el(id);
  if (element) element.textContent = String(value ?? "");
}

export function setHtml(id, html) {
  const element = el(id);
  if (element) element.innerHTML = html;
}

export function setButton(id, { disabled, text, hidden } = {}) {
  const button = el(id);
  if (!button) return;
  if (disabled !== undefined) button.disabled = Boolean(disabled);
  if (text !== undefined) button.textContent = String(text);
  if (hidden !== undefined) button.hidden = Boolean(hidden);
}

// A badge text with one tone class among ok, warn, bad (none for neutral).
export function setBadge(id, text, tone = "") {
  const badge = el(id);
  if (!badge) return;
  badge.textContent = String(text ?? "");
  badge.classList.remove("ok", "warn", "bad");
  if (tone) badge.classList.add(tone);
}
