// Release update policy: published before the main script runs, as one frozen
// global; the main script refuses to start without it.
import { RELEASE_UPDATE_POLICY_FUNCTIONS } from "../release/policy.js";

globalThis.__VELTRANO_RELEASE_UPDATE_POLICY__ = Object.freeze({ ...RELEASE_UPDATE_POLICY_FUNCTIONS });
