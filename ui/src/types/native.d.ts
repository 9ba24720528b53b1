// The answers of the native commands the page reads, as the dispatcher hands
// them to it: one interface per answer, its members exactly as the native
// producer writes them, and `NativeAnswers`, the command -> answer map
// `platform.invoke` is typed by. Each answer with a golden written by its
// producer's own test (tests/vectors/native-answers/<command>.json) is checked
// against its type by tests/ui/types/native-answers.ts.

// ---- the machine scan (scan_machine) ----

export type GpuCategory = "high-end" | "performance" | "entry-local-ai" | "unified-memory" | "unknown";

export interface ScanToolRuntime {
  installed: boolean;
  version: string | null;
}

export interface ScanOllamaRuntime {
  installed: boolean;
  source: "ollama-cli";
  version: string | null;
}

export interface ScanOllamaWslRuntime {
  installed: boolean;
  source: "ollama-wsl";
  version: string | null;
}

// Linux has no WSL: the scanner writes this fixed record.
export interface ScanWslRuntime {
  default_distribution: null;
  distributions: never[];
  gpu_bridge: "unknown";
  gpu_bridge_source: "";
  install_command: null;
  installed: false;
  ollama_install_command: null;
  ollama_ready: false;
  ollama_test_command: null;
  source: "wsl.exe";
  state: "not_windows";
  version: null;
}

export interface ScanRuntimes {
  docker: ScanToolRuntime;
  llama_cpp: ScanToolRuntime;
  ollama: ScanOllamaRuntime;
  ollama_wsl: ScanOllamaWslRuntime;
  wsl: ScanWslRuntime;
}

export interface InstalledModelRecord {
  model_name: string;
  model_tag: string | null;
  size_gb: number | null;
  runtime: string;
  quantization: string | null;
}

export interface GpuProbe {
  category: GpuCategory | null;
  cuda_version: string | null;
  driver_date: string | null;
  driver_provider: string | null;
  driver_version: string | null;
  kernel_driver: string | null;
  memory_used_mb: number | null;
  name: string | null;
  pcie_link_gen_current: number | null;
  pcie_link_gen_max: number | null;
  pcie_link_width_current: number | null;
  pcie_link_width_max: number | null;
  performance_state: string | null;
  pnp_device_id: string | null;
  power_draw_w: number | null;
  power_limit_w: number | null;
  rebar_status: "enabled" | "disabled" | "reported_unconfirmed" | null;
  rocm_version: string | null;
  source: "nvidia-smi" | "lspci-nnk" | "not_detected";
  temperature_c: number | null;
  utilization_percent: number | null;
  vendor: string | null;
  vram_confidence: "measured_nvidia_smi" | "unknown_lspci_no_memory_size" | "unknown";
  vram_gb: number | null;
  vulkan_version: string | null;
}

export interface MemoryModuleProbe {
  configured_clock_mhz: number | null;
  manufacturer: string | null;
  memory_type: string | null;
  part_number: string | null;
  size_gb: number | null;
  slot: string | null;
  speed_mhz: number | null;
}

export interface MemoryProbe {
  channel_mode: "unknown" | "single_module_detected" | "multiple_modules_detected";
  confidence: "capacity_only" | "module_layout_only";
  configured_clock_mhz: number | null;
  memory_type: string | null;
  module_count: number | null;
  modules: MemoryModuleProbe[];
  source: "linux_proc_meminfo" | "dmidecode";
  speed_mhz: number | null;
  total_gb: number | null;
}

export interface MotherboardProbe {
  bios_version: string | null;
  manufacturer: string | null;
  max_memory_gb: number | null;
  memory_slots: number | null;
  product: string | null;
  source: "linux_sysfs_dmi" | "linux_sysfs_dmi+dmidecode" | "dmidecode" | "not_detected";
  version: string | null;
}

export interface RawScan {
  app_version: string;
  gpu_probe: GpuProbe;
  memory_probe: MemoryProbe;
  motherboard_probe: MotherboardProbe;
}

export interface MachineScanAnswer {
  name: string;
  machine_key: string;
  source: "veltrano-local-torvane";
  os_name: string | null;
  os_version: string | null;
  cpu_name: string | null;
  cpu_cores: number | null;
  ram_gb: number | null;
  gpu_name: string | null;
  gpu_vendor: string | null;
  gpu_category: GpuCategory | null;
  vram_gb: number | null;
  unified_memory: boolean;
  storage_free_gb: number | null;
  runtimes: ScanRuntimes;
  installed_models: InstalledModelRecord[];
  raw_scan: RawScan;
}

// ---- the local benchmark (benchmark_ollama) ----

export interface OllamaBenchmarkAnswer {
  model: string;
  prompt: string;
  elapsed_ms: number;
  output_chars: number;
  estimated_tokens: number;
  estimated_tokens_per_second: number;
  measurement_source: "ollama_api" | "ollama_api_estimate";
  measurement_note: string | null;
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
  output_text: string;
  output_truncated: boolean;
  done_reason: string;
  error: string | null;
  execution_mode: "auto" | "cpu";
  runtime_model_size_bytes: number;
  runtime_vram_bytes: number;
  runtime_gpu_offload_percent: number;
  runtime_processor: "gpu" | "hybrid" | "cpu" | "unknown";
  runtime_evidence_source: "ollama_api_ps" | "";
  created_at_ms: number;
}

// ---- the benchmark history (list / import / clear) ----

export interface SorvelBenchmarkHistoryEntry {
  schema: "veltrano.sorvel_benchmark_history_entry.v1";
  id: string;
  created_at_ms: number;
  model: string;
  runtime: string;
  execution_mode: string;
  success: boolean;
  timed_out: boolean;
  machine: {
    profile_sha256: string;
    name: string;
    os: string;
    cpu: string;
    gpu: string;
    // A value that is not a finite number is written null.
    ram_gb: number | null;
    vram_gb: number | null;
  };
  protocol: {
    schema: string;
    prompt_sha256: string;
    ollama_version: string;
    settings_sha256: string;
    protocol_sha256: string;
  };
  metrics: {
    generation_tokens_per_second: number | null;
    prompt_tokens_per_second: number | null;
    elapsed_ms: number;
    total_duration_ms: number;
    load_duration_ms: number;
    eval_duration_ms: number;
    eval_count: number;
    gpu_offload_percent: number | null;
    runtime_vram_bytes: number;
  };
  environment: {
    gpu_driver: string;
    cuda_driver_max: string;
    rebar_status: string;
    pcie_link: string;
    app_version: string;
    build_id: string;
    source_commit: string;
    frozen: boolean;
    time_bounded: boolean;
  };
  provenance: {
    measurement_source: string;
    runtime_evidence_source: string;
    local_only: boolean;
    raw_prompt_stored: boolean;
    raw_output_stored: boolean;
    cause_proven: boolean;
  };
}

export interface SorvelBenchmarkHistoryPage {
  schema: "veltrano.sorvel_benchmark_history_page.v1";
  local_only: true;
  total: number;
  returned: number;
  invalid_entries: number;
  // Newest first.
  entries: SorvelBenchmarkHistoryEntry[];
}

export interface SorvelBenchmarkHistoryStatus {
  schema: "veltrano.sorvel_benchmark_history_status.v1";
  local_only: true;
  total: number;
  imported: number;
  duplicates: number;
  invalid_entries: number;
}

// ---- the read-only capability bridge (start / status / stop) ----

export type CapabilityBridgeTool =
  | "veltrano_get_torvane_status"
  | "veltrano_get_machine_profile"
  | "veltrano_get_hardware_doctor"
  | "veltrano_list_installed_models"
  | "veltrano_get_model_recommendation"
  | "veltrano_get_benchmark_proofs"
  | "veltrano_get_capability_passport"
  | "veltrano_get_corvessa_desk_handoff";

export interface CapabilityBridgeStatus {
  schema: "veltrano.local_capability_bridge.v1";
  contract_version: "2026-07-27";
  running: boolean;
  // "" when the bridge is not running.
  base_url: string;
  mcp_url: string;
  mcp_protocol_version: string;
  mcp_server_version: string;
  mcp_tools: CapabilityBridgeTool[];
  // 0 when the bridge is not running.
  expires_at_ms: number;
  bind: "127.0.0.1";
  read_only: true;
  token_exposed: false;
}

// The answer of a start: the status of the bridge just opened, with its token.
export interface CapabilityBridgeStart {
  schema: "veltrano.local_capability_bridge.v1";
  contract_version: "2026-07-27";
  running: true;
  base_url: string;
  mcp_url: string;
  mcp_protocol_version: string;
  mcp_server_version: string;
  mcp_tools: CapabilityBridgeTool[];
  token: string;
  expires_at_ms: number;
  ttl_seconds: number;
  bind: "127.0.0.1";
  read_only: true;
  token_persisted: false;
  endpoints: ("/mcp" | "/v1/health" | "/v1/capabilities" | "/v1/passport" | "/v1/models" | "/v1/corvessa-desk")[];
  allowed_origins: ("http://localhost:<port>" | "http://127.0.0.1:<port>")[];
}

// ---- the local action lane (start / status / stop) ----

export type LanePreparationTool =
  | "veltrano_prepare_model_install"
  | "veltrano_prepare_benchmark"
  | "veltrano_prepare_report_export"
  | "veltrano_get_action_request"
  | "veltrano_cancel_action_request";
export type LaneControlTool = "veltrano_action_go" | "veltrano_get_action_execution" | "veltrano_cancel_pending_action";

export interface LocalActionLaneStatus {
  schema: "veltrano.local_action_lane.v0";
  contract_version: "2026-07-28-native-consent-v1";
  running: boolean;
  // The members below that name the running lane are "" (0) when it is stopped.
  base_url: string;
  mcp_url: string;
  mcp_protocol_version: string;
  mcp_server_version: string;
  mcp_tools: LanePreparationTool[];
  control_mcp_url: string;
  control_mcp_tools: LaneControlTool[];
  control_contract_version: "2026-08-15-conversation-go-v1";
  control_token_exposed: false;
  control_token_persisted: false;
  control_actions_execute_over_mcp: true;
  control_authorization_channel: "conversation_go";
  control_human_only_attested: false;
  session_id: string;
  client_id: string;
  client_label: string;
  expires_at_ms: number;
  bind: "127.0.0.1";
  enabled_by_default: false;
  token_exposed: false;
  token_persisted: false;
  queue_persisted: false;
  actions_execute_over_mcp: false;
  // Requests not yet in a final state.
  pending_requests: number;
  executing_request_id: string | null;
}

// The answer of a start: the lane just opened, with both its tokens.
export interface LocalActionLaneStart {
  schema: "veltrano.local_action_lane.v0";
  contract_version: "2026-07-28-native-consent-v1";
  running: true;
  base_url: string;
  mcp_url: string;
  mcp_protocol_version: string;
  mcp_server_version: string;
  mcp_tools: LanePreparationTool[];
  token: string;
  control_mcp_url: string;
  control_mcp_tools: LaneControlTool[];
  control_token: string;
  control_contract_version: "2026-08-15-conversation-go-v1";
  control_token_persisted: false;
  control_actions_execute_over_mcp: true;
  control_authorization_channel: "conversation_go";
  control_human_only_attested: false;
  session_id: string;
  client_id: string;
  client_label: string;
  expires_at_ms: number;
  ttl_seconds: number;
  bind: "127.0.0.1";
  enabled_by_default: false;
  token_persisted: false;
  queue_persisted: false;
  actions_execute_over_mcp: false;
}

// ---- JSON values ----

// Any JSON value (for the members a producer copies from documents it does
// not own: the claims of a ledger entry come from each source's contract).
export type JsonValue = string | number | boolean | null | JsonValue[] | { [member: string]: JsonValue };

// ---- the evidence ledger (get / append / clear) ----

// The digest block a native producer seals its documents with.
export interface DocumentIntegrity {
  algorithm: "SHA-256";
  canonicalization: "recursive-key-sort-json-v1";
  scope: "canonical_document_without_integrity";
  digest: string;
}

export interface EvidenceLedgerEntry {
  // The component or person the source contract names; null for the few
  // contracts that name none.
  actor: { id: string; kind: "veltrano_component" | "human_operator" } | null;
  contract_version: "2026-07-28";
  critique: { status: "not_performed" };
  dorudevir_id: string | null;
  entry_id: string;
  event_type: string;
  evidence: {
    // What the source's contract reduces the source document to.
    claims: { [claim: string]: JsonValue };
    proof_level: string | null;
    source_contract_valid: true;
    source_document_sha256: string;
    source_integrity_sha256: string | null;
    source_schema: string | null;
  };
  execution: {
    api_cost_eur: number;
    cost_status: string;
    latency_ms: number | null;
    started: boolean;
  };
  // `status` always; the other members as the source's contract records them.
  human_decision: {
    status: string;
    native_ui?: true;
    scope?: string;
    artifact_quality_approved?: boolean;
    delivery_authorized?: boolean;
    winner_authorized?: boolean;
  };
  integrity: DocumentIntegrity;
  previous_digest: string | null;
  privacy: {
    credentials_stored: false;
    raw_model_output_stored: false;
    raw_prompt_stored: false;
    raw_source_stored: false;
  };
  recorded_at_ms: number;
  schema: "veltrano.evidence_entry.v1";
  sequence: number;
  validation: {
    independent_run_verification: boolean;
    source_contract_valid: true;
  };
}

export interface LedgerMigrationRecord {
  entries_preserved: number;
  from_schema: "veltrano.evidence_ledger.v1";
  method: "lossless_chain_preserving_resign";
  previous_document_sha256: string;
  to_schema: "veltrano.evidence_ledger.v2";
}

export interface EvidenceLedger {
  contract_version: "2026-07-28";
  // null until the first entry.
  created_at_ms: number | null;
  entries: EvidenceLedgerEntry[];
  head_digest: string | null;
  integrity: DocumentIntegrity;
  ledger_id: string | null;
  migration_history: LedgerMigrationRecord[];
  policy: {
    append_only_between_resets: true;
    credentials_stored: false;
    human_decision_required_for_execution: true;
    local_only: true;
    raw_model_outputs_stored: false;
    raw_prompts_stored: false;
    raw_source_documents_stored: false;
  };
  schema: "veltrano.evidence_ledger.v2";
  storage_version: 2;
  updated_at_ms: number | null;
  verification: {
    chain_valid: true;
    entries_verified: number;
    last_verified_at_ms: number;
  };
}

export interface EvidenceAppendResult {
  schema: "veltrano.evidence_append_result.v1";
  contract_version: "2026-07-28";
  appended: boolean;
  // The same source was already recorded under the same type: nothing added.
  duplicate: boolean;
  ledger: EvidenceLedger;
}

// ---- the proof bundle (export / check) ----

export interface ProofExportReceipt {
  schema: "veltrano.proof_export_receipt.v1";
  status: "exported";
  file_created: true;
  filename: string;
  path_returned: false;
  bytes_written: number;
  export_id: string;
  document_sha256: string;
  signature_algorithm: "Ed25519";
  key_id: string;
  assurance: "local_installation_continuity";
  passport_sha256: string;
  ledger_sha256: string;
  ledger_entries: number;
  verified_after_write: true;
  network_used: false;
  private_key_exported: false;
  local_key_available: true;
  same_local_installation: true;
  hardware_attested: false;
  owner_identity_verified: false;
  veltrano_server_notarized: false;
}

// The export stopped by the person: nothing was written.
export interface ProofExportCancelled {
  schema: "veltrano.proof_export_receipt.v1";
  status: "cancelled";
  reason: "native_confirmation_cancelled" | "folder_selection_cancelled";
  file_created: false;
  network_used: false;
  private_key_exported: false;
}

export interface ProofVerification {
  assurance: "local_installation_continuity";
  document_sha256: string;
  // As the bundle holds them.
  export_id: JsonValue;
  generated_at_ms: JsonValue;
  hardware_attested: false;
  key_id: string;
  ledger_entries: number;
  ledger_sha256: string;
  local_key_available: boolean;
  network_used: false;
  owner_identity_verified: false;
  passport_sha256: string;
  same_local_installation: boolean;
  schema: "veltrano.proof_export_verification.v1";
  signature_algorithm: "Ed25519";
  valid: true;
  veltrano_server_notarized: false;
}

// ---- image readiness (assess_image_readiness) ----

export type ImageReadinessCheckStatus = "ok" | "warn" | "bad" | "unknown";

export interface ImageReadinessAnswer {
  schema_version: "veltrano.image_readiness.v1";
  status: "ready" | "conditional" | "constrained" | "cpu_only" | "unknown";
  title: "IA Image";
  headline: string;
  summary: string;
  installation_path: {
    key:
      | "comfyui_desktop_windows_nvidia"
      | "comfyui_windows_amd_experimental"
      | "comfyui_manual_intel_xpu"
      | "comfyui_manual_intel_check"
      | "comfyui_manual_linux_cuda"
      | "comfyui_manual_linux_rocm"
      | "comfyui_manual_linux_xpu"
      | "comfyui_manual_apple_silicon"
      | "comfyui_manual_review";
    label: string;
    support_level: "official_beta" | "experimental_limited" | "hardware_dependent" | "official_manual" | "unknown";
    detail: string;
    // An installation page of https://docs.comfy.org.
    documentation_url: string;
  };
  // gpu, memory, storage, driver, in that order.
  checks: {
    key: "gpu" | "memory" | "storage" | "driver";
    label: string;
    status: ImageReadinessCheckStatus;
    detail: string;
  }[];
  next_actions: {
    key: "review_installation_path" | "check_storage" | "check_acceleration";
    label: string;
    detail: string;
  }[];
  limits: string[];
  installation_available: false;
  benchmark_available: false;
  evidence: {
    source: "local_hardware_scan";
    support_ruleset: string;
    support_checked_on: string;
    image_performance_measured: false;
    compatibility_is_estimate: true;
    raw_files_scanned: false;
    model_download_started: false;
  };
}

// ---- the ComfyUI runtime probe (probe_comfyui_runtime) ----

export interface ImageRuntimeDevice {
  name: string;
  device_type: "cuda" | "cpu" | "mps" | "xpu" | "privateuseone" | "other" | "unknown";
  index: number | null;
  vram_total_bytes: number | null;
  vram_free_bytes: number | null;
  torch_vram_total_bytes: number | null;
  torch_vram_free_bytes: number | null;
}

export interface ImageRuntimeProbeAnswer {
  schema_version: "veltrano.comfyui_runtime_probe.v1";
  status: "detected" | "not_detected";
  title: "Runtime ComfyUI local";
  headline: string;
  summary: string;
  observed_at_ms: number;
  endpoint: {
    host_class: "loopback_ipv4";
    port: number;
    path: "/system_stats";
    method: "GET";
    redirects_allowed: false;
  };
  // null when nothing was detected.
  runtime: {
    comfyui_version: string;
    os_family: "windows" | "linux" | "macos" | "other";
    python_version: string | null;
    pytorch_version: string | null;
    embedded_python: boolean | null;
  } | null;
  devices: ImageRuntimeDevice[];
  response: {
    http_status: number | null;
    elapsed_ms: number;
    bytes_read: number;
    content_type_json: boolean;
    failure_class:
      | "timeout"
      | "connection_refused"
      | "request_failed"
      | "redirect_refused"
      | "http_status_not_success"
      | "invalid_json"
      | "unrecognized_response"
      | null;
  };
  evidence: {
    source: "comfyui_system_stats_loopback";
    runtime_observed: boolean;
    installation_attested: false;
    image_performance_measured: false;
    image_generated: false;
    workflow_read: false;
    prompt_queue_read: false;
    history_read: false;
    model_list_read: false;
    user_data_read: false;
    personal_files_read: false;
    raw_response_persisted: false;
    argv_discarded: true;
    credentials_sent: false;
    request_body_sent: false;
    network_scope: "127.0.0.1_only";
  };
  limits: string[];
}

// ---- the image benchmark run (start / get / cancel) ----

export interface ImageBenchmarkProtocol {
  id: "veltrano-comfyui-txt2img-512-v1";
  width: 512;
  height: 512;
  steps: 20;
  cfg: number;
  sampler: "euler";
  scheduler: "normal";
  seed: 4242424242;
  batch_size: 1;
  output_node: "PreviewImage";
  prompt_kind: "fixed_non_personal";
  performance_scope: "wall_clock_model_load_sample_decode";
  quality_scored: false;
}

export interface ImageBenchmarkRun {
  schema_version: "veltrano.comfyui_image_benchmark_run.v1";
  run_id: string;
  status: "submitting" | "running" | "completed" | "failed" | "timed_out" | "cancel_requested";
  headline: string;
  summary: string;
  started_at_ms: number;
  // null until the run ends.
  completed_at_ms: number | null;
  checkpoint: { label: string; id_sha256: string };
  protocol: ImageBenchmarkProtocol;
  workflow_sha256: string;
  // null until ComfyUI accepted the prompt.
  prompt_id_sha256: string | null;
  metrics: {
    total_elapsed_ms: number | null;
    history_polls: number;
    queue_was_empty: boolean;
    completion_observed: boolean;
    performance_measured: boolean;
    quality_measured: false;
  };
  evidence: {
    source: "comfyui_loopback_fixed_workflow";
    network_scope: "127.0.0.1_only";
    native_confirmation_recorded: true;
    fixed_workflow_sent: true;
    request_body_sent: true;
    checkpoint_catalog_read: true;
    queue_count_read: true;
    queue_details_read: false;
    exact_prompt_history_read: boolean;
    other_history_read: false;
    image_generated: boolean;
    image_bytes_read_by_veltrano: false;
    output_metadata_exported: false;
    raw_history_persisted: false;
    workflow_exported: false;
    model_download_started: false;
    cloud_api_used: false;
    credentials_sent: false;
    preview_may_exist_in_comfyui_temp: true;
    may_still_be_running: boolean;
  };
  failure_class:
    | "submission_failed"
    | "workflow_rejected"
    | "workflow_failed"
    | "history_unreachable"
    | "history_timeout"
    | "monitor_unavailable"
    | null;
}

// ---- the ComfyUI model library (inventory / download / workflow export) ----

export type ImageModelCategory = "checkpoints" | "controlnet" | "loras" | "upscale_models" | "vae";

export interface ImageModelInventory {
  schema_version: "veltrano.comfyui_model_inventory.v1";
  catalog_version: string;
  // "ready", or why the models folder could not be read.
  status:
    | "ready"
    | "config_not_found"
    | "config_invalid"
    | "config_unreadable"
    | "base_path_missing"
    | "base_path_invalid";
  headline: string;
  summary: string;
  store: {
    source: "comfyui_desktop_config";
    detected: boolean;
    platform_supported: true;
    absolute_path_exposed: false;
  };
  categories: { id: ImageModelCategory; count: number; total_size_bytes: number }[];
  items: {
    category: ImageModelCategory;
    // Relative to the category's folder.
    name: string;
    size_bytes: number;
    catalog_model_id: string | null;
    hash_verified: false;
  }[];
  catalog_models: {
    model_id: string;
    status: "unknown" | "not_detected" | "detected_size_match" | "detected_size_mismatch";
    detected_by_filename: boolean;
    size_matches: boolean;
    sha256_verified: false;
  }[];
  truncated: boolean;
  boundaries: {
    model_directories_only: true;
    symlinks_followed: false;
    personal_images_read: false;
    workflows_read: false;
    file_contents_read: false;
    absolute_paths_exposed: false;
    max_items: number;
    max_depth: number;
  };
}

export interface ImageModelDownload {
  schema_version: "veltrano.comfyui_model_download.v1";
  run_id: string;
  status: "starting" | "downloading" | "verifying" | "completed" | "failed" | "cancel_requested" | "cancelled";
  headline: string;
  summary: string;
  started_at_ms: number;
  completed_at_ms: number | null;
  model: {
    id: string;
    label: string;
    filename: string;
    expected_size_bytes: number;
    license_id: string;
    revision: string;
  };
  progress: {
    bytes_downloaded: number;
    bytes_total: number;
    resumed_from_bytes: number;
    // 0 to 1000.
    percent_tenths: number;
  };
  integrity: {
    algorithm: "SHA-256";
    expected_sha256: string;
    observed_sha256: string | null;
    size_verified: boolean;
    sha256_verified: boolean;
    atomic_rename_completed: boolean;
  };
  evidence: {
    native_confirmation_recorded: true;
    source: "pinned_hugging_face_revision";
    source_url_exposed: false;
    trusted_redirect_policy: true;
    proxy_used: false;
    credentials_sent: false;
    response_body_persisted: false;
    partial_file_preserved: boolean;
    existing_file_overwritten: false;
    absolute_path_exposed: false;
    cloud_inference_used: false;
  };
  // The worker's failure code, "cancelled_by_user" when the person stopped it.
  failure_class: string | null;
}

export interface ImageWorkflowExport {
  schema_version: "veltrano.comfyui_workflow_export.v1";
  pack_id: string;
  label: string;
  filename: string;
  destination: "downloads/Veltrano/ComfyUI-Workflows";
  bytes_written: number;
  content_sha256: string;
  required_model_id: string;
  required_model_filename: string;
  core_nodes_only: true;
  model_download_started: false;
  workflow_executed: false;
  personal_data_included: false;
  absolute_path_exposed: false;
}

// ---- the Brightfold Stack Arena (plan / scoreboard) ----

// The seal of a document the desktop declares but no key signs.
export interface DeclaredIntegrity {
  algorithm: "SHA-256";
  canonicalization: "recursive-key-sort-json-v1";
  digest: string;
  kind: "integrity_digest_not_signature";
  provenance_authenticated: false;
  scope: "canonical_document_without_integrity";
}

export type StackRole = "planner" | "builder" | "reviewer" | "repairer" | "final_verifier";
export type StackProvider =
  | "anthropic_claude"
  | "openai_codex"
  | "google_gemini"
  | "xai_grok"
  | "moonshot_kimi"
  | "zai_glm"
  | "ollama_local"
  | "other_official";
export type StackLane = "local" | "subscription" | "hybrid";

export interface StackStage {
  execution_by_veltrano: false;
  identity: string;
  ordinal: number;
  provider: StackProvider;
  role: StackRole;
  version: string;
}

export interface StackArrangement {
  label: string;
  lane: StackLane;
  stages: StackStage[];
}

export interface StackBenchmarkIdentity {
  id: "vorure-dizo-v1";
  spec_sha256: string;
  starter_bundle_sha256: string;
  track: "guided_multi_ai_arrangement";
  version: JsonValue;
  visible_contract_sha256: string;
  visible_contract_version: JsonValue;
}

export interface StackTaskIdentity {
  final_benchmark_id: "vorure-dizo-v1";
  id: string;
  issue_tickets_total: number;
  mode: "greenfield" | "maintenance";
  same_final_evaluator: true;
  spec_sha256: string;
  starter_bundle_sha256: string;
  task_family: "greenfield_browser_game" | "maintenance_browser_game";
  title: string;
  version: JsonValue;
}

export interface StackPlan {
  arrangement: StackArrangement;
  benchmark: StackBenchmarkIdentity;
  contract_version: "2026-07-29";
  cost_profile: {
    currency: "EUR";
    local_hardware_amortization_eur_per_run: number | null;
    monthly_price_is_not_run_cost: true;
    monthly_subscription_eur: number | null;
    unknown_cost_is_zero: false;
  };
  created_at_ms: number;
  handoff: {
    brief_markdown: string;
    brief_sha256: string;
    raw_private_context_included: false;
    stage_cards: {
      arrangement_label: string;
      automatic_execution: false;
      hidden_suite_access: false;
      identity: string;
      input_scope: "sealed_public_brief" | "previous_handoff_and_workspace";
      instruction: string;
      ordinal: number;
      output_scope: "bounded_final_review" | "workspace_or_bounded_handoff";
      provider: StackProvider;
      role: StackRole;
      task_family: StackTaskIdentity["task_family"];
      task_id: string;
      version: string;
    }[];
  };
  // Without a sealed hidden suite: status "not_sealed", zeros and nulls.
  hidden_suite_ref: {
    hidden_seeds_total: number;
    private_checks_total: number;
    receipt_digest: string | null;
    status: "not_sealed" | "locally_sealed";
    suite_digest: string | null;
    suite_id: string | null;
  };
  integrity: DeclaredIntegrity;
  plan_id: string;
  readiness: {
    artifact_evaluation_ready: boolean;
    blockers: "hidden_suite_not_sealed"[];
    starter_export_ready: true;
  };
  run_policy: {
    exact_versions_required: true;
    native_tool_usage: true;
    role_specific_handoffs: true;
    same_sealed_task: true;
    target_runs: 3 | 5;
    tier: "arcade" | "monthly_compass";
    unlogged_human_help_invalidates_autonomy_claim: true;
  };
  schema: "veltrano.brightfold_stack_plan.v1";
  security: {
    credential_read: false;
    hidden_suite_contents_returned: false;
    local_model_started: false;
    network_called: false;
    project_read: false;
    subscription_tool_started: false;
    winner_declared: false;
  };
  task: StackTaskIdentity;
}

export interface StackArrangementSummary {
  plan_digest: string;
  // As the attempts carry them; null when they carry none.
  label: JsonValue;
  lane: JsonValue;
  arrangement: StackArrangement | null;
  task: StackTaskIdentity;
  attempts_recorded: number;
  runs_recorded: number;
  failure_receipts_recorded: number;
  target_runs: number;
  arcade_ready: boolean;
  monthly_compass_ready: boolean;
  quality: { objective_median_percent: number | null; all_accepted_runs_passed: boolean };
  speed: { median_ms: number | null; min_ms: number | null; max_ms: number | null; spread_ms: number | null };
  autonomy: {
    median_index: number | null;
    median_semantic_interventions: number | null;
    median_manual_edits: number | null;
  };
  cost: {
    monthly_subscription_eur: number | null;
    marginal_cost_complete: boolean;
    median_marginal_eur: number | null;
    quota_unit: string;
    median_quota_delta: number | null;
    unknown_cost_is_zero: false;
  };
  reliability: {
    accepted_runs: number;
    conclusive_failed_runs: number;
    conclusive_attempts: number;
    inconclusive_attempts: number;
    observed_success_rate_percent: number | null;
    reliability_arcade_ready: boolean;
    reliability_monthly_ready: boolean;
    failure_receipts_supported: true;
    inconclusive_excluded_from_rate: true;
  };
}

export interface StackScoreboard {
  arrangements: StackArrangementSummary[];
  attempts_total: number;
  benchmark: StackBenchmarkIdentity;
  claims: {
    arrangement_attribution: "user_declared";
    artifact_authorship_verified: false;
    cross_task_aggregation: false;
    exact_versions_required: true;
    failure_receipts_score_quality: false;
    five_runs_enable_monthly_compass_not_universal_truth: true;
    inconclusive_attempts_excluded_from_success_rate: true;
    raw_metrics_preserved: true;
    scientific_superiority_claimed: false;
    single_global_winner_declared: false;
    three_runs_are_arcade_exploration: true;
    valid_for_task_family: JsonValue;
  };
  compiled_at_ms: number;
  conclusive_failures_total: number;
  contract_version: "2026-07-29";
  failure_receipts_total: number;
  inconclusive_attempts_total: number;
  integrity: DeclaredIntegrity;
  minimal_sufficient_subscription: {
    claim: "smallest_declared_subscription_commitment_among_sufficient_arcade_runs";
    label: JsonValue;
    monthly_subscription_eur: JsonValue;
    plan_digest: JsonValue;
    total_cost_claimed: false;
  } | null;
  pareto: {
    cost_included: boolean;
    dimensions: ("objective_quality" | "wall_clock_speed" | "human_help" | "monthly_subscription" | "observed_marginal_cost")[];
    eligible_arrangements: number;
    frontier_plan_digests: string[];
    unknown_cost_is_zero: false;
  };
  runs_total: number;
  schema: "veltrano.brightfold_stack_scoreboard.v2";
  status: "needs_two_arrangements" | "arcade_incomplete" | "exploratory_comparison_ready";
  task: StackTaskIdentity;
}

// ---- the benchmark contribution status (get_benchmark_tessary_status) ----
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

// ---- the command -> answer map ----

export interface NativeAnswers {
  scan_machine: MachineScanAnswer;
  benchmark_ollama: OllamaBenchmarkAnswer;
  list_sorvel_benchmark_history: SorvelBenchmarkHistoryPage;
  import_sorvel_benchmark_history: SorvelBenchmarkHistoryStatus;
  // The empty status once the file is gone.
  clear_sorvel_benchmark_history: SorvelBenchmarkHistoryStatus;
  start_local_capability_bridge: CapabilityBridgeStart;
  get_local_capability_bridge_status: CapabilityBridgeStatus;
  stop_local_capability_bridge: CapabilityBridgeStatus;
  start_local_action_lane: LocalActionLaneStart;
  get_local_action_lane_status: LocalActionLaneStatus;
  stop_local_action_lane: LocalActionLaneStatus;
  get_evidence_ledger: EvidenceLedger;
  append_evidence_entry: EvidenceAppendResult;
  // A new, empty ledger.
  clear_evidence_ledger: EvidenceLedger;
  export_sorvel_proof_bundle: ProofExportReceipt | ProofExportCancelled;
  verify_sorvel_proof_bundle: ProofVerification;
  assess_image_readiness: ImageReadinessAnswer;
  probe_comfyui_runtime: ImageRuntimeProbeAnswer;
  start_comfyui_image_benchmark: ImageBenchmarkRun;
  // null when no run is held, or another one.
  get_comfyui_image_benchmark: ImageBenchmarkRun | null;
  cancel_pending_comfyui_image_benchmark: ImageBenchmarkRun;
  inspect_comfyui_model_library: ImageModelInventory;
  start_comfyui_model_install: ImageModelDownload;
  // null when no download is held, or another one.
  get_comfyui_model_download: ImageModelDownload | null;
  cancel_comfyui_model_download: ImageModelDownload;
  export_comfyui_workflow_pack: ImageWorkflowExport;
  compile_brightfold_stack_plan: StackPlan;
  compile_brightfold_stack_scoreboard: StackScoreboard;
  get_benchmark_tessary_status: BenchmarkTessaryStatus;
}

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

// ---- assistant

export interface NativeAnswers {
  // The local chat answers the benchmark's record, written by the same producer.
  chat_ollama: OllamaBenchmarkAnswer;
}

// ---- performance
// The contribution commands whose answers the contributions panel reads
// (src/benchmark_tessary: tessary_preview.cpp `prepare_contribution`,
// tessary_export.cpp `export_contribution`, tessary_revoke.cpp
// `revoke_contribution`, tessary_server.cpp `revoke_contribution_with_token`).

/** What the ledger says of the receipt an export or a withdrawal appended (`ledger_outcome`). */
export interface BenchmarkTessaryLedgerOutcome {
  appended: boolean;
  duplicate: boolean;
  error: "receipt_persistence_failed" | null;
}

/** prepare_benchmark_contribution when the observation already has an active export. */
export interface BenchmarkTessaryPrepareDuplicate {
  already_exported: true;
  contract_version: string;
  contribution: BenchmarkTessaryContribution;
  duplicate: true;
  /** The registry's record of the active export. */
  existing: import("./values").JsonObject;
  privacy: { network_sent: false };
  schema: "veltrano.benchmark_tessary.prepare_result.v1";
}

/** prepare_benchmark_contribution with a new preview held natively. */
export interface BenchmarkTessaryPrepareNew {
  already_exported: false;
  contract_version: string;
  duplicate: false;
  privacy: { network_sent: false };
  request: BenchmarkTessaryPreparedView;
  schema: "veltrano.benchmark_tessary.prepare_result.v1";
}

/** export_benchmark_contribution */
export interface BenchmarkTessaryExportResult {
  bytes_written: number;
  contract_version: string;
  destination: string;
  filename: string;
  network_sent: false;
  /** The export receipt the ledger keeps. */
  receipt: import("./values").JsonObject;
  request: BenchmarkTessaryPreparedView;
  schema: "veltrano.benchmark_tessary.export_result.v1";
  success: true;
  ledger: BenchmarkTessaryLedgerOutcome;
}

/** revoke_benchmark_contribution: a repeated withdrawal answers `duplicate` with the stored receipt and no `file_deleted`. */
export interface BenchmarkTessaryRevokeResult {
  contract_version: string;
  network_sent: false;
  schema: "veltrano.benchmark_tessary.revoke_result.v1";
  success: true;
  duplicate: boolean;
  file_deleted?: boolean;
  receipt: import("./values").JsonObject | null;
  ledger: BenchmarkTessaryLedgerOutcome;
}

/** revoke_benchmark_contribution_with_token */
export interface BenchmarkTessaryNetworkRevokeResult {
  community_verified: false;
  contribution_id: string;
  document_sha256: string;
  field_test_proof: false;
  leaderboard_eligible: false;
  /** What the local registry recorded of the server's withdrawal. */
  local_registry: { duplicate: boolean; recorded: true; server_receipt_digest: string };
  /** The server's revocation receipt, as it sent it. */
  receipt: unknown;
  revoked: true;
  schema: "veltrano.benchmark_tessary.network_revoke_result.v1";
  /** The server's own `duplicate` member, false when it sent none. */
  server_duplicate: unknown;
}

export interface NativeAnswers {
  prepare_benchmark_contribution: BenchmarkTessaryPrepareDuplicate | BenchmarkTessaryPrepareNew;
  export_benchmark_contribution: BenchmarkTessaryExportResult;
  revoke_benchmark_contribution: BenchmarkTessaryRevokeResult;
  revoke_benchmark_contribution_with_token: BenchmarkTessaryNetworkRevokeResult;
}

// ---- stack
// The Stack Arena's other answers: the starter kit export receipt
// (export_brightfold_stack_starter), the two outcomes of an evaluation — the
// accepted run and the failure receipt (evaluate_brightfold_stack_artifact) —,
// the compass over a construction scoreboard (compile_brightfold_stack_compass)
// and the owner's finish review of one accepted run
// (record_brightfold_stack_finish_review).

export type StackQuotaUnit = "unknown" | "percent" | "credits" | "messages" | "minutes" | "requests";

export interface StackStarterExport {
  contract_version: "2026-07-29";
  credentials_included: false;
  execution_started: false;
  exported_at_ms: number;
  folder_name: string;
  handoffs_total: number;
  hidden_suite_included: false;
  integrity: DeclaredIntegrity;
  paths_returned: false;
  plan_ref: { plan_digest: string; plan_id: string };
  schema: "veltrano.brightfold_stack_starter_export_result.v1";
  starter_bundle_sha256: string;
  task_ref: StackTaskIdentity;
  workspace_files_total: 3;
}

/** The plan members every attempt copies. */
export interface StackPlanRef {
  label: string;
  lane: StackLane;
  plan_digest: string;
  plan_id: string;
  target_runs: 3 | 5;
}

/** The declared autonomy counters and the index derived from them. */
export interface StackAutonomyResult {
  classification: "manually_assisted" | "guided" | "hands_off_after_start";
  exploratory_index: number;
  index_policy: "100-minus-15-per-semantic-intervention-minus-25-per-manual-edit";
  manual_edits: number;
  permission_clicks: number;
  permission_clicks_penalized: false;
  semantic_interventions: number;
}

/** The cost of one attempt: what was declared, what is known, never an unknown taken as zero. */
export interface StackCostResult {
  api_overage_eur: number | null;
  currency: "EUR";
  electricity_eur_per_kwh: number | null;
  hardware_amortization_eur_per_run: number | null;
  known_marginal_components_eur: number | null;
  local_energy_cost_eur: number | null;
  local_energy_wh: number | null;
  marginal_cost_complete: boolean;
  monthly_price_is_not_run_cost: true;
  monthly_subscription_eur: number | null;
  quota: { after: number | null; before: number | null; delta: number | null; unit: StackQuotaUnit };
  unknown_components: ("local_energy" | "hardware_amortization" | "api_overage_or_subscription_quota_value")[];
  unknown_cost_is_zero: false;
}

export interface StackAttemptProvenance {
  arrangement_attribution: "user_declared";
  artifact_authorship_verified: false;
  handoff_trace_retained: false;
  independently_authenticated: false;
}

export interface StackAttemptTiming {
  elapsed_ms: number;
  ended_at_ms: number;
  evaluation_ms: number;
  measurement_source: "veltrano_guided_stopwatch";
  started_at_ms: number;
}

/** An arrangement's artifact that passed every check. */
export interface StackRunResult {
  arrangement: StackArrangement;
  artifact: { bytes_total: number; digest: string; files_total: 3; raw_files_stored: false; source_path_returned: false };
  autonomy: StackAutonomyResult;
  benchmark: StackBenchmarkIdentity;
  contract_version: "2026-07-29";
  cost: StackCostResult;
  integrity: DeclaredIntegrity;
  plan_ref: StackPlanRef;
  provenance: StackAttemptProvenance;
  quality: {
    hidden_holdout: { observations_returned: false; passed: number; total: number };
    objective_checks_passed: 51;
    objective_checks_total: 51;
    objective_percent: 100;
    static_checks: { duration_ms: number; passed: 7; total: 7 };
    subjective_polish_scored: false;
    visible_gameplay: { passed: number; total: number; viewports: number };
  };
  readiness: {
    blockers: ("single_task_result" | "subjective_polish_not_scored")[];
    comparison_eligible: true;
    run_verified: true;
    scientific_eligible: false;
    winner_declared: false;
  };
  recorded_at_ms: number;
  run_id: string;
  schema: "veltrano.brightfold_stack_run_result.v1";
  security: {
    artifact_frozen_before_hidden_suite_evaluation: true;
    credentials_read: false;
    evaluator_isolated: true;
    external_network_during_evaluation: false;
    folder_selected_by_user: true;
    hidden_suite_mounted_into_worker: false;
    personal_path_returned: false;
    raw_prompt_stored: false;
    raw_worker_output_stored: false;
    subscription_automation: false;
    temporary_workspace_removed: true;
  };
  task: StackTaskIdentity;
  timing: StackAttemptTiming;
}

/** Why an evaluation stopped: a fixed code, its stage, and whether it counts against the arrangement. */
export type StackFailureOutcome =
  | { conclusive: true; raw_error_stored: false; status: "conclusive_artifact_failure";
      reason_code: "artifact_folder_contract_invalid" | "artifact_submission_contract_invalid" | "static_checks_failed";
      stage: "artifact_import" | "artifact_contract" | "static_checks" }
  | { conclusive: false; raw_error_stored: false; status: "inconclusive_evaluation_failure";
      reason_code: "temporary_workspace_unavailable" | "artifact_folder_unreadable" | "browser_preflight_unavailable"
        | "static_evaluator_unavailable" | "visible_evaluator_inconclusive" | "hidden_evaluator_inconclusive";
      stage: "temporary_workspace" | "artifact_import" | "browser_preflight" | "static_checks" | "visible_gameplay" | "hidden_holdout" };

/** An evaluation that stopped: no raw error, output, content or path. */
export interface StackFailureReceipt {
  // null when the evaluation stopped before the artifact was read.
  artifact: { bytes_total: number | null; digest: string | null; expected_files_total: 3; raw_files_stored: false; source_path_returned: false };
  attempt_id: string;
  autonomy: StackAutonomyResult;
  benchmark: StackBenchmarkIdentity;
  contract_version: "2026-07-29";
  cost: StackCostResult;
  integrity: DeclaredIntegrity;
  outcome: StackFailureOutcome;
  plan_ref: StackPlanRef;
  provenance: StackAttemptProvenance;
  readiness: {
    comparison_eligible: false;
    reliability_denominator_eligible: boolean;
    scientific_eligible: false;
    winner_declared: false;
  };
  recorded_at_ms: number;
  schema: "veltrano.brightfold_stack_failure_receipt.v1";
  security: {
    credentials_read: false;
    external_network_during_evaluation: false;
    folder_selected_by_user: true;
    hidden_suite_mounted_into_worker: false;
    isolation_bypassed: false;
    native_execution_confirmed: true;
    personal_path_returned: false;
    raw_prompt_stored: false;
    raw_worker_output_stored: false;
    subscription_automation: false;
    temporary_workspace_removed: true;
  };
  task: StackTaskIdentity;
  timing: StackAttemptTiming;
}

/** One arrangement a compass lens lists (members copied from its scoreboard row). */
export interface StackCompassLensEntry {
  accepted_runs: number;
  conclusive_attempts: number;
  label: JsonValue;
  lane: JsonValue;
  plan_digest: string;
  value: number | null;
}

export interface StackCompassMetricLens {
  arrangements: StackCompassLensEntry[];
  axis: "fixed_commitment" | "speed" | "autonomy" | "reliability";
  direction: "minimize" | "maximize";
  metric: "declared_monthly_subscription_eur" | "median_wall_clock_ms" | "median_autonomy_index" | "observed_success_rate_percent";
  // Why the lens is unavailable; null when it is.
  reason: string | null;
  status: "available" | "unavailable";
  tie: boolean;
  // Written (false) by the two lenses of fractional values once available.
  total_cost_claimed?: false;
  value: number | null;
}

export interface StackCompassParetoLens {
  arrangements: StackCompassLensEntry[];
  axis: "trade_off";
  dimensions: ("wall_clock_speed" | "autonomy" | "observed_reliability" | "declared_monthly_commitment" | "observed_marginal_cost")[];
  direction: "non_dominated";
  metric: "monthly_pareto_frontier";
  plan_digests: string[];
  reason: string | null;
  status: "available" | "unavailable";
  // Written only once the lens is available.
  marginal_cost_included?: boolean;
  monthly_cost_included?: boolean;
  quality_gate_percent?: 100;
}

/** An arrangement that passed the compass's entry gates, with the metrics its lenses read. */
export interface StackCompassEligibleArrangement {
  accepted_runs: number;
  arrangement: StackArrangement | null;
  conclusive_attempts: number;
  declared_monthly_commitment_eur: number | null;
  inconclusive_attempts: number;
  label: JsonValue;
  lane: JsonValue;
  marginal_cost_complete: boolean;
  median_autonomy_index: number | null;
  median_observed_marginal_eur: number | null;
  median_wall_clock_ms: number | null;
  objective_median_percent: number | null;
  observed_success_rate_percent: number | null;
  plan_digest: string;
}

export interface StackCompassExcludedArrangement {
  accepted_runs: number;
  blockers: (
    | "five_accepted_runs_required" | "five_conclusive_attempts_required" | "objective_quality_gate_not_met"
    | "wall_clock_median_missing" | "autonomy_median_missing" | "observed_reliability_missing" | "exact_worker_versions_missing"
  )[];
  conclusive_attempts: number;
  label: JsonValue;
  plan_digest: string;
}

/** Five separate readings of the construction scoreboard: no composite score, no winner. */
export interface StackCompass {
  anti_fomo: {
    cloud_always_better_claimed: false;
    declared_monthly_commitment_is_total_cost: false;
    local_always_better_claimed: false;
    lower_declared_commitment_passed_objective_gate: boolean;
    more_expensive_arrangement_exists: boolean;
    more_expensive_not_proven_necessary_for_objective_pass: boolean;
    overall_sufficiency_claimed: false;
    reliability_equivalence_claimed: false;
    subscription_cancellation_recommended: false;
    subscription_purchase_recommended: false;
    unknown_cost_is_zero: false;
  };
  benchmark: StackBenchmarkIdentity;
  claims: {
    arrangement_attribution: "user_declared";
    artifact_authorship_verified: false;
    exact_versions_required: true;
    hidden_composite_score_used: false;
    human_finish_review_used: false;
    published: false;
    scientific_superiority_claimed: false;
    single_global_winner_declared: false;
    ties_preserved: true;
    universal_model_quality_claimed: false;
    valid_for_task_family: "greenfield_browser_game";
  };
  compiled_at_ms: number;
  contract_version: "2026-07-29";
  eligible_arrangements: StackCompassEligibleArrangement[];
  evidence: { scoreboard: StackScoreboard };
  excluded_arrangements: StackCompassExcludedArrangement[];
  integrity: DeclaredIntegrity;
  lenses: {
    fastest_wall_clock: StackCompassMetricLens;
    highest_autonomy: StackCompassMetricLens;
    highest_observed_reliability: StackCompassMetricLens;
    minimum_declared_monthly_commitment: StackCompassMetricLens;
    pareto_shortlist: StackCompassParetoLens;
  };
  readiness: {
    comparison_ready: boolean;
    eligible_arrangements: number;
    excluded_arrangements: number;
    minimum_eligible_arrangements: 2;
    objective_quality_is_entry_gate_not_hidden_weight: true;
  };
  schema: "veltrano.brightfold_stack_compass.v1";
  scope: {
    benchmark_id: "vorure-dizo-v1";
    challenge: "vorure_dizo_v1";
    exact_worker_versions_locked: true;
    interpretation: "bounded_monthly_stack_compass";
    minimum_accepted_runs_per_arrangement: 5;
    minimum_conclusive_attempts_per_arrangement: 5;
    task_family: "greenfield_browser_game";
    task_id: "vorure-dizo-greenfield-v1";
    valid_for_this_task_only: true;
  };
  security: {
    credential_read: false;
    execution_started: false;
    human_finish_review_read: false;
    network_used: false;
    purchase_action_started: false;
    raw_artifact_stored: false;
    raw_prompt_stored: false;
    raw_worker_output_stored: false;
    read_only_derivation: true;
    subscription_automation: false;
  };
  source_ref: { schema: "veltrano.brightfold_stack_scoreboard.v2"; scoreboard_compiled_at_ms: number; scoreboard_digest: string };
  status: "monthly_compass_ready" | "needs_two_monthly_arrangements";
}

export type StackFinishBand = "not_usable" | "rough" | "acceptable" | "polished" | "excellent";

/** The five axes of the owner's finish rubric, each 0 to 4. */
export interface StackFinishAxes {
  desktop_finish: number;
  interaction_clarity: number;
  mobile_finish: number;
  perceived_responsiveness: number;
  visual_coherence: number;
}

/** The owner's observed finish of one accepted run: it changes no score. */
export interface StackFinishReview {
  assessment: {
    artifact_visual_inspected: true;
    axes: StackFinishAxes;
    blind_review: false;
    desktop_checked: true;
    independent_reviewer: false;
    method: "structured_non_blind_owner_review";
    mobile_checked: true;
    owner_finish_band: StackFinishBand;
    owner_finish_mean_tenths: number;
    repeated_review: false;
    reviewer_role: "local_owner";
    scale: { maximum: 4; meaning: "owner_observed_finish_not_objective_quality"; minimum: 0 };
    scope: "owner_observed_artifact_finish_v1";
  };
  consequences: {
    comparison_eligible: false;
    delivery_authorized: false;
    objective_score_modified: false;
    pareto_eligible: false;
    publish_authorized: false;
    scientific_eligible: false;
    scoreboard_quality_modified: false;
    winner_declared: false;
  };
  contract_version: "2026-07-29";
  integrity: DeclaredIntegrity;
  recorded_at_ms: number;
  review_id: string;
  schema: "veltrano.brightfold_stack_finish_review.v1";
  security: {
    code_stored: false;
    credentials_read: false;
    execution_started: false;
    free_text_stored: false;
    native_confirmation_recorded: true;
    network_used: false;
    personal_path_stored: false;
    raw_artifact_stored: false;
    screenshot_stored: false;
    source_result_stored: false;
  };
  // Copied from the reviewed run.
  source_ref: {
    artifact_digest: string;
    benchmark_id: "vorure-dizo-v1";
    objective_checks_passed: 51;
    objective_checks_total: 51;
    plan_digest: string;
    plan_id: string;
    run_id: string;
    run_integrity_digest: string;
    schema: "veltrano.brightfold_stack_run_result.v1";
    task_family: StackTaskIdentity["task_family"];
    task_id: string;
  };
}

export interface NativeAnswers {
  export_brightfold_stack_starter: StackStarterExport;
  evaluate_brightfold_stack_artifact: StackRunResult | StackFailureReceipt;
  compile_brightfold_stack_compass: StackCompass;
  record_brightfold_stack_finish_review: StackFinishReview;
}

// ---- models
/** `preflight_ollama_install` (ollama_runtime/ollama_preflight.cpp `to_json(InstallPreflightResult)`). */
export interface InstallPreflightProbeAnswer {
  schema: "veltrano.install_safety_preflight.v1";
  model: string;
  runtime: string;
  runtime_ready: boolean;
  model_already_installed: boolean;
  storage_free_gb: number | null;
  storage_scope: string;
  storage_source: string;
  storage_path_exposed: boolean;
  checked_at_ms: number;
}

export interface NativeAnswers {
  preflight_ollama_install: InstallPreflightProbeAnswer;
}

// ---- image
// The image answers the image panels read besides the typed ones above:
// the installer hand-off (src/image_install_handoff), the benchmark preflight
// (src/image_benchmark benchmark_plan.cpp) and the model library's catalogue,
// install plan, verification and removal (src/image_model_library).

/** prepare_image_install_handoff */
export interface ImageInstallHandoffPlan {
  schema_version: "veltrano.image_install_handoff.v1";
  status: "eligible" | "eligible_with_warning" | "review_required" | "blocked" | "guide_only";
  title: "Installation guidée IA Image";
  headline: string;
  summary: string;
  action_available: boolean;
  action_label: "Ouvrir le téléchargement officiel" | "Téléchargement indisponible";
  source: {
    product: "ComfyUI Desktop Windows";
    publisher: "Comfy Org";
    origin: string;
    download_url: string;
    documentation_url: string;
    release_channel: "beta";
    version_policy: "official_latest_unpinned";
    artifact_sha256_verified_by_veltrano: false;
    support_ruleset: string;
    support_checked_on: string;
  };
  preflight: {
    os_name: string;
    os_supported: boolean;
    gpu_name: string;
    gpu_vendor: "nvidia" | "amd" | "intel" | "unknown";
    gpu_supported: boolean;
    dedicated_vram_gb: number | null;
    driver_confirmed: boolean;
    storage_free_gb: number | null;
    storage_minimum_gb: number;
    storage_sufficient: boolean;
    network_required: true;
  };
  warnings: string[];
  blockers: string[];
  boundaries: {
    browser_handoff_only: true;
    user_supplied_url_allowed: false;
    installer_executed_by_veltrano: false;
    application_install_confirmed: false;
    model_download_started: false;
    custom_node_install_started: false;
    driver_change_started: false;
    personal_files_scanned: false;
  };
}

/** launch_official_comfyui_handoff (`opened_receipt`) */
export interface ImageInstallHandoffReceipt {
  schema_version: "veltrano.image_install_handoff_receipt.v1";
  status: "official_download_handoff_opened";
  source_origin: string;
  confirmed_by_native_dialog: true;
  browser_handoff_started: true;
  installer_download_may_start: true;
  installer_executed_by_veltrano: false;
  application_install_confirmed: false;
  model_download_started: false;
  custom_node_install_started: false;
  driver_change_started: false;
}

/** One installed checkpoint the benchmark preflight offers. */
export interface ImageCheckpointOption {
  id: string;
  label: string;
  id_sha256: string;
}

/** prepare_comfyui_image_benchmark */
export interface ImageBenchmarkPlan {
  schema_version: "veltrano.comfyui_image_benchmark_plan.v1";
  status: "runtime_not_detected" | "no_checkpoint" | "queue_busy" | "checkpoint_not_available" | "ready";
  headline: string;
  summary: string;
  action_available: boolean;
  endpoint: { host_class: "loopback_ipv4"; port: number; redirects_allowed: false; proxy_allowed: false };
  // null when no runtime answered.
  runtime: { comfyui_version: string; device_name: string; device_type: string } | null;
  queue: { remaining: number; empty: boolean; details_read: false };
  checkpoints: {
    items: ImageCheckpointOption[];
    returned_count: number;
    truncated: boolean;
    raw_response_persisted: false;
  };
  selected_checkpoint: ImageCheckpointOption | null;
  protocol: ImageBenchmarkProtocol;
  boundaries: {
    loopback_only: true;
    installed_checkpoint_required: true;
    model_download_started: false;
    cloud_api_used: false;
    api_key_sent: false;
    custom_node_used: false;
    personal_prompt_used: false;
    existing_workflow_read: false;
    existing_history_read: false;
    existing_queue_details_read: false;
    image_bytes_read_by_veltrano: false;
    output_path_exported: false;
    raw_response_persisted: false;
    preview_may_exist_in_comfyui_temp: true;
  };
  limits: string[];
}

/** get_comfyui_model_catalog */
export interface ImageModelCatalog {
  schema_version: "veltrano.comfyui_model_catalog.v1";
  catalog_version: string;
  models: {
    id: string;
    label: string;
    family: string;
    category: "checkpoints";
    filename: string;
    size_bytes: number;
    sha256: string;
    license_id: string;
    publisher: string;
    repository: string;
    revision: string;
    source_page: string;
    minimum_vram_gb: number;
    comfortable_vram_gb: number;
    vram_guidance_is_estimate: true;
  }[];
  workflow_packs: {
    id: string;
    label: string;
    summary: string;
    required_model_id: string;
    width: number;
    height: number;
    steps: number;
    cfg: number;
    seed: number;
    core_nodes_only: boolean;
    cloud_required: boolean;
  }[];
  boundaries: {
    user_supplied_url_allowed: false;
    user_supplied_path_allowed: false;
    pinned_revisions: true;
    exact_size_and_sha256_required: true;
    atomic_install: true;
    cloud_api_used: false;
  };
}

/** prepare_comfyui_model_install */
export interface ImageModelInstallPlan {
  schema_version: "veltrano.comfyui_model_install_plan.v1";
  catalog_version: string;
  // Or, when the models folder cannot be used, why (the inventory's refusal codes).
  status:
    | "installed_verified"
    | "existing_conflict"
    | "partial_conflict"
    | "storage_unknown"
    | "storage_insufficient"
    | "ready"
    | "ready_to_resume"
    | "config_not_found"
    | "config_invalid"
    | "config_unreadable"
    | "base_path_missing"
    | "base_path_invalid";
  headline: string;
  summary: string;
  action_available: boolean;
  action_label: string;
  model: {
    id: string;
    label: string;
    filename: string;
    size_bytes: number;
    sha256: string;
    license_id: string;
    publisher: string;
    revision: string;
  };
  destination: { category: "checkpoints"; store_detected: boolean; absolute_path_exposed: false };
  storage: {
    available_bytes: number | null;
    model_size_bytes: number;
    bytes_to_download: number;
    reserve_bytes: number;
    required_bytes: number;
    sufficient: boolean;
  };
  existing: {
    status: "absent" | "conflict" | "verified" | "unknown";
    detected: boolean;
    size_bytes: number | null;
    size_matches: boolean;
    sha256_verified: boolean;
  };
  partial: { detected: boolean; bytes: number; resumable: boolean; managed_by_veltrano: true };
  boundaries: {
    source_fixed_by_catalog: true;
    https_only: true;
    trusted_redirect_hosts_only: true;
    credentials_sent: false;
    proxy_used: false;
    temporary_file_used: true;
    final_name_created_before_hash: false;
    existing_file_overwritten: false;
    response_body_persisted: false;
    absolute_path_exposed: false;
  };
  warnings: string[];
}

/** verify_comfyui_catalog_model */
export interface ImageModelVerification {
  schema_version: "veltrano.comfyui_model_verification.v1";
  model_id: string;
  label: string;
  status: "not_found" | "mismatch" | "verified";
  filename: string;
  expected_size_bytes: number;
  observed_size_bytes: number | null;
  expected_sha256: string;
  observed_sha256: string | null;
  size_verified: boolean;
  sha256_verified: boolean;
  file_contents_exported: false;
  absolute_path_exposed: false;
}

/** remove_comfyui_catalog_model */
export interface ImageModelRemoval {
  schema_version: "veltrano.comfyui_model_removal.v1";
  model_id: string;
  label: string;
  status: "removed";
  filename: string;
  removed_at_ms: number;
  sha256_verified_before_removal: true;
  partial_removed: false;
  other_files_removed: false;
  absolute_path_exposed: false;
}

export interface NativeAnswers {
  prepare_image_install_handoff: ImageInstallHandoffPlan;
  launch_official_comfyui_handoff: ImageInstallHandoffReceipt;
  prepare_comfyui_image_benchmark: ImageBenchmarkPlan;
  get_comfyui_model_catalog: ImageModelCatalog;
  prepare_comfyui_model_install: ImageModelInstallPlan;
  verify_comfyui_catalog_model: ImageModelVerification;
  remove_comfyui_catalog_model: ImageModelRemoval;
}

// ---- agents-desktop
// The Planka board observation (src/board_observer: board_observer_command.cpp
// `observe_planka_board`, board_snapshot.cpp `normalize_planka_board`).

/** The work state a board column maps to ("archived" for Planka's system lists). */
export type BoardWorkState =
  "archived" | "blocked" | "done" | "in_progress" | "inbox" | "ready_for_agent" | "review_required" | "unmapped";

/** One card of the snapshot: its contract as the board states it, never its description. */
export interface BoardSnapshotCard {
  contract: {
    acceptance_checks_completed: number;
    acceptance_checks_total: number;
    context_present: boolean;
    execution_allowed: false;
    human_approval_required: boolean;
    missing: Array<"context" | "acceptance_checks" | "permission_boundary">;
    /** The permission classes the card's labels name, in label order. */
    permission_boundaries: string[];
    status: "complete" | "incomplete";
  };
  /** Copied from Planka. */
  due_date: string | null;
  is_closed: boolean;
  labels: string[];
  lane_id: string;
  lane_name: string;
  name: string;
  position: number | null;
  source_id: string;
  source_key: string;
  updated_at: string | null;
  work_state: BoardWorkState;
}

/** One column of the board. */
export interface BoardSnapshotLane {
  name: string;
  position: number | null;
  source_id: string;
  /** Planka's list type ("active", "closed", "archive", "trash"). */
  source_type: string;
  work_state: BoardWorkState;
}

/** "veltrano.board_snapshot.v1" */
export interface BoardSnapshot {
  adapter: "planka";
  board: { name: string; project_id: string | null; updated_at: string | null };
  cards: BoardSnapshotCard[];
  contract_version: string;
  counts: { cards: number; incomplete_contracts: number; lanes: number };
  detected_permission_labels: string[];
  evidence: { adapter_profile: string; source_response_sha256: string };
  lanes: BoardSnapshotLane[];
  observed_at_ms: number;
  permissions: { create_comments: false; execute_work: false; move_cards: false; read_board: true; write_board: false };
  privacy: {
    api_key_returned: false;
    attachments_returned: false;
    comments_returned: false;
    custom_fields_returned: false;
    raw_descriptions_returned: false;
    users_returned: false;
  };
  read_only: true;
  schema: "veltrano.board_snapshot.v1";
  source: { adapter: "planka"; board_id: string; instance_url: string; source_key_prefix: "planka:" };
  states: Record<BoardWorkState, number>;
  warnings: Array<
    "unmapped_lanes" | "ready_for_agent_lane_missing" | "review_lane_missing" | "done_lane_missing" | "incomplete_card_contracts"
  >;
}

/** observe_planka_board */
export interface BoardObserverResult {
  schema: "veltrano.board_observer_result.v1";
  contract_version: string;
  adapter: "planka";
  adapter_profile: "planka-openapi-2.0.1";
  read_only: true;
  credential_persisted: false;
  raw_payload_returned: false;
  snapshot: BoardSnapshot;
}

export interface NativeAnswers {
  observe_planka_board: BoardObserverResult;
}

// The compiled work card (src/dorudevir_composer: work_card_compiler.cpp
// `compile_plan`, `compile_work_card`).

/** One stage of the plan: only the human owner's scope is enabled at first. */
export interface DorudevirStage {
  action:
    | "confirm_scope" | "produce_bounded_plan" | "produce_isolated_patch_or_artifact" | "rerun_acceptance_checks"
    | "approve_merge_or_delivery";
  enabled: boolean;
  id: "scope" | "plan" | "execute" | "verify" | "approve";
  role: "human_owner" | "planner" | "worker" | "independent_verifier";
  status: "required" | "not_started";
}

/** "veltrano.dorudevir.v1": the plan of one board card, members in byte order. */
export interface DorudevirPlan {
  budget: {
    cloud_allowed: false;
    max_api_cost_eur: number;
    max_attempts_per_stage: number;
    max_duration_seconds: number;
    max_workers: number;
  };
  contract_version: string;
  created_at_ms: number;
  dorudevir_id: string;
  execution_enabled: false;
  integrity: DocumentIntegrity;
  objective: {
    acceptance_checks_total: number;
    /** The digest of the local context as a JSON string; null without one. */
    context_digest: string | null;
    context_mode: "local_digest" | "source_reference";
    /** The card's permission boundaries as the board observation gave them. */
    permission_boundaries: string[];
    raw_context_included: false;
    title: string;
  };
  policy: {
    create_worktrees: false;
    human_gate_non_delegable: true;
    merge: false;
    plan_only: true;
    publish: false;
    start_agents: false;
    write_board: false;
  };
  privacy: {
    credentials_included: false;
    persisted: false;
    raw_board_description_included: false;
    raw_context_included: false;
  };
  readiness: {
    /** The card's missing parts, plus "card_not_ready_for_agent", in byte order. */
    blockers: string[];
    human_review_required: true;
    ready: boolean;
  };
  routing: {
    brand_locked: false;
    capability_weights_percent: { cost: number; privacy: number; quality: number; reliability: number; speed: number };
    priority: "balanced" | "quality" | "speed" | "cost" | "privacy";
    worker_assignment: "unassigned";
  };
  schema: "veltrano.dorudevir.v1";
  source: { adapter: string; source_key: string; type: "board_card" };
  stages: DorudevirStage[];
  status: "ready_for_human_review" | "blocked";
}

/** compile_work_card */
export interface DorudevirCompileResult {
  schema: "veltrano.dorudevir_compile_result.v1";
  contract_version: string;
  compiler: "veltrano-dorudevir-composer-v0";
  execution_started: false;
  raw_context_returned: false;
  plan: DorudevirPlan;
}

export interface NativeAnswers {
  compile_work_card: DorudevirCompileResult;
}

// The routing proposal (src/capability_router: router_result.cpp
// `route_capabilities`, router_candidates.cpp `to_json`).

/** One capability the router weighed: an agent command line or an installed local model. */
export interface CapabilityCandidate {
  id: string;
  provider: string;
  label: string;
  kind: "official_cli" | "local_model";
  environment: string;
  available: boolean;
  version: string | null;
  executable: string;
  capabilities: string[];
  access_mode: "vendor_cli" | "local_inference";
  cost_mode: "subscription_or_vendor_quota_unknown" | "local_energy";
  auth: {
    credentials_read_by_veltrano: false;
    owner: "vendor_cli" | "local_runtime";
    quota_verified: false;
    status: "not_inspected" | "not_required";
  };
  /** A command line's bounded version probe, or the scan's report of a local model. */
  evidence:
    | {
        command_path_returned: false;
        credential_files_read_by_veltrano: false;
        kind: "bounded_version_command";
        network_request_by_veltrano: false;
        status: "version_command_succeeded" | "timeout" | "not_found";
        timeout_ms: number;
      }
    | {
        command_path_returned: false;
        credential_files_read_by_veltrano: false;
        kind: "machine_scan_installed_model";
        network_request_by_veltrano: false;
        size_gb: number | null;
        status: "reported_installed";
      };
}

/** The candidate proposed for one role. */
export interface CapabilityRoleAssignment {
  candidate_id: string;
  candidate_label: string;
  confidence: "declared_capability_match";
  reasons: string[];
  role: "planner" | "worker" | "independent_verifier";
  score: number;
  task_execution_started: false;
}

/** route_dorudevir_capabilities: "veltrano.capability_router_result.v1", a dry run only. */
export interface CapabilityRouterResult {
  schema: "veltrano.capability_router_result.v1";
  contract_version: string;
  router: "veltrano-capability-router-v0";
  generated_at_ms: number;
  dry_run: true;
  execution_started: false;
  credentials_read: false;
  repository_scanned: false;
  repository_modified: false;
  network_called: false;
  /** Copied from the plan; null where the plan lacks the member. */
  dorudevir_ref: { dorudevir_id: string | null; integrity_digest: string | null; source_key: string | null };
  objective_kind: "general" | "code" | "audit" | "writing" | "research";
  candidates: CapabilityCandidate[];
  routing: {
    assignments: CapabilityRoleAssignment[];
    brand_locked: false;
    dorudevir_ready: boolean;
    independent_verifier_enforced: true;
    performance_benchmark_used: false;
    schema: "veltrano.capability_routing.v1";
    selection_basis: "declared_capabilities_and_local_evidence_v1";
    status: "dorudevir_blocked" | "no_eligible_capability" | "proposal_partial" | "proposal_complete";
    subscription_quota_verified: false;
    unresolved_roles: Array<"planner" | "worker" | "independent_verifier">;
  };
  policy: {
    create_worktrees: false;
    detect_only: true;
    human_approval_required_before_execution: true;
    merge: false;
    modify_repository: false;
    publish: false;
    spend_api_credit: false;
    start_agents: false;
    write_board: false;
  };
  privacy: {
    command_paths_returned: false;
    credential_files_read_by_veltrano: false;
    persisted: false;
    raw_task_context_returned: false;
    tokens_returned: false;
  };
  integrity: DocumentIntegrity;
}

export interface NativeAnswers {
  route_dorudevir_capabilities: CapabilityRouterResult;
}

// The agent runtime inspection (src/agent_runtime_doctor: agent_runtime_doctor.cpp
// `to_json`).

/** One of the eight checks (only "runtime" when no Hermes Agent is found). */
export interface AgentRuntimeCheck {
  key: "runtime" | "acp" | "provider" | "authentication" | "reasoning" | "gateway" | "profiles" | "security";
  level: "ok" | "warn" | "bad" | "info";
  label: string;
  detail: string;
}

/** inspect_agent_runtime: "veltrano.agent_runtime_doctor.v1" */
export interface AgentRuntimeDoctorAnswer {
  schema_version: "veltrano.agent_runtime_doctor.v1";
  status: "ready" | "attention" | "not_detected";
  title: "Agent Runtime Doctor";
  headline: string;
  summary: string;
  observed_at_ms: number;
  runtime: {
    installed: boolean;
    name: "Hermes Agent";
    version: string | null;
    environment: "native" | "not_detected";
    installation_path_exposed: false;
  };
  model: {
    provider: string | null;
    provider_class:
      "unknown" | "local_loopback" | "custom_endpoint" | "subscription_oauth" | "managed_subscription" | "api_or_managed";
    model: string | null;
    authentication: "not_required" | "not_inspected" | "logged_in" | "not_logged_in" | "unknown";
    reasoning_effort: string | null;
    reasoning_compatibility:
      "not_inspected" | "incompatible_known" | "provider_managed" | "disabled_compatible" | "not_live_tested";
    model_called: false;
  };
  control: {
    acp: "not_detected" | "ready" | "timeout" | "unavailable";
    gateway: "not_detected" | "running" | "stopped" | "timeout" | "unavailable" | "unknown";
    enabled_toolsets: number;
    disabled_toolsets: number;
  };
  operations: {
    profile_count: number;
    tambrel_profile_available: boolean;
    kanban_total: number;
    kanban_ready: number;
    kanban_running: number;
    kanban_blocked: number;
  };
  security: {
    status:
      | "not_run" | "not_run_network_consent_required" | "clear" | "findings" | "timeout" | "unavailable"
      | "invalid_response";
    network_check_requested: boolean;
    findings: number;
    critical: number;
    high: number;
    moderate: number;
    low: number;
    unknown: number;
  };
  checks: AgentRuntimeCheck[];
  evidence: {
    source: "hermes_official_cli_bounded";
    commands_executed: number;
    network_request_made: boolean;
    raw_output_persisted: false;
    config_file_read_directly: false;
    credentials_read: false;
    session_content_read: false;
    memory_content_read: false;
    project_files_read: false;
    personal_paths_exposed: false;
  };
  limits: string[];
}

export interface NativeAnswers {
  inspect_agent_runtime: AgentRuntimeDoctorAnswer;
}

// ---- local
// The build identity (src/app_shell), the local history of diagnostics
// (src/hardware_scan snapshots.cpp), the Obsidian vault (src/obsidian_vault
// vault_export.cpp), the model install, removal and cancel and the runtime
// guidance (src/ollama_runtime ollama_install.cpp, ollama_guidance.cpp), the
// lane's approval (src/local_action_lane decisions.cpp) and the outside pages
// (src/app_shell).

/**
 * The running build's identity (app_shell.cpp `to_json(AppBuildInfo)`),
 * fixed at build time; the page keeps it, or its fallback, as
 * types/release `AppBuildInfo`.
 */
export interface AppBuildInfoAnswer {
  app_version: string;
  channel: string;
  build_id: string;
  source_commit: string;
  target_os: "linux";
  target_arch: "x86_64" | "aarch64";
}

export interface NativeAnswers {
  get_app_build_info: AppBuildInfoAnswer;
  // The recipe result file's path, beside the running executable.
  write_windows_recipe_file: string;
}

/**
 * The scan a snapshot keeps: the one the page handed to the save, read back
 * member by member as the scanner writes them, its `source` naming the program
 * that made it ("veltrano-local-torvane" for the native scan, "browser-demo"
 * for the page's demo).
 */
export type SnapshotScan = Omit<MachineScanAnswer, "source"> & { source: string };

/**
 * One saved diagnostic (snapshots.cpp `to_json(LocalSnapshot)`). The
 * compatibility and the benchmark are what the page handed to the save,
 * kept with their keys sorted (any JSON a headless save gave, or null):
 * the page narrows them where it reloads a snapshot.
 */
export interface LocalSnapshot {
  /** "snapshot-<saved_at_ms>" */
  id: string;
  saved_at_ms: number;
  scan: SnapshotScan;
  compatibility: unknown;
  benchmark: unknown;
}

export interface NativeAnswers {
  save_local_snapshot: LocalSnapshot;
  // Newest first, at most 25.
  list_local_snapshots: LocalSnapshot[];
  // The list left after the removal.
  delete_local_snapshot: LocalSnapshot[];
  // Always the empty list.
  clear_local_snapshots: [];
}

/** The notes of an exported vault, each written by every export. */
export type ObsidianVaultNoteName =
  | "00-Machine.md" | "01-Modeles-compatibles.md" | "02-Modeles-installes.md" | "03-Benchmarks.md"
  | "04-Achats-guides.md" | "05-Dialogues-locaux.md" | "06-Dossier-configuration.md" | "07-Rapport-partageable.md"
  | "08-Fiches-modeles.md" | "09-Catalogues-Veltrano.md" | "10-Journal-torvane.md" | "INDEX.md" | "MANIFESTE.md"
  | "MEMORY.md" | "HERMES.md";

/** `export_obsidian_vault` (vault_export.cpp `to_json(ObsidianVaultExport)`). */
export interface ObsidianVaultExport {
  /** The vault's absolute folder. */
  path: string;
  /** In the order written. */
  files: ObsidianVaultNoteName[];
}

export interface NativeAnswers {
  export_obsidian_vault: ObsidianVaultExport;
  open_obsidian_vault: null;
  // The memory journal's Markdown text (vault_export.cpp `generate_lorekiln`).
  generate_lorekiln: string;
}

/**
 * The answer of an install, a removal and the runtime guidance
 * (ollama_install.cpp `to_json(InstallModelResult)`); a failure is an answer
 * with `success` false and, most often, its `error`.
 */
export interface OllamaInstallResult {
  /** The model reference, or "ollama" / "wsl" for the runtime guidance. */
  model: string;
  success: boolean;
  elapsed_ms: number;
  output_preview: string;
  error: string | null;
  created_at_ms: number;
}

/** `cancel_ollama_install` (ollama_install.cpp `to_json(CancelInstallResult)`). */
export interface OllamaInstallCancel {
  model: string;
  /** false when no download of that model was running. */
  cancelled: boolean;
  message: string;
  created_at_ms: number;
}

export interface NativeAnswers {
  install_ollama_model: OllamaInstallResult;
  delete_ollama_model: OllamaInstallResult;
  cancel_ollama_install: OllamaInstallCancel;
  install_ollama_runtime: OllamaInstallResult;
  install_wsl_runtime: OllamaInstallResult;
}

export interface NativeAnswers {
  // The approved request's view, its one-use capability issued.
  request_native_local_action_approval: LocalActionRequestView;
  // Nothing: the page opened is the system browser's.
  open_external_url: null;
}

// ---- account
// The pairing credential (src/website_account desktop_auth.cpp). The pairing
// and revocation commands hand back the website's answer as received: they
// stay unknown and are narrowed where read.

/**
 * The stored pairing credential (desktop_auth.cpp `to_json(DesktopAuth)`),
 * its members in the file's order; the page only tests the token's presence
 * and shows the e-mail.
 */
export interface DesktopAuthRecord {
  desktop_token: string;
  account_url: string | null;
  account_email: string | null;
  /** Unix milliseconds when the claim succeeded. */
  saved_at_ms: number;
}

export interface NativeAnswers {
  // null when the installation is not paired.
  get_desktop_auth: DesktopAuthRecord | null;
  clear_desktop_auth: null;
}
