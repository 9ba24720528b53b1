// The proof card of a recorded benchmark in the built page: the readiness
// panel's two card buttons (copied Markdown, downloaded JSON whose SHA-256
// the test recomputes), a web view without a digest service, and names from
// the scan, the verdict and the model that stay text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS, nextFrames } from "./support/helpers.mjs";
import { nvidiaScan, verdict, hostileScan, hostileVerdict, HOSTILE } from "./fixtures/journey-data.mjs";
import { answer } from "./fixtures/benchmark-data.mjs";
import { canonicalJson } from "../../../ui/src/core/canonical.js";

const { withPage } = servedApp({ replace: { "app.js": fileURLToPath(new URL("./fixtures/app-with-benchmark-hooks.js", import.meta.url)) } });
const HISTORY_KEY = "veltrano.localTorvane.benchmarkHistory.v1";

const bridge = (scan = nvidiaScan(), compatibility = verdict(), result = answer()) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: scan },
    check_compatibility: { result: compatibility },
    benchmark_ollama: { result },
    sync_benchmark_with_token: { result: { ok: true, benchmark: { id: 12 }, machine: { id: 42, name: "poste-test" } } },
  },
});

// The synchronisation as the account panel starts it, with the page's button.
const sync = (page) => page.evaluate(async () => {
  const { hooks, state } = window.__benchProbe;
  const button = document.getElementById("syncBenchmarkBtn");
  const ok = await hooks.call("syncBenchmarkValue", state.benchmark, button);
  const call = window.__fakeBridge.calls.filter((c) => c.name === "sync_benchmark_with_token").at(-1);
  return { ok, args: call ? call.args : null, machineId: state.lastSyncedMachineId, saved: state.readinessProof.savedAccount };
});

async function measure(page, expectedStatus = "Test réussi") {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  await page.click("#benchmarkBtn");
  await waitStatus(page, expectedStatus);
}

// The readiness panel's two card buttons, and a clipboard to read.
async function addCardButtons(page) {
  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
  });
}
const cardButtons = (page) => page.evaluate(() => ["copyProofCardBtn", "downloadProofCardBtn"].map((id) => {
  const b = document.getElementById(id);
  return [b.disabled, b.hidden];
}));

const status = (page) => page.evaluate(() => [document.getElementById("statusText").textContent, document.getElementById("statusText").className]);

test("copy and download of the proof card: Markdown, then JSON whose digest verifies; the proof counts as kept", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await measure(page);
    await addCardButtons(page);
    assert.deepEqual(await cardButtons(page), [[false, false], [false, false]], "a measured proof offers its card");
    assert.equal(await page.textContent("#essentialProofState"), "Prête");
    await page.evaluate(() => document.getElementById("copyProofCardBtn").click());
    await waitStatus(page, "Carte de preuve mesurée copiée");
    const [markdown] = await page.evaluate(() => window.__copied);
    assert.match(markdown, /^# Protocole standard mesuré\n\n\*\*qwen3:0\.6b · 117\.1 tok\/s\*\*\n\n- Machine: AMD Ryzen 7 5800X 8-Core Processor · NVIDIA GeForce RTX 3060 · 32 Go RAM · 12 Go VRAM\n/);
    assert.match(markdown, /\n- SHA-256 de cohérence: [0-9a-f]{64}\n/);
    assert.equal(await page.textContent("#essentialProofState"), "Conservée");
    assert.deepEqual(await page.evaluate(() => window.__benchProbe.state.readinessProof.copied), true);

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate(() => document.getElementById("downloadProofCardBtn").click()),
    ]);
    assert.equal(download.suggestedFilename(), "veltrano-proof-card-qwen3-0.6b.json");
    const text = readFileSync(await download.path(), "utf8");
    const card = JSON.parse(text);
    assert.equal(text, `${JSON.stringify(card, null, 2)}\n`);
    const { integrity, ...body } = card;
    assert.equal(integrity.digest, createHash("sha256").update(canonicalJson(body), "utf8").digest("hex"));
    assert.equal(markdown.includes(integrity.digest), true, "the same card in both forms");
    assert.deepEqual([card.badge.key, card.machine.os, card.model.runtime, card.model.ollama_version, card.privacy.raw_prompt_included],
      ["standard_measured", "Linux", "native", "0.9.3", false]);
    assert.deepEqual(await status(page), ["Carte de preuve JSON téléchargée", "ok"]);

    const synced = await sync(page);
    assert.deepEqual([synced.ok, synced.machineId, synced.saved], [true, 42, true]);
    assert.deepEqual(Object.keys(synced.args), ["scan", "benchmark", "proof"]);
    assert.equal(synced.args.benchmark.output_chars, 66);
    assert.deepEqual(Object.keys(synced.args.proof), ["schema", "protocol", "bottleneck", "decision", "proof_card"]);
    assert.equal(synced.args.proof.proof_card.integrity, undefined);
    assert.deepEqual(await status(page), ["Benchmark synchronisé #12", "ok"]);
    await page.evaluate(() => window.__fakeBridge.setCommand("sync_benchmark_with_token", { reject: "Token desktop absent. Lance le pairing Veltrano." }));
    assert.equal((await sync(page)).ok, false);
    assert.deepEqual(await status(page), ["Token desktop absent. Lance le pairing Veltrano.", "bad"]);
  });
});

test("without the digest service the measurement is kept with no proof attached, and no card is offered", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate(() => Object.defineProperty(window.crypto, "subtle", { get: () => undefined }));
    await measure(page);
    await nextFrames(page, 2);
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), HISTORY_KEY);
    assert.equal(stored.length, 1);
    assert.deepEqual([stored[0].success, stored[0].benchmark_protocol_v2, stored[0].proof_card_v1, stored[0].prompt_sha256], [true, null, null, ""]);
    assert.match(await page.textContent("#operationConsole"), /\[alerte\] SHA-256 indisponible dans ce runtime : mesure gardée sans preuve attachée\./);
    assert.equal(await page.textContent("#essentialProofState"), "En attente");
    await addCardButtons(page);
    assert.deepEqual(await cardButtons(page), [[true, true], [true, true]], "no card is offered");
    await page.evaluate(() => window.__benchProbe.hooks.call("copyProofCard"));
    await waitStatus(page, "Carte de preuve indisponible : Une mesure Ollama API avec protocole v2 est requise");
    assert.deepEqual(await status(page), ["Carte de preuve indisponible : Une mesure Ollama API avec protocole v2 est requise", "warn"]);
    assert.deepEqual(await page.evaluate(() => window.__copied), []);
    const synced = await sync(page);
    assert.equal(synced.ok, true);
    assert.equal(synced.args.proof, null, "no protocol, no envelope");
  });
});

test("names from the scan, the verdict and the model's answer stay text everywhere the benchmark is shown", { skip }, async () => {
  const scan = hostileScan();
  scan.installed_models.push({ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" });
  const reply = `<svg onload="window.__pwned=6">réponse</svg>`;
  const result = answer({ output_preview: reply, output_text: reply, measurement_note: HOSTILE });
  await withPage({ bridge: bridge(scan, hostileVerdict(), result) }, async (page) => {
    await measure(page);
    await page.evaluate(() => document.getElementById("benchmarkModelInput").dispatchEvent(new Event("input")));
    const seen = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      injected: document.querySelectorAll(".benchmark-panel :is(img, script, svg), .benchmark-history-panel :is(img, script, svg)").length,
      result: document.getElementById("benchmarkResult").textContent,
      history: document.getElementById("benchmarkHistoryBox").textContent,
      options: [...document.querySelectorAll("#benchmarkModelOptions option")].map((o) => o.value),
    }));
    assert.deepEqual([seen.pwned, seen.injected], [null, 0]);
    assert.ok(seen.result.includes(reply), "the answer is shown as text");
    assert.ok(seen.history.includes(reply));
    assert.ok(seen.options.includes("qwen3:0.6b"));
    // The card still finalises: the scan's name is its CPU name, which the card carries on purpose.
    await addCardButtons(page);
    await page.evaluate(() => document.getElementById("copyProofCardBtn").click());
    await waitStatus(page, "Carte de preuve mesurée copiée");
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  });
});
