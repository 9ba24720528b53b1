// How the flight recorder panel draws: the investigation block, the metric
// tiles, the changed facts and causes, and the reference buttons. Pure; every
// value goes through escapeHtml.
import { escapeHtml } from "../core/escape.js";
import { obj } from "../core/values.js";

const INVESTIGATION_LABELS = Object.freeze({
  comparison_suspended: "Protocole à rétablir",
  repeat_required: "Deuxième mesure requise",
  fresh_environment_required: "Nouveau scan requis",
  control_test_ready: "Test de contrôle prêt",
  episode_reset: "Tendance revenue à la normale",
});

/** @param {import("../types/performance").RegressionInvestigation | null} investigation */
export function regressionInvestigationHtml(investigation) {
  const inv = obj(investigation);
  if (!inv.status || inv.status === "not_applicable") return "";
  const coverage = obj(inv.environment_coverage);
  const parts = [
    `<div class="investigation-block"><strong>Enquête guidée · ${escapeHtml(INVESTIGATION_LABELS[/** @type {keyof typeof INVESTIGATION_LABELS} */ (inv.status)] || "Observation locale")}</strong><span class="tag">cause non prouvée</span>`,
    `<p>Baisses ${escapeHtml(coverage.regression_runs ?? 0)} · Environnement borné ${coverage.complete ? "oui" : "non"} · Runs datés ${escapeHtml(coverage.time_bounded_runs ?? 0)}/${escapeHtml(coverage.regression_runs ?? 0)}</p>`,
  ];
  const changes = (Array.isArray(inv.observed_changes) ? inv.observed_changes : []).filter((c) => c.persistence === "persistent").slice(0, 3);
  if (changes.length) {
    parts.push("<p><strong>Changements persistants observés</strong></p>");
    for (const c of changes) parts.push(`<p>${escapeHtml(`${c.label} : ${c.before} → ${c.after} · ${c.observed_runs}/${c.required_runs} runs`)}</p>`);
  }
  const signals = (Array.isArray(inv.recurring_signals) ? inv.recurring_signals : []).filter((s) => s.persistence === "persistent").slice(0, 3);
  if (signals.length) {
    parts.push("<p><strong>Signaux répétés</strong></p>");
    for (const s of signals) {
      const delta = s.latest_delta === null || s.latest_delta === undefined ? "" : ` · dernier écart ${s.latest_delta} %`;
      parts.push(`<p>${escapeHtml(`${s.label} · ${s.observed_runs}/${s.required_runs} runs${delta}`)}</p>`);
    }
  }
  const hypotheses = (Array.isArray(inv.hypotheses) ? inv.hypotheses : []).slice(0, 3);
  if (hypotheses.length) {
    parts.push("<p><strong>Hypothèses à tester</strong></p>");
    for (const h of hypotheses) parts.push(`<p><strong>${escapeHtml(h.label)}</strong> · ${escapeHtml(h.statement)}</p>`);
  }
  const control = obj(inv.control_test);
  if (control.key && control.key !== "none") {
    parts.push(`<p><strong>Prochain test</strong> · ${escapeHtml(control.label)}</p><p>${escapeHtml(control.instruction)}</p>`,
      "<p>Une seule variable à la fois · aucun achat ni changement lancé automatiquement.</p>");
  }
  parts.push("</div>");
  return parts.join("");
}

/** @param {unknown} comparison @returns {"neutral" | "bad" | "warn" | "ok"} */
export function comparisonTone(comparison) {
  const c = obj(comparison);
  if (!c.overall) return "neutral";
  if (c.overall === "regression") return "bad";
  if (c.overall === "watch" || c.overall === "not_comparable") return "warn";
  return "ok";
}

/** @param {number} value */
const signed = (value, suffix = "") => `${value > 0 ? "+" : ""}${value}${suffix}`;

/** @param {import("../types/documents").FlightMetricDelta} metric */
export function metricTileHtml(metric) {
  const m = obj(metric);
  const delta = m.delta_percent !== null && m.delta_percent !== undefined ? signed(m.delta_percent, " %") : signed(m.delta);
  return `<div class="perf-tile ${escapeHtml(m.status)}"><strong>${escapeHtml(m.label)}</strong><span>${escapeHtml(`${m.current} ${m.unit}`)}</span><span>${escapeHtml(`réf. ${m.reference} · ${delta}`)}</span></div>`;
}

/**
 * What the panel shows.
 * @typedef {object} FlightRecorderViewFacts
 * @property {boolean} machineScanned
 * @property {import("../types/performance").FlightCapture | null} current
 * @property {import("../types/performance").FlightReference | null} reference
 * @property {import("../types/performance").FlightComparison | null} comparison
 * @property {import("../types/performance").RegressionInvestigation | null} investigation
 * @property {import("../types/performance").FlightReference[]} references
 * @property {string} activeId
 * @property {(ms: number) => string} [formatDate]
 */

/** @param {FlightRecorderViewFacts} view */
export function flightRecorderView(view) {
  const v = obj(view);
  if (!v.machineScanned) return { state: "scan requis", className: "result-box flight-recorder-box empty", html: escapeHtml("Scannez la machine puis lancez un benchmark Ollama exact.") };
  if (!v.current) {
    return {
      state: "benchmark requis", className: "result-box flight-recorder-box empty",
      html: escapeHtml("Lancez un benchmark sur le modèle choisi. Les anciens tests d'une autre machine ne sont jamais réutilisés comme référence."),
    };
  }
  const current = obj(v.current);
  if (!v.reference) {
    const metrics = obj(current.metrics);
    return {
      state: "référence à définir",
      className: "result-box flight-recorder-box",
      html: `<strong>${escapeHtml(`${obj(current.binding).model} prêt pour une référence locale`)}</strong>`
        + `<p>${escapeHtml(`${metrics.generation_tokens_per_second} tok/s · ${obj(current.binding).runtime} · confiance ${obj(current.trust).level}`)}</p>`
        + `<p>${escapeHtml("La sauvegarde est explicite, locale et liée à cette machine. Elle ne devient pas une preuve terrain physique.")}</p>`,
    };
  }
  const c = v.comparison ? obj(v.comparison) : null;
  const refCapture = obj(obj(v.reference).capture);
  const date = typeof v.formatDate === "function" ? v.formatDate(refCapture.captured_at_ms) : String(refCapture.captured_at || "");
  const parts = [
    `<div class="perf-head ${comparisonTone(c)}"><strong>${escapeHtml(c ? c.headline : "Référence prête")}</strong><p>${escapeHtml(`Confiance ${c ? c.confidence : "faible"} · référence ${date}`)}</p></div>`,
  ];
  if (c && c.blockers.length) parts.push(`<p>${escapeHtml(`Conclusion suspendue : ${c.blockers.join(", ")}.`)}</p>`);
  if (c && c.metrics.length) parts.push(`<div class="perf-tiles">${c.metrics.map(metricTileHtml).join("")}</div>`);
  const confirmed = obj(v.investigation).trend_confirmed === true;
  if (c && !confirmed) {
    if (c.changed_facts.length) parts.push(`<p><strong>Faits modifiés</strong></p>${c.changed_facts.map((f) => `<p>${escapeHtml(`${f.label} : ${f.before} → ${f.after}`)}</p>`).join("")}`);
    if (c.possible_causes.length) parts.push(`<p><strong>Causes possibles</strong></p>${c.possible_causes.map((cause) => `<p>${escapeHtml(cause)}</p>`).join("")}`);
  }
  parts.push(regressionInvestigationHtml(v.investigation));
  parts.push(`<p class="perf-note">${escapeHtml(c ? c.statement : "La référence reste locale.")}</p>`);
  const refs = Array.isArray(v.references) ? v.references : [];
  if (refs.length > 1) {
    const buttons = refs.slice(0, 5).map((ref) => {
      const capture = obj(ref.capture);
      const active = ref.id === v.activeId;
      const label = `${active ? "Active · " : ""}${typeof v.formatDate === "function" ? v.formatDate(capture.captured_at_ms) : capture.captured_at} · ${obj(capture.metrics).generation_tokens_per_second} tok/s`;
      return `<button type="button" class="ghost-btn" data-flight-reference="${escapeHtml(ref.id)}"${active ? " disabled" : ""}>${escapeHtml(label)}</button>`;
    }).join("");
    parts.push(`<p><strong>Références locales</strong></p><div class="flight-references">${buttons}</div>`);
  }
  return { state: c ? c.headline : "référence prête", className: "result-box flight-recorder-box", html: parts.join("") };
}
