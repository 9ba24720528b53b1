import { test } from "node:test";
import assert from "node:assert/strict";
import {
  estimatedModelSizeLabel, fallbackInstallModelSizeGb, modelInstallSizeBudget, benchmarkTimeoutSeconds,
  evaluateInstallSafetyPreflight, installSafetyPreflightLines, installSafetyPreflightSummary, demoInstallPreflightProbe,
  INSTALL_PREFLIGHT_LIMITATIONS, runtimeReadinessState, successfulBenchmarkFor, latestBenchmarkFor, isCudaBenchmarkFailure,
} from "../../../ui/src/models/rules.js";

const NOW = Date.UTC(2026, 6, 28, 12);
const LINUX = { machine_key: "m-1", os_name: "Debian GNU/Linux", vram_gb: 12, runtimes: { ollama: { installed: true } }, installed_models: [] };

test("size labels and parameter estimates", () => {
  const labels = [
    ["nous-hermes2-mixtral", "26 Go (Q4_0)"], ["mixtral:8x7b", "26 Go (Q4_0)"], ["llama3.1:70b", "40 Go ou plus"],
    ["qwen2.5:32b", "18-24 Go"], ["qwen3:14b", "8-12 Go"], ["qwen3:0.6b", "moins de 2 Go"], ["qwen3:1.7b", "moins de 2 Go"],
    ["llama3.1:8b", "4-6 Go"], ["mistral:7b", "4-6 Go"], ["qwen3:4b", "2-4 Go"], ["llama3.2:3b", "1-3 Go"],
    ["qwen2.5:1.5b", "1-3 Go"], ["phi3:mini", "taille variable"], ["", "taille variable"],
    // Markers are whole numbers: a larger model never borrows a small model's label.
    ["gemma3:27b", "taille variable"], ["llama2:13b", "taille variable"], ["mistral-small:24b", "taille variable"],
    ["qwen2.5:7b-instruct", "4-6 Go"],
  ];
  for (const [ref, label] of labels) assert.equal(estimatedModelSizeLabel(ref), label, ref);
  const estimates = [
    ["qwen3:0.6b", 0.6], ["qwen3-0_6b", 0.6], ["phi3:14b", 9], ["mixtral:8x7b", 26], ["llama3.1:8b", 5.1],
    ["qwen2.5:0.5b", 0.5], ["qwen3:1.7b", 1.1], ["mistral:7b-instruct-q4", 4.5], ["org/llama-70b:q4", 44.8],
    ["gemma3n:e4b", 2.6], ["phi3:mini", null], ["hermes3", null], ["", null], ["model:0b", null],
  ];
  for (const [ref, gb] of estimates) assert.equal(fallbackInstallModelSizeGb(ref), gb, ref);
});

test("size budget with its reserve, by source", () => {
  const budget = (ref, ctx = {}) => modelInstallSizeBudget(ref, ctx);
  assert.deepEqual(budget("qwen3:0.6b"), { estimated_download_gb: 0.6, estimated_upper_gb: 1, reserve_gb: 3, required_free_gb: 4, source: "parameter_count_estimate" });
  const catalogue = { models: [{ name: "M", ollama: "m:latest", vram_q4: 5 }, { name: "Big", ollama: "big:latest", vram_q4: 18 }] };
  assert.deepEqual(budget("m", catalogue), { estimated_download_gb: 5, estimated_upper_gb: 5.9, reserve_gb: 6, required_free_gb: 11.9, source: "catalog_q4_proxy" });
  assert.deepEqual(budget("big:latest", catalogue), { estimated_download_gb: 18, estimated_upper_gb: 21.2, reserve_gb: 10, required_free_gb: 31.2, source: "catalog_q4_proxy" });
  const installed = { scan: { installed_models: [{ model_name: "m", model_tag: "latest", size_gb: 1.04, runtime: "ollama" }] }, ...catalogue };
  assert.deepEqual(budget("m:latest", installed), { estimated_download_gb: 1, estimated_upper_gb: 1.4, reserve_gb: 6, required_free_gb: 7.4, source: "installed_model_size" });
  assert.deepEqual(budget("phi3:mini"), { estimated_download_gb: null, estimated_upper_gb: null, reserve_gb: 8, required_free_gb: null, source: "unknown" });
  assert.equal(budget("phi3:14b").estimated_download_gb, 9);
});

test("benchmark time-out by size and model memory", () => {
  const ctx = (vram, models = []) => ({ scan: { vram_gb: vram }, models });
  const cases = [
    ["qwen3:8b", ctx(24), 45],
    ["mixtral:8x7b", ctx(24), 120],
    ["mixtral:8x7b", ctx(32), 90],
    ["mixtral:8x7b", ctx(0), 90],
    ["x:latest", ctx(16, [{ ollama: "x:latest", vram_q4: 20 }]), 90],
    ["x:latest", ctx(16, [{ ollama: "x:latest", vram_q4: 19.9 }]), 45],
    ["llama3.1:70b", ctx(48), 120],
    ["llama3.1:70b", ctx(64), 90],
  ];
  for (const [ref, c, seconds] of cases) assert.equal(benchmarkTimeoutSeconds(ref, c), seconds, `${ref} ${c.scan.vram_gb}`);
});

const probe = (extra = {}) => ({
  schema: "veltrano.install_safety_preflight.v1", model: "x", runtime_ready: true, model_already_installed: false,
  storage_free_gb: 120.26, storage_scope: "default_model_store", storage_source: "statvfs", storage_path_exposed: false,
  checked_at_ms: Date.UTC(2026, 6, 28, 10), ...extra,
});

test("preflight verdicts, blockers and warnings with their exact sentences", () => {
  const ctx = { scan: LINUX, models: [{ name: "Big", ollama: "big:latest", vram_q4: 18 }], now: NOW };
  const cases = [
    ["qwen3:8b", probe(), "ready", [], []],
    ["qwen3:8b", probe({ storage_free_gb: null }), "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
    ["qwen3:8b", probe({ storage_free_gb: -1 }), "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
    ["qwen3:8b", probe({ storage_free_gb: "120" }), "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
    ["qwen3:8b", probe({ storage_scope: "system_volume_fallback" }), "warning", [],
      ["Le volume système est utilisé comme repli ; un dossier Ollama personnalisé reste à confirmer."]],
    ["phi3:mini", probe(), "warning", [], ["La taille du modèle est inconnue dans le catalogue local."]],
    ["big:latest", probe(), "warning", [], ["18 Go estimés en Q4 pour 12 Go de mémoire modèle disponible ; offload CPU ou échec possible."]],
    ["qwen3:8b", probe({ runtime_ready: false }), "blocked", ["Le runtime Ollama ne répond pas."], []],
    ["qwen3:8b", probe({ runtime_ready: false, runtime: "ollama-wsl" }), "blocked", ["Le runtime Ollama WSL ne répond pas."], []],
    ["qwen3:8b", probe({ runtime_ready: null }), "ready", [], []],
    ["big:latest", probe({ storage_free_gb: 20 }), "blocked", ["20 Go libres mesurés, 31.2 Go requis avec réserve."],
      ["18 Go estimés en Q4 pour 12 Go de mémoire modèle disponible ; offload CPU ou échec possible."]],
    ["big:latest", probe({ storage_free_gb: 31.2 }), "warning", [], ["18 Go estimés en Q4 pour 12 Go de mémoire modèle disponible ; offload CPU ou échec possible."]],
    ["qwen3:8b", probe({ runtime_ready: false, model_already_installed: true }), "already_installed", ["Le runtime Ollama ne répond pas."], []],
    // A probe that is not the native document counts as unmeasured.
    ["qwen3:8b", { storage_free_gb: 500 }, "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
    ["qwen3:8b", probe({ storage_path_exposed: true }), "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
    ["qwen3:8b", null, "warning", [], ["L'espace du volume Ollama n'a pas pu être mesuré."]],
  ];
  for (const [ref, p, verdict, blockers, warnings] of cases) {
    const d = evaluateInstallSafetyPreflight(ref, p, ctx);
    const label = `${ref} ${JSON.stringify(p)}`;
    assert.equal(d.verdict, verdict, label);
    assert.deepEqual(d.blockers, blockers, label);
    assert.deepEqual(d.warnings, warnings, label);
    assert.equal(d.allowed, verdict !== "blocked", label);
    assert.equal(d.requires_confirmation, verdict === "warning", label);
  }
});

test("preflight decision document", () => {
  const ctx = { scan: LINUX, models: [], now: NOW, optimisticInstalledModels: [] };
  const d = evaluateInstallSafetyPreflight(" Qwen3:8B ", probe(), ctx);
  assert.deepEqual(Object.keys(d), [
    "schema", "checked_at", "machine_key", "model", "runtime", "verdict", "allowed", "requires_confirmation",
    "runtime_ready", "model_already_installed", "storage_free_gb", "storage_scope", "storage_source", "storage_path_exposed",
    "estimated_download_gb", "estimated_upper_gb", "reserve_gb", "required_free_gb", "source", "blockers", "warnings", "limitations",
  ]);
  assert.equal(d.checked_at, "2026-07-28T10:00:00.000Z");
  assert.equal(d.machine_key, "m-1");
  assert.equal(d.model, "qwen3:8b");
  assert.equal(d.runtime, "native");
  assert.equal(d.storage_free_gb, 120.3);
  assert.equal(d.storage_path_exposed, false);
  assert.deepEqual(d.limitations, [...INSTALL_PREFLIGHT_LIMITATIONS]);
  // No probe time: the page's clock; the starter never asks for a confirmation.
  const starter = evaluateInstallSafetyPreflight("qwen3:0.6b", probe({ checked_at_ms: undefined, storage_free_gb: null }), ctx);
  assert.equal(starter.checked_at, new Date(NOW).toISOString());
  assert.equal(starter.verdict, "warning");
  assert.equal(starter.requires_confirmation, false);
  // Installed from the page (demo mode) counts as already installed.
  const optimistic = evaluateInstallSafetyPreflight("phi3:mini", probe(), { ...ctx, optimisticInstalledModels: ["phi3:mini"] });
  assert.equal(optimistic.verdict, "already_installed");
  // A WSL model: the default runtime.
  const wsl = evaluateInstallSafetyPreflight("qwen3:8b", probe(), { ...ctx, scan: { ...LINUX, runtimes: { ollama_wsl: { installed: true } } } });
  assert.equal(wsl.runtime, "wsl");
});

test("console lines and the summary bound to the scanned machine", () => {
  const ctx = { scan: LINUX, models: [], now: NOW };
  const blocked = evaluateInstallSafetyPreflight("qwen3:8b", probe({ runtime_ready: false, storage_free_gb: 2 }), ctx);
  assert.deepEqual(installSafetyPreflightLines(blocked, LINUX), [
    { text: "Préflight Ollama Linux: 2 Go libres · 12 Go requis avec réserve.", kind: "erreur" },
    { text: "Le runtime Ollama ne répond pas.", kind: "erreur" },
    { text: "2 Go libres mesurés, 12 Go requis avec réserve.", kind: "erreur" },
  ]);
  const unknown = evaluateInstallSafetyPreflight("phi3:mini", probe({ storage_free_gb: null }), ctx);
  assert.deepEqual(installSafetyPreflightLines(unknown, { os_name: "Windows 11" }), [
    { text: "Préflight Ollama Windows: espace inconnu · besoin inconnu.", kind: "alerte" },
    { text: "L'espace du volume Ollama n'a pas pu être mesuré.", kind: "alerte" },
    { text: "La taille du modèle est inconnue dans le catalogue local.", kind: "alerte" },
  ]);
  const ready = evaluateInstallSafetyPreflight("qwen3:8b", probe({ runtime: "wsl" }), ctx);
  assert.deepEqual(installSafetyPreflightLines(ready, LINUX)[0], { text: "Préflight Ollama WSL: 120.3 Go libres · 12 Go requis avec réserve.", kind: "ok" });

  const summary = installSafetyPreflightSummary(blocked, LINUX);
  assert.deepEqual(Object.keys(summary), [
    "schema", "checked_at", "model", "runtime", "verdict", "allowed", "storage_free_gb", "estimated_download_gb",
    "required_free_gb", "reserve_gb", "storage_scope", "storage_source", "storage_path_exposed", "blockers", "warnings",
  ]);
  summary.blockers.push("x");
  assert.equal(blocked.blockers.length, 2, "the summary holds copies");
  assert.equal(installSafetyPreflightSummary(blocked, { ...LINUX, machine_key: "other" }), null);
  assert.equal(installSafetyPreflightSummary(null, LINUX), null);
});

test("demo probe: the scan's free space and the page's own checks", () => {
  const scan = { ...LINUX, storage_free_gb: 300, installed_models: [{ model_name: "qwen3", model_tag: "0.6b", runtime: "ollama" }] };
  const p = demoInstallPreflightProbe("Qwen3:0.6b", { scan, now: NOW });
  assert.deepEqual(p, {
    schema: "veltrano.install_safety_preflight.v1", model: "qwen3:0.6b", runtime_ready: true, model_already_installed: true,
    storage_free_gb: 300, storage_scope: "system_volume_fallback", storage_source: "browser_demo", storage_path_exposed: false,
    checked_at_ms: NOW,
  });
  const d = evaluateInstallSafetyPreflight("llama3.1:8b", demoInstallPreflightProbe("llama3.1:8b", { scan, now: NOW }), { scan, now: NOW });
  assert.equal(d.verdict, "warning");
  assert.deepEqual(d.warnings, ["Le volume système est utilisé comme repli ; un dossier Ollama personnalisé reste à confirmer."]);
});

const run = (extra) => ({ model: "qwen3:0.6b", success: true, execution_mode: "auto", estimated_tokens_per_second: 41.5, ...extra });

test("benchmark look-ups: last result first, history newest first, modes and CUDA failures", () => {
  const history = [
    run({ success: false, error: "CUDA error: out of memory", created_at_ms: 3 }),
    run({ execution_mode: "cpu", created_at_ms: 2 }),
    run({ created_at_ms: 1 }),
  ];
  const ctx = { benchmark: run({ model: "other:1b" }), benchmarkHistory: history };
  assert.equal(successfulBenchmarkFor("qwen3:0.6b", ctx).created_at_ms, 2);
  assert.equal(latestBenchmarkFor("qwen3:0.6b", ctx, "auto").created_at_ms, 3);
  assert.equal(latestBenchmarkFor("qwen3:0.6b", ctx, "cpu").created_at_ms, 2);
  assert.equal(latestBenchmarkFor("qwen3:0.6b", ctx).created_at_ms, 3);
  assert.equal(latestBenchmarkFor("qwen3:0.6b", { benchmark: run({ execution_mode: undefined }), benchmarkHistory: history }, "auto").created_at_ms, undefined);
  assert.equal(successfulBenchmarkFor("qwen3:0.6b", { benchmarkHistory: "corrupt" }), null);
  const failures = [
    [{ success: false, error: "Unsupported toolchain" }, true],
    [{ success: false, error: null, output_preview: "exit 0xC0000409" }, true],
    [{ success: false, error: "the PTX was compiled with an unsupported toolchain" }, true],
    [{ success: false, error: "llama-server process has terminated: exit status 2" }, true],
    [{ success: false, error: "OLLAMA_GENERATION_UNAVAILABLE" }, false],
    [{ success: true, error: "cuda error" }, false],
    [null, false],
  ];
  for (const [result, cuda] of failures) assert.equal(isCudaBenchmarkFailure(result), cuda, JSON.stringify(result));
});

test("runtime readiness, first row that holds", () => {
  const scan = { ...LINUX, gpu_name: "RTX 3060" };
  const ps = (processor, percent) => run({ runtime_evidence_source: "ollama_api_ps", runtime_processor: processor, runtime_gpu_offload_percent: percent });
  const cases = [
    [{ scan: null }, "unscanned", "À analyser", "neutral"],
    [{ scan: { ...scan, runtimes: {} } }, "missing", "Ollama absent", "bad"],
    [{ scan, benchmark: ps("gpu", 100) }, "ready", "Accélération GPU observée", "ok", "41.5 tok/s · 100.0 % du modèle en VRAM selon Ollama /api/ps."],
    [{ scan, benchmark: ps("hybrid", 62.34) }, "ready", "Exécution hybride observée", "ok", "41.5 tok/s · 62.3 % du modèle en VRAM, reste sur CPU."],
    [{ scan, benchmark: ps("CPU", 0), accelerationExpected: true }, "cpu-only", "Runtime automatique sur CPU", "warn", "41.5 tok/s · Ollama /api/ps observe 0 % du modèle en VRAM."],
    [{ scan, benchmark: ps("cpu", 0) }, "ready", "Exécution CPU observée", "ok"],
    [{ scan, benchmark: run({ estimated_tokens_per_second: undefined }) }, "ready", "Runtime automatique validé · GPU non prouvé", "warn",
      "0 tok/s, sans preuve d'allocation CPU/GPU renvoyée par Ollama /api/ps."],
    [{ scan, benchmarkHistory: [run({ execution_mode: "cpu", estimated_tokens_per_second: 9 })], accelerationExpected: true },
      "cpu-only", "CPU validé · accélération GPU à vérifier", "warn"],
    [{ scan, benchmarkHistory: [run({ execution_mode: "cpu", estimated_tokens_per_second: 9 })] }, "ready", "Exécution CPU validée", "ok",
      "9 tok/s sur CPU. Aucun GPU accélérateur attendu n'est affirmé."],
    [{ scan, benchmark: run({ success: false, error: "CUDA error" }) }, "cuda-blocked", "GPU/CUDA bloqué", "bad"],
    [{ scan, benchmark: run({ success: false, error: "timeout" }) }, "untested", "À mesurer", "neutral"],
    [{ scan }, "untested", "À mesurer", "neutral"],
  ];
  for (const [ctx, key, label, tone, detail] of cases) {
    const state = runtimeReadinessState(undefined, ctx);
    assert.deepEqual([state.key, state.label, state.tone], [key, label, tone], JSON.stringify(ctx.benchmark || ctx.benchmarkHistory || ctx.scan));
    if (detail) assert.equal(state.detail, detail);
  }
  // The hardware doctor's evidence is used when it is plugged in.
  const doctor = runtimeReadinessState("qwen3:0.6b", {
    scan, benchmark: run(), runtimeEvidence: () => ({ status: "gpu-proven", gpu_offload_percent: 97 }),
  });
  assert.equal(doctor.detail, "41.5 tok/s · 97.0 % du modèle en VRAM selon Ollama /api/ps.");
  // The automatic run of another model does not count.
  assert.equal(runtimeReadinessState("llama3.1:8b", { scan, benchmark: ps("gpu", 100) }).key, "untested");
});
