// The local history panel on the page: saving the current diagnostic,
// listing, reloading, refreshing against today's catalogue, deleting and
// clearing snapshots, and copying them as Markdown. The texts are computed
// in history-rules.js.
import { state, keptScan, keptBenchmark } from "../core/state.js";
import { objectOrNull } from "../core/values.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoSnapshot } from "../bridge/demo-data.js";
import { compatibilityRecord } from "../verdict/record.js";
import {
  historyListItems, localHistoryMarkdown, snapshotRefreshDeltaMarkdown, newModelTitles, newUpgradeTitles, machineName,
} from "./history-rules.js";
import { recordScore } from "../verdict/record.js";

import { obj } from "../core/values.js";

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id @param {unknown} disabled */
const setDisabled = (id, disabled) => { const e = /** @type {HTMLButtonElement | null} */ (el(id)); if (e) e.disabled = Boolean(disabled); };
/** @param {string} id */
const textBox = (id) => /** @type {HTMLTextAreaElement | null} */ (el(id));
const errorText = (/** @type {unknown} */ error) => platform.errorText(error);
/** The kept snapshot of that id, if any. @param {unknown} snapshotId */
const snapshotOf = (snapshotId) => {
  const found = state.localSnapshots.find((/** @type {unknown} */ s) => s && obj(s).id === snapshotId);
  return found ? obj(found) : undefined;
};
/**
 * A hook's answer; undefined when the hook throws.
 * @template {import("../types/hooks").HookName} N
 * @param {N} name
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | undefined}
 */
const callPanel = (name, ...args) => { try { return hooks.call(name, ...args); } catch (error) { rethrowUnknownHook(error); return undefined; } };

/** @param {unknown} answer the native snapshot list */
export function renderHistory(answer) {
  state.localSnapshots = Array.isArray(answer) ? answer : [];
  setDisabled("copyHistoryBtn", state.localSnapshots.length === 0);
  const list = el("historyList");
  if (!list) return;
  const items = historyListItems(state.localSnapshots, platform.now());
  if (!items.length) {
    list.classList.add("empty");
    list.textContent = "Aucun diagnostic sauvegardé.";
    return;
  }
  list.classList.remove("empty");
  list.innerHTML = `<ul>${items.map((item) => {
    const id = escapeHtml(item.id);
    return `<li><strong>${escapeHtml(item.name)}</strong><span>${escapeHtml(item.line)}</span>`
      + `<button type="button" class="ghost-btn" data-restore-snapshot="${id}">Recharger</button>`
      + `<button type="button" class="ghost-btn" data-refresh-snapshot="${id}">Actualiser catalogue</button>`
      + `<button type="button" class="ghost-btn" data-delete-snapshot="${id}">Supprimer</button></li>`;
  }).join("")}</ul>`;
}

export async function loadHistory() {
  try {
    renderHistory(await callOrDemo("list_local_snapshots", {}, () => [demoSnapshot(platform.now())]));
  } catch (error) {
    const list = el("historyList");
    if (list) {
      list.classList.add("empty");
      list.textContent = errorText(error);
    }
  }
}

export async function saveLocalSnapshot() {
  if (!state.scan) return null;
  setStatus("Sauvegarde locale...");
  try {
    const saved = await callOrDemo("save_local_snapshot", {
      scan: state.scan, compatibility: state.compatibility || null, benchmark: state.benchmark || null,
    }, () => demoSnapshot(platform.now()));
    setStatus(`Diagnostic sauvegardé: ${obj(saved).id ?? ""}`, "ok");
    await loadHistory();
    return saved;
  } catch (error) {
    setStatus(errorText(error), "bad");
    return null;
  }
}

/** @param {string | null} snapshotId */
export async function deleteLocalHistoryItem(snapshotId) {
  if (!snapshotId) return;
  if (!platform.confirmDialog("Supprimer ce diagnostic de l'historique local ?")) return;
  setStatus("Suppression historique local...");
  try {
    renderHistory(await callOrDemo("delete_local_snapshot", { snapshotId }, () => state.localSnapshots.filter((/** @type {unknown} */ s) => obj(s).id !== snapshotId)));
    setStatus("Diagnostic local supprime", "ok");
  } catch (error) {
    setStatus(errorText(error), "bad");
  }
}

export async function clearLocalHistory() {
  if (!platform.confirmDialog("Vider tout l'historique local Veltrano sur cette machine ?")) return;
  setStatus("Vidage historique local...");
  try {
    renderHistory(await callOrDemo("clear_local_snapshots", {}, []));
    setStatus("Historique local vide", "ok");
  } catch (error) {
    setStatus(errorText(error), "bad");
  }
}

/** @param {string | null} snapshotId @returns {Promise<boolean>} */
export async function restoreLocalSnapshot(snapshotId) {
  const snapshot = snapshotOf(snapshotId);
  if (!snapshot) {
    setStatus("Snapshot local introuvable", "bad");
    return false;
  }
  state.scan = keptScan(snapshot.scan);
  state.compatibility = objectOrNull(snapshot.compatibility);
  state.benchmark = keptBenchmark(snapshot.benchmark);
  callPanel(HOOKS.forgetAccountLinks);
  const accountRefreshed = state.scan ? callPanel(HOOKS.renderScan, state.scan) : null;
  if (state.compatibility) callPanel(HOOKS.renderCompatibility, state.compatibility);
  else {
    callPanel(HOOKS.renderCompatibility, { compatibility: {} });
    callPanel(HOOKS.resetDecisionPack);
  }
  if (state.benchmark) callPanel(HOOKS.renderBenchmark, state.benchmark);
  else {
    const box = el("benchmarkResult");
    if (box) box.textContent = "Aucun benchmark dans ce snapshot.";
  }
  for (const name of [HOOKS.renderArenaPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel]) callPanel(name);
  callPanel(HOOKS.forgetChatResult, "Snapshot rechargé. Pose une question pour interroger un modèle local.");
  if (hooks.has(HOOKS.resetMemoryForSnapshot)) callPanel(HOOKS.resetMemoryForSnapshot);
  else {
    const memory = textBox("memoryText");
    if (memory) memory.value = "";
    setDisabled("copyBtn", true);
    setDisabled("downloadBtn", true);
    setDisabled("vaultBtn", !state.scan);
  }
  // The scan's redraw refreshes the account state, which writes the account
  // texts; the reload's own texts come after it, so they are what stays.
  await accountRefreshed;
  setDisabled("shareReportBtn", true);
  const syncState = el("syncState");
  if (syncState) syncState.textContent = "snapshot local";
  const result = el("syncResult");
  if (result) result.textContent = "Snapshot rechargé localement. Vous pouvez resynchroniser le PC pour recréer une machine compte.";
  setStatus("Snapshot local rechargé", "ok");
  return true;
}

const scoreText = (/** @type {number | null} */ score) => (score === null ? "non calculé" : `${score}/100`);

// A failed check stops the refresh: no delta, no new snapshot (which would
// push the oldest real one out of the kept history), the error stays shown.
/** @param {string | null} snapshotId @returns {Promise<boolean>} */
export async function refreshSnapshotCompatibility(snapshotId) {
  const snapshot = snapshotOf(snapshotId);
  if (!snapshot || !snapshot.scan) {
    setStatus("Snapshot local introuvable ou sans scan", "bad");
    return false;
  }
  const previous = compatibilityRecord(snapshot.compatibility);
  await restoreLocalSnapshot(snapshotId);
  setStatus("Actualisation avec le catalogue Veltrano actuel...");
  const checked = await hooks.call(HOOKS.checkCompatibility);
  if (checked !== true) return false;
  const current = compatibilityRecord(state.compatibility);
  const markdown = snapshotRefreshDeltaMarkdown(snapshot, previous, current, new Date(platform.now()).toISOString());
  if (hooks.has(HOOKS.setMemoryText)) callPanel(HOOKS.setMemoryText, markdown);
  else {
    const memory = textBox("memoryText");
    if (memory) memory.value = markdown;
  }
  setDisabled("copyBtn", false);
  setDisabled("downloadBtn", false);
  const models = newModelTitles(previous, current);
  const upgrades = newUpgradeTitles(previous, current);
  const result = el("syncResult");
  if (result) {
    result.innerHTML = `<strong>${escapeHtml(`Catalogue actualisé pour ${machineName(snapshot.scan)}`)}</strong>`
      + `<span>${escapeHtml(`Score: ${scoreText(recordScore(previous))} -> ${scoreText(recordScore(current))}`)}</span>`
      + `<span>${escapeHtml(`Nouveaux modèles: ${models.length ? models.join(", ") : "aucun changement compatible"}`)}</span>`
      + `<span>${escapeHtml(`Nouveaux upgrades: ${upgrades.length ? upgrades.join(", ") : "aucun changement prioritaire"}`)}</span>`;
  }
  await saveLocalSnapshot();
  setStatus("Snapshot actualisé avec le catalogue actuel", "ok");
  return true;
}

export async function copyLocalHistory() {
  if (!state.localSnapshots.length) {
    setStatus("Aucun historique local à copier", "warn");
    return;
  }
  await platform.copyText(localHistoryMarkdown(state.localSnapshots, platform.now()));
  setStatus("Historique local copié en Markdown", "ok");
}

hooks.register(HOOKS.wireHistory, (els) => {
  /** @param {string} id @param {() => unknown} run */
  const wire = (id, run) => els?.[id]?.addEventListener("click", () => {
    Promise.resolve().then(run).catch((error) => setStatus(errorText(error), "bad"));
  });
  wire("saveBtn", saveLocalSnapshot);
  wire("copyHistoryBtn", copyLocalHistory);
  wire("refreshHistoryBtn", loadHistory);
  wire("clearHistoryBtn", clearLocalHistory);
});
hooks.register(HOOKS.renderLocalHistory, () => { loadHistory(); });
hooks.register(HOOKS.clickRestoreSnapshot, (/** @type {HTMLElement} */ element) => restoreLocalSnapshot(element.getAttribute("data-restore-snapshot")));
hooks.register(HOOKS.clickSnapshotAction, (/** @type {HTMLElement} */ element, /** @type {string} */ attribute) => (attribute === "data-refresh-snapshot"
  ? refreshSnapshotCompatibility(element.getAttribute(attribute))
  : deleteLocalHistoryItem(element.getAttribute(attribute))));
hooks.register(HOOKS.saveLocalSnapshot, saveLocalSnapshot);
