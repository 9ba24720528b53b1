// Workspace navigation on the page: tabs, sections, modes, features and the
// prerequisite box. The rules live in workspace-rules.js; this module applies
// them to the DOM and keeps the shell's preferences in local storage.
import { STORAGE_KEYS, WORKSPACE_LAYOUT_VERSION, FEATURE_PULSE_MS, FEATURE_FOCUS_DELAY_MS } from "../core/constants.js";
import { WORKSPACE_FEATURES, WORKSPACE_SECTION_ALL, WORKSPACE_TAB_KEYS } from "./workspace-tables.js";
import {
  normalizeTabKey, tabInfo, modeForTab, tabForViewMode, prerequisiteText, showsPrerequisite,
  tabSections, normalizeSection, sectionMenuOptions, sectionStepState, sectionStepTarget,
  panelVisibility, restoreSectionState, restoreTab, tabKeyboardTarget, centredScrollLeft,
  defaultSectionState,
} from "./workspace-rules.js";
import { setStatus } from "./status.js";
import { state } from "../core/state.js";
import * as platform from "../platform/platform.js";

/** @typedef {import("../types/hooks").PageElements} PageElements */
/** @type {PageElements | null} */
let els = null;
let activeTab = "overview";
/** @type {{ handle: ReturnType<typeof platform.later> | null }} */
const pulseTimer = { handle: null };
export const workspaceSectionState = defaultSectionState();

/** @param {PageElements} elements */
export function installWorkspace(elements) {
  els = elements;
}

export function activeWorkspaceTab() {
  return activeTab;
}

function tabButtons() {
  return els.tabButtons || [];
}

/** @param {string} key */
function buttonForTab(key) {
  return tabButtons().find((button) => button.dataset.workspaceTabTarget === key) || null;
}

/** @returns {HTMLElement[]} */
function panels() {
  return els.workspaceContent ? [.../** @type {NodeListOf<HTMLElement>} */ (els.workspaceContent.querySelectorAll(":scope > article.panel"))] : [];
}

function storeSections() {
  platform.storageSet(STORAGE_KEYS.workspaceSections, JSON.stringify(workspaceSectionState));
  platform.storageSet(STORAGE_KEYS.workspaceLayoutVersion, WORKSPACE_LAYOUT_VERSION);
}

/** @param {unknown} key @param {{ persist?: boolean, focusContent?: boolean }} [options] @returns {string} */
export function setWorkspaceTab(key, { persist = true, focusContent = false } = {}) {
  const tab = normalizeTabKey(key);
  activeTab = tab;
  const info = tabInfo(tab);
  const shell = els.appShell;
  const essential = modeForTab(tab) === "essential";
  shell.classList.toggle("mode-essential", essential);
  shell.classList.toggle("mode-advanced", !essential);
  shell.dataset.workspaceTab = tab;
  if (els.workspaceTitle) els.workspaceTitle.textContent = info.title;
  if (els.workspaceSubtitle) els.workspaceSubtitle.textContent = info.subtitle;

  let activeButton = null;
  for (const button of tabButtons()) {
    const selected = button.dataset.workspaceTabTarget === tab;
    button.setAttribute("aria-selected", selected ? "true" : "false");
    button.tabIndex = selected ? 0 : -1;
    if (selected) activeButton = button;
  }
  if (activeButton && els.workspaceContent) {
    els.workspaceContent.setAttribute("aria-labelledby", activeButton.id);
  }
  platform.nextFrame(() => centreActiveTab(activeButton));

  rebuildSectionMenu(tab);
  setWorkspaceSection(tab, workspaceSectionState[tab], { persist: false });
  updateWorkspacePrerequisite();

  if (persist) {
    platform.storageSet(STORAGE_KEYS.workspaceTab, tab);
    platform.storageSet(STORAGE_KEYS.uiMode, modeForTab(tab));
  }
  if (focusContent) {
    platform.nextFrame(() => {
      const region = els.workspaceRegion;
      if (!region) return;
      const top = region.getBoundingClientRect().top + window.scrollY - 8;
      window.scrollTo({ top: Math.max(0, top), behavior: "auto" });
    });
  }
  return tab;
}

/** @param {HTMLElement | null} button */
function centreActiveTab(button) {
  const strip = els.workspaceTabs;
  if (!button || !strip || strip.scrollWidth <= strip.clientWidth) return;
  strip.scrollTo({ left: centredScrollLeft(button.offsetLeft, strip.clientWidth, button.offsetWidth), behavior: "auto" });
}

/** @param {string} tab */
function rebuildSectionMenu(tab) {
  const select = /** @type {HTMLSelectElement | undefined} */ (els.workspaceSectionSelect);
  if (!select) return;
  select.replaceChildren(...sectionMenuOptions(tab).map(({ value, label }) => {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = label;
    return option;
  }));
  select.value = normalizeSection(tab, workspaceSectionState[tab]);
}

/**
 * @param {unknown} key @param {unknown} selector
 * @param {{ persist?: boolean, focusContent?: boolean, block?: ScrollLogicalPosition }} [options]
 * @returns {HTMLElement | undefined}
 */
export function setWorkspaceSection(key, selector, { persist = true, focusContent = false, block = "start" } = {}) {
  const tab = normalizeTabKey(key);
  const selection = normalizeSection(tab, selector);
  workspaceSectionState[tab] = selection;
  if (tab === activeTab) {
    const select = /** @type {HTMLSelectElement | undefined} */ (els.workspaceSectionSelect);
    if (select) select.value = selection;
    els.appShell.dataset.workspaceSection = selection === WORKSPACE_SECTION_ALL ? "all" : selection;
  }

  /** @type {HTMLElement | null} */
  let firstVisible = null;
  if (tab === activeTab) {
    for (const panel of panels()) {
      const matches = selection !== WORKSPACE_SECTION_ALL && panel.matches(selection);
      const { visible, sectionHidden } = panelVisibility(panel.dataset.workspace, matches, tab, selection);
      panel.classList.toggle("workspace-section-hidden", sectionHidden);
      panel.setAttribute("aria-hidden", visible ? "false" : "true");
      panel.inert = !visible;
      if (visible && !firstVisible) firstVisible = panel;
    }
    const steps = sectionStepState(tab, selection);
    applyStep(els.workspaceSectionPrevBtn, steps.prev);
    applyStep(els.workspaceSectionNextBtn, steps.next);
  }

  if (persist) storeSections();
  if (focusContent && firstVisible) {
    platform.nextFrame(() => firstVisible.scrollIntoView({ behavior: "smooth", block }));
  }
  return firstVisible || undefined;
}

/** @param {HTMLElement | undefined} element @param {{ disabled: boolean, title: string }} step */
function applyStep(element, step) {
  const button = /** @type {HTMLButtonElement | undefined} */ (element);
  if (!button) return;
  button.disabled = step.disabled;
  button.title = step.title;
}

/** @param {number} delta */
function stepSection(delta) {
  const target = sectionStepTarget(activeTab, workspaceSectionState[activeTab], delta);
  if (target) setWorkspaceSection(activeTab, target, { focusContent: true });
}

/** @param {unknown} key @param {HTMLElement | null} element @param {ScrollLogicalPosition} [block] @returns {HTMLElement | null} */
export function revealWorkspacePanel(key, element, block = "center") {
  const tab = setWorkspaceTab(key);
  const panel = element && element.closest ? /** @type {HTMLElement | null} */ (element.closest("article.panel")) || element : null;
  const match = panel ? tabSections(tab).find((s) => panel.matches(s.selector)) : null;
  setWorkspaceSection(tab, match ? match.selector : workspaceSectionState[tab], { persist: true });
  if (panel) platform.nextFrame(() => panel.scrollIntoView({ behavior: "smooth", block }));
  return panel;
}

/** @param {unknown} featureKey @returns {boolean} */
export function revealWorkspaceFeature(featureKey) {
  const feature = typeof featureKey === "string" && Object.prototype.hasOwnProperty.call(WORKSPACE_FEATURES, featureKey)
    ? WORKSPACE_FEATURES[featureKey] : null;
  if (!feature || !els.workspaceContent) return false;
  const panel = /** @type {HTMLElement | null} */ (els.workspaceContent.querySelector(feature.panel));
  if (!panel) return false;

  setWorkspaceTab(feature.tab);
  setWorkspaceSection(feature.tab, feature.panel, { persist: true });

  const target = /** @type {HTMLElement} */ ((feature.target && panel.querySelector(feature.target)) || panel);
  if (!target.hasAttribute("tabindex")) target.tabIndex = -1;
  for (const pulsing of document.querySelectorAll(".feature-focus-pulse")) pulsing.classList.remove("feature-focus-pulse");
  target.classList.add("feature-focus-pulse");

  platform.nextFrame(() => {
    target.scrollIntoView({ behavior: "smooth", block: "center" });
    platform.later(() => {
      const control = /** @type {HTMLButtonElement | null} */ (feature.focus ? panel.querySelector(feature.focus) : null);
      const focusable = control && !control.disabled ? control : target;
      focusable.focus({ preventScroll: true });
    }, FEATURE_FOCUS_DELAY_MS);
  });
  if (pulseTimer.handle !== null) platform.cancelLater(pulseTimer.handle);
  pulseTimer.handle = platform.later(() => {
    pulseTimer.handle = null;
    target.classList.remove("feature-focus-pulse");
  }, FEATURE_PULSE_MS);

  setStatus(`${feature.label} ouverte`, "ok");
  return true;
}

/** @param {unknown} mode @returns {string} */
export function setViewMode(mode) {
  return setWorkspaceTab(tabForViewMode(mode));
}

export function updateWorkspacePrerequisite() {
  const box = els.workspacePrerequisite;
  if (!box) return;
  const show = showsPrerequisite(activeTab, Boolean(state.scan));
  box.hidden = !show;
  if (show && els.workspacePrerequisiteText) els.workspacePrerequisiteText.textContent = prerequisiteText(activeTab);
}

export function restoreWorkspaceSections() {
  const { sections, rewrite } = restoreSectionState(
    platform.storageGet(STORAGE_KEYS.workspaceSections),
    platform.storageGet(STORAGE_KEYS.workspaceLayoutVersion),
  );
  Object.assign(workspaceSectionState, sections);
  if (rewrite) storeSections();
}

export function restoreWorkspaceTab() {
  const tab = restoreTab(platform.storageGet(STORAGE_KEYS.workspaceTab), platform.storageGet(STORAGE_KEYS.uiMode));
  return setWorkspaceTab(tab, { persist: false });
}

export function wireWorkspaceNavigation() {
  for (const button of tabButtons()) {
    button.addEventListener("click", () => setWorkspaceTab(button.dataset.workspaceTabTarget, { focusContent: true }));
    button.addEventListener("keydown", (event) => {
      const buttons = tabButtons();
      const index = tabKeyboardTarget(buttons.indexOf(button), event.key, buttons.length);
      if (index === null) return;
      event.preventDefault();
      const next = buttons[index];
      setWorkspaceTab(next.dataset.workspaceTabTarget || WORKSPACE_TAB_KEYS[index], { focusContent: true });
      next.focus();
    });
  }
  els.workspaceSectionSelect?.addEventListener("change", (event) => {
    setWorkspaceSection(activeTab, /** @type {HTMLSelectElement} */ (event.target).value, { focusContent: true });
  });
  els.workspaceSectionPrevBtn?.addEventListener("click", () => stepSection(-1));
  els.workspaceSectionNextBtn?.addEventListener("click", () => stepSection(1));
}
