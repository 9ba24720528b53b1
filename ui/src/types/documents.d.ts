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
  benchmark_protocol: string;
  arena_objective: ArenaObjectiveEvaluation;
}

/** `arenaRunRecord` (arena/campaign.js), stored as the last Arena run. */
export interface ArenaRun {
  id: string;
  created_at_ms: number;
  protocol: string;
  protocol_label: string;
  preflight: object;
  prompt: string;
  machine: { name: string; gpu_name: string; vram_gb: number; ram_gb: number; machine_key: string };
  results: ArenaResult[];
}

/** `benchmarkHistoryEntry` (benchmark/history.js): the members the memory and the reports read. */
export interface BenchmarkHistoryEntry extends BenchmarkAnswerFields {
  id: string;
  created_at_ms: number;
  model: string;
  runtime_processor: string;
  arena_objective: ArenaObjectiveEvaluation | null;
  arena_preflight_schema: string;
  arena_runtime: string;
  arena_runtime_label: string;
  arena_installed_size_gb: number | null;
  arena_installed_size_label: string;
  arena_timeout_seconds: number;
  recommendation_proof: RecommendationProof | null;
  resource_estimates: RecommendationResources | null;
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

/** "veltrano.dorudevir.v1" (dorudevir_composer). */
export interface DorudevirPlan {
  schema: string;
  dorudevir_id: string;
  status: string;
  readiness: { ready: boolean; blockers: string[] };
  integrity: IntegrityBlock;
}

export interface RoutedCandidate {
  id: string;
  label: string;
  provider: string;
  kind: string;
  environment: string;
  available: boolean;
  version: string | null;
}

/** "veltrano.capability_router_result.v1" (capability_router). */
export interface CapabilityRouting {
  schema: string;
  dry_run: boolean;
  candidates: RoutedCandidate[];
  routing: { status: string };
  integrity: IntegrityBlock;
}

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
// tests/vectors/native-answers/get_benchmark_tessary_status.json holds one
// whole answer as the native command writes it.

/** A contribution document as the native side builds it (`veltrano.benchmark_tessary.contribution.v1`). */
export interface BenchmarkTessaryContribution {
  contract_version: string;
  contribution_id: string;
  contributor: { account_linked: boolean; pseudonym: string; pseudonym_expires_at_ms: number; rotating: boolean };
  created_at_ms: number;
  integrity: { algorithm: string; canonicalization: string; scope: string; digest: string };
  limits: string[];
  observation: {
    hardware: {
      cpu_cores: number | null; cpu_name: string; gpu_name: string; gpu_vendor: string; os_family: string; ram_gb: number | null;
      unified_memory: boolean; vram_gb: number | null;
    };
    measured_at_ms: number;
    metrics: {
      eval_count: number; eval_duration_ms: number; generation_tokens_per_second: number; gpu_offload_percent: number; load_duration_ms: number;
      model_size_bytes: number; prompt_eval_count: number; prompt_eval_duration_ms: number; prompt_tokens_per_second: number;
      total_duration_ms: number; vram_bytes: number;
    };
    model: { ollama_ref: string };
    protocol: { id: string; measurement_source: string; prompt_included: boolean; standard_prompt_sha256: string };
    release: { app_version: string; build_id: string; channel: string; source_commit: string; target_arch: string; target_os: string };
    runtime: { evidence_source: string; execution_mode: string; kind: string; ollama_version: string; processor: string };
  };
  privacy: Record<string, boolean>;
  proof: { community_verified: boolean; field_test_proof: boolean; leaderboard_eligible: boolean; observation_sha256: string; source: string };
  schema: string;
}

/** A preview held natively, as the status lists it. */
export interface BenchmarkTessaryPreparedView {
  approval_expires_at_ms: number | null;
  approved_at_ms: number | null;
  contribution: BenchmarkTessaryContribution;
  contribution_id: string;
  created_at_ms: number;
  destination: string;
  document_sha256: string;
  expires_at_ms: number;
  observation_sha256: string;
  plan_sha256: string;
  request_id: string;
  state: "awaiting_human" | "approved" | "expired" | "exported";
}

/** What the website holds of an export, as the export record says it. */
export interface BenchmarkTessaryServerView {
  community_verified: boolean;
  field_test_proof: boolean;
  leaderboard_eligible: boolean;
  network_received: boolean;
  receipt_declared_digest: string | null;
  revoked_at_ms: number | null;
  state: "not_submitted" | "accepted" | "revoked";
  submitted_at_ms: number | null;
}

/** One exported contribution, newest first in the status. */
export interface BenchmarkTessaryExportView {
  contribution: BenchmarkTessaryContribution | null;
  contribution_id: string | null;
  destination: string | null;
  document_sha256: string | null;
  exported_at_ms: number | null;
  file_deleted: boolean | null;
  filename: string | null;
  observation_sha256: string | null;
  /** The local withdrawal. */
  revoked_at_ms: number | null;
  server: BenchmarkTessaryServerView;
}

/** The answer of `get_benchmark_tessary_status`. */
export interface BenchmarkTessaryStatus {
  community_verified: boolean;
  contract_version: string;
  field_test_proof: boolean;
  leaderboard_available: boolean;
  mode: string;
  network_operation_in_progress: boolean;
  network_sent: boolean;
  prepared: BenchmarkTessaryPreparedView[];
  registry: {
    exports: BenchmarkTessaryExportView[];
    pseudonym: { expires_at_ms: number; issued_at_ms: number; rotation_days: number; value: string } | null;
  };
  schema: string;
  upload_available: boolean;
}
