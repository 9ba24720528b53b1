// The panel "Instantané IA": generate, copy and download the capability
// passport, and its invalidation. The passport lives in memory only; a stale
// one is never copied, downloaded, served or exported, and the loopback
// servers that carry it are stopped as soon as it goes stale.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { imageBenchmarkDurationLabel } from "../image/rules.js";
import {
  PASSPORT_SCHEMA, PASSPORT_REREAD_FAILED, capabilityPassportDocumentFrom, buildCapabilityPassportFrom,
  verifyCapabilityPassportIntegrity as verifyWith, capabilityPassportSourceRevisionFrom, capabilityPassportIsCurrentFor,
  capabilityPassportSummaryOf, capabilityPassportMarkdownOf, capabilityPassportFileName,
} from "./document.js";
import { passportSources, hookOr, SOURCE_HOOKS } from "./sources.js";
import { obj, str } from "../core/values.js";

/** @typedef {import("../types/passport").CapabilityPassport} CapabilityPassport */

/** @type {import("../types/passport").PassportState} */
const initial = { capabilityPassport: null };
const state = Object.assign(pageState, initial);

/** @typedef {HTMLElement & { disabled?: boolean }} PanelElement */
/** @type {(id: string) => PanelElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

let renderQueued = false;

function documentSources() {
  return { ...passportSources(), corvessa: hookOr(HOOKS.corvessaDeskReadiness, NONE) };
}

export function capabilityPassportDocument() {
  return capabilityPassportDocumentFrom(documentSources());
}

export function buildCapabilityPassport() {
  return buildCapabilityPassportFrom(documentSources(), platform.subtleCrypto());
}

/** @param {unknown} passport */
export function verifyCapabilityPassportIntegrity(passport) {
  return verifyWith(passport, platform.subtleCrypto());
}

export function capabilityPassportSourceRevision() {
  return capabilityPassportSourceRevisionFrom(passportSources({ withReport: false }));
}

/** @param {unknown} [passport] @returns {boolean} */
export function capabilityPassportIsCurrent(passport = state.capabilityPassport) {
  if (!passport) return false;
  return capabilityPassportIsCurrentFor(passport, passportSources({ withReport: false }));
}

/** @param {unknown} [passport] */
export function capabilityPassportSummary(passport = state.capabilityPassport) {
  return capabilityPassportIsCurrent(passport) ? capabilityPassportSummaryOf(passport) : null;
}

/** @param {unknown} [passport] */
export function capabilityPassportMarkdown(passport = state.capabilityPassport) {
  return capabilityPassportMarkdownOf(passport, { current: capabilityPassportIsCurrent(passport), durationLabel: imageBenchmarkDurationLabel });
}

// The bridge and the lane serve or require the passport: both are stopped
// (without waiting) and the proof export receipt forgotten, through the hooks
// of their panels.
function stopPassportConsumers() {
  for (const name of [SOURCE_HOOKS.stopLocalCapabilityBridgeRuntime, SOURCE_HOOKS.stopLocalActionLaneRuntime, SOURCE_HOOKS.forgetProofExportReceipt]) {
    try {
      const result = hooks.call(name);
      if (result && typeof result.catch === "function") result.catch(rethrowUnknownHook);
    } catch (error) {
      rethrowUnknownHook(error);
      // One consumer failing to stop does not keep the others running.
    }
  }
  platform.nextFrame(() => hooks.callEach([SOURCE_HOOKS.renderLocalActionLane]));
}

export function invalidateCapabilityPassport() {
  state.capabilityPassport = null;
  stopPassportConsumers();
}

// A passport that went stale without an explicit invalidation (a new arena or
// recommendation run) stops its consumers at once rather than at their next
// status refresh; the passport itself stays stored so the panel can say so.
/** @type {CapabilityPassport | null} */
let staleHandledFor = null;
export function enforceCapabilityPassportCurrency() {
  const passport = state.capabilityPassport;
  if (!passport || capabilityPassportIsCurrent(passport)) return true;
  if (staleHandledFor !== passport) {
    staleHandledFor = passport;
    stopPassportConsumers();
  }
  return false;
}

export function renderCapabilityPassportPanel() {
  // The panels that carry the passport redraw on the next frame (they read
  // this panel's state, and may redraw it in turn).
  platform.nextFrame(() => hooks.callEach([SOURCE_HOOKS.renderLocalCapabilityBridge, SOURCE_HOOKS.renderLocalActionLane, SOURCE_HOOKS.renderProofExport]));
  enforceCapabilityPassportCurrency();
  const badge = el("capabilityPassportState");
  const box = el("capabilityPassportBox");
  const generate = el("generateCapabilityPassportBtn");
  const copy = el("copyCapabilityPassportBtn");
  const download = el("downloadCapabilityPassportBtn");
  const current = capabilityPassportIsCurrent();
  if (generate) generate.disabled = !state.scan;
  if (copy) copy.disabled = !current;
  if (download) download.disabled = !current;
  if (!state.scan) {
    if (badge) badge.textContent = "scan requis";
    if (box) box.innerHTML = `<p class="empty-state">${escapeHtml("Scanne la machine pour créer un instantané portable de ses capacités IA locales.")}</p>`;
    return;
  }
  if (!current) {
    const stale = Boolean(state.capabilityPassport);
    if (badge) badge.textContent = stale ? "à régénérer" : "prêt à générer";
    if (box) {
      box.innerHTML = `<p><strong>${escapeHtml(stale ? "Les preuves locales ont changé." : "Le scan est prêt.")}</strong> `
        + `${escapeHtml("Génère un JSON versionné après les benchmarks utiles. Aucun prompt, réponse de modèle ou jeton de compte n'y est inclus.")}</p>`;
    }
    return;
  }
  const passport = obj(state.capabilityPassport);
  const doctorScore = obj(passport.hardware_doctor).score;
  const score = typeof doctorScore === "number" ? doctorScore : "?";
  const runtime = str(obj(passport.runtime_readiness).label) || "à mesurer";
  const digest = String(obj(passport.integrity).digest || "");
  if (badge) badge.textContent = "cohérence vérifiée";
  if (box) {
    box.innerHTML = `<div class="passport-grid"><div><span class="label">Doctor</span><strong>${escapeHtml(`${score}/100`)}</strong></div>`
      + `<div><span class="label">Runtime</span><strong>${escapeHtml(runtime)}</strong></div>`
      + `<div><span class="label">Modèles</span><strong>${escapeHtml(`${(passport.installed_models || []).length} installé(s)`)}</strong></div></div>`
      + `<p class="passport-digest">${escapeHtml(`SHA-256 ${digest.slice(0, 16)}…${digest.slice(-8)}`)}</p>`
      + `<p>${escapeHtml("Checksum de cohérence uniquement · provenance non vérifiée.")}</p>`;
  }
}

function queuePanelRender() {
  if (renderQueued) return;
  renderQueued = true;
  platform.nextFrame(() => {
    renderQueued = false;
    renderCapabilityPassportPanel();
  });
}

export async function generateCapabilityPassport() {
  if (!state.scan) {
    setStatus("Scan requis avant instantané IA", "warn");
    return null;
  }
  try {
    const passport = await buildCapabilityPassport();
    state.capabilityPassport = passport;
    if (!(await verifyCapabilityPassportIntegrity(passport))) throw PASSPORT_REREAD_FAILED;
    renderCapabilityPassportPanel();
    hooks.callEach([HOOKS.renderReadinessPanel, HOOKS.renderStrategyBridgePanel]);
    setStatus("Instantané IA généré · cohérence JSON vérifiée", "ok");
    return passport;
  } catch (error) {
    rethrowUnknownHook(error);
    invalidateCapabilityPassport();
    renderCapabilityPassportPanel();
    setStatus(`Instantané impossible : ${platform.errorText(error)}`, "error");
    return null;
  }
}

/** @param {unknown} passport */
export const capabilityPassportText = (passport) => `${JSON.stringify(passport, null, 2)}\n`;

export async function copyCapabilityPassport() {
  if (!capabilityPassportIsCurrent()) {
    setStatus("Génère d'abord un instantané à jour", "warn");
    return false;
  }
  try {
    await platform.copyText(capabilityPassportText(state.capabilityPassport));
    setStatus("Instantané IA copié", "ok");
    return true;
  } catch (error) {
    setStatus(`Instantané impossible : ${platform.errorText(error)}`, "error");
    return false;
  }
}

export function downloadCapabilityPassport() {
  if (!capabilityPassportIsCurrent()) {
    setStatus("Génère d'abord un instantané à jour", "warn");
    return false;
  }
  const passport = state.capabilityPassport;
  platform.downloadTextFile(capabilityPassportFileName(passport), capabilityPassportText(passport), "application/json;charset=utf-8", 1000);
  setStatus("Instantané IA téléchargé", "ok");
  return true;
}

hooks.register(HOOKS.wireCapabilityPassport, () => {
  el("generateCapabilityPassportBtn")?.addEventListener("click", () => generateCapabilityPassport());
  el("copyCapabilityPassportBtn")?.addEventListener("click", () => copyCapabilityPassport());
  el("downloadCapabilityPassportBtn")?.addEventListener("click", () => downloadCapabilityPassport());
});
hooks.register(HOOKS.invalidateCapabilityPassport, () => {
  invalidateCapabilityPassport();
  queuePanelRender();
});
hooks.register(HOOKS.renderCapabilityPassportPanel, () => renderCapabilityPassportPanel());
hooks.register(HOOKS.enforceCapabilityPassportCurrency, () => enforceCapabilityPassportCurrency());
hooks.register(HOOKS.capabilityPassport, () => state.capabilityPassport);
hooks.register(HOOKS.capabilityPassportIsCurrent, (passport) => capabilityPassportIsCurrent(passport === undefined ? state.capabilityPassport : passport));
hooks.register(HOOKS.capabilityPassportSummary, (passport) => capabilityPassportSummary(passport === undefined ? state.capabilityPassport : passport));
hooks.register(HOOKS.capabilityPassportMarkdown, (passport) => capabilityPassportMarkdown(passport === undefined ? state.capabilityPassport : passport));
hooks.register(HOOKS.capabilityPassportSourceRevision, () => capabilityPassportSourceRevision());
hooks.register(HOOKS.buildCapabilityPassport, () => buildCapabilityPassport());
hooks.register(HOOKS.verifyCapabilityPassportIntegrity, (passport) => verifyCapabilityPassportIntegrity(passport));
hooks.register(HOOKS.generateCapabilityPassport, () => generateCapabilityPassport());

export { PASSPORT_SCHEMA };
