// The documents of the agent panels (agents/): what their rules build for the
// other modules, and what each panel keeps in the page's working state.
// Read by the type checker only.
import type { JsonObject } from "./values";
import type { LocalActionRequestView } from "./native";

// ------------------------------------------------ the agent runtime doctor

/** `agentRuntimeDoctorSummary` (agents/doctor-rules.js): a native inspection normalised, privacy members forced false. */
export interface AgentRuntimeDoctorSummary {
  schema_version: string;
  observed_at_ms: number;
  status: string;
  runtime: { installed: boolean; name: string; version: string | null; environment: string; installation_path_exposed: false };
  model: {
    provider: string | null;
    provider_class: string;
    model: string | null;
    authentication: string;
    reasoning_effort: string | null;
    reasoning_compatibility: string;
    model_called: false;
  };
  control: { acp: string; gateway: string; enabled_toolsets: number; disabled_toolsets: number };
  operations: {
    profile_count: number;
    kanban_total: number;
    kanban_ready: number;
    kanban_running: number;
    kanban_blocked: number;
    tambrel_profile_available: boolean;
  };
  security: {
    status: string;
    network_check_requested: boolean;
    findings: number;
    critical: number;
    high: number;
    moderate: number;
    low: number;
    unknown: number;
  };
  evidence: {
    source: string;
    commands_executed: number;
    network_request_made: boolean;
    raw_output_persisted: false;
    credentials_read: false;
    session_content_read: false;
    memory_content_read: false;
    project_files_read: false;
    personal_paths_exposed: false;
  };
  checks: Array<{ key: string; level: string; label: string; detail: string }>;
  limits: string[];
}

// ------------------------------------------------ the read-only capability bridge

/** What a start answer must hold before the panel keeps it (agents/bridge-rules.js `acceptableStartAnswer`). */
export interface LocalCapabilityBridgeStartChecked extends JsonObject {
  schema: "veltrano.local_capability_bridge.v1";
  running: true;
  token: string;
}

/**
 * The bridge the panel holds: the native start or status answer as it came,
 * its one-time token (kept in memory only, "" for a bridge adopted from a
 * status) and the digest of the passport it serves.
 */
export type LocalCapabilityBridgeRuntime = JsonObject & {
  token: string;
  passport_digest: string;
  token_persisted: false;
};

/** `localCapabilityBridgePayload` (agents/bridge-rules.js): what the native bridge serves. */
export interface LocalCapabilityBridgePayload {
  schema: string;
  contract_version: string;
  generated_at: string;
  read_only: true;
  producer: { name: string; role: string; app_version: string; build_id: string };
  permissions: {
    read_capabilities: true;
    install_models: false;
    delete_models: false;
    run_benchmark: false;
    run_chat: false;
    access_personal_files: false;
    run_backtests: false;
    execute_trades: false;
    write_configuration: false;
  };
  privacy: {
    local_only: true;
    ephemeral: true;
    raw_prompts_included: false;
    raw_model_outputs_included: false;
    account_tokens_included: false;
    token_persisted: false;
  };
  mcp: {
    read_only: true;
    actions_exposed: false;
    transport: "streamable_http";
    protocol_version: string;
    server_version: string;
    tools: string[];
    resources: string[];
  };
  /** The capability passport, whole, as the passport panel built it. */
  passport: unknown;
  installed_models: unknown[];
  benchmark_proofs: unknown[];
  bottleneck_explainer: object | null;
  measured_decision: object | null;
  proof_card: object | null;
  recommendation: {
    usage_profile: string;
    recommended_model: string;
    confidence: string;
    source: "recommendation_engine_v2" | "veltrano_compatibility";
  };
  /** Read from the Corvessa Desk readiness document as it is. */
  corvessa_desk: {
    schema: unknown;
    status: unknown;
    recommended_model: unknown;
    recommended_roles: unknown;
    read_only: true;
    import_label: string;
    mode: string;
    boundary: unknown;
  };
}

// ------------------------------------------------ the local action lane

/** What a lane start answer must hold before the panel keeps it (agents/lane-rules.js `acceptableLaneStartAnswer`). */
export interface LocalActionLaneStartChecked extends JsonObject {
  schema: "veltrano.local_action_lane.v0";
  running: true;
  token: string;
  control_token: string;
  control_mcp_url: string;
}

/**
 * The lane the panel holds: the native start or status answer as it came,
 * with both tokens kept in memory only ("" for a lane adopted from a status).
 */
export type LocalActionLaneRuntime = JsonObject & {
  token: string;
  control_token: string;
  token_persisted: false;
  queue_persisted: false;
};

// ------------------------------------------------ the board, the plan and the roles

/** What a board observation must hold before the panel keeps it (agents/workflow-rules.js `acceptableBoardResult`). */
export interface BoardObservationChecked extends JsonObject {
  schema: "veltrano.board_observer_result.v1";
  read_only: true;
  snapshot: JsonObject;
}

/** What a compiled card must hold before the panel keeps it (`acceptableCompileResult`). */
export interface DorudevirCompileChecked extends JsonObject {
  schema: "veltrano.dorudevir_compile_result.v1";
  execution_started: false;
  plan: JsonObject;
}

/** What a routing must hold before the panel keeps it (`acceptableRouterResult`). */
export interface CapabilityRouterChecked extends JsonObject {
  schema: "veltrano.capability_router_result.v1";
  dry_run: true;
  execution_started: false;
  credentials_read: false;
  network_called: false;
  routing: JsonObject;
}

// ------------------------------------------------ what the panels keep in the page state

/** agents/doctor-panel.js */
export interface AgentRuntimeDoctorState {
  /** The native inspection (or the page's example) as it came. */
  agentRuntimeDoctor: unknown;
  agentRuntimeDoctorBusy: boolean;
  agentRuntimeDoctorError: string;
}

/** agents/bridge-panel.js */
export interface LocalCapabilityBridgeState {
  localCapabilityBridge: LocalCapabilityBridgeRuntime | null;
}

/** agents/lane-panel.js */
export interface LocalActionLaneState {
  localActionLane: LocalActionLaneRuntime | null;
  localActionRequests: LocalActionRequestView[];
}

/** agents/workflow-panels.js */
export interface AgentWorkflowState {
  boardObserver: BoardObservationChecked | null;
  boardObserverBusy: boolean;
  boardObserverError: string;
  /** A copy of the board card chosen for the plan. */
  dorudevirSelectedCard: JsonObject | null;
  dorudevirComposer: DorudevirCompileChecked | null;
  dorudevirComposerBusy: boolean;
  dorudevirComposerError: string;
  capabilityRouter: CapabilityRouterChecked | null;
  capabilityRouterBusy: boolean;
  capabilityRouterError: string;
}
