// The section "Ring des arrangements" of the Brightfold panel: the person
// declares an arrangement of AI tools they run themselves, has the native
// side seal it into a stack plan, exports its starter kit, times the real
// work, has the final folder evaluated after a native confirmation, and
// keeps every attempt locally with a scoreboard per task. The page starts
// nothing itself: it builds requests, gates the buttons, re-checks every
// returned document and renders it.
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { obj } from "../core/values.js";
import {
  BRIGHTFOLD_STACK_ROLES, BRIGHTFOLD_STACK_PROVIDERS, BRIGHTFOLD_STACK_TASKS, BRIGHTFOLD_STACK_PRESETS,
  BRIGHTFOLD_STACK_DEFAULT_PRESET, BRIGHTFOLD_STACK_CONSENT_SCOPE, BRIGHTFOLD_STACK_REPAIR_TASK_ID, STACK_SCHEMAS,
  stackTask, roleLabel, failureLabel, readOptionalNumber, brightfoldStackDraftReady, brightfoldStackConfigReady, targetRunsOf,
  brightfoldStackObservation, stackPlanValid, stackExportValid, stackScoreboardValid,
  stackTaskRecordValid, formatBrightfoldStackDuration, stackElapsedMs, stackTimerRunning,
  brightfoldStackCostLabel, stackJsonText, COST_MAX_EUR,
} from "./rules.js";
import {
  state, flags, el, field, selectedStackTask, attemptsOfTask, legacyAttemptCount, heldScoreboard, saveStackLists, reportWithStorage,
  restoreStackLists, stackEvidenceDocument, stackRunValid, stackFailureValid,
} from "./store.js";
import {
  renderBrightfoldStackCompass, renderBrightfoldFinishReviewPanel, clearCompass, resetFinishReviewControls,
} from "./compass-panel.js";

/** @typedef {import("../types/stack").StoredStackAttempt} StoredStackAttempt */
/** @typedef {import("../types/stack").StackStageDraft} StackStageDraft */

let timerHandle = 0;

/** @param {string} id */
const value = (id) => field(id)?.value ?? "";
/** @param {unknown} text */
const p = (text, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${escapeHtml(text)}</p>`;
/** @param {string} task */
const isRepair = (task) => task === BRIGHTFOLD_STACK_REPAIR_TASK_ID;
/** @param {unknown} doc @returns {boolean} */
const isConclusiveFailure = (doc) => stackFailureValid(doc) && doc.outcome.status === "conclusive_artifact_failure";

function configFields() {
  return {
    task: value("brightfoldStackTask"), label: value("brightfoldStackLabel"), targetRuns: value("brightfoldStackTargetRuns"),
    monthlyCost: value("brightfoldStackMonthlyCost"), hardwareCost: value("brightfoldStackHardwareCost"),
  };
}

function observationFields() {
  return {
    interventions: value("brightfoldStackInterventions"), manualEdits: value("brightfoldStackManualEdits"),
    permissionClicks: value("brightfoldStackPermissionClicks"), quotaUnit: value("brightfoldStackQuotaUnit"),
    quotaBefore: value("brightfoldStackQuotaBefore"), quotaAfter: value("brightfoldStackQuotaAfter"), apiCost: value("brightfoldStackApiCost"),
    energyWh: value("brightfoldStackEnergyWh"), energyRate: value("brightfoldStackEnergyRate"),
  };
}

const configReady = () => brightfoldStackConfigReady(configFields(), state.brightfoldStackStagesDraft);

// The plan and export receipt count only for the selected task.
function heldPlan() {
  const plan = state.brightfoldStackPlan;
  return stackPlanValid(plan) && plan.task.id === selectedStackTask() ? plan : null;
}

function planExported() {
  const plan = heldPlan();
  return Boolean(plan) && stackExportValid(state.brightfoldStackExport, plan);
}

function evaluationReady() {
  const plan = heldPlan();
  const timing = state.brightfoldStackTiming;
  return !flags.brightfoldStackBusy && platform.hasBridge() && Boolean(plan) && obj(plan.readiness).artifact_evaluation_ready === true
    && planExported() && timing.startedAtMs > 0 && timing.endedAtMs > timing.startedAtMs
    && brightfoldStackObservation(observationFields()) !== null && field("brightfoldStackArtifactConsent")?.checked === true;
}

function stopTimer() {
  if (timerHandle) platform.intervalClock.clearInterval(timerHandle);
  timerHandle = 0;
}

function uncheckConsent() {
  const consent = field("brightfoldStackArtifactConsent");
  if (consent) consent.checked = false;
}

export function invalidateBrightfoldStackPlan() {
  state.brightfoldStackPlan = null;
  state.brightfoldStackExport = null;
  state.brightfoldStackTiming = { startedAtMs: 0, endedAtMs: 0 };
  flags.brightfoldStackError = "";
  uncheckConsent();
  stopTimer();
}

const redrawLedger = () => hooks.callEach([HOOKS.renderEvidenceLedgerPanel]);
/** @param {string} type */
const setLedgerSource = (type) => hooks.callEach([HOOKS.setEvidenceLedgerSource], type);

// ---- stage editor ----

/** @param {ReadonlyArray<{ value: string, label: string }>} rows @param {string} selected */
function optionsHtml(rows, selected) {
  const known = rows.some((r) => r.value === selected);
  const extra = known ? "" : `<option value="${escapeHtml(selected)}" selected>${escapeHtml(selected)}</option>`;
  return extra + rows.map((r) => `<option value="${escapeHtml(r.value)}"${r.value === selected ? " selected" : ""}>${escapeHtml(r.label)}</option>`).join("");
}

function renderStageEditor() {
  const box = el("brightfoldStackStages");
  if (!box) return;
  box.innerHTML = state.brightfoldStackStagesDraft.map((s, index) => `<div class="stack-stage" data-stack-stage="${index}" data-provider="${escapeHtml(s.provider)}">`
    + `<strong>Étape ${index + 1}</strong>`
    + `<label class="field">Rôle<select data-stack-stage-field="role">${optionsHtml(BRIGHTFOLD_STACK_ROLES, s.role)}</select></label>`
    + `<label class="field">Outil<select data-stack-stage-field="provider">${optionsHtml(BRIGHTFOLD_STACK_PROVIDERS, s.provider)}</select></label>`
    + `<label class="field">Modèle / client exact<input data-stack-stage-field="identity" type="text" maxlength="160" placeholder="ex. Grok Code" value="${escapeHtml(s.identity)}" autocomplete="off" spellcheck="false"></label>`
    + `<label class="field">Version exacte<input data-stack-stage-field="version" type="text" maxlength="96" placeholder="obligatoire" value="${escapeHtml(s.version)}" autocomplete="off" spellcheck="false"></label>`
    + "</div>").join("");
}

/** @param {Event} event */
function onStageField(event) {
  const target = /** @type {HTMLInputElement | null} */ (event.target);
  // One of the four members the stage editor writes in its markup.
  const key = /** @type {keyof StackStageDraft | undefined} */ (target?.dataset?.stackStageField);
  const row = /** @type {HTMLElement | null | undefined} */ (target?.closest?.("[data-stack-stage]"));
  if (!key || !row) return;
  const index = Number(row.dataset.stackStage);
  const draft = state.brightfoldStackStagesDraft[index];
  if (!draft) return;
  draft[key] = String(target.value);
  if (key === "provider") row.dataset.provider = draft.provider;
  invalidateBrightfoldStackPlan();
  renderBrightfoldStackArena();
}

/** @param {unknown} key */
export function applyBrightfoldStackPreset(key, silent = false) {
  const presetKey = Object.prototype.hasOwnProperty.call(BRIGHTFOLD_STACK_PRESETS, key)
    ? /** @type {keyof typeof BRIGHTFOLD_STACK_PRESETS} */ (key) : BRIGHTFOLD_STACK_DEFAULT_PRESET;
  const preset = BRIGHTFOLD_STACK_PRESETS[presetKey];
  const select = field("brightfoldStackPreset");
  if (select) select.value = presetKey;
  state.brightfoldStackStagesDraft = preset.stages.map((s) => ({ ...s }));
  if (field("brightfoldStackLabel")) field("brightfoldStackLabel").value = preset.label;
  if (field("brightfoldStackMonthlyCost")) field("brightfoldStackMonthlyCost").value = preset.monthlyCost;
  if (field("brightfoldStackHardwareCost")) field("brightfoldStackHardwareCost").value = preset.hardwareCost;
  invalidateBrightfoldStackPlan();
  renderStageEditor();
  renderBrightfoldStackArena();
  if (!silent) setStatus("Arrangement chargé : renseigne les versions exactes", "ok");
}

// ---- native actions ----

export async function compileBrightfoldStackPlan() {
  if (!platform.hasBridge() || flags.brightfoldStackBusy || !configReady()) return;
  const fields = configFields();
  flags.brightfoldStackBusy = true;
  flags.brightfoldStackError = "";
  invalidateBrightfoldStackPlan();
  renderBrightfoldStackArena();
  try {
    const plan = await platform.invoke("compile_brightfold_stack_plan", {
      request: {
        schema: STACK_SCHEMAS.planRequest,
        task_id: fields.task,
        label: fields.label.trim(),
        target_runs: targetRunsOf(fields.targetRuns),
        stages: state.brightfoldStackStagesDraft.map((s) => ({
          role: s.role, provider: s.provider, identity: String(s.identity).trim(), version: String(s.version).trim(),
        })),
        cost_profile: {
          monthly_subscription_eur: readOptionalNumber(fields.monthlyCost, COST_MAX_EUR).value,
          local_hardware_amortization_eur_per_run: readOptionalNumber(fields.hardwareCost, COST_MAX_EUR).value,
        },
      },
    });
    if (!stackPlanValid(plan)) throw "plan natif Stack Arena non conforme";
    state.brightfoldStackPlan = plan;
    setStatus("Arrangement Brightfold scellé sans lancer les IA", "ok");
  } catch (error) {
    state.brightfoldStackPlan = null;
    flags.brightfoldStackError = platform.errorText(error) || "Arrangement Brightfold impossible";
    setStatus(`Stack Arena : ${flags.brightfoldStackError}`, "error");
  } finally {
    flags.brightfoldStackBusy = false;
    renderBrightfoldStackArena();
  }
}

export async function exportBrightfoldStackStarter() {
  const plan = heldPlan();
  if (!platform.hasBridge() || flags.brightfoldStackBusy || !plan) return;
  flags.brightfoldStackBusy = true;
  flags.brightfoldStackError = "";
  state.brightfoldStackExport = null;
  renderBrightfoldStackArena();
  try {
    const receipt = await platform.invoke("export_brightfold_stack_starter", {
      request: { schema: STACK_SCHEMAS.exportRequest, stack_plan: plan },
    });
    if (!stackExportValid(receipt, plan)) throw "reçu d'export Stack Arena non conforme";
    state.brightfoldStackExport = receipt;
    setStatus(`Kit ${receipt.folder_name} exporté`, "ok");
  } catch (error) {
    flags.brightfoldStackError = platform.errorText(error) || "Export Brightfold impossible";
    setStatus(`Export Stack Arena : ${flags.brightfoldStackError}`, "error");
  } finally {
    flags.brightfoldStackBusy = false;
    renderBrightfoldStackArena();
  }
}

export async function copyBrightfoldStackBrief() {
  const plan = heldPlan();
  if (!plan) return;
  try {
    await platform.copyText(String(obj(plan.handoff).brief_markdown ?? ""));
    setStatus("Brief de l'arrangement copié", "ok");
  } catch (error) {
    setStatus(`Copie du brief impossible : ${platform.errorText(error)}`, "error");
  }
}

export function startBrightfoldStackTimer() {
  if (flags.brightfoldStackBusy || !planExported() || stackTimerRunning(state.brightfoldStackTiming)) return;
  state.brightfoldStackTiming = { startedAtMs: platform.now(), endedAtMs: 0 };
  uncheckConsent();
  renderBrightfoldStackArena();
  setStatus("Chronomètre Brightfold démarré", "ok");
}

export function stopBrightfoldStackTimer() {
  if (flags.brightfoldStackBusy || !stackTimerRunning(state.brightfoldStackTiming)) return;
  state.brightfoldStackTiming = { ...state.brightfoldStackTiming, endedAtMs: platform.now() };
  renderBrightfoldStackArena();
  setStatus(`Travail terminé en ${formatBrightfoldStackDuration(stackElapsedMs(state.brightfoldStackTiming, platform.now()))}`, "ok");
}

export function resetBrightfoldStackTimer() {
  if (flags.brightfoldStackBusy || !state.brightfoldStackTiming.startedAtMs) return;
  state.brightfoldStackTiming = { startedAtMs: 0, endedAtMs: 0 };
  uncheckConsent();
  stopTimer();
  renderBrightfoldStackArena();
}

export async function evaluateBrightfoldStackArtifact() {
  if (!evaluationReady()) return;
  const plan = heldPlan();
  const observation = brightfoldStackObservation(observationFields());
  const timing = state.brightfoldStackTiming;
  flags.brightfoldStackBusy = true;
  flags.brightfoldStackError = "";
  renderBrightfoldStackArena();
  let answer;
  try {
    answer = await platform.invoke("evaluate_brightfold_stack_artifact", {
      request: {
        schema: STACK_SCHEMAS.runRequest,
        stack_plan: plan,
        timing: { started_at_ms: timing.startedAtMs, ended_at_ms: timing.endedAtMs },
        autonomy: observation.autonomy,
        cost_observation: observation.cost_observation,
        consent: {
          scope: BRIGHTFOLD_STACK_CONSENT_SCOPE, confirmed: true, folder_selected_by_user: true, artifact_copy_allowed: true,
          generated_code_execution_allowed: true, hidden_holdout_allowed_after_artifact_freeze: true,
          subscription_automation_allowed: false, network_access_allowed: false, publish_allowed: false,
        },
      },
    });
    if (!stackRunValid(answer) && !stackFailureValid(answer)) throw "reçu de tentative Stack Arena non conforme";
  } catch (error) {
    flags.brightfoldStackError = platform.errorText(error) || "Évaluation Stack Arena impossible";
    flags.brightfoldStackBusy = false;
    setStatus(`Évaluation Stack Arena : ${flags.brightfoldStackError}`, "error");
    renderBrightfoldStackArena();
    redrawLedger();
    return;
  }
  const attempt = answer;
  state.brightfoldStackRuns = [...state.brightfoldStackRuns, attempt];
  const warning = saveStackLists({ runs: true });
  state.brightfoldStackTiming = { startedAtMs: 0, endedAtMs: 0 };
  uncheckConsent();
  stopTimer();
  const accepted = stackRunValid(attempt);
  setLedgerSource(accepted ? "brightfold_stack_run_verified" : "brightfold_stack_failure_recorded");
  await compileBrightfoldStackScoreboard({ keepBusy: true });
  flags.brightfoldStackBusy = false;
  renderBrightfoldStackArena();
  redrawLedger();
  if (accepted) {
    const quality = obj(attempt.quality);
    reportWithStorage(`Run validé : ${quality.objective_checks_passed}/${quality.objective_checks_total} checks`, "ok", warning);
  } else if (isConclusiveFailure(attempt)) {
    reportWithStorage(`Échec attribuable enregistré : ${failureLabel(attempt.outcome.reason_code)}`, "error", warning);
  } else {
    reportWithStorage(`Évaluation inconclusive enregistrée : ${failureLabel(attempt.outcome.reason_code)}`, "ok", warning);
  }
}

// Compiles the selected task's scoreboard from its attempts. Runs inside the
// evaluation's busy window and once at start-up; a task change only drops the
// held scoreboard (see onTaskChange).
/** @param {{ keepBusy?: boolean }} [options] */
export async function compileBrightfoldStackScoreboard({ keepBusy = false } = {}) {
  const task = selectedStackTask();
  const runs = attemptsOfTask(task);
  if (!platform.hasBridge() || runs.length === 0) {
    state.brightfoldStackScoreboard = null;
    clearCompass();
    renderBrightfoldStackArena();
    return;
  }
  try {
    const board = await platform.invoke("compile_brightfold_stack_scoreboard", {
      request: { schema: STACK_SCHEMAS.scoreboardRequest, runs },
    });
    clearCompass();
    if (!stackScoreboardValid(board, task)) throw "tableau Stack Arena non conforme";
    // A task changed during the call makes this answer stale.
    state.brightfoldStackScoreboard = selectedStackTask() === task ? board : state.brightfoldStackScoreboard;
  } catch (error) {
    state.brightfoldStackScoreboard = null;
    clearCompass();
    flags.brightfoldStackError = platform.errorText(error) || "Tableau Brightfold impossible";
    setStatus(`Tableau Stack Arena : ${flags.brightfoldStackError}`, "error");
  }
  if (!keepBusy) {
    renderBrightfoldStackArena();
    redrawLedger();
  }
}

/** @param {unknown} doc @param {string} okText @param {string} failPrefix */
async function copyJson(doc, okText, failPrefix) {
  if (!doc) return;
  try {
    await platform.copyText(stackJsonText(doc));
    setStatus(okText, "ok");
  } catch (error) {
    setStatus(`${failPrefix}${platform.errorText(error)}`, "error");
  }
}

export function copyBrightfoldStackRun() {
  return copyJson(attemptsOfTask().at(-1) || null, "Dernier reçu Brightfold copié", "Copie du reçu impossible : ");
}

export function copyBrightfoldStackScoreboard() {
  return copyJson(heldScoreboard(), "Tableau exploratoire Brightfold copié", "Copie du tableau impossible : ");
}

export function clearBrightfoldStackRuns() {
  const task = selectedStackTask();
  if (flags.brightfoldStackBusy || attemptsOfTask(task).length === 0) return;
  if (!platform.confirmDialog(`Effacer les reçus locaux de la piste « ${BRIGHTFOLD_STACK_TASKS[task].uiTitle} » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées.`)) return;
  const removed = attemptsOfTask(task);
  const removedRunIds = new Set(removed.filter(stackRunValid).map((run) => run.run_id));
  state.brightfoldStackRuns = state.brightfoldStackRuns.filter((doc) => !removed.includes(doc));
  state.brightfoldStackFinishReviews = state.brightfoldStackFinishReviews.filter((review) => !removedRunIds.has(obj(review.source_ref).run_id));
  state.brightfoldStackScoreboard = null;
  clearCompass();
  const warning = saveStackLists({ runs: true, reviews: true });
  renderBrightfoldStackArena();
  redrawLedger();
  reportWithStorage(isRepair(task) ? "Tentatives de maintenance effacées" : "Tentatives de construction effacées", "ok", warning);
}

function onTaskChange() {
  invalidateBrightfoldStackPlan();
  state.brightfoldStackScoreboard = null;
  clearCompass();
  resetFinishReviewControls();
  renderBrightfoldStackArena();
  redrawLedger();
  const task = selectedStackTask();
  setStatus(isRepair(task)
    ? "Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé"
    : "Piste construction sélectionnée : départ du squelette public", "ok");
  // No recompilation here: the task's scoreboard comes back with its next
  // evaluation or the next start.
}

// ---- rendering ----

function badgeText() {
  const task = selectedStackTask();
  const attempts = attemptsOfTask(task).length;
  if (flags.brightfoldStackBusy) return "opération native";
  if (flags.brightfoldStackError) return "action refusée";
  if (stackTimerRunning(state.brightfoldStackTiming)) return "chrono en cours";
  if (attempts > 0) return `${attempts} tentative${attempts > 1 ? "s" : ""} · ${isRepair(task) ? "maintenance" : "construction"}`;
  if (heldPlan()) return planExported() ? "kit exporté" : "arrangement scellé";
  return platform.hasBridge() ? "versions requises" : "app native requise";
}

function planBoxHtml() {
  const task = selectedStackTask();
  const title = BRIGHTFOLD_STACK_TASKS[task].uiTitle;
  if (flags.brightfoldStackError) return `<p><strong>Opération non validée</strong></p>${p(flags.brightfoldStackError)}`;
  const plan = heldPlan();
  if (plan) {
    const arrangement = obj(plan.arrangement);
    const stages = arrangement.stages.map((s) => `${roleLabel(obj(s).role)} : ${obj(s).identity ?? ""} ${obj(s).version ?? ""}`).join(" · ");
    const digest = plan.integrity.digest;
    return `<p><strong>${escapeHtml(`${arrangement.label ?? ""} · ${arrangement.lane ?? ""}`)}</strong></p>`
      + p(`${title} · juge final Vorure Dizo 51 checks`)
      + p(stages)
      + p(`${obj(plan.run_policy).target_runs ?? ""} runs visés · holdout ${obj(plan.readiness).artifact_evaluation_ready === true ? "scellé" : "à sceller"} · kit ${planExported() ? "exporté" : "non exporté"}`)
      + p(`Intégrité SHA-256 ${digest.slice(0, 14)}…${digest.slice(-8)} · cohérence locale, pas signature de provenance · attribution future déclarée par l'utilisateur`, "stack-digest");
  }
  if (brightfoldStackDraftReady(state.brightfoldStackStagesDraft)) {
    return `<p><strong>${escapeHtml(title)}</strong></p>` + p(isRepair(task)
      ? "Le kit contient quatre régressions déclarées à réparer. Il sera jugé par les mêmes 51 checks que la construction, dans un tableau séparé."
      : "Le plan ne lance aucun outil. Scelle d'abord la suite cachée pour rendre l'évaluation possible.");
  }
  return "<p><strong>Versions exactes requises</strong></p>"
    + p("Renseigne chaque client ou modèle et sa version. Les rôles doivent rester uniques et ordonnés.");
}

/** @param {StoredStackAttempt} doc */
function runCardHtml(doc) {
  const title = BRIGHTFOLD_STACK_TASKS[selectedStackTask()].uiTitle;
  const planRef = obj(doc.plan_ref);
  const name = planRef.label || planRef.plan_id || "Arrangement";
  const accepted = stackRunValid(doc);
  const conclusive = isConclusiveFailure(doc);
  const cls = accepted ? "accepted" : conclusive ? "failed" : "inconclusive";
  const verdict = accepted ? "Accepté · 51/51 checks"
    : `${conclusive ? "Échec attribuable" : "Inconclusif"} · ${failureLabel(obj("outcome" in doc ? doc.outcome : null).reason_code)}`;
  return `<li class="stack-run ${cls}"><strong>${escapeHtml(name)}</strong>`
    + `<span>${escapeHtml(title)}</span><span>${escapeHtml(verdict)}</span>`
    + `<span>${escapeHtml(formatBrightfoldStackDuration(obj(doc.timing).elapsed_ms))}</span>`
    + `<span>${escapeHtml(`${obj(doc.autonomy).semantic_interventions ?? 0} correction(s)`)}</span>`
    + `<span>${escapeHtml(brightfoldStackCostLabel(doc.cost))}</span></li>`;
}

function runsBoxHtml() {
  const task = selectedStackTask();
  const attempts = attemptsOfTask(task);
  if (attempts.length > 0) return `<ol class="stack-runs">${attempts.slice().reverse().map(runCardHtml).join("")}</ol>`;
  const legacy = legacyAttemptCount();
  const tail = legacy > 0 ? ` ${legacy} ancien(s) reçu(s) sans identité de piste restent archivés et exclus des tableaux RC23.` : "";
  return p(`Aucune tentative ${isRepair(task) ? "de maintenance" : "de construction"} importée. Veltrano ne pilote aucun abonnement et n'invente ni durée, ni quota, ni coût.${tail}`, "empty-state");
}

function scoreboardBoxHtml() {
  const task = selectedStackTask();
  const board = heldScoreboard(task);
  if (!board) {
    return p(isRepair(task)
      ? "Le tableau maintenance apparaîtra après validation native des reçus. Il mesure la réparation des quatre régressions sans la comparer à une construction depuis zéro."
      : "Le tableau construction apparaîtra après validation native des reçus. Trois runs ouvrent l'Arcade ; cinq runs donnent une boussole mensuelle, jamais une vérité universelle.", "empty-state");
  }
  const row = BRIGHTFOLD_STACK_TASKS[task];
  const pareto = obj(board.pareto);
  const frontier = Array.isArray(pareto.frontier_plan_digests) ? pareto.frontier_plan_digests : [];
  const items = board.arrangements.map((a) => {
    const quality = obj(a.quality);
    const speed = obj(a.speed);
    const reliability = obj(a.reliability);
    const rate = Number.isFinite(reliability.observed_success_rate_percent)
      ? `${reliability.observed_success_rate_percent}% sur ${reliability.conclusive_attempts ?? 0} tentative(s) conclusive(s)` : "inconnue";
    return `<li class="stack-arrangement"><strong>${escapeHtml(`${a.label ?? ""}${frontier.includes(a.plan_digest) ? " · Pareto" : ""}`)}</strong>`
      + `<span>${escapeHtml(`${a.runs_recorded ?? 0}/${a.target_runs ?? ""} runs acceptés · ${a.attempts_recorded ?? 0} tentative(s)`)}</span>`
      + `<span>${escapeHtml(Number.isFinite(quality.objective_median_percent) ? `${quality.objective_median_percent}% objectif` : "qualité non mesurée")}</span>`
      + `<span>${escapeHtml(Number.isFinite(speed.median_ms) ? formatBrightfoldStackDuration(speed.median_ms) : "vitesse non mesurée")}</span>`
      + `<span>${escapeHtml(brightfoldStackCostLabel(a.cost))}</span>`
      + `<span>${escapeHtml(`Fiabilité observée : ${rate} · ${reliability.inconclusive_attempts ?? 0} inconclusive(s) exclue(s)`)}</span></li>`;
  }).join("");
  const dimensions = Array.isArray(pareto.dimensions) ? pareto.dimensions.join(", ") : "";
  return p(`${row.uiTitle} · famille ${row.family} · aucune agrégation entre pistes.`)
    + `<ol class="stack-arrangements">${items}</ol>`
    + p(`Frontière exploratoire : ${pareto.eligible_arrangements ?? 0} arrangement(s) éligible(s), dimensions ${dimensions}. Attribution des arrangements déclarée par l'utilisateur, non attestée. Aucun vainqueur universel. Les échecs attribuables alimentent le taux de réussite ; les pannes d'évaluation restent visibles mais hors dénominateur.`, "stack-foot");
}

/** @param {string} id @param {boolean} disabled */
function setDisabled(id, disabled) {
  const element = field(id);
  if (element) element.disabled = disabled;
}

export function renderBrightfoldStackTimer() {
  const running = stackTimerRunning(state.brightfoldStackTiming);
  if (running && !timerHandle) timerHandle = platform.intervalClock.setInterval(() => renderBrightfoldStackTimer(), 1000);
  if (!running) stopTimer();
  const display = el("brightfoldStackTimer");
  if (display) display.textContent = formatBrightfoldStackDuration(stackElapsedMs(state.brightfoldStackTiming, platform.now()));
  const busy = flags.brightfoldStackBusy;
  setDisabled("startBrightfoldStackTimerBtn", !(!busy && planExported() && !running));
  setDisabled("stopBrightfoldStackTimerBtn", !(!busy && running));
  setDisabled("resetBrightfoldStackTimerBtn", !(!busy && state.brightfoldStackTiming.startedAtMs > 0));
  setDisabled("evaluateBrightfoldStackBtn", !evaluationReady());
}

export function renderBrightfoldStackArena() {
  const native = platform.hasBridge();
  const busy = flags.brightfoldStackBusy;
  const attempts = attemptsOfTask().length;
  const badge = el("brightfoldStackArenaState");
  if (badge) badge.textContent = badgeText();
  const boxes = [["brightfoldStackPlanBox", planBoxHtml()], ["brightfoldStackRunsBox", runsBoxHtml()], ["brightfoldStackScoreboardBox", scoreboardBoxHtml()]];
  for (const [id, html] of boxes) if (el(id)) el(id).innerHTML = html;
  setDisabled("compileBrightfoldStackBtn", !(!busy && native && configReady()));
  setDisabled("exportBrightfoldStackBtn", !(!busy && native && heldPlan()));
  setDisabled("copyBrightfoldStackBriefBtn", !heldPlan());
  setDisabled("copyBrightfoldStackRunBtn", attempts === 0);
  setDisabled("copyBrightfoldStackScoreboardBtn", !heldScoreboard());
  setDisabled("clearBrightfoldStackRunsBtn", busy || attempts === 0);
  for (const id of ["brightfoldStackTask", "brightfoldStackPreset", "brightfoldStackLabel", "brightfoldStackTargetRuns",
    "brightfoldStackMonthlyCost", "brightfoldStackHardwareCost"]) setDisabled(id, busy);
  const stageFields = /** @type {NodeListOf<HTMLInputElement> | undefined} */ (el("brightfoldStackStages")?.querySelectorAll("[data-stack-stage-field]"));
  for (const control of stageFields || []) control.disabled = busy;
  renderBrightfoldStackCompass();
  renderBrightfoldFinishReviewPanel();
  renderBrightfoldStackTimer();
}

export function restoreBrightfoldStack() {
  restoreStackLists();
  applyBrightfoldStackPreset(BRIGHTFOLD_STACK_DEFAULT_PRESET, true);
}

/** @param {string} id @param {Array<[string, string, boolean]>} rows */
function fillSelect(id, rows) {
  const select = /** @type {HTMLSelectElement | null} */ (el(id));
  if (!select || select.options.length > 0) return;
  select.innerHTML = rows.map(([v, label, selected]) => `<option value="${escapeHtml(v)}"${selected ? " selected" : ""}>${escapeHtml(label)}</option>`).join("");
}

hooks.register(HOOKS.wireBrightfoldStackArena, () => {
  fillSelect("brightfoldStackPreset", Object.entries(BRIGHTFOLD_STACK_PRESETS)
    .map(([key, preset]) => [key, preset.text, key === BRIGHTFOLD_STACK_DEFAULT_PRESET]));
  el("brightfoldStackTask")?.addEventListener("change", () => onTaskChange());
  el("brightfoldStackPreset")?.addEventListener("change", (event) => applyBrightfoldStackPreset(/** @type {HTMLSelectElement} */ (event.currentTarget).value));
  for (const id of ["brightfoldStackLabel", "brightfoldStackTargetRuns", "brightfoldStackMonthlyCost", "brightfoldStackHardwareCost"]) {
    for (const type of ["input", "change"]) {
      el(id)?.addEventListener(type, () => {
        invalidateBrightfoldStackPlan();
        renderBrightfoldStackArena();
      });
    }
  }
  for (const type of ["input", "change"]) el("brightfoldStackStages")?.addEventListener(type, onStageField);
  for (const id of ["brightfoldStackInterventions", "brightfoldStackManualEdits", "brightfoldStackPermissionClicks", "brightfoldStackQuotaUnit",
    "brightfoldStackQuotaBefore", "brightfoldStackQuotaAfter", "brightfoldStackApiCost", "brightfoldStackEnergyWh", "brightfoldStackEnergyRate",
    "brightfoldStackArtifactConsent"]) {
    for (const type of ["input", "change"]) el(id)?.addEventListener(type, () => renderBrightfoldStackTimer());
  }
  el("compileBrightfoldStackBtn")?.addEventListener("click", () => compileBrightfoldStackPlan());
  el("exportBrightfoldStackBtn")?.addEventListener("click", () => exportBrightfoldStackStarter());
  el("copyBrightfoldStackBriefBtn")?.addEventListener("click", () => copyBrightfoldStackBrief());
  el("startBrightfoldStackTimerBtn")?.addEventListener("click", () => startBrightfoldStackTimer());
  el("stopBrightfoldStackTimerBtn")?.addEventListener("click", () => stopBrightfoldStackTimer());
  el("resetBrightfoldStackTimerBtn")?.addEventListener("click", () => resetBrightfoldStackTimer());
  el("evaluateBrightfoldStackBtn")?.addEventListener("click", () => evaluateBrightfoldStackArtifact());
  el("copyBrightfoldStackRunBtn")?.addEventListener("click", () => copyBrightfoldStackRun());
  el("copyBrightfoldStackScoreboardBtn")?.addEventListener("click", () => copyBrightfoldStackScoreboard());
  el("clearBrightfoldStackRunsBtn")?.addEventListener("click", () => clearBrightfoldStackRuns());
});

hooks.register(HOOKS.restoreBrightfoldStack, () => restoreBrightfoldStack());
hooks.register(HOOKS.renderStackArena, () => renderBrightfoldStackArena());
hooks.register(HOOKS.hasStoredStackRuns, () => state.brightfoldStackRuns.length > 0);
hooks.register(HOOKS.compileStackScoreboard, () => compileBrightfoldStackScoreboard());
hooks.register(HOOKS.stopStackTimer, () => stopTimer());
hooks.register(HOOKS.invalidateBrightfoldStackPlan, () => {
  invalidateBrightfoldStackPlan();
  renderBrightfoldStackArena();
});
hooks.register(HOOKS.brightfoldStackEvidenceDocument, (type) => stackEvidenceDocument(type));
hooks.register(HOOKS.formatBrightfoldStackDuration, (ms) => formatBrightfoldStackDuration(ms));
// The task record rule and the plan held, for the hidden suite step.
hooks.register(HOOKS.brightfoldStackPlan, () => heldPlan());
hooks.register(HOOKS.brightfoldStackTaskRecordValid, (task, expected) => stackTaskRecordValid(task, expected));
export { stackTask };
