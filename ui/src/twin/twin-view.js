// HTML of the upgrade simulation panel. Every value is escaped.
import { escapeHtml } from "../core/escape.js";
import {
  UPGRADE_SHORTCUTS, CHECK_STATUS_LABELS, CONFIDENCE_LABELS, DIGITAL_TWIN_NOTE, DIGITAL_TWIN_PANEL_SCENARIOS,
} from "./twin-tables.js";
import { numberOrNull, defaultTitle } from "./twin-rules.js";

export const TWIN_NO_SCAN_TEXT = "Le scan construira un jumeau matériel sans modifier la machine. Les inconnues physiques resteront à confirmer avant achat.";

/** @typedef {import("../types/documents").DigitalTwinRun} DigitalTwinRun */

/** @param {unknown} value */
const gb = (value) => (numberOrNull(value) === null ? "inconnu" : `${value} Go`);
/** @param {unknown} value */
const plain = (value) => (numberOrNull(value) === null ? "inconnu" : String(value));

/**
 * @param {DigitalTwinRun | null} run
 * @returns {string}
 */
export function digitalTwinStateText(run) {
  if (!run) return "non calculé";
  const confidence = CONFIDENCE_LABELS[/** @type {keyof typeof CONFIDENCE_LABELS} */ (run.compatibility?.confidence)] || CONFIDENCE_LABELS.low;
  return `${run.decision?.label || "non calculé"} · confiance ${confidence}`;
}

/** @param {DigitalTwinRun} run */
function decisionClass(run) {
  if (run.decision?.key === "blocked") return "is-blocked";
  if (run.decision?.key === "no_buy") return "is-no-buy";
  if (["unknown", "probable"].includes(run.compatibility?.status)) return "is-uncertain";
  return "is-ok";
}

/** @param {string} activeKey */
function shortcutsHtml(activeKey) {
  const buttons = UPGRADE_SHORTCUTS.map((entry) => {
    const active = entry.key === activeKey;
    return `<button type="button" class="ghost-btn twin-shortcut${active ? " is-active" : ""}" data-upgrade-sim-target="${escapeHtml(entry.key)}" aria-pressed="${active}" title="${escapeHtml(entry.reason)}">${escapeHtml(entry.label)}</button>`;
  }).join("");
  return `<section class="twin-block twin-shortcuts"><strong>Raccourcis</strong><p>${escapeHtml("Ils préremplissent le scénario ; le scan réel reste inchangé.")}</p><div class="twin-shortcut-row">${buttons}</div></section>`;
}

/**
 * @param {string} label
 * @param {string} value
 */
function row(label, value) {
  return `<div class="twin-row"><dt>${escapeHtml(label)}</dt><dd>${escapeHtml(value)}</dd></div>`;
}

/**
 * @param {DigitalTwinRun} run
 * @returns {Array<[string, string]>}
 */
export function beforeAfterRows(run) {
  /** @type {Partial<DigitalTwinRun["current"]>} */
  const current = run.current || {};
  /** @type {Partial<DigitalTwinRun["target"]>} */
  const target = run.target || {};
  /** @type {Partial<DigitalTwinRun["impact"]>} */
  const impact = run.impact || {};
  const cost = impact.cost_eur || { min: 0, max: 0 };
  const storageAdded = numberOrNull(target.storage_added_gb) ?? 0;
  const power = numberOrNull(impact.estimated_gpu_power_w);
  const delta = numberOrNull(impact.estimated_power_delta_w);
  const deltaText = delta === null ? " · delta inconnu" : delta > 0 ? ` · delta +${delta} W` : ` · delta ${delta} W`;
  /** @type {Partial<DigitalTwinRun["current"]["motherboard"]>} */
  const board = current.motherboard || {};
  const boardLabel = board.label || "carte mère non identifiée";
  return [
    ["GPU / VRAM", `${current.gpu?.name || "inconnu"} (${gb(current.gpu?.vram_gb)}) -> ${target.gpu || "inconnu"} (${gb(target.vram_gb)})`],
    ["RAM", `${plain(current.ram?.total_gb)} -> ${gb(target.ram_gb)} · ${current.ram?.type || "type inconnu"}`],
    ["Stockage", `${plain(current.storage_free_gb)} -> ${gb(target.storage_free_gb)} libres estimés${storageAdded > 0 ? ` · +${storageAdded} Go ajoutés` : ""}`],
    ["Budget", (numberOrNull(cost.max) ?? 0) > 0 ? `${cost.min}-${cost.max} EUR indicatifs · prix non temps réel` : "aucun coût ajouté · prix non temps réel"],
    ["Puissance GPU", `${power ? power : "?"} W estimés${deltaText}`],
    ["Carte mère", board.bios_version ? `${boardLabel} · BIOS ${board.bios_version}` : boardLabel],
  ];
}

/** @param {DigitalTwinRun} run */
function checksHtml(run) {
  const items = (run.compatibility?.checks || []).map((entry) => `<li class="twin-check status-${escapeHtml(entry.status)}"><strong>${escapeHtml(`${entry.label} · ${CHECK_STATUS_LABELS[/** @type {keyof typeof CHECK_STATUS_LABELS} */ (entry.status)] || entry.status}`)}</strong><p>${escapeHtml(entry.detail)}</p><small>${escapeHtml(`Source : ${entry.source || "non exposée"}`)}</small></li>`).join("");
  return `<section class="twin-block"><strong>Contrôles de compatibilité</strong><ul class="twin-checks">${items}</ul></section>`;
}

/**
 * @param {DigitalTwinRun} run
 * @param {(entry: unknown) => string} titleOf
 */
function capabilitiesHtml(run, titleOf) {
  const reached = run.impact?.newly_reachable_models || [];
  const items = reached.length
    ? reached.map((entry) => `<li>${escapeHtml(`Modèle : ${titleOf(entry)}`)}</li>`)
    : [`<li>${escapeHtml("Aucun nouveau modèle proche prouvé dans le catalogue courant.")}</li>`];
  for (const use of run.impact?.unlocked_uses || []) items.push(`<li>${escapeHtml(use)}</li>`);
  return `<section class="twin-block"><strong>Capacités potentielles</strong><ul>${items.join("")}</ul></section>`;
}

/** @param {Array<{ id: string, result?: Partial<DigitalTwinRun> }>} scenarios */
function scenariosHtml(scenarios) {
  if (!scenarios.length) {
    return `<section class="twin-block"><strong>Scénarios locaux</strong><p>${escapeHtml("Aucun scénario enregistré")}</p><p>${escapeHtml("La simulation courante reste locale tant que vous ne cliquez pas sur Enregistrer.")}</p></section>`;
  }
  const items = scenarios.slice(0, DIGITAL_TWIN_PANEL_SCENARIOS).map((scenario) => {
    /** @type {Partial<DigitalTwinRun>} */
    const result = scenario.result || {};
    const ram = numberOrNull(result.target?.ram_gb);
    const line = `${result.decision?.label || "non calculé"} · ${result.target?.gpu || "GPU actuel"} · ${ram ?? "?"} Go RAM`;
    return `<li class="twin-scenario"><div><strong>${escapeHtml(result.draft?.name || "Scénario")}</strong><p>${escapeHtml(line)}</p></div><button type="button" class="ghost-btn" data-digital-twin-scenario="${escapeHtml(scenario.id)}">Activer</button></li>`;
  }).join("");
  return `<section class="twin-block"><strong>Scénarios locaux</strong><ul class="twin-scenarios">${items}</ul></section>`;
}

// The box content for a run; `scenarios` are the saved scenarios of this machine.
/**
 * @param {DigitalTwinRun | null} run
 * @param {{ scenarios?: Array<{ id: string, result?: Partial<DigitalTwinRun> }>, activeShortcut?: string, titleOf?: (entry: unknown) => string }} [options]
 * @returns {string}
 */
export function digitalTwinBoxHtml(run, { scenarios = [], activeShortcut = "", titleOf = defaultTitle } = {}) {
  if (!run) return `<p class="empty">${escapeHtml(TWIN_NO_SCAN_TEXT)}</p>`;
  const rows = beforeAfterRows(run).map(([label, value]) => row(label, value)).join("");
  return [
    shortcutsHtml(activeShortcut),
    `<section class="twin-block twin-decision ${decisionClass(run)}"><strong>${escapeHtml(run.decision?.label || "")}</strong><p>${escapeHtml(run.decision?.rationale || "")}</p><p>${escapeHtml(run.compatibility?.statement || "")}</p></section>`,
    `<section class="twin-block"><strong>Avant / après</strong><dl class="twin-rows">${rows}</dl></section>`,
    checksHtml(run),
    capabilitiesHtml(run, titleOf),
    scenariosHtml(scenarios),
    `<p class="twin-note">${escapeHtml(DIGITAL_TWIN_NOTE)}</p>`,
  ].join("");
}
