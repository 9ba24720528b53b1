// The benchmark panel of the Tests tab and the history panel on the page:
// the preflight card and suggestions, the run (native consent, record,
// narration), the result card, the local history with its ranking, copy and
// clear, and the synchronisation of a benchmark. The rules are pure
// (wording.js, preflight.js, history.js, evidence.js); this module reads and
// writes the page state and the DOM.
import { state, busy, keptBenchmark } from "../core/state.js";
import { obj } from "../core/values.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import { callOrDemo } from "../bridge/native.js";
import { demoBenchmark, demoSync } from "../bridge/demo-data.js";
import {
  resetOperationConsole, appendOperationLine, setOperationFocus, finishOperationMonitor, renderOperationMonitor, setOperationLive,
} from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { isOllamaModelInstalled, isOllamaModelInstalling, normalizeOllamaRef } from "../models/refs.js";
import { actionableOllamaRef } from "../models/entries.js";
import { defaultOllamaRuntime } from "../models/runtime-rules.js";
import { benchmarkTimeoutSeconds } from "../models/sizes.js";
import { proofBenchmarkFingerprint } from "../journey/rules.js";
import { BENCHMARK_PROTOCOL_SCHEMA } from "../proof/protocol.js";
import {
  benchmarkOutcomeLabel, benchmarkTimedOut, benchmarkConsoleLines, benchmarkResultCard, friendlyBenchmarkError,
  autopilotTuningLabel,
} from "./wording.js";
import {
  benchmarkPreflightSnapshot, benchmarkPreflightHtml, benchmarkModelOptions, benchmarkModelOptionsHtml, TEST_PROFILES,
  isKnownTestProfile,
} from "./preflight.js";
import {
  benchmarkHistoryEntry, prependHistoryEntry, uniqueHistoryId, benchmarkHistoryHtml, benchmarkHistoryMarkdown, historyStateLabel,
  HISTORY_EMPTY_TEXT,
} from "./history.js";
import { attachBenchmarkEvidence, bottleneckForBenchmark } from "./evidence.js";
import { extendedBenchmarkResult, failedBenchmarkResult, tuningCopy } from "./records.js";
import { benchmarkProofSyncEnvelope } from "./proof-card.js";
import { proofEnv, readBenchmarkHistory, storeBenchmarkHistory, setHistoryWriteRefusedHandler } from "./store.js";

export const BENCHMARK_BUSY_TEXT = "Un benchmark est déjà en cours";
export const MODEL_REQUIRED_TEXT = "Modele Ollama requis pour benchmark";
export const CANCELLED_CODE = "benchmark_cancelled_by_user";

/** @typedef {import("../types/hooks").HookName} HookName */
/** @typedef {import("../types/benchmark").BenchmarkRun} BenchmarkRun */
/** @typedef {import("../types/benchmark").BenchmarkRunProfile} BenchmarkRunProfile */

/** @type {Partial<import("../types/hooks").PageElements>} */
let els = {};
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** @param {HookName[]} names @param {unknown[]} args */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

/** @param {string} model */
function setModelFields(model) {
  for (const id of ["benchmarkModelInput", "chatModelInput"]) {
    const input = field(id);
    if (input) input.value = model;
  }
}

// ---------------------------------------------------------------- preflight

export function renderBenchmarkPreflight() {
  const ctx = modelContext();
  const input = field("benchmarkModelInput");
  const snapshot = benchmarkPreflightSnapshot(input ? input.value : "", ctx);
  const box = el("benchmarkPreflight");
  if (box) {
    const view = benchmarkPreflightHtml(snapshot);
    box.className = view.className;
    box.innerHTML = view.html;
  }
  const testButton = el("benchmarkBtn");
  if (testButton) testButton.textContent = snapshot ? snapshot.test_label : "Tester";
  return snapshot;
}

/** @param {unknown} [ref] */
export function benchmarkPreflightSnapshotOf(ref) {
  const input = field("benchmarkModelInput");
  return benchmarkPreflightSnapshot(ref === undefined ? (input ? input.value : "") : ref, modelContext());
}

export function renderBenchmarkModelOptions() {
  const list = el("benchmarkModelOptions");
  const options = benchmarkModelOptions(modelContext());
  if (list) list.innerHTML = benchmarkModelOptionsHtml(options);
  return options;
}

// ---------------------------------------------------------------- result card

/** @param {unknown} result */
export function renderBenchmark(result) {
  const box = el("benchmarkResult");
  if (box && result && typeof result === "object") {
    const card = benchmarkResultCard(result, modelContext());
    const lines = card.lines.map((line, index) => (index === 0 ? `<strong>${escapeHtml(line)}</strong>` : `<p>${escapeHtml(line)}</p>`)).join("");
    const buttons = card.buttons.map((item) => `<button type="button" class="ghost-btn" ${item.attr}="${escapeHtml(item.value)}">${escapeHtml(item.label)}</button>`).join("");
    box.innerHTML = `<div class="result-card benchmark-result-card is-${card.tone}">${lines}<div class="result-actions">${buttons}</div></div>`;
  }
  renderBenchmarkPreflight();
  redraw([HOOKS.renderFlightRecorder]);
}

/** @param {unknown} result */
export function appendBenchmarkToConsole(result) {
  for (const line of benchmarkConsoleLines(result, modelContext())) appendOperationLine(line.text, line.kind);
}

// ---------------------------------------------------------------- history

/** @param {unknown} list */
export function writeBenchmarkHistory(list) {
  storeBenchmarkHistory(Array.isArray(list) ? list : []);
  renderBenchmarkHistory();
  redraw([HOOKS.renderBenchmarkContributions]);
}

// The measurement stands; only its local copy is limited to this session.
setHistoryWriteRefusedHandler(() => {
  appendOperationLine("Historique local plein ou refusé : les dernières mesures restent visibles jusqu'à la fermeture de l'application.", "alerte");
});

/** @param {unknown} result @returns {import("../types/documents").BenchmarkHistoryEntry | null} */
export function saveBenchmarkHistoryEntry(result) {
  if (!result || typeof result !== "object" || !normalizeOllamaRef(obj(result).model)) return null;
  const current = readBenchmarkHistory();
  const now = platform.now();
  const entry = benchmarkHistoryEntry(result, {
    id: uniqueHistoryId(now, current),
    now,
    scan: state.scan,
    runtime: (model) => defaultOllamaRuntime(model, modelContext()),
  });
  writeBenchmarkHistory(prependHistoryEntry(current, entry));
  try {
    const archived = /** @type {{ catch?: unknown } | null | undefined} */ (hooks.call(HOOKS.archiveSorvelBenchmarkEntry, entry));
    if (archived && typeof archived.catch === "function") archived.catch(() => {});
  } catch (error) {
    rethrowUnknownHook(error);
    // Archiving never reaches the person.
  }
  return entry;
}

/** @param {number} ms */
const frenchDate = (ms) => new Date(ms).toLocaleString("fr-FR");

export function renderBenchmarkHistory() {
  redraw([HOOKS.renderSorvelBenchmarkHistory]);
  const entries = readBenchmarkHistory();
  const label = el("benchmarkHistoryState");
  if (label) label.textContent = historyStateLabel(entries.length);
  for (const id of ["copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn"]) {
    const historyButton = button(id);
    if (historyButton) historyButton.disabled = entries.length === 0;
  }
  const box = el("benchmarkHistoryBox");
  if (!box) return entries;
  if (!entries.length) {
    box.className = "benchmark-history-box empty";
    box.textContent = HISTORY_EMPTY_TEXT;
  } else {
    box.className = "benchmark-history-box";
    box.innerHTML = benchmarkHistoryHtml(entries, modelContext(), frenchDate);
  }
  return entries;
}

export async function copyBenchmarkHistory() {
  const entries = readBenchmarkHistory();
  if (!entries.length) {
    setStatus("Aucun benchmark à copier", "warn");
    return false;
  }
  try {
    await platform.copyText(benchmarkHistoryMarkdown(entries, { scan: state.scan, now: platform.now(), ctx: modelContext() }));
    setStatus("Historique benchmarks copié", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

export function clearBenchmarkHistory() {
  const question = "Vider les mesures locales récentes de l'historique benchmarks ? L'archive locale de suivi dans le temps reste intacte.";
  if (!platform.confirmDialog(question)) return false;
  writeBenchmarkHistory([]);
  setStatus("Mesures récentes vidées ; l'archive locale reste intacte", "ok");
  return true;
}

// ---------------------------------------------------------------- run

/** @param {string} model @returns {BenchmarkRunProfile | null} */
function activeAutopilotProfile(model) {
  if (!hooks.has(HOOKS.activeAutopilotProfile)) return null;
  try {
    const profile = /** @type {{ tuning?: unknown } | null | undefined} */ (hooks.call(HOOKS.activeAutopilotProfile, model));
    return profile && typeof profile === "object" && profile.tuning && typeof profile.tuning === "object" ? /** @type {BenchmarkRunProfile} */ (profile) : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}

// The evidence attached to a result; without the digest service the result
// is kept as it is and the console says why it carries no proof.
/**
 * @template {object} R
 * @param {R} result
 * @param {Parameters<typeof attachBenchmarkEvidence>[1]} options
 */
async function decorate(result, options) {
  try {
    return await attachBenchmarkEvidence(result, options, proofEnv());
  } catch (error) {
    appendOperationLine(`${platform.errorText(error)} : mesure gardée sans preuve attachée.`, "alerte");
    return result;
  }
}

const AFTER_RECORD_PANELS = [
  HOOKS.renderPrimaryAction, HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel,
  HOOKS.renderArenaPanel, HOOKS.renderPrivateWorkloadPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel,
  HOOKS.renderModelAutopilot, HOOKS.renderFlightRecorder,
];
const AFTER_FAILURE_PANELS = [
  HOOKS.renderPrimaryAction, HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel,
  HOOKS.renderArenaPanel, HOOKS.renderFieldTestPanel,
];

/** @param {unknown} result */
function makeCurrent(result) {
  redraw([HOOKS.invalidateCapabilityPassport]);
  state.benchmark = keptBenchmark(result);
}

/** @param {import("../types/native").OllamaBenchmarkAnswer} answer @param {BenchmarkRun} run */
async function recordAnswer(answer, run) {
  const base = extendedBenchmarkResult(answer, run);
  const result = await decorate(base, { prompt: run.prompt, runtime: run.runtime, force_cpu: run.forceCpu });
  makeCurrent(result);
  if (result.success === true) redraw([HOOKS.recordActivationMilestone], "first_benchmark_success");
  renderBenchmark(result);
  appendBenchmarkToConsole(result);
  saveBenchmarkHistoryEntry(result);
  redraw([HOOKS.refreshDigitalTwinAfterProofChange]);
  redraw(AFTER_RECORD_PANELS);
  redraw([HOOKS.refreshAccountState]);
  const outcome = benchmarkOutcomeLabel(result);
  finishOperationMonitor(outcome);
  setStatus(outcome, result.success === true ? "ok" : (benchmarkTimedOut(result) ? "warn" : "bad"));
  return result;
}

/** @param {unknown} error @param {BenchmarkRun} run */
async function recordRejection(error, run) {
  const failed = failedBenchmarkResult(platform.errorText(error), run, platform.now());
  const result = await decorate(failed, { prompt: run.prompt, runtime: run.runtime, force_cpu: run.forceCpu });
  makeCurrent(result);
  renderBenchmark(result);
  appendBenchmarkToConsole(result);
  saveBenchmarkHistoryEntry(result);
  redraw(AFTER_FAILURE_PANELS);
  finishOperationMonitor(benchmarkOutcomeLabel(result));
  setStatus(friendlyBenchmarkError(result, modelContext()), benchmarkTimedOut(result) ? "warn" : "bad");
  return result;
}

/** @param {BenchmarkRun} run */
function focusLines(run) {
  return [
    "Aucune mesure ne démarre avant votre validation dans la boîte de dialogue native.",
    run.forceCpu ? "Ollama force num_gpu=0 pour isoler le pilote GPU." : "Ollama reçoit un prompt court.",
    run.profile ? `Profil actif : ${String(run.profile.label ?? run.profile.key ?? "")} · ${autopilotTuningLabel(run.profile.tuning)}.` : "Réglages Ollama par défaut.",
    run.timeout > 45 ? `Modèle lourd détecté : fenêtre de mesure étendue à ${run.timeout} secondes.` : "Fenêtre de mesure courte : 45 secondes.",
    "Le résultat séparera chargement, préremplissage et débit de génération quand l'API Ollama les expose.",
    "Reste sur cet écran : le suivi direct apparaît ici.",
  ];
}

// The run: checks, optional pre-install, native consent, record. Resolves to
// the recorded result, or null when nothing was recorded.
/** @param {{ forceCpu?: boolean, source?: string }} [options] */
export async function runBenchmark(options = {}) {
  const forceCpu = options.forceCpu === true;
  if (busy.benchmarkBusy) {
    setStatus(BENCHMARK_BUSY_TEXT, "warn");
    return null;
  }
  const input = field("benchmarkModelInput");
  const model = actionableOllamaRef(String(input ? input.value : "").trim(), modelContext());
  if (!model) {
    setStatus(MODEL_REQUIRED_TEXT, "bad");
    return null;
  }
  setModelFields(model);
  renderBenchmarkPreflight();

  if (isOllamaModelInstalling(model, modelContext())) {
    const message = `${model} est encore en téléchargement. Attends la fin du pull avant de lancer le benchmark.`;
    appendOperationLine(message, "alerte");
    setOperationLive(true);
    renderOperationMonitor("Téléchargement en cours");
    setStatus(message, "warn");
    return null;
  }
  if (!isOllamaModelInstalled(model, modelContext())) {
    appendOperationLine(`${model} n'est pas encore installé. Veltrano l'installe avant de lancer le benchmark.`, "info");
    setStatus(`Installation préalable de ${model}...`, "warn");
    await hooks.call(HOOKS.installRecommendedModel, model);
    if (!isOllamaModelInstalled(model, modelContext())) {
      const message = `${model} n'est pas confirmé dans Ollama. Relance le scan ou termine le téléchargement avant le benchmark.`;
      appendOperationLine(message, "alerte");
      setStatus(message, "warn");
      return null;
    }
  }

  busy.benchmarkBusy = true;
  const runButton = button("benchmarkBtn");
  if (runButton) runButton.disabled = true;
  try {
    const ctx = modelContext();
    /** @type {BenchmarkRun} */
    const run = {
      model,
      forceCpu,
      profile: forceCpu ? null : activeAutopilotProfile(model),
      timeout: benchmarkTimeoutSeconds(model, ctx),
      prompt: String(field("benchmarkPromptInput")?.value ?? "").trim(),
      runtime: defaultOllamaRuntime(model, ctx),
      machineKey: (state.scan && typeof state.scan.machine_key === "string" && state.scan.machine_key) || "",
      startedAt: 0,
    };
    const box = el("benchmarkResult");
    const previous = box ? box.innerHTML : "";

    resetOperationConsole(forceCpu ? `Retest CPU préparé : ${model}` : `Benchmark Ollama préparé : ${model}`);
    setOperationFocus(`Confirmation système requise : ${model}`, focusLines(run));
    if (run.timeout > 45) appendOperationLine(`Modèle lourd : Veltrano autorise ${run.timeout} secondes pour le chargement et l'offload RAM.`, "alerte");
    appendOperationLine(`Prompt : ${run.prompt || "prompt court par défaut"}`, "info");

    if (box) box.textContent = "En attente de la confirmation système native...";
    setStatus(forceCpu ? `Confirme le retest CPU ${model} dans la boîte de dialogue système` : `Confirme le benchmark ${model} dans la boîte de dialogue système`, "warn");
    run.startedAt = platform.now();

    /** @type {import("../types/benchmark").OllamaBenchmarkRequest} */
    const request = { model, prompt: run.prompt, timeout_seconds: run.timeout, force_cpu: forceCpu, protocol: BENCHMARK_PROTOCOL_SCHEMA };
    if (run.profile) request.tuning = tuningCopy(run.profile.tuning);
    if (run.runtime === "wsl") request.runtime = "wsl";

    let answer;
    try {
      answer = await callOrDemo("benchmark_ollama", { request }, () => demoBenchmark(platform.now(), {
        model, executionMode: forceCpu ? "cpu" : "auto", prompt: run.prompt,
      }));
      if (!answer || typeof answer !== "object" || Array.isArray(answer)) throw "Benchmark Ollama interrompu.";
    } catch (error) {
      const text = platform.errorText(error);
      if (text.includes(CANCELLED_CODE)) {
        if (box) box.innerHTML = previous;
        appendOperationLine(`Benchmark annulé avant exécution : ${model}`, "info");
        finishOperationMonitor("Benchmark annulé avant exécution");
        setStatus("Benchmark annulé dans la boîte de dialogue système", "warn");
        return null;
      }
      return await recordRejection(text, run);
    }
    return await recordAnswer(answer, run);
  } finally {
    busy.benchmarkBusy = false;
    if (runButton) runButton.disabled = false;
    renderBenchmarkPreflight();
    redraw([HOOKS.renderModelAutopilot, HOOKS.renderFlightRecorder]);
  }
}

// ---------------------------------------------------------------- synchronisation

/** @param {unknown} benchmark */
function contributionFingerprint(benchmark) {
  if (hooks.has(HOOKS.benchmarkContributionFingerprint)) {
    try {
      const value = hooks.call(HOOKS.benchmarkContributionFingerprint, benchmark);
      if (typeof value === "string") return value;
    } catch (error) {
      rethrowUnknownHook(error);
      // Falls back to the proof fingerprint below.
    }
  }
  return proofBenchmarkFingerprint(benchmark, state.scan, normalizeOllamaRef);
}

// The website's answer, as it is: only its `machine` is the desktop's own.
/** @param {unknown} answer @param {unknown} previous */
function machineIdOf(answer, previous) {
  const machine = answer && typeof answer === "object" ? obj(answer).machine : null;
  const raw = machine && typeof machine === "object" && obj(machine).id !== undefined && obj(machine).id !== null ? obj(machine).id : previous;
  const id = Number(raw);
  return Number.isFinite(id) && id !== 0 ? id : null;
}

/** @param {unknown} benchmark @param {(HTMLElement & { disabled?: boolean }) | null} [button] */
export async function syncBenchmarkValue(benchmark, button) {
  if (!state.scan || !benchmark) {
    setStatus("Scan et benchmark requis avant synchronisation", "bad");
    return false;
  }
  if (button) button.disabled = true;
  setStatus("Synchronisation benchmark...");
  try {
    const proof = benchmarkProofSyncEnvelope(benchmark, proofEnv());
    const answer = await callOrDemo("sync_benchmark_with_token", { scan: state.scan, benchmark, proof }, () => ({ ...demoSync(), benchmark: { id: 1 } }));
    state.lastSyncedMachineId = machineIdOf(answer, state.lastSyncedMachineId);
    state.thisPcMachineId = machineIdOf(answer, state.thisPcMachineId);
    state.lastSyncedBenchmarkFingerprint = contributionFingerprint(benchmark);
    if (state.thisPcMachineId !== null) state.readinessProof.savedAccount = true;
    const synced = obj(obj(answer).benchmark);
    const id = synced.id !== undefined ? synced.id : "?";
    setStatus(`Benchmark synchronisé #${id}`, "ok");
    redraw([HOOKS.refreshBenchmarkContributionStatus], { silent: true });
    return true;
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(platform.errorText(error), "bad");
    return false;
  } finally {
    redraw([HOOKS.refreshAccountState]);
  }
}

export function syncBenchmark() {
  return syncBenchmarkValue(state.benchmark, button("syncBenchmarkBtn"));
}

// ---------------------------------------------------------------- buttons

/** @param {Element} element */
function clickTestProfile(element) {
  const key = element.getAttribute("data-test-profile");
  if (!isKnownTestProfile(key)) return;
  const profile = TEST_PROFILES[key];
  for (const id of ["benchmarkPromptInput", "chatPromptInput"]) {
    const prompt = field(id);
    if (prompt) prompt.value = profile.prompt;
  }
  setStatus(`Profil ${profile.label} prêt`, "ok");
}

/** @param {Element} element */
function clickRetryBenchmarkCpu(element) {
  const model = actionableOllamaRef(String(element.getAttribute("data-retry-benchmark-cpu") ?? "").trim(), modelContext());
  if (!model) {
    setStatus("Modèle Ollama manquant", "bad");
    return undefined;
  }
  setModelFields(model);
  revealWorkspaceFeature("benchmark");
  setStatus(`Test court ${model}...`);
  return runBenchmark({ forceCpu: true, source: "retry-cpu" });
}

/** @param {unknown} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

/** @param {import("../types/hooks").PageElements | null | undefined} elements */
function wireBenchmarkPanel(elements) {
  els = elements || {};
  el("benchmarkBtn")?.addEventListener("click", () => quiet(runBenchmark({ source: "benchmark-button" })));
  el("benchmarkModelInput")?.addEventListener("input", () => {
    renderBenchmarkPreflight();
    redraw([HOOKS.renderModelAutopilot, HOOKS.renderFlightRecorder]);
  });
  el("syncBenchmarkBtn")?.addEventListener("click", () => quiet(syncBenchmark()));
  el("copyBenchmarkHistoryBtn")?.addEventListener("click", () => quiet(copyBenchmarkHistory()));
  el("clearBenchmarkHistoryBtn")?.addEventListener("click", () => clearBenchmarkHistory());
}

hooks.register(HOOKS.wireBenchmarkPanel, (elements) => wireBenchmarkPanel(elements));
hooks.register(HOOKS.runBenchmark, (/** @type {Parameters<typeof runBenchmark>[0]} */ options) => runBenchmark(options || {}));
hooks.register(HOOKS.renderBenchmarkPreflight, () => renderBenchmarkPreflight());
hooks.register(HOOKS.renderBenchmarkModelOptions, () => renderBenchmarkModelOptions());
hooks.register(HOOKS.renderBenchmark, (/** @type {unknown} */ result) => renderBenchmark(result));
hooks.register(HOOKS.renderBenchmarkHistory, () => renderBenchmarkHistory());
hooks.register(HOOKS.benchmarkHistory, () => readBenchmarkHistory());
hooks.register(HOOKS.readBenchmarkHistory, () => readBenchmarkHistory());
hooks.register(HOOKS.writeBenchmarkHistory, (/** @type {unknown} */ list) => writeBenchmarkHistory(list));
hooks.register(HOOKS.saveBenchmarkHistoryEntry, (result) => saveBenchmarkHistoryEntry(result));
hooks.register(HOOKS.syncBenchmarkValue, (benchmark, button) => syncBenchmarkValue(benchmark, button));
hooks.register(HOOKS.friendlyBenchmarkError, (result) => friendlyBenchmarkError(result, modelContext()));
hooks.register(HOOKS.bottleneckForBenchmark, (benchmark) => bottleneckForBenchmark(benchmark, proofEnv()));
hooks.register(HOOKS.attachBenchmarkEvidence, (result, options) => attachBenchmarkEvidence(result, options || {}, proofEnv()));
hooks.register(HOOKS.benchmarkPreflightSnapshot, (ref) => benchmarkPreflightSnapshotOf(ref));
hooks.register(HOOKS.isKnownTestProfile, (/** @type {unknown} */ key) => isKnownTestProfile(key));
hooks.register(HOOKS.clickTestProfile, (/** @type {Element} */ element) => clickTestProfile(element));
hooks.register(HOOKS.clickRetryBenchmarkCpu, (/** @type {Element} */ element) => clickRetryBenchmarkCpu(element));
