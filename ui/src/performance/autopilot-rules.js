// @ts-check
// The model autopilot's rules: three bounded sets of runtime settings for
// one installed model, the score of their measurements against the usage
// profile, the store of applied sets per machine, runtime and model, the
// snapshot other panels read and the panel's drawing. Pure.
import { canonicalJson } from "../core/canonical.js";
import { escapeHtml } from "../core/escape.js";
import { autopilotTuningLabel } from "../benchmark/wording.js";
import { obj, isObject, num, str as text } from "../core/values.js";

/** @typedef {import("../types/documents").AutopilotResult} AutopilotResult */
/** @typedef {import("../types/documents").AutopilotCampaignRun} AutopilotCampaignRun */
/** @typedef {import("../types/performance").AutopilotStore} AutopilotStore */
/** @typedef {import("../types/performance").AutopilotBinding} AutopilotBinding */
/** @typedef {import("../types/performance").AutopilotActiveProfile} AutopilotActiveProfile */

export const AUTOPILOT_STORE_KEY = "veltrano.localTorvane.modelAutopilotProfiles.v1";
export const AUTOPILOT_STORE_SCHEMA = "veltrano.model_autopilot.profiles.v1";
export const AUTOPILOT_PROTOCOL = "veltrano.autopilot.v1";
export const AUTOPILOT_PROMPT = "Réponds uniquement sur une ligne : AUTO-42 | VRAM | benchmark local.";
export const AUTOPILOT_ORDER = Object.freeze(["fast", "balanced", "quality"]);
export { autopilotTuningLabel as modelAutopilotTuningLabel };


// scan facts: cpu_cores, ram_gb, vram_gb, unified_memory; size: installed size in GB (0 when unknown).
/** @param {unknown} scan @param {unknown} [sizeGb] */
export function modelAutopilotCandidates(scan, sizeGb = 0) {
  const s = obj(scan);
  const cores = Math.min(64, Math.max(1, Math.trunc(num(s.cpu_cores)) || 4));
  const ram = num(s.ram_gb);
  const vram = num(s.vram_gb);
  const size = num(sizeGb);
  const constrained = (ram > 0 && ram <= 12) || (size > 0 && ram > 0 && size >= 0.65 * ram);
  const quality = constrained ? 4096 : (ram >= 32 || vram >= 12 ? 8192 : 6144);
  const balancedCtx = quality <= 4096 ? 3072 : 4096;
  const balancedBatch = vram >= 8 || s.unified_memory === true ? 256 : 128;
  return [
    { key: "fast", label: "Rapide", detail: "Contexte court et charge mémoire contenue.", tuning: { num_ctx: 2048, num_batch: 128, num_thread: Math.min(cores, 8) } },
    { key: "balanced", label: "Équilibré", detail: "Réglage quotidien entre débit et contexte.", tuning: { num_ctx: balancedCtx, num_batch: balancedBatch, num_thread: Math.min(cores, 12) } },
    { key: "quality", label: "Qualité / contexte", detail: "Plus de contexte ; la quantification du modèle reste inchangée.", tuning: { num_ctx: quality, num_batch: 128, num_thread: Math.min(cores, 16) } },
  ];
}

/** @typedef {ReturnType<typeof modelAutopilotCandidates>[number]} AutopilotCandidate */

/** @param {unknown} output */
export function autopilotProofOk(output) {
  const value = text(output).toLowerCase();
  return value.includes("auto-42") && value.includes("vram");
}

const WEIGHTS = Object.freeze({
  portable: { speed: 0.55, prompt: 0.20, context: 0.15, proof: 0.10 },
  memory: { speed: 0.28, prompt: 0.12, context: 0.50, proof: 0.10 },
  other: { speed: 0.42, prompt: 0.18, context: 0.30, proof: 0.10 },
});

// Halves round up; the sum is first rounded to six decimals, so that a
// weighted sum meant as exactly x.5 is not pushed down by binary rounding.
/** @param {number} value */
function roundScore(value) {
  return Math.floor(Math.round(value * 1e6) / 1e6 + 0.5);
}

/**
 * @param {AutopilotResult[]} results @param {string} [usageProfileKey]
 * @returns {{ results: AutopilotResult[], recommended: AutopilotResult | null }}
 */
export function scoreModelAutopilotResults(results, usageProfileKey = "") {
  const list = Array.isArray(results) ? results.map((r) => ({ ...obj(r) })) : [];
  const ok = list.filter((r) => r.success === true);
  if (!ok.length) return { results: list, recommended: null };
  const weights = WEIGHTS[/** @type {keyof typeof WEIGHTS} */ (usageProfileKey)] || WEIGHTS.other;
  const contexts = ok.map((r) => num(obj(r.tuning).num_ctx)).filter((c) => c > 0);
  const largest = Math.max(1, ...contexts);
  const smallest = ok.some((r) => !(num(obj(r.tuning).num_ctx) > 0)) ? largest : Math.min(...contexts);
  let target = largest;
  if (usageProfileKey === "portable") target = smallest;
  else if (usageProfileKey !== "memory") {
    const balanced = ok.find((r) => r.autopilot_profile === "balanced");
    target = balanced ? (num(obj(balanced.tuning).num_ctx) || largest) : largest;
  }
  const maxSpeed = Math.max(1, ...ok.map((r) => num(r.estimated_tokens_per_second)));
  const maxPrompt = Math.max(1, ...ok.map((r) => num(r.prompt_tokens_per_second)));
  for (const r of list) {
    if (r.success !== true) {
      r.autopilot_score = 0;
      continue;
    }
    const speed = num(r.estimated_tokens_per_second) / maxSpeed;
    const prompt = num(r.prompt_tokens_per_second) > 0 ? num(r.prompt_tokens_per_second) / maxPrompt : speed;
    const context = Math.max(0, 1 - Math.abs((num(obj(r.tuning).num_ctx) || largest) - target) / Math.max(target, 1));
    const proof = r.autopilot_proof_ok === true ? 1 : 0.4;
    const sum = weights.speed * speed + weights.prompt * prompt + weights.context * context + weights.proof * proof;
    r.autopilot_score = Math.min(100, Math.max(0, roundScore(100 * sum)));
  }
  /** @type {AutopilotResult | null} */
  let recommended = null;
  for (const key of AUTOPILOT_ORDER) {
    for (const r of list) {
      if (r.success !== true || r.autopilot_profile !== key) continue;
      if (!recommended || r.autopilot_score > recommended.autopilot_score) recommended = r;
    }
  }
  return { results: list, recommended };
}

// ---------------------------------------------------------------- campaign

/**
 * A campaign as it starts: no result yet, nothing recommended.
 * @param {string} model @param {string} runtime @param {number} timeoutSecondsEach
 * @returns {import("../types/documents").AutopilotCampaignRun}
 */
export function autopilotCampaignRun(model, runtime, timeoutSecondsEach) {
  return {
    schema: AUTOPILOT_PROTOCOL, model, runtime, running: true, measured_at: null,
    budget: { profiles: 3, timeout_seconds_each: timeoutSecondsEach, downloads: 0 }, results: [], recommended: null,
  };
}

/**
 * One profile's measurement: the native benchmark answer marked with the
 * campaign, the profile and whether the proof sentence came back.
 * @param {import("../types/native").OllamaBenchmarkAnswer} answer
 * @param {{ machineKey: string, runtime: string, profile: AutopilotCandidate }} campaign
 * @returns {import("../types/documents").AutopilotResult}
 */
export function autopilotCampaignResult(answer, { machineKey, runtime, profile }) {
  return {
    ...obj(answer), machine_key: machineKey, runtime, benchmark_protocol: AUTOPILOT_PROTOCOL, protocol: AUTOPILOT_PROTOCOL,
    autopilot_profile: profile.key, autopilot_label: profile.label, tuning: { ...profile.tuning },
    autopilot_proof_ok: autopilotProofOk(answer && answer.output_preview),
  };
}

/**
 * The campaign once every profile was measured: scored against the usage
 * profile, the best result recommended, the time of the measure set.
 * @param {AutopilotCampaignRun} run @param {string} usageProfileKey @param {number} nowMs
 * @returns {import("../types/documents").AutopilotCampaignRun}
 */
export function finishedAutopilotCampaign(run, usageProfileKey, nowMs) {
  const scored = scoreModelAutopilotResults(run.results, usageProfileKey);
  return { ...run, running: false, results: scored.results, recommended: scored.recommended, measured_at: new Date(nowMs).toISOString() };
}

// ---------------------------------------------------------------- store

/** @returns {AutopilotStore} */
export function emptyAutopilotStore() {
  return { schema: AUTOPILOT_STORE_SCHEMA, profiles: {} };
}

/** @param {unknown} raw @returns {AutopilotStore} */
export function parseAutopilotStore(raw) {
  let value;
  try {
    value = typeof raw === "string" ? JSON.parse(raw) : null;
  } catch {
    return emptyAutopilotStore();
  }
  if (!isObject(value) || value.schema !== AUTOPILOT_STORE_SCHEMA || !isObject(value.profiles)) return emptyAutopilotStore();
  // The page wrote these bindings itself (withAppliedProfile); each is read defensively.
  /** @type {{ [bindingKey: string]: AutopilotBinding }} */
  const profiles = {};
  for (const [key, binding] of Object.entries(value.profiles)) {
    if (isObject(binding)) profiles[key] = /** @type {AutopilotBinding} */ (/** @type {unknown} */ (binding));
  }
  return { schema: AUTOPILOT_STORE_SCHEMA, profiles };
}

/** @param {unknown} machineKey @param {unknown} runtime @param {unknown} model */
export function autopilotBindingKey(machineKey, runtime, model) {
  return `${text(machineKey) || "unscanned"}|${text(runtime)}|${text(model).trim().toLowerCase()}`;
}

/** @param {unknown} binding @returns {AutopilotActiveProfile | null} */
export function activeProfileOf(binding) {
  const active = obj(obj(binding).active);
  return isObject(active.tuning) ? /** @type {AutopilotActiveProfile} */ (/** @type {unknown} */ (active)) : null;
}

/** @param {{ key: string, tuning: unknown } | null} a @param {{ key: string, tuning: unknown } | null} b */
export function sameProfile(a, b) {
  return Boolean(a && b) && a.key === b.key && canonicalJson(obj(a.tuning)) === canonicalJson(obj(b.tuning));
}

/**
 * @param {AutopilotStore} store @param {string} key
 * @param {{ machineKey: string, model: string, runtime: string, recommended: AutopilotResult, appliedAt: string }} applied
 * @returns {AutopilotStore}
 */
export function withAppliedProfile(store, key, { machineKey, model, runtime, recommended, appliedAt }) {
  const previousBinding = obj(store.profiles[key]);
  const active = {
    key: recommended.autopilot_profile,
    label: recommended.autopilot_label,
    tuning: { ...obj(recommended.tuning) },
    applied_at: appliedAt,
    measured_tokens_per_second: num(recommended.estimated_tokens_per_second),
    measurement_source: text(recommended.measurement_source) || "ollama_api",
  };
  return {
    ...store,
    profiles: {
      ...store.profiles,
      [key]: { machine_key: machineKey, model, runtime, active, previous: activeProfileOf(previousBinding), rollback_available: true },
    },
  };
}

// {store, restored: the profile now active or null (defaults)} or null when nothing can be restored.
/**
 * @param {AutopilotStore} store @param {string} key
 * @returns {{ store: AutopilotStore, restored: AutopilotActiveProfile | null } | null}
 */
export function withRolledBackProfile(store, key) {
  const binding = store.profiles[key];
  if (!isObject(binding) || binding.rollback_available !== true) return null;
  const profiles = { ...store.profiles };
  const previous = activeProfileOf({ active: binding.previous });
  if (previous) profiles[key] = { ...binding, active: previous, previous: null, rollback_available: false };
  else delete profiles[key];
  return { store: { ...store, profiles }, restored: previous };
}

// ---------------------------------------------------------------- snapshot and drawing

/**
 * What the readiness report and the capability passport read of the
 * autopilot; null without a run and without an active profile.
 * @param {AutopilotCampaignRun | null} run @param {AutopilotActiveProfile | null} active @param {unknown} model
 * @returns {import("../types/documents").AutopilotSnapshot | null}
 */
export function modelAutopilotSnapshot(run, active, model) {
  const r = isObject(run) ? run : null;
  if (!r && !active) return null;
  const rec = r && r.recommended ? r.recommended : null;
  return {
    schema: AUTOPILOT_PROTOCOL,
    model: r ? r.model : text(model),
    runtime: r ? r.runtime : "",
    measured_at: r ? r.measured_at : null,
    budget: r ? r.budget : { profiles: 3, timeout_seconds_each: 55, downloads: 0 },
    recommended: rec ? {
      key: rec.autopilot_profile, label: rec.autopilot_label, score: rec.autopilot_score, tuning: rec.tuning,
      tokens_per_second: num(rec.estimated_tokens_per_second), prompt_tokens_per_second: num(rec.prompt_tokens_per_second),
    } : null,
    active: active ? {
      key: active.key, label: active.label, tuning: active.tuning, applied_at: active.applied_at, measured_tokens_per_second: active.measured_tokens_per_second,
    } : null,
    results: (r ? r.results : []).map((x) => ({
      key: x.autopilot_profile, label: x.autopilot_label, success: x.success === true, score: num(x.autopilot_score), tuning: x.tuning,
      tokens_per_second: num(x.estimated_tokens_per_second), prompt_tokens_per_second: num(x.prompt_tokens_per_second),
      elapsed_ms: num(x.elapsed_ms), measurement_source: text(x.measurement_source), runtime_processor: text(x.runtime_processor) || "unknown",
      gpu_offload_percent: num(x.runtime_gpu_offload_percent),
    })),
  };
}

/**
 * What the panel shows.
 * @typedef {object} AutopilotViewFacts
 * @property {unknown} scan
 * @property {string} model
 * @property {boolean} installed
 * @property {AutopilotCampaignRun | null} run the campaign of this model, or null
 * @property {AutopilotActiveProfile | null} active
 * @property {boolean} [rollbackAvailable]
 * @property {string} [usageLabel]
 * @property {(result: AutopilotResult) => string} [errorText]
 */

/** @param {AutopilotViewFacts} facts */
export function modelAutopilotView(facts) {
  const f = obj(facts);
  const run = f.run || null;
  const running = Boolean(run && run.running);
  const recommended = run && run.recommended && run.recommended.success === true ? run.recommended : null;
  const applied = recommended && sameProfile({ key: recommended.autopilot_profile, tuning: recommended.tuning }, f.active);
  const buttons = {
    run: Boolean(f.scan) && Boolean(f.model) && Boolean(f.installed) && !running,
    apply: !running && Boolean(recommended) && !applied,
    applyText: applied ? "Profil appliqué" : "Appliquer le profil",
    rollback: !running && f.rollbackAvailable === true,
  };
  if (!f.scan) return { buttons, state: "scan requis", html: escapeHtml("Scannez la machine avant de mesurer les réglages Ollama.") };
  if (!f.model) return { buttons, state: "choix du modèle requis", html: escapeHtml("Choisissez un modèle Ollama déjà installé dans Benchmark.") };
  if (!f.installed) return { buttons, state: "modèle non installé", html: escapeHtml(`${f.model} doit déjà être installé. Model Autopilot ne télécharge aucun modèle.`) };
  let stateText = "prêt";
  if (running) stateText = "mesure en cours";
  else if (f.active) stateText = "profil actif";
  else if (recommended) stateText = "comparaison prête";
  let headline = `${f.model} prêt · trois réglages bornés`;
  if (running) headline = `Campagne en cours · ${f.model}`;
  else if (recommended) headline = `${recommended.autopilot_label} recommandé pour le profil ${text(f.usageLabel) || "par défaut"}`;
  const parts = [`<strong>${escapeHtml(headline)}</strong>`];
  parts.push(`<p>${escapeHtml(recommended
    ? `${autopilotTuningLabel(recommended.tuning)} · mesure API Ollama · aucune application automatique.`
    : "Rapide, Équilibré et Qualité / contexte. Le modèle et sa quantification ne changent pas.")}</p>`);
  if (f.active) parts.push(`<p>${escapeHtml(`Actif dans Veltrano · ${f.active.label} · ${autopilotTuningLabel(f.active.tuning)}`)}</p>`);
  for (const r of run ? run.results : []) {
    const isRecommended = recommended === r || (recommended && recommended.autopilot_profile === r.autopilot_profile && r.success === true);
    const cls = r.success === true ? (isRecommended ? "autopilot-result recommended" : "autopilot-result") : "autopilot-result failed";
    const outcome = r.success === true
      ? `${num(r.estimated_tokens_per_second)} tok/s · score ${num(r.autopilot_score)}/100`
      : (typeof f.errorText === "function" ? f.errorText(r) : text(r.error));
    parts.push(`<div class="${cls}"><strong>${escapeHtml(`${r.autopilot_label}${isRecommended ? " · recommandé" : ""}`)}</strong><span>${escapeHtml(autopilotTuningLabel(r.tuning))}</span><span>${escapeHtml(outcome)}</span></div>`);
  }
  return { buttons, state: stateText, html: parts.join("") };
}

