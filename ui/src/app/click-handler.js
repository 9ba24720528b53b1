// One click listener for the whole document. It looks at the clicked element
// and its ancestors and handles the first rule that matches, in table order.
// Rules of panels built elsewhere call the hook that panel registers. Links
// never navigate the application's own view: an anchor that no rule handles
// is stopped, and an http(s) address goes to the system browser through the
// native allow-list.
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { WORKSPACE_FEATURES } from "../shell/workspace-tables.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import { setStatus } from "../shell/status.js";
import { isWebsiteAddress, absolutizeWebsiteUrl, isHttpUrl } from "../bridge/link-rules.js";
import { openVeltranoUrl, openExternal, callOrDemo } from "../bridge/native.js";
import { demoMarkdown } from "../bridge/demo-data.js";
import { HOOKS } from "./hook-names.js";
import * as platform from "../platform/platform.js";

/** @typedef {import("../types/hooks").HookName} HookName */
/**
 * The element a rule found, the attribute it carries and that attribute's value.
 * @typedef {{ element: Element, attribute: string, value: string | null }} ClickMatch
 */
/**
 * One rule of the table: the attributes it looks for (or its own finder), and what it runs.
 * @typedef {{
 *   attrs?: string[],
 *   self?: boolean,
 *   numeric?: boolean,
 *   accept?: (value: string | null, element: Element) => boolean,
 *   find?: (target: Element) => ClickMatch | null,
 *   run: (match: ClickMatch, event: MouseEvent) => unknown,
 * }} ClickRule
 */

/** @param {string[]} attrs */
const selectorOf = (attrs) => attrs.map((attr) => `[${attr}]`).join(",");

/** @param {unknown} value */
function positiveInteger(value) {
  const number = Number(String(value ?? "").trim());
  return Number.isInteger(number) && number > 0 ? number : 0;
}

/** @param {HookName} name @returns {ClickRule["run"]} */
const hook = (name) => (match, event) => hooks.call(name, match.element, match.attribute, event);
/** @param {HookName} name @returns {ClickRule["accept"]} */
const known = (name) => (value) => Boolean(hooks.call(name, value));
/** @param {string} value */
const knownFeature = (value) => Object.prototype.hasOwnProperty.call(WORKSPACE_FEATURES, value);

// How one rule finds its element: on the clicked element itself, or the
// nearest ancestor carrying one of the attributes.
/** @param {ClickRule} rule @param {Element} target @returns {ClickMatch | null} */
function findMatch(rule, target) {
  let element = null;
  if (rule.self) {
    element = rule.attrs.some((attr) => target.hasAttribute(attr)) ? target : null;
  } else {
    element = target.closest(selectorOf(rule.attrs));
  }
  if (!element) return null;
  const attribute = rule.attrs.find((attr) => element.hasAttribute(attr));
  const value = element.getAttribute(attribute);
  if (rule.numeric && !positiveInteger(value)) return null;
  if (rule.accept && !rule.accept(value, element)) return null;
  return { element, attribute, value };
}

/** @param {Element} target @returns {ClickMatch | null} */
function websiteLinkMatch(target) {
  const anchor = target.closest("a[href]");
  if (!anchor) return null;
  const candidates = [anchor.getAttribute("data-open-url"), anchor.getAttribute("href")];
  const value = candidates.find((text) => text !== null && isWebsiteAddress(text));
  return value === undefined ? null : { element: anchor, attribute: "href", value };
}

/** @param {ClickMatch} match @param {MouseEvent} event */
async function openWebsiteLink(match, event) {
  event.preventDefault();
  try {
    await openVeltranoUrl(match.value);
    setStatus("Page Veltrano ouverte dans le navigateur", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

/** @param {ClickMatch} match @param {MouseEvent} event */
async function openDataUrl(match, event) {
  event.preventDefault();
  const value = String(match.value ?? "").trim();
  const address = isWebsiteAddress(value) ? absolutizeWebsiteUrl(value) : value;
  try {
    await openExternal(address);
    setStatus("Page Veltrano ouverte", "ok");
  } catch {
    // A refused address leaves the status line as it was.
  }
}

/** @param {ClickMatch} match */
async function fetchLorekilnJournal(match) {
  const machineId = positiveInteger(match.value);
  setStatus("Chargement Lorekiln compte...");
  try {
    const text = await callOrDemo("fetch_desktop_lorekiln_with_token", { machineId }, demoMarkdown);
    const markdown = typeof text === "string" ? text : "";
    if (!hooks.has(HOOKS.setMemoryText)) {
      const box = /** @type {HTMLTextAreaElement | null} */ (document.getElementById("memoryText"));
      if (box) box.value = markdown;
    } else {
      hooks.call(HOOKS.setMemoryText, markdown);
    }
    for (const id of ["copyBtn", "downloadBtn", "vaultBtn"]) {
      const button = /** @type {HTMLButtonElement | null} */ (document.getElementById(id));
      if (button) button.disabled = false;
    }
    setStatus("Lorekiln compte chargé", "ok");
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(platform.errorText(error), "bad");
  }
}

/** @param {ClickMatch} match @param {MouseEvent} event */
function runAnalysis(match, event) {
  // The primary action reads its command from the button it was given.
  return hooks.call(HOOKS.handlePrimaryAction, { currentTarget: match.element, target: event.target, originalEvent: event });
}

/** @param {ClickMatch} match */
function openFeature(match) {
  revealWorkspaceFeature(match.value);
}

// Any other link: stays inside nothing. Fragment links scroll the page; a
// generated download keeps working; everything else is stopped, and an
// http(s) address is handed to the system browser.
/** @param {Element} target @returns {ClickMatch | null} */
function otherLinkMatch(target) {
  const anchor = target.closest("a[href]");
  return anchor ? { element: anchor, attribute: "href", value: anchor.getAttribute("href") } : null;
}

/** @param {ClickMatch} match @param {MouseEvent} event */
async function guardOtherLink(match, event) {
  const href = String(match.value ?? "").trim();
  if (href.startsWith("#")) return;
  if (match.element.hasAttribute("download") && href.startsWith("blob:")) return;
  event.preventDefault();
  if (!isHttpUrl(href)) return;
  try {
    await openExternal(href);
    setStatus("Page Veltrano ouverte", "ok");
  } catch {
    // Refused by the allow-list: nothing opens, the status line stays.
  }
}

// The readiness panel's two proof card buttons, rebuilt with that panel on
// every render: handled here, by id, rather than wired per render.
const PROOF_CARD_BUTTONS = Object.freeze({ copyProofCardBtn: HOOKS.copyProofCard, downloadProofCardBtn: HOOKS.downloadProofCard });

/** @param {Element} target @returns {ClickMatch | null} */
function proofCardButtonMatch(target) {
  const button = target.closest("#copyProofCardBtn, #downloadProofCardBtn");
  return button ? { element: button, attribute: "id", value: button.id } : null;
}

/** @type {readonly ClickRule[]} */
export const CLICK_RULES = Object.freeze([
  { attrs: ["data-image-library-tab"], run: hook(HOOKS.clickImageLibraryTab) },
  {
    attrs: ["data-prepare-image-model", "data-install-image-model", "data-verify-image-model", "data-remove-image-model", "data-export-image-workflow"],
    run: hook(HOOKS.clickImageModelAction),
  },
  { attrs: ["data-local-action-approve", "data-local-action-reject", "data-local-action-execute"], run: hook(HOOKS.clickLocalActionDecision) },
  { attrs: ["data-compose-board-card"], run: hook(HOOKS.clickComposeBoardCard) },
  { find: websiteLinkMatch, run: openWebsiteLink },
  { attrs: ["data-restore-snapshot"], self: true, run: hook(HOOKS.clickRestoreSnapshot) },
  { attrs: ["data-flight-reference"], run: hook(HOOKS.clickFlightReference) },
  { attrs: ["data-digital-twin-scenario"], run: hook(HOOKS.clickDigitalTwinScenario) },
  { attrs: ["data-refresh-snapshot", "data-delete-snapshot"], self: true, run: hook(HOOKS.clickSnapshotAction) },
  { attrs: ["data-delete-machine", "data-create-share"], self: true, numeric: true, run: hook(HOOKS.clickAccountMachineAction) },
  { attrs: ["data-fetch-lorekiln"], numeric: true, run: fetchLorekilnJournal },
  { attrs: ["data-feedback-machine"], numeric: true, run: hook(HOOKS.clickFeedbackMachine) },
  { attrs: ["data-open-url"], run: openDataUrl },
  { attrs: ["data-copy-command"], run: hook(HOOKS.clickCopyCommand) },
  { attrs: ["data-test-profile"], accept: known(HOOKS.isKnownTestProfile), run: hook(HOOKS.clickTestProfile) },
  { attrs: ["data-usage-profile", "data-usage-pack"], run: hook(HOOKS.clickUsageProfile) },
  { attrs: ["data-run-analysis"], run: runAnalysis },
  { attrs: ["data-open-feature"], accept: knownFeature, run: openFeature },
  { attrs: ["data-run-recommendation"], accept: known(HOOKS.isKnownUsageProfile), run: hook(HOOKS.clickRunRecommendation) },
  { attrs: ["data-old-portable-preset"], run: hook(HOOKS.clickOldPortablePreset) },
  { attrs: ["data-retry-benchmark-cpu"], run: hook(HOOKS.clickRetryBenchmarkCpu) },
  { attrs: ["data-post-install-chat", "data-post-install-arena", "data-keep-installed-model"], run: hook(HOOKS.clickPostInstall) },
  { attrs: ["data-upgrade-sim-target"], run: hook(HOOKS.clickUpgradeSimTarget) },
  { attrs: ["data-model-info"], run: hook(HOOKS.clickModelInfo) },
  { attrs: ["data-use-prompt-benchmark", "data-use-prompt-chat", "data-copy-prompt", "data-delete-prompt"], run: hook(HOOKS.clickSavedPrompt) },
  { attrs: ["data-chat-model", "data-chat-preset"], run: hook(HOOKS.clickChat) },
  { attrs: ["data-generate-torvane-report"], run: hook(HOOKS.clickGenerateReport) },
  { attrs: ["data-run-scan"], run: hook(HOOKS.scanMachine) },
  { attrs: ["data-copy-test-report", "data-focus-feedback"], run: hook(HOOKS.clickTestReport) },
  { attrs: ["data-install-model", "data-delete-model", "data-install-ollama"], run: hook(HOOKS.clickModelLifecycle) },
  { attrs: ["data-run-model"], run: hook(HOOKS.clickRunModel) },
  { attrs: ["data-benchmark-model"], run: hook(HOOKS.clickBenchmarkModel) },
  {
    find: proofCardButtonMatch,
    run: (match) => hooks.call(PROOF_CARD_BUTTONS[/** @type {keyof typeof PROOF_CARD_BUTTONS} */ (match.value)]),
  },
  { find: otherLinkMatch, run: guardOtherLink },
]);

// The clicked element, or the element holding the clicked text.
/** @param {Event} event @returns {Element | null} */
function eventElement(event) {
  const target = /** @type {Node | null} */ (event.target);
  return target instanceof Element ? target : target?.parentElement;
}

/** @param {MouseEvent} event */
export function handlePageClick(event) {
  const target = eventElement(event);
  if (!target) return;
  for (const rule of CLICK_RULES) {
    const match = rule.find ? rule.find(target) : findMatch(rule, target);
    if (!match) continue;
    const result = /** @type {{ catch?: unknown } | null | undefined} */ (rule.run(match, event));
    if (result && typeof result.catch === "function") {
      result.catch((/** @type {unknown} */ error) => setStatus(platform.errorText(error), "bad"));
    }
    return;
  }
}

// Middle clicks and other auxiliary clicks on links would open new views.
/** @param {MouseEvent} event */
function handleAuxClick(event) {
  const target = eventElement(event);
  const anchor = target?.closest("a[href]");
  if (anchor && !String(anchor.getAttribute("href")).startsWith("#")) event.preventDefault();
}

/** @param {Document} [doc] */
export function installPageClickHandler(doc = document) {
  doc.addEventListener("click", handlePageClick);
  doc.addEventListener("auxclick", handleAuxClick);
}
