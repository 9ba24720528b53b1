// The "Tests privés" panel: the pack select and custom fields, the tick list
// of installed models (2 to 3), the run (a native consent per model, 60 s
// each, nothing downloaded), the result box, copy and clear. Only the stored
// form of a run is ever written: no task, answer or raw error. The rules are
// pure (packs.js); this module reads and writes the page state and the DOM.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { page } from "../app/startup.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoBenchmark } from "../bridge/demo-data.js";
import { offlinePrivateWorkloadCatalog } from "../bridge/script-globals.js";
import { resetOperationConsole, appendOperationLine, finishOperationMonitor } from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime, hasUsableOllamaRuntime } from "../models/runtime-rules.js";
import { sameOllamaModel, scanInstalledModels, installedModelLabel, isOllamaModelInstalledInScan, ollamaActionRef } from "../models/refs.js";
import { latestBenchmarkFor } from "../models/benchmarks.js";
import { benchmarkTimeoutSeconds } from "../models/sizes.js";
import { benchmarkModelDisplayLabel, friendlyOllamaError } from "../benchmark/wording.js";
import { arenaInstalledCandidates } from "../arena/campaign.js";
import {
  PRIVATE_WORKLOAD_PROTOCOL, PRIVATE_WORKLOAD_STORAGE_KEY, privateWorkloadPolicy, privateWorkloadPacks, privateWorkloadPack,
  privateWorkloadDescriptor, evaluatePrivateWorkloadPack, privateWorkloadMeasuredResult, privateWorkloadWinner,
  privateWorkloadConfidence, persistedPrivateWorkloadRun, parseStoredPrivateWorkloadRuns, withPrivateWorkloadRun,
  privateWorkloadPackSummary, privateWorkloadMarkdown, privateWorkloadDemoAnswer, PRIVATE_WORKLOAD_RUN_SCHEMA,
} from "./packs.js";
import { isObject, num } from "../core/values.js";

/** @typedef {import("../types/documents").PrivateWorkloadCatalog} PrivateWorkloadCatalog */
/** @typedef {import("../types/documents").PrivateWorkloadStoredRun} PrivateWorkloadStoredRun */
/** @typedef {import("./packs.js").PrivateWorkloadMeasuredResult} PrivateWorkloadMeasuredResult */
/** @typedef {import("./packs.js").PrivateWorkloadDescriptor} PrivateWorkloadDescriptor */

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/**
 * @param {string} id
 * @returns {HTMLElement | null}
 */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const inputOf = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @type {string[]} */
const selections = [];
let privateWorkloadBusy = false;
/** @type {{ label: string, models: string[], results: PrivateWorkloadMeasuredResult[] } | null} */
let progress = null;
// The last run of this session, in its stored form (memory only).
/** @type {PrivateWorkloadStoredRun | null} */
let currentRun = null;

/**
 * @param {import("../types/hooks").HookName[]} names
 * @param {...unknown} args
 */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

/** @returns {PrivateWorkloadCatalog} */
export function privateWorkloadCatalog() {
  return (page.globals && page.globals.privateWorkloadPacks) || globalThis.__VELTRANO_PRIVATE_WORKLOAD_PACKS__ || offlinePrivateWorkloadCatalog();
}

/** @returns {PrivateWorkloadStoredRun[]} */
export function readPrivateWorkloadRuns() {
  // Written by writePrivateWorkloadRun only, in persistedPrivateWorkloadRun's form.
  return /** @type {PrivateWorkloadStoredRun[]} */ (/** @type {unknown} */ (parseStoredPrivateWorkloadRuns(platform.storageGet(PRIVATE_WORKLOAD_STORAGE_KEY))));
}

/** @param {unknown} run */
function writePrivateWorkloadRun(run) {
  const stored = persistedPrivateWorkloadRun(run);
  platform.storageSet(PRIVATE_WORKLOAD_STORAGE_KEY, JSON.stringify(withPrivateWorkloadRun(readPrivateWorkloadRuns(), stored)));
  return stored;
}

export function currentPrivateWorkloadSummary() {
  return privateWorkloadPackSummary(currentRun || readPrivateWorkloadRuns()[0] || null);
}

// Installed Arena candidates that the scan lists, then every installed
// model in scan order; one per model, at most six.
/**
 * @param {ReturnType<typeof modelContext>} ctx
 * @returns {string[]}
 */
export function privateWorkloadInstalledModels(ctx) {
  /** @type {string[]} */
  const refs = [];
  /** @param {string} ref */
  const add = (ref) => {
    if (ref && !refs.some((known) => sameOllamaModel(known, ref))) refs.push(ref);
  };
  for (const candidate of arenaInstalledCandidates(ctx, 6)) if (isOllamaModelInstalledInScan(candidate.ref, ctx)) add(candidate.ref);
  for (const model of scanInstalledModels(ctx?.scan)) add(ollamaActionRef(installedModelLabel(model), ctx));
  return refs.slice(0, 6);
}

/**
 * @param {string[]} models
 * @param {ReturnType<typeof privateWorkloadPolicy>} policy
 */
function syncPrivateWorkloadSelections(models, policy) {
  for (let i = selections.length - 1; i >= 0; i -= 1) {
    if (!models.some((ref) => sameOllamaModel(ref, selections[i]))) selections.splice(i, 1);
  }
  for (const ref of models) {
    if (selections.length >= policy.min) break;
    if (!selections.some((s) => sameOllamaModel(s, ref))) selections.push(ref);
  }
  while (selections.length > policy.max) selections.pop();
}

/** @param {PrivateWorkloadCatalog} catalog */
function selectedPackKey(catalog) {
  const select = /** @type {HTMLSelectElement | null} */ (el("privateWorkloadPackSelect"));
  const value = select ? select.value : "";
  const pack = privateWorkloadPack(catalog, value);
  return pack ? pack.key : "";
}

/** @param {PrivateWorkloadCatalog} catalog */
function renderPackOptions(catalog) {
  const select = /** @type {HTMLSelectElement | null} */ (el("privateWorkloadPackSelect"));
  if (!select) return;
  const html = privateWorkloadPacks(catalog).map((pack) => `<option value="${escapeHtml(pack.key)}">${escapeHtml(`${pack.label} · ${pack.description}`)}</option>`).join("");
  if (select.dataset.options !== html) {
    const kept = select.value;
    select.innerHTML = html;
    select.dataset.options = html;
    if (kept && [...select.options].some((o) => o.value === kept)) select.value = kept;
  }
}

/** @param {unknown} digest */
function shortDigest(digest) {
  const d = String(digest ?? "");
  return d.length > 20 ? `${d.slice(0, 12)}...${d.slice(-8)}` : d;
}

/**
 * @param {import("../types/documents").PrivateWorkloadPackSummary} summary
 * @param {PrivateWorkloadCatalog} catalog
 * @param {PrivateWorkloadStoredRun | undefined} storedRun
 */
function resultBoxHtml(summary, catalog, storedRun) {
  const pack = privateWorkloadPack(catalog, summary.pack);
  const label = pack && pack.key === summary.pack ? pack.label : summary.pack;
  const results = storedRun && Array.isArray(storedRun.results) ? storedRun.results : [];
  const winner = summary.winner;
  const rows = results.map((r) => {
    const isWinner = winner && r.success === true && r.model === winner.model;
    const detail = r.success === true
      ? `${num(r.passed_count)}/${num(r.total_count)} checks · ${num(r.tokens_per_second)} tok/s · ${num(r.elapsed_ms)} ms`
      : (r.error || "échec");
    const checks = (Array.isArray(r.checks) ? r.checks : []).map((c) => `<span class="pill ${c.passed ? "is-ok" : "is-no"}">${escapeHtml(`${c.label} ${c.passed ? "OK" : "NON"}`)}</span>`).join("");
    return `<li class="private-workload-result${isWinner ? " is-winner" : ""}"><strong>${escapeHtml(`${r.model} · ${num(r.score)}/100`)}</strong><p>${escapeHtml(detail)}</p><div class="private-workload-checks">${checks}</div></li>`;
  });
  return `<strong>${escapeHtml(`${label} · classement local`)}</strong>`
    + `<p>${escapeHtml(winner ? `Gagnant : ${winner.model} · ${num(winner.score)}/100 · confiance ${summary.confidence}` : "Aucun modèle n'a produit une preuve exploitable.")}</p>`
    + `<p>${escapeHtml(`SHA-256 consigne : ${shortDigest(summary.prompt_digest)} · contenu brut non conservé`)}</p>`
    + `<ol class="private-workload-results">${rows.join("")}</ol>`;
}

/** @param {NonNullable<typeof progress>} p */
function progressHtml(p) {
  const rows = p.models.map((ref, index) => {
    const r = p.results[index];
    const text = r ? (r.success ? `${r.score}/100` : "échec") : (index === p.results.length ? "test en cours" : "en attente");
    return `<li><strong>${escapeHtml(ref)}</strong><span>${escapeHtml(text)}</span></li>`;
  });
  return `<strong>${escapeHtml(`${p.label} · ${p.results.length}/${p.models.length} modèle(s)`)}</strong>`
    + "<p>Même consigne, mêmes critères, aucune persistance brute.</p>"
    + `<ul class="private-workload-progress">${rows.join("")}</ul>`;
}

/** @param {PrivateWorkloadCatalog} catalog */
function runnableState(catalog) {
  const ctx = modelContext();
  const policy = privateWorkloadPolicy(catalog);
  const usable = Boolean(state.scan) && hasUsableOllamaRuntime(state.scan);
  const packKey = selectedPackKey(catalog);
  const descriptor = privateWorkloadDescriptor(catalog, packKey, inputOf("privateWorkloadCustomPrompt")?.value, inputOf("privateWorkloadRequiredTerms")?.value);
  return { ctx, policy, usable, packKey, descriptor };
}

export function renderPrivateWorkloadPanel() {
  const catalog = privateWorkloadCatalog();
  renderPackOptions(catalog);
  const { ctx, policy, usable, packKey, descriptor } = runnableState(catalog);
  const pack = privateWorkloadPack(catalog, packKey);
  const custom = el("privateWorkloadCustomFields");
  if (custom) custom.hidden = !pack || pack.key !== "custom";

  const models = privateWorkloadInstalledModels(ctx);
  syncPrivateWorkloadSelections(models, policy);
  const list = el("privateWorkloadModelList");
  if (list) {
    list.innerHTML = models.length
      ? models.map((ref) => {
        const latest = latestBenchmarkFor(ref, ctx);
        const note = latest && latest.success === true ? `${num(latest.estimated_tokens_per_second)} tok/s déjà mesurés` : "installé · pas encore mesuré";
        const checked = selections.some((s) => sameOllamaModel(s, ref)) ? " checked" : "";
        return `<label class="private-workload-model"><input type="checkbox" data-private-workload-model="${escapeHtml(ref)}"${checked}${privateWorkloadBusy ? " disabled" : ""}>`
          + `<strong>${escapeHtml(ref)}</strong><small>${escapeHtml(note)}</small></label>`;
      }).join("")
      : "<p>Aucun modèle Ollama installé n'est disponible pour un test privé.</p>";
  }

  const summary = currentPrivateWorkloadSummary();
  const stateLabel = el("privateWorkloadState");
  const box = el("privateWorkloadBox");
  if (privateWorkloadBusy && progress) {
    if (stateLabel) stateLabel.textContent = "run en cours";
    if (box) box.innerHTML = progressHtml(progress);
  } else if (!summary) {
    if (stateLabel) stateLabel.textContent = "local uniquement";
    if (box) box.textContent = pack ? `${pack.label} : ${pack.description} Sélectionne 2 ou 3 modèles installés.` : "Catalogue de tests privés indisponible.";
  } else {
    if (stateLabel) stateLabel.textContent = summary.winner ? `${summary.winner.model} · ${num(summary.winner.score)}/100` : "aucun gagnant";
    const storedRun = currentRun ? persistedPrivateWorkloadRun(currentRun) : readPrivateWorkloadRuns()[0];
    if (box) box.innerHTML = resultBoxHtml(summary, catalog, storedRun);
  }

  const run = /** @type {HTMLButtonElement | null} */ (el("runPrivateWorkloadBtn"));
  if (run) {
    const inRange = selections.length >= policy.min && selections.length <= policy.max;
    run.disabled = privateWorkloadBusy || !usable || !inRange || !pack || Boolean(descriptor.error && pack.key === "custom");
  }
  for (const id of ["copyPrivateWorkloadBtn", "clearPrivateWorkloadBtn"]) {
    const button = /** @type {HTMLButtonElement | null} */ (el(id));
    if (button) button.disabled = privateWorkloadBusy || !summary;
  }
}

/** @param {Event} event */
function onModelTick(event) {
  const box = /** @type {HTMLInputElement} */ (event.target);
  if (!(box instanceof Element) || !box.hasAttribute("data-private-workload-model")) return;
  const ref = box.getAttribute("data-private-workload-model");
  const policy = privateWorkloadPolicy(privateWorkloadCatalog());
  if (box.checked) {
    if (selections.length >= policy.max) {
      box.checked = false;
      setStatus(`Maximum ${policy.max} modèles par test privé`, "warn");
      return;
    }
    if (!selections.some((s) => sameOllamaModel(s, ref))) selections.push(ref);
  } else {
    const at = selections.findIndex((s) => sameOllamaModel(s, ref));
    if (at >= 0) selections.splice(at, 1);
  }
  renderPrivateWorkloadPanel();
}

// A failed model reads as the runtime's own error (a time-out included), in
// the short runtime wording rather than the benchmark panel's long sentence.
/** @param {unknown} result */
function failureText(result) {
  return friendlyOllamaError(String((isObject(result) ? result.error : undefined) ?? "")) || "Le modèle n'a pas répondu";
}

/**
 * @param {string} ref
 * @param {PrivateWorkloadDescriptor} descriptor a descriptor without error
 * @param {PrivateWorkloadCatalog} catalog
 * @param {ReturnType<typeof modelContext>} ctx
 * @returns {Promise<PrivateWorkloadMeasuredResult>}
 */
async function measure(ref, descriptor, catalog, ctx) {
  const runtime = defaultOllamaRuntime(ref, ctx);
  /** @type {{ model: string, prompt: string, timeout_seconds: number, protocol: string, runtime?: string }} */
  const request = { model: ref, prompt: descriptor.prompt, timeout_seconds: privateWorkloadPolicy(catalog).timeout, protocol: PRIVATE_WORKLOAD_PROTOCOL };
  if (runtime === "wsl") request.runtime = "wsl";
  /** @type {unknown} */
  let answer = null;
  /** @type {string | null} */
  let rejected = null;
  try {
    answer = await callOrDemo("benchmark_ollama", { request }, () => {
      const text = privateWorkloadDemoAnswer(descriptor.pack.key, descriptor.terms);
      return { ...demoBenchmark(platform.now(), { model: ref, prompt: "" }), prompt: "", output_preview: text, output_text: text };
    });
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) rejected = "Le modèle n'a pas répondu";
  } catch (error) {
    rejected = platform.errorText(error);
  }
  if (rejected !== null || !isObject(answer)) {
    const failed = { model: ref, success: false, timed_out: false, elapsed_ms: 0, error: rejected };
    return privateWorkloadMeasuredResult({
      model: ref, runtime, answer: failed, evaluation: null, pack: descriptor.pack,
      digest: await platform.sha256Hex(""), error: failureText(failed),
    });
  }
  const text = typeof answer.output_text === "string" && answer.output_text ? answer.output_text : String(answer.output_preview ?? "");
  const evaluation = answer.success === true ? evaluatePrivateWorkloadPack(text, catalog, descriptor.pack.key, descriptor.terms) : null;
  return privateWorkloadMeasuredResult({
    model: ref, runtime, answer, evaluation, pack: descriptor.pack,
    digest: await platform.sha256Hex(answer.success === true ? text : ""),
    error: answer.success === true ? "" : failureText(answer),
  });
}

export async function runPrivateWorkloadPack() {
  const catalog = privateWorkloadCatalog();
  const { ctx, policy, usable, descriptor } = runnableState(catalog);
  if (!usable) {
    setStatus("Scan et Ollama requis avant un test privé", "warn");
    return null;
  }
  if (privateWorkloadBusy) {
    setStatus("Un test privé est déjà en cours", "warn");
    return null;
  }
  if (selections.length < policy.min || selections.length > policy.max) {
    setStatus(`Sélectionne entre ${policy.min} et ${policy.max} modèles installés`, "warn");
    return null;
  }
  const tooLong = selections.filter((ref) => benchmarkTimeoutSeconds(ref, ctx) > policy.timeout);
  if (tooLong.length) {
    setStatus(`Le pack privé reste borné à ${policy.timeout} s par modèle. Retire ${tooLong.map((ref) => benchmarkModelDisplayLabel(ref, ctx)).join(", ")} ou valide-le d'abord avec « Bench long ».`, "warn");
    return null;
  }
  if (descriptor.error) {
    setStatus(descriptor.error, "warn");
    renderPrivateWorkloadPanel();
    return null;
  }
  const models = [...selections];
  const packLabel = String(descriptor.pack.label ?? descriptor.pack.key);
  if (!platform.confirmDialog(`Lancer ${packLabel} sur ${models.length} modèles déjà installés ? Aucun téléchargement ni envoi cloud.`)) return null;

  privateWorkloadBusy = true;
  progress = { label: packLabel, models, results: [] };
  try {
    renderPrivateWorkloadPanel();
    resetOperationConsole(`Tests privés · ${packLabel}`);
    setStatus(`Pack privé ${packLabel} en cours...`);
    appendOperationLine(`Modèles : ${models.join(", ")} · téléchargement 0 · cloud 0`, "info");
    const promptDigest = await platform.sha256Hex(descriptor.prompt);
    for (const ref of models) {
      renderPrivateWorkloadPanel();
      appendOperationLine(`Test privé ${descriptor.pack.key} : ${ref}`, "cmd");
      const result = await measure(ref, descriptor, catalog, modelContext());
      progress.results.push(result);
      if (result.success) appendOperationLine(`${ref}: ${result.score}/100 · ${result.passed_count}/${result.total_count} checks`, "ok");
      else appendOperationLine(`${ref}: ${result.error}`, "erreur");
    }
    const now = platform.now();
    const winner = privateWorkloadWinner(progress.results);
    const run = {
      schema: PRIVATE_WORKLOAD_RUN_SCHEMA,
      protocol: PRIVATE_WORKLOAD_PROTOCOL,
      catalog_version: String(catalog.version ?? ""),
      id: `private-workload-${Math.round(now)}`,
      created_at_ms: Math.round(now),
      machine_key: String(state.scan?.machine_key ?? ""),
      pack: descriptor.pack.key,
      custom: descriptor.custom === true,
      prompt_digest: promptDigest,
      prompt_length: [...descriptor.prompt].length,
      required_term_count: descriptor.terms.length,
      model_count: models.length,
      results: progress.results,
      winner,
      confidence: privateWorkloadConfidence(progress.results),
    };
    currentRun = persistedPrivateWorkloadRun(run);
    writePrivateWorkloadRun(run);
    redraw([HOOKS.invalidateCapabilityPassport]);
    privateWorkloadBusy = false;
    progress = null;
    redraw([HOOKS.renderCapabilityPassportPanel, HOOKS.renderReadinessPanel, HOOKS.renderPrivateWorkloadPanel]);
    finishOperationMonitor(winner ? "Tests privés terminés" : "Tests privés sans gagnant");
    if (winner) setStatus(`Tests privés : ${winner.model} gagne ${winner.score}/100`, "ok");
    else setStatus("Tests privés terminés sans gagnant", "warn");
    return currentRun;
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(platform.errorText(error), "bad");
    return null;
  } finally {
    privateWorkloadBusy = false;
    progress = null;
    renderPrivateWorkloadPanel();
  }
}

export async function copyPrivateWorkloadProof() {
  const summary = currentPrivateWorkloadSummary();
  if (!summary) {
    setStatus("Aucune preuve de test privé à copier", "warn");
    return false;
  }
  const pack = privateWorkloadPack(privateWorkloadCatalog(), summary.pack);
  try {
    await platform.copyText(privateWorkloadMarkdown(summary, pack && pack.key === summary.pack ? pack.label : summary.pack));
    setStatus("Preuve privée copiée sans contenu brut", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

export function clearPrivateWorkloadRuns() {
  if (!platform.storageGet(PRIVATE_WORKLOAD_STORAGE_KEY)) return false;
  if (!platform.confirmDialog("Vider l'historique local des tests privés ?")) return false;
  platform.storageRemove(PRIVATE_WORKLOAD_STORAGE_KEY);
  currentRun = null;
  redraw([HOOKS.invalidateCapabilityPassport, HOOKS.renderCapabilityPassportPanel, HOOKS.renderReadinessPanel]);
  renderPrivateWorkloadPanel();
  setStatus("Historique local des tests privés vidé", "ok");
  return true;
}

/** @param {import("../types/hooks").PageElements} elements */
function wirePrivateWorkloadPanel(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  /** @param {unknown} promise */
  const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));
  el("privateWorkloadPackSelect")?.addEventListener("change", () => renderPrivateWorkloadPanel());
  for (const id of ["privateWorkloadCustomPrompt", "privateWorkloadRequiredTerms"]) el(id)?.addEventListener("input", () => renderPrivateWorkloadPanel());
  el("privateWorkloadModelList")?.addEventListener("change", onModelTick);
  el("runPrivateWorkloadBtn")?.addEventListener("click", () => quiet(runPrivateWorkloadPack()));
  el("copyPrivateWorkloadBtn")?.addEventListener("click", () => quiet(copyPrivateWorkloadProof()));
  el("clearPrivateWorkloadBtn")?.addEventListener("click", () => clearPrivateWorkloadRuns());
}

hooks.register(HOOKS.wirePrivateWorkloadPanel, (elements) => wirePrivateWorkloadPanel(elements));
hooks.register(HOOKS.renderPrivateWorkloadPanel, () => renderPrivateWorkloadPanel());
hooks.register(HOOKS.privateWorkloadPackSummary, () => currentPrivateWorkloadSummary());
hooks.register(HOOKS.privateWorkloadMarkdown, () => {
  const summary = currentPrivateWorkloadSummary();
  if (!summary) return "";
  const pack = privateWorkloadPack(privateWorkloadCatalog(), summary.pack);
  return privateWorkloadMarkdown(summary, pack && pack.key === summary.pack ? pack.label : summary.pack);
});
