import { test } from "node:test";
import assert from "node:assert/strict";
import { createPairingSession, PAIRING_POLL_INTERVAL_MS } from "../../../ui/src/account/pairing.js";

// A hand-driven interval clock: advance() runs the due ticks in order.
function manualClock() {
  let now = 0;
  let next = 1;
  const intervals = new Map();
  return {
    setInterval(fn, ms) { const id = next++; intervals.set(id, { fn, ms, due: now + ms }); return id; },
    clearInterval(id) { intervals.delete(id); },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...intervals.entries()].filter(([, t]) => t.due <= end).sort((a, b) => a[1].due - b[1].due)[0];
        if (!due) break;
        const [, entry] = due;
        now = entry.due;
        entry.due += entry.ms;
        entry.fn();
        await new Promise((resolve) => setImmediate(resolve));
      }
      now = end;
    },
    get active() { return intervals.size; },
  };
}

function deferred() {
  let resolve; let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function harness(claimImpl) {
  const clock = manualClock();
  const events = [];
  const calls = [];
  const session = createPairingSession({
    clock,
    claim: (args) => { calls.push(args); return claimImpl(args, calls.length); },
    pending: (silent) => events.push(["pending", silent]),
    claimed: (answer) => events.push(["claimed", answer]),
    failed: (error, silent) => events.push(["failed", error.message, silent]),
    gaveUp: () => events.push(["gaveUp"]),
  });
  return { clock, events, calls, session };
}

test("a pairing never approved makes exactly 40 claims, then gives up once", async () => {
  const { clock, events, calls, session } = harness(async () => ({ status: "pending" }));
  session.beginPairingPolling({ code: "ABCD", poll_token: "tok" }, "https://site.test/desktop/pair");
  await clock.advance(PAIRING_POLL_INTERVAL_MS * 60);
  assert.equal(calls.length, 40);
  assert.deepEqual(calls[0], { request: { code: "ABCD", poll_token: "tok" } });
  assert.deepEqual(events.filter(([name]) => name === "gaveUp"), [["gaveUp"]]);
  assert.equal(events.filter(([name]) => name === "pending").length, 40);
  assert.equal(clock.active, 0);
});

test("any answer other than pending stops the poll and forgets the pairing", async () => {
  for (const answer of [{ status: "approved", desktop_token: "t" }, {}, null]) {
    const { clock, events, calls, session } = harness(async (args, n) => (n < 3 ? { status: "pending" } : answer));
    session.beginPairingPolling({ code: "C", poll_token: "P" }, "u");
    await clock.advance(PAIRING_POLL_INTERVAL_MS * 10);
    assert.equal(calls.length, 3, JSON.stringify(answer));
    assert.deepEqual(events.at(-1), ["claimed", answer]);
    assert.equal(session.pending, null);
    assert.equal(session.pendingUrl, "");
    assert.equal(clock.active, 0);
  }
});

test("late answers after the token arrived, or after a new pairing, change nothing", async () => {
  const slow = [];
  const { clock, events, session } = harness(() => { const d = deferred(); slow.push(d); return d.promise; });
  session.beginPairingPolling({ code: "C1", poll_token: "P1" }, "u1");
  await clock.advance(PAIRING_POLL_INTERVAL_MS * 3); // three claims in flight
  assert.equal(slow.length, 3);
  slow[1].resolve({ status: "approved" });
  await new Promise((resolve) => setImmediate(resolve));
  slow[0].resolve({ status: "pending" });
  slow[2].reject(new Error("timeout"));
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(events, [["claimed", { status: "approved" }]]);

  // A claim of a replaced pairing is ignored too.
  session.beginPairingPolling({ code: "C2", poll_token: "P2" }, "u2");
  await clock.advance(PAIRING_POLL_INTERVAL_MS);
  const old = slow.at(-1);
  session.beginPairingPolling({ code: "C3", poll_token: "P3" }, "u3");
  old.resolve({ status: "approved" });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(events.length, 1);
  assert.equal(session.pending.code, "C3");
  assert.ok(session.polling);
  // Stopping the poll keeps the pending pairing for a manual claim.
  const before = slow.length;
  session.stopPairingPolling();
  await clock.advance(PAIRING_POLL_INTERVAL_MS * 3);
  assert.deepEqual([session.polling, slow.length, session.pending.code], [false, before, "C3"]);
  session.forget();
  assert.equal(clock.active, 0);
});

test("errors keep the poll going; a manual claim reports them aloud", async () => {
  const { clock, events, calls, session } = harness(async (args, n) => { if (n <= 2) throw new Error(`down ${n}`); return { status: "pending" }; });
  assert.deepEqual(await session.claim(), { outcome: "none" });
  session.beginPairingPolling({ code: "C", poll_token: "P" }, "u");
  const manual = await session.claim();
  assert.equal(manual.outcome, "error");
  await clock.advance(PAIRING_POLL_INTERVAL_MS * 2);
  assert.deepEqual(events, [["failed", "down 1", false], ["failed", "down 2", true], ["pending", true]]);
  assert.equal(calls.length, 3);
  assert.ok(session.polling);
  session.beginPairingPolling({ code: "", poll_token: "P" }, "");
  await clock.advance(PAIRING_POLL_INTERVAL_MS);
  assert.equal(session.polling, false);
});
