import { test } from "node:test";
import assert from "node:assert/strict";
import {
  GPU_DIAGNOSTIC_STATUSES, validateGpuDiagnosticAnswer, gpuDiagnosticTexts, gpuFailureStatus, acceptedGpuModels,
  gpuModelOptions, formatGpuPercent, formatGpuTime, gpuReceiptJson,
} from "../../../ui/src/gpu/rules.js";

const NOW = 1_780_000_000_000;
const answer = (extra = {}) => ({
  schema: "veltrano.gpu_diagnostic.v1", status: "gpu", runtime: "native", observed_at_ms: NOW - 500,
  gpu_placement_percent: 100, source: "ollama_api_ps", model_selection: "only_loaded",
  generation_started: false, model_downloaded: false, performance_measured: false, raw_response_persisted: false, ...extra,
});
const none = { gpu_placement_percent: null, source: "none", model_selection: "none" };

test("seventeen statuses with their three texts; an unknown status draws the invalid answer", () => {
  assert.equal(Object.keys(GPU_DIAGNOSTIC_STATUSES).length, 17);
  for (const texts of Object.values(GPU_DIAGNOSTIC_STATUSES)) {
    assert.deepEqual(Object.keys(texts), ["title", "observation", "next"]);
    for (const text of Object.values(texts)) assert.ok(text.length > 10);
  }
  assert.equal(gpuDiagnosticTexts("gpu").title, "Placement principalement GPU");
  assert.equal(gpuDiagnosticTexts("idle").observation, "CPU, GPU ou mixte : aucun constat courant.");
  assert.equal(gpuDiagnosticTexts("toString").title, "Réponse non exploitable");
  assert.equal(gpuDiagnosticTexts("whatever").title, "Réponse non exploitable");
});

test("answer validation table", () => {
  const accepted = [
    ["gpu 100", answer()],
    ["gpu 95", answer({ gpu_placement_percent: 95 })],
    ["hybrid 94.9", answer({ status: "hybrid", gpu_placement_percent: 94.9 })],
    ["hybrid 0.1", answer({ status: "hybrid", gpu_placement_percent: 0.1, model_selection: "exact_name" })],
    ["cpu 0", answer({ status: "cpu", gpu_placement_percent: 0 })],
    ["empty", answer({ status: "empty", ...none })],
    ["unsupported wsl", answer({ status: "unsupported", runtime: "wsl", ...none }), "wsl"],
    ["cancelled", answer({ status: "cancelled", ...none })],
    ["a minute ahead", answer({ observed_at_ms: NOW + 60000 })],
    ["unknown with a source", answer({ status: "unknown", gpu_placement_percent: null, source: "ollama_api_ps", model_selection: "exact_name" })],
  ];
  for (const [label, a, runtime = "native"] of accepted) assert.ok(validateGpuDiagnosticAnswer(a, runtime, NOW), label);

  const rejected = [
    ["gpu 94.9", answer({ gpu_placement_percent: 94.9 })],
    ["hybrid 95", answer({ status: "hybrid", gpu_placement_percent: 95 })],
    ["cpu 0.1", answer({ status: "cpu", gpu_placement_percent: 0.1 })],
    ["gpu 100.1", answer({ gpu_placement_percent: 100.1 })],
    ["hybrid -1", answer({ status: "hybrid", gpu_placement_percent: -1 })],
    ["gpu NaN", answer({ gpu_placement_percent: Number.NaN })],
    ["gpu as text", answer({ gpu_placement_percent: "100" })],
    ["gpu null", answer({ gpu_placement_percent: null })],
    ["gpu without ps", answer({ source: "none" })],
    ["gpu without selection", answer({ model_selection: "none" })],
    ["empty with 0", answer({ status: "empty", ...none, gpu_placement_percent: 0 })],
    ["empty without percent", (() => { const a = answer({ status: "empty", ...none }); delete a.gpu_placement_percent; return a; })()],
    ["two minutes ahead", answer({ observed_at_ms: NOW + 120000 })],
    ["time zero", answer({ observed_at_ms: 0 })],
    ["time fraction", answer({ observed_at_ms: NOW - 0.5 })],
    ["time unsafe", answer({ observed_at_ms: 2 ** 53 })],
    ["time text", answer({ observed_at_ms: String(NOW) })],
    ["wsl for native", answer({ runtime: "wsl" })],
    ["schema", answer({ schema: "veltrano.gpu_diagnostic.v2" })],
    ["panel state idle", answer({ status: "idle", ...none })],
    ["panel state checking", answer({ status: "checking", ...none })],
    ["panel state cancelling", answer({ status: "cancelling", ...none })],
    ["panel state busy", answer({ status: "busy", ...none })],
    ["unknown status", answer({ status: "fast", ...none })],
    ["prototype status", answer({ status: "constructor", ...none })],
    ["source other", answer({ source: "nvidia-smi" })],
    ["selection other", answer({ model_selection: "guess" })],
    ["generation started", answer({ generation_started: true })],
    ["downloaded missing", (() => { const a = answer(); delete a.model_downloaded; return a; })()],
    ["measured 0", answer({ performance_measured: 0 })],
    ["raw kept", answer({ raw_response_persisted: "false" })],
    ["array", [answer()]],
    ["null", null],
    ["text", "gpu"],
  ];
  for (const [label, a] of rejected) assert.equal(validateGpuDiagnosticAnswer(a, "native", NOW), null, label);
  // A runtime the panel never asks for.
  assert.equal(validateGpuDiagnosticAnswer(answer({ runtime: "docker" }), "docker", NOW), null);
});

test("an accepted answer becomes a receipt with only its own members", () => {
  const receipt = validateGpuDiagnosticAnswer(answer({ extra: "<script>", model: "qwen3:8b", raw: { models: [] } }), "native", NOW);
  assert.deepEqual(receipt, {
    schema: "veltrano.gpu_diagnostic.v1", status: "gpu", runtime: "native", observed_at_ms: NOW - 500,
    gpu_placement_percent: 100, source: "ollama_api_ps", model_selection: "only_loaded",
    generation_started: false, model_downloaded: false, performance_measured: false, raw_response_persisted: false,
  });
  assert.equal(gpuReceiptJson(receipt).split("\n")[1], "  \"schema\": \"veltrano.gpu_diagnostic.v1\",");
});

test("failures map to busy, timeout or unavailable", () => {
  const cases = [
    ["SOS_GPU_BUSY", "busy"], [new Error("SOS_GPU_BUSY"), "busy"], ["SOS_GPU_TIMEOUT", "timeout"],
    ["SOS_GPU_CLIENT", "unavailable"], ["SOS_GPU_INVALID_MODEL", "unavailable"], [undefined, "unavailable"], [{}, "unavailable"],
  ];
  for (const [error, status] of cases) assert.equal(gpuFailureStatus(error), status, String(error));
});

test("model list: plain names of a known runtime, distinct and sorted per runtime", () => {
  const models = acceptedGpuModels([
    { name: "qwen3:8b", runtime: "native" },
    { name: "qwen3:8b", runtime: "native" },
    { name: "llama3.1:8b", runtime: "native" },
    { name: "hf.co/org/m-gguf:Q4_K_M", runtime: "native" },
    { name: "with blank:1b", runtime: "native" },
    { name: "", runtime: "native" },
    { name: "x".repeat(129), runtime: "native" },
    { name: "y".repeat(128), runtime: "wsl" },
    { name: "mistral", runtime: "wsl" },
    { name: "phi3", runtime: "ollama" },
    { name: "<img>", runtime: "native" },
    { name: 42, runtime: "native" },
    null,
  ]);
  assert.deepEqual(gpuModelOptions(models, "native"), ["hf.co/org/m-gguf:Q4_K_M", "llama3.1:8b", "qwen3:8b"]);
  assert.deepEqual(gpuModelOptions(models, "wsl"), ["mistral", "y".repeat(128)]);
  assert.deepEqual(acceptedGpuModels("nope"), []);
});

test("percent and time as the panel shows them", () => {
  assert.equal(formatGpuPercent({ gpu_placement_percent: 100 }), "100 %");
  assert.equal(formatGpuPercent({ gpu_placement_percent: 37.5 }), "37,5 %");
  assert.equal(formatGpuPercent({ gpu_placement_percent: 0 }), "0 %");
  assert.equal(formatGpuPercent({ gpu_placement_percent: null }), "Non mesuré");
  assert.equal(formatGpuPercent(null), "Non mesuré");
  assert.equal(formatGpuTime(null), "Aucun constat courant");
  assert.match(formatGpuTime({ observed_at_ms: Date.UTC(2026, 6, 28, 10, 5) }), /28\/07\/2026/);
});
