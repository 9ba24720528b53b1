// The Machine panel on the page: applying a new scan to the whole page, the
// Hardware Doctor box, the installed-models panel and the analysis error.
// The readings are pure (labels.js, doctor.js, page-facts.js); this module
// writes the DOM and calls the panels that depend on the scan by name.
import { state, keptScan } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { modelContext } from "../models/context.js";
import { installedModelLabel, scanInstalledModels } from "../models/refs.js";
import { memoryDisplayLabel } from "../models/format.js";
import { runtimeOllama, topRuntimeOllama } from "../models/runtime-rules.js";
import { renderModelActions } from "../models/model-cards.js";
import { obj, text, isNumber, gpuDisplayLabel, readableAnalysisError } from "./labels.js";
import { doctorBoxView, doctorInitialHtml } from "./doctor-view.js";
import { hardwareDoctorSummaryLines } from "./doctor.js";
import {
  hardwareDoctorAnalysis, hardwareDoctorSnapshot, gpuDriverLink, doctorRuntimeEvidence, runtimeDriverIntelligence,
  runtimeDriverAccelerationExpected,
} from "./page-facts.js";

/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

/** @param {string} id @param {unknown} value */
function setText(id, value) {
  const element = el(id);
  if (element) element.textContent = String(value ?? "");
}

// Panels drawn by other features: a failure of one is reported and the others
// still draw.
/** @param {readonly import("../types/hooks").HookName[]} names @param {...unknown} args */
export function callPanels(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) {
    const message = error && typeof error === "object" && "message" in error ? error.message : undefined;
    console.error(`${name}: ${message ? message : String(error)}`);
  }
}

// What depended on the previous scan.
const SCAN_RESET_HOOKS = Object.freeze([
  HOOKS.invalidateCapabilityPassport,
  HOOKS.clearCapabilityRouterResult,
  HOOKS.resetModelAutopilotRun,
  HOOKS.dropDigitalTwinRun,
  HOOKS.resetImageReadiness,
]);

const SCAN_PANEL_HOOKS = Object.freeze([
  HOOKS.renderImageReadiness, HOOKS.renderImageRuntimeProbe, HOOKS.renderImageBenchmark, HOOKS.renderImageModelLibrary,
  HOOKS.renderModelAutopilot, HOOKS.renderFlightRecorder, HOOKS.renderCapabilityPassportPanel,
]);

const SCAN_DEPENDENT_HOOKS = Object.freeze([
  HOOKS.renderBenchmarkModelOptions, HOOKS.renderBenchmarkPreflight, HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel,
  HOOKS.renderReadinessPanel, HOOKS.renderArenaPanel, HOOKS.renderPrivateWorkloadPanel, HOOKS.renderStrategyBridgePanel,
  HOOKS.renderFieldTestPanel, HOOKS.renderFlightRecorder, HOOKS.renderBenchmarkContributions, HOOKS.renderPrimaryAction,
]);

/** @param {unknown} [scan] */
export function renderHardwareDoctor(scan = state.scan) {
  const box = el("hardwareDoctorBox");
  if (!box) return null;
  box.classList.remove("is-warning", "is-ready");
  if (!scan) {
    box.innerHTML = doctorInitialHtml();
    return null;
  }
  const analysis = hardwareDoctorAnalysis(scan);
  const view = doctorBoxView(scan, analysis, gpuDriverLink(scan));
  box.classList.add(view.className);
  box.innerHTML = view.html;
  return analysis;
}

/** @param {import("../types/values").JsonObject} model */
function installedSizeText(model) {
  return isNumber(model.size_gb) && model.size_gb > 0 ? `${model.size_gb.toFixed(1)} Go` : "taille inconnue";
}

/** @param {unknown} scan @param {ReturnType<typeof modelContext>} ctx */
export function installedModelsHtml(scan, ctx) {
  const models = scanInstalledModels(scan);
  if (!models.length) return `<li class="empty-state">${escapeHtml("Aucun modèle Ollama détecté.")}</li>`;
  return models.map((/** @type {unknown} */ model, /** @type {number} */ index) => {
    const m = obj(model);
    const label = installedModelLabel(m);
    const origin = text(m.source) || text(m.runtime) || "local";
    return `<li class="model-card installed-model-card"><div class="model-card-head"><strong>${escapeHtml(label)}</strong><span class="tag">Installé</span></div>`
      + `<p class="model-measure">${escapeHtml(`${installedSizeText(m)} - ${origin}`)}</p>${renderModelActions(label, index, ctx)}</li>`;
  }).join("");
}

/** @param {unknown} [scan] */
export function renderInstalledModels(scan = state.scan) {
  const count = scanInstalledModels(scan).length;
  setText("installedCount", `${count} ${count > 1 ? "modèles" : "modèle"}`);
  const list = el("installedList");
  if (list) list.innerHTML = installedModelsHtml(scan, modelContext());
}

/** @param {unknown} scan */
function fillMachineFacts(scan) {
  const s = obj(scan);
  setText("sourceText", text(s.source) || "local");
  const key = text(s.machine_key) || "machine locale";
  setText("machineKey", key);
  setText("topMachineKey", key);
  const cpu = text(s.cpu_name) || "CPU inconnu";
  const ram = isNumber(s.ram_gb) ? `${s.ram_gb} Go` : "--";
  const gpu = gpuDisplayLabel(s);
  const vram = memoryDisplayLabel(s);
  const os = `${text(s.os_name) || "OS"} ${text(s.os_version)}`.trim();
  for (const [id, value] of [["cpuText", cpu], ["ramText", ram], ["gpuText", gpu], ["vramText", vram], ["osText", os]]) {
    setText(id, value);
    setText(`top${id[0].toUpperCase()}${id.slice(1)}`, value);
  }
  setText("ollamaText", runtimeOllama(s));
  setText("topOllamaText", topRuntimeOllama(s));
}

// Applies a newly received scan (with the page's observed_at_ms) to the page.
// Answers the promise of the account refresh it starts, for a caller whose
// own account texts must come after that refresh.
/** @param {unknown} scan */
export function renderScan(scan) {
  callPanels(SCAN_RESET_HOOKS);
  state.analysisError = "";
  state.scan = keptScan(scan);
  callPanels([HOOKS.resetGpuDiagnostic], scan);
  callPanels([HOOKS.prepareDigitalTwinForScan], scan);
  fillMachineFacts(scan);
  renderHardwareDoctor(scan);
  callPanels(SCAN_PANEL_HOOKS);
  callPanels([HOOKS.renderWslRuntime], scan);
  for (const id of ["checkBtn", "memoryBtn", "saveBtn", "refreshCatalogBtn"]) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (button) button.disabled = false;
  }
  const accountRefreshed = Promise.resolve()
    .then(() => hooks.call(HOOKS.refreshAccountState))
    .catch(() => {});
  renderInstalledModels(scan);
  callPanels(SCAN_DEPENDENT_HOOKS);
  return accountRefreshed;
}

// The analysis error of the page: its readable text, or none.
/** @param {unknown} error */
export function setAnalysisError(error) {
  state.analysisError = error === null || error === undefined ? "" : readableAnalysisError(error);
  if (!state.scan) setText("topMachineKey", state.analysisError ? "Analyse à relancer" : "Pas encore scannée");
  callPanels([HOOKS.renderReadinessPanel, HOOKS.renderPrimaryAction]);
  return state.analysisError;
}

hooks.register(HOOKS.renderScan, (scan) => renderScan(scan));
hooks.register(HOOKS.setAnalysisError, (error) => setAnalysisError(error));
hooks.register(HOOKS.renderHardwareDoctor, (scan) => renderHardwareDoctor(scan));
hooks.register(HOOKS.renderInstalledModels, (scan) => renderInstalledModels(scan));
hooks.register(HOOKS.doctorRuntimeEvidence, (scan, model) => doctorRuntimeEvidence(scan, model));
hooks.register(HOOKS.runtimeDriverAccelerationExpected, (scan) => runtimeDriverAccelerationExpected(scan));
hooks.register(HOOKS.runtimeDriverIntelligence, (scan, options) => runtimeDriverIntelligence(scan === undefined ? state.scan : scan, options));
hooks.register(HOOKS.gpuDriverLink, (scan) => gpuDriverLink(scan === undefined ? state.scan : scan));
hooks.register(HOOKS.hardwareDoctorSnapshot, (scan) => hardwareDoctorSnapshot(scan === undefined ? state.scan : scan));
hooks.register(HOOKS.hardwareDoctorSummaryLines, (snapshot) => hardwareDoctorSummaryLines(snapshot === undefined ? hardwareDoctorSnapshot() : snapshot));
