import { test } from "node:test";
import assert from "node:assert/strict";
import * as demo from "../../../ui/src/bridge/demo-data.js";
import { readScriptGlobals, offlineRuntimeDriverMatrix, offlinePrivateWorkloadCatalog } from "../../../ui/src/bridge/script-globals.js";
import { WEBSITE_ORIGIN } from "../../../ui/src/core/constants.js";
import { runtimeDriverMatrixDocument } from "../../../ui/src/drivers/matrix-data.js";
import { privateWorkloadCatalogDocument } from "../../../ui/src/workload/catalog-data.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

// The machine scan the native scanner writes for a recorded desktop (the
// golden its own test keeps equal to a real scan of that fixture), and its
// members in their order.
const NATIVE_SCAN = nativeAnswerGolden("scan_machine");
const SCAN_FIELDS = Object.keys(NATIVE_SCAN);

// The members the runtime's own benchmark answer carries, in its order (the
// golden its producer's test keeps).
const BENCHMARK_FIELDS = Object.keys(nativeAnswerGolden("benchmark_ollama"));

test("the demo scan is a machine scan of the fixed high-end desktop", () => {
  const scan = demo.demoScan();
  assert.deepEqual(Object.keys(scan), SCAN_FIELDS);
  assert.equal(scan.machine_key, "demo-local");
  assert.equal(scan.source, "browser-demo");
  assert.equal(scan.os_name, "Demo");
  assert.equal(scan.vram_gb, 24);
  assert.equal(scan.ram_gb, 64);
  assert.equal(scan.runtimes.ollama.installed, true);
  // No WSL on this platform: the scanner's own record, as its golden keeps it.
  assert.deepEqual(scan.runtimes.wsl, NATIVE_SCAN.runtimes.wsl);
  // The scan's own invariants.
  const gpu = scan.raw_scan.gpu_probe;
  assert.deepEqual([scan.gpu_name, scan.gpu_vendor, scan.gpu_category, scan.vram_gb], [gpu.name, gpu.vendor, gpu.category, gpu.vram_gb]);
  assert.equal(scan.ram_gb, scan.raw_scan.memory_probe.total_gb);
  for (const model of scan.installed_models) {
    assert.deepEqual(Object.keys(model), ["model_name", "model_tag", "size_gb", "runtime", "quantization"]);
  }
});

// The members of a JSON value at every depth (an array by its first element),
// so two documents of the same shape compare equal whatever their values.
function shapeOf(value) {
  if (Array.isArray(value)) return value.length ? [shapeOf(value[0])] : [];
  if (value && typeof value === "object") return Object.fromEntries(Object.keys(value).sort().map((key) => [key, shapeOf(value[key])]));
  return "value";
}

test("the demo scan carries every member of the native scan at every depth", () => {
  const scan = demo.demoScan();
  assert.deepEqual(shapeOf(scan.runtimes), shapeOf(NATIVE_SCAN.runtimes));
  assert.deepEqual(shapeOf(scan.raw_scan), shapeOf(NATIVE_SCAN.raw_scan));
  assert.deepEqual(shapeOf(scan.installed_models), shapeOf(NATIVE_SCAN.installed_models));
  // An NVIDIA card measured by nvidia-smi, as in the recorded desktop.
  assert.equal(scan.raw_scan.gpu_probe.source, NATIVE_SCAN.raw_scan.gpu_probe.source);
  assert.equal(scan.raw_scan.gpu_probe.vram_confidence, NATIVE_SCAN.raw_scan.gpu_probe.vram_confidence);
});

test("the demo snapshot has the native saved snapshot's members", () => {
  const saved = nativeAnswerGolden("save_local_snapshot");
  const snapshot = demo.demoSnapshot(1784542500000);
  assert.deepEqual(Object.keys(snapshot), Object.keys(saved));
  assert.equal(snapshot.id, "snapshot-1784542500000");
  assert.deepEqual(shapeOf({ ...snapshot.scan, source: "" }), shapeOf({ ...saved.scan, source: "" }));
});

test("the demo verdict: score 96, six recommendations of which two are not chat models, one frontier tier", () => {
  const response = demo.demoCompatibility();
  const record = response.compatibility;
  assert.equal(record.score.score, 96);
  assert.equal(record.model_recommendations.length, 6);
  assert.equal(record.model_recommendations.filter((m) => m.actionable_text === false).length, 2);
  assert.equal(record.blocked_next.length, 1);
  assert.match(record.blocked_next[0].runtime_status, /frontier/);
});

test("demo benchmark and chat are benchmark results", () => {
  for (const result of [demo.demoBenchmark(1234), demo.demoChat(1234, { prompt: "Bonjour" })]) {
    assert.deepEqual(Object.keys(result), BENCHMARK_FIELDS);
    assert.equal(result.created_at_ms, 1234);
    assert.equal(result.success, true);
    assert.equal(typeof result.estimated_tokens_per_second, "number");
  }
  assert.equal(demo.demoBenchmark(1, { executionMode: "cpu" }).execution_mode, "cpu");
  assert.equal(demo.demoBenchmark(1, { executionMode: "cpu" }).runtime_processor, "cpu");
  assert.equal(demo.demoBenchmark(1).execution_mode, "auto");
});

test("account and website demo answers carry the members the page reads", () => {
  const snapshot = demo.demoSnapshot(99);
  assert.deepEqual(Object.keys(snapshot), ["id", "saved_at_ms", "scan", "compatibility", "benchmark"]);
  assert.equal(snapshot.id, "snapshot-99");
  assert.ok(Number.isInteger(demo.demoSync().machine.id) && demo.demoSync().machine.id > 0);
  const share = demo.demoShareReport();
  assert.equal(share.absolute_url, WEBSITE_ORIGIN + share.share_url);
  assert.ok(demo.demoFeedback().feedback.id);
  const pairing = demo.demoPairing();
  for (const key of ["code", "poll_token", "authorize_url"]) assert.equal(typeof pairing[key], "string");
  assert.equal(typeof demo.demoClaim().desktop_token, "string");
  const manifest = demo.demoDesktopManifest();
  assert.equal(manifest.channel, "demo");
  assert.equal(manifest.current_version, "0.1.0");
  assert.equal(manifest.download_url, `${WEBSITE_ORIGIN}/telecharger-scanner-ia-local`);
  assert.equal(manifest.release_feed_url, `${WEBSITE_ORIGIN}/static/downloads/local-torvane/release.json`);
  assert.equal(demo.demoContentSignals().ok, true);
  const updates = demo.demoDesktopUpdates();
  assert.ok(Array.isArray(updates.updates));
  assert.equal(typeof updates.updates[0].score.score, "number");
  assert.equal(typeof demo.demoMarkdown(), "string");
});

test("every demo call returns a fresh copy", () => {
  const first = demo.demoScan();
  first.raw_scan.gpu_probe.name = "changed";
  first.installed_models.push({});
  const second = demo.demoScan();
  assert.equal(second.raw_scan.gpu_probe.name, "NVIDIA GeForce RTX 4090");
  assert.equal(second.installed_models.length, 2);
  const verdict = demo.demoCompatibility();
  verdict.compatibility.model_recommendations.length = 0;
  assert.equal(demo.demoCompatibility().compatibility.model_recommendations.length, 6);
});

test("script globals: two fallbacks, two required", () => {
  const policy = Object.freeze({});
  const engine = Object.freeze({});
  const loaded = readScriptGlobals({ __VELTRANO_RELEASE_UPDATE_POLICY__: policy, __VELTRANO_BENCHMARK_PROOF_ENGINE__: engine });
  assert.equal(loaded.releaseUpdatePolicy, policy);
  assert.equal(loaded.runtimeDriverMatrix.version, "offline-fallback");
  assert.equal(loaded.runtimeDriverMatrix.updated_at, "");
  assert.deepEqual(loaded.runtimeDriverMatrix, offlineRuntimeDriverMatrix());
  assert.deepEqual(loaded.privateWorkloadPacks, offlinePrivateWorkloadCatalog());
  assert.equal(loaded.privateWorkloadPacks.policy.max_models_per_run, 3);
  assert.deepEqual(loaded.privateWorkloadPacks.response_keys, ["answer", "evidence", "action"]);
  assert.equal(loaded.gpuDiagnostic, null);
  const matrix = { version: "2026-07" };
  assert.equal(readScriptGlobals({ __VELTRANO_RELEASE_UPDATE_POLICY__: policy, __VELTRANO_BENCHMARK_PROOF_ENGINE__: engine, __VELTRANO_RUNTIME_DRIVER_MATRIX__: matrix }).runtimeDriverMatrix, matrix);
  assert.throws(() => readScriptGlobals({ __VELTRANO_BENCHMARK_PROOF_ENGINE__: engine }), { message: "Release update policy is unavailable." });
  assert.throws(() => readScriptGlobals({ __VELTRANO_RELEASE_UPDATE_POLICY__: policy }), { message: "Benchmark proof engine is unavailable." });
});

// The kind of a value: "array", "object", "null" or its typeof.
const kindOf = (value) => (Array.isArray(value) ? "array" : value === null ? "null" : typeof value);

// Every member of the real document is in the fallback, of the same kind, at
// every depth, except inside the open maps and lists (which the fallback
// leaves empty: it asserts nothing about any vendor or pack).
function sameShape(real, fallback, open, path = "") {
  assert.equal(kindOf(fallback), kindOf(real), `${path || "document"}: ${kindOf(fallback)} for ${kindOf(real)}`);
  if (kindOf(real) !== "object" || open.includes(path)) return;
  assert.deepEqual(Object.keys(fallback).sort(), Object.keys(real).sort(), `${path || "document"}: members`);
  for (const key of Object.keys(real)) sameShape(real[key], fallback[key], open, path ? `${path}.${key}` : key);
}

test("the offline fallbacks have the shape of the documents they stand in for", () => {
  sameShape(runtimeDriverMatrixDocument(), offlineRuntimeDriverMatrix(), ["sources", "backends", "vendors"]);
  const matrix = offlineRuntimeDriverMatrix();
  for (const open of ["sources", "backends", "vendors"]) assert.deepEqual(matrix[open], {}, open);
  sameShape(privateWorkloadCatalogDocument(), offlinePrivateWorkloadCatalog(), []);
  assert.deepEqual(offlinePrivateWorkloadCatalog().packs, []);
});
