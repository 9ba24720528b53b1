import { test } from "node:test";
import assert from "node:assert/strict";
import {
  formatGb, formatVram, memoryDisplayLabel, modelLabel, modelTitle, modelOllamaRef, modelKind, modelKindLabel,
  isActionableTextModel, isPilotableTextRuntime, hasValidOllamaRefFormat, actionableOllamaRef, modelRequiredVram,
  modelRecencyScore, isLegacyPascalMachine, isConstrainedLegacyMachine, requiresStarterModelProof,
  effectiveModelMemoryGb, isAmbitiousForLegacyModel, modelRecommendationScore, sortRecommendedModels,
  topRecommendedModel, recommendedModelState, preferredModelCommand, modelOfMomentState, modelSignalText,
  modelStatus, modelActionability, benchmarkButtonLabel, modelInfo,
} from "../../../ui/src/models/rules.js";

const NOW = Date.UTC(2026, 6, 28, 15, 30);
const daysAgo = (days) => new Date(NOW - days * 86400000).toISOString().slice(0, 10);

test("formatting of memory figures", () => {
  assert.equal(formatGb(24), "24 Go");
  assert.equal(formatGb(0.5), "0.5 Go");
  for (const bad of [null, undefined, "24", Number.NaN, Infinity]) assert.equal(formatGb(bad), "--");
  assert.equal(formatVram(12), "12 Go VRAM");
  assert.equal(formatVram(null), "VRAM non confirmée");
  assert.equal(memoryDisplayLabel({ unified_memory: true, ram_gb: 64, vram_gb: null }), "64 Go unifiée");
  assert.equal(memoryDisplayLabel({ vram_gb: null }), "VRAM non déterminée");
  assert.equal(memoryDisplayLabel({}), "VRAM non déterminée");
  assert.equal(memoryDisplayLabel(null), "VRAM non déterminée");
  assert.equal(memoryDisplayLabel({ vram_gb: 0 }), "0 Go");
});

test("entry names, references and modality", () => {
  assert.equal(modelLabel({ name: "Qwen3", tag: "8b" }), "Qwen3:8b");
  assert.equal(modelLabel({ model_name: "Llama", model_tag: "3b" }), "Llama:3b");
  assert.equal(modelLabel({}), "modèle");
  assert.equal(modelTitle({ model: "Gemma 3", params: "27B" }), "Gemma 3 27B");
  assert.equal(modelTitle("qwen3:0.6b"), "qwen3:0.6b");
  assert.equal(modelOllamaRef({ command: "wsl.exe ollama run hermes3:8b" }), "hermes3:8b");
  assert.equal(modelOllamaRef({ command: "ollama run qwen3:8b" }), "qwen3:8b");
  assert.equal(modelOllamaRef({ ollama_ref: "phi3:mini", command: "ollama run other" }), "phi3:mini");
  assert.equal(modelOllamaRef({ name: "x" }), "");
  const kinds = [
    [{ name: "Wan 2.1", params: "14B" }, "video", "Vidéo"],
    [{ name: "FLUX.1 schnell" }, "image", "Image"],
    [{ name: "SDXL Turbo" }, "image", "Image"],
    [{ name: "Whisper large v3" }, "audio", "Audio"],
    [{ name: "Model", kind: "audio" }, "audio", "Audio"],
    [{ name: "Swan LLM" }, "texte", "Texte"],
    [{ name: "Qwen3", params: "8B" }, "texte", "Texte"],
  ];
  for (const [entry, kind, label] of kinds) {
    assert.equal(modelKind(entry), kind, entry.name);
    assert.equal(modelKindLabel(entry), label, entry.name);
  }
});

test("drivable models: format, actionable and pilotable rules", () => {
  const formats = [
    ["qwen3:0.6b", true], ["Qwen3:0.6B", true], ["hf.co/org/model-gguf:q4_k_m", true], ["mistral", true],
    ["whisper-large-v3", false], ["WHISPER-LARGE-V3", false], ["-rm", false], ["a b", false], ["x:", false],
    ["x:-y", false], ["", false], ["qwen3:8b;rm", false], [".hidden", false],
  ];
  for (const [ref, ok] of formats) assert.equal(hasValidOllamaRefFormat(ref), ok, ref);

  const cases = [
    [{ name: "Qwen3", ollama: "Qwen3:8B" }, "qwen3:8b"],
    [{ name: "FLUX", kind: "image", ollama: "flux:dev" }, ""],
    [{ name: "FLUX", kind: "image", ollama: "flux:dev", actionable_text: true }, "flux:dev"],
    [{ name: "Qwen3", ollama: "qwen3:8b", actionable_text: false }, ""],
    [{ name: "Qwen3", ollama: "qwen3:8b", actionable_ollama_text: false, actionable_text: true }, ""],
    [{ name: "Frontier", ollama: "big:1t", runtime_status: "ollama_watchlist" }, ""],
    [{ name: "Frontier", ollama: "big:1t", runtime_status: "frontier_watchlist", pilotable_text: true }, "big:1t"],
    [{ name: "Qwen3", ollama: "qwen3:8b", pilotable_ollama_text: false }, ""],
    [{ name: "Whisper", ollama: "whisper-large-v3", actionable_text: true }, ""],
    ["Mistral:Latest", "mistral:latest"],
    ["bad ref", ""],
  ];
  for (const [entry, ref] of cases) assert.equal(actionableOllamaRef(entry), ref, JSON.stringify(entry));
  assert.equal(isActionableTextModel("x"), true);
  assert.equal(isPilotableTextRuntime(undefined), true);
});

test("required memory and recency on real UTC calendar dates", () => {
  assert.equal(modelRequiredVram({ vram_q4: 5.5, vram: 9 }), 5.5);
  assert.equal(modelRequiredVram({ vram: "9", vram_gb: 12 }), 9);
  assert.equal(modelRequiredVram({ vram_q4: null, vram_gb: 4 }), 4);
  for (const bad of [{ vram_q4: -1 }, { vram_q4: "abc" }, { vram_q4: 0, vram: 8 }, {}, { vram_q4: Infinity }]) {
    assert.equal(modelRequiredVram(bad), 0, JSON.stringify(bad));
  }
  const cases = [
    [daysAgo(0), 36], [daysAgo(6), 36], [daysAgo(7), 33], [daysAgo(20), 30], [daysAgo(83), 3],
    [daysAgo(84), 0], [daysAgo(90), 0], [daysAgo(-1), 0],
    ["2026-02-30", 0], ["2026-13-01", 0], ["2026-7-28", 0], ["28/07/2026", 0], ["", 0], [undefined, 0], [20260728, 0],
  ];
  for (const [date, score] of cases) assert.equal(modelRecencyScore({ date_added: date }, NOW), score, String(date));
  // A leap day exists in 2024 only.
  assert.equal(modelRecencyScore({ date_added: "2024-02-29" }, Date.UTC(2024, 2, 1)), 36);
  assert.equal(modelRecencyScore({ date_added: "2025-02-29" }, Date.UTC(2025, 2, 1)), 0);
});

test("old and constrained machines, starter proof and model memory", () => {
  const pascal = [
    ["NVIDIA GeForce GTX 1060 6GB", true], ["NVIDIA GeForce GTX 1080 Ti", true], ["GTX TITAN X", true],
    ["NVIDIA GeForce RTX 3060", false], ["GTX 1650", false], ["Tesla P40", false], ["NVIDIA GTX P4", true],
  ];
  for (const [name, legacy] of pascal) assert.equal(isLegacyPascalMachine({ gpu_name: name }), legacy, name);

  const constrained = [
    [{ gpu_name: "GTX 1060", ram_gb: 32, vram_gb: 6 }, true],
    [{ ram_gb: 16, vram_gb: 6 }, true],
    [{ ram_gb: 16, vram_gb: 8 }, false],
    [{ ram_gb: 16 }, true],
    [{ ram_gb: 16, vram_gb: 0 }, true],
    [{ ram_gb: 32, vram_gb: 4 }, false],
    [{ ram_gb: 0, vram_gb: 4 }, false],
  ];
  for (const [scan, expected] of constrained) assert.equal(isConstrainedLegacyMachine(scan), expected, JSON.stringify(scan));

  const starter = [
    [null, true],
    [{ gpu_name: "RTX 4090", ram_gb: 64, vram_gb: 24 }, false],
    [{ ram_gb: 64, raw_scan: { gpu_probe: { source: "not_detected" } } }, true],
    [{ ram_gb: 64, raw_scan: { gpu_probe: { source: "lspci" } } }, false],
    [{ gpu_name: "Intel UHD", ram_gb: 64, vram_gb: 8, gpu_category: "cpu-only" }, true],
    [{ ram_gb: 64, vram_gb: 8, raw_scan: { gpu_probe: { category: "cpu-only", source: "lspci" } } }, true],
    [{ ram_gb: 64, vram_gb: 0 }, true],
  ];
  for (const [scan, expected] of starter) assert.equal(requiresStarterModelProof(scan), expected, JSON.stringify(scan));

  const memory = [
    [{ vram_gb: 12 }, 12], [{}, 0], [null, 0],
    [{ unified_memory: true, ram_gb: 64, vram_gb: null }, 24], [{ unified_memory: true, ram_gb: 31 }, 0],
    [{ unified_memory: true, ram_gb: 31, vram_gb: 8 }, 8], [{ unified_memory: true, ram_gb: 32, vram_gb: 16 }, 16],
    [{ unified_memory: true, ram_gb: 96 }, 36], [{ unified_memory: true, ram_gb: 128, vram_gb: 64 }, 64],
    [{ unified_memory: true, ram_gb: 128 }, 48],
  ];
  for (const [scan, gb] of memory) assert.equal(effectiveModelMemoryGb(scan), gb, JSON.stringify(scan));

  assert.equal(isAmbitiousForLegacyModel({ name: "Qwen3", params: "0.6B", ollama: "qwen3:0.6b", vram_q4: 12 }), false);
  assert.equal(isAmbitiousForLegacyModel({ name: "Gemma  4", ollama: "x:1b" }), true);
  assert.equal(isAmbitiousForLegacyModel({ name: "Qwen3", ollama: "qwen3:14b" }), true);
  assert.equal(isAmbitiousForLegacyModel({ name: "Llama", ollama: "llama3.1:8b", vram_q4: 9 }), true);
  assert.equal(isAmbitiousForLegacyModel({ name: "Llama", ollama: "llama3.1:8b", vram_q4: 5 }), false);
});

const HIGH_END = { machine_key: "m", gpu_name: "RTX 4090", ram_gb: 64, vram_gb: 24, runtimes: { ollama: { installed: true } }, installed_models: [] };
const baseCtx = (extra = {}) => ({ scan: HIGH_END, models: [], now: NOW, benchmarkHistory: [], ...extra });

test("memory fit of the recommendation score on 24 GB of model memory", () => {
  const ctx = baseCtx();
  // A neutral entry: no recency, no status, no family, no size word.
  const fit = (need) => modelRecommendationScore({ name: "Neutral", ollama: "neutral:latest", vram_q4: need }, ctx);
  const cases = [[23, 20], [22.08, 20], [22, 28], [16.8, 38], [16.9, 28], [16, 38], [26, -148], [0, 0], [24, 20], [24.1, -148]];
  for (const [need, points] of cases) assert.equal(fit(need), points, `need ${need}`);
  // No model memory: the fit rows do not apply.
  assert.equal(modelRecommendationScore({ name: "N", ollama: "n:latest", vram_q4: 30 }, baseCtx({ scan: { ...HIGH_END, vram_gb: 0 } })), 0);
});

test("recommendation score rows", () => {
  const ctx = baseCtx({
    scan: { ...HIGH_END, installed_models: [{ model_name: "installed", model_tag: "latest", runtime: "ollama" }] },
    benchmark: { model: "measured:latest", success: true, execution_mode: "auto" },
  });
  const legacyCtx = baseCtx({ scan: { gpu_name: "GTX 1060", ram_gb: 16, vram_gb: 6, runtimes: { ollama: { installed: true } } } });
  const score = (entry, c = ctx) => modelRecommendationScore(entry, c);
  const cases = [
    [{ name: "Nothing" }, -10000],
    [{ name: "Image", kind: "image", ollama: "img:latest" }, -10000],
    [{ name: "Installed", ollama: "installed" }, 80],
    [{ name: "Measured", ollama: "measured" }, 45],
    [{ name: "Recent", ollama: "r:latest", date_added: daysAgo(20) }, 30],
    [{ name: "Available", ollama: "a:latest", runtime_status: "ollama_available" }, 16],
    [{ name: "Watched", ollama: "w:latest", runtime_status: "ollama_watchlist", pilotable_text: true }, -80],
    [{ name: "Gemma 4", ollama: "g:latest" }, 34],
    [{ name: "G", ollama: "gemma4:latest" }, 34],
    [{ name: "Ornith", ollama: "o:latest" }, 30],
    [{ name: "Qwen 3.6", ollama: "q:latest" }, 28],
    [{ name: "Q", ollama: "qwen3.8:latest", runtime_status: "ollama_available" }, 46],
    [{ name: "Q", ollama: "qwen3.8:latest" }, -40],
    [{ name: "Q", ollama: "qwen3-coder:latest" }, 22],
    [{ name: "Hermes", ollama: "h:latest", use_case: "mistral" }, 32],
    [{ name: "M", ollama: "m:8b" }, 16],
    [{ name: "M", ollama: "m:14b" }, 10],
    [{ name: "M", ollama: "m:32b" }, 18],
    [{ name: "M", ollama: "m:70b" }, -60],
    [{ name: "Starter", ollama: "qwen3:0.6b" }, -70],
    [{ name: "M", ollama: "m:8b-instruct" }, 16],
    [{ name: "M", ollama: "m:18b" }, 0],
  ];
  for (const [entry, points] of cases) assert.equal(score(entry), points, JSON.stringify(entry));
  // Constrained legacy machine: 6 GB of model memory.
  assert.equal(score({ name: "Gemma 4", ollama: "g:latest" }, legacyCtx), -45 - 70);
  assert.equal(score({ name: "M", ollama: "m:14b" }, legacyCtx), 10 - 70);
  assert.equal(score({ name: "M", ollama: "m:32b" }, legacyCtx), -20 - 70);
  assert.equal(score({ name: "Starter", ollama: "qwen3:0.6b", vram_q4: 0.6 }, legacyCtx), 28 + 10 + 110);
  const measuredLegacy = { ...legacyCtx, benchmarkHistory: [{ model: "qwen3:0.6b", success: true }] };
  assert.equal(score({ name: "Starter", ollama: "qwen3:0.6b" }, measuredLegacy), 45 - 70);
});

test("sorting scores each entry once and keeps the received order on ties", () => {
  const entries = [
    { name: "A", ollama: "a:latest" }, { name: "B", ollama: "b:8b" }, { name: "C", ollama: "c:latest" },
    { name: "Image", kind: "image" }, { name: "D", ollama: "d:8b" },
  ];
  let reads = 0;
  const counted = entries.map((entry) => new Proxy(entry, {
    get(target, key) { if (key === "use_case") reads += 1; return target[key]; },
  }));
  const ctx = baseCtx({ models: counted });
  const sorted = sortRecommendedModels(counted, ctx);
  assert.deepEqual(sorted.map((e) => e.name), ["B", "D", "A", "C", "Image"]);
  assert.equal(reads, 4, "one score per drivable entry");
  // The same render (context) reuses the scores for its other choices.
  assert.equal(topRecommendedModel(ctx).name, "B");
  modelOfMomentState(ctx);
  assert.equal(reads, 4 + 4, "the moment reads its own text once per candidate but rescores nothing");
  const before = reads;
  sortRecommendedModels(counted, ctx);
  assert.equal(reads, before);
});

const catalogue = [
  { name: "Qwen3", params: "0.6B", ollama: "qwen3:0.6b", vram_q4: 0.6, runtime_status: "ollama_available" },
  { name: "Llama 3.1", params: "8B", ollama: "llama3.1:8b", vram_q4: 5.5, runtime_status: "ollama_available" },
  { name: "Qwen3", params: "14B", ollama: "qwen3:14b", vram_q4: 9.5, runtime_status: "ollama_available" },
  { name: "Qwen2.5", params: "32B", ollama: "qwen2.5:32b", vram_q4: 19, runtime_status: "ollama_available" },
  { name: "FLUX", kind: "image", vram_q4: 12 },
];

test("top recommended model: starter proof first on old machines, then the best that fits", () => {
  const legacy = { gpu_name: "NVIDIA GeForce GTX 1060 6GB", ram_gb: 16, vram_gb: 6, runtimes: { ollama: { installed: true } }, installed_models: [] };
  assert.equal(topRecommendedModel(baseCtx({ scan: legacy, models: catalogue })).ollama, "qwen3:0.6b");
  // Once the starter is measured the old machine gets the best model that is not ambitious.
  const measured = baseCtx({ scan: legacy, models: catalogue, benchmarkHistory: [{ model: "qwen3:0.6b", success: true }] });
  assert.equal(topRecommendedModel(measured).ollama, "llama3.1:8b");
  // High end: 8b scores 16 + 16 + 38, 14b 16 + 10 + 38, 32b (19 ≤ 21.6 kept) 16 + 18 + 28.
  const high = baseCtx({ models: catalogue });
  assert.equal(topRecommendedModel(high).ollama, "llama3.1:8b");
  // A recent 32b takes the lead; one needing more than 90 % of the memory is dropped.
  const recent = { ...catalogue[3], date_added: daysAgo(3) };
  assert.equal(topRecommendedModel(baseCtx({ models: [...catalogue, recent] })).ollama, "qwen2.5:32b");
  const tight = { ...recent, vram_q4: 21.7 };
  assert.equal(topRecommendedModel(baseCtx({ models: [...catalogue, tight] })).ollama, "llama3.1:8b");
  // 16 GB card: the whole-word 32b is dropped below 20 GB.
  const mid = baseCtx({ scan: { ...HIGH_END, vram_gb: 16 }, models: [catalogue[3], catalogue[1]] });
  assert.equal(topRecommendedModel(mid).ollama, "llama3.1:8b");
  // Everything filtered: the first candidate that is not the starter, else the starter.
  const tiny = baseCtx({ scan: { ...HIGH_END, vram_gb: 4 }, models: [catalogue[0], catalogue[2]] });
  assert.equal(topRecommendedModel(tiny).ollama, "qwen3:14b");
  const onlyStarter = baseCtx({ models: [catalogue[0], catalogue[4]] });
  assert.equal(topRecommendedModel(onlyStarter).ollama, "qwen3:0.6b");
  assert.equal(topRecommendedModel(baseCtx({ models: [catalogue[4]] })), null);
  assert.equal(topRecommendedModel(baseCtx()), null);
});

test("recommended state, preferred command and the scan-only installed flag", () => {
  // The optimistic list counts for the score (+80) but not for the state's installed flag.
  const ctx = baseCtx({ models: catalogue, optimisticInstalledModels: ["qwen3:14b"] });
  const state = recommendedModelState(ctx);
  assert.equal(state.ref, "qwen3:14b");
  assert.equal(state.installed, false, "the optimistic list does not count");
  assert.equal(state.title, "Qwen3 14B");
  assert.equal(state.info.title, "qwen3:14b");
  const command = preferredModelCommand(catalogue, ctx);
  assert.deepEqual(command, { title: "Qwen3 14B", ref: "qwen3:14b", command: "ollama run qwen3:14b", installed: true, benchmarked: false });
  const wsl = baseCtx({ scan: { ...HIGH_END, runtimes: { ollama_wsl: { installed: true } } }, models: catalogue });
  assert.equal(preferredModelCommand(catalogue, wsl).command, "wsl.exe ollama run llama3.1:8b");
  assert.equal(preferredModelCommand([], baseCtx()), null);
});

test("model of the moment: signals, profile, starter proof and reason", () => {
  const signals = { signals: { models: [{ key: "", label: "" }, { key: "llama", label: "Llama 3.1 / Meta", count: 12 }] } };
  const ctx = baseCtx({ models: catalogue, contentSignals: signals, usageProfile: "polyvalent" });
  const moment = modelOfMomentState(ctx);
  assert.deepEqual([moment.ref, moment.signal, moment.profile], ["llama3.1:8b", "Llama 3.1 / Meta (12)", "polyvalent"]);
  // Two neutral candidates: the first is the recommended one (+60); the code
  // profile (+25) and a new model of the same family (+20) are not enough for
  // the second, a content signal (+35) is.
  const pair = [{ name: "Alpha", ollama: "alpha:latest" }, { name: "Beta", ollama: "qwen-beta:latest" }];
  const codeCtx = { models: pair, usageProfile: "code", newModels: [{ name: "Qwen Beta", params: "2B", ollama: "qwen-beta:2b" }] };
  assert.equal(modelOfMomentState(baseCtx(codeCtx)).ref, "alpha:latest");
  const boosted = modelOfMomentState(baseCtx({ ...codeCtx, contentSignals: { signals: { models: [{ key: "qwen-beta", count: 3 }] } } }));
  assert.deepEqual([boosted.ref, boosted.signal, boosted.profile], ["qwen-beta:latest", "qwen-beta (3)", "code"]);
  assert.equal(modelSignalText(catalogue[1], ctx), "Llama 3.1 / Meta (12)");
  assert.equal(modelSignalText(catalogue[2], ctx), "", "an empty key or label matches nothing");
  // Portable profile on an old machine: the starter.
  const legacy = { gpu_name: "GTX 1050", ram_gb: 8, vram_gb: 2, runtimes: { ollama: { installed: true } } };
  const portable = modelOfMomentState(baseCtx({ scan: legacy, models: catalogue, usageProfile: "portable" }));
  assert.equal(portable.ref, "qwen3:0.6b");
  assert.equal(portable.reason, "Profil vieux PC : priorité au modèle léger et mesurable.");
  const signalled = modelOfMomentState(baseCtx({ models: [catalogue[1]], contentSignals: signals }));
  assert.equal(signalled.reason, "Signal catalogue : Llama 3.1 / Meta (12).");
  const empty = modelOfMomentState(baseCtx());
  assert.deepEqual([empty.ref, empty.title, empty.reason], ["", "Après scan", "Choix issu du diagnostic et des modèles compatibles."]);
});

test("status and actionability of a card", () => {
  const ctx = baseCtx({
    scan: { ...HIGH_END, installed_models: [{ model_name: "llama3.1", model_tag: "8b", runtime: "ollama" }] },
    benchmark: { model: "qwen3:14b", success: false },
    installingModels: { "qwen3:0.6b": true },
  });
  const statuses = [
    [catalogue[2], 1, "Benchmarké"], [catalogue[0], 0, "Téléchargement"], [catalogue[1], 3, "Installé"],
    [catalogue[3], 0, "Recommandé"], [catalogue[3], 2, "Compatible"], [catalogue[4], 0, "Compatible"],
    [{ name: "W", ollama: "w:1", runtime_status: "ollama_watchlist" }, 0, "Veille"],
  ];
  for (const [entry, index, status] of statuses) assert.equal(modelStatus(entry, index, ctx), status, `${entry.name} ${index}`);

  const rows = [
    [catalogue[1], "pilotable", "Pilotable dans l'app"],
    [{ name: "W", ollama: "w:1", runtime_status: "frontier_watchlist" }, "watchlist", "Surveillance catalogue"],
    [catalogue[4], "compat-only", "Compatibilité matériel seulement", "Image : pas de commande LLM texte Ollama pilotée ici."],
    [{ name: "Qwen3", ollama: "qwen3:8b", actionable_text: false }, "compat-only", "Compatibilité matériel seulement", "Texte : pas de commande LLM texte Ollama pilotée ici."],
    [{ name: "Bad", ollama: "bad ref" }, "compat-only", "Commande non validée"],
    [{ name: "None" }, "compat-only", "Compatibilité matériel seulement", "Aucune commande Ollama texte actionnable dans le catalogue."],
  ];
  for (const [entry, className, label, detail] of rows) {
    const block = modelActionability(entry, ctx);
    assert.equal(block.className, className, entry.name);
    assert.equal(block.label, label, entry.name);
    if (detail) assert.equal(block.detail, detail, entry.name);
  }
});

test("benchmark button label", () => {
  const scan = { ...HIGH_END, vram_gb: 24, installed_models: [
    { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" },
    { model_name: "nous-hermes2-mixtral", model_tag: "8x7b", size_gb: 26, runtime: "ollama" },
    { model_name: "qwen2.5", model_tag: "32b", size_gb: 20, runtime: "ollama" },
  ] };
  const ctx = baseCtx({ scan, installingModels: { "phi3:mini": true } });
  assert.equal(benchmarkButtonLabel("qwen3:8b", ctx), "Préparer le test");
  assert.equal(benchmarkButtonLabel("nous-hermes2-mixtral:8x7b", ctx), "Préparer bench long");
  assert.equal(benchmarkButtonLabel("qwen2.5:32b", ctx), "Préparer bench long");
  assert.equal(benchmarkButtonLabel("phi3:mini", ctx), "Téléchargement...");
  assert.equal(benchmarkButtonLabel("llama3.1:8b", ctx), "Préparer install + test");
  assert.equal(benchmarkButtonLabel("llama3.1:8b", ctx, "Tester", "Installer et tester"), "Installer et tester");
});

test("model sheet by family and size", () => {
  const ctx = baseCtx();
  const starter = modelInfo("qwen3:0.6b", ctx);
  assert.equal(starter.fit, "Test léger, vieux PC, portable, validation rapide d'Ollama.");
  assert.equal(starter.limit, "Qualité limitée : parfait pour vérifier que tout marche, pas pour juger l'IA locale.");
  assert.equal(starter.size, "moins de 2 Go");
  assert.equal(starter.vram, "24 Go VRAM détectés");
  assert.equal(starter.installed, "non installé");
  assert.equal(modelInfo("qwen3:14b", ctx).limit, "Palier sérieux : mieux avec 16 Go VRAM ou beaucoup de RAM selon quantization.");
  assert.equal(modelInfo("llama3.1:8b", ctx).limit, "Bon palier grand public, mais trop lourd pour certaines machines sans GPU ou avec peu de RAM.");
  assert.equal(modelInfo("deepseek-r1:70b", ctx).limit, "Gros modèle : à réserver aux machines avec beaucoup de VRAM/RAM ou à une exécution très patiente.");
  const mixtral = modelInfo("nous-hermes2-mixtral:8x7b", ctx);
  // The mixture of 7B experts keeps its own 26 GB warning.
  assert.equal(mixtral.limit, "Le tag Ollama Q4 pèse 26 Go : sous 26 Go VRAM, il bascule en offload RAM et peut dépasser un benchmark court.");
  assert.equal(mixtral.next, "Avec 16 Go VRAM, préférer Hermes 3 8B. Réserver Mixtral 8x7B à un test long ou à une machine 32 Go+ VRAM.");
  assert.equal(modelInfo("deepseek-coder:6.7b", ctx).force, "Orienté programmation, explication de code et corrections simples.");
  const blank = modelInfo("", { scan: null });
  assert.deepEqual([blank.title, blank.vram, blank.size], ["Modèle local", "VRAM non scannée", "taille variable"]);
  assert.equal(blank.next, "Lance un benchmark court, puis compare avec un modèle plus ambitieux si la machine reste fluide.");
});

test("the demo content signals name the demo's models for the model of the moment and the catalogue panel", async () => {
  const { demoContentSignals, demoCompatibility } = await import("../../../ui/src/bridge/demo-data.js");
  const { catalogSnapshot, signalListText } = await import("../../../ui/src/verdict/record.js");
  const signals = demoContentSignals();
  const models = demoCompatibility().compatibility.model_recommendations;
  const qwen = models.find((entry) => entry.ollama === "qwen3:14b");
  assert.match(modelSignalText(qwen, { models, contentSignals: signals }), /^Qwen3 \(\d+\)$/);
  const snapshot = catalogSnapshot({ signals });
  for (const group of [snapshot.modelSignals, snapshot.hardwareSignals, snapshot.runtimeSignals]) {
    assert.notEqual(signalListText(group), "", "each signal group of the demo has an item");
  }
  assert.equal(snapshot.pages.length, 1);
});
