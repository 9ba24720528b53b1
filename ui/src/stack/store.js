// What the Stack Arena, its compass and the finish review share: the page
// state they hold, the selected task, the attempts and reviews kept in local
// storage, and the documents they offer the evidence ledger.
import { state } from "../core/state.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import {
  BRIGHTFOLD_STACK_RUNS_KEY, BRIGHTFOLD_STACK_FINISH_REVIEWS_KEY, stackTaskId, stackAttemptTask as attemptTaskOf,
  stackRunValid as runValid, stackFailureValid as failureValid, stackScoreboardValid, brightfoldStackCompassResult,
  brightfoldFinishReviewResult as reviewValid, restoreStoredList, keepLast, BRIGHTFOLD_STACK_GREENFIELD_TASK_ID,
} from "./rules.js";

// Kept documents are never changed after they are accepted, so the verdict
// of each rule is remembered per document: the panels re-check every
// attempt and review at each render, and a run list is matched against
// every review.
function remembered(rule) {
  const verdicts = new WeakMap();
  return (doc) => {
    if (doc === null || typeof doc !== "object") return rule(doc);
    if (!verdicts.has(doc)) verdicts.set(doc, rule(doc));
    return verdicts.get(doc);
  };
}
export const stackRunValid = remembered(runValid);
export const stackFailureValid = remembered(failureValid);
export const stackAttemptValid = (doc) => stackRunValid(doc) || stackFailureValid(doc);
export const stackAttemptTask = remembered(attemptTaskOf);
export const brightfoldFinishReviewResult = remembered(reviewValid);

state.brightfoldStackStagesDraft = [];
state.brightfoldStackPlan = null;
state.brightfoldStackExport = null;
state.brightfoldStackTiming = { startedAtMs: 0, endedAtMs: 0 };
state.brightfoldStackRuns = [];
state.brightfoldStackScoreboard = null;
state.brightfoldStackCompass = null;
state.brightfoldStackFinishReviews = [];

// Busy flags and error texts of the three sections.
export const flags = {
  brightfoldStackBusy: false,
  brightfoldStackError: "",
  brightfoldStackCompassBusy: false,
  brightfoldStackCompassError: "",
  brightfoldFinishReviewBusy: false,
  brightfoldFinishReviewError: "",
};

export const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);

export function selectedStackTask() {
  return stackTaskId(el("brightfoldStackTask")?.value);
}

export function attemptsOfTask(taskId = selectedStackTask()) {
  return state.brightfoldStackRuns.filter((doc) => stackAttemptTask(doc) === taskId);
}

export const legacyAttemptCount = () => attemptsOfTask("legacy-greenfield-receipt").length;

export function heldScoreboard(taskId = selectedStackTask()) {
  const board = state.brightfoldStackScoreboard;
  return stackScoreboardValid(board, taskId) ? board : null;
}

export function heldCompass(taskId = selectedStackTask()) {
  const compass = state.brightfoldStackCompass;
  return taskId === BRIGHTFOLD_STACK_GREENFIELD_TASK_ID && brightfoldStackCompassResult(compass) ? compass : null;
}

// Accepted runs of the task, newest first.
export function acceptedRunsOfTask(taskId = selectedStackTask()) {
  return attemptsOfTask(taskId).filter(stackRunValid).reverse();
}

// The kept review of a run: bound by run id and run digest.
export function reviewOfRun(run) {
  if (!run) return null;
  return state.brightfoldStackFinishReviews.find((review) => brightfoldFinishReviewResult(review)
    && review.source_ref.run_id === run.run_id && review.source_ref.run_integrity_digest === run.integrity.digest) || null;
}

export function selectedFinishRun() {
  const digest = el("brightfoldFinishReviewRun")?.value || "";
  return acceptedRunsOfTask().find((run) => run.integrity.digest === digest) || null;
}

// ---- local storage ----

// A refused write keeps the list in memory; the person is told once, until
// a write succeeds again.
let storageWarned = false;

export function restoreStackLists() {
  state.brightfoldStackRuns = restoreStoredList(platform.storageGet(BRIGHTFOLD_STACK_RUNS_KEY), stackAttemptValid);
  state.brightfoldStackFinishReviews = restoreStoredList(platform.storageGet(BRIGHTFOLD_STACK_FINISH_REVIEWS_KEY), brightfoldFinishReviewResult);
}

// Writes the lists; returns the warning to give (once) when storage refused.
export function saveStackLists({ runs = false, reviews = false } = {}) {
  state.brightfoldStackRuns = keepLast(state.brightfoldStackRuns);
  state.brightfoldStackFinishReviews = keepLast(state.brightfoldStackFinishReviews);
  let ok = true;
  if (runs) ok = platform.storageSet(BRIGHTFOLD_STACK_RUNS_KEY, JSON.stringify(state.brightfoldStackRuns)) && ok;
  if (reviews) ok = platform.storageSet(BRIGHTFOLD_STACK_FINISH_REVIEWS_KEY, JSON.stringify(state.brightfoldStackFinishReviews)) && ok;
  if (ok) {
    storageWarned = false;
    return "";
  }
  if (storageWarned) return "";
  storageWarned = true;
  return "Enregistrement local impossible : les tentatives et revues restent en mémoire jusqu'à la fermeture de l'application.";
}

// Says a success, or the storage warning in its place when one is due.
export function reportWithStorage(message, kind, warning) {
  if (warning) setStatus(`${message} · ${warning}`, "warn");
  else setStatus(message, kind);
}

// ---- documents for the evidence ledger ----

export function stackEvidenceDocument(type) {
  const task = selectedStackTask();
  const attempts = attemptsOfTask(task);
  switch (type) {
    case "brightfold_stack_run_verified":
      return attempts.filter(stackRunValid).pop() || null;
    case "brightfold_stack_failure_recorded":
      return attempts.filter(stackFailureValid).pop() || null;
    case "brightfold_stack_scoreboard_compiled":
      return heldScoreboard(task);
    case "brightfold_stack_compass_compiled": {
      const compass = heldCompass(task);
      return compass && compass.scope.task_id === task ? compass : null;
    }
    case "brightfold_stack_finish_review_recorded": {
      const selected = reviewOfRun(selectedFinishRun());
      if (selected) return selected;
      const reviews = state.brightfoldStackFinishReviews.filter((review) => brightfoldFinishReviewResult(review) && review.source_ref.task_id === task);
      return reviews.pop() || null;
    }
    default:
      return null;
  }
}
