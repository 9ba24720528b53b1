import { test } from "node:test";
import assert from "node:assert/strict";
import {
  scorePromptText, quillmarkAnalyze, quillmarkOptimize, quillmarkResultFromFields, quillmarkMarkdown, promptTitle,
  promptLibraryEntry, parsePromptLibrary, withPromptSaved, promptLibraryMarkdown, promptCountLabel, MAX_PROMPT_LIBRARY,
} from "../../../ui/src/assistant/quillmark-rules.js";

const words = (n) => Array.from({ length: n }, (_, i) => `mot${i}`).join(" ");

test("the grid scores the prompts it is known for", () => {
  const cases = [
    ["vague request", "aide moi", 12],
    ["short question with action and format", "Explique ce code en 5 points ?", 46],
    ["accented action found inside a word", "Décris le contexte", 44],
    ["upper case matches too", "EXPLIQUE CE CODE EN 5 POINTS ?", 46],
    ["no word boundary between a blank and an accented letter", "à écris", 20],
    ["truc only after a boundary", "astruc", 20],
    ["ça anywhere", "comme ça", 12],
    ["40 characters earns the first step", "a".repeat(40), 32],
    ["120 characters earns both steps", "a".repeat(120), 42],
    ["surrounding blanks are not counted", `   ${"a".repeat(39)}   `, 20],
    ["91 words lose 8", words(91), 20 + 12 + 10 - 8],
    ["90 words do not", words(90), 20 + 12 + 10],
    ["empty", "", 20],
    ["bounded below", "ça truc", 12],
  ];
  for (const [name, prompt, expected] of cases) assert.equal(scorePromptText(prompt), expected, name);
});

test("lengths count UTF-16 units", () => {
  // 20 emoji are 40 UTF-16 units: the first length step.
  assert.equal(scorePromptText("😀".repeat(20)), 32);
  assert.equal(scorePromptText("😀".repeat(19) + "a"), 20);
});

test("the analysis lists issues and strengths in order", () => {
  const bare = quillmarkAnalyze("aide moi");
  assert.deepEqual(bare.issues, [
    "Prompt trop court : le modèle doit deviner le contexte.", "Contexte peu explicite.", "Format de sortie non précisé.",
    "Contraintes faibles ou absentes.", "Action demandée peu claire.",
  ]);
  assert.deepEqual(bare.strengths, []);
  assert.equal(bare.method, "heuristique_locale_v1");
  const full = quillmarkAnalyze("Objectif : résume ce rapport en liste courte, sans jargon, pour un lecteur pressé.");
  assert.deepEqual(full.issues, []);
  assert.deepEqual(full.strengths, [
    "Longueur suffisante pour donner une intention.", "Contexte détecté.", "Format de sortie demandé.", "Contraintes présentes.",
  ]);
});

test("the optimised prompt scores 60, or 66 with a question, and targets the local model by default", () => {
  const plain = quillmarkOptimize("résume ce texte", { fit: "tests rapides" }, 1000);
  assert.equal(plain.after.score, 60);
  assert.equal(plain.before.score, scorePromptText("résume ce texte"));
  assert.equal(quillmarkOptimize("résume ce texte ?", {}, 1000).after.score, 66);
  assert.equal(plain.model, "modèle local");
  const lines = plain.optimized.split("\n");
  assert.equal(lines.length, 20);
  assert.equal(lines[1], "Modèle ciblé : modèle local.");
  assert.equal(lines[2], "Profil du modèle : tests rapides");
  assert.equal(lines[7], "résume ce texte");
  assert.equal(lines.at(-1), "3. Prochaine action");
  // A blank input asks for the default task.
  assert.equal(quillmarkOptimize("   ", {}).optimized.split("\n")[7], "Explique ce que cette machine peut faire tourner en IA locale.");
  assert.equal(quillmarkOptimize("x", { model: "hermes3:8b" }).optimized.split("\n")[1], "Modèle ciblé : hermes3:8b.");
});

test("the current result is rebuilt from the fields as they are", () => {
  assert.equal(quillmarkResultFromFields({ input: "x", optimized: "  \n " }), null);
  const edited = quillmarkResultFromFields({ input: " aide moi ", optimized: " final ", model: "" }, 5);
  assert.deepEqual([edited.raw, edited.optimized, edited.model, edited.before.score, edited.created_at_ms], ["aide moi", "final", "modèle local", 12, 5]);
});

test("the prompt note", () => {
  assert.equal(quillmarkMarkdown(null), "");
  const result = quillmarkOptimize("aide moi", { model: "qwen3:0.6b", fit: "test" }, Date.UTC(2026, 0, 2));
  const lines = quillmarkMarkdown(result).split("\n");
  assert.deepEqual(lines.slice(0, 8), [
    "# Quillmark Local", "", "- Date: 2026-01-02T00:00:00.000Z", "- Modèle cible: qwen3:0.6b",
    "- Méthode: grille heuristique locale v1 (contexte, action, format, contraintes)", "- Score heuristique avant: 12/100",
    "- Score heuristique après: 60/100", "",
  ]);
  assert.deepEqual(lines.slice(8, 14), ["## Prompt original", "", "```text", "aide moi", "```", ""]);
  assert.equal(lines.at(-1), "- Sauvegarder le prompt dans Obsidian si le résultat est meilleur.");
});

test("library titles", () => {
  const cases = [
    [{ raw: "Demande utilisateur : résume ce texte" }, "résume ce texte"],
    [{ raw: "demande UTILISATEUR:abc\n\nsuite" }, "abc"],
    [{ raw: "", optimized: "Ligne un\nLigne deux" }, "Ligne un"],
    [{ raw: "x".repeat(120) }, "x".repeat(90)],
    [{ raw: "Demande utilisateur :" }, "Prompt optimisé"],
    [{}, "Prompt optimisé"],
  ];
  for (const [result, expected] of cases) assert.equal(promptTitle(result), expected, JSON.stringify(result));
});

test("the library keeps 40, newest first; the same optimised text moves to the top", () => {
  const entry = (i, optimized = `opt ${i}`) => promptLibraryEntry({ raw: `p ${i}`, optimized, before: { score: 10 }, after: { score: 60 } }, 1000 + i);
  let list = [];
  for (let i = 0; i < MAX_PROMPT_LIBRARY + 1; i += 1) list = withPromptSaved(list, entry(i));
  assert.equal(list.length, 40);
  assert.equal(list[0].optimized, "opt 40");
  assert.equal(list.at(-1).optimized, "opt 1", "the 41st drops the oldest");
  list = withPromptSaved(list, entry(99, "opt 20"));
  assert.equal(list.length, 40);
  assert.deepEqual([list[0].id, list[0].optimized], ["prompt-1099", "opt 20"]);
  assert.equal(list.filter((e) => e.optimized === "opt 20").length, 1);
  const fresh = promptLibraryEntry({ optimized: "o" }, 7, "hermes3:8b");
  assert.deepEqual([fresh.model, fresh.before_score, fresh.after_score], ["hermes3:8b", 0, 0]);
});

test("a corrupt stored library reads as empty", () => {
  for (const raw of [null, "", "{", "{\"a\":1}", "42", "null"]) assert.deepEqual(parsePromptLibrary(raw), [], String(raw));
  assert.equal(parsePromptLibrary(JSON.stringify([{ id: "a" }, 3, null])).length, 1);
});

test("the library Markdown and its count label", () => {
  const list = [
    { title: "Un", model: "", optimized: "A", before_score: 12, after_score: 60 },
    { title: "Deux", model: "qwen3:8b", optimized: "B\nC", before_score: 40, after_score: 66 },
  ];
  assert.equal(promptLibraryMarkdown(list, "2026-01-01T00:00:00.000Z"), [
    "# Bibliothèque Quillmark Veltrano", "", "- Date: 2026-01-01T00:00:00.000Z", "- Prompts: 2", "",
    "## 1. Un", "", "- Modèle cible: modèle local", "- Score: 12/100 -> 60/100", "", "```text", "A", "```",
    "## 2. Deux", "", "- Modèle cible: qwen3:8b", "- Score: 40/100 -> 66/100", "", "```text", "B\nC", "```",
  ].join("\n"));
  assert.deepEqual([0, 1, 2].map(promptCountLabel), ["0 prompt", "1 prompt", "2 prompts"]);
});
