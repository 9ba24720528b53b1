// @ts-check
// Usage profiles and the recommendation engine on the page: the stored
// profile choice, applying a profile, its pack and the old PC preset; the
// measured comparison (installs first, then one measurement per candidate,
// a native consent each) and its stored run. The profile buttons and the
// engine card are views the prepare panel places in its profile box. The
// rules are pure (usage.js, engine.js).
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import { callOrDemo } from "../bridge/native.js";
import { demoBenchmark } from "../bridge/demo-data.js";
import { resetOperationConsole, appendOperationLine, finishOperationMonitor } from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime, hasUsableOllamaRuntime } from "../models/runtime-rules.js";
import { isOllamaModelInstalled } from "../models/refs.js";
import { benchmarkTimeoutSeconds, estimatedModelSizeLabel } from "../models/sizes.js";
import { friendlyBenchmarkError, benchmarkTimedOut } from "../benchmark/wording.js";
import { failedBenchmarkResult } from "../benchmark/records.js";
import { TEST_PROFILES } from "../benchmark/preflight.js";
import { parseArenaRun, ARENA_RUN_STORAGE_KEY } from "../arena/campaign.js";
import {
  USAGE_PROFILES, USAGE_PROFILE_STORAGE_KEY, usageProfileByKey, isKnownUsageProfile, readUsageProfileKey, usageProfilePack,
  usageProfileModelRef, OLD_PORTABLE_CHAT_PROMPT, oldPortableBenchmarkPrompt,
} from "./usage.js";
import {
  RECOMMENDATION_PROTOCOL, RECOMMENDATION_SCHEMA, RECOMMENDATION_STORAGE_KEY, recommendationEngineCandidates,
  recommendationEnginePrompt, evaluateRecommendationProof, recommendationCandidateResources, recommendationDecision,
  recommendationRunMatchesCurrentMachine, recommendationReportSnapshot, recommendationDemoAnswer, profileLabel,
} from "./engine.js";
import { num, obj } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

// The last recommendation run, as stored (its results are benchmark answers).
/** @type {{ recommendationRun: JsonObject | null }} */
const initial = { recommendationRun: null };
const state = Object.assign(pageState, initial);

/** @typedef {HTMLElement & { value?: string }} FormElement */
/** @type {(id: string) => FormElement | null} */
const field = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @type {(id: string, value: string) => FormElement | null} */
const setField = (id, value) => {
  const input = field(id);
  if (input) input.value = value;
  return input;
};
let recommendationEngineBusy = false;

/**
 * @param {Parameters<typeof hooks.callEach>[0]} names
 * @param {unknown[]} args
 */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

// ---------------------------------------------------------------- stored state

export function currentUsageProfileKey() {
  return readUsageProfileKey(platform.storageGet(USAGE_PROFILE_STORAGE_KEY), state.scan);
}

/** @returns {JsonObject | null} */
export function readRecommendationRun() {
  if (state.recommendationRun) return state.recommendationRun;
  try {
    const run = JSON.parse(platform.storageGet(RECOMMENDATION_STORAGE_KEY) || "null");
    return run && typeof run === "object" && !Array.isArray(run) && Array.isArray(run.results) ? run : null;
  } catch {
    return null;
  }
}

/** @param {JsonObject} run */
function writeRecommendationRun(run) {
  state.recommendationRun = run;
  platform.storageSet(RECOMMENDATION_STORAGE_KEY, JSON.stringify(run));
}

/** @returns {import("./usage.js").UsageProfileEnv} */
function profileEnv(ctx = modelContext()) {
  const run = readRecommendationRun();
  const decision = run ? recommendationDecision(run, ctx) : null;
  return {
    ctx,
    recommendation: run ? {
      profile: run.profile,
      sameMachine: recommendationRunMatchesCurrentMachine(run, state.scan),
      winner: decision && decision.winner ? decision.winner.model : "",
    } : null,
    arenaRun: parseArenaRun(platform.storageGet(ARENA_RUN_STORAGE_KEY)),
  };
}

export function currentUsageProfilePack() {
  return usageProfilePack(currentUsageProfileKey(), profileEnv());
}

// ---------------------------------------------------------------- profile actions

const PROFILE_PANELS = [HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderChatPresets, HOOKS.renderModelAutopilot];

/** @param {unknown} key */
export function applyUsageProfile(key) {
  const profile = usageProfileByKey(key);
  if (!profile) return false;
  platform.storageSet(USAGE_PROFILE_STORAGE_KEY, profile.key);
  const test = TEST_PROFILES[/** @type {keyof typeof TEST_PROFILES} */ (profile.test)] || TEST_PROFILES.simple;
  setField("benchmarkPromptInput", test.prompt);
  setField("chatPromptInput", profile.chat || test.prompt);
  setField("chatModelInput", usageProfileModelRef(profile.key, profileEnv()));
  redraw(PROFILE_PANELS);
  setStatus(`Profil ${profile.label} prêt`, "ok");
  return true;
}

/** @param {unknown} target */
export function useUsageProfilePack(target) {
  applyUsageProfile(currentUsageProfileKey());
  const pack = currentUsageProfilePack();
  if (target === "chat") {
    setField("chatModelInput", pack.model);
    setField("chatPromptInput", pack.profile.chat || pack.test.prompt)?.focus();
    setStatus(`Pack ${pack.profile.label} prêt pour le dialogue`, "ok");
    return pack;
  }
  setField("benchmarkModelInput", pack.model);
  setField("benchmarkPromptInput", pack.test.prompt)?.focus();
  redraw([HOOKS.renderBenchmarkPreflight, HOOKS.renderModelAutopilot]);
  setStatus(`Pack ${pack.profile.label} prêt pour benchmark`, "ok");
  return pack;
}

export function applyOldPortablePreset() {
  applyUsageProfile("portable");
  redraw([HOOKS.selectFieldTestProfile], "old_laptop");
  const model = usageProfileModelRef("portable", profileEnv()) || "qwen3:0.6b";
  setField("benchmarkModelInput", model);
  setField("chatModelInput", model);
  setField("benchmarkPromptInput", oldPortableBenchmarkPrompt());
  setField("chatPromptInput", OLD_PORTABLE_CHAT_PROMPT);
  redraw([HOOKS.renderPreparePanel, HOOKS.renderFieldTestPanel, HOOKS.renderBenchmarkPreflight, HOOKS.renderModelAutopilot]);
  setStatus("Mode vieux PC / portable prêt : petit modèle, contexte court, preuve locale d'abord", "ok");
}

// ---------------------------------------------------------------- views

export function usageProfileButtonsHtml() {
  const current = currentUsageProfileKey();
  return `<div class="usage-profiles" role="group" aria-label="Profils d'usage">${USAGE_PROFILES.map((p) => `<button type="button" class="ghost-btn${p.key === current ? " is-active" : ""}" data-usage-profile="${escapeHtml(p.key)}" aria-pressed="${p.key === current}" title="${escapeHtml(p.detail)}">${escapeHtml(p.label)}</button>`).join("")}</div>`;
}

export function usageProfilePackHtml() {
  const pack = currentUsageProfilePack();
  return `<div class="usage-pack"><span class="label">Pack conseillé</span><strong>${escapeHtml(pack.model || "modèle à choisir")}</strong>`
    + `<p>${escapeHtml(pack.context)} ${escapeHtml(pack.quantization)}</p><p>${escapeHtml(`${pack.action.label} · ${pack.action.detail}`)}</p>`
    + `<div class="usage-pack-actions"><button type="button" class="ghost-btn" data-usage-pack="benchmark">Utiliser pour benchmark</button>`
    + `<button type="button" class="ghost-btn" data-usage-pack="chat">Utiliser pour dialogue</button></div></div>`;
}

/** @param {unknown} [profile] */
export function renderRecommendationEngine(profile = currentUsageProfileKey()) {
  const ctx = modelContext();
  const label = profileLabel(profile);
  const candidates = recommendationEngineCandidates(profile, ctx);
  const missing = candidates.filter((c) => !c.installed).length;
  const run = readRecommendationRun();
  const shown = run && run.profile === profile && recommendationRunMatchesCurrentMachine(run, state.scan) ? run : null;
  const decision = shown ? recommendationDecision(shown, ctx) : null;
  let action = `Lancer la comparaison (${candidates.length} modèles)`;
  if (recommendationEngineBusy) action = "Comparaison en cours...";
  else if (missing) action = `Installer ${missing} modèle(s), puis comparer`;
  const disabled = recommendationEngineBusy || candidates.length < 2;
  const rows = candidates.map((c) => {
    const res = recommendationCandidateResources(c.entry, c.ref, ctx.scan);
    const vram = res.vram_required_q4_gb ? `${res.vram_required_q4_gb} Go VRAM Q4 estimés` : "VRAM à mesurer";
    return `<li><strong>${escapeHtml(c.ref)}</strong><span>${escapeHtml(c.installed ? "installé" : `à télécharger · ${estimatedModelSizeLabel(c.ref)}`)}</span><small>${escapeHtml(`${vram} · ${res.fit}`)}</small></li>`;
  });
  let body = candidates.length ? `<ul class="recommendation-candidates">${rows.join("")}</ul>` : "<p>Le scan et le catalogue doivent fournir au moins deux modèles actionnables.</p>";
  if (decision) {
    const ranking = decision.ranked.map((item, index) => {
      const proof = item.result.recommendation_proof || {};
      return `<li>${escapeHtml(`${index + 1}. ${item.result.model} · ${item.score}/100 · ${num(proof.passed_count)}/${num(proof.total_count)} preuves · ${num(item.result.estimated_tokens_per_second)} tok/s · ${num(item.result.elapsed_ms)} ms · ${item.result.resource_estimates?.storage_label || "stockage à confirmer"}`)}</li>`;
    });
    body += `<section class="recommendation-decision"><span class="label">Décision mesurée</span><strong>${escapeHtml(decision.verdict)}</strong><p>${escapeHtml(decision.detail)}</p><p>${escapeHtml(decision.limits.join(" "))}</p><ol>${ranking.join("")}</ol>`
      + (decision.winner ? `<button type="button" class="ghost-btn" data-post-install-chat="${escapeHtml(decision.winner.model)}">Utiliser le gagnant</button>` : "") + "</section>";
  } else if (run) {
    body += `<p>${escapeHtml(`Dernière décision obtenue pour ${run.profile_label || profileLabel(run.profile)} ou une autre machine. Relance pour ce profil matériel.`)}</p>`;
  }
  const note = `${missing ? `${missing} téléchargement(s) seront nécessaires après votre clic. ` : ""}Aucun modèle n'est supprimé automatiquement. La décision compare uniquement les candidats réellement testés sur cette machine.`;
  return `<section class="recommendation-engine-card"><span class="label">Comparaison par usage · moteur v2</span>`
    + `<h3>${escapeHtml(`Quel modèle pour le profil ${label} ?`)}</h3>`
    + "<p>Deux modèles passent le même test local. Veltrano mesure la qualité, la vitesse et les ressources avant de proposer un gagnant.</p>"
    + `<span class="pill">${escapeHtml(decision ? `confiance ${decision.confidence}` : "pas encore comparé")}</span>${body}`
    + `<button type="button" class="primary-btn" data-run-recommendation="${escapeHtml(profile)}"${disabled ? " disabled" : ""}>${escapeHtml(action)}</button>`
    + `<p class="fine-note">${escapeHtml(note)}</p></section>`;
}

// ---------------------------------------------------------------- the run

/**
 * @param {string} ref
 * @param {string} prompt
 * @param {unknown} error
 * @param {{ installation: boolean, startedAt?: number, now: number, profile: string,
 *   resources: import("../types/documents").RecommendationResources, runtime: string }} options
 */
function failedRecommendationResult(ref, prompt, error, { installation, startedAt, now, profile, resources, runtime }) {
  const text = installation ? "Modèle non confirmé après installation." : (String(error ?? "") || "Recommendation Engine Ollama interrompu.");
  const base = failedBenchmarkResult(text, {
    model: ref, prompt: "", runtime: runtime || "", forceCpu: false, machineKey: state.scan?.machine_key || "", profile: null,
    startedAt: installation ? now : startedAt,
  }, now);
  return {
    ...base,
    prompt,
    timed_out: installation ? false : base.timed_out,
    benchmark_protocol: RECOMMENDATION_PROTOCOL,
    recommendation_proof: evaluateRecommendationProof("", profile),
    resource_estimates: resources,
  };
}

/** @param {unknown} profile */
export async function runRecommendationEngine(profile) {
  const key = typeof profile === "string" && isKnownUsageProfile(profile) ? profile : currentUsageProfileKey();
  const label = profileLabel(key);
  if (!state.scan) {
    setStatus("Scan requis avant la recommandation mesurée", "warn");
    return null;
  }
  if (!hasUsableOllamaRuntime(state.scan)) {
    setStatus("Ollama requis avant de comparer les modèles", "warn");
    return null;
  }
  if (recommendationEngineBusy) {
    setStatus("Recommendation Engine déjà en cours", "warn");
    return null;
  }
  const candidates = recommendationEngineCandidates(key, modelContext());
  if (candidates.length < 2) {
    setStatus("Deux modèles compatibles et actionnables sont requis", "warn");
    return null;
  }
  recommendationEngineBusy = true;
  const prompt = recommendationEnginePrompt(key);
  let run = null;
  try {
    redraw([HOOKS.renderPreparePanel]);
    setStatus(`Recommendation Engine ${label} : préparation...`);
    resetOperationConsole(`Recommendation Engine v2 · ${label}`);
    appendOperationLine(`Candidats : ${candidates.map((c) => c.ref).join(", ")}`, "info");
    const resourcesOf = (/** @type {(typeof candidates)[number]} */ c) => recommendationCandidateResources(c.entry, c.ref, state.scan);
    const results = [];
    const failedInstall = new Set();
    for (const candidate of candidates) {
      if (isOllamaModelInstalled(candidate.ref, modelContext())) continue;
      appendOperationLine(`Installation consentie par le bouton : ${candidate.ref}`, "cmd");
      try {
        await hooks.call(HOOKS.installRecommendedModel, candidate.ref);
      } catch (error) {
        rethrowUnknownHook(error);
        // Judged below by whether the model is installed.
      }
      if (!isOllamaModelInstalled(candidate.ref, modelContext())) {
        failedInstall.add(candidate.ref);
        results.push(failedRecommendationResult(candidate.ref, prompt, "", { installation: true, now: platform.now(), profile: key, resources: resourcesOf(candidate), runtime: defaultOllamaRuntime(candidate.ref, modelContext()) }));
      }
    }
    resetOperationConsole(`Comparaison mesurée · ${label}`);
    for (const candidate of candidates) {
      if (failedInstall.has(candidate.ref)) continue;
      const ctx = modelContext();
      const timeout = Math.max(75, benchmarkTimeoutSeconds(candidate.ref, ctx));
      const runtime = defaultOllamaRuntime(candidate.ref, ctx);
      appendOperationLine(`Test ${label} : ${candidate.ref} · délai ${timeout} s`, "cmd");
      /** @type {{ model: string, prompt: string, timeout_seconds: number, protocol: string, runtime?: string }} */
      const request = { model: candidate.ref, prompt, timeout_seconds: timeout, protocol: RECOMMENDATION_PROTOCOL };
      if (runtime === "wsl") request.runtime = "wsl";
      const startedAt = platform.now();
      let result;
      try {
        const answer = await callOrDemo("benchmark_ollama", { request }, () => {
          const text = recommendationDemoAnswer(key);
          return { ...demoBenchmark(platform.now(), { model: candidate.ref, prompt }), output_chars: [...text].length, output_preview: text, output_text: text };
        });
        if (!answer || typeof answer !== "object" || Array.isArray(answer)) throw "";
        const proof = evaluateRecommendationProof(String(obj(answer).output_preview ?? ""), key);
        result = {
          ...answer, runtime, machine_key: state.scan?.machine_key || "", benchmark_protocol: RECOMMENDATION_PROTOCOL,
          recommendation_proof: proof, arena_objective: proof, resource_estimates: resourcesOf(candidate),
        };
      } catch (error) {
        result = failedRecommendationResult(candidate.ref, prompt, platform.errorText(error), { installation: false, startedAt, now: platform.now(), profile: key, resources: resourcesOf(candidate), runtime });
      }
      redraw([HOOKS.saveBenchmarkHistoryEntry], result);
      results.push(result);
      if (result.success === true) appendOperationLine(`${candidate.ref}: ${result.recommendation_proof.summary}, ${num(result.estimated_tokens_per_second)} tok/s`, "ok");
      else appendOperationLine(`${candidate.ref}: ${friendlyBenchmarkError(result, modelContext())}`, benchmarkTimedOut(result) ? "alerte" : "erreur");
    }
    const now = platform.now();
    const scan = obj(state.scan);
    run = {
      id: `recommendation-${Math.round(now)}`,
      schema: RECOMMENDATION_SCHEMA,
      protocol: RECOMMENDATION_PROTOCOL,
      created_at_ms: Math.round(now),
      profile: key,
      profile_label: label,
      prompt,
      candidate_refs: candidates.map((c) => c.ref),
      machine: { name: scan.name || "Machine IA locale", gpu_name: scan.gpu_name || "", vram_gb: num(scan.vram_gb), ram_gb: num(scan.ram_gb), machine_key: scan.machine_key || "" },
      results,
    };
    writeRecommendationRun(run);
    const decision = recommendationDecision(run, modelContext());
    if (decision && decision.winner) {
      redraw([HOOKS.invalidateCapabilityPassport]);
      state.benchmark = decision.winner;
    }
    recommendationEngineBusy = false;
    redraw([HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderFieldTestPanel, HOOKS.renderStrategyBridgePanel]);
    finishOperationMonitor(decision && decision.winner ? "Recommandation mesurée" : "Comparaison sans gagnant");
    revealWorkspaceFeature("recommendation");
    setStatus(decision ? decision.verdict : "Aucun modèle validé", decision && decision.winner ? "ok" : "warn");
    return run;
  } finally {
    recommendationEngineBusy = false;
    redraw([HOOKS.renderPreparePanel, HOOKS.renderPrimaryAction]);
  }
}

// ---------------------------------------------------------------- hooks

/**
 * @param {Element} element
 * @param {string} attribute
 */
function clickUsageProfile(element, attribute) {
  const value = String(element.getAttribute(attribute) ?? "");
  if (attribute === "data-usage-pack") return useUsageProfilePack(value);
  return applyUsageProfile(value);
}

hooks.register(HOOKS.currentUsageProfile, () => {
  const profile = usageProfileByKey(currentUsageProfileKey());
  return { key: profile.key, label: profile.label };
});
hooks.register(HOOKS.isKnownUsageProfile, (/** @type {unknown} */ key) => isKnownUsageProfile(key));
hooks.register(HOOKS.clickUsageProfile, clickUsageProfile);
hooks.register(HOOKS.clickRunRecommendation, (/** @type {Element} */ element) => runRecommendationEngine(element.getAttribute("data-run-recommendation")));
hooks.register(HOOKS.clickOldPortablePreset, () => applyOldPortablePreset());
hooks.register(HOOKS.applyUsageProfile, (/** @type {unknown} */ key) => applyUsageProfile(key));
hooks.register(HOOKS.usageProfilePack, () => currentUsageProfilePack());
hooks.register(HOOKS.usageProfileButtonsHtml, () => usageProfileButtonsHtml());
hooks.register(HOOKS.usageProfilePackHtml, () => usageProfilePackHtml());
hooks.register(HOOKS.renderRecommendationEngine, (/** @type {unknown} */ profile) => renderRecommendationEngine(profile));
hooks.register(HOOKS.readRecommendationRun, () => readRecommendationRun());
hooks.register(HOOKS.recommendationReportSnapshot, () => recommendationReportSnapshot(readRecommendationRun(), state.scan, modelContext()));
hooks.register(HOOKS.runRecommendationEngine, (/** @type {unknown} */ profile) => runRecommendationEngine(profile));
