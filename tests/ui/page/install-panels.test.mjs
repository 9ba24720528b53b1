// The model lifecycle in the built page with a scripted bridge: the commands
// panel, one download at a time, progress in the monitor, the rescan that
// confirms the model, a blocked preflight, an unavailable preflight that asks
// first, and a removal that needs the exact reference.
import { test } from "node:test";
import assert from "node:assert/strict";
import { servedApp, skip } from "./support/app.mjs";
import { READY, waitStatus, START_COMMANDS } from "./support/helpers.mjs";
import { nvidiaScan, verdict, HOSTILE } from "./fixtures/journey-data.mjs";

const { withPage } = servedApp();

const calls = (page, name) => page.evaluate((n) => window.__fakeBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);

const probe = (over = {}) => ({
  schema: "veltrano.install_safety_preflight.v1", model: "m", runtime_ready: true, model_already_installed: false,
  storage_free_gb: 400, storage_scope: "default_model_store", storage_source: "statvfs", storage_path_exposed: false,
  checked_at_ms: 1785000000000, ...over,
});

const withModels = (...models) => nvidiaScan({
  installed_models: models.map((m) => {
    const [name, tag] = m.split(":");
    return { model_name: name, model_tag: tag, size_gb: 0.5, runtime: "ollama" };
  }),
});

const bridge = (commands) => ({
  commands: {
    ...START_COMMANDS,
    fetch_content_signals: { reject: "hors ligne" },
    scan_machine: { result: withModels() },
    check_compatibility: { result: verdict() },
    preflight_ollama_install: { result: probe() },
    ...commands,
  },
});

const view = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent.replace(/\s+/g, " ").trim();
  return {
    count: text("commandCount"),
    items: [...document.querySelectorAll("#commandList li")].map((li) => ({
      tag: li.querySelector(".tag").textContent,
      main: [li.querySelector(".command-actions button").textContent, li.querySelector(".command-actions button").disabled],
      command: li.querySelector("code").textContent,
    })),
    monitorTitle: text("operationMonitorTitle"),
    monitorLines: [...document.querySelectorAll("#operationMonitorLines .operation-line")].map((l) => l.textContent),
    console: document.getElementById("operationConsole").textContent.split("\n").filter(Boolean),
    opState: text("operationState"),
    card: text("benchmarkResult"),
    cardButtons: [...document.querySelectorAll("#benchmarkResult button")].map((b) => [b.textContent, b.disabled]),
    cancel: [...document.querySelectorAll("#cancelOperationBtn, #cancelOperationPanelBtn")].map((b) => [b.disabled, b.dataset.cancelInstallModel]),
    status: [text("statusText"), document.getElementById("statusText").className],
  };
});

async function analyse(page) {
  await page.click("#essentialAnalyzeBtn");
  await waitStatus(page, READY);
  await page.click("#workspaceModelsBtn");
  await page.selectOption("#workspaceSectionSelect", ".commands-panel");
}

test("the starter installs with progress, one download at a time, then the scan confirms it", { skip }, async () => {
  const dialogs = [];
  await withPage({ bridge: bridge({ install_ollama_model: { result: { model: "qwen3:0.6b", success: true, error: null, output_preview: "success" }, delayMs: 4000 } }) }, async (page) => {
    page.on("dialog", (dialog) => {
      dialogs.push([dialog.type(), dialog.message()]);
      dialog.dismiss();
    });
    await analyse(page);
    let v = await view(page);
    assert.equal(v.count, "3 commandes");
    assert.deepEqual(v.items.map((i) => [i.tag, ...i.main]), [
      ["Test léger", "Installer le test", false], ["4-6 Go", "Télécharger", false], ["8-12 Go", "Télécharger", false],
    ]);
    assert.equal(v.items[1].command, "ollama run llama3.1:8b");

    await page.click("#commandList [data-install-model='qwen3:0.6b']");
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "en cours"
      && document.getElementById("operationMonitorTitle").textContent.startsWith("Téléchargement en cours"));
    await page.evaluate(() => {
      const emit = (message) => window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:0.6b", stream: "ollama", message, done: false, success: false });
      emit("\u001b[?25lpulling manifest \u001b[?25h");
      for (const p of [0, 45, 100]) emit(`\u001b[2K\u001b[1Gpulling 7f4030143c1c... ${p}% ▕██▏ 523 MB`);
    });
    v = await view(page);
    assert.deepEqual(v.monitorLines.slice(-2), ["[ollama] pulling manifest", "[ollama] pulling 7f4030143c1c... 100% ██ 523 MB"]);
    assert.deepEqual(v.cancel, [[false, "qwen3:0.6b"], [false, "qwen3:0.6b"]]);
    assert.equal(v.opState, "téléchargement");
    assert.deepEqual(v.items.map((i) => [i.tag, ...i.main]), [
      ["Téléchargement...", "Télécharge...", true], ["4-6 Go", "Attends", true], ["8-12 Go", "Attends", true],
    ]);
    assert.match(v.card, /^Téléchargement de qwen3:0\.6b/);

    // Another model through any other button is refused while the download runs.
    await page.evaluate(() => document.querySelector("#operationPanel .operation-panel-actions").insertAdjacentHTML("beforeend", '<button id="other" type="button" data-install-model="llama3.1:8b">x</button>'));
    await page.click("#other");
    v = await view(page);
    assert.deepEqual(v.status, ["qwen3:0.6b est déjà en téléchargement. Annule ou attends la fin avant d'installer llama3.1:8b.", "warn"]);
    assert.equal((await calls(page, "preflight_ollama_install")).length, 1);

    // The pull succeeds; the rescan lists the model.
    await page.evaluate((scan) => window.__fakeBridge.setCommand("scan_machine", { result: scan }), withModels("qwen3:0.6b"));
    await page.evaluate(() => window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:0.6b", stream: "ok", message: "Installation terminée.", done: true, success: true }));
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "installé");
    v = await view(page);
    assert.equal(v.monitorTitle, "Modèle installé");
    assert.ok(v.console.includes("[ok] Préflight Ollama Linux: 400 Go libres · 4 Go requis avec réserve."), v.console.join("\n"));
    assert.ok(v.console.includes("[ok] qwen3:0.6b confirmé dans Ollama."));
    assert.deepEqual(v.cardButtons, [["Tester maintenant", false], ["Dialogue", false], ["Comparer", false], ["Garder", false], ["Supprimer", false]]);
    assert.deepEqual(v.cancel, [[true, ""], [true, ""]]);
    assert.deepEqual(v.items.map((i) => [i.tag, ...i.main]), [
      ["Installé", "Lancer", false], ["4-6 Go", "Télécharger", false], ["8-12 Go", "Télécharger", false],
    ]);
    assert.deepEqual(await calls(page, "install_ollama_model"), [{ request: { model: "qwen3:0.6b", timeout_seconds: 1800 } }]);
    assert.equal((await calls(page, "scan_machine")).length, 2);
    assert.deepEqual(dialogs, [], "the starter never asks");

    // The follow-up buttons hand the model over.
    await page.click("#workspaceTestsBtn");
    await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
    await page.click("#benchmarkResult [data-keep-installed-model]");
    assert.deepEqual((await view(page)).status, ["qwen3:0.6b gardé installé", "ok"]);
  });
});

test("a second install asked while the first preflight runs is refused: one preflight, one pull", { skip }, async () => {
  const pulled = { result: { model: "qwen3:0.6b", success: true, error: null, output_preview: "success" } };
  await withPage({ bridge: bridge({ preflight_ollama_install: { result: probe(), hold: true }, install_ollama_model: pulled }) }, async (page) => {
    await analyse(page);
    await page.evaluate(() => document.querySelector("#operationPanel .operation-panel-actions").insertAdjacentHTML("beforeend",
      '<button id="again" type="button" data-install-model="qwen3:0.6b">x</button><button id="other" type="button" data-install-model="llama3.1:8b">y</button>'));
    await page.click("#commandList [data-install-model='qwen3:0.6b']");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("preflight_ollama_install") === 1);
    // A double click, then another model's button, while the preflight is awaited.
    for (const [id, model] of [["again", "qwen3:0.6b"], ["other", "llama3.1:8b"]]) {
      await page.evaluate((target) => document.getElementById(target).click(), id);
      assert.deepEqual((await view(page)).status,
        [`qwen3:0.6b est déjà en téléchargement. Annule ou attends la fin avant d'installer ${model}.`, "warn"], id);
    }
    assert.equal(await page.evaluate(() => window.__fakeBridge.heldCount("preflight_ollama_install")), 1);
    await page.evaluate(() => window.__fakeBridge.release("preflight_ollama_install"));
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "installé"
      || document.getElementById("operationState").textContent === "à vérifier");
    assert.equal((await calls(page, "preflight_ollama_install")).length, 1);
    assert.deepEqual(await calls(page, "install_ollama_model"), [{ request: { model: "qwen3:0.6b", timeout_seconds: 1800 } }]);
    // The download is over: the next install reaches its own preflight.
    await page.evaluate(() => document.getElementById("other").click());
    await page.waitForFunction(() => window.__fakeBridge.heldCount("preflight_ollama_install") === 1);
  });
});

test("preflight: a blocked one downloads nothing; an unavailable one asks before a pull", { skip }, async () => {
  const dialogs = [];
  await withPage({ bridge: bridge({ preflight_ollama_install: { result: probe({ storage_free_gb: 3 }) }, install_ollama_model: { result: { success: true } } }) }, async (page) => {
    page.on("dialog", (dialog) => {
      dialogs.push([dialog.type(), dialog.message()]);
      dialog.dismiss();
    });
    await analyse(page);
    await page.click("#commandList [data-install-model='llama3.1:8b']");
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "bloqué");
    let v = await view(page);
    assert.equal(v.monitorTitle, "Installation bloquée avant téléchargement");
    assert.match(v.card, /^Installation bloquée avant téléchargement3 Go libres mesurés, [\d.]+ Go requis avec réserve\.Aucun octet du modèle n'a été téléchargé\.$/);
    assert.equal(v.status[1], "bad");

    await page.evaluate(() => window.__fakeBridge.setCommand("preflight_ollama_install", { reject: "Commande indisponible" }));
    await page.click("#commandList [data-install-model='qwen3:14b']");
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "annulé");
    v = await view(page);
    assert.deepEqual(v.status, ["Téléchargement annulé avant le pull Ollama", "warn"]);
    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0][0], "confirm");
    assert.match(dialogs[0][1], /^Modèle : qwen3:14b\nTaille haute estimée : [\d.]+ Go\nEspace libre mesuré : inconnu\nLa sonde native du volume Ollama est indisponible ; vérification manuelle requise\./);
    assert.deepEqual(await calls(page, "install_ollama_model"), [], "nothing pulled");
  });
});

test("removal needs the exact reference typed at the prompt", { skip }, async () => {
  const answers = ["QWEN3:0.6B", "qwen3:0.6b"];
  const prompts = [];
  await withPage({ bridge: bridge({ scan_machine: { result: withModels("qwen3:0.6b") }, delete_ollama_model: { result: { model: "qwen3:0.6b", success: true, error: null } } }) }, async (page) => {
    page.on("dialog", (dialog) => {
      prompts.push(dialog.message());
      dialog.accept(answers.shift());
    });
    await analyse(page);
    await page.click("#workspaceModelsBtn");
    await page.selectOption("#workspaceSectionSelect", ".installed-panel");
    const remove = "#installedList [data-delete-model='qwen3:0.6b']";
    await page.evaluate((sel) => document.querySelector(sel).closest("details").open = true, remove);
    await page.click(remove);
    assert.deepEqual((await view(page)).status, ["Suppression annulée", "warn"]);
    assert.deepEqual(await calls(page, "delete_ollama_model"), []);

    await page.evaluate((scan) => window.__fakeBridge.setCommand("scan_machine", { result: scan }), withModels());
    await page.click(remove);
    await page.waitForFunction(() => document.getElementById("operationState").textContent === "supprimé");
    await page.waitForFunction(() => document.querySelector("#commandList [data-install-model='qwen3:0.6b']"));
    const v = await view(page);
    assert.equal(v.monitorTitle, "Modèle supprimé");
    assert.ok(v.console.includes("[cmd] Commande lancée : ollama rm qwen3:0.6b"));
    assert.deepEqual(await calls(page, "delete_ollama_model"), [{ request: { model: "qwen3:0.6b", timeout_seconds: 120 } }]);
    assert.equal(prompts.length, 2);
    assert.equal(prompts[0], "Supprimer le modèle Ollama local ?\n\nCette action libère l'espace disque mais le modèle devra être retéléchargé.\n\nTape exactement qwen3:0.6b pour confirmer.");
  });
});

test("hostile references and names in the commands panel stay text", { skip }, async () => {
  const hostile = verdict({
    model_recommendations: [{ name: HOSTILE, params: HOSTILE, ollama: "llama3.1:8b", use_case: HOSTILE }],
  });
  await withPage({ bridge: bridge({ check_compatibility: { result: hostile } }) }, async (page) => {
    await analyse(page);
    const html = await page.evaluate(() => document.getElementById("commandList").innerHTML);
    assert.ok(!/<img|<script/i.test(html));
    assert.match(await page.evaluate(() => document.getElementById("commandList").textContent), /<img src=x onerror=/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
