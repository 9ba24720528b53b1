// Activation milestones: when this build first reached a successful scan, a
// ready recommended model and a first successful benchmark. Kept only in the
// web view's local storage and never uploaded. Storage problems never disturb
// the page: a corrupt or unreadable record is replaced by a fresh one and
// failed writes are ignored.
import { text, obj } from "../core/values.js";

/** @typedef {import("../types/release").ActivationBuild} ActivationBuild */
/** @typedef {import("../types/release").ActivationRecord} ActivationRecord */
/** @typedef {import("../types/release").ActivationFunnelSnapshot} ActivationFunnelSnapshot */
/** @typedef {Pick<Storage, "getItem" | "setItem" | "removeItem">} ActivationStorage */

export const ACTIVATION_STORAGE_KEY = "veltrano.localTorvane.activationFunnel.v1";
export const ACTIVATION_SCHEMA = "veltrano.activation_funnel.v1";
export const ACTIVATION_MILESTONES = Object.freeze(["scan_success", "recommended_model_ready", "first_benchmark_success"]);

const PRIVACY = Object.freeze({
  local_only: true,
  uploaded_automatically: false,
  contains_prompt: false,
  contains_model_output: false,
  contains_machine_identifier: false,
  contains_file_path: false,
});


// The build identity the milestones belong to, from the release proof.
/**
 * @param {{ app_version?: unknown, build_id?: unknown, channel?: unknown } | null | undefined} proof
 * @returns {ActivationBuild}
 */
export function activationBuild(proof) {
  return {
    app_version: text(proof?.app_version),
    build_id: text(proof?.build_id),
    release_channel: text(proof?.channel),
  };
}

const identityText = (/** @type {unknown} */ build) => `${text(obj(build).app_version)}|${text(obj(build).build_id)}|${text(obj(build).release_channel)}`;
const comparable = (/** @type {unknown} */ build) => Boolean(text(obj(build).app_version)) && Boolean(text(obj(build).build_id))
  && text(obj(build).build_id) !== "unknown-build";

/**
 * @param {ActivationBuild} build
 * @param {string} [now]
 * @returns {ActivationRecord}
 */
export function freshActivationRecord(build, now = new Date().toISOString()) {
  return {
    schema: ACTIVATION_SCHEMA,
    created_at: now,
    build: { ...build },
    milestones: Object.fromEntries(ACTIVATION_MILESTONES.map((key) => /** @type {[string, null]} */ ([key, null]))),
    privacy: { ...PRIVACY },
  };
}

// The stored record when it belongs to this build; a fresh (unwritten) one
// otherwise. A build that cannot name itself keeps whatever was stored.
/**
 * @param {ActivationBuild} build
 * @param {ActivationStorage | null} storage
 * @param {string} [now]
 * @returns {ActivationRecord}
 */
export function readActivationFunnel(build, storage, now = new Date().toISOString()) {
  try {
    const raw = storage?.getItem(ACTIVATION_STORAGE_KEY);
    if (raw) {
      // A stored record of this schema with its two objects is taken as written.
      const stored = /** @type {ActivationRecord} */ (JSON.parse(raw));
      const usable = stored && typeof stored === "object" && stored.schema === ACTIVATION_SCHEMA
        && stored.milestones && typeof stored.milestones === "object"
        && stored.build && typeof stored.build === "object";
      const otherBuild = comparable(build)
        && (!comparable(stored?.build) || identityText(stored.build) !== identityText(build));
      if (usable && !otherBuild) return stored;
    }
  } catch {
    // A corrupt or unreadable record counts as no record.
  }
  return freshActivationRecord(build, now);
}

const parsedTime = (/** @type {unknown} */ value) => {
  if (typeof value !== "string" || !value) return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
};

/**
 * @param {ActivationRecord} record
 * @returns {ActivationFunnelSnapshot}
 */
export function activationFunnelSnapshot(record) {
  /** @type {ActivationFunnelSnapshot["milestones"]} */
  const milestones = {};
  for (const key of ACTIVATION_MILESTONES) {
    const at = record?.milestones?.[key];
    milestones[key] = { reached: Boolean(at), first_at: at ? String(at) : "" };
  }
  const scanAt = parsedTime(record?.milestones?.scan_success);
  const benchAt = parsedTime(record?.milestones?.first_benchmark_success);
  return {
    schema: ACTIVATION_SCHEMA,
    build: { ...(record?.build || {}) },
    privacy: { ...PRIVACY },
    milestones,
    completed: ACTIVATION_MILESTONES.every((key) => milestones[key].reached),
    scan_to_first_benchmark_ms: scanAt !== null && benchAt !== null && benchAt >= scanAt ? benchAt - scanAt : null,
  };
}

/**
 * @param {string} key
 * @param {ActivationBuild} build
 * @param {ActivationStorage | null} storage
 * @param {string} [time]
 * @returns {ActivationFunnelSnapshot}
 */
export function recordActivationMilestone(key, build, storage, time = new Date().toISOString()) {
  const record = readActivationFunnel(build, storage, time);
  if (!ACTIVATION_MILESTONES.includes(key)) return activationFunnelSnapshot(record);
  if (!record.milestones[key]) {
    record.milestones[key] = time;
    record.updated_at = time;
    try {
      storage?.setItem(ACTIVATION_STORAGE_KEY, JSON.stringify(record));
    } catch {
      // Full or refused storage: the milestone is simply not kept.
    }
  }
  return activationFunnelSnapshot(record);
}

/**
 * @param {ActivationBuild} build
 * @param {ActivationStorage | null} storage
 * @param {string} [now]
 * @returns {ActivationFunnelSnapshot}
 */
export function resetActivationFunnel(build, storage, now = new Date().toISOString()) {
  try {
    storage?.removeItem(ACTIVATION_STORAGE_KEY);
  } catch {
    // Ignored, as every storage failure here.
  }
  return activationFunnelSnapshot(freshActivationRecord(build, now));
}
