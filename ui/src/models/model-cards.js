// Model cards, their action buttons, the grouped lists, the model of the
// moment and the model sheet, as HTML strings. Every value from the verdict,
// the scan or the person goes through escapeHtml; the buttons carry data
// attributes that the page-wide click handler dispatches.
import { escapeHtml } from "../core/escape.js";
import { isOllamaModelInstalled, isOllamaModelInstalling, hasActiveInstall, sameOllamaModel } from "./refs.js";
import { actionableOllamaRef, modelTitle, modelOllamaRef, modelKindLabel, isWatchlistRuntime } from "./entries.js";
import { hasUsableOllamaRuntime, ollamaRuntimeCommandLabel } from "./runtime-rules.js";
import { estimatedModelSizeLabel } from "./sizes.js";
import { modelStatus, modelActionability, benchmarkButtonLabel, modelInfo } from "./recommendation.js";
import { obj } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */

/** @param {unknown} fn @param {unknown} entry */
const text = (fn, entry) => (typeof fn === "function" ? String(fn(entry) ?? "") : "");

/** @param {unknown} status */
export function modelStatusClass(status) {
  return `status-${String(status).toLowerCase().replace(/[éè]/g, "e")}`;
}

/**
 * @param {string} label @param {{ [name: string]: string }} [attrs]
 * @param {{ disabled?: boolean, className?: string }} [options]
 */
function button(label, attrs = {}, { disabled = false, className = "" } = {}) {
  const attrText = Object.entries(attrs).map(([name, value]) => ` ${name}="${escapeHtml(value)}"`).join("");
  const cls = className ? ` class="${escapeHtml(className)}"` : "";
  return `<button type="button"${cls}${attrText}${disabled ? " disabled" : ""}>${escapeHtml(label)}</button>`;
}

/** @param {string} ref @param {ModelContext} [ctx] */
function benchmarkButton(ref, ctx) {
  return button(benchmarkButtonLabel(ref, ctx), { "data-benchmark-model": ref }, { className: "model-bench-btn" });
}

/** @param {unknown} entry @param {number} index @param {ModelContext} [ctx] */
export function renderModelActions(entry, index, ctx) {
  const ref = actionableOllamaRef(entry, ctx);
  if (!ref) {
    const watch = isWatchlistRuntime(entry);
    return `<div class="model-actions">${
      button(watch ? "À surveiller" : "Non piloté ici", {}, { disabled: true })
    }${button("Fiche", { "data-model-info": modelOllamaRef(entry) || modelTitle(entry) }, { className: "ghost-btn" })}</div>`;
  }
  const installed = isOllamaModelInstalled(ref, ctx);
  let main;
  if (ctx?.scan && !hasUsableOllamaRuntime(ctx.scan)) {
    main = button("Installer Ollama", { "data-install-ollama": "" });
  } else if (installed) {
    main = benchmarkButton(ref, ctx) + button("Dialogue", { "data-chat-model": ref });
  } else {
    const downloadingThis = isOllamaModelInstalling(ref, ctx);
    const downloadingOther = !downloadingThis && hasActiveInstall(ctx);
    let label = index === 0 ? "Installer recommandé" : "Installer";
    if (downloadingThis) label = "Télécharge...";
    else if (downloadingOther) label = "Attends";
    main = button(label, { "data-install-model": ref }, { disabled: downloadingThis || downloadingOther, className: "model-install-btn" })
      + benchmarkButton(ref, ctx);
  }
  const command = `${ollamaRuntimeCommandLabel(ref, ctx)} run ${ref}`;
  const more = button("Fiche", { "data-model-info": ref }, { className: "ghost-btn" })
    + button("Copier", { "data-copy-command": command }, { className: "ghost-btn" })
    + (installed ? button("Supprimer", { "data-delete-model": ref }, { className: "ghost-btn danger-btn" }) : "");
  return `<div class="model-actions">${main}<details class="model-more-actions"><summary>Autres actions</summary><div class="model-more-buttons">${more}</div></details></div>`;
}

/** @param {unknown} entry @param {string} ref @param {ModelContext} [ctx] */
function measurementLine(entry, ref, ctx) {
  const found = ctx?.benchmark;
  const benchmark = obj(found);
  if (ref && found && typeof found === "object" && sameOllamaModel(benchmark.model, ref)) {
    /** @param {unknown} v */
    const value = (v) => (v === undefined || v === null || v === "" ? "--" : v);
    return `Dernier test : ${value(benchmark.estimated_tokens_per_second)} tok/s, ${value(benchmark.elapsed_ms)} ms`;
  }
  if (ref) return `Taille estimée : ${estimatedModelSizeLabel(ref)}`;
  if (isWatchlistRuntime(entry) && modelOllamaRef(entry)) {
    return `Veille catalogue : ${text(ctx?.runtimeStatusLabel, entry)}. Pas de Bench/Dialogue tant que le runtime n'est pas confirmé.`;
  }
  return "Compatible matériel, installation non pilotée par Ollama ici";
}

/** @param {unknown} entry @param {number} index @param {string} extraClass @param {ModelContext} [ctx] */
export function renderModelCard(entry, index, extraClass, ctx) {
  const ref = actionableOllamaRef(entry, ctx);
  const status = modelStatus(entry, index, ctx);
  const actionability = modelActionability(entry, ctx);
  const info = modelInfo(ref || modelOllamaRef(entry), ctx);
  const classes = ["model-card", extraClass, modelStatusClass(status)].filter(Boolean).join(" ");
  const line = text(ctx?.modelLine, entry);
  const why = index === 0 && ref && !isOllamaModelInstalled(ref, ctx)
    ? `<div class="model-why"><strong>Pourquoi commencer ici</strong><p>${escapeHtml(info.next)}</p></div>`
    : "";
  return `<li class="${escapeHtml(classes)}">`
    + `<div class="model-card-head"><strong class="model-card-title">${escapeHtml(modelTitle(entry))}</strong>`
    + `<span class="model-card-kind">${escapeHtml(`${modelKindLabel(entry)} · ${status}`)}</span></div>`
    + `<div class="model-actionability is-${escapeHtml(actionability.className)}"><strong>${escapeHtml(actionability.label)}</strong>`
    + `<p>${escapeHtml(actionability.detail)}</p></div>`
    + (line ? `<p class="model-line">${escapeHtml(line)}</p>` : "")
    + `<p class="model-measure">${escapeHtml(measurementLine(entry, ref, ctx))}</p>`
    + why
    + renderModelActions(entry, index, ctx)
    + `<details class="model-details"><summary>Force, usage et limites</summary>`
    + `<p><strong>Force</strong> ${escapeHtml(info.force)}</p>`
    + `<p><strong>Usage</strong> ${escapeHtml(info.fit)}</p>`
    + `<p><strong>Limite</strong> ${escapeHtml(info.limit)}</p></details>`
    + `</li>`;
}

const RECOMMENDED_MARK = /recommand|recommended|best|starter/i;
const COMPATIBLE_SHOWN = 10;

/** @param {unknown} entry */
function markedRecommended(entry) {
  if (!entry || typeof entry !== "object") return false;
  const record = obj(entry);
  return ["status", "label", "tier"].some((key) => {
    const value = record[key];
    return typeof value === "string" && RECOMMENDED_MARK.test(value);
  });
}

// The groups of a list: installed, recommended to test, compatible next (at
// most ten shown). Empty groups are left out; each card keeps its index in
// the list given.
/** @typedef {{ key: string, title: string, className: string, items: Array<{ entry: unknown, index: number }> }} ModelCardGroup */

/** @param {unknown} list @param {ModelContext} [ctx] @returns {ModelCardGroup[]} */
export function modelCardGroups(list, ctx) {
  /** @type {ModelCardGroup[]} */
  const groups = [
    { key: "installed", title: "Installés sur cette machine", className: "installed-model-card", items: [] },
    { key: "recommended", title: "Recommandés à tester", className: "recommended-model-card", items: [] },
    { key: "compatible", title: "Compatibles ensuite", className: "compatible-model-card", items: [] },
  ];
  (Array.isArray(list) ? list : []).forEach((entry, index) => {
    const ref = actionableOllamaRef(entry, ctx);
    if (ref && isOllamaModelInstalled(ref, ctx)) groups[0].items.push({ entry, index });
    else if (ref && (index < 3 || markedRecommended(entry))) groups[1].items.push({ entry, index });
    else groups[2].items.push({ entry, index });
  });
  groups[2].items = groups[2].items.slice(0, COMPATIBLE_SHOWN);
  return groups.filter((group) => group.items.length);
}

/** @param {unknown} list @param {ModelContext} [ctx] */
export function groupedModelCards(list, ctx) {
  return modelCardGroups(list, ctx).map((group) => `<li class="model-group model-group-${group.key}">`
    + `<h3>${escapeHtml(group.title)}</h3><ul class="model-group-cards">`
    + group.items.map(({ entry, index }) => renderModelCard(entry, index, group.className, ctx)).join("")
    + `</ul></li>`).join("");
}

/** @param {Partial<ReturnType<typeof import("./recommendation.js").modelOfMomentState>> | null | undefined} moment @param {ModelContext} [ctx] */
export function renderModelOfMomentCard(moment, ctx) {
  if (!moment || !moment.ref) {
    return `<div class="model-moment-card is-empty"><span class="label">Modèle du moment</span>`
      + `<strong>Scan requis</strong><p>Veltrano affichera le modèle à essayer selon le catalogue vivant et la machine.</p></div>`;
  }
  const installState = moment.installed && moment.benchmarked ? "installé et mesuré" : moment.installed ? "installé" : "à installer";
  const detail = [moment.reason, ctx?.usageProfileLabel, installState].filter(Boolean).join(" · ");
  let action;
  if (moment.installed && moment.benchmarked) action = button("Dialoguer", { "data-post-install-chat": moment.ref });
  else if (moment.installed) action = button(benchmarkButtonLabel(moment.ref, ctx), { "data-benchmark-model": moment.ref });
  else action = button("Installer", { "data-install-model": moment.ref });
  return `<div class="model-moment-card"><span class="label">Modèle du moment</span>`
    + `<strong>${escapeHtml(moment.title)}</strong><p>${escapeHtml(detail)}</p>`
    + `<code>${escapeHtml(moment.ref)}</code>${action}</div>`;
}

export const MODEL_INFO_CARD_CLASS = "model-info-card";

// The model sheet as a card: title and six lines.
/** @param {import("../types/models").ModelInfo} info */
export function modelInfoCardHtml(info) {
  /** @param {string} label @param {string} value */
  const line = (label, value) => `<p><strong>${escapeHtml(label)}</strong>${escapeHtml(value)}</p>`;
  return `<div class="${MODEL_INFO_CARD_CLASS}"><h3>${escapeHtml(info.title)}</h3>`
    + `<p>${escapeHtml(`Statut : ${info.installed} · ${info.vram}`)}</p>`
    + line("Force : ", info.force)
    + line("Adapté à : ", info.fit)
    + line("Limite : ", info.limit)
    + line("Taille estimée : ", info.size)
    + line("Suite : ", info.next)
    + `</div>`;
}
