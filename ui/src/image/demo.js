// Fixed answers of the image generation commands for the page without the
// native side, shaped like the native documents so that they go through the
// same rendering. Every call returns a fresh copy; nothing here is ever sent.
import { IMAGE_SCHEMAS } from "./rules.js";

/** @typedef {import("../types/native").NativeAnswers} NativeAnswers */

const DEMO_SHA_SD15 = "1a189f0be69d6106a48548e7626207dddd7042a418dbf372cefd05e0cdba61b6";
const DEMO_SHA_SDXL = "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6ffb5e2c8be1e";
const DEMO_CHECKPOINT_SHA = "6ce0161689b3853acaa03779ec93eafe75a02f4ced659bee03f50797806fa2fa";

/** @returns {NativeAnswers["assess_image_readiness"]} */
export function demoImageReadiness() {
  return {
    schema_version: IMAGE_SCHEMAS.readiness,
    status: "ready",
    title: "IA Image",
    headline: "Ce PC peut commencer la génération d'images locale.",
    summary: "GPU NVIDIA avec 24 Go de VRAM : le parcours officiel ComfyUI Desktop convient (démonstration).",
    installation_path: {
      key: "comfyui_desktop_windows_nvidia",
      label: "ComfyUI Desktop (NVIDIA)",
      support_level: "official_beta",
      detail: "Installateur officiel, GPU NVIDIA pris en charge.",
      documentation_url: "https://docs.comfy.org/installation/system_requirements",
    },
    checks: [
      { key: "gpu", label: "GPU", status: "ok", detail: "NVIDIA GeForce RTX 4090 détecté." },
      { key: "memory", label: "VRAM", status: "ok", detail: "24 Go dédiés." },
      { key: "storage", label: "Stockage", status: "ok", detail: "820 Go libres." },
    ],
    next_actions: [
      { key: "review_installation_path", label: "Installer ComfyUI Desktop", detail: "Depuis la source officielle." },
      { key: "check_acceleration", label: "Vérifier le runtime", detail: "Sonde locale en lecture seule." },
    ],
    limits: ["Estimation matérielle : aucun rendu n'a été mesuré."],
    installation_available: false,
    benchmark_available: false,
    evidence: {
      source: "local_hardware_scan",
      support_ruleset: "comfyui-desktop-2026-08",
      support_checked_on: "2026-08-08",
      image_performance_measured: false,
      compatibility_is_estimate: true,
      raw_files_scanned: false,
      model_download_started: false,
    },
  };
}

/** @returns {NativeAnswers["prepare_image_install_handoff"]} */
export function demoImageInstallHandoff() {
  return {
    schema_version: IMAGE_SCHEMAS.handoff,
    status: "eligible",
    title: "Installation guidée IA Image",
    headline: "Relais officiel disponible",
    summary: "Le téléchargement officiel de ComfyUI Desktop peut être ouvert dans le navigateur (démonstration).",
    action_available: true,
    action_label: "Ouvrir le téléchargement officiel",
    source: {
      product: "ComfyUI Desktop Windows",
      publisher: "Comfy Org",
      origin: "https://download.comfy.org",
      download_url: "https://download.comfy.org/windows/nsis/x64",
      documentation_url: "https://docs.comfy.org/installation/desktop/windows",
      release_channel: "beta",
      version_policy: "official_latest_unpinned",
      artifact_sha256_verified_by_veltrano: false,
      support_ruleset: "comfyui.desktop.windows.official.2026-08-08",
      support_checked_on: "2026-08-08",
    },
    preflight: {
      os_name: "Demo",
      os_supported: true,
      gpu_name: "NVIDIA GeForce RTX 4090",
      gpu_vendor: "nvidia",
      gpu_supported: true,
      dedicated_vram_gb: 24,
      driver_confirmed: true,
      storage_free_gb: 820,
      storage_minimum_gb: 15,
      storage_sufficient: true,
      network_required: true,
    },
    warnings: [],
    blockers: [],
    boundaries: {
      browser_handoff_only: true,
      user_supplied_url_allowed: false,
      installer_executed_by_veltrano: false,
      application_install_confirmed: false,
      model_download_started: false,
      custom_node_install_started: false,
      driver_change_started: false,
      personal_files_scanned: false,
    },
  };
}

/** @returns {NativeAnswers["probe_comfyui_runtime"]} */
export function demoImageRuntimeProbe(port = 8188, nowMs = Date.now()) {
  return {
    schema_version: IMAGE_SCHEMAS.probe,
    status: "detected",
    title: "Runtime ComfyUI local",
    headline: "ComfyUI répond sur ce PC",
    summary: "Démonstration : état système local lu en lecture seule.",
    observed_at_ms: nowMs,
    endpoint: { host_class: "loopback_ipv4", port, path: "/system_stats", method: "GET", redirects_allowed: false },
    runtime: { comfyui_version: "0.3.40", os_family: "linux", python_version: "3.12.3", pytorch_version: "2.7.0", embedded_python: false },
    devices: [{
      name: "cuda:0 NVIDIA GeForce RTX 4090",
      device_type: "cuda",
      index: 0,
      vram_total_bytes: 25769803776,
      vram_free_bytes: 23622320128,
      torch_vram_total_bytes: 0,
      torch_vram_free_bytes: 0,
    }],
    response: { http_status: 200, elapsed_ms: 12, bytes_read: 512, content_type_json: true, failure_class: null },
    evidence: {
      source: "comfyui_system_stats_loopback",
      runtime_observed: true,
      installation_attested: false,
      image_performance_measured: false,
      image_generated: false,
      workflow_read: false,
      prompt_queue_read: false,
      history_read: false,
      model_list_read: false,
      user_data_read: false,
      personal_files_read: false,
      raw_response_persisted: false,
      argv_discarded: true,
      credentials_sent: false,
      request_body_sent: false,
      network_scope: "127.0.0.1_only",
    },
    limits: ["Un runtime observé n'atteste ni son installation ni sa stabilité."],
  };
}

/** @type {Readonly<import("../types/native").ImageBenchmarkProtocol>} */
const DEMO_PROTOCOL = Object.freeze({
  id: "veltrano-comfyui-txt2img-512-v1", width: 512, height: 512, steps: 20, cfg: 7, sampler: "euler", scheduler: "normal",
  seed: 4242424242, batch_size: 1, output_node: "PreviewImage", prompt_kind: "fixed_non_personal", performance_scope: "wall_clock_model_load_sample_decode",
  quality_scored: false,
});

/** @returns {NativeAnswers["prepare_comfyui_image_benchmark"]} */
export function demoImageBenchmarkPlan(port = 8188) {
  return {
    schema_version: IMAGE_SCHEMAS.benchmarkPlan,
    status: "ready",
    headline: "Benchmark prêt",
    summary: "Un checkpoint installé et une file vide (démonstration).",
    action_available: true,
    endpoint: { host_class: "loopback_ipv4", port, redirects_allowed: false, proxy_allowed: false },
    runtime: { comfyui_version: "0.3.40", device_name: "cuda:0 NVIDIA GeForce RTX 4090", device_type: "cuda" },
    queue: { remaining: 0, empty: true, details_read: false },
    checkpoints: {
      items: [{ id: "v1-5-pruned-emaonly.safetensors", label: "v1-5-pruned-emaonly.safetensors", id_sha256: DEMO_CHECKPOINT_SHA }],
      returned_count: 1,
      truncated: false,
      raw_response_persisted: false,
    },
    selected_checkpoint: null,
    protocol: { ...DEMO_PROTOCOL },
    boundaries: {
      loopback_only: true, installed_checkpoint_required: true, model_download_started: false, cloud_api_used: false,
      api_key_sent: false, custom_node_used: false, personal_prompt_used: false, existing_workflow_read: false,
      existing_history_read: false, existing_queue_details_read: false, image_bytes_read_by_veltrano: false,
      output_path_exported: false, raw_response_persisted: false, preview_may_exist_in_comfyui_temp: true,
    },
    limits: ["Mesure de bout en bout d'un rendu fixe ; la qualité n'est pas notée."],
  };
}

// A finished demo run: no polling takes place without the native side.
/** @returns {NativeAnswers["start_comfyui_image_benchmark"]} */
export function demoImageBenchmarkRun(nowMs = Date.now(), label = "v1-5-pruned-emaonly.safetensors") {
  return {
    schema_version: IMAGE_SCHEMAS.benchmarkRun,
    run_id: "demo-image-benchmark",
    status: "completed",
    headline: "Rendu standard mesuré",
    summary: "Démonstration : un rendu 512 × 512 en 20 étapes.",
    started_at_ms: nowMs - 2345,
    completed_at_ms: nowMs,
    checkpoint: { label, id_sha256: DEMO_CHECKPOINT_SHA },
    protocol: { ...DEMO_PROTOCOL },
    workflow_sha256: "9b1f0d8e3c2a4b5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5",
    prompt_id_sha256: null,
    metrics: {
      total_elapsed_ms: 2345, history_polls: 4, queue_was_empty: true, completion_observed: true,
      performance_measured: true, quality_measured: false,
    },
    evidence: {
      source: "comfyui_loopback_fixed_workflow",
      network_scope: "127.0.0.1_only",
      native_confirmation_recorded: true,
      fixed_workflow_sent: true,
      request_body_sent: true,
      checkpoint_catalog_read: true,
      queue_count_read: true,
      queue_details_read: false,
      exact_prompt_history_read: true,
      other_history_read: false,
      image_generated: true,
      image_bytes_read_by_veltrano: false,
      output_metadata_exported: false,
      raw_history_persisted: false,
      workflow_exported: false,
      model_download_started: false,
      cloud_api_used: false,
      credentials_sent: false,
      preview_may_exist_in_comfyui_temp: true,
      may_still_be_running: false,
    },
    failure_class: null,
  };
}

/** @returns {NativeAnswers["get_comfyui_model_catalog"]} */
export function demoImageModelCatalog() {
  return {
    schema_version: IMAGE_SCHEMAS.catalog,
    catalog_version: "2026-08-demo",
    models: [
      {
        id: "sd15_starter", label: "Stable Diffusion 1.5 (départ)", family: "sd15", category: "checkpoints",
        filename: "v1-5-pruned-emaonly-fp16.safetensors", size_bytes: 2132696762, sha256: DEMO_SHA_SD15,
        license_id: "creativeml-openrail-m", publisher: "Comfy-Org", repository: "Comfy-Org/stable-diffusion-v1-5-archive",
        revision: "21f2ba5c1f2a4d6a6bd7d8a6e1e0c0a4b1c2d3e4", source_page: "https://huggingface.co/Comfy-Org/stable-diffusion-v1-5-archive",
        minimum_vram_gb: 4, comfortable_vram_gb: 6, vram_guidance_is_estimate: true,
      },
      {
        id: "sdxl_base", label: "Stable Diffusion XL base 1.0", family: "sdxl", category: "checkpoints",
        filename: "sd_xl_base_1.0.safetensors", size_bytes: 6938078334, sha256: DEMO_SHA_SDXL,
        license_id: "openrail++", publisher: "Stability AI", repository: "stabilityai/stable-diffusion-xl-base-1.0",
        revision: "462165984030d82259a11f4367a4eed129e94a7b", source_page: "https://huggingface.co/stabilityai/stable-diffusion-xl-base-1.0",
        minimum_vram_gb: 8, comfortable_vram_gb: 12, vram_guidance_is_estimate: true,
      },
    ],
    workflow_packs: [
      {
        id: "starter_sd15_512", label: "Départ SD 1.5 · 512", summary: "Texte vers image, nœuds Core, seed fixe.",
        required_model_id: "sd15_starter", width: 512, height: 512, steps: 20, cfg: 7, seed: 42, core_nodes_only: true, cloud_required: false,
      },
      {
        id: "quality_sdxl_1024", label: "Qualité SDXL · 1024", summary: "Texte vers image SDXL, nœuds Core, seed fixe.",
        required_model_id: "sdxl_base", width: 1024, height: 1024, steps: 30, cfg: 6.5, seed: 42, core_nodes_only: true, cloud_required: false,
      },
    ],
    boundaries: {
      user_supplied_url_allowed: false, user_supplied_path_allowed: false, pinned_revisions: true,
      exact_size_and_sha256_required: true, atomic_install: true, cloud_api_used: false,
    },
  };
}

/** @returns {NativeAnswers["inspect_comfyui_model_library"]} */
export function demoImageModelInventory() {
  return {
    schema_version: IMAGE_SCHEMAS.inventory,
    catalog_version: "2026-08-demo",
    status: "ready",
    headline: "Bibliothèque ComfyUI lue (démonstration)",
    summary: "Un checkpoint reconnu dans les dossiers de modèles.",
    store: { source: "comfyui_desktop_config", detected: true, platform_supported: true, absolute_path_exposed: false },
    categories: [
      { id: "checkpoints", count: 1, total_size_bytes: 2132696762 },
      { id: "loras", count: 0, total_size_bytes: 0 },
      { id: "vae", count: 0, total_size_bytes: 0 },
      { id: "controlnet", count: 0, total_size_bytes: 0 },
      { id: "upscale_models", count: 0, total_size_bytes: 0 },
    ],
    items: [{ category: "checkpoints", name: "v1-5-pruned-emaonly-fp16.safetensors", size_bytes: 2132696762, catalog_model_id: "sd15_starter", hash_verified: false }],
    catalog_models: [
      { model_id: "sd15_starter", status: "detected_size_match", detected_by_filename: true, size_matches: true, sha256_verified: false },
      { model_id: "sdxl_base", status: "not_detected", detected_by_filename: false, size_matches: false, sha256_verified: false },
    ],
    truncated: false,
    boundaries: {
      model_directories_only: true, symlinks_followed: false, personal_images_read: false, workflows_read: false,
      file_contents_read: false, absolute_paths_exposed: false, max_items: 512, max_depth: 2,
    },
  };
}

/**
 * @param {string} modelId
 * @returns {NativeAnswers["prepare_comfyui_model_install"]}
 */
export function demoImageModelInstallPlan(modelId) {
  const catalog = demoImageModelCatalog();
  const model = catalog.models.find((m) => m.id === modelId) || catalog.models[0];
  return {
    schema_version: IMAGE_SCHEMAS.installPlan,
    catalog_version: catalog.catalog_version,
    status: "ready",
    headline: "Installation possible (démonstration)",
    summary: "Espace suffisant ; le fichier sera vérifié avant d'être placé.",
    action_available: false,
    action_label: "Installer",
    model: {
      id: model.id, label: model.label, filename: model.filename, size_bytes: model.size_bytes, sha256: model.sha256,
      license_id: model.license_id, publisher: model.publisher, revision: model.revision,
    },
    destination: { category: "checkpoints", store_detected: true, absolute_path_exposed: false },
    storage: {
      available_bytes: 880468295680, model_size_bytes: model.size_bytes, bytes_to_download: model.size_bytes,
      reserve_bytes: 2147483648, required_bytes: model.size_bytes + 2147483648, sufficient: true,
    },
    existing: { status: "absent", detected: false, size_bytes: null, size_matches: false, sha256_verified: false },
    partial: { detected: false, bytes: 0, resumable: false, managed_by_veltrano: true },
    boundaries: {
      source_fixed_by_catalog: true, https_only: true, trusted_redirect_hosts_only: true, credentials_sent: false,
      proxy_used: false, temporary_file_used: true, final_name_created_before_hash: false, existing_file_overwritten: false,
      response_body_persisted: false, absolute_path_exposed: false,
    },
    warnings: ["Démonstration : le téléchargement réel demande l'application native."],
  };
}

/**
 * @param {string} modelId
 * @returns {NativeAnswers["verify_comfyui_catalog_model"]}
 */
export function demoImageModelVerification(modelId) {
  const model = demoImageModelCatalog().models.find((m) => m.id === modelId);
  return {
    schema_version: IMAGE_SCHEMAS.verification,
    model_id: modelId,
    label: model ? model.label : "Modèle IA Image",
    status: "not_found",
    filename: model ? model.filename : "",
    expected_size_bytes: model ? model.size_bytes : 0,
    observed_size_bytes: null,
    expected_sha256: model ? model.sha256 : "",
    observed_sha256: null,
    size_verified: false,
    sha256_verified: false,
    file_contents_exported: false,
    absolute_path_exposed: false,
  };
}

/**
 * @param {string} packId
 * @returns {NativeAnswers["export_comfyui_workflow_pack"]}
 */
export function demoImageWorkflowExport(packId) {
  const catalog = demoImageModelCatalog();
  const pack = catalog.workflow_packs.find((p) => p.id === packId);
  const model = pack ? catalog.models.find((m) => m.id === pack.required_model_id) : undefined;
  return {
    schema_version: IMAGE_SCHEMAS.workflowExport,
    pack_id: packId,
    label: pack ? pack.label : "Workflow ComfyUI",
    filename: `${packId}.json`,
    destination: "downloads/Veltrano/ComfyUI-Workflows",
    bytes_written: 6413,
    content_sha256: "0f3c2b1a9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a",
    required_model_id: pack ? pack.required_model_id : "",
    required_model_filename: model ? model.filename : "",
    core_nodes_only: true,
    model_download_started: false,
    workflow_executed: false,
    personal_data_included: false,
    absolute_path_exposed: false,
  };
}
