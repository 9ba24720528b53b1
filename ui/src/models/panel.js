// The model panels' operations on the page: the install safety preflight, the
// model sheet, the WSL runtime box, the optimistic install marks and the
// "recommended model ready" milestone. The rules they apply are pure
// (rules.js); this module reads and writes the page state and the DOM.
import { state as pageState, keptScan } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { appendOperationLine } from "../operation/monitor.js";
import { modelContext } from "./context.js";
import { preferredInstallRef, withOllamaModelMarkedInstalled, withOllamaModelUnmarked } from "./refs.js";
import { defaultOllamaRuntime, wslRuntimeInfo, installedModelsForGpuDiagnostic } from "./runtime-rules.js";
import { page } from "../app/startup.js";
import { recommendedModelState, modelInfo } from "./recommendation.js";
import { evaluateInstallSafetyPreflight, demoInstallPreflightProbe, installSafetyPreflightLines, installSafetyPreflightSummary } from "./install-preflight.js";
import { modelInfoCardHtml, MODEL_INFO_CARD_CLASS } from "./model-cards.js";

/** @import { InstallSafetyPreflightDecision } from "../types/models" */

// The model panels' part of the page state.
const state = /** @type {typeof pageState & { installSafetyPreflight?: InstallSafetyPreflightDecision | null }} */ (pageState);

/** @param {InstallSafetyPreflightDecision} decision */
export function appendInstallSafetyPreflight(decision) {
  for (const line of installSafetyPreflightLines(decision, state.scan)) appendOperationLine(line.text, line.kind);
}

// Probes the model volume and the runtime, keeps the decision and reports it
// in the operation console. A failing command rejects to the caller.
/** @param {unknown} ref @returns {Promise<InstallSafetyPreflightDecision>} */
export async function runInstallSafetyPreflight(ref) {
  const model = preferredInstallRef(ref);
  const ctx = modelContext();
  /** @type {unknown} */
  let probe;
  if (platform.hasBridge()) {
    /** @type {{ model: string, runtime?: string }} */
    const request = { model };
    if (defaultOllamaRuntime(model, ctx) === "wsl") request.runtime = "wsl";
    probe = await platform.invoke("preflight_ollama_install", { request });
  } else {
    probe = demoInstallPreflightProbe(model, ctx);
  }
  const decision = evaluateInstallSafetyPreflight(model, probe, modelContext());
  state.installSafetyPreflight = decision;
  hooks.call(HOOKS.invalidateCapabilityPassport);
  appendInstallSafetyPreflight(decision);
  return decision;
}

/** @param {unknown} ref */
export function markOllamaModelInstalled(ref) {
  const next = withOllamaModelMarkedInstalled(ref, modelContext());
  state.optimisticInstalledModels = next.optimisticInstalledModels;
  state.scan = keptScan(next.scan);
  hooks.call(HOOKS.clearCapabilityRouterResult);
}

/** @param {unknown} ref */
export function unmarkOllamaModelInstalled(ref) {
  const next = withOllamaModelUnmarked(ref, modelContext());
  state.optimisticInstalledModels = next.optimisticInstalledModels;
  state.scan = keptScan(next.scan);
  hooks.call(HOOKS.clearCapabilityRouterResult);
}

export function recordRecommendedModelReady() {
  if (!state.scan || !state.compatibility) return false;
  if (!recommendedModelState(modelContext()).installed) return false;
  hooks.call(HOOKS.recordActivationMilestone, "recommended_model_ready");
  return true;
}

/** @param {Element} box */
function hasOtherContent(box) {
  return [...box.childNodes].some((node) => {
    if (node instanceof Element) return !node.classList.contains(MODEL_INFO_CARD_CLASS);
    return node.nodeType === 3 && (node.textContent ?? "").trim() !== "";
  });
}

// Shows the model sheet above the arena result when there is one, otherwise
// in place of the benchmark result.
/** @param {unknown} ref @param {Document} [doc] */
export function showModelInfo(ref, doc = document) {
  const reference = String(ref ?? "").trim();
  const info = modelInfo(reference, modelContext());
  const html = modelInfoCardHtml(info);
  const arenaBox = doc.getElementById("arenaBox");
  if (arenaBox && hasOtherContent(arenaBox)) {
    arenaBox.querySelector(`:scope > .${MODEL_INFO_CARD_CLASS}`)?.remove();
    arenaBox.insertAdjacentHTML("afterbegin", html);
  } else {
    const result = doc.getElementById("benchmarkResult");
    if (result) result.innerHTML = html;
  }
  setStatus(`Fiche modèle ${reference}`, "ok");
  return info;
}

// The "Runtime Windows" box of the machine panel.
/** @param {unknown} [scan] @param {Document} [doc] */
export function renderWslRuntime(scan = state.scan, doc = document) {
  const info = wslRuntimeInfo(scan);
  const stateText = doc.getElementById("wslStateText");
  const detailText = doc.getElementById("wslDetailText");
  if (stateText) stateText.textContent = info.title;
  if (detailText) detailText.textContent = info.detail;
  const box = stateText?.closest(".wsl-runtime-box") || stateText?.parentElement;
  if (box) {
    box.classList.remove("is-ready", "is-warning", "is-missing");
    if (info.kind === "ready" || info.kind === "warning" || info.kind === "missing") box.classList.add(`is-${info.kind}`);
  }
  const install = /** @type {HTMLButtonElement | null} */ (doc.getElementById("installWslBtn"));
  if (install) {
    install.disabled = !info.canInstall;
    install.textContent = info.kind === "missing" ? "Installer WSL" : "Préparer WSL";
    install.title = info.canInstall ? "Lance wsl.exe --install" : "WSL n'a pas besoin d'installation depuis ce panneau.";
  }
  const copy = /** @type {HTMLButtonElement | null} */ (doc.getElementById("copyWslCommandBtn"));
  if (copy) {
    copy.disabled = !info.canCopy;
    copy.dataset.command = info.command || "";
    copy.title = info.command || "Commande WSL indisponible";
  }
  return info;
}

hooks.register(HOOKS.clickModelInfo, (/** @type {Element} */ element) => showModelInfo(element.getAttribute("data-model-info")));
hooks.register(HOOKS.showModelInfo, (ref) => showModelInfo(ref));
hooks.register(HOOKS.runInstallSafetyPreflight, (ref) => runInstallSafetyPreflight(ref));
hooks.register(HOOKS.renderWslRuntime, (scan) => renderWslRuntime(scan));
// Every new scan resets the GPU placement panel with its installed models.
hooks.register(HOOKS.resetGpuDiagnostic, (scan = state.scan) => page.gpuDiagnostic?.reset(installedModelsForGpuDiagnostic(scan)));
// Read by the readiness report and the capability passport.
hooks.register(HOOKS.gpuDiagnosticSnapshot, () => page.gpuDiagnostic?.snapshot() ?? null);
hooks.register(HOOKS.installSafetyPreflightSummary, () => installSafetyPreflightSummary(state.installSafetyPreflight, state.scan));
