import { test } from "node:test";
import assert from "node:assert/strict";
import { createGpuDiagnosticController } from "../../../ui/src/gpu/controller.js";

const START = 1_780_000_000_000;

function fakeClock() {
  let now = START;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) { timers.delete(id); },
    pending: () => timers.size,
    async advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) {
          timers.delete(id);
          timer.fn();
        }
      }
      await settle();
    },
  };
}

const settle = async () => { for (let i = 0; i < 10; i += 1) await Promise.resolve(); };

// A scripted native side: each probe waits until the test answers it.
function fakeNative() {
  const calls = [];
  const probes = [];
  const invoke = (name, args) => {
    calls.push({ name, args });
    if (name === "cancel_gpu_diagnostic") return Promise.reject("cancel refused");
    return new Promise((resolve, reject) => probes.push({ resolve, reject, args }));
  };
  return { invoke, calls, probes };
}

const answer = (extra = {}) => ({
  schema: "veltrano.gpu_diagnostic.v1", status: "gpu", runtime: "native", observed_at_ms: START,
  gpu_placement_percent: 100, source: "ollama_api_ps", model_selection: "only_loaded",
  generation_started: false, model_downloaded: false, performance_measured: false, raw_response_persisted: false, ...extra,
});

function setup({ invoke } = {}) {
  const clock = fakeClock();
  const native = fakeNative();
  const views = [];
  let changes = 0;
  const controller = createGpuDiagnosticController({
    invoke: invoke === null ? null : native.invoke,
    onChange: () => { changes += 1; },
    clock,
    draw: (view) => views.push(view),
  });
  return { clock, native, views, controller, last: () => views[views.length - 1], changes: () => changes };
}

test("a check: checking, then the receipt of a valid answer; the deadline timer is cleared", async () => {
  const t = setup();
  assert.equal(t.last().status, "idle");
  assert.equal(t.last().startDisabled, false);
  t.controller.reset([{ name: "qwen3:8b", runtime: "native" }, { name: "mistral", runtime: "wsl" }]);
  t.controller.setModel("qwen3:8b");
  const done = t.controller.start();
  await settle();
  assert.equal(t.last().status, "checking");
  assert.deepEqual([t.last().startDisabled, t.last().selectsDisabled, t.last().cancelHidden, t.last().active], [true, true, false, true]);
  assert.deepEqual(t.native.calls[0], { name: "probe_gpu_diagnostic", args: { request: { runtime: "native", model: "qwen3:8b" } } });
  assert.equal(t.clock.pending(), 1);
  // A second start while running is ignored.
  t.controller.start();
  assert.equal(t.native.probes.length, 1);
  const before = t.changes();
  t.native.probes[0].resolve(answer({ model_selection: "exact_name" }));
  await done;
  assert.equal(t.last().status, "gpu");
  assert.equal(t.last().percent, "100 %");
  assert.equal(t.last().saveDisabled, false);
  assert.equal(t.controller.snapshot().status, "gpu");
  assert.equal(t.changes(), before + 1);
  assert.equal(t.clock.pending(), 0);
  // The snapshot is a copy.
  t.controller.snapshot().status = "cpu";
  assert.equal(t.controller.snapshot().status, "gpu");
});

test("the answer is judged against the page's clock and the runtime asked", async () => {
  const t = setup();
  const done = t.controller.start();
  await settle();
  await t.clock.advance(1000);
  t.native.probes[0].resolve(answer({ observed_at_ms: START + 1000 + 61000 }));
  await done;
  assert.equal(t.last().status, "invalid_response");
  assert.equal(t.controller.snapshot(), null);
  assert.equal(t.last().saveDisabled, true);

  const again = t.controller.start();
  await settle();
  t.native.probes[1].resolve(answer({ status: "cancelled", gpu_placement_percent: null, source: "none", model_selection: "none" }));
  await again;
  assert.equal(t.last().status, "cancelled");
  assert.equal(t.controller.snapshot(), null, "a cancelled answer leaves no receipt");
});

test("12 s page deadline: timeout, and the late answer changes nothing", async () => {
  const t = setup();
  const done = t.controller.start();
  await settle();
  await t.clock.advance(11999);
  assert.equal(t.last().status, "checking");
  await t.clock.advance(1);
  await done;
  assert.equal(t.last().status, "timeout");
  assert.equal(t.last().active, false);
  const views = t.views.length;
  const changes = t.changes();
  t.native.probes[0].resolve(answer());
  await settle();
  assert.equal(t.views.length, views);
  assert.equal(t.changes(), changes);
  assert.equal(t.controller.snapshot(), null);
});

test("failures: busy, unavailable; no receipt remains", async () => {
  const t = setup();
  const first = t.controller.start();
  await settle();
  t.native.probes[0].resolve(answer());
  await first;
  assert.ok(t.controller.snapshot());
  const cases = [["SOS_GPU_BUSY", "busy"], ["SOS_GPU_CLIENT", "unavailable"], [new Error("boom"), "unavailable"]];
  for (const [error, status] of cases) {
    const run = t.controller.start();
    await settle();
    assert.equal(t.controller.snapshot(), null, "cleared at start");
    t.native.probes[t.native.probes.length - 1].reject(error);
    await run;
    assert.equal(t.last().status, status);
    assert.equal(t.clock.pending(), 0);
  }
});

test("a reset during a check abandons it, asks the native side to stop, and the old answer is inert", async () => {
  const t = setup();
  t.controller.reset([{ name: "qwen3:8b", runtime: "native" }]);
  const done = t.controller.start();
  await settle();
  const ticket = t.controller.ticket;
  t.controller.reset([{ name: "llama3.1:8b", runtime: "native" }, { name: "bad name", runtime: "native" }]);
  await settle();
  assert.equal(t.controller.ticket, ticket + 1);
  assert.deepEqual(t.native.calls.map((c) => c.name), ["probe_gpu_diagnostic", "cancel_gpu_diagnostic"]);
  assert.equal(t.last().status, "idle");
  assert.deepEqual(t.last().modelOptions, ["llama3.1:8b"]);
  assert.equal(t.last().startDisabled, false);
  assert.equal(t.clock.pending(), 0);
  const views = t.views.length;
  t.native.probes[0].resolve(answer());
  await done;
  await settle();
  assert.equal(t.views.length, views, "nothing redrawn");
  assert.equal(t.controller.snapshot(), null);
  // The next check starts at once.
  t.controller.start();
  await settle();
  assert.equal(t.last().status, "checking");
  // A reset when idle sends no cancel.
  const t2 = setup();
  t2.controller.reset([]);
  assert.deepEqual(t2.native.calls, []);
});

test("cancel: only while running; drawn as cancelling, the cancel failure is ignored", async () => {
  const t = setup();
  t.controller.cancel();
  assert.deepEqual(t.native.calls, []);
  const done = t.controller.start();
  await settle();
  t.controller.cancel();
  await settle();
  assert.equal(t.last().status, "cancelling");
  assert.equal(t.last().cancelDisabled, true);
  assert.equal(t.last().cancelHidden, false);
  t.controller.cancel();
  assert.equal(t.native.calls.filter((c) => c.name === "cancel_gpu_diagnostic").length, 1);
  // The page's deadline still ends the wait.
  await t.clock.advance(12000);
  await done;
  assert.equal(t.last().status, "timeout");
});

test("runtime and model changes clear the receipt and draw idle; the selection survives a refill when offered", async () => {
  const t = setup();
  t.controller.reset([{ name: "b:1", runtime: "native" }, { name: "a:1", runtime: "native" }, { name: "w:1", runtime: "wsl" }]);
  t.controller.setModel("b:1");
  const done = t.controller.start();
  await settle();
  t.native.probes[0].resolve(answer());
  await done;
  const changes = t.changes();
  t.controller.setModel("a:1");
  assert.equal(t.controller.snapshot(), null);
  assert.equal(t.last().status, "idle");
  assert.ok(t.changes() > changes);
  t.controller.reset([{ name: "a:1", runtime: "native" }]);
  assert.equal(t.last().model, "a:1");
  t.controller.setRuntime("wsl");
  assert.deepEqual([t.last().runtime, t.last().model, t.last().modelOptions], ["wsl", "", []]);
  t.controller.setRuntime("docker");
  assert.equal(t.last().runtime, "wsl");
  t.controller.setModel("not offered");
  assert.equal(t.last().model, "");
});

test("without the native side the start stays disabled and nothing is called", async () => {
  const t = setup({ invoke: null });
  assert.equal(t.last().startDisabled, true);
  await t.controller.start();
  t.controller.cancel();
  assert.equal(t.last().status, "idle");
  assert.deepEqual(t.native.calls, []);
});
