// The model cards, the model sheet and the install preflight in the built page
// with a scripted bridge: hostile model data stays inert text in every card,
// the sheet opens from a card, and the preflight and the download's progress
// events (with terminal control sequences) are drawn in the console and the
// monitor.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { injectInto, START_COMMANDS } from "./support/helpers.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/models-probe.js", import.meta.url));
const HOSTILE = `<img src=x onerror="window.__pwned=1">"'</script><script>window.__pwned=2</script>`;

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    ...commands,
  },
});

// Every test starts once the page has read the desktop manifest.
// Every test starts once the page has read the desktop manifest.
const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.waitForFunction(() => window.__pageProbe.trace.includes("manifest:end"));
  },
});

test("hostile model names in every card stay inert text; the sheet opens from a card", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.click("#workspaceModelsBtn");
    await page.evaluate((hostile) => {
      const { state } = window.__pageProbe;
      state.scan = {
        machine_key: "k", os_name: "Linux", vram_gb: 24, runtimes: { ollama: { installed: true } },
        installed_models: [{ model_name: "llama3.1", model_tag: "8b", runtime: "ollama" }],
      };
      state.compatibility = {
        compatibility: {
          compatible: [
            { name: hostile, params: hostile, ollama: "qwen3:14b", use_case: hostile, status: hostile },
            { name: hostile, ollama: "llama3.1:8b" },
            { name: hostile, ollama: hostile },
            { name: hostile, command: `ollama run ${hostile}`, runtime_status: "ollama_watchlist" },
            { name: hostile, kind: "image", tier: hostile },
            hostile,
          ],
        },
      };
      state.benchmark = { model: "llama3.1:8b", success: true, estimated_tokens_per_second: hostile, elapsed_ms: hostile };
      const probe = window.__modelsProbe;
      const ctx = probe.modelContext({ modelLine: () => hostile, runtimeStatusLabel: () => hostile, usageProfileLabel: hostile });
      const cards = `<ul id="testModelList" class="model-list">${probe.groupedModelCards(ctx.models, ctx)}</ul>`;
      const moment = probe.renderModelOfMomentCard({ ...probe.modelOfMomentState(ctx), title: hostile, reason: hostile }, ctx);
      document.querySelector(".models-panel").insertAdjacentHTML("beforeend", cards + moment);
    }, HOSTILE);
    await injectInto(page, ".models-panel", `<div id="benchmarkResult" class="result-box">Lance un test court.</div>`);
    // No Arena result on the page: the sheet takes the benchmark result's place.
    await page.evaluate(() => { document.getElementById("arenaBox").textContent = ""; });
    const seen = await page.evaluate(() => ({
      pwned: window.__pwned,
      images: document.querySelectorAll(".models-panel img, .models-panel script").length,
      titles: [...document.querySelectorAll("#testModelList .model-card-title")].map((e) => e.textContent),
      cards: document.querySelectorAll("#testModelList .model-card").length,
      groups: [...document.querySelectorAll("#testModelList .model-group > h3")].map((e) => e.textContent),
      measure: [...document.querySelectorAll("#testModelList .model-measure")].map((e) => e.textContent),
      moment: document.querySelector(".model-moment-card strong").textContent,
      // As rendered, so that a label and its detail running on show up.
      actionability: [...document.querySelectorAll("#testModelList .model-actionability")]
        .map((e) => e.innerText.split("\n").filter(Boolean)),
    }));
    assert.equal(seen.pwned, undefined);
    assert.equal(seen.images, 0);
    assert.equal(seen.cards, 6);
    assert.deepEqual(seen.groups, ["Installés sur cette machine", "Recommandés à tester", "Compatibles ensuite"]);
    assert.ok(seen.titles.includes(`${HOSTILE} ${HOSTILE}`));
    assert.ok(seen.titles.includes(HOSTILE));
    assert.ok(seen.measure.includes(`Dernier test : ${HOSTILE} tok/s, ${HOSTILE} ms`));
    assert.equal(seen.moment, HOSTILE);
    assert.ok(seen.actionability.every((lines) => lines.length === 2), JSON.stringify(seen.actionability));
    assert.ok(seen.actionability.some((lines) => lines[0] === "Pilotable dans l'app"
      && lines[1] === "LLM texte Ollama : installation, dialogue, benchmark et Arena locale."), JSON.stringify(seen.actionability));

    // The sheet of the first card, through the page-wide click handler.
    await page.click("#testModelList .model-card:first-child .model-more-actions summary");
    await page.click("#testModelList .model-card:first-child [data-model-info]");
    const sheet = await page.evaluate(() => ({
      title: document.querySelector("#benchmarkResult .model-info-card h3")?.textContent,
      lines: [...document.querySelectorAll("#benchmarkResult .model-info-card p")].map((p) => p.textContent),
      status: [document.getElementById("statusText").textContent, document.getElementById("statusText").className],
    }));
    assert.equal(sheet.title, "llama3.1:8b");
    assert.equal(sheet.lines[0], "Statut : installé · 24 Go VRAM détectés");
    assert.deepEqual(sheet.status, ["Fiche modèle llama3.1:8b", "ok"]);
    // A hostile reference as a sheet: text only.
    await page.evaluate((hostile) => window.__pageProbe.hooks.call("showModelInfo", hostile), HOSTILE);
    assert.equal(await page.evaluate(() => document.querySelector("#benchmarkResult .model-info-card h3").textContent), HOSTILE.trim());
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

const monitorView = (page) => page.evaluate(() => ({
  title: document.getElementById("operationMonitorTitle").textContent,
  lines: [...document.querySelectorAll("#operationMonitorLines > *")].map((e) => e.textContent),
  console: document.getElementById("operationConsole").textContent.split("\n").filter(Boolean),
}));

test("install preflight lines, then progress events with terminal sequences in the console and the monitor", { skip }, async () => {
  const probe = {
    schema: "veltrano.install_safety_preflight.v1", model: "qwen3:8b", runtime_ready: true, model_already_installed: false,
    storage_free_gb: 3.04, storage_scope: "default_model_store", storage_source: "statvfs", storage_path_exposed: false,
    checked_at_ms: 1780000000000,
  };
  await withPage({ bridge: bridge({ preflight_ollama_install: { result: probe } }) }, async (page) => {
    const decision = await page.evaluate(async () => {
      const { state, monitor, hooks, ensureInstallProgressListener } = window.__pageProbe;
      state.scan = { machine_key: "k", os_name: "Debian GNU/Linux", vram_gb: 12, runtimes: { ollama: { installed: true } }, installed_models: [] };
      window.__invalidated = 0;
      hooks.register("invalidateCapabilityPassport", () => { window.__invalidated += 1; });
      monitor.resetOperationConsole("Installation de qwen3:8b");
      await ensureInstallProgressListener();
      const d = await hooks.call("runInstallSafetyPreflight", " Qwen3:8B ");
      return { d, kept: state.installSafetyPreflight === d, invalidated: window.__invalidated };
    });
    assert.deepEqual([decision.d.verdict, decision.d.storage_free_gb, decision.d.required_free_gb, decision.kept, decision.invalidated],
      ["blocked", 3, 12, true, 1]);
    const calls = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "preflight_ollama_install"));
    assert.deepEqual(calls.map((c) => c.args), [{ request: { model: "qwen3:8b" } }]);

    await page.evaluate(() => {
      window.__pageProbe.state.installingModels = { "qwen3:8b": true };
      const emit = (message, stream = "ollama") => window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:8b", stream, message, done: false, success: false });
      emit("\u001b[?25l\u001b[?2026hpulling manifest \u001b[K\u001b[?25h");
      for (let p = 0; p <= 100; p += 25) emit(`\u001b[1G\u001b[2Kpulling a8cc1361f314... ${p}% ▕\u001b[32m████\u001b[0m▏ 5.2 GB`);
      emit("\u001b[31m\u001b[0m\u0007");
      emit("[?25lverifying sha256 digest[?25h");
    });
    const view = await monitorView(page);
    assert.deepEqual(view.console, [
      "[info] Installation de qwen3:8b",
      "[info] Console connectée au flux Ollama.",
      "[erreur] Préflight Ollama Linux: 3 Go libres · 12 Go requis avec réserve.",
      "[erreur] 3 Go libres mesurés, 12 Go requis avec réserve.",
      "[ollama] pulling manifest",
      "[ollama] pulling a8cc1361f314... 100% ████ 5.2 GB",
      "[ollama] verifying sha256 digest",
    ]);
    assert.equal(view.title, "Téléchargement en cours");
    assert.deepEqual(view.lines, view.console.slice(-4));
  });
});

test("without the native side the preflight uses the demo probe", { skip }, async () => {
  await withPage({}, async (page) => {
    const decision = await page.evaluate(async () => {
      const { state, hooks, demo } = window.__pageProbe;
      state.scan = demo.demoScan();
      return hooks.call("runInstallSafetyPreflight", "llama3.1:8b");
    });
    assert.deepEqual([decision.verdict, decision.storage_source, decision.storage_scope, decision.model_already_installed],
      ["already_installed", "browser_demo", "system_volume_fallback", true]);
    const lines = await page.evaluate(() => document.getElementById("operationConsole").textContent.split("\n").filter(Boolean));
    assert.deepEqual(lines, [
      "[ok] Préflight Ollama Windows: 820 Go libres · 11.8 Go requis avec réserve.",
      "[alerte] Le volume système est utilisé comme repli ; un dossier Ollama personnalisé reste à confirmer.",
    ]);
  });
});
