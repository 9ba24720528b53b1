// Timers that never overlap their own calls: a repeating task waits for the
// previous run (sync or async) to settle before it schedules the next one, and
// starting a single timer again replaces the pending one. The clock is passed
// in, so the rules can be tested without waiting.

/**
 * The clock a timer runs on: the web view's timers, or a test's.
 * @typedef {{ setTimeout(fn: () => void, ms: number): unknown, clearTimeout(handle: unknown): void }} Clock
 */

/** @param {Clock} clock */
export function createSingleTimer(clock) {
  /** @type {unknown} */
  let handle = null;
  return {
    /** @param {() => void} fn @param {number} delayMs */
    start(fn, delayMs) {
      if (handle !== null) clock.clearTimeout(handle);
      handle = clock.setTimeout(() => {
        handle = null;
        fn();
      }, delayMs);
    },
    cancel() {
      if (handle !== null) clock.clearTimeout(handle);
      handle = null;
    },
    get pending() {
      return handle !== null;
    },
  };
}

/** @param {Clock} clock @param {() => unknown} fn @param {number} intervalMs */
export function createRepeatingTask(clock, fn, intervalMs) {
  /** @type {unknown} */
  let handle = null;
  let running = false;
  let stopped = true;

  const schedule = () => {
    if (stopped) return;
    handle = clock.setTimeout(tick, intervalMs);
  };
  async function tick() {
    handle = null;
    if (stopped || running) return;
    running = true;
    try {
      await fn();
    } catch {
      // A failed refresh is reported by the task itself; the loop goes on.
    } finally {
      running = false;
      schedule();
    }
  }
  return {
    start() {
      if (handle !== null) clock.clearTimeout(handle);
      handle = null;
      stopped = false;
      if (!running) schedule();
    },
    stop() {
      stopped = true;
      if (handle !== null) clock.clearTimeout(handle);
      handle = null;
    },
    get running() {
      return running;
    },
    get active() {
      return !stopped;
    },
  };
}
