// The operation console (panel of the Tests tab) and the live operation
// monitor above the workspace. Line rules live in console-rules.js.
import { addOperationLine, displayOperationLine } from "./console-rules.js";
import { OPERATION_MONITOR_VISIBLE_LINES, OPERATION_HIGHLIGHT_MS } from "../core/constants.js";
import { escapeHtml } from "../core/escape.js";
import { state } from "../core/state.js";
import { setWorkspaceTab, setWorkspaceSection } from "../shell/workspace.js";
import * as platform from "../platform/platform.js";

export const operation = {
  /** @type {string[]} */
  operationLines: [],
  /** @type {string[]} */
  operationConsoleLines: [],
  lastOperationLine: "",
  operationLive: false,
  activeInstallModel: "",
  installProgressListening: false,
  monitorTitle: "Aucune opération en cours",
};

/** @type {import("../types/hooks").PageElements} */
let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @type {number | null} */
let highlightHandle = null;

/** @param {import("../types/hooks").PageElements} elements */
export function installOperationMonitor(elements) {
  els = elements;
}

// A model download is recorded as running by the install registry.
export function modelDownloadActive() {
  return Object.values(state.installingModels || {}).some(Boolean);
}

/** @param {string[]} lines */
export function operationMonitorLinesHtml(lines) {
  const shown = lines.slice(-OPERATION_MONITOR_VISIBLE_LINES).map(displayOperationLine);
  if (!shown.length) return `<span class="operation-line is-empty">${escapeHtml("Opération lancée...")}</span>`;
  return shown.map((line) => `<span class="operation-line">${escapeHtml(line)}</span>`).join("");
}

/** @param {string} text */
function setOperationState(text) {
  if (els.operationState) els.operationState.textContent = text;
}

// Both line boxes follow their last line. Reading a box's height forces a
// layout of the page, so the scroll waits for the next frame, once for all
// the lines written until then.
let scrollPending = false;

function scrollToLastLines() {
  if (scrollPending) return;
  scrollPending = true;
  platform.nextFrame(() => {
    scrollPending = false;
    for (const box of [els.operationConsole, els.operationMonitorLines]) {
      if (box) box.scrollTop = box.scrollHeight;
    }
  });
}

function renderConsole() {
  const box = els.operationConsole;
  if (!box) return;
  box.textContent = operation.operationConsoleLines.map(displayOperationLine).join("\n");
  scrollToLastLines();
}

/** @param {string} [title] */
export function renderOperationMonitor(title) {
  if (title) operation.monitorTitle = title;
  if (els.operationMonitorTitle) els.operationMonitorTitle.textContent = operation.monitorTitle;
  const box = els.operationMonitorLines;
  if (box) {
    box.innerHTML = operationMonitorLinesHtml(operation.operationLines);
    scrollToLastLines();
  }
}

/** @param {boolean} flag */
export function setOperationLive(flag) {
  operation.operationLive = Boolean(flag);
  els.operationMonitor?.classList.toggle("operation-live", operation.operationLive);
  els.operationMonitor?.classList.toggle("is-idle", !operation.operationLive);
  els.operationPanel?.classList.toggle("operation-active", operation.operationLive);
}

export function revealOperationMonitor() {
  const monitor = els.operationMonitor;
  if (!monitor) return;
  monitor.classList.remove("is-idle");
  monitor.scrollIntoView({ block: "nearest" });
}

/** @param {unknown} message @param {string} [kind] */
export function appendOperationLine(message, kind) {
  const added = addOperationLine(operation, message, kind);
  if (!added) return false;
  operation.lastOperationLine = added.lastOperationLine;
  operation.operationLines = added.operationLines;
  operation.operationConsoleLines = added.operationConsoleLines;
  renderConsole();
  if (added.key && modelDownloadActive()) {
    setOperationLive(true);
    setOperationState("téléchargement");
    renderOperationMonitor("Téléchargement en cours");
  } else {
    renderOperationMonitor();
  }
  return true;
}

/** @param {unknown} flag @param {string} [model] */
export function setCancelOperationEnabled(flag, model = "") {
  const enabled = Boolean(flag);
  operation.activeInstallModel = enabled ? String(model ?? "") : "";
  const buttons = /** @type {Array<HTMLButtonElement | undefined>} */ ([els.cancelOperationBtn, els.cancelOperationPanelBtn]);
  for (const button of buttons) {
    if (!button) continue;
    button.disabled = !enabled;
    button.dataset.cancelInstallModel = operation.activeInstallModel;
  }
}

/** @param {string} title */
export function resetOperationConsole(title) {
  setOperationState("en cours");
  operation.operationLines = [];
  operation.operationConsoleLines = [];
  operation.lastOperationLine = "";
  renderConsole();
  setOperationLive(true);
  setCancelOperationEnabled(false);
  const heading = title || "Opération lancée";
  renderOperationMonitor(heading);
  appendOperationLine(heading, "info");
  revealOperationMonitor();
}

/** @param {string} title @param {string[]} [details] */
export function setOperationFocus(title, details = []) {
  const heading = title || "Opération en cours";
  setOperationLive(true);
  operation.operationLines = [`[info] ${heading}`, ...details.map((detail) => `[étape] ${detail}`)];
  renderOperationMonitor(heading);
  revealOperationMonitor();
}

/** @param {string} title */
export function finishOperationMonitor(title) {
  renderOperationMonitor(title);
  setOperationLive(false);
}

export function revealOperationConsole() {
  setWorkspaceTab("tests");
  setWorkspaceSection("tests", ".operation-panel", { focusContent: true });
  const panel = els.operationPanel;
  if (!panel) return;
  panel.classList.add("operation-active");
  if (highlightHandle !== null) platform.cancelLater(highlightHandle);
  highlightHandle = platform.later(() => {
    highlightHandle = null;
    if (!operation.operationLive) panel.classList.remove("operation-active");
  }, OPERATION_HIGHLIGHT_MS);
}

/** @param {string} text */
export function operationStateText(text) {
  setOperationState(text);
}
