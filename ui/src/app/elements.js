// The element map of the page: every element with an id, plus the few the
// shell finds by selector.
/**
 * @param {Document} [doc]
 * @returns {import("../types/hooks").PageElements}
 */
export function buildElementMap(doc = document) {
  const els = /** @type {import("../types/hooks").PageElements} */ ({});
  for (const element of doc.querySelectorAll("[id]")) {
    if (!(element.id in els)) els[element.id] = /** @type {HTMLElement} */ (element);
  }
  /** @param {string} selector */
  const pick = (selector) => /** @type {HTMLElement | null} */ (doc.querySelector(selector));
  els.workspaceNav = pick(".workspace-nav");
  els.workspaceRegion = pick(".workspace-region");
  els.workspaceTabs = pick(".workspace-tabs");
  els.tabButtons = [.../** @type {NodeListOf<HTMLElement>} */ (doc.querySelectorAll(".workspace-nav [role='tab'][data-workspace-tab-target]"))];
  els.readinessPanel = pick(".readiness-panel");
  els.benchmarkPanel = pick(".benchmark-panel");
  els.quillmarkPanel = pick(".quillmark-panel");
  els.chatPanel = pick(".chat-panel");
  return els;
}
