// The page's activation milestones: recorded in the web view's local storage
// for the running build (identity from the release proof).
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { releaseProof } from "./proof.js";
import {
  activationBuild, readActivationFunnel, recordActivationMilestone, activationFunnelSnapshot, resetActivationFunnel,
} from "./activation.js";

// The release answer the strip keeps (release/strip.js).
const state = /** @type {typeof pageState & Partial<import("../types/release").ReleaseState>} */ (pageState);

/** @returns {Storage | null} */
const storage = () => {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
};
const currentBuild = () => activationBuild(releaseProof({ build: state.appBuildInfo, manifest: state.desktopManifest, release: state.release }));

hooks.register(HOOKS.recordActivationMilestone, (key, time) => recordActivationMilestone(key, currentBuild(), storage(), time));
hooks.register(HOOKS.activationFunnelSnapshot, (record) => activationFunnelSnapshot(record || readActivationFunnel(currentBuild(), storage())));
hooks.register(HOOKS.resetActivationFunnel, () => resetActivationFunnel(currentBuild(), storage()));
