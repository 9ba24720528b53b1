// The local benchmark history: stored entries, ids, the 80-entry bound,
// the ranking by model and the panel and Markdown views.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  benchmarkHistoryEntry, prependHistoryEntry, uniqueHistoryId, parseBenchmarkHistory, bestBenchmarkByModel, modelIdentityKey,
  benchmarkHistoryHtml, benchmarkHistoryMarkdown, historyStateLabel, outputChars, HISTORY_ID_PATTERN, MAX_BENCHMARK_HISTORY,
} from "../../../ui/src/benchmark/history.js";
import { failedBenchmarkResult } from "../../../ui/src/benchmark/records.js";

const NOW = Date.UTC(2026, 6, 20, 10, 0, 0);
const scan = { name: "poste", machine_key: "mk-1", cpu_name: "Ryzen", gpu_name: "RTX 3060", ram_gb: 32, vram_gb: 12 };

const MEMBERS = [
  "id", "created_at_ms", "model", "machine_key", "runtime", "prompt", "elapsed_ms", "output_chars", "estimated_tokens",
  "estimated_tokens_per_second", "measurement_source", "measurement_note", "total_duration_ms", "load_duration_ms",
  "prompt_eval_count", "prompt_eval_duration_ms", "prompt_tokens_per_second", "eval_count", "eval_duration_ms", "success",
  "timed_out", "output_preview", "error", "execution_mode", "runtime_model_size_bytes", "runtime_vram_bytes",
  "runtime_gpu_offload_percent", "runtime_processor", "runtime_evidence_source", "autopilot_active_profile", "tuning",
  "benchmark_protocol", "prompt_sha256", "benchmark_protocol_v2", "performance_environment_v1", "bottleneck_explainer",
  "measured_decision_v1", "proof_card_v1", "arena_objective", "arena_preflight_schema", "arena_runtime", "arena_runtime_label",
  "arena_installed_size_gb", "arena_installed_size_label", "arena_timeout_seconds", "arena_memory_tone", "arena_memory_detail",
  "recommendation_proof", "resource_estimates", "machine",
];

test("an entry: members in order, defaults, counts and durations as non-negative integers", () => {
  const entry = benchmarkHistoryEntry({ model: "qwen3:0.6b", success: true, elapsed_ms: 1380.6, estimated_tokens: -3, estimated_tokens_per_second: 117.1,
    eval_count: null, prompt_eval_count: 5e10, output_preview: "  Réponse 😀  ", error: null, measurement_note: null, created_at_ms: 0, tuning: { num_ctx: 4096 } },
  { id: "bench-1", now: NOW, scan, runtime: () => "native" });
  assert.deepEqual(Object.keys(entry), MEMBERS);
  assert.deepEqual([entry.created_at_ms, entry.elapsed_ms, entry.estimated_tokens, entry.eval_count, entry.prompt_eval_count, entry.output_chars],
    [NOW, 1381, 0, 0, 4294967295, 9]);
  assert.deepEqual([entry.machine_key, entry.runtime, entry.error, entry.measurement_note, entry.measurement_source, entry.execution_mode, entry.runtime_processor],
    ["mk-1", "native", "", "", "legacy_history", "auto", "unknown"]);
  assert.deepEqual(entry.machine, { name: "poste", cpu_name: "Ryzen", gpu_name: "RTX 3060", ram_gb: 32, vram_gb: 12, machine_key: "mk-1" });
  assert.deepEqual(entry.tuning, { num_ctx: 4096 });
  assert.equal(entry.proof_card_v1, null);
  const bare = benchmarkHistoryEntry({}, { now: NOW });
  assert.deepEqual([bare.model, bare.machine.name, bare.machine.ram_gb, bare.eval_count, bare.id], ["modele", "Machine IA locale", null, 0, `bench-${NOW}`]);
  assert.equal(benchmarkHistoryEntry({ machine_key: "mk-result" }, { now: NOW, scan }).machine_key, "mk-result", "the result's key first");
  assert.deepEqual([outputChars({ output_chars: 12, output_preview: "abc" }), outputChars({ output_preview: " é😀 " }), outputChars({})], [12, 2, 0]);
});

test("the failed result of a rejected run carries every member the native reader requires", () => {
  const run = { model: "qwen3:0.6b", prompt: "", runtime: "native", forceCpu: true, machineKey: "mk-1", profile: null, startedAt: NOW - 2500 };
  const failed = failedBenchmarkResult("OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse.", run, NOW);
  for (const member of ["model", "prompt", "elapsed_ms", "output_chars", "estimated_tokens", "estimated_tokens_per_second", "success", "timed_out", "output_preview", "created_at_ms"]) {
    assert.ok(Object.hasOwn(failed, member), member);
  }
  assert.deepEqual([failed.elapsed_ms, failed.timed_out, failed.execution_mode, failed.created_at_ms, failed.tuning, failed.measurement_source],
    [2500, true, "cpu", NOW, null, "unavailable"]);
  assert.equal(failed.prompt, "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.");
  assert.equal(failedBenchmarkResult("", { ...run, startedAt: NOW + 10 }, NOW).error, "Benchmark Ollama interrompu.");
  assert.equal(failedBenchmarkResult("", { ...run, startedAt: NOW + 10 }, NOW).elapsed_ms, 0);
  const tuned = failedBenchmarkResult("x", { ...run, profile: { key: "fast", tuning: { num_ctx: 2048, num_batch: 64, num_thread: 8, extra: 1 } } }, NOW);
  assert.deepEqual([tuned.autopilot_active_profile, tuned.tuning], ["fast", { num_ctx: 2048, num_batch: 64, num_thread: 8 }]);
});

test("ids: one per millisecond, a suffix for a repeat, always 8-96 of the archive's characters", () => {
  const taken = [{ id: `bench-${NOW}` }, { id: `bench-${NOW}-2` }];
  const cases = [[NOW, [], `bench-${NOW}`], [NOW, taken.slice(0, 1), `bench-${NOW}-2`], [NOW, taken, `bench-${NOW}-3`], [12.7, [], "bench-13"]];
  for (const [ms, entries, id] of cases) {
    assert.equal(uniqueHistoryId(ms, entries), id);
    assert.match(id, HISTORY_ID_PATTERN);
  }
});

test("the list: newest first, the 81st drops the oldest; unreadable values read as empty", () => {
  let list = [];
  for (let i = 0; i < 81; i += 1) list = prependHistoryEntry(list, { id: `e${i}` });
  assert.equal(list.length, MAX_BENCHMARK_HISTORY);
  assert.deepEqual([list[0].id, list.at(-1).id], ["e80", "e1"]);
  for (const raw of [null, "", "{", "{\"a\":1}", "42", "null"]) assert.deepEqual(parseBenchmarkHistory(raw), [], String(raw));
  assert.deepEqual(parseBenchmarkHistory("[1,{\"id\":\"x\"},null,[2]]"), [{ id: "x" }]);
});

const entry = (model, rate, over = {}) => ({ model, success: true, estimated_tokens_per_second: rate, elapsed_ms: 1000, created_at_ms: 1, ...over });

test("ranking by model: Hermes aliases collapse, best success and last entry, failures count 0, ties keep first appearance", () => {
  const entries = [
    entry("hermes3", 30, { created_at_ms: 5 }),
    entry("qwen3:0.6b", 0, { success: false, created_at_ms: 9 }),
    entry("community/nous-hermes2theta-llama3-8b:q4", 42, { created_at_ms: 3 }),
    entry("Mistral:Latest", 42, { created_at_ms: 4 }),
    entry("mistral:7b", 12, { created_at_ms: 4 }),
    entry("", 99),
    entry("HERMES3:8B", 50, { success: false, created_at_ms: 7 }),
    entry("nous-hermes2-mixtral:8x7b", 8),
  ];
  const groups = bestBenchmarkByModel(entries);
  assert.deepEqual(groups.map((g) => [g.key, g.count, g.best ? g.best.estimated_tokens_per_second : null, g.last.created_at_ms]), [
    ["hermes3:8b", 3, 42, 7],
    ["mistral:latest", 1, 42, 4],
    ["mistral:7b", 1, 12, 4],
    ["nous-hermes2-mixtral:8x7b", 1, 8, 1],
    ["qwen3:0.6b", 1, null, 9],
  ]);
  assert.equal(groups[0].last.model, "HERMES3:8B");
  const tie = bestBenchmarkByModel([entry("a:1", 5, { created_at_ms: 2 }), entry("A:1", 5, { created_at_ms: 2 })]);
  assert.deepEqual([tie[0].best.model, tie[0].last.model], ["a:1", "a:1"], "the first seen wins a tie");
  assert.deepEqual(["hermes3", "nous-hermes2-mixtral:8x7b", " Llama3.1:8B "].map(modelIdentityKey), ["hermes3:8b", "nous-hermes2-mixtral:8x7b", "llama3.1:8b"]);
});

test("panel view: four groups, five newest, escaped; Markdown copy", () => {
  const hostile = "<img src=x onerror=\"window.__pwned=1\">";
  const entries = [
    entry("qwen3:0.6b", 0, { success: false, timed_out: true, model: "qwen3:0.6b", elapsed_ms: 45000, created_at_ms: NOW }),
    entry("hermes3:8b", 31.5, { created_at_ms: NOW - 1000, output_preview: hostile, runtime_evidence_source: "ollama_api_ps", runtime_processor: "hybrid", runtime_gpu_offload_percent: 60,
      arena_preflight_schema: "veltrano.arena.preflight.v1", arena_runtime_label: "Ollama Linux", arena_installed_size_label: "4.9 Go", arena_timeout_seconds: 45,
      machine: { name: "poste", gpu_name: "", vram_gb: null, ram_gb: 16 } }),
    entry("a:1", 5), entry("b:1", 4), entry("c:1", 3), entry("d:1", 2),
  ];
  const html = benchmarkHistoryHtml(entries, {}, (ms) => `D${ms}`);
  assert.ok(!html.includes("<img") && html.includes("&lt;img"));
  assert.equal((html.match(/class="benchmark-rank[ "]/g) || []).length, 4);
  assert.equal((html.match(/class="benchmark-history-entry/g) || []).length, 5);
  assert.match(html, /Meilleur local · Hermes 3 8B · hermes3:8b<\/strong><span>31.5 tok\/s · 1000 ms<\/span><span>1 test<\/span>/);
  assert.match(html, /#2 · a:1/);
  assert.match(html, /qwen3:0.6b · test incomplet<\/strong><span>D1784541600000 · 0 tok\/s · 45000 ms/);
  assert.match(html, /Ollama Linux · 4.9 Go · délai 45 s/);
  assert.deepEqual([historyStateLabel(0), historyStateLabel(1), historyStateLabel(2)], ["0 récent", "1 récent", "2 récents"]);

  const markdown = benchmarkHistoryMarkdown(entries.slice(0, 2), { scan: null, now: NOW, ctx: {} }).split("\n");
  assert.deepEqual(markdown.slice(0, 12), [
    "# Historique benchmarks Veltrano Local Torvane", "", "- Date export: 2026-07-20T10:00:00.000Z", "- Tests locaux: 2",
    "- Machine active: non scannée", "", "## Classement local par meilleur débit", "",
    "- 1. Hermes 3 8B · hermes3:8b: 31.5 tok/s, 1000 ms (1 test)", "- 2. qwen3:0.6b: aucune mesure réussie (1 test)", "", "## Derniers tests",
  ]);
  const hermes = markdown.indexOf("### Hermes 3 8B · hermes3:8b - succès");
  assert.deepEqual(markdown.slice(hermes, hermes + 14), [
    "### Hermes 3 8B · hermes3:8b - succès", "- Date: 2026-07-20T09:59:59.000Z", "- Machine: poste", "- GPU: non détecté (VRAM non confirmée)",
    "- RAM: 16 Go", "- Temps: 1000 ms", "- Débit estimé: 31.5 tok/s", "- Méthode: Ancienne mesure locale · méthode non enregistrée", "- Tokens: 0",
    "- Runtime Arena: Ollama Linux · 4.9 Go · délai 45 s", "- Placement mesuré : hybride GPU + RAM · 60 % du modèle sur le GPU.", "```text", hostile, "```",
  ]);
  assert.ok(markdown.includes("### qwen3:0.6b - test incomplet"));
  assert.ok(markdown.some((line) => line.startsWith("- Diagnostic: qwen3:0.6b : délai de test atteint après 45 s")));
  assert.deepEqual(benchmarkHistoryMarkdown([], { scan: { name: " " }, now: NOW }).split("\n").slice(4, 9),
    ["- Machine active: Machine IA locale", "", "## Classement local par meilleur débit", "", "- Aucun benchmark enregistré."]);
});
