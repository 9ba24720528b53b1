// Start-up of the page, in order: globals and bridge, element map, wiring,
// workspace restore, badge observer, panel rendering from local state,
// account, background refreshes, application metadata.
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { CAPABILITY_BRIDGE_REFRESH_MS, ACTION_LANE_REFRESH_MS } from "../core/constants.js";
import * as platform from "../platform/platform.js";
import { readScriptGlobals } from "../bridge/script-globals.js";
import { buildElementMap } from "./elements.js";
import { STARTUP_RENDER_HOOKS, WIRE_HOOK_PREFIX, HOOKS } from "./hook-names.js";
import { installPageClickHandler } from "./click-handler.js";
import { installStatusLine } from "../shell/status.js";
import {
  installWorkspace, wireWorkspaceNavigation, restoreWorkspaceSections, restoreWorkspaceTab,
  revealWorkspaceFeature,
} from "../shell/workspace.js";
import { installPanelBadgeObserver } from "../shell/badges.js";
import { installOperationMonitor, revealOperationConsole, operation } from "../operation/monitor.js";

/**
 * What start-up keeps for the panels: the element map, the helper scripts'
 * globals, the GPU placement panel and the background tasks.
 * @type {{
 *   els: import("../types/hooks").PageElements | null,
 *   globals: ReturnType<typeof readScriptGlobals> | null,
 *   gpuDiagnostic: ReturnType<NonNullable<typeof globalThis.__VELTRANO_GPU_DIAGNOSTIC__>["create"]> | null,
 *   timers: Array<ReturnType<typeof platform.repeatingTask>>,
 * }}
 */
export const page = {
  els: null,
  globals: null,
  gpuDiagnostic: null,
  timers: [],
};

/** @param {Array<{ name: string, error: unknown }>} errors */
function reportHookErrors(errors) {
  for (const { name, error } of errors) {
    // A panel that fails to draw must not stop the others.
    console.error(`${name}: ${platform.errorText(error)}`);
  }
}

/** @param {import("../types/hooks").PageElements} els */
function wireShellControls(els) {
  wireWorkspaceNavigation();
  // The primary action reads its command from the button it is given; the
  // button is passed explicitly so that it stays readable after an await.
  for (const id of ["prepareBtn", "essentialAnalyzeBtn", "essentialTestBtn"]) {
    els[id]?.addEventListener("click", (event) => hooks.call(HOOKS.handlePrimaryAction, {
      currentTarget: event.currentTarget, target: event.target, originalEvent: event,
    }));
  }
  els.essentialProofBtn?.addEventListener("click", () => revealWorkspaceFeature("readiness"));
  els.operationJumpBtn?.addEventListener("click", () => revealOperationConsole());
  for (const id of ["cancelOperationBtn", "cancelOperationPanelBtn"]) {
    els[id]?.addEventListener("click", (event) => {
      const model = /** @type {HTMLElement} */ (event.currentTarget).dataset.cancelInstallModel || operation.activeInstallModel;
      hooks.call(HOOKS.cancelActiveInstall, model);
    });
  }
}

function startBackgroundWork() {
  const silent = { silent: true };
  reportHookErrors(hooks.callEach([
    HOOKS.loadImageModelCatalog,
    HOOKS.refreshBrightfoldVault,
    HOOKS.refreshBrightfoldSandbox,
    HOOKS.refreshEvidenceLedger,
    HOOKS.refreshLocalCapabilityBridgeStatus,
    HOOKS.refreshLocalActionLaneStatus,
    HOOKS.refreshBenchmarkContributionStatus,
    HOOKS.startSorvelBenchmarkArchive,
  ], silent));
  if (hooks.call(HOOKS.hasStoredStackRuns)) reportHookErrors(hooks.callEach([HOOKS.compileStackScoreboard], silent));

  const bridgeTask = platform.repeatingTask(async () => {
    if (hooks.call(HOOKS.localCapabilityBridgeKnown)) await hooks.call(HOOKS.refreshLocalCapabilityBridgeStatus, silent);
  }, CAPABILITY_BRIDGE_REFRESH_MS);
  const laneTask = platform.repeatingTask(async () => {
    if (hooks.call(HOOKS.localActionLaneKnown)) await hooks.call(HOOKS.refreshLocalActionLaneStatus, silent);
  }, ACTION_LANE_REFRESH_MS);
  bridgeTask.start();
  laneTask.start();
  page.timers.push(bridgeTask, laneTask);

  let unloaded = false;
  platform.onPageHide(() => {
    if (unloaded) return;
    unloaded = true;
    for (const task of page.timers) task.stop();
    hooks.callEach([HOOKS.stopStackTimer, HOOKS.stopImageDownloadPolling]);
    platform.invoke("stop_local_capability_bridge", {}).catch(() => {});
    platform.invoke("stop_local_action_lane", {}).catch(() => {});
  });
}

async function loadApplicationMetadata() {
  try {
    await hooks.call(HOOKS.loadAppBuildInfo);
  } catch (error) {
    rethrowUnknownHook(error);
    // The build information has its own fallback.
  }
  try {
    await hooks.call(HOOKS.loadDesktopManifest);
  } catch (error) {
    rethrowUnknownHook(error);
    // The manifest has its own fallback.
  }
}

/** @param {import("../platform/platform.js").PageScope} globalScope */
export function startPage(globalScope) {
  // 1. Bridge handles, script globals, GPU diagnostic module, element map.
  platform.installPlatform(globalScope);
  page.globals = readScriptGlobals(globalScope);
  if (page.globals.gpuDiagnostic && typeof page.globals.gpuDiagnostic.create === "function") {
    page.gpuDiagnostic = page.globals.gpuDiagnostic.create(
      platform.invokeHandle(),
      () => hooks.call(HOOKS.invalidateCapabilityPassport),
    );
  }
  const els = buildElementMap(globalScope.document);
  page.els = els;
  installStatusLine(els.statusText);
  installWorkspace(els);
  installOperationMonitor(els);

  // 2. Controls and the page-wide click handler.
  wireShellControls(els);
  reportHookErrors(hooks.callEach(hooks.names().filter((name) => name.startsWith(WIRE_HOOK_PREFIX)), els));
  installPageClickHandler(globalScope.document);

  // 3. Workspace sections, then tab.
  restoreWorkspaceSections();
  restoreWorkspaceTab();

  // 4. Stored stack runs and the default stack preset.
  reportHookErrors(hooks.callEach([HOOKS.restoreBrightfoldStack]));

  // 5. Badge tones.
  installPanelBadgeObserver(els.workspaceContent);

  // 6. Panels from local state, then the primary action.
  reportHookErrors(hooks.callEach(STARTUP_RENDER_HOOKS));

  // 7. Account state.
  reportHookErrors(hooks.callEach([HOOKS.refreshAccountState]));

  // 8 / 9. Background work with the bridge; the demo image catalogue without.
  if (platform.hasBridge()) startBackgroundWork();
  else reportHookErrors(hooks.callEach([HOOKS.loadImageModelCatalog], { silent: true }));

  // 10. Build information, then the desktop manifest.
  return loadApplicationMetadata();
}
