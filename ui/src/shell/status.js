// The one status line of the page.
/** @type {HTMLElement | null} */
let statusElement = null;

/** @param {HTMLElement | null} element */
export function installStatusLine(element) {
  statusElement = element;
}

// Writes the text and sets the element's class to the kind ("ok", "warn",
// "bad", or "" for neutral; other kinds show neutral).
/** @param {unknown} text @param {unknown} [kind] */
export function setStatus(text, kind = "") {
  if (!statusElement) return;
  statusElement.textContent = String(text ?? "");
  statusElement.className = String(kind ?? "");
}

/** @returns {string} */
export function statusKind() {
  return statusElement ? statusElement.className : "";
}

/** @returns {string} */
export function statusText() {
  return statusElement ? statusElement.textContent : "";
}

// A warning or a failure stays readable until an operation reports again
// (the workshop reports its failures with the neutral-coloured kind "error").
export function statusShowsProblem() {
  const kind = statusKind();
  return kind === "warn" || kind === "bad" || kind === "error";
}

// For redraws that restate the page's situation: replaces the text (class
// unchanged) unless the line currently shows a warning or a failure.
/** @param {unknown} text @returns {boolean} */
export function setPassiveStatus(text) {
  if (!statusElement || statusShowsProblem()) return false;
  statusElement.textContent = String(text ?? "");
  return true;
}
