// Local history: the list items, the catalogue refresh delta and the history
// Markdown, computed from snapshots as the native side returns them. Pure:
// the time and the locale formatter come from the caller.
import { compatibilityRecord, recordScore, extractModels, blockedEntries, recordUpgrades } from "../verdict/record.js";
import { modelTitle } from "../models/entries.js";
import { installedModelLabel, scanInstalledModels } from "../models/refs.js";
import { memoryDisplayLabel } from "../models/format.js";
import { runtimeOllama } from "../models/runtime-rules.js";
import { isNumber, obj, list as listOf } from "../core/values.js";

/** @typedef {{ id: string, name: string, line: string }} HistoryListItem */

export const HISTORY_LIST_LIMIT = 8;
const present = (/** @type {unknown} */ value) => value !== undefined && value !== null && value !== "";
const frenchDate = (/** @type {number} */ ms) => new Date(ms).toLocaleString("fr-FR");

/** @type {(scan: unknown) => string} */
export const machineName = (scan) => (present(obj(scan).name) ? String(obj(scan).name) : "Machine IA locale");
const scoreSuffix = (/** @type {number | null} */ score) => (score === null ? "non calculé" : `${score}/100`);

// One list entry per shown snapshot. The list reads only the nested
// `compatibility.score`, as it always has; the Markdown reads the record.
/**
 * @param {unknown} snapshots the native snapshot list
 * @param {number} [nowMs]
 * @returns {HistoryListItem[]}
 */
export function historyListItems(snapshots, nowMs = Date.now()) {
  const list = listOf(snapshots);
  return list.slice(0, HISTORY_LIST_LIMIT).map((value) => {
    const snapshot = obj(value);
    const nested = obj(obj(snapshot.compatibility).compatibility).score;
    const score = isNumber(nested) ? `score ${nested}/100` : "score non calculé";
    const benchmark = obj(snapshot.benchmark);
    const rate = benchmark.estimated_tokens_per_second;
    const bench = present(rate) && Number(rate) !== 0
      ? ` - ${present(benchmark.model) ? benchmark.model : "modèle"} ${rate} tok/s`
      : "";
    const when = isNumber(snapshot.saved_at_ms) ? snapshot.saved_at_ms : nowMs;
    return { id: String(snapshot.id ?? ""), name: machineName(snapshot.scan), line: `${frenchDate(when)} - ${score}${bench}` };
  });
}

/** @param {unknown} value @returns {string} */
export function modelIdentity(value) {
  if (!value || typeof value !== "object") return present(value) ? String(value).toLowerCase() : "";
  const entry = obj(value);
  const name = [entry.name, entry.model_name, entry.model].find(present);
  return [entry.id, entry.slug, entry.ollama, name, entry.params, entry.quantization]
    .filter(present).map(String).join("|").toLowerCase();
}

/** @param {unknown} value @returns {string} */
export function upgradeLabel(value) {
  if (!present(value)) return "upgrade";
  if (typeof value === "string") return value;
  if (typeof value !== "object") return String(value);
  const entry = obj(value);
  const found = [entry.title, entry.label, entry.name, entry.component].find(present);
  return found === undefined ? "upgrade" : String(found);
}

/** @param {unknown} previous @param {unknown} current @returns {string[]} */
export function newModelTitles(previous, current) {
  const known = new Set(extractModels(previous).map(modelIdentity));
  return extractModels(current)
    .filter((entry) => { const id = modelIdentity(entry); return id && !known.has(id); })
    .slice(0, 8)
    .map(modelTitle);
}

/** @param {unknown} previous @param {unknown} current @returns {string[]} */
export function newUpgradeTitles(previous, current) {
  const known = new Set(recordUpgrades(previous).map(upgradeLabel));
  return recordUpgrades(current).map(upgradeLabel).filter((label) => label && !known.has(label)).slice(0, 6);
}

/**
 * @param {unknown} snapshotValue the snapshot the refresh started from
 * @param {unknown} previous its compatibility record
 * @param {unknown} currentValue the refreshed record
 * @param {string} [nowIso]
 * @returns {string}
 */
export function snapshotRefreshDeltaMarkdown(snapshotValue, previous, currentValue, nowIso = new Date().toISOString()) {
  const snapshot = obj(snapshotValue);
  const current = obj(currentValue);
  const models = newModelTitles(previous, currentValue);
  const upgrades = newUpgradeTitles(previous, currentValue);
  const version = (/** @type {unknown} */ value) => (present(value) ? String(value) : "non communiqué");
  return [
    "# Actualisation catalogue Veltrano", "",
    `- Date: ${nowIso}`,
    `- Snapshot source: ${present(snapshot.id) ? snapshot.id : "sans-id"}`,
    `- Machine: ${machineName(snapshot.scan)}`,
    `- Catalogue modèles: ${version(current.catalog_version)}`,
    `- Catalogue upgrades: ${version(current.upgrade_catalog_version)}`,
    `- Score avant: ${scoreSuffix(recordScore(previous))}`,
    `- Score après: ${scoreSuffix(recordScore(currentValue))}`,
    "", "## Nouveaux modèles détectés", "",
    ...(models.length ? models.map((title) => `- ${title}`) : ["- Aucun nouveau modèle compatible par rapport au snapshot source."]),
    "", "## Nouveaux upgrades proposés", "",
    ...(upgrades.length ? upgrades.map((title) => `- ${title}`) : ["- Aucun nouvel upgrade prioritaire par rapport au snapshot source."]),
  ].join("\n");
}

/** @type {(list: unknown[], limit: number, fallback: string) => string} */
const titles = (list, limit, fallback) => (list.length ? list.slice(0, limit).map(modelTitle).join(", ") : fallback);

/**
 * @param {unknown} snapshots the native snapshot list
 * @param {number} [nowMs]
 * @returns {string}
 */
export function localHistoryMarkdown(snapshots, nowMs = Date.now()) {
  const list = listOf(snapshots);
  const lines = [
    "# Historique local Veltrano Local Torvane", "",
    `- Snapshots: ${list.length}`,
    `- Généré: ${frenchDate(nowMs)}`, "",
  ];
  if (!list.length) {
    lines.push("Aucun diagnostic sauvegardé.");
    return lines.join("\n");
  }
  for (const value of list) {
    const snapshot = obj(value);
    const scan = obj(snapshot.scan);
    const record = compatibilityRecord(snapshot.compatibility);
    const installed = scanInstalledModels(scan).slice(0, 8).map(installedModelLabel).filter(Boolean);
    const upgrades = recordUpgrades(record).slice(0, 4).map(upgradeLabel);
    const system = [scan.os_name, scan.os_version].filter(present).join(" ");
    lines.push(
      `## ${machineName(scan)}`, "",
      `- Snapshot: ${present(snapshot.id) ? snapshot.id : "sans-id"}`,
      `- Date: ${frenchDate(isNumber(snapshot.saved_at_ms) ? snapshot.saved_at_ms : nowMs)}`,
      `- Score: ${scoreSuffix(recordScore(record))}`,
      `- CPU: ${present(scan.cpu_name) ? scan.cpu_name : "inconnu"} (${present(scan.cpu_cores) ? scan.cpu_cores : 0} coeurs)`,
      `- RAM: ${present(scan.ram_gb) ? scan.ram_gb : 0} Go`,
      `- GPU: ${present(scan.gpu_name) ? scan.gpu_name : "non détecté"}`,
      `- VRAM: ${memoryDisplayLabel(scan).replace(/ VRAM$/, "")}`,
      `- OS: ${system || "inconnu"}`,
      `- Ollama: ${runtimeOllama(scan)}`,
      `- Modèles installés: ${installed.length ? installed.join(", ") : "aucun"}`,
      `- Modèles conseillés: ${titles(extractModels(record), 5, "non calculés")}`,
      `- Paliers bloqués: ${titles(blockedEntries(record), 4, "aucun")}`,
      `- Upgrades prioritaires: ${upgrades.length ? upgrades.join(", ") : "aucun"}`,
    );
    const bench = obj(snapshot.benchmark);
    if (snapshot.benchmark && typeof snapshot.benchmark === "object") {
      lines.push(`- Benchmark: ${present(bench.model) ? bench.model : "modèle"} - ${present(bench.estimated_tokens_per_second) ? bench.estimated_tokens_per_second : 0} tok/s estimés`);
    }
    lines.push("");
  }
  return lines.join("\n");
}
