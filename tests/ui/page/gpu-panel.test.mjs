// The GPU placement panel in the built page with a scripted bridge: idle and
// without the native side, a verdict and its JSON export, a late answer after
// a new scan, and a cancelled check.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS } from "./support/helpers.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/models-probe.js", import.meta.url));

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    cancel_gpu_diagnostic: { reject: "cancel failed" },
    ...commands,
  },
});

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate(() => {
      window.__passportInvalidations = 0;
      window.__pageProbe.hooks.register("invalidateCapabilityPassport", () => { window.__passportInvalidations += 1; });
    });
    // The panel is a section of the Machine tab.
    await page.click("#workspaceMachineBtn");
    await page.selectOption("#workspaceSectionSelect", ".gpu-diagnostic-panel");
  },
});

const panel = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    status: $("gpuDiagnosticResult").dataset.status,
    busy: $("gpuDiagnosticResult").getAttribute("aria-busy"),
    title: $("gpuDiagnosticStatus").textContent,
    observation: $("gpuDiagnosticObservation").textContent,
    next: $("gpuDiagnosticNext").textContent,
    percent: $("gpuDiagnosticPercent").textContent,
    time: $("gpuDiagnosticTime").textContent,
    start: $("gpuDiagnosticStart").disabled,
    cancelHidden: $("gpuDiagnosticCancel").hidden,
    cancelDisabled: $("gpuDiagnosticCancel").disabled,
    save: $("gpuDiagnosticSave").disabled,
    runtimeDisabled: $("gpuDiagnosticRuntime").disabled,
    models: [...$("gpuDiagnosticModel").options].map((o) => [o.value, o.textContent]),
    model: $("gpuDiagnosticModel").value,
    invalidations: window.__passportInvalidations,
    calls: window.__fakeBridge ? window.__fakeBridge.calls.filter((c) => c.name.includes("gpu")) : [],
  };
});

// The probe answers with the page's own clock, like the native side.
// `hold` keeps the answer until the test releases it, so a step that must
// happen while a check runs never races the answer on a busy machine.
const scriptProbe = (page, status, percent, delayMs = 0, hold = false) => page.evaluate(([s, p, d, h]) => {
  window.__fakeBridge.setCommand("probe_gpu_diagnostic", {
    delayMs: d,
    hold: h,
    result: {
      schema: "veltrano.gpu_diagnostic.v1", status: s, runtime: "native", observed_at_ms: Date.now(),
      gpu_placement_percent: p, source: p === null ? "none" : "ollama_api_ps", model_selection: p === null ? "none" : "exact_name",
      generation_started: false, model_downloaded: false, performance_measured: false, raw_response_persisted: false,
    },
  });
}, [status, percent, delayMs, hold]);

const SCAN = {
  machine_key: "k", installed_models: [
    { model_name: "qwen3", model_tag: "8b", runtime: "ollama" },
    { model_name: "qwen3", model_tag: "8b", runtime: "ollama" },
    { model_name: "llama3.1", model_tag: "8b", runtime: "ollama" },
    { model_name: "with blank", model_tag: "1b", runtime: "ollama" },
    { model_name: "mistral", model_tag: "latest", runtime: "ollama-wsl" },
  ],
};

test("without the native side: idle, start disabled, fixed footer", { skip }, async () => {
  await withPage({}, async (page) => {
    const view = await panel(page);
    assert.deepEqual([view.status, view.title, view.percent, view.time, view.start, view.cancelHidden, view.save],
      ["idle", "Placement non vérifié", "Non mesuré", "Aucun constat courant", true, true, true]);
    assert.equal(view.next, "Aucun achat recommandé sans diagnostic.");
    const footer = await page.textContent(".gpu-diagnostic-footer");
    assert.equal(footer, "Placement mémoire déclaré par Ollama, pas une mesure de vitesse. Aucun modèle lancé ou téléchargé, aucune modification de pilote.");
  });
});

test("a GPU verdict for the chosen model, then its JSON export", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate((scan) => window.__pageProbe.hooks.call("resetGpuDiagnostic", scan), SCAN);
    let view = await panel(page);
    assert.deepEqual(view.models, [["", "Seul modèle chargé"], ["llama3.1:8b", "llama3.1:8b"], ["qwen3:8b", "qwen3:8b"]]);
    assert.equal(view.start, false);
    await page.selectOption("#gpuDiagnosticModel", "qwen3:8b");
    // The answer is held while the checking state is read, so a busy
    // machine cannot let it arrive first.
    await scriptProbe(page, "gpu", 100, 0, true);
    await page.click("#gpuDiagnosticStart");
    view = await panel(page);
    assert.deepEqual([view.status, view.busy, view.start, view.cancelHidden, view.runtimeDisabled, view.title],
      ["checking", "true", true, false, true, "Lecture du runtime en cours"]);
    assert.equal(await page.evaluate(() => window.__fakeBridge.release("probe_gpu_diagnostic")), true);
    await page.waitForFunction(() => document.getElementById("gpuDiagnosticResult").dataset.status !== "checking");
    view = await panel(page);
    assert.deepEqual([view.status, view.busy, view.title, view.percent, view.save, view.cancelHidden],
      ["gpu", "false", "Placement principalement GPU", "100 %", false, true]);
    assert.match(view.time, /\d{2}\/\d{2}\/\d{4}/);
    assert.deepEqual(view.calls.map((c) => [c.name, c.args]), [["probe_gpu_diagnostic", { request: { runtime: "native", model: "qwen3:8b" } }]]);
    assert.ok(view.invalidations >= 1);

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#gpuDiagnosticSave")]);
    assert.equal(download.suggestedFilename(), "veltrano-diagnostic-gpu.json");
    const text = readFileSync(await download.path(), "utf8");
    const receipt = JSON.parse(text);
    assert.equal(text, JSON.stringify(receipt, null, 2));
    assert.deepEqual(Object.keys(receipt), [
      "schema", "status", "runtime", "observed_at_ms", "gpu_placement_percent", "source", "model_selection",
      "generation_started", "model_downloaded", "performance_measured", "raw_response_persisted",
    ]);
    assert.deepEqual([receipt.status, receipt.gpu_placement_percent, receipt.model_selection], ["gpu", 100, "exact_name"]);

    // Another runtime: the receipt is forgotten, the WSL model list shown.
    await page.selectOption("#gpuDiagnosticRuntime", "wsl");
    view = await panel(page);
    assert.deepEqual([view.status, view.save, view.models.map((m) => m[0])], ["idle", true, ["", "mistral:latest"]]);
  });
});

test("a new scan during a check: the check is abandoned, the native side asked to stop, the late answer changes nothing", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate((scan) => window.__pageProbe.hooks.call("resetGpuDiagnostic", scan), SCAN);
    await scriptProbe(page, "hybrid", 40, 0, true);
    await page.click("#gpuDiagnosticStart");
    assert.equal((await panel(page)).status, "checking");
    await page.evaluate(() => window.__pageProbe.hooks.call("resetGpuDiagnostic", {
      installed_models: [{ model_name: "phi3", model_tag: "mini", runtime: "ollama" }],
    }));
    let view = await panel(page);
    assert.deepEqual([view.status, view.start, view.models.map((m) => m[0])], ["idle", false, ["", "phi3:mini"]]);
    assert.deepEqual(view.calls.map((c) => c.name), ["probe_gpu_diagnostic", "cancel_gpu_diagnostic"]);
    const before = view.invalidations;
    assert.equal(await page.evaluate(() => window.__fakeBridge.release("probe_gpu_diagnostic")), true);
    await page.waitForTimeout(300);
    view = await panel(page);
    assert.deepEqual([view.status, view.title, view.percent, view.save, view.invalidations],
      ["idle", "Placement non vérifié", "Non mesuré", true, before]);
  });
});

test("cancel while a check runs: cancelling, then the cancelled answer keeps nothing", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    await page.evaluate((scan) => window.__pageProbe.hooks.call("resetGpuDiagnostic", scan), SCAN);
    await scriptProbe(page, "cancelled", null, 0, true);
    await page.click("#gpuDiagnosticStart");
    await page.click("#gpuDiagnosticCancel");
    let view = await panel(page);
    assert.deepEqual([view.status, view.title, view.cancelHidden, view.cancelDisabled], ["cancelling", "Annulation demandée", false, true]);
    assert.equal(await page.evaluate(() => window.__fakeBridge.release("probe_gpu_diagnostic")), true);
    await page.waitForFunction(() => document.getElementById("gpuDiagnosticResult").dataset.status === "cancelled");
    view = await panel(page);
    assert.deepEqual([view.title, view.save, view.start], ["Contrôle annulé", true, false]);
    assert.deepEqual(view.calls.map((c) => c.name), ["probe_gpu_diagnostic", "cancel_gpu_diagnostic"]);
    // A refused second probe reads as busy.
    await page.evaluate(() => window.__fakeBridge.setCommand("probe_gpu_diagnostic", { reject: "SOS_GPU_BUSY" }));
    await page.click("#gpuDiagnosticStart");
    await page.waitForFunction(() => document.getElementById("gpuDiagnosticResult").dataset.status === "busy");
    assert.equal((await panel(page)).title, "Contrôle déjà actif");
  });
});
