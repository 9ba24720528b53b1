// The capability passport and the Corvessa Desk profile in the built page:
// generation with its digest re-read, the downloaded file re-hashed, the
// states after an invalidating benchmark and after an arena run that only
// makes the passport stale, the missing digest service, and the profile's
// copy and download.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS } from "./support/helpers.mjs";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import { demoImageReadiness, demoImageInstallHandoff, demoImageModelCatalog } from "../../../ui/src/image/demo.js";
import { AUTOPILOT_STORE_KEY } from "../../../ui/src/performance/autopilot-rules.js";
import { appliedAutopilotStore } from "../tools/passport-sources.mjs";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/image-probe.js", import.meta.url));

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate(() => {
      window.__stops = [];
      const { hooks, workspace } = window.__imageProbe;
      hooks.register("stopLocalCapabilityBridgeRuntime", () => window.__stops.push("bridge"));
      hooks.register("stopLocalActionLaneRuntime", () => window.__stops.push("lane"));
      workspace.setViewMode("advanced");
      workspace.revealWorkspaceFeature("passport");
    });
  },
});

const SCAN = {
  machine_key: "mk-passport", name: "Poste", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "CPU", cpu_cores: 8, ram_gb: 32,
  gpu_name: "RTX 4070", gpu_vendor: "NVIDIA", vram_gb: 12, storage_free_gb: 200, unified_memory: false,
  runtimes: { ollama: { installed: true } },
  installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }],
  raw_scan: { gpu_probe: { name: "RTX 4070", source: "nvidia-smi" } },
};

const bridge = {
  commands: {
    ...START_COMMANDS,
    get_comfyui_model_catalog: { result: demoImageModelCatalog() },
    assess_image_readiness: { result: demoImageReadiness() },
    prepare_image_install_handoff: { result: demoImageInstallHandoff() },
  },
};

const applyScan = (page) => page.evaluate(async (s) => {
  const { hooks } = window.__imageProbe;
  hooks.call("renderScan", s);
  await hooks.call("assessImageReadiness", { silent: true });
  hooks.call("renderCapabilityPassportPanel");
  hooks.call("renderStrategyBridgePanel");
}, SCAN);

const panel = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $("capabilityPassportState").textContent,
    box: $("capabilityPassportBox").textContent,
    buttons: ["generateCapabilityPassportBtn", "copyCapabilityPassportBtn", "downloadCapabilityPassportBtn"].map((id) => $(id).disabled),
    status: [$("statusText").textContent, $("statusText").className],
    desk: $("strategyBridgeState").textContent,
    stops: window.__stops.slice(),
  };
});

const generate = async (page) => {
  await page.click("#generateCapabilityPassportBtn");
  await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Instantané"));
};

test("no scan: nothing to generate; a scan: ready to generate", { skip }, async () => {
  await withPage({ bridge }, async (page) => {
    let v = await panel(page);
    assert.deepEqual([v.state, v.buttons, v.desk], ["scan requis", [true, true, true], "scan requis"]);
    await applyScan(page);
    v = await panel(page);
    assert.deepEqual([v.state, v.buttons], ["prêt à générer", [false, true, true]]);
    assert.match(v.box, /^Le scan est prêt\. Génère un JSON versionné/);
    assert.equal(v.desk, "prêt à tester");
  });
});

test("generate, download and re-hash; a benchmark elsewhere forgets it; a new arena run leaves it stale", { skip }, async () => {
  await withPage({ bridge }, async (page) => {
    await applyScan(page);
    await generate(page);
    let v = await panel(page);
    assert.deepEqual(v.status, ["Instantané IA généré · cohérence JSON vérifiée", "ok"]);
    assert.deepEqual([v.state, v.buttons], ["cohérence vérifiée", [false, false, false]]);
    assert.match(v.box, /SHA-256 [0-9a-f]{16}…[0-9a-f]{8}/);
    assert.match(v.box, /Modèles1 installé\(s\)/);

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#downloadCapabilityPassportBtn")]);
    assert.equal(download.suggestedFilename(), "veltrano-ai-capability-snapshot-mk-passport.json");
    const text = readFileSync(await download.path(), "utf8");
    assert.ok(text.endsWith("}\n"));
    const passport = JSON.parse(text);
    const { integrity, ...rest } = passport;
    assert.equal(createHash("sha256").update(canonicalJson(rest), "utf8").digest("hex"), integrity.digest);
    assert.equal(passport.binding.machine_key, "mk-passport");
    assert.equal(passport.image_readiness.schema_version, "veltrano.image_readiness.v1");
    assert.equal(passport.capabilities.image_readiness_v1, true);
    assert.equal(await page.evaluate(() => window.__imageProbe.hooks.call("capabilityPassportIsCurrent")), true);
    assert.equal((await page.evaluate(() => window.__imageProbe.hooks.call("capabilityPassportSummary"))).digest, integrity.digest);

    // A benchmark run elsewhere invalidates: the passport is forgotten.
    await page.evaluate(() => {
      window.__stops.length = 0;
      window.__imageProbe.hooks.call("invalidateCapabilityPassport");
    });
    await page.waitForFunction(() => document.getElementById("capabilityPassportState").textContent === "prêt à générer");
    v = await panel(page);
    assert.deepEqual(v.buttons, [false, true, true]);
    assert.match(v.box, /^Le scan est prêt\./);
    assert.deepEqual(v.stops, ["bridge", "lane"]);

    // A new arena run does not invalidate: the stored passport goes stale,
    // and its consumers stop as soon as the arena redraws the profile.
    await generate(page);
    await page.evaluate(() => {
      window.__stops.length = 0;
      localStorage.setItem("veltrano.localTorvane.lastArenaRun.v1", JSON.stringify({ id: "arena-1", created_at_ms: 1234, results: [] }));
      window.__imageProbe.hooks.call("renderStrategyBridgePanel");
    });
    v = await panel(page);
    assert.deepEqual(v.stops, ["bridge", "lane"]);
    await page.evaluate(() => window.__imageProbe.hooks.call("renderCapabilityPassportPanel"));
    v = await panel(page);
    assert.deepEqual([v.state, v.buttons], ["à régénérer", [false, true, true]]);
    assert.match(v.box, /^Les preuves locales ont changé\./);
    assert.deepEqual(v.stops, ["bridge", "lane"]);
    assert.equal(await page.evaluate(() => window.__imageProbe.hooks.call("capabilityPassportSummary")), null);
  });
});

test("without the digest service generation fails, and the failure stays through a passive redraw", { skip }, async () => {
  await withPage({ bridge }, async (page) => {
    await page.evaluate(() => Object.defineProperty(Crypto.prototype, "subtle", { get: () => undefined, configurable: true }));
    await applyScan(page);
    await generate(page);
    let v = await panel(page);
    assert.deepEqual(v.status, ["Instantané impossible : SHA-256 indisponible dans ce runtime", "error"]);
    assert.deepEqual([v.state, v.buttons], ["prêt à générer", [false, true, true]]);
    await page.evaluate(() => window.__imageProbe.hooks.call("renderPrimaryAction"));
    v = await panel(page);
    assert.deepEqual(v.status, ["Instantané impossible : SHA-256 indisponible dans ce runtime", "error"]);
  });
});

test("the Corvessa Desk profile: JSON copy without a final newline, download with one, Markdown summary", { skip }, async () => {
  await withPage({ bridge }, async (page) => {
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
    });
    assert.deepEqual(await page.evaluate(() => ["copyStrategyBridgeJsonBtn", "downloadStrategyBridgeJsonBtn", "copyStrategyBridgeMdBtn"]
      .map((id) => document.getElementById(id).disabled)), [true, true, true]);
    await applyScan(page);
    await page.selectOption("#workspaceSectionSelect", ".strategy-bridge-panel");
    await page.click("#copyStrategyBridgeJsonBtn");
    await page.waitForFunction(() => window.__copied.length === 1);
    const copied = await page.evaluate(() => window.__copied[0]);
    assert.ok(!copied.endsWith("\n"));
    const doc = JSON.parse(copied);
    assert.deepEqual([doc.schema, doc.status, doc.machine.machine_key, doc.machine.gpu_readiness], ["veltrano.corvessa_desk_readiness.v1", "benchmark_recommended", "mk-passport", "gpu_detected"]);
    assert.deepEqual((await panel(page)).status, ["Profil Corvessa Desk JSON copié", "ok"]);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#downloadStrategyBridgeJsonBtn")]);
    assert.equal(download.suggestedFilename(), "veltrano-corvessa-desk-profile.json");
    const text = readFileSync(await download.path(), "utf8");
    assert.ok(text.endsWith("}\n"));
    await page.click("#copyStrategyBridgeMdBtn");
    await page.waitForFunction(() => window.__copied.length === 2);
    const markdown = await page.evaluate(() => window.__copied[1]);
    assert.ok(markdown.startsWith("# Profil local pour Corvessa Desk\n"));
    assert.ok(markdown.includes("- Statut: prêt à tester"));
    const box = await page.textContent("#strategyBridgeBox");
    assert.ok(box.includes("prêt à tester - RTX 4070"));
    assert.ok(box.includes("Commande modèle : ollama run <modele>"));
  });
});

test("the Corvessa Desk profile exposes the autopilot profile active for the autopilot's model", { skip }, async () => {
  const { store, model, key } = appliedAutopilotStore(SCAN, Date.UTC(2026, 0, 5));
  const { label, tuning } = store.profiles[key].active;
  const tuningLabel = `ctx ${tuning.num_ctx} · batch ${tuning.num_batch} · threads ${tuning.num_thread}`;
  await withPage({ bridge }, async (page) => {
    await page.evaluate(({ storeKey, stored, ref }) => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => { window.__copied.push(text); } } });
      localStorage.setItem(storeKey, stored);
      document.getElementById("benchmarkModelInput").value = ref;
    }, { storeKey: AUTOPILOT_STORE_KEY, stored: JSON.stringify(store), ref: model });
    await applyScan(page);
    await page.selectOption("#workspaceSectionSelect", ".strategy-bridge-panel");
    await page.click("#copyStrategyBridgeJsonBtn");
    await page.click("#copyStrategyBridgeMdBtn");
    await page.waitForFunction(() => window.__copied.length === 2);
    const [json, markdown] = await page.evaluate(() => window.__copied);
    const doc = JSON.parse(json);
    assert.equal(doc.model_autopilot.active.label, label);
    assert.equal(doc.handoff_manifest.capabilities.expose_model_autopilot_profile, true);
    assert.ok(markdown.includes("- Profil Model Autopilot: oui"));
    assert.ok(markdown.includes(`- Model Autopilot: ${label} · ${tuningLabel}\n`), markdown);
    assert.ok((await page.textContent("#strategyBridgeBox")).includes(`Profil Ollama : ${label} · ${tuningLabel}`));
  });
});
