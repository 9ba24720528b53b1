// The account panel and the feedback panel on the page: pairing with the
// website account, saving this PC, sharing and revoking a report, the
// account's machines and beta feedback. The rules are pure (pairing.js,
// machines-rules.js); this module writes the DOM and calls the native side.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { WEBSITE_NAME } from "../core/constants.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { setWorkspaceTab, setWorkspaceSection } from "../shell/workspace.js";
import { callOrDemo, openVeltranoUrl } from "../bridge/native.js";
import { absolutizeWebsiteUrl } from "../bridge/link-rules.js";
import {
  demoPairing, demoClaim, demoSync, demoShareReport, demoFeedback, demoDesktopUpdates,
} from "../bridge/demo-data.js";
import { modelContext } from "../models/context.js";
import { compatibilityRecord } from "../verdict/record.js";
import { createPairingSession } from "./pairing.js";
import { desktopUpdatesView, updatesCatalogOverlay, feedbackRequest, feedbackContext, feedbackMachineId } from "./machines-rules.js";
import { obj, text } from "../core/values.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";

// Page memory only: nothing of the account panel is stored. The synchronised
// machine, benchmark fingerprint and share address are page-wide state
// (state.lastSyncedMachineId, ...), which the benchmark panel also writes.
export const account = {
  desktopAccountConnected: false,
};

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const field = (id) => /** @type {HTMLTextAreaElement | HTMLSelectElement | null} */ (el(id));
/** @param {string} id @param {unknown} value */
const setText = (id, value) => { const e = el(id); if (e) e.textContent = String(value ?? ""); };
/** @param {string} id @param {unknown} disabled */
const setDisabled = (id, disabled) => { const e = /** @type {HTMLButtonElement | null} */ (el(id)); if (e) e.disabled = Boolean(disabled); };
/** @param {string} id @param {string} html @param {boolean} [empty] */
const setHtml = (id, html, empty = false) => {
  const e = el(id);
  if (!e) return;
  e.innerHTML = html;
  e.classList.toggle("empty", Boolean(empty));
};
const errorText = (/** @type {unknown} */ error) => platform.errorText(error);
const readiness = () => hooks.call(HOOKS.readinessProof) || null;
// What the proof record says (saved, shared, which benchmark) moves the
// journey's proof step, so the journey is drawn again after every write.
/** @param {{ savedAccount?: boolean, shared?: boolean, benchmarkFingerprint?: unknown }} fields */
const setReadiness = (fields) => {
  const proof = readiness();
  if (proof && typeof proof === "object") Object.assign(proof, fields);
  try { hooks.call(HOOKS.renderPrimaryAction); } catch (error) { rethrowUnknownHook(error); /* drawn by its own panel */ }
};
const syncReadinessControls = () => { try { hooks.call(HOOKS.syncReadinessControls); } catch (error) { rethrowUnknownHook(error); /* drawn by its own panel */ } };
const ignore = async (/** @type {() => unknown} */ fn) => { try { await fn(); } catch { /* ignored on purpose */ } };

// A page-made error of an answer whose ok is not true.
const answerError = (/** @type {unknown} */ answer, /** @type {string} */ fallback) => `Error: ${answer && obj(answer).error ? obj(answer).error : fallback}`;

const pairing = createPairingSession({
  clock: platform.intervalClock,
  claim: (args) => callOrDemo("claim_pairing", args, demoClaim),
  busy: () => setDisabled("claimBtn", true),
  pending: (/** @type {boolean} */ silent) => {
    setDisabled("claimBtn", false);
    setText("syncState", "en attente");
    if (!silent) setStatus("Pas encore validé sur le site", "warn");
  },
  failed: (/** @type {unknown} */ error, /** @type {boolean} */ silent) => {
    setDisabled("claimBtn", false);
    if (!silent) setStatus(errorText(error), "bad");
  },
  claimed: async () => {
    setDisabled("claimBtn", true);
    setDisabled("openPairBtn", true);
    await ignore(refreshAuthState);
    setStatus("Compte connecté", "ok");
  },
  gaveUp: () => setStatus("Connexion en attente. Valide sur le site ou rouvre la page.", "warn"),
});

export const pairingSession = pairing;

/** @param {string} id @param {RegExp} pattern @param {string} replacement @param {boolean} [empty] */
function replaceHint(id, pattern, replacement, empty = false) {
  const e = el(id);
  if (e && pattern.test(e.textContent || "")) setHtml(id, escapeHtml(replacement), empty);
}

/** @returns {Promise<boolean>} whether the app holds a desktop token */
export async function refreshAuthState() {
  const auth = await callOrDemo("get_desktop_auth", {}, null);
  const paired = Boolean(auth && auth.desktop_token);
  account.desktopAccountConnected = paired;
  const hasScan = Boolean(state.scan);
  const top = el("topAccountBtn");
  const topLabel = (/** @type {string} */ text) => { if (top) (top.querySelector("span") || top).textContent = text; };
  if (paired) {
    setText("syncState", "connecté");
    topLabel("Connecté");
    setText("pairBtn", "Changer");
    setDisabled("syncBtn", !hasScan);
    setDisabled("syncBenchmarkBtn", !(hasScan && state.benchmark));
    for (const id of ["feedbackBtn", "refreshUpdatesBtn", "disconnectBtn"]) setDisabled(id, false);
    setDisabled("shareReportBtn", state.lastSyncedMachineId === null);
    setDisabled("openPairBtn", true);
    setDisabled("claimBtn", true);
    setHtml("pairBox", `<strong>Connecté</strong><span>${escapeHtml(auth.account_email || "compte Veltrano")}</span>`);
    replaceHint("syncResult", /connecte ton compte|compte non connecté|analyse ce pc avant/i, hasScan
      ? `Compte connecté. Sauvegarde ce PC pour le retrouver sur ${WEBSITE_NAME}.`
      : "Compte connecté. Analyse ce PC avant de le sauvegarder.");
    replaceHint("feedbackResult", /connecte (?:le|ton) compte/i, "Compte connecté. Décris le problème observé puis envoie le retour.");
    replaceHint("updatesList", /connecte ton compte/i, "Compte connecté. Actualise pour retrouver tes machines.", true);
  } else {
    state.lastSyncedBenchmarkFingerprint = "";
    const waiting = Boolean(pairing.pending);
    setText("syncState", waiting ? "en attente" : "non connecté");
    topLabel(waiting ? "En attente" : "Compte");
    setText("pairBtn", waiting ? "Recommencer" : "Connecter");
    for (const id of ["syncBtn", "syncBenchmarkBtn", "feedbackBtn", "shareReportBtn", "refreshUpdatesBtn", "disconnectBtn"]) setDisabled(id, true);
    setDisabled("openPairBtn", !pairing.pendingUrl);
    setDisabled("claimBtn", !waiting);
    if (!waiting) {
      setHtml("pairBox", "<strong>Compte non connecté</strong><span>Sauvegarde ce PC, tes modèles et tes benchmarks.</span>");
      setHtml("syncResult", escapeHtml(`Connecte ton compte pour retrouver ce PC sur ${WEBSITE_NAME}.`));
      setHtml("updatesList", escapeHtml("Connecte ton compte pour retrouver tes machines."), true);
      setHtml("feedbackResult", escapeHtml("Connecte le compte pour envoyer un retour lié au scan visible dans l'app."));
    }
  }
  try { hooks.call(HOOKS.renderBenchmarkTessaryPanel); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
  return paired;
}

export async function startPairing() {
  setStatus("Connexion au compte...");
  setDisabled("pairBtn", true);
  setDisabled("topAccountBtn", true);
  const top = el("topAccountBtn");
  if (top) (top.querySelector("span") || top).textContent = "Connexion...";
  try {
    const answer = await callOrDemo("start_pairing", { scan: state.scan || null }, demoPairing);
    const authorizeUrl = obj(answer).authorize_url;
    const url = answer && authorizeUrl ? absolutizeWebsiteUrl(authorizeUrl) : absolutizeWebsiteUrl("/desktop/pair");
    pairing.beginPairingPolling(answer, url);
    setDisabled("claimBtn", false);
    setDisabled("openPairBtn", false);
    setHtml("pairBox", `<strong>Connexion en attente</strong><span>${escapeHtml(`Valide sur ${WEBSITE_NAME}. L'app se connecte ensuite.`)}</span>`
      + `<a href="${escapeHtml(url)}" data-open-url="${escapeHtml(url)}">Ouvrir la validation</a>`);
    await ignore(() => openVeltranoUrl(url));
    await ignore(() => platform.copyText(url));
    setStatus("Page ouverte. En attente de validation.", "ok");
  } catch (error) {
    setStatus(errorText(error), "bad");
  } finally {
    setDisabled("pairBtn", false);
    setDisabled("topAccountBtn", false);
    await ignore(refreshAuthState);
  }
}

/** @param {{ silent?: boolean }} [options] */
export async function claimPairing({ silent = false } = {}) {
  if (!pairing.pending || !pairing.pending.code || !pairing.pending.poll_token) {
    setStatus("Aucune connexion en attente", "bad");
    return;
  }
  if (!silent) setStatus("Vérification...");
  await pairing.claim({ silent });
}

export async function openPairingPage() {
  if (!pairing.pendingUrl) {
    setStatus("Aucune URL pairing en attente", "bad");
    return;
  }
  await openVeltranoUrl(pairing.pendingUrl);
  setStatus("Page de connexion ouverte", "ok");
}

export async function handleTopAccountClick() {
  const auth = await callOrDemo("get_desktop_auth", {}, null);
  if (auth && auth.desktop_token) {
    await openVeltranoUrl("/compte");
    setStatus("Compte Veltrano ouvert dans le navigateur", "ok");
  } else if (pairing.pendingUrl) {
    await openPairingPage();
  } else {
    await startPairing();
  }
}

export async function syncDesktop() {
  if (!state.scan) return;
  setDisabled("syncBtn", true);
  setText("syncState", "sync en cours");
  setStatus("Synchronisation compte Veltrano...");
  try {
    const answer = obj(await callOrDemo("sync_desktop_with_token", { scan: state.scan }, demoSync));
    const machine = obj(answer.machine);
    const id = Number(machine.id);
    state.lastSyncedMachineId = Number.isFinite(id) && id !== 0 && machine.id !== null && machine.id !== "" ? id : null;
    state.thisPcMachineId = state.lastSyncedMachineId;
    state.lastShareReportUrl = "";
    setReadiness({ savedAccount: state.lastSyncedMachineId !== null, shared: false });
    setText("syncState", "synchronisé");
    const name = machine.name || state.scan?.name || "Machine synchronisée";
    const lorekiln = absolutizeWebsiteUrl(answer.lorekiln_url || "/compte");
    setHtml("syncResult", `<strong>${escapeHtml(name)}</strong><span>Export Lorekiln: `
      + `<a href="${escapeHtml(lorekiln)}" data-open-url="${escapeHtml(lorekiln)}">${escapeHtml(lorekiln)}</a></span>`);
    setDisabled("shareReportBtn", state.lastSyncedMachineId === null);
    syncReadinessControls();
    setStatus("Machine synchronisee avec le compte", "ok");
  } catch (error) {
    setText("syncState", "echec");
    setHtml("syncResult", escapeHtml(errorText(error)));
    setStatus(errorText(error), "bad");
  } finally {
    setDisabled("syncBtn", false);
  }
}

// Whether an account machine is this PC: only when this PC's own id is
// known (a machine picked in the list may be any other of the account).
/** @param {number | null} machineId */
const isThisPc = (machineId) => state.thisPcMachineId !== null && machineId === state.thisPcMachineId;

/**
 * @param {unknown} [benchmark] the benchmark the report carries (the page's last one)
 * @param {number | null} [machineId] the machine the report is made for; by default the one synchronised or picked last
 */
export async function createShareReport(benchmark = state.benchmark, machineId = null) {
  // The machine is fixed at the click: the benchmark synchronisation below
  // moves lastSyncedMachineId back to this PC.
  const target = machineId ?? state.lastSyncedMachineId;
  if (target === null) {
    setStatus("Synchronise le PC avant de creer le rapport", "bad");
    return;
  }
  // Only a report made for this PC carries this PC's benchmark and counts as
  // its proof; another machine's report is shown and copied, nothing more.
  const thisPc = isThisPc(target);
  // A measured benchmark not yet in the account goes there first, so the
  // shared report carries it. Both fingerprints are contribution fingerprints.
  const fingerprint = thisPc ? hooks.call(HOOKS.benchmarkContributionFingerprint, benchmark) || "" : "";
  const eligible = thisPc && benchmark && obj(benchmark).success === true
    && obj(obj(benchmarkProtocolV2(benchmark)).eligibility).local_measured_proof === true
    && fingerprint && fingerprint !== state.lastSyncedBenchmarkFingerprint;
  if (eligible) {
    let synced = false;
    try {
      synced = (await hooks.call(HOOKS.syncBenchmarkValue, benchmark, el("shareReportBtn"))) === true;
    } catch (error) {
      rethrowUnknownHook(error);
      synced = false;
    }
    if (!synced) {
      setStatus("Partage suspendu : la mesure locale n'a pas pu être synchronisée", "bad");
      return;
    }
  }
  setDisabled("shareReportBtn", true);
  setStatus("Creation du rapport partageable...");
  try {
    const answer = obj(await callOrDemo("create_share_report_with_token", { machineId: target }, demoShareReport));
    const url = text(answer.absolute_url) || (answer.share_url ? absolutizeWebsiteUrl(answer.share_url) : absolutizeWebsiteUrl("/compte"));
    if (thisPc) {
      // The link this PC's documents carry (report, recipe, proof card...).
      state.lastShareReportUrl = url;
      // The proof fingerprint, as the copy of the report stores it, so the
      // journey counts a shared proof as kept.
      setReadiness({ shared: true, benchmarkFingerprint: benchmark ? hooks.call(HOOKS.proofBenchmarkFingerprint, benchmark) || "" : "" });
    }
    setHtml("syncResult", `<strong>Rapport partageable pret</strong><a href="${escapeHtml(url)}" data-open-url="${escapeHtml(url)}">${escapeHtml(url)}</a>`);
    await ignore(() => openVeltranoUrl(url));
    await ignore(() => platform.copyText(url));
    syncReadinessControls();
    setStatus("Rapport partageable créé et URL copiée", "ok");
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(errorText(error), "bad");
  } finally {
    setDisabled("shareReportBtn", state.lastSyncedMachineId === null);
  }
}

export async function revokeShareReport() {
  const target = state.lastSyncedMachineId;
  if (target === null) {
    setStatus("Synchronise le PC avant de révoquer ses liens", "bad");
    return;
  }
  if (!platform.confirmDialog("Révoquer tous les liens publics actifs de cette machine ? Le benchmark et la machine seront conservés.")) return;
  setDisabled("revokeShareReportBtn", true);
  setStatus("Révocation du rapport partageable...");
  try {
    const answer = await callOrDemo("revoke_machine_share_with_token", { machineId: target }, () => ({ ok: true, revoked_links: 0 }));
    if (!answer || obj(answer).ok !== true) throw answerError(answer, "revocation_impossible");
    // Another machine's links are not this PC's: its link and proof stay.
    if (isThisPc(target)) {
      state.lastShareReportUrl = "";
      setReadiness({ shared: false });
    }
    setHtml("syncResult", `<strong>Lien public révoqué</strong><span>${escapeHtml(`${obj(answer).revoked_links ?? 0} lien(s) désactivé(s). La machine et ses mesures sont conservées.`)}</span>`);
    try { hooks.call(HOOKS.renderReadinessPanel); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
    setStatus("Lien public révoqué", "ok");
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(errorText(error), "bad");
  } finally {
    setDisabled("revokeShareReportBtn", state.lastSyncedMachineId === null);
    syncReadinessControls();
  }
}

export function forgetAccountLinks() {
  state.lastSyncedMachineId = null;
  state.thisPcMachineId = null;
  state.lastSyncedBenchmarkFingerprint = "";
  state.lastShareReportUrl = "";
  setReadiness({ savedAccount: false, shared: false });
  setDisabled("shareReportBtn", true);
}

/** @param {number} machineId */
export async function deleteSyncedMachine(machineId) {
  if (!platform.confirmDialog("Supprimer cette machine du compte Veltrano et effacer ses benchmarks ?")) return;
  setStatus("Suppression machine compte...");
  try {
    const answer = await callOrDemo("delete_machine_with_token", { machineId }, () => ({ ok: true }));
    if (!answer || obj(answer).ok !== true) throw answerError(answer, "suppression_impossible");
    const thisPc = isThisPc(machineId);
    const last = machineId === state.lastSyncedMachineId;
    if (last) state.lastSyncedMachineId = null;
    if (last || thisPc) state.lastSyncedBenchmarkFingerprint = "";
    // This PC's saved state goes only with this PC's machine: another
    // machine deleted leaves this PC saved, and its link live.
    if (thisPc) {
      state.thisPcMachineId = null;
      state.lastShareReportUrl = "";
      setReadiness({ savedAccount: false, shared: false });
    }
    setDisabled("shareReportBtn", state.lastSyncedMachineId === null);
    try { hooks.call(HOOKS.renderReadinessPanel); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
    setStatus("Machine supprimee du compte", "ok");
    await refreshDesktopUpdates();
  } catch (error) {
    setStatus(errorText(error), "bad");
  }
}

export async function disconnectDesktop() {
  if (platform.hasBridge()) {
    try {
      await platform.invoke("revoke_desktop_auth", {});
    } catch (error) {
      try {
        await platform.invoke("clear_desktop_auth", {});
      } catch (clearError) {
        setStatus(errorText(clearError), "bad");
        return;
      }
      setStatus(`Token local supprime, revocation serveur non confirmee: ${errorText(error)}`, "warn");
    }
  }
  pairing.forget();
  forgetAccountLinks();
  account.desktopAccountConnected = false;
  setDisabled("openPairBtn", true);
  await refreshAuthState();
  setStatus("Compte desktop deconnecte", "ok");
}

/** @param {unknown} answer the website's updates answer */
export function renderDesktopUpdates(answer) {
  const overlay = updatesCatalogOverlay(answer, compatibilityRecord(state.compatibility));
  if (overlay) { try { hooks.call(HOOKS.renderCatalogStatus, overlay); } catch (error) { rethrowUnknownHook(error); /* its own panel */ } }
  const view = desktopUpdatesView(answer, modelContext());
  setHtml("updatesList", view.html, view.empty);
}

export async function refreshDesktopUpdates() {
  setDisabled("refreshUpdatesBtn", true);
  setHtml("updatesList", escapeHtml("Chargement des updates Veltrano..."), true);
  try {
    const answer = await callOrDemo("fetch_desktop_updates_with_token", {}, demoDesktopUpdates);
    renderDesktopUpdates(answer);
    setStatus("Updates Veltrano chargées", "ok");
  } catch (error) {
    setHtml("updatesList", escapeHtml(errorText(error)), true);
    setStatus(errorText(error), "bad");
  } finally {
    await ignore(refreshAuthState);
  }
}

/** @param {unknown} [machineId] */
export async function sendFeedback(machineId = state.lastSyncedMachineId) {
  const message = field("feedbackMessage")?.value ?? "";
  const request = feedbackRequest({
    machineId,
    category: field("feedbackCategory")?.value,
    message,
    scan: state.scan,
    compatibility: state.compatibility,
    context: feedbackContext({
      releaseLabel: hooks.call(HOOKS.releaseLabel) || "",
      catalogVersion: state.desktopManifest?.catalog_version,
      scan: state.scan,
      compatibility: state.compatibility,
      lastSyncedMachineId: state.lastSyncedMachineId,
    }),
  });
  if (!request) {
    setStatus("Feedback trop court", "bad");
    setHtml("feedbackResult", escapeHtml("Ajoute au moins quelques mots pour qu'on puisse reproduire le problème."));
    return;
  }
  setDisabled("feedbackBtn", true);
  setText("feedbackState", "envoi...");
  setStatus("Envoi retour test...");
  try {
    const answer = await callOrDemo("send_feedback_with_token", { request }, demoFeedback);
    const id = obj(obj(answer).feedback).id;
    setText("feedbackState", `reçu #${id ?? ""}`);
    setHtml("feedbackResult", "<strong>Retour test envoyé</strong><span>Ce retour servira à corriger les détections avant publication large.</span>");
    const box = field("feedbackMessage");
    if (box) box.value = "";
    setStatus("Retour test envoyé", "ok");
  } catch (error) {
    setText("feedbackState", "échec");
    setHtml("feedbackResult", escapeHtml(errorText(error)));
    setStatus(errorText(error), "bad");
  } finally {
    await ignore(refreshAuthState);
  }
}

/** @param {HTMLElement} element */
function clickFeedbackMachine(element) {
  const id = feedbackMachineId(element.getAttribute("data-feedback-machine"));
  if (id === null) return;
  state.lastSyncedMachineId = id;
  setWorkspaceTab("account");
  setWorkspaceSection("account", ".feedback-panel", { persist: true });
  platform.nextFrame(() => el("feedbackMessage")?.focus());
  setHtml("feedbackResult", escapeHtml(`Feedback lié à la machine #${id}. Décris ce qui est faux puis clique sur Envoyer feedback.`));
  setStatus("Feedback machine prêt", "ok");
}

/** @param {HTMLElement} element @param {string} attribute */
async function clickAccountMachineAction(element, attribute) {
  const id = feedbackMachineId(element.getAttribute(attribute));
  if (id === null) return;
  if (attribute === "data-create-share") {
    state.lastSyncedMachineId = id;
    await createShareReport(state.benchmark, id);
  } else {
    await deleteSyncedMachine(id);
  }
}

const BUTTONS = {
  pairBtn: startPairing,
  openPairBtn: openPairingPage,
  claimBtn: () => claimPairing(),
  syncBtn: syncDesktop,
  shareReportBtn: () => createShareReport(),
  revokeShareReportBtn: revokeShareReport,
  refreshUpdatesBtn: refreshDesktopUpdates,
  disconnectBtn: disconnectDesktop,
  feedbackBtn: () => sendFeedback(),
  topAccountBtn: handleTopAccountClick,
};

hooks.register(HOOKS.wireAccount, (els) => {
  for (const [id, run] of Object.entries(BUTTONS)) {
    const button = els?.[id];
    if (!button) continue;
    button.addEventListener("click", () => {
      Promise.resolve().then(run).catch((error) => setStatus(errorText(error), "bad"));
    });
  }
});
hooks.register(HOOKS.refreshAccountState, () => refreshAuthState().catch(() => {}));
hooks.register(HOOKS.forgetAccountLinks, forgetAccountLinks);
hooks.register(HOOKS.syncMachineAccount, syncDesktop);
hooks.register(HOOKS.clickFeedbackMachine, clickFeedbackMachine);
hooks.register(HOOKS.clickAccountMachineAction, clickAccountMachineAction);
hooks.register(HOOKS.lastSyncedMachineId, () => state.lastSyncedMachineId);
hooks.register(HOOKS.desktopAccountPaired, () => account.desktopAccountConnected === true);
hooks.register(HOOKS.lastShareReportUrl, () => state.lastShareReportUrl);
