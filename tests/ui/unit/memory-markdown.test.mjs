import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  torvaneMemoryMarkdown, memoryYaml, memoryVaultIndex, memoryMachineCard, memoryBenchmarkCards, memoryModelCards, memoryDecisionCard,
} from "../../../ui/src/memory/memory-markdown.js";
import { appendedMemoryText, demoVaultExport } from "../../../ui/src/memory/memory-rules.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";
import { memoryArenaReading } from "../../../ui/src/memory/memory-page.js";
import { arenaPreflightState, arenaResultOf, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import {
  evaluateRecommendationProof, recommendationEngineCandidates, recommendationCandidateResources, recommendationReportSnapshot,
  RECOMMENDATION_SCHEMA, RECOMMENDATION_PROTOCOL,
} from "../../../ui/src/profiles/engine.js";
import { benchmarkHistoryEntry } from "../../../ui/src/benchmark/history.js";
import { nativeAnswer } from "../tools/benchmark-documents.mjs";

const PERFECT = { instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." };

// The golden text was written by hand from the rules of the page memory, for
// the seeded state below; it is never produced by the code.
const GOLDEN = readFileSync(new URL("../../vectors/page-memory-golden.md", import.meta.url), "utf8").replace(/\n$/, "");

const helpers = {
  actionRef: (entry) => entry.ollama || "",
  title: (entry) => `${entry.name} ${entry.params || ""}`.trim(),
  sameModel: (a, b) => a === b,
  installed: (ref) => ref === "qwen3:0.6b",
  info: (value) => ({ force: `force ${value}`, fit: `usage ${value}`, limit: `limite ${value}` }),
  sizeLabel: (ref) => `taille ${ref}`,
  lastBenchmark: (ref) => (ref === "qwen3:0.6b" ? { estimated_tokens_per_second: 85.2, elapsed_ms: 900 } : null),
  commandLabel: () => "ollama",
  speedLabel: () => "Débit mesuré",
  methodLabel: () => "Mesuré par Ollama API",
  placement: (entry) => (entry.runtime_processor === "gpu" ? "Placement mesuré : GPU." : ""),
};

const report = () => ({
  generated_at: "2026-03-01T10:00:00.000Z",
  machine: { name: "PC Test", cpu: "Ryzen 7", ram: "32 Go", gpu: "RTX 4070", vram: "12 Go", os: "Debian 12", ollama: "Ollama présent" },
  score: 81,
  verdict: "Bonne machine.",
  next: ["Tester qwen3:8b"],
  test_model: "qwen3:0.6b",
  recommended_model: { ref: "qwen3:8b", installed: false },
  models: [{ title: "Qwen3 8B", command: "ollama run qwen3:8b", reason: "bon équilibre" }],
  upgrades: [],
  arena: {},
  quillmark: null,
  recommendation_engine: null,
  upgrade_digital_twin: null,
});

const seeded = (overrides = {}) => ({
  report: report(),
  nowIso: "2026-03-01T10:00:00.000Z",
  shareUrl: "",
  history: [
    { model: "qwen3:0.6b", created_at_ms: Date.UTC(2026, 2, 1, 9), success: true, estimated_tokens_per_second: 85.2, elapsed_ms: 900,
      estimated_tokens: 64, runtime_processor: "gpu", output_preview: "Bonjour", error: "" },
    { model: "", created_at_ms: 0, success: false, error: "délai", output_preview: "" },
  ],
  modelEntries: [{ name: "Qwen3", params: "8B", ollama: "qwen3:8b" }, { name: "Gemma", params: "27B" }],
  arena: null,
  recommendation: null,
  decisionUpgrades: [{ label: "SSD 2 To", price: "120-160 €", reason: "" }],
  helpers,
  sections: {
    chatNote: "# Dialogue local - qwen3:0.6b\nRéponse gardée",
    chatHistory: "# Historique dialogue local Veltrano",
    readiness: "", passport: "   ",
  },
  ...overrides,
});

test("the page memory of a small seeded state matches the hand-written text", () => {
  const text = torvaneMemoryMarkdown(seeded());
  if (text !== GOLDEN) {
    const got = text.split("\n");
    const want = GOLDEN.split("\n");
    const at = got.findIndex((line, i) => line !== want[i]);
    assert.fail(`first difference at line ${at + 1}: ${JSON.stringify(got[at])} vs ${JSON.stringify(want[at])}`);
  }
});

test("sections come in order, separated once, with empty ones dropped", () => {
  const text = torvaneMemoryMarkdown(seeded({ sections: { quillmark: "# Q", benchmarkHistory: "# B", promptLibrary: "# Lib", chatNote: "# C" } }));
  const headings = ["# MEMORY - ", "# Manifeste vault", "# LOCAL_CONTEXT", "# HERMES", "# Fiche machine", "# Fiches modèles", "# Fiches benchmarks",
    "# Décisions", "# Q", "# C", "# B", "# Lib"].map((h) => text.indexOf(`\n${h}`));
  assert.ok(headings.every((at, i) => at > 0 && (i === 0 || at > headings[i - 1])), JSON.stringify(headings));
  assert.ok(!text.includes("---\n\n---\n\n---"), "no double separator");
  assert.ok(!text.endsWith("---"));
});

test("a bare benchmark card keeps eight empty lines between its tokens and its fence", () => {
  const cards = memoryBenchmarkCards({ helpers, nowIso: "x", history: [{ model: "m", success: true }] }).split("\n");
  const tokens = cards.indexOf("- Tokens: 0");
  assert.deepEqual(cards.slice(tokens + 1, tokens + 10), ["", "", "", "", "", "", "", "", "```text"]);
  const none = memoryBenchmarkCards({ helpers, history: [] });
  assert.equal(none, "# Fiches benchmarks locaux\n\nAucun benchmark local sauvegardé pour l'instant.");
});

test("a null score gives no score line in the front matter and the text 'non calculé'", () => {
  const r = { ...report(), score: null };
  const index = memoryVaultIndex(r).split("\n");
  assert.ok(!index.some((line) => line.startsWith("score:")), index.slice(0, 8).join("\n"));
  assert.ok(index.includes("- Score: non calculé"));
  assert.ok(memoryMachineCard(r).split("\n").includes("- Score IA locale: non calculé"));
});

test("front matter quotes values as JSON strings and drops empty pairs", () => {
  assert.deepEqual(memoryYaml([["a", "x \"y\""], ["b", ""], ["c", null], ["d", 0], ["e", undefined]]), ["---", 'a: "x \\"y\\""', 'd: "0"', "---", ""]);
  assert.deepEqual(memoryYaml([["a", ""]]), []);
});

test("without a scan the report-based sections still stand with placeholders", () => {
  const bare = { ...report(), machine: {}, score: null, verdict: "", next: [], recommended_model: {}, models: [] };
  const text = torvaneMemoryMarkdown(seeded({ report: bare, history: [], modelEntries: [], decisionUpgrades: [], sections: {} }));
  assert.ok(text.includes("- Modèle suivant: à déterminer"));
  assert.ok(text.includes("Diagnostic non calculé."));
  assert.ok(text.includes("- Aucun modèle conseillé dans ce rapport."));
  assert.ok(text.includes("- Aucun achat prioritaire calculé."));
  assert.ok(text.includes("model: \"hermes\""));
});

test("an entry equal to the recommendation is named so only when it has a reference", () => {
  const noRef = memoryModelCards({ helpers, report: { recommended_model: { ref: "" } }, modelEntries: [{ name: "A" }, { name: "B" }, { name: "C" }, { name: "D" }] });
  assert.ok(!noRef.includes("- Rôle: modèle recommandé"));
  assert.equal(noRef.match(/- Rôle: candidat prioritaire/g).length, 3);
  assert.equal(noRef.match(/- Rôle: compatible$/gm).length, 1);
});

test("the decision card names the kept model and the Digital Twin when they exist", () => {
  const r = { ...report(), recommendation_engine: { verdict: "garder", confidence: "haute", winner: { model: "qwen3:8b", score: 88 } },
    upgrade_digital_twin: { decision: { label: "Ne rien acheter" }, compatibility: { status: "ok" } }, quillmark: { before_score: 12, after_score: 60 } };
  const lines = memoryDecisionCard(r, { shareUrl: "https://veltrano.example/r/1" }).split("\n");
  for (const line of ["- Recommandation mesurée: garder", "- Modèle à garder: qwen3:8b (88/100, confiance haute)", "- Digital Twin: Ne rien acheter · ok",
    "- Quillmark, grille heuristique: 12/100 -> 60/100", "- Rapport partagé: https://veltrano.example/r/1"]) assert.ok(lines.includes(line), line);
});

test("appending a note to the memory", () => {
  const cases = [
    ["", "N", "N"],
    ["  \n ", "N", "N"],
    ["  texte  \n", "N", "texte\n\n---\n\nN"],
  ];
  for (const [current, note, expected] of cases) assert.equal(appendedMemoryText(current, note), expected, JSON.stringify(current));
});

test("benchmark cards read the Arena and recommendation proofs and resources as their producers write them", () => {
  // An Arena result and a recommendation result, each built by its own
  // producer and kept by the benchmark history, as the page stores them.
  const scan = { name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, storage_free_gb: 400,
    runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }, { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" }] };
  const ctx = { scan, models: [{ name: "Qwen3", params: "8B", ollama: "qwen3:8b", vram_q4: 5.5 }] };
  const preflight = arenaPreflightState(ctx);
  const eight = preflight.candidates.find((c) => c.model === "qwen3:8b");
  const arenaResult = arenaResultOf({ ...nativeAnswer(), model: "qwen3:8b", output_preview: JSON.stringify(PERFECT) }, eight);
  const [candidate] = recommendationEngineCandidates("chat", ctx).filter((c) => c.ref === "qwen3:8b");
  const proof = evaluateRecommendationProof(JSON.stringify({ ...PERFECT, usage: "Un assistant quotidien, modèle léger et benchmark." }), "chat");
  const recommendationResult = { ...nativeAnswer(), model: "qwen3:8b", recommendation_proof: proof, arena_objective: proof,
    resource_estimates: recommendationCandidateResources(candidate.entry, candidate.ref, scan) };
  const history = [arenaResult, recommendationResult].map((result) => benchmarkHistoryEntry(result, { now: Date.UTC(2026, 2, 1), scan }));
  const lines = memoryBenchmarkCards({ helpers, nowIso: "x", history }).split("\n");
  const resources = recommendationResult.resource_estimates;
  const expected = [
    `- Preuve Arena objective: ${arenaResult.arena_objective.passed_count}/${arenaResult.arena_objective.total_count} (${arenaResult.arena_objective.score}/100)`,
    `- Vérifications: ${arenaResult.arena_objective.checks.map((c) => `${c.label} ${c.passed ? "OK" : "NON"}`).join(" · ")}`,
    `- Runtime Arena: ${eight.runtime_label} · ${eight.installed_size_label} · délai ${eight.timeout_seconds} s`,
    `- Recommendation Engine ${proof.profile_label}: ${proof.passed_count}/${proof.total_count} (${proof.score}/100)`,
    `- Ressources: ${resources.vram_required_q4_gb} Go VRAM Q4 estimés · ${resources.machine_ram_gb} Go RAM disponibles · ${resources.storage_label}`,
  ];
  for (const line of expected) assert.ok(lines.includes(line), `${line}\n${lines.join("\n")}`);
  // Every figure is a measured or estimated number, not a placeholder.
  assert.ok(arenaResult.arena_objective.passed_count > 0 && proof.passed_count > 0 && resources.vram_required_q4_gb > 0 && resources.machine_ram_gb > 0,
    JSON.stringify(resources));
  assert.ok(!lines.some((line) => line.includes("?")), lines.join("\n"));
});

test("the Lecture Arena lines come from the stored Arena run's winners", () => {
  const scan = { name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }, { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" }] };
  const ctx = { scan, models: [] };
  const preflight = arenaPreflightState(ctx);
  const results = preflight.candidates.map((c, i) => arenaResultOf({ ...nativeAnswer(), model: c.model, estimated_tokens_per_second: 40 + i * 50,
    output_preview: i ? JSON.stringify(PERFECT) : "Bonjour" }, c));
  const run = arenaRunRecord({ now: Date.UTC(2026, 2, 1), preflight, scan, results });
  const reading = memoryArenaReading(run, ctx);
  assert.equal(reading.protocol, "veltrano.arena.objective.v1");
  const lines = memoryBenchmarkCards({ helpers, nowIso: "x", history: [], arena: reading }).split("\n");
  const at = lines.indexOf("## Lecture Arena");
  assert.ok(at > 0, lines.join("\n"));
  assert.equal(lines[at + 6], "- Protocole: Arena objective v1");
  assert.match(lines[at + 2], /^- Plus rapide: qwen3:8b · \d+\/100 · 90 tok\/s$/);
  assert.match(lines[at + 8], /^- Compromis: qwen3:8b · \d+\/100 · 90 tok\/s$/);
  assert.equal(memoryArenaReading(null, ctx), null);
});

test("the recommendation decision lines read the snapshot the engine builds", () => {
  const scan = { name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, storage_free_gb: 400,
    runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }, { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" }] };
  const ctx = { scan, models: [{ name: "Qwen3", params: "8B", ollama: "qwen3:8b", vram_q4: 5.5 }] };
  const answer = JSON.stringify({ ...PERFECT, usage: "Un assistant quotidien, modèle léger et benchmark." });
  const results = recommendationEngineCandidates("chat", ctx).map((c) => {
    const proof = evaluateRecommendationProof(answer, "chat");
    return { ...nativeAnswer(), model: c.ref, machine_key: "mk", recommendation_proof: proof, arena_objective: proof,
      resource_estimates: recommendationCandidateResources(c.entry, c.ref, scan) };
  });
  const run = { id: "recommendation-1", schema: RECOMMENDATION_SCHEMA, protocol: RECOMMENDATION_PROTOCOL, created_at_ms: 1, profile: "chat",
    profile_label: "Chat", candidate_refs: results.map((r) => r.model), machine: { name: "poste", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, machine_key: "mk" }, results };
  const snapshot = recommendationReportSnapshot(run, scan, ctx);
  const lines = memoryBenchmarkCards({ helpers, nowIso: "x", history: [], recommendation: snapshot }).split("\n");
  assert.ok(lines.includes("## Décision Recommendation Engine v2"));
  for (const r of snapshot.results) {
    assert.ok(r.recommendation_score > 0, JSON.stringify(r));
    const line = `- ${r.model}: ${r.recommendation_score}/100 · ${r.checks} · ${r.tokens_per_second} tok/s · ${r.elapsed_ms} ms`;
    assert.ok(lines.includes(line), `${line}\n${lines.join("\n")}`);
  }
  assert.ok(lines.includes(`- Modèle à garder: ${snapshot.winner.model} (${snapshot.winner.score}/100, ${snapshot.winner.checks} preuves)`));
});

test("the demo vault export lists the notes the native export writes, in its order", () => {
  const native = nativeAnswerGolden("export_obsidian_vault");
  const shown = demoVaultExport();
  assert.deepEqual(Object.keys(shown), Object.keys(native));
  assert.deepEqual(shown.files, native.files);
});
