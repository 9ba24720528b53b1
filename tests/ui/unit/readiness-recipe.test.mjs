import { test } from "node:test";
import assert from "node:assert/strict";
import { windowsRecipeEvidence, windowsRecipeMissingSteps, windowsRecipeStatus, recipeText } from "../../../ui/src/readiness/recipe.js";

const ORIGIN = "https://veltrano.example";
const complete = (overrides = {}) => ({
  testedAt: "2026-03-01T10:00:00.000Z",
  origin: ORIGIN,
  flow: { scanned: true, ollamaReady: true, modelReady: true, benchmarkReady: true, promptReady: true, chatReady: true, arenaReady: true, reportReady: true },
  report: {
    score: 72, machine: { name: "poste", gpu: "RTX 3060" }, upgrades: [{ title: "RAM" }], next: ["Sauvegarder"],
    recommended_model: { ref: "qwen3:8b", installed: true, benchmarked: false },
    benchmark: { model: "qwen3:0.6b", estimated_tokens_per_second: 40, elapsed_ms: 1000, runtime_processor: "gpu", runtime_gpu_offload_percent: 100 },
  },
  scan: { cpu_name: "Ryzen", ram_gb: 32, gpu_name: "RTX 3060", vram_gb: 12, os_name: "Debian", os_version: "12" },
  proof: { copied: true, savedAccount: true, shared: true },
  syncedMachineId: 42,
  shareUrl: `${ORIGIN}/r/abc`,
  release: { app_version: "1.2.0", channel: "stable", build_id: "b-1", freshness_ok: true, file_name: "torvane.deb", sha256: "ab".repeat(32), url: "/static/downloads/torvane.deb" },
  secondModelSpeed: 12.5,
  promptOptimized: true,
  ...overrides,
});

test("a complete road: ok, members in order, fixed values", () => {
  const doc = windowsRecipeEvidence(complete());
  assert.equal(doc.ok, true);
  assert.deepEqual(Object.keys(doc), ["ok", "tested_at", "tester", "machine", "app_version", "release_channel", "platform", "build_id",
    "release_freshness_ok", "native_flow", "second_model", "report", "public_release", "machine_evidence", "benchmark_evidence", "notes"]);
  assert.equal(doc.tester, "");
  assert.equal(doc.platform, "windows-x64");
  assert.equal(doc.notes, "Recette générée depuis Veltrano Local Torvane.");
  assert.deepEqual(doc.second_model, { ref: "qwen3:8b", installed: true, benchmarked: false, tokens_per_second: 12.5 });
  assert.equal(doc.public_release.url, `${ORIGIN}/static/downloads/torvane.deb`);
  assert.deepEqual(doc.machine_evidence, { cpu: "Ryzen", ram_gb: 32, gpu: "RTX 3060", vram_gb: 12, os: "Debian 12" });
  assert.deepEqual(doc.benchmark_evidence, { model: "qwen3:0.6b", tokens_per_second: 40, elapsed_ms: 1000, execution_mode: "auto", runtime_processor: "gpu", gpu_offload_percent: 100, measurement_source: "" });
  assert.deepEqual(windowsRecipeStatus(doc, "copiée"), { message: "Recette bêta complète copiée", kind: "ok" });
});

test("only a stale release: one missing step", () => {
  const doc = windowsRecipeEvidence(complete({ release: { freshness_ok: false } }));
  assert.equal(doc.ok, false);
  assert.deepEqual(windowsRecipeMissingSteps(doc), ["utiliser la dernière release publique"]);
  assert.equal(doc.notes, "Recette incomplète : utiliser la dernière release publique");
  assert.equal(doc.app_version, "0.1.1");
  assert.equal(doc.release_channel, "beta");
  assert.equal(doc.public_release.url, `${ORIGIN}/static/downloads/local-torvane/release.json`);
});

test("a revoked share: shared stays false though the proof says shared; an unknown machine id unsaves", () => {
  const revoked = windowsRecipeEvidence(complete({ shareUrl: "" }));
  assert.equal(revoked.report.shared, false);
  assert.deepEqual(windowsRecipeMissingSteps(revoked), ["cliquer Partager"]);
  const unsynced = windowsRecipeEvidence(complete({ syncedMachineId: null }));
  assert.equal(unsynced.report.saved_account, false);
});

test("the empty road lists its twenty steps in order; the status shows the first four", () => {
  const doc = windowsRecipeEvidence({ origin: ORIGIN });
  const steps = windowsRecipeMissingSteps(doc);
  assert.equal(steps.length, 19);
  assert.deepEqual(steps.slice(0, 9), ["scanner le PC", "installer ou détecter Ollama", "installer qwen3:0.6b", "tester qwen3:0.6b",
    "optimiser le prompt avec Quillmark", "envoyer une question dans Dialogue local", "lancer Arena locale", "afficher le rapport machine prête",
    "obtenir un deuxième modèle recommandé"]);
  assert.ok(!steps.some((s) => s.startsWith("installer ou benchmarker")));
  const withSecond = windowsRecipeMissingSteps(windowsRecipeEvidence({ report: { recommended_model: { ref: "qwen3:8b" } } }));
  // A second model also counts as a best model.
  assert.equal(withSecond.length, 18);
  assert.ok(withSecond.includes("installer ou benchmarker qwen3:8b"));
  assert.ok(!withSecond.includes("avoir un meilleur modèle ou un deuxième modèle"));
  assert.equal(doc.benchmark_evidence, null);
  assert.equal(doc.second_model.tokens_per_second, null);
  assert.deepEqual(windowsRecipeStatus(doc, "écrite"), {
    message: "Recette écrite, encore à faire : scanner le PC ; installer ou détecter Ollama ; installer qwen3:0.6b ; tester qwen3:0.6b", kind: "warn",
  });
});

test("copy without a final line feed, file with one", () => {
  const doc = windowsRecipeEvidence(complete());
  assert.ok(!recipeText(doc).endsWith("\n"));
  assert.ok(recipeText(doc, { file: true }).endsWith("}\n"));
  assert.equal(recipeText(doc).split("\n")[1], '  "ok": true,');
});
