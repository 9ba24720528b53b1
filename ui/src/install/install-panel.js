// The model lifecycle on the page: the install controller wired to the
// bridge, the operation monitor and the panels, the "Commandes Ollama" panel,
// and the buttons the page-wide click handler dispatches here.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature, setWorkspaceTab, setWorkspaceSection } from "../shell/workspace.js";
import { openVeltranoUrl } from "../bridge/native.js";
import {
  resetOperationConsole, appendOperationLine, setOperationFocus, finishOperationMonitor, renderOperationMonitor,
  operationStateText, setCancelOperationEnabled, revealOperationConsole,
} from "../operation/monitor.js";
import { ensureInstallProgressListener } from "../operation/progress.js";
import { modelContext, verdictRecord } from "../models/context.js";
import { sameOllamaModel, ollamaActionRef } from "../models/refs.js";
import { actionableOllamaRef } from "../models/entries.js";
import { wslRuntimeInfo } from "../models/runtime-rules.js";
import { evaluateInstallSafetyPreflight, installSafetyPreflightLines } from "../models/install-preflight.js";
import { markOllamaModelInstalled, unmarkOllamaModelInstalled, runInstallSafetyPreflight } from "../models/panel.js";
import { extractModels, modelLine } from "../verdict/record.js";
import { createInstallController } from "./install-flow.js";
import {
  friendlyOllamaError, resultCardHtml, commandEntries, commandListHtml, commandCountText, COMMANDS_EMPTY_TEXT, ASSISTANT_PRESET_PROMPT,
  DEFAULT_CHAT_PROMPT,
} from "./install-rules.js";

/** @typedef {import("./install-flow.js").InstallPreflightDecision} InstallPreflightDecision */
/** @typedef {import("./install-flow.js").ActionButton} ActionButton */

// The install decision the model panel keeps (models/panel.js).
const state = /** @type {typeof pageState & { installSafetyPreflight?: InstallPreflightDecision | null }} */ (pageState);

/** @type {Partial<import("../types/hooks").PageElements>} */
let els = {};
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));

/** @param {string} model */
function setModelFields(model) {
  for (const id of ["benchmarkModelInput", "chatModelInput"]) {
    const input = field(id);
    if (input) input.value = model;
  }
  hooks.callEach([HOOKS.renderBenchmarkPreflight]);
}

/** @param {string} model */
function clearModelFields(model) {
  for (const id of ["benchmarkModelInput", "chatModelInput"]) {
    const input = field(id);
    if (input && sameOllamaModel(input.value, model)) input.value = "";
  }
  hooks.callEach([HOOKS.renderBenchmarkPreflight]);
}

/** @param {import("./install-rules.js").ResultCard} card */
function showCard(card) {
  const box = el("benchmarkResult");
  if (box) box.innerHTML = resultCardHtml(card);
}

/** @param {InstallPreflightDecision} decision */
function keepPreflight(decision) {
  state.installSafetyPreflight = decision;
  hooks.call(HOOKS.invalidateCapabilityPassport);
  for (const line of installSafetyPreflightLines(decision, state.scan)) appendOperationLine(line.text, line.kind);
}

async function runScan() {
  if (!hooks.has(HOOKS.scanMachine)) throw "Scan indisponible.";
  await hooks.call(HOOKS.scanMachine);
}

/** @type {import("./install-flow.js").InstallIo} */
export const pageInstallIo = {
  hasBridge: () => platform.hasBridge(),
  invoke: (name, args) => platform.invoke(name, args),
  ctx: () => modelContext(),
  state,
  now: () => platform.now(),
  confirm: (text) => platform.confirmDialog(text),
  prompt: (text) => platform.promptDialog(text),
  openUrl: (url) => openVeltranoUrl(url),
  copy: (text) => platform.copyText(text),
  runPreflight: (ref) => runInstallSafetyPreflight(ref),
  evaluatePreflight: (ref, probe, ctx) => evaluateInstallSafetyPreflight(ref, probe, ctx),
  keepPreflight,
  markInstalled: (ref) => markOllamaModelInstalled(ref),
  unmarkInstalled: (ref) => unmarkOllamaModelInstalled(ref),
  runScan,
  op: {
    reset: (title) => resetOperationConsole(title),
    line: (text, kind) => appendOperationLine(text, kind),
    focus: (title, details) => setOperationFocus(title, details),
    title: (title) => renderOperationMonitor(title),
    finish: (title) => finishOperationMonitor(title),
    state: (text) => operationStateText(text),
    cancelButtons: (enabled, model) => setCancelOperationEnabled(enabled, model),
    reveal: () => revealOperationConsole(),
    ensureListener: () => ensureInstallProgressListener(),
  },
  status: (text, kind) => setStatus(text, kind),
  card: showCard,
  setModelFields,
  clearModelFields,
  redraw: (name) => {
    for (const { error } of hooks.callEach([name])) console.error(`${name}: ${platform.errorText(error)}`);
  },
  redrawVerdict: () => {
    if (state.compatibility) hooks.callEach([HOOKS.renderCompatibility], state.compatibility);
  },
  renderCommands: () => renderCommands(),
  wslInfo: () => wslRuntimeInfo(state.scan),
};

export const installController = createInstallController(pageInstallIo);

/** @type {(ref: unknown, button?: ActionButton) => Promise<string>} */
export const installRecommendedModel = (ref, button) => installController.installRecommendedModel(ref, button);
/** @type {(ref?: unknown) => Promise<string>} */
export const cancelActiveInstall = (ref) => installController.cancelActiveInstall(ref);
/** @type {(ref: unknown, button?: ActionButton) => Promise<string>} */
export const deleteInstalledModel = (ref, button) => installController.deleteInstalledModel(ref, button);
/** @type {(button?: ActionButton) => Promise<string>} */
export const installOllamaRuntime = (button) => installController.installOllamaRuntime(button);
/** @type {(button?: ActionButton) => Promise<string>} */
export const installWslRuntime = (button = /** @type {HTMLButtonElement | null} */ (el("installWslBtn"))) => installController.installWslRuntime(button);
export const copyWslCommand = () => installController.copyWslCommand();

// ---------------------------------------------------------------- commands panel

/**
 * @param {unknown} [compatible] the verdict's compatible models (else read from the verdict)
 * @returns {import("./install-rules.js").CommandEntry[]}
 */
export function renderCommands(compatible) {
  const list = Array.isArray(compatible) ? compatible : extractModels(state.compatibility ? verdictRecord(state.compatibility) : {});
  const ctx = modelContext();
  const entries = commandEntries(list, ctx, (/** @type {unknown} */ entry) => modelLine(entry, ctx));
  const count = el("commandCount");
  if (count) count.textContent = commandCountText(entries.length);
  const box = el("commandList");
  if (box) {
    box.classList.remove("empty");
    box.innerHTML = commandListHtml(entries, ctx);
  }
  hooks.callEach([HOOKS.renderFirstTestPanel]);
  return entries;
}

export function resetCommandsPanel() {
  const count = el("commandCount");
  if (count) count.textContent = "0 commande";
  const box = el("commandList");
  if (box) {
    box.classList.add("empty");
    box.textContent = COMMANDS_EMPTY_TEXT;
  }
}

// ---------------------------------------------------------------- buttons

/** @param {HTMLElement} element @param {string} attribute */
function clickModelLifecycle(element, attribute) {
  const value = element.getAttribute(attribute);
  const button = /** @type {HTMLButtonElement} */ (element);
  if (attribute === "data-install-model") return installRecommendedModel(value, button);
  if (attribute === "data-delete-model") return deleteInstalledModel(ollamaActionRef(value, modelContext()), button);
  return installOllamaRuntime(button);
}

/** @param {unknown} value @returns {string} */
function actionRefOf(value) {
  return actionableOllamaRef(String(value ?? "").trim(), modelContext());
}

/** @param {HTMLElement} element */
function clickRunModel(element) {
  const model = actionRefOf(element.getAttribute("data-run-model"));
  if (!model) {
    setStatus("Modèle Ollama manquant", "bad");
    return undefined;
  }
  setModelFields(model);
  revealWorkspaceFeature("benchmark");
  setStatus(`Test court ${model}...`);
  return hooks.call(HOOKS.runBenchmark, { source: "model-card" });
}

/** @param {HTMLElement} element */
async function clickCopyCommand(element) {
  try {
    await platform.copyText(element.getAttribute("data-copy-command") || "");
    setStatus("Commande Ollama copiée", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

/** @param {HTMLElement} element @param {string} attribute */
function clickPostInstall(element, attribute) {
  const model = String(element.getAttribute(attribute) ?? "").trim();
  if (attribute === "data-keep-installed-model") {
    setStatus(`${model} gardé installé`, "ok");
    hooks.callEach([HOOKS.renderReadinessPanel]);
    return undefined;
  }
  if (attribute === "data-post-install-chat") {
    const input = field("chatModelInput");
    if (input) input.value = model;
    const prompt = /** @type {HTMLTextAreaElement | null} */ (el("chatPromptInput"));
    if (prompt && (!prompt.value.trim() || prompt.value.trim() === DEFAULT_CHAT_PROMPT)) prompt.value = ASSISTANT_PRESET_PROMPT;
    setWorkspaceTab("assistant");
    setWorkspaceSection("assistant", ".chat-panel", { persist: true });
    prompt?.focus({ preventScroll: false });
    setStatus(`Dialogue prêt avec ${model}`, "ok");
    return undefined;
  }
  setModelFields(model);
  revealWorkspaceFeature("arena");
  const candidates = Number(hooks.call(HOOKS.arenaInstalledCandidateCount) ?? 0);
  if (candidates >= 2 && hooks.has(HOOKS.runAutomaticArena)) return hooks.call(HOOKS.runAutomaticArena);
  setStatus("Arena prête après installation d'un deuxième modèle", "warn");
  return undefined;
}

/** @param {import("../types/hooks").PageElements | null | undefined} elements */
function wireInstallPanel(elements) {
  els = elements || {};
  el("installWslBtn")?.addEventListener("click", (event) => {
    installWslRuntime(/** @type {HTMLButtonElement} */ (event.currentTarget)).catch((error) => setStatus(platform.errorText(error), "bad"));
  });
  el("copyWslCommandBtn")?.addEventListener("click", () => {
    copyWslCommand().catch((error) => setStatus(platform.errorText(error), "bad"));
  });
}

hooks.register(HOOKS.wireInstallPanel, (elements) => wireInstallPanel(elements));
hooks.register(HOOKS.renderCommands, (compatible) => renderCommands(compatible));
hooks.register(HOOKS.installRecommendedModel, (ref, button) => installRecommendedModel(ref, button));
hooks.register(HOOKS.deleteInstalledModel, (ref, button) => deleteInstalledModel(ref, button));
hooks.register(HOOKS.installOllamaRuntime, (button) => installOllamaRuntime(button));
hooks.register(HOOKS.cancelActiveInstall, (ref) => cancelActiveInstall(ref));
hooks.register(HOOKS.clickModelLifecycle, clickModelLifecycle);
hooks.register(HOOKS.clickRunModel, clickRunModel);
hooks.register(HOOKS.friendlyRuntimeError, (message) => friendlyOllamaError(message));
hooks.register(HOOKS.clickCopyCommand, clickCopyCommand);
hooks.register(HOOKS.clickPostInstall, clickPostInstall);
