// The model context: one snapshot of what the model rules read, built from
// the page's state at the moment of a render. Panels built later plug their
// state in through named hooks; until a hook is registered its state counts
// as absent (no benchmark history, no runtime evidence, no usage profile).
// A context is a snapshot: the rules may reuse what they computed on it (the
// recommendation scores), so build a new one after the state changes.
//
// Shape (every member optional for the pure rules):
//   scan                       MachineScan or null
//   models                     compatible model list of the current verdict
//   newModels                  the verdict's new models
//   benchmark                  the page's last benchmark result
//   benchmarkHistory           local benchmark history, newest first
//   optimisticInstalledModels  references installed from the page in demo mode
//   installingModels           map of references currently downloading
//   usageProfile               current usage profile key, usageProfileLabel its label
//   contentSignals             the content signals document
//   runtimeEvidence(ref)       placement evidence of a model (hardware doctor)
//   accelerationExpected       whether a GPU back end should accelerate this machine
//   modelLine(entry), runtimeStatusLabel(entry)   one-line texts of the verdict panels
//   now                        Unix milliseconds
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { obj, list } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */
/** @import { JsonObject } from "../types/values" */

const VERDICT_MODEL_LISTS = ["compatible", "model_recommendations", "models", "compatible_models", "validated_models"];

// The verdict itself: the native answer's `compatibility` member, or the
// answer when it is the verdict.
/** @param {unknown} response @returns {JsonObject} */
export function verdictRecord(response) {
  if (!response || typeof response !== "object") return {};
  const answer = obj(response);
  const record = answer.compatibility !== undefined ? answer.compatibility : response;
  return record && typeof record === "object" ? /** @type {JsonObject} */ (record) : {};
}

/** @param {unknown} response @returns {unknown[]} */
function compatibleModels(response) {
  if (hooks.has(HOOKS.extractModels)) {
    const list = hooks.call(HOOKS.extractModels, verdictRecord(response));
    if (Array.isArray(list)) return list;
  }
  const record = verdictRecord(response);
  const key = VERDICT_MODEL_LISTS.find((name) => Array.isArray(record[name]));
  return key ? list(record[key]) : [];
}

/** @param {unknown} response @returns {unknown[]} */
function newModels(response) {
  const record = verdictRecord(response);
  if (record.new !== undefined && record.new !== null) return Array.isArray(record.new) ? record.new : [];
  return Array.isArray(record.new_models) ? record.new_models : [];
}

// A hook's answer, or the fallback when nothing is registered, the hook
// throws or answers undefined.
/**
 * @template {import("../types/hooks").HookName} N
 * @template F
 * @param {N} name
 * @param {F} fallback
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | F}
 */
function hookValue(name, fallback, ...args) {
  if (!hooks.has(name)) return fallback;
  try {
    const value = hooks.call(name, ...args);
    return value === undefined ? fallback : value;
  } catch (error) {
    rethrowUnknownHook(error);
    return fallback;
  }
}

/** @param {typeof HOOKS.modelLine | typeof HOOKS.runtimeStatusLabel} name @returns {(entry: unknown) => string} */
function textHook(name) {
  return (entry) => {
    const value = hookValue(name, "", entry);
    return typeof value === "string" ? value : "";
  };
}

/** @param {ModelContext} [overrides] @returns {ModelContext} */
export function modelContext(overrides = {}) {
  const scan = state.scan || null;
  const history = hookValue(HOOKS.benchmarkHistory, []);
  const profile = obj(hookValue(HOOKS.currentUsageProfile, null));
  /** @type {ModelContext} */
  const ctx = {
    scan,
    models: compatibleModels(state.compatibility),
    newModels: newModels(state.compatibility),
    benchmark: state.benchmark || null,
    benchmarkHistory: Array.isArray(history) ? history : [],
    optimisticInstalledModels: Array.isArray(state.optimisticInstalledModels) ? state.optimisticInstalledModels : [],
    installingModels: state.installingModels && typeof state.installingModels === "object"
      ? /** @type {{ [ref: string]: unknown }} */ (state.installingModels) : {},
    usageProfile: typeof profile.key === "string" ? profile.key : "",
    usageProfileLabel: typeof profile.label === "string" ? profile.label : "",
    contentSignals: state.contentSignals || null,
    runtimeEvidence: hooks.has(HOOKS.doctorRuntimeEvidence)
      ? (ref) => hookValue(HOOKS.doctorRuntimeEvidence, null, scan, ref)
      : null,
    accelerationExpected: Boolean(hookValue(HOOKS.runtimeDriverAccelerationExpected, false, scan)),
    modelLine: textHook(HOOKS.modelLine),
    runtimeStatusLabel: textHook(HOOKS.runtimeStatusLabel),
    now: platform.now(),
  };
  return Object.assign(ctx, overrides);
}
