// The website's compatibility verdict record and what the page derives from
// it: score, verdict line, model lists, next tiers, upgrades, buying guides
// and the catalogue state. Pure; every reader tolerates missing members.
import { obj, text, isNumber, num, gpuProbeIsUnknown } from "../machine/labels.js";
import {
  modelTitle, modelKindLabel, modelOllamaRef, actionableOllamaRef, modelRequiredVram,
} from "../models/entries.js";
import { isLegacyPascalMachine, effectiveModelMemoryGb } from "../models/machine-rules.js";
import { absolutizeWebsiteUrl } from "../bridge/link-rules.js";
import { list } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
/** @typedef {import("../install/install-flow.js").ModelContext} ModelContext */
/** @typedef {{ title: string, text: string, url: string }} BuyingLink */
/** @typedef {{ title: string, text: string, blocker: string, action: string }} MachineEncouragement */

export const MAX_COMPATIBLE_CARDS = 16;
export const MAX_BLOCKED_CONSIDERED = 12;
export const MAX_BLOCKED_PER_GROUP = 6;
export const MAX_NEW_CARDS = 8;
export const MAX_UPGRADE_CARDS = 6;
export const MAX_WEBSITE_GUIDES = 6;
export const MAX_LOCAL_GUIDES = 5;

// The record is the response's `compatibility` member, else the response.
/**
 * @param {unknown} response the website's compatibility answer
 * @returns {JsonObject}
 */
export function compatibilityRecord(response) {
  if (!response || typeof response !== "object") return {};
  const record = Object.prototype.hasOwnProperty.call(response, "compatibility") ? obj(response).compatibility : response;
  return obj(record);
}

/**
 * @param {unknown} value
 * @returns {number | null}
 */
export function normalizeScore(value) {
  if (isNumber(value)) return value;
  const score = value && typeof value === "object" ? obj(value).score : undefined;
  if (isNumber(score)) return score;
  return null;
}

/** @param {unknown} record @returns {number | null} */
export function recordScore(record) {
  const r = obj(record);
  const score = normalizeScore(r.score);
  return score !== null ? score : normalizeScore(r.compatibility_score);
}

// Colour of the strip's score: a missing score counts as bad.
/** @param {unknown} score @returns {"ok" | "warn" | "bad"} */
export function scoreClass(score) {
  if (score === null || score === undefined || !isNumber(score)) return "bad";
  if (score >= 80) return "ok";
  if (score >= 55) return "warn";
  return "bad";
}

/** @param {unknown} score @returns {string} */
export function scoreText(score) {
  return isNumber(score) ? `${score}/100` : "--";
}

/** @param {unknown} score @param {unknown} scan @returns {string} */
export function scoreLabel(score, scan) {
  if (!isNumber(score)) return "À vérifier";
  if (score >= 85) return "Excellent";
  if (score >= 70) return "Très solide";
  if (score >= 55) return "Correct";
  if (score >= 35 && isLegacyPascalMachine(scan)) return "Ancien mais utile";
  if (score >= 35) return "Limité";
  return "À upgrader";
}

/** @param {unknown} value */
function present(value) {
  return typeof value === "string" ? value.trim() !== "" : value !== null && value !== undefined && value !== "";
}

/** @param {unknown} record @param {unknown} scan @returns {string} */
export function verdictLine(record, scan) {
  const r = obj(record);
  const scoreObject = obj(r.score);
  for (const value of [r.summary, r.verdict, r.recommendation, scoreObject.summary, scoreObject.label]) {
    if (present(value)) return String(value);
  }
  return fallbackVerdict(scan);
}

const MODEL_LISTS = ["compatible", "model_recommendations", "models", "compatible_models", "validated_models"];

/**
 * @param {unknown} record
 * @returns {unknown[]}
 */
export function extractModels(record) {
  const r = obj(record);
  const key = MODEL_LISTS.find((name) => Array.isArray(r[name]));
  return key ? list(r[key]) : [];
}

/**
 * @param {unknown} record
 * @param {string[]} names
 * @returns {unknown[]}
 */
function firstPresentList(record, names) {
  const r = obj(record);
  const key = names.find((name) => r[name] !== undefined && r[name] !== null);
  return key ? list(r[key]) : [];
}

/** @param {unknown} record @returns {unknown[]} */
export function blockedEntries(record) {
  return firstPresentList(record, ["blocked_next", "blocked"]);
}

/** @param {unknown} record @returns {unknown[]} */
export function newEntries(record) {
  return firstPresentList(record, ["new", "new_models"]);
}

/** @param {unknown} record @returns {unknown[]} */
export function recordUpgrades(record) {
  return firstPresentList(record, ["upgrades", "recommended_upgrades", "shopping_list"]);
}

/** @param {unknown} record @returns {unknown[]} */
export function recordBuyingGuides(record) {
  return firstPresentList(record, ["buying_guides"]);
}

/** @param {number} n @param {string} singular @param {string} plural @returns {string} */
export function countLabel(n, singular, plural) {
  return `${n} ${n > 1 ? plural : singular}`;
}

// The short text of an upgrade, used by reports and link rules.
/** @param {unknown} entry @returns {string} */
export function upgradeText(entry) {
  if (typeof entry === "string") return entry;
  const e = obj(entry);
  for (const key of ["title", "name", "label", "reason"]) if (present(e[key])) return String(e[key]);
  try {
    return JSON.stringify(entry);
  } catch {
    return String(entry);
  }
}

/** @param {unknown} entry @returns {string} */
export function upgradeTitle(entry) {
  const e = obj(entry);
  for (const key of ["label", "name"]) if (present(e[key])) return String(e[key]);
  return "Upgrade";
}

/** @param {unknown} entry @returns {string} */
export function upgradeReason(entry) {
  const e = obj(entry);
  for (const key of ["reason", "title", "name"]) if (present(e[key])) return String(e[key]);
  return "";
}

const EFFECT_KEYS = ["vram_gb", "ram_gb", "storage_free_gb"];

// The positive capacity targets of an upgrade ({} when none).
/** @param {unknown} entry @returns {{ [capacity: string]: number }} */
export function upgradeEffects(entry) {
  const effects = obj(obj(entry).effects);
  /** @type {{ [capacity: string]: number }} */
  const out = {};
  for (const key of EFFECT_KEYS) {
    const effect = effects[key];
    if (isNumber(effect) && effect > 0) out[key] = effect;
  }
  return out;
}

// Upgrades still worth showing: an upgrade whose targets the machine already
// reaches brings nothing and is dropped; everything is dropped while the
// active Digital Twin scenario concludes that nothing should be bought.
/**
 * @param {unknown} record
 * @param {unknown} scan
 * @param {{ purchasesSuppressed?: boolean }} [options]
 * @returns {unknown[]}
 */
export function compatibilityUpgradesForCurrentDecision(record, scan, { purchasesSuppressed = false } = {}) {
  if (purchasesSuppressed) return [];
  return recordUpgrades(record).filter((entry) => {
    if (typeof entry === "string" || !scan) return true;
    const effects = upgradeEffects(entry);
    const keys = Object.keys(effects);
    if (!keys.length) return true;
    return keys.some((key) => {
      const current = obj(scan)[key];
      return !isNumber(current) || current <= 0 || effects[key] > current;
    });
  });
}

/** @type {Readonly<{ [code: string]: string }>} */
const RUNTIME_STATUS_LABELS = Object.freeze({
  ollama_available: "runtime Ollama signalé",
  ollama_frontier_available: "Ollama confirmé, frontier gardé",
  ollama_watchlist: "watchlist Ollama à confirmer",
  frontier_watchlist: "frontier à surveiller, test prudent",
});

/** @param {unknown} entry @returns {string} */
export function runtimeStatusLabel(entry) {
  const code = text(obj(entry).runtime_status);
  if (!code) return "";
  return Object.prototype.hasOwnProperty.call(RUNTIME_STATUS_LABELS, code) ? RUNTIME_STATUS_LABELS[code] : code.replace(/_/g, " ");
}

// The one-line description of a model entry.
/**
 * @param {unknown} entry
 * @param {Partial<ModelContext>} [ctx]
 * @returns {string}
 */
export function modelLine(entry, ctx) {
  const e = obj(entry);
  const parts = [modelKindLabel(entry), text(e.params)];
  parts.push(text(e.status) || text(e.label) || text(e.tier));
  if (present(e.vram_q4)) parts.push(`${e.vram_q4} Go VRAM Q4`);
  parts.push(runtimeStatusLabel(entry));
  const actionable = actionableOllamaRef(entry, ctx);
  const raw = modelOllamaRef(entry);
  if (actionable) parts.push(`ollama: ${actionable}`);
  else if (raw) parts.push(`ref non pilotée ici: ${raw}`);
  parts.push(text(e.use_case), text(e.reason));
  return parts.filter(Boolean).join(" - ");
}

// Next tiers: of the first twelve blocked entries, one needing more than
// 1.7 times the machine's model memory is to avoid; the others are near.
/**
 * @param {unknown} entries
 * @param {unknown} scan
 * @returns {{ near: unknown[], avoid: unknown[] }}
 */
export function splitBlockedTiers(entries, scan) {
  const s = obj(scan);
  const memory = Math.max(num(s.vram_gb), num(effectiveModelMemoryGb(scan)));
  /** @type {unknown[]} */
  const near = [];
  /** @type {unknown[]} */
  const avoid = [];
  for (const entry of list(entries).slice(0, MAX_BLOCKED_CONSIDERED)) {
    const need = modelRequiredVram(entry);
    // need > 1.7 × memory, compared in tenths to stay exact.
    if (need > 0 && memory > 0 && need * 10 > memory * 17) avoid.push(entry);
    else near.push(entry);
  }
  return { near: near.slice(0, MAX_BLOCKED_PER_GROUP), avoid: avoid.slice(0, MAX_BLOCKED_PER_GROUP) };
}

/**
 * @param {unknown} entry
 * @param {string} group "near" or "avoid"
 * @returns {{ label: string, reason: string }}
 */
export function blockedCard(entry, group) {
  const unverified = text(obj(entry).memory_estimate_status) === "unverified";
  if (unverified) {
    return {
      label: "Non qualifié",
      reason: "Mémoire locale non qualifiée : aucune compatibilité ni décision d'achat ne peut être déduite.",
    };
  }
  return group === "avoid"
    ? { label: "À éviter", reason: "Trop lourd pour cette machine sans gros upgrade." }
    : { label: "Palier proche", reason: "Possible après upgrade ou avec fortes concessions." };
}

/** @param {unknown} value @param {string} [origin] @returns {string} */
export function websiteAddress(value, origin) {
  return origin === undefined ? absolutizeWebsiteUrl(value) : absolutizeWebsiteUrl(value, origin);
}

// The buying-guide links: the website's own guides when it chose some, else
// links built from the machine and the record.
/**
 * @param {unknown} record
 * @param {unknown} scan
 * @param {unknown} upgrades
 * @param {{ ctx?: Partial<ModelContext>, origin?: string }} [options]
 * @returns {BuyingLink[]}
 */
export function buildBuyingLinks(record, scan, upgrades, { ctx, origin } = {}) {
  const guides = recordBuyingGuides(record);
  const dedupe = (/** @type {BuyingLink[]} */ links) => links.filter((link, index) => links.findIndex((other) => other.url === link.url) === index);
  if (guides.length) {
    const links = guides.map((guide) => {
      const g = obj(guide);
      return {
        title: text(g.title) || "Guide Veltrano",
        text: text(g.text) || "Ouvrir le guide adapte a cette machine.",
        url: websiteAddress(text(g.url) || "/materiel", origin),
      };
    });
    return dedupe(links).slice(0, MAX_WEBSITE_GUIDES);
  }
  const s = obj(scan);
  const vram = num(s.vram_gb);
  const ram = num(s.ram_gb);
  const storage = num(s.storage_free_gb);
  const gpuName = text(s.gpu_name).toLowerCase();
  /** @type {BuyingLink[]} */
  const links = [];
  /** @param {string} title @param {string} body @param {string} path */
  const add = (title, body, path) => links.push({ title, text: body, url: websiteAddress(path, origin) });
  add("Comparer les GPU IA locale", "Voir le guide principal VRAM, budgets et modèles compatibles.", "/materiel");
  if (vram > 0 && vram < 12) add("Passer le cap 12 Go VRAM", "Le minimum confortable pour Ollama, Hermes et Qwen quantifies.", "/blog/rtx-3060-12go-ia-locale-2026");
  if (vram >= 12 && vram < 16) add("12 Go ou 16 Go VRAM ?", "Vérifier si l'upgrade RTX 4060 Ti 16 Go vaut le coup pour ton usage.", "/blog/rtx-4060-ti-16go-vs-rtx-3060-ia-locale-2026");
  if (vram >= 16 && vram < 24) add("Atteindre le palier 24 Go", "Comparer RTX 3090, 4090 et gros modèles locaux.", "/blog/rtx-3090-occasion-deal-ia-2026");
  if (vram >= 24 || gpuName.includes("3090") || gpuName.includes("4090")) {
    add("Exploiter une grosse VRAM", "Installer Qwen, Hermes et gros contextes sans gaspiller la machine.", "/blog/installer-hermes-nous-research-guide-2026");
  }
  if (ram > 0 && ram < 32) add("RAM pour IA locale", "Priorité 32 Go minimum si la machine swap ou sature vite.", "/upgrade-ia");
  const blob = [
    ...(Array.isArray(upgrades) ? upgrades : []).map(upgradeText),
    ...blockedEntries(record).map((entry) => modelLine(entry, ctx)),
  ].join(" ").toLowerCase();
  if (blob.includes("ssd") || blob.includes("stockage") || storage < 80) {
    add("Stockage modèles Ollama", "Prévoir un SSD NVMe dédié si les modèles prennent trop de place.", "/blog/ollama-out-of-memory-solutions-2026");
  }
  add("Sauver cette config", "Ouvrir le compte Veltrano pour retrouver machines, benchmarks et Lorekiln.", "/compte");
  return dedupe(links).slice(0, MAX_LOCAL_GUIDES);
}

const FALLBACK_VERDICTS = Object.freeze({
  unifiedLarge: "Machine mémoire unifiée très intéressante pour IA locale : gros contextes et modèles quantifiés possibles, à valider selon backend AMD/ROCm/Vulkan.",
  unified: "Bonne machine à mémoire unifiée : modèles 7B-14B confortables et certains gros modèles quantifiés à benchmarker selon runtime.",
  vram24: "Machine tres solide pour LLM locaux: Qwen, Hermes, Mixtral quantifie et gros contextes deviennent realistes.",
  vram16: "Bonne machine IA locale: vise les modèles 7B à 14B confortablement, certains 32B quantifiés selon contexte.",
  vram12: "Bon ticket d'entree IA locale: RTX 3060 12 Go ou equivalent, parfait pour debuter avec Ollama.",
  ram32: "Possible en CPU/RAM, mais l'upgrade prioritaire reste une carte graphique avec 12 a 16 Go de VRAM.",
  limited: "Machine limitee pour LLM locaux: commence par RAM 32 Go minimum puis GPU 12 Go VRAM.",
});

/** @param {unknown} scan @returns {string} */
export function fallbackVerdict(scan) {
  const s = obj(scan);
  const vram = num(s.vram_gb);
  const ram = num(s.ram_gb);
  const unified = s.unified_memory === true;
  if (unified && ram >= 96) return FALLBACK_VERDICTS.unifiedLarge;
  if (unified && ram >= 64) return FALLBACK_VERDICTS.unified;
  if (vram >= 24) return FALLBACK_VERDICTS.vram24;
  if (vram >= 16) return FALLBACK_VERDICTS.vram16;
  if (vram >= 12) return FALLBACK_VERDICTS.vram12;
  if (ram >= 32) return FALLBACK_VERDICTS.ram32;
  return FALLBACK_VERDICTS.limited;
}

/** @type {(title: string, body: string, blocker: string, action: string) => MachineEncouragement} */
const encouragement = (title, body, blocker, action) => ({ title, text: body, blocker, action });

/** @param {unknown} scanValue @returns {MachineEncouragement} */
export function machineEncouragement(scanValue) {
  if (!scanValue || typeof scanValue !== "object") {
    return encouragement("Diagnostic à lancer", "Scanne la machine pour obtenir un verdict utile, pas une note abstraite.",
      "Aucun blocage identifié avant scan.", "Scanner ce PC");
  }
  const scan = obj(scanValue);
  if (gpuProbeIsUnknown(scan)) {
    return encouragement("GPU à confirmer",
      "Le scan matériel n'a pas obtenu de preuve GPU fiable. Cela ne signifie pas que cette machine est CPU-only.",
      "Pilote, permissions ou outil système peuvent masquer le GPU et la VRAM.", "Vérifier le pilote puis rescanner");
  }
  const vram = num(scan.vram_gb);
  const ram = num(scan.ram_gb);
  const storage = isNumber(scan.storage_free_gb) ? scan.storage_free_gb : num(scan.free_storage_gb);
  const gpuName = text(scan.gpu_name).toLowerCase();
  if (gpuName.includes("1080 ti") || gpuName.includes("1080ti")) {
    return encouragement("Ancien GPU encore intéressant",
      "11 Go VRAM restent utiles pour tester de vrais modèles locaux. Commence léger, mesure, puis compare un modèle plus ambitieux.",
      "Les gros modèles seront surtout limités par VRAM, quantization et vitesse réelle.", "Tester le modèle léger");
  }
  if (vram >= 24) {
    return encouragement("Grosse marge VRAM",
      "La machine peut viser des modèles qualité, Hermes/Qwen plus ambitieux et des comparaisons Arena.",
      storage > 0 && storage < 80 ? "Surveille surtout le stockage disponible pour les gros modèles." : "Le prochain vrai filtre sera le benchmark local.",
      "Installer puis comparer");
  }
  if (vram >= 16) {
    return encouragement("Très bon PC IA locale", "Bon niveau pour des 7B/8B confortables et plusieurs 14B quantifiés selon runtime.",
      "Les 32B peuvent devenir limites : mesure avant d'acheter.", "Benchmark recommandé");
  }
  if (vram >= 10) {
    return encouragement("Bon ticket d'entrée", "La machine a assez de VRAM pour débuter sérieusement sans achat immédiat.",
      "La VRAM reste le palier principal pour monter en taille de modèle.", "Installer le test");
  }
  if (vram > 0) {
    return encouragement("GPU limité mais exploitable",
      "Tu peux déjà valider Ollama et des modèles légers. Évite les gros modèles tant qu'un benchmark n'a pas prouvé le contraire.",
      "Blocage probable : VRAM. L'upgrade GPU ne doit venir qu'après test.", "Commencer léger");
  }
  if (ram >= 32) {
    return encouragement("CPU/RAM à tester",
      "Pas de GPU IA évident, mais assez de RAM pour tenter des modèles légers et apprendre la chaîne locale.",
      "Blocage probable : vitesse et absence de VRAM dédiée.", "Test rapide");
  }
  return encouragement("Départ possible en léger",
    "On commence par vérifier la chaîne locale. Si ça rame, Veltrano dira quel composant bloque vraiment.",
    "Blocage probable : RAM et/ou VRAM.", "Scanner puis tester");
}

// The catalogue watch note on the Hermes Agent project.
export const HERMES_AGENT_WATCH = Object.freeze({
  version: "v0.18.0",
  release: "Judgment Release",
  date: "2026-07-01",
  summary: "MoA comme modèle virtuel, preuves de completion, /learn, /journey, mémoire visible et subagents en arrière-plan.",
  source: "https://github.com/NousResearch/hermes-agent/releases",
});

export const CATALOG_ENGINE_TEXT = "Les recommandations sont recalculées par le site Veltrano : l'application lit les catalogues vivants sans attendre un nouvel exécutable.";
export const CATALOG_ASSISTED_TEXT = "Prévu : synthèse optionnelle via API DeepSeek côté site pour expliquer les choix. Les règles VRAM/RAM/prix restent déterministes.";
export const CATALOG_INITIAL_TEXT = "Le manifeste et le diagnostic afficheront les versions du catalogue modèles, du catalogue upgrades et les nouveautés utiles pour cette machine.";

/** @param {unknown} signals @param {string} key @returns {unknown[]} */
function signalGroup(signals, key) {
  const group = obj(obj(obj(signals).signals))[key];
  return Array.isArray(group) ? group : [];
}

/** @param {unknown[]} items @param {number} [limit] @returns {string} */
export function signalListText(items, limit = 4) {
  return items.slice(0, limit).map((item) => {
    const i = obj(item);
    const label = text(i.label) || text(i.key) || "signal";
    return present(i.count) ? `${label} (${i.count})` : label;
  }).join(", ");
}

/** @param {unknown} signals @returns {unknown[]} */
function pagesOf(signals) {
  return list(obj(signals).top_pages);
}

// Everything the catalogue panel and report show, from the record (or null
// before any check), the desktop manifest, the content signals and the build.
/**
 * @typedef {ReturnType<typeof catalogSnapshot>} CatalogSnapshot
 */
/**
 * @param {{ record?: unknown, manifest?: unknown, signals?: unknown, buildId?: unknown, momentTitle?: unknown, momentRef?: unknown }} [sources]
 */
export function catalogSnapshot({ record, manifest, signals, buildId, momentTitle = "", momentRef = "" } = {}) {
  const r = record ? obj(record) : null;
  const m = obj(manifest);
  const sig = signals && typeof signals === "object" ? obj(signals) : null;
  const upgrades = r ? recordUpgrades(r) : [];
  const news = r ? newEntries(r) : [];
  return {
    received: Boolean(r),
    modelCatalog: { manifest: text(m.catalog_version), record: r ? text(r.catalog_version) : "" },
    upgradeCatalog: { manifest: text(m.upgrade_catalog_version), record: r ? text(r.upgrade_catalog_version) : "" },
    contentSignals: { manifest: text(m.content_signals_version), loaded: sig ? text(sig.version) : "" },
    catalogCount: r && isNumber(r.catalog_count) ? r.catalog_count : null,
    pagesScanned: sig && isNumber(sig.pages_scanned) ? sig.pages_scanned : null,
    modelSignals: signalGroup(sig, "models"),
    hardwareSignals: signalGroup(sig, "hardware"),
    runtimeSignals: signalGroup(sig, "runtimes"),
    pages: pagesOf(sig),
    upgrades,
    newTitles: news.slice(0, 5).map(modelTitle),
    newCount: news.length,
    blockedCount: r ? blockedEntries(r).length : 0,
    compatibleCount: r ? extractModels(r).length : 0,
    buildId: text(buildId),
    momentTitle: text(momentTitle),
    momentRef: text(momentRef),
  };
}

const orNotLoaded = (/** @type {string[]} */ ...values) => values.find((value) => value) || "non chargé";

/** @param {CatalogSnapshot} snapshot @returns {{ model: string, upgrade: string, signals: string }} */
export function catalogVersions(snapshot) {
  return {
    model: orNotLoaded(snapshot.modelCatalog.record, snapshot.modelCatalog.manifest),
    upgrade: orNotLoaded(snapshot.upgradeCatalog.record, snapshot.upgradeCatalog.manifest),
    signals: orNotLoaded(snapshot.contentSignals.loaded, snapshot.contentSignals.manifest),
  };
}

/** @param {CatalogSnapshot} snapshot @returns {string} */
export function catalogStateText(snapshot) {
  return snapshot.received ? `modèles ${catalogVersions(snapshot).model}` : "manifeste";
}

const hermesLine = () => `${HERMES_AGENT_WATCH.version} - ${HERMES_AGENT_WATCH.release} (${HERMES_AGENT_WATCH.date})`;

// The panel rows: [label, value].
/** @param {CatalogSnapshot} snapshot @returns {Array<[string, string]>} */
export function catalogRows(snapshot) {
  const versions = catalogVersions(snapshot);
  /** @type {Array<[string, string]>} */
  const rows = [];
  rows.push(["Moteur serveur", CATALOG_ENGINE_TEXT]);
  rows.push(["Catalogue modèles", versions.model + (snapshot.catalogCount !== null ? ` - ${snapshot.catalogCount} modèles suivis` : "")]);
  rows.push(["Catalogue upgrades", versions.upgrade + (snapshot.upgrades.length ? ` - ${snapshot.upgrades.length} upgrade(s) proposés` : "")]);
  rows.push(["Signaux contenus", versions.signals + (snapshot.pagesScanned !== null ? ` - ${snapshot.pagesScanned} pages scannées` : "")]);
  rows.push(["Modèles chauds", signalListText(snapshot.modelSignals) || "En attente du radar éditorial."]);
  rows.push(["Matériel chaud", signalListText(snapshot.hardwareSignals) || "En attente du radar éditorial."]);
  rows.push(["Modèle du moment", snapshot.momentTitle + (snapshot.momentRef ? ` - ${snapshot.momentRef}` : "")]);
  rows.push(["Nouveautés machine", snapshot.newTitles.length ? snapshot.newTitles.join(", ") : "Aucune nouveauté compatible signalée pour l'instant."]);
  rows.push(["Veille Hermes Agent", `${hermesLine()} : ${HERMES_AGENT_WATCH.summary}`]);
  rows.push(["Prochains paliers", `${snapshot.blockedCount} bloqué(s) proche(s), ${snapshot.compatibleCount} modèle(s) compatibles affichés.`]);
  rows.push(["IA assistée", CATALOG_ASSISTED_TEXT]);
  return rows;
}

/** @param {unknown} page */
function pageText(page) {
  const p = obj(page);
  return text(p.path) || text(p.title) || "page";
}

/** @param {CatalogSnapshot} snapshot @param {number} nowMs @returns {string} */
export function catalogReportMarkdown(snapshot, nowMs) {
  /** @param {string} label @param {unknown[]} items @param {string} empty */
  const signalLine = (label, items, empty) => {
    const listed = signalListText(items);
    return listed ? `- ${label}: ${listed}` : `- ${empty}`;
  };
  const lines = [
    "# État catalogues Veltrano Local Torvane",
    "",
    `- Date: ${new Date(nowMs).toISOString()}`,
    `- Catalogue modèles manifeste: ${snapshot.modelCatalog.manifest || "non chargé"}`,
    `- Catalogue modèles diagnostic: ${snapshot.modelCatalog.record || "non chargé"}`,
    `- Catalogue upgrades manifeste: ${snapshot.upgradeCatalog.manifest || "non chargé"}`,
    `- Catalogue upgrades diagnostic: ${snapshot.upgradeCatalog.record || "non chargé"}`,
    `- Signaux contenus manifeste: ${snapshot.contentSignals.manifest || "non chargé"}`,
    `- Signaux contenus chargés: ${snapshot.contentSignals.loaded || "non chargé"}`,
    `- Pages scannées: ${snapshot.pagesScanned !== null ? snapshot.pagesScanned : 0}`,
    `- Veille Hermes Agent: ${hermesLine()}`,
    `- Source Hermes Agent: ${HERMES_AGENT_WATCH.source}`,
    `- Build release: ${snapshot.buildId || "non chargé"}`,
    `- Modèles suivis: ${snapshot.catalogCount !== null ? snapshot.catalogCount : "non communiqué"}`,
    `- Modèles compatibles affichés: ${snapshot.compatibleCount}`,
    `- Modèles proches bloqués: ${snapshot.blockedCount}`,
    `- Nouveaux modèles utiles: ${snapshot.newCount}`,
    `- Upgrades proposés: ${snapshot.upgrades.length}`,
    "",
    "## Nouveaux modèles",
    "",
    ...(snapshot.newTitles.length ? snapshot.newTitles.map((title) => `- ${title}`) : ["- Aucun nouveau modèle compatible signalé."]),
    "",
    "## Signaux éditoriaux",
    "",
    signalLine("Modèle", snapshot.modelSignals, "Aucun signal modèle chargé."),
    signalLine("Matériel", snapshot.hardwareSignals, "Aucun signal matériel chargé."),
    signalLine("Runtime", snapshot.runtimeSignals, "Aucun signal runtime chargé."),
    "",
    "## Pages sources",
    "",
    ...(snapshot.pages.length ? snapshot.pages.slice(0, 5).map((page) => `- ${pageText(page)}`) : ["- Aucune page source chargée."]),
    "",
    "## Upgrades proposés",
    "",
    ...(snapshot.upgrades.length ? snapshot.upgrades.slice(0, 5).map((entry) => `- ${upgradeText(entry)}`) : ["- Aucun upgrade proposé sur ce diagnostic."]),
    "",
  ];
  return lines.join("\n");
}
