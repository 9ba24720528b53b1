// HTML of the verdict panels: upgrades, next tiers, new models, buying guides
// and the catalogue rows. Every value goes through escapeHtml.
import { escapeHtml } from "../core/escape.js";
import { obj, text } from "../machine/labels.js";
import { modelTitle } from "../models/entries.js";
import {
  upgradeTitle, upgradeReason, upgradeEffects, blockedCard, websiteAddress, MAX_UPGRADE_CARDS, MAX_NEW_CARDS,
} from "./record.js";

/** @typedef {(entry: unknown) => string} ModelLine */

const empty = (/** @type {string} */ message) => `<li class="empty-state">${escapeHtml(message)}</li>`;

/** @param {unknown} entry @param {string} [origin] */
function guideLink(entry, origin) {
  const url = text(obj(entry).guide_url);
  if (!url) return "";
  return `<a class="guide-link" href="${escapeHtml(websiteAddress(url, origin))}" data-open-url="${escapeHtml(websiteAddress(url, origin))}">Guide Veltrano</a>`;
}

/** @param {unknown} entry */
function effectPills(entry) {
  const effects = upgradeEffects(entry);
  /** @type {string[]} */
  const pills = [];
  if (effects.vram_gb) pills.push(`VRAM ${effects.vram_gb} Go`);
  if (effects.ram_gb) pills.push(`RAM ${effects.ram_gb} Go`);
  if (effects.storage_free_gb) pills.push(`Stockage ${effects.storage_free_gb} Go libres`);
  if (!pills.length) pills.push("Impact calculé après scan");
  return `<div class="effect-pills">${pills.map((pill) => `<span class="pill">${escapeHtml(pill)}</span>`).join("")}</div>`;
}

/**
 * @param {unknown} upgrades
 * @param {{ suppressed?: boolean, origin?: string }} [options]
 * @returns {string}
 */
export function upgradeListHtml(upgrades, { suppressed = false, origin } = {}) {
  if (suppressed) {
    return `<li class="upgrade-card is-suppressed"><strong>${escapeHtml("N'achetez rien pour ce scénario")}</strong><p>${escapeHtml(
      "Le Digital Twin actif ne démontre aucun nouveau palier utile. Modifiez le scénario ou produisez une nouvelle preuve locale avant achat.",
    )}</p></li>`;
  }
  const shown = (Array.isArray(upgrades) ? upgrades : []).slice(0, MAX_UPGRADE_CARDS);
  if (!shown.length) {
    return `<li class="upgrade-card"><strong>Priorité VRAM</strong><p>${escapeHtml("VRAM d'abord, RAM ensuite, SSD NVMe si les modèles saturent le disque.")}</p></li>`;
  }
  let firstObject = true;
  return shown.map((entry) => {
    if (typeof entry === "string" || !entry || typeof entry !== "object") {
      return `<li class="upgrade-card"><p>${escapeHtml(typeof entry === "string" ? entry : JSON.stringify(entry))}</p></li>`;
    }
    const e = obj(entry);
    const price = text(e.price_range_eur);
    const avoid = text(e.avoid);
    if (firstObject) {
      firstObject = false;
      return [
        `<li class="upgrade-card is-priority"><span class="tag">Upgrade prioritaire</span><strong>${escapeHtml(upgradeTitle(e))}</strong>`,
        `<p>${escapeHtml(upgradeReason(e))}</p>${effectPills(e)}`,
        price ? `<p class="price">${escapeHtml(`Prix indicatif: ${price}`)}</p>` : "",
        avoid ? `<p class="warn">${escapeHtml(avoid)}</p>` : "",
        guideLink(e, origin),
        "</li>",
      ].join("");
    }
    return [
      `<li class="upgrade-card"><strong>${escapeHtml(upgradeTitle(e))}</strong><p>${escapeHtml(upgradeReason(e))}</p>`,
      price ? `<p class="price">${escapeHtml(price)}</p>` : "",
      avoid ? `<p class="warn">${escapeHtml(`À éviter: ${avoid}`)}</p>` : "",
      guideLink(e, origin),
      "</li>",
    ].join("");
  }).join("");
}

/** @param {unknown} entry @param {string} group @param {ModelLine} modelLine */
function blockedCardHtml(entry, group, modelLine) {
  const card = blockedCard(entry, group);
  return `<li class="model-card blocked-card is-${group}"><div class="model-card-head"><strong>${escapeHtml(modelTitle(entry))}</strong><span class="tag">${escapeHtml(card.label)}</span></div><p>${escapeHtml(modelLine(entry))}</p><p class="reason">${escapeHtml(card.reason)}</p></li>`;
}

/**
 * @param {{ near: unknown[], avoid: unknown[], total: number }} tiers
 * @param {ModelLine} modelLine
 * @returns {string}
 */
export function blockedListHtml({ near, avoid, total }, modelLine) {
  if (!total) return empty("Aucun palier bloqué renvoyé. La machine est cohérente pour son segment.");
  /** @type {string[]} */
  const groups = [];
  if (near.length) groups.push(`<li class="tier-group"><h3>Limites proches</h3><ul>${near.map((e) => blockedCardHtml(e, "near", modelLine)).join("")}</ul></li>`);
  if (avoid.length) groups.push(`<li class="tier-group"><h3>À éviter maintenant</h3><ul>${avoid.map((e) => blockedCardHtml(e, "avoid", modelLine)).join("")}</ul></li>`);
  return groups.join("");
}

/** @param {unknown} entries @param {ModelLine} modelLine @returns {string} */
export function newModelListHtml(entries, modelLine) {
  const shown = (Array.isArray(entries) ? entries : []).slice(0, MAX_NEW_CARDS);
  if (!shown.length) return empty("Aucun nouveau modèle signalé par le catalogue pour cette machine.");
  return shown.map((entry) => `<li class="model-card new-model-card"><div class="model-card-head"><strong>${escapeHtml(modelTitle(entry))}</strong><span class="tag">Nouveau</span></div><p>${escapeHtml(modelLine(entry))}</p></li>`).join("");
}

/**
 * @param {import("./record.js").BuyingLink[]} links
 * @param {{ suppressed?: boolean }} [options]
 * @returns {string}
 */
export function buyingListHtml(links, { suppressed = false } = {}) {
  if (suppressed) return empty("Aucun guide d'achat : le scénario Digital Twin actif conclut de conserver la machine.");
  if (!links.length) return empty("Les guides utiles apparaîtront après diagnostic.");
  return links.map((link) => `<li><button type="button" class="buying-link" data-open-url="${escapeHtml(link.url)}"><strong>${escapeHtml(link.title)}</strong><span>${escapeHtml(link.text)}</span></button></li>`).join("");
}

/** @param {Array<[string, string]>} rows @returns {string} */
export function catalogRowsHtml(rows) {
  return rows.map(([label, value]) => `<div class="catalog-row"><strong>${escapeHtml(label)}</strong><span>${escapeHtml(value)}</span></div>`).join("");
}
