// What the Stack Arena (stack/) keeps in the page's working state. Each held
// native answer passed its exact rule (stack/rules.js) before it was kept.
// Read by the type checker only.
import type {
  StackCompass, StackFailureReceipt, StackFinishReview, StackPlan, StackRunResult, StackScoreboard, StackStarterExport,
  StackTaskIdentity,
} from "./native";

/** One stage of the arrangement being declared, as its fields hold it (before the native side seals it). */
export interface StackStageDraft {
  role: string;
  provider: string;
  identity: string;
  version: string;
}

/** The stopwatch of the real work: 0 while not started / not stopped. */
export interface StackTiming {
  startedAtMs: number;
  endedAtMs: number;
}

// Attempts kept in local storage: those kept before attempts carried their
// task have no task record (they count as the legacy pseudo-task).
export type StoredStackRun = Omit<StackRunResult, "task"> & { task?: StackTaskIdentity };
export type StoredStackFailure = Omit<StackFailureReceipt, "task"> & { task?: StackTaskIdentity };
export type StoredStackAttempt = StoredStackRun | StoredStackFailure;

/** stack/store.js */
export interface StackArenaState {
  brightfoldStackStagesDraft: StackStageDraft[];
  brightfoldStackPlan: StackPlan | null;
  brightfoldStackExport: StackStarterExport | null;
  brightfoldStackTiming: StackTiming;
  brightfoldStackRuns: StoredStackAttempt[];
  brightfoldStackScoreboard: StackScoreboard | null;
  brightfoldStackCompass: StackCompass | null;
  brightfoldStackFinishReviews: StackFinishReview[];
}
