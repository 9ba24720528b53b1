import { test } from "node:test";
import assert from "node:assert/strict";
import {
  historyListItems, localHistoryMarkdown, snapshotRefreshDeltaMarkdown, modelIdentity, upgradeLabel, newModelTitles,
} from "../../../ui/src/account/history-rules.js";

const snapshot = (i, compatibility) => ({
  id: `snapshot-${i}`, saved_at_ms: Date.UTC(2026, 2, 1, 10, i), scan: { name: `PC ${i}`, cpu_name: "Ryzen", ram_gb: 32 },
  compatibility, benchmark: null,
});

test("twelve snapshots: the list shows eight, the Markdown holds twelve sections", () => {
  const all = Array.from({ length: 12 }, (_, i) => snapshot(i, { compatibility: { score: 50 + i } }));
  const items = historyListItems(all);
  assert.equal(items.length, 8);
  assert.deepEqual(items.map((item) => item.id), all.slice(0, 8).map((s) => s.id));
  const markdown = localHistoryMarkdown(all);
  assert.equal(markdown.match(/^## /gm).length, 12);
  assert.match(markdown, /^- Snapshots: 12$/m);
  assert.match(markdown, /^## PC 11$/m);
  assert.equal(localHistoryMarkdown([]).split("\n").at(-1), "Aucun diagnostic sauvegardé.");
});

test("the list reads only the nested score; the Markdown reads the record's", () => {
  const cases = [
    ["nested", { compatibility: { score: 71 } }, "score 71/100", "- Score: 71/100"],
    ["top level", { score: 64 }, "score non calculé", "- Score: 64/100"],
    ["score object", { compatibility: { score: { score: 40 } } }, "score non calculé", "- Score: 40/100"],
    ["compatibility_score", { compatibility: { compatibility_score: 33 } }, "score non calculé", "- Score: 33/100"],
    ["none", null, "score non calculé", "- Score: non calculé"],
  ];
  for (const [name, compatibility, listed, written] of cases) {
    const item = historyListItems([snapshot(1, compatibility)])[0];
    assert.ok(item.line.endsWith(` - ${listed}`), `${name}: ${item.line}`);
    assert.ok(localHistoryMarkdown([snapshot(1, compatibility)]).split("\n").includes(written), name);
  }
});

test("the benchmark part appears only for a non-zero rate", () => {
  const cases = [
    [{ model: "qwen3:8b", estimated_tokens_per_second: 42.5 }, " - qwen3:8b 42.5 tok/s"],
    [{ estimated_tokens_per_second: 12 }, " - modèle 12 tok/s"],
    [{ model: "x", estimated_tokens_per_second: 0 }, ""],
    [null, ""],
  ];
  for (const [benchmark, suffix] of cases) {
    const line = historyListItems([{ ...snapshot(1, null), benchmark }])[0].line;
    assert.ok(line.endsWith(`score non calculé${suffix}`), line);
  }
});

test("model identity tells quantizations apart, so another one is new", () => {
  assert.equal(modelIdentity({ name: "Qwen3", params: "8B", quantization: "Q4_K_M", ollama: "qwen3:8b" }), "qwen3:8b|qwen3|8b|q4_k_m");
  const previous = { compatible: [{ name: "qwen3", params: "8b", quantization: "q4" }, { name: "gemma3", params: "4b" }] };
  const current = { compatible: [{ name: "qwen3", params: "8b", quantization: "q8" }, { name: "Gemma3", params: "4B" }, {}] };
  assert.deepEqual(newModelTitles(previous, current), ["qwen3 8b"]);
  const labels = [[null, "upgrade"], ["RAM 64 Go", "RAM 64 Go"], [{ label: "GPU" }, "GPU"], [{ component: "SSD" }, "SSD"], [{}, "upgrade"]];
  for (const [entry, want] of labels) assert.equal(upgradeLabel(entry), want);
});

test("the refresh delta lists what is new since the snapshot", () => {
  const previous = { score: 40, compatible: [{ name: "qwen3", params: "4b" }], upgrades: ["RAM 32 Go"] };
  const current = {
    score: { score: 55 }, catalog_version: "cat-7", compatible: [{ name: "qwen3", params: "4b" }, { name: "qwen3", params: "8b" }],
    upgrades: ["RAM 32 Go", { title: "RTX 4070" }],
  };
  assert.equal(snapshotRefreshDeltaMarkdown({ id: "snapshot-1", scan: {} }, previous, current, "2026-03-01T10:00:00.000Z"), [
    "# Actualisation catalogue Veltrano", "", "- Date: 2026-03-01T10:00:00.000Z", "- Snapshot source: snapshot-1",
    "- Machine: Machine IA locale", "- Catalogue modèles: cat-7", "- Catalogue upgrades: non communiqué",
    "- Score avant: 40/100", "- Score après: 55/100", "", "## Nouveaux modèles détectés", "", "- qwen3 8b", "",
    "## Nouveaux upgrades proposés", "", "- RTX 4070",
  ].join("\n"));
  const none = snapshotRefreshDeltaMarkdown({}, previous, previous);
  assert.match(none, /^- Snapshot source: sans-id$/m);
  assert.match(none, /^- Aucun nouveau modèle compatible par rapport au snapshot source\.$/m);
  assert.match(none, /^- Aucun nouvel upgrade prioritaire par rapport au snapshot source\.$/m);
});
