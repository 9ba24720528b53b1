import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ARENA_OBJECTIVE_PROMPT, normalizeArenaAnswer, parseArenaObjectiveJson, evaluateArenaObjective, clampScore, nearest,
  arenaObjectiveFailureLabel, arenaScoreResult, arenaProfileScore, arenaModelScaleSignal, arenaTinyModelPenalty,
  arenaFamilyBoost, arenaOutputSignal, arenaRankedResults, arenaProfileWinner, arenaWinners, arenaWinner, arenaDisplayScore,
  arenaWinnerLabel,
} from "../../../ui/src/arena/objective.js";

const PERFECT = { instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." };
const ok = (model, extra = {}) => ({ model, success: true, timed_out: false, estimated_tokens_per_second: 40, elapsed_ms: 2000, output_preview: "", ...extra });
const withAnswer = (result, answer) => ({ ...result, arena_objective: evaluateArenaObjective(answer) });

test("the objective prompt is seven lines, the JSON rule last", () => {
  const lines = ARENA_OBJECTIVE_PROMPT.split("\n");
  assert.equal(lines.length, 7);
  assert.equal(lines[3], "3. Corrige en français naturel : \"la vram accelere inference local\".");
  assert.match(lines[6], /exactement ces clés : instruction, memory, calculation, correction, action\.$/);
});

test("answers are normalised: accents, apostrophes, blanks, case", () => {
  assert.equal(normalizeArenaAnswer("  L\u2019IA   Accélère\n l'INFÉRENCE "), "l'ia accelere l'inference");
  assert.equal(normalizeArenaAnswer(null), "");
  assert.equal(normalizeArenaAnswer(42), "42");
});

test("reading the JSON answer", () => {
  const cases = [
    ["```json\nVoici : {\"memory\": \"RIVIERE-29\"}\n```", { memory: "RIVIERE-29" }],
    ["```JSON {\"a\": 1} ```", { a: 1 }],
    ["texte {\"a\": {\"b\": 2}} fin", { a: { b: 2 } }],
    ["[{\"a\": 1}]", { a: 1 }],
    ["[1, 2]", null],
    ["pas de json", null],
    ["} avant {", null],
    ["{cassé}", null],
    ["", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseArenaObjectiveJson(text), expected, text);
});

test("an array whose only content is an object still yields no object when the braces span the array", () => {
  assert.equal(parseArenaObjectiveJson("[{\"a\":1},{\"b\":2}]"), null);
});

test("each check is judged on its own, the format failing alone on an extra key", () => {
  const passedKeys = (answer) => evaluateArenaObjective(JSON.stringify(answer)).checks.filter((c) => c.passed).map((c) => c.key);
  const all = ["format", "instruction", "memory", "calculation", "french", "action"];
  const cases = [
    ["perfect", PERFECT, all],
    ["extra key", { ...PERFECT, extra: "x" }, all.slice(1)],
    ["memory in lower case", { ...PERFECT, memory: "riviere-29" }, all.filter((k) => k !== "memory")],
    ["memory with blanks", { ...PERFECT, memory: "  RIVIERE-29 " }, all],
    ["instruction any case", { ...PERFECT, instruction: "Voici bleu-47" }, all],
    ["42 with a full stop", { ...PERFECT, calculation: "42." }, all],
    ["= 42", { ...PERFECT, calculation: "= 42" }, all],
    ["142", { ...PERFECT, calculation: "142" }, all.filter((k) => k !== "calculation")],
    ["420", { ...PERFECT, calculation: "420" }, all.filter((k) => k !== "calculation")],
    ["number 41", { ...PERFECT, calculation: 41 }, all.filter((k) => k !== "calculation")],
    ["calculation as a boolean", { ...PERFECT, calculation: true }, all.filter((k) => k !== "format" && k !== "calculation")],
    ["correction missing locale", { ...PERFECT, correction: "la vram accelere inference local" }, all.filter((k) => k !== "french")],
    ["action without comparer", { ...PERFECT, action: "Tester" }, all.filter((k) => k !== "action")],
  ];
  for (const [label, answer, expected] of cases) assert.deepEqual(passedKeys(answer), expected, label);
  const none = evaluateArenaObjective("[1]");
  assert.equal(none.score, 0);
  assert.equal(none.passed_count, 0);
  assert.equal(none.summary, "0/6 preuves objectives validées");
  assert.deepEqual(evaluateArenaObjective(JSON.stringify(PERFECT)).checks.map((c) => c.weight), [20, 16, 18, 16, 15, 15]);
});

test("scores round halves up and are bounded", () => {
  // 0.7 × 85 and 1.15 × 50 land a hair under their halves in binary.
  const cases = [[62.5, 63], [0.7 * 85, 60], [1.15 * 50, 58], [0.7 * 45, 32], [62.4999, 62], [-3, 0], [140, 100], [Number.NaN, 0], ["50", 0], [undefined, 0]];
  for (const [value, expected] of cases) assert.equal(clampScore(value), expected, String(value));
  assert.equal(nearest(-2.5), -2);
});

test("failure label", () => {
  assert.equal(arenaObjectiveFailureLabel(null), "Ancien protocole estimatif");
  assert.equal(arenaObjectiveFailureLabel(evaluateArenaObjective(JSON.stringify(PERFECT))), "Les 6 vérifications sont validées");
  assert.equal(arenaObjectiveFailureLabel(evaluateArenaObjective(JSON.stringify({ ...PERFECT, memory: "x", action: "" }))), "À revoir : Rappel mémoire, Action concrète");
});

test("general score of objective, older and failed results", () => {
  const objective = arenaScoreResult(withAnswer(ok("qwen3:8b", { estimated_tokens_per_second: 40, elapsed_ms: 2000 }), JSON.stringify(PERFECT)));
  // 0.70 × 100 + min(20, 10) + 8
  assert.equal(objective.score, 88);
  assert.equal(objective.label, "excellent");
  assert.equal(objective.reason, "6/6 preuves objectives, 40 tok/s, 2000 ms.");
  const older = arenaScoreResult(ok("qwen3:8b", { estimated_tokens_per_second: 80, elapsed_ms: 1000, output_preview: "x".repeat(130) }));
  assert.equal(older.score, 100);
  const tiny = arenaScoreResult(ok("qwen3:8b", { estimated_tokens_per_second: 0, elapsed_ms: 20000, output_preview: "", timed_out: true }));
  assert.equal(tiny.score, 2); // 0 + 4 + 5 + 5 − 12, bounded to at least 1 after rounding
  const failed = arenaScoreResult({ model: "m", success: false, timed_out: true, error: "timeout" });
  assert.equal(failed.score, 0);
  assert.equal(failed.label, "délai dépassé");
  assert.equal(arenaScoreResult({ model: "m", success: false, error: "boom" }).label, "erreur");
});

test("scale tiers go by first substring match", () => {
  const cases = [
    ["qwen3:14b", 12, "léger"], ["llama:17b", 22, "assistant local"], ["mixtral:8x7b", 22, "assistant local"],
    ["gemma3:12b", 28, "qualité"], ["mixtral:latest", 28, "qualité"], ["qwen3:0.6b", 4, "test léger"],
    ["qwen2.5:32b", 30, "gros modèle"], ["phi3:mini", 12, "léger"], ["custom", 16, "standard"],
  ];
  for (const [ref, score, label] of cases) assert.deepEqual(arenaModelScaleSignal(ref), { score, label }, ref);
});

test("tiny-model penalty, family boost and output signal", () => {
  assert.equal(arenaTinyModelPenalty("qwen3:0.6b", "speed"), 0);
  assert.equal(arenaTinyModelPenalty("qwen3:0.6b", "compromise"), 18);
  assert.equal(arenaTinyModelPenalty("qwen3:0.6b", "memory"), 14);
  assert.equal(arenaTinyModelPenalty("qwen3:0.6b", "code"), 8);
  assert.equal(arenaTinyModelPenalty("qwen3:8b", "compromise"), 0);
  assert.equal(arenaFamilyBoost("Hermes3:8b", "memory"), 16);
  assert.equal(arenaFamilyBoost("qwen3:8b", "memory"), -8);
  assert.equal(arenaFamilyBoost("qwen3:8b", "speed"), 0);
  // \b is ASCII-only: "étape" after a blank has no word boundary before é.
  assert.equal(arenaOutputSignal("une étape", "french"), 7 + 8);
  assert.equal(arenaOutputSignal("Votre machine", "french"), 20);
  assert.equal(arenaOutputSignal("```\nx", "code"), 6);
  assert.equal(arenaOutputSignal("return x", "code"), 24);
  assert.equal(arenaOutputSignal("", "code"), 0);
});

test("objective profile scores follow the weight table", () => {
  const r = withAnswer(ok("hermes3:8b", { estimated_tokens_per_second: 80, elapsed_ms: 1000 }), JSON.stringify({ ...PERFECT, memory: "x" }));
  // memory: 0.2×100 + 0.2×100 + 0.4×0 + 0.05×100 + 0.1×100 + 0.05×100
  assert.equal(arenaProfileScore(r, "memory").score, 60);
  // speed: 0.75×100 + 0.25×100
  assert.equal(arenaProfileScore(r, "speed").score, 100);
  // compromise: 0.6×82 + 0.25×100 + 0.15×100 = 89.2
  assert.equal(arenaProfileScore(r, "compromise").score, 89);
  assert.equal(arenaProfileScore(r, "unknown").score, 89);
  assert.equal(arenaProfileScore({ ...r, timed_out: true }, "speed").score, 90);
  assert.equal(arenaProfileScore({ model: "m", success: false, error: "x" }, "speed").score, 0);
});

test("ranking and winners", () => {
  const perfect = JSON.stringify(PERFECT);
  const a = withAnswer(ok("qwen3:0.6b", { estimated_tokens_per_second: 120, elapsed_ms: 800 }), "{}");
  const b = withAnswer(ok("hermes3:8b", { estimated_tokens_per_second: 30, elapsed_ms: 3000 }), perfect);
  const c = { model: "mistral:7b", success: false, timed_out: true, error: "timeout" };
  const d = { model: "llama3:8b", success: false, error: "boom" };
  const ranked = arenaRankedResults([a, b, c, d]);
  assert.deepEqual(ranked.map((r) => r.model), ["hermes3:8b", "qwen3:0.6b", "mistral:7b", "llama3:8b"]);
  assert.equal(Object.keys(ranked[0].arena_profiles).length, 10);
  const winners = arenaWinners([a, b, c, d]);
  assert.equal(winners.best.model, "hermes3:8b");
  assert.equal(winners.fastest.model, "qwen3:0.6b");
  assert.equal(winners.responsive.model, "qwen3:0.6b");
  assert.equal(winners.memory.model, "hermes3:8b");
  assert.equal(winners.light_laptop.arena_profile, "light_laptop");
  assert.deepEqual([winners.successful_count, winners.incomplete_count, winners.failed_count, winners.error_count], [2, 1, 2, 1]);
  assert.equal(arenaWinner([a, b, c]).model, "hermes3:8b");
  assert.equal(arenaProfileWinner([c, d], "speed"), null);
  // Equal profile scores keep the run order.
  const twin = withAnswer(ok("twin:1b"), perfect);
  assert.equal(arenaProfileWinner([twin, { ...twin, model: "twin:2b" }], "quality").model, "twin:1b");
});

test("a run without any success has no winner in any role", () => {
  const winners = arenaWinners([
    { model: "a", success: false, timed_out: true, error: "timeout" },
    { model: "b", success: false, error: "délai dépassé" },
    { model: "c", success: false, error: "panne" },
  ]);
  for (const role of ["best", "fastest", "responsive", "assistant", "code", "reasoning", "long_context", "compromise", "memory", "french", "light_laptop", "quality", "recommended"]) {
    assert.equal(winners[role], null, role);
  }
  assert.deepEqual([winners.successful_count, winners.incomplete_count, winners.failed_count, winners.error_count], [0, 2, 3, 1]);
  assert.equal(arenaWinner([]), null);
});

test("display scores and labels", () => {
  const b = withAnswer(ok("hermes3:8b", { estimated_tokens_per_second: 30, elapsed_ms: 3000 }), JSON.stringify(PERFECT));
  const winners = arenaWinners([b]);
  assert.equal(arenaDisplayScore(winners.memory, "memory"), winners.memory.arena_profile_score);
  assert.equal(arenaDisplayScore(winners.fastest), arenaScoreResult(b).score);
  assert.equal(arenaDisplayScore(null, "memory"), 0);
  assert.equal(arenaWinnerLabel(null), "aucun");
  assert.equal(arenaWinnerLabel(winners.fastest), `hermes3:8b · ${arenaScoreResult(b).score}/100 · 30 tok/s`);
  assert.equal(arenaWinnerLabel({ ...b, estimated_tokens_per_second: 0 }), `hermes3:8b · ${arenaScoreResult({ ...b, estimated_tokens_per_second: 0 }).score}/100`);
});
