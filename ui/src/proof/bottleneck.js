// @ts-check
// The bottleneck explanation: what one measurement proves about the machine,
// in exactly one branch (storage blocked, no benchmark, failed or estimated
// run, exact run), with facts, hypotheses, unknowns, next tests and the
// purchase stance; an explicit thermal signal may override an absent
// diagnosis. Pure.
import { isObject } from "../core/values.js";
import { obj, cleanText, finiteNumber, distinct, clamp, nowIso } from "./values.js";

export const BOTTLENECK_SCHEMA = "veltrano.bottleneck_explainer.v1";

/** @type {Readonly<{ key: string, label: string, confidence: string, statement: string }>} */
/** @typedef {import("../types/values").JsonObject} JsonObject */
/**
 * The explanation being built: its primary bottleneck, its purchase advice
 * and its four lists of sentences.
 * @typedef {{
 *   primary: { key: string, label: string, confidence: string, statement: string },
 *   purchase: { key: string, headline: string, summary: string },
 *   facts: string[], hypotheses: string[], unknowns: string[], next_tests: string[],
 * }} Explanation
 */

const DEFAULT_PRIMARY = Object.freeze({
  key: "unknown",
  label: "Goulot non mesuré",
  confidence: "none",
  statement: "Aucune cause matérielle ne peut encore être affirmée.",
});

const DEFAULT_PURCHASE = Object.freeze({
  key: "measure_first",
  headline: "Ne rien acheter avant la mesure",
  summary: "Un benchmark exact et son placement CPU/GPU sont nécessaires.",
});

/** @param {string} key @param {string} label @param {string} confidence @param {string} statement */
const primary = (key, label, confidence, statement) => ({ key, label, confidence, statement });
/** @param {string} key @param {string} headline @param {string} summary */
const purchase = (key, headline, summary) => ({ key, headline, summary });

const RUNTIME_ERROR = /cuda|driver|gpu|runtime|ollama|vulkan|rocm/i;
const MEASURED_PROCESSORS = new Set(["gpu", "hybrid", "cpu"]);

/** @param {unknown} scan */
function gpuProbe(scan) {
  return obj(obj(obj(scan).raw_scan).gpu_probe);
}

/** @param {unknown} scan */
function memoryProbe(scan) {
  return obj(obj(obj(scan).raw_scan).memory_probe);
}

/** @param {unknown} scan */
export function thermalSignal(scan) {
  const probe = gpuProbe(scan);
  const reason = typeof probe.throttle_reason === "string" ? probe.throttle_reason : "";
  return probe.thermal_throttling === true || probe.throttling === true || /thermal/i.test(reason);
}

/** @param {JsonObject} b @param {unknown} scan @param {Explanation} out */
function exactBranch(b, scan, out) {
  const rate = finiteNumber(b.estimated_tokens_per_second);
  out.facts.push(`Débit Ollama API mesuré : ${rate} tok/s.`);
  const promptRate = finiteNumber(b.prompt_tokens_per_second);
  if (promptRate > 0) out.facts.push(`Préremplissage mesuré : ${promptRate} tok/s.`);
  const load = finiteNumber(b.load_duration_ms);
  if (load > 0) out.facts.push(`Chargement mesuré : ${load} ms.`);
  const measured = b.runtime_evidence_source === "ollama_api_ps";
  const processor = cleanText(b.runtime_processor, 24).toLowerCase() || "unknown";
  const offload = clamp(finiteNumber(b.runtime_gpu_offload_percent), 0, 100);
  if (!measured || !MEASURED_PROCESSORS.has(processor)) {
    out.primary = primary("allocation_unknown", "Placement CPU/GPU inconnu", "low",
      "La vitesse est réelle, mais elle ne permet pas d'attribuer le goulot sans /api/ps.");
    out.unknowns.push("Part du modèle réellement placée en VRAM.");
    out.next_tests.push("Relancer le benchmark avec Ollama /api/ps disponible.");
    return;
  }
  out.facts.push(`Placement Ollama mesuré : ${processor} · ${offload} % GPU.`);
  const onCpu = processor === "cpu" || offload === 0;
  if (onCpu && finiteNumber(obj(scan).vram_gb) > 0) {
    out.primary = primary("runtime_backend", "GPU détecté mais non utilisé", "high",
      "Le modèle a tourné en CPU/RAM alors qu'un GPU dédié est détecté.");
    out.hypotheses.push("Le backend, le pilote ou le runtime sélectionné peut empêcher l'accélération GPU.");
    out.next_tests.push("Vérifier le runtime exact et le pilote, puis comparer avec un retest CPU explicite.");
  } else if (onCpu) {
    out.primary = primary("cpu_execution", "Exécution CPU mesurée", "high", "Le modèle n'utilise pas de VRAM dédiée sur cette mesure.");
    out.unknowns.push("Le gain d'un autre modèle plus léger n'a pas encore été comparé.");
    out.next_tests.push("Comparer un modèle plus léger avant d'envisager du matériel.");
  } else if (processor === "hybrid" && offload < 70) {
    out.primary = primary("vram_capacity", "Capacité VRAM probablement limitante", "medium",
      `Seulement ${offload} % du modèle est placé sur le GPU ; l'offload RAM est important.`);
    out.hypotheses.push("La capacité VRAM est une cause probable de la dépendance à la RAM pour ce modèle précis.");
    out.next_tests.push("Comparer le même protocole avec un modèle plus petit entièrement placé en VRAM.");
    out.purchase = purchase("conditional_vram", "Plus de VRAM seulement pour conserver ce modèle",
      "Teste d'abord un modèle plus petit ; l'achat n'est justifié que si ce palier de modèle est nécessaire.");
  } else if (processor === "hybrid" && offload < 95) {
    out.primary = primary("vram_headroom", "Marge VRAM réduite", "medium",
      `${offload} % du modèle est placé sur le GPU ; une petite part dépend encore de la RAM.`);
    out.hypotheses.push("La VRAM peut limiter la marge de contexte ou la régularité, sans prouver un achat utile.");
    out.next_tests.push("Comparer au même protocole un modèle entièrement placé en VRAM.");
  } else {
    out.primary = primary("no_observed_hardware_bottleneck", "Aucun goulot matériel prouvé", "high",
      "Le modèle testé est entièrement ou presque entièrement placé sur le GPU.");
    out.next_tests.push("Comparer un second modèle avec exactement le même protocole avant de changer le matériel.");
    out.purchase = purchase("no_buy", "Aucun achat prioritaire", "Cette mesure ne montre pas de manque de VRAM pour le modèle testé.");
  }
}

/** @param {JsonObject} b @param {Explanation} out */
function failedBranch(b, out) {
  const error = cleanText(b.error, 300);
  if (b.success === true) {
    out.facts.push(`La méthode ${cleanText(b.measurement_source, 80) || "inconnue"} n'est pas une mesure Ollama API exacte.`);
  } else {
    out.facts.push(error ? `Le benchmark a échoué : ${error}` : "Le benchmark a échoué.");
  }
  if (RUNTIME_ERROR.test(error)) {
    out.primary = primary("runtime_backend", "Chaîne runtime/pilote à vérifier", "medium",
      "L'échec pointe vers la chaîne d'exécution, pas vers un manque de puissance prouvé.");
    out.hypotheses.push("Le backend GPU, le pilote ou Ollama peut empêcher l'exécution attendue.");
    out.next_tests.push("Vérifier Runtime & Driver Intelligence, puis retester le même modèle en mode automatique.");
  } else {
    out.next_tests.push("Relancer le même benchmark jusqu'à obtenir les métriques exactes Ollama API.");
  }
  out.unknowns.push("Aucun goulot matériel n'est prouvé par un test échoué ou estimé.");
}

/** @param {unknown} input */
export function explainBottleneck(input) {
  const i = obj(input);
  const scan = obj(i.scan);
  const preflight = obj(i.preflight);
  /** @type {Explanation} */
  const out = {
    primary: { ...DEFAULT_PRIMARY },
    purchase: { ...DEFAULT_PURCHASE },
    facts: [],
    hypotheses: [],
    unknowns: [],
    next_tests: [],
  };
  const blockers = Array.isArray(preflight.blockers) ? preflight.blockers : [];
  if (preflight.verdict === "blocked" && blockers.length > 0) {
    const blocker = cleanText(blockers[0], 260);
    out.primary = primary("storage_capacity", "Stockage insuffisant mesuré", "high", blocker);
    out.facts.push(`Préflight bloqué : ${blocker}`);
    out.next_tests.push("Libérer ou ajouter du stockage, puis relancer exactement le même préflight.");
    out.purchase = purchase("conditional_storage", "Stockage utile seulement si ce modèle est nécessaire",
      "Le manque d'espace est mesuré ; aucun autre composant n'est condamné par ce signal.");
  } else if (!isObject(i.benchmark)) {
    out.unknowns.push("Débit du modèle non mesuré.", "Placement CPU/GPU non mesuré.");
    out.next_tests.push("Lancer le benchmark standard sur un modèle déjà installé.");
  } else if (i.benchmark.success !== true || i.benchmark.measurement_source !== "ollama_api") {
    failedBranch(i.benchmark, out);
  } else {
    exactBranch(i.benchmark, scan, out);
  }

  if (thermalSignal(scan)) {
    out.facts.push("Le système expose explicitement un signal de throttling thermique.");
    if (out.primary.key === "no_observed_hardware_bottleneck" || out.primary.key === "unknown") {
      out.primary = primary("thermal_throttling", "Throttling thermique signalé", "high",
        "Le signal système indique une limitation thermique explicite.");
      out.purchase = purchase("cooling_before_compute", "Corriger le refroidissement avant tout upgrade de calcul",
        "Le signal thermique doit être résolu et remesuré avant achat.");
    }
  } else {
    const doctorTemperature = finiteNumber(obj(obj(i.doctor).gpu).temperature_c);
    const temperature = doctorTemperature || finiteNumber(gpuProbe(scan).temperature_c);
    if (temperature > 0) out.unknowns.push("Une température instantanée seule ne prouve pas un throttling.");
  }
  if (finiteNumber(memoryProbe(scan).module_count) > 1) {
    out.unknowns.push("Plusieurs modules RAM ne prouvent pas le dual channel ni un goulot de bande passante.");
  }

  return {
    schema: BOTTLENECK_SCHEMA,
    generated_at: cleanText(i.generated_at, 64) || nowIso(),
    primary: out.primary,
    facts: distinct(out.facts),
    hypotheses: distinct(out.hypotheses),
    unknowns: distinct(out.unknowns),
    next_tests: distinct(out.next_tests).slice(0, 4),
    purchase: out.purchase,
    semantics: {
      facts_are_measured_or_observed: true,
      hypotheses_are_not_proof: true,
      unknown_is_not_failure: true,
      temperature_alone_is_not_throttling_proof: true,
      module_count_is_not_channel_proof: true,
    },
  };
}
