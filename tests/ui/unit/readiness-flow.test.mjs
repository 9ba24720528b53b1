import { test } from "node:test";
import assert from "node:assert/strict";
import { prepareFlowState } from "../../../ui/src/readiness/flow.js";
import { firstTestReportText } from "../../../ui/src/readiness/first-test.js";

const base = { scanned: true, ollamaReady: true, runtimeLabel: "Ollama 0.5.7", modelReady: true, benchmarkReady: true, testSpeed: 33.3 };
const stepOf = (flow, key) => flow.steps.find((s) => s.key === key);

test("status and next action, first matching row", () => {
  const rec = (installed, benchmarked) => ({ ref: "qwen3:8b", title: "Qwen3 8B", installed, benchmarked });
  const cases = [
    [{}, "scan requis", "Scanner la machine."],
    [{ scanned: true }, "Ollama requis", "Installer Ollama, puis relancer le scan."],
    [{ scanned: true, ollamaReady: true }, "modèle requis", "Installer qwen3:0.6b."],
    [{ scanned: true, ollamaReady: true, modelReady: true }, "benchmark à lancer", "Lancer le benchmark qwen3:0.6b."],
    [{ ...base, recommended: rec(false, false) }, "2e modèle prêt", "Installer qwen3:8b pour comparer un vrai modèle adapté à cette machine."],
    [{ ...base, recommended: rec(true, false) }, "comparaison prête", "Benchmarker qwen3:8b pour mesurer le modèle conseillé sur cette machine."],
    [{ ...base, recommended: rec(true, true), arenaCandidates: 2 }, "Arena prête", "Comparer les modèles installés dans l'Arena locale."],
    [{ ...base, arenaCandidates: 2, arenaReady: true }, "rapport prêt", "Générer le rapport final de cette machine."],
    [{ ...base, reportReady: true }, "machine prête", "Sauvegarder ce PC ou tester un autre modèle."],
  ];
  for (const [facts, status, next] of cases) {
    const flow = prepareFlowState(facts);
    assert.deepEqual([flow.status, flow.next], [status, next], status);
  }
});

test("without a second model the two second-model steps count as done; one installed model skips the Arena", () => {
  const flow = prepareFlowState({ ...base, arenaCandidates: 1 });
  assert.equal(flow.recommended, null);
  assert.deepEqual([flow.recommendedReady, flow.recommendedBenchmarked], [true, true]);
  assert.deepEqual([stepOf(flow, "recommended").ok, stepOf(flow, "recommended").text], [true, "non choisi"]);
  assert.equal(stepOf(flow, "recommended-benchmark").ok, true);
  assert.equal(flow.status, "rapport prêt");
  assert.equal(prepareFlowState({ scanned: true, ollamaReady: true, modelReady: true, arenaCandidates: 1 }).status, "benchmark à lancer");
});

test("the ten technical steps and their texts", () => {
  const before = prepareFlowState({});
  assert.deepEqual(before.steps.map((s) => s.key), ["scan", "ollama", "model", "benchmark", "recommended", "recommended-benchmark", "arena", "chat", "report", "quillmark"]);
  assert.deepEqual(before.steps.map((s) => s.text), ["à lancer", "après scan", "en attente", "en attente", "non choisi", "après installation", "après benchmark", "après benchmark", "en attente", "plus tard"]);
  const after = prepareFlowState({ ...base, recommended: { ref: "qwen3:8b", installed: true, benchmarked: false } });
  assert.deepEqual(after.steps.map((s) => s.text), ["machine détectée", "Ollama 0.5.7", "qwen3:0.6b installé", "33.3 tok/s", "qwen3:8b prêt", "à benchmarker", "si 2 modèles", "optionnel", "à générer", "optionnel"]);
  assert.equal(stepOf(prepareFlowState({ ...base, testSpeed: null }), "benchmark").text, "-- tok/s");
  assert.equal(stepOf(prepareFlowState({ scanned: true }), "ollama").text, "à installer");
});

test("the first test report", () => {
  const bench = { model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 25, elapsed_ms: 900, output_preview: "Salut" };
  const cases = [
    {
      name: "before any scan", facts: {},
      lines: ["Rapport premier test Veltrano Local Torvane", "Machine: non scannée", "CPU: non scanné", "RAM: --", "GPU: non scanné", "VRAM: --",
        "Runtime IA: non détecté", "Modèle test: qwen3:0.6b non installé", "Benchmark: non lancé",
        "Prochaine étape: relancer le scan, sauvegarder ce PC ou tester un modèle plus ambitieux selon le diagnostic."],
    },
    {
      name: "measured", facts: { scan: { name: "PC", cpu_name: "Ryzen", ram_gb: 32, gpu_name: "RTX", vram_gb: 12 }, runtimeLabel: "Ollama", testInstalled: true, benchmark: bench },
      lines: ["Rapport premier test Veltrano Local Torvane", "Machine: PC", "CPU: Ryzen", "RAM: 32 Go", "GPU: RTX", "VRAM: 12 Go", "Runtime IA: Ollama",
        "Modèle test: qwen3:0.6b installé", "Benchmark: réussi - 25 tok/s - 900 ms", "Réponse: Salut",
        "Prochaine étape: relancer le scan, sauvegarder ce PC ou tester un modèle plus ambitieux selon le diagnostic."],
    },
  ];
  for (const c of cases) assert.deepEqual(firstTestReportText(c.facts).split("\n"), c.lines, c.name);
  const historical = firstTestReportText({ testInstalled: false, benchmark: { ...bench, success: false, estimated_tokens_per_second: undefined } });
  assert.ok(historical.includes("\nBenchmark historique: erreur - -- tok/s - 900 ms\n"));
});
