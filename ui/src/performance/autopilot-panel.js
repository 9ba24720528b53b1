// The model autopilot panel: a campaign of three bounded settings on one
// installed model (each through the native benchmark with its own native
// confirmation), their scores, the explicit application of the
// recommendation and the one-step restore. Campaign results stay out of the
// history and never become the current benchmark.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoBenchmark } from "../bridge/demo-data.js";
import { resetOperationConsole, appendOperationLine, setOperationFocus, finishOperationMonitor } from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { isOllamaModelInstalled, sameOllamaModel, installedModelLabel, scanInstalledModels } from "../models/refs.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { benchmarkTimeoutSeconds } from "../models/sizes.js";
import { friendlyBenchmarkError, benchmarkTimedOut } from "../benchmark/wording.js";
import {
  AUTOPILOT_STORE_KEY, AUTOPILOT_PROTOCOL, AUTOPILOT_PROMPT, modelAutopilotCandidates, autopilotCampaignRun, autopilotCampaignResult,
  finishedAutopilotCampaign,
  parseAutopilotStore, autopilotBindingKey, activeProfileOf, withAppliedProfile, withRolledBackProfile, modelAutopilotSnapshot,
  modelAutopilotView, modelAutopilotTuningLabel,
} from "./autopilot-rules.js";

import { obj } from "../core/values.js";

/** @typedef {import("../types/documents").AutopilotCampaignRun} AutopilotCampaignRun */

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** The campaign of this page session, or null. @type {AutopilotCampaignRun | null} */
let run = null;

/** @param {readonly import("../types/hooks").HookName[]} names @param {...unknown} args */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

function inputModel() {
  const input = /** @type {HTMLInputElement | null} */ (el("benchmarkModelInput"));
  return String(input ? input.value : "").trim();
}

function usageProfile() {
  if (!hooks.has(HOOKS.currentUsageProfile)) return { key: "", label: "" };
  try {
    const profile = obj(hooks.call(HOOKS.currentUsageProfile));
    return { key: typeof profile.key === "string" ? profile.key : "", label: typeof profile.label === "string" ? profile.label : "" };
  } catch (error) {
    rethrowUnknownHook(error);
    return { key: "", label: "" };
  }
}

const readStore = () => parseAutopilotStore(platform.storageGet(AUTOPILOT_STORE_KEY));

/** @param {import("../types/performance").AutopilotStore} store */
function writeStore(store) {
  hooks.call(HOOKS.forgetFlightRecorderMemo);
  return platform.storageSet(AUTOPILOT_STORE_KEY, JSON.stringify(store));
}

/** @param {string} model */
const bindingKeyFor = (model) => autopilotBindingKey(state.scan?.machine_key, defaultOllamaRuntime(model, modelContext()), model);

/** @param {string} model @returns {import("../types/performance").AutopilotActiveProfile | null} */
export function activeModelAutopilotProfile(model) {
  if (!model) return null;
  return activeProfileOf(readStore().profiles[bindingKeyFor(model)]);
}

/** @param {string} model @returns {{ tuning?: import("../types/documents").AutopilotTuning }} */
export function modelAutopilotTuningPayload(model) {
  const active = activeModelAutopilotProfile(model);
  return active ? { tuning: { ...active.tuning } } : {};
}

/** @param {string} model @returns {number} */
function installedSizeGb(model) {
  const item = scanInstalledModels(state.scan).find((/** @type {unknown} */ m) => sameOllamaModel(installedModelLabel(m), model));
  return item && typeof item.size_gb === "number" && item.size_gb > 0 ? item.size_gb : 0;
}

/** @param {string} model */
const runFor = (model) => (run && sameOllamaModel(run.model, model) ? run : null);

export function currentModelAutopilotSnapshot() {
  const model = run ? run.model : inputModel();
  return modelAutopilotSnapshot(runFor(model), activeModelAutopilotProfile(model), model);
}

export function renderModelAutopilot() {
  const model = inputModel();
  const binding = model ? readStore().profiles[bindingKeyFor(model)] : null;
  const view = modelAutopilotView({
    scan: state.scan,
    model,
    installed: Boolean(model) && isOllamaModelInstalled(model, modelContext()),
    run: runFor(model),
    active: model ? activeProfileOf(binding) : null,
    rollbackAvailable: Boolean(binding && binding.rollback_available === true),
    usageLabel: usageProfile().label,
    errorText: (/** @type {import("../types/documents").AutopilotResult} */ result) => friendlyBenchmarkError(result, modelContext()),
  });
  const label = el("modelAutopilotState");
  if (label) label.textContent = view.state;
  const box = el("modelAutopilotBox");
  if (box) box.innerHTML = view.html;
  const runButton = button("runModelAutopilotBtn");
  if (runButton) runButton.disabled = !view.buttons.run;
  const apply = button("applyModelAutopilotBtn");
  if (apply) {
    apply.disabled = !view.buttons.apply;
    apply.textContent = view.buttons.applyText;
  }
  const rollback = button("rollbackModelAutopilotBtn");
  if (rollback) rollback.disabled = !view.buttons.rollback;
  return view;
}

const AFTER_PANELS = [HOOKS.renderFlightRecorder, HOOKS.renderCapabilityPassportPanel, HOOKS.renderReadinessPanel];

const TIMEOUT_WORDS = ["timeout", "timed out", "stopp", "délai", "delai"];

export async function runModelAutopilot() {
  const model = inputModel();
  const ctx = modelContext();
  if (!state.scan || !model || !isOllamaModelInstalled(model, ctx)) {
    setStatus("Model Autopilot exige un modèle déjà installé", "warn");
    renderModelAutopilot();
    return null;
  }
  if (run && run.running) return null;
  const perProfile = Math.max(55, benchmarkTimeoutSeconds(model, ctx));
  const minutes = Math.max(1, Math.ceil((3 * perProfile) / 60));
  const question = `Tester 3 profils Ollama sur ${model} ?\n\nBudget maximum : ${minutes} ${minutes === 1 ? "minute" : "minutes"}. Aucun modèle ne sera téléchargé et aucun réglage ne sera appliqué sans votre confirmation.`;
  if (!platform.confirmDialog(question)) {
    setStatus("Campagne Model Autopilot annulée", "warn");
    return null;
  }
  const runtime = defaultOllamaRuntime(model, ctx);
  const machineKey = state.scan.machine_key || "";
  redraw([HOOKS.invalidateCapabilityPassport]);
  run = autopilotCampaignRun(model, runtime, perProfile);
  redraw([HOOKS.renderCapabilityPassportPanel]);
  renderModelAutopilot();
  resetOperationConsole(`Model Autopilot · ${model}`);
  setOperationFocus(`Model Autopilot : ${model}`, [
    "Trois profils bornés, un seul modèle déjà installé.", "Aucun téléchargement et aucune modification silencieuse.", "Chaque test exige les métriques de l'API Ollama.",
  ]);
  try {
    for (const profile of modelAutopilotCandidates(state.scan, installedSizeGb(model))) {
      appendOperationLine(`${profile.label} · ${modelAutopilotTuningLabel(profile.tuning)}`, "cmd");
      setStatus(`Model Autopilot ${profile.label} : ${model}...`);
      /** @type {{ model: string, prompt: string, timeout_seconds: number, protocol: string, tuning: object, runtime?: "wsl" }} */
      const request = { model, prompt: AUTOPILOT_PROMPT, timeout_seconds: perProfile, protocol: AUTOPILOT_PROTOCOL, tuning: { ...profile.tuning } };
      if (runtime === "wsl") request.runtime = "wsl";
      const common = { autopilot_profile: profile.key, autopilot_label: profile.label, tuning: { ...profile.tuning } };
      try {
        const answer = await callOrDemo("benchmark_ollama", { request }, () => demoBenchmark(platform.now(), { model, executionMode: "auto", prompt: AUTOPILOT_PROMPT }));
        const result = autopilotCampaignResult(answer, { machineKey, runtime, profile });
        run.results.push(result);
        if (result.success === true) appendOperationLine(`${profile.label}: ${result.estimated_tokens_per_second} tok/s`, "bench");
        else appendOperationLine(`${profile.label}: ${friendlyBenchmarkError(result, modelContext())}`, benchmarkTimedOut(result) ? "alerte" : "erreur");
      } catch (error) {
        const textError = platform.errorText(error);
        const lower = textError.toLowerCase();
        const failed = {
          model, success: false, timed_out: TIMEOUT_WORDS.some((word) => lower.includes(word)), elapsed_ms: 0, error: textError, ...common, autopilot_score: 0,
        };
        run.results.push(failed);
        appendOperationLine(`${profile.label}: ${friendlyBenchmarkError(failed, modelContext())}`, failed.timed_out ? "alerte" : "erreur");
      }
      renderModelAutopilot();
    }
    run = finishedAutopilotCampaign(run, usageProfile().key, platform.now());
    finishOperationMonitor(run.recommended ? "Model Autopilot terminé" : "Model Autopilot sans profil valide");
    if (run.recommended) setStatus(`${run.recommended.autopilot_label} recommandé, application manuelle requise`, "ok");
    else setStatus("Aucun profil Autopilot validé", "warn");
    return run;
  } finally {
    run.running = false;
    renderModelAutopilot();
    redraw([HOOKS.renderFlightRecorder, HOOKS.renderReadinessPanel]);
  }
}

export function applyModelAutopilotRecommendation() {
  const recommended = run && run.recommended && run.recommended.success === true ? run.recommended : null;
  if (!recommended) {
    setStatus("Aucun profil Model Autopilot valide à appliquer", "warn");
    return false;
  }
  const key = autopilotBindingKey(state.scan?.machine_key, run.runtime, run.model);
  const store = withAppliedProfile(readStore(), key, {
    machineKey: state.scan?.machine_key || "unscanned", model: run.model, runtime: run.runtime, recommended, appliedAt: new Date(platform.now()).toISOString(),
  });
  if (!writeStore(store)) {
    setStatus("Impossible d'enregistrer le profil Model Autopilot", "bad");
    return false;
  }
  const result = { ...recommended, autopilot_applied: true };
  state.benchmark = result;
  hooks.call(HOOKS.saveBenchmarkHistoryEntry, result);
  hooks.call(HOOKS.renderBenchmark, result);
  redraw([HOOKS.invalidateCapabilityPassport]);
  renderModelAutopilot();
  redraw(AFTER_PANELS);
  setStatus(`Profil ${recommended.autopilot_label} appliqué à ${run.model} dans Veltrano`, "ok");
  return true;
}

export function rollbackModelAutopilotProfile() {
  const model = inputModel();
  const rolled = model ? withRolledBackProfile(readStore(), bindingKeyFor(model)) : null;
  if (!rolled) {
    setStatus("Aucun profil précédent à restaurer", "warn");
    return false;
  }
  writeStore(rolled.store);
  redraw([HOOKS.invalidateCapabilityPassport]);
  renderModelAutopilot();
  redraw(AFTER_PANELS);
  setStatus(rolled.restored ? `Profil ${rolled.restored.label} restauré` : "Réglages Ollama par défaut restaurés", "ok");
  return true;
}

/** @param {Promise<unknown>} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

/** @param {import("../types/hooks").PageElements} elements */
function wireModelAutopilot(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  el("runModelAutopilotBtn")?.addEventListener("click", () => quiet(runModelAutopilot()));
  el("applyModelAutopilotBtn")?.addEventListener("click", () => applyModelAutopilotRecommendation());
  el("rollbackModelAutopilotBtn")?.addEventListener("click", () => rollbackModelAutopilotProfile());
}

hooks.register(HOOKS.wireModelAutopilot, (elements) => wireModelAutopilot(elements));
hooks.register(HOOKS.renderModelAutopilot, () => renderModelAutopilot());
hooks.register(HOOKS.activeAutopilotProfile, (/** @type {string} */ model) => activeModelAutopilotProfile(model));
hooks.register(HOOKS.resetModelAutopilotRun, () => { if (!run || !run.running) run = null; });
hooks.register(HOOKS.modelAutopilotSnapshot, () => currentModelAutopilotSnapshot());
hooks.register(HOOKS.modelAutopilotTuningPayload, (/** @type {string} */ model) => modelAutopilotTuningPayload(model));
