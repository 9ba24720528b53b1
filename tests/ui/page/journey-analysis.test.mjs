// The essential journey's first step on the built page, with a scripted
// native bridge: the primary action, the scan, the verdict, their failure
// paths, the single-run guard and hostile data rendered as inert text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { shellState, READY, waitStatus } from "./support/helpers.mjs";
import { HOSTILE, nvidiaScan, hostileScan, verdict, hostileVerdict } from "./fixtures/journey-data.mjs";

function bridge(commands = {}) {
  return {
    commands: {
      open_external_url: { result: null },
      stop_local_capability_bridge: { result: null },
      stop_local_action_lane: { result: null },
      ...commands,
    },
  };
}

const { withPage } = servedApp();

const journey = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent.trim();
  const step = (name) => {
    const item = document.getElementById(`essential${name}Step`);
    const button = document.getElementById(`essential${name}Btn`);
    return { state: item.dataset.stepState, className: [...item.classList].filter((c) => c.startsWith("is-")).join(" "),
      label: text(`essential${name}State`), detail: text(`essential${name}Detail`), button: button.textContent.trim(), disabled: button.disabled,
      command: button.dataset.primaryCommand || "" };
  };
  const primary = document.getElementById("prepareBtn");
  return {
    primary: [primary.querySelector("span").textContent, primary.querySelector("small").textContent, primary.dataset.primaryCommand || "", primary.classList.contains("is-busy")],
    analyze: step("Analyze"), test: step("Test"), proof: step("Proof"),
    status: [text("statusText"), document.getElementById("statusText").className],
    topMachineKey: text("topMachineKey"),
  };
});

const calls = (page) => page.evaluate(() => window.__fakeBridge.calls.map((c) => c.name));

test("first launch: step 1 to do, steps 2 and 3 locked, the header offers the scan", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    const view = await journey(page);
    assert.deepEqual(view.primary, ["Scanner ce PC", "15 secondes", "scan", false]);
    assert.deepEqual([view.analyze.state, view.analyze.label, view.analyze.button, view.analyze.disabled], ["current", "À faire", "Analyser ce PC", false]);
    assert.deepEqual([view.test.state, view.test.label, view.test.button, view.test.disabled], ["locked", "En attente", "Analyse requise", true]);
    assert.deepEqual([view.proof.state, view.proof.label, view.proof.button, view.proof.disabled], ["locked", "En attente", "Mesure requise", true]);
    assert.deepEqual(view.status, ["Prêt à analyser ce PC", ""]);
    assert.ok(!(await calls(page)).includes("scan_machine"));
  });
});

test("the primary action scans, asks the verdict and draws the machine, the doctor and the verdict", { skip }, async () => {
  await withPage({ bridge: bridge({ scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() } }) }, async (page) => {
    // The header's primary action shows outside the home tab.
    await page.click("#workspaceMachineBtn");
    await page.click("#prepareBtn");
    await waitStatus(page, READY);
    const sent = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "scan_machine" || c.name === "check_compatibility"));
    assert.deepEqual(sent.map((c) => c.name), ["scan_machine", "check_compatibility"]);
    assert.equal(sent[1].args.scan.machine_key, "mk-page-1");
    assert.equal(typeof sent[1].args.scan.observed_at_ms, "number");

    const view = await journey(page);
    // The analysis reports success, then the primary action restates the page's situation.
    assert.deepEqual(view.status, [READY, "ok"]);
    // qwen3:0.6b is installed, no benchmark yet: the next step is its preflight.
    assert.deepEqual(view.primary, ["Préparer le benchmark", "qwen3:0.6b", "benchmark-test", false]);
    assert.deepEqual([view.analyze.state, view.analyze.label, view.analyze.detail, view.analyze.button],
      ["complete", "Terminé", "NVIDIA GeForce RTX 3060 · 12 Go · Ollama Windows", "Relancer l'analyse"]);
    assert.deepEqual([view.test.state, view.test.label, view.test.button, view.test.disabled, view.test.command],
      ["current", "Prochaine action", "Préparer le benchmark", false, "benchmark-test"]);
    assert.equal(view.topMachineKey, "mk-page-1");

    const panel = await page.evaluate(() => ({
      machine: ["machineKey", "cpuText", "ramText", "gpuText", "vramText", "osText", "ollamaText", "topGpuText", "topOllamaText", "sourceText"]
        .map((id) => document.getElementById(id).textContent),
      doctor: document.getElementById("hardwareDoctorBox").textContent,
      doctorClass: document.getElementById("hardwareDoctorBox").className,
      score: [document.getElementById("scoreText").textContent, document.getElementById("scoreText").className],
      verdict: document.getElementById("verdictBox").textContent,
      models: [document.getElementById("modelCount").textContent, document.querySelectorAll("#modelList > li.model-card").length],
      installed: [document.getElementById("installedCount").textContent, document.getElementById("installedList").textContent],
      blocked: [document.getElementById("blockedCount").textContent, document.getElementById("blockedList").textContent],
      buttons: ["checkBtn", "saveBtn", "refreshCatalogBtn", "copyCatalogReportBtn"].map((id) => document.getElementById(id).disabled),
      catalog: [document.getElementById("catalogState").textContent, document.getElementById("catalogBox").textContent],
    }));
    assert.deepEqual(panel.machine, ["mk-page-1", "AMD Ryzen 7 5800X 8-Core Processor", "32 Go", "NVIDIA GeForce RTX 3060", "12 Go",
      "Debian GNU/Linux 12", "0.9.3", "NVIDIA GeForce RTX 3060", "Prêt", "linux-scan"]);
    assert.match(panel.doctor, /Hardware Doctor 2\.0/);
    assert.match(panel.doctor, /\/100/);
    assert.match(panel.doctor, /NVIDIA · NVIDIA CUDA moderne · CUDA · stable/);
    assert.deepEqual(panel.score, ["78/100", "warn"]);
    assert.match(panel.verdict, /Machine solide pour les modèles 7B à 14B\./);
    assert.match(panel.verdict, /Très solide/);
    assert.match(panel.verdict, /4 modèle\(s\) compatibles · 3 palier\(s\) proches/);
    assert.match(panel.verdict, /12 Go VRAM/);
    assert.deepEqual(panel.models, ["4 modèles", 4]);
    assert.equal(panel.installed[0], "1 modèle");
    assert.match(panel.installed[1], /qwen3:0\.6bInstallé0\.5 Go - ollama/);
    assert.equal(panel.blocked[0], "3 bloqués");
    assert.match(panel.blocked[1], /Limites proches.*Gemma 3 27B.*Palier proche.*Non qualifié.*À éviter maintenant.*Llama 3\.3 70B/);
    assert.deepEqual(panel.buttons, [false, false, false, false]);
    assert.equal(panel.catalog[0], "modèles cat-2026.07");
    assert.match(panel.catalog[1], /Catalogue modèles.*cat-2026\.07 - 40 modèles suivis/);
  });
});

test("preparing the benchmark never starts one: it opens the preflight for consent", { skip }, async () => {
  await withPage({ bridge: bridge({ scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await page.click("#essentialTestBtn");
    await page.waitForFunction(() => document.getElementById("appShell").dataset.workspaceTab === "tests");
    const state = await shellState(page);
    assert.deepEqual([state.tab, state.selectValue], ["tests", ".benchmark-panel"]);
    // The same preparation from a model card's benchmark button, outside the primary action.
    await page.click("#workspaceModelsBtn");
    await page.evaluate(() => document.querySelector("#installedList [data-benchmark-model]").click());
    await waitStatus(page, "qwen3:0.6b prêt dans Mesurer un modèle. Vérifie le runtime et la durée, puis clique sur le bouton de test pour lancer le benchmark.");
    assert.equal((await shellState(page)).tab, "tests");
    await page.waitForTimeout(400);
    assert.ok(!(await calls(page)).includes("benchmark_ollama"));
  });
});

test("a second primary action while one runs is refused and starts nothing", { skip }, async () => {
  await withPage({ bridge: bridge({ scan_machine: { result: nvidiaScan(), delayMs: 5000 }, check_compatibility: { result: verdict() } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    const during = await journey(page);
    assert.deepEqual(during.primary.slice(0, 2), ["Analyse en cours...", "détection matériel et modèles"]);
    assert.equal(during.primary[3], true);
    assert.equal(during.analyze.disabled, true);
    assert.equal(during.test.disabled, true);
    await page.click("#workspaceTestsBtn");
    await page.click("#workspacePrerequisite [data-run-analysis]");
    const refused = await journey(page);
    assert.deepEqual(refused.status, ["Une action Veltrano est déjà en cours", "warn"]);
    await waitStatus(page, READY);
    assert.deepEqual((await calls(page)).filter((n) => n === "scan_machine"), ["scan_machine"]);
    const done = await journey(page);
    assert.equal(done.primary[3], false);
    assert.equal(done.analyze.disabled, false);
  });
});

test("a failed scan: readable error, step 1 to run again; an earlier scan stays shown", { skip }, async () => {
  const failing = bridge({ scan_machine: { reject: "Scan materiel interrompu: lecture de /home/alice/.cache/torvane refusée" } });
  await withPage({ bridge: failing }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    const view = await journey(page);
    assert.deepEqual(view.status, ["Analyse interrompue : Scan materiel interrompu: lecture de dossier utilisateur refusée", "bad"]);
    assert.deepEqual([view.analyze.label, view.analyze.detail, view.analyze.button], ["À relancer", "Scan materiel interrompu: lecture de dossier utilisateur refusée", "Relancer l'analyse"]);
    assert.deepEqual(view.primary.slice(0, 3), ["Relancer l'analyse", "scan interrompu", "scan"]);
    assert.equal(view.topMachineKey, "Analyse à relancer");
    assert.equal(await page.evaluate(() => document.getElementById("scanBtn").disabled), false);
    assert.ok(!(await calls(page)).includes("check_compatibility"));

    // A successful scan, then a failing one: the first stays drawn.
    await page.evaluate((scan) => window.__fakeBridge.setCommand("scan_machine", { result: scan }), nvidiaScan());
    await page.evaluate((v) => window.__fakeBridge.setCommand("check_compatibility", { result: v }), verdict());
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await page.evaluate(() => window.__fakeBridge.setCommand("scan_machine", { reject: "Scan materiel interrompu: délai dépassé" }));
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    const after = await journey(page);
    assert.deepEqual(after.status, ["Analyse interrompue : Scan materiel interrompu: délai dépassé", "bad"]);
    assert.equal(await page.evaluate(() => document.getElementById("gpuText").textContent), "NVIDIA GeForce RTX 3060");
    assert.equal(after.analyze.label, "Terminé");
    assert.equal(after.topMachineKey, "mk-page-1");
  });
});

test("a rejected or late verdict keeps the scan drawn and shows the check's error", { skip }, async () => {
  const refusal = "Veltrano a refuse la requete (503): maintenance";
  await withPage({ bridge: bridge({ scan_machine: { result: nvidiaScan() }, check_compatibility: { reject: refusal, delayMs: 2500 } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    // While the website call is pending the scan is already drawn.
    await page.waitForFunction(() => document.getElementById("gpuText").textContent === "NVIDIA GeForce RTX 3060");
    assert.equal((await journey(page)).primary[3], true);
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    const view = await journey(page);
    assert.deepEqual(view.status, [refusal, "bad"]);
    assert.equal(view.primary[3], false);
    const panel = await page.evaluate(() => ({
      score: document.getElementById("scoreText").textContent,
      models: document.getElementById("modelList").textContent,
      gpu: document.getElementById("gpuText").textContent,
      verdict: document.getElementById("verdictBox").textContent,
      upgrades: document.getElementById("upgradeList").textContent,
    }));
    assert.equal(panel.score, "--");
    assert.equal(panel.models, "Aucun modèle renvoyé par l'API pour cette machine.");
    assert.equal(panel.gpu, "NVIDIA GeForce RTX 3060");
    assert.match(panel.verdict, /Bon ticket d'entree IA locale/);
    assert.match(panel.upgrades, /Priorité VRAM/);
  });
});

test("hostile scan and verdict texts stay inert text everywhere", { skip }, async () => {
  await withPage({ bridge: bridge({ scan_machine: { result: hostileScan() }, check_compatibility: { result: hostileVerdict() } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "ok");
    for (const tab of ["#workspaceMachineBtn", "#workspaceModelsBtn", "#workspaceOverviewBtn"]) await page.click(tab);
    const result = await page.evaluate((hostile) => ({
      pwned: window.__pwned,
      injected: document.querySelectorAll("#workspaceContent img, #workspaceContent script, #essentialJourney img, .machine-summary-strip img").length,
      onclick: document.querySelectorAll("[onclick], [onerror]").length,
      gpu: document.getElementById("gpuText").textContent,
      key: document.getElementById("machineKey").textContent,
      doctorHasText: document.getElementById("hardwareDoctorBox").textContent.includes(hostile),
      verdictHasText: document.getElementById("verdictBox").textContent.includes(hostile),
      modelsHaveText: document.getElementById("modelList").textContent.includes(hostile),
      installedHasText: document.getElementById("installedList").textContent.includes(hostile),
      upgradesHaveText: document.getElementById("upgradeList").textContent.includes(hostile),
      guideLinks: [...document.querySelectorAll("#buyingList [data-open-url], #upgradeList a")].map((a) => a.getAttribute("data-open-url") || a.getAttribute("href")),
    }), HOSTILE);
    assert.equal(result.pwned, undefined);
    assert.equal(result.injected, 0);
    assert.equal(result.onclick, 0);
    assert.equal(result.gpu, HOSTILE);
    assert.equal(result.key, `mk-${HOSTILE}`);
    for (const key of ["doctorHasText", "verdictHasText", "modelsHaveText", "installedHasText", "upgradesHaveText"]) assert.equal(result[key], true, key);
    // Addresses from the verdict stay on the website origin.
    for (const url of result.guideLinks) assert.ok(url.startsWith("https://veltrano.example/"), url);
    // A click on a hostile guide only asks the native side to open a website page.
    await page.click("#workspaceMachineBtn");
    await page.evaluate(() => document.querySelector("#buyingList [data-open-url]").click());
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.name === "open_external_url"));
    const opened = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "open_external_url").map((c) => c.args.url));
    assert.ok(opened.every((url) => url.startsWith("https://veltrano.example/")), JSON.stringify(opened));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("a machine without the runtime is offered Ollama first", { skip }, async () => {
  const scan = nvidiaScan({ runtimes: { ollama: { installed: false }, ollama_wsl: { installed: false }, wsl: { installed: false } }, installed_models: [] });
  await withPage({ bridge: bridge({ scan_machine: { result: scan }, check_compatibility: { result: verdict() } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "ok");
    const view = await journey(page);
    assert.deepEqual(view.primary, ["Installer Ollama puis tester", "moteur local", "prepare", false]);
    assert.equal(view.test.button, "Installer Ollama puis tester");
  });
});

test("an undetermined GPU is never called CPU-only", { skip }, async () => {
  const scan = nvidiaScan({ gpu_name: null, gpu_vendor: null, gpu_category: null, vram_gb: null });
  scan.raw_scan.gpu_probe = { source: "not_detected" };
  await withPage({ bridge: bridge({ scan_machine: { result: scan }, check_compatibility: { result: { compatibility: {} } } }) }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "ok");
    const texts = await page.evaluate(() => ({
      gpu: document.getElementById("gpuText").textContent,
      vram: document.getElementById("vramText").textContent,
      doctor: document.getElementById("hardwareDoctorBox").textContent,
      verdict: document.getElementById("verdictBox").textContent,
      body: document.getElementById("workspaceContent").textContent.toLowerCase(),
    }));
    assert.equal(texts.gpu, "GPU non déterminé");
    assert.equal(texts.vram, "VRAM non déterminée");
    assert.match(texts.doctor, /GPU et VRAM non déterminés : le scan ne conclut pas que la machine est CPU-only\./);
    assert.match(texts.verdict, /GPU à confirmer/);
    assert.match(texts.verdict, /VRAM inconnue/);
    assert.ok(!texts.body.includes("aucun gpu dédié déclaré"));
  });
});
