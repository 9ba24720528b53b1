// The one status line of the page.
let statusElement = null;

export function installStatusLine(element) {
  statusElement = element;
}

// Writes the text and sets the element's class to the kind ("ok", "warn",
// "bad", or "" for neutral; other kinds show neutral).
export function setStatus(text, kind = "") {
  if (!statusElement) return;
  statusElement.textContent = String(text ?? "");
  statusElement.className = String(kind ?? "");
}

export function statusKind() {
  return statusElement ? statusElement.className : "";
}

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
export function setPassiveStatus(text) {
  if (!statusElement || statusShowsProblem()) return false;
  statusElement.textContent = String(text ?? "");
  return true;
}
