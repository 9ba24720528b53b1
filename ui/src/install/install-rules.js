// Texts and pure rules of the model lifecycle: the runtime's errors in plain
// French, the confirmation before a download, the probe used when the native
// preflight is unavailable, the result cards and the "Commandes Ollama" list.
import { escapeHtml } from "../core/escape.js";
import { INSTALL_PREFLIGHT_SCHEMA } from "../models/install-preflight.js";
import { STARTER_MODEL_REF, normalizeOllamaRef, isOllamaModelInstalled, isOllamaModelInstalling, hasActiveInstall } from "../models/refs.js";
import { actionableOllamaRef, isStarterModelRef } from "../models/entries.js";
import { hasUsableOllamaRuntime, defaultOllamaRuntime, ollamaRuntimeCommandLabel } from "../models/runtime-rules.js";
import { estimatedModelSizeLabel } from "../models/sizes.js";
import { benchmarkButtonLabel } from "../models/recommendation.js";
import { trimmedStr as text, obj } from "../core/values.js";

/** @typedef {import("./install-flow.js").ModelContext} ModelContext */
/** @typedef {import("./install-flow.js").InstallPreflightDecision} InstallPreflightDecision */
/** @typedef {{ [name: string]: string }} ButtonAttributes */
/** @typedef {{ label: string, attrs?: ButtonAttributes, disabled?: boolean }} ResultCardButton */
/**
 * A result card of the install flow.
 * @typedef {object} ResultCard
 * @property {string} title
 * @property {string[]} [lines]
 * @property {ResultCardButton[]} [buttons]
 * @property {string} [tone]
 */
/** @typedef {{ label: string, reference: string, reason: string }} CommandEntry */

/** @type {Readonly<CommandEntry>} */
export const STARTER_ENTRY = Object.freeze({
  label: "Premier test conseillé",
  reference: STARTER_MODEL_REF,
  reason: "Modèle ultra léger pour vérifier que le téléchargement, le lancement et le benchmark fonctionnent.",
});

export const OLLAMA_REQUIRED_TEXT = "Aucun runtime Ollama utilisable n'est détecté. Installe Ollama Windows ou prépare Ollama dans WSL, relance le scan, puis réessaie.";
export const PREFLIGHT_UNAVAILABLE_WARNING = "La sonde native du volume Ollama est indisponible ; vérification manuelle requise.";
export const NOTHING_DOWNLOADED_TEXT = "Aucun octet du modèle n'a été téléchargé.";
export const INSTALL_INCOMPLETE_TEXT = "Installation incomplète.";
export const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";
export const ASSISTANT_PRESET_PROMPT = "Explique simplement ce que mon PC peut faire tourner en IA locale et quel modèle essayer ensuite.";
export const DEFAULT_CHAT_PROMPT = "Explique simplement ce que mon PC peut faire tourner en IA locale.";
export const COMMANDS_EMPTY_TEXT = "Les commandes apparaîtront pour les modèles compatibles avec une référence Ollama.";

const CUDA_SIGNALS = ["unsupported toolchain", "cuda error", "llama-server process has terminated", "0xc0000409", "ptx was compiled"];

// The runtime's error in words a person can act on; anything else unchanged.
/**
 * @param {unknown} message
 * @returns {string}
 */
export function friendlyOllamaError(message) {
  const raw = String(message ?? "");
  const lower = raw.toLowerCase();
  if (CUDA_SIGNALS.some((signal) => lower.includes(signal))) {
    return "Ollama a planté côté CUDA sur ce GPU/driver. Utilise « Retester sans GPU » : si le modèle marche en CPU, le pilote/runtime GPU est bien la cause et le matériel principal reste utilisable.";
  }
  if (["impossible de lancer ollama", "no such file", "os error 2"].some((signal) => lower.includes(signal))) {
    return "Ollama n'est pas détecté. Installe Ollama, relance l'app, puis réessaie.";
  }
  if (["stopp", "timeout", "timed out"].some((signal) => lower.includes(signal))) {
    return "Téléchargement interrompu : connexion lente ou modèle trop lourd. Réessaie avec un modèle plus petit ou augmente le délai.";
  }
  if (lower.includes("not found") || lower.includes("pull model manifest")) {
    return "Modèle introuvable dans Ollama. Le catalogue doit être corrigé ou le nom du modèle a changé.";
  }
  return raw;
}

const nonEmpty = (/** @type {unknown} */ value) => (typeof value === "string" && value.trim() ? value : "");

// The answers shown without the native application, of the native answers'
// shape: an install, a removal or a runtime step that ran nothing, and a
// cancel.
/**
 * @param {string} model
 * @param {{ success: boolean, output_preview?: string, error?: string | null }} outcome
 * @param {number} nowMs
 * @returns {import("../types/native").OllamaInstallResult}
 */
export function demoInstallResult(model, { success, output_preview = "", error = null }, nowMs) {
  return { model, success, elapsed_ms: 0, output_preview, error, created_at_ms: nowMs };
}

/**
 * @param {string} model
 * @param {string} message
 * @param {number} nowMs
 * @returns {import("../types/native").OllamaInstallCancel}
 */
export function demoInstallCancel(model, message, nowMs) {
  return { model, cancelled: true, message, created_at_ms: nowMs };
}

// The failure text of a command result: the friendly error, else the output
// preview, else the given sentence.
/**
 * @param {unknown} result a command's answer
 * @param {string} fallback
 * @returns {string}
 */
export function resultFailureText(result, fallback) {
  const error = nonEmpty(obj(result).error);
  if (error) return friendlyOllamaError(error);
  return nonEmpty(obj(result).output_preview) || fallback;
}

// The probe evaluated when the native preflight is unavailable: nothing is
// measured, so the install needs a confirmation (except the starter).
/**
 * @param {string} model
 * @param {ModelContext} ctx
 */
export function unmeasuredPreflightProbe(model, ctx) {
  return {
    schema: INSTALL_PREFLIGHT_SCHEMA,
    model,
    runtime: defaultOllamaRuntime(model, ctx),
    runtime_ready: hasUsableOllamaRuntime(ctx?.scan),
    model_already_installed: isOllamaModelInstalled(model, ctx),
    storage_free_gb: /** @type {number | null} */ (null),
    storage_scope: "unknown_model_store",
    storage_source: "preflight_command_unavailable",
    storage_path_exposed: false,
    checked_at_ms: ctx?.now,
  };
}

// The decision made from that probe: the unavailable probe is the first
// warning, and only blockers stop the install.
/**
 * @param {InstallPreflightDecision} decision
 * @param {string} model
 * @returns {InstallPreflightDecision}
 */
export function unmeasuredPreflightDecision(decision, model) {
  const warnings = [PREFLIGHT_UNAVAILABLE_WARNING, ...(decision.warnings || []).filter((w) => w !== PREFLIGHT_UNAVAILABLE_WARNING)];
  const verdict = decision.blockers && decision.blockers.length ? "blocked" : "warning";
  const allowed = verdict !== "blocked";
  return {
    ...decision,
    warnings,
    verdict,
    allowed,
    requires_confirmation: allowed && !isStarterModelRef(model),
  };
}

/** @type {<F>(value: unknown, fallback: F) => number | F} */
const numberOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/**
 * @param {string} model
 * @param {InstallPreflightDecision} decision
 * @returns {string}
 */
export function installConfirmationText(model, decision) {
  const upper = numberOr(decision?.estimated_upper_gb, null);
  const free = numberOr(decision?.storage_free_gb, null);
  return [
    `Modèle : ${model}`,
    `Taille haute estimée : ${upper === null ? "inconnue" : `${upper} Go`}`,
    `Espace libre mesuré : ${free === null ? "inconnu" : `${free} Go`}`,
    ...(decision?.warnings || []),
    "Continuer le téléchargement ?",
  ].join("\n");
}

/**
 * @param {InstallPreflightDecision} decision
 * @returns {string}
 */
export function installBudgetLine(decision) {
  const upper = numberOr(decision?.estimated_upper_gb, null);
  const reserve = numberOr(decision?.reserve_gb, 0);
  return upper === null
    ? `Budget : taille inconnue + ${reserve} Go de réserve`
    : `Budget : ${upper} Go maximum estimé + ${reserve} Go de réserve`;
}

/** @param {string} model @returns {string} */
export function deletePromptText(model) {
  return [
    "Supprimer le modèle Ollama local ?",
    "",
    "Cette action libère l'espace disque mais le modèle devra être retéléchargé.",
    "",
    `Tape exactement ${model} pour confirmer.`,
  ].join("\n");
}

// ---------------------------------------------------------------- result cards

// A card is {title, lines, buttons: [{label, attrs, disabled}], tone}.
/**
 * @param {ResultCard} card
 * @returns {string}
 */
export function resultCardHtml(card) {
  const lines = (card.lines || []).map((line) => `<p>${escapeHtml(line)}</p>`).join("");
  const buttons = (card.buttons || []).map((button) => {
    const attrs = Object.entries(button.attrs || {}).map(([name, value]) => ` ${name}="${escapeHtml(value)}"`).join("");
    return `<button type="button" class="ghost-btn"${attrs}${button.disabled ? " disabled" : ""}>${escapeHtml(button.label)}</button>`;
  }).join("");
  const tone = card.tone ? ` is-${escapeHtml(card.tone)}` : "";
  return `<div class="result-card install-result-card${tone}"><strong>${escapeHtml(card.title)}</strong>${lines}${buttons ? `<div class="result-actions">${buttons}</div>` : ""}</div>`;
}

// The five follow-up buttons after a download, usable only once the scan
// confirmed the model.
/**
 * @param {string} model
 * @param {boolean} confirmed
 * @returns {Array<ResultCardButton & { disabled: boolean }>}
 */
export function postInstallButtons(model, confirmed) {
  return [
    { label: "Tester maintenant", attrs: { "data-run-model": model } },
    { label: "Dialogue", attrs: { "data-post-install-chat": model } },
    { label: "Comparer", attrs: { "data-post-install-arena": model } },
    { label: "Garder", attrs: { "data-keep-installed-model": model } },
    { label: "Supprimer", attrs: { "data-delete-model": model } },
  ].map((button) => ({ ...button, disabled: !confirmed }));
}

// ---------------------------------------------------------------- commands panel


// The starter first, then the first 8 compatible entries that have an action
// reference (the starter listed once).
/**
 * @param {unknown} compatible the verdict's compatible models
 * @param {ModelContext} ctx
 * @param {(entry: unknown) => string} [describe]
 * @returns {CommandEntry[]}
 */
export function commandEntries(compatible, ctx, describe = () => "") {
  /** @type {CommandEntry[]} */
  const entries = [{ ...STARTER_ENTRY }];
  const starter = normalizeOllamaRef(STARTER_MODEL_REF);
  let taken = 0;
  for (const entry of Array.isArray(compatible) ? compatible : []) {
    if (taken >= 8) break;
    const ref = actionableOllamaRef(entry, ctx);
    if (!ref) continue;
    taken += 1;
    if (normalizeOllamaRef(ref) === starter) continue;
    const name = entry && typeof entry === "object" ? text(obj(entry).name) || "Modele" : "Modele";
    const params = entry && typeof entry === "object" ? text(obj(entry).params) : "";
    entries.push({ label: `${name} ${params}`.trim(), reference: ref, reason: describe(entry) });
  }
  return entries;
}

/** @param {number} count @returns {string} */
export function commandCountText(count) {
  return `${count} commande${count > 1 ? "s" : ""}`;
}

/**
 * @param {string} label
 * @param {ButtonAttributes} attrs
 * @param {{ disabled?: boolean, className?: string }} [options]
 * @returns {string}
 */
function button(label, attrs, { disabled = false, className = "" } = {}) {
  const attrText = Object.entries(attrs).map(([name, value]) => ` ${name}="${escapeHtml(value)}"`).join("");
  return `<button type="button"${className ? ` class="${className}"` : ""}${attrText}${disabled ? " disabled" : ""}>${escapeHtml(label)}</button>`;
}

/**
 * @param {CommandEntry} entry
 * @param {ModelContext} ctx
 * @returns {string}
 */
export function commandItemView(entry, ctx) {
  const ref = actionableOllamaRef(entry.reference, ctx) || normalizeOllamaRef(entry.reference);
  const starter = isStarterModelRef(ref);
  const ollamaMissing = Boolean(ctx?.scan) && !hasUsableOllamaRuntime(ctx.scan);
  const installed = isOllamaModelInstalled(ref, ctx);
  const downloadingThis = isOllamaModelInstalling(ref, ctx);
  const downloadingOther = !downloadingThis && hasActiveInstall(ctx);
  let tag = estimatedModelSizeLabel(ref);
  if (installed) tag = "Installé";
  else if (downloadingThis) tag = "Téléchargement...";
  else if (starter) tag = "Test léger";
  let main;
  if (ollamaMissing) {
    main = button("Installer Ollama", { "data-install-ollama": "" }, { className: "primary-btn" });
  } else if (installed) {
    main = button("Lancer", { "data-run-model": ref }, { className: "primary-btn" });
  } else {
    let label = starter ? "Installer le test" : "Télécharger";
    if (downloadingThis) label = "Télécharge...";
    else if (downloadingOther) label = "Attends";
    main = button(label, { "data-install-model": ref }, { disabled: downloadingThis || downloadingOther, className: "primary-btn" });
  }
  const command = `${ollamaRuntimeCommandLabel(ref, ctx)} run ${ref}`;
  const classes = ["command-item", starter ? "is-starter" : "", installed ? "is-installed" : "", downloadingThis ? "is-downloading" : ""]
    .filter(Boolean).join(" ");
  return `<li class="${classes}"><div class="command-head"><strong>${escapeHtml(entry.label)}</strong> <span class="tag">${escapeHtml(tag)}</span></div>`
    + `<p>${escapeHtml(entry.reason)}</p>`
    + `<div class="command-actions">${main} <code>${escapeHtml(command)}</code> `
    + button("Copier", { "data-copy-command": command }, { className: "ghost-btn" })
    + button(benchmarkButtonLabel(ref, ctx), { "data-benchmark-model": ref }, { disabled: ollamaMissing, className: "ghost-btn" })
    + "</div></li>";
}

/**
 * @param {CommandEntry[]} entries
 * @param {ModelContext} ctx
 * @returns {string}
 */
export function commandListHtml(entries, ctx) {
  return `<ul class="command-list-items">${entries.map((entry) => commandItemView(entry, ctx)).join("")}</ul>`;
}
