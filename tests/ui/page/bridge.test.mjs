// The built page with a scripted native bridge (and once without): start-up
// order, background timers, the demo rule, the operation console and monitor,
// the progress listener, and hostile data in everything the shell renders.
// The main script is built with a test probe evaluated before it, standing in
// for the panels of later features (it registers hooks and exposes modules).
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { buildPage } from "./support/build.mjs";
import { servePage } from "./support/server.mjs";
import { launch, openPage } from "./support/browser.mjs";
import { shellState, storage, injectInto } from "./support/helpers.mjs";
import { STARTUP_RENDER_HOOKS, HOOKS } from "../../../ui/src/app/hook-names.js";

const PROBE_ENTRY = fileURLToPath(new URL("./fixtures/app-with-probe.js", import.meta.url));
const HOSTILE = `<img src=x onerror="window.__pwned=1">"'</script><script>window.__pwned=2</script>`;

const BUILD_INFO = {
  app_version: "0.1.2", channel: "beta", build_id: "20260913142000",
  source_commit: "3a0f3f2291ce7e05512b5551cc7f07d076011184", target_os: "linux", target_arch: "x86_64",
};

function bridgeConfig(extra = {}) {
  return {
    commands: {
      get_app_build_info: { result: BUILD_INFO, delayMs: 150 },
      fetch_desktop_manifest: { result: { ok: true, current_version: "0.1.2" } },
      open_external_url: { result: null },
      stop_local_capability_bridge: { result: null },
      stop_local_action_lane: { result: null },
      ...(extra.commands || {}),
    },
    ...extra,
  };
}

const app = servedApp({ replace: { "app.js": PROBE_ENTRY } });
const { withPage } = app;

const trace = (page) => page.evaluate(() => window.__pageProbe.trace.slice());
const monitorView = (page) => page.evaluate(() => ({
  idle: document.getElementById("operationMonitor").classList.contains("is-idle"),
  live: document.getElementById("operationMonitor").classList.contains("operation-live"),
  title: document.getElementById("operationMonitorTitle").textContent,
  lines: [...document.querySelectorAll("#operationMonitorLines > *")].map((e) => e.textContent),
  console: document.getElementById("operationConsole").textContent.split("\n").filter(Boolean),
  state: document.getElementById("operationState").textContent,
  panelActive: document.getElementById("operationPanel").classList.contains("operation-active"),
}));

test("start-up order: wiring, restore, panels, primary action, account, then build info before the manifest", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await page.waitForFunction(() => window.__pageProbe.trace.includes("manifest:end"));
    const steps = await trace(page);
    const expected = [
      HOOKS.wireSorvelBenchmarkArchive, "restoreBrightfoldStack", ...STARTUP_RENDER_HOOKS, "refreshAccountState",
      "loadImageModelCatalog:true", "build:start", "build:end", "manifest:start", "manifest:end",
    ];
    assert.deepEqual(steps, expected);
    const calls = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.name));
    assert.deepEqual(calls, ["get_app_build_info", "fetch_desktop_manifest"]);
    // The scan is never started by itself.
    assert.ok(!calls.includes("scan_machine"));
  });
});

test("without the bridge: demo answers, machine actions refused with no stored change", { skip }, async () => {
  await withPage({}, async (page) => {
    await page.waitForFunction(() => window.__pageProbe.trace.includes("manifest:end"));
    const result = await page.evaluate(async () => {
      const probe = window.__pageProbe;
      const before = JSON.stringify(Object.entries(localStorage).sort());
      const refused = probe.requireNative("Serveur MCP local : application native requise.");
      const after = JSON.stringify(Object.entries(localStorage).sort());
      const scan = await probe.callOrDemo("scan_machine", {}, probe.demo.demoScan);
      return {
        refused, unchanged: before === after, manifest: probe.state.desktopManifest,
        status: [document.getElementById("statusText").textContent, document.getElementById("statusText").className],
        scan: [scan.machine_key, scan.source, scan.vram_gb],
      };
    });
    assert.equal(result.refused, false);
    assert.equal(result.unchanged, true);
    assert.deepEqual(result.status, ["Serveur MCP local : application native requise.", "warn"]);
    assert.deepEqual(result.scan, ["demo-local", "browser-demo", 24]);
    assert.equal(result.manifest.channel, "demo");
    assert.ok((await trace(page)).includes("loadImageModelCatalog:true"));
  });
});

test("with the bridge the periodic refresh never overlaps its own call", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await page.evaluate(() => { Object.assign(window.__pageProbe.lane, { known: true, delayMs: 2500, setAt: Math.round(performance.now()) }); });
    await page.waitForTimeout(7500);
    const lane = await page.evaluate(() => ({ ...window.__pageProbe.lane }));
    // One silent refresh at start-up, then timer runs: each next run starts one
    // interval after the previous one has finished, never during it.
    assert.equal(lane.maxRunning, 1);
    assert.ok(lane.starts.length >= 3, JSON.stringify(lane));
    for (let i = 2; i < lane.starts.length; i += 1) {
      assert.ok(lane.starts[i] - lane.starts[i - 1] >= 2500 + 2000 - 50, JSON.stringify(lane));
    }
    assert.ok(!(await trace(page)).includes("lane:loud"));
  });
});

test("leaving the page stops both loopback servers without waiting", { skip }, async () => {
  const { context } = await launch();
  try {
    const reported = [];
    const page = await context.newPage();
    await page.exposeFunction("__reportCall", (name) => { reported.push(name); });
    const opened = await openPage(context, app.url, { bridge: bridgeConfig(), page });
    await opened.page.waitForFunction(() => window.__pageProbe.trace.includes("manifest:end"));
    assert.deepEqual(reported, ["get_app_build_info", "fetch_desktop_manifest"]);
    await opened.page.goto("about:blank");
    for (let i = 0; i < 100 && reported.length < 4; i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(reported.slice(2).sort(), ["stop_local_action_lane", "stop_local_capability_bridge"]);
  } finally {
    await context.close();
  }
});

test("operation console: reset, layer progress in place, done events and the monitor", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await page.evaluate(async () => {
      const { monitor, state, ensureInstallProgressListener } = window.__pageProbe;
      monitor.resetOperationConsole("Installation de qwen3:0.6b");
      await ensureInstallProgressListener();
      await ensureInstallProgressListener();
      state.installingModels = { "qwen3:0.6b": true };
      monitor.setCancelOperationEnabled(true, "qwen3:0.6b");
    });
    assert.equal(await page.evaluate(() => window.__fakeBridge.listenerCount("ollama-install-progress")), 1);
    let view = await monitorView(page);
    assert.deepEqual([view.idle, view.live, view.state, view.panelActive], [false, true, "en cours", true]);
    assert.deepEqual(view.console, ["[info] Installation de qwen3:0.6b", "[info] Console connectée au flux Ollama."]);

    await page.evaluate(() => {
      const emit = (payload) => window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:0.6b", done: false, success: false, ...payload });
      emit({ stream: "ollama", message: "\u001b[?25lpulling manifest \u001b[?25h" });
      for (let p = 0; p <= 100; p += 10) emit({ stream: "ollama", message: `\u001b[2K\u001b[1Gpulling 7f4030143c1c... ${p}% ▕██▏ 523 MB` });
      emit({ stream: "ollama", message: "pulling 7f4030143c1c... 100% ▕██▏ 523 MB" });
      emit({ stream: "ollama", message: "\u0007\u001b[0m" });
      emit({ stream: "ollama", message: "verifying sha256 digest" });
      emit({ message: "writing manifest" });
    });
    view = await monitorView(page);
    assert.deepEqual(view.console, [
      "[info] Installation de qwen3:0.6b",
      "[info] Console connectée au flux Ollama.",
      "[ollama] pulling manifest",
      "[ollama] pulling 7f4030143c1c... 100% ██ 523 MB",
      "[ollama] verifying sha256 digest",
      "[ollama] writing manifest",
    ]);
    assert.equal(view.state, "téléchargement");
    assert.equal(view.title, "Téléchargement en cours");
    assert.deepEqual(view.lines, view.console.slice(-4));
    const cancel = await page.evaluate(() => [...document.querySelectorAll("#cancelOperationBtn, #cancelOperationPanelBtn")]
      .map((b) => [b.disabled, b.dataset.cancelInstallModel]));
    assert.deepEqual(cancel, [[false, "qwen3:0.6b"], [false, "qwen3:0.6b"]]);
    // The monitor's buttons are hidden in the essential mode; shown elsewhere.
    assert.equal(await page.isVisible("#operationJumpBtn"), false);
    await page.click("#workspaceMachineBtn");
    await page.click("#operationJumpBtn");
    assert.deepEqual(await shellState(page).then((s) => [s.tab, s.selectValue]), ["tests", ".operation-panel"]);
    await page.click("#cancelOperationPanelBtn");
    assert.ok((await trace(page)).includes("cancel:qwen3:0.6b"));

    // Success while the download is still recorded: the install finishes the monitor itself.
    await page.evaluate(() => window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:0.6b", stream: "succès", message: "success", done: true, success: true }));
    view = await monitorView(page);
    assert.deepEqual([view.title, view.live, view.state], ["Vérification en cours", true, "téléchargement"]);

    await page.evaluate(() => {
      window.__pageProbe.state.installingModels = {};
      window.__fakeBridge.emit("ollama-install-progress", { model: "qwen3:0.6b", done: true, success: true });
    });
    view = await monitorView(page);
    assert.deepEqual([view.title, view.live, view.idle, view.state], ["Opération terminée", false, true, "terminé"]);

    await page.evaluate(() => window.__fakeBridge.emit("ollama-install-progress", { model: "x", stream: "erreur", message: "Erreur Ollama", done: true, success: false }));
    view = await monitorView(page);
    assert.deepEqual([view.title, view.state], ["Opération en erreur", "échec"]);
    assert.equal(view.console.at(-1), "[erreur] Erreur Ollama");
  });
});

test("the monitor keeps its line limits and focus lines", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    const counts = await page.evaluate(() => {
      const { monitor } = window.__pageProbe;
      monitor.resetOperationConsole("");
      for (let i = 0; i < 150; i += 1) monitor.appendOperationLine(`ligne ${i}`, "stdout");
      const result = [monitor.operation.operationLines.length, monitor.operation.operationConsoleLines.length,
        document.getElementById("operationConsole").textContent.split("\n").length,
        document.getElementById("operationMonitorTitle").textContent];
      monitor.setOperationFocus("", ["Étape A", "Étape B"]);
      result.push([...document.querySelectorAll("#operationMonitorLines > *")].map((e) => e.textContent));
      result.push(document.getElementById("operationMonitorTitle").textContent);
      monitor.finishOperationMonitor("Fini");
      result.push(document.getElementById("operationMonitor").className);
      return result;
    });
    assert.deepEqual(counts, [40, 120, 120, "Opération lancée",
      ["[info] Opération en cours", "[étape] Étape A", "[étape] Étape B"], "Opération en cours", "operation-monitor is-idle"]);
  });
});

test("progress listener without listen, and when registering fails", { skip }, async () => {
  await withPage({ bridge: bridgeConfig({ noListen: true }) }, async (page) => {
    const lines = await page.evaluate(async () => {
      await window.__pageProbe.ensureInstallProgressListener();
      return window.__pageProbe.monitor.operation.operationConsoleLines.slice();
    });
    assert.deepEqual(lines, ["[alerte] Console temps réel indisponible dans cette build. Le résultat final sera affiché quand Ollama répondra."]);
  });
  await withPage({ bridge: bridgeConfig({ listenReject: "listen refusé" }) }, async (page) => {
    const result = await page.evaluate(async () => {
      const probe = window.__pageProbe;
      await probe.ensureInstallProgressListener();
      const first = probe.monitor.operation.installProgressListening;
      probe.monitor.appendOperationLine("entre-deux", "info");
      await probe.ensureInstallProgressListener();
      return [first, probe.monitor.operation.operationConsoleLines.slice()];
    });
    assert.deepEqual(result, [false, [
      "[erreur] Impossible d'écouter le flux Ollama : listen refusé",
      "[info] entre-deux",
      "[erreur] Impossible d'écouter le flux Ollama : listen refusé",
    ]]);
  });
});

test("warnings and failures stay on the status line through passive redraws", { skip }, async () => {
  await withPage({}, async (page) => {
    const result = await page.evaluate(() => {
      const { setStatus, setPassiveStatus } = window.__pageProbe;
      const read = () => [document.getElementById("statusText").textContent, document.getElementById("statusText").className];
      const out = [];
      for (const kind of ["warn", "bad", "ok", "", "error"]) {
        setStatus(`message ${kind}`, kind);
        setPassiveStatus("Prêt à analyser ce PC");
        out.push(read());
      }
      return out;
    });
    assert.deepEqual(result, [
      ["message warn", "warn"], ["message bad", "bad"], ["Prêt à analyser ce PC", "ok"],
      // The workshop's failures (kind "error", neutral colour) stay readable too.
      ["Prêt à analyser ce PC", ""], ["message error", "error"],
    ]);
  });
});

test("hostile data stays text: events, rejections, stream labels and the Lorekiln journal", { skip }, async () => {
  const bridge = bridgeConfig({
    commands: {
      open_external_url: { reject: HOSTILE },
      fetch_desktop_lorekiln_with_token: { result: `# Journal\n${HOSTILE}` },
    },
  });
  await withPage({ bridge }, async (page) => {
    await page.evaluate(async (hostile) => {
      const { monitor, ensureInstallProgressListener } = window.__pageProbe;
      monitor.resetOperationConsole(hostile);
      await ensureInstallProgressListener();
      window.__fakeBridge.emit("ollama-install-progress", { model: hostile, stream: hostile, message: hostile, done: false, success: false });
      window.__fakeBridge.emit("ollama-install-progress", { model: hostile, stream: 42, message: { toString: null }, done: "yes" });
      window.__fakeBridge.emit("ollama-install-progress", "not an object");
      window.__fakeBridge.emit("ollama-install-progress", null);
    }, HOSTILE);
    await injectInto(page, ".verdict-panel", `<a id="probeLink" href="/compte">Compte</a><textarea id="memoryText"></textarea>
      <button id="copyBtn" disabled>c</button><button id="downloadBtn" disabled>d</button><button id="vaultBtn" disabled>v</button>
      <button id="probeLorekiln" type="button" data-fetch-lorekiln="12">Lorekiln</button>
      <button id="probeLorekilnZero" type="button" data-fetch-lorekiln="0">zero</button>`);
    await page.click("#probeLink");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    assert.deepEqual(await shellState(page).then((s) => s.status), [HOSTILE, "bad"]);

    await page.click("#probeLorekilnZero");
    await page.click("#probeLorekiln");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Lorekiln compte chargé");
    const lorekiln = await page.evaluate(() => ({
      text: document.getElementById("memoryText").value,
      enabled: ["copyBtn", "downloadBtn", "vaultBtn"].map((id) => !document.getElementById(id).disabled),
      calls: window.__fakeBridge.calls.filter((c) => c.name === "fetch_desktop_lorekiln_with_token").map((c) => c.args),
    }));
    assert.equal(lorekiln.text, `# Journal\n${HOSTILE}`);
    assert.deepEqual(lorekiln.enabled, [true, true, true]);
    assert.deepEqual(lorekiln.calls, [{ machineId: 12 }]);

    const view = await monitorView(page);
    const cleaned = HOSTILE.replace(/\s+/g, " ");
    assert.ok(view.console.includes(`[${cleaned}] ${cleaned}`), view.console.join("\n"));
    const injected = await page.evaluate(() => ({
      pwned: window.__pwned,
      images: document.querySelectorAll("img").length,
      scripts: document.querySelectorAll("script").length,
      monitorChildren: [...document.querySelectorAll("#operationMonitorLines *")].map((e) => e.tagName),
    }));
    assert.equal(injected.pwned, undefined);
    assert.equal(injected.images, 0);
    assert.equal(injected.scripts, 7);
    assert.ok(injected.monitorChildren.every((tag) => tag === "SPAN"));
    assert.equal(await page.evaluate(() => document.getElementById("operationMonitorTitle").textContent), HOSTILE);
  });
});

test("delayed answers arrive in completion order; a slow build information never blocks the page", { skip }, async () => {
  const bridge = bridgeConfig({
    commands: {
      // Held until the test has used the page: no clock decides the order.
      get_app_build_info: { result: BUILD_INFO, hold: true },
      slow: { result: "lent", delayMs: 400 },
      fast: { result: "rapide", delayMs: 50 },
      refused: { reject: "Refus natif", delayMs: 10 },
    },
  });
  await withPage({ bridge }, async (page) => {
    // The interface is usable while the build information is still pending.
    await page.click("#workspaceMachineBtn");
    assert.equal((await shellState(page)).tab, "machine");
    assert.ok(!(await trace(page)).includes("build:end"));
    const order = await page.evaluate(async () => {
      const { callOrDemo } = window.__pageProbe;
      const seen = [];
      await Promise.all([
        callOrDemo("slow", {}, null).then((v) => seen.push(v)),
        callOrDemo("fast", {}, null).then((v) => seen.push(v)),
        callOrDemo("refused", {}, null).catch((e) => seen.push(`rejet:${e}`)),
      ]);
      return seen;
    });
    assert.deepEqual(order, ["rejet:Refus natif", "rapide", "lent"]);
    assert.ok(!(await trace(page)).includes("build:end"));
    assert.equal(await page.evaluate(() => window.__fakeBridge.release("get_app_build_info")), true);
    await page.waitForFunction(() => window.__pageProbe.trace.includes("manifest:end"));
    const steps = await trace(page);
    assert.ok(steps.indexOf("build:end") < steps.indexOf("manifest:start"));
  });
});

test("the primary-action buttons and the prerequisite box hand their button to the primary action", { skip }, async () => {
  await withPage({ bridge: bridgeConfig() }, async (page) => {
    await page.click("#essentialAnalyzeBtn");
    await page.click("#workspaceTestsBtn");
    await page.click("#workspacePrerequisite [data-run-analysis]");
    await page.click("#prepareBtn");
    const steps = (await trace(page)).filter((s) => s.startsWith("primary:"));
    assert.deepEqual(steps, ["primary:scan", "primary:analyze", "primary:analyze"]);
    const stored = await storage(page);
    assert.equal(stored["veltrano-local-torvane-workspace-tab"], "tests");
  });
});

test("revealing a panel opens its tab and selects its section", { skip }, async () => {
  await withPage({}, async (page) => {
    await injectInto(page, ".readiness-panel", '<p id="probeInside">x</p>');
    const revealed = await page.evaluate(() => {
      const panel = window.__pageProbe.workspace.revealWorkspacePanel("account", document.getElementById("probeInside"), "start");
      return panel.className;
    });
    assert.equal(revealed, "panel readiness-panel");
    const state = await shellState(page);
    assert.deepEqual([state.tab, state.selectValue, state.className], ["account", ".readiness-panel", "app-shell mode-advanced"]);
    const stored = await storage(page);
    assert.equal(stored["veltrano-local-torvane-workspace-tab"], "account");
    assert.equal(JSON.parse(stored["veltrano-local-torvane-workspace-sections"]).account, ".readiness-panel");
    assert.equal(await page.evaluate(() => window.__pageProbe.workspace.setViewMode("advanced")), "models");
    assert.equal(await page.evaluate(() => window.__pageProbe.workspace.setViewMode("essential")), "overview");
  });
});

test("a missing required script global stops the main script before anything is wired", { skip }, async () => {
  const broken = await servePage(buildPage({
    replace: {
      "release-update-policy.js": fileURLToPath(new URL("./fixtures/no-global.js", import.meta.url)),
      "app.js": PROBE_ENTRY,
    },
  }));
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(broken.url);
    await page.waitForTimeout(300);
    assert.deepEqual(errors, ["Release update policy is unavailable."]);
    await page.click("#workspaceModelsBtn");
    const state = await shellState(page);
    assert.equal(state.tab, "overview");
    assert.equal(state.options.length, 0);
    assert.equal(await page.evaluate(() => window.__pageProbe.trace.length), 0);
  } finally {
    await context.close();
    await broken.close();
  }
});
