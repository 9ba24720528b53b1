import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chatAnswerText, chatIncomplete, chatRole, chatSystemPrompt, chatSentPrompt, chatHistoryEntry, parseChatHistory, prependChatEntry,
  chatHistoryMarkdown, localChatMemoryMarkdown, modelTag, chatPresets, presetDetail, presetQuestion, exchangeCountLabel,
  MAX_CHAT_HISTORY,
} from "../../../ui/src/assistant/chat-rules.js";
import { arenaPreflightState, arenaResultOf, arenaFailedResult, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import { arenaWinners } from "../../../ui/src/arena/objective.js";
import { nativeAnswerGolden } from "../tools/native-goldens.mjs";

test("an answer is incomplete when truncated, timed out, or stopped at its length", () => {
  const cases = [
    [{ done_reason: "LENGTH" }, true],
    [{ done_reason: "max_tokens" }, true],
    [{ done_reason: "stop" }, false],
    [{ output_truncated: true }, true],
    [{ timed_out: true }, true],
    [{ timed_out: "true" }, false],
    [{}, false],
  ];
  for (const [result, expected] of cases) assert.equal(chatIncomplete(result), expected, JSON.stringify(result));
  assert.equal(chatAnswerText({ output_text: "  a ", output_preview: "b" }), "a");
  assert.equal(chatAnswerText({ output_text: "", output_preview: " b " }), "b");
  assert.equal(chatAnswerText(null), "");
});

test("the role is the first match on the reference", () => {
  const cases = [
    ["hermes3:8b-llama3.1", "assistant mémoire/projets, utile pour Lorekiln et décisions"],
    ["deepseek-coder:6.7b", "assistant code/debug, utile pour explications techniques"],
    ["qwen2.5-coder:7b", "assistant code/debug, utile pour explications techniques"],
    ["qwen3:0.6b", "assistant général rapide, utile pour test, raisonnement court et français"],
    ["llama3.1:8b", "assistant généraliste, utile pour rédaction et synthèse"],
    ["mistral:7b", "assistant généraliste, utile pour rédaction et synthèse"],
    ["gemma3:4b", "assistant IA local"],
  ];
  for (const [ref, role] of cases) assert.equal(chatRole(ref), role, ref);
});

test("the system context has eight lines and the sent prompt follows it", () => {
  const system = chatSystemPrompt("hermes3:8b-llama3.1", { force: "F", limit: "L" }, { gpu: "", vram: "12 Go", ram: "32 Go" });
  const lines = system.split("\n");
  assert.equal(lines.length, 8);
  assert.equal(lines[1], "Modèle: hermes3:8b-llama3.1.");
  assert.equal(lines[2], "Rôle conseillé: assistant mémoire/projets, utile pour Lorekiln et décisions.");
  assert.equal(lines[5], "Machine: GPU non scanné, 12 Go VRAM, 32 Go RAM.");
  assert.equal(chatSystemPrompt("", {}, {}).split("\n")[1], "Modèle: modèle local.");
  assert.equal(chatSentPrompt("S", "Q ?"), "S\n\nQuestion utilisateur :\nQ ?");
});

test("the history keeps 60 exchanges, newest first, with a 700-character preview", () => {
  let list = [];
  for (let i = 0; i < MAX_CHAT_HISTORY + 1; i += 1) {
    list = prependChatEntry(list, chatHistoryEntry({ model: "m", output_text: `r${i}`, success: true }, { now: 1000 + i, question: `q${i}` }));
  }
  assert.equal(list.length, 60);
  assert.equal(list[0].prompt, "q60");
  assert.equal(list.at(-1).prompt, "q1", "the 61st exchange drops the oldest");
  const long = chatHistoryEntry({ output_text: "é".repeat(900), done_reason: "LENGTH", elapsed_ms: "x" }, { now: 5, question: "" });
  assert.equal(long.output_preview.length, 700);
  assert.equal(long.output_text.length, 900);
  assert.deepEqual([long.id, long.output_truncated, long.done_reason, long.elapsed_ms, long.success], ["chat-5", true, "LENGTH", 0, false]);
  for (const raw of [null, "[", "{}", "3"]) assert.deepEqual(parseChatHistory(raw), [], String(raw));
  assert.deepEqual([0, 1, 2].map(exchangeCountLabel), ["0 échange", "1 échange", "2 échanges"]);
});

test("model tags", () => {
  const cases = [
    ["hermes3:8b-llama3.1", "hermes3-8b-llama3-1"],
    ["Qwen3:0.6B", "qwen3-0-6b"],
    ["--x--", "x"],
    ["", "local"],
    ["é", "local"],
  ];
  for (const [model, tag] of cases) assert.equal(modelTag(model), tag, model);
});

test("the dialogue note has no blank line and quotes machine and model as JSON", () => {
  const result = {
    model: "hermes3:8b-llama3.1", success: true, elapsed_ms: 1200, estimated_tokens_per_second: 41.5, created_at_ms: Date.UTC(2026, 1, 3),
    prompt: "Résume \"ça\"", system_prompt: "Contexte\n\nsuite", output_text: "Ligne 1\n\nLigne 2",
  };
  const note = localChatMemoryMarkdown(result, {
    scan: { name: "PC \"bureau\"", cpu_name: "Ryzen", ram_gb: 32, gpu_name: "RTX", vram_gb: 12 },
    info: { force: "F", fit: "Usage", limit: "L" }, speedLabel: "Débit mesuré", methodLabel: "Mesuré par Ollama API", bestSpeed: 44,
  });
  const lines = note.split("\n");
  assert.ok(lines.every((line) => line.trim() !== ""), note);
  assert.ok(lines.includes('machine: "PC \\"bureau\\""'));
  assert.ok(lines.includes('model: "hermes3:8b-llama3.1"'));
  assert.ok(lines.includes("  - modele-hermes3-8b-llama3-1"));
  assert.ok(lines.includes("date: 2026-02-03T00:00:00.000Z"));
  assert.ok(lines.includes("- Débit mesuré: 41.5 tok/s"));
  assert.ok(lines.includes("- Meilleur benchmark local connu: 44 tok/s"));
  assert.deepEqual(lines.slice(lines.indexOf("## Réponse conservée"), lines.indexOf("## Réponse conservée") + 5),
    ["## Réponse conservée", "```text", "Ligne 1", "Ligne 2", "```"]);
  assert.equal(lines.at(-1), "- Comparer ce résultat avec l'Arena locale ou tester un prompt plus exigeant via Quillmark.");
  assert.equal(localChatMemoryMarkdown({ ...result, output_text: " ", output_preview: "" }, {}), "");
  const bare = localChatMemoryMarkdown({ output_text: "a", estimated_tokens_per_second: 0 }, { question: "Q" }).split("\n");
  assert.ok(bare.includes('machine: "Machine IA locale"') && bare.includes('model: "modèle local"') && bare.includes("  - modele-local"));
  assert.ok(!bare.some((line) => line.startsWith("- Meilleur benchmark")) && !bare.includes("## Prompt système Veltrano"));
  assert.deepEqual(bare.slice(bare.indexOf("## Prompt"), bare.indexOf("## Prompt") + 4), ["## Prompt", "```text", "Q", "```"]);
});

test("the history Markdown keeps twelve exchanges", () => {
  const entries = Array.from({ length: 14 }, (_, i) => ({ model: i ? `m${i}` : "", prompt: `q${i}`, output_text: `r${i}`, created_at_ms: 0, success: i % 2 === 0 }));
  const text = chatHistoryMarkdown(entries, Date.UTC(2026, 0, 1));
  assert.equal(text.match(/^## \d+\. /gm).length, 12);
  const lines = text.split("\n");
  assert.deepEqual(lines.slice(0, 10), [
    "# Historique dialogue local Veltrano", "", "Conversations conservées localement depuis l'interface Veltrano.", "",
    "## 1. modèle local", "", "- Date: 2026-01-01T00:00:00.000Z", "- Succès: oui", "- Temps: 0 ms", "- Vitesse: 0 tok/s",
  ]);
  assert.ok(lines.includes("## 2. m1"));
  assert.equal(chatHistoryMarkdown([], 0), "# Historique dialogue local Veltrano\n\nAucun dialogue local sauvegardé.\n");
});

test("presets: first-match models, installed or not, measured or not", () => {
  const installed = ["qwen3:0.6b", "qwen2.5:7b", "llama3.1:8b", "hermes3:8b"];
  const presets = chatPresets({
    installed, recommended: "qwen3:14b", arenaWinners: null,
    isInstalled: (ref) => installed.includes(ref), benchmarkSpeed: (ref) => ({ "qwen3:0.6b": 90, "qwen3:14b": 20 })[ref] ?? null,
  });
  assert.deepEqual(presets.map((p) => [p.key, p.model, p.installed, presetDetail(p)]), [
    ["quick", "qwen3:0.6b", true, "90 tok/s"],
    ["assistant", "llama3.1:8b", true, "installé"],
    ["code", "qwen2.5:7b", true, "installé"],
    ["memory", "hermes3:8b", true, "installé"],
    ["compromise", "qwen3:14b", false, "Mesure historique · 20 tok/s · modèle absent"],
  ]);
  const empty = chatPresets({ installed: [], recommended: "", normalize: (ref) => String(ref).trim() });
  assert.deepEqual(empty.map((p) => [p.key, presetDetail(p)]), [["quick", "à installer"]]);
  const coder = chatPresets({ installed: ["qwen3:0.6b", "deepseek-coder:6.7b"], recommended: "r" });
  assert.equal(coder.find((p) => p.key === "code").model, "deepseek-coder:6.7b");
  assert.equal(coder.find((p) => p.key === "memory").model, "r");
});

test("presets: Mémoire and Compromis take the model of the stored Arena run's winners", () => {
  // The Arena run as the campaign records it: the starter answered (the
  // answer benchmark_ollama gives against the fake runtime, kept by its own
  // test), the second candidate's call was refused.
  const answer = nativeAnswerGolden("benchmark_ollama");
  const refs = ["qwen3:0.6b", "mistral:7b"];
  const scan = {
    name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: refs.map((ref) => ({ model_name: ref.split(":")[0], model_tag: ref.split(":")[1], size_gb: 4, runtime: "ollama" })),
  };
  const preflight = arenaPreflightState({ scan, models: [] });
  const [starter, other] = preflight.candidates;
  assert.deepEqual([starter.model, other.model], refs);
  const run = arenaRunRecord({
    now: answer.created_at_ms, preflight, scan,
    results: [arenaResultOf(answer, starter), arenaFailedResult("OLLAMA_GENERATION_UNAVAILABLE", other, answer.created_at_ms, answer.created_at_ms + 10)],
  });
  const winners = arenaWinners(run.results, { scan });
  const presets = chatPresets({ installed: refs, recommended: "qwen3:14b", arenaWinners: winners, isInstalled: (ref) => refs.includes(ref) });
  const byKey = Object.fromEntries(presets.map((p) => [p.key, [p.model, p.installed]]));
  // Without the run, Mémoire would be the assistant (mistral) and Compromis the recommended model.
  assert.deepEqual([byKey.assistant, byKey.memory, byKey.compromise], [["mistral:7b", true], ["qwen3:0.6b", true], ["qwen3:0.6b", true]]);
  const without = Object.fromEntries(chatPresets({ installed: refs, recommended: "qwen3:14b", arenaWinners: null }).map((p) => [p.key, p.model]));
  assert.deepEqual([without.memory, without.compromise], ["mistral:7b", "qwen3:14b"]);
  // A run where nothing succeeded has no winners: the fallbacks hold.
  const none = arenaWinners([run.results[1]], { scan });
  const fallback = Object.fromEntries(chatPresets({ installed: refs, recommended: "qwen3:14b", arenaWinners: none }).map((p) => [p.key, p.model]));
  assert.deepEqual([fallback.memory, fallback.compromise], ["mistral:7b", "qwen3:14b"]);
});

test("a preset question replaces only an empty or default question", () => {
  const cases = [
    ["", "code", "Explique ce court script ou propose une version plus robuste en restant concis."],
    ["Explique simplement ce que mon PC peut faire tourner en IA locale.", "quick", "Pourquoi la VRAM est importante pour un LLM local ?"],
    ["Pourquoi la VRAM est importante pour un LLM local ?", "compromise", "Teste m:1 sur une réponse utile : que dois-je faire ensuite avec cette machine IA locale ?"],
    ["Ma question à moi", "code", "Ma question à moi"],
  ];
  for (const [current, key, expected] of cases) assert.equal(presetQuestion(current, key, "m:1"), expected, `${key}: ${current}`);
});
