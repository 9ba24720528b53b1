import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ACTIVATION_STORAGE_KEY, activationBuild, readActivationFunnel, recordActivationMilestone,
  activationFunnelSnapshot, resetActivationFunnel,
} from "../../../ui/src/release/activation.js";

class MemoryStorage {
  constructor(entries = {}) { this.map = new Map(Object.entries(entries)); }
  getItem(key) { return this.map.has(key) ? this.map.get(key) : null; }
  setItem(key, value) { this.map.set(key, String(value)); }
  removeItem(key) { this.map.delete(key); }
}
const throwing = { getItem() { throw new Error("denied"); }, setItem() { throw new Error("quota"); }, removeItem() { throw new Error("denied"); } };

const OLD = activationBuild({ app_version: "0.1.1", build_id: "20260101120000", channel: "beta" });
const NEW = activationBuild({ app_version: "0.1.2", build_id: "20260201080000", channel: "beta" });
const UNKNOWN = activationBuild({ app_version: "0.1.2", build_id: "unknown-build", channel: "beta" });
const T0 = "2026-03-01T10:00:00.000Z";
const T90 = "2026-03-01T10:01:30.000Z";

test("a record of another build is discarded unless this build cannot name itself", () => {
  const cases = [
    ["same build", OLD, true],
    ["newer build", NEW, false],
    ["unknown build id", UNKNOWN, true],
    ["empty version", activationBuild({ build_id: "20260201080000", channel: "beta" }), true],
    ["other channel", activationBuild({ app_version: "0.1.1", build_id: "20260101120000", channel: "rc" }), false],
  ];
  for (const [name, reader, kept] of cases) {
    const storage = new MemoryStorage();
    recordActivationMilestone("scan_success", OLD, storage, T0);
    const snapshot = activationFunnelSnapshot(readActivationFunnel(reader, storage));
    assert.equal(snapshot.milestones.scan_success.reached, kept, name);
  }
  // A stored record with no usable identity gives way to a build that has one.
  const storage = new MemoryStorage();
  recordActivationMilestone("scan_success", UNKNOWN, storage, T0);
  assert.equal(readActivationFunnel(NEW, storage).milestones.scan_success, null);
});

test("milestones keep their first time and the scan-to-benchmark delay", () => {
  const storage = new MemoryStorage();
  recordActivationMilestone("scan_success", NEW, storage, T0);
  const again = recordActivationMilestone("scan_success", NEW, storage, T90);
  assert.equal(again.milestones.scan_success.first_at, T0);
  assert.equal(again.scan_to_first_benchmark_ms, null);
  const bench = recordActivationMilestone("first_benchmark_success", NEW, storage, T90);
  assert.equal(bench.scan_to_first_benchmark_ms, 90000);
  assert.equal(bench.completed, false);
  const stored = JSON.parse(storage.getItem(ACTIVATION_STORAGE_KEY));
  assert.equal(stored.schema, "veltrano.activation_funnel.v1");
  assert.equal(stored.updated_at, T90);
  assert.deepEqual(stored.privacy, {
    local_only: true, uploaded_automatically: false, contains_prompt: false, contains_model_output: false,
    contains_machine_identifier: false, contains_file_path: false,
  });
  assert.deepEqual(stored.build, { app_version: "0.1.2", build_id: "20260201080000", release_channel: "beta" });
  const done = recordActivationMilestone("recommended_model_ready", NEW, storage, T90);
  assert.equal(done.completed, true);
  const before = storage.getItem(ACTIVATION_STORAGE_KEY);
  recordActivationMilestone("not_a_milestone", NEW, storage, T90);
  assert.equal(storage.getItem(ACTIVATION_STORAGE_KEY), before);
});

test("a benchmark before any scan, or earlier than it, gives no delay", () => {
  const storage = new MemoryStorage();
  assert.equal(recordActivationMilestone("first_benchmark_success", NEW, storage, T90).scan_to_first_benchmark_ms, null);
  assert.equal(recordActivationMilestone("scan_success", NEW, storage, "2026-03-01T11:00:00.000Z").scan_to_first_benchmark_ms, null);
});

test("corrupt or throwing storage never disturbs the page", () => {
  for (const raw of ["{not json", "null", "[]", JSON.stringify({ schema: "other", milestones: {}, build: {} }),
    JSON.stringify({ schema: "veltrano.activation_funnel.v1", build: NEW })]) {
    const storage = new MemoryStorage({ [ACTIVATION_STORAGE_KEY]: raw });
    const snapshot = recordActivationMilestone("scan_success", NEW, storage, T0);
    assert.equal(snapshot.milestones.scan_success.first_at, T0, raw);
    assert.equal(JSON.parse(storage.getItem(ACTIVATION_STORAGE_KEY)).milestones.scan_success, T0, raw);
  }
  const snapshot = recordActivationMilestone("scan_success", NEW, throwing, T0);
  assert.equal(snapshot.milestones.scan_success.reached, true);
  const reset = resetActivationFunnel(NEW, throwing);
  assert.equal(reset.milestones.scan_success.reached, false);
  const storage = new MemoryStorage();
  recordActivationMilestone("scan_success", NEW, storage, T0);
  resetActivationFunnel(NEW, storage);
  assert.equal(storage.getItem(ACTIVATION_STORAGE_KEY), null);
});
