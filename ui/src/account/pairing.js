// The pending pairing and its claim poll. Every 3 s a tick claims the pairing
// without waiting for the previous claim, at most 40 times. A claim answer
// only counts while the pairing it was made for is still the pending one: an
// answer arriving after that pairing was forgotten, replaced or already
// claimed changes nothing, so a slow website cannot show "en attente" or
// re-enable "Vérifier" on a paired app.

import { obj } from "../core/values.js";

export const PAIRING_POLL_INTERVAL_MS = 3000;
export const PAIRING_POLL_MAX_TICKS = 40;

// deps: clock {setInterval, clearInterval}; claim(request) → Promise of the
// answer; hooks called with the outcome: pending(silent), claimed(answer),
// failed(error, silent), gaveUp(); busy(true|false) around a claim.
/**
 * @typedef {object} PairingDeps
 * @property {{ setInterval: (run: () => void, ms: number) => unknown, clearInterval: (handle: unknown) => void }} clock
 * @property {(args: { request: { code: unknown, poll_token: unknown } }) => Promise<unknown>} claim
 * @property {(silent: boolean) => void} [pending]
 * @property {(answer: unknown) => unknown} [claimed]
 * @property {(error: unknown, silent: boolean) => void} [failed]
 * @property {() => void} [gaveUp]
 * @property {(busy: boolean, silent: boolean) => void} [busy]
 */
/**
 * What a claim came to.
 * @typedef {{ outcome: "none" | "stale" | "pending" } | { outcome: "error", error: unknown } | { outcome: "claimed", answer: unknown }} PairingClaim
 */

/** @param {PairingDeps} deps */
export function createPairingSession(deps) {
  /** @type {import("../types/values").JsonObject | null} the website's pairing answer (code, poll_token, ...) */
  let pending = null;
  let pendingUrl = "";
  /** @type {unknown} */
  let timer = null;
  let attempts = 0;

  const stopPairingPolling = () => {
    if (timer !== null) deps.clock.clearInterval(timer);
    timer = null;
  };

  const forget = () => {
    pending = null;
    pendingUrl = "";
  };

  /**
   * @param {{ silent?: boolean }} [options]
   * @returns {Promise<PairingClaim>}
   */
  async function claim({ silent = false } = {}) {
    const pairing = pending;
    if (!pairing || !pairing.code || !pairing.poll_token) return { outcome: "none" };
    deps.busy?.(true, silent);
    let answer;
    try {
      answer = await deps.claim({ request: { code: pairing.code, poll_token: pairing.poll_token } });
    } catch (error) {
      if (pending !== pairing) return { outcome: "stale" };
      deps.failed?.(error, silent);
      return { outcome: "error", error };
    }
    if (pending !== pairing) return { outcome: "stale" };
    if (answer && obj(answer).status === "pending") {
      deps.pending?.(silent);
      return { outcome: "pending" };
    }
    stopPairingPolling();
    forget();
    await deps.claimed?.(answer);
    return { outcome: "claimed", answer };
  }

  function tick() {
    attempts += 1;
    if (!pending || !pending.code || !pending.poll_token) {
      stopPairingPolling();
      return;
    }
    if (attempts > PAIRING_POLL_MAX_TICKS) {
      stopPairingPolling();
      deps.gaveUp?.();
      return;
    }
    // Not awaited: a slow claim does not hold the next tick back.
    claim({ silent: true }).catch(() => {});
  }

  return {
    // A new poll first stops the previous one and starts its count again.
    /** @param {unknown} answer the website's pairing answer @param {string} [url] */
    beginPairingPolling(answer, url) {
      pending = answer && typeof answer === "object" ? { ...obj(answer) } : null;
      pendingUrl = url || "";
      stopPairingPolling();
      attempts = 0;
      timer = deps.clock.setInterval(tick, PAIRING_POLL_INTERVAL_MS);
    },
    claim,
    stopPairingPolling,
    forget() {
      stopPairingPolling();
      forget();
    },
    get pending() { return pending; },
    get pendingUrl() { return pendingUrl; },
    get attempts() { return attempts; },
    get polling() { return timer !== null; },
  };
}
