// Shared hardware labels of the machine panel, read by the doctor, the driver
// assessment, the verdict and the reports. Pure: every function takes the scan
// (a MachineScan, any field of which may be absent or null).

import { obj, trimmedText as text, isNumber, num } from "../core/values.js";

export const STARTER_TEST_MODEL = "qwen3:0.6b";

export { obj, text, isNumber, num };

/** @param {unknown} scan */
export function gpuProbe(scan) {
  return obj(obj(obj(scan).raw_scan).gpu_probe);
}

/** @param {unknown} scan */
export function memoryProbe(scan) {
  return obj(obj(obj(scan).raw_scan).memory_probe);
}

/** @param {unknown} scan */
export function motherboardProbe(scan) {
  return obj(obj(obj(scan).raw_scan).motherboard_probe);
}

/** @param {unknown} scan */
function probeSourceLower(scan) {
  return text(gpuProbe(scan).source).toLowerCase();
}

// No GPU name, no VRAM value and a probe that found nothing: the GPU is
// undetermined, which never means the machine is CPU-only.
/** @param {unknown} scan */
export function gpuProbeIsUnknown(scan) {
  const s = obj(scan);
  const source = probeSourceLower(s);
  return !text(s.gpu_name) && !isNumber(s.vram_gb) && (source === "" || source === "not_detected" || source === "none");
}

/** @param {unknown} scan */
export function gpuDisplayLabel(scan) {
  const s = obj(scan);
  const name = text(s.gpu_name);
  if (name) return name;
  if (s.vram_gb === 0 && text(s.gpu_category).toLowerCase() === "cpu-only") return "Aucun GPU dédié déclaré";
  return "GPU non déterminé";
}

/** @param {unknown} scan */
export function gpuConfidenceLabel(scan) {
  const probe = gpuProbe(scan);
  const source = probeSourceLower(scan);
  if (!source) return "Source GPU inconnue";
  if (source === "nvidia-smi") return "GPU NVIDIA mesuré par nvidia-smi";
  if (source.includes("videocontroller")) {
    return text(probe.vram_confidence) === "unknown_win32_32bit_limit"
      ? "GPU détecté par Windows, VRAM inconnue (limite Win32 32 bits)"
      : "GPU détecté par Windows, VRAM estimée";
  }
  if (source.startsWith("lspci")) return "GPU détecté par Linux, VRAM à confirmer";
  if (source === "system_profiler") {
    return obj(scan).unified_memory === true
      ? "Mémoire unifiée détectée, VRAM dédiée non applicable"
      : "GPU macOS détecté, mémoire à confirmer";
  }
  if (source === "not_detected" || source === "none") return "Détection GPU non concluante, état CPU/GPU inconnu";
  return `Source ${source}, à confirmer par benchmark`;
}

/** @param {unknown} scan */
export function vramConfidenceSuffix(scan) {
  const source = probeSourceLower(scan);
  if (source === "nvidia-smi") return "mesurés";
  if (obj(scan).unified_memory === true) return "mémoire unifiée";
  if (text(gpuProbe(scan).vram_confidence) === "unknown_win32_32bit_limit") return "non mesurés (limite Win32)";
  if (source.includes("videocontroller")) return "estimés";
  if (source === "not_detected" || source === "none") return "non mesurés";
  return "à confirmer";
}

const CHANNEL_LABELS = Object.freeze({
  multiple_modules_detected: "canal inconnu · plusieurs modules",
  single_module_detected: "canal inconnu · un module",
  dual_channel_estimated: "dual estimé historique · non confirmé",
  multi_channel_estimated: "multi estimé historique · non confirmé",
  single_channel_estimated: "single estimé historique · non confirmé",
});

/** @param {unknown} code */
export function memoryChannelLabel(code) {
  const key = text(code);
  return Object.prototype.hasOwnProperty.call(CHANNEL_LABELS, key) ? CHANNEL_LABELS[/** @type {keyof typeof CHANNEL_LABELS} */ (key)] : "canal inconnu";
}

const MEMORY_CONFIDENCE_LABELS = Object.freeze({
  estimated_from_populated_modules: "Canal/fréquence estimés depuis les barrettes détectées",
  module_layout_only: "Barrettes et fréquence détectées, mode canal non confirmé",
  capacity_only: "Capacité RAM seule, canal et fréquence non confirmés",
});

/** @param {unknown} code */
export function memoryConfidenceLabel(code) {
  const key = text(code);
  if (!key) return "Confiance mémoire inconnue";
  if (Object.prototype.hasOwnProperty.call(MEMORY_CONFIDENCE_LABELS, key)) return MEMORY_CONFIDENCE_LABELS[/** @type {keyof typeof MEMORY_CONFIDENCE_LABELS} */ (key)];
  return key.replace(/_/g, " ");
}

// "nvidia", "amd", "intel", "apple" or "" when the vendor is not recognised.
/** @param {unknown} scan */
export function detectedGpuVendor(scan) {
  const s = obj(scan);
  const probe = gpuProbe(s);
  const vendor = (text(probe.vendor) || text(s.gpu_vendor)).toLowerCase();
  const name = (text(probe.name) || text(s.gpu_name)).toLowerCase();
  if (vendor.includes("nvidia") || /\b(rtx|gtx|quadro|tesla)\b/.test(name)) return "nvidia";
  if (vendor.includes("amd") || vendor.includes("radeon") || /\bradeon\b/.test(name) || /\brx ?\d/.test(name) || /\binstinct\b/.test(name)) {
    return "amd";
  }
  if (vendor.includes("intel") || name.includes("intel")) return "intel";
  if (name.includes("apple")) return "apple";
  return "";
}

/** @param {unknown} scan */
export function motherboardLabel(scan) {
  const board = motherboardProbe(scan);
  const parts = [board.manufacturer, board.product, board.version].map(text).filter(Boolean);
  return parts.length ? parts.join(" ") : "carte mère non identifiée";
}

// A number of the doctor's texts: rounded to one decimal, then its unit.
/** @param {unknown} value @param {string} [unit] */
export function formatDoctorNumber(value, unit = "") {
  const rounded = Math.round(Number(value) * 10) / 10;
  return `${Number.isFinite(rounded) ? rounded : 0}${unit}`;
}

/** @param {unknown} value */
export function formatGbValue(value) {
  return `${value} Go`;
}

// RAM of the scan, else of the memory probe, else 0.
/** @param {unknown} scan */
export function scanRamGb(scan) {
  const s = obj(scan);
  if (isNumber(s.ram_gb)) return s.ram_gb;
  return num(memoryProbe(s).total_gb);
}

/** @param {unknown} scan */
export function boardDetected(scan) {
  const source = text(motherboardProbe(scan).source);
  return source !== "" && source !== "not_detected";
}

// What the board allows before buying RAM: {state, detail, row, action}.
/** @param {unknown} scan */
export function motherboardRamAdvice(scan) {
  const board = motherboardProbe(scan);
  if (!boardDetected(scan)) {
    return {
      state: "warn",
      detail: "Carte mère non confirmée : vérifier manuel/QVL avant achat RAM.",
      row: null,
      action: "Vérifier la capacité RAM maximale de la carte mère avant d'acheter.",
    };
  }
  const label = motherboardLabel(scan);
  const ram = scanRamGb(scan);
  const max = num(board.max_memory_gb);
  const slots = num(board.memory_slots);
  const modules = num(memoryProbe(scan).module_count);
  const rowParts = [label, max > 0 ? `max ${max} Go` : "max RAM à confirmer"];
  if (slots > 0) rowParts.push(`${modules > 0 ? modules : "?"}/${slots} slots`);
  else if (modules > 0) rowParts.push(`${modules} module(s)`);
  const bios = text(board.bios_version);
  if (bios) rowParts.push(`BIOS ${bios}`);
  const row = rowParts.join(" · ");

  if (max > 0 && ram >= max) {
    return {
      state: "warn",
      detail: `${label} : RAM actuelle proche du plafond détecté (${ram} Go / ${max} Go).`,
      row,
      action: "Ne pas acheter plus de RAM sans vérifier la fiche carte mère.",
    };
  }
  if (slots > 0 && modules >= slots && max > 0) {
    return {
      state: "warn",
      detail: `${label} : tous les slots semblent occupés, upgrade RAM = remplacer le kit.`,
      row,
      action: "Prévoir un kit RAM complet plutôt qu'une barrette ajoutée.",
    };
  }
  if (max > 0 || slots > 0) {
    const ceiling = max > 0 ? `${max} Go max détectés` : "plafond à confirmer";
    return { state: "ok", detail: `${label} : ${ceiling}${slots > 0 ? `, ${slots} slot(s)` : ""}.`, row, action: "" };
  }
  return {
    state: "warn",
    detail: `${label} détectée, mais plafond RAM non confirmé.`,
    row,
    action: "Vérifier manuel/QVL avant upgrade RAM.",
  };
}

// The readable text of a failed analysis: user folders reduced to
// "dossier utilisateur", white space collapsed, at most 220 characters.
/** @param {unknown} error */
export function readableAnalysisError(error) {
  let message = "";
  if (typeof error === "string") message = error;
  else if (error && typeof error === "object" && "message" in error && typeof error.message === "string") message = error.message;
  else if (error !== null && error !== undefined) message = String(error);
  if (!message.trim()) message = "Le système n'a pas répondu dans le délai prévu.";
  const cleaned = message
    .replace(/[A-Za-z]:\\Users\\[^\s"'<>|:;,]*/gi, "dossier utilisateur")
    .replace(/\/home\/[^\s"'<>|:;,]*/g, "dossier utilisateur")
    .replace(/\s+/g, " ")
    .trim();
  return Array.from(cleaned).slice(0, 220).join("");
}
