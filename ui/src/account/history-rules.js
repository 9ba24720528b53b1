// Local history: the list items, the catalogue refresh delta and the history
// Markdown, computed from snapshots as the native side returns them. Pure:
// the time and the locale formatter come from the caller.
import { compatibilityRecord, recordScore, extractModels, blockedEntries, recordUpgrades } from "../verdict/record.js";
import { modelTitle } from "../models/entries.js";
import { installedModelLabel, scanInstalledModels } from "../models/refs.js";
import { memoryDisplayLabel } from "../models/format.js";
import { runtimeOllama } from "../models/runtime-rules.js";
import { isNumber } from "../core/values.js";

export const HISTORY_LIST_LIMIT = 8;
const present = (value) => value !== undefined && value !== null && value !== "";
const frenchDate = (ms) => new Date(ms).toLocaleString("fr-FR");

export const machineName = (scan) => (present(scan?.name) ? String(scan.name) : "Machine IA locale");
const scoreSuffix = (score) => (score === null ? "non calculé" : `${score}/100`);

// One list entry per shown snapshot. The list reads only the nested
// `compatibility.score`, as it always has; the Markdown reads the record.
export function historyListItems(snapshots, nowMs = Date.now()) {
  const list = Array.isArray(snapshots) ? snapshots : [];
  return list.slice(0, HISTORY_LIST_LIMIT).map((snapshot) => {
    const nested = snapshot?.compatibility?.compatibility?.score;
    const score = isNumber(nested) ? `score ${nested}/100` : "score non calculé";
    const rate = snapshot?.benchmark?.estimated_tokens_per_second;
    const bench = present(rate) && Number(rate) !== 0
      ? ` - ${present(snapshot.benchmark.model) ? snapshot.benchmark.model : "modèle"} ${rate} tok/s`
      : "";
    const when = isNumber(snapshot?.saved_at_ms) ? snapshot.saved_at_ms : nowMs;
    return { id: String(snapshot?.id ?? ""), name: machineName(snapshot?.scan), line: `${frenchDate(when)} - ${score}${bench}` };
  });
}

export function modelIdentity(entry) {
  if (!entry || typeof entry !== "object") return present(entry) ? String(entry).toLowerCase() : "";
  const name = [entry.name, entry.model_name, entry.model].find(present);
  return [entry.id, entry.slug, entry.ollama, name, entry.params, entry.quantization]
    .filter(present).map(String).join("|").toLowerCase();
}

export function upgradeLabel(entry) {
  if (!present(entry)) return "upgrade";
  if (typeof entry === "string") return entry;
  if (typeof entry !== "object") return String(entry);
  const found = [entry.title, entry.label, entry.name, entry.component].find(present);
  return found === undefined ? "upgrade" : String(found);
}

export function newModelTitles(previous, current) {
  const known = new Set(extractModels(previous).map(modelIdentity));
  return extractModels(current)
    .filter((entry) => { const id = modelIdentity(entry); return id && !known.has(id); })
    .slice(0, 8)
    .map(modelTitle);
}

export function newUpgradeTitles(previous, current) {
  const known = new Set(recordUpgrades(previous).map(upgradeLabel));
  return recordUpgrades(current).map(upgradeLabel).filter((label) => label && !known.has(label)).slice(0, 6);
}

export function snapshotRefreshDeltaMarkdown(snapshot, previous, current, nowIso = new Date().toISOString()) {
  const models = newModelTitles(previous, current);
  const upgrades = newUpgradeTitles(previous, current);
  const version = (value) => (present(value) ? String(value) : "non communiqué");
  return [
    "# Actualisation catalogue Veltrano", "",
    `- Date: ${nowIso}`,
    `- Snapshot source: ${present(snapshot?.id) ? snapshot.id : "sans-id"}`,
    `- Machine: ${machineName(snapshot?.scan)}`,
    `- Catalogue modèles: ${version(current?.catalog_version)}`,
    `- Catalogue upgrades: ${version(current?.upgrade_catalog_version)}`,
    `- Score avant: ${scoreSuffix(recordScore(previous))}`,
    `- Score après: ${scoreSuffix(recordScore(current))}`,
    "", "## Nouveaux modèles détectés", "",
    ...(models.length ? models.map((title) => `- ${title}`) : ["- Aucun nouveau modèle compatible par rapport au snapshot source."]),
    "", "## Nouveaux upgrades proposés", "",
    ...(upgrades.length ? upgrades.map((title) => `- ${title}`) : ["- Aucun nouvel upgrade prioritaire par rapport au snapshot source."]),
  ].join("\n");
}

const titles = (list, limit, fallback) => (list.length ? list.slice(0, limit).map(modelTitle).join(", ") : fallback);

export function localHistoryMarkdown(snapshots, nowMs = Date.now()) {
  const list = Array.isArray(snapshots) ? snapshots : [];
  const lines = [
    "# Historique local Veltrano Local Torvane", "",
    `- Snapshots: ${list.length}`,
    `- Généré: ${frenchDate(nowMs)}`, "",
  ];
  if (!list.length) {
    lines.push("Aucun diagnostic sauvegardé.");
    return lines.join("\n");
  }
  for (const snapshot of list) {
    const scan = snapshot?.scan && typeof snapshot.scan === "object" ? snapshot.scan : {};
    const record = compatibilityRecord(snapshot?.compatibility);
    const installed = scanInstalledModels(scan).slice(0, 8).map(installedModelLabel).filter(Boolean);
    const upgrades = recordUpgrades(record).slice(0, 4).map(upgradeLabel);
    const system = [scan.os_name, scan.os_version].filter(present).join(" ");
    lines.push(
      `## ${machineName(scan)}`, "",
      `- Snapshot: ${present(snapshot?.id) ? snapshot.id : "sans-id"}`,
      `- Date: ${frenchDate(isNumber(snapshot?.saved_at_ms) ? snapshot.saved_at_ms : nowMs)}`,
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
    const bench = snapshot?.benchmark;
    if (bench && typeof bench === "object") {
      lines.push(`- Benchmark: ${present(bench.model) ? bench.model : "modèle"} - ${present(bench.estimated_tokens_per_second) ? bench.estimated_tokens_per_second : 0} tok/s estimés`);
    }
    lines.push("");
  }
  return lines.join("\n");
}
