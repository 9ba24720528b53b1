import { test } from "node:test";
import assert from "node:assert/strict";
import {
  USAGE_PROFILES, readUsageProfileKey, usageProfileModelRef, usageProfileContext, usageProfileQuantization, usageProfilePack,
  oldPortableBenchmarkPrompt,
} from "../../../ui/src/profiles/usage.js";
import {
  recommendationEngineCandidates, recommendationEnginePrompt, evaluateRecommendationProof, recommendationUsagePassed,
  recommendationResourceScore, recommendationResultScore, recommendationDecision, recommendationRunMatchesCurrentMachine,
  recommendationReportSnapshot, recommendationProfileBonus, recommendationDemoAnswer, recommendationCandidateResources,
} from "../../../ui/src/profiles/engine.js";
import { evaluateArenaObjective } from "../../../ui/src/arena/objective.js";

const installed = (...refs) => refs.map((ref) => {
  const [name, tag] = ref.split(":");
  return { name, tag, size_gb: 5 };
});
const scanWith = (extra) => ({ machine_key: "k1", gpu_name: "GPU", vram_gb: 12, ram_gb: 32, installed_models: [], ...extra });

test("six profiles in button order", () => {
  assert.deepEqual(USAGE_PROFILES.map((p) => p.key), ["polyvalent", "chat", "code", "memory", "french", "portable"]);
  assert.deepEqual(USAGE_PROFILES.map((p) => p.arena), ["compromise", "assistant", "code", "memory", "french", "light_laptop"]);
});

test("the current profile: stored key, else the machine rule", () => {
  const cases = [
    ["code", scanWith({ vram_gb: 2 }), "code"],
    ["gone", scanWith({ vram_gb: 8, ram_gb: 16 }), "portable"],
    [null, scanWith({ vram_gb: 8, ram_gb: 32 }), "polyvalent"],
    [null, scanWith({ vram_gb: 6, ram_gb: 64 }), "portable"],
    [null, scanWith({ vram_gb: null, ram_gb: 64 }), "portable"],
    [null, scanWith({ vram_gb: 0, ram_gb: 64 }), "portable"],
    [null, null, "polyvalent"],
  ];
  for (const [stored, scan, expected] of cases) assert.equal(readUsageProfileKey(stored, scan), expected, JSON.stringify([stored, scan && scan.vram_gb]));
});

test("the profile model: recommendation winner, Arena winner, then patterns in scan order", () => {
  const ctx = { scan: scanWith({ installed_models: installed("hermes3:8b", "mistral:7b", "qwen3:0.6b", "qwen3:8b") }) };
  assert.equal(usageProfileModelRef("chat", { ctx }), "hermes3:8b");
  const swapped = { scan: scanWith({ installed_models: installed("mistral:7b", "hermes3:8b") }) };
  assert.equal(usageProfileModelRef("chat", { ctx: swapped }), "mistral:7b");
  assert.equal(usageProfileModelRef("code", { ctx }), "qwen3:8b");
  assert.equal(usageProfileModelRef("french", { ctx }), "hermes3:8b");
  assert.equal(usageProfileModelRef("portable", { ctx }), "hermes3:8b");
  assert.equal(usageProfileModelRef("memory", { ctx: { scan: scanWith({}) } }), "qwen3:0.6b");
  const rec = { profile: "chat", sameMachine: true, winner: "qwen3:8b" };
  assert.equal(usageProfileModelRef("chat", { ctx, recommendation: rec }), "qwen3:8b");
  // A removed winner is skipped.
  assert.equal(usageProfileModelRef("chat", { ctx, recommendation: { ...rec, winner: "llama3:70b" } }), "hermes3:8b");
  assert.equal(usageProfileModelRef("code", { ctx, recommendation: rec }), "qwen3:8b");
  const arenaRun = { results: [{ model: "mistral:7b", success: true, estimated_tokens_per_second: 50, elapsed_ms: 900, arena_objective: evaluateArenaObjective("{}") }] };
  assert.equal(usageProfileModelRef("chat", { ctx, arenaRun }), "mistral:7b");
  assert.equal(usageProfileModelRef("polyvalent", { ctx, arenaRun }), "mistral:7b");
  assert.equal(usageProfileModelRef("polyvalent", { ctx }), "hermes3:8b");
});

test("context and quantisation advice", () => {
  const cases = [
    ["portable", { vram_gb: 24 }, "Contexte court 2k-4k, réponse concise.", "Q4 prioritaire pour préserver vitesse/RAM."],
    ["memory", { vram_gb: 8, ram_gb: 48 }, "Contexte long 8k-16k si le runtime suit.", "Q4 prioritaire pour préserver vitesse/RAM."],
    ["memory", { vram_gb: 12, ram_gb: 32 }, "Contexte 4k-8k, notes courtes.", "Q4 recommandé, Q5 seulement si le modèle reste fluide."],
    ["polyvalent", { vram_gb: 16 }, "Contexte 8k conseillé après benchmark.", "Q4/Q5 selon qualité voulue, à valider au benchmark."],
    ["chat", null, "Contexte 4k conseillé pour rester fluide.", "Q4 prioritaire pour préserver vitesse/RAM."],
  ];
  for (const [key, scan, context, quant] of cases) {
    assert.equal(usageProfileContext(key, scan), context, key);
    assert.equal(usageProfileQuantization(key, scan), quant, key);
  }
});

test("the pack and its action", () => {
  const ctx = { scan: scanWith({ installed_models: installed("hermes3:8b") }), benchmarkHistory: [] };
  const pack = usageProfilePack("chat", { ctx });
  assert.equal(pack.model, "hermes3:8b");
  assert.deepEqual(pack.action, { label: "Benchmarker le pack", detail: "hermes3:8b" });
  assert.equal(usageProfilePack("nope", { ctx }).key, "polyvalent");
  const measured = usageProfilePack("chat", { ctx: { ...ctx, benchmarkHistory: [{ model: "hermes3:8b", success: true }] } });
  assert.deepEqual(measured.action, { label: "Dialoguer avec le pack", detail: "hermes3:8b déjà mesuré" });
  assert.equal(usageProfilePack("memory", { ctx: { scan: scanWith({}) } }).action.label, "Installer le modèle du pack");
  assert.equal(oldPortableBenchmarkPrompt().split("\n").length, 4);
});

const entry = (ollama, extra = {}) => ({ name: ollama, ollama, status: "ollama_available", ...extra });

test("engine candidates: portable on 4 GB puts the starter first and never a 32b", () => {
  const ctx = {
    scan: scanWith({ vram_gb: 4, ram_gb: 16 }),
    models: [entry("qwen2.5:32b", { vram_q4: 3 }), entry("qwen3:8b", { vram_q4: 6 }), entry("phi3:mini", { vram_q4: 3 }), entry("qwen3:0.6b")],
  };
  const refs = recommendationEngineCandidates("portable", ctx).map((c) => c.ref);
  assert.equal(refs[0], "qwen3:0.6b");
  assert.ok(!refs.some((ref) => ref.includes("32b")));
  assert.equal(refs.length, 2);
  assert.deepEqual(recommendationEngineCandidates("portable", { models: ctx.models }), []);
  // Installed first.
  const withInstalled = { ...ctx, scan: scanWith({ vram_gb: 4, ram_gb: 16, installed_models: installed("llama3.2:3b") }) };
  assert.equal(recommendationEngineCandidates("portable", withInstalled)[0].ref, "llama3.2:3b");
  assert.equal(recommendationProfileBonus(entry("hermes3:8b"), "memory"), 42);
  assert.equal(recommendationProfileBonus(entry("gemma3:12b"), "portable"), -20);
});

test("the eight-line prompt and the usage checks", () => {
  const lines = recommendationEnginePrompt("code").split("\n");
  assert.equal(lines.length, 8);
  assert.equal(lines[6], "6. Pour le champ usage (Correction de code) : corrige function add(a,b){return a-b;} avec return a + b, puis indique que add(4,5) vaut 9.");
  const cases = [
    ["portable", "Un modèle léger validé par benchmark.", true],
    ["portable", "Un modèle léger validé par benchmark avec quelques mots de trop pour cette limite stricte ici.", false],
    ["code", "return a + b donc 9", true],
    ["code", "return a + b donc 19", false],
    ["memory", "OBSIDIEN-84 et prochaine action", true],
    ["chat", "assistant quotidien, modèle léger", false],
    ["unknown", "tester comparer garder", true],
  ];
  for (const [profile, usage, expected] of cases) assert.equal(recommendationUsagePassed(usage, profile), expected, `${profile}: ${usage}`);
});

test("the proof, the scores and the decision", () => {
  const proof = evaluateRecommendationProof(recommendationDemoAnswer("chat"), "chat");
  assert.equal(proof.score, 100);
  assert.equal(proof.total_count, 7);
  assert.equal(proof.summary, "7/7 preuves validées pour Chat");
  const fiveKeys = evaluateRecommendationProof(JSON.stringify({ ...JSON.parse(recommendationDemoAnswer("chat")), usage: undefined }), "chat");
  assert.deepEqual(fiveKeys.checks.filter((c) => !c.passed).map((c) => c.key), ["format", "usage"]);
  assert.equal(fiveKeys.score, 100 - 16 - 20);
  assert.equal(recommendationResourceScore({ vram_required_q4_gb: 4, machine_vram_gb: 8 }), 100);
  assert.equal(recommendationResourceScore({ vram_required_q4_gb: 9, machine_vram_gb: 8 }), 38);
  assert.equal(recommendationResourceScore({ vram_required_q4_gb: null, machine_vram_gb: 8 }), 55);
  assert.equal(recommendationCandidateResources({}, "qwen3:0.6b", { vram_gb: 0, ram_gb: 8 }).fit, "modèle léger adapté au test");

  const result = (model, answer, extra = {}) => ({
    model, success: true, estimated_tokens_per_second: 40, elapsed_ms: 1000,
    recommendation_proof: evaluateRecommendationProof(answer, "chat"), resource_estimates: { vram_required_q4_gb: 4, machine_vram_gb: 12 }, ...extra,
  });
  // Five of seven checks: a high score is still "à confirmer".
  const partial = JSON.stringify({ ...JSON.parse(recommendationDemoAnswer("chat")), memory: "x", usage: "non" });
  const run = { profile: "chat", results: [result("a", partial), { model: "b", success: false, error: "x" }] };
  const decision = recommendationDecision(run);
  assert.equal(decision.winner.model, "a");
  assert.equal(decision.winner.recommendation_proof.passed_count, 5);
  assert.ok(decision.score >= 55 && decision.score < 100);
  assert.equal(decision.confidence, "à confirmer");
  assert.equal(decision.verdict, "Meilleur candidat mesuré : a");
  assert.deepEqual(decision.limits, ["À revoir : Rappel mémoire, Assistant quotidien."]);
  // A high score with only five checks passed stays "à confirmer".
  const fiveOfSeven = JSON.stringify({ ...JSON.parse(recommendationDemoAnswer("chat")), memory: "x", calculation: 41 });
  const high = recommendationDecision({ profile: "chat", results: [result("c", fiveOfSeven, { estimated_tokens_per_second: 80 })] });
  assert.ok(high.score >= 75, String(high.score));
  assert.deepEqual([high.winner.recommendation_proof.passed_count, high.confidence], [5, "à confirmer"]);
  const solid = recommendationDecision({ profile: "chat", results: [result("a", recommendationDemoAnswer("chat"), { estimated_tokens_per_second: 4 })] });
  assert.equal(solid.confidence, "solide");
  assert.equal(solid.verdict, "Garder a pour Chat");
  assert.deepEqual(solid.limits, ["Débit inférieur à 5 tok/s : usage interactif potentiellement lent."]);
  const none = recommendationDecision({ profile: "chat", results: [{ model: "b", success: false }] });
  assert.deepEqual([none.winner, none.confidence, none.verdict], [null, "insuffisante", "Aucun modèle validé"]);
  assert.equal(recommendationDecision({ results: [] }), null);
  assert.equal(recommendationResultScore({ success: true }, "chat"), 0);
});

test("same machine and the report snapshot", () => {
  const cases = [
    [{ machine_key: "k1" }, { machine_key: "k1" }, true],
    [{ machine_key: "k1" }, { machine_key: "k2" }, false],
    [{ machine_key: "", gpu_name: "G", vram_gb: 8, ram_gb: 16 }, { machine_key: "k2", gpu_name: "G", vram_gb: 8, ram_gb: 16 }, true],
    [{ machine_key: "", gpu_name: "G", vram_gb: 8, ram_gb: 16 }, { machine_key: "", gpu_name: "G", vram_gb: 8, ram_gb: 32 }, false],
    [null, { machine_key: "k1" }, false],
  ];
  for (const [machine, scan, expected] of cases) assert.equal(recommendationRunMatchesCurrentMachine({ machine }, scan), expected, JSON.stringify([machine, scan]));
  const run = {
    profile: "code", profile_label: "Code", protocol: "veltrano.recommendation.v2", machine: { machine_key: "k1" },
    results: [{ model: "a", success: true, estimated_tokens_per_second: 30, elapsed_ms: 10, recommendation_proof: evaluateRecommendationProof(recommendationDemoAnswer("code"), "code") }],
  };
  const snap = recommendationReportSnapshot(run, { machine_key: "k1" });
  assert.equal(snap.schema, "veltrano.recommendation_run.v2");
  assert.equal(snap.winner.checks, "7/7");
  assert.equal(snap.results[0].error, null);
  assert.equal(recommendationReportSnapshot(run, { machine_key: "k2" }), null);
});
