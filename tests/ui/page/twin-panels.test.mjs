// The upgrade simulation, the action plan and the decision pack in the built
// page with a scripted bridge: a "no_buy" scenario removes every purchase
// advice and keeps doing so when a new verdict or a new scan arrives; saved
// scenarios follow the machine; shortcuts, exports and hostile data.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict, hostileScan, hostileVerdict } from "./fixtures/journey-data.mjs";

const app = servedApp();
const { withPage } = app;

const bridge = (commands) => ({
  commands: {
    ...START_COMMANDS,
    get_app_build_info: { result: { app_version: "0.1.2", build_id: "b-42", source_commit: "abc" } },
    fetch_content_signals: { reject: "hors ligne" },
    ...commands,
  },
});


// A 24 GB machine whose key needs sanitising in file names.
function bigScan() {
  const scan = nvidiaScan({ machine_key: "mk twin/1", gpu_name: "NVIDIA GeForce RTX 3090", vram_gb: 24 });
  scan.raw_scan.gpu_probe = { ...scan.raw_scan.gpu_probe, name: "NVIDIA GeForce RTX 3090", vram_gb: 24, power_limit_w: 350 };
  return scan;
}

const record = () => verdict({
  upgrades: [{ label: "RTX 5090 32 Go", reason: "Passer le palier 32 Go", price_range_eur: "2000 €", effects: { vram_gb: 32 }, guide_url: "/guides/rtx-5090" }],
});

const view = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent.replace(/\s+/g, " ").trim();
  return {
    twin: text("upgradeImpactState"),
    box: text("upgradeImpactBox"),
    upgrades: text("upgradeList"),
    buying: text("buyingCount"),
    actions: [...document.querySelectorAll("#actionList li strong")].map((e) => e.textContent),
    actionCount: text("actionCount"),
    pack: text("decisionPackBox"),
    packState: text("decisionPackState"),
    status: [text("statusText"), document.getElementById("statusText").className],
    gpuSelect: document.getElementById("digitalTwinGpuSelect").value,
    buttons: Object.fromEntries(["simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyUpgradeImpactBtn",
      "downloadDigitalTwinJsonBtn", "pdfDigitalTwinBtn", "copyDecisionPackBtn"].map((id) => [id, document.getElementById(id).disabled])),
    shortcuts: [...document.querySelectorAll("#upgradeImpactBox [data-upgrade-sim-target]")].map((b) => [b.dataset.upgradeSimTarget, b.classList.contains("is-active")]),
  };
});

async function openTwinPanel(page) {
  await page.click("#workspaceMachineBtn");
  await page.selectOption("#workspaceSectionSelect", ".upgrade-digital-twin-panel");
}

const store = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("veltrano.localTorvane.upgradeDigitalTwin.v1") || "null"));

test("a no_buy scenario suppresses every purchase advice, through a new verdict and a new scan", { skip }, async () => {
  await withPage({ bridge: bridge({ scan_machine: { result: bigScan() }, check_compatibility: { result: record() } }) }, async (page, context) => {
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    let v = await view(page);
    assert.equal(v.twin, "Mesurez avant d'acheter · confiance élevée");
    assert.match(v.upgrades, /Upgrade prioritaire.*RTX 5090 32 Go/);
    assert.notEqual(v.buying, "0 guide");
    assert.ok(v.actions.includes("Upgrade prioritaire"), v.actions.join());
    assert.match(v.pack, /Upgrade prioritaire: RTX 5090 32 Go \(2000 €\)/);
    assert.equal(v.packState, "78/100");
    assert.deepEqual(v.shortcuts, [["auto", true], ["vram12", false], ["vram16", false], ["vram24", false], ["ram64", false]]);
    assert.equal(v.buttons.restoreDigitalTwinBtn, true, "restore needs two saved scenarios");
    assert.equal(v.buttons.simulateDigitalTwinBtn, false);

    // A 12 GB card on a measured 24 GB machine.
    await openTwinPanel(page);
    await page.selectOption("#digitalTwinGpuSelect", "rtx3060_12gb");
    await page.click("#simulateDigitalTwinBtn");
    v = await view(page);
    assert.deepEqual(v.status, ["N'achetez rien pour l'instant · compatibilité unknown", "warn"]);
    assert.match(v.twin, /^N'achetez rien pour l'instant · confiance (mixte|faible)$/);
    assert.match(v.box, /La cible réduit une capacité GPU mesurée/);
    assert.match(v.upgrades, /N'achetez rien pour ce scénario/);
    assert.doesNotMatch(v.upgrades, /RTX 5090/);
    assert.equal(v.buying, "0 guide");
    assert.ok(v.actions.includes("Conserver la machine") && !v.actions.includes("Upgrade prioritaire"), v.actions.join());
    assert.match(v.pack, /Aucun achat prioritaire\./);
    assert.deepEqual(v.shortcuts.find(([key]) => key === "vram12"), ["vram12", true]);

    await page.click("#saveDigitalTwinBtn");
    v = await view(page);
    assert.deepEqual(v.status, ["Scénario Digital Twin enregistré localement", "ok"]);
    let saved = await store(page);
    assert.equal(saved.scenarios.length, 1);
    assert.equal(saved.active_by_machine["mk twin/1"], saved.scenarios[0].id);
    assert.match(saved.scenarios[0].id, /^twin-\d+-1$/);
    assert.equal(saved.scenarios[0].result.decision.key, "no_buy");

    // A new verdict drops the run; the purchase advice is read from a run
    // rebuilt from the controls first, so nothing disagrees on screen.
    await page.click("#workspaceModelsBtn");
    await page.selectOption("#workspaceSectionSelect", ".catalog-panel");
    await page.click("#refreshCatalogBtn");
    await waitStatus(page, "Catalogue relu depuis Veltrano");
    assert.equal((await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "check_compatibility").length)), 2);
    v = await view(page);
    assert.match(v.twin, /^N'achetez rien pour l'instant/);
    assert.match(v.upgrades, /N'achetez rien pour ce scénario/);
    assert.equal(v.buying, "0 guide");
    assert.ok(v.actions.includes("Conserver la machine"));

    // A new scan puts this machine's active scenario back into the controls.
    await openTwinPanel(page);
    await page.selectOption("#digitalTwinGpuSelect", "current");
    await page.click("#workspaceOverviewBtn");
    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("digitalTwinGpuSelect").value === "rtx3060_12gb");
    assert.equal((await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "scan_machine").length)), 2);
    // The new scan dropped the run; the copied pack still follows the scenario on screen.
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    await page.click("#workspaceMachineBtn");
    await page.selectOption("#workspaceSectionSelect", ".decision-panel");
    await page.click("#copyDecisionPackBtn");
    await waitStatus(page, "Pack décision copié");
    const pack = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(pack, /\n- Digital Twin : le scénario actif ne justifie aucun achat\.\n/);
    assert.match(pack, /\n- Aucun lien d'achat : le scénario actif est classé no_buy\.(\n|$)/);
    assert.doesNotMatch(pack, /RTX 5090/);
    await openTwinPanel(page);

    // A shortcut changes the decision and every panel follows.
    await page.click("#upgradeImpactBox [data-upgrade-sim-target='vram24']");
    v = await view(page);
    assert.deepEqual(v.status, ["Digital Twin : 24 Go VRAM", "ok"]);
    assert.equal(v.gpuSelect, "rtx3090_24gb");
    assert.match(v.twin, /^Mesurez avant d'acheter/);
    assert.match(v.upgrades, /Upgrade prioritaire.*RTX 5090 32 Go/);
    assert.notEqual(v.buying, "0 guide");
    assert.equal(await page.evaluate(() => localStorage.getItem("veltrano.localTorvane.upgradeSimTarget.v1")), "vram24");

    // A second saved scenario enables the restore, which re-activates the first.
    await page.click("#saveDigitalTwinBtn");
    v = await view(page);
    assert.equal(v.buttons.restoreDigitalTwinBtn, false);
    await page.click("#restoreDigitalTwinBtn");
    v = await view(page);
    assert.deepEqual(v.status, ["Scénario Digital Twin réactivé et recalculé sur le scan actuel", "ok"]);
    assert.equal(v.gpuSelect, "rtx3060_12gb");
    assert.match(v.upgrades, /N'achetez rien pour ce scénario/);
    saved = await store(page);
    assert.equal(saved.scenarios.length, 2);
    assert.equal(saved.active_by_machine["mk twin/1"], saved.scenarios[1].id);

    // Exports carry the sanitised machine key.
    const [json] = await Promise.all([page.waitForEvent("download"), page.click("#downloadDigitalTwinJsonBtn")]);
    assert.equal(json.suggestedFilename(), "veltrano-upgrade-digital-twin-mk-twin-1.json");
    const document_ = JSON.parse(readFileSync(await json.path(), "utf8"));
    assert.equal(document_.schema, "veltrano.upgrade_digital_twin.v1");
    assert.deepEqual([document_.local_only, document_.simulation_only, document_.physical_field_proof], [true, true, false]);
    assert.equal(document_.active.decision.key, "no_buy");
    // The release identity is the build information the page loaded at start-up.
    assert.deepEqual(document_.active.binding, {
      machine_key: "mk twin/1", app_version: "0.1.2", build_id: "b-42", source_commit: "abc", upgrade_catalog_version: "upg-2026.07",
    });
    assert.deepEqual(document_.comparison.map((c) => c.decision), ["measure_first", "no_buy"]);
    const [md] = await Promise.all([page.waitForEvent("download"), page.click("#downloadDigitalTwinMarkdownBtn")]);
    assert.equal(md.suggestedFilename(), "veltrano-upgrade-digital-twin-mk-twin-1.md");
    const markdown = readFileSync(await md.path(), "utf8");
    assert.match(markdown, /^## Upgrade Digital Twin\n\n- Scénario: Upgrade à étudier\n- Machine: poste-test\n- Décision: N'achetez rien pour l'instant\n/);
    assert.match(markdown, /\n- GPU: NVIDIA GeForce RTX 3090 -> RTX 3060 12 Go\n- VRAM utile: 24 -> 12 Go\n/);
  });
});

// The printed "À éviter" line of the active simulation, read after the print
// button of the simulation panel.
const waitStatusEnd = (page, end) => page.waitForFunction((t) => document.getElementById("statusText").textContent.endsWith(t), end);
const printedAvoid = async (page) => {
  await page.click("#pdfDigitalTwinBtn");
  await waitStatus(page, "Rapport PDF prêt : choisis Enregistrer en PDF");
  return page.evaluate(() => [...document.querySelectorAll("#printReportRoot p")].map((p) => p.textContent).filter((t) => t.startsWith("À éviter")));
};

test("the printed report's 'À éviter' line is the compatibility statement of the active simulation", { skip }, async () => {
  const scan = nvidiaScan({ gpu_name: "NVIDIA GeForce RTX 3060 Ti", vram_gb: 8 });
  scan.raw_scan.gpu_probe = { ...scan.raw_scan.gpu_probe, name: "NVIDIA GeForce RTX 3060 Ti", vram_gb: 8 };
  await withPage({ bridge: bridge({ scan_machine: { result: scan }, check_compatibility: { result: record() } }) }, async (page) => {
    await page.evaluate(() => { window.print = () => {}; });
    await page.click("#essentialAnalyzeBtn");
    await waitStatus(page, READY);
    await openTwinPanel(page);
    // A larger card: the connectors and the driver stay unknown.
    await page.selectOption("#digitalTwinGpuSelect", "rtx4060ti_16gb");
    await page.click("#simulateDigitalTwinBtn");
    await waitStatusEnd(page, " · compatibilité unknown");
    assert.deepEqual(await printedAvoid(page), ["À éviter Aucun achat ne doit être déclenché avant vérification des inconnues physiques."]);
    // A declared power supply below the card's need blocks the scenario.
    await page.fill("#digitalTwinPsuInput", "400");
    await page.click("#simulateDigitalTwinBtn");
    await waitStatus(page, "Scénario bloqué · compatibilité blocked");
    assert.deepEqual(await printedAvoid(page), ["À éviter Au moins une contrainte bloque ce scénario avec les données fournies."]);
  });
});

test("before a scan the simulation waits; a scenario of another machine is not shown; hostile data stays text", { skip }, async () => {
  const other = {
    schema: "veltrano.upgrade_digital_twin.v1",
    scenarios: [{ id: "twin-1-1", saved_at: "2026-01-01T00:00:00.000Z", binding: { machine_key: "elsewhere" }, result: { draft: { name: "Ailleurs" }, binding: { machine_key: "elsewhere" } } }],
    active_by_machine: { elsewhere: "twin-1-1" },
  };
  await withPage({ bridge: bridge({ scan_machine: { result: hostileScan() }, check_compatibility: { result: hostileVerdict() } }) }, async (page) => {
    await page.evaluate((s) => localStorage.setItem("veltrano.localTorvane.upgradeDigitalTwin.v1", JSON.stringify(s)), other);
    let v = await view(page);
    assert.equal(v.twin, "non calculé");
    assert.ok(Object.values(v.buttons).every(Boolean), JSON.stringify(v.buttons));
    assert.equal(v.actionCount, "0 action");

    await page.click("#essentialAnalyzeBtn");
    await page.waitForFunction(() => document.getElementById("decisionPackState").textContent !== "non généré");
    v = await view(page);
    assert.match(v.box, /Aucun scénario enregistré/);
    assert.doesNotMatch(v.box, /Ailleurs/);
    const html = await page.evaluate(() => ["upgradeImpactBox", "actionList", "decisionPackBox", "commandList"]
      .map((id) => document.getElementById(id).innerHTML).join(""));
    assert.ok(!/<img|<script/i.test(html), "hostile markup rendered as markup");
    await openTwinPanel(page);
    await page.click("#simulateDigitalTwinBtn");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(await page.evaluate(() => document.getElementById("upgradeImpactBox").textContent), /<img src=x onerror=/);
  });
});
