// The essential journey on the page: the analysis operations (scan,
// compatibility verdict, Lorekiln journal), the primary action with its
// single-run guard, the benchmark prepared for consent, the guided flow, and
// the drawing of the primary action and the three journey steps. Decisions
// come from rules.js over the facts of facts.js.
import { state, busy } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { objectOrNull } from "../core/values.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus, setPassiveStatus } from "../shell/status.js";
import { revealWorkspacePanel, updateWorkspacePrerequisite } from "../shell/workspace.js";
import { callOrDemo, openExternal } from "../bridge/native.js";
import { demoScan, demoCompatibility, demoMarkdown } from "../bridge/demo-data.js";
import { resetOperationConsole, appendOperationLine, finishOperationMonitor } from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { ollamaActionRef, isOllamaModelInstalled, normalizeOllamaRef } from "../models/refs.js";
import { hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { hasUsableOllamaRuntime } from "../models/runtime-rules.js";
import { recommendedModelState } from "../models/recommendation.js";
import { renderScan, setAnalysisError, callPanels } from "../machine/panel.js";
import { gpuDriverLink } from "../machine/page-facts.js";
import { renderCompatibility, renderVerdictBox } from "../verdict/panel.js";
import {
  TEST_MODEL, primaryStatusText, primaryCommandModel, stepClass, stepState, benchmarkMatchesCurrentMachine,
  proofBenchmarkFingerprint,
} from "./rules.js";
import { currentPrimaryAction, currentJourneyState, hookValue, journeyProofBenchmarkOf } from "./facts.js";

/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

/** @typedef {ReturnType<typeof currentJourneyState>} JourneyState */

// The guided flow's single-run guard beside the other busy flags.
const journeyBusy = { prepareFlowBusy: false };
Object.assign(busy, journeyBusy);
const flowBusy = /** @type {typeof busy & typeof journeyBusy} */ (busy);

export const ANALYSIS_BUSY_TEXT = "Une action Veltrano est déjà en cours";
export const BENCHMARK_FOCUS_DELAY_MS = 280;

/** @param {string} id @param {unknown} value */
function setText(id, value) {
  const element = el(id);
  if (element) element.textContent = String(value ?? "");
}

/** @param {string} id @param {boolean} enabled */
function setEnabled(id, enabled) {
  const element = /** @type {HTMLButtonElement | null} */ (el(id));
  if (element) element.disabled = !enabled;
}

// ---------------------------------------------------------------- drawing

/**
 * @param {string} id @param {{ button: string, command?: string, model?: string }} step @param {boolean} disabled
 */
function drawStepButton(id, step, disabled) {
  const button = /** @type {HTMLButtonElement | null} */ (el(id));
  if (!button) return;
  button.textContent = step.button;
  button.disabled = disabled;
  if (step.command !== undefined) {
    button.dataset.primaryCommand = step.command;
    if (step.model) button.dataset.primaryModel = step.model;
    else delete button.dataset.primaryModel;
  }
}

/** @param {string} prefix @param {JourneyState["analyze"] | JourneyState["test"] | JourneyState["proof"]} step */
function drawStep(prefix, step) {
  const item = el(`essential${prefix}Step`);
  if (item) {
    item.classList.remove("is-complete", "is-current", "is-locked");
    item.classList.add(stepClass(step));
    item.dataset.stepState = stepState(step);
  }
  setText(`essential${prefix}State`, step.state);
  setText(`essential${prefix}Detail`, step.detail);
}

/** @param {NonNullable<JourneyState["decision"]>} decision */
function decisionHtml(decision) {
  /** @param {string} className @param {string} value */
  const line = (className, value) => (value ? `<p class="${className}">${escapeHtml(value)}</p>` : "");
  return `<div class="decision-head"><strong>${escapeHtml(decision.headline)}</strong><span class="decision-status-chip">${escapeHtml(decision.statusLabel)}</span></div>`
    + line("decision-fact", decision.fact) + line("decision-trend", decision.trend) + line("decision-action", decision.action)
    + line("decision-limit", decision.limit);
}

export function renderEssentialJourney(ctx = modelContext()) {
  const journey = currentJourneyState(ctx);
  drawStep("Analyze", journey.analyze);
  drawStep("Test", journey.test);
  drawStep("Proof", journey.proof);
  drawStepButton("essentialAnalyzeBtn", journey.analyze, journey.busy);
  drawStepButton("essentialTestBtn", journey.test, journey.test.locked || journey.busy);
  drawStepButton("essentialProofBtn", { button: journey.proof.button }, journey.proof.locked);
  const block = el("essentialDecision");
  if (block) {
    if (journey.decision) {
      block.hidden = false;
      block.dataset.decisionStatus = journey.decision.status;
      block.innerHTML = decisionHtml(journey.decision);
    } else {
      block.hidden = true;
      delete block.dataset.decisionStatus;
      block.innerHTML = "";
    }
  }
  return journey;
}

export function renderPrimaryAction() {
  const ctx = modelContext();
  const action = currentPrimaryAction(ctx);
  const button = el("prepareBtn");
  if (button) {
    const working = busy.primaryAnalysisBusy;
    button.classList.toggle("is-busy", working);
    const label = button.querySelector("span");
    const small = button.querySelector("small");
    if (label) label.textContent = working ? "Analyse en cours..." : action.label;
    if (small) small.textContent = working ? "détection matériel et modèles" : action.detail;
    button.dataset.primaryCommand = action.command;
    if (action.model) button.dataset.primaryModel = action.model;
    else delete button.dataset.primaryModel;
    button.title = action.status;
  }
  // A warning or a failure on the status line stays readable.
  setPassiveStatus(primaryStatusText({ scan: state.scan, compatibility: state.compatibility, analysisError: state.analysisError }));
  renderEssentialJourney(ctx);
  updateWorkspacePrerequisite();
  if (state.compatibility) renderVerdictBox();
  return action;
}

// ---------------------------------------------------------------- analysis

function forgetAccountLinks() {
  state.lastSyncedMachineId = null;
  state.lastSyncedBenchmarkFingerprint = "";
  state.lastShareReportUrl = "";
  callPanels([HOOKS.forgetAccountLinks]);
}

function afterScanBackground() {
  /** @type {Array<[string, () => unknown]>} */
  const calls = [
    [HOOKS.assessImageReadiness, () => hooks.call(HOOKS.assessImageReadiness, { silent: true })],
    [HOOKS.recordActivationMilestone, () => hooks.call(HOOKS.recordActivationMilestone, "scan_success")],
  ];
  for (const [name, call] of calls) {
    try {
      const result = /** @type {{ catch?: unknown } | null | undefined} */ (call());
      if (result && typeof result.catch === "function") result.catch(rethrowUnknownHook);
    } catch (error) {
      rethrowUnknownHook(error);
      console.error(`${name}: ${platform.errorText(error)}`);
    }
  }
  callPanels([HOOKS.renderFieldTestPanel]);
  Promise.resolve().then(() => hooks.call(HOOKS.refreshAccountState)).catch(rethrowUnknownHook);
}

// Runs the machine scan; true when a scan was received and applied.
export async function scanMachine() {
  setAnalysisError(null);
  setStatus("Scan local en cours...");
  setEnabled("scanBtn", false);
  try {
    // Read as an unknown answer: without a bridge it is the demo scan, which
    // carries only part of the native scan's members.
    /** @type {unknown} */
    const result = await callOrDemo(/** @type {string} */ ("scan_machine"), {}, demoScan);
    if (!result || typeof result !== "object" || Array.isArray(result)) throw "Scan materiel interrompu: réponse invalide.";
    const scan = { ...result, observed_at_ms: platform.now() };
    if (platform.hasBridge()) state.optimisticInstalledModels = [];
    forgetAccountLinks();
    renderScan(scan);
    afterScanBackground();
    setStatus("Scan termine", "ok");
    renderPrimaryAction();
    return true;
  } catch (error) {
    // The previous scan, if any, stays.
    const readable = setAnalysisError(platform.errorText(error));
    setStatus(`Analyse interrompue : ${readable}`, "bad");
    return false;
  } finally {
    setEnabled("scanBtn", true);
  }
}

// Asks the website's verdict for the current scan; true when it answered.
export async function checkCompatibility() {
  if (!state.scan) return false;
  setStatus("Vérification Veltrano...");
  setEnabled("checkBtn", false);
  try {
    const response = await callOrDemo("check_compatibility", { scan: state.scan }, demoCompatibility);
    renderCompatibility(response);
    setStatus("Diagnostic Veltrano chargé", "ok");
    renderPrimaryAction();
    return true;
  } catch (error) {
    renderCompatibility({ compatibility: {} });
    setStatus(platform.errorText(error), "bad");
    return false;
  } finally {
    setEnabled("checkBtn", true);
  }
}

export async function ensureCompatibilityLoaded() {
  if (!state.scan || state.compatibility) return null;
  return checkCompatibility();
}

export async function generateMemory() {
  if (!state.scan) return false;
  try {
    /** @type {unknown} */
    let markdown = hookValue(HOOKS.pageLorekilnMarkdown, "");
    if (typeof markdown !== "string" || !markdown.trim()) {
      markdown = await callOrDemo("generate_lorekiln", { scan: state.scan, compatibility: state.compatibility || null }, demoMarkdown);
    }
    const textValue = typeof markdown === "string" ? markdown : "";
    if (hooks.has(HOOKS.setMemoryText)) hooks.call(HOOKS.setMemoryText, textValue);
    else {
      const memoryText = /** @type {HTMLTextAreaElement | null} */ (el("memoryText"));
      if (memoryText) memoryText.value = textValue;
    }
    for (const id of ["copyBtn", "downloadBtn", "vaultBtn"]) setEnabled(id, true);
    setStatus("Journal Lorekiln prêt", "ok");
    return true;
  } catch (error) {
    rethrowUnknownHook(error);
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

// ---------------------------------------------------------------- commands

/** @param {string} model */
function setModelFields(model) {
  for (const id of ["benchmarkModelInput", "chatModelInput"]) {
    const field = /** @type {HTMLInputElement | null} */ (el(id));
    if (field) field.value = model;
  }
}

function benchmarkPanel() {
  return typeof document !== "undefined" ? document.querySelector(".benchmark-panel") : null;
}

/** @param {string} tab @param {string} selector */
function revealTop(tab, selector) {
  const panel = typeof document !== "undefined" ? /** @type {HTMLElement | null} */ (document.querySelector(selector)) : null;
  if (panel) revealWorkspacePanel(tab, panel, "start");
  return panel;
}

// Hands the model to the benchmark panel; never starts a benchmark.
/** @param {unknown} model */
export function prepareBenchmarkForConsent(model) {
  const ref = ollamaActionRef(model, modelContext());
  if (!ref) {
    setStatus("Modèle Ollama requis pour préparer le benchmark", "bad");
    return false;
  }
  setModelFields(ref);
  callPanels([HOOKS.renderBenchmarkPreflight]);
  const panel = revealTop("tests", ".benchmark-panel");
  setStatus(`${ref} prêt dans Mesurer un modèle. Vérifie le runtime et la durée, puis clique sur le bouton de test pour lancer le benchmark.`, "ok");
  platform.nextFrame(() => {
    panel?.classList.add("feature-focus-pulse");
    platform.later(() => {
      el("benchmarkBtn")?.focus({ preventScroll: true });
      panel?.classList.remove("feature-focus-pulse");
    }, BENCHMARK_FOCUS_DELAY_MS);
  });
  return true;
}

/**
 * @template {import("../types/hooks").HookName} N
 * @param {N} name @param {import("../types/hooks").HookArgs<N>} args
 */
async function callOperation(name, ...args) {
  return hooks.call(name, ...args);
}

// Scan, then the verdict when none is loaded; true when the scan succeeded
// and no verdict request failed (the failure's own text then stays shown).
async function analyseMachine() {
  const scanned = await scanMachine();
  if (!scanned || state.analysisError) return false;
  if (!state.compatibility) {
    const checked = await checkCompatibility();
    if (!checked) return false;
  }
  return true;
}

/** @param {unknown} command @param {unknown} model */
export async function runPrimaryCommand(command, model) {
  const ctx = modelContext();
  const recommended = recommendedModelState(ctx);
  const M = primaryCommandModel(model, recommended.ref);
  const T = TEST_MODEL;
  switch (command) {
    case "prepare":
      setStatus("Préparation d'Ollama en cours...");
      await callOperation(HOOKS.installOllamaRuntime);
      if (await analyseMachine()) setStatus("Ollama prêt, recommandations chargées", "ok");
      return;
    case "install-test":
      setStatus(`Installation du modèle test ${T}...`);
      await callOperation(HOOKS.installRecommendedModel, T);
      return;
    case "benchmark-test":
      prepareBenchmarkForConsent(T);
      return;
    case "benchmark-test-cpu":
      setModelFields(T);
      revealTop("tests", ".benchmark-panel");
      setStatus(`Retest CPU du modèle ${T}...`);
      await callOperation(HOOKS.runBenchmark, { source: "primary-action", forceCpu: true, model: T });
      return;
    case "open-gpu-driver": {
      const link = gpuDriverLink(state.scan);
      if (!link || !link.url) throw "Aucun pilote GPU officiel identifié pour cette machine";
      await openExternal(link.url);
      setStatus(`${link.label} ouvert. Après mise à jour, relance le benchmark automatique.`, "ok");
      return;
    }
    case "install-recommended":
      if (!M) throw "Aucun modèle recommandé à installer";
      setStatus(`Installation du modèle recommandé ${M}...`);
      await callOperation(HOOKS.installRecommendedModel, M);
      return;
    case "benchmark-recommended":
      if (!M) throw "Aucun modèle recommandé à benchmarker";
      prepareBenchmarkForConsent(M);
      return;
    case "arena":
      revealTop("tests", ".arena-panel");
      setStatus("Comparaison Arena locale en cours...");
      await callOperation(HOOKS.runAutomaticArena);
      return;
    case "report":
      await callOperation(HOOKS.generateFinalReport);
      revealTop("overview", ".readiness-panel");
      return;
    case "save":
      await callOperation(HOOKS.syncMachineAccount);
      return;
    default:
      setStatus("Analyse du PC en cours...");
      if (await analyseMachine()) setStatus("Analyse prête : matériel et modèles recommandés chargés", "ok");
  }
}

// The single-run guard of every primary-action button.
/** @param {{ currentTarget?: HTMLButtonElement | null } | null} [event] */
export async function handlePrimaryAction(event) {
  if (busy.primaryAnalysisBusy) {
    setStatus(ANALYSIS_BUSY_TEXT, "warn");
    return false;
  }
  const button = event && event.currentTarget && event.currentTarget.dataset ? event.currentTarget : null;
  const command = (button && button.dataset.primaryCommand) || "analyze";
  const model = (button && button.dataset.primaryModel) || "";
  busy.primaryAnalysisBusy = true;
  if (button) button.disabled = true;
  renderPrimaryAction();
  try {
    await runPrimaryCommand(command, model);
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  } finally {
    busy.primaryAnalysisBusy = false;
    if (button) button.disabled = false;
    renderPrimaryAction();
  }
  return true;
}

// ---------------------------------------------------------------- guided flow

/** @param {ReturnType<typeof modelContext>} ctx */
function flowState(ctx) {
  const scan = state.scan || null;
  /** @type {Partial<import("../types/readiness").PrepareFlowState>} */
  const own = hookValue(HOOKS.prepareFlowState, {});
  return {
    scanned: Boolean(scan),
    compatibility: Boolean(state.compatibility),
    ollamaReady: hasUsableOllamaRuntime(scan),
    modelReady: isOllamaModelInstalled(TEST_MODEL, ctx),
    benchmarkReady: hasSuccessfulBenchmarkFor(TEST_MODEL, ctx),
    promptReady: own.promptReady === true,
    chatReady: own.chatReady === true,
    arenaReady: own.arenaReady === true || Boolean(hookValue(HOOKS.hasArenaRun, false)),
    reportReady: own.reportReady === true || Boolean(hookValue(HOOKS.hasFinalReport, false)),
  };
}

/** @param {unknown} error */
function friendlyError(error) {
  const raw = platform.errorText(error);
  const friendly = hookValue(HOOKS.friendlyRuntimeError, "", raw);
  return typeof friendly === "string" && friendly ? friendly : raw;
}

export async function prepareLocalAiFlow() {
  if (flowBusy.prepareFlowBusy) return false;
  flowBusy.prepareFlowBusy = true;
  setEnabled("prepareBtn", false);
  setEnabled("preparePanelBtn", false);
  const T = TEST_MODEL;
  let finished = false;
  try {
    resetOperationConsole("Assistant local : parcours torvane complet");
    appendOperationLine("Objectif : scan, Ollama, modèle test, benchmark, 2e modèle recommandé, Quillmark, dialogue local, Arena et rapport.", "info");
    let flow = flowState(modelContext());
    if (!flow.scanned) {
      appendOperationLine("Étape 1/9 : scan de la machine.", "cmd");
      await scanMachine();
      // Without a scan there is nothing the later steps could rely on.
      if (!state.scan) throw state.analysisError || "Analyse interrompue.";
      flow = flowState(modelContext());
    }
    if (flow.scanned && !flow.compatibility) {
      appendOperationLine("Étape 2/9 : diagnostic Veltrano et modèles recommandés.", "cmd");
      await checkCompatibility();
      flow = flowState(modelContext());
    }
    if (!flow.ollamaReady) {
      appendOperationLine("Ollama n'est pas prêt. L'assistant ouvre l'installation puis s'arrête ici.", "alerte");
      await callOperation(HOOKS.installOllamaRuntime);
      callPanels([HOOKS.renderPreparePanel]);
      finished = true;
      return false;
    }
    if (!flow.modelReady) {
      appendOperationLine(`Étape 3/9 : installation du modèle test ${T}.`, "cmd");
      await callOperation(HOOKS.installRecommendedModel, T);
      flow = flowState(modelContext());
      if (!flow.modelReady) {
        appendOperationLine(`Le modèle ${T} n'est pas encore détecté. Relance le scan puis reprends l'assistant.`, "alerte");
        callPanels([HOOKS.renderPreparePanel]);
        finished = true;
        return false;
      }
    }
    if (!flowState(modelContext()).benchmarkReady) {
      appendOperationLine(`Étape 4/9 : benchmark visible de ${T}.`, "cmd");
      setModelFields(T);
      await callOperation(HOOKS.runBenchmark, { source: "prepare-flow", model: T });
    }
    const ctx = modelContext();
    const recommended = recommendedModelState(ctx);
    if (recommended.ref && isOllamaModelInstalled(recommended.ref, ctx)) {
      appendOperationLine(`Étape 5/9 : deuxième modèle recommandé déjà prêt (${recommended.ref}).`, "ok");
    } else if (recommended.ref) {
      appendOperationLine(`Étape 5/9 : deuxième modèle recommandé proposé (${recommended.ref}). Clique sur le bouton dédié pour le télécharger sans lancer un gros téléchargement par surprise.`, "alerte");
    } else {
      appendOperationLine("Étape 5/9 : aucun deuxième modèle recommandé fiable pour l'instant.", "alerte");
    }
    flow = flowState(modelContext());
    if (!flow.promptReady) {
      appendOperationLine("Étape 6/9 : optimisation du prompt avec Quillmark local.", "cmd");
      const scores = await callOperation(HOOKS.optimizePromptForFlow, {
        fallbackPrompt: "Explique ce que cette machine peut faire tourner en IA locale.",
      });
      const sc = objectOrNull(scores);
      if (sc && sc.before !== undefined && sc.after !== undefined) {
        appendOperationLine(`Quillmark : ${sc.before}/100 -> ${sc.after}/100.`, "ok");
      }
    }
    if (!flowState(modelContext()).chatReady) {
      appendOperationLine("Étape 7/9 : dialogue local préparé avec le prompt optimisé.", "ok");
      const chatField = /** @type {HTMLInputElement | null} */ (el("chatModelInput"));
      if (chatField) chatField.value = T;
      await callOperation(HOOKS.runChatForFlow, {
        model: T, fallbackPrompt: "Explique en trois phrases ce que cette machine peut faire tourner en IA locale.",
      });
    }
    if (!flowState(modelContext()).arenaReady) {
      if (Number(hookValue(HOOKS.arenaInstalledCandidateCount, 0)) >= 2) {
        appendOperationLine("Étape 8/9 : Arena locale automatique sur les modèles installés.", "cmd");
        await callOperation(HOOKS.runAutomaticArena);
      } else {
        appendOperationLine("Étape 8/9 : Arena locale sautée, il faut au moins deux modèles installés.", "alerte");
      }
    }
    if (!flowState(modelContext()).reportReady) {
      appendOperationLine("Étape 9/9 : génération du rapport final Lorekiln.", "cmd");
      await callOperation(HOOKS.generateFinalReport);
      appendOperationLine("Rapport final prêt : score, benchmark, Quillmark, Arena et recommandations.", "ok");
    }
    callPanels([HOOKS.renderPreparePanel]);
    finished = true;
    return true;
  } catch (error) {
    rethrowUnknownHook(error);
    const message = friendlyError(error);
    appendOperationLine(message, "erreur");
    setStatus(message, "bad");
    return false;
  } finally {
    flowBusy.prepareFlowBusy = false;
    setEnabled("prepareBtn", true);
    setEnabled("preparePanelBtn", true);
    finishOperationMonitor(finished ? "Assistant local terminé" : "Assistant local interrompu");
  }
}

// ---------------------------------------------------------------- wiring

/** @param {Promise<unknown>} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

hooks.register(HOOKS.wireJourney, () => {
  el("scanBtn")?.addEventListener("click", () => quiet(scanMachine()));
  el("checkBtn")?.addEventListener("click", () => quiet(checkCompatibility()));
  el("memoryBtn")?.addEventListener("click", () => quiet(generateMemory()));
  el("preparePanelBtn")?.addEventListener("click", () => quiet(prepareLocalAiFlow()));
});
hooks.register(HOOKS.handlePrimaryAction, (/** @type {{ currentTarget?: HTMLButtonElement | null } | null} */ event) => handlePrimaryAction(event));
hooks.register(HOOKS.renderPrimaryAction, () => renderPrimaryAction());
hooks.register(HOOKS.scanMachine, () => scanMachine());
hooks.register(HOOKS.checkCompatibility, () => checkCompatibility());
hooks.register(HOOKS.ensureCompatibilityLoaded, () => ensureCompatibilityLoaded());
hooks.register(HOOKS.generateMemory, () => generateMemory());
hooks.register(HOOKS.prepareBenchmarkForConsent, (/** @type {unknown} */ model) => prepareBenchmarkForConsent(model));
hooks.register(HOOKS.clickBenchmarkModel, (/** @type {Element} */ element) => prepareBenchmarkForConsent(element.getAttribute("data-benchmark-model")));
hooks.register(HOOKS.prepareLocalAiFlow, () => prepareLocalAiFlow());
hooks.register(HOOKS.primaryActionState, () => currentPrimaryAction());
hooks.register(HOOKS.journeyProofBenchmark, () => journeyProofBenchmarkOf());
// The fingerprint the journey compares with the kept proof (the copy of the
// report and the share store the same one).
hooks.register(HOOKS.proofBenchmarkFingerprint, (/** @type {unknown} */ benchmark) => proofBenchmarkFingerprint(benchmark, state.scan, normalizeOllamaRef));
hooks.register(HOOKS.benchmarkMatchesCurrentMachine, (/** @type {unknown} */ benchmark) => benchmarkMatchesCurrentMachine(benchmark, state.scan));
