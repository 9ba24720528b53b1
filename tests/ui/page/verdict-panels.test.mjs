// The verdict panels and the machine panel on the built page: demo mode, the
// models tab lists, buying guides, the catalogue panel, its report and its
// refresh through the scripted bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus } from "./support/helpers.mjs";
import { nvidiaScan, verdict } from "./fixtures/journey-data.mjs";

const app = servedApp();
const { withPage } = app;

const textOf = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

test("demo mode: the demo machine, its doctor, installed models and the demo verdict", { skip }, async () => {
  await withPage({}, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    const view = await page.evaluate(() => ({
      gpu: document.getElementById("gpuText").textContent,
      ram: document.getElementById("ramText").textContent,
      key: document.getElementById("topMachineKey").textContent,
      doctorClass: document.getElementById("hardwareDoctorBox").className,
      doctorScore: document.querySelector("#hardwareDoctorBox .doctor-score strong")?.textContent,
      checks: [...document.querySelectorAll("#hardwareDoctorBox .doctor-check strong")].map((e) => e.textContent),
      driverButton: document.querySelector("#hardwareDoctorBox [data-open-url]")?.textContent,
      installed: [document.getElementById("installedCount").textContent, document.querySelectorAll("#installedList > li").length],
      models: [document.getElementById("modelCount").textContent, document.querySelectorAll("#modelList > li.model-card").length],
      firstModel: document.querySelector("#modelList > li.model-card .model-card-title")?.textContent,
      lastModels: [...document.querySelectorAll("#modelList > li.model-card .model-card-title")].slice(-2).map((e) => e.textContent),
      blocked: document.getElementById("blockedCount").textContent,
      news: [document.getElementById("newModelCount").textContent, document.querySelectorAll("#newModelList > li").length],
      buying: [document.getElementById("buyingCount").textContent, [...document.querySelectorAll("#buyingList [data-open-url]")].map((b) => b.dataset.openUrl)],
      upgrades: document.getElementById("upgradeList").textContent,
      score: document.getElementById("scoreText").textContent,
    }));
    assert.deepEqual([view.gpu, view.ram, view.key], ["NVIDIA GeForce RTX 4090", "64 Go", "demo-local"]);
    assert.ok(/^is-(warning|ready)$/.test(view.doctorClass.replace("hardware-doctor", "").trim()), view.doctorClass);
    assert.match(view.doctorScore, /^\d+$/);
    assert.deepEqual(view.checks.slice(0, 4), ["VRAM", "RAM", "Canal mémoire", "NVIDIA/CUDA"]);
    assert.equal(view.driverButton, "Pilote NVIDIA officiel");
    assert.deepEqual(view.installed, ["2 modèles", 2]);
    // Six entries: the four drivable ones by recommendation score, then image and audio as received.
    assert.deepEqual(view.models, ["6 modèles", 6]);
    assert.deepEqual(view.lastModels, ["FLUX.1 schnell Image", "Whisper large v3 Audio"]);
    assert.equal(view.blocked, "1 bloqué");
    assert.deepEqual(view.news, ["1 nouveau", 1]);
    assert.deepEqual(view.buying, ["1 guide", ["https://veltrano.example/guides/ssd-ia-locale"]]);
    assert.match(view.upgrades, /Upgrade prioritaire.*Deuxième SSD NVMe 2 To/);
    assert.equal(view.score, "96/100");
  });
});

test("an upgrade the machine already exceeds is not shown; local guides when the website names none", { skip }, async () => {
  const record = verdict({ upgrades: [{ label: "RTX 3060 12 Go", effects: { vram_gb: 12 } }], buying_guides: undefined });
  await withPage({ bridge: { commands: { scan_machine: { result: nvidiaScan() }, check_compatibility: { result: record } } } }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await page.click("#workspaceMachineBtn");
    assert.match(await textOf(page, "upgradeList"), /Priorité VRAM/);
    const links = await page.evaluate(() => [...document.querySelectorAll("#buyingList [data-open-url]")].map((b) => b.dataset.openUrl.replace("https://veltrano.example", "")));
    assert.deepEqual(links, ["/materiel", "/blog/rtx-4060-ti-16go-vs-rtx-3060-ia-locale-2026", "/compte"]);
    assert.equal(await textOf(page, "buyingCount"), "3 guides");
  });
});

test("catalogue panel: report copied, refresh reloads the signals then the verdict", { skip }, async () => {
  const signals = { version: "sig-9", pages_scanned: 7, signals: { models: [{ label: "Qwen3", count: 3 }], hardware: [{ key: "rtx-3060" }], runtimes: [] }, top_pages: [{ path: "/guides/qwen3" }] };
  const commands = {
    scan_machine: { result: nvidiaScan() },
    check_compatibility: { result: verdict() },
    fetch_content_signals: { result: signals },
  };
  await withPage({ bridge: { commands } }, async (page, context) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    assert.equal(await page.evaluate(() => document.getElementById("refreshCatalogBtn").disabled), true);
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await page.click("#workspaceModelsBtn");
    await page.selectOption("#workspaceSectionSelect", ".catalog-panel");
    await page.click("#refreshCatalogBtn");
    await waitStatus(page, "Catalogue relu depuis Veltrano");
    // The recipe file's autosave runs on a timer after each scan or verdict and may land between them.
    const names = await page.evaluate(() =>
      window.__fakeBridge.calls.map((c) => c.name).filter((n) => n !== "open_external_url" && n !== "write_windows_recipe_file"),
    );
    assert.deepEqual(names.slice(-2), ["fetch_content_signals", "check_compatibility"]);
    const box = await textOf(page, "catalogBox");
    assert.match(box, /Signaux contenus\s*sig-9 - 7 pages scannées/);
    assert.match(box, /Modèles chauds\s*Qwen3 \(3\)/);
    assert.match(box, /Matériel chaud\s*rtx-3060/);
    assert.equal(await page.evaluate(() => document.getElementById("refreshCatalogBtn").disabled), false);

    await page.click("#copyCatalogReportBtn");
    await waitStatus(page, "État catalogues copié");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(copied.startsWith("# État catalogues Veltrano Local Torvane\n\n- Date: "));
    assert.match(copied, /- Catalogue modèles diagnostic: cat-2026\.07/);
    assert.match(copied, /- Signaux contenus chargés: sig-9/);
    assert.match(copied, /## Pages sources\n\n- \/guides\/qwen3/);

    // A failing signals request only clears them; a failing verdict keeps its own error.
    await page.evaluate(() => {
      window.__fakeBridge.setCommand("fetch_content_signals", { reject: "Signaux indisponibles" });
      window.__fakeBridge.setCommand("check_compatibility", { reject: "Veltrano a refuse la requete (500): erreur" });
    });
    await page.click("#refreshCatalogBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    assert.equal(await textOf(page, "statusText"), "Veltrano a refuse la requete (500): erreur");
    assert.match(await textOf(page, "catalogBox"), /Signaux contenus\s*non chargé/);
  });
});
