// HTML of the verdict box: score orb, runtime state, verdict text, next step
// and the machine's metrics. Every value goes through escapeHtml.
import { escapeHtml } from "../core/escape.js";
import { obj, text, isNumber } from "../machine/labels.js";

/** @param {unknown} score */
export function verdictOrbClass(score) {
  if (!isNumber(score)) return "neutral";
  if (score >= 80) return "ok";
  if (score >= 55) return "warn";
  return "bad";
}

/** @param {unknown} record @param {unknown} scan @param {string} key */
function metric(record, scan, key) {
  const source = Object.prototype.hasOwnProperty.call(obj(record), key) ? obj(record) : obj(scan);
  const value = source[key];
  return isNumber(value) ? value : null;
}

// facts: {score, scoreLabel, verdictText, record, scan, modelCount,
// blockedCount, runtime {label, detail, tone}, encouragement {title, text,
// blocker}, action {label, status}, nextModel {title, ref} or null,
// runtimeLabel}.
/** @param {unknown} facts */
export function renderVerdict(facts) {
  const f = obj(facts);
  const score = isNumber(f.score) ? f.score : null;
  const runtime = obj(f.runtime);
  const encouragement = obj(f.encouragement);
  const act = obj(f.action);
  const next = f.nextModel && typeof f.nextModel === "object" ? obj(f.nextModel) : null;
  const vram = metric(f.record, f.scan, "vram_gb");
  const ram = metric(f.record, f.scan, "ram_gb");
  const nextLine = next
    ? `<div><span class="label">Modèle suivant</span><strong>${escapeHtml(`${text(next.title)} · ${text(next.ref)}`)}</strong></div>`
    : `<div><span class="label">Blocage principal</span><strong>${escapeHtml(text(encouragement.blocker))}</strong></div>`;
  return [
    `<div class="verdict-head"><div class="score-orb ${verdictOrbClass(score)}"><strong>${escapeHtml(score === null ? "--" : score)}</strong><span>/100</span></div>`,
    `<div class="verdict-potential"><span class="label">Potentiel matériel</span><strong>${escapeHtml(text(f.scoreLabel))}</strong>`,
    `<small>${escapeHtml(`${Number(f.modelCount) || 0} modèle(s) compatibles · ${Number(f.blockedCount) || 0} palier(s) proches`)}</small></div></div>`,
    `<div class="runtime-readiness ${escapeHtml(text(runtime.tone))}"><span class="label">État du runtime</span><strong>${escapeHtml(text(runtime.label))}</strong><p>${escapeHtml(text(runtime.detail))}</p></div>`,
    `<p class="verdict-text">${escapeHtml(text(f.verdictText))}</p>`,
    `<div class="verdict-next"><div><span class="label">${escapeHtml(text(encouragement.title))}</span><p>${escapeHtml(text(encouragement.text))}</p></div>`,
    `<div><span class="label">${escapeHtml(text(act.label))}</span><p>${escapeHtml(text(act.status))}</p></div>${nextLine}</div>`,
    `<div class="verdict-metrics"><span>${escapeHtml(vram === null ? "VRAM inconnue" : `${Math.round(vram)} Go VRAM`)}</span>`,
    `<span>${escapeHtml(ram === null ? "RAM inconnue" : `${ram} Go RAM`)}</span><span>${escapeHtml(text(f.runtimeLabel))}</span></div>`,
  ].join("");
}
