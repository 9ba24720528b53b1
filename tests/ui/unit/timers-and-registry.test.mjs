import { test } from "node:test";
import assert from "node:assert/strict";
import { createSingleTimer, createRepeatingTask } from "../../../ui/src/core/timers.js";
import { createRegistry, isUnknownHookError, hooks as pageHooks } from "../../../ui/src/core/registry.js";

// A manual clock: timers fire only when the test advances time.
function manualClock() {
  let now = 0;
  let nextId = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) { const id = nextId++; pending.set(id, { at: now + ms, fn }); return id; },
    clearTimeout(id) { pending.delete(id); },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await new Promise((resolve) => setImmediate(resolve));
      }
      now = end;
    },
    get pendingCount() { return pending.size; },
  };
}

test("a repeating task never overlaps its own run", async () => {
  const clock = manualClock();
  let active = 0;
  let maxActive = 0;
  let runs = 0;
  const releases = [];
  const task = createRepeatingTask(clock, () => {
    runs += 1;
    active += 1;
    maxActive = Math.max(maxActive, active);
    return new Promise((resolve) => releases.push(() => { active -= 1; resolve(); }));
  }, 2000);
  task.start();
  await clock.advance(2000);
  assert.equal(runs, 1);
  await clock.advance(10000); // the first run is still pending: no new run
  assert.equal(runs, 1);
  assert.equal(clock.pendingCount, 0);
  releases.shift()();
  await new Promise((resolve) => setImmediate(resolve));
  await clock.advance(2000);
  assert.equal(runs, 2);
  assert.equal(maxActive, 1);
  task.stop();
  releases.shift()();
  await new Promise((resolve) => setImmediate(resolve));
  await clock.advance(10000);
  assert.equal(runs, 2);
});

test("a failing run does not stop the loop; start twice keeps one timer", async () => {
  const clock = manualClock();
  let runs = 0;
  const task = createRepeatingTask(clock, () => { runs += 1; throw new Error("boom"); }, 1000);
  task.start();
  task.start();
  assert.equal(clock.pendingCount, 1);
  await clock.advance(3000);
  assert.equal(runs, 3);
  task.stop();
  assert.equal(clock.pendingCount, 0);
});

test("a single timer replaces its pending call", async () => {
  const clock = manualClock();
  const calls = [];
  const timer = createSingleTimer(clock);
  timer.start(() => calls.push("first"), 700);
  await clock.advance(500);
  timer.start(() => calls.push("second"), 700);
  await clock.advance(500);
  assert.deepEqual(calls, []);
  await clock.advance(300);
  assert.deepEqual(calls, ["second"]);
  assert.equal(timer.pending, false);
  timer.start(() => calls.push("third"), 10);
  timer.cancel();
  await clock.advance(100);
  assert.deepEqual(calls, ["second"]);
});

test("the hook registry: missing names are no-ops, errors are collected", () => {
  const hooks = createRegistry(["renderNothing", "a", "b", "c", "missing", "x"]);
  assert.equal(hooks.call("renderNothing", 1), undefined);
  const seen = [];
  hooks.register("a", (x) => { seen.push(`a${x}`); return 5; });
  const unregister = hooks.register("b", () => { throw new Error("b failed"); });
  hooks.register("c", (x) => seen.push(`c${x}`));
  assert.equal(hooks.call("a", 1), 5);
  const errors = hooks.callEach(["a", "missing", "b", "c"], 2);
  assert.deepEqual(seen, ["a1", "a2", "c2"]);
  assert.equal(errors.length, 1);
  assert.equal(errors[0].name, "b");
  unregister();
  assert.equal(hooks.has("b"), false);
  assert.throws(() => hooks.register("x", "not a function"), TypeError);
});

test("the hook registry refuses a name outside its table, before any catch", () => {
  const hooks = createRegistry(["a", "b"]);
  const seen = [];
  hooks.register("a", () => seen.push("a"));
  hooks.register("b", () => { throw new Error("b failed"); });
  for (const act of [
    () => hooks.register("typo", () => {}),
    () => hooks.call("typo"),
    () => hooks.has("typo"),
    () => hooks.call(undefined),
    // The whole list is checked before the first hook runs.
    () => hooks.callEach(["a", "typo"]),
  ]) {
    assert.throws(act, (error) => error instanceof TypeError && isUnknownHookError(error) && /typo|undefined/.test(error.message));
  }
  assert.deepEqual(seen, []);
  // A listed hook that calls an unlisted name: callEach lets that through
  // instead of collecting it as one panel's failure.
  hooks.register("a", () => hooks.call("stale"));
  assert.throws(() => hooks.callEach(["b", "a"]), (error) => isUnknownHookError(error) && /stale/.test(error.message));
  assert.deepEqual(hooks.callEach(["b"]).map((entry) => entry.name), ["b"]);
});

test("the page's hook table refuses a name it does not list", () => {
  assert.throws(() => pageHooks.call("syncBenchmarkResult"), (error) => isUnknownHookError(error) && /syncBenchmarkResult/.test(error.message));
  assert.throws(() => pageHooks.register("proofFingerprint", () => ""), TypeError);
});
