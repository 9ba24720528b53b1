// Keeps every panel badge's tone and the Brightfold execution summary in step
// with the texts shown. A mutation observer on the content grid recomputes at
// most once per animation frame. Only changed values are written: the tone is
// an attribute (not observed) and the summary text is rewritten only when it
// differs, so the observer's own writes never schedule another pass.
import { panelStatusTone, brightfoldExecutionSummary, BRIGHTFOLD_STEP_BADGE_IDS } from "./badge-rules.js";
import * as platform from "../platform/platform.js";

let scheduled = false;
/** @type {MutationObserver | null} */
let observer = null;

/** @param {ParentNode} root */
export function refreshPanelBadgeTones(root) {
  for (const badge of root.querySelectorAll(".panel-title > span")) {
    const tone = panelStatusTone(badge.textContent);
    if (badge.getAttribute("data-status-tone") !== tone) badge.setAttribute("data-status-tone", tone);
  }
}

/** @param {Document} [doc] */
export function syncBrightfoldExecutionSummary(doc = document) {
  const summary = doc.getElementById("brightfoldExecutionSummary");
  if (!summary) return;
  const texts = BRIGHTFOLD_STEP_BADGE_IDS.map((id) => doc.getElementById(id)?.textContent || "");
  const { text, tone } = brightfoldExecutionSummary(texts);
  if (summary.textContent !== text) summary.textContent = text;
  if (summary.getAttribute("data-status-tone") !== tone) summary.setAttribute("data-status-tone", tone);
}

/** @param {HTMLElement | null} content */
export function installPanelBadgeObserver(content) {
  if (!content || observer) return;
  const pass = () => {
    scheduled = false;
    refreshPanelBadgeTones(content);
    syncBrightfoldExecutionSummary(content.ownerDocument);
    // Records caused by this pass's own writes are dropped here.
    observer.takeRecords();
  };
  observer = new MutationObserver(() => {
    if (scheduled) return;
    scheduled = true;
    platform.nextFrame(pass);
  });
  observer.observe(content, { childList: true, characterData: true, subtree: true });
  pass();
}
