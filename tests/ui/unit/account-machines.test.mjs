import { test } from "node:test";
import assert from "node:assert/strict";
import {
  desktopUpdatesView, machineItemHtml, feedbackRequest, feedbackContext, updatesCatalogOverlay, FEEDBACK_CATEGORIES,
} from "../../../ui/src/account/machines-rules.js";

const ORIGIN = "https://site.test";
const machine = (id, fields = {}) => ({ machine_id: id, name: `PC ${id}`, score: { score: 60 + id }, gpu_name: "RTX 4070", vram_gb: 12, ram_gb: 32, ...fields });

test("nine machines show six; empty answers say why", () => {
  const view = desktopUpdatesView({ ok: true, updates: Array.from({ length: 9 }, (_, i) => machine(i + 1)) }, {}, ORIGIN);
  assert.equal(view.empty, false);
  assert.equal(view.html.match(/<li /g).length, 6);
  assert.ok(view.html.includes("PC 6 - 66/100") && !view.html.includes("PC 7 "));
  const empties = [
    [{ ok: true, updates: [] }, "Aucune machine synchronisée pour le moment."],
    [{ ok: true }, "Aucune machine synchronisée pour le moment."],
    [{}, "Updates indisponibles."],
    [null, "Updates indisponibles."],
  ];
  for (const [answer, message] of empties) assert.deepEqual(desktopUpdatesView(answer, {}, ORIGIN), { empty: true, html: message });
});

test("a machine item lists its facts, commands, guide and four actions", () => {
  const html = machineItemHtml({
    machine_id: 7, gpu_name: "", new_models: [{ name: "qwen3", params: "8b" }, { name: "gemma3", params: "4b" }, { name: "x" }],
    primary_upgrade: { name: "RAM 64 Go" }, score_after_primary_upgrade: { score: 81 },
    unlocked_by_primary_upgrade: [{ name: "a" }, { name: "b" }, { name: "c" }, { name: "d" }],
    recommended_commands: [{ ollama: "qwen3:8b" }, { command: "ollama list" }, { ollama: "ignored:1b" }],
    buying_guides: [{ title: "Guide GPU", url: "/guides/gpu" }],
  }, {}, ORIGIN);
  for (const piece of [
    "<strong>Machine IA locale - --/100</strong>", "GPU inconnu - VRAM non confirmée - 0 Go RAM",
    "Nouveaux modèles: qwen3 8b, gemma3 4b</span>", "Upgrade prioritaire: RAM 64 Go", "Score après upgrade: 81/100",
    "Débloque: a, b, c</span>", 'data-copy-command="ollama run qwen3:8b"', 'data-benchmark-model="qwen3:8b"',
    'data-copy-command="ollama list">ollama list<', `data-open-url="${ORIGIN}/guides/gpu">Guide GPU<`,
    'data-create-share="7"', 'data-fetch-lorekiln="7"', 'data-feedback-machine="7"', 'data-delete-machine="7"',
  ]) assert.ok(html.includes(piece), piece);
  assert.ok(!html.includes("ignored"));
  assert.ok(machineItemHtml({ machine_id: 1 }, {}, ORIGIN).includes("Watchlist à jour"));
});

test("hostile names and script guide links stay inert", () => {
  const html = machineItemHtml(machine(3, {
    name: '<img src=x onerror="alert(1)">', buying_guides: [{ title: "<b>x</b>", url: "javascript:alert(1)" }],
  }), {}, ORIGIN);
  assert.ok(!html.includes("<img") && !html.includes("<b>"));
  assert.ok(html.includes(`data-open-url="${ORIGIN}/javascript:alert(1)"`));
  assert.ok(machineItemHtml(machine(3, { buying_guides: [{}] }), {}, ORIGIN).includes(`data-open-url="${ORIGIN}/materiel">Guide Veltrano<`));
});

test("feedback: under eight trimmed characters nothing is sent", () => {
  const base = { machineId: 7, category: "", scan: { name: "PC" }, compatibility: null, context: {} };
  assert.equal(feedbackRequest({ ...base, message: "  1234567  " }), null);
  assert.deepEqual(feedbackRequest({ ...base, message: " 12345678 " }), {
    machine_id: 7, category: "detection", message: "12345678", scan: { name: "PC" }, compatibility: null, context: {},
  });
  for (const [id, want] of [[0, null], [null, null], ["7", 7], ["x", null], [undefined, null]]) {
    assert.equal(feedbackRequest({ ...base, machineId: id, message: "assez long" }).machine_id, want, String(id));
  }
  assert.deepEqual(FEEDBACK_CATEGORIES.map(([value]) => value), ["detection", "modeles", "ollama", "benchmark", "sync", "ux", "autre"]);
  assert.deepEqual(feedbackContext({ scan: {}, lastSyncedMachineId: 4 }), {
    app_surface: "local-torvane", release_label: "", catalog_version: "", has_scan: true, has_compatibility: false, last_synced_machine_id: 4,
  });
});

test("an updates answer naming a catalogue overlays the record", () => {
  assert.equal(updatesCatalogOverlay({ updates: [] }, {}), null);
  const overlay = updatesCatalogOverlay({
    catalog_version: "c2", updates: [machine(1, { new_models: Array(5).fill({ name: "a" }) }), machine(2, { new_models: Array(5).fill({ name: "b" }) })],
  }, { catalog_version: "c1", upgrade_catalog_version: "u1", catalog_count: 40, score: 50 });
  assert.equal(overlay.catalog_version, "c2");
  assert.equal(overlay.upgrade_catalog_version, undefined);
  assert.equal(overlay.catalog_count, 40);
  assert.equal(overlay.new.length, 8);
  assert.equal(overlay.score, 50);
});
