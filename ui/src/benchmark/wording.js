// How every benchmark display words a result: the model's display label,
// the time-out and outcome labels, the friendly errors, the method, speed,
// execution, placement and quality verdicts, the console lines and the lines
// and buttons of the result card. Pure: the model context is passed in.
import { normalizeOllamaRef, sameOllamaModel } from "../models/refs.js";
import { modelTitle } from "../models/entries.js";
import { formatGb } from "../models/format.js";
import { effectiveModelMemoryGb } from "../models/machine-rules.js";
import { catalogModelForOllamaRef, modelInstallSizeBudget } from "../models/sizes.js";
import { isCudaBenchmarkFailure } from "../models/benchmarks.js";
import { friendlyOllamaError } from "../install/install-rules.js";
import { obj, str, num } from "../core/values.js";

export { isCudaBenchmarkFailure, friendlyOllamaError };

// A number as the page prints it; missing (or not finite) prints 0.
export { num };

/** @typedef {import("../profiles/usage.js").ModelContext | null | undefined} ModelContext */

const NAMED_MODELS = [
  ["hermes3:8b", "Hermes 3 8B"],
  ["nous-hermes2-mixtral:8x7b", "Nous Hermes 2 Mixtral 8x7B"],
];

/** @param {unknown} ref @param {ModelContext} ctx */
export function benchmarkModelDisplayLabel(ref, ctx) {
  const reference = normalizeOllamaRef(ref);
  if (!reference) return "modèle local";
  for (const [known, title] of NAMED_MODELS) {
    if (sameOllamaModel(reference, known)) return `${title} · ${reference}`;
  }
  const entry = catalogModelForOllamaRef(reference, ctx);
  if (entry) return `${modelTitle(entry)} · ${reference}`;
  return reference;
}

const TIMEOUT_MARKERS = ["timeout", "timed out", "stopp", "délai dépassé", "delai depasse"];

/** @param {unknown} result */
export function benchmarkTimedOut(result) {
  const r = obj(result);
  if (r.timed_out === true) return true;
  const text = `${str(r.error)} ${str(r.output_preview)}`.toLowerCase();
  return TIMEOUT_MARKERS.some((marker) => text.includes(marker));
}

/** @param {unknown} result */
export function benchmarkOutcomeLabel(result) {
  const r = obj(result);
  if (r.success === true) return "Test réussi";
  if (benchmarkTimedOut(r)) return "Test incomplet · délai dépassé";
  if (isCudaBenchmarkFailure(r)) return "Test bloqué · GPU/CUDA";
  return "Test terminé avec erreur";
}

// Whether a failed call's error text says the run ran out of time.
/** @param {unknown} error */
export function rejectionTimedOut(error) {
  const lower = String(error ?? "").toLowerCase();
  return ["timeout", "timed out", "stopp", "délai", "delai"].some((marker) => lower.includes(marker));
}

/** @param {unknown} model @param {ModelContext} ctx */
function sizeAndMemory(model, ctx) {
  const size = modelInstallSizeBudget(model, ctx).estimated_download_gb;
  return { size: typeof size === "number" ? size : 0, memory: effectiveModelMemoryGb(ctx?.scan) };
}

/** @param {unknown} result @param {ModelContext} ctx */
export function friendlyBenchmarkError(result, ctx) {
  const r = obj(result);
  const raw = str(r.error) || str(r.output_preview) || "Sortie vide";
  if (!benchmarkTimedOut(r)) return friendlyOllamaError(raw);
  const label = benchmarkModelDisplayLabel(r.model, ctx);
  const seconds = Math.max(1, Math.round(num(r.elapsed_ms) / 1000));
  const { size, memory } = sizeAndMemory(r.model, ctx);
  if (size >= 20 && memory > 0 && size > 0.9 * memory) {
    return `${label} : délai de test atteint après ${seconds} s. Le modèle pèse environ ${formatGb(size)} pour ${formatGb(memory)} de mémoire GPU disponible et utilise l'offload RAM. Le test est incomplet, pas une preuve d'incompatibilité. Relance « Bench long » ou teste Hermes 3 8B.`;
  }
  return `${label} : délai de test atteint après ${seconds} s avant une réponse complète. Ce résultat est incomplet, pas une preuve que le modèle est incompatible. Relance le test ou essaie un modèle plus léger.`;
}

/** @param {unknown} result */
export function benchmarkMeasurementLabel(result) {
  const source = str(obj(result).measurement_source) || "legacy_history";
  if (source === "ollama_api") return "Mesuré par Ollama API";
  if (source === "ollama_api_estimate") return "API Ollama · débit partiellement estimé";
  if (source === "ollama_cli_estimate") return "Estimation de secours via Ollama CLI";
  return "Ancienne mesure locale · méthode non enregistrée";
}

/** @param {unknown} result */
export function benchmarkMeasurementIsExact(result) {
  return obj(result).measurement_source === "ollama_api";
}

/** @param {unknown} result */
export function benchmarkSpeedLabel(result) {
  return benchmarkMeasurementIsExact(result) ? "Débit mesuré" : "Débit estimé";
}

/** @param {unknown} result */
export function benchmarkExecutionLabel(result) {
  return obj(result).execution_mode === "cpu" ? "CPU seulement" : "Automatique GPU/CPU";
}

/** @param {unknown} result */
export function benchmarkMetricDetails(result) {
  const r = obj(result);
  const parts = [];
  if (num(r.load_duration_ms) > 0) parts.push(`chargement ${r.load_duration_ms} ms`);
  if (num(r.prompt_tokens_per_second) > 0) parts.push(`préremplissage ${r.prompt_tokens_per_second} tok/s`);
  if (num(r.eval_duration_ms) > 0) parts.push(`génération ${r.eval_duration_ms} ms`);
  return parts.join(" · ");
}

/** @param {number} value */
const oneDecimal = (value) => Math.round(value * 10) / 10;

/** @param {unknown} bytes */
export function benchmarkRuntimeSizeLabel(bytes) {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "";
  return `${oneDecimal(bytes / 1024 ** 3)} Go`;
}

const PLACED_PROCESSORS = new Set(["gpu", "hybrid", "cpu"]);

/** @param {unknown} result */
export function benchmarkPlacementVerdict(result) {
  const r = obj(result);
  const processor = str(r.runtime_processor).trim().toLowerCase();
  if (r.runtime_evidence_source !== "ollama_api_ps" || !PLACED_PROCESSORS.has(processor)) return "";
  const offload = oneDecimal(Math.min(100, Math.max(0, num(r.runtime_gpu_offload_percent))));
  const vram = benchmarkRuntimeSizeLabel(r.runtime_vram_bytes);
  const size = benchmarkRuntimeSizeLabel(r.runtime_model_size_bytes);
  const footprint = vram && size ? ` · ${vram} / ${size} placés en VRAM` : "";
  if (processor === "hybrid") return `Placement mesuré : hybride GPU + RAM · ${offload} % du modèle sur le GPU${footprint}.`;
  if (processor === "gpu") return `Placement mesuré : GPU · ${offload === 0 ? 100 : offload} % du modèle sur le GPU${footprint}.`;
  return `Placement mesuré : CPU/RAM · ${offload} % du modèle sur le GPU${footprint}.`;
}

/** @param {unknown} result @param {ModelContext} ctx */
export function benchmarkQualityVerdict(result, ctx) {
  const r = obj(result);
  if (r.success !== true) {
    if (benchmarkTimedOut(r)) return "Qualité non évaluée : le test s'est arrêté avant une réponse complète.";
    if (friendlyBenchmarkError(r, ctx).includes("CUDA")) {
      return "Échec benchmark : problème CUDA/Ollama probable, ne juge pas le modèle tant que le runtime n'est pas stabilisé.";
    }
    return "Qualité courte : échec ou réponse incomplète, ne pas retenir ce modèle sans retest.";
  }
  const rate = num(r.estimated_tokens_per_second);
  const elapsed = num(r.elapsed_ms);
  const preview = str(r.output_preview).trim().length;
  const processor = str(r.runtime_processor).trim().toLowerCase();
  const offload = num(r.runtime_gpu_offload_percent);
  if (processor === "hybrid" && offload > 0 && offload < 70 && rate < 8) {
    return "Verdict d'usage : exécutable avec offload RAM, mais trop lent pour être recommandé comme modèle quotidien sur cette machine.";
  }
  if (processor === "cpu" && rate < 8) {
    return "Verdict d'usage : exécution CPU confirmée, mais débit trop faible pour un usage quotidien confortable.";
  }
  if (rate >= 40 && elapsed <= 6000 && preview >= 80) return "Qualité courte : très bon candidat, réponse exploitable et vitesse confortable.";
  if (rate >= 12 && preview >= 60) return "Qualité courte : correct pour valider la machine, à comparer avec un modèle plus qualitatif.";
  if (rate > 0 && preview >= 30) return "Qualité courte : utilisable pour test léger, mais probablement limité au quotidien.";
  return "Qualité courte : preuve technique obtenue, qualité à confirmer avec un prompt plus long.";
}

// The console lines of a recorded result, in order: {text, kind}.
/** @param {unknown} result @param {ModelContext} ctx */
export function benchmarkConsoleLines(result, ctx) {
  const r = obj(result);
  const timedOut = benchmarkTimedOut(r);
  const lines = [{
    text: `${benchmarkOutcomeLabel(r)} : ${benchmarkModelDisplayLabel(r.model, ctx)}`,
    kind: r.success === true ? "ok" : (timedOut ? "alerte" : "erreur"),
  }];
  lines.push({
    text: `Temps: ${num(r.elapsed_ms)} ms · ${benchmarkSpeedLabel(r)}: ${num(r.estimated_tokens_per_second)} tok/s · ${benchmarkMeasurementLabel(r)} · Mode: ${r.execution_mode === "cpu" ? "CPU seul" : "automatique"}`,
    kind: "bench",
  });
  const details = benchmarkMetricDetails(r);
  if (details) lines.push({ text: details, kind: "bench" });
  const placement = benchmarkPlacementVerdict(r);
  if (placement) lines.push({ text: placement, kind: "bench" });
  if (r.success === true) lines.push({ text: str(r.output_preview) || "Sortie vide", kind: "réponse" });
  else lines.push({ text: friendlyBenchmarkError(r, ctx), kind: timedOut ? "alerte" : "erreur" });
  return lines;
}

// The result card: its lines in order and its buttons.
/** @param {unknown} result @param {ModelContext} ctx */
export function benchmarkResultCard(result, ctx) {
  const r = obj(result);
  const model = normalizeOllamaRef(r.model);
  const lines = [
    `${benchmarkOutcomeLabel(r)} - ${benchmarkModelDisplayLabel(r.model, ctx)}`,
    `Temps de réponse : ${num(r.elapsed_ms)} ms${r.timed_out === true ? " - test interrompu" : ""}`,
    `${benchmarkSpeedLabel(r)} : ${num(r.estimated_tokens_per_second)} tok/s`,
    `Méthode : ${benchmarkMeasurementLabel(r)}`,
  ];
  const details = benchmarkMetricDetails(r);
  if (details) lines.push(`Détails : ${details}`);
  lines.push(`Exécution : ${benchmarkExecutionLabel(r)}`);
  const placement = benchmarkPlacementVerdict(r);
  if (placement) lines.push(placement);
  lines.push(benchmarkQualityVerdict(r, ctx));
  lines.push(r.success === true ? (str(r.output_preview) || "Sortie vide") : friendlyBenchmarkError(r, ctx));
  const buttons = [];
  if (model) {
    buttons.push({ label: "Garder", attr: "data-keep-installed-model", value: model });
    buttons.push({ label: "Supprimer", attr: "data-delete-model", value: model });
    buttons.push({ label: "Comparer", attr: "data-post-install-arena", value: model });
  }
  buttons.push({ label: "Copier le rapport", attr: "data-copy-test-report", value: model });
  buttons.push({ label: "Signaler un résultat", attr: "data-focus-feedback", value: model });
  if (model && isCudaBenchmarkFailure(r)) buttons.push({ label: "Retester sans GPU", attr: "data-retry-benchmark-cpu", value: model });
  return { tone: r.success === true ? "ok" : (benchmarkTimedOut(r) ? "warn" : "bad"), lines, buttons };
}

// "ctx <num_ctx> · batch <num_batch> · threads <num_thread>" of an autopilot
// tuning (missing values print 0).
/** @param {unknown} tuning */
export function autopilotTuningLabel(tuning) {
  const t = obj(tuning);
  return `ctx ${num(t.num_ctx)} · batch ${num(t.num_batch)} · threads ${num(t.num_thread)}`;
}
