// The "Upgrade Digital Twin" panel: its controls, its buttons, the saved
// scenarios and the redraw of every panel that reads the simulation's
// decision. The rules are in twin-rules.js, the run itself in twin-state.js.
import { isObject, list } from "../core/values.js";
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { absolutizeWebsiteUrl } from "../bridge/link-rules.js";
import { modelContext } from "../models/context.js";
import { modelTitle } from "../models/entries.js";
import {
  compatibilityUpgradesForCurrentDecision, blockedEntries, recordScore,
} from "../verdict/record.js";
import { DIGITAL_TWIN_STORE_KEY, UPGRADE_SIM_TARGET_KEY } from "./twin-tables.js";
import {
  defaultDigitalTwinDraft, normalizeDigitalTwinDraft, readDigitalTwinStore, addDigitalTwinScenario, scenariosForMachine,
  activeScenarioFor, previousScenarioFor, scenarioDraft, scenarioMachineKey, readShortcutKey, activeShortcutKey,
  applyShortcutToDraft, shortcutByKey, buildUpgradeImpactFrom, shortImpactText, digitalTwinMarkdownOf,
  digitalTwinExportDocumentOf, digitalTwinFileName,
} from "./twin-rules.js";
import {
  setDigitalTwinDraftSource, rebuildDigitalTwinRun, ensureDigitalTwinRun, storedDigitalTwinRun, currentMachineKey,
  currentRecord, digitalTwinSummary, digitalTwinSuppressesPurchases, dropDigitalTwinRun,
} from "./twin-state.js";
import { digitalTwinBoxHtml, digitalTwinStateText, TWIN_NO_SCAN_TEXT } from "./twin-view.js";

export { defaultDigitalTwinDraft, digitalTwinSummary, digitalTwinSuppressesPurchases, dropDigitalTwinRun };

const BUTTON_IDS = [
  "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyUpgradeImpactBtn", "copyDigitalTwinJsonBtn",
  "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn", "downloadDigitalTwinMarkdownBtn", "pdfDigitalTwinBtn",
];

// Panels that read the simulation's decision, redrawn after every change.
export const DIGITAL_TWIN_DEPENDENT_HOOKS = Object.freeze([
  HOOKS.renderUpgradeList,
  HOOKS.renderBuyingGuides,
  HOOKS.renderPlanPanels,
  HOOKS.renderCapabilityPassportPanel,
  HOOKS.renderReadinessPanel,
  HOOKS.renderStrategyBridgePanel,
  HOOKS.renderFieldTestPanel,
]);

/** @typedef {import("../types/documents").DigitalTwinRun} DigitalTwinRun */
/** @typedef {import("./twin-rules.js").DigitalTwinStore} DigitalTwinStore */

let els = /** @type {import("../types/hooks").PageElements} */ ({});

/**
 * @param {string} id
 * @returns {HTMLElement | null}
 */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);

// ---------------------------------------------------------------- controls

function readDraftFromControls() {
  /** @param {string} id */
  const value = (id) => /** @type {HTMLInputElement | null} */ (el(id))?.value;
  /** @param {string} id */
  const checked = (id) => /** @type {HTMLInputElement | null} */ (el(id))?.checked === true;
  return normalizeDigitalTwinDraft({
    name: value("digitalTwinScenarioName"),
    gpu_target: value("digitalTwinGpuSelect"),
    ram_target_gb: value("digitalTwinRamSelect"),
    storage_add_gb: value("digitalTwinStorageSelect"),
    planned_psu_w: value("digitalTwinPsuInput"),
    psu_purchase_required: checked("digitalTwinPsuPurchaseInput"),
    case_clearance_mm: value("digitalTwinCaseClearanceInput"),
    candidate_gpu_length_mm: value("digitalTwinGpuLengthInput"),
    airflow: value("digitalTwinAirflowSelect"),
    cooling_purchase_required: checked("digitalTwinCoolingPurchaseInput"),
  });
}

/** @param {unknown} input */
export function applyDigitalTwinDraftToControls(input) {
  const draft = normalizeDigitalTwinDraft(input);
  /**
   * @param {string} id
   * @param {string | number} value
   */
  const set = (id, value) => {
    const control = /** @type {HTMLInputElement | null} */ (el(id));
    if (control) control.value = String(value);
  };
  /**
   * @param {string} id
   * @param {boolean} value
   */
  const tick = (id, value) => {
    const control = /** @type {HTMLInputElement | null} */ (el(id));
    if (control) control.checked = value;
  };
  set("digitalTwinScenarioName", draft.name);
  set("digitalTwinGpuSelect", draft.gpu_target);
  set("digitalTwinRamSelect", draft.ram_target_gb);
  set("digitalTwinStorageSelect", draft.storage_add_gb);
  set("digitalTwinPsuInput", draft.planned_psu_w);
  tick("digitalTwinPsuPurchaseInput", draft.psu_purchase_required);
  set("digitalTwinCaseClearanceInput", draft.case_clearance_mm);
  set("digitalTwinGpuLengthInput", draft.candidate_gpu_length_mm);
  set("digitalTwinAirflowSelect", draft.airflow);
  tick("digitalTwinCoolingPurchaseInput", draft.cooling_purchase_required);
  return draft;
}

// ---------------------------------------------------------------- store

export function readStore() {
  return readDigitalTwinStore(platform.storageGet(DIGITAL_TWIN_STORE_KEY));
}

/** @param {DigitalTwinStore} store */
function writeStore(store) {
  return platform.storageSet(DIGITAL_TWIN_STORE_KEY, JSON.stringify(store));
}

/** @param {string} [machineKey] */
export function activeDigitalTwinScenario(machineKey = currentMachineKey()) {
  return activeScenarioFor(readStore(), machineKey);
}

// On every new scan: the controls receive the draft of this machine's active
// saved scenario, else the default draft, and the previous run is dropped.
/** @param {unknown} [scan] */
export function prepareDigitalTwinForScan(scan = state.scan) {
  const key = isObject(scan) && typeof scan.machine_key === "string" ? scan.machine_key.trim() : "";
  const scenario = key ? activeScenarioFor(readStore(), key) : null;
  dropDigitalTwinRun();
  return applyDigitalTwinDraftToControls(scenario ? scenarioDraft(scenario) : defaultDigitalTwinDraft());
}

export function storedShortcutKey() {
  return readShortcutKey(platform.storageGet(UPGRADE_SIM_TARGET_KEY));
}

// ---------------------------------------------------------------- impact

/**
 * @param {unknown} record
 * @returns {unknown[]}
 */
function effectiveUpgrades(record) {
  return compatibilityUpgradesForCurrentDecision(record, state.scan, { purchasesSuppressed: digitalTwinSuppressesPurchases() });
}

/**
 * @param {string} [shortcutKey]
 * @param {unknown} [record]
 * @returns {import("../types/documents").UpgradeImpact}
 */
export function buildUpgradeImpact(shortcutKey = storedShortcutKey(), record = currentRecord()) {
  return buildUpgradeImpactFrom({
    shortcutKey,
    effectiveUpgrades: record ? effectiveUpgrades(record) : [],
    scan: state.scan,
    blocked: record ? list(blockedEntries(record)) : [],
    score: record ? recordScore(record) : null,
    completeUrl: (path) => absolutizeWebsiteUrl(path),
  });
}

export function currentUpgradeImpact() {
  return buildUpgradeImpact();
}

// ---------------------------------------------------------------- drawing

/**
 * @param {boolean} enabled
 * @param {number} scenarioCount
 */
function setButtons(enabled, scenarioCount) {
  for (const id of BUTTON_IDS) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (!button) continue;
    button.disabled = !enabled || (id === "restoreDigitalTwinBtn" && scenarioCount < 2);
  }
}

// Draws the panel (record, blocked list and effective upgrades as the verdict
// panels computed them; the run itself reads the current verdict).
export function renderUpgradeImpact() {
  const box = el("upgradeImpactBox");
  const stateText = el("upgradeImpactState");
  if (!state.scan) {
    if (stateText) stateText.textContent = "scan requis";
    if (box) {
      box.classList.add("empty");
      box.textContent = TWIN_NO_SCAN_TEXT;
    }
    setButtons(false, 0);
    return null;
  }
  const run = ensureDigitalTwinRun();
  // Without a machine key no run exists and the panel keeps what it shows.
  if (!run) return null;
  const scenarios = scenariosForMachine(readStore(), run.binding.machine_key);
  if (stateText) stateText.textContent = digitalTwinStateText(run);
  if (box) {
    box.classList.remove("empty");
    box.innerHTML = digitalTwinBoxHtml(run, { scenarios, activeShortcut: activeShortcutKey(run.draft), titleOf: modelTitle });
  }
  setButtons(true, scenarios.length);
  return run;
}

export function redrawDigitalTwinDependents() {
  hooks.call(HOOKS.invalidateCapabilityPassport);
  renderUpgradeImpact();
  for (const { name, error } of hooks.callEach(DIGITAL_TWIN_DEPENDENT_HOOKS)) {
    console.error(`${name}: ${platform.errorText(error)}`);
  }
}

// After a new benchmark or an executed local action: the "no_buy" rule
// depends on local proof.
export function refreshDigitalTwinAfterProofChange() {
  if (!state.scan || !state.compatibility) return null;
  const run = rebuildDigitalTwinRun();
  redrawDigitalTwinDependents();
  return run;
}

// ---------------------------------------------------------------- actions

/** @type {Record<string, string>} */
const COMPATIBILITY_TONE = { blocked: "bad", unknown: "warn", probable: "warn" };

export function simulateDigitalTwin({ quiet = false } = {}) {
  if (!state.scan) {
    setStatus("Scan requis avant simulation Digital Twin", "warn");
    return null;
  }
  const run = rebuildDigitalTwinRun(readDraftFromControls());
  redrawDigitalTwinDependents();
  if (run && !quiet) {
    setStatus(`${run.decision.label} · compatibilité ${run.compatibility.status}`, COMPATIBILITY_TONE[run.compatibility.status] || "ok");
  }
  return run;
}

export function saveDigitalTwinScenario() {
  const run = simulateDigitalTwin({ quiet: true });
  if (!run) return null;
  const { store, scenario } = addDigitalTwinScenario(readStore(), run, platform.now(), new Date(platform.now()).toISOString());
  if (!writeStore(store)) {
    setStatus("Impossible d'enregistrer le scénario Digital Twin", "bad");
    return null;
  }
  redrawDigitalTwinDependents();
  setStatus("Scénario Digital Twin enregistré localement", "ok");
  return scenario;
}

/** @param {unknown} id */
export function activateDigitalTwinScenario(id) {
  const store = readStore();
  const machineKey = currentMachineKey();
  const scenario = store.scenarios.find((entry) => entry.id === id);
  if (!scenario || !machineKey || scenarioMachineKey(scenario) !== machineKey) {
    setStatus("Ce scénario ne correspond pas à la machine active", "warn");
    return null;
  }
  // A failed write does not stop the activation.
  writeStore({ ...store, active_by_machine: { ...store.active_by_machine, [machineKey]: scenario.id } });
  const draft = applyDigitalTwinDraftToControls(scenarioDraft(scenario));
  const run = rebuildDigitalTwinRun(draft);
  redrawDigitalTwinDependents();
  setStatus("Scénario Digital Twin réactivé et recalculé sur le scan actuel", "ok");
  return run;
}

export function restorePreviousDigitalTwinScenario() {
  const previous = previousScenarioFor(readStore(), currentMachineKey());
  if (!previous) {
    setStatus("Aucun scénario Digital Twin précédent", "warn");
    return null;
  }
  return activateDigitalTwinScenario(previous.id);
}

/** @param {unknown} key */
export function pressUpgradeShortcut(key) {
  const shortcut = shortcutByKey(key);
  if (!shortcut) return null;
  platform.storageSet(UPGRADE_SIM_TARGET_KEY, shortcut.key);
  const draft = applyDigitalTwinDraftToControls(applyShortcutToDraft(shortcut.key, readDraftFromControls()));
  const run = state.scan ? rebuildDigitalTwinRun(draft) : null;
  // Every panel that reads the decision follows, not only the simulation's own.
  redrawDigitalTwinDependents();
  setStatus(`Digital Twin : ${shortcut.label}`, "ok");
  el("upgradeImpactBox")?.closest("article")?.scrollIntoView({ block: "start", behavior: "smooth" });
  return run;
}

function runForExport() {
  return storedDigitalTwinRun() && storedDigitalTwinRun().binding?.machine_key === currentMachineKey()
    ? ensureDigitalTwinRun()
    : simulateDigitalTwin({ quiet: true });
}

export function digitalTwinMarkdown(run = storedDigitalTwinRun()) {
  const ctx = modelContext();
  return digitalTwinMarkdownOf(run, { titleOf: modelTitle, describe: (entry) => ctx.modelLine(entry) });
}

export function digitalTwinExportDocument(run = storedDigitalTwinRun()) {
  return digitalTwinExportDocumentOf(run, readStore(), currentMachineKey(), new Date(platform.now()).toISOString());
}

/**
 * @param {string} textValue
 * @param {string} okText
 * @returns {Promise<boolean>}
 */
async function copy(textValue, okText) {
  try {
    await platform.copyText(textValue);
    setStatus(okText, "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

export async function copyUpgradeImpact() {
  if (!state.compatibility) {
    setStatus("Diagnostic requis avant copie de l'impact upgrade", "bad");
    return false;
  }
  return copy(shortImpactText(runForExport()), "Impact Digital Twin copié");
}

/**
 * @param {"json" | "md"} format
 * @param {"copy" | "download"} target
 * @returns {Promise<boolean>}
 */
export async function exportDigitalTwin(format, target) {
  if (!state.scan) {
    setStatus("Scan requis avant simulation Digital Twin", "warn");
    return false;
  }
  const run = runForExport();
  const json = format === "json";
  const body = json ? JSON.stringify(digitalTwinExportDocument(run), null, 2) : digitalTwinMarkdown(run);
  const label = json ? "JSON" : "Markdown";
  if (target === "copy") return copy(body, `Digital Twin ${label} copié`);
  try {
    platform.downloadTextFile(digitalTwinFileName(currentMachineKey(), json ? "json" : "md"), body, json ? "application/json;charset=utf-8" : "text/markdown;charset=utf-8");
    setStatus(`Digital Twin ${label} téléchargé`, "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

// ---------------------------------------------------------------- wiring

/** @param {import("../types/hooks").PageElements} elements */
export function wireDigitalTwinPanel(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  setDigitalTwinDraftSource(readDraftFromControls);
  /**
   * @param {string} id
   * @param {(event: Event) => unknown} fn
   */
  const on = (id, fn) => el(id)?.addEventListener("click", (event) => {
    const result = fn(event);
    if (result instanceof Promise) result.catch((/** @type {unknown} */ error) => setStatus(platform.errorText(error), "bad"));
  });
  on("simulateDigitalTwinBtn", () => simulateDigitalTwin());
  on("saveDigitalTwinBtn", () => saveDigitalTwinScenario());
  on("restoreDigitalTwinBtn", () => restorePreviousDigitalTwinScenario());
  on("copyUpgradeImpactBtn", () => copyUpgradeImpact());
  on("copyDigitalTwinJsonBtn", () => exportDigitalTwin("json", "copy"));
  on("copyDigitalTwinMarkdownBtn", () => exportDigitalTwin("md", "copy"));
  on("downloadDigitalTwinJsonBtn", () => exportDigitalTwin("json", "download"));
  on("downloadDigitalTwinMarkdownBtn", () => exportDigitalTwin("md", "download"));
  on("pdfDigitalTwinBtn", () => hooks.call(HOOKS.printDecisionReport));
  setButtons(false, 0);
}

hooks.register(HOOKS.wireDigitalTwin, (/** @type {import("../types/hooks").PageElements} */ elements) => wireDigitalTwinPanel(elements));
hooks.register(HOOKS.renderUpgradeImpact, () => renderUpgradeImpact());
hooks.register(HOOKS.dropDigitalTwinRun, () => dropDigitalTwinRun());
hooks.register(HOOKS.digitalTwinSummary, () => digitalTwinSummary());
hooks.register(HOOKS.digitalTwinSuppressesPurchases, () => digitalTwinSuppressesPurchases());
hooks.register(HOOKS.digitalTwinMarkdown, () => digitalTwinMarkdown());
hooks.register(HOOKS.currentUpgradeImpact, () => currentUpgradeImpact());
hooks.register(HOOKS.refreshDigitalTwinAfterProofChange, () => refreshDigitalTwinAfterProofChange());
hooks.register(HOOKS.applyDigitalTwinDraftToControls, (/** @type {unknown} */ draft) => applyDigitalTwinDraftToControls(draft));
hooks.register(HOOKS.activeDigitalTwinScenario, (/** @type {string | undefined} */ machineKey) => activeDigitalTwinScenario(machineKey));
hooks.register(HOOKS.prepareDigitalTwinForScan, (/** @type {unknown} */ scan) => prepareDigitalTwinForScan(scan));
hooks.register(HOOKS.clickUpgradeSimTarget, (/** @type {Element} */ element) => pressUpgradeShortcut(element.getAttribute("data-upgrade-sim-target")));
hooks.register(HOOKS.clickDigitalTwinScenario, (/** @type {Element} */ element) => activateDigitalTwinScenario(element.getAttribute("data-digital-twin-scenario")));
