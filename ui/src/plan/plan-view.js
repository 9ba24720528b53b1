// HTML of the action plan and decision pack panels. Every value is escaped.
import { escapeHtml } from "../core/escape.js";
import { priorityCommand } from "./plan-rules.js";

export const ACTION_LIST_INITIAL = "Le diagnostic construira une séquence claire : installer, tester, upgrader.";
export const DECISION_PACK_INITIAL = "Le pack décision apparaît après diagnostic : score, modèles à tester, upgrades, liens utiles et prochaines actions.";

/**
 * @param {import("../types/documents").PlanAction[]} actions
 * @returns {string}
 */
export function actionListHtml(actions) {
  if (!actions.length) return `<li class="empty">${escapeHtml("Aucune action prioritaire calculee.")}</li>`;
  return actions.slice(0, 6).map((action) => `<li class="action-item"><strong>${escapeHtml(action.title)}</strong><p>${escapeHtml(action.text)}</p></li>`).join("");
}

/**
 * @param {import("../types/documents").DecisionPack} pack
 * @returns {string}
 */
export function decisionPackStateText(pack) {
  return typeof pack.score === "number" && Number.isFinite(pack.score) ? `${pack.score}/100` : "score absent";
}

/**
 * @param {import("../types/documents").DecisionPack} pack
 * @param {Parameters<typeof priorityCommand>[0]} preferred
 * @returns {string}
 */
export function decisionPackBoxHtml(pack, preferred) {
  const command = priorityCommand(preferred, pack);
  const upgrade = pack.upgrades[0];
  const upgradeLine = upgrade
    ? `Upgrade prioritaire: ${upgrade.label}${upgrade.price ? ` (${upgrade.price})` : ""}`
    : "Aucun achat prioritaire.";
  const machine = pack.machine;
  return [
    `<p class="decision-verdict"><strong>${escapeHtml(pack.verdict || "Diagnostic pret")}</strong></p>`,
    `<p>${escapeHtml(`${machine.gpu} - ${machine.vram} VRAM - ${machine.ram} RAM`)}</p>`,
    `<p>${escapeHtml(command ? `Commande prioritaire: ${command}` : "Aucune commande Ollama prioritaire calculee.")}</p>`,
    `<p>${escapeHtml(upgradeLine)}</p>`,
  ].join("");
}
