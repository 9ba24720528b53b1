// The "Plan d'action" and "Pack décision" panels: drawing them from the
// verdict record, and the copy and save buttons. Rules in plan-rules.js.
import { state } from "../core/state.js";
import { isObject, list, obj } from "../core/values.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { WEBSITE_ORIGIN } from "../core/constants.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { absolutizeWebsiteUrl } from "../bridge/link-rules.js";
import { modelContext } from "../models/context.js";
import { preferredModelCommand } from "../models/recommendation.js";
import { ollamaRuntimeCommandLabel, runtimeOllama } from "../models/runtime-rules.js";
import { memoryDisplayLabel } from "../models/format.js";
import { gpuDisplayLabel } from "../machine/labels.js";
import {
  compatibilityRecord, extractModels, blockedEntries, newEntries, normalizeScore, recordScore, verdictLine,
  compatibilityUpgradesForCurrentDecision, buildBuyingLinks, modelLine,
} from "../verdict/record.js";
import { digitalTwinSuppressesPurchases } from "../twin/twin-state.js";
import { buildUpgradeImpact } from "../twin/twin-panel.js";
import {
  buildActionPlan, actionCountText, buildDecisionPack as buildPack, decisionPackMarkdown as packMarkdown,
  shoppingListMarkdown as shoppingMarkdown,
} from "./plan-rules.js";
import { actionListHtml, decisionPackBoxHtml, decisionPackStateText } from "./plan-view.js";

const PACK_BUTTONS = ["copyDecisionPackBtn", "copyShoppingListBtn", "saveDecisionPackBtn"];

/** @typedef {import("../types/documents").DecisionPack} DecisionPack */
/** @typedef {import("../types/documents").PlanAction} PlanAction */

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/**
 * @param {string} id
 * @returns {HTMLElement | null}
 */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);

function storedRecord() {
  return state.compatibility ? compatibilityRecord(state.compatibility) : null;
}

// The lists the verdict panels draw, from a record.
/** @param {unknown} record */
export function planInputsOf(record) {
  const suppressed = digitalTwinSuppressesPurchases();
  return {
    compatible: list(extractModels(record)),
    blocked: list(blockedEntries(record)),
    upgrades: list(compatibilityUpgradesForCurrentDecision(record, state.scan, { purchasesSuppressed: suppressed })),
    newList: list(newEntries(record)),
    suppressed,
  };
}

/**
 * @param {unknown} record
 * @param {unknown[]} compatible
 * @param {unknown[]} blocked
 * @param {unknown[]} upgrades
 * @param {unknown[]} newList
 * @returns {PlanAction[]}
 */
export function actionPlanFor(record, compatible, blocked, upgrades, newList) {
  const ctx = modelContext();
  const installed = state.scan && Array.isArray(state.scan.installed_models) ? state.scan.installed_models.length : 0;
  return buildActionPlan({
    preferred: preferredModelCommand(compatible, ctx),
    installedCount: installed,
    blocked,
    newModels: newList,
    upgrades,
    suppressed: digitalTwinSuppressesPurchases(),
    score: normalizeScore(obj(record).score),
  });
}

/**
 * @param {unknown} record
 * @param {unknown[]} compatible
 * @param {unknown[]} blocked
 * @param {unknown[]} upgrades
 * @param {unknown[]} newList
 * @returns {PlanAction[]}
 */
export function renderActionPlan(record, compatible, blocked, upgrades, newList) {
  const actions = actionPlanFor(record, compatible, blocked, upgrades, newList);
  const count = el("actionCount");
  if (count) count.textContent = actionCountText(actions.length);
  const list = el("actionList");
  if (list) list.innerHTML = actionListHtml(actions);
  return actions;
}

/**
 * @param {unknown} record
 * @param {unknown[]} compatible
 * @param {unknown[]} blocked
 * @param {unknown[]} upgrades
 * @param {unknown[]} newList
 * @param {PlanAction[]} actions
 * @returns {DecisionPack}
 */
export function buildDecisionPack(record, compatible, blocked, upgrades, newList, actions) {
  const ctx = modelContext();
  const scan = state.scan || null;
  const suppressed = digitalTwinSuppressesPurchases();
  return buildPack({
    generatedAt: new Date(platform.now()).toISOString(),
    scan,
    labels: { gpu: gpuDisplayLabel(scan), vram: memoryDisplayLabel(scan), ollama: runtimeOllama(scan) },
    score: recordScore(record),
    verdict: verdictLine(record, scan),
    compatible,
    blocked,
    newModels: newList,
    upgrades,
    buyingLinks: suppressed ? [] : buildBuyingLinks(record, scan, upgrades, { ctx }),
    suppressed,
    actions,
    syncedMachineId: state.lastSyncedMachineId ?? null,
    benchmark: state.benchmark || null,
    describe: (entry) => modelLine(entry, ctx),
    commandPrefix: (ref) => ollamaRuntimeCommandLabel(ref, ctx),
    completeUrl: (path) => absolutizeWebsiteUrl(path),
  });
}

/**
 * @param {unknown} record
 * @param {unknown[]} compatible
 * @param {unknown[]} blocked
 * @param {unknown[]} upgrades
 * @param {unknown[]} newList
 * @param {PlanAction[]} actions
 * @returns {DecisionPack}
 */
export function renderDecisionPack(record, compatible, blocked, upgrades, newList, actions) {
  const pack = buildDecisionPack(record, compatible, blocked, upgrades, newList, actions);
  const stateText = el("decisionPackState");
  if (stateText) stateText.textContent = decisionPackStateText(pack);
  const box = el("decisionPackBox");
  if (box) {
    box.classList.remove("empty");
    box.innerHTML = decisionPackBoxHtml(pack, preferredModelCommand(compatible, modelContext()));
  }
  for (const id of PACK_BUTTONS) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (button) button.disabled = false;
  }
  return pack;
}

// A reloaded snapshot without a verdict: the pack waits for a new diagnostic.
export function resetDecisionPack() {
  const stateText = el("decisionPackState");
  if (stateText) stateText.textContent = "non genere";
  const box = el("decisionPackBox");
  if (box) {
    box.classList.add("empty");
    box.textContent = "Relance un diagnostic pour reconstruire le pack decision.";
  }
  for (const id of PACK_BUTTONS) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (button) button.disabled = true;
  }
}

// Both panels from the stored record (after a Digital Twin change).
/** @returns {DecisionPack | null} */
export function renderPlanPanels() {
  const record = storedRecord();
  if (!record) return null;
  const inputs = planInputsOf(record);
  const actions = renderActionPlan(record, inputs.compatible, inputs.blocked, inputs.upgrades, inputs.newList);
  return renderDecisionPack(record, inputs.compatible, inputs.blocked, inputs.upgrades, inputs.newList, actions);
}

/** @returns {DecisionPack | null} */
export function currentDecisionPack() {
  const record = storedRecord();
  if (!record) return null;
  const inputs = planInputsOf(record);
  const actions = actionPlanFor(record, inputs.compatible, inputs.blocked, inputs.upgrades, inputs.newList);
  return buildDecisionPack(record, inputs.compatible, inputs.blocked, inputs.upgrades, inputs.newList, actions);
}

/**
 * @param {DecisionPack | null} [pack]
 * @returns {string}
 */
export function decisionPackMarkdown(pack = currentDecisionPack()) {
  return pack ? packMarkdown(pack, { impact: buildUpgradeImpact(), origin: WEBSITE_ORIGIN }) : "";
}

/**
 * @param {DecisionPack | null} [pack]
 * @returns {string}
 */
export function shoppingListMarkdown(pack = currentDecisionPack()) {
  return pack ? shoppingMarkdown(pack, { origin: WEBSITE_ORIGIN }) : "";
}

// ---------------------------------------------------------------- buttons

/**
 * @param {string} text
 * @param {string} okText
 * @returns {Promise<boolean>}
 */
async function copy(text, okText) {
  try {
    await platform.copyText(text);
    setStatus(okText, "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

export function copyDecisionPack() {
  if (!state.compatibility) {
    setStatus("Diagnostic requis avant copie du pack", "bad");
    return Promise.resolve(false);
  }
  return copy(decisionPackMarkdown(), "Pack décision copié");
}

export function copyShoppingList() {
  if (!state.compatibility) {
    setStatus("Diagnostic requis avant copie du dossier de configuration", "bad");
    return Promise.resolve(false);
  }
  return copy(shoppingListMarkdown(), "Dossier de configuration copie");
}

/** @param {string} markdown */
function putIntoMemory(markdown) {
  if (hooks.has(HOOKS.setMemoryText)) {
    hooks.call(HOOKS.setMemoryText, markdown);
  } else {
    const box = /** @type {HTMLTextAreaElement | null} */ (el("memoryText"));
    if (box) box.value = markdown;
  }
  for (const id of ["copyBtn", "downloadBtn", "vaultBtn"]) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (button) button.disabled = false;
  }
}

// The local snapshot of the scan, the verdict and the last benchmark; the
// history panel shows it on its next draw.
async function saveSnapshot() {
  if (!platform.hasBridge()) return;
  const snapshot = await platform.invoke("save_local_snapshot", {
    scan: state.scan,
    compatibility: state.compatibility ?? null,
    benchmark: state.benchmark ?? null,
  });
  if (isObject(snapshot)) {
    const previous = Array.isArray(state.localSnapshots) ? state.localSnapshots : [];
    state.localSnapshots = [snapshot, ...previous.filter((entry) => obj(entry).id !== snapshot.id)].slice(0, 25);
    hooks.callEach([HOOKS.renderLocalHistory]);
  }
}

export async function saveDecisionPack() {
  if (!state.scan || !state.compatibility) {
    setStatus("Scan et diagnostic requis avant sauvegarde du pack", "bad");
    return false;
  }
  putIntoMemory(decisionPackMarkdown());
  try {
    await saveSnapshot();
  } catch (error) {
    // The pack stays in the memory editor; only the snapshot failed.
    setStatus(platform.errorText(error), "bad");
    return false;
  }
  setStatus("Pack décision sauvegardé localement", "ok");
  return true;
}

/** @param {import("../types/hooks").PageElements} elements */
export function wirePlanPanels(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  /**
   * @param {string} id
   * @param {() => Promise<unknown>} fn
   */
  const on = (id, fn) => el(id)?.addEventListener("click", () => {
    fn().catch((/** @type {unknown} */ error) => setStatus(platform.errorText(error), "bad"));
  });
  on("copyDecisionPackBtn", copyDecisionPack);
  on("copyShoppingListBtn", copyShoppingList);
  on("saveDecisionPackBtn", saveDecisionPack);
}

hooks.register(HOOKS.wirePlanPanels, (elements) => wirePlanPanels(elements));
hooks.register(HOOKS.renderActionPlan, (/** @type {Parameters<typeof renderActionPlan>} */ ...args) => renderActionPlan(...args));
hooks.register(HOOKS.renderDecisionPack, (/** @type {Parameters<typeof renderDecisionPack>} */ ...args) => renderDecisionPack(...args));
hooks.register(HOOKS.renderPlanPanels, () => renderPlanPanels());
hooks.register(HOOKS.resetDecisionPack, () => resetDecisionPack());
hooks.register(HOOKS.currentDecisionPack, () => currentDecisionPack());
hooks.register(HOOKS.decisionPackMarkdown, (/** @type {DecisionPack | null | undefined} */ pack) => decisionPackMarkdown(pack));
