import { test } from "node:test";
import assert from "node:assert/strict";
import {
  inferFieldTestProfile, effectiveFieldTestProfile, fieldTestProfileIsValid, fieldTestProofStatus, fieldTestProfile,
  fieldTestFileName, storedFieldTestProfile, namesDedicatedGpu, fieldTestSheet, fieldTestMarkdown,
} from "../../../ui/src/readiness/field-test.js";

const ORIGIN = "https://veltrano.example";

test("the inferred profile", () => {
  const cases = [
    [{ gpu_name: "NVIDIA GeForce RTX 3060", ram_gb: 32 }, "unmatched", "no measured VRAM is never cpu_only"],
    [{ gpu_name: "", vram_gb: 0, ram_gb: 32 }, "cpu_only", "a measured 0 GB"],
    [{ gpu_name: "CPU only", ram_gb: 16 }, "cpu_only", "the GPU name says so"],
    [{ gpu_name: "GTX 1080 Ti", vram_gb: 11, ram_gb: 32 }, "core_i7_gtx_1080_ti", "1080 ti"],
    [{ gpu_name: "RTX 3060", vram_gb: 12, ram_gb: 32 }, "rtx_3060_12gb", "3060 12 GB"],
    [{ gpu_name: "RTX 3060", vram_gb: 8, ram_gb: 16 }, "old_laptop", "3060 8 GB with 16 GB RAM"],
    [{ gpu_name: "RTX 3060", vram_gb: 8, ram_gb: 32 }, "unmatched", "3060 8 GB with 32 GB RAM"],
    [{ gpu_name: "RTX 3060 Laptop GPU", vram_gb: 8, ram_gb: 32 }, "old_laptop", "a laptop GPU"],
    [{ gpu_name: "RTX 4090", vram_gb: 24, ram_gb: 64 }, "rtx_4080_4090", "4090"],
    [{ gpu_name: "Radeon RX 7900", vram_gb: 20, ram_gb: 64 }, "unmatched", "other"],
  ];
  for (const [scan, profile, why] of cases) assert.equal(inferFieldTestProfile(scan), profile, why);
  assert.deepEqual(effectiveFieldTestProfile({ gpu_name: "RTX 3060", vram_gb: 12 }, "auto"),
    { profile: "rtx_3060_12gb", source: "auto", inferred: "rtx_3060_12gb", label: "RTX 3060 12 Go" });
  assert.deepEqual(effectiveFieldTestProfile({ gpu_name: "RTX 3060", vram_gb: 12 }, "cpu_only").source, "manual");
  assert.equal(storedFieldTestProfile("unmatched"), "auto");
  assert.equal(storedFieldTestProfile("old_laptop"), "old_laptop");
  assert.equal(storedFieldTestProfile(null), "auto");
});

const cpuEntry = (fields = {}) => ({
  profile: "cpu_only", profile_source: "manual", gpu: "Intel UHD Graphics 630", cpu: "i5", os: "Windows", vram_gb: null, ram_gb: 16,
  benchmark_runtime_processor: "cpu", benchmark_runtime_evidence_source: "ollama_api_ps", benchmark_gpu_offload_percent: 0, ...fields,
});

test("profile coherence", () => {
  const cases = [
    [cpuEntry(), true, "a proven manual cpu_only"],
    [cpuEntry({ profile_source: "auto" }), false, "cpu_only inferred automatically"],
    [cpuEntry({ benchmark_runtime_evidence_source: "estimate" }), false, "no ollama_api_ps evidence"],
    [cpuEntry({ benchmark_gpu_offload_percent: 5 }), false, "partial offload"],
    [cpuEntry({ gpu: "NVIDIA GeForce GTX 1050" }), false, "a dedicated GPU"],
    [cpuEntry({ gpu: "Intel Arc A770" }), false, "an Arc card"],
    [cpuEntry({ vram_gb: 6 }), false, "too much VRAM"],
    [{ profile: "rtx_3060_12gb", gpu: "rtx 3060", vram_gb: 12 }, true, "3060 12"],
    [{ profile: "rtx_3060_12gb", gpu: "rtx 3060", vram_gb: 8 }, false, "3060 8"],
    [{ profile: "core_i7_gtx_1080_ti", gpu: "GTX 1080 Ti", vram_gb: 11, cpu: "Intel Core i7-8700K" }, true, "1080 ti"],
    [{ profile: "rtx_4080_4090", gpu: "RTX 4080", vram_gb: 16 }, true, "4080"],
    [{ profile: "old_laptop", gpu: "MX 150", vram_gb: 2, ram_gb: 8 }, true, "old laptop"],
    [{ profile: "old_laptop", gpu: "RTX 3080", vram_gb: 10, ram_gb: 8 }, false, "too much VRAM for a laptop"],
    [{ profile: "unmatched", gpu: "x", vram_gb: 8 }, false, "unmatched is never coherent"],
  ];
  for (const [entry, valid, why] of cases) assert.equal(fieldTestProfileIsValid(entry), valid, why);
  for (const [gpu, dedicated] of [["AMD Radeon RX 6600", true], ["AMD Radeon(TM) Graphics", false], ["Intel Arc(TM) Pro A40", true], ["Intel Arc Graphics", false], ["Quadro P1000", true]]) {
    assert.equal(namesDedicatedGpu(gpu), dedicated, gpu);
  }
});

const fullEntry = (fields = {}) => ({
  profile: "rtx_3060_12gb", gpu: "NVIDIA GeForce RTX 3060", vram_gb: 12, scan_ok: true, benchmark_tokens_per_second: 60, benchmark_elapsed_ms: 1200,
  quillmark_ok: true, dialogue_ok: true, arena_ok: true, report_ok: true, share_url: `${ORIGIN}/r/xyz`, ...fields,
});

test("the seven proofs in order; the sheet is complete only when all hold", () => {
  const done = fieldTestProofStatus(fullEntry(), ORIGIN);
  assert.deepEqual(done.proofs.map((p) => p.key), ["scan", "profile", "benchmark", "quillmark", "dialogue", "arena", "report"]);
  assert.equal(done.complete, true);
  const cases = [
    [{ benchmark_elapsed_ms: 150 }, "benchmark"],
    [{ benchmark_tokens_per_second: 0 }, "benchmark"],
    [{ share_url: "https://other.example/r/xyz" }, "report"],
    [{ share_url: `${ORIGIN}/share/xyz` }, "report"],
    [{ share_url: `${ORIGIN}.evil.example/r/xyz` }, "report"],
    [{ report_ok: false }, "report"],
    [{ vram_gb: 8 }, "profile"],
  ];
  for (const [fields, missing] of cases) {
    const status = fieldTestProofStatus(fullEntry(fields), ORIGIN);
    assert.equal(status.complete, false, JSON.stringify(fields));
    assert.equal(status.next.key, missing, JSON.stringify(fields));
    assert.equal(status.missing, 1);
  }
  assert.equal(fieldTestProofStatus(fullEntry({ benchmark_elapsed_ms: 200 }), ORIGIN).complete, true);
});

test("machine class, verdict and at most three next steps", () => {
  const facts = { scanned: true, vramGb: 12, ramGb: 32, runtimeUsable: true, installedCount: 1, testBenchmarked: true, preferredRef: "qwen3:8b" };
  assert.deepEqual(fieldTestProfile(facts), {
    className: "Bon PC IA locale", verdict: "Bon ticket d'entrée : 12 Go VRAM ouvrent des modèles utiles sans acheter tout de suite.",
    nextSteps: ["Comparer un modèle recommandé avec le modèle test dans Arena locale.", "Tester le modèle recommandé : qwen3:8b.", "Copier le rapport Arena ou sauvegarder la machine dans le compte."],
  });
  const rows = [
    [{}, "Machine à scanner"], [{ scanned: true, unified: true, ramGb: 64, effGb: 48 }, "Mémoire unifiée IA locale"],
    [{ scanned: true, gpuName: "GTX 1080 Ti", vramGb: 11 }, "Vieux GPU intéressant"], [{ scanned: true, vramGb: 24 }, "Grosse VRAM"],
    [{ scanned: true, vramGb: 16 }, "Très bon PC IA locale"], [{ scanned: true, vramGb: 4 }, "GPU limité mais utile"],
    [{ scanned: true, ramGb: 32 }, "CPU/RAM à tester"], [{ scanned: true, ramGb: 8 }, "Machine débutant"],
  ];
  for (const [f, className] of rows) assert.equal(fieldTestProfile(f).className, className);
  assert.deepEqual(fieldTestProfile({ scanned: true }).nextSteps, ["Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan.", "Copier le rapport Arena ou sauvegarder la machine dans le compte."]);
});

test("the sheet's file name and its fixed members", () => {
  assert.equal(fieldTestFileName("rtx_3060_12gb"), "veltrano-field-test-rtx_3060_12gb.json");
  assert.equal(fieldTestFileName("../Évil name"), "veltrano-field-test--vil-name.json");
  const sheet = fieldTestSheet({ profile: "x" }, {}, "2026-03-01T00:00:00.000Z");
  assert.deepEqual(Object.keys(sheet), ["schema", "generated_at", "app_version", "build_id", "release_channel", "source_commit", "source", "machines", "notes"]);
  assert.equal(sheet.schema, "veltrano.local_torvane_field_tests.v1");
  assert.equal(sheet.app_version, "0.1.1");
  const md = fieldTestMarkdown({ date: "d", profile: "auto", source: "auto", doctorLines: ["Score 70"], nextSteps: ["Scanner ce PC."] });
  assert.ok(md.startsWith("# Checklist test terrain Veltrano Local Torvane\n\n- Date: d\n- Machine: non scannée\n"));
  assert.ok(md.includes("- RAM: --\n- GPU: non détecté\n- VRAM: --\n\n## Hardware Doctor\n\n- Score 70\n\n- Ollama: à installer\n- Modèles installés: 0\n- Benchmark: non lancé\n"));
});
