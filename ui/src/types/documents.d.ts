// The documents that cross modules, with the members their producers write.
// Read by the type checker only (JSDoc `import("../types/documents").Name`);
// nothing here is bundled. A consumer that reads a member its producer never
// writes fails the check.

// ------------------------------------------------ objective proofs (Arena, recommendation)

/** One check of an objective answer (`evaluateArenaObjective`, `evaluateRecommendationProof`). */
export interface ObjectiveCheck {
  key: string;
  label: string;
  passed: boolean;
  weight: number;
}

/** `evaluateArenaObjective` (arena/objective.js). */
export interface ArenaObjectiveEvaluation {
  protocol: string;
  score: number;
  passed_count: number;
  total_count: number;
  valid_json: boolean;
  checks: ObjectiveCheck[];
  summary: string;
}

/** `evaluateRecommendationProof` (profiles/engine.js). */
export interface RecommendationProof extends ArenaObjectiveEvaluation {
  profile: string;
  profile_label: string;
}

/** `recommendationCandidateResources` (profiles/engine.js). */
export interface RecommendationResources {
  storage_label: string;
  storage_free_gb: number | null;
  vram_required_q4_gb: number | null;
  machine_vram_gb: number;
  machine_ram_gb: number | null;
  fit: string;
}

/** `arenaResultPreflightFields` (arena/campaign.js): what an Arena result keeps of its preflight. */
export interface ArenaResultPreflightFields {
  arena_preflight_schema: string;
  arena_runtime: string;
  arena_runtime_label: string;
  arena_installed_size_gb: number | null;
  arena_installed_size_label: string;
  arena_timeout_seconds: number;
  arena_memory_tone: string;
  arena_memory_detail: string;
}

/** The members of a benchmark answer the Arena and the memory read. */
export interface BenchmarkAnswerFields {
  model?: string;
  success?: boolean;
  timed_out?: boolean;
  error?: string | null;
  elapsed_ms?: number;
  estimated_tokens?: number;
  estimated_tokens_per_second?: number;
  output_preview?: string;
  runtime?: string;
  created_at_ms?: number;
}

/** `arenaResultOf` / `arenaFailedResult` (arena/campaign.js). */
export interface ArenaResult extends BenchmarkAnswerFields, ArenaResultPreflightFields {
  /** The prompt sent (the objective prompt for a failed call). */
  prompt: string;
  benchmark_protocol: string;
  arena_objective: ArenaObjectiveEvaluation;
}

/** `arenaRunRecord` (arena/campaign.js), stored as the last Arena run. */
export interface ArenaRun {
  id: string;
  created_at_ms: number;
  protocol: string;
  protocol_label: string;
  preflight: import("./arena").ArenaPreflightEvidence;
  prompt: string;
  machine: { name: string; gpu_name: string; vram_gb: number; ram_gb: number; machine_key: string };
  results: ArenaResult[];
}

/**
 * `benchmarkHistoryEntry` (benchmark/history.js): one entry of the local
 * benchmark history, as stored. The evidence documents are copied from the
 * recorded result (null where it had none); `arena_objective`,
 * `recommendation_proof` and `resource_estimates` as the Arena and the
 * recommendation engine wrote them on their results.
 */
export interface BenchmarkHistoryEntry extends BenchmarkAnswerFields {
  id: string;
  created_at_ms: number;
  model: string;
  machine_key: string;
  runtime: string;
  prompt: string;
  elapsed_ms: number;
  output_chars: number;
  estimated_tokens: number;
  estimated_tokens_per_second: number;
  measurement_source: string;
  measurement_note: string;
  total_duration_ms: number;
  load_duration_ms: number;
  prompt_eval_count: number;
  prompt_eval_duration_ms: number;
  prompt_tokens_per_second: number;
  eval_count: number;
  eval_duration_ms: number;
  success: boolean;
  timed_out: boolean;
  output_preview: string;
  /** "" for a run without an error. */
  error: string;
  execution_mode: string;
  runtime_model_size_bytes: number;
  runtime_vram_bytes: number;
  runtime_gpu_offload_percent: number;
  runtime_processor: string;
  runtime_evidence_source: string;
  autopilot_active_profile: string;
  tuning: import("./values").JsonObject | null;
  benchmark_protocol: string;
  prompt_sha256: string;
  benchmark_protocol_v2: import("./values").JsonObject | null;
  performance_environment_v1: import("./values").JsonObject | null;
  bottleneck_explainer: import("./values").JsonObject | null;
  measured_decision_v1: import("./values").JsonObject | null;
  proof_card_v1: import("./values").JsonObject | null;
  arena_objective: ArenaObjectiveEvaluation | null;
  arena_preflight_schema: string;
  arena_runtime: string;
  arena_runtime_label: string;
  arena_installed_size_gb: number;
  arena_installed_size_label: string;
  arena_timeout_seconds: number;
  arena_memory_tone: string;
  arena_memory_detail: string;
  recommendation_proof: RecommendationProof | null;
  resource_estimates: RecommendationResources | null;
  benchmark_protocol_v2: import("./values").JsonObject | null;
  bottleneck_explainer: import("./values").JsonObject | null;
  measured_decision_v1: import("./values").JsonObject | null;
  /** The machine scanned when the result was recorded. */
  machine: { name: string; cpu_name: string; gpu_name: string; ram_gb: number | null; vram_gb: number | null; machine_key: string };
}

/** One result of `recommendationReportSnapshot` (profiles/engine.js). */
export interface RecommendationSnapshotResult {
  model: string;
  success: boolean;
  recommendation_score: number;
  resource_efficiency_score: number;
  proof_score: number;
  checks: string | null;
  usage_passed: boolean;
  tokens_per_second: number;
  elapsed_ms: number;
  resources: RecommendationResources | null;
  error: string | null;
}

/** `recommendationReportSnapshot` (profiles/engine.js): the readiness report's `recommendation_engine`. */
export interface RecommendationSnapshot {
  schema: string;
  protocol: string;
  created_at_ms: number;
  profile: string;
  profile_label: string;
  candidate_refs: string[];
  verdict: string;
  confidence: string;
  detail: string;
  limits: string[];
  winner: {
    model: string;
    score: number;
    proof_score: number;
    checks: string | null;
    tokens_per_second: number;
    elapsed_ms: number;
    resources: RecommendationResources | null;
  } | null;
  results: RecommendationSnapshotResult[];
}

/** `memoryArenaReading` (memory/memory-page.js): the protocol and each role's winner label. */
export interface MemoryArenaReading {
  protocol: string;
  winners: Partial<Record<"fastest" | "assistant" | "code" | "memory" | "reasoning" | "compromise", string>>;
}

/** One entry of the readiness report's `arena.proof_results` (readiness/report.js). */
export interface ArenaProofResult {
  model: string;
  score: number | null;
  checks: string | null;
  runtime: string;
  runtime_label: string;
  installed_size_gb: number | null;
  timeout_seconds: number;
}

/** The benchmark execution settings (proof/protocol.js `executionSettings`). */
export interface ExecutionSettings {
  num_ctx: number;
  num_predict: number;
  num_batch?: number;
  num_thread?: number;
  num_gpu?: number;
  seed: number;
  temperature: number;
  stream: boolean;
  think: boolean;
  keep_alive: string;
}

// ------------------------------------------------ the Dorudevir chain (native producers)
// The members the page's rules read; tests/vectors/dorudevir-arena-chain.json
// holds whole documents as the native producers write them.

export interface IntegrityBlock {
  algorithm?: string;
  digest: string;
}

/** "veltrano.dorudevir.v1" (dorudevir_composer), as compile_work_card writes it. */
export type DorudevirPlan = import("./native").DorudevirPlan;

export type RoutedCandidate = import("./native").CapabilityCandidate;

/** "veltrano.capability_router_result.v1" (capability_router), as route_dorudevir_capabilities writes it. */
export type CapabilityRouting = import("./native").CapabilityRouterResult;

/** "veltrano.brightfold_experiment.v1" (brightfold). */
export interface BrightfoldExperiment {
  schema: string;
  experiment_id: string;
  protocol_digest: string;
  protocol: { hidden_suite: { status: string; suite_id: string | null; digest: string | null; receipt_digest: string | null } };
  candidate_stacks: Array<{
    key: string;
    available: boolean;
    bindings: Array<{ role: string; candidate: { candidate_id: string; label?: string } }>;
  }>;
  readiness: { protocol_ready: boolean; blockers: string[] };
  integrity: IntegrityBlock;
}

/** "veltrano.brightfold_reference_pilot_result.v1" (brightfold_runner). */
export interface ReferencePilotResult {
  schema: string;
  pilot_id: string;
  selected_backend: string;
  integrity: IntegrityBlock;
}

/** "veltrano.dorudevir_arena_run_result.v1" (dorudevir_arena `assemble_result`). */
export interface DorudevirArenaResult {
  schema: string;
  contract_version: string;
  run_id: string;
  dorudevir_ref: { dorudevir_id: string; integrity_digest: string; raw_context_included: boolean };
  router_ref: { integrity_digest: string; dry_run_source_validated: boolean };
  benchmark: { id: string; track: string };
  batch_ref: { batch_id: string; experiment_digest: string; protocol_digest: string; stack_key: string; public_seed_sha256: string };
  reference_pilot_ref: { pilot_id: string; integrity_digest: string };
  host_environment: string;
  selected_backend: string;
  candidate: {
    id: string; label: string; adapter_kind: string; sandbox_mode: string; environment: string; version: string | null;
    cli_invoked: boolean; subscription_or_vendor_quota_verified: boolean;
  };
  consent: Record<string, boolean | string>;
  budget: { max_duration_seconds: number; max_attempts: number; max_output_bytes: number };
  execution: {
    started: boolean; succeeded: boolean; timed_out: boolean; attempts: number; duration_ms: number; output_budget_exceeded: boolean;
    prompt_sha256: string; stdout_sha256: string; stdout_bytes: number; stderr_sha256: string; stderr_bytes: number;
    raw_prompt_returned: boolean; raw_cli_output_returned: boolean;
  };
  submission: {
    materialized: boolean; exact_topology_verified: boolean; run_contract_unchanged: boolean; files_total: number;
    bytes_total: number; digest: string; generated_code_executed: boolean;
  };
  evaluator: {
    kind: string; started: boolean; succeeded: boolean; timed_out: boolean; duration_ms: number; independent_process: boolean;
    workspace_read_only: boolean; network_namespace_enforced: boolean; hidden_suite_used: boolean;
    visible_checks_total: number; visible_checks_passed: number; submission_digest: string;
  };
  browser_evaluator: {
    kind: string; succeeded: boolean; independent_process: boolean; workspace_read_only: boolean; execution_copy_ephemeral: boolean;
    public_contract_only: boolean; hidden_suite_used: boolean; seeds_total: number; viewports_total: number; input_modes: string[];
    checks_total: number; checks_passed: number; submission_digest: string; screenshots: Array<{ sha256: string }>;
  };
  security: Record<string, boolean>;
  cost: { amount_eur: null; status: string; subscription_quota_inspected: boolean; direct_api_call_by_veltrano: boolean };
  human_gate: { status: string; winner_approval_recorded: boolean; delivery_approval_recorded: boolean };
  readiness: {
    candidate_execution_verified: boolean; submission_structure_verified: boolean; visible_gameplay_verified: boolean;
    hidden_evaluator_verified: boolean; scientific_eligible: boolean; winner_declared: boolean;
    /** In the producer's own fixed order. */
    blockers: string[];
  };
  integrity: IntegrityBlock;
}

/** What the page holds that a Codex pilot result is bound to. */
export interface DorudevirArenaChain {
  plan?: DorudevirPlan | null;
  routing?: CapabilityRouting | null;
  experiment?: BrightfoldExperiment | null;
  pilot?: ReferencePilotResult | null;
}

// ------------------------------------------------ the readiness report's sources

/** One metric of a flight recorder comparison (performance/flight-rules.js). */
export interface FlightMetricDelta {
  key: string;
  label: string;
  unit: string;
  reference: number;
  current: number;
  delta: number;
  delta_percent: number | null;
  /** The raw status when comparable, else "informational". */
  status: "regression" | "watch" | "improved" | "stable" | "informational";
  raw_status: "regression" | "watch" | "improved" | "stable";
  interpretation: string;
}

/** One environment fact that differs between the reference and the current capture. */
export interface FlightChangedFact {
  key: string;
  label: string;
  before: string;
  after: string;
  /** Absent on the "app_build" fact. */
  evidence?: "time_bounded_frozen_snapshots" | "unbounded_or_legacy_snapshot";
}

/** The comparison inside the flight recorder summary. */
export interface FlightRecorderSummaryComparison {
  compared_at: string;
  overall: "not_comparable" | "regression" | "watch" | "improved" | "stable";
  headline: string;
  comparable: boolean;
  confidence: "low" | "mixed" | "high";
  blockers: string[];
  metrics: FlightMetricDelta[];
  changed_facts: FlightChangedFact[];
  possible_causes: string[];
  statement: string;
}

/** `flightRecorderSummary` (performance/flight-rules.js): null without a reference. */
export interface FlightRecorderSummary {
  schema: "veltrano.flight_recorder.v1";
  local_only: true;
  physical_field_proof: false;
  /** References kept for the current machine and model. */
  history_count: number;
  reference: { id: string; captured_at: string; model: string; runtime: string; trust: string };
  comparison: FlightRecorderSummaryComparison | null;
  /** The performance trend's regression investigation, or null. */
  regression_investigation: object | null;
}

/** `imageReadinessSummary` (image/rules.js) of the native "veltrano.image_readiness.v1" answer. */
export interface ImageReadinessSummary {
  schema_version: "veltrano.image_readiness.v1";
  status: string;
  title: string;
  headline: string;
  summary: string;
  installation_path: { key: string; label: string; support_level: string; detail: string; documentation_url: string };
  checks: Array<{ key: string; label: string; status: string; detail: string }>;
  next_actions: Array<{ key: string; label: string; detail: string }>;
  limits: string[];
  installation_available: boolean;
  benchmark_available: boolean;
  evidence: {
    source: string;
    support_ruleset: string;
    support_checked_on: string;
    image_performance_measured: boolean;
    compatibility_is_estimate: boolean;
    raw_files_scanned: boolean;
    model_download_started: boolean;
  };
}

/** `imageRuntimeProbeSummary` (image/rules.js) of the native "veltrano.comfyui_runtime_probe.v1" answer. */
export interface ImageRuntimeProbeSummary {
  schema_version: "veltrano.comfyui_runtime_probe.v1";
  status: "detected" | "not_detected";
  headline: string;
  summary: string;
  observed_at_ms: number;
  endpoint: { host_class: "loopback_ipv4" | "unknown"; port: number; path: "/system_stats" | ""; method: "GET" | ""; redirects_allowed: boolean };
  runtime: {
    comfyui_version: string;
    os_family: string;
    python_version: string | null;
    pytorch_version: string | null;
    embedded_python: boolean | null;
  } | null;
  devices: Array<{
    name: string;
    device_type: string;
    index: number | null;
    vram_total_bytes: number | null;
    vram_free_bytes: number | null;
    torch_vram_total_bytes: number | null;
    torch_vram_free_bytes: number | null;
  }>;
  response: { http_status: number | null; elapsed_ms: number; bytes_read: number; content_type_json: boolean; failure_class: string | null };
  evidence: {
    source: string;
    runtime_observed: boolean;
    installation_attested: boolean;
    image_performance_measured: boolean;
    image_generated: boolean;
    workflow_read: boolean;
    prompt_queue_read: boolean;
    history_read: boolean;
    model_list_read: boolean;
    user_data_read: boolean;
    personal_files_read: boolean;
    raw_response_persisted: boolean;
    argv_discarded: boolean;
    credentials_sent: boolean;
    request_body_sent: boolean;
    network_scope: string;
  };
  limits: string[];
}

/** The fixed image benchmark protocol as the summaries keep it. */
export interface ImageBenchmarkProtocolSummary {
  id: string | null;
  width: number | null;
  height: number | null;
  steps: number | null;
  cfg: number | null;
  sampler: string | null;
  scheduler: string | null;
  seed: number | null;
  batch_size: number | null;
  output_node: string | null;
  prompt_kind: string | null;
  performance_scope: string | null;
  quality_scored: boolean;
}

/** `imageBenchmarkRunSummary` (image/rules.js) of the native "veltrano.comfyui_image_benchmark_run.v1" answer. */
export interface ImageBenchmarkRunSummary {
  schema_version: "veltrano.comfyui_image_benchmark_run.v1";
  run_id: string;
  status: string;
  headline: string;
  summary: string;
  started_at_ms: number;
  completed_at_ms: number | null;
  checkpoint: { label: string; id_sha256: string };
  protocol: ImageBenchmarkProtocolSummary;
  workflow_sha256: string | null;
  prompt_id_sha256: string | null;
  metrics: {
    total_elapsed_ms: number | null;
    history_polls: number;
    queue_was_empty: boolean;
    completion_observed: boolean;
    performance_measured: boolean;
    quality_measured: boolean;
  };
  evidence: {
    source: string;
    network_scope: string;
    native_confirmation_recorded: boolean;
    fixed_workflow_sent: boolean;
    checkpoint_catalog_read: boolean;
    queue_count_read: boolean;
    queue_details_read: boolean;
    exact_prompt_history_read: boolean;
    other_history_read: boolean;
    image_generated: boolean;
    image_bytes_read_by_veltrano: boolean;
    output_metadata_exported: boolean;
    raw_history_persisted: boolean;
    workflow_exported: boolean;
    model_download_started: boolean;
    cloud_api_used: boolean;
    credentials_sent: boolean;
    preview_may_exist_in_comfyui_temp: boolean;
    may_still_be_running: boolean;
  };
  failure_class: string | null;
}

/** `imageModelLibraryReportSnapshot` (image/rules.js): always an object, each part null until it exists. */
export interface ImageModelLibraryReportSnapshot {
  schema_version: "veltrano.comfyui_model_library_report.v1";
  catalog_version: string | null;
  catalog_model_ids: string[];
  workflow_pack_ids: string[];
  inventory: {
    status: string;
    store_detected: boolean;
    categories: Array<{ id: string; count: number; total_size_bytes: number }>;
    catalog_models: Array<{ model_id: string; status: string; detected_by_filename: boolean; size_matches: boolean; sha256_verified: boolean }>;
    custom_filenames_included: false;
    absolute_path_included: false;
  } | null;
  active_or_last_download: {
    status: string;
    model_id: string;
    progress_percent_tenths: number;
    size_verified: boolean;
    sha256_verified: boolean;
    atomic_rename_completed: boolean;
    partial_file_preserved: boolean;
    failure_class: string | null;
    source_url_included: false;
    absolute_path_included: false;
    credentials_included: false;
  } | null;
  last_workflow_export: {
    pack_id: string;
    filename: string;
    content_sha256: string;
    core_nodes_only: boolean;
    model_download_started: boolean;
    workflow_executed: boolean;
    personal_data_included: boolean;
    absolute_path_included: false;
  } | null;
}

/** A usage profile (profiles/usage.js `USAGE_PROFILES`). */
export interface UsageProfile {
  key: string;
  label: string;
  detail: string;
  /** The Arena profile whose winner the profile prefers. */
  arena: string;
  /** The benchmark test profile key. */
  test: string;
  chat: string;
}

/** `usageProfilePack` (profiles/usage.js). */
export interface UsageProfilePack {
  key: string;
  profile: UsageProfile;
  test: { label: string; prompt: string };
  model: string;
  installed: boolean;
  benchmarked: boolean;
  context: string;
  quantization: string;
  action: { label: string; detail: string };
}

/** The readiness report's `usage_profile` (readiness/report.js `reportUsageProfile`). */
export interface ReadinessUsageProfile {
  key: string;
  label: string;
  detail: string;
  recommended_model: string;
  arena_profile: string;
  benchmark_test: string;
  context: string;
  quantization: string;
}

/** `installSafetyPreflightSummary` (models/install-preflight.js): the decision about the scanned machine. */
export interface InstallSafetyPreflightSummary {
  schema: string;
  checked_at: string;
  model: string;
  runtime: string;
  verdict: "ready" | "already_installed" | "warning" | "blocked";
  allowed: boolean;
  storage_free_gb: number | null;
  estimated_download_gb: number | null;
  required_free_gb: number | null;
  reserve_gb: number;
  storage_scope: string;
  storage_source: string;
  storage_path_exposed: false;
  blockers: string[];
  warnings: string[];
}

/** `localCapabilityBridgeSummaryOf` (agents/bridge-rules.js). */
export interface LocalCapabilityBridgeSummary {
  schema: string;
  contract_version: string;
  supported: boolean;
  enabled_by_default: false;
  running: boolean;
  bind: "127.0.0.1";
  base_url: string;
  mcp_url: string;
  mcp_protocol_version: string;
  mcp_server_version: string;
  mcp_tools: string[];
  /** Milliseconds since the epoch; 0 while the bridge is stopped. */
  expires_at_ms: number;
  read_only: true;
  token_persisted: false;
  token_exposed_in_summary: false;
  snapshot_passport_digest: string;
  endpoints: string[];
}

/** `privateWorkloadPackSummary` (workload/packs.js): null without results. */
export interface PrivateWorkloadPackSummary {
  schema: string;
  protocol: string;
  catalog_version: string;
  created_at_ms: number;
  pack: string;
  custom: boolean;
  prompt_digest: string;
  prompt_persisted: false;
  model_count: number;
  winner: { model: string; score: number; tokens_per_second: number } | null;
  confidence: string;
  results: Array<{
    model: string;
    success: boolean;
    score: number;
    checks: string;
    tokens_per_second: number;
    output_digest: string;
    output_persisted: false;
  }>;
  privacy: { local_only: true; cloud_upload: false; raw_content_included: false };
}

// ------------------------------------------------ the helper scripts' documents

type BuiltRuntimeDriverMatrix = ReturnType<typeof import("../drivers/matrix-data.js").runtimeDriverMatrixDocument>;

/**
 * The runtime driver matrix (drivers/matrix-data.js `runtimeDriverMatrixDocument`,
 * published as a global), or the page's offline fallback of the same shape
 * (bridge/script-globals.js), whose maps of sources, backends and vendors are empty.
 */
export type RuntimeDriverMatrix = Omit<BuiltRuntimeDriverMatrix, "sources" | "backends" | "vendors"> & {
  sources: Partial<BuiltRuntimeDriverMatrix["sources"]>;
  backends: Partial<BuiltRuntimeDriverMatrix["backends"]>;
  vendors: Partial<BuiltRuntimeDriverMatrix["vendors"]>;
};

// ------------------------------------------------ the GPU placement check

/** The kept receipt of one placement check (gpu/rules.js `validateGpuDiagnosticAnswer`), offered through `gpuDiagnosticSnapshot`. */
export interface GpuDiagnosticReceipt {
  schema: "veltrano.gpu_diagnostic.v1";
  status: string;
  runtime: "native" | "wsl";
  observed_at_ms: number;
  gpu_placement_percent: number | null;
  source: "none" | "ollama_api_ps";
  model_selection: "none" | "exact_name" | "only_loaded";
  generation_started: false;
  model_downloaded: false;
  performance_measured: false;
  raw_response_persisted: false;
}

/** An installed model the placement check may name (gpu/rules.js `acceptedGpuModels`). */
export interface GpuModel {
  name: string;
  runtime: "native" | "wsl";
}

// ------------------------------------------------ the action plan and the decision pack

/** One step of the action plan (plan/plan-rules.js `buildActionPlan`). */
export interface PlanAction {
  title: string;
  text: string;
}

/** An upgrade as the decision pack keeps it (plan/plan-rules.js `packUpgrade`). */
export interface PackUpgrade {
  label: string;
  reason: string;
  price: string;
  guide: string;
  avoid: string;
}

/** A buying-guide link (verdict/record.js `buildBuyingLinks`). */
export interface BuyingLink {
  title: string;
  text: string;
  url: string;
}

/** `buildDecisionPack` (plan/plan-rules.js), offered through `currentDecisionPack`. */
export interface DecisionPack {
  generated_at: string;
  machine: { name: string; cpu: string; ram: string; gpu: string; vram: string; os: string; ollama: string };
  score: number | null;
  verdict: string;
  models: Array<{ name: string; detail: string; command: string }>;
  blocked: Array<{ name: string; detail: string }>;
  new_models: Array<{ name: string; detail: string }>;
  upgrades: PackUpgrade[];
  buying_links: BuyingLink[];
  purchases_suppressed_by_digital_twin: boolean;
  actions: PlanAction[];
  synced_machine_id: number | null;
  /** The session's last benchmark answer, as the page holds it. */
  benchmark: unknown;
}

/** The machine figures the upgrade impact compares. */
export interface UpgradeImpactFigures {
  vram_gb: number;
  ram_gb: number;
  storage_free_gb: number;
}

/** `buildUpgradeImpactFrom` (twin/twin-rules.js): the before and after of the priority upgrade. */
export interface UpgradeImpact {
  shortcut: string;
  /** The record's first upgrade entry as the record holds it, or the shortcut's simulated one; null without any. */
  primary: { [key: string]: unknown } | null;
  current: UpgradeImpactFigures;
  next: UpgradeImpactFigures;
  /** Blocked entries of the record (as the record holds them) that the upgrade brings within reach. */
  newly_reachable: Array<{ [key: string]: unknown }>;
  score: number | null;
  guide_url: string;
  price: string;
  avoid: string;
}

// ------------------------------------------------ the Corvessa Desk profile

/** `assessRuntimeDriver` (drivers/intelligence.js): the runtime driver assessment of the hardware doctor. */
export type RuntimeDriverAssessment = ReturnType<typeof import("../drivers/intelligence.js").assessRuntimeDriver>;

/** `digitalTwinSummaryOf` (twin/twin-rules.js), offered through `digitalTwinSummary`: null unless bound to the machine. */
export type DigitalTwinSummary = NonNullable<ReturnType<typeof import("../twin/twin-rules.js").digitalTwinSummaryOf>>;

/** `corvessaSources` (passport/sources.js): what the Corvessa Desk profile reads of the page. */
export interface CorvessaSources {
  scan: unknown;
  usableRuntime: boolean;
  runtimeKey: string;
  runtimeLabel: string;
  modelLabel: (model: unknown) => string;
  candidates: Array<{ name: string; ollama: string; role: string; reason: string }>;
  arenaRun: ArenaRun | null;
  /** The arena winners by role (arena/objective.js `arenaWinners`); a role winner carries its profile scores. */
  winners: object | null;
  recommendation: RecommendationSnapshot | null;
  preferredRef: string;
  autopilot: object | null;
  activeProfile: object | null;
  measuredDecision: object | null;
  flightRecorder: FlightRecorderSummary | null;
  twin: DigitalTwinSummary | null;
  passportSummary: unknown;
  bridgeSummary: LocalCapabilityBridgeSummary | null;
  /** The latest successful benchmark of the test model, or null. */
  benchmark: unknown;
  driverIntelligence: RuntimeDriverAssessment | null;
  websiteOrigin: string;
  nowMs: number;
}

/** `corvessaDeskReadinessFrom` (corvessa/document.js), offered through `corvessaDeskReadiness`. */
export type CorvessaDeskReadiness = ReturnType<typeof import("../corvessa/document.js").corvessaDeskReadinessFrom>;

/** `strategyBridgeTextsOf` (corvessa/document.js): the labels the profile's Markdown and panel show. */
export interface StrategyBridgeTexts {
  driverVerdictLabel: string;
  backendLabel: string;
  autopilotLabel: string;
  tuningLabel: string;
  flightHeadline: string;
  flightConfidence: string;
  twinDecisionLabel: string;
  twinCompatibility: string;
  bridgeActive: boolean;
}

// ------------------------------------------------ private workload packs

/** The private workload pack catalogue (workload/catalog-data.js `privateWorkloadCatalogDocument`, published as a global). */
export type PrivateWorkloadCatalog = ReturnType<typeof import("../workload/catalog-data.js").privateWorkloadCatalogDocument>;

/** `persistedPrivateWorkloadRun` (workload/packs.js): the only stored form of a private workload run. */
export type PrivateWorkloadStoredRun = ReturnType<typeof import("../workload/packs.js").persistedPrivateWorkloadRun>;

// ------------------------------------------------ the upgrade digital twin

/** `computeDigitalTwinRun` (twin/twin-rules.js): one simulation run, kept as the current run and in saved scenarios. */
export type DigitalTwinRun = NonNullable<ReturnType<typeof import("../twin/twin-rules.js").computeDigitalTwinRun>>;
// ------------------------------------------------ the model autopilot (performance/autopilot-rules.js)

/** The three bounded runtime settings of an autopilot profile. */
export interface AutopilotTuning {
  num_ctx: number;
  num_batch: number;
  num_thread: number;
}

/**
 * One measured profile of a campaign (`autopilotCampaignResult`): the native
 * benchmark answer with the campaign's marks; a refused run keeps only the
 * answer members it has, and `autopilot_score` comes with the scoring.
 */
export interface AutopilotResult extends BenchmarkAnswerFields {
  machine_key?: string;
  benchmark_protocol?: string;
  protocol?: string;
  prompt_tokens_per_second?: number;
  measurement_source?: string;
  runtime_processor?: string;
  runtime_gpu_offload_percent?: number;
  autopilot_profile: string;
  autopilot_label: string;
  tuning: AutopilotTuning;
  autopilot_proof_ok?: boolean;
  autopilot_score?: number;
}

/** `autopilotCampaignRun` / `finishedAutopilotCampaign`: the campaign kept in page memory. */
export interface AutopilotCampaignRun {
  schema: string;
  model: string;
  runtime: string;
  running: boolean;
  measured_at: string | null;
  budget: { profiles: number; timeout_seconds_each: number; downloads: number };
  results: AutopilotResult[];
  recommended: AutopilotResult | null;
}

/** `modelAutopilotSnapshot`: the readiness report's and the passport's `model_autopilot`. */
export interface AutopilotSnapshot {
  schema: string;
  model: string;
  runtime: string;
  measured_at: string | null;
  budget: { profiles: number; timeout_seconds_each: number; downloads: number };
  recommended: {
    key: string; label: string; score: number; tuning: AutopilotTuning; tokens_per_second: number; prompt_tokens_per_second: number;
  } | null;
  active: { key: string; label: string; tuning: AutopilotTuning; applied_at: string; measured_tokens_per_second: number } | null;
  results: Array<{
    key: string; label: string; success: boolean; score: number; tuning: AutopilotTuning; tokens_per_second: number;
    prompt_tokens_per_second: number; elapsed_ms: number; measurement_source: string; runtime_processor: string; gpu_offload_percent: number;
  }>;
}

// ------------------------------------------------ contributions (native `get_benchmark_tessary_status`)
// The answer's types are the native answers' (native.d.ts).
export type {
  BenchmarkTessaryContribution, BenchmarkTessaryPreparedView, BenchmarkTessaryServerView, BenchmarkTessaryExportView,
  BenchmarkTessaryStatus,
} from "./native";

// ---- machine (the Hardware Doctor)
/** `runtimeEvidenceFromRuns`: where a model really ran, from its latest automatic and CPU benchmarks. */
export type RuntimeEvidence = ReturnType<typeof import("../machine/evidence.js").runtimeEvidenceFromRuns>;

/** The facts the doctor's analysis takes from other rules (machine/page-facts.js). */
export interface DoctorFacts {
  evidence: RuntimeEvidence;
  assessment: RuntimeDriverAssessment;
  modelMemoryGb: number;
  ollamaUsable: boolean;
  runtimeLabel: string;
  wslOllamaReady: boolean;
  wslInstalled: boolean;
}

/** The facts of the doctor's snapshot: those of the analysis plus the WSL label, the driver link and the clock. */
export interface DoctorSnapshotFacts extends DoctorFacts {
  wslLabel: string;
  driverLink: import("./values").JsonObject | null;
  now: number;
}

/** One check of the doctor's analysis. */
export interface DoctorCheck {
  label: string;
  state: string;
  detail: string;
}

/** `doctorAnalysisFrom`: the Hardware Doctor's reading of the scan. */
export type DoctorAnalysis = ReturnType<typeof import("../machine/doctor.js").doctorAnalysisFrom>;

/** `hardwareDoctorSnapshot`: the doctor's snapshot (null without an identifying scan). */
export type HardwareDoctorSnapshot = NonNullable<ReturnType<typeof import("../machine/doctor.js").doctorSnapshotFrom>>;

// ---- models: the website's content signals
/** One signal of the content signals: a model, hardware or runtime the guides name, with how many pages name it. */
export interface ContentSignal {
  key: string;
  label: string;
  count: number;
}

/**
 * The website's content signals (`fetch_content_signals`, kept only when `ok`), read by the catalogue
 * panel (verdict/record.js `catalogSnapshot`) and the model of the moment (models/recommendation.js
 * `modelSignalText`); the demo's `demoContentSignals` has the same shape.
 */
export interface ContentSignals {
  ok: boolean;
  version: string;
  signals: { models: ContentSignal[]; hardware: ContentSignal[]; runtimes: ContentSignal[] };
  pages_scanned: number;
  pages_with_signals: number;
  top_pages: Array<{ path: string; title: string }>;
}
