// Two sections inside the Stack Arena that read accepted runs without
// changing them: the compass of arrangements (five separate lenses derived
// natively from the construction scoreboard, no composite score, no winner)
// and the owner's finish review of one accepted run (a signed receipt kept
// locally that never touches the objective score, the scoreboard or Pareto).
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { obj, list } from "../core/values.js";
import {
  BRIGHTFOLD_STACK_GREENFIELD_TASK_ID, STACK_SCHEMAS, FINISH_AXES, brightfoldStackCompassResult,
  brightfoldFinishRubric, finishBandLabel, monthlyReadyCount, formatBrightfoldStackDuration, observedRateText, stackJsonText,
} from "./rules.js";
import {
  state, flags, el, field, selectedStackTask, heldScoreboard, heldCompass, acceptedRunsOfTask, reviewOfRun, selectedFinishRun, saveStackLists,
  reportWithStorage, brightfoldFinishReviewResult,
} from "./store.js";

/** @typedef {import("../types/native").StackCompass} StackCompass */
/** @typedef {import("../types/stack").StoredStackRun} StoredStackRun */

/** @param {unknown} text */
const p = (text, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${escapeHtml(text)}</p>`;
/** @param {unknown} text */
const strong = (text) => `<p><strong>${escapeHtml(text)}</strong></p>`;

const RUBRIC_SELECTS = Object.freeze({
  visual_coherence: "brightfoldFinishVisualCoherence",
  interaction_clarity: "brightfoldFinishInteractionClarity",
  desktop_finish: "brightfoldFinishDesktop",
  mobile_finish: "brightfoldFinishMobile",
  perceived_responsiveness: "brightfoldFinishResponsiveness",
});
const ACKS = Object.freeze(["brightfoldFinishArtifactAck", "brightfoldFinishLimitsAck", "brightfoldFinishScoreAck"]);

// Title, lens key, axis shown.
/** @type {ReadonlyArray<readonly [string, keyof StackCompass["lenses"], string]>} */
const LENSES = Object.freeze([
  ["Engagement mensuel minimal", "minimum_declared_monthly_commitment", "fixed_commitment"],
  ["Plus rapide", "fastest_wall_clock", "speed"],
  ["Plus autonome", "highest_autonomy", "autonomy"],
  ["Plus fiable observé", "highest_observed_reliability", "reliability"],
  ["Compromis Pareto", "pareto_shortlist", "trade_off"],
]);

const redrawLedger = () => hooks.callEach([HOOKS.renderEvidenceLedgerPanel]);
/** @param {string} type */
const setLedgerSource = (type) => hooks.callEach([HOOKS.setEvidenceLedgerSource], type);

export function clearCompass() {
  state.brightfoldStackCompass = null;
  flags.brightfoldStackCompassError = "";
}

function rubricValues() {
  return Object.fromEntries(FINISH_AXES.map((key) => [key, field(RUBRIC_SELECTS[key])?.value ?? ""]));
}

const allAcknowledged = () => ACKS.every((id) => field(id)?.checked === true);

// Empties the rubric, unchecks the acknowledgements and clears the review error.
export function resetFinishReviewControls() {
  for (const id of Object.values(RUBRIC_SELECTS)) if (field(id)) field(id).value = "";
  for (const id of ACKS) if (field(id)) field(id).checked = false;
  flags.brightfoldFinishReviewError = "";
}

// ---- compass ----

function compassAllowed() {
  return platform.hasBridge() && !flags.brightfoldStackCompassBusy && selectedStackTask() === BRIGHTFOLD_STACK_GREENFIELD_TASK_ID
    && Boolean(heldScoreboard(BRIGHTFOLD_STACK_GREENFIELD_TASK_ID));
}

export async function compileBrightfoldStackCompass() {
  if (!compassAllowed()) return;
  const scoreboard = heldScoreboard(BRIGHTFOLD_STACK_GREENFIELD_TASK_ID);
  flags.brightfoldStackCompassBusy = true;
  clearCompass();
  renderBrightfoldStackCompass();
  try {
    const compass = await platform.invoke("compile_brightfold_stack_compass", {
      request: { schema: STACK_SCHEMAS.compassRequest, scoreboard },
    });
    if (!brightfoldStackCompassResult(compass)) throw "Boussole Brightfold non conforme";
    state.brightfoldStackCompass = compass;
    // An evaluation beside may have recompiled the scoreboard (or the task
    // changed) while the answer was out: a compass of another scoreboard is
    // dropped, as a new scoreboard drops the compass it held.
    if (!heldCompass(BRIGHTFOLD_STACK_GREENFIELD_TASK_ID)) {
      state.brightfoldStackCompass = null;
      return;
    }
    setLedgerSource("brightfold_stack_compass_compiled");
    if (compass.status === "monthly_compass_ready") setStatus("Boussole compilée : cinq lectures séparées, aucun gagnant global", "ok");
    else setStatus("Boussole compilée : preuves mensuelles encore insuffisantes", "warn");
  } catch (error) {
    state.brightfoldStackCompass = null;
    flags.brightfoldStackCompassError = platform.errorText(error) || "Boussole Brightfold impossible";
    setStatus(`Boussole Brightfold : ${flags.brightfoldStackCompassError}`, "error");
  } finally {
    flags.brightfoldStackCompassBusy = false;
    renderBrightfoldStackCompass();
    redrawLedger();
  }
}

/** @param {Partial<StackCompass["lenses"][keyof StackCompass["lenses"]]>} lens */
function lensValue(lens) {
  if (lens.status !== "available") return "preuve insuffisante";
  switch (lens.metric) {
    case "declared_monthly_subscription_eur": return `${Number(lens.value).toFixed(2)} €/mois déclarés`;
    case "median_wall_clock_ms": return formatBrightfoldStackDuration(lens.value);
    case "median_autonomy_index": return `${lens.value}/100`;
    case "observed_success_rate_percent": return observedRateText(lens.value);
    default: return "frontière non dominée";
  }
}

/** @param {readonly [string, keyof StackCompass["lenses"], string]} row @param {Partial<StackCompass["lenses"]>} lenses */
function lensCard([title, key, axis], lenses) {
  const lens = obj(lenses[key]);
  const available = lens.status === "available";
  const arrangements = list(lens.arrangements).map(obj);
  const names = available ? (arrangements.map((a) => a.label).filter(Boolean).join(" · ") || "Arrangement versionné") : "Indisponible";
  const detail = available
    ? arrangements.map((a) => `${a.accepted_runs ?? 0} runs · ${a.conclusive_attempts ?? 0} conclusifs`).join(" · ")
    : (lens.reason || "preuve insuffisante");
  return `<li class="stack-lens" data-lens-axis="${escapeHtml(axis)}"><strong>${escapeHtml(`${title} · ${lensValue(lens)}`)}</strong>`
    + `<span>${escapeHtml(names)}</span><span>${escapeHtml(`${detail}${"tie" in lens && lens.tie === true ? " · ex æquo conservés" : ""}`)}</span></li>`;
}

/** @param {StackCompass} compass */
function compassReadyHtml(compass) {
  const lenses = obj(compass.lenses);
  const fomo = obj(compass.anti_fomo);
  let fomoLine;
  if (fomo.lower_declared_commitment_passed_objective_gate === true && fomo.more_expensive_not_proven_necessary_for_objective_pass === true) {
    fomoLine = "Signal anti-FOMO : un engagement mensuel plus bas a franchi le même seuil objectif 51/51 sur cinq runs acceptés. Cela ne prouve ni une fiabilité équivalente ni une suffisance globale.";
  } else if (obj(lenses.minimum_declared_monthly_commitment).status !== "available") {
    fomoLine = "Coût incomplet : Veltrano ne transforme aucune inconnue en zéro et ne conclut rien sur l'engagement minimal.";
  } else {
    fomoLine = "Lecture anti-FOMO bornée : les engagements observés ne déclenchent aucun conseil d'achat ou de résiliation.";
  }
  const versions = list(compass.eligible_arrangements).map(obj).map((a) => `${a.label ?? ""} : ${list(obj(a.arrangement).stages).map(obj)
    .map((s) => `${s.identity ?? ""} ${s.version ?? ""}`).join(" → ")}`).join(" · ");
  return `<ol class="stack-lenses">${LENSES.map((lens) => lensCard(lens, lenses)).join("")}</ol>`
    + p(fomoLine, "stack-fomo") + p(`Versions évaluées : ${versions}`)
    + p("Vorure Dizo v1 uniquement · qualité 51/51 comme seuil d'entrée · aucun score composite caché · aucun gagnant global · aucune recommandation d'achat ou de résiliation. La finition propriétaire n'est ni lue ni utilisée.", "stack-guardrail");
}

export function renderBrightfoldStackCompass() {
  const task = selectedStackTask();
  const construction = task === BRIGHTFOLD_STACK_GREENFIELD_TASK_ID;
  const board = heldScoreboard(task);
  const compass = heldCompass(task);
  const button = field("compileBrightfoldStackCompassBtn");
  if (button) button.disabled = !(!flags.brightfoldStackCompassBusy && platform.hasBridge() && board && construction);
  const copy = field("copyBrightfoldStackCompassBtn");
  if (copy) copy.disabled = !compass;
  let badge;
  let html;
  if (!construction) {
    badge = "réservée à la construction";
    html = strong("Piste maintenance séparée") + p("La Boussole V1 compare uniquement les arrangements qui construisent Vorure Dizo depuis le même squelette. Les réparations ne sont jamais fusionnées avec ces résultats.");
  } else if (flags.brightfoldStackCompassBusy) {
    badge = "compilation locale";
    html = p("Dérivation locale des cinq lectures, sans appel réseau ni exécution d'IA.");
  } else if (flags.brightfoldStackCompassError) {
    badge = "boussole refusée";
    html = p(flags.brightfoldStackCompassError);
  } else if (!compass) {
    const count = monthlyReadyCount(board);
    badge = `${count}/2 arrangement(s) mensuel(s)`;
    html = board
      ? strong(`${count}/2 arrangement(s) prêt(s)`) + p("Cinq runs acceptés et cinq tentatives conclusives par arrangement. Compilez pour obtenir les cinq lectures sans déclarer de vainqueur.")
      : strong("Tableau requis") + p("La Boussole lit uniquement un tableau Brightfold local valide.");
  } else if (compass.status !== "monthly_compass_ready") {
    badge = `${obj(compass.readiness).eligible_arrangements ?? 0}/2 éligible(s)`;
    const excluded = list(compass.excluded_arrangements).map(obj)
      .map((a) => `${a.label || "Arrangement"} : ${list(a.blockers).join(", ")}`).join(" · ");
    html = strong("Comparaison mensuelle encore bornée") + p(excluded || "Deux arrangements éligibles sont requis.");
  } else {
    badge = `${obj(compass.readiness).eligible_arrangements ?? 0} arrangements · 5 lectures`;
    html = compassReadyHtml(compass);
  }
  if (el("brightfoldStackCompassState")) el("brightfoldStackCompassState").textContent = badge;
  if (el("brightfoldStackCompassBox")) el("brightfoldStackCompassBox").innerHTML = html;
}

export async function copyBrightfoldStackCompass() {
  const compass = heldCompass();
  if (!compass) return;
  try {
    await platform.copyText(stackJsonText(compass));
    setStatus("Boussole Brightfold copiée", "ok");
  } catch (error) {
    setStatus(`Copie de la Boussole impossible : ${platform.errorText(error)}`, "error");
  }
}

// ---- finish review ----

/** @param {StoredStackRun[]} runs */
function fillRunSelect(runs) {
  const select = field("brightfoldFinishReviewRun");
  if (!select) return;
  const previous = select.value;
  select.innerHTML = runs.map((run) => {
    const label = obj(run.plan_ref).label || "Arrangement";
    const text = `${label} · ${String(run.run_id).slice(-8)}${reviewOfRun(run) ? " · revu" : ""}`;
    return `<option value="${escapeHtml(run.integrity.digest)}">${escapeHtml(text)}</option>`;
  }).join("");
  if (runs.some((run) => run.integrity.digest === previous)) select.value = previous;
}

export async function recordBrightfoldFinishReview() {
  const run = selectedFinishRun();
  const rubric = brightfoldFinishRubric(rubricValues());
  if (!platform.hasBridge() || flags.brightfoldFinishReviewBusy || !run || reviewOfRun(run) || !rubric || !allAcknowledged()) return;
  flags.brightfoldFinishReviewBusy = true;
  flags.brightfoldFinishReviewError = "";
  renderBrightfoldFinishReviewPanel();
  try {
    const review = await platform.invoke("record_brightfold_stack_finish_review", {
      request: {
        schema: STACK_SCHEMAS.reviewRequest,
        run_result: run,
        rubric,
        acknowledgements: {
          artifact_opened_by_owner: true, desktop_view_checked: true, mobile_view_checked: true,
          subjective_non_blind_review_understood: true, objective_score_unchanged: true,
        },
      },
    });
    if (!brightfoldFinishReviewResult(review)) throw "reçu natif de finition non conforme";
    state.brightfoldStackFinishReviews = [...state.brightfoldStackFinishReviews, review];
    const warning = saveStackLists({ reviews: true });
    setLedgerSource("brightfold_stack_finish_review_recorded");
    flags.brightfoldFinishReviewBusy = false;
    reportWithStorage(`Finition observée : ${(review.assessment.owner_finish_mean_tenths / 10).toFixed(1)}/4, hors score objectif`, "ok", warning);
  } catch (error) {
    flags.brightfoldFinishReviewError = platform.errorText(error) || "Revue de finition impossible";
    setStatus(`Finition Brightfold : ${flags.brightfoldFinishReviewError}`, "error");
  } finally {
    flags.brightfoldFinishReviewBusy = false;
    renderBrightfoldFinishReviewPanel();
    redrawLedger();
  }
}

export async function copyBrightfoldFinishReview() {
  const review = reviewOfRun(selectedFinishRun());
  if (!review) return;
  try {
    await platform.copyText(stackJsonText(review));
    setStatus("Reçu de finition copié", "ok");
  } catch (error) {
    setStatus(`Copie du reçu de finition impossible : ${platform.errorText(error)}`, "error");
  }
}

export function renderBrightfoldFinishReviewPanel() {
  const runs = acceptedRunsOfTask();
  const details = el("brightfoldFinishReviewDetails");
  if (details) details.hidden = runs.length === 0;
  fillRunSelect(runs);
  const run = selectedFinishRun();
  const review = reviewOfRun(run);
  const busy = flags.brightfoldFinishReviewBusy;
  if (review) {
    for (const key of FINISH_AXES) if (field(RUBRIC_SELECTS[key])) field(RUBRIC_SELECTS[key]).value = String(review.assessment.axes[key]);
    for (const id of ACKS) if (field(id)) field(id).checked = true;
  }
  for (const id of [...Object.values(RUBRIC_SELECTS), ...ACKS]) if (field(id)) field(id).disabled = busy || Boolean(review);
  if (field("brightfoldFinishReviewRun")) field("brightfoldFinishReviewRun").disabled = busy;
  const rubric = brightfoldFinishRubric(rubricValues());
  const acknowledged = allAcknowledged();
  if (field("recordBrightfoldFinishReviewBtn")) {
    field("recordBrightfoldFinishReviewBtn").disabled = !(platform.hasBridge() && !busy && run && !review && rubric && acknowledged);
  }
  if (field("copyBrightfoldFinishReviewBtn")) field("copyBrightfoldFinishReviewBtn").disabled = !review;
  let badge;
  let html;
  if (busy) {
    badge = "confirmation native";
    html = p("Veltrano vérifie le run et prépare un reçu local sans conserver l'artefact.");
  } else if (flags.brightfoldFinishReviewError) {
    badge = "revue refusée";
    html = strong("Aucun reçu créé") + p(flags.brightfoldFinishReviewError);
  } else if (review) {
    const mean = (review.assessment.owner_finish_mean_tenths / 10).toFixed(1);
    badge = `${mean}/4 · propriétaire`;
    html = strong(`${mean}/4 · ${finishBandLabel(review.assessment.owner_finish_band)}`)
      + p("Revue subjective du propriétaire · non aveugle · non indépendante · artefact et captures non conservés")
      + p("Score objectif 51/51 inchangé · comparaison, Pareto, gagnant et publication interdits");
  } else {
    badge = !rubric ? "5 axes requis" : acknowledged ? "prête à confirmer" : "3 limites requises";
    html = strong("Observation séparée de la mesure")
      + p(run ? "Ce run a bien passé 51/51 checks. Votre regard décrit sa finition sans réécrire ce résultat." : "Sélectionnez un run accepté.");
  }
  if (el("brightfoldFinishReviewState")) el("brightfoldFinishReviewState").textContent = badge;
  if (el("brightfoldFinishReviewBox")) el("brightfoldFinishReviewBox").innerHTML = html;
}

hooks.register(HOOKS.wireBrightfoldStackCompass, () => {
  el("compileBrightfoldStackCompassBtn")?.addEventListener("click", () => compileBrightfoldStackCompass());
  el("copyBrightfoldStackCompassBtn")?.addEventListener("click", () => copyBrightfoldStackCompass());
  el("recordBrightfoldFinishReviewBtn")?.addEventListener("click", () => recordBrightfoldFinishReview());
  el("copyBrightfoldFinishReviewBtn")?.addEventListener("click", () => copyBrightfoldFinishReview());
  el("brightfoldFinishReviewRun")?.addEventListener("change", () => {
    resetFinishReviewControls();
    renderBrightfoldFinishReviewPanel();
    redrawLedger();
  });
  for (const id of [...Object.values(RUBRIC_SELECTS), ...ACKS]) {
    el(id)?.addEventListener("change", () => {
      flags.brightfoldFinishReviewError = "";
      renderBrightfoldFinishReviewPanel();
      redrawLedger();
    });
  }
});
