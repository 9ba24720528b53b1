// The Corvessa Desk readiness profile: member order, the status rows keyed on
// the test model's benchmark, the machine block, the arena blocks and the
// Markdown summary.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  corvessaDeskReadinessFrom, strategyBridgeMarkdownOf, strategyBridgeTextsOf, gpuReadiness, corvessaStatusKey,
} from "../../../ui/src/corvessa/document.js";
import { arenaResultOf, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import { assessRuntimeDriver } from "../../../ui/src/drivers/intelligence.js";
import { runtimeDriverMatrixDocument } from "../../../ui/src/drivers/matrix-data.js";
import { flightRecorderSources } from "../tools/report-sources.mjs";

const SCAN = {
  name: "PC", machine_key: "mk", os_name: "Debian", os_version: "12", cpu_name: "CPU", gpu_name: "RTX", gpu_vendor: "NVIDIA",
  cpu_cores: 8, ram_gb: 32, vram_gb: 12, storage_free_gb: 0, runtimes: { ollama: { installed: true } },
  installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5 }],
};
const label = (m) => `${m.model_name}:${m.model_tag}`;
const src = (patch = {}) => ({ scan: SCAN, usableRuntime: true, runtimeKey: "native", runtimeLabel: "Ollama Windows", modelLabel: label, nowMs: 0, websiteOrigin: "https://v.example", ...patch });

test("status rows, first match", () => {
  const bench = { model: "qwen3:0.6b", success: true, elapsed_ms: 900, estimated_tokens_per_second: 42.5, created_at_ms: 7 };
  const cases = [
    [{ scan: null }, "scan_required", "scan requis"],
    [{ usableRuntime: false }, "ollama_required", "Ollama requis"],
    [{ scan: { ...SCAN, installed_models: [] } }, "model_required", "modèle requis"],
    [{}, "benchmark_recommended", "prêt à tester"],
    [{ benchmark: { ...bench, success: false } }, "benchmark_recommended", "prêt à tester"],
    [{ benchmark: bench }, "ready", "profil prêt"],
  ];
  for (const [patch, status, text] of cases) {
    const doc = corvessaDeskReadinessFrom(src(patch));
    assert.deepEqual([doc.status, doc.label, corvessaStatusKey(src(patch))], [status, text, status], JSON.stringify(patch));
    assert.equal(doc.corvessa_desk_import.can_generate_strategy_draft, status === "ready");
    assert.equal(doc.corvessa_desk_import.suggested_next_step, doc.next_action);
  }
  const ready = corvessaDeskReadinessFrom(src({ benchmark: bench }));
  assert.deepEqual(ready.benchmark, { model: "qwen3:0.6b", success: true, elapsed_ms: 900, estimated_tokens_per_second: 42.5, created_at_ms: 7 });
  assert.equal(ready.handoff_manifest.capabilities.expose_benchmark_proof, true);
});

test("member order and fixed members", () => {
  const doc = corvessaDeskReadinessFrom(src({ runtimeKey: "wsl" }));
  assert.deepEqual(Object.keys(doc), [
    "schema", "contract_version", "generated_at", "status", "label", "next_action", "import_file", "source_app", "allowed_use",
    "runtime_recommended", "runtime_label", "runtime_command_prefix", "recommended_model", "local_models_available_via_veltrano",
    "bridge_summary", "handoff_manifest", "corvessa_desk_import", "corvessa_desk_contract", "separation_rules", "machine", "runtimes",
    "runtime_driver_intelligence", "installed_models", "candidate_models", "best_models", "arena_proof", "recommendation_engine",
    "model_autopilot", "measured_decision", "flight_recorder", "upgrade_digital_twin", "capability_passport", "local_capability_bridge",
    "recommended_roles", "benchmark",
  ]);
  assert.deepEqual([doc.runtime_recommended, doc.runtime_command_prefix, doc.corvessa_desk_import.command_prefix], ["wsl", "wsl.exe ollama", "wsl.exe ollama"]);
  assert.equal(doc.source_app.public_download, "https://v.example/telecharger-scanner-ia-local");
  assert.equal(Object.keys(doc.handoff_manifest.capabilities).length, 14);
  assert.deepEqual(doc.installed_models, [{ name: "qwen3:0.6b", size_gb: 0.5, runtime: "ollama" }]);
  assert.deepEqual(doc.machine, {
    name: "PC", machine_key: "mk", os: "Debian 12", cpu: "CPU", gpu: "RTX", gpu_vendor: "NVIDIA", cpu_cores: 8, ram_gb: 32, vram_gb: 12,
    storage_free_gb: null, gpu_readiness: "gpu_detected",
  });
});

test("GPU readiness never turns an unknown into CPU only", () => {
  const cases = [
    [{ gpu_name: "RTX", vram_gb: 0 }, "gpu_detected"],
    [{ gpu_name: "", vram_gb: null }, "gpu_unknown"],
    [{ gpu_name: "  " }, "gpu_unknown"],
    [{ vram_gb: 0 }, "cpu_only_reported"],
    [{ vram_gb: 8 }, "gpu_detected_without_name"],
    [null, "gpu_unknown"],
  ];
  for (const [scan, expected] of cases) assert.equal(gpuReadiness(scan), expected, JSON.stringify(scan));
  const doc = corvessaDeskReadinessFrom(src({ scan: { ...SCAN, gpu_name: "", vram_gb: 0 } }));
  assert.deepEqual([doc.machine.gpu_readiness, doc.machine.vram_gb], ["cpu_only_reported", null]);
});

test("arena winners: best models, roles and the recommended model", () => {
  const winners = {
    fastest: { model: "fast:1b", estimated_tokens_per_second: 0, elapsed_ms: 0 },
    assistant: { model: "assist:8b", arena_profile_score: 0, estimated_tokens_per_second: 20 },
    compromise: { model: "mid:4b", arena_score: 70, estimated_tokens_per_second: 30 },
    code: { model: "code:7b" },
  };
  // The stored run as the Arena writes it: its evaluation counts passed and total checks.
  const result = arenaResultOf({ model: "a", success: true, estimated_tokens_per_second: 0, output_preview: "{\"memory\":\"RIVIERE-29\"}" }, {});
  const { score, passed_count: passed, total_count: total } = result.arena_objective;
  assert.ok(passed > 0 && total > passed);
  const arenaRun = arenaRunRecord({ now: 1784541600000, preflight: { candidates: [] }, scan: SCAN, results: [result] });
  const doc = corvessaDeskReadinessFrom(src({ winners, arenaRun }));
  assert.deepEqual(doc.best_models, {
    fastest: { model: "fast:1b", tokens_per_second: null, elapsed_ms: null },
    assistant: { model: "assist:8b", score: 0, tokens_per_second: 20 },
    compromise: { model: "mid:4b", score: 70, tokens_per_second: 30 },
  });
  assert.deepEqual(doc.recommended_roles, { fastest: "fast:1b", assistant: "assist:8b", code: "code:7b", memory: "", french: "", quality: "", compromise: "mid:4b" });
  assert.equal(doc.recommended_model, "mid:4b");
  assert.deepEqual(doc.arena_proof, { protocol: "veltrano.arena.objective.v1", objective: true, model_count: 1, results: [
    { model: "a", success: true, objective_score: score, objective_checks: `${passed}/${total}`, tokens_per_second: null },
  ] });
  assert.equal(corvessaDeskReadinessFrom(src({ preferredRef: "pref:1b", winners })).recommended_model, "pref:1b");
  assert.equal(corvessaDeskReadinessFrom(src({ recommendation: { winner: { model: "eng:2b" } }, preferredRef: "pref:1b" })).recommended_model, "eng:2b");
  const none = corvessaDeskReadinessFrom(src());
  assert.deepEqual([none.best_models, none.arena_proof, none.recommended_model], [{ fastest: null, assistant: null, compromise: null }, null, ""]);
});

test("candidates: the first six, with their reference or compatibility-only source", () => {
  const candidates = Array.from({ length: 8 }, (_, i) => ({ name: `Model ${i}`, ollama: i === 1 ? "" : `m${i}:1b`, role: "option", reason: "r" }));
  const doc = corvessaDeskReadinessFrom(src({ candidates }));
  assert.equal(doc.candidate_models.length, 6);
  assert.deepEqual(doc.candidate_models[1], { name: "Model 1", ollama: "", role: "option", reason: "r", actionable_text: false, source: "veltrano_compatibility_only" });
  assert.equal(doc.candidate_models[0].source, "veltrano_ollama_text");
});

test("Markdown: sixteen blocks, no final newline", () => {
  const doc = corvessaDeskReadinessFrom(src({
    candidates: [{ name: "Qwen", ollama: "qwen3:0.6b", role: "test léger" }],
    benchmark: { model: "qwen3:0.6b", success: true, elapsed_ms: 900, estimated_tokens_per_second: 42.5 },
  }));
  const md = strategyBridgeMarkdownOf(doc, {});
  assert.ok(md.startsWith("# Profil local pour Corvessa Desk\n\n- Date: "));
  assert.ok(!md.endsWith("\n"));
  for (const line of [
    "- Runtime/driver: non évalué", "- Instantané de capacités IA: non généré", "- Passerelle locale: désactivée par défaut",
    "- qwen3:0.6b (0.5 Go)", "- Qwen (test léger): qwen3:0.6b", "- Plus rapide: à tester", "- qwen3:0.6b: 42.5 tok/s, 900 ms",
    "- Preuve benchmark: oui", "- Backtests dans Veltrano: non", "## Prochaine action",
  ]) assert.ok(md.split("\n").includes(line), line);
  assert.equal(md.split("\n").filter((l) => l.startsWith("## ")).length, 7);
  const empty = strategyBridgeMarkdownOf(corvessaDeskReadinessFrom(src({ scan: { ...SCAN, installed_models: [] } })), {});
  assert.ok(empty.includes("- Aucun modèle installé détecté.\n"));
  assert.ok(empty.includes("- Aucun candidat.\n"));
  assert.ok(empty.includes("- Aucun benchmark lancé.\n"));
});

test("Markdown: the driver verdict and backend labels and the flight recorder comparison, as their producers write them", () => {
  const driver = assessRuntimeDriver(SCAN, { matrix: runtimeDriverMatrixDocument(), model: "qwen3:0.6b", now: 0 });
  const { summary } = flightRecorderSources();
  assert.ok(driver.verdict.label && driver.backend.label && summary.comparison.headline);
  const doc = corvessaDeskReadinessFrom(src({ driverIntelligence: driver, flightRecorder: summary }));
  const texts = strategyBridgeTextsOf(doc, null, false);
  assert.deepEqual([texts.driverVerdictLabel, texts.backendLabel, texts.flightHeadline, texts.flightConfidence],
    [driver.verdict.label, driver.backend.label, summary.comparison.headline, summary.comparison.confidence]);
  const lines = strategyBridgeMarkdownOf(doc, texts).split("\n");
  assert.ok(lines.includes(`- Runtime/driver: ${driver.verdict.label} · backend ${driver.backend.label} · matrice ${driver.matrix_version} · lecture seule`));
  assert.ok(lines.includes(`- Flight Recorder: ${summary.comparison.headline} · confiance ${summary.comparison.confidence} · lecture seule`));
  // A reference without a comparison says none.
  const uncompared = corvessaDeskReadinessFrom(src({ flightRecorder: { ...summary, comparison: null } }));
  assert.ok(strategyBridgeMarkdownOf(uncompared, strategyBridgeTextsOf(uncompared, null, false)).split("\n").includes("- Flight Recorder: aucune référence"));
});
