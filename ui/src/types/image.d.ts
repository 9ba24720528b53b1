// The image panels' own documents (image/rules.js): the normalised summaries
// of the native image answers the panels draw from (each null when the answer
// has another schema), and the panels' parts of the page state. The summaries
// the readiness report and the passport embed are in documents.d.ts.
import type {
  ImageBenchmarkRun, ImageInstallHandoffPlan, ImageInstallHandoffReceipt, ImageModelCatalog, ImageModelDownload,
  ImageModelInstallPlan, ImageModelInventory, ImageModelVerification, ImageReadinessAnswer, ImageRuntimeProbeAnswer,
  ImageWorkflowExport, ImageBenchmarkPlan,
} from "./native";
import type { ImageBenchmarkProtocolSummary } from "./documents";

/** The readiness request built from the scan (`imageReadinessRequest`). */
export interface ImageReadinessRequest {
  os_name: string | null;
  ram_gb: number | null;
  gpu_name: string | null;
  gpu_vendor: string | null;
  gpu_category: string | null;
  vram_gb: number | null;
  unified_memory: boolean;
  storage_free_gb: number | null;
  driver_version: string | null;
  cuda_version: string | null;
  rocm_version: string | null;
  kernel_driver: string | null;
  vram_confidence: string | null;
}

/** The hand-off request (`imageInstallHandoffRequest`), taken from the readiness request. */
export type ImageInstallHandoffRequest = Pick<ImageReadinessRequest,
  "os_name" | "gpu_name" | "gpu_vendor" | "vram_gb" | "storage_free_gb" | "driver_version" | "cuda_version">;

/** A label with the tone class of its chip or badge ("" for none). */
export interface ImageToneLabel {
  label: string;
  tone: "ok" | "warn" | "bad" | "";
}

/** `imageBenchmarkPlanSummary` of the native benchmark preflight. */
export interface ImageBenchmarkPlanSummary {
  status: string;
  headline: string;
  summary: string;
  action_available: boolean;
  endpoint: { host_class: "loopback_ipv4" | "unknown"; port: number; redirects_allowed: boolean; proxy_allowed: boolean };
  runtime: { comfyui_version: string; device_name: string; device_type: string } | null;
  queue: { remaining: number; empty: boolean; details_read: boolean };
  checkpoints: {
    items: Array<{ id: string; label: string; id_sha256: string }>;
    returned_count: number;
    truncated: boolean;
    raw_response_persisted: boolean;
  };
  protocol: ImageBenchmarkProtocolSummary;
  boundaries: {
    loopback_only: boolean;
    installed_checkpoint_required: boolean;
    model_download_started: boolean;
    cloud_api_used: boolean;
    api_key_sent: boolean;
    custom_node_used: boolean;
    personal_prompt_used: boolean;
    existing_workflow_read: boolean;
    existing_history_read: boolean;
    existing_queue_details_read: boolean;
    image_bytes_read_by_veltrano: boolean;
    output_path_exported: boolean;
    raw_response_persisted: boolean;
    preview_may_exist_in_comfyui_temp: boolean;
  };
  limits: string[];
}

/** `imageModelCatalogSummary` of the native model catalogue. */
export interface ImageModelCatalogSummary {
  catalog_version: string;
  models: Array<{
    id: string;
    label: string;
    family: string;
    category: string;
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
    vram_guidance_is_estimate: boolean;
  }>;
  workflow_packs: Array<{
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
  }>;
  boundaries: {
    user_supplied_url_allowed: boolean;
    user_supplied_path_allowed: boolean;
    pinned_revisions: boolean;
    exact_size_and_sha256_required: boolean;
    atomic_install: boolean;
    cloud_api_used: boolean;
  };
}

/** `imageModelInventorySummary` of the native inventory of ComfyUI's model folders. */
export interface ImageModelInventorySummary {
  catalog_version: string;
  status: string;
  headline: string;
  summary: string;
  store: { source: string; detected: boolean; platform_supported: boolean; absolute_path_exposed: boolean };
  categories: Array<{ id: string; count: number; total_size_bytes: number }>;
  items: Array<{ category: string; name: string; size_bytes: number; catalog_model_id: string | null; hash_verified: boolean }>;
  catalog_models: Array<{ model_id: string; status: string; detected_by_filename: boolean; size_matches: boolean; sha256_verified: boolean }>;
  truncated: boolean;
  boundaries: {
    model_directories_only: boolean;
    symlinks_followed: boolean;
    personal_images_read: boolean;
    workflows_read: boolean;
    file_contents_read: boolean;
    absolute_paths_exposed: boolean;
  };
}

/** `imageModelInstallPlanSummary` of one model's native install plan. */
export interface ImageModelInstallPlanSummary {
  status: string;
  headline: string;
  summary: string;
  action_available: boolean;
  action_label: string;
  /** The catalogue model as the native plan gives it. */
  model: ImageModelInstallPlan["model"];
  storage: { available_bytes: number | null; bytes_to_download: number; reserve_bytes: number; required_bytes: number; sufficient: boolean };
  existing: { status: string; detected: boolean; size_matches: boolean; sha256_verified: boolean };
  partial: { detected: boolean; bytes: number; resumable: boolean; managed_by_veltrano: boolean };
  warnings: string[];
}

/** `imageModelDownloadSummary` of the native download run. */
export interface ImageModelDownloadSummary {
  run_id: string;
  status: string;
  headline: string;
  summary: string;
  started_at_ms: number;
  completed_at_ms: number | null;
  model: { id: string; label: string; filename: string; expected_size_bytes: number; license_id: string; revision: string };
  progress: { bytes_downloaded: number; bytes_total: number; resumed_from_bytes: number; percent_tenths: number };
  integrity: {
    expected_sha256: string;
    observed_sha256: string | null;
    size_verified: boolean;
    sha256_verified: boolean;
    atomic_rename_completed: boolean;
  };
  evidence: {
    native_confirmation_recorded: boolean;
    trusted_redirect_policy: boolean;
    proxy_used: boolean;
    credentials_sent: boolean;
    response_body_persisted: boolean;
    partial_file_preserved: boolean;
    existing_file_overwritten: boolean;
    absolute_path_exposed: boolean;
    cloud_inference_used: boolean;
  };
  failure_class: string | null;
}

/** The row status of a catalogue model (`imageModelStatus`). */
export interface ImageModelRowStatus {
  key: "verified" | "active" | "partial" | "conflict" | "detected" | "available";
  label: string;
}

/** What `imageModelStatus` reads besides the model id. */
export interface ImageModelStatusContext {
  verifications?: { [modelId: string]: ImageModelVerification };
  download?: ImageModelDownload | null;
  plans?: { [modelId: string]: ImageModelInstallPlan };
  inventory?: ImageModelInventory | null;
}

/** The readiness panel's part of the page state (image/readiness-panel.js). */
export interface ImageReadinessState {
  imageReadiness: ImageReadinessAnswer | null;
  imageReadinessError: string;
  imageInstallHandoff: ImageInstallHandoffPlan | null;
  imageInstallHandoffError: string;
  imageInstallHandoffReceipt: ImageInstallHandoffReceipt | null;
  imageRuntimeProbe: ImageRuntimeProbeAnswer | null;
  imageRuntimeProbeError: string;
}

/** The benchmark box's part of the page state (image/benchmark-panel.js). */
export interface ImageBenchmarkState {
  imageBenchmarkPlan: ImageBenchmarkPlan | null;
  imageBenchmarkError: string;
  imageBenchmarkRun: ImageBenchmarkRun | null;
}

/** The model library's part of the page state (image/library-panel.js). */
export interface ImageModelLibraryState {
  imageModelCatalog: ImageModelCatalog | null;
  imageModelInventory: ImageModelInventory | null;
  imageModelLibraryError: string;
  /** Model id to its install plan. */
  imageModelInstallPlans: { [modelId: string]: ImageModelInstallPlan };
  /** Model id to its verification receipt. */
  imageModelVerifications: { [modelId: string]: ImageModelVerification };
  imageModelDownload: ImageModelDownload | null;
  imageWorkflowExportReceipt: ImageWorkflowExport | null;
  imageModelLibraryTab: "packs" | "installed" | "transfer";
}
