// The documents the readiness report gathers from other panels, each built by
// its own producer: the flight recorder summary after a real comparison of
// two captures of the page's benchmark entry, the four image summaries from
// the native image answers, the usage pack, the install preflight summary,
// the capability bridge summary and the private test summary.
//
// The native image answers are written here member for member as the native
// handlers serialise them for the recorded NVIDIA desktop (Ubuntu 24.04,
// RTX 4070 12 GB, 330 GB free, NVIDIA 550.54.14 / CUDA 12.4): the readiness
// verdict (src/image_readiness), a ComfyUI answering /system_stats
// (src/image_runtime_probe), a completed standard render (src/image_benchmark)
// and an inventory, a verified download and a workflow export
// (src/image_model_library). Each member name and fixed text is the one the
// C++ writes; only the measured values (times, sizes, digests) are chosen.
import { nativeScan, benchmarkEntry, earlierRun } from "./passport-sources.mjs";
import {
  captureFromBenchmark, compareFlightRecorderCaptures, emptyFlightStore, withNewReference, activeFlightReference, flightRecorderSummary,
} from "../../../ui/src/performance/flight-rules.js";
import {
  imageReadinessSummary, imageRuntimeProbeSummary, imageBenchmarkRunSummary, imageModelLibraryReportSnapshot,
} from "../../../ui/src/image/rules.js";
import { usageProfilePack } from "../../../ui/src/profiles/usage.js";
import { evaluateInstallSafetyPreflight, installSafetyPreflightSummary } from "../../../ui/src/models/install-preflight.js";
import { localCapabilityBridgeSummaryOf } from "../../../ui/src/agents/bridge-rules.js";
import {
  privateWorkloadPackSummary, privateWorkloadDescriptor, evaluatePrivateWorkloadPack, privateWorkloadMeasuredResult, privateWorkloadWinner,
  privateWorkloadConfidence, persistedPrivateWorkloadRun, privateWorkloadDemoAnswer, PRIVATE_WORKLOAD_RUN_SCHEMA, PRIVATE_WORKLOAD_PROTOCOL,
} from "../../../ui/src/workload/packs.js";
import { privateWorkloadCatalogDocument } from "../../../ui/src/workload/catalog-data.js";
import { sha256HexWith } from "../../../ui/src/core/digest.js";
import { nativeAnswer } from "./benchmark-documents.mjs";

const MINUTE = 60000;

// ---------------------------------------------------------------- flight recorder

// A reference captured from the page's benchmark entry ten minutes earlier,
// and the current run of the same benchmark measured slower (`rate` tok/s):
// the summary the flight recorder panel hands to the report after "Comparer".
export function flightRecorderSources({ rate = 88.2 } = {}) {
  const entry = benchmarkEntry();
  const now = entry.created_at_ms + MINUTE;
  const scan = nativeScan(now - MINUTE);
  const env = { scan, now, defaultRuntime: () => "native" };
  const referenceCapture = captureFromBenchmark(earlierRun(entry, 10), env);
  const current = captureFromBenchmark({ ...entry, estimated_tokens_per_second: rate }, env);
  const store = withNewReference(emptyFlightStore(), referenceCapture, now - 5 * MINUTE);
  const reference = activeFlightReference(store, current);
  const comparison = compareFlightRecorderCaptures(reference.capture, current);
  return { scan, store, current, reference, comparison, summary: flightRecorderSummary({ store, current, reference, comparison, investigation: null }) };
}

// ---------------------------------------------------------------- native image answers

export const IMAGE_OBSERVED_AT_MS = Date.UTC(2026, 6, 20, 9, 58, 0);
const SDXL_SHA256 = "31e35c80fc4829d14f90153f4c74cd59c90b779f6afe05a74cd6120b893f7e5b";

export function nativeImageReadinessAnswer() {
  return {
    schema_version: "veltrano.image_readiness.v1",
    status: "ready",
    title: "IA Image",
    headline: "Prête pour commencer en IA Image",
    summary: "NVIDIA GeForce RTX 4070, 12 Go de VRAM. Parcours conseillé : Installation manuelle Linux CUDA. La performance reste à mesurer sur un premier rendu.",
    installation_path: {
      key: "comfyui_manual_linux_cuda",
      label: "Installation manuelle Linux CUDA",
      support_level: "official_manual",
      detail: "Il n'existe pas encore de paquet Desktop Linux officiel ; utilisez le parcours manuel CUDA.",
      documentation_url: "https://docs.comfy.org/installation/desktop/linux",
    },
    checks: [
      { key: "gpu", label: "GPU", status: "ok", detail: "NVIDIA GeForce RTX 4070 : parcours CUDA reconnu pour ComfyUI." },
      { key: "memory", label: "Mémoire graphique", status: "ok", detail: "12 Go de VRAM : bonne marge estimée pour commencer et élargir les workflows." },
      { key: "storage", label: "Stockage", status: "ok", detail: "330 Go libres : marge raisonnable pour l'application et un premier modèle." },
      { key: "driver", label: "Accélération", status: "ok", detail: "Pilote NVIDIA/CUDA signalé ; le premier rendu doit encore confirmer l'exécution." },
    ],
    next_actions: [
      { key: "review_installation_path", label: "Suivre le parcours Installation manuelle Linux CUDA", detail: "Lire le guide avant tout téléchargement ou changement du système." },
    ],
    limits: [
      "Ce diagnostic n'installe ni ComfyUI, ni modèle, ni custom node.",
      "Aucune vitesse de génération ni qualité d'image n'a été mesurée.",
      "La mémoire nécessaire varie selon le modèle, la résolution, le batch et les optimisations.",
      "La compatibilité exacte doit être confirmée par un premier rendu local.",
    ],
    installation_available: false,
    benchmark_available: false,
    evidence: {
      source: "local_hardware_scan",
      support_ruleset: "comfyui.official_docs.2026-08-08",
      support_checked_on: "2026-08-08",
      image_performance_measured: false,
      compatibility_is_estimate: true,
      raw_files_scanned: false,
      model_download_started: false,
    },
  };
}

export function nativeRuntimeProbeAnswer(port = 8188) {
  return {
    schema_version: "veltrano.comfyui_runtime_probe.v1",
    status: "detected",
    title: "Runtime ComfyUI local",
    headline: "ComfyUI répond en local",
    summary: "Version 0.3.48 observée sur cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync. Aucun workflow, modèle ou fichier n'a été lu.",
    observed_at_ms: IMAGE_OBSERVED_AT_MS,
    endpoint: { host_class: "loopback_ipv4", port, path: "/system_stats", method: "GET", redirects_allowed: false },
    runtime: { comfyui_version: "0.3.48", os_family: "linux", python_version: "3.12.3", pytorch_version: "2.7.1+cu126", embedded_python: false },
    devices: [{
      name: "cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync", device_type: "cuda", index: 0,
      vram_total_bytes: 12878086144, vram_free_bytes: 11542724608, torch_vram_total_bytes: 0, torch_vram_free_bytes: 0,
    }],
    response: { http_status: 200, elapsed_ms: 14, bytes_read: 612, content_type_json: true, failure_class: null },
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
    limits: [
      "La sonde observe un runtime qui répond maintenant ; elle n'atteste pas son installation.",
      "Aucun workflow, prompt, historique, modèle, custom node, image ou fichier utilisateur n'est lu.",
      "Aucune image n'est générée et aucune vitesse ou qualité n'est mesurée.",
      "Le port est choisi par l'utilisateur, mais l'hôte reste imposé à 127.0.0.1.",
    ],
  };
}

// Nothing listening on the port: the connection refused.
export function nativeSilentProbeAnswer(port = 8190) {
  const detected = nativeRuntimeProbeAnswer(port);
  return {
    ...detected,
    status: "not_detected",
    headline: "ComfyUI non détecté sur ce port",
    summary: "Ce résultat ne prouve pas que ComfyUI est absent ou non installé. Vérifiez qu'il est lancé et que le port est correct.",
    runtime: null,
    devices: [],
    response: { http_status: null, elapsed_ms: 1, bytes_read: 0, content_type_json: false, failure_class: "connection_refused" },
    evidence: { ...detected.evidence, runtime_observed: false },
  };
}

// A completed standard render that took `elapsedMs` from submission to the
// completion seen in ComfyUI's history.
export function nativeImageBenchmarkRunAnswer(elapsedMs = 6840) {
  const started = IMAGE_OBSERVED_AT_MS + MINUTE;
  return {
    schema_version: "veltrano.comfyui_image_benchmark_run.v1",
    run_id: "image-bench-3f2a9c1e",
    status: "completed",
    headline: "Rendu standard mesuré",
    summary: "ComfyUI a terminé le workflow fixe. Le temps total inclut le chargement du checkpoint, l'échantillonnage et le décodage.",
    started_at_ms: started,
    completed_at_ms: started + elapsedMs,
    checkpoint: { label: "sd_xl_base_1.0.safetensors", id_sha256: "9b0c6f3d1e7a2b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4" },
    protocol: {
      id: "veltrano-comfyui-txt2img-512-v1", width: 512, height: 512, steps: 20, cfg: 7.0, sampler: "euler", scheduler: "normal",
      seed: 4242424242, batch_size: 1, output_node: "PreviewImage", prompt_kind: "fixed_non_personal",
      performance_scope: "wall_clock_model_load_sample_decode", quality_scored: false,
    },
    workflow_sha256: "5d1e0a7c3b9f2e4d6a8c0b1e3f5a7c9e1b3d5f7a9c1e3b5d7f9a1c3e5b7d9f1a",
    prompt_id_sha256: "a3c5e7f9b1d3f5a7c9e1b3d5f7a9c1e3b5d7f9a1c3e5b7d9f1a3c5e7f9b1d3f5",
    metrics: {
      total_elapsed_ms: elapsedMs, history_polls: 8, queue_was_empty: true, completion_observed: true, performance_measured: true, quality_measured: false,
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

const category = (id, count, total) => ({ id, count, total_size_bytes: total });

// ComfyUI's model folders holding the SDXL base checkpoint, one LoRA and one VAE.
export function nativeModelInventoryAnswer() {
  return {
    schema_version: "veltrano.comfyui_model_inventory.v1",
    catalog_version: "2026-08-08.1",
    status: "ready",
    headline: "Bibliothèque ComfyUI détectée",
    summary: "3 fichiers de modèle inventoriés dans cinq catégories bornées.",
    store: { source: "comfyui_desktop_config", detected: true, platform_supported: true, absolute_path_exposed: false },
    categories: [
      category("checkpoints", 1, 6938078334), category("controlnet", 0, 0), category("loras", 1, 228460000),
      category("upscale_models", 0, 0), category("vae", 1, 334640000),
    ],
    items: [
      { category: "checkpoints", name: "sd_xl_base_1.0.safetensors", size_bytes: 6938078334, catalog_model_id: "sdxl_base", hash_verified: false },
      { category: "loras", name: "style-aquarelle.safetensors", size_bytes: 228460000, catalog_model_id: null, hash_verified: false },
      { category: "vae", name: "sdxl_vae.safetensors", size_bytes: 334640000, catalog_model_id: null, hash_verified: false },
    ],
    catalog_models: [
      { model_id: "sd15_starter", status: "not_detected", detected_by_filename: false, size_matches: false, sha256_verified: false },
      { model_id: "sdxl_base", status: "detected_size_match", detected_by_filename: true, size_matches: true, sha256_verified: false },
    ],
    truncated: false,
    boundaries: {
      model_directories_only: true, symlinks_followed: false, personal_images_read: false, workflows_read: false,
      file_contents_read: false, absolute_paths_exposed: false, max_items: 512, max_depth: 4,
    },
  };
}

// The verified download of the SDXL base checkpoint, completed.
export function nativeModelDownloadAnswer() {
  const started = IMAGE_OBSERVED_AT_MS - 30 * MINUTE;
  return {
    schema_version: "veltrano.comfyui_model_download.v1",
    run_id: "image-model-7d41c2b0",
    status: "completed",
    headline: "Modèle installé et vérifié",
    summary: "La taille et le SHA-256 correspondent au catalogue épinglé ; le fichier final est maintenant visible par ComfyUI.",
    started_at_ms: started,
    completed_at_ms: started + 9 * MINUTE,
    model: {
      id: "sdxl_base", label: "Stable Diffusion XL · base 1.0", filename: "sd_xl_base_1.0.safetensors",
      expected_size_bytes: 6938078334, license_id: "openrail++", revision: "462165984030d82259a11f4367a4eed129e94a7b",
    },
    progress: { bytes_downloaded: 6938078334, bytes_total: 6938078334, resumed_from_bytes: 0, percent_tenths: 1000 },
    integrity: {
      algorithm: "SHA-256", expected_sha256: SDXL_SHA256, observed_sha256: SDXL_SHA256,
      size_verified: true, sha256_verified: true, atomic_rename_completed: true,
    },
    evidence: {
      native_confirmation_recorded: true, source: "pinned_hugging_face_revision", source_url_exposed: false, trusted_redirect_policy: true,
      proxy_used: false, credentials_sent: false, response_body_persisted: false, partial_file_preserved: false,
      existing_file_overwritten: false, absolute_path_exposed: false, cloud_inference_used: false,
    },
    failure_class: null,
  };
}

export function nativeWorkflowExportAnswer() {
  const at = IMAGE_OBSERVED_AT_MS + 2 * MINUTE;
  return {
    schema_version: "veltrano.comfyui_workflow_export.v1",
    pack_id: "quality_sdxl_1024",
    label: "Premier rendu SDXL · 1024",
    filename: `veltrano-quality_sdxl_1024-${at}.json`,
    destination: "downloads/Veltrano/ComfyUI-Workflows",
    bytes_written: 7412,
    content_sha256: "c0ffee11c0ffee22c0ffee33c0ffee44c0ffee55c0ffee66c0ffee77c0ffee88",
    required_model_id: "sdxl_base",
    required_model_filename: "sd_xl_base_1.0.safetensors",
    core_nodes_only: true,
    model_download_started: false,
    workflow_executed: false,
    personal_data_included: false,
    absolute_path_exposed: false,
  };
}

// The four summaries the image panels hand to the report after a diagnosis,
// a probe, a render and the library's inventory, download and export.
export function imageReportSummaries() {
  return {
    readiness: imageReadinessSummary(nativeImageReadinessAnswer()),
    probe: imageRuntimeProbeSummary(nativeRuntimeProbeAnswer()),
    benchmark: imageBenchmarkRunSummary(nativeImageBenchmarkRunAnswer()),
    library: imageModelLibraryReportSnapshot({
      inventory: nativeModelInventoryAnswer(), download: nativeModelDownloadAnswer(), exportReceipt: nativeWorkflowExportAnswer(),
    }),
  };
}

// ---------------------------------------------------------------- other panels

// The usage pack of a profile for the recorded NVIDIA desktop, nothing installed.
export function usagePackFor(key, scan = nativeScan(IMAGE_OBSERVED_AT_MS)) {
  return usageProfilePack(key, { ctx: { scan, models: [], benchmark: null, benchmarkHistory: [] } });
}

// The install preflight of a model on the scanned machine with `freeGb`
// free, from what install_safety_preflight answers (src/ollama_runtime
// `to_json` of its result).
export function installPreflightSummaryFor(ref, freeGb, scan = nativeScan(IMAGE_OBSERVED_AT_MS)) {
  const probe = {
    schema: "veltrano.install_safety_preflight.v1", model: ref, runtime: "ollama", runtime_ready: true, model_already_installed: false,
    storage_free_gb: freeGb, storage_scope: "default_model_store", storage_source: "native_model_store_volume", storage_path_exposed: false,
    checked_at_ms: IMAGE_OBSERVED_AT_MS,
  };
  const decision = evaluateInstallSafetyPreflight(ref, probe, { scan, models: [], now: IMAGE_OBSERVED_AT_MS });
  return installSafetyPreflightSummary(decision, scan);
}

// What start_local_capability_bridge answers (src/local_capability_bridge
// `start_record`), as the page keeps it (the passport digest added, the
// token never kept), and the summary of the running bridge.
export function runningBridgeSummary({ port = 47821, expiresAtMs = IMAGE_OBSERVED_AT_MS + 15 * MINUTE, passportDigest = "d".repeat(64) } = {}) {
  const base = `http://127.0.0.1:${port}`;
  const answer = {
    schema: "veltrano.local_capability_bridge.v1", contract_version: "2026-07-27", running: true, base_url: base, mcp_url: `${base}/mcp`,
    mcp_protocol_version: "2025-11-25", mcp_server_version: "0.1.0",
    mcp_tools: [
      "veltrano_get_torvane_status", "veltrano_get_machine_profile", "veltrano_get_hardware_doctor", "veltrano_list_installed_models",
      "veltrano_get_model_recommendation", "veltrano_get_benchmark_proofs", "veltrano_get_capability_passport", "veltrano_get_corvessa_desk_handoff",
    ],
    expires_at_ms: expiresAtMs, ttl_seconds: 900, bind: "127.0.0.1", read_only: true, token_persisted: false,
    endpoints: ["/mcp", "/v1/health", "/v1/capabilities", "/v1/passport", "/v1/models", "/v1/corvessa-desk"],
    allowed_origins: ["http://localhost:<port>", "http://127.0.0.1:<port>"],
  };
  return localCapabilityBridgeSummaryOf({ ...answer, passport_digest: passportDigest, token_persisted: false }, { supported: true, running: true });
}

// A private test of the "code" pack on two installed models, each answer
// the benchmark answer of the fake runtime carrying the pack's answer
// (the first passes every check, the second fails them), assembled as the
// private test panel stores its run.
export async function privateWorkloadSummary() {
  const catalog = privateWorkloadCatalogDocument();
  const descriptor = privateWorkloadDescriptor(catalog, "code");
  const sha = (value) => sha256HexWith(globalThis.crypto.subtle, value);
  const outputs = [["qwen3:8b", privateWorkloadDemoAnswer("code", [])], ["qwen3:0.6b", "Je ne sais pas."]];
  const results = [];
  for (const [model, output] of outputs) {
    const answer = { ...nativeAnswer(), model, output_preview: output, output_text: output };
    const evaluation = evaluatePrivateWorkloadPack(output, catalog, descriptor.pack.key, descriptor.terms);
    results.push(privateWorkloadMeasuredResult({ model, runtime: "native", answer, evaluation, pack: descriptor.pack, digest: await sha(output), error: "" }));
  }
  const now = IMAGE_OBSERVED_AT_MS;
  const run = persistedPrivateWorkloadRun({
    schema: PRIVATE_WORKLOAD_RUN_SCHEMA, protocol: PRIVATE_WORKLOAD_PROTOCOL, catalog_version: String(catalog.version ?? ""),
    id: `private-workload-${now}`, created_at_ms: now, machine_key: nativeScan(now).machine_key, pack: descriptor.pack.key,
    custom: false, prompt_digest: await sha(descriptor.prompt), prompt_length: [...descriptor.prompt].length,
    required_term_count: descriptor.terms.length, model_count: results.length, results,
    winner: privateWorkloadWinner(results), confidence: privateWorkloadConfidence(results),
  });
  return { results, summary: privateWorkloadPackSummary(run) };
}
