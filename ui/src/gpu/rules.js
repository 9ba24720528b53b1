// The GPU placement check: its statuses and texts, the validation of the
// native probe's answer and the receipt kept from it, and the model list.
// Pure; the page's clock is passed in.
import { isObject } from "../core/values.js";

export const GPU_DIAGNOSTIC_SCHEMA = "veltrano.gpu_diagnostic.v1";
export const GPU_DIAGNOSTIC_FILE_NAME = "veltrano-diagnostic-gpu.json";
// The page's own deadline for one probe; the native side bounds itself at 8 s.
export const GPU_DIAGNOSTIC_DEADLINE_MS = 12000;
// How far in the future an observation time may lie (clock drift).
export const GPU_DIAGNOSTIC_CLOCK_SKEW_MS = 60000;
export const GPU_TIMEOUT_CODE = "SOS_GPU_TIMEOUT";
export const GPU_BUSY_CODE = "SOS_GPU_BUSY";

/** @typedef {import("../types/documents").GpuDiagnosticReceipt} GpuDiagnosticReceipt */
/** @typedef {import("../types/documents").GpuModel} GpuModel */

/** @param {string} title @param {string} observation @param {string} next */
const status = (title, observation, next) => Object.freeze({ title, observation, next });

export const GPU_DIAGNOSTIC_STATUSES = Object.freeze({
  cpu: status("Placement CPU observé", "Ollama ne déclare aucune allocation GPU pour ce modèle.",
    "Vérifiez le pilote et la prise en charge de votre GPU dans Hardware Doctor avant tout achat."),
  gpu: status("Placement principalement GPU", "Au moins 95 % de l'allocation déclarée se trouve en mémoire graphique.",
    "Si la réponse reste lente, comparez le même modèle et le même contexte avec un benchmark."),
  hybrid: status("Placement mixte CPU / GPU", "Une partie de l'allocation déclarée reste hors mémoire graphique.",
    "Comparez avec un contexte plus court ou un modèle plus petit déjà installé avant d'envisager du matériel."),
  empty: status("Aucun modèle chargé", "Ollama répond, mais aucun modèle n'est actuellement en mémoire.",
    "Relancez cette vérification pendant votre prochaine utilisation habituelle. Aucun modèle n'a été lancé ici."),
  model_not_loaded: status("Modèle choisi non chargé", "Ce nom exact n'apparaît pas dans le runtime choisi.",
    "Vérifiez le runtime et le tag du modèle. Un autre modèle ne le remplace pas dans ce diagnostic."),
  selection_required: status("Plusieurs modèles chargés", "Le placement ne peut pas être attribué à un modèle unique.",
    "Sélectionnez le modèle exact. Refaites l'analyse du PC si la liste des modèles installés a changé."),
  cloud: status("Modèle distant signalé", "Ollama indique un modèle ou un hôte distant.",
    "Ce résultat ne prouve aucune accélération locale. Choisissez un modèle local."),
  unknown: status("Placement indéterminé", "L'allocation mémoire est absente ou inexploitable.",
    "Une information manquante ne prouve pas une exécution CPU. Vérifiez la version du runtime avant de conclure."),
  invalid_response: status("Réponse non exploitable", "Le format ou la taille de la réponse ne correspond pas au contrat Ollama.",
    "Vérifiez que le runtime choisi est bien Ollama. Aucun contenu brut n'est conservé."),
  unavailable: status("Runtime inaccessible", "Le contrôle local n'a pas reçu de réponse Ollama exploitable.",
    "Vérifiez qu'Ollama fonctionne dans le runtime choisi. Cela ne prouve pas qu'il est absent."),
  unsupported: status("Runtime non disponible", "La voie WSL n'est disponible que depuis l'application Windows.",
    "Sous Linux, choisissez le runtime natif."),
  timeout: status("Délai du contrôle dépassé", "Le contrôle borné n'a pas abouti.",
    "Vérifiez l'état d'Ollama avant de réessayer. Aucune performance n'a été mesurée."),
  cancelled: status("Contrôle annulé", "Aucun constat de placement n'est conservé.",
    "Vous pouvez choisir un runtime et relancer le contrôle."),
  busy: status("Contrôle déjà actif", "Le moteur termine encore un contrôle précédent.",
    "Attendez sa fin bornée avant de réessayer."),
  idle: status("Placement non vérifié", "CPU, GPU ou mixte : aucun constat courant.",
    "Aucun achat recommandé sans diagnostic."),
  checking: status("Lecture du runtime en cours", "Contrôle local, huit secondes maximum côté moteur.",
    "Aucune génération ni installation."),
  cancelling: status("Annulation demandée", "Arrêt du contrôle en cours ; WSL peut terminer son délai borné.",
    "Aucun nouveau contrôle ne démarre entre-temps."),
});

// States of the panel itself, never accepted from the probe.
const PANEL_ONLY = new Set(["idle", "checking", "cancelling", "busy"]);
const PLACEMENTS = new Set(["cpu", "gpu", "hybrid"]);
const SOURCES = new Set(["none", "ollama_api_ps"]);
const SELECTIONS = new Set(["none", "exact_name", "only_loaded"]);
const FLAGS = ["generation_started", "model_downloaded", "performance_measured", "raw_response_persisted"];
/** @type {readonly GpuModel["runtime"][]} */
export const GPU_RUNTIMES = Object.freeze(["native", "wsl"]);

/** @param {unknown} value @returns {value is GpuModel["runtime"]} */
const isGpuRuntime = (value) => GPU_RUNTIMES.includes(/** @type {GpuModel["runtime"]} */ (value));

/** @param {object} object @param {PropertyKey} key */
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

/** @param {unknown} statusName */
export function gpuDiagnosticTexts(statusName) {
  return typeof statusName === "string" && has(GPU_DIAGNOSTIC_STATUSES, statusName)
    ? GPU_DIAGNOSTIC_STATUSES[/** @type {keyof typeof GPU_DIAGNOSTIC_STATUSES} */ (statusName)]
    : GPU_DIAGNOSTIC_STATUSES.invalid_response;
}

/** @param {string} name @param {unknown} percent */
function placementPercentValid(name, percent) {
  if (typeof percent !== "number" || !Number.isFinite(percent) || percent < 0 || percent > 100) return false;
  if (name === "cpu") return percent === 0;
  if (name === "gpu") return percent >= 95;
  return percent < 95;
}

// The receipt made from an answer of the probe for the runtime asked, or null
// when any rule fails. Only the receipt's own members are copied.
/**
 * @param {unknown} value the answer of probe_gpu_diagnostic
 * @param {unknown} requestedRuntime
 * @param {number} now
 * @returns {GpuDiagnosticReceipt | null}
 */
export function validateGpuDiagnosticAnswer(value, requestedRuntime, now) {
  if (!isObject(value)) return null;
  const answer = value;
  if (answer.schema !== GPU_DIAGNOSTIC_SCHEMA) return null;
  const name = answer.status;
  if (typeof name !== "string" || !has(GPU_DIAGNOSTIC_STATUSES, name) || PANEL_ONLY.has(name)) return null;
  if (answer.runtime !== requestedRuntime || !isGpuRuntime(requestedRuntime)) return null;
  const observed = answer.observed_at_ms;
  if (typeof observed !== "number" || !Number.isSafeInteger(observed) || observed <= 0 || !Number.isFinite(now) || observed > now + GPU_DIAGNOSTIC_CLOCK_SKEW_MS) return null;
  const source = /** @type {GpuDiagnosticReceipt["source"]} */ (answer.source);
  const selection = /** @type {GpuDiagnosticReceipt["model_selection"]} */ (answer.model_selection);
  if (!SOURCES.has(source) || !SELECTIONS.has(selection)) return null;
  if (FLAGS.some((flag) => answer[flag] !== false)) return null;
  const percent = answer.gpu_placement_percent;
  if (PLACEMENTS.has(name)) {
    if (typeof percent !== "number" || !placementPercentValid(name, percent)) return null;
    if (answer.source !== "ollama_api_ps" || answer.model_selection === "none") return null;
  } else if (percent !== null) {
    return null;
  }
  return {
    schema: GPU_DIAGNOSTIC_SCHEMA,
    status: name,
    runtime: requestedRuntime,
    observed_at_ms: observed,
    gpu_placement_percent: /** @type {number | null} */ (percent),
    source,
    model_selection: selection,
    generation_started: false,
    model_downloaded: false,
    performance_measured: false,
    raw_response_persisted: false,
  };
}

// The status a failed probe draws.
/** @param {unknown} error */
export function gpuFailureStatus(error) {
  const message = isObject(error) ? error.message : undefined;
  const text = typeof error === "string" ? error : typeof message === "string" ? message : "";
  if (text === GPU_BUSY_CODE) return "busy";
  if (text === GPU_TIMEOUT_CODE) return "timeout";
  return "unavailable";
}

const MODEL_NAME = /^[A-Za-z0-9._:/-]{1,128}$/;

// Installed models the panel may offer: a plain name and a known runtime.
/** @param {unknown} models @returns {GpuModel[]} */
export function acceptedGpuModels(models) {
  if (!Array.isArray(models)) return [];
  /** @type {GpuModel[]} */
  const accepted = [];
  for (const model of models) {
    if (model && typeof model === "object" && typeof model.name === "string" && MODEL_NAME.test(model.name) && isGpuRuntime(model.runtime)) {
      accepted.push({ name: model.name, runtime: model.runtime });
    }
  }
  return accepted;
}

// The distinct names of the selected runtime's models, sorted.
/** @param {GpuModel[]} models @param {string} runtime @returns {string[]} */
export function gpuModelOptions(models, runtime) {
  const names = new Set(models.filter((model) => model.runtime === runtime).map((model) => model.name));
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** @param {GpuDiagnosticReceipt | null} receipt @param {string} [locale] */
export function formatGpuPercent(receipt, locale = "fr-FR") {
  const value = receipt ? receipt.gpu_placement_percent : null;
  if (typeof value !== "number" || !Number.isFinite(value)) return "Non mesuré";
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(value)} %`;
}

/** @param {GpuDiagnosticReceipt | null} receipt @param {string} [locale] */
export function formatGpuTime(receipt, locale = "fr-FR") {
  if (!receipt || !Number.isFinite(receipt.observed_at_ms)) return "Aucun constat courant";
  return new Date(receipt.observed_at_ms).toLocaleString(locale);
}

/** @param {GpuDiagnosticReceipt} receipt */
export function gpuReceiptJson(receipt) {
  return JSON.stringify(receipt, null, 2);
}
