// The local benchmark history in the built page: the 80-entry bound, the
// panel's ranking and copy, the clear that leaves the archive alone, and a
// storage that refuses the write without turning the measurement into a
// failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS, nextFrames } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";

const ARTIFACTS = fileURLToPath(new URL("../artifacts/", import.meta.url));
const HISTORY_KEY = "veltrano.localTorvane.benchmarkHistory.v1";
const { withPage } = servedApp({ replace: { "app.js": fileURLToPath(new URL("./fixtures/app-with-benchmark-hooks.js", import.meta.url)) } });

const bridge = () => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    benchmark_ollama: { result: answer() },
  },
});

function storedEntries(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `old-entry-${i}`, created_at_ms: 1784000000000 - i * 60000, model: i % 2 ? "llama3.1:8b" : "hermes3", success: i % 5 !== 0,
    timed_out: false, estimated_tokens_per_second: 10 + i, elapsed_ms: 2000, output_preview: "ok", error: i % 5 ? "" : "boom",
    measurement_source: "ollama_api", execution_mode: "auto", machine: { name: "poste-test" },
  }));
}

// Local storage prepared, then the page started again on it.
async function restartWith(page, values) {
  await page.evaluate((pairs) => {
    for (const [key, value] of Object.entries(pairs)) localStorage.setItem(key, value);
  }, values);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
}

async function measure(page) {
  // The journey's own button (hidden in the advanced mode, still the page's).
  await page.evaluate(() => document.getElementById("essentialAnalyzeBtn").click());
  await waitStatus(page, READY);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  await page.click("#benchmarkBtn");
  await waitStatus(page, "Test réussi");
}

// Local storage is written once the frame showing the change is painted.
const panel = async (page) => (await nextFrames(page, 2), page.evaluate((key) => ({
  state: document.getElementById("benchmarkHistoryState").textContent,
  box: [document.getElementById("benchmarkHistoryBox").className, document.getElementById("benchmarkHistoryBox").textContent],
  ranks: [...document.querySelectorAll(".benchmark-rank strong")].map((n) => n.textContent),
  recent: document.querySelectorAll(".benchmark-history-entry").length,
  buttons: ["copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn"].map((id) => document.getElementById(id).disabled),
  stored: JSON.parse(localStorage.getItem(key) || "null"),
  status: [document.getElementById("statusText").textContent, document.getElementById("statusText").className],
}), HISTORY_KEY));

test("the 81st entry drops the oldest; the panel ranks by model and copies Markdown; clearing leaves the archive", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await restartWith(page, { [HISTORY_KEY]: JSON.stringify(storedEntries(80)), "veltrano-local-torvane-ui-mode": "advanced" });
    let p = await panel(page);
    assert.deepEqual([p.state, p.buttons, p.recent], ["80 récents", [false, false], 5]);
    await measure(page);
    p = await panel(page);
    assert.equal(p.stored.length, 80);
    assert.deepEqual([p.stored[0].model, p.stored[1].id, p.stored.at(-1).id], ["qwen3:0.6b", "old-entry-0", "old-entry-78"]);
    assert.deepEqual(p.ranks, ["Meilleur local · Qwen3 0.6B · qwen3:0.6b", "#2 · Hermes 3 8B · hermes3:8b", "#3 · Llama 3.1 8B · llama3.1:8b"]);

    await page.click("#workspaceTestsBtn");
    await page.selectOption("#workspaceSectionSelect", ".benchmark-history-panel");
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
    });
    await page.click("#copyBenchmarkHistoryBtn");
    await waitStatus(page, "Historique benchmarks copié");
    const copied = await page.evaluate(() => window.__copied);
    assert.equal(copied.length, 1);
    assert.match(copied[0], /^# Historique benchmarks Veltrano Local Torvane\n\n- Date export: .*\n- Tests locaux: 80\n- Machine active: poste-test\n/);
    assert.equal((copied[0].match(/^### /gm) || []).length, 20);

    mkdirSync(ARTIFACTS, { recursive: true });
    await page.locator(".benchmark-history-panel").screenshot({ path: `${ARTIFACTS}benchmark-history-panel.png` });

    const dialogs = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.accept();
    });
    const before = await page.evaluate(() => window.__fakeBridge.calls.length);
    await page.click("#clearBenchmarkHistoryBtn");
    p = await panel(page);
    assert.equal(dialogs.length, 1);
    assert.match(dialogs[0], /archive locale .* reste intacte/);
    assert.deepEqual([p.stored, p.state, p.buttons, p.box[0]], [[], "0 récent", [true, true], "benchmark-history-box empty"]);
    assert.deepEqual(p.status, ["Mesures récentes vidées ; l'archive locale reste intacte", "ok"]);
    const sent = await page.evaluate((n) => window.__fakeBridge.calls.slice(n).map((c) => c.name), before);
    assert.ok(!sent.some((name) => name.includes("sorvel")), sent.join(","));
  });
});

test("a storage that refuses the write keeps the measurement a success, shown for the session", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => {
      Storage.prototype.setItem = function refuse() {
        throw new DOMException("Quota dépassé", "QuotaExceededError");
      };
    });
    await measure(page);
    const p = await panel(page);
    assert.deepEqual(p.status, ["Test réussi", "ok"]);
    assert.equal(p.stored, null);
    assert.equal(p.state, "1 récent");
    assert.match(p.box[1], /Qwen3 0\.6B · qwen3:0\.6b/);
    const lines = await page.evaluate(() => document.getElementById("operationConsole").textContent);
    assert.match(lines, /\[alerte\] Historique local plein ou refusé : les dernières mesures restent visibles jusqu'à la fermeture de l'application\./);
    assert.equal(await page.evaluate(() => window.__benchProbe.state.benchmark.success), true);
  });
});
