import { test } from "node:test";
import assert from "node:assert/strict";
import {
  renderModelCard, renderModelActions, groupedModelCards, modelCardGroups, renderModelOfMomentCard, modelInfoCardHtml, modelStatusClass,
} from "../../../ui/src/models/model-cards.js";
import { modelInfo, modelOfMomentState } from "../../../ui/src/models/rules.js";

const NOW = Date.UTC(2026, 6, 28);
const SCAN = { machine_key: "m", vram_gb: 24, runtimes: { ollama: { installed: true } }, installed_models: [{ model_name: "llama3.1", model_tag: "8b", runtime: "ollama" }] };
const ctx = (extra = {}) => ({ scan: SCAN, models: [], now: NOW, modelLine: (e) => `ligne ${e.name}`, runtimeStatusLabel: () => "watchlist Ollama à confirmer", ...extra });
const HOSTILE = `<img src=x onerror="alert(1)">"'&`;

// Every text node and attribute value of the markup is escaped: no raw "<",
// quote or apostrophe survives from data.
function assertInert(html) {
  assert.equal(html.includes("<img"), false, html);
  assert.equal(html.includes("onerror=\""), false, html);
  const attrs = [...html.matchAll(/\s[\w-]+="([^"]*)"/g)].map((m) => m[1]);
  for (const value of attrs) assert.equal(/[<>']/.test(value), false, value);
}

test("hostile names, references and texts stay inert in every card", () => {
  const entries = [
    { name: HOSTILE, params: HOSTILE, ollama: "qwen3:8b", use_case: HOSTILE },
    { name: HOSTILE, ollama: HOSTILE },
    { name: HOSTILE, command: `ollama run ${HOSTILE}`, runtime_status: "ollama_watchlist" },
    { name: HOSTILE, kind: "image" },
    HOSTILE,
  ];
  const c = ctx({ modelLine: () => HOSTILE, runtimeStatusLabel: () => HOSTILE, benchmark: { model: "qwen3:8b", estimated_tokens_per_second: HOSTILE, elapsed_ms: HOSTILE } });
  entries.forEach((entry, index) => assertInert(renderModelCard(entry, index, HOSTILE, c)));
  assertInert(groupedModelCards(entries, c));
  assertInert(modelInfoCardHtml(modelInfo(HOSTILE, c)));
  assertInert(renderModelOfMomentCard({ ref: "qwen3:8b", title: HOSTILE, reason: HOSTILE, installed: false }, ctx({ usageProfileLabel: HOSTILE })));
  assert.ok(renderModelCard(entries[0], 0, "", c).includes("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&quot;&#039;&amp;"));
});

test("card classes, head, measurement line and the first card's next step", () => {
  const first = renderModelCard({ name: "Qwen3", params: "14B", ollama: "qwen3:14b" }, 0, "recommended-model-card", ctx());
  assert.match(first, /^<li class="model-card recommended-model-card status-recommande">/);
  assert.ok(first.includes(">Texte · Recommandé<"));
  assert.ok(first.includes("Taille estimée : 8-12 Go"));
  assert.ok(first.includes("Pourquoi commencer ici"));
  assert.ok(first.includes("<p class=\"model-line\">ligne Qwen3</p>"));
  assert.ok(first.includes("<summary>Force, usage et limites</summary>"));
  const installed = renderModelCard({ name: "Llama", ollama: "llama3.1:8b" }, 0, "", ctx());
  assert.equal(installed.includes("Pourquoi commencer ici"), false);
  assert.ok(installed.includes("status-installe"));
  const measured = renderModelCard({ name: "Llama", ollama: "llama3.1:8b" }, 2, "", ctx({ benchmark: { model: "llama3.1:8b", estimated_tokens_per_second: 52.3 } }));
  assert.ok(measured.includes("Dernier test : 52.3 tok/s, -- ms"));
  assert.ok(measured.includes("status-benchmarke"));
  const watch = renderModelCard({ name: "Frontier", ollama: "frontier:1t", runtime_status: "ollama_watchlist" }, 1, "", ctx());
  assert.ok(watch.includes("Veille catalogue : watchlist Ollama à confirmer. Pas de Bench/Dialogue tant que le runtime n&#039;est pas confirmé."));
  assert.ok(watch.includes("status-veille"));
  const media = renderModelCard({ name: "FLUX", kind: "image" }, 1, "", ctx());
  assert.ok(media.includes("Compatible matériel, installation non pilotée par Ollama ici"));
  assert.equal(modelStatusClass("Téléchargement"), "status-telechargement");
});

// The card's text as a reader gets it: each block element on lines of its
// own, inline elements run on with their neighbours (no space is invented).
const BLOCK_TAGS = new Set(["p", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4", "details", "summary", "section", "br"]);
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": "\"", "&#039;": "'" };
function readableLines(html) {
  return html
    .replace(/<\/?([a-zA-Z0-9]+)[^>]*>/g, (_, tag) => (BLOCK_TAGS.has(tag.toLowerCase()) ? "\n" : ""))
    .replace(/&(amp|lt|gt|quot|#039);/g, (m) => ENTITIES[m])
    .split("\n").map((line) => line.trim()).filter(Boolean);
}

test("the actionability label and its detail read as two lines, never run together", () => {
  const cases = [
    [{ name: "Qwen3", ollama: "qwen3:14b" }, "Pilotable dans l'app", "LLM texte Ollama : installation, dialogue, benchmark et Arena locale."],
    [{ name: "Frontier", ollama: "frontier:1t", runtime_status: "ollama_watchlist" }, "Surveillance catalogue",
      "Visible pour suivre la compatibilité, sans Bench ni Dialogue tant que le runtime texte n'est pas confirmé."],
    [{ name: "FLUX", kind: "image" }, "Compatibilité matériel seulement", "Image : pas de commande LLM texte Ollama pilotée ici."],
  ];
  for (const [entry, label, detail] of cases) {
    const lines = readableLines(renderModelCard(entry, 1, "", ctx()));
    assert.ok(lines.includes(label), lines.join(" | "));
    assert.ok(lines.includes(detail), lines.join(" | "));
  }
});

const buttons = (html) => [...html.matchAll(/<button type="button"(?: class="[^"]*")?((?: [\w-]+="[^"]*")*)( disabled)?>([^<]*)<\/button>/g)]
  .map((m) => `${m[3]}${m[2] ? " (off)" : ""}${m[1]}`);

test("card actions by state", () => {
  const entry = { name: "Qwen3", ollama: "qwen3:14b" };
  assert.deepEqual(buttons(renderModelActions(entry, 0, ctx())), [
    "Installer recommandé data-install-model=\"qwen3:14b\"",
    "Préparer install + test data-benchmark-model=\"qwen3:14b\"",
    "Fiche data-model-info=\"qwen3:14b\"",
    "Copier data-copy-command=\"ollama run qwen3:14b\"",
  ]);
  assert.deepEqual(buttons(renderModelActions(entry, 1, ctx({ installingModels: { "qwen3:14b": true } }))).slice(0, 2), [
    "Télécharge... (off) data-install-model=\"qwen3:14b\"",
    "Téléchargement... data-benchmark-model=\"qwen3:14b\"",
  ]);
  assert.deepEqual(buttons(renderModelActions(entry, 1, ctx({ installingModels: { "mistral:7b": true } })))[0], "Attends (off) data-install-model=\"qwen3:14b\"");
  assert.deepEqual(buttons(renderModelActions({ name: "Llama", ollama: "llama3.1:8b" }, 1, ctx())), [
    "Préparer le test data-benchmark-model=\"llama3.1:8b\"",
    "Dialogue data-chat-model=\"llama3.1:8b\"",
    "Fiche data-model-info=\"llama3.1:8b\"",
    "Copier data-copy-command=\"ollama run llama3.1:8b\"",
    "Supprimer data-delete-model=\"llama3.1:8b\"",
  ]);
  const noRuntime = ctx({ scan: { ...SCAN, runtimes: {} } });
  assert.equal(buttons(renderModelActions(entry, 0, noRuntime))[0], "Installer Ollama data-install-ollama=\"\"");
  assert.deepEqual(buttons(renderModelActions({ name: "W", ollama: "w:1", runtime_status: "ollama_watchlist" }, 0, ctx())), [
    "À surveiller (off)", "Fiche data-model-info=\"w:1\"",
  ]);
  assert.deepEqual(buttons(renderModelActions({ name: "FLUX.1", params: "Image", kind: "image" }, 0, ctx())), [
    "Non piloté ici (off)", "Fiche data-model-info=\"FLUX.1 Image\"",
  ]);
});

test("grouped cards: installed, recommended, at most ten compatible, indexes kept", () => {
  const list = [
    { name: "A", ollama: "a:1b" },
    { name: "Llama", ollama: "llama3.1:8b" },
    { name: "Image", kind: "image", status: "recommended" },
    { name: "B", ollama: "b:1b" },
    { name: "Starter", ollama: "qwen3:0.6b", tier: "Starter" },
    ...Array.from({ length: 14 }, (_, i) => ({ name: `C${i}`, ollama: `c${i}:1b` })),
  ];
  const groups = modelCardGroups(list, ctx());
  assert.deepEqual(groups.map((g) => [g.title, g.items.map((i) => i.index)]), [
    ["Installés sur cette machine", [1]],
    ["Recommandés à tester", [0, 4]],
    ["Compatibles ensuite", [2, 3, 5, 6, 7, 8, 9, 10, 11, 12]],
  ]);
  const html = groupedModelCards(list, ctx());
  assert.equal((html.match(/class="model-card compatible-model-card/g) || []).length, 10);
  assert.ok(html.includes("model-card installed-model-card status-installe"));
  assert.deepEqual(modelCardGroups([], ctx()), []);
  assert.equal(groupedModelCards([{ name: "X", kind: "audio" }], ctx()).includes("Installés sur cette machine"), false);
});

test("moment card and model sheet card", () => {
  assert.ok(renderModelOfMomentCard(modelOfMomentState(ctx({ scan: null })), ctx()).includes("Scan requis"));
  const models = [{ name: "Llama", params: "8B", ollama: "llama3.1:8b" }];
  const installedCard = renderModelOfMomentCard(modelOfMomentState(ctx({ models })), ctx({ models, usageProfileLabel: "Polyvalent" }));
  assert.ok(installedCard.includes("Choix issu du diagnostic et des modèles compatibles. · Polyvalent · installé"));
  assert.deepEqual(buttons(installedCard), ["Préparer le test data-benchmark-model=\"llama3.1:8b\""]);
  const measured = ctx({ models, benchmarkHistory: [{ model: "llama3.1:8b", success: true }] });
  assert.deepEqual(buttons(renderModelOfMomentCard(modelOfMomentState(measured), measured)), ["Dialoguer data-post-install-chat=\"llama3.1:8b\""]);
  const fresh = ctx({ models: [{ name: "Q", ollama: "qwen3:14b" }] });
  assert.deepEqual(buttons(renderModelOfMomentCard(modelOfMomentState(fresh), fresh)), ["Installer data-install-model=\"qwen3:14b\""]);

  const sheet = modelInfoCardHtml(modelInfo("llama3.1:8b", ctx()));
  const lines = [...sheet.matchAll(/<p>(.*?)<\/p>/g)].map((m) => m[1].replace(/<[^>]+>/g, ""));
  assert.deepEqual(lines, [
    "Statut : installé · 24 Go VRAM détectés",
    "Force : Famille très répandue, beaucoup d&#039;outils et de variantes.",
    "Adapté à : Usage général, tests de compatibilité, comparaison avec Qwen/Mistral.",
    "Limite : Bon palier grand public, mais trop lourd pour certaines machines sans GPU ou avec peu de RAM.",
    "Taille estimée : 4-6 Go",
    "Suite : Lance un benchmark court, puis compare avec un modèle plus ambitieux si la machine reste fluide.",
  ]);
});
