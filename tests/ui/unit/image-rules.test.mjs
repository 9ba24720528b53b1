// The pure rules of the image generation panels: requests from the scan, the
// port field, the number formats, the summaries' caps and defaults, and the
// row status of a catalogue model.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  imageReadinessRequest, imageInstallHandoffRequest, parseImageRuntimePort, validImageRuntimePort, frenchDateFromIso, gibLabel,
  imageBenchmarkDurationLabel, percentTenthsLabel, formatBytes, imageReadinessSummary, imageRuntimeProbeSummary,
  imageBenchmarkPlanSummary, imageBenchmarkRunSummary, imageModelCatalogSummary, imageModelInventorySummary,
  imageModelDownloadSummary, imageModelLibraryReportSnapshot, imageModelStatus, imageReadinessStatusLabel,
  imageBenchmarkStatusLabel, supportLevelLabel, imageBenchmarkRunActive, imageModelDownloadActive,
} from "../../../ui/src/image/rules.js";
import {
  demoImageReadiness, demoImageInstallHandoff, demoImageRuntimeProbe, demoImageBenchmarkPlan, demoImageBenchmarkRun,
  demoImageModelCatalog, demoImageModelInventory, demoImageWorkflowExport,
} from "../../../ui/src/image/demo.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

const HEX = (c) => c.repeat(64);

test("readiness request: scan first, GPU probe second, non-finite numbers null", () => {
  const request = imageReadinessRequest({
    os_name: "Debian", ram_gb: 31.3, gpu_name: "", gpu_vendor: null, vram_gb: Infinity, unified_memory: "true", storage_free_gb: "120",
    raw_scan: { gpu_probe: { name: "RTX", vendor: "NVIDIA", category: "high-end", driver_version: "550", cuda_version: "12.4", vram_confidence: "smi" } },
  });
  assert.deepEqual(Object.keys(request), [
    "os_name", "ram_gb", "gpu_name", "gpu_vendor", "gpu_category", "vram_gb", "unified_memory", "storage_free_gb",
    "driver_version", "cuda_version", "rocm_version", "kernel_driver", "vram_confidence",
  ]);
  assert.deepEqual(request, {
    os_name: "Debian", ram_gb: 31.3, gpu_name: "RTX", gpu_vendor: "NVIDIA", gpu_category: "high-end", vram_gb: null,
    unified_memory: false, storage_free_gb: 120, driver_version: "550", cuda_version: "12.4", rocm_version: null,
    kernel_driver: null, vram_confidence: "smi",
  });
  assert.deepEqual(imageInstallHandoffRequest(request), {
    os_name: "Debian", gpu_name: "RTX", gpu_vendor: "NVIDIA", vram_gb: null, storage_free_gb: 120, driver_version: "550", cuda_version: "12.4",
  });
  const empty = imageReadinessRequest(null);
  assert.equal(Object.values(empty).filter((v) => v !== null).length, 1);
  assert.equal(empty.unified_memory, false);
  assert.equal(imageReadinessRequest({ ram_gb: NaN }).ram_gb, null);
});

test("port field", () => {
  const cases = [
    [undefined, 8188, true], ["", 0, false], ["  ", 0, false], ["8188.5", 0, false], ["abc", 0, false], ["12ab", 0, false],
    ["65535", 65535, true], ["65536", 65536, false], [" 8000 ", 8000, true], ["0", 0, false], ["1", 1, true], ["-5", 0, false],
  ];
  for (const [field, port, valid] of cases) {
    assert.equal(parseImageRuntimePort(field), port, String(field));
    assert.equal(validImageRuntimePort(port), valid, String(field));
  }
});

test("date, GiB, duration, percent and byte formats", () => {
  for (const [value, expected] of [["2026-08-01", "01/08/2026"], ["2026-8-1", ""], ["01/08/2026", ""], [20260801, ""], [null, ""]]) {
    assert.equal(frenchDateFromIso(value), expected, String(value));
  }
  for (const [value, expected] of [
    [8589934592, "8 Go"], [6442450944, "6 Go"], [17179869184, "16 Go"], [8053063680, "7.5 Go"], [0, "0 Go"],
    [-1, "non mesurée"], [null, "non mesurée"], [undefined, "non mesurée"], [NaN, "non mesurée"],
  ]) {
    assert.equal(gibLabel(value), expected, String(value));
  }
  for (const [value, expected] of [
    [999.6, "1000 ms"], [999.4, "999 ms"], [0, "0 ms"], [2345, "2,35 s"], [9999, "10,00 s"], [10000, "10,0 s"], [12345, "12,3 s"],
    [-1, "non mesuré"], [null, "non mesuré"], [Infinity, "non mesuré"], ["1200", "non mesuré"],
  ]) {
    assert.equal(imageBenchmarkDurationLabel(value), expected, String(value));
  }
  for (const [value, expected] of [[453, "45,3"], [1000, "100"], [1200, "100"], [0, "0"], [-5, "0"], [5, "0,5"], [null, "0"]]) {
    assert.equal(percentTenthsLabel(value), expected, String(value));
  }
  for (const [value, expected] of [[0, ""], [-3, ""], ["12", ""], [512, "512 o"], [1024, "1024 o"], [1536, "1.5 Ko"], [2132696762, "2033.9 Mo"]]) {
    assert.equal(formatBytes(value), expected, String(value));
  }
});

test("status and support labels", () => {
  assert.deepEqual(["ready", "conditional", "constrained", "cpu_only", "unknown", "other"].map(imageReadinessStatusLabel),
    ["prête pour commencer", "sous conditions", "machine contrainte", "CPU seulement", "à confirmer", "à confirmer"]);
  assert.deepEqual(["official_beta", "experimental_limited", "unknown", "vendor_only_path"].map(supportLevelLabel),
    ["Officiel · bêta", "Expérimental · limité", "À déterminer", "vendor only path"]);
  assert.deepEqual(["completed", "timed_out", "checkpoint_not_available", "toString", "weird"].map(imageBenchmarkStatusLabel),
    ["mesuré", "délai dépassé", "à resélectionner", "non préparé", "non préparé"]);
  assert.deepEqual(["submitting", "running", "cancel_requested", "completed", "failed"].map((status) => imageBenchmarkRunActive({ status })),
    [true, true, true, false, false]);
  assert.deepEqual(["starting", "downloading", "verifying", "cancel_requested", "cancelled", "completed"].map((status) => imageModelDownloadActive({ status })),
    [true, true, true, true, false, false]);
});

test("readiness summary: schema gate, caps, defaults and the evidence flags", () => {
  assert.equal(imageReadinessSummary({ ...demoImageReadiness(), schema_version: "veltrano.image_readiness.v2" }), null);
  const doc = demoImageReadiness();
  doc.checks = Array.from({ length: 7 }, (_, i) => ({ key: `k${i}`, status: i === 0 ? "ok" : undefined }));
  doc.checks[1] = { label: "", key: "" };
  doc.next_actions = Array.from({ length: 5 }, (_, i) => ({ key: `a${i}` }));
  doc.limits = Array.from({ length: 9 }, (_, i) => `l${i}`);
  doc.evidence = { raw_files_scanned: "false", compatibility_is_estimate: "no" };
  delete doc.title;
  const summary = imageReadinessSummary(doc);
  assert.deepEqual(Object.keys(summary), [
    "schema_version", "status", "title", "headline", "summary", "installation_path", "checks", "next_actions", "limits",
    "installation_available", "benchmark_available", "evidence",
  ]);
  assert.equal(summary.title, "IA Image");
  assert.equal(summary.checks.length, 6);
  assert.deepEqual(summary.checks[0], { key: "k0", label: "k0", status: "ok", detail: "" });
  assert.deepEqual(summary.checks[1], { key: "", label: "Signal", status: "unknown", detail: "" });
  assert.equal(summary.next_actions.length, 3);
  assert.deepEqual(summary.limits, ["l0", "l1", "l2", "l3", "l4", "l5"]);
  assert.deepEqual(summary.evidence, {
    source: "local_hardware_scan", support_ruleset: "", support_checked_on: "", image_performance_measured: false,
    compatibility_is_estimate: true, raw_files_scanned: false, model_download_started: false,
  });
});

test("probe summary: devices capped at 8, hostile values reduced", () => {
  const doc = demoImageRuntimeProbe(8188, 5);
  doc.devices = Array.from({ length: 10 }, (_, i) => ({ index: i, vram_total_bytes: "big" }));
  doc.endpoint = { host_class: "public", port: "80", path: "/other", method: "POST", redirects_allowed: 1 };
  doc.runtime = { embedded_python: "yes" };
  const summary = imageRuntimeProbeSummary(doc);
  assert.equal(summary.devices.length, 8);
  assert.deepEqual(summary.devices[0], {
    name: "Périphérique non nommé", device_type: "unknown", index: 0, vram_total_bytes: null, vram_free_bytes: null,
    torch_vram_total_bytes: null, torch_vram_free_bytes: null,
  });
  assert.deepEqual(summary.endpoint, { host_class: "unknown", port: 0, path: "", method: "", redirects_allowed: false });
  assert.deepEqual(summary.runtime, { comfyui_version: "", os_family: "other", python_version: null, pytorch_version: null, embedded_python: false });
  assert.equal(imageRuntimeProbeSummary({ ...doc, runtime: undefined }).runtime, null);
  assert.equal(imageRuntimeProbeSummary({ ...doc, status: "DETECTED" }).status, "not_detected");
});

test("benchmark plan keeps the first 128 checkpoints with a lower-case 64-hex digest", () => {
  const plan = demoImageBenchmarkPlan();
  plan.checkpoints.items = Array.from({ length: 200 }, (_, i) => ({ id: `c${i}.safetensors`, id_sha256: HEX("a") }));
  plan.checkpoints.items[3].id_sha256 = HEX("A");
  plan.checkpoints.items[4].id_sha256 = "a".repeat(63);
  plan.checkpoints.items[5].id = "";
  delete plan.checkpoints.returned_count;
  const summary = imageBenchmarkPlanSummary(plan);
  assert.equal(summary.checkpoints.items.length, 125);
  assert.equal(summary.checkpoints.returned_count, 125);
  assert.equal(summary.checkpoints.items[3].id, "c6.safetensors");
  assert.equal(summary.checkpoints.items[0].label, "c0.safetensors");
  const upper = demoImageBenchmarkPlan();
  upper.checkpoints.items = [{ id: "x", id_sha256: HEX("F") }];
  assert.deepEqual(imageBenchmarkPlanSummary(upper).checkpoints.items, []);
  assert.equal(imageBenchmarkPlanSummary({ ...plan, queue: { remaining: -4 } }).queue.remaining, 0);
});

test("benchmark run summary: member order and defaults", () => {
  const summary = imageBenchmarkRunSummary(demoImageBenchmarkRun(10000));
  assert.deepEqual(Object.keys(summary), [
    "schema_version", "run_id", "status", "headline", "summary", "started_at_ms", "completed_at_ms", "checkpoint", "protocol",
    "workflow_sha256", "prompt_id_sha256", "metrics", "evidence", "failure_class",
  ]);
  assert.equal(Object.keys(summary.protocol).length, 13);
  assert.equal(Object.keys(summary.evidence).length, 19);
  const bare = imageBenchmarkRunSummary({ schema_version: "veltrano.comfyui_image_benchmark_run.v1" });
  assert.deepEqual([bare.status, bare.headline, bare.checkpoint.label, bare.metrics.total_elapsed_ms, bare.completed_at_ms],
    ["unknown", "Benchmark IA Image", "Checkpoint non nommé", null, null]);
  assert.equal(imageBenchmarkRunSummary(demoImageBenchmarkPlan()), null);
});

test("catalogue, inventory and download summaries: caps and filters", () => {
  const catalog = demoImageModelCatalog();
  catalog.models.push({ id: "short", filename: "s.safetensors", sha256: "a".repeat(63) }, { id: "nofile", sha256: HEX("b") });
  catalog.models.push(...Array.from({ length: 10 }, (_, i) => ({ id: `m${i}`, filename: `m${i}.ckpt`, sha256: HEX("c") })));
  catalog.workflow_packs.push({ id: "orphan", label: "x" }, ...Array.from({ length: 14 }, (_, i) => ({ id: `p${i}`, required_model_id: "m0" })));
  const c = imageModelCatalogSummary(catalog);
  assert.deepEqual(c.models.map((m) => m.id), ["sd15_starter", "sdxl_base", "m0", "m1", "m2", "m3"]);
  assert.equal(c.workflow_packs.length, 11);
  assert.ok(!c.workflow_packs.some((p) => p.id === "orphan"));
  assert.equal(c.models[2].label, "Modèle IA Image");

  const inventory = imageModelInventorySummary({
    schema_version: "veltrano.comfyui_model_inventory.v1",
    categories: Array.from({ length: 10 }, () => ({})),
    items: Array.from({ length: 600 }, (_, i) => ({ name: i === 0 ? "é".repeat(400) : "", size_bytes: -1 })),
  });
  assert.equal(inventory.categories.length, 8);
  assert.equal(inventory.items.length, 512);
  assert.equal(Array.from(inventory.items[0].name).length, 320);
  assert.equal(inventory.items[1].name, "modèle sans nom");
  assert.equal(inventory.items[1].size_bytes, 0);
  assert.equal(inventory.store.platform_supported, true);

  const download = imageModelDownloadSummary({ schema_version: "veltrano.comfyui_model_download.v1", progress: { percent_tenths: 1200 } });
  assert.equal(download.progress.percent_tenths, 1000);
});

test("model status: the first matching row wins", () => {
  const inventory = (entry) => ({ schema_version: "veltrano.comfyui_model_inventory.v1", catalog_models: [{ model_id: "m", ...entry }] });
  const plan = (status) => ({ m: { schema_version: "veltrano.comfyui_model_install_plan.v1", status } });
  const download = (status, verified = false, id = "m") => ({
    schema_version: "veltrano.comfyui_model_download.v1", status, model: { id }, integrity: { sha256_verified: verified },
  });
  const cases = [
    [{ verifications: { m: { sha256_verified: true } }, plans: plan("existing_conflict") }, "verified", "SHA-256 vérifié"],
    [{ download: download("completed", true) }, "verified", "Installé et vérifié"],
    [{ download: download("downloading"), plans: plan("installed_verified") }, "active", "Téléchargement en cours"],
    [{ download: download("cancelled") }, "partial", "Reprise disponible"],
    [{ download: download("downloading", false, "other"), plans: plan("installed_verified") }, "verified", "Installé et vérifié"],
    [{ plans: plan("existing_conflict") }, "conflict", "Fichier différent"],
    [{ plans: plan("ready_to_resume") }, "partial", "Reprise disponible"],
    [{ inventory: inventory({ size_matches: true, detected_by_filename: true }) }, "detected", "Détecté · hash à vérifier"],
    [{ inventory: inventory({ detected_by_filename: true }) }, "conflict", "Taille différente"],
    [{ download: download("failed"), plans: plan("ready") }, "available", "Disponible"],
    [{}, "available", "Disponible"],
  ];
  for (const [context, key, label] of cases) assert.deepEqual(imageModelStatus("m", context), { key, label }, JSON.stringify(context));
});

test("library snapshot: fixed exclusions, nulls without documents", () => {
  const empty = imageModelLibraryReportSnapshot();
  assert.deepEqual(empty, {
    schema_version: "veltrano.comfyui_model_library_report.v1", catalog_version: null, catalog_model_ids: [], workflow_pack_ids: [],
    inventory: null, active_or_last_download: null, last_workflow_export: null,
  });
  const full = imageModelLibraryReportSnapshot({
    catalog: demoImageModelCatalog(),
    inventory: { schema_version: "veltrano.comfyui_model_inventory.v1", status: "ready", store: { detected: true }, items: [{ name: "/home/me/x" }] },
    download: { schema_version: "veltrano.comfyui_model_download.v1", status: "completed", model: { id: "sd15_starter" }, evidence: { partial_file_preserved: true } },
    exportReceipt: { schema_version: "veltrano.comfyui_workflow_export.v1", pack_id: "p", destination: "/home/me/Downloads", personal_data_included: "yes" },
  });
  assert.deepEqual(full.catalog_model_ids, ["sd15_starter", "sdxl_base"]);
  assert.equal(JSON.stringify(full).includes("/home/me"), false);
  assert.deepEqual([full.inventory.custom_filenames_included, full.inventory.absolute_path_included, full.inventory.store_detected], [false, false, true]);
  assert.deepEqual([full.active_or_last_download.source_url_included, full.active_or_last_download.credentials_included, full.active_or_last_download.partial_file_preserved],
    [false, false, true]);
  assert.deepEqual([full.last_workflow_export.content_sha256, full.last_workflow_export.personal_data_included, full.last_workflow_export.absolute_path_included],
    ["", false, false]);
});

test("demo documents pass their own schema gates", () => {
  assert.ok(imageReadinessSummary(demoImageReadiness()));
  assert.equal(demoImageInstallHandoff().schema_version, "veltrano.image_install_handoff.v1");
  assert.equal(imageRuntimeProbeSummary(demoImageRuntimeProbe()).status, "detected");
  assert.equal(imageBenchmarkPlanSummary(demoImageBenchmarkPlan()).checkpoints.items.length, 1);
  assert.equal(imageBenchmarkRunSummary(demoImageBenchmarkRun()).metrics.performance_measured, true);
  assert.equal(imageModelCatalogSummary(demoImageModelCatalog()).models.length, 2);
});

// The JSON kind of a value, null apart (a null member fits a value of any kind).
const kindOf = (value) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value);

// Every member path of `golden` and of `demo`, with the kinds that differ.
function shapeDifferences(golden, demo, path = "") {
  const out = [];
  if (kindOf(golden) === "object" && kindOf(demo) === "object") {
    for (const key of new Set([...Object.keys(golden), ...Object.keys(demo)])) {
      if (!(key in demo)) out.push(`${path}.${key} missing from the demo`);
      else if (!(key in golden)) out.push(`${path}.${key} not written by the native side`);
      else out.push(...shapeDifferences(golden[key], demo[key], `${path}.${key}`));
    }
  } else if (kindOf(golden) === "array" && kindOf(demo) === "array") {
    if (golden.length && demo.length) out.push(...shapeDifferences(golden[0], demo[0], `${path}[0]`));
  } else if (kindOf(golden) !== "null" && kindOf(demo) !== "null" && kindOf(golden) !== kindOf(demo)) {
    out.push(`${path}: ${kindOf(demo)} instead of ${kindOf(golden)}`);
  }
  return out;
}


test("demo answers have the members, and the kinds, of what the native side writes", () => {
  const cases = [
    ["assess_image_readiness", demoImageReadiness()],
    ["probe_comfyui_runtime", demoImageRuntimeProbe(8188, 1000)],
    ["start_comfyui_image_benchmark", demoImageBenchmarkRun(1000)],
    ["inspect_comfyui_model_library", demoImageModelInventory()],
    ["export_comfyui_workflow_pack", demoImageWorkflowExport("starter_sd15_512")],
  ];
  for (const [command, demo] of cases) assert.deepEqual(shapeDifferences(nativeAnswerGolden(command), demo), [], command);
});

test("run summary: a protocol field of another type is null, never copied as it came", () => {
  const run = nativeAnswerGolden("start_comfyui_image_benchmark");
  const summary = imageBenchmarkRunSummary(run);
  assert.deepEqual(summary.protocol, run.protocol);
  const odd = imageBenchmarkRunSummary({ ...run, protocol: { ...run.protocol, id: { nested: true }, width: "512", sampler: 7 } });
  assert.deepEqual([odd.protocol.id, odd.protocol.width, odd.protocol.sampler, odd.protocol.height], [null, null, null, 512]);
});
