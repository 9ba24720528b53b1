// Runtime and driver assessment of the scanned machine: which back end the
// local Ollama runtime should use, how well it is supported, whether the
// driver is too old, what a benchmark proved, how the model memory is to be
// read, and whether the official driver page is worth opening. Pure: the
// matrix, the runtime evidence and the model memory budget are passed in. It
// never downloads or installs a driver.
import {
  obj, text, isNumber, gpuProbe, gpuProbeIsUnknown, detectedGpuVendor, STARTER_TEST_MODEL,
} from "../machine/labels.js";
import { evidenceIsProven } from "../machine/evidence.js";
import { list } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

export const ASSESSMENT_SCHEMA = "veltrano.runtime_driver_intelligence.v1";

const LIMITATIONS = Object.freeze([
  "Une API signalée n'est pas une preuve d'exécution GPU.",
  "Le support framework ROCm Windows ne vaut pas automatiquement support stable Ollama.",
  "La mémoire unifiée reste distincte de la VRAM dédiée.",
  "Aucun pilote n'est téléchargé ou installé automatiquement dans Runtime & Driver Intelligence v1.",
]);

const DEFAULT_NOTE = "Compatibilité non déterminée : le benchmark local reste nécessaire.";

// Maps of the matrix; an array or anything else counts as empty.
/** @param {unknown} value @returns {JsonObject} */
function map(value) {
  return obj(value);
}

/** @param {JsonObject} container @param {unknown} key @returns {JsonObject | null} */
function own(container, key) {
  return key && Object.prototype.hasOwnProperty.call(container, key) ? obj(container[/** @type {string} */ (key)]) : null;
}

/** @param {unknown} scan @returns {"windows" | "linux" | "macos" | "unknown"} */
export function runtimeDriverOsKey(scan) {
  const s = obj(scan);
  const joined = `${text(s.os_name)} ${text(s.os_version)}`.toLowerCase();
  if (joined.includes("windows")) return "windows";
  if (joined.includes("linux") || joined.includes("ubuntu") || joined.includes("debian")) return "linux";
  if (joined.includes("mac") || joined.includes("darwin")) return "macos";
  return "unknown";
}

/** @param {unknown} scan @returns {string} */
export function runtimeDriverVendor(scan) {
  const detected = detectedGpuVendor(scan);
  if (detected) return detected;
  return gpuProbeIsUnknown(scan) ? "unknown" : "cpu";
}

/** @param {unknown} matrix @param {unknown} vendor */
function vendorEntry(matrix, vendor) {
  return own(map(obj(matrix).vendors), vendor);
}

/** @param {unknown} scan @param {unknown} vendor @param {unknown} matrix @returns {JsonObject | null} */
export function runtimeDriverFamily(scan, vendor, matrix) {
  const entry = vendorEntry(matrix, vendor);
  if (!entry) return null;
  const s = obj(scan);
  const haystack = `${text(s.gpu_name)} ${text(s.cpu_name)}`.toLowerCase();
  for (const family of list(entry.families)) {
    const fam = obj(family);
    if (list(fam.match_contains).some((needle) => typeof needle === "string" && needle && haystack.includes(needle))) return fam;
  }
  return null;
}

/** @param {unknown} matrix @param {string} id @returns {JsonObject | null} */
function resolveSource(matrix, id) {
  const found = own(map(obj(matrix).sources), id);
  return found ? { id, ...found } : null;
}

// The vendor's official driver page, or null.
/** @param {unknown} scan @param {unknown} matrix @param {string} [vendor] */
export function gpuDriverLink(scan, matrix, vendor = runtimeDriverVendor(scan)) {
  const entry = vendorEntry(matrix, vendor);
  if (!entry) return null;
  const sourceId = text(entry.official_driver_source_id);
  if (!sourceId) return null;
  const found = resolveSource(matrix, sourceId);
  if (!found || !text(found.url)) return null;
  const intel = vendor === "intel";
  return {
    label: intel ? "Pilote Intel officiel · vérifier OEM" : `Pilote ${text(entry.label) || vendor.toUpperCase()} officiel`,
    url: text(found.url),
    source_id: sourceId,
    checked_at: text(found.checked_at),
    automatic_install: false,
    explicit_consent_required: true,
    oem_warning: intel,
  };
}

/** @param {unknown} scan @returns {number | null} */
function vramOf(scan) {
  const s = obj(scan);
  if (isNumber(s.vram_gb)) return s.vram_gb;
  const probe = gpuProbe(s);
  return isNumber(probe.vram_gb) ? probe.vram_gb : null;
}

/** @param {unknown} scan @param {unknown} matrix @returns {boolean} */
export function runtimeDriverAccelerationExpected(scan, matrix) {
  if (gpuProbeIsUnknown(scan)) return false;
  const vendor = runtimeDriverVendor(scan);
  if (vendor === "nvidia" || vendor === "apple") return true;
  if (vendor === "amd") {
    const vram = vramOf(scan);
    return obj(scan).unified_memory === true || (vram !== null && vram > 0) || runtimeDriverFamily(scan, vendor, matrix) !== null;
  }
  if (vendor === "intel") return obj(runtimeDriverFamily(scan, vendor, matrix)).id === "arc";
  return false;
}

/** @param {unknown} value @returns {number | null} */
function firstInteger(value) {
  const match = /\d+/.exec(text(value));
  return match ? Number(match[0]) : null;
}

// Back end, tiers, note and driver status by vendor.
/** @param {unknown} scan @param {unknown} matrix @param {string} vendor @param {string} os @param {JsonObject | null} family */
function assessBackend(scan, matrix, vendor, os, family) {
  const entry = vendorEntry(matrix, vendor) || /** @type {JsonObject} */ ({});
  const probe = gpuProbe(scan);
  const result = {
    backend: text(entry.default_backend) || "cpu",
    tier: "",
    framework: "not_assessed",
    note: DEFAULT_NOTE,
    minimumMajor: /** @type {number | null} */ (null),
    driverStatus: text(probe.driver_version) ? "detected" : "unknown",
  };
  result.tier = result.backend === "cpu" ? "stable" : "unknown";
  const ollama = obj(entry.ollama);
  const fam = family || /** @type {JsonObject} */ ({});

  if (vendor === "nvidia") {
    const osEntry = own(ollama, os) || /** @type {JsonObject} */ ({});
    const windows = own(ollama, "windows") || /** @type {JsonObject} */ ({});
    const minimum = num0(osEntry.minimum_driver_major) || num0(windows.minimum_driver_major);
    result.minimumMajor = minimum > 0 ? minimum : null;
    result.tier = text(fam.support_tier) || text(osEntry.tier) || "stable";
    result.note = text(fam.note) || "CUDA est documenté par Ollama pour les GPU NVIDIA compatibles ; l'offload doit encore être mesuré.";
    const major = firstInteger(probe.driver_version);
    const publicMajor = major !== null && major > 0 && (text(probe.source) === "nvidia-smi" || major >= 100) ? major : null;
    if (publicMajor !== null && result.minimumMajor !== null && publicMajor < result.minimumMajor) result.driverStatus = "below_minimum";
  } else if (vendor === "amd") {
    const gpuName = (text(obj(scan).gpu_name) || text(probe.name)).toLowerCase();
    if (fam.id === "strix_halo") {
      if (os === "linux") {
        result.backend = text(fam.preferred_linux_backend) || "rocm";
        result.tier = text(fam.linux_ollama_tier) || "stable_on_listed_hardware";
      } else {
        result.backend = text(fam.preferred_windows_backend) || "vulkan";
        result.tier = text(fam.windows_ollama_tier) || "experimental";
        result.framework = text(fam.windows_framework_rocm_tier) || "not_assessed";
      }
      result.note = text(fam.note) || DEFAULT_NOTE;
    } else if (os === "windows" && list(entry.windows_stable_match_contains).some((n) => typeof n === "string" && n && gpuName.includes(n))) {
      result.backend = "rocm";
      result.tier = "stable_on_listed_hardware";
      result.note = "Cette famille apparaît dans la liste ROCm Windows stable d'Ollama ; le benchmark doit confirmer l'offload.";
    } else if (os === "linux" && text(probe.rocm_version)) {
      result.backend = "rocm";
      result.tier = "runtime_detected_hardware_unverified";
      result.note = "ROCm est détecté, mais la présence du runtime ne prouve ni la liste matérielle Ollama ni l'offload du modèle.";
    } else {
      result.backend = "vulkan";
      result.tier = "experimental";
      result.note = "Vulkan peut étendre le support AMD avec OLLAMA_VULKAN=1, mais ce backend reste expérimental dans Ollama.";
    }
  } else if (vendor === "intel") {
    result.backend = "vulkan";
    result.tier = "experimental";
    result.note = "Ollama classe Vulkan comme expérimental. Le pilote OEM peut être préférable au pilote générique Intel.";
  } else if (vendor === "apple") {
    result.backend = "metal";
    result.tier = "stable";
    result.note = "Metal est le backend stable Ollama sur Apple Silicon.";
  } else if (vendor === "cpu") {
    result.backend = "cpu";
    result.tier = "stable";
    result.note = "Le chemin CPU est valide ; aucune accélération GPU ne doit être inventée.";
  }
  return result;
}

/** @param {unknown} value @returns {number} */
function num0(value) {
  return isNumber(value) ? value : 0;
}

/** @param {string} backend @param {JsonObject} probe @returns {string} */
function apiValue(backend, probe) {
  if (backend === "cuda") return text(probe.cuda_version);
  if (backend === "rocm") return text(probe.rocm_version);
  if (backend === "vulkan") return text(probe.vulkan_version);
  if (backend === "metal") return "plateforme macOS";
  return "";
}

/** @param {string} vendor @param {string} os @param {JsonObject} probe */
function apiCapabilities(vendor, os, probe) {
  const cuda = text(probe.cuda_version);
  const rocm = text(probe.rocm_version);
  const vulkan = text(probe.vulkan_version);
  return {
    cuda: {
      status: cuda ? "reported_driver_max" : (vendor === "nvidia" ? "not_detected" : "not_applicable"),
      value: cuda,
      is_runtime_proof: false,
      ollama_backend: vendor === "nvidia",
    },
    rocm_hip: {
      status: rocm ? "runtime_reported" : (vendor === "amd" ? "not_detected" : "not_applicable"),
      value: rocm,
      is_runtime_proof: false,
      ollama_backend: vendor === "amd",
    },
    vulkan: {
      status: vulkan ? "loader_reported" : (vendor === "amd" || vendor === "intel" ? "not_detected" : "not_applicable"),
      value: vulkan,
      is_runtime_proof: false,
      ollama_backend: vendor === "amd" || vendor === "intel",
      ollama_support_tier: "experimental",
    },
    directml: {
      status: os === "windows" ? "not_probed" : "not_applicable",
      value: "",
      is_runtime_proof: false,
      ollama_backend: false,
      note: "DirectML n'est pas utilisé comme backend Ollama dans cette matrice.",
    },
    metal: {
      status: vendor === "apple" ? "platform_available" : "not_applicable",
      value: vendor === "apple" ? "macOS" : "",
      is_runtime_proof: false,
      ollama_backend: vendor === "apple",
    },
  };
}

/** @param {unknown} value @returns {string} */
function formatPercent(value) {
  return (isNumber(value) ? value : 0).toFixed(1);
}

/**
 * @param {{ vendor: string, assessed: ReturnType<typeof assessBackend>, evidence: JsonObject, accelerationExpected: boolean,
 *   backendLabel: string, backendEntry: JsonObject, apiText: string, probe: JsonObject }} facts
 * @returns {{ key: string, label: string, detail: string, tone: string }}
 */
function verdictFor({ vendor, assessed, evidence, accelerationExpected, backendLabel, backendEntry, apiText, probe }) {
  let verdict;
  if (vendor === "unknown") verdict = { key: "unknown", label: "GPU/runtime inconnus", detail: assessed.note, tone: "warn" };
  else if (vendor === "cpu") verdict = { key: "cpu_path", label: "Chemin CPU valide", detail: assessed.note, tone: "neutral" };
  else verdict = { key: "supported_unverified", label: "Support documenté · à mesurer", detail: assessed.note, tone: "neutral" };

  const status = text(evidence.status);
  const gpuUsed = status === "gpu-proven" || status === "hybrid-proven";
  const cpuFallback = status === "cpu-proven" || status === "cpu-fallback-only";

  if (gpuUsed) {
    return {
      key: status,
      label: status === "gpu-proven" ? "GPU réellement utilisé" : "CPU/GPU réellement utilisés",
      detail: `${formatPercent(evidence.gpu_offload_percent)} % du modèle observés en VRAM via Ollama /api/ps.`,
      tone: "ok",
    };
  }
  if (assessed.driverStatus === "below_minimum") {
    return {
      key: "driver_below_minimum",
      label: "Pilote NVIDIA trop ancien pour la règle Ollama",
      detail: `Pilote ${text(probe.driver_version)}; seuil documenté ${assessed.minimumMajor}+ pour cette matrice.`,
      tone: "bad",
    };
  }
  if (cpuFallback && accelerationExpected) {
    return assessed.tier === "experimental"
      ? { key: "cpu_fallback", label: "CPU observé · backend GPU expérimental", detail: `${assessed.note} Aucun défaut de pilote n'est affirmé sans autre preuve.`, tone: "warn" }
      : { key: "cpu_fallback", label: "CPU observé malgré un GPU compatible", detail: "Le modèle fonctionne, mais Ollama n'a pas alloué de VRAM lors de la mesure.", tone: "warn" };
  }
  if (assessed.tier === "legacy_supported") {
    return { key: "legacy_supported", label: "GPU legacy encore pris en charge", detail: assessed.note, tone: "warn" };
  }
  if (assessed.tier === "experimental") {
    return { key: "experimental_unverified", label: "Backend expérimental · à mesurer", detail: assessed.note, tone: "warn" };
  }
  if (apiText) {
    return {
      key: "api_reported_runtime_unverified",
      label: `${backendLabel} signalé · offload non prouvé`,
      detail: text(backendEntry.reported_signal_meaning) || assessed.note,
      tone: "neutral",
    };
  }
  return verdict;
}

/** @param {string} vendor */
function installationPlan(vendor) {
  return {
    mode: "manual_official_source",
    preflight: [
      "Noter la version actuelle et fermer les charges IA.",
      vendor === "intel"
        ? "Vérifier d'abord si le constructeur du PC fournit un pilote OEM personnalisé."
        : "Confirmer le modèle exact du GPU sur la page constructeur.",
      "Créer un point de restauration ou identifier la procédure de retour arrière du système.",
    ],
    verification: [
      "Télécharger uniquement depuis la source officielle.",
      "Vérifier l'éditeur de la signature du paquet ; utiliser le hash constructeur lorsqu'il est publié.",
      "Relancer le scan puis le même benchmark pour comparer avant/après.",
    ],
    rollback: "Restaurer le pilote précédent via le système ou le gestionnaire de paquets si stabilité ou performances régressent.",
    artifact_url: "",
    artifact_sha256: "",
    elevation_requested_by_veltrano: false,
  };
}

/** @param {unknown} scan @param {string} vendor @param {unknown} modelMemoryGb */
function memoryAssessment(scan, vendor, modelMemoryGb) {
  const s = obj(scan);
  const probe = gpuProbe(s);
  const unified = s.unified_memory === true;
  const measured = vramOf(s);
  const dedicated = unified || !(measured !== null && measured > 0) ? null : measured;
  const shared = unified ? (isNumber(s.ram_gb) ? s.ram_gb : null) : null;
  let model = "unknown";
  if (unified) model = "unified";
  else if (dedicated !== null) model = "dedicated";
  else if (vendor === "cpu") model = "none";
  const budget = unified ? (isNumber(modelMemoryGb) ? modelMemoryGb : null) : dedicated;
  let note = "Budget GPU non déterminé.";
  if (model === "unified") note = "La RAM partagée n'est pas déclarée comme VRAM dédiée ; seul un budget prudent de modèle est estimé.";
  else if (model === "dedicated") note = "VRAM dédiée issue du scan matériel.";
  return {
    model,
    dedicated_vram_gb: dedicated,
    shared_system_memory_gb: shared,
    estimated_model_budget_gb: budget,
    dedicated_vram_claimed_from_shared_memory: false,
    vram_confidence: text(probe.vram_confidence) || (dedicated !== null ? "scan_reported" : "unknown"),
    note,
  };
}

/** @param {string} model @returns {JsonObject} */
function untestedEvidence(model) {
  return {
    status: "untested", model, processor: "unknown", gpu_offload_percent: 0, source: "", runtime: "",
  };
}

// The assessment document. options: {matrix, evidence, model, modelMemoryGb, now (ms)}.
/**
 * @param {unknown} scan
 * @param {{ matrix?: unknown, evidence?: unknown, model?: unknown, modelMemoryGb?: unknown, now?: unknown }} [options]
 */
export function assessRuntimeDriver(scan, options = {}) {
  const matrix = obj(options.matrix);
  const s = obj(scan);
  const probe = gpuProbe(s);
  const model = text(options.model) || STARTER_TEST_MODEL;
  const evidence = options.evidence && typeof options.evidence === "object"
    ? /** @type {JsonObject} */ (options.evidence) : untestedEvidence(model);
  const os = runtimeDriverOsKey(s);
  const vendor = runtimeDriverVendor(s);
  const entry = vendorEntry(matrix, vendor);
  const family = runtimeDriverFamily(s, vendor, matrix);
  const assessed = assessBackend(s, matrix, vendor, os, family);
  const backendEntry = own(map(matrix.backends), assessed.backend) || /** @type {JsonObject} */ ({});
  const backendLabel = text(backendEntry.label) || assessed.backend.toUpperCase();
  const link = gpuDriverLink(s, matrix, vendor);
  const accelerationExpected = runtimeDriverAccelerationExpected(s, matrix);
  const apiText = apiValue(assessed.backend, probe);
  const verdict = verdictFor({ vendor, assessed, evidence, accelerationExpected, backendLabel, backendEntry, apiText, probe });

  const status = text(evidence.status);
  const cpuFallback = status === "cpu-proven" || status === "cpu-fallback-only";
  const remediationRecommended = Boolean(link) && accelerationExpected && (
    assessed.driverStatus === "below_minimum"
    || (!text(probe.driver_version) && assessed.backend !== "vulkan")
    || (cpuFallback && assessed.tier !== "experimental"));

  const wsl = obj(obj(s.runtimes).wsl);
  const wslInstalled = wsl.installed === true;

  const sourceIds = [
    ...list(backendEntry.source_ids),
    ...(family ? list(family.source_ids) : []),
    text(entry && entry.official_driver_source_id),
    text(entry && entry.oem_driver_warning_source_id),
    os === "windows" && wslInstalled ? "microsoft_wsl_gpu" : "",
  ];
  /** @type {Array<{ id: string, publisher: string, label: string, url: string, checked_at: string, scope: string }>} */
  const sources = [];
  for (const id of sourceIds) {
    if (typeof id !== "string" || !id || sources.some((found) => found.id === id)) continue;
    const found = resolveSource(matrix, id);
    if (!found) continue;
    sources.push({
      id, publisher: text(found.publisher), label: text(found.label), url: text(found.url),
      checked_at: text(found.checked_at), scope: text(found.scope),
    });
  }

  const now = isNumber(options.now) ? options.now : Date.now();
  return {
    schema: ASSESSMENT_SCHEMA,
    matrix_schema: text(matrix.schema),
    matrix_version: text(matrix.version),
    matrix_updated_at: text(matrix.updated_at),
    matrix_review_after: text(matrix.review_after),
    assessed_at: new Date(now).toISOString(),
    vendor,
    vendor_label: (entry && text(entry.label)) || (vendor === "unknown" ? "Inconnu" : vendor.toUpperCase()),
    family: family ? {
      id: text(family.id),
      label: text(family.label),
      support_tier: text(family.support_tier) || assessed.tier,
      compute_capability: text(family.compute_capability),
      cuda_toolkit_max: text(family.cuda_toolkit_max),
      last_driver_branch: text(family.last_driver_branch),
      memory_model: text(family.memory_model),
    } : null,
    os,
    backend: {
      recommended: assessed.backend,
      label: backendLabel,
      ollama_support_tier: assessed.tier,
      framework_support_tier: assessed.framework,
      opt_in_environment: text(backendEntry.opt_in_environment) || (assessed.backend === "vulkan" ? "OLLAMA_VULKAN=1" : ""),
    },
    driver: {
      status: assessed.driverStatus,
      version: text(probe.driver_version),
      date: text(probe.driver_date),
      provider: text(probe.driver_provider),
      kernel_driver: text(probe.kernel_driver),
      minimum_major: assessed.minimumMajor,
      official_url: link ? link.url : "",
      official_label: link ? link.label : "",
      automatic_install_supported: false,
      explicit_consent_required: true,
      silent_elevation: false,
      oem_warning: Boolean(link && link.oem_warning),
      installation_plan: installationPlan(vendor),
    },
    api_signal: {
      key: assessed.backend,
      label: backendLabel,
      status: apiText ? "reported" : "not_detected",
      value: apiText,
      is_runtime_proof: false,
      meaning: text(backendEntry.reported_signal_meaning) || "Signal de plateforme uniquement ; le benchmark reste nécessaire.",
    },
    api_capabilities: apiCapabilities(vendor, os, probe),
    actual_execution: {
      status,
      processor: text(evidence.processor) || "unknown",
      gpu_offload_percent: isNumber(evidence.gpu_offload_percent) ? evidence.gpu_offload_percent : 0,
      source: text(evidence.source),
      runtime: text(evidence.runtime),
      is_proven: evidenceIsProven(evidence),
    },
    memory: memoryAssessment(s, vendor, options.modelMemoryGb),
    wsl: {
      installed: wslInstalled,
      gpu_bridge: text(wsl.gpu_bridge) || "unknown",
      gpu_bridge_source: text(wsl.gpu_bridge_source),
      host_driver_required: os === "windows" && wslInstalled,
    },
    acceleration_expected: accelerationExpected,
    verdict,
    remediation: {
      recommended: remediationRecommended,
      kind: remediationRecommended ? "open_official_driver_page" : "none",
      reason: remediationRecommended ? verdict.detail : "Aucune mise à jour pilote n'est imposée sans preuve suffisante.",
      official_url: remediationRecommended ? link.url : "",
      requires_explicit_user_action: true,
      automatic_install_supported: false,
    },
    limitations: [...LIMITATIONS],
    sources,
  };
}
