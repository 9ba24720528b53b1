// Small readers of the page's state used by the page tests.

// The commands the page calls at start-up and when it is left, answered
// plainly (for a scripted bridge): build information, the desktop manifest,
// and the stop of the two loopback servers.
export const START_COMMANDS = Object.freeze({
  get_app_build_info: { result: { app_version: "0.1.2" } },
  fetch_desktop_manifest: { result: { ok: true } },
  stop_local_capability_bridge: { result: null },
  stop_local_action_lane: { result: null },
});

// Stops the page's installed clock (page.clock.install) a minute ahead of the
// page's present: from then on its time moves only when the test says so.
// The installed clock runs with the machine until paused, so a target just
// ahead of the present could already be past on a loaded machine.
export async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
}

// The status line once an analysis has finished and the primary action is redrawn.
export const READY = "Analyse prête : matériel et modèles détectés";

// Waits until the status line reads `expected` exactly.
export const waitStatus = (page, expected) => page.waitForFunction((t) => document.getElementById("statusText").textContent === t, expected);

export const visiblePanels = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#workspaceContent > article.panel")]
    .filter((panel) => getComputedStyle(panel).display !== "none")
    .map((panel) => [...panel.classList].find((c) => c !== "panel" && c !== "advanced-panel")));

export const shellState = (page) => page.evaluate(() => {
  const shell = document.getElementById("appShell");
  const select = document.getElementById("workspaceSectionSelect");
  const prev = document.getElementById("workspaceSectionPrevBtn");
  const next = document.getElementById("workspaceSectionNextBtn");
  const box = document.getElementById("workspacePrerequisite");
  return {
    tab: shell.dataset.workspaceTab,
    section: shell.dataset.workspaceSection,
    className: shell.className,
    title: document.getElementById("workspaceTitle").textContent,
    subtitle: document.getElementById("workspaceSubtitle").textContent,
    selected: [...document.querySelectorAll(".workspace-nav [role=tab][aria-selected=true]")].map((b) => b.id),
    tabIndexes: [...document.querySelectorAll(".workspace-nav [role=tab]")].map((b) => b.tabIndex),
    labelledBy: document.getElementById("workspaceContent").getAttribute("aria-labelledby"),
    options: [...select.options].map((o) => [o.value, o.textContent]),
    selectValue: select.value,
    prev: [prev.disabled, prev.title],
    next: [next.disabled, next.title],
    prerequisite: box.hidden ? null : document.getElementById("workspacePrerequisiteText").textContent,
    status: [document.getElementById("statusText").textContent, document.getElementById("statusText").className],
  };
});

export const storage = (page) => page.evaluate(() => Object.fromEntries(
  Object.keys(localStorage).sort().map((key) => [key, localStorage.getItem(key)])));

export const displayed = (page, selector) => page.evaluate((sel) => {
  const element = document.querySelector(sel);
  return Boolean(element) && getComputedStyle(element).display !== "none";
}, selector);

export const nextFrames = (page, count = 2) => page.evaluate((n) => new Promise((resolve) => {
  const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
  step(n);
}), count);

// Adds markup inside a panel, the way a panel built later would render it.
export const injectInto = (page, selector, html) => page.evaluate(([sel, markup]) => {
  document.querySelector(sel).insertAdjacentHTML("beforeend", markup);
}, [selector, html]);
