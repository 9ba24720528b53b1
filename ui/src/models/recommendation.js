// Which model the page advises: the recommendation score, the one recommended
// model, the model of the moment, a model's status and actionability in the
// lists, and the model sheet. Pure: everything is read from the model context
// (see context.js), time included.
import { isOllamaModelInstalled, isOllamaModelInstalledInScan, isOllamaModelInstalling, sameOllamaModel, normalizeOllamaRef } from "./refs.js";
import {
  actionableOllamaRef, modelTitle, modelOllamaRef, modelKind, modelKindLabel, isActionableTextModel,
  isWatchlistRuntime, hasValidOllamaRefFormat, modelRequiredVram, modelRecencyScore, isStarterModelRef,
  isAmbitiousForLegacyModel,
} from "./entries.js";
import { effectiveModelMemoryGb, isConstrainedLegacyMachine, requiresStarterModelProof } from "./machine-rules.js";
import { hasSuccessfulBenchmarkFor } from "./benchmarks.js";
import { benchmarkTimeoutSeconds, estimatedModelSizeLabel } from "./sizes.js";
import { ollamaRuntimeCommandLabel } from "./runtime-rules.js";
import { obj } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */

const NO_REFERENCE_SCORE = -10000;

// a ≤ b for memory sizes given to a tenth of a GB: shares of the memory such
// as 0.7 × 24 are not exact in binary, and 16.8 must still count as 70 %.
/** @param {number} a @param {number} b */
const atMost = (a, b) => a <= b + 1e-9;

/** @param {unknown[]} parts */
function lowerText(...parts) {
  return parts.map((part) => (part === null || part === undefined ? "" : String(part))).join(" ").toLowerCase();
}

/** @param {unknown} entry */
function useCase(entry) {
  const value = obj(entry).use_case;
  return value !== undefined && value !== null ? value : "";
}

/** @param {unknown} entry */
function runtimeStatus(entry) {
  return obj(entry).runtime_status;
}

// The lower-cased title, action reference and use case of an entry.
/** @param {unknown} entry @param {unknown} ref */
export function modelScoreText(entry, ref) {
  return lowerText(modelTitle(entry), ref, useCase(entry));
}

/** @param {string[]} words */
const wholeWord = (words) => new RegExp(`\\b(?:${words.join("|")})\\b`);
const MID_SIZE = wholeWord(["7b", "8b", "9b", "12b"]);
const LARGE_14 = wholeWord(["14b"]);
const LARGE_30 = wholeWord(["27b", "30b", "32b", "35b"]);
const HUGE = wholeWord(["70b", "72b", "109b", "123b", "235b"]);
const TOO_BIG_FOR_SMALL_VRAM = wholeWord(["32b", "70b", "72b", "120b", "235b"]);
const MOMENT_HEAVY = wholeWord(["32b", "70b", "72b", "109b", "123b", "235b"]);

/** @param {ModelContext} [ctx] @returns {unknown[]} */
export function contextModels(ctx) {
  return Array.isArray(ctx?.models) ? ctx.models : [];
}

// A model context is one render's snapshot of the page, so an entry's score
// is computed once per context and reused by the sort, the choice of the
// recommended model and the model of the moment.
/** @type {WeakMap<object, WeakMap<object, number>>} */
const scoreCache = new WeakMap();

/** @param {unknown} entry @param {ModelContext} [ctx] @returns {number} */
export function modelRecommendationScore(entry, ctx) {
  const cacheable = ctx && typeof ctx === "object" && entry && typeof entry === "object";
  let scores = cacheable ? scoreCache.get(ctx) : undefined;
  if (scores && scores.has(/** @type {object} */ (entry))) return scores.get(/** @type {object} */ (entry));
  const score = computeRecommendationScore(entry, ctx);
  if (cacheable) {
    if (!scores) {
      scores = new WeakMap();
      scoreCache.set(ctx, scores);
    }
    scores.set(/** @type {object} */ (entry), score);
  }
  return score;
}

/** @param {unknown} entry @param {ModelContext} [ctx] */
function computeRecommendationScore(entry, ctx) {
  const ref = actionableOllamaRef(entry, ctx);
  if (!ref) return NO_REFERENCE_SCORE;
  const text = modelScoreText(entry, ref);
  const memory = effectiveModelMemoryGb(ctx?.scan);
  const legacy = isConstrainedLegacyMachine(ctx?.scan);
  const need = modelRequiredVram(entry);
  const status = runtimeStatus(entry);
  const benchmarked = hasSuccessfulBenchmarkFor(ref, ctx);
  let score = 0;
  if (isOllamaModelInstalled(ref, ctx)) score += 80;
  if (benchmarked) score += 45;
  score += modelRecencyScore(entry, ctx?.now);
  if (status === "ollama_available") score += 16;
  if (status === "ollama_watchlist") score -= 80;
  if (text.includes("gemma 4") || ref.startsWith("gemma4")) score += legacy ? -45 : 34;
  if (text.includes("ornith") || ref.startsWith("ornith")) score += 30;
  if (text.includes("qwen 3.6") || ref.startsWith("qwen3.6")) score += 28;
  if (text.includes("qwen 3.8") || ref.startsWith("qwen3.8")) score += status === "ollama_available" ? 30 : -40;
  if (text.includes("qwen3-coder") || text.includes("coder")) score += 22;
  if (text.includes("hermes")) score += 22;
  if (text.includes("mistral")) score += 10;
  if (MID_SIZE.test(text)) score += 16;
  if (LARGE_14.test(text)) score += 10;
  if (LARGE_30.test(text)) score += memory >= 24 ? 18 : -20;
  if (HUGE.test(text)) score += memory >= 48 ? -10 : -60;
  if (need > 0 && memory > 0) {
    score += need <= memory ? 28 : -140;
    if (atMost(need, 0.7 * memory)) score += 10;
    if (atMost(0.92 * memory, need)) score -= 8;
  }
  if (legacy && isAmbitiousForLegacyModel(entry)) score -= 70;
  if (isStarterModelRef(ref)) score += legacy && !benchmarked ? 110 : -70;
  return score;
}

// Entries ordered by score, best first; each entry is scored once, and equal
// scores keep the order received.
/** @template T @param {T[]} entries @param {ModelContext} [ctx] @returns {T[]} */
export function sortRecommendedModels(entries, ctx) {
  const list = Array.isArray(entries) ? entries : [];
  return list
    .map((entry, index) => ({ entry, index, score: modelRecommendationScore(entry, ctx) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((item) => item.entry);
}

/** @param {ModelContext} [ctx] @returns {Array<{ entry: unknown, ref: string }>} */
function candidatesOf(ctx) {
  return contextModels(ctx)
    .map((entry) => ({ entry, ref: actionableOllamaRef(entry, ctx) }))
    .filter((candidate) => candidate.ref);
}

/** @param {ModelContext} [ctx] @returns {unknown} */
export function topRecommendedModel(ctx) {
  const candidates = candidatesOf(ctx);
  const scan = ctx?.scan;
  const starter = candidates.find((candidate) => isStarterModelRef(candidate.ref));
  if (requiresStarterModelProof(scan) && starter && !hasSuccessfulBenchmarkFor(starter.ref, ctx)) return starter.entry;

  const memory = effectiveModelMemoryGb(scan);
  const legacy = isConstrainedLegacyMachine(scan);
  const vram = scan && typeof obj(scan).vram_gb === "number" ? Number(obj(scan).vram_gb) : 0;
  const rest = candidates.filter(({ entry, ref }) => {
    const need = modelRequiredVram(entry);
    if (need > 0 && memory > 0 && !atMost(need, 0.9 * memory)) return false;
    const params = obj(entry).params ?? "";
    if (vram > 0 && vram < 20 && TOO_BIG_FOR_SMALL_VRAM.test(lowerText(modelTitle(entry), ref, params))) return false;
    if (legacy && isAmbitiousForLegacyModel(entry)) return false;
    return !isStarterModelRef(ref);
  });
  /** @type {unknown} */
  let best = null;
  let bestScore = -Infinity;
  for (const { entry } of rest) {
    const score = modelRecommendationScore(entry, ctx);
    if (score > bestScore) {
      best = entry;
      bestScore = score;
    }
  }
  if (best) return best;
  const firstOther = candidates.find((candidate) => !isStarterModelRef(candidate.ref));
  if (firstOther) return firstOther.entry;
  if (starter) return starter.entry;
  return candidates.length ? candidates[0].entry : null;
}

/** @param {ModelContext} [ctx] */
export function recommendedModelState(ctx) {
  const model = topRecommendedModel(ctx);
  const ref = model ? actionableOllamaRef(model, ctx) : "";
  return {
    model,
    ref,
    installed: ref ? isOllamaModelInstalledInScan(ref, ctx) : false,
    benchmarked: ref ? hasSuccessfulBenchmarkFor(ref, ctx) : false,
    title: model ? modelTitle(model) : "",
    info: modelInfo(ref, ctx),
  };
}

/** @param {unknown} entries @param {ModelContext} [ctx] */
export function preferredModelCommand(entries, ctx) {
  const recommended = recommendedModelState(ctx);
  let title = recommended.title;
  let ref = recommended.ref;
  if (!ref) {
    const list = Array.isArray(entries) ? entries : [];
    const entry = list.find((item) => actionableOllamaRef(item, ctx));
    if (!entry) return null;
    ref = actionableOllamaRef(entry, ctx);
    title = modelTitle(entry);
  }
  return {
    title,
    ref,
    command: `${ollamaRuntimeCommandLabel(ref, ctx)} run ${ref}`,
    installed: isOllamaModelInstalled(ref, ctx),
    benchmarked: hasSuccessfulBenchmarkFor(ref, ctx),
  };
}

/** @param {unknown} count */
function countSuffix(count) {
  return count === undefined || count === null || count === "" ? "" : ` (${count})`;
}

// The first model signal of the content signals that names this candidate.
/** @param {unknown} entry @param {ModelContext} [ctx] @returns {string} */
export function modelSignalText(entry, ctx) {
  const signals = obj(obj(obj(ctx?.contentSignals).signals)).models;
  if (!Array.isArray(signals)) return "";
  const text = modelScoreText(entry, actionableOllamaRef(entry, ctx) || modelOllamaRef(entry));
  for (const value of signals) {
    if (!value || typeof value !== "object") continue;
    const item = obj(value);
    const key = typeof item.key === "string" ? item.key.trim().toLowerCase() : "";
    const label = typeof item.label === "string" ? item.label : "";
    const labelHead = label.split("/")[0].trim().toLowerCase();
    if ((key && text.includes(key)) || (labelHead && text.includes(labelHead))) {
      return `${label || item.key}${countSuffix(item.count)}`;
    }
  }
  return "";
}

/** @param {unknown} ref */
function refFamily(ref) {
  const normalized = normalizeOllamaRef(ref);
  const colon = normalized.indexOf(":");
  return colon < 0 ? normalized : normalized.slice(0, colon);
}

/** @param {string} ref @param {unknown} entry @param {unknown[]} newModels @param {ModelContext} [ctx] */
function matchesNewModel(ref, entry, newModels, ctx) {
  const ownKey = refFamily(ref);
  const ownText = lowerText(modelTitle(entry), ref);
  return newModels.some((item) => {
    if (!item) return false;
    const itemRef = actionableOllamaRef(item, ctx) || normalizeOllamaRef(modelOllamaRef(item));
    const itemText = lowerText(modelTitle(item), itemRef);
    const itemKey = refFamily(itemRef);
    return (ownKey && itemText.includes(ownKey)) || (itemKey && ownText.includes(itemKey));
  });
}

const PORTABLE_FIT = /0\.6b|mini|3b|7b|8b|qwen|phi/i;

/** @param {ModelContext} [ctx] */
export function modelOfMomentState(ctx) {
  const profile = typeof ctx?.usageProfile === "string" ? ctx.usageProfile : "";
  const scan = ctx?.scan;
  const legacy = isConstrainedLegacyMachine(scan);
  const needsStarterProof = requiresStarterModelProof(scan);
  const vram = scan && typeof obj(scan).vram_gb === "number" ? Number(obj(scan).vram_gb) : 0;
  const newModels = Array.isArray(ctx?.newModels) ? ctx.newModels : [];
  const recommended = topRecommendedModel(ctx);
  const recommendedRef = recommended ? actionableOllamaRef(recommended, ctx) : "";

  /** @type {{ entry: unknown, ref: string, score?: number, installed: boolean, benchmarked: boolean, signal: string } | null} */
  let best = null;
  for (const { entry, ref } of candidatesOf(ctx)) {
    const text = modelScoreText(entry, ref);
    const installed = isOllamaModelInstalled(ref, ctx);
    const benchmarked = hasSuccessfulBenchmarkFor(ref, ctx);
    const signal = modelSignalText(entry, ctx);
    const starter = isStarterModelRef(ref);
    let score = modelRecommendationScore(entry, ctx);
    if (recommendedRef && sameOllamaModel(ref, recommendedRef)) score += 60;
    if (signal) score += 35;
    if (matchesNewModel(ref, entry, newModels, ctx)) score += 20;
    if (profile === "portable" && PORTABLE_FIT.test(text)) score += 30;
    if (needsStarterProof && starter && !benchmarked) score += 130;
    if (legacy && isAmbitiousForLegacyModel(entry)) score -= 95;
    if (profile === "memory" && text.includes("hermes")) score += 30;
    if (profile === "code" && /qwen|deepseek|code|coder/.test(text)) score += 25;
    if (profile === "french" && /mistral|qwen|hermes/.test(text)) score += 20;
    if (installed) score += 18;
    if (benchmarked) score += 20;
    if (starter && profile !== "portable" && !legacy) score -= 45;
    if (MOMENT_HEAVY.test(text) && vram < 24) score -= 35;
    if (!best || score > best.score) best = { entry, ref, score, installed, benchmarked, signal };
  }
  if (!best && recommended) {
    best = {
      entry: recommended,
      ref: recommendedRef,
      installed: isOllamaModelInstalled(recommendedRef, ctx),
      benchmarked: hasSuccessfulBenchmarkFor(recommendedRef, ctx),
      signal: "",
    };
  }
  const signal = best ? best.signal : "";
  let reason = "Choix issu du diagnostic et des modèles compatibles.";
  if (signal) reason = `Signal catalogue : ${signal}.`;
  else if (profile === "portable") reason = "Profil vieux PC : priorité au modèle léger et mesurable.";
  return {
    model: best ? best.entry : null,
    ref: best ? best.ref : "",
    title: best ? modelTitle(best.entry) : "Après scan",
    installed: best ? best.installed : false,
    benchmarked: best ? best.benchmarked : false,
    signal,
    reason,
    profile,
  };
}

// The status word of a card; the first card of a list is the recommended one.
/** @param {unknown} entry @param {number} index @param {ModelContext} [ctx] */
export function modelStatus(entry, index, ctx) {
  const ref = actionableOllamaRef(entry, ctx);
  if (!ref) return isWatchlistRuntime(entry) ? "Veille" : "Compatible";
  const benchmark = ctx?.benchmark;
  if (benchmark && typeof benchmark === "object" && sameOllamaModel(obj(benchmark).model, ref)) return "Benchmarké";
  if (isOllamaModelInstalling(ref, ctx)) return "Téléchargement";
  if (isOllamaModelInstalled(ref, ctx)) return "Installé";
  if (index === 0) return "Recommandé";
  return "Compatible";
}

/** @param {unknown} entry @param {ModelContext} [ctx] */
export function modelActionability(entry, ctx) {
  if (actionableOllamaRef(entry, ctx)) {
    return { className: "pilotable", label: "Pilotable dans l'app", detail: "LLM texte Ollama : installation, dialogue, benchmark et Arena locale." };
  }
  if (isWatchlistRuntime(entry)) {
    return {
      className: "watchlist",
      label: "Surveillance catalogue",
      detail: "Visible pour suivre la compatibilité, sans Bench ni Dialogue tant que le runtime texte n'est pas confirmé.",
    };
  }
  if (modelKind(entry) !== "texte" || !isActionableTextModel(entry)) {
    return {
      className: "compat-only",
      label: "Compatibilité matériel seulement",
      detail: `${modelKindLabel(entry)} : pas de commande LLM texte Ollama pilotée ici.`,
    };
  }
  const raw = modelOllamaRef(entry);
  if (raw && !hasValidOllamaRefFormat(raw)) {
    return { className: "compat-only", label: "Commande non validée", detail: "Référence Ollama à vérifier avant d'autoriser Bench ou Dialogue." };
  }
  return { className: "compat-only", label: "Compatibilité matériel seulement", detail: "Aucune commande Ollama texte actionnable dans le catalogue." };
}

/** @param {unknown} ref @param {ModelContext} [ctx] @param {string} [readyLabel] @param {string} [installLabel] */
export function benchmarkButtonLabel(ref, ctx, readyLabel = "Préparer le test", installLabel = "Préparer install + test") {
  if (isOllamaModelInstalled(ref, ctx)) return benchmarkTimeoutSeconds(ref, ctx) > 45 ? "Préparer bench long" : readyLabel;
  if (isOllamaModelInstalling(ref, ctx)) return "Téléchargement...";
  return installLabel;
}

const SHEET_DEFAULTS = {
  force: "Modèle généraliste à tester sur cette machine.",
  fit: "Questions simples, essais Ollama et comparaison locale.",
  limit: "Qualité et vitesse à valider avec un benchmark Veltrano.",
  next: "Lance un benchmark court, puis compare avec un modèle plus ambitieux si la machine reste fluide.",
};

/** @param {string} lower @returns {{ force?: string, fit?: string, limit?: string, next?: string }} */
function familySheet(lower) {
  if (lower.includes("qwen")) {
    const starter = lower.includes("0.6b");
    return {
      force: "Très bon candidat pour raisonnement court, français correct et usages techniques.",
      fit: starter ? "Test léger, vieux PC, portable, validation rapide d'Ollama." : "Assistant général, code léger, résumé et tests de qualité/vitesse.",
      limit: starter ? "Qualité limitée : parfait pour vérifier que tout marche, pas pour juger l'IA locale." : "Les tailles 14B+ demandent nettement plus de RAM/VRAM.",
    };
  }
  if (lower.includes("hermes")) {
    const sheet = {
      force: "Modèle d'instructions adapté à la conversation, aux rôles/personas et aux synthèses structurées.",
      fit: "Assistant local, français, notes projet et mémoire fournie explicitement dans le prompt ou le contexte.",
      limit: "Le modèle seul ne fournit ni sessions persistantes, ni outils, ni profils, ni contrôle ACP : ces fonctions appartiennent au runtime distinct Hermes Agent.",
      next: "Benchmarke d'abord ce modèle avec Ollama. Pour le runtime Hermes Agent, utilise séparément Agent Runtime Doctor dans l'espace Assistant.",
    };
    if (lower.includes("nous-hermes2-mixtral")) {
      sheet.limit = "Le tag Ollama Q4 pèse 26 Go : sous 26 Go VRAM, il bascule en offload RAM et peut dépasser un benchmark court.";
      sheet.next = "Avec 16 Go VRAM, préférer Hermes 3 8B. Réserver Mixtral 8x7B à un test long ou à une machine 32 Go+ VRAM.";
    }
    return sheet;
  }
  if (lower.includes("mistral")) {
    return {
      force: "Bon compromis conversation, français et vitesse selon quantization.",
      fit: "Usage général, rédaction, résumé et assistant quotidien.",
      limit: "À comparer localement avec Qwen/Hermes sur la même machine.",
    };
  }
  if (lower.includes("llama")) {
    return {
      force: "Famille très répandue, beaucoup d'outils et de variantes.",
      fit: "Usage général, tests de compatibilité, comparaison avec Qwen/Mistral.",
      limit: "La bonne taille/quantization compte plus que le nom seul.",
    };
  }
  if (lower.includes("code") || lower.includes("coder") || lower.includes("deepseek")) {
    return {
      force: "Orienté programmation, explication de code et corrections simples.",
      fit: "Prompts code, scripts, debug court, génération de snippets.",
      limit: "Peut être moins agréable pour conversation générale ou mémoire personnelle.",
    };
  }
  return {};
}

// A mixture of eight 7B experts ("8x7b") is a 26 GB download, not a 7B-class
// model, so it keeps the limit its family gives it.
/** @param {string} lower */
function sizeLimit(lower) {
  if (lower.includes("32b") || lower.includes("70b")) {
    return "Gros modèle : à réserver aux machines avec beaucoup de VRAM/RAM ou à une exécution très patiente.";
  }
  if (lower.includes("14b")) return "Palier sérieux : mieux avec 16 Go VRAM ou beaucoup de RAM selon quantization.";
  if ((lower.includes("8b") || lower.includes("7b")) && !lower.includes("8x7b")) {
    return "Bon palier grand public, mais trop lourd pour certaines machines sans GPU ou avec peu de RAM.";
  }
  return "";
}

// The model sheet: strengths, fit, limit and next step by family and size.
/** @param {unknown} ref @param {ModelContext} [ctx] @returns {import("../types/models").ModelInfo} */
export function modelInfo(ref, ctx) {
  const reference = typeof ref === "string" ? ref.trim() : ref === null || ref === undefined ? "" : String(ref).trim();
  const lower = reference.toLowerCase();
  const sheet = { ...SHEET_DEFAULTS, ...familySheet(lower) };
  const limit = sizeLimit(lower);
  if (limit) sheet.limit = limit;
  const scanVram = obj(ctx?.scan).vram_gb;
  const vram = ctx?.scan && typeof scanVram === "number" ? scanVram : null;
  return {
    title: reference || "Modèle local",
    force: sheet.force,
    fit: sheet.fit,
    limit: sheet.limit,
    next: sheet.next,
    size: estimatedModelSizeLabel(reference),
    vram: vram === null ? "VRAM non scannée" : `${vram} Go VRAM détectés`,
    installed: reference && isOllamaModelInstalled(reference, ctx) ? "installé" : "non installé",
  };
}
