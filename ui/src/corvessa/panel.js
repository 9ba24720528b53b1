// The panel "Pont Corvessa Desk": the local runtime profile rebuilt at every
// render and copy, copied as JSON or Markdown and downloaded. No state of its
// own and no native command.
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { memoryDisplayLabel } from "../models/format.js";
import { corvessaDeskReadinessFrom, strategyBridgeMarkdownOf, strategyBridgeTextsOf, CORVESSA_IMPORT_FILE } from "./document.js";
import { corvessaSources, hookOr, activeAutopilotProfileFor, SOURCE_HOOKS } from "../passport/sources.js";
import { capabilityPassportSummary, enforceCapabilityPassportCurrency } from "../passport/panel.js";
import { obj, str as text } from "../core/values.js";

/**
 * @param {string} id
 * @returns {HTMLElement | null}
 */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

/** @returns {import("../types/documents").CorvessaDeskReadiness} */
export function corvessaDeskReadiness() {
  return corvessaDeskReadinessFrom(corvessaSources(capabilityPassportSummary()));
}

/** @param {import("../types/documents").CorvessaDeskReadiness} doc */
function markdownTexts(doc) {
  return strategyBridgeTextsOf(doc, activeAutopilotProfileFor(doc.model_autopilot), hookOr(SOURCE_HOOKS.localCapabilityBridgeRunning, false) === true);
}

/**
 * @param {import("../types/documents").CorvessaDeskReadiness} [doc]
 * @returns {string}
 */
export function strategyBridgeMarkdown(doc = corvessaDeskReadiness()) {
  return strategyBridgeMarkdownOf(doc, markdownTexts(doc));
}

export function renderStrategyBridgePanel() {
  // Arena and recommendation runs redraw this panel: a passport they made
  // stale stops its consumers now.
  enforceCapabilityPassportCurrency();
  const badge = el("strategyBridgeState");
  const box = el("strategyBridgeBox");
  const buttons = ["copyStrategyBridgeJsonBtn", "downloadStrategyBridgeJsonBtn", "copyStrategyBridgeMdBtn"]
    .map((id) => /** @type {HTMLButtonElement | null} */ (el(id)));
  if (!state.scan) {
    if (badge) badge.textContent = "scan requis";
    if (box) box.innerHTML = `<p class="empty-state">${escapeHtml("Scanne la machine pour préparer un profil local lisible par Corvessa Desk.")}</p>`;
    for (const button of buttons) if (button) button.disabled = true;
    return;
  }
  const doc = corvessaDeskReadiness();
  const texts = markdownTexts(doc);
  const m = obj(doc.machine);
  const scan = obj(state.scan);
  if (badge) badge.textContent = doc.label;
  for (const button of buttons) if (button) button.disabled = false;
  const lines = [
    `${doc.next_action}`,
    `Commande modèle : ${doc.runtime_command_prefix} run <modele>`,
  ];
  if (texts.autopilotLabel) lines.push(`Profil Ollama : ${texts.autopilotLabel} · ${texts.tuningLabel}`);
  if (texts.flightHeadline) lines.push(`Flight Recorder : ${texts.flightHeadline} · lecture seule`);
  if (texts.twinDecisionLabel) lines.push(`Upgrade Digital Twin : ${texts.twinDecisionLabel} · lecture seule`);
  lines.push(`Passerelle locale : ${texts.bridgeActive ? "active sur 127.0.0.1" : "désactivée"} · lecture seule`);
  if (box) {
    box.innerHTML = `<p><strong>${escapeHtml(`${doc.label} - ${m.gpu || "GPU non détecté"}`)}</strong></p>`
      + `<p>${escapeHtml(`${memoryDisplayLabel(scan)} - ${typeof scan.ram_gb === "number" ? scan.ram_gb : 0} Go RAM - ${doc.runtime_label}`)}</p>`
      + `<p>${escapeHtml(`${doc.installed_models.length} modèle(s) installé(s), ${doc.candidate_models.length} candidat(s) Veltrano.`)}</p>`
      + lines.map((line) => `<p>${escapeHtml(line)}</p>`).join("")
      + `<ul class="desk-rules"><li>Veltrano prépare les modèles locaux.</li><li>Corvessa Desk exploite ce profil pour stratégies, backtests et CUDA.</li>`
      + `<li>Aucun backtest ni génération de stratégie dans Veltrano.</li></ul>`;
  }
}

export async function copyStrategyBridgeJson() {
  if (!state.scan) {
    setStatus("Scan requis avant copie du profil Corvessa Desk", "warn");
    return false;
  }
  try {
    await platform.copyText(JSON.stringify(corvessaDeskReadiness(), null, 2));
    setStatus("Profil Corvessa Desk JSON copié", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "error");
    return false;
  }
}

export function downloadStrategyBridgeJson() {
  if (!state.scan) {
    setStatus("Scan requis avant téléchargement du profil Corvessa Desk", "warn");
    return false;
  }
  const doc = corvessaDeskReadiness();
  platform.downloadTextFile(text(doc.import_file) || CORVESSA_IMPORT_FILE, `${JSON.stringify(doc, null, 2)}\n`, "application/json;charset=utf-8", 1000);
  setStatus("Profil Corvessa Desk téléchargé", "ok");
  return true;
}

export async function copyStrategyBridgeMarkdown() {
  if (!state.scan) {
    setStatus("Scan requis avant copie du résumé Corvessa Desk", "warn");
    return false;
  }
  try {
    await platform.copyText(strategyBridgeMarkdown());
    setStatus("Résumé Corvessa Desk copié", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "error");
    return false;
  }
}

hooks.register(HOOKS.wireStrategyBridge, () => {
  el("copyStrategyBridgeJsonBtn")?.addEventListener("click", () => copyStrategyBridgeJson());
  el("downloadStrategyBridgeJsonBtn")?.addEventListener("click", () => downloadStrategyBridgeJson());
  el("copyStrategyBridgeMdBtn")?.addEventListener("click", () => copyStrategyBridgeMarkdown());
});
hooks.register(HOOKS.renderStrategyBridgePanel, () => renderStrategyBridgePanel());
hooks.register(HOOKS.corvessaDeskReadiness, () => corvessaDeskReadiness());
hooks.register(HOOKS.strategyBridgeMarkdown, () => strategyBridgeMarkdown());
