// Pure navigation rules of the workspaces: which tab, which section, which
// panels, which step buttons. No DOM here; the controller applies the results.
import {
  WORKSPACE_TABS, WORKSPACE_TAB_KEYS, WORKSPACE_SECTIONS, WORKSPACE_SECTION_ALL,
  ALL_SECTIONS_LABEL, DEFAULT_PREREQUISITE_TEXT,
} from "./workspace-tables.js";
import { WORKSPACE_LAYOUT_VERSION } from "../core/constants.js";

/** @typedef {import("./workspace-tables.js").WorkspaceSection} WorkspaceSection */

/** @param {unknown} key @returns {string} */
export function normalizeTabKey(key) {
  return typeof key === "string" && WORKSPACE_TAB_KEYS.includes(key) ? key : "overview";
}

/** @param {unknown} key */
export function tabInfo(key) {
  const normalized = normalizeTabKey(key);
  return WORKSPACE_TABS.find((tab) => tab.key === normalized);
}

// The essential mode is exactly the overview; every other tab is advanced.
/** @param {unknown} key @returns {"essential" | "advanced"} */
export function modeForTab(key) {
  return normalizeTabKey(key) === "overview" ? "essential" : "advanced";
}

// Stored preferences of earlier versions named a mode instead of a tab.
/** @param {unknown} mode @returns {string} */
export function tabForViewMode(mode) {
  return mode === "advanced" ? "models" : "overview";
}

/** @param {unknown} key @returns {string} */
export function prerequisiteText(key) {
  const tab = tabInfo(key);
  return tab.prerequisite || DEFAULT_PREREQUISITE_TEXT;
}

/** @param {unknown} key @param {unknown} hasScan @returns {boolean} */
export function showsPrerequisite(key, hasScan) {
  return normalizeTabKey(key) !== "overview" && !hasScan;
}

/** @param {unknown} key @returns {readonly WorkspaceSection[]} */
export function tabSections(key) {
  return WORKSPACE_SECTIONS[normalizeTabKey(key)] || [];
}

/** @param {unknown} key @returns {string} */
export function defaultSection(key) {
  const tab = normalizeTabKey(key);
  if (tab === "overview") return WORKSPACE_SECTION_ALL;
  const sections = tabSections(tab);
  return sections.length ? sections[0].selector : WORKSPACE_SECTION_ALL;
}

/** @param {unknown} key @param {unknown} selector @returns {boolean} */
export function isKnownSection(key, selector) {
  return selector === WORKSPACE_SECTION_ALL || tabSections(key).some((s) => s.selector === selector);
}

/** @param {unknown} key @param {unknown} selector @returns {string} */
export function normalizeSection(key, selector) {
  return isKnownSection(key, selector) ? /** @type {string} */ (selector) : defaultSection(key);
}

/** @param {unknown} key @returns {Array<{ value: string, label: string }>} */
export function sectionMenuOptions(key) {
  const sections = tabSections(key);
  const options = sections.map((s) => ({ value: s.selector, label: s.label }));
  if (sections.length > 1) options.push({ value: WORKSPACE_SECTION_ALL, label: ALL_SECTIONS_LABEL });
  return options;
}

// State of the previous / next buttons for a selection: disabled on "all"
// and at the ends; the tooltip names the neighbouring section when there is one.
/** @param {unknown} key @param {unknown} selection */
export function sectionStepState(key, selection) {
  const sections = tabSections(key);
  const index = selection === WORKSPACE_SECTION_ALL ? -1 : sections.findIndex((s) => s.selector === selection);
  const previous = index > 0 ? sections[index - 1] : null;
  const following = index >= 0 && index < sections.length - 1 ? sections[index + 1] : null;
  return {
    prev: { disabled: !previous, title: previous ? `Afficher ${previous.label}` : "Première section" },
    next: { disabled: !following, title: following ? `Afficher ${following.label}` : "Dernière section" },
  };
}

// The section one step away, or null when nothing would change.
/** @param {unknown} key @param {unknown} selection @param {number} delta @returns {string | null} */
export function sectionStepTarget(key, selection, delta) {
  if (selection === WORKSPACE_SECTION_ALL) return null;
  const sections = tabSections(key);
  const index = sections.findIndex((s) => s.selector === selection);
  if (index < 0) return null;
  const target = Math.min(sections.length - 1, Math.max(0, index + delta));
  return target === index ? null : sections[target].selector;
}

// One panel's place in the active tab and section.
/**
 * @param {unknown} workspaceAttr @param {boolean} matchesSelection @param {string} key @param {unknown} selection
 * @returns {{ belongs: boolean, visible: boolean, sectionHidden: boolean }}
 */
export function panelVisibility(workspaceAttr, matchesSelection, key, selection) {
  const tabs = String(workspaceAttr || "").split(/\s+/).filter(Boolean);
  const belongs = tabs.includes(key);
  const visible = belongs && (selection === WORKSPACE_SECTION_ALL || matchesSelection);
  return { belongs, visible, sectionHidden: belongs && !visible };
}

/** @param {unknown} value @returns {value is { [key: string]: unknown }} */
function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    && Object.getPrototypeOf(value) === Object.prototype;
}

/** @param {unknown} text @returns {{ [key: string]: unknown } | null} */
function parseJsonObject(text) {
  if (typeof text !== "string" || text === "") return null;
  try {
    const parsed = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** @returns {Record<string, string>} */
export function defaultSectionState() {
  /** @type {Record<string, string>} */
  const sections = {};
  for (const key of WORKSPACE_TAB_KEYS) sections[key] = defaultSection(key);
  return sections;
}

// Restores the per-tab section map from its stored JSON text. A map written
// under another layout version is replaced by the defaults and must be written
// back (rewrite true).
/** @param {unknown} storedText @param {unknown} storedVersion @returns {{ sections: Record<string, string>, rewrite: boolean }} */
export function restoreSectionState(storedText, storedVersion) {
  const sections = defaultSectionState();
  if (storedVersion !== WORKSPACE_LAYOUT_VERSION) return { sections, rewrite: true };
  const stored = parseJsonObject(storedText);
  if (stored) {
    for (const key of WORKSPACE_TAB_KEYS) {
      const value = Object.prototype.hasOwnProperty.call(stored, key) ? stored[key] : undefined;
      if (typeof value === "string" && isKnownSection(key, value)) sections[key] = value;
    }
  }
  return { sections, rewrite: false };
}

/** @param {unknown} storedTab @param {unknown} storedMode @returns {string} */
export function restoreTab(storedTab, storedMode) {
  if (typeof storedTab === "string" && WORKSPACE_TAB_KEYS.includes(storedTab)) return storedTab;
  return storedMode === "advanced" ? "models" : "overview";
}

// Arrow keys wrap around; Home and End jump to the ends; other keys: null.
/** @param {number} index @param {string} key @param {number} [count] @returns {number | null} */
export function tabKeyboardTarget(index, key, count = WORKSPACE_TAB_KEYS.length) {
  if (count <= 0) return null;
  switch (key) {
    case "ArrowRight": return (index + 1 + count) % count;
    case "ArrowLeft": return (index - 1 + count) % count;
    case "Home": return 0;
    case "End": return count - 1;
    default: return null;
  }
}

// Horizontal scroll that centres the active tab button in an overflowing strip.
/** @param {number} buttonOffset @param {number} stripWidth @param {number} buttonWidth @returns {number} */
export function centredScrollLeft(buttonOffset, stripWidth, buttonWidth) {
  return Math.max(0, buttonOffset - (stripWidth - buttonWidth) / 2);
}
