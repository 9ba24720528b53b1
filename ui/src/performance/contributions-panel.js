// The contributions section of the history panel: the page mirrors the
// native contribution status and drives its commands (prepare, approve,
// export, withdraw, rotate, synchronise, send, withdraw from the server); it
// never builds a contribution itself.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { isOllamaModelInstalled, scanInstalledModels, installedModelLabel, STARTER_MODEL_REF } from "../models/refs.js";
import { STANDARD_QUESTION } from "../proof/protocol.js";
import { readBenchmarkHistory } from "../benchmark/store.js";
import {
  TESSARY_SCHEMAS, benchmarkTessaryEligibleBenchmark, benchmarkTessaryBenchmarkFingerprint, pendingRequest, activeExport, serverStatus,
  approvalRefreshDelay, contributionControls, networkStateText, contributionBoxView,
} from "./contribution-rules.js";

import { isObject, obj, text } from "../core/values.js";

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** The buttons, check boxes and the destination select of the section. @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));

/** @type {{ status: import("../types/documents").BenchmarkTessaryStatus | null, statusError: string }} */
const page = { status: null, statusError: "" };
const approvalTimer = platform.singleTimer();

/**
 * @template {import("../types/hooks").HookName} N
 * @template F
 * @param {N} name @param {F} fallback @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | F}
 */
function hookValue(name, fallback, ...args) {
  if (!hooks.has(name)) return fallback;
  try {
    const value = hooks.call(name, ...args);
    return value === undefined ? fallback : value;
  } catch (error) {
    rethrowUnknownHook(error);
    return fallback;
  }
}

export function eligibleBenchmark() {
  return benchmarkTessaryEligibleBenchmark([state.benchmark, ...readBenchmarkHistory()], state.scan);
}

function machineId() {
  const id = state.lastSyncedMachineId ?? hookValue(HOOKS.lastSyncedMachineId, null);
  return id === null || id === undefined ? null : id;
}

/** @returns {import("./contribution-rules.js").ContributionFacts} */
function facts() {
  const eligible = eligibleBenchmark();
  const fingerprint = eligible ? benchmarkTessaryBenchmarkFingerprint(eligible, state.scan) : "";
  return {
    native: platform.hasBridge(),
    scan: state.scan,
    status: page.status,
    statusError: page.statusError,
    eligible,
    synced: Boolean(fingerprint) && fingerprint === state.lastSyncedBenchmarkFingerprint,
    paired: hookValue(HOOKS.desktopAccountPaired, false) === true,
    machineId: machineId(),
    consent: field("benchmarkTessaryConsent")?.checked === true,
    networkConsent: field("benchmarkTessaryNetworkConsent")?.checked === true,
    formatDate: (/** @type {unknown} */ ms) => (typeof ms === "number" ? new Date(ms).toLocaleString("fr-FR") : "date inconnue"),
  };
}

const BUTTONS = Object.freeze({
  prepareBenchmarkTessaryBtn: "prepare", prepareBenchmarkTessaryTestBtn: "standardTest", approveBenchmarkTessaryBtn: "approve",
  exportBenchmarkTessaryBtn: "export", revokeBenchmarkTessaryBtn: "revoke", rotateBenchmarkTessaryBtn: "rotate",
  syncBenchmarkTessaryBtn: "sync", submitBenchmarkTessaryBtn: "submit", revokeBenchmarkTessaryRemoteBtn: "revokeRemote",
});

export function renderBenchmarkTessaryPanel() {
  const f = facts();
  const controls = contributionControls(f);
  for (const [id, key] of Object.entries(BUTTONS)) {
    const button = field(id);
    if (button) button.disabled = !controls[/** @type {keyof typeof controls} */ (key)];
  }
  const destination = field("benchmarkTessaryDestination");
  if (destination) destination.disabled = !controls.destination;
  const consent = field("benchmarkTessaryConsent");
  if (consent) {
    consent.disabled = !controls.consentEnabled;
    consent.checked = controls.consentChecked;
  }
  const network = field("benchmarkTessaryNetworkConsent");
  if (network) {
    network.disabled = !controls.networkConsentEnabled;
    network.checked = controls.networkConsentChecked;
  }
  const networkState = el("benchmarkTessaryNetworkState");
  if (networkState) networkState.textContent = networkStateText(f);
  const view = contributionBoxView(f);
  const label = el("benchmarkTessaryState");
  if (label) label.textContent = view.state;
  const box = el("benchmarkTessaryBox");
  if (box) box.innerHTML = view.html;
  return { controls, view };
}

/** @param {{ silent?: boolean }} [options] */
export async function refreshBenchmarkTessaryStatus({ silent = false } = {}) {
  if (!platform.hasBridge()) {
    renderBenchmarkTessaryPanel();
    return null;
  }
  try {
    page.status = await platform.invoke("get_benchmark_tessary_status", {});
    page.statusError = "";
  } catch (error) {
    // The box shows why the registry could not be read, instead of a
    // "loading" line that would never end.
    page.status = null;
    page.statusError = platform.errorText(error);
    if (!silent) setStatus(page.statusError, "bad");
  }
  renderBenchmarkTessaryPanel();
  return page.status;
}

const silentRefresh = () => refreshBenchmarkTessaryStatus({ silent: true });
const refreshLedger = () => hookValue(HOOKS.refreshEvidenceLedger, null, { silent: true });

/**
 * A contribution command with its request; null when it failed (its reason shown).
 * @template {string} K
 * @param {K} name @param {object} request @param {{ reread?: boolean }} [options]
 * @returns {Promise<import("../platform/platform.js").NativeAnswer<K> | null>}
 */
async function command(name, request, { reread = true } = {}) {
  try {
    return await platform.invoke(name, { request });
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    if (reread) await silentRefresh();
    else renderBenchmarkTessaryPanel();
    return null;
  }
}

/** @param {import("../types/documents").BenchmarkTessaryContribution | null} contribution */
const contributionLine = (contribution) => {
  const observation = /** @type {Partial<import("../types/documents").BenchmarkTessaryContribution["observation"]>} */ (
    (contribution && contribution.observation) || {});
  return `${(observation.model && observation.model.ollama_ref) || "modèle inconnu"} · ${(observation.metrics && observation.metrics.generation_tokens_per_second) ?? "?"} tok/s`;
};

export function prepareStandardTest() {
  if (!state.scan) {
    setStatus("Analyse ce PC avant de préparer le test standard", "warn");
    return null;
  }
  const ctx = modelContext();
  const current = state.benchmark && state.benchmark.model;
  const installed = scanInstalledModels(state.scan);
  const first = installed.length ? installedModelLabel(installed[0]) : "";
  const prepared = text(hookValue(HOOKS.prepareTestModel, ""));
  const model = (current && isOllamaModelInstalled(current, ctx) ? current : "") || first || prepared || STARTER_MODEL_REF;
  const input = field("benchmarkModelInput");
  if (input) input.value = model;
  const prompt = field("benchmarkPromptInput");
  if (prompt) prompt.value = STANDARD_QUESTION;
  hookValue(HOOKS.renderBenchmarkPreflight, null);
  revealWorkspaceFeature("benchmark");
  prompt?.focus();
  setStatus(`Test standard préparé pour ${model}. Relis puis lance le benchmark.`, "ok");
  return model;
}

export async function prepareContribution() {
  const eligible = eligibleBenchmark();
  if (!platform.hasBridge() || !state.scan || !eligible) {
    setStatus("Un benchmark standard mesuré est requis", "warn");
    return null;
  }
  setStatus("Préparation locale de l'aperçu pseudonymisé…");
  const destination = field("benchmarkTessaryDestination")?.value === "app_data" ? "app_data" : "downloads";
  const answer = await command("prepare_benchmark_contribution", {
    schema: TESSARY_SCHEMAS.prepare, scan: state.scan, benchmark: eligible,
    runtime: eligible.runtime || defaultOllamaRuntime(eligible.model, modelContext()), destination,
  });
  if (!answer) return null;
  await silentRefresh();
  if (answer.already_exported === true) setStatus("Cette observation a déjà un export local actif", "warn");
  else setStatus("Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.", "ok");
  return answer;
}

export async function approveContribution() {
  const pending = pendingRequest(page.status);
  if (!platform.hasBridge() || !pending || pending.state !== "awaiting_human" || field("benchmarkTessaryConsent")?.checked !== true) return null;
  const question = `Autoriser cet export pendant 2 minutes ?\n\n${contributionLine(pending.contribution)}\nSHA-256 ${pending.document_sha256}\n\nAucune donnée ne sera envoyée.`;
  if (!platform.confirmDialog(question)) return null;
  const answer = await command("approve_benchmark_contribution", {
    schema: TESSARY_SCHEMAS.approve, request_id: pending.request_id, plan_sha256: pending.plan_sha256,
    privacy_acknowledged: true, not_field_proof_acknowledged: true,
  });
  if (!answer) return null;
  await silentRefresh();
  const approved = (Array.isArray(page.status?.prepared) ? page.status.prepared : []).find((/** @type {import("../types/documents").BenchmarkTessaryPreparedView} */ p) => p && p.request_id === pending.request_id && p.state === "approved");
  const delay = approvalRefreshDelay(approved && approved.approval_expires_at_ms, platform.now());
  if (delay !== null) approvalTimer.start(() => { silentRefresh(); }, delay);
  setStatus("Export autorisé pour 2 minutes. Un second clic reste nécessaire.", "ok");
  return answer;
}

export async function exportContribution() {
  const pending = pendingRequest(page.status);
  if (!platform.hasBridge() || !pending || pending.state !== "approved") return null;
  if (!platform.confirmDialog(`Exporter maintenant ${pending.contribution_id}.json ?\n\nAucun envoi réseau ne sera effectué.`)) return null;
  const answer = await command("export_benchmark_contribution", { schema: TESSARY_SCHEMAS.export, request_id: pending.request_id, plan_sha256: pending.plan_sha256 });
  if (!answer) return null;
  await Promise.all([silentRefresh(), Promise.resolve(refreshLedger()).catch(() => {})]);
  const ledger = obj(answer.ledger);
  if (ledger.appended === true || ledger.duplicate === true) setStatus(`Contribution exportée : ${answer.filename}`, "ok");
  else setStatus(`Contribution exportée : ${answer.filename} · reçu Ledger non écrit`, "warn");
  return answer;
}

export async function submitContribution() {
  const f = facts();
  const active = activeExport(page.status);
  if (!f.native || !active || page.status?.upload_available !== true || !f.paired || f.machineId === null || !f.synced || !f.networkConsent) {
    setStatus("Compte, machine, mesure synchronisée et consentement réseau requis", "warn");
    return null;
  }
  const question = `Envoyer cet aperçu exact à Veltrano Benchmark Tessary ?\n\n${contributionLine(active.contribution)}\nSHA-256 ${active.document_sha256}\n\n`
    + "HTTPS authentifié · rattachement au compte et à la machine synchronisée pour vérifier, dédupliquer et permettre le retrait · conservation maximale 180 jours. Ces identifiants ne sont pas renvoyés dans le reçu. Ce reçu ne vaut pas preuve terrain.";
  if (!platform.confirmDialog(question)) return null;
  for (const id of ["submitBenchmarkTessaryBtn", "syncBenchmarkTessaryBtn"]) {
    const button = field(id);
    if (button) button.disabled = true;
  }
  setStatus("Envoi HTTPS de la contribution…");
  let answer = null;
  try {
    answer = await platform.invoke("submit_benchmark_contribution_with_token", {
      request: {
        schema: TESSARY_SCHEMAS.submit, machine_id: f.machineId, contribution_id: active.contribution_id, document_sha256: active.document_sha256,
        confirmed_in_native_ui: true, privacy_reviewed: true, not_field_proof_acknowledged: true,
      },
    });
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
  const network = field("benchmarkTessaryNetworkConsent");
  if (network) network.checked = false;
  await silentRefresh();
  // Sharing is off in this build: the command refuses, so no answer has a type yet.
  if (answer) setStatus(isObject(answer) && answer.server_duplicate === true ? "Contribution déjà reçue; reçu serveur restauré localement" : "Contribution reçue par le serveur; retrait disponible", "ok");
  return answer;
}

export async function revokeRemoteContribution() {
  const active = activeExport(page.status);
  if (!active || serverStatus(page.status) !== "accepted") {
    setStatus("Aucune contribution serveur active", "warn");
    return null;
  }
  if (!platform.confirmDialog(`Retirer ${active.contribution_id} du Benchmark Tessary ?\n\nLe serveur conservera uniquement le reçu de révocation. L'export JSON local restera présent.`)) return null;
  const button = field("revokeBenchmarkTessaryRemoteBtn");
  if (button) button.disabled = true;
  setStatus("Révocation HTTPS en cours…");
  const answer = await command("revoke_benchmark_contribution_with_token", {
    schema: TESSARY_SCHEMAS.networkRevoke, contribution_id: active.contribution_id, document_sha256: active.document_sha256, confirmed_in_native_ui: true,
  });
  if (!answer) return null;
  await silentRefresh();
  setStatus(answer.server_duplicate === true ? "Révocation serveur déjà enregistrée" : "Contribution retirée du serveur; export local conservé", "ok");
  return answer;
}

export async function revokeContribution() {
  const active = activeExport(page.status);
  if (!active) return null;
  if (!platform.confirmDialog(`Retirer l'export local ${active.contribution_id} ?\n\nLe fichier local sera supprimé s'il existe. Une révocation locale sera conservée.`)) return null;
  const answer = await command("revoke_benchmark_contribution", {
    schema: TESSARY_SCHEMAS.revoke, contribution_id: active.contribution_id, document_sha256: active.document_sha256, confirmed_in_native_ui: true,
  }, { reread: false });
  if (!answer) return null;
  await Promise.all([silentRefresh(), Promise.resolve(refreshLedger()).catch(() => {})]);
  setStatus(answer.file_deleted === true ? "Export retiré et révocation locale enregistrée" : "Révocation locale enregistrée; le fichier était déjà absent", "ok");
  return answer;
}

export async function rotatePseudonym() {
  if (!platform.hasBridge()) return null;
  if (!platform.confirmDialog("Changer le pseudonyme rotatif ?\n\nLes aperçus en attente seront annulés. Les exports existants restent inchangés.")) return null;
  const answer = await command("rotate_benchmark_tessary_pseudonym", { schema: TESSARY_SCHEMAS.rotate, confirmed_in_native_ui: true }, { reread: false });
  if (!answer) return null;
  await silentRefresh();
  setStatus("Nouveau pseudonyme local créé", "ok");
  return answer;
}

export function syncContributionBenchmark() {
  const eligible = eligibleBenchmark();
  if (!eligible) {
    setStatus("Mesure standard Benchmark Tessary introuvable", "warn");
    return null;
  }
  return hooks.call(HOOKS.syncBenchmarkValue, eligible, el("syncBenchmarkTessaryBtn"));
}

/** @param {unknown} promise a handler's answer, a promise or a plain value */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

const HANDLERS = Object.freeze({
  prepareBenchmarkTessaryBtn: prepareContribution,
  prepareBenchmarkTessaryTestBtn: prepareStandardTest,
  approveBenchmarkTessaryBtn: approveContribution,
  exportBenchmarkTessaryBtn: exportContribution,
  revokeBenchmarkTessaryBtn: revokeContribution,
  rotateBenchmarkTessaryBtn: rotatePseudonym,
  syncBenchmarkTessaryBtn: syncContributionBenchmark,
  submitBenchmarkTessaryBtn: submitContribution,
  revokeBenchmarkTessaryRemoteBtn: revokeRemoteContribution,
});

/** @param {import("../types/hooks").PageElements} elements */
function wireContributions(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  for (const [id, handler] of Object.entries(HANDLERS)) el(id)?.addEventListener("click", () => quiet(handler()));
  for (const id of ["benchmarkTessaryConsent", "benchmarkTessaryNetworkConsent", "benchmarkTessaryDestination"]) {
    el(id)?.addEventListener("change", () => renderBenchmarkTessaryPanel());
  }
}

hooks.register(HOOKS.wireBenchmarkContributions, (elements) => wireContributions(elements));
hooks.register(HOOKS.renderBenchmarkContributions, () => renderBenchmarkTessaryPanel());
hooks.register(HOOKS.renderBenchmarkTessaryPanel, () => renderBenchmarkTessaryPanel());
hooks.register(HOOKS.refreshBenchmarkContributionStatus, (/** @type {{ silent?: boolean } | undefined} */ options) => refreshBenchmarkTessaryStatus(options || {}));
hooks.register(HOOKS.benchmarkContributionFingerprint, (/** @type {unknown} */ benchmark) => benchmarkTessaryBenchmarkFingerprint(benchmark, state.scan));
hooks.register(HOOKS.benchmarkTessaryEligibleBenchmark, () => eligibleBenchmark());
