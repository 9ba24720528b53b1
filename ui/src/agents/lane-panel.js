// The panel "Actions pilotées par IA": opens, after a native confirmation, the
// local action lane for 15 minutes with the models and the report frozen at
// start; shows the queue of prepared requests and offers the manual fallback
// (approve, reject, execute through native dialogs). Both tokens stay in
// memory; the client configurations only name environment variables.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { capabilityPassportIsCurrent } from "../passport/panel.js";
import { modelContext } from "../models/context.js";
import {
  LANE_APPROVAL_SCHEMA, LANE_REJECTION_SCHEMA, LANE_EXECUTION_SCHEMA, LANE_REFUSAL_CODE, LANE_NOT_RUNNING, LANE_INCOMPLETE,
  LANE_PREPARATION_TOOLS, LANE_CONTROL_TOOLS,
  localActionLaneIsRunning, acceptableLaneStartAnswer, laneMinutesLeft, localActionAllowedModels, localActionExportSnapshot,
  localActionLaneStartPayload, localActionLaneClientConfig, renderLocalActionRequest,
} from "./lane-rules.js";
import { obj } from "../core/values.js";

/** @typedef {import("../types/native").LocalActionRequestView} LocalActionRequestView */

/** @type {import("../types/agents").LocalActionLaneState} */
const initial = { localActionLane: null, localActionRequests: [] };
// The report's text and time are the readiness panel's.
const state = /** @type {typeof pageState & typeof initial & { markdown?: unknown, reportGeneratedAt?: unknown }} */ (
  Object.assign(pageState, initial));
let startBusy = false;
/** @type {Set<string | null>} */
const decisionsBusy = new Set();
// Every start and stop opens a new epoch; a status answer to a request sent
// in an earlier epoch is out of date and ignored, so a late "not running"
// never forgets a lane just started (and its only tokens).
let epoch = 0;
// The passport changed while the lane could not stop (an action was
// executing, or the stop itself failed): the stop is asked again by a later
// status read that shows no execution (the 2-second poll), never by the read
// that follows the failed stop, which would stop again at once and loop.
let stopWanted = false;
let stopInFlight = false;

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

export function laneRunning() {
  return localActionLaneIsRunning(state.localActionLane, platform.now());
}

function forgetLane() {
  state.localActionLane = null;
  state.localActionRequests = [];
  stopWanted = false;
}

export function localActionLaneStartRequest() {
  const allowedModels = localActionAllowedModels(modelContext());
  const exportSnapshot = localActionExportSnapshot({
    markdown: state.markdown,
    generatedAt: state.reportGeneratedAt,
    machineKey: state.scan?.machine_key,
    destination: /** @type {HTMLSelectElement | null} */ (el("localActionExportDestination"))?.value,
    nowMs: platform.now(),
  });
  return localActionLaneStartPayload({
    clientKey: /** @type {HTMLSelectElement | null} */ (el("localActionClientSelect"))?.value, allowedModels, exportSnapshot,
  });
}

export async function startLocalActionLane() {
  if (!platform.hasBridge()) {
    setStatus("Local Action Lane disponible uniquement dans l'app native", "warn");
    return false;
  }
  if (startBusy) {
    setStatus("Ouverture de la Local Action Lane déjà en cours", "warn");
    return false;
  }
  if (!capabilityPassportIsCurrent()) {
    setStatus("Génère d'abord un instantané de capacités IA à jour", "warn");
    return false;
  }
  const request = localActionLaneStartRequest();
  if (!request.allowed_models.length && !request.export_snapshot) {
    setStatus("Aucun modèle ni rapport à figer dans la voie d'action", "warn");
    return false;
  }
  startBusy = true;
  renderLocalActionLanePanel();
  setStatus("Vérifie la boîte de dialogue système avant l'ouverture de la Local Action Lane", "warn");
  epoch += 1;
  let answered = false;
  try {
    const answer = await platform.invoke("start_local_action_lane", { request });
    answered = true;
    if (!acceptableLaneStartAnswer(answer)) throw LANE_INCOMPLETE;
    epoch += 1;
    state.localActionLane = { ...answer, token_persisted: false, queue_persisted: false };
    state.localActionRequests = [];
    stopWanted = false;
    setStatus("Local Action Lane active pour 15 minutes", "ok");
    return true;
  } catch (error) {
    forgetLane();
    // A lane may have opened behind an answer that could not be used: close it.
    if (answered) stopQuietly();
    const message = platform.errorText(error);
    if (message.includes(LANE_REFUSAL_CODE)) setStatus("Ouverture de la Local Action Lane annulée. Aucun port ni jeton créé.", "warn");
    else setStatus(`Local Action Lane impossible : ${message}`, "error");
    return false;
  } finally {
    startBusy = false;
    renderLocalActionLanePanel();
  }
}

function stopQuietly() {
  epoch += 1;
  platform.invoke("stop_local_action_lane", {}).catch(() => {});
}

// The native side refuses to stop while an action executes: a failed stop
// keeps the lane as it is and reads its status again, so a running lane is
// never shown as off and its emergency stop stays at hand.
export async function stopLocalActionLane(silent = false) {
  if (!platform.hasBridge()) {
    forgetLane();
    renderLocalActionLanePanel();
    return true;
  }
  epoch += 1;
  stopInFlight = true;
  let failure = null;
  try {
    await platform.invoke("stop_local_action_lane", {});
  } catch (error) {
    failure = error;
  } finally {
    stopInFlight = false;
  }
  if (failure === null) {
    epoch += 1;
    forgetLane();
    renderLocalActionLanePanel();
    if (!silent) setStatus("Local Action Lane arrêtée et capacités révoquées", "ok");
    return true;
  }
  renderLocalActionLanePanel();
  if (!silent) setStatus(`Arrêt Action Lane incomplet : ${platform.errorText(failure)}`, "error");
  await refreshLocalActionLaneStatus(true, { retryStop: false });
  return false;
}

// Asked when the passport is invalidated: the lane must not keep serving
// plans built on proofs that changed.
function stopForInvalidation() {
  if (!state.localActionLane) return undefined;
  stopWanted = true;
  if (stopInFlight) return undefined;
  return stopLocalActionLane(true).then((stopped) => {
    if (stopped) stopWanted = false;
    return stopped;
  });
}

/** @param {boolean} [silent] @param {{ retryStop?: boolean }} [options] */
export async function refreshLocalActionLaneStatus(silent = false, { retryStop = true } = {}) {
  if (!platform.hasBridge()) return;
  const sentIn = epoch;
  try {
    const answer = obj(await platform.invoke("get_local_action_lane_status", {}));
    if (sentIn !== epoch) return;
    if (answer.running !== true) {
      forgetLane();
    } else {
      const known = state.localActionLane;
      const token = known ? String(known.token || "") : "";
      const controlToken = known ? String(known.control_token || "") : "";
      state.localActionLane = { ...(known || {}), ...answer, token, control_token: controlToken, token_persisted: false, queue_persisted: false };
      const requests = await platform.invoke("list_local_action_requests", {});
      if (sentIn !== epoch) return;
      state.localActionRequests = Array.isArray(requests) ? requests : [];
    }
    renderLocalActionLanePanel();
    if (!silent) setStatus(answer.running === true ? "File Action Lane actualisée" : "Local Action Lane arrêtée", "ok");
    if (retryStop && stopWanted && state.localActionLane && !state.localActionLane.executing_request_id && !stopInFlight) {
      const stopped = await stopLocalActionLane(true);
      if (stopped) stopWanted = false;
    }
  } catch (error) {
    if (!silent) setStatus(`Actualisation Action Lane impossible : ${platform.errorText(error)}`, "error");
  }
}

function selectedClient() {
  const value = /** @type {HTMLSelectElement | null} */ (el("localActionClientSelect"))?.value;
  return value === "claude" || value === "other" ? value : "codex";
}

export async function copyLocalActionConfig() {
  try {
    await platform.copyText(localActionLaneClientConfig(selectedClient(), state.localActionLane, laneRunning()));
    setStatus("Configuration Action Lane copiée sans secret", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "warn");
  }
}

/** @param {"token" | "control_token"} member @param {string} message */
async function copySecret(member, message) {
  try {
    const secret = laneRunning() ? String(state.localActionLane[member] || "") : "";
    if (!secret) throw LANE_NOT_RUNNING;
    await platform.copyText(secret);
    setStatus(message, "warn");
  } catch (error) {
    setStatus(platform.errorText(error), "warn");
  }
}

export const copyLocalActionToken = () => copySecret("token", "Jeton Action Lane copié · secret éphémère");
export const copyLocalActionControlToken = () => copySecret("control_token", "Jeton Action Control copié · GO one-shot · secret éphémère");

/** @param {string} requestId */
function listedRequest(requestId) {
  return state.localActionRequests.find((r) => obj(r).request_id === requestId) || null;
}

/**
 * @template T
 * @param {string} requestId
 * @param {() => Promise<T>} run
 * @returns {Promise<T | undefined>}
 */
async function withDecision(requestId, run) {
  if (decisionsBusy.has(requestId)) return undefined;
  decisionsBusy.add(requestId);
  renderLocalActionLanePanel();
  try {
    return await run();
  } finally {
    decisionsBusy.delete(requestId);
    renderLocalActionLanePanel();
  }
}

const refreshBoth = () => Promise.all([
  refreshLocalActionLaneStatus(true),
  Promise.resolve(hooks.call(HOOKS.refreshEvidenceLedger, { silent: true })).catch(rethrowUnknownHook),
]);

/** @param {unknown} answer */
const ledgerWritten = (answer) => {
  const ledger = obj(obj(answer).ledger);
  return ledger.appended === true || ledger.duplicate === true;
};

/** @param {string} requestId */
export function approveLocalActionRequest(requestId) {
  const request = listedRequest(requestId);
  if (!request || request.state !== "awaiting_human") return undefined;
  return withDecision(requestId, async () => {
    try {
      await platform.invoke("request_native_local_action_approval", {
        request: { schema: LANE_APPROVAL_SCHEMA, request_id: requestId, plan_sha256: request.plan_sha256 },
      });
      await refreshLocalActionLaneStatus(true);
      setStatus("Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté", "warn");
      return true;
    } catch (error) {
      setStatus(`Autorisation non accordée : ${platform.errorText(error)}`, "warn");
      return false;
    }
  });
}

/** @param {string} requestId */
export function rejectLocalActionRequest(requestId) {
  const request = listedRequest(requestId);
  if (!request || (request.state !== "awaiting_human" && request.state !== "approved")) return undefined;
  return withDecision(requestId, async () => {
    try {
      const answer = await platform.invoke("request_native_local_action_rejection", {
        request: { schema: LANE_REJECTION_SCHEMA, request_id: requestId, plan_sha256: request.plan_sha256, reason: "human_rejected" },
      });
      await refreshBoth();
      if (ledgerWritten(answer)) setStatus("Demande refusée et reçu ajouté au Ledger", "ok");
      else setStatus("Demande refusée · reçu Ledger non écrit", "warn");
      return true;
    } catch (error) {
      setStatus(`Refus non confirmé : ${platform.errorText(error)}`, "warn");
      return false;
    }
  });
}

const AFTER_BENCHMARK_PANELS = [
  HOOKS.renderPrimaryAction, HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel,
  HOOKS.renderArenaPanel, HOOKS.renderPrivateWorkloadPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel,
  HOOKS.renderModelAutopilot, HOOKS.renderFlightRecorder,
];

/** @param {readonly import("../types/hooks").HookName[]} names @param {unknown[]} args */
function callEachQuietly(names, ...args) {
  for (const name of names) {
    try {
      const value = /** @type {{ catch?: unknown }} */ (hooks.call(name, ...args));
      if (value && typeof value.catch === "function") value.catch(rethrowUnknownHook);
    } catch (error) {
      rethrowUnknownHook(error);
      // One panel failing to redraw does not stop the others.
    }
  }
}

// A benchmark run through the lane becomes the page's current measurement,
// with no prompt or output kept (the lane never returns them).
/** @param {LocalActionRequestView} request */
function adoptLaneBenchmark(request) {
  const r = obj(request);
  const result = obj(r.result);
  const target = obj(obj(r.plan).target);
  const benchmark = {
    ...result,
    model: String(target.model || result.model || ""),
    runtime: String(target.runtime || "native"),
    machine_key: state.scan?.machine_key || "",
    success: result.success === true,
    created_at_ms: platform.now(),
    prompt: "",
    output_preview: "",
    output_text: "",
  };
  state.benchmark = benchmark;
  if (benchmark.success) callEachQuietly([HOOKS.recordActivationMilestone], "first_benchmark_success");
  callEachQuietly([HOOKS.renderBenchmark, HOOKS.saveBenchmarkHistoryEntry], benchmark);
  callEachQuietly([HOOKS.refreshDigitalTwinAfterProofChange]);
  callEachQuietly(AFTER_BENCHMARK_PANELS);
  // The proofs changed: the passport is stale, which stops the lane and the bridge.
  callEachQuietly([HOOKS.invalidateCapabilityPassport]);
  callEachQuietly([HOOKS.renderCapabilityPassportPanel]);
}

/** @param {string} requestId */
export function executeLocalActionRequest(requestId) {
  const request = listedRequest(requestId);
  if (!request || request.state !== "approved") return undefined;
  return withDecision(requestId, async () => {
    setStatus("Vérifie la boîte de dialogue système avant l'exécution", "warn");
    let answer;
    try {
      answer = obj(await platform.invoke("request_native_local_action_execution", {
        request: { schema: LANE_EXECUTION_SCHEMA, request_id: requestId, plan_sha256: request.plan_sha256 },
      }));
    } catch (error) {
      await refreshLocalActionLaneStatus(true);
      setStatus(`Exécution locale non confirmée : ${platform.errorText(error)}`, "warn");
      return false;
    }
    await refreshBoth();
    const success = answer.success === true;
    const finalView = obj(answer.request).request_id ? answer.request : listedRequest(requestId);
    if (request.action === "benchmark_model" && finalView && obj(finalView).result) adoptLaneBenchmark(finalView);
    if (request.action === "install_model" && success) {
      try {
        await hooks.call(HOOKS.scanMachine);
      } catch (error) {
        rethrowUnknownHook(error);
        // The new scan is a courtesy; the lane's own receipt stands.
      }
    }
    const message = String(answer.message || "") || (success ? "Action locale terminée" : "Action locale terminée avec erreur");
    if (ledgerWritten(answer)) setStatus(message, success ? "ok" : "error");
    else setStatus(`${message} · reçu Ledger non écrit`, "warn");
    return success;
  });
}

/** @param {Element | null} element @param {string} attribute */
function clickLocalActionDecision(element, attribute) {
  const requestId = String(element?.getAttribute(attribute) ?? "");
  if (!requestId) return undefined;
  if (attribute === "data-local-action-approve") return approveLocalActionRequest(requestId);
  if (attribute === "data-local-action-reject") return rejectLocalActionRequest(requestId);
  if (attribute === "data-local-action-execute") return executeLocalActionRequest(requestId);
  return undefined;
}

/** @param {string} badgeText @param {string} html */
function setBox(badgeText, html) {
  const badge = el("localActionLaneState");
  const box = el("localActionLaneBox");
  if (badge) badge.textContent = badgeText;
  if (box) box.innerHTML = html;
}

export function renderLocalActionLanePanel() {
  const native = platform.hasBridge();
  const lane = state.localActionLane;
  const running = laneRunning();
  const passportCurrent = capabilityPassportIsCurrent();
  const executing = running && Boolean(lane.executing_request_id);
  /** @param {string} id @param {boolean} enabled */
  const set = (id, enabled) => { const b = /** @type {HTMLButtonElement | HTMLSelectElement | null} */ (el(id)); if (b) b.disabled = !enabled; };
  set("startLocalActionLaneBtn", native && passportCurrent && !running && !startBusy);
  set("copyLocalActionConfigBtn", running && Boolean(lane.mcp_url) && Boolean(lane.control_mcp_url));
  set("copyLocalActionTokenBtn", running && Boolean(lane.token));
  set("copyLocalActionControlTokenBtn", running && Boolean(lane.control_token));
  set("refreshLocalActionLaneBtn", native && running);
  set("stopLocalActionLaneBtn", native && running && !executing);
  set("localActionClientSelect", !running);
  set("localActionExportDestination", !running);
  renderQueue(running);
  if (!native) {
    setBox("app native requise", `<p class="empty-state">${escapeHtml("Cette voie d'action existe uniquement dans l'application Windows/Linux.")}</p>`);
    return;
  }
  // Without a scan nothing the lane froze can be checked, running or not.
  if (!state.scan) {
    setBox("scan requis", `<p class="empty-state">${escapeHtml("Scanne la machine avant de figer les modèles et runtimes autorisés.")}</p>`);
    return;
  }
  if (!passportCurrent && !running) {
    setBox("instantané requis", `<p class="empty-state">${escapeHtml("Génère un instantané à jour. La voie d'action reste arrêtée par défaut.")}</p>`);
    return;
  }
  if (!running) {
    setBox(startBusy ? "confirmation" : "désactivée",
      `<p><strong>${escapeHtml("Prête à ouvrir, arrêtée par défaut.")}</strong> ${escapeHtml("Installation d'une référence validée, benchmark d'un modèle déjà installé ou export du rapport figé. Une confirmation système ouvre la session ; chaque action exige ensuite un GO exact dans la conversation.")}</p>`);
    return;
  }
  const minutes = laneMinutesLeft(lane, platform.now());
  const client = String(lane.client_label || lane.client_id || "Client local");
  const tools = Array.isArray(lane.mcp_tools) ? lane.mcp_tools.length : LANE_PREPARATION_TOOLS.length;
  const controls = Array.isArray(lane.control_mcp_tools) ? lane.control_mcp_tools.length : LANE_CONTROL_TOOLS.length;
  setBox(`active · ${minutes} min`,
    `<p><strong>${escapeHtml(`${client} peut préparer puis piloter des actions bornées.`)}</strong></p>`
    + `<p>${escapeHtml(`${tools} outils de préparation + ${controls} outils de contrôle · deux jetons distincts · 127.0.0.1.`)}</p>`
    + `<p>${escapeHtml("Le GO conversationnel est lié au plan, au client et à cette session, puis consommé une seule fois. Il est déclaré par le client et n'est pas présenté comme une preuve biométrique.")}</p>`);
}

/** @param {boolean} running */
function renderQueue(running) {
  const queue = el("localActionQueue");
  if (!queue) return;
  if (!running) {
    queue.innerHTML = `<p class="empty-state">${escapeHtml("Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.")}</p>`;
    return;
  }
  const requests = Array.isArray(state.localActionRequests) ? state.localActionRequests : [];
  if (!requests.length) {
    queue.innerHTML = `<p class="empty-state">${escapeHtml("En attente d'une demande préparée par le client local.")}</p>`;
    return;
  }
  queue.innerHTML = requests.map((r) => renderLocalActionRequest(r)).join("");
  for (const button of queue.querySelectorAll("button")) {
    const id = button.getAttribute("data-local-action-approve") || button.getAttribute("data-local-action-reject") || button.getAttribute("data-local-action-execute");
    if (decisionsBusy.has(id)) button.disabled = true;
  }
}

hooks.register(HOOKS.wireLocalActionLane, () => {
  el("startLocalActionLaneBtn")?.addEventListener("click", () => startLocalActionLane());
  el("stopLocalActionLaneBtn")?.addEventListener("click", () => stopLocalActionLane(false));
  el("refreshLocalActionLaneBtn")?.addEventListener("click", () => refreshLocalActionLaneStatus(false));
  el("copyLocalActionConfigBtn")?.addEventListener("click", () => copyLocalActionConfig());
  el("copyLocalActionTokenBtn")?.addEventListener("click", () => copyLocalActionToken());
  el("copyLocalActionControlTokenBtn")?.addEventListener("click", () => copyLocalActionControlToken());
});
hooks.register(HOOKS.renderLocalActionLane, () => renderLocalActionLanePanel());
hooks.register(HOOKS.refreshLocalActionLaneStatus, (/** @type {unknown} */ options) => refreshLocalActionLaneStatus(options === true || obj(options).silent === true));
hooks.register(HOOKS.localActionLaneKnown, () => Boolean(state.localActionLane));
hooks.register(HOOKS.localActionLaneRunning, () => laneRunning());
hooks.register(HOOKS.stopLocalActionLaneRuntime, () => stopForInvalidation());
hooks.register(HOOKS.startLocalActionLane, () => startLocalActionLane());
hooks.register(HOOKS.clickLocalActionDecision, (/** @type {Element | null} */ element, /** @type {string} */ attribute) => clickLocalActionDecision(element, attribute));
