// The local action lane ("Actions pilotées par IA"): the start request with
// its frozen model list and report, the client configuration texts (naming
// environment variables, never the tokens), the labels and the request cards.
// Pure: scan, verdict models, report, time and model rules come as arguments.
import { escapeHtml } from "../core/escape.js";
import { actionableOllamaRef } from "../models/entries.js";
import { normalizeOllamaRef, installedModelLabel, isOllamaModelInstalled } from "../models/refs.js";
import { installedModelRuntime, defaultOllamaRuntime } from "../models/runtime-rules.js";
import { modelInstallSizeBudget, benchmarkTimeoutSeconds } from "../models/sizes.js";
import { obj, str as text, list } from "../core/values.js";

/** @typedef {import("../types/agents").LocalActionLaneRuntime} LocalActionLaneRuntime */
/** @typedef {ReturnType<typeof import("../models/context.js").modelContext>} ModelContext */
/** @typedef {import("../types/native").LocalActionRequestView} LocalActionRequestView */

export const LANE_START_SCHEMA = "veltrano.local_action_lane_start.v0";
export const LANE_SCHEMA = "veltrano.local_action_lane.v0";
export const LANE_APPROVAL_SCHEMA = "veltrano.local_action_approval.v1";
export const LANE_REJECTION_SCHEMA = "veltrano.local_action_rejection.v1";
export const LANE_EXECUTION_SCHEMA = "veltrano.local_action_execution_confirmation.v1";
export const LANE_TTL_SECONDS = 900;
export const LANE_REFUSAL_CODE = "local_action_lane_cancelled_by_user";
export const LANE_MAX_MODELS = 96;
export const LANE_NOT_RUNNING = "Démarre d'abord la Local Action Lane";
export const LANE_INCOMPLETE = "réponse native incomplète";
export const LANE_TOKEN_ENV = "VELTRANO_LOCAL_ACTION_TOKEN";
export const LANE_CONTROL_TOKEN_ENV = "VELTRANO_LOCAL_ACTION_CONTROL_TOKEN";
export const LANE_PREPARATION_TOOLS = Object.freeze([
  "veltrano_prepare_model_install", "veltrano_prepare_benchmark", "veltrano_prepare_report_export",
  "veltrano_get_action_request", "veltrano_cancel_action_request",
]);
export const LANE_CONTROL_TOOLS = Object.freeze(["veltrano_action_go", "veltrano_get_action_execution", "veltrano_cancel_pending_action"]);

/** @param {unknown} value @returns {value is string} */
const filled = (value) => typeof value === "string" && value.length > 0;

export const LANE_CLIENTS = Object.freeze({
  codex: Object.freeze({ id: "codex-windows", label: "Codex Windows" }),
  claude: Object.freeze({ id: "claude-code-windows", label: "Claude Code Windows" }),
  other: Object.freeze({ id: "local-mcp-client", label: "Client MCP local" }),
});

/** @param {unknown} key */
export function laneClient(key) {
  return { ...(LANE_CLIENTS[/** @type {keyof typeof LANE_CLIENTS} */ (key)] || LANE_CLIENTS.codex) };
}

/** @param {LocalActionLaneRuntime | null} lane @param {number} nowMs */
export function localActionLaneIsRunning(lane, nowMs) {
  return Boolean(lane) && lane.running === true && Number(lane.expires_at_ms) > nowMs;
}

// A start answer is used only whole: schema, running, both tokens and the
// control endpoint.
/**
 * @param {unknown} answer
 * @returns {answer is import("../types/agents").LocalActionLaneStartChecked}
 */
export function acceptableLaneStartAnswer(answer) {
  const a = obj(answer);
  return a.schema === LANE_SCHEMA && a.running === true && filled(a.token) && filled(a.control_token) && filled(a.control_mcp_url);
}

/** @param {LocalActionLaneRuntime | null} lane @param {number} nowMs */
export function laneMinutesLeft(lane, nowMs) {
  return Math.max(1, Math.ceil((Number(obj(lane).expires_at_ms) - nowMs) / 60000));
}

/** @param {unknown} runtime */
export function laneRuntimeOf(runtime) {
  const word = String(runtime ?? "").trim().toLowerCase();
  return word === "wsl" || word === "ollama-wsl" ? "wsl" : "native";
}

// The page's model rules bound to one model context (scan, verdict models,
// optimistic installs), as the frozen model list reads them.
/** @param {ModelContext} ctx */
export function laneModelRules(ctx) {
  return {
    /** @param {unknown} entryOrRef @returns {string} */
    actionRef: (entryOrRef) => actionableOllamaRef(entryOrRef, ctx),
    /** @type {(ref: unknown) => string} */
    normalize: normalizeOllamaRef,
    /** @type {(model: unknown) => string} */
    installedLabel: installedModelLabel,
    /** @type {(model: unknown) => string} */
    installedRuntime: installedModelRuntime,
    /** @param {string} ref @returns {string} */
    defaultRuntime: (ref) => defaultOllamaRuntime(ref, ctx),
    /** @param {string} ref @returns {boolean} */
    isInstalled: (ref) => isOllamaModelInstalled(ref, ctx),
    /** @param {string} ref @returns {unknown} */
    sizeBudget: (ref) => modelInstallSizeBudget(ref, ctx),
    /** @param {string} ref @returns {number} */
    benchmarkTimeout: (ref) => benchmarkTimeoutSeconds(ref, ctx),
  };
}
/** @typedef {ReturnType<typeof laneModelRules>} LaneModelRules */
/**
 * One model the lane may touch, frozen at start.
 * @typedef {{
 *   model: string,
 *   runtime: "wsl" | "native",
 *   installed: boolean,
 *   estimated_download_gb: unknown,
 *   estimated_upper_gb: unknown,
 *   required_free_gb: unknown,
 *   benchmark_timeout_seconds: number,
 * }} LaneAllowedModel
 */

// The models the lane may touch: the scan's installed ones first, then the
// verdict's models the application can drive; one entry per reference and
// runtime (a later duplicate takes the first one's place and stays installed
// when either was), at most 96.
/**
 * @param {ModelContext} ctx
 * @param {LaneModelRules} [rules]
 * @returns {LaneAllowedModel[]}
 */
export function localActionAllowedModels(ctx, rules = laneModelRules(ctx)) {
  const scan = ctx?.scan;
  const verdictModels = ctx?.models;
  /** @type {LaneAllowedModel[]} */
  const entries = [];
  /** @type {Map<string, number>} */
  const positions = new Map();
  /** @param {string} ref @param {"wsl" | "native"} runtime @param {boolean} installed */
  const add = (ref, runtime, installed) => {
    if (!ref) return;
    const key = `${rules.normalize(ref)}::${runtime}`;
    const budget = obj(rules.sizeBudget(ref));
    const entry = {
      model: ref,
      runtime,
      installed: installed === true,
      estimated_download_gb: budget.estimated_download_gb ?? null,
      estimated_upper_gb: budget.estimated_upper_gb ?? null,
      required_free_gb: budget.required_free_gb ?? null,
      benchmark_timeout_seconds: rules.benchmarkTimeout(ref),
    };
    if (positions.has(key)) {
      const at = positions.get(key);
      entry.installed = entry.installed || entries[at].installed;
      entries[at] = entry;
    } else {
      positions.set(key, entries.length);
      entries.push(entry);
    }
  };
  for (const model of list(obj(scan).installed_models)) {
    const ref = rules.actionRef(rules.installedLabel(model));
    add(ref, rules.installedRuntime(model) === "wsl" ? "wsl" : "native", true);
  }
  for (const entry of list(verdictModels)) {
    const ref = rules.actionRef(entry);
    if (!ref) continue;
    add(ref, laneRuntimeOf(rules.defaultRuntime(ref)), rules.isInstalled(ref) === true);
  }
  return entries.slice(0, LANE_MAX_MODELS);
}

// The machine part of an export file name: lower case, every run of other
// characters one dash, no dash at either end, 40 characters at most.
/** @param {unknown} machineKey */
export function laneExportMachinePart(machineKey) {
  const part = String(machineKey || "machine").toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return part || "machine";
}

/** @param {number} nowMs */
export function laneExportStamp(nowMs) {
  return new Date(nowMs).toISOString().replace(/\D/g, "").slice(0, 14);
}

// The frozen report, or null unless a report was generated with some text.
/**
 * @param {{ markdown: unknown, generatedAt: unknown, machineKey: unknown, destination: unknown, nowMs: number }} sources
 * @returns {{ format: "markdown", filename: string, destination: "downloads" | "app_data", content: string } | null}
 */
export function localActionExportSnapshot({ markdown, generatedAt, machineKey, destination, nowMs }) {
  const content = typeof markdown === "string" ? markdown.trim() : "";
  if (!(Number(generatedAt) > 0) || !content) return null;
  return {
    format: "markdown",
    filename: `veltrano-${laneExportMachinePart(machineKey)}-${laneExportStamp(nowMs)}.md`,
    destination: destination === "downloads" ? "downloads" : "app_data",
    content,
  };
}

/**
 * @param {{
 *   clientKey: unknown,
 *   allowedModels: LaneAllowedModel[],
 *   exportSnapshot: ReturnType<typeof localActionExportSnapshot>,
 * }} parts
 */
export function localActionLaneStartPayload({ clientKey, allowedModels, exportSnapshot }) {
  return {
    schema: LANE_START_SCHEMA,
    client: laneClient(clientKey),
    allowed_models: list(allowedModels).slice(0, LANE_MAX_MODELS),
    export_snapshot: exportSnapshot || null,
    ttl_seconds: LANE_TTL_SECONDS,
  };
}

/** @param {string} client @param {LocalActionLaneRuntime | null} lane @param {boolean} running */
export function localActionLaneClientConfig(client, lane, running) {
  const l = obj(lane);
  const url = running ? text(l.mcp_url) : "";
  const control = running ? text(l.control_mcp_url) : "";
  if (!url || !control) throw LANE_NOT_RUNNING;
  if (client === "claude") {
    const doc = {
      mcpServers: {
        veltrano_actions: { type: "http", url, headers: { Authorization: `Bearer \${${LANE_TOKEN_ENV}}` } },
        veltrano_action_control: { type: "http", url: control, headers: { Authorization: `Bearer \${${LANE_CONTROL_TOKEN_ENV}}` } },
      },
    };
    return `${JSON.stringify(doc, null, 2)}\n`;
  }
  /** @param {string} name @param {string} address @param {string} variable */
  const server = (name, address, variable) => [
    `[mcp_servers.${name}]`,
    `url = ${JSON.stringify(address)}`,
    `bearer_token_env_var = "${variable}"`,
    "enabled = true",
    "required = false",
    'default_tools_approval_mode = "writes"',
  ];
  return [...server("veltrano_actions", url, LANE_TOKEN_ENV), "", ...server("veltrano_action_control", control, LANE_CONTROL_TOKEN_ENV), ""].join("\n");
}

/** @type {{ [state: string]: string }} */
const STATE_LABELS = {
  awaiting_human: "En attente de votre décision",
  approved: "Autorisé pendant 2 minutes",
  executing: "Exécution en cours",
  completed: "Terminé",
  failed: "Échec borné",
  rejected: "Refusé",
  cancelled: "Annulé par le client",
  expired: "Autorisation expirée",
};
/** @type {{ [action: string]: string }} */
const ACTION_LABELS = {
  install_model: "Installer un modèle Ollama",
  benchmark_model: "Benchmarker un modèle installé",
  export_report: "Exporter le rapport figé",
};

/** @param {unknown} key */
export function localActionStateLabel(key) {
  const k = String(key ?? "");
  return Object.prototype.hasOwnProperty.call(STATE_LABELS, k) ? STATE_LABELS[k] : (k || "Inconnu");
}

/** @param {unknown} key */
export function localActionLabel(key) {
  const k = String(key ?? "");
  return Object.prototype.hasOwnProperty.call(ACTION_LABELS, k) ? ACTION_LABELS[k] : (k || "Action locale");
}

/** @param {unknown} value @param {string} fallback */
const shown = (value, fallback) => (value === null || value === undefined || value === "" ? fallback : String(value));

/** @param {LocalActionRequestView} request */
export function localActionTargetLines(request) {
  const r = obj(request);
  const plan = obj(r.plan);
  const target = obj(plan.target);
  if (r.action === "export_report") {
    const digest = text(target.content_sha256);
    return [
      `Fichier : ${shown(target.filename, "rapport.md")}`,
      `Destination : ${target.destination === "downloads" ? "Téléchargements / Veltrano" : "Dossier sécurisé Veltrano"}`,
      `Contenu figé : SHA-256 ${digest.slice(0, 16)}…`,
    ];
  }
  const lines = [`Modèle : ${shown(target.model, "inconnu")}`, `Runtime : ${target.runtime === "wsl" ? "Ollama WSL" : "Ollama natif"}`];
  if (r.action === "install_model") {
    const preflight = obj(plan.preflight);
    lines.push(`Téléchargement haut : ${preflight.estimated_upper_gb === null || preflight.estimated_upper_gb === undefined ? "inconnu" : `${preflight.estimated_upper_gb} Go`}`);
    lines.push(preflight.native_preflight_required_before_execution === true
      ? "Runtime et espace disque : contrôlés après la confirmation système, avant tout téléchargement"
      : `Espace libre : ${preflight.storage_free_gb === null || preflight.storage_free_gb === undefined ? "non mesuré" : `${preflight.storage_free_gb} Go`}`);
  } else {
    lines.push(`Délai maximal : ${shown(obj(plan.limits).timeout_seconds, "45")} s`, "Téléchargement : aucun");
  }
  return lines;
}

/** @param {unknown} digest */
export function planDigestLabel(digest) {
  const d = text(digest);
  return d ? `${d.slice(0, 12)}…${d.slice(-8)}` : "empreinte absente";
}

/** @param {LocalActionRequestView} r */
function resultLine(r) {
  const result = obj(r.result);
  if (r.state === "failed") return "Le noyau a arrêté ou refusé l'opération.";
  if (r.state !== "completed") return "";
  if (r.action === "benchmark_model") return `${shown(result.estimated_tokens_per_second, "--")} tok/s · ${shown(result.elapsed_ms, "--")} ms`;
  if (r.action === "export_report") return `${shown(result.bytes_written, "0")} octets écrits`;
  return `${shown(result.elapsed_ms, "--")} ms`;
}

/** @param {unknown} value */
const stateClass = (value) => String(value ?? "").replace(/[^a-z_]/g, "") || "unknown";

/** @param {LocalActionRequestView} request */
export function renderLocalActionRequest(request) {
  const r = obj(request);
  const id = text(r.request_id);
  const client = text(r.client_label) || text(r.client_id) || "Client local";
  const lines = localActionTargetLines(r).map((line) => `<li>${escapeHtml(line)}</li>`).join("");
  const result = resultLine(r);
  /** @param {string} attr @param {string} label @param {boolean} primary */
  const button = (attr, label, primary) => `<button class="${primary ? "primary-btn" : "ghost-btn"}" type="button" ${attr}="${escapeHtml(id)}">${escapeHtml(label)}</button>`;
  let decision = "";
  if (r.state === "awaiting_human") {
    decision = `<p class="lane-note">${escapeHtml("Le client doit afficher cette cible et son SHA-256 dans la conversation. Votre réponse GO autorise ce plan une fois. Les boutons ci-dessous restent un parcours manuel de repli.")}</p>`
      + `<div class="panel-actions">${button("data-local-action-approve", "Vérifier et autoriser", true)}${button("data-local-action-reject", "Refuser", false)}</div>`;
  } else if (r.state === "approved") {
    decision = `<p class="lane-note">${escapeHtml("Une seconde boîte de dialogue système est obligatoire avant de consommer la capacité.")}</p>`
      + `<div class="panel-actions">${button("data-local-action-execute", "Confirmer l'exécution", true)}${button("data-local-action-reject", "Révoquer", false)}</div>`;
  }
  return `<article class="local-action-request is-${stateClass(r.state)}" data-local-action-request="${escapeHtml(id)}">`
    + `<div><strong>${escapeHtml(localActionLabel(r.action))}</strong></div>`
    + `<small>${escapeHtml(`${client} · ${id}`)}</small>`
    + `<div class="lane-request-state">${escapeHtml(localActionStateLabel(r.state))}</div>`
    + `<ul>${lines}</ul>`
    + `<p class="lane-plan">${escapeHtml(`Plan SHA-256 ${planDigestLabel(r.plan_sha256)} · canal ${text(r.decision_channel) || "en attente"}`)}</p>`
    + (result ? `<p class="lane-result">${escapeHtml(result)}</p>` : "")
    + decision
    + "</article>";
}
