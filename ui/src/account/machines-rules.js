// The account's machine list and the feedback request, built from the
// website's answers. Pure: every value from the website goes through
// escapeHtml, links are made website addresses, never scripts.
import { escapeHtml } from "../core/escape.js";
import { absolutizeWebsiteUrl } from "../bridge/link-rules.js";
import { modelTitle } from "../models/entries.js";
import { formatVram } from "../models/format.js";
import { ollamaRuntimeCommandLabel } from "../models/runtime-rules.js";
import { benchmarkButtonLabel } from "../models/recommendation.js";
import { WEBSITE_ORIGIN } from "../core/constants.js";
import { list, obj } from "../core/values.js";

/** @typedef {import("../install/install-flow.js").ModelContext} ModelContext */
/** @typedef {{ empty: boolean, html: string }} DesktopUpdatesView */

export const MACHINE_LIST_LIMIT = 6;
export const FEEDBACK_MIN_LENGTH = 8;
export const FEEDBACK_CATEGORIES = Object.freeze([
  ["detection", "Détection matériel incorrecte"],
  ["modeles", "Modèle compatible manquant"],
  ["ollama", "Ollama / modèles installés"],
  ["benchmark", "Benchmark et performances"],
  ["sync", "Compte, sync ou rapport"],
  ["ux", "Interface / compréhension"],
  ["autre", "Autre"],
]);

const present = (/** @type {unknown} */ value) => value !== undefined && value !== null && value !== "";

/**
 * @param {unknown} label
 * @param {{ [name: string]: unknown }} attrs
 * @param {string} [className]
 * @returns {string}
 */
function button(label, attrs, className = "ghost-btn") {
  const attrText = Object.entries(attrs).map(([name, value]) => ` ${name}="${escapeHtml(value)}"`).join("");
  return `<button type="button" class="${className}"${attrText}>${escapeHtml(label)}</button>`;
}

// A website link from a guide: an absolute http(s) address, else a path on the
// website (so "javascript:…" becomes a harmless path).
/**
 * @param {unknown} guide
 * @param {string} [origin]
 * @returns {string}
 */
export function guideUrl(guide, origin = WEBSITE_ORIGIN) {
  const url = obj(guide).url;
  return present(url) ? absolutizeWebsiteUrl(url, origin) : `${origin}/materiel`;
}

/**
 * @param {unknown} value
 * @param {Partial<ModelContext>} ctx
 * @returns {string}
 */
function commandButtons(value, ctx) {
  const entry = obj(value);
  const ref = present(entry.ollama) ? String(entry.ollama) : "";
  const runtime = ollamaRuntimeCommandLabel(ref, ctx);
  const command = ref ? `${runtime} run ${ref}` : (present(entry.command) ? String(entry.command) : "");
  const copy = button(command || `${runtime} run`, { "data-copy-command": command });
  const bench = ref ? button(benchmarkButtonLabel(ref, ctx), { "data-benchmark-model": ref }) : "";
  return copy + bench;
}

/**
 * @param {unknown} machine one machine of the website's updates answer
 * @param {Partial<ModelContext>} [ctx]
 * @param {string} [origin]
 * @returns {string}
 */
export function machineItemHtml(machine, ctx = {}, origin = WEBSITE_ORIGIN) {
  const m = obj(machine);
  const name = present(m.name) ? m.name : "Machine IA locale";
  const score = present(obj(m.score).score) ? obj(m.score).score : "--";
  const lines = [
    `<strong>${escapeHtml(`${name} - ${score}/100`)}</strong>`,
    `<span>${escapeHtml(`${present(m.gpu_name) ? m.gpu_name : "GPU inconnu"} - ${formatVram(m.vram_gb)} - ${present(m.ram_gb) ? m.ram_gb : 0} Go RAM`)}</span>`,
  ];
  const fresh = list(m.new_models).slice(0, 2).map(modelTitle);
  lines.push(`<span>${escapeHtml(fresh.length ? `Nouveaux modèles: ${fresh.join(", ")}` : "Watchlist à jour")}</span>`);
  const upgrade = obj(m.primary_upgrade);
  const after = obj(m.score_after_primary_upgrade);
  if (present(upgrade.name)) lines.push(`<span>${escapeHtml(`Upgrade prioritaire: ${upgrade.name}`)}</span>`);
  if (present(after.score)) {
    lines.push(`<span>${escapeHtml(`Score après upgrade: ${after.score}/100`)}</span>`);
  }
  const unlocked = list(m.unlocked_by_primary_upgrade).slice(0, 3).map(modelTitle);
  if (unlocked.length) lines.push(`<span>${escapeHtml(`Débloque: ${unlocked.join(", ")}`)}</span>`);
  const commands = list(m.recommended_commands).slice(0, 2).map((entry) => commandButtons(entry, ctx)).join("");
  if (commands) lines.push(`<div class="machine-commands">${commands}</div>`);
  const guide = list(m.buying_guides)[0];
  if (guide) {
    const url = guideUrl(guide, origin);
    const title = obj(guide).title;
    lines.push(`<div>${button(present(title) ? title : "Guide Veltrano", { "data-open-url": url })}</div>`);
  }
  const id = present(m.machine_id) ? m.machine_id : "";
  lines.push(`<div class="machine-actions">${[
    ["Rapport", "data-create-share"], ["Lorekiln", "data-fetch-lorekiln"],
    ["Signaler", "data-feedback-machine"], ["Supprimer", "data-delete-machine"],
  ].map(([label, attr]) => button(label, { [attr]: id })).join("")}</div>`);
  return `<li class="machine-update">${lines.join("")}</li>`;
}

// {empty, html}: the list content for an updates answer.
/**
 * @param {unknown} answer the website's updates answer
 * @param {Partial<ModelContext>} [ctx]
 * @param {string} [origin]
 * @returns {DesktopUpdatesView}
 */
export function desktopUpdatesView(answer, ctx = {}, origin = WEBSITE_ORIGIN) {
  const machines = list(obj(answer).updates);
  if (!machines.length) {
    return { empty: true, html: escapeHtml(obj(answer).ok === true ? "Aucune machine synchronisée pour le moment." : "Updates indisponibles.") };
  }
  return {
    empty: false,
    html: `<ul class="machine-updates">${machines.slice(0, MACHINE_LIST_LIMIT).map((m) => machineItemHtml(m, ctx, origin)).join("")}</ul>`,
  };
}

// The catalogue overlay of an updates answer, or null when it names no catalogue.
/**
 * @param {unknown} answerValue the website's updates answer
 * @param {unknown} record the current compatibility record
 * @returns {import("../types/values").JsonObject | null}
 */
export function updatesCatalogOverlay(answerValue, record) {
  const answer = obj(answerValue);
  if (!answerValue || (!present(answer.catalog_version) && !present(answer.upgrade_catalog_version))) return null;
  /** @type {import("../types/values").JsonObject} */
  const base = record && typeof record === "object" ? /** @type {import("../types/values").JsonObject} */ (record) : {};
  return {
    ...base,
    catalog_version: answer.catalog_version,
    upgrade_catalog_version: answer.upgrade_catalog_version,
    catalog_count: present(answer.catalog_count) ? answer.catalog_count : base.catalog_count,
    new: list(answer.updates).flatMap((machine) => list(obj(machine).new_models)).slice(0, 8),
  };
}

/** @type {(value: unknown) => number | null} */
export const feedbackMachineId = (value) => {
  const id = Number(value);
  return Number.isFinite(id) && id !== 0 && present(value) ? id : null;
};

// The send_feedback_with_token request, or null when the message is too short.
/**
 * @param {{ machineId: unknown, category: unknown, message: unknown, scan: unknown, compatibility: unknown, context: FeedbackContext }} facts
 */
export function feedbackRequest({ machineId, category, message, scan, compatibility, context }) {
  const trimmed = String(message ?? "").trim();
  if (trimmed.length < FEEDBACK_MIN_LENGTH) return null;
  return {
    machine_id: feedbackMachineId(machineId),
    category: present(category) ? category : "detection",
    message: trimmed,
    scan: scan ?? null,
    compatibility: compatibility ?? null,
    context,
  };
}

/**
 * @typedef {ReturnType<typeof feedbackContext>} FeedbackContext
 */
/**
 * @param {{ releaseLabel: unknown, catalogVersion: unknown, scan: unknown, compatibility: unknown, lastSyncedMachineId: unknown }} facts
 */
export function feedbackContext({ releaseLabel, catalogVersion, scan, compatibility, lastSyncedMachineId }) {
  return {
    app_surface: "local-torvane",
    release_label: present(releaseLabel) ? String(releaseLabel) : "",
    catalog_version: present(catalogVersion) ? String(catalogVersion) : "",
    has_scan: Boolean(scan),
    has_compatibility: Boolean(compatibility),
    last_synced_machine_id: typeof lastSyncedMachineId === "number" ? lastSyncedMachineId : null,
  };
}
