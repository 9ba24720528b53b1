// @ts-check
// The capability passport ("Instantané IA"): a portable JSON document the
// page builds from the scan, the readiness report and the local proofs, with
// a SHA-256 over its canonical JSON that proves self-consistency only. Pure:
// every input comes in one `src` object (see passportSources in panel.js).
//
// src members (all optional): scan, report, release, history (newest first),
// benchmark, image {readiness, probe, benchmark, library}, doctor,
// gpuDiagnostic, runtimeReadiness, runtimeEvidence(model), autopilot,
// flightRecorder, twin, privateWorkload, installPreflight, recommendationRun,
// arenaRun, corvessa, usableRuntime, gpuLabel, modelLabel(model),
// websiteOrigin, nowMs.
import { canonicalJson } from "../core/canonical.js";
import { sha256HexWith } from "../core/digest.js";
import { obj, list, str as text, isNumber as finite } from "../core/values.js";
import { benchmarkProtocolV2 } from "../journey/rules.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/** @typedef {import("../types/passport").PassportInputs} PassportInputs */
/** @typedef {import("../types/passport").CapabilityPassport} CapabilityPassport */
/** @typedef {import("../types/passport").CapabilityPassportDocument} CapabilityPassportDocument */

export const PASSPORT_SCHEMA = "veltrano.ai_capability_passport.v1";
export const PASSPORT_VERSION = "1.6.0";
export const PASSPORT_SCAN_REQUIRED = "Scan requis avant création de l'instantané";
export const PASSPORT_REREAD_FAILED = "l'empreinte générée n'a pas pu être relue";
export const STARTER_MODEL = "qwen3:0.6b";

export const BRIDGE_TOOLS = Object.freeze([
  "veltrano_get_torvane_status", "veltrano_get_machine_profile", "veltrano_get_hardware_doctor",
  "veltrano_list_installed_models", "veltrano_get_model_recommendation", "veltrano_get_benchmark_proofs",
  "veltrano_get_capability_passport", "veltrano_get_corvessa_desk_handoff",
]);
export const BRIDGE_RESOURCES = Object.freeze([
  "veltrano://passport/current", "veltrano://models/installed", "veltrano://recommendation/current", "veltrano://corvessa-desk/handoff",
]);

export function localCapabilityBridgePolicy() {
  return {
    schema: "veltrano.local_capability_bridge.v1",
    contract_version: "2026-07-27",
    enabled_by_default: false,
    bind: "127.0.0.1",
    read_only: true,
    authentication: "ephemeral_bearer_token",
    ttl_seconds: 900,
    max_ttl_seconds: 1800,
    token_persisted: false,
    mcp: {
      server_version: "0.1.0",
      protocol_version: "2025-11-25",
      transport: "streamable_http",
      path: "/mcp",
      read_only: true,
      actions_exposed: false,
      tools: [...BRIDGE_TOOLS],
      resources: [...BRIDGE_RESOURCES],
    },
    allowed_origins: ["http://localhost:<port>", "http://127.0.0.1:<port>"],
    endpoints: ["/mcp", "/v1/health", "/v1/capabilities", "/v1/passport", "/v1/models", "/v1/corvessa-desk"],
  };
}

export const PASSPORT_LIMITATIONS = Object.freeze([
  "Le diagnostic reflète les signaux relevés au moment du scan et du benchmark ; il ne certifie pas la stabilité sous charge prolongée.",
  "La fréquence et le nombre de canaux de la mémoire peuvent être estimés.",
  "La preuve de déchargement GPU dépend de la disponibilité de /api/ps du runtime juste après le benchmark.",
  "Model Autopilot compare des réglages d'exécution d'un même modèle ; il ne mesure aucune nouvelle quantification et n'améliore pas les poids.",
  "Flight Recorder compare des mesures locales à une référence explicite ; les causes qu'il propose restent des hypothèses.",
  "Upgrade Digital Twin simule : alimentation, connecteurs, dimensions, emplacements et QVL doivent être vérifiés physiquement avant tout achat.",
  "Les tests privés comparent les réponses avec des critères déterministes bornés ; les prompts et réponses bruts ne sont pas inclus.",
  "Install Safety Preflight estime le budget du modèle et mesure le volume Ollama sans exporter son chemin ; il ne prédit ni la vitesse ni le déchargement.",
  "Le diagnostic IA Image choisit un parcours ComfyUI, n'installe rien et ne remplace pas un premier rendu mesuré.",
  "La sonde ComfyUI interroge seulement GET /system_stats sur 127.0.0.1 après un clic ; elle ne lit ni workflows, ni modèles, ni historique, ni images, ni fichiers personnels.",
  "Un runtime ComfyUI observé n'atteste ni son installation, ni sa provenance, ni sa stabilité, et aucune performance d'image n'est mesurée.",
  "La bibliothèque d'images limite les installations à un catalogue épinglé ; chaque modèle garde sa propre licence et les indications de VRAM ne garantissent ni vitesse ni qualité.",
  "Les workflows d'image sont des graphes ComfyUI Core exportés sans exécution.",
  "Benchmark Protocol v2 relie modèle, empreinte du prompt, runtime, version d'Ollama, réglages et métriques ; son checksum prouve la cohérence, jamais l'identité.",
  "Bottleneck Explainer sépare faits, hypothèses et inconnues ; ses conseils d'achat restent conditionnels.",
  "La carte de preuve locale n'est ni une attestation matérielle ni une identité vérifiée ; l'éligibilité publique exige encore les contrôles du serveur.",
  "Le serveur MCP local est désactivé par défaut, lié à 127.0.0.1, limité dans le temps et strictement en lecture seule ; son jeton éphémère n'est pas dans l'instantané.",
  "Le checksum SHA-256 est produit dans la WebView et relu par le côté natif à l'ouverture du serveur MCP ; il prouve seulement la cohérence du JSON reçu, jamais sa provenance.",
  "L'instantané n'est signé par aucune clé native ou du système, n'est pas une attestation matérielle et ne prouve l'identité ni du PC ni de son propriétaire.",
  "Cet instantané ne constitue pas une validation de stratégie financière ni un résultat de backtest.",
]);

export const INTEGRITY_STATEMENT = "Checksum de cohérence locale produit dans la WebView : aucune signature, attestation OS, provenance matérielle ou identité vérifiée.";

/**
 * @template T
 * @param {T} value
 * @returns {Exclude<T, undefined> | null}
 */
const orNull = (value) => (value === undefined ? null : /** @type {Exclude<T, undefined>} */ (value));
/** @param {unknown} value */
const present = (value) => value !== undefined && value !== null;

// Empty text, null and non-numbers give null.
/** @param {unknown} value @returns {number | null} */
function machineNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

/** @param {unknown} scan */
const installedModels = (scan) => list(obj(scan).installed_models);

/** @param {unknown} model */
function defaultModelLabel(model) {
  const m = obj(model);
  const name = text(m.model_name) || text(m.name);
  const tag = text(m.model_tag);
  return tag && name && !name.includes(":") ? `${name}:${tag}` : name;
}

/** @param {unknown} scan @param {string} key */
const runtimeInstalled = (scan, key) => obj(obj(obj(scan).runtimes)[key]).installed === true;

// ---------------------------------------------------------------- report

// The report members the passport copies; the image blocks always come from
// the image panels' own summaries (the report embeds the same ones).
/**
 * @param {PassportInputs} src
 * @returns {JsonObject}
 */
export function passportReport(src) {
  /** @type {JsonObject} */
  const report = { ...obj(src.report) };
  const image = obj(src.image);
  report.image_readiness = orNull(image.readiness);
  report.image_runtime_probe = orNull(image.probe);
  report.image_benchmark = orNull(image.benchmark);
  report.image_model_library = orNull(image.library);
  if (!present(report.runtime_readiness) && present(src.runtimeReadiness)) report.runtime_readiness = src.runtimeReadiness;
  if (!present(report.hardware_doctor) && present(src.doctor)) report.hardware_doctor = src.doctor;
  if (!present(report.gpu_diagnostic) && present(src.gpuDiagnostic)) report.gpu_diagnostic = src.gpuDiagnostic;
  const fallbacks = {
    model_autopilot: src.autopilot,
    flight_recorder: src.flightRecorder,
    upgrade_digital_twin: src.twin,
    private_workload_pack: src.privateWorkload,
    install_safety_preflight: src.installPreflight,
  };
  for (const [key, value] of Object.entries(fallbacks)) {
    if (!present(report[key]) && present(value)) report[key] = value;
  }
  return report;
}

// ---------------------------------------------------------------- members

/** @param {unknown} history */
export function benchmarkProofs(history) {
  return list(history).filter((entry) => obj(entry).success === true).slice(0, 12).map((entry) => {
    const e = obj(entry);
    return {
      model: text(e.model),
      measured_at_ms: finite(e.created_at_ms) ? e.created_at_ms : 0,
      execution_mode: text(e.execution_mode) || "auto",
      measurement_source: text(e.measurement_source) || "legacy_history",
      tokens_per_second: finite(e.estimated_tokens_per_second) ? e.estimated_tokens_per_second : 0,
      elapsed_ms: finite(e.elapsed_ms) ? e.elapsed_ms : 0,
      runtime_processor: text(e.runtime_processor) || "unknown",
      gpu_offload_percent: finite(e.runtime_gpu_offload_percent) ? e.runtime_gpu_offload_percent : 0,
      runtime_evidence_source: text(e.runtime_evidence_source),
      autopilot_profile: text(e.autopilot_active_profile) || text(e.autopilot_profile),
      tuning: orNull(e.tuning),
      protocol: benchmarkProtocolV2(e),
      bottleneck: orNull(e.bottleneck_explainer),
      decision: orNull(e.measured_decision_v1),
      proof_card: orNull(e.proof_card_v1),
    };
  });
}

/** @param {unknown} engine */
function engineHasWinner(engine) {
  const winner = obj(engine).winner;
  return Boolean(winner && (typeof winner === "string" ? winner : Object.keys(obj(winner)).length));
}

/** @param {PassportInputs} src @param {JsonObject} report */
export function passportCapabilities(src, report) {
  const scan = obj(src.scan);
  const wsl = obj(obj(scan.runtimes).wsl);
  const evidenceStatus = text(obj(obj(report.runtime_readiness).evidence).status);
  const doctor = obj(report.hardware_doctor);
  // The doctor snapshot keeps its runtime driver assessment under `runtime`.
  const driver = obj(obj(doctor.runtime).driver_intelligence);
  const autopilot = /** @type {Partial<import("../types/documents").AutopilotSnapshot>} */ (obj(report.model_autopilot));
  const flight = obj(report.flight_recorder);
  const library = obj(report.image_model_library);
  const usable = src.usableRuntime === true;
  return {
    scan_hardware: true,
    detect_windows_ollama: runtimeInstalled(scan, "ollama"),
    detect_wsl: runtimeInstalled(scan, "wsl"),
    detect_wsl_ollama: runtimeInstalled(scan, "ollama_wsl") || wsl.ollama_ready === true,
    manage_ollama_models: usable,
    run_local_benchmark: usable,
    run_local_dialogue: usable,
    gpu_allocation_proven: evidenceStatus === "gpu-proven" || evidenceStatus === "hybrid-proven",
    hardware_doctor_v2: doctor.schema === "veltrano.hardware_doctor.v2",
    runtime_driver_intelligence_v1: driver.schema === "veltrano.runtime_driver_intelligence.v1",
    recommendation_engine_v2: engineHasWinner(report.recommendation_engine),
    model_autopilot_v1: Boolean(autopilot.active || autopilot.recommended),
    flight_recorder_v1: Boolean(flight.reference || flight.reference_id),
    upgrade_digital_twin_v1: present(report.upgrade_digital_twin),
    private_workload_packs_v1: true,
    local_capability_bridge_v1: true,
    local_mcp_read_only_v0_1: true,
    install_safety_preflight_v1: true,
    image_readiness_v1: obj(report.image_readiness).schema_version === "veltrano.image_readiness.v1",
    comfyui_runtime_probe_v1: obj(report.image_runtime_probe).schema_version === "veltrano.comfyui_runtime_probe.v1",
    comfyui_image_benchmark_v1: obj(report.image_benchmark).schema_version === "veltrano.comfyui_image_benchmark_run.v1",
    comfyui_model_library_v1: library.schema_version === "veltrano.comfyui_model_library_report.v1",
    comfyui_workflow_packs_v1: list(library.workflow_pack_ids).length > 0,
    benchmark_protocol_v2: benchmarkProtocolV2(report.benchmark) !== null,
    bottleneck_explainer_v1: obj(report.bottleneck_explainer).schema === "veltrano.bottleneck_explainer.v1",
    measured_decision_v1: obj(report.measured_decision).schema === "veltrano.measured_decision.v1",
    proof_card_v1: present(report.proof_card),
    local_arena: present(report.arena),
    corvessa_desk_profile_export: true,
  };
}

// The 21 privacy flags; an image flag is true when its block is absent.
/** @param {JsonObject} report */
export function passportPrivacy(report) {
  const readiness = report.image_readiness ? obj(obj(report.image_readiness).evidence) : null;
  const probe = report.image_runtime_probe ? obj(obj(report.image_runtime_probe).evidence) : null;
  const bench = report.image_benchmark ? obj(obj(report.image_benchmark).evidence) : null;
  const library = report.image_model_library ? obj(report.image_model_library) : null;
  const inventory = library && library.inventory ? obj(library.inventory) : null;
  const download = library && library.active_or_last_download ? obj(library.active_or_last_download) : null;
  /** @param {JsonObject | null} block @param {string} flag */
  const not = (block, flag) => (block ? block[flag] !== true : true);
  return {
    local_generation: true,
    excludes_account_tokens: true,
    excludes_prompt_and_model_outputs: true,
    excludes_private_workload_prompts: true,
    excludes_private_workload_outputs: true,
    excludes_personal_files: true,
    excludes_ollama_storage_path: true,
    image_readiness_excludes_raw_files: not(readiness, "raw_files_scanned"),
    image_readiness_excludes_model_downloads: not(readiness, "model_download_started"),
    image_runtime_probe_excludes_argv: probe ? probe.argv_discarded === true : true,
    image_runtime_probe_excludes_workflows: not(probe, "workflow_read"),
    image_runtime_probe_excludes_models_and_history: probe ? probe.model_list_read !== true && probe.history_read !== true : true,
    image_runtime_probe_excludes_personal_files: not(probe, "personal_files_read"),
    image_benchmark_excludes_image_bytes: not(bench, "image_bytes_read_by_veltrano"),
    image_benchmark_excludes_other_history: not(bench, "other_history_read"),
    image_benchmark_excludes_cloud_and_credentials: bench ? bench.cloud_api_used !== true && bench.credentials_sent !== true : true,
    image_model_library_excludes_custom_filenames: inventory ? inventory.custom_filenames_included !== true : true,
    image_model_library_excludes_paths_and_credentials: !(
      (inventory && inventory.absolute_path_included === true)
      || (download && (download.absolute_path_included === true || download.credentials_included === true))),
    proof_card_excludes_machine_key: true,
    proof_card_excludes_raw_prompt_and_output: true,
    machine_key_is_local_pseudonymous_identifier: true,
  };
}

/** @param {PassportInputs} src @param {JsonObject} report */
function runtimeReadinessMember(src, report) {
  const readiness = { ...obj(report.runtime_readiness) };
  const model = text(report.test_model) || STARTER_MODEL;
  const evidence = typeof src.runtimeEvidence === "function" ? src.runtimeEvidence(model) : undefined;
  readiness.evidence = evidence === undefined ? orNull(readiness.evidence) : evidence;
  return readiness;
}

// The document without its integrity block. Throws without a scan.
/** @param {PassportInputs} src */
export function capabilityPassportDocumentFrom(src) {
  if (!src.scan) throw PASSPORT_SCAN_REQUIRED;
  const scan = obj(src.scan);
  const report = passportReport(src);
  const release = obj(src.release);
  const memory = obj(obj(scan.raw_scan).memory_probe);
  const gpu = obj(obj(scan.raw_scan).gpu_probe);
  const modelLabel = typeof src.modelLabel === "function" ? src.modelLabel : defaultModelLabel;
  const corvessa = obj(src.corvessa);
  const origin = text(src.websiteOrigin);
  const upgrades = list(report.upgrades);
  const ramKnown = machineNumber(scan.ram_gb) !== null;
  const vramKnown = machineNumber(scan.vram_gb) !== null;
  return {
    schema: PASSPORT_SCHEMA,
    document_kind: "capability_snapshot",
    passport_version: PASSPORT_VERSION,
    generated_at: new Date(finite(src.nowMs) ? src.nowMs : Date.now()).toISOString(),
    source_revision: capabilityPassportSourceRevisionFrom(src),
    issuer: { name: "Veltrano Local Torvane", url: `${origin}/telecharger-scanner-ia-local`, role: "local_ai_capability_assessment" },
    binding: {
      machine_key: text(scan.machine_key),
      app_version: text(release.app_version) || "0.1.1",
      build_id: text(release.build_id) || "unknown-build",
      source_commit: text(release.source_commit),
      os: [text(scan.os_name), text(scan.os_version)].filter(Boolean).join(" "),
    },
    machine: {
      cpu: text(scan.cpu_name) || "non détecté",
      cpu_cores: machineNumber(scan.cpu_cores),
      ram_gb: machineNumber(scan.ram_gb),
      vram_gb: machineNumber(scan.vram_gb),
      storage_free_gb: machineNumber(scan.storage_free_gb),
      gpu: text(src.gpuLabel) || text(scan.gpu_name),
      gpu_vendor: text(scan.gpu_vendor),
      unified_memory: scan.unified_memory === true,
    },
    machine_provenance: {
      ram_gb: ramKnown ? text(memory.source) || "scan" : "not_detected",
      vram_gb: vramKnown ? text(gpu.source) || "scan" : "not_detected",
      storage_free_gb: machineNumber(scan.storage_free_gb) === null ? "not_detected" : "scan",
    },
    hardware_doctor: report.hardware_doctor,
    gpu_diagnostic: present(report.gpu_diagnostic) ? report.gpu_diagnostic : null,
    runtime_readiness: runtimeReadinessMember(src, report),
    capabilities: passportCapabilities(src, report),
    installed_models: installedModels(scan).map((model) => {
      const m = obj(model);
      return {
        ref: modelLabel(m),
        size_gb: finite(m.size_gb) ? m.size_gb : null,
        runtime: text(m.source) || text(m.runtime) || "ollama",
      };
    }),
    benchmark_proofs: benchmarkProofs(src.history),
    recommendation: {
      usage_profile: report.usage_profile,
      recommended_model: report.recommended_model,
      engine: report.recommendation_engine,
      upgrade: upgrades.length ? upgrades[0] : null,
    },
    model_autopilot: report.model_autopilot,
    bottleneck_explainer: report.bottleneck_explainer,
    measured_decision: report.measured_decision,
    proof_card: report.proof_card,
    flight_recorder: report.flight_recorder,
    upgrade_digital_twin: report.upgrade_digital_twin,
    private_workload_pack: report.private_workload_pack,
    install_safety_preflight: report.install_safety_preflight,
    image_readiness: report.image_readiness,
    image_runtime_probe: report.image_runtime_probe,
    image_benchmark: report.image_benchmark,
    image_model_library: report.image_model_library,
    arena: report.arena,
    corvessa_desk_handoff: {
      schema: corvessa.schema,
      status: corvessa.status,
      recommended_model: corvessa.recommended_model,
      recommended_roles: corvessa.recommended_roles,
      boundary: corvessa.separation_rules,
    },
    interoperability: {
      local_capability_bridge: localCapabilityBridgePolicy(),
      default_state: "disabled",
      consent_required: true,
      snapshot_only: true,
      mutating_commands_exposed: false,
    },
    privacy: passportPrivacy(report),
    assurance: {
      level: "self_consistency_only",
      producer_layer: "desktop_webview",
      digest_generated_by: "web_crypto_sha256",
      native_rederived: false,
      os_key_attested: false,
      machine_identity_proven: false,
      owner_identity_proven: false,
      provenance_verified: false,
      portable_unsigned_json: true,
    },
    limitations: [...PASSPORT_LIMITATIONS],
  };
}

// The document goes through JSON first, as it will when it is copied, served
// or downloaded: members whose value is undefined disappear.
/**
 * @param {PassportInputs} src
 * @param {Parameters<typeof sha256HexWith>[0]} subtle
 * @returns {Promise<CapabilityPassport>}
 */
export async function buildCapabilityPassportFrom(src, subtle) {
  const document = /** @type {CapabilityPassportDocument} */ (JSON.parse(JSON.stringify(capabilityPassportDocumentFrom(src))));
  const digest = await sha256HexWith(subtle, canonicalJson(document));
  /** @type {import("../types/passport").PassportIntegrity} */
  const integrity = {
    algorithm: "SHA-256",
    canonicalization: "recursive-key-sort-json-v1",
    scope: "canonical_document_without_integrity",
    digest,
    identity_signature: false,
    verification_semantics: "coherence_not_provenance",
    statement: INTEGRITY_STATEMENT,
  };
  return Object.assign(document, { integrity });
}

/**
 * @param {unknown} passport
 * @param {Parameters<typeof sha256HexWith>[0]} subtle
 * @returns {Promise<boolean>}
 */
export async function verifyCapabilityPassportIntegrity(passport, subtle) {
  const digest = obj(obj(passport).integrity).digest;
  if (typeof digest !== "string" || !digest) return false;
  /** @type {JsonObject} */
  const copy = JSON.parse(JSON.stringify(passport));
  delete copy.integrity;
  return (await sha256HexWith(subtle, canonicalJson(copy))) === digest;
}

// ---------------------------------------------------------------- revision

// The revision is recomputed on every render of the panels that read the
// passport: the canonical text of an object is kept per object, so unchanged
// documents (the same objects) are not serialised again. Nothing here
// mutates the documents it is given.
/** @type {WeakMap<object, string>} */
const canonicalMemo = new WeakMap();
/** @param {unknown} value @returns {string} */
function canonicalOf(value) {
  if (!value || typeof value !== "object") return canonicalJson(value);
  let text = canonicalMemo.get(value);
  if (text === undefined) {
    text = canonicalJson(value);
    canonicalMemo.set(value, text);
  }
  return text;
}

/** @param {unknown} value */
const canonicalOrEmpty = (value) => (present(value) ? canonicalOf(value) : "{}");

/** @type {WeakMap<object, string>} */
const probesMemo = new WeakMap();
/** @param {JsonObject | null} scan @returns {string} */
function scanProbesText(scan) {
  if (!scan) return canonicalJson({ gpu: {}, memory: {}, motherboard: {}, runtimes: {} });
  let text = probesMemo.get(scan);
  if (text === undefined) {
    const raw = obj(scan.raw_scan);
    text = canonicalJson({ gpu: obj(raw.gpu_probe), memory: obj(raw.memory_probe), motherboard: obj(raw.motherboard_probe), runtimes: obj(scan.runtimes) });
    probesMemo.set(scan, text);
  }
  return text;
}
/** @param {unknown} run */
const runMark = (run) => {
  const r = obj(run);
  if (present(r.created_at_ms) && r.created_at_ms !== "") return r.created_at_ms;
  return present(r.id) ? r.id : "";
};

/** @param {PassportInputs} src @returns {string} */
export function capabilityPassportSourceRevisionFrom(src) {
  const scan = src.scan ? obj(src.scan) : null;
  const release = obj(src.release);
  const history = list(src.history);
  const newest = history.length ? obj(history[0]) : (src.benchmark ? obj(src.benchmark) : null);
  const image = obj(src.image);
  const modelLabel = typeof src.modelLabel === "function" ? src.modelLabel : defaultModelLabel;
  const values = [
    scan ? text(scan.machine_key) || "unscanned" : "unscanned",
    release.app_version,
    release.build_id,
    newest && present(newest.created_at_ms) ? newest.created_at_ms : 0,
    newest ? newest.model : "",
    canonicalOrEmpty(newest && benchmarkProtocolV2(newest)),
    canonicalOrEmpty(newest && newest.bottleneck_explainer),
    canonicalOrEmpty(newest && newest.measured_decision_v1),
    canonicalOrEmpty(src.autopilot),
    canonicalOrEmpty(src.flightRecorder),
    canonicalOrEmpty(src.twin),
    canonicalOrEmpty(src.privateWorkload),
    canonicalOrEmpty(src.installPreflight),
    canonicalOrEmpty(image.readiness),
    canonicalOrEmpty(image.probe),
    canonicalOrEmpty(image.benchmark),
    canonicalOrEmpty(image.library),
    runMark(src.recommendationRun),
    runMark(src.arenaRun),
    installedModels(scan).map((model) => modelLabel(obj(model))).sort().join(","),
    scanProbesText(scan),
  ];
  return values.map((value) => (value === null || value === undefined ? "" : String(value))).join("|");
}

/** @param {unknown} passport @param {PassportInputs} src @returns {boolean} */
export function capabilityPassportIsCurrentFor(passport, src) {
  const p = obj(passport);
  if (!passport || p.schema !== PASSPORT_SCHEMA) return false;
  const machineKey = src.scan ? text(obj(src.scan).machine_key) : "";
  return p.source_revision === capabilityPassportSourceRevisionFrom(src) && obj(p.binding).machine_key === machineKey;
}

// ---------------------------------------------------------------- summary and Markdown

/** @param {unknown} passport */
export function capabilityPassportSummaryOf(passport) {
  const p = obj(passport);
  const binding = obj(p.binding);
  const integrity = obj(p.integrity);
  /** @param {unknown} block @returns {string} */
  const statusOf = (block) => {
    const status = obj(block).status;
    return typeof status === "string" ? status : "not_run";
  };
  const doctorScore = obj(p.hardware_doctor).score;
  return {
    schema: p.schema,
    document_kind: p.document_kind,
    passport_version: p.passport_version,
    generated_at: p.generated_at,
    machine_key: binding.machine_key,
    app_version: binding.app_version,
    build_id: binding.build_id,
    doctor_score: finite(doctorScore) ? doctorScore : null,
    runtime_status: text(obj(p.runtime_readiness).key) || "untested",
    upgrade_digital_twin_decision: text(obj(obj(p.upgrade_digital_twin).decision).key) || "not_simulated",
    install_safety_preflight_verdict: text(obj(p.install_safety_preflight).verdict) || "not_run",
    image_readiness_status: statusOf(p.image_readiness),
    image_runtime_status: statusOf(p.image_runtime_probe),
    image_benchmark_status: statusOf(p.image_benchmark),
    digest_algorithm: text(integrity.algorithm),
    digest: text(integrity.digest),
    identity_signature: false,
    assurance_level: text(obj(p.assurance).level) || "unknown",
    coherence_verified: true,
    provenance_verified: false,
  };
}

/**
 * @param {unknown} passport
 * @param {{ current?: boolean, durationLabel?: (ms: unknown) => string }} [options]
 * @returns {string}
 */
export function capabilityPassportMarkdownOf(passport, { current = false, durationLabel = (ms) => `${ms} ms` } = {}) {
  const heading = "## Instantané de capacités IA";
  if (!passport || !current) return `${heading}\n\n- Non généré ou à régénérer après les dernières mesures.`;
  const p = obj(passport);
  const score = obj(p.hardware_doctor).score;
  const bench = obj(p.image_benchmark);
  const readiness = obj(p.image_readiness);
  let image = "diagnostic non lancé";
  if (obj(bench.metrics).performance_measured === true) {
    image = `${text(obj(bench.checkpoint).label)} · ${durationLabel(obj(bench.metrics).total_elapsed_ms)} mesuré · qualité non notée`;
  } else if (p.image_readiness) {
    image = `${text(readiness.headline)} · rendu non mesuré`;
  }
  const twinDecision = obj(obj(p.upgrade_digital_twin).decision);
  return [
    heading,
    "",
    `- Schéma: ${p.schema}`,
    `- Généré: ${p.generated_at}`,
    `- Doctor: ${finite(score) ? score : "?"}/100`,
    `- Runtime: ${text(obj(p.runtime_readiness).key) || "untested"}`,
    `- IA Image: ${image}`,
    `- Build: ${obj(p.binding).build_id}`,
    `- SHA-256: ${obj(p.integrity).digest}`,
    `- Upgrade Digital Twin: ${text(twinDecision.label) || "aucun scénario"}`,
    "- Niveau d'assurance: cohérence du JSON uniquement.",
    "- Provenance non vérifiée : aucune signature native ou OS, aucune attestation matérielle.",
  ].join("\n");
}

/** @param {unknown} passport */
export function capabilityPassportFileName(passport) {
  const key = text(obj(obj(passport).binding).machine_key);
  return `veltrano-ai-capability-snapshot-${key || "local"}.json`;
}
