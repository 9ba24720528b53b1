// Pure rules of the image generation panels: the requests built from the
// scan, the normalised summaries of every native document (a document with
// another schema counts as absent), and the labels and number formats the
// panels and the reports show.
import { formatBytes } from "../release/proof.js";
import { obj, list, nonEmptyStr as str } from "../core/values.js";

/** @typedef {import("../types/image").ImageModelCatalogSummary} ImageModelCatalogSummary */
/** @typedef {import("../types/image").ImageModelInventorySummary} ImageModelInventorySummary */
/** @typedef {import("../types/image").ImageModelInstallPlanSummary} ImageModelInstallPlanSummary */
/** @typedef {import("../types/image").ImageModelDownloadSummary} ImageModelDownloadSummary */
/** @typedef {import("../types/image").ImageBenchmarkPlanSummary} ImageBenchmarkPlanSummary */
/** @typedef {import("../types/image").ImageToneLabel} ImageToneLabel */
// obj(value); str(value, default): a string member, the string itself, else the
// default (also for an empty one).
export { obj, str };

export { formatBytes };

export const IMAGE_SCHEMAS = Object.freeze({
  readiness: "veltrano.image_readiness.v1",
  handoff: "veltrano.image_install_handoff.v1",
  handoffReceipt: "veltrano.image_install_handoff_receipt.v1",
  probe: "veltrano.comfyui_runtime_probe.v1",
  benchmarkPlan: "veltrano.comfyui_image_benchmark_plan.v1",
  benchmarkRun: "veltrano.comfyui_image_benchmark_run.v1",
  catalog: "veltrano.comfyui_model_catalog.v1",
  inventory: "veltrano.comfyui_model_inventory.v1",
  installPlan: "veltrano.comfyui_model_install_plan.v1",
  download: "veltrano.comfyui_model_download.v1",
  verification: "veltrano.comfyui_model_verification.v1",
  removal: "veltrano.comfyui_model_removal.v1",
  workflowExport: "veltrano.comfyui_workflow_export.v1",
  libraryReport: "veltrano.comfyui_model_library_report.v1",
});

export const DEFAULT_COMFYUI_PORT = 8188;
export const PORT_INVALID_TEXT = "Saisissez un port local compris entre 1 et 65535.";

const HEX64 = /^[0-9a-f]{64}$/;
const HEX64_ANY_CASE = /^[0-9a-fA-F]{64}$/;

/** @param {unknown} value @returns {string | null} */
const strOrNull = (value) => (typeof value === "string" ? value : null);
/** @param {unknown} value @returns {boolean} */
export const yes = (value) => value === true;
/** @param {unknown} value @returns {boolean} */
const unlessFalse = (value) => value !== false;
/** @param {unknown} value @returns {value is number} */
export const finite = (value) => typeof value === "number" && Number.isFinite(value);
/** @param {unknown} value @param {number} fallback @returns {number} */
const numOr = (value, fallback) => (finite(value) ? value : fallback);
/** @param {unknown} value @returns {number | null} */
const numOrNull = (value) => (finite(value) ? value : null);
/** @param {unknown} value @returns {number} */
const atLeastZero = (value) => (finite(value) && value > 0 ? value : 0);
/** @param {unknown} value @param {number} max @returns {string[]} */
const strings = (value, max) => list(value).slice(0, max).map((item) => (typeof item === "string" ? item : String(item ?? "")));
/** @param {unknown} doc @param {string} schema */
const isDocument = (doc, schema) => obj(doc).schema_version === schema;
/**
 * The named members of an object as booleans, each true only when true.
 * @template {string} K
 * @param {unknown} value
 * @param {readonly K[]} names
 * @returns {Record<K, boolean>}
 */
function flags(value, names) {
  const source = obj(value);
  const out = /** @type {Record<K, boolean>} */ ({});
  for (const name of names) out[name] = yes(source[name]);
  return out;
}

// ---------------------------------------------------------------- requests

// A number field of the request: the finite number, else null.
/** @param {unknown} value @returns {number | null} */
function requestNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value.trim());
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

/** @param {...unknown} values @returns {string | null} */
const firstText = (...values) => {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return null;
};

/**
 * @param {unknown} scan the held machine scan
 * @returns {import("../types/image").ImageReadinessRequest}
 */
export function imageReadinessRequest(scan) {
  const s = obj(scan);
  const p = obj(obj(s.raw_scan).gpu_probe);
  return {
    os_name: firstText(s.os_name),
    ram_gb: requestNumber(s.ram_gb),
    gpu_name: firstText(s.gpu_name, p.name),
    gpu_vendor: firstText(s.gpu_vendor, p.vendor),
    gpu_category: firstText(s.gpu_category, p.category),
    vram_gb: requestNumber(s.vram_gb),
    unified_memory: s.unified_memory === true,
    storage_free_gb: requestNumber(s.storage_free_gb),
    driver_version: firstText(p.driver_version),
    cuda_version: firstText(p.cuda_version),
    rocm_version: firstText(p.rocm_version),
    kernel_driver: firstText(p.kernel_driver),
    vram_confidence: firstText(p.vram_confidence),
  };
}

/**
 * @param {import("../types/image").ImageReadinessRequest} readinessRequest
 * @returns {import("../types/image").ImageInstallHandoffRequest}
 */
export function imageInstallHandoffRequest(readinessRequest) {
  const r = obj(readinessRequest);
  return {
    os_name: r.os_name ?? null,
    gpu_name: r.gpu_name ?? null,
    gpu_vendor: r.gpu_vendor ?? null,
    vram_gb: r.vram_gb ?? null,
    storage_free_gb: r.storage_free_gb ?? null,
    driver_version: r.driver_version ?? null,
    cuda_version: r.cuda_version ?? null,
  };
}

// The port field: 8188 without a field, 0 for an empty or non-integer text.
/** @param {unknown} fieldValue @returns {number} */
export function parseImageRuntimePort(fieldValue) {
  if (fieldValue === undefined || fieldValue === null) return DEFAULT_COMFYUI_PORT;
  const trimmed = String(fieldValue).trim();
  if (trimmed === "" || !/^[+]?\d+$/.test(trimmed)) return 0;
  const port = Number(trimmed);
  return Number.isSafeInteger(port) ? port : 0;
}

/** @param {number} port */
export const validImageRuntimePort = (port) => Number.isInteger(port) && port >= 1 && port <= 65535;

// ---------------------------------------------------------------- formats

// "2026-08-01" → "01/08/2026"; anything else → "".
/** @param {unknown} value @returns {string} */
export function frenchDateFromIso(value) {
  const match = typeof value === "string" ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value) : null;
  return match ? `${match[3]}/${match[2]}/${match[1]}` : "";
}

// Bytes as GiB with one decimal, a trailing ".0" dropped, then " Go".
/** @param {unknown} bytes @returns {string} */
export function gibLabel(bytes) {
  if (!finite(bytes) || bytes < 0) return "non mesurée";
  const text = (bytes / 1073741824).toFixed(1).replace(/\.0$/, "");
  return `${text} Go`;
}

/** @param {unknown} ms @returns {string} */
export function imageBenchmarkDurationLabel(ms) {
  if (!finite(ms) || ms < 0) return "non mesuré";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  const seconds = ms / 1000;
  const text = ms < 10000 ? seconds.toFixed(2) : seconds.toFixed(1);
  return `${text.replace(".", ",")} s`;
}

// Tenths of a percent in French writing with at most one decimal: 453 → "45,3".
/** @param {unknown} tenths @returns {string} */
export function percentTenthsLabel(tenths) {
  const value = Math.round(Math.min(1000, Math.max(0, numOr(tenths, 0))));
  return value % 10 === 0 ? String(value / 10) : (value / 10).toFixed(1).replace(".", ",");
}

// ---------------------------------------------------------------- labels

/** @type {Readonly<{ [status: string]: ImageToneLabel }>} */
export const IMAGE_READINESS_STATUS = Object.freeze({
  ready: { label: "prête pour commencer", tone: "ok" },
  conditional: { label: "sous conditions", tone: "warn" },
  constrained: { label: "machine contrainte", tone: "bad" },
  cpu_only: { label: "CPU seulement", tone: "bad" },
});

/** @param {unknown} status @returns {string} */
export function imageReadinessStatusLabel(status) {
  return (IMAGE_READINESS_STATUS[String(status)] || { label: "à confirmer" }).label;
}

/** @param {unknown} status @returns {ImageToneLabel["tone"]} */
export function imageReadinessStatusTone(status) {
  return (IMAGE_READINESS_STATUS[String(status)] || { tone: "" }).tone;
}

/** @type {Readonly<{ [level: string]: string }>} */
const SUPPORT_LEVELS = Object.freeze({
  official_beta: "Officiel · bêta",
  official_manual: "Officiel · manuel",
  experimental_limited: "Expérimental · limité",
  hardware_dependent: "Dépend du matériel",
  unknown: "À déterminer",
});

/** @param {unknown} level @returns {string} */
export function supportLevelLabel(level) {
  if (typeof level === "string" && Object.prototype.hasOwnProperty.call(SUPPORT_LEVELS, level)) return SUPPORT_LEVELS[level];
  return String(level ?? "").replace(/_/g, " ");
}

/** @type {Readonly<{ [status: string]: ImageToneLabel }>} */
export const HANDOFF_STATUS_CHIPS = Object.freeze({
  eligible: { label: "prêt", tone: "ok" },
  eligible_with_warning: { label: "avec réserve", tone: "warn" },
  review_required: { label: "à vérifier", tone: "warn" },
  blocked: { label: "bloqué", tone: "bad" },
  guide_only: { label: "guide requis", tone: "" },
});

/** @param {unknown} status @returns {ImageToneLabel} */
export function handoffStatusChip(status) {
  return HANDOFF_STATUS_CHIPS[String(status)] || { label: "à vérifier", tone: "" };
}

/** @type {Readonly<{ [status: string]: string }>} */
const BENCHMARK_STATUS_LABELS = Object.freeze({
  ready: "prêt",
  submitting: "envoi",
  running: "en cours",
  cancel_requested: "retrait demandé",
  completed: "mesuré",
  failed: "échec borné",
  timed_out: "délai dépassé",
  queue_busy: "file occupée",
  no_checkpoint: "checkpoint requis",
  runtime_not_detected: "runtime requis",
  checkpoint_not_available: "à resélectionner",
});

/** @param {unknown} status @returns {string} */
export function imageBenchmarkStatusLabel(status) {
  return typeof status === "string" && Object.prototype.hasOwnProperty.call(BENCHMARK_STATUS_LABELS, status) ? BENCHMARK_STATUS_LABELS[status] : "non préparé";
}

/** @type {ReadonlySet<unknown>} */
const ACTIVE_RUN = new Set(["submitting", "running", "cancel_requested"]);
/** @type {ReadonlySet<unknown>} */
const ACTIVE_DOWNLOAD = new Set(["starting", "downloading", "verifying", "cancel_requested"]);

/** @param {unknown} run a benchmark run or its summary */
export const imageBenchmarkRunActive = (run) => ACTIVE_RUN.has(obj(run).status);
/** @param {unknown} download a download run or its summary */
export const imageModelDownloadActive = (download) => ACTIVE_DOWNLOAD.has(obj(download).status);

// ---------------------------------------------------------------- readiness and probe summaries

/**
 * @param {unknown} doc
 * @returns {import("../types/documents").ImageReadinessSummary | null}
 */
export function imageReadinessSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.readiness)) return null;
  const d = obj(doc);
  const path = obj(d.installation_path);
  const evidence = obj(d.evidence);
  return {
    schema_version: IMAGE_SCHEMAS.readiness,
    status: str(d.status, "unknown"),
    title: str(d.title, "IA Image"),
    headline: str(d.headline, "Diagnostic IA Image"),
    summary: str(d.summary),
    installation_path: {
      key: str(path.key),
      label: str(path.label, "Parcours à déterminer"),
      support_level: str(path.support_level, "unknown"),
      detail: str(path.detail),
      documentation_url: str(path.documentation_url),
    },
    checks: list(d.checks).slice(0, 6).map((check) => {
      const c = obj(check);
      return { key: str(c.key), label: str(c.label, str(c.key, "Signal")), status: str(c.status, "unknown"), detail: str(c.detail) };
    }),
    next_actions: list(d.next_actions).slice(0, 3).map((action) => {
      const a = obj(action);
      return { key: str(a.key), label: str(a.label), detail: str(a.detail) };
    }),
    limits: strings(d.limits, 6),
    installation_available: yes(d.installation_available),
    benchmark_available: yes(d.benchmark_available),
    evidence: {
      source: str(evidence.source, "local_hardware_scan"),
      support_ruleset: str(evidence.support_ruleset),
      support_checked_on: str(evidence.support_checked_on),
      image_performance_measured: yes(evidence.image_performance_measured),
      compatibility_is_estimate: unlessFalse(evidence.compatibility_is_estimate),
      // A flag: only true counts as files read (a text would never be "not read").
      raw_files_scanned: yes(evidence.raw_files_scanned),
      model_download_started: yes(evidence.model_download_started),
    },
  };
}

const PROBE_EVIDENCE_FLAGS = /** @type {const} */ ([
  "runtime_observed", "installation_attested", "image_performance_measured", "image_generated", "workflow_read",
  "prompt_queue_read", "history_read", "model_list_read", "user_data_read", "personal_files_read",
  "raw_response_persisted", "argv_discarded", "credentials_sent", "request_body_sent",
]);

/**
 * @param {unknown} doc
 * @returns {import("../types/documents").ImageRuntimeProbeSummary | null}
 */
export function imageRuntimeProbeSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.probe)) return null;
  const d = obj(doc);
  const endpoint = obj(d.endpoint);
  const response = obj(d.response);
  const evidence = obj(d.evidence);
  const runtime = d.runtime && typeof d.runtime === "object" ? obj(d.runtime) : null;
  const evidenceSummary = {
    source: str(evidence.source, "comfyui_system_stats_loopback"),
    ...flags(evidence, PROBE_EVIDENCE_FLAGS),
    network_scope: str(evidence.network_scope),
  };
  return {
    schema_version: IMAGE_SCHEMAS.probe,
    status: d.status === "detected" ? "detected" : "not_detected",
    headline: str(d.headline, "Runtime ComfyUI local"),
    summary: str(d.summary),
    observed_at_ms: numOr(d.observed_at_ms, 0),
    endpoint: {
      host_class: endpoint.host_class === "loopback_ipv4" ? "loopback_ipv4" : "unknown",
      port: numOr(endpoint.port, 0),
      path: endpoint.path === "/system_stats" ? "/system_stats" : "",
      method: endpoint.method === "GET" ? "GET" : "",
      redirects_allowed: yes(endpoint.redirects_allowed),
    },
    runtime: runtime === null ? null : {
      comfyui_version: str(runtime.comfyui_version),
      os_family: str(runtime.os_family, "other"),
      python_version: strOrNull(runtime.python_version),
      pytorch_version: strOrNull(runtime.pytorch_version),
      embedded_python: runtime.embedded_python === undefined || runtime.embedded_python === null ? null : runtime.embedded_python === true,
    },
    devices: list(d.devices).slice(0, 8).map((device) => {
      const v = obj(device);
      return {
        name: str(v.name, "Périphérique non nommé"),
        device_type: str(v.device_type, "unknown"),
        index: numOrNull(v.index),
        vram_total_bytes: numOrNull(v.vram_total_bytes),
        vram_free_bytes: numOrNull(v.vram_free_bytes),
        torch_vram_total_bytes: numOrNull(v.torch_vram_total_bytes),
        torch_vram_free_bytes: numOrNull(v.torch_vram_free_bytes),
      };
    }),
    response: {
      http_status: numOrNull(response.http_status),
      elapsed_ms: numOr(response.elapsed_ms, 0),
      bytes_read: numOr(response.bytes_read, 0),
      content_type_json: yes(response.content_type_json),
      failure_class: strOrNull(response.failure_class),
    },
    evidence: evidenceSummary,
    limits: strings(d.limits, 6),
  };
}

// ---------------------------------------------------------------- benchmark summaries

// The thirteen protocol fields, each as the native side wrote it (null when
// absent or of another type).
/**
 * @param {unknown} value
 * @returns {import("../types/documents").ImageBenchmarkProtocolSummary}
 */
function protocolSummary(value) {
  const p = obj(value);
  return {
    id: strOrNull(p.id),
    width: numOrNull(p.width),
    height: numOrNull(p.height),
    steps: numOrNull(p.steps),
    cfg: numOrNull(p.cfg),
    sampler: strOrNull(p.sampler),
    scheduler: strOrNull(p.scheduler),
    seed: numOrNull(p.seed),
    batch_size: numOrNull(p.batch_size),
    output_node: strOrNull(p.output_node),
    prompt_kind: strOrNull(p.prompt_kind),
    performance_scope: strOrNull(p.performance_scope),
    quality_scored: yes(p.quality_scored),
  };
}

const PLAN_BOUNDARIES = /** @type {const} */ ([
  "loopback_only", "installed_checkpoint_required", "model_download_started", "cloud_api_used", "api_key_sent",
  "custom_node_used", "personal_prompt_used", "existing_workflow_read", "existing_history_read",
  "existing_queue_details_read", "image_bytes_read_by_veltrano", "output_path_exported", "raw_response_persisted",
  "preview_may_exist_in_comfyui_temp",
]);

/** @param {unknown} doc @returns {ImageBenchmarkPlanSummary | null} */
export function imageBenchmarkPlanSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.benchmarkPlan)) return null;
  const d = obj(doc);
  const endpoint = obj(d.endpoint);
  const runtime = d.runtime && typeof d.runtime === "object" ? obj(d.runtime) : null;
  const queue = obj(d.queue);
  const checkpoints = obj(d.checkpoints);
  const items = [];
  for (const item of list(checkpoints.items).slice(0, 128)) {
    const c = obj(item);
    const id = str(c.id);
    if (!id || typeof c.id_sha256 !== "string" || !HEX64.test(c.id_sha256)) continue;
    items.push({ id, label: str(c.label, str(c.id, "Checkpoint")), id_sha256: c.id_sha256 });
  }
  const boundaries = flags(d.boundaries, PLAN_BOUNDARIES);
  return {
    status: str(d.status, "blocked"),
    headline: str(d.headline, "Benchmark IA Image"),
    summary: str(d.summary),
    action_available: yes(d.action_available),
    endpoint: {
      host_class: endpoint.host_class === "loopback_ipv4" ? "loopback_ipv4" : "unknown",
      port: numOr(endpoint.port, 0),
      redirects_allowed: yes(endpoint.redirects_allowed),
      proxy_allowed: yes(endpoint.proxy_allowed),
    },
    runtime: runtime === null ? null : {
      comfyui_version: str(runtime.comfyui_version),
      device_name: str(runtime.device_name, "Périphérique non nommé"),
      device_type: str(runtime.device_type, "unknown"),
    },
    queue: { remaining: atLeastZero(queue.remaining), empty: yes(queue.empty), details_read: yes(queue.details_read) },
    checkpoints: {
      items,
      returned_count: finite(checkpoints.returned_count) ? checkpoints.returned_count : items.length,
      truncated: yes(checkpoints.truncated),
      raw_response_persisted: yes(checkpoints.raw_response_persisted),
    },
    protocol: protocolSummary(d.protocol),
    boundaries,
    limits: strings(d.limits, 6),
  };
}

const RUN_EVIDENCE_FLAGS = /** @type {const} */ ([
  "native_confirmation_recorded", "fixed_workflow_sent", "checkpoint_catalog_read", "queue_count_read",
  "queue_details_read", "exact_prompt_history_read", "other_history_read", "image_generated",
  "image_bytes_read_by_veltrano", "output_metadata_exported", "raw_history_persisted", "workflow_exported",
  "model_download_started", "cloud_api_used", "credentials_sent", "preview_may_exist_in_comfyui_temp",
  "may_still_be_running",
]);

/**
 * @param {unknown} doc
 * @returns {import("../types/documents").ImageBenchmarkRunSummary | null}
 */
export function imageBenchmarkRunSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.benchmarkRun)) return null;
  const d = obj(doc);
  const checkpoint = obj(d.checkpoint);
  const metrics = obj(d.metrics);
  const evidence = obj(d.evidence);
  const evidenceSummary = {
    source: str(evidence.source),
    network_scope: str(evidence.network_scope),
    ...flags(evidence, RUN_EVIDENCE_FLAGS),
  };
  return {
    schema_version: IMAGE_SCHEMAS.benchmarkRun,
    run_id: str(d.run_id),
    status: str(d.status, "unknown"),
    headline: str(d.headline, "Benchmark IA Image"),
    summary: str(d.summary),
    started_at_ms: numOr(d.started_at_ms, 0),
    completed_at_ms: numOrNull(d.completed_at_ms),
    checkpoint: { label: str(checkpoint.label, "Checkpoint non nommé"), id_sha256: str(checkpoint.id_sha256) },
    protocol: protocolSummary(d.protocol),
    workflow_sha256: strOrNull(d.workflow_sha256),
    prompt_id_sha256: strOrNull(d.prompt_id_sha256),
    metrics: {
      total_elapsed_ms: numOrNull(metrics.total_elapsed_ms),
      history_polls: numOr(metrics.history_polls, 0),
      queue_was_empty: yes(metrics.queue_was_empty),
      completion_observed: yes(metrics.completion_observed),
      performance_measured: yes(metrics.performance_measured),
      quality_measured: yes(metrics.quality_measured),
    },
    evidence: evidenceSummary,
    failure_class: strOrNull(d.failure_class),
  };
}

// ---------------------------------------------------------------- model library summaries

export const MAX_INVENTORY_ITEMS = 512;
export const INVENTORY_ROWS_SHOWN = 80;

/** @param {string} value @param {number} max */
function clip(value, max) {
  return Array.from(value).slice(0, max).join("");
}

/** @param {unknown} doc @returns {ImageModelCatalogSummary | null} */
export function imageModelCatalogSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.catalog)) return null;
  const d = obj(doc);
  const models = [];
  for (const entry of list(d.models).slice(0, 8)) {
    const m = obj(entry);
    const id = str(m.id);
    const filename = str(m.filename);
    if (!id || !filename || typeof m.sha256 !== "string" || !HEX64_ANY_CASE.test(m.sha256)) continue;
    models.push({
      id,
      label: str(m.label, "Modèle IA Image"),
      family: str(m.family, "unknown"),
      category: str(m.category, "checkpoints"),
      filename,
      size_bytes: atLeastZero(m.size_bytes),
      sha256: m.sha256,
      license_id: str(m.license_id, "non publiée"),
      publisher: str(m.publisher, "non publié"),
      repository: str(m.repository),
      revision: str(m.revision),
      source_page: str(m.source_page),
      minimum_vram_gb: atLeastZero(m.minimum_vram_gb),
      comfortable_vram_gb: atLeastZero(m.comfortable_vram_gb),
      vram_guidance_is_estimate: unlessFalse(m.vram_guidance_is_estimate),
    });
  }
  const packs = [];
  for (const entry of list(d.workflow_packs).slice(0, 12)) {
    const p = obj(entry);
    const id = str(p.id);
    const requiredModelId = str(p.required_model_id);
    if (!id || !requiredModelId) continue;
    packs.push({
      id,
      label: str(p.label, "Workflow ComfyUI"),
      summary: str(p.summary),
      required_model_id: requiredModelId,
      width: numOr(p.width, 0),
      height: numOr(p.height, 0),
      steps: atLeastZero(p.steps),
      cfg: numOr(p.cfg, 0),
      seed: numOr(p.seed, 0),
      core_nodes_only: yes(p.core_nodes_only),
      cloud_required: yes(p.cloud_required),
    });
  }
  const b = obj(d.boundaries);
  return {
    catalog_version: str(d.catalog_version),
    models,
    workflow_packs: packs,
    boundaries: {
      user_supplied_url_allowed: yes(b.user_supplied_url_allowed),
      user_supplied_path_allowed: yes(b.user_supplied_path_allowed),
      pinned_revisions: yes(b.pinned_revisions),
      exact_size_and_sha256_required: yes(b.exact_size_and_sha256_required),
      atomic_install: yes(b.atomic_install),
      cloud_api_used: yes(b.cloud_api_used),
    },
  };
}

/** @param {unknown} doc @returns {ImageModelInventorySummary | null} */
export function imageModelInventorySummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.inventory)) return null;
  const d = obj(doc);
  const store = obj(d.store);
  const b = obj(d.boundaries);
  return {
    catalog_version: str(d.catalog_version),
    status: str(d.status, "unknown"),
    headline: str(d.headline, "Bibliothèque ComfyUI"),
    summary: str(d.summary),
    store: {
      source: str(store.source, "comfyui_desktop_config"),
      detected: yes(store.detected),
      platform_supported: unlessFalse(store.platform_supported),
      absolute_path_exposed: yes(store.absolute_path_exposed),
    },
    categories: list(d.categories).slice(0, 8).map((entry) => {
      const c = obj(entry);
      return { id: str(c.id, "unknown"), count: atLeastZero(c.count), total_size_bytes: atLeastZero(c.total_size_bytes) };
    }),
    items: list(d.items).slice(0, MAX_INVENTORY_ITEMS).map((entry) => {
      const i = obj(entry);
      return {
        category: str(i.category),
        name: clip(str(i.name, "modèle sans nom"), 320),
        size_bytes: atLeastZero(i.size_bytes),
        catalog_model_id: str(i.catalog_model_id) || null,
        hash_verified: yes(i.hash_verified),
      };
    }),
    catalog_models: list(d.catalog_models).slice(0, 8).map((entry) => {
      const c = obj(entry);
      return {
        model_id: str(c.model_id),
        status: str(c.status),
        detected_by_filename: yes(c.detected_by_filename),
        size_matches: yes(c.size_matches),
        sha256_verified: yes(c.sha256_verified),
      };
    }),
    truncated: yes(d.truncated),
    boundaries: {
      model_directories_only: yes(b.model_directories_only),
      symlinks_followed: yes(b.symlinks_followed),
      personal_images_read: yes(b.personal_images_read),
      workflows_read: yes(b.workflows_read),
      file_contents_read: yes(b.file_contents_read),
      absolute_paths_exposed: yes(b.absolute_paths_exposed),
    },
  };
}

/** @param {unknown} doc @returns {ImageModelInstallPlanSummary | null} */
export function imageModelInstallPlanSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.installPlan)) return null;
  const d = obj(doc);
  const model = obj(d.model);
  const storage = obj(d.storage);
  const existing = obj(d.existing);
  const partial = obj(d.partial);
  return {
    status: str(d.status),
    headline: str(d.headline, "Préflight modèle"),
    summary: str(d.summary),
    action_available: yes(d.action_available),
    action_label: str(d.action_label, "Installer"),
    model: {
      id: str(model.id), label: str(model.label), filename: str(model.filename), size_bytes: atLeastZero(model.size_bytes),
      sha256: str(model.sha256), license_id: str(model.license_id), publisher: str(model.publisher), revision: str(model.revision),
    },
    storage: {
      available_bytes: numOrNull(storage.available_bytes),
      bytes_to_download: atLeastZero(storage.bytes_to_download),
      reserve_bytes: atLeastZero(storage.reserve_bytes),
      required_bytes: atLeastZero(storage.required_bytes),
      sufficient: yes(storage.sufficient),
    },
    existing: {
      status: str(existing.status), detected: yes(existing.detected), size_matches: yes(existing.size_matches), sha256_verified: yes(existing.sha256_verified),
    },
    partial: {
      detected: yes(partial.detected), bytes: atLeastZero(partial.bytes), resumable: yes(partial.resumable), managed_by_veltrano: yes(partial.managed_by_veltrano),
    },
    warnings: strings(d.warnings, 6),
  };
}

const DOWNLOAD_EVIDENCE = /** @type {const} */ ([
  "native_confirmation_recorded", "trusted_redirect_policy", "proxy_used", "credentials_sent", "response_body_persisted",
  "partial_file_preserved", "existing_file_overwritten", "absolute_path_exposed", "cloud_inference_used",
]);

/** @param {unknown} doc @returns {ImageModelDownloadSummary | null} */
export function imageModelDownloadSummary(doc) {
  if (!isDocument(doc, IMAGE_SCHEMAS.download)) return null;
  const d = obj(doc);
  const model = obj(d.model);
  const progress = obj(d.progress);
  const integrity = obj(d.integrity);
  const evidence = flags(d.evidence, DOWNLOAD_EVIDENCE);
  return {
    run_id: str(d.run_id),
    status: str(d.status),
    headline: str(d.headline, "Téléchargement IA Image"),
    summary: str(d.summary),
    started_at_ms: numOr(d.started_at_ms, 0),
    completed_at_ms: numOrNull(d.completed_at_ms),
    model: {
      id: str(model.id), label: str(model.label), filename: str(model.filename),
      expected_size_bytes: atLeastZero(model.expected_size_bytes), license_id: str(model.license_id), revision: str(model.revision),
    },
    progress: {
      bytes_downloaded: atLeastZero(progress.bytes_downloaded),
      bytes_total: atLeastZero(progress.bytes_total),
      resumed_from_bytes: atLeastZero(progress.resumed_from_bytes),
      percent_tenths: Math.min(1000, atLeastZero(progress.percent_tenths)),
    },
    integrity: {
      expected_sha256: str(integrity.expected_sha256),
      observed_sha256: strOrNull(integrity.observed_sha256),
      size_verified: yes(integrity.size_verified),
      sha256_verified: yes(integrity.sha256_verified),
      atomic_rename_completed: yes(integrity.atomic_rename_completed),
    },
    evidence,
    failure_class: strOrNull(d.failure_class),
  };
}

// The library snapshot the report and the passport embed (always an object).
/**
 * @param {{ catalog?: unknown, inventory?: unknown, download?: unknown, exportReceipt?: unknown }} [documents]
 * @returns {import("../types/documents").ImageModelLibraryReportSnapshot}
 */
export function imageModelLibraryReportSnapshot({ catalog = null, inventory = null, download = null, exportReceipt = null } = {}) {
  const catalogSummary = imageModelCatalogSummary(catalog);
  const inventorySummary = imageModelInventorySummary(inventory);
  const downloadSummary = imageModelDownloadSummary(download);
  const receipt = isDocument(exportReceipt, IMAGE_SCHEMAS.workflowExport) ? obj(exportReceipt) : null;
  return {
    schema_version: IMAGE_SCHEMAS.libraryReport,
    catalog_version: catalogSummary ? catalogSummary.catalog_version : null,
    catalog_model_ids: catalogSummary ? catalogSummary.models.map((m) => m.id) : [],
    workflow_pack_ids: catalogSummary ? catalogSummary.workflow_packs.map((p) => p.id) : [],
    inventory: inventorySummary ? {
      status: inventorySummary.status,
      store_detected: inventorySummary.store.detected,
      categories: inventorySummary.categories,
      catalog_models: inventorySummary.catalog_models,
      custom_filenames_included: false,
      absolute_path_included: false,
    } : null,
    active_or_last_download: downloadSummary ? {
      status: downloadSummary.status,
      model_id: downloadSummary.model.id,
      progress_percent_tenths: downloadSummary.progress.percent_tenths,
      size_verified: downloadSummary.integrity.size_verified,
      sha256_verified: downloadSummary.integrity.sha256_verified,
      atomic_rename_completed: downloadSummary.integrity.atomic_rename_completed,
      partial_file_preserved: downloadSummary.evidence.partial_file_preserved,
      failure_class: downloadSummary.failure_class,
      source_url_included: false,
      absolute_path_included: false,
      credentials_included: false,
    } : null,
    last_workflow_export: receipt ? {
      pack_id: str(receipt.pack_id),
      filename: str(receipt.filename),
      content_sha256: str(receipt.content_sha256),
      core_nodes_only: yes(receipt.core_nodes_only),
      model_download_started: yes(receipt.model_download_started),
      workflow_executed: yes(receipt.workflow_executed),
      personal_data_included: yes(receipt.personal_data_included),
      absolute_path_included: false,
    } : null,
  };
}

// The row status of one catalogue model (first match).
/**
 * @param {string} modelId
 * @param {import("../types/image").ImageModelStatusContext} [context]
 * @returns {import("../types/image").ImageModelRowStatus}
 */
export function imageModelStatus(modelId, { verifications = {}, download = null, plans = {}, inventory = null } = {}) {
  const verification = obj(verifications[modelId]);
  if (verification.sha256_verified === true) return { key: "verified", label: "SHA-256 vérifié" };
  const held = imageModelDownloadSummary(download);
  if (held && held.model.id === modelId) {
    if (held.status === "completed" && held.integrity.sha256_verified) return { key: "verified", label: "Installé et vérifié" };
    if (imageModelDownloadActive(held)) return { key: "active", label: "Téléchargement en cours" };
    if (held.status === "cancelled") return { key: "partial", label: "Reprise disponible" };
  }
  const plan = imageModelInstallPlanSummary(plans[modelId]);
  if (plan) {
    if (plan.status === "installed_verified") return { key: "verified", label: "Installé et vérifié" };
    if (plan.status === "existing_conflict") return { key: "conflict", label: "Fichier différent" };
    if (plan.status === "ready_to_resume") return { key: "partial", label: "Reprise disponible" };
  }
  const inv = imageModelInventorySummary(inventory);
  const entry = inv ? inv.catalog_models.find((m) => m.model_id === modelId) : null;
  if (entry && entry.size_matches) return { key: "detected", label: "Détecté · hash à vérifier" };
  if (entry && entry.detected_by_filename) return { key: "conflict", label: "Taille différente" };
  return { key: "available", label: "Disponible" };
}

// The rejection of a refused native confirmation carries its code.
/** @param {unknown} error @param {string} code */
export const refusedBy = (error, code) => String(error ?? "").includes(code);
