// The private comparison of two machines on the page: the checks a card
// passes before it may sit in a slot, the drawing of the slots and of the
// result, and the Markdown of a result. Pure: the digest service comes in.
import { escapeHtml } from "../core/escape.js";
import { obj, isObject } from "../core/values.js";
import { proofCardPrivacyAudit } from "../proof/privacy.js";
import { privateMachineProofCardBlockers, proofCardExecutionMode } from "../proof/comparison.js";

export const PRIVATE_MACHINE_CARD_MAX_BYTES = 524288;
export const CARD_TOO_LARGE_TEXT = "Carte trop volumineuse : 512 Ko maximum";
// Deeper documents are refused before any recursive reading of them.
export const PRIVATE_MACHINE_CARD_MAX_DEPTH = 64;
const FORBIDDEN_KEYS = new Set(["__proto__", "prototype", "constructor"]);
const HEX64 = /^[0-9a-fA-F]{64}$/;

/** The engine's comparison of two cards (proof/comparison.js `comparePrivateMachineProofCards`). */
/** @typedef {ReturnType<typeof import("../proof/comparison.js").comparePrivateMachineProofCards>} PrivateMachineComparison */

// Walks the parsed document without recursion: the first problem found, or "".
/** @param {unknown} document */
function structureProblem(document) {
  /** @type {Array<[unknown, number]>} */
  const stack = [[document, 1]];
  while (stack.length) {
    const [value, depth] = stack.pop();
    if (value === null || typeof value !== "object") continue;
    if (depth > PRIVATE_MACHINE_CARD_MAX_DEPTH) return "Le JSON est trop profondément imbriqué";
    const members = /** @type {{ [key: string]: unknown }} */ (value);
    const keys = Object.keys(members);
    for (const key of keys) {
      if (!Array.isArray(value) && FORBIDDEN_KEYS.has(key)) return "Le JSON contient une clé interdite";
      stack.push([members[key], depth + 1]);
    }
  }
  return "";
}

// A deep copy that keeps "__proto__" as a plain member (never a prototype).
/**
 * @template T
 * @param {T} value
 * @returns {T}
 */
function plainCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

// Throws the French reason; returns a deep copy of the card.
/**
 * @param {unknown} card @param {string} slot @param {(value: unknown) => Promise<string>} sha256Hex
 * @returns {Promise<import("../types/values").JsonObject>}
 */
export async function validatePrivateMachineProofCard(card, slot, sha256Hex) {
  if (!isObject(card)) throw "Le JSON ne contient pas une carte de preuve";
  const problem = structureProblem(card);
  if (problem) throw problem;
  if (card.schema !== "veltrano.proof_card.v1") throw "Schéma veltrano.proof_card.v1 requis";
  const integrity = obj(card.integrity);
  if (integrity.algorithm !== "SHA-256" || integrity.canonicalization !== "recursive-key-sort-json-v1"
    || integrity.scope !== "canonical_document_without_integrity" || typeof integrity.digest !== "string" || !HEX64.test(integrity.digest)) {
    throw "Métadonnées SHA-256 absentes ou incompatibles";
  }
  const { integrity: _dropped, ...document } = card;
  const digest = await sha256Hex(document);
  if (digest !== integrity.digest.toLowerCase()) throw "SHA-256 incohérent : la carte a été modifiée";
  const audit = proofCardPrivacyAudit(card);
  if (!audit.ok) throw `Carte refusée par le contrôle de confidentialité : ${audit.violations.join(", ")}`;
  if (!proofCardExecutionMode(card)) throw "Carte antérieure à RC19 : exportez une carte fraîche avec le mode CPU/GPU";
  const blockers = privateMachineProofCardBlockers(card, slot, true);
  if (blockers.length) throw `Carte incompatible : ${blockers.join(" · ")}`;
  return plainCopy(card);
}

// The card of a chosen file: size by declaration, then by UTF-8 text, both
// before parsing.
/** @param {{ size?: number, text(): Promise<string> }} file @returns {Promise<unknown>} */
export async function parsePrivateMachineCardFile(file) {
  const declared = Number(obj(file).size);
  if (Number.isFinite(declared) && declared > PRIVATE_MACHINE_CARD_MAX_BYTES) throw CARD_TOO_LARGE_TEXT;
  const text = await file.text();
  if (new TextEncoder().encode(text).length > PRIVATE_MACHINE_CARD_MAX_BYTES) throw CARD_TOO_LARGE_TEXT;
  try {
    return JSON.parse(text);
  } catch (error) {
    throw error && error.message ? error.message : String(error);
  }
}

// A value in French number format with its unit, or "n/a".
/** @param {unknown} value @param {unknown} unit */
export function privateMachineValue(value, unit) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "n/a";
  const rounded = Number.isInteger(value) ? value : Math.round(value * 10) / 10;
  const textValue = rounded.toLocaleString("fr-FR", { maximumFractionDigits: 1, useGrouping: false });
  return `${textValue} ${unit}`;
}

/** @param {unknown} value @param {string} fallback */
const or = (value, fallback) => (value === null || value === undefined || value === "" ? fallback : value);

/** @param {unknown} card @param {string} slot */
function slotHtml(card, slot) {
  const name = slot === "b" ? "Machine B" : "Machine A";
  if (!card) {
    const hint = slot === "b" ? "Importe la carte exportée sur l'autre PC." : "Utilise la mesure actuelle ou importe un JSON.";
    return { className: "private-machine-slot empty", html: `<strong>${name}</strong><span>Carte requise</span><span>${escapeHtml(hint)}</span>` };
  }
  const c = obj(card);
  const machine = obj(c.machine);
  const model = obj(c.model);
  const digest = String(obj(c.integrity).digest || "").toLowerCase();
  return {
    className: "private-machine-slot ready",
    html: `<strong>${name} · SHA vérifié</strong>`
      + `<span>${escapeHtml(`${or(machine.gpu, "GPU non précisé")} · ${obj(c.measurement).tokens_per_second} tok/s`)}</span>`
      + `<span>${escapeHtml(`${or(machine.cpu, "CPU non précisé")} · ${or(machine.ram_gb, "?")} Go RAM · ${or(model.ref, "modèle inconnu")}`)}</span>`
      + `<span>${escapeHtml(`${or(model.runtime, "?")} · Ollama ${or(model.ollama_version, "?")} · ${or(proofCardExecutionMode(card), "?")} · ${digest.slice(0, 12)}…`)}</span>`,
  };
}

const INTERPRETATION_TEXT = Object.freeze({
  a_measured_faster: "A mesurée plus rapide",
  b_measured_faster: "B mesurée plus rapide",
  measured_close: "Écart inférieur à 3 %",
});

/** @param {unknown} metric */
export function privateMachineMetricTile(metric) {
  const m = obj(metric);
  const gap = m.relative_gap_percent === null || m.relative_gap_percent === undefined ? "" : ` · écart ${privateMachineValue(m.relative_gap_percent, "%")}`;
  const verdict = (INTERPRETATION_TEXT[/** @type {keyof typeof INTERPRETATION_TEXT} */ (m.interpretation)] || "Écart non interprétable") + gap;
  return `<div class="perf-tile"><strong>${escapeHtml(m.label)}</strong><span>${escapeHtml(`A ${privateMachineValue(m.a, m.unit)}`)}</span><span>${escapeHtml(`B ${privateMachineValue(m.b, m.unit)}`)}</span><span>${escapeHtml(verdict)}</span></div>`;
}

/**
 * The two cards held in memory, their checks, the owner declaration and the result.
 * @typedef {object} PrivateMachineMemory
 * @property {{ a: import("../types/values").JsonObject | null, b: import("../types/values").JsonObject | null }} cards
 * @property {{ a: boolean, b: boolean }} integrity
 * @property {boolean} ownerConfirmed
 * @property {PrivateMachineComparison | null} result
 */

/** @param {PrivateMachineMemory} memory */
export function privateMachineComparisonView(memory) {
  const m = obj(memory);
  const cards = obj(m.cards);
  const integrity = obj(m.integrity);
  const loaded = (cards.a ? 1 : 0) + (cards.b ? 1 : 0);
  const bothReady = Boolean(cards.a && cards.b && integrity.a && integrity.b);
  const result = isObject(m.result) ? m.result : null;
  let stateText = `${loaded}/2 ${loaded > 1 ? "cartes" : "carte"}`;
  if (result) stateText = result.comparable ? "écart mesuré" : "comparaison suspendue";
  let box;
  if (!result) {
    if (loaded === 0) box = "<p>Aucune découverte réseau ni synchronisation implicite. Les cartes restent uniquement en mémoire jusqu'à la fermeture ou la réinitialisation.</p>";
    else if (loaded === 1) box = "<p>Une carte est vérifiée. Ajoutez la seconde carte exportée avec le même protocole.</p>";
    else box = `<p>${m.ownerConfirmed ? "Deux cartes vérifiées. Lancez la comparaison locale." : "Deux cartes vérifiées. Confirmez que vous contrôlez les deux machines."}</p>`;
  } else if (!result.comparable) {
    box = `<strong>${escapeHtml(result.summary.headline)}</strong><p>${escapeHtml(result.summary.statement)}</p><p>${escapeHtml(result.blockers.join(" · "))}</p><p>Aucun chiffre, vainqueur global, cause ou achat n'est déduit.</p>`;
  } else {
    const p = obj(result.protocol);
    box = `<strong>${escapeHtml(result.summary.headline)}</strong><p>${escapeHtml(result.summary.statement)}</p>`
      + `<p>${escapeHtml(`${p.model} · ${p.runtime} · Ollama ${p.ollama_version} · mode ${p.execution_mode}`)}</p>`
      + `<div class="perf-tiles">${result.metrics.map(privateMachineMetricTile).join("")}</div>`
      + "<p>Performance ponctuelle uniquement · qualité non comparée · aucun vainqueur global · aucun conseil d'achat · identité non attestée.</p>";
  }
  return {
    state: stateText,
    slots: { a: slotHtml(cards.a, "a"), b: slotHtml(cards.b, "b") },
    consentEnabled: bothReady,
    consentChecked: bothReady && m.ownerConfirmed === true,
    compareEnabled: bothReady && m.ownerConfirmed === true,
    copyEnabled: Boolean(result),
    resetEnabled: loaded > 0 || Boolean(result),
    boxHtml: box,
  };
}

/** @param {PrivateMachineComparison} result */
export function privateMachineComparisonMarkdown(result) {
  const r = obj(result);
  const machines = obj(r.machines);
  /** @param {import("../types/values").JsonObject} m @param {string} name */
  const machineLine = (m, name) => `- ${name} : ${or(m.cpu, "?")} · ${or(m.gpu, "?")} · ${or(m.ram_gb, "?")} Go RAM · ${or(m.vram_gb, "?")} Go VRAM`;
  const p = isObject(r.protocol) ? r.protocol : null;
  const lines = [
    "# Comparaison privée de deux machines", "",
    `- État : ${obj(r.summary).headline}`,
    `- Conclusion bornée : ${obj(r.summary).statement}`,
    machineLine(obj(machines.a), "Machine A"),
    machineLine(obj(machines.b), "Machine B"),
    p ? `- Protocole : ${p.model} · ${p.runtime} · Ollama ${p.ollama_version} · mode ${p.execution_mode}` : "- Protocole : comparaison suspendue",
    "",
  ];
  if (r.comparable) {
    lines.push("## Mesures", "");
    for (const m of r.metrics) lines.push(`- ${m.label} : A ${privateMachineValue(m.a, m.unit)} · B ${privateMachineValue(m.b, m.unit)}`);
  } else {
    lines.push("## Blocages", "");
    for (const blocker of Array.isArray(r.blockers) ? r.blockers : []) lines.push(`- ${blocker}`);
  }
  lines.push("", "## Limites", "");
  for (const limitation of Array.isArray(r.limitations) ? r.limitations : []) lines.push(`- ${limitation}`);
  lines.push("- Déclaration propriétaire : non attestée.", "- Découverte réseau : aucune.", "- Synchronisation implicite : aucune.", "",
    "Produit localement par Veltrano Local Torvane.");
  return lines.join("\n");
}
