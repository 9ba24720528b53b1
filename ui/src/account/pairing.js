// The pending pairing and its claim poll. Every 3 s a tick claims the pairing
// without waiting for the previous claim, at most 40 times. A claim answer
// only counts while the pairing it was made for is still the pending one: an
// answer arriving after that pairing was forgotten, replaced or already
// claimed changes nothing, so a slow website cannot show "en attente" or
// re-enable "Vérifier" on a paired app.

export const PAIRING_POLL_INTERVAL_MS = 3000;
export const PAIRING_POLL_MAX_TICKS = 40;

// deps: clock {setInterval, clearInterval}; claim(request) → Promise of the
// answer; hooks called with the outcome: pending(silent), claimed(answer),
// failed(error, silent), gaveUp(); busy(true|false) around a claim.
export function createPairingSession(deps) {
  let pending = null;
  let pendingUrl = "";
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
    if (answer && answer.status === "pending") {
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
    beginPairingPolling(answer, url) {
      pending = answer && typeof answer === "object" ? { ...answer } : null;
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
