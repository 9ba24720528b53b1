// The read-only loopback MCP server ("Serveur MCP local"): the start payload,
// the connection document, the client configuration texts (never holding the
// token), the summary other documents read, the remaining minutes and the
// Markdown section. Pure: time, passport, report and desk come as arguments.
import { BRIDGE_TOOLS, BRIDGE_RESOURCES, localCapabilityBridgePolicy } from "../passport/document.js";
import { obj, str as text, list } from "../core/values.js";

/** @typedef {import("../types/agents").LocalCapabilityBridgeRuntime} LocalCapabilityBridgeRuntime */

export const BRIDGE_SCHEMA = "veltrano.local_capability_bridge.v1";
export const BRIDGE_CONTRACT = "2026-07-27";
export const BRIDGE_TTL_SECONDS = 900;
export const BRIDGE_PROTOCOL = "2025-11-25";
export const BRIDGE_SERVER_VERSION = "0.1.0";
export const BRIDGE_REFUSAL_CODE = "local_capability_bridge_cancelled_by_user";
export const BRIDGE_TOKEN_ENV = "VELTRANO_LOCAL_MCP_TOKEN";
export const BRIDGE_PASSPORT_REQUIRED = "Instantané de capacités IA à jour requis";
export const BRIDGE_NOT_RUNNING = "Démarre d'abord le serveur MCP local";
export const BRIDGE_INCOMPLETE = "réponse native incomplète";


/** @param {LocalCapabilityBridgeRuntime | null} runtime @param {number} nowMs */
export function localCapabilityBridgeIsRunning(runtime, nowMs) {
  return Boolean(runtime) && runtime.running === true && Number(runtime.expires_at_ms) > nowMs;
}

// An answer to a start is accepted only whole: the schema, a running server
// and its one-time token.
/**
 * @param {unknown} answer
 * @returns {answer is import("../types/agents").LocalCapabilityBridgeStartChecked}
 */
export function acceptableStartAnswer(answer) {
  const a = obj(answer);
  return a.schema === BRIDGE_SCHEMA && a.running === true && typeof a.token === "string" && a.token.length > 0;
}

/** @param {LocalCapabilityBridgeRuntime | null} runtime @param {number} nowMs */
export function bridgeMinutesLeft(runtime, nowMs) {
  return Math.max(1, Math.ceil((Number(runtime?.expires_at_ms) - nowMs) / 60000));
}

/** @param {LocalCapabilityBridgeRuntime | null} runtime */
export function bridgeMcpUrl(runtime) {
  const r = obj(runtime);
  const url = text(r.mcp_url);
  if (url) return url;
  return `${text(r.base_url) || "http://127.0.0.1"}/mcp`;
}

// passport: the current passport (required); report: the readiness report;
// desk: the Corvessa Desk readiness document.
/**
 * @param {{
 *   passport: unknown,
 *   passportCurrent: boolean,
 *   report: import("../types/hooks").ReadinessReportRecord | null,
 *   desk: unknown,
 *   nowMs: number,
 * }} sources
 * @returns {import("../types/agents").LocalCapabilityBridgePayload}
 */
export function localCapabilityBridgePayload({ passport, passportCurrent, report, desk, nowMs }) {
  if (!passport || !passportCurrent) throw BRIDGE_PASSPORT_REQUIRED;
  const r = obj(report);
  const d = obj(desk);
  const p = obj(passport);
  const binding = obj(p.binding);
  const engine = obj(r.recommendation_engine);
  const winner = text(obj(engine.winner).model);
  const recommended = winner || text(obj(r.recommended_model).ref) || text(d.recommended_model);
  return {
    schema: BRIDGE_SCHEMA,
    contract_version: BRIDGE_CONTRACT,
    generated_at: new Date(nowMs).toISOString(),
    read_only: true,
    producer: {
      name: "Veltrano Local Torvane",
      role: "local_ai_capability_provider",
      app_version: text(binding.app_version),
      build_id: text(binding.build_id),
    },
    permissions: {
      read_capabilities: true, install_models: false, delete_models: false, run_benchmark: false, run_chat: false,
      access_personal_files: false, run_backtests: false, execute_trades: false, write_configuration: false,
    },
    privacy: {
      local_only: true, ephemeral: true, raw_prompts_included: false, raw_model_outputs_included: false,
      account_tokens_included: false, token_persisted: false,
    },
    mcp: {
      read_only: true, actions_exposed: false, transport: "streamable_http", protocol_version: BRIDGE_PROTOCOL,
      server_version: BRIDGE_SERVER_VERSION, tools: [...BRIDGE_TOOLS], resources: [...BRIDGE_RESOURCES],
    },
    passport,
    installed_models: list(p.installed_models),
    benchmark_proofs: list(p.benchmark_proofs),
    bottleneck_explainer: r.bottleneck_explainer ?? null,
    measured_decision: r.measured_decision ?? null,
    proof_card: r.proof_card ?? null,
    recommendation: {
      usage_profile: text(obj(r.usage_profile).key),
      recommended_model: recommended,
      confidence: text(engine.confidence),
      source: winner ? "recommendation_engine_v2" : "veltrano_compatibility",
    },
    corvessa_desk: {
      schema: d.schema ?? "",
      status: d.status ?? null,
      recommended_model: d.recommended_model ?? "",
      recommended_roles: d.recommended_roles ?? null,
      read_only: true,
      import_label: text(obj(d.handoff_manifest).import_label) || "Modèles locaux disponibles via Veltrano",
      mode: text(obj(d.corvessa_desk_import).mode) || "Local Quant Mode",
      boundary: d.separation_rules ?? null,
    },
  };
}

/** @param {LocalCapabilityBridgeRuntime | null} runtime */
export function localCapabilityBridgePairingDocument(runtime) {
  const r = obj(runtime);
  const token = text(r.token);
  const policy = localCapabilityBridgePolicy();
  return {
    schema: "veltrano.local_capability_bridge_connection.v1",
    contract_version: BRIDGE_CONTRACT,
    base_url: text(r.base_url),
    expires_at_ms: r.expires_at_ms,
    authorization: { scheme: "Bearer", token, header: `Authorization: Bearer ${token}` },
    mcp: {
      transport: "streamable_http",
      url: text(r.mcp_url) || `${text(r.base_url)}/mcp`,
      protocol_version: text(r.mcp_protocol_version) || BRIDGE_PROTOCOL,
      server_version: text(r.mcp_server_version) || BRIDGE_SERVER_VERSION,
      headers: { Authorization: `Bearer ${token}` },
      tools: Array.isArray(r.mcp_tools) ? r.mcp_tools : [...BRIDGE_TOOLS],
      resources: [...BRIDGE_RESOURCES],
    },
    endpoints: Array.isArray(r.endpoints) ? r.endpoints : policy.endpoints,
    permissions: {
      read_only: true, model_management: false, benchmark_execution: false, file_access: false, backtests: false, trading_execution: false,
    },
    warning: "Secret éphémère : ne pas publier. Le serveur MCP s'arrête automatiquement à expiration.",
  };
}

// The client configuration: the token is read by the client from the
// environment, never written here.
/** @param {string} client @param {LocalCapabilityBridgeRuntime | null} runtime @param {boolean} running */
export function localCapabilityBridgeClientConfig(client, runtime, running) {
  const url = running ? text(obj(runtime).mcp_url) : "";
  if (!url) throw BRIDGE_NOT_RUNNING;
  if (client === "claude") {
    const doc = { mcpServers: { veltrano_local: { type: "http", url, headers: { Authorization: `Bearer \${${BRIDGE_TOKEN_ENV}}` } } } };
    return `${JSON.stringify(doc, null, 2)}\n`;
  }
  return [
    "[mcp_servers.veltrano_local]",
    `url = ${JSON.stringify(url)}`,
    `bearer_token_env_var = "${BRIDGE_TOKEN_ENV}"`,
    "enabled = true",
    "required = false",
    'default_tools_approval_mode = "writes"',
    "",
  ].join("\n");
}

/**
 * @param {LocalCapabilityBridgeRuntime | null} runtime
 * @param {{ supported: boolean, running: boolean }} flags
 * @returns {import("../types/documents").LocalCapabilityBridgeSummary}
 */
export function localCapabilityBridgeSummaryOf(runtime, { supported, running }) {
  const r = obj(runtime);
  const policy = localCapabilityBridgePolicy();
  return {
    schema: BRIDGE_SCHEMA,
    contract_version: BRIDGE_CONTRACT,
    supported: supported === true,
    enabled_by_default: false,
    running: running === true,
    bind: "127.0.0.1",
    base_url: running ? text(r.base_url) : "",
    mcp_url: running ? (text(r.mcp_url) || `${text(r.base_url)}/mcp`) : "",
    mcp_protocol_version: text(r.mcp_protocol_version) || BRIDGE_PROTOCOL,
    mcp_server_version: text(r.mcp_server_version) || BRIDGE_SERVER_VERSION,
    mcp_tools: Array.isArray(r.mcp_tools) ? [...r.mcp_tools] : [...policy.mcp.tools],
    expires_at_ms: running ? Number(r.expires_at_ms) || 0 : 0,
    read_only: true,
    token_persisted: false,
    token_exposed_in_summary: false,
    snapshot_passport_digest: running ? text(r.passport_digest) : "",
    endpoints: policy.endpoints,
  };
}

/** @param {LocalCapabilityBridgeRuntime | null} runtime @param {boolean} running */
export function localCapabilityBridgeMarkdownOf(runtime, running) {
  const s = localCapabilityBridgeSummaryOf(runtime, { supported: true, running });
  const digest = running ? text(obj(runtime).passport_digest) : "";
  return [
    "## Serveur MCP local Veltrano",
    "",
    `- Schéma: ${s.schema}`,
    `- État: ${running ? "active" : "désactivée"}`,
    `- Transport: Streamable HTTP ${s.mcp_protocol_version}`,
    `- Endpoint: ${running ? s.mcp_url : "non ouvert"}`,
    `- Outils: ${s.mcp_tools.length} outils de consultation`,
    "- Liaison: 127.0.0.1 uniquement",
    "- Accès: lecture seule avec jeton Bearer éphémère",
    "- Durée: 15 minutes par défaut, 30 minutes maximum",
    "- Jeton stocké sur disque: non",
    "- Prompt ou réponse brute exposé: non",
    "- Installation/suppression de modèle: non",
    "- Benchmark, backtest ou trading: non",
    digest ? `- Instantané servi: checksum SHA-256 ${digest}` : "- Instantané servi: aucun document actif",
  ].join("\n");
}
