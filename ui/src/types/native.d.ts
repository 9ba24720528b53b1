// The answers of the native commands the page reads, as the dispatcher hands
// them to it, and `NativeAnswers`, the command -> answer map `platform.invoke`
// is typed by: `invoke("name", args)` answers `Promise<NativeAnswers["name"]>`
// for a command of the map, `Promise<unknown>` for any other (a consumer that
// reads members of such an answer narrows it, or the command gets its type
// here, checked against a golden answer its producer's own test writes).
// Read by the type checker only.

export interface NativeAnswers {}

// ---- agents
// The local action lane's request queue and its two decisions with a ledger
// receipt (src/local_action_lane: queue.cpp `request_view`, decisions.cpp,
// executor.cpp).

/** One request of the lane's queue as the native side shows it (`request_view`). */
export interface LocalActionRequestView {
  schema: "veltrano.local_action_request.v0";
  contract_version: string;
  request_id: string;
  session_id: string;
  client_id: string;
  client_label: string;
  action: string;
  state: string;
  created_at_ms: number;
  updated_at_ms: number;
  /** The bounded plan the client prepared (its target, limits and preflight by action). */
  plan: import("./values").JsonObject;
  plan_sha256: string;
  human_decision: string;
  decision_channel: string;
  execution_confirmation_channel: string;
  capability_expires_at_ms: number | null;
  capability_consumed: boolean;
  /** The execution's result, kept to the members of its action; null before. */
  result: import("./values").JsonObject | null;
  privacy: {
    capability_secret_exposed: false;
    credentials_exposed: false;
    export_content_exposed: false;
    queue_persisted: false;
    raw_model_output_exposed: false;
    raw_prompt_exposed: false;
  };
}

/** What the lane says of the ledger receipt of a decision (decisions.cpp `ledger_summary`). */
export interface LocalActionLedgerSummary {
  appended: boolean;
  duplicate: boolean;
  error: "receipt_persistence_failed" | null;
}

/** request_native_local_action_rejection */
export interface LocalActionRejectionResult {
  ledger: LocalActionLedgerSummary;
  request: LocalActionRequestView | null;
  schema: "veltrano.local_action_rejection_result.v0";
}

/** request_native_local_action_execution */
export interface LocalActionExecutionResult {
  contract_version: string;
  ledger: LocalActionLedgerSummary;
  message: string;
  plan_sha256: string;
  /** The ledger receipt of the execution. */
  receipt: import("./values").JsonObject;
  request: LocalActionRequestView;
  request_id: string;
  schema: "veltrano.local_action_execution_result.v0";
  success: boolean;
}

/** The agent adapter policy catalogue (src/agent_adapter_policy `to_json`): one policy per adapter. */
export interface AgentAdapterPolicy {
  adapter_id: string;
  provider: string;
  label: string;
  kind: string;
  current_state: "bounded_public_pilot" | "detect_only";
  detection: {
    executables: string[];
    version_probe_only: boolean;
    account_status_inspected: boolean;
    quota_inspected: boolean;
    credentials_read_by_veltrano: boolean;
    command_path_returned: boolean;
    network_request_by_veltrano: boolean;
  };
  execution: {
    enabled: boolean;
    allowed_scopes: string[];
    benchmark_id: string | null;
    stack_key: string | null;
    environments: string[];
    workspace_mode: string;
    network_mode: string;
    hidden_holdout_enabled: boolean;
    arbitrary_project_enabled: boolean;
  };
  consent: { required: boolean; requirements: string[]; scope_is_single_run: boolean; consent_reused_across_runs: boolean };
  budget: {
    max_attempts: number;
    duration_options_seconds: number[];
    max_output_bytes: number;
    vendor_cost_mode: string;
    unknown_cost_converted_to_zero: boolean;
  };
  boundaries: {
    original_repository_read_authorized: boolean;
    original_repository_write_authorized: boolean;
    board_write_authorized: boolean;
    hidden_suite_access_authorized: boolean;
    credential_access_authorized: boolean;
    merge_authorized: boolean;
    publish_authorized: boolean;
    delivery_authorized: boolean;
    winner_declaration_authorized: boolean;
    raw_worker_output_persisted: boolean;
    personal_paths_returned: boolean;
  };
  limitations: string[];
}

/** get_agent_adapter_policy_catalog */
export interface AgentAdapterPolicyCatalog {
  schema: "veltrano.agent_adapter_policy_catalog.v1";
  contract_version: string;
  generated_at_ms: number;
  catalog_kind: "static_local_policy";
  policies: AgentAdapterPolicy[];
  guarantees: {
    human_approval_required_before_every_run: boolean;
    execution_started: boolean;
    machine_probe_started: boolean;
    credentials_read: boolean;
    account_status_inspected: boolean;
    quota_or_cost_queried: boolean;
    network_called: boolean;
    repository_scanned: boolean;
    repository_modified: boolean;
    board_modified: boolean;
    policy_is_execution_authorization: boolean;
  };
  integrity: {
    algorithm: "SHA-256";
    canonicalization: "recursive-key-sort-json-v1";
    scope: "canonical_document_without_integrity";
    digest: string;
  };
}


export interface NativeAnswers {
  get_agent_adapter_policy_catalog: AgentAdapterPolicyCatalog;
  list_local_action_requests: LocalActionRequestView[];
  request_native_local_action_rejection: LocalActionRejectionResult;
  request_native_local_action_execution: LocalActionExecutionResult;
}
