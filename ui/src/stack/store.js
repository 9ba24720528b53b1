// What the Stack Arena, its compass and the finish review share: the page
// state they hold, the selected task, the attempts and reviews kept in local
// storage, and the documents they offer the evidence ledger.
import { state as pageState } from "../core/state.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import {
  BRIGHTFOLD_STACK_RUNS_KEY, BRIGHTFOLD_STACK_FINISH_REVIEWS_KEY, stackTaskId, stackAttemptTask as attemptTaskOf,
  stackRunValid as runValid, stackFailureValid as failureValid, stackScoreboardValid, brightfoldStackCompassResult,
  brightfoldFinishReviewResult as reviewValid, restoreStoredList, keepLast, BRIGHTFOLD_STACK_GREENFIELD_TASK_ID,
} from "./rules.js";

/** @typedef {import("../types/stack").StoredStackRun} StoredStackRun */
/** @typedef {import("../types/stack").StoredStackAttempt} StoredStackAttempt */
/** @typedef {import("../types/native").StackFinishReview} StackFinishReview */

// Kept documents are never changed after they are accepted, so the verdict
// of each rule is remembered per document: the panels re-check every
// attempt and review at each render, and a run list is matched against
// every review.
/**
 * @template R
 * @param {(doc: unknown) => R} rule
 * @returns {(doc: unknown) => R}
 */
function remembered(rule) {
  /** @type {WeakMap<object, R>} */
  const verdicts = new WeakMap();
  return (doc) => {
    if (doc === null || typeof doc !== "object") return rule(doc);
    if (!verdicts.has(doc)) verdicts.set(doc, rule(doc));
    return verdicts.get(doc);
  };
}
// The rules' verdicts are type guards; remembered, they keep their guard.
export const stackRunValid = /** @type {typeof runValid} */ (remembered(runValid));
export const stackFailureValid = /** @type {typeof failureValid} */ (remembered(failureValid));
/** @param {unknown} doc @returns {doc is StoredStackAttempt} */
export const stackAttemptValid = (doc) => stackRunValid(doc) || stackFailureValid(doc);
export const stackAttemptTask = remembered(attemptTaskOf);
export const brightfoldFinishReviewResult = /** @type {typeof reviewValid} */ (remembered(reviewValid));

/** @type {import("../types/stack").StackArenaState} */
const initial = {
  brightfoldStackStagesDraft: [],
  brightfoldStackPlan: null,
  brightfoldStackExport: null,
  brightfoldStackTiming: { startedAtMs: 0, endedAtMs: 0 },
  brightfoldStackRuns: [],
  brightfoldStackScoreboard: null,
  brightfoldStackCompass: null,
  brightfoldStackFinishReviews: [],
};
export const state = /** @type {typeof pageState & typeof initial} */ (Object.assign(pageState, initial));

// Busy flags and error texts of the three sections.
export const flags = {
  brightfoldStackBusy: false,
  brightfoldStackError: "",
  brightfoldStackCompassBusy: false,
  brightfoldStackCompassError: "",
  brightfoldFinishReviewBusy: false,
  brightfoldFinishReviewError: "",
};

/** @param {string} id */
export const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// A form control of the arena by id (an input, select or button: its value,
// checked and disabled states).
/** @param {string} id */
export const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));

export function selectedStackTask() {
  return stackTaskId(field("brightfoldStackTask")?.value);
}

/** @param {string} [taskId] */
export function attemptsOfTask(taskId = selectedStackTask()) {
  return state.brightfoldStackRuns.filter((doc) => stackAttemptTask(doc) === taskId);
}

export const legacyAttemptCount = () => attemptsOfTask("legacy-greenfield-receipt").length;

/** @param {string} [taskId] */
export function heldScoreboard(taskId = selectedStackTask()) {
  const board = state.brightfoldStackScoreboard;
  return stackScoreboardValid(board, taskId) ? board : null;
}

// The compass counts only while the scoreboard it was built from is the one
// held: a compass answer that arrives after a recompiled scoreboard is stale.
/** @param {string} [taskId] */
export function heldCompass(taskId = selectedStackTask()) {
  const compass = state.brightfoldStackCompass;
  const board = heldScoreboard(taskId);
  return taskId === BRIGHTFOLD_STACK_GREENFIELD_TASK_ID && board && brightfoldStackCompassResult(compass)
    && compass.source_ref.scoreboard_digest === board.integrity.digest ? compass : null;
}

// Accepted runs of the task, newest first.
/** @param {string} [taskId] @returns {StoredStackRun[]} */
export function acceptedRunsOfTask(taskId = selectedStackTask()) {
  return attemptsOfTask(taskId).filter(stackRunValid).reverse();
}

// The kept review of a run: bound by run id and run digest.
/** @param {StoredStackRun | null} run @returns {StackFinishReview | null} */
export function reviewOfRun(run) {
  if (!run) return null;
  return state.brightfoldStackFinishReviews.find((review) => brightfoldFinishReviewResult(review)
    && review.source_ref.run_id === run.run_id && review.source_ref.run_integrity_digest === run.integrity.digest) || null;
}

export function selectedFinishRun() {
  const digest = field("brightfoldFinishReviewRun")?.value || "";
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
/** @param {{ runs?: boolean, reviews?: boolean }} [lists] */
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
/** @param {string} message @param {string} kind @param {string} warning */
export function reportWithStorage(message, kind, warning) {
  if (warning) setStatus(`${message} · ${warning}`, "warn");
  else setStatus(message, kind);
}

// ---- documents for the evidence ledger ----

/** @param {unknown} type */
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
