// The release strip and the header's manifest line on the page: which build
// runs, what the website publishes, whether a signed newer release exists;
// the one-click self-test and the beta report. The facts are pure (proof.js,
// self-test.js); this module writes the DOM and calls the native side.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoDesktopManifest, demoContentSignals, demoDesktopUpdates } from "../bridge/demo-data.js";
import { compatibilityRecord, recordScore, extractModels, recordUpgrades, recordBuyingGuides, upgradeText } from "../verdict/record.js";
import { formatGb } from "../models/format.js";
import { ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { releaseProof as buildReleaseProof, releaseFallbackView, releaseView, currentDesktopPlatform } from "./proof.js";
import { runSelfTestChecks, selfTestRowsHtml, betaReportMarkdown } from "./self-test.js";
import { text, obj, objectOrNull } from "../core/values.js";

/** @type {import("../types/release").ReleaseState} */
const initial = { release: undefined };
const state = /** @type {typeof pageState & typeof initial} */ (Object.assign(pageState, initial));

export const MANIFEST_UNAVAILABLE_TEXT = "Manifeste desktop indisponible - mode local utilisable.";
const BUILD_FALLBACK = Object.freeze({ app_version: "0.1.1", channel: "beta", build_id: "unknown-build", source_commit: "", target_os: "", target_arch: "" });

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id @param {unknown} value */
const setText = (id, value) => { const e = el(id); if (e) e.textContent = String(value ?? ""); };
/** @param {string} id @param {unknown} disabled */
const setDisabled = (id, disabled) => { const e = /** @type {HTMLButtonElement | null} */ (el(id)); if (e) e.disabled = Boolean(disabled); };

/** @returns {import("./proof.js").NavigatorInfo} */
function navigatorInfo() {
  // userAgentData is not in every engine (nor in the DOM types).
  const nav = /** @type {(Navigator & { userAgentData?: { architecture?: string } }) | null} */ (typeof navigator !== "undefined" ? navigator : null);
  return nav ? { userAgent: nav.userAgent, platform: nav.platform, architecture: nav.userAgentData?.architecture } : null;
}

/** @returns {string} */
export function currentPlatform() {
  return currentDesktopPlatform(state.appBuildInfo, state.scan, navigatorInfo());
}

/** @returns {import("../types/release").ReleaseProof} */
export function releaseProof() {
  return buildReleaseProof({
    build: state.appBuildInfo, manifest: state.desktopManifest, release: state.release || null, platform: currentPlatform(),
  });
}

/** @returns {Promise<import("../types/release").AppBuildInfo>} */
export async function loadAppBuildInfo() {
  /** @type {unknown} */
  let info = null;
  try {
    info = await platform.invoke("get_app_build_info", {});
  } catch {
    info = null;
  }
  const read = obj(info);
  /** @type {import("../types/release").AppBuildInfo} */
  const build = info && typeof info === "object"
    ? {
      app_version: text(read.app_version),
      channel: text(read.channel),
      build_id: text(read.build_id),
      source_commit: text(read.source_commit),
      target_os: text(read.target_os),
      target_arch: text(read.target_arch),
    }
    : { ...BUILD_FALLBACK };
  state.appBuildInfo = build;
  return build;
}

// The header line: build version, test candidate, catalogue, signals and the
// enabled account features.
/**
 * @param {unknown} buildValue the running build's identity
 * @param {unknown} manifestValue the desktop manifest
 * @returns {string}
 */
export function manifestLine(buildValue, manifestValue) {
  const build = obj(buildValue);
  const manifest = obj(manifestValue);
  const features = obj(manifest.features);
  const enabled = [["sync_machine", "sync"], ["share_report", "rapport"], ["lorekiln_export", "Lorekiln"], ["obsidian_vault_export", "Obsidian"]]
    .filter(([key]) => features[key] === true).map(([, label]) => label);
  return [
    `Application ${text(build.app_version) || text(manifest.current_version) || "0.1.0"}`,
    text(build.channel) === "rc" ? "candidat de test" : "",
    manifest.catalog_version ? `catalogue ${manifest.catalog_version}` : "",
    manifest.content_signals_version ? `signaux ${manifest.content_signals_version}` : "",
    enabled.join(" + "),
  ].filter(Boolean).join(" - ");
}

/** @param {import("../types/release").ReleaseStripView} view */
function showStrip(view) {
  setText("releaseTitle", view.title);
  setText("releaseText", view.text);
  const link = el("releaseDownloadBtn");
  if (!link) return;
  link.setAttribute("href", view.link.href);
  link.setAttribute("data-open-url", view.link.href);
  link.textContent = view.link.label;
  if (view.link.download) link.setAttribute("download", view.link.download);
  else link.removeAttribute("download");
}

export function renderReleaseFallback(manifest = state.desktopManifest) {
  showStrip(releaseFallbackView(state.appBuildInfo, manifest));
}

export function renderReleaseMetadata(release = state.release) {
  showStrip(releaseView(state.appBuildInfo, state.desktopManifest, release, currentPlatform()));
}

export function renderDesktopManifest() {
  setText("desktopManifestText", manifestLine(state.appBuildInfo, state.desktopManifest));
  try { hooks.call(HOOKS.renderCatalogStatus); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
  renderReleaseFallback();
}

export async function loadContentSignals() {
  try {
    const signals = await callOrDemo("fetch_content_signals", {}, demoContentSignals);
    state.contentSignals = signals && obj(signals).ok === true ? signals : null;
  } catch {
    state.contentSignals = null;
  }
  return state.contentSignals;
}

// Without the native side the page reads the public feed itself.
/**
 * @param {string} url
 * @returns {Promise<unknown>}
 */
async function fetchReleaseFeed(url) {
  const answer = await fetch(url, { cache: "no-store" });
  if (!answer.ok) return null;
  return answer.json();
}

export async function loadReleaseMetadata() {
  const manifest = state.desktopManifest;
  const feedUrl = text(obj(manifest).release_feed_url);
  if (!feedUrl) {
    renderReleaseFallback(manifest);
    return null;
  }
  setText("releaseTitle", "Vérification de la release...");
  setText("releaseText", feedUrl);
  try {
    state.release = platform.hasBridge()
      ? await platform.invoke("fetch_release_metadata", {})
      : await fetchReleaseFeed(feedUrl);
    renderReleaseMetadata();
  } catch {
    state.release = null;
    renderReleaseFallback(manifest);
    setText("releaseText", "Vérification en ligne indisponible. La page téléchargement reste accessible.");
  }
  return state.release;
}

export async function loadDesktopManifest() {
  let answer;
  try {
    answer = await callOrDemo("fetch_desktop_manifest", {}, demoDesktopManifest);
  } catch {
    // Nothing was read: the strip falls back on the built-in manifest, but
    // the panels do not show its placeholder catalogue texts as if loaded.
    state.desktopManifest = null;
    setText("desktopManifestText", MANIFEST_UNAVAILABLE_TEXT);
    renderReleaseFallback(demoDesktopManifest());
    return false;
  }
  state.desktopManifest = objectOrNull(answer)?.ok === true ? objectOrNull(answer) : demoDesktopManifest();
  renderDesktopManifest();
  await loadContentSignals();
  try { hooks.call(HOOKS.renderCatalogStatus); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
  await loadReleaseMetadata();
  return true;
}

async function refreshRelease() {
  setDisabled("releaseRefreshBtn", true);
  try {
    await loadReleaseMetadata();
  } finally {
    setDisabled("releaseRefreshBtn", false);
  }
}

export async function runBetaSelfTest() {
  const box = el("selfTestResult");
  setDisabled("selfTestBtn", true);
  if (box) {
    box.className = "self-test-result";
    box.textContent = "Auto-test app en cours...";
  }
  setStatus("Auto-test app...");
  try {
    const checks = await runSelfTestChecks({
      invoke: (name) => callOrDemo(name, {}, /** @type {{ [name: string]: () => unknown }} */ ({
        fetch_desktop_manifest: demoDesktopManifest,
        get_desktop_auth: () => null,
        fetch_desktop_updates_with_token: demoDesktopUpdates,
        fetch_release_metadata: () => { throw "Application native requise."; },
      })[name]),
      scan: state.scan,
    });
    if (objectOrNull(checks.manifest)?.ok === true) state.desktopManifest = objectOrNull(checks.manifest);
    if (checks.release !== undefined) state.release = checks.release;
    if (checks.release && obj(checks.release).ok === true) renderReleaseMetadata();
    if (checks.error !== null) {
      if (box) {
        box.className = "self-test-result bad";
        box.textContent = checks.error;
      }
      setStatus(checks.error, "bad");
    } else {
      if (box) {
        box.className = `self-test-result ${checks.ok ? "ok" : "bad"}`;
        box.innerHTML = selfTestRowsHtml(checks.rows);
      }
      setStatus(checks.ok ? "Auto-test app OK" : "Auto-test app avec alerte", checks.ok ? "ok" : "warn");
    }
  } catch (error) {
    if (box) {
      box.className = "self-test-result bad";
      box.textContent = platform.errorText(error);
    }
    setStatus(platform.errorText(error), "bad");
  } finally {
    setDisabled("selfTestBtn", false);
    try { await hooks.call(HOOKS.refreshAccountState); } catch (error) { rethrowUnknownHook(error); /* ignored */ }
  }
}

/**
 * @param {string} [nowIso]
 * @returns {string}
 */
export function betaReport(nowIso = new Date(platform.now()).toISOString()) {
  const record = compatibilityRecord(state.compatibility);
  const score = recordScore(record);
  return betaReportMarkdown({
    proof: releaseProof(),
    nowIso,
    manifest: state.desktopManifest,
    record,
    score: typeof score === "number" ? score : null,
    scan: state.scan,
    gbLabel: (/** @type {unknown} */ value) => (typeof value === "number" && Number.isFinite(value) ? formatGb(value) : "--"),
    runtimeLabel: (/** @type {unknown} */ scan) => ollamaRuntimeLabel(scan),
    modelCount: extractModels(record).length,
    upgrades: recordUpgrades(record),
    buyingGuideCount: recordBuyingGuides(record).length,
    upgradeText,
    syncedMachineId: hooks.call(HOOKS.lastSyncedMachineId) ?? null,
    hasBenchmark: Boolean(state.benchmark),
    vaultPath: hooks.call(HOOKS.lastVaultPath) || "",
  });
}

export async function copyBetaReport() {
  try {
    await platform.copyText(betaReport());
    setStatus("Rapport app copié", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

const BUTTONS = {
  releaseRefreshBtn: refreshRelease,
  selfTestBtn: runBetaSelfTest,
  copyBetaReportBtn: copyBetaReport,
};

hooks.register(HOOKS.wireRelease, (els) => {
  for (const [id, run] of Object.entries(BUTTONS)) {
    els?.[id]?.addEventListener("click", () => {
      Promise.resolve().then(run).catch((error) => setStatus(platform.errorText(error), "bad"));
    });
  }
});
hooks.register(HOOKS.loadAppBuildInfo, loadAppBuildInfo);
hooks.register(HOOKS.loadDesktopManifest, loadDesktopManifest);
hooks.register(HOOKS.releaseProof, releaseProof);
hooks.register(HOOKS.releaseLabel, () => releaseProof().release_label);
hooks.register(HOOKS.betaReportMarkdown, betaReport);
