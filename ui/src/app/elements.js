// The element map of the page: every element with an id, plus the few the
// shell finds by selector.
export function buildElementMap(doc = document) {
  const els = {};
  for (const element of doc.querySelectorAll("[id]")) {
    if (!(element.id in els)) els[element.id] = element;
  }
  els.workspaceNav = doc.querySelector(".workspace-nav");
  els.workspaceRegion = doc.querySelector(".workspace-region");
  els.workspaceTabs = doc.querySelector(".workspace-tabs");
  els.tabButtons = [...doc.querySelectorAll(".workspace-nav [role='tab'][data-workspace-tab-target]")];
  els.readinessPanel = doc.querySelector(".readiness-panel");
  els.benchmarkPanel = doc.querySelector(".benchmark-panel");
  els.quillmarkPanel = doc.querySelector(".quillmark-panel");
  els.chatPanel = doc.querySelector(".chat-panel");
  return els;
}
