// The image generation panel in the built page with a scripted bridge: the
// readiness verdict and hand-off after a scan, the port rules of the probe,
// wrong schemas, refused confirmations, the dispatcher's answer without the
// image commands, hostile texts, the benchmark run and the download poll.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { START_COMMANDS, pauseClock } from "./support/helpers.mjs";
import {
  demoImageReadiness, demoImageInstallHandoff, demoImageRuntimeProbe, demoImageBenchmarkPlan, demoImageBenchmarkRun,
  demoImageModelCatalog, demoImageModelInventory, demoImageModelInstallPlan,
} from "../../../ui/src/image/demo.js";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/image-probe.js", import.meta.url));

const { withPage } = servedApp({ replace: { "app.js": PROBE_ENTRY } }, {
  prepare: async (page) => {
    await page.evaluate(() => {
      window.__passportInvalidations = 0;
      window.__imageProbe.hooks.register("invalidateCapabilityPassport", () => { window.__passportInvalidations += 1; });
    });
    await page.click("#workspaceMachineBtn");
    await page.selectOption("#workspaceSectionSelect", ".image-readiness-panel");
  },
});

const HOSTILE = `<img src=x onerror="window.__pwned=1">"'</script>`;

const SCAN = {
  machine_key: "mk-image", os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "CPU", ram_gb: 32, gpu_name: "RTX 4070",
  gpu_vendor: "NVIDIA", gpu_category: "mid", vram_gb: 12, unified_memory: false, storage_free_gb: 200.5, installed_models: [],
  runtimes: { ollama: { installed: true } },
  raw_scan: { gpu_probe: { name: "RTX 4070", driver_version: "550.1", cuda_version: "12.4", vram_confidence: "nvidia_smi" } },
};

const readiness = (patch = {}) => ({ ...demoImageReadiness(), ...patch });
const probeAnswer = (patch = {}) => ({ ...demoImageRuntimeProbe(8188, 1000), ...patch });

const bridge = (commands = {}) => ({
  commands: {
    ...START_COMMANDS,
    get_comfyui_model_catalog: { result: demoImageModelCatalog() },
    assess_image_readiness: { result: readiness() },
    prepare_image_install_handoff: { result: demoImageInstallHandoff() },
    probe_comfyui_runtime: { result: probeAnswer() },
    ...commands,
  },
});

const applyScan = (page, scan = SCAN) => page.evaluate(async (s) => {
  const { hooks } = window.__imageProbe;
  hooks.call("renderScan", s);
  await hooks.call("assessImageReadiness", { silent: true });
}, scan);

const view = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const status = $("statusText");
  return {
    badge: [$("imageReadinessState").textContent, $("imageReadinessState").className],
    readiness: $("imageReadinessBox").textContent,
    handoff: $("imageInstallHandoffBox").textContent,
    probe: $("imageRuntimeProbeBox").textContent,
    boundary: $("imageReadinessBoundary").textContent,
    assess: [$("assessImageReadinessBtn").disabled, $("assessImageReadinessBtn").textContent],
    launch: [$("launchComfyInstallerBtn").disabled, $("launchComfyInstallerBtn").textContent],
    probeBtn: [$("probeImageRuntimeBtn").disabled, $("probeImageRuntimeBtn").textContent],
    docs: $("openComfyDocsBtn").getAttribute("data-open-url"),
    status: [status.textContent, status.className],
    invalidations: window.__passportInvalidations,
    calls: window.__fakeBridge ? window.__fakeBridge.calls.map((c) => c.name).filter((n) => !/^(get_app|fetch_desk|stop_local)/.test(n)) : [],
  };
});

const callsOf = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);

test("without a scan: the initial texts, and the demo catalogue loaded silently", { skip }, async () => {
  await withPage({}, async (page) => {
    const v = await view(page);
    assert.deepEqual(v.badge, ["scan requis", "warn"]);
    assert.match(v.readiness, /Analysez la machine pour choisir un parcours ComfyUI/);
    assert.deepEqual(v.assess, [true, "Évaluer IA Image"]);
    assert.deepEqual(v.launch, [true, "Vérifier d'abord le PC"]);
    assert.equal(await page.textContent("#imageModelLibraryState"), "2 modèles · 2 workflows");
    assert.equal(await page.textContent("#imageBenchmarkState"), "runtime requis");
  });
});

test("after a scan: the documented request, the verdict, the hand-off and the boundary", { skip }, async () => {
  const doc = readiness({ checks: Array.from({ length: 7 }, (_, i) => ({ key: `c${i}`, label: `Signal ${i}`, status: i ? "warn" : "ok", detail: `d${i}` })) });
  doc.evidence.support_checked_on = "2026-08-01";
  await withPage({ bridge: bridge({ assess_image_readiness: { result: doc } }) }, async (page) => {
    await applyScan(page);
    const [request] = await callsOf(page, "assess_image_readiness");
    assert.deepEqual(request, { request: {
      os_name: "Debian GNU/Linux", ram_gb: 32, gpu_name: "RTX 4070", gpu_vendor: "NVIDIA", gpu_category: "mid", vram_gb: 12,
      unified_memory: false, storage_free_gb: 200.5, driver_version: "550.1", cuda_version: "12.4", rocm_version: null,
      kernel_driver: null, vram_confidence: "nvidia_smi",
    } });
    assert.deepEqual(await callsOf(page, "prepare_image_install_handoff"), [{ request: {
      os_name: "Debian GNU/Linux", gpu_name: "RTX 4070", gpu_vendor: "NVIDIA", vram_gb: 12, storage_free_gb: 200.5, driver_version: "550.1", cuda_version: "12.4",
    } }]);
    const v = await view(page);
    assert.deepEqual(v.badge, ["prête pour commencer", "ok"]);
    assert.match(v.readiness, /Verdict matériel/);
    assert.match(v.readiness, /Officiel · bêta/);
    assert.equal(await page.locator("#imageReadinessBox .image-check").count(), 7);
    assert.match(v.handoff, /Installation guidée/);
    assert.match(v.handoff, /820 Go libres · minimum 15 Go/);
    assert.deepEqual(v.launch, [false, "Ouvrir le téléchargement officiel"]);
    assert.deepEqual(v.assess, [false, "Recalculer le diagnostic"]);
    assert.equal(v.docs, "https://docs.comfy.org/installation/system_requirements");
    // The hand-off renderer writes the shared line last.
    assert.equal(v.boundary, "Relais officiel disponible après confirmation native · l'installateur reste externe · aucun modèle ou custom node ajouté.");
    await page.evaluate(() => window.__imageProbe.hooks.call("renderImageReadiness"));
    // The same verdict again: its summary did not change, the passport stays.
    const before = (await view(page)).invalidations;
    await page.click("#assessImageReadinessBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Diagnostic IA Image prêt");
    assert.equal((await view(page)).invalidations, before);
    const summary = await page.evaluate(() => window.__imageProbe.hooks.call("imageReadinessSummary"));
    assert.equal(summary.checks.length, 6);
  });
});

test("the boundary's matrix date, and a readiness document with another date form", { skip }, async () => {
  for (const [date, expected] of [["2026-08-01", "matrice officielle vérifiée le 01/08/2026."], ["2026-8-1", "date de matrice non confirmée."]]) {
    const doc = readiness();
    doc.evidence.support_checked_on = date;
    await withPage({ bridge: bridge({ assess_image_readiness: { result: doc }, prepare_image_install_handoff: { hold: true } }) }, async (page) => {
      await page.evaluate((s) => {
        window.__imageProbe.hooks.call("renderScan", s);
        window.__imageProbe.hooks.call("assessImageReadiness", { silent: true });
      }, SCAN);
      await page.waitForFunction(() => window.__fakeBridge.heldCount("prepare_image_install_handoff") === 1);
      // The verdict's own line (the hand-off renderer, drawn after it, writes its own).
      await page.evaluate(() => window.__imageProbe.renderImageReadinessPanel());
      const boundary = (await view(page)).boundary;
      assert.ok(boundary.startsWith("Installation dans l'app : indisponible dans ce candidat · benchmark image : non mesuré · "), boundary);
      assert.ok(boundary.endsWith(expected), boundary);
    });
  }
});

test("the dispatcher without the image commands: failures read as such, the silent catalogue says nothing", { skip }, async () => {
  await withPage({ bridge: { commands: { ...START_COMMANDS } } }, async (page) => {
    let v = await view(page);
    assert.equal(await page.textContent("#imageModelCatalogList"), "Catalogue borné indisponible.");
    assert.equal(v.status[1], "");
    assert.doesNotMatch(v.status[0], /Catalogue IA Image/);
    await page.evaluate((s) => window.__imageProbe.hooks.call("renderScan", s), SCAN);
    await page.click("#assessImageReadinessBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    v = await view(page);
    assert.deepEqual(v.status, ["IA Image : Command assess_image_readiness not found", "bad"]);
    assert.deepEqual(v.badge, ["à relancer", "bad"]);
    assert.match(v.readiness, /^Diagnostic interrompuCommand assess_image_readiness not found$/);
    assert.deepEqual(v.launch, [true, "Vérifier d'abord le PC"]);
  });
});

test("wrong schemas fail with their own sentences", { skip }, async () => {
  const wrong = { result: { schema_version: "veltrano.something_else.v1" } };
  const cases = [
    ["assess_image_readiness", "#assessImageReadinessBtn", "IA Image : Contrat IA Image inattendu."],
    ["prepare_image_install_handoff", null, "Contrat de relais IA Image inattendu."],
    ["probe_comfyui_runtime", "#probeImageRuntimeBtn", "Sonde ComfyUI : Contrat de sonde ComfyUI inattendu."],
    ["launch_official_comfyui_handoff", "#launchComfyInstallerBtn", "Relais ComfyUI interrompu : Reçu de relais IA Image inattendu."],
  ];
  for (const [command, button, expected] of cases) {
    await withPage({ bridge: bridge({ [command]: wrong }) }, async (page) => {
      await applyScan(page);
      if (button) {
        await page.click(button);
        await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
        assert.equal((await view(page)).status[0], expected, command);
      } else {
        assert.match((await view(page)).handoff, new RegExp(`Relais officiel interrompu${expected}`), command);
      }
    });
  }
});

test("the port field: invalid values are refused before any call, valid ones probed", { skip }, async () => {
  const device = { name: HOSTILE, device_type: "cuda", index: 0, vram_free_bytes: 6442450944, vram_total_bytes: 17179869184 };
  await withPage({ bridge: bridge({ probe_comfyui_runtime: { result: probeAnswer({ devices: [device] }) } }) }, async (page) => {
    // A number field holds no letters: the web view empties it, read as 0.
    for (const value of ["8188.5", "", "0", "65536", "-1"]) {
      await page.fill("#imageRuntimePort", value);
      await page.click("#probeImageRuntimeBtn");
      const v = await view(page);
      assert.deepEqual(v.status, ["Port ComfyUI invalide", "warn"], value);
      assert.match(v.probe, /Saisissez un port local compris entre 1 et 65535\./, value);
    }
    assert.deepEqual(await callsOf(page, "probe_comfyui_runtime"), []);
    await page.fill("#imageRuntimePort", "65535");
    await page.click("#probeImageRuntimeBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Runtime ComfyUI observé en lecture seule");
    assert.deepEqual(await callsOf(page, "probe_comfyui_runtime"), [{ request: { port: 65535 } }]);
    const v = await view(page);
    assert.match(v.probe, /VRAM libre6 Go \/ 16 Go/);
    assert.match(v.probe, /Réponse12 ms · lecture seule/);
    assert.ok(v.probe.includes(HOSTILE));
    assert.deepEqual(v.probeBtn, [false, "Revérifier le runtime"]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator("#imageRuntimeProbeBox img").count(), 0);
    assert.equal(v.invalidations, 1);
    assert.equal(await page.textContent("#imageBenchmarkState"), "à préparer");
  });
});

test("refused confirmations leave everything as it was", { skip }, async () => {
  const plan = demoImageModelInstallPlan("sd15_starter");
  plan.action_available = true;
  plan.action_label = "Installer SD 1.5";
  await withPage({ bridge: bridge({
    launch_official_comfyui_handoff: { reject: "image_install_handoff_cancelled_by_user: téléchargement officiel annulé dans la boîte de dialogue système" },
    prepare_comfyui_image_benchmark: { result: demoImageBenchmarkPlan() },
    start_comfyui_image_benchmark: { reject: "image_benchmark_cancelled_by_user: rendu standard annulé dans la boîte de dialogue système" },
    prepare_comfyui_model_install: { result: plan },
    start_comfyui_model_install: { reject: "image_model_install_cancelled_by_user: téléchargement annulé dans la boîte de dialogue système" },
  }) }, async (page) => {
    await applyScan(page);
    await page.click("#launchComfyInstallerBtn");
    await page.waitForFunction(() => document.getElementById("statusText").className === "warn");
    let v = await view(page);
    assert.deepEqual(v.status, ["Téléchargement ComfyUI annulé, aucune modification", "warn"]);
    assert.deepEqual(v.launch, [false, "Ouvrir le téléchargement officiel"]);
    assert.match(v.handoff, /Installation guidée/);

    await page.click("#probeImageRuntimeBtn");
    await page.waitForFunction(() => !document.getElementById("prepareImageBenchmarkBtn").disabled);
    await page.click("#prepareImageBenchmarkBtn");
    await page.waitForFunction(() => !document.getElementById("runImageBenchmarkBtn").disabled);
    await page.click("#runImageBenchmarkBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Benchmark IA Image annulé"));
    assert.deepEqual((await view(page)).status, ["Benchmark IA Image annulé, aucun workflow envoyé", "warn"]);
    assert.equal(await page.textContent("#imageBenchmarkState"), "prêt");
    assert.equal(await page.isDisabled("#runImageBenchmarkBtn"), false);

    await page.click("[data-prepare-image-model='sd15_starter']");
    await page.waitForSelector("[data-install-image-model='sd15_starter']");
    await page.click("[data-install-image-model='sd15_starter']");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Installation du modèle annulée"));
    assert.deepEqual((await view(page)).status, ["Installation du modèle annulée, aucun téléchargement lancé", "warn"]);
    assert.equal(await page.getAttribute("#imageLibraryPacksTab", "aria-selected"), "true");
  });
});

test("the benchmark run: submitting hides the withdrawal, running shows it, completion stops the poll", { skip }, async () => {
  const plan = demoImageBenchmarkPlan();
  plan.checkpoints.items = [
    { id: "a.safetensors", label: HOSTILE, id_sha256: "b".repeat(64) },
    { id: "b.safetensors", label: "B", id_sha256: "c".repeat(64) },
  ];
  const run = (status, patch = {}) => ({ ...demoImageBenchmarkRun(5000, "B"), run_id: "run-1", status, ...patch });
  await withPage({ bridge: bridge({
    prepare_comfyui_image_benchmark: { result: plan },
    start_comfyui_image_benchmark: { result: run("submitting", { metrics: { total_elapsed_ms: null } }) },
    get_comfyui_image_benchmark: { hold: true },
  }) }, async (page) => {
    await page.click("#probeImageRuntimeBtn");
    await page.waitForFunction(() => !document.getElementById("prepareImageBenchmarkBtn").disabled);
    await page.click("#prepareImageBenchmarkBtn");
    await page.waitForFunction(() => document.getElementById("imageBenchmarkState").textContent === "prêt");
    const options = await page.evaluate(() => [...document.getElementById("imageCheckpointSelect").options].map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [["a.safetensors", HOSTILE], ["b.safetensors", "B"]]);
    await page.selectOption("#imageCheckpointSelect", "b.safetensors");
    await page.click("#runImageBenchmarkBtn");
    await page.waitForFunction(() => document.getElementById("imageBenchmarkState").textContent === "envoi");
    assert.deepEqual(await callsOf(page, "start_comfyui_image_benchmark"), [{ request: { port: 8188, checkpoint: "b.safetensors" } }]);
    assert.equal(await page.isHidden("#cancelImageBenchmarkBtn"), true);
    assert.equal(await page.isDisabled("#prepareImageBenchmarkBtn"), true);
    // Typing in the port field during a run changes nothing.
    await page.fill("#imageRuntimePort", "9000");
    assert.equal(await page.evaluate(() => window.__imageProbe.state.imageBenchmarkPlan !== null), true);

    await page.waitForFunction(() => window.__fakeBridge.heldCount("get_comfyui_image_benchmark") === 1);
    assert.deepEqual(await callsOf(page, "get_comfyui_image_benchmark"), [{ runId: "run-1" }]);
    await page.evaluate((r) => window.__fakeBridge.release("get_comfyui_image_benchmark", { result: r }), run("running"));
    await page.waitForFunction(() => document.getElementById("imageBenchmarkState").textContent === "en cours");
    assert.equal(await page.isHidden("#cancelImageBenchmarkBtn"), false);
    const before = await page.evaluate(() => window.__passportInvalidations);
    await page.waitForFunction(() => window.__fakeBridge.heldCount("get_comfyui_image_benchmark") === 1);
    await page.evaluate((r) => window.__fakeBridge.release("get_comfyui_image_benchmark", { result: r }), run("completed"));
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Benchmark IA Image mesuré");
    assert.equal(await page.textContent("#imageBenchmarkState"), "mesuré");
    assert.match(await page.textContent("#imageBenchmarkFacts"), /Temps total2,35 s/);
    assert.equal(await page.textContent("#imageReadinessBoundary"), "Benchmark image mesuré en 2,35 s · aperçu non lu · qualité non notée · aucun cloud.");
    assert.equal(await page.evaluate(() => window.__passportInvalidations), before + 1);
    assert.equal(await page.evaluate(() => window.__imageProbe.imageBenchmarkPoll.timer), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("a start answered completed starts no poll and invalidates the passport", { skip }, async () => {
  await withPage({ bridge: bridge({
    prepare_comfyui_image_benchmark: { result: demoImageBenchmarkPlan() },
    start_comfyui_image_benchmark: { result: demoImageBenchmarkRun(5000) },
  }) }, async (page) => {
    await page.click("#probeImageRuntimeBtn");
    await page.waitForFunction(() => !document.getElementById("prepareImageBenchmarkBtn").disabled);
    await page.click("#prepareImageBenchmarkBtn");
    await page.waitForFunction(() => !document.getElementById("runImageBenchmarkBtn").disabled);
    const before = await page.evaluate(() => window.__passportInvalidations);
    await page.click("#runImageBenchmarkBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Benchmark IA Image mesuré");
    assert.equal(await page.evaluate(() => window.__passportInvalidations), before + 1);
    assert.equal(await page.evaluate(() => window.__imageProbe.imageBenchmarkPoll.timer), 0);
    assert.deepEqual(await callsOf(page, "get_comfyui_image_benchmark"), []);
    assert.equal(await page.textContent("#runImageBenchmarkBtn"), "Relancer un rendu standard");
  });
});

test("inventory and checks render hostile names as text; 100 ready items show 80 rows", { skip }, async () => {
  const inventory = demoImageModelInventory();
  inventory.items = Array.from({ length: 100 }, (_, i) => ({ category: "checkpoints", name: i === 0 ? HOSTILE : `m${i}.safetensors`, size_bytes: 2048 }));
  inventory.categories = [{ id: "upscale_models", count: 100, total_size_bytes: 204800 }];
  const doc = readiness({ checks: [{ key: "gpu", label: HOSTILE, status: "bad", detail: HOSTILE }] });
  await withPage({ bridge: bridge({ assess_image_readiness: { result: doc }, inspect_comfyui_model_library: { result: inventory } }) }, async (page) => {
    await applyScan(page);
    assert.ok((await view(page)).readiness.includes(HOSTILE));
    await page.click("#imageLibraryInstalledTab");
    await page.click("#inspectImageModelLibraryBtn");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Bibliothèque ComfyUI inventoriée");
    assert.equal(await page.locator("#imageModelInventoryList .image-inventory-item").count(), 80);
    const listText = await page.textContent("#imageModelInventoryList");
    assert.ok(listText.includes("20 autres fichiers masqués dans cette vue."));
    assert.ok(listText.includes("upscale models"));
    assert.ok(listText.includes(HOSTILE));
    assert.equal(await page.locator(".image-readiness-panel img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.textContent("#imageModelLibraryState"), "100 fichiers");
    assert.equal(await page.textContent("#inspectImageModelLibraryBtn"), "Actualiser l'inventaire");
  });
});

test("tabs: an unknown tab counts as packs; only the chosen view shows", { skip }, async () => {
  await withPage({ bridge: bridge() }, async (page) => {
    const tabs = () => page.evaluate(() => [...document.querySelectorAll("[data-image-library-tab]")].map((b) =>
      [b.getAttribute("data-image-library-tab"), b.classList.contains("active"), b.getAttribute("aria-selected"), b.tabIndex,
        document.getElementById(b.getAttribute("aria-controls")).hidden]));
    await page.click("#imageLibraryTransferTab");
    assert.deepEqual(await tabs(), [["packs", false, "false", -1, true], ["installed", false, "false", -1, true], ["transfer", true, "true", 0, false]]);
    await page.evaluate(() => {
      const b = document.getElementById("imageLibraryInstalledTab");
      b.setAttribute("data-image-library-tab", "nonsense");
      b.click();
    });
    assert.deepEqual((await tabs()).map((t) => t[1]), [true, false, false]);
  });
});

test("an active download polls every 750 ms with never more than one pending timer, then re-inventories", { skip }, async () => {
  const plan = demoImageModelInstallPlan("sd15_starter");
  plan.action_available = true;
  const download = (status, tenths) => ({
    schema_version: "veltrano.comfyui_model_download.v1", run_id: "dl-1", status, headline: "Téléchargement", summary: "en cours",
    model: { id: "sd15_starter", label: "SD 1.5" }, progress: { bytes_downloaded: 10, bytes_total: 100, percent_tenths: tenths },
    integrity: { sha256_verified: status === "completed" },
  });
  await withPage({ bridge: bridge({
    prepare_comfyui_model_install: { result: plan },
    start_comfyui_model_install: { result: download("downloading", 10) },
    get_comfyui_model_download: { result: download("downloading", 453) },
    inspect_comfyui_model_library: { result: demoImageModelInventory() },
  }) }, async (page) => {
    await page.clock.install();
    await pauseClock(page);
    await page.evaluate(() => {
      // Pending 750 ms timers of the page, counted around the installed clock.
      const pending = new Set();
      window.__maxPending = 0;
      const set = window.setTimeout;
      const clear = window.clearTimeout;
      window.setTimeout = (fn, ms, ...rest) => {
        let id = null;
        const wrapped = (...args) => { pending.delete(id); return fn(...args); };
        id = set(wrapped, ms, ...rest);
        if (ms === 750) {
          pending.add(id);
          window.__maxPending = Math.max(window.__maxPending, pending.size);
        }
        return id;
      };
      window.clearTimeout = (id) => { pending.delete(id); return clear(id); };
    });
    await page.click("[data-prepare-image-model='sd15_starter']");
    await page.clock.runFor(10);
    await page.click("[data-install-image-model='sd15_starter']");
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute("#imageLibraryTransferTab", "aria-selected"), "true");
    assert.equal(await page.isDisabled("#inspectImageModelLibraryBtn"), true);
    for (let i = 0; i < 100; i += 1) await page.clock.runFor(100);
    const polls = (await callsOf(page, "get_comfyui_model_download")).length;
    assert.ok(polls >= 12 && polls <= 14, `polls: ${polls}`); // 10 s / 750 ms
    assert.equal(await page.evaluate(() => window.__maxPending), 1);
    assert.equal(await page.textContent("#imageModelDownloadProgressText"), "45,3 %");
    assert.equal(await page.evaluate(() => document.getElementById("imageModelDownloadProgress").value), 453);
    assert.equal(await page.textContent("#imageModelLibraryState"), "45,3 %");
    // Export stays allowed during the download.
    await page.evaluate(() => window.__fakeBridge.setCommand("export_comfyui_workflow_pack", { result: {
      schema_version: "veltrano.comfyui_workflow_export.v1", pack_id: "starter_sd15_512", label: "Départ", filename: "f.json", destination: "Téléchargements/Veltrano",
    } }));
    await page.click("#imageLibraryPacksTab");
    await page.click("[data-export-image-workflow='starter_sd15_512']");
    await page.clock.runFor(10);
    assert.match(await page.textContent("#imageWorkflowExportReceipt"), /Workflow exporté/);

    await page.evaluate((d) => window.__fakeBridge.setCommand("get_comfyui_model_download", { result: d }), download("completed", 1000));
    await page.clock.runFor(800);
    await page.clock.runFor(50);
    assert.equal(await page.textContent("#statusText"), "Modèle ComfyUI installé et SHA-256 vérifié");
    assert.equal((await callsOf(page, "inspect_comfyui_model_library")).length, 1);
    assert.equal(await page.evaluate(() => window.__imageProbe.imageModelDownloadPoll.timer), 0);
    assert.equal(await page.evaluate(() => window.__imageProbe.state.imageModelInstallPlans.sd15_starter), undefined);
    const after = (await callsOf(page, "get_comfyui_model_download")).length;
    await page.clock.runFor(3000);
    assert.equal((await callsOf(page, "get_comfyui_model_download")).length, after);
  });
});
