// What the benchmark panel shows before a run: the preflight snapshot of a
// model (runtime, size, memory, time window, tone), its card, and the list of
// suggested model references. Pure: the model context is passed in.
import { escapeHtml } from "../core/escape.js";
import { normalizeOllamaRef, isOllamaModelInstalled, isOllamaModelInstalling, installedModelLabel, scanInstalledModels, ollamaActionRef } from "../models/refs.js";
import { actionableOllamaRef } from "../models/entries.js";
import { formatGb } from "../models/format.js";
import { effectiveModelMemoryGb } from "../models/machine-rules.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { modelInstallSizeBudget, benchmarkTimeoutSeconds } from "../models/sizes.js";
import { benchmarkModelDisplayLabel } from "./wording.js";

/** @typedef {import("./wording.js").ModelContext} ModelContext */
/** @typedef {{ os_name?: unknown, unified_memory?: unknown, ram_gb?: unknown } | null} ScanFacts */

export const PREFLIGHT_EMPTY_TEXT = "Choisis un modèle pour voir le runtime, la taille et la durée du test avant de le lancer.";

const SIZE_SOURCES = Object.freeze({
  installed_model_size: "taille installée",
  catalog_q4_proxy: "estimation Q4",
  parameter_count_estimate: "estimation paramètres",
});

/** @param {string} runtime @param {ScanFacts} scan */
function runtimeLabel(runtime, scan) {
  if (!scan) return "À confirmer après scan";
  if (runtime === "wsl") return "Ollama WSL";
  const os = typeof scan.os_name === "string" ? scan.os_name : "";
  return /linux/i.test(os) ? "Ollama Linux" : "Ollama Windows";
}

/** @param {number} memory @param {ScanFacts} scan */
function memoryLabel(memory, scan) {
  if (scan && scan.unified_memory === true) {
    return memory > 0 ? `${formatGb(memory)} de budget modèle unifié estimé` : "Budget mémoire unifiée non confirmé";
  }
  return memory > 0 ? `${formatGb(memory)} de VRAM détectée` : "VRAM non confirmée";
}

/**
 * @param {number} size @param {number} memory @param {ScanFacts} scan
 * @returns {["warning" | "ready" | "neutral", string]}
 */
function toneAndDetail(size, memory, scan) {
  const ram = scan && typeof scan.ram_gb === "number" && Number.isFinite(scan.ram_gb) && scan.ram_gb > 0 ? scan.ram_gb : null;
  if (size > 0 && memory > 0 && size > memory) {
    const offload = ram !== null ? `offload vers les ${formatGb(ram)} de RAM probable` : "offload RAM probable";
    return ["warning", `${formatGb(size)} pour ${formatGb(memory)} de mémoire modèle : ${offload}. Le premier chargement peut être long.`];
  }
  if (size > 0 && memory > 0 && size > 0.85 * memory) {
    return ["warning", `${formatGb(size)} pour ${formatGb(memory)} disponibles : marge faible, à confirmer par la mesure Ollama.`];
  }
  if (size > 0 && memory > 0) {
    return ["ready", `${formatGb(size)} pour ${formatGb(memory)} disponibles : placement GPU plausible, à confirmer par Ollama pendant le test.`];
  }
  if (scan) return ["neutral", "La mémoire GPU ou la taille du modèle n'est pas confirmée ; le benchmark restera la preuve d'exécution."];
  return ["neutral", "Le scan matériel précisera si le modèle peut rester sur le GPU ou doit utiliser la RAM."];
}

// The snapshot of a model reference, or null without an action reference.
/** @param {unknown} ref @param {ModelContext} ctx */
export function benchmarkPreflightSnapshot(ref, ctx) {
  const model = actionableOllamaRef(String(ref ?? "").trim(), ctx);
  if (!model) return null;
  const scan = ctx && ctx.scan ? ctx.scan : null;
  const installed = isOllamaModelInstalled(model, ctx);
  const installing = isOllamaModelInstalling(model, ctx);
  const budget = modelInstallSizeBudget(model, ctx);
  const size = typeof budget.estimated_download_gb === "number" ? budget.estimated_download_gb : null;
  const memory = effectiveModelMemoryGb(scan);
  const runtime = scan ? defaultOllamaRuntime(model, ctx) : "";
  const timeout = benchmarkTimeoutSeconds(model, ctx);
  const [tone, detail] = toneAndDetail(size ?? 0, memory, scan);
  return {
    model,
    label: benchmarkModelDisplayLabel(model, ctx),
    installed,
    installing,
    status_label: installing ? "Téléchargement en cours" : (installed ? "Installé" : "Installation préalable"),
    runtime,
    runtime_label: runtimeLabel(runtime, scan),
    size_gb: size,
    size_label: size !== null ? `${formatGb(size)} · ${/** @type {Readonly<Record<string, string | undefined>>} */ (SIZE_SOURCES)[budget.source] || "taille non confirmée"}` : "Taille non confirmée",
    available_model_memory_gb: memory > 0 ? memory : null,
    memory_label: memoryLabel(memory, scan),
    timeout_seconds: timeout,
    test_label: timeout > 45 ? `Test long · ${timeout} s` : `Tester · ${timeout} s`,
    tone,
    detail,
  };
}

/** @param {import("../types/benchmark").BenchmarkPreflightSnapshot | null} snapshot */
export function benchmarkPreflightHtml(snapshot) {
  if (!snapshot) return { className: "benchmark-preflight empty", html: escapeHtml(PREFLIGHT_EMPTY_TEXT) };
  /** @param {string} label @param {string} value */
  const cell = (label, value) => `<div class="benchmark-preflight-cell"><span class="label">${escapeHtml(label)}</span><strong>${escapeHtml(value)}</strong></div>`;
  const html = `<div class="benchmark-preflight-head"><strong>${escapeHtml(snapshot.label)}</strong><span class="pill">${escapeHtml(snapshot.status_label)}</span></div>`
    + `<div class="benchmark-preflight-grid">${cell("Runtime", snapshot.runtime_label)}${cell("Taille", snapshot.size_label)}`
    + `${cell("Mémoire", snapshot.memory_label)}${cell("Fenêtre", `${snapshot.timeout_seconds} s`)}</div>`
    + `<p class="benchmark-preflight-detail">${escapeHtml(snapshot.detail)}</p>`;
  return { className: `benchmark-preflight is-${snapshot.tone}`, html };
}

// The suggestion list: installed models of the scan, then the models of the
// verdict; action references, one per normalised reference, in the
// locale's order, each with its display label.
/** @param {ModelContext} ctx @returns {Array<{ value: string, label: string }>} */
export function benchmarkModelOptions(ctx) {
  const refs = [];
  for (const model of scanInstalledModels(ctx?.scan)) refs.push(ollamaActionRef(installedModelLabel(model), ctx));
  for (const entry of Array.isArray(ctx?.models) ? ctx.models : []) {
    const ref = actionableOllamaRef(entry, ctx);
    if (ref) refs.push(ref);
  }
  const seen = new Map();
  for (const ref of refs) {
    const key = normalizeOllamaRef(ref);
    if (key && !seen.has(key)) seen.set(key, ref);
  }
  return [...seen.values()]
    .sort((a, b) => a.localeCompare(b))
    .map((ref) => ({ value: ref, label: benchmarkModelDisplayLabel(ref, ctx) }));
}

/** @param {Array<{ value: string, label: string }>} options */
export function benchmarkModelOptionsHtml(options) {
  return options.map((option) => `<option value="${escapeHtml(option.value)}" label="${escapeHtml(option.label)}"></option>`).join("");
}

// The prompt of a test profile key, with its status label.
export const TEST_PROFILES = Object.freeze({
  simple: { label: "Question simple", prompt: "Réponds en deux phrases simples : qu'est-ce qu'un modèle IA local et pourquoi le faire tourner sur son PC ?" },
  summary: { label: "Résumé", prompt: "Résume ce texte en 5 points clairs : l'IA locale permet d'utiliser des modèles sur son ordinateur, sans envoyer toutes ses données au cloud, mais elle dépend beaucoup de la RAM, de la VRAM et du stockage." },
  code: { label: "Code", prompt: "Écris une petite fonction Python nommée estimate_vram_need(params_billion) qui renvoie une estimation courte de VRAM pour un modèle quantifié." },
  french: { label: "Français", prompt: "Réécris cette phrase en français clair et naturel : mon pc peut faire tourner une ia locale mais il faut choisir un modele adapte a la vram." },
  reasoning: { label: "Raisonnement court", prompt: "Un PC a 32 Go de RAM, 8 Go de VRAM et 300 Go libres. Quel type de modèle local conseillerais-tu en priorité, et lequel éviterais-tu ? Réponds brièvement." },
  memory: { label: "Mémoire Obsidian", prompt: "Transforme ce résultat en note Obsidian courte avec titre, tags et prochaine action : qwen3:0.6b fonctionne, mais il faut tester un modèle 4B pour comparer la qualité." },
});

/** @param {unknown} key @returns {key is keyof typeof TEST_PROFILES} */
export function isKnownTestProfile(key) {
  return typeof key === "string" && Object.prototype.hasOwnProperty.call(TEST_PROFILES, key);
}
