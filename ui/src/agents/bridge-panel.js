// The panel "Serveur MCP local": opens, on explicit request and after a native
// confirmation, a read-only MCP server on 127.0.0.1 that serves the current
// capability passport; keeps its one-time token in memory only, offers client
// configurations without the token, polls its status and stops it as soon as
// the passport goes stale.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { capabilityPassportIsCurrent, generateCapabilityPassport } from "../passport/panel.js";
import { hookOr } from "../passport/sources.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import {
  BRIDGE_TTL_SECONDS, BRIDGE_REFUSAL_CODE, BRIDGE_NOT_RUNNING, BRIDGE_INCOMPLETE,
  localCapabilityBridgeIsRunning, acceptableStartAnswer, bridgeMinutesLeft, bridgeMcpUrl,
  localCapabilityBridgePayload, localCapabilityBridgePairingDocument, localCapabilityBridgeClientConfig,
  localCapabilityBridgeSummaryOf, localCapabilityBridgeMarkdownOf,
} from "./bridge-rules.js";
import { obj } from "../core/values.js";

/** @type {import("../types/agents").LocalCapabilityBridgeState} */
const initial = { localCapabilityBridge: null };
// The passport is the passport panel's (null until generated).
const state = /** @type {typeof pageState & typeof initial & { capabilityPassport?: unknown }} */ (Object.assign(pageState, initial));
let stopPending = false;
// Every start and stop opens a new epoch; a status answer to a request sent
// in an earlier epoch is out of date and ignored, so a late "not running"
// never forgets a server just started (and its only token).
let epoch = 0;

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

export function bridgeRunning() {
  return localCapabilityBridgeIsRunning(state.localCapabilityBridge, platform.now());
}

function redrawAll() {
  renderLocalCapabilityBridgePanel();
  hooks.callEach([HOOKS.renderStrategyBridgePanel, HOOKS.renderReadinessPanel]);
}

export function localCapabilityBridgeSummary() {
  return localCapabilityBridgeSummaryOf(state.localCapabilityBridge, { supported: platform.hasBridge(), running: bridgeRunning() });
}

export function localCapabilityBridgeMarkdown() {
  return localCapabilityBridgeMarkdownOf(state.localCapabilityBridge, bridgeRunning());
}

export async function startLocalCapabilityBridge() {
  if (!platform.hasBridge()) {
    setStatus("Passerelle disponible uniquement dans l'app native", "warn");
    return false;
  }
  if (!state.scan) {
    setStatus("Scan requis avant connexion d'une IA", "warn");
    return false;
  }
  let passport = state.capabilityPassport;
  if (!capabilityPassportIsCurrent(passport)) {
    passport = await generateCapabilityPassport();
    if (!passport) return false;
  }
  setStatus("Confirme l'ouverture du serveur MCP dans la boîte de dialogue système", "warn");
  epoch += 1;
  let answered = false;
  try {
    const payload = localCapabilityBridgePayload({
      passport,
      passportCurrent: capabilityPassportIsCurrent(passport),
      report: hookOr(HOOKS.readinessReport, null),
      desk: hookOr(HOOKS.corvessaDeskReadiness, null),
      nowMs: platform.now(),
    });
    const answer = await platform.invoke("start_local_capability_bridge", { request: { payload, ttl_seconds: BRIDGE_TTL_SECONDS } });
    answered = true;
    if (!acceptableStartAnswer(answer)) throw BRIDGE_INCOMPLETE;
    epoch += 1;
    state.localCapabilityBridge = { ...answer, passport_digest: String(obj(obj(passport).integrity).digest || ""), token_persisted: false };
    redrawAll();
    setStatus("Serveur MCP local actif pour 15 minutes", "ok");
    return true;
  } catch (error) {
    rethrowUnknownHook(error);
    state.localCapabilityBridge = null;
    // A server may have opened behind an answer that could not be used: close it.
    if (answered) stopQuietly();
    redrawAll();
    const message = platform.errorText(error);
    if (message.includes(BRIDGE_REFUSAL_CODE)) setStatus("Serveur MCP local non ouvert : autorisation système annulée", "warn");
    else setStatus(`Serveur MCP local impossible : ${message}`, "error");
    return false;
  }
}

function stopQuietly() {
  epoch += 1;
  platform.invoke("stop_local_capability_bridge", {}).catch(() => {});
}

export async function stopLocalCapabilityBridge(silent = false) {
  let failure = null;
  if (platform.hasBridge()) {
    epoch += 1;
    try {
      await platform.invoke("stop_local_capability_bridge", {});
    } catch (error) {
      failure = error;
    }
  }
  state.localCapabilityBridge = null;
  redrawAll();
  if (!silent) {
    if (failure !== null) setStatus(`Arrêt passerelle incomplet : ${platform.errorText(failure)}`, "error");
    else setStatus("Serveur MCP local arrêté", "ok");
  }
  return failure === null;
}

export async function refreshLocalCapabilityBridgeStatus(silent = false) {
  if (!platform.hasBridge()) return;
  const sentIn = epoch;
  try {
    const answer = obj(await platform.invoke("get_local_capability_bridge_status", {}));
    if (sentIn !== epoch) return;
    if (answer.running !== true) state.localCapabilityBridge = null;
    else if (state.localCapabilityBridge) {
      const { token, passport_digest: digest } = state.localCapabilityBridge;
      state.localCapabilityBridge = { ...state.localCapabilityBridge, ...answer, token, passport_digest: digest, token_persisted: false };
    } else {
      state.localCapabilityBridge = { ...answer, token: "", passport_digest: "", token_persisted: false };
    }
    renderLocalCapabilityBridgePanel();
    if (!silent) setStatus(answer.running === true ? "Serveur MCP local vérifié" : "Serveur MCP local arrêté", "ok");
  } catch (error) {
    if (!silent) setStatus(`Vérification locale impossible : ${platform.errorText(error)}`, "error");
  }
}

function selectedClient() {
  return /** @type {HTMLSelectElement | null} */ (el("localCapabilityClientSelect"))?.value === "claude" ? "claude" : "codex";
}

export async function copyLocalCapabilityClientConfig() {
  try {
    const client = selectedClient();
    await platform.copyText(localCapabilityBridgeClientConfig(client, state.localCapabilityBridge, bridgeRunning()));
    setStatus(client === "claude" ? "Configuration Claude Code copiée · aucun secret inclus" : "Configuration Codex copiée · aucun secret inclus", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "warn");
  }
}

export async function copyLocalCapabilityToken() {
  try {
    if (!bridgeRunning() || !state.localCapabilityBridge.token) throw BRIDGE_NOT_RUNNING;
    await platform.copyText(state.localCapabilityBridge.token);
    setStatus("Jeton MCP copié · secret temporaire valable 15 minutes maximum", "warn");
  } catch (error) {
    setStatus(platform.errorText(error), "warn");
  }
}

export async function copyLocalCapabilityBridge() {
  try {
    if (!bridgeRunning() || !state.localCapabilityBridge.token) throw "La connexion locale doit être redémarrée pour obtenir un nouveau jeton";
    await platform.copyText(`${JSON.stringify(localCapabilityBridgePairingDocument(state.localCapabilityBridge), null, 2)}\n`);
    setStatus("Connexion MCP copiée · secret éphémère", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "warn");
  }
}

/** @param {string} state_ @param {string} html */
function setBox(state_, html) {
  const badge = el("localCapabilityBridgeState");
  const box = el("localCapabilityBridgeBox");
  if (badge) badge.textContent = state_;
  if (box) box.innerHTML = html;
}

export function renderLocalCapabilityBridgePanel() {
  const native = platform.hasBridge();
  const runtime = state.localCapabilityBridge;
  const running = bridgeRunning();
  const passportCurrent = capabilityPassportIsCurrent();
  const hasToken = running && Boolean(runtime.token);
  /** @param {string} id @param {boolean} enabled */
  const set = (id, enabled) => { const b = /** @type {HTMLButtonElement | null} */ (el(id)); if (b) b.disabled = !enabled; };
  set("startLocalCapabilityBridgeBtn", native && Boolean(state.scan) && !running);
  set("copyLocalCapabilityClientConfigBtn", running && Boolean(runtime.mcp_url));
  set("copyLocalCapabilityTokenBtn", hasToken);
  set("copyLocalCapabilityBridgeBtn", hasToken);
  set("refreshLocalCapabilityBridgeBtn", native);
  set("stopLocalCapabilityBridgeBtn", native && running);
  // A server adopted after a reload (no digest, no passport in memory) has
  // nothing to compare with; one whose passport is known stops once stale.
  const servesKnownPassport = running && (Boolean(runtime.passport_digest) || Boolean(state.capabilityPassport));
  if (servesKnownPassport && !passportCurrent && !stopPending) {
    stopPending = true;
    setBox("arrêt sécurité", `<p>${escapeHtml("Les preuves ont changé. La passerelle locale est arrêtée pour ne pas servir un instantané périmé.")}</p>`);
    stopLocalCapabilityBridge(true).finally(() => { stopPending = false; });
    return;
  }
  if (stopPending) return;
  if (!native) {
    setBox("app native requise", `<p class="empty-state">${escapeHtml("Le serveur MCP loopback est disponible uniquement dans l'application Windows/Linux, jamais depuis le site ou l'app ChatGPT publique.")}</p>`);
    return;
  }
  if (!state.scan) {
    setBox("scan requis", `<p class="empty-state">${escapeHtml("Scanne la machine. Le bouton préparera ensuite l'instantané avant de demander l'ouverture du serveur.")}</p>`);
    return;
  }
  if (!passportCurrent && !running) {
    setBox("prête à préparer", `<p><strong>${escapeHtml("Un seul bouton, deux garde-fous.")}</strong> ${escapeHtml("Veltrano prépare d'abord un instantané sans prompt ni réponse brute. Une confirmation distincte est ensuite requise avant d'ouvrir le MCP sur 127.0.0.1.")}</p>`);
    return;
  }
  if (!running) {
    setBox("désactivée", `<p><strong>${escapeHtml("Prête, mais arrêtée par défaut.")}</strong> ${escapeHtml("Un clic ouvre un serveur MCP Streamable HTTP sur 127.0.0.1 pendant 15 minutes. Huit outils lisent uniquement le dernier instantané.")}</p>`);
    return;
  }
  const minutes = bridgeMinutesLeft(runtime, platform.now());
  const digest = String(runtime.passport_digest || "");
  const tools = Array.isArray(runtime.mcp_tools) ? runtime.mcp_tools.length : 8;
  const protocol = String(runtime.mcp_protocol_version || "2025-11-25");
  const checksum = digest ? `${digest.slice(0, 16)}…${digest.slice(-8)}` : "non affiché";
  setBox(`active · ${minutes} min`,
    `<p><strong>${escapeHtml(bridgeMcpUrl(runtime))}</strong></p>`
    + `<p>${escapeHtml(`Lecture seule · MCP ${protocol} · ${tools} outils · expiration dans ${minutes} min`)}</p>`
    + `<p class="bridge-digest">${escapeHtml(`Checksum SHA-256 ${checksum} · provenance non vérifiée`)}</p>`
    + `<ul>${["Jeton conservé uniquement en mémoire.", "Aucun prompt, résultat brut, fichier personnel ou jeton de compte exposé.", "Aucune installation, suppression, analyse, benchmark, conversation ou backtest déclenchable."].map((t) => `<li>${escapeHtml(t)}</li>`).join("")}</ul>`
    + `<ol>${["Choisis Codex ou Claude Code.", "Copie sa configuration sans secret.", "Copie le jeton temporaire puis lance le client avant l'expiration."].map((t) => `<li>${escapeHtml(t)}</li>`).join("")}</ol>`);
}

hooks.register(HOOKS.wireLocalCapabilityBridge, () => {
  el("startLocalCapabilityBridgeBtn")?.addEventListener("click", () => startLocalCapabilityBridge());
  el("stopLocalCapabilityBridgeBtn")?.addEventListener("click", () => stopLocalCapabilityBridge(false));
  el("refreshLocalCapabilityBridgeBtn")?.addEventListener("click", () => refreshLocalCapabilityBridgeStatus(false));
  el("copyLocalCapabilityClientConfigBtn")?.addEventListener("click", () => copyLocalCapabilityClientConfig());
  el("copyLocalCapabilityTokenBtn")?.addEventListener("click", () => copyLocalCapabilityToken());
  el("copyLocalCapabilityBridgeBtn")?.addEventListener("click", () => copyLocalCapabilityBridge());
  el("showLocalCapabilityPassportBtn")?.addEventListener("click", () => revealWorkspaceFeature("passport"));
});
hooks.register(HOOKS.renderLocalCapabilityBridge, () => renderLocalCapabilityBridgePanel());
hooks.register(HOOKS.refreshLocalCapabilityBridgeStatus, (/** @type {unknown} */ options) => refreshLocalCapabilityBridgeStatus(options === true || obj(options).silent === true));
hooks.register(HOOKS.localCapabilityBridgeKnown, () => Boolean(state.localCapabilityBridge));
hooks.register(HOOKS.localCapabilityBridgeSummary, () => localCapabilityBridgeSummary());
hooks.register(HOOKS.localCapabilityBridgeRunning, () => bridgeRunning());
hooks.register(HOOKS.localCapabilityBridgeMarkdown, () => localCapabilityBridgeMarkdown());
// A safety stop already under way covers a stale passport's own stop request.
hooks.register(HOOKS.stopLocalCapabilityBridgeRuntime, () => (stopPending ? undefined : stopLocalCapabilityBridge(true)));
hooks.register(HOOKS.startLocalCapabilityBridge, () => startLocalCapabilityBridge());
