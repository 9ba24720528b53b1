// The built page in headless Chromium, served with the application's content
// security policy: workspaces, modes, navigation, persistence, badges, links,
// narrow windows and printing. Demo mode unless a bridge is scripted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { servedApp, skip } from "./support/app.mjs";
import { WEBSITE_ORIGIN } from "./support/server.mjs";
import { launch, openPage } from "./support/browser.mjs";
import { visiblePanels, shellState, storage, displayed, nextFrames, injectInto } from "./support/helpers.mjs";

const ARTIFACTS = fileURLToPath(new URL("../artifacts/", import.meta.url));
const ALL = "__all__";

const app = servedApp();
const { withPage } = app;

test("first launch: the overview in the essential mode with its two sections", { skip }, async () => {
  await withPage({}, async (page) => {
    const state = await shellState(page);
    assert.equal(state.tab, "overview");
    assert.equal(state.section, "all");
    assert.equal(state.className, "app-shell mode-essential");
    assert.deepEqual(state.selected, ["workspaceOverviewBtn"]);
    assert.deepEqual(state.tabIndexes, [0, -1, -1, -1, -1, -1, -1]);
    assert.equal(state.labelledBy, "workspaceOverviewBtn");
    assert.deepEqual(state.options, [[".readiness-panel", "Bilan machine"], [".verdict-panel", "Verdict immédiat"], [ALL, "Toutes les sections"]]);
    assert.equal(state.selectValue, ALL);
    assert.deepEqual(state.prev, [true, "Première section"]);
    assert.deepEqual(state.next, [true, "Dernière section"]);
    assert.equal(state.prerequisite, null);
    // The primary action restates the status line once the page has started.
    assert.deepEqual(state.status, ["Prêt à analyser ce PC", ""]);
    assert.deepEqual((await visiblePanels(page)).sort(), ["readiness-panel", "verdict-panel"]);
    // Verdict first, then the report, each the full width of the grid.
    const boxes = await page.evaluate(() => ["#workspaceContent", ".verdict-panel", ".readiness-panel"]
      .map((sel) => document.querySelector(sel).getBoundingClientRect().toJSON()));
    assert.ok(boxes[1].bottom <= boxes[2].top);
    assert.equal(Math.round(boxes[1].width), Math.round(boxes[0].width));
    assert.equal(Math.round(boxes[2].width), Math.round(boxes[0].width));
    for (const [selector, shown] of [[".topbar-actions", false], ["#essentialJourney", true], [".status-strip", false],
      [".release-strip", false], ["#operationMonitor", false], ["#scanBtn", false]]) {
      assert.equal(await displayed(page, selector), shown, selector);
    }
    // Hidden panels are out of the accessibility tree and inert.
    const hidden = await page.evaluate(() => {
      const panel = document.querySelector(".machine-panel");
      return [panel.getAttribute("aria-hidden"), panel.inert, document.querySelector(".verdict-panel").getAttribute("aria-hidden")];
    });
    assert.deepEqual(hidden, ["true", true, "false"]);
    // Restoring never writes the tab; the section map is written with its layout version.
    const stored = await storage(page);
    assert.equal(stored["veltrano-local-torvane-workspace-tab"], undefined);
    assert.equal(stored["veltrano-local-torvane-workspace-layout-version"], "focused-workspaces-2026-07-28");
    assert.equal(JSON.parse(stored["veltrano-local-torvane-workspace-sections"]).machine, ".machine-panel");
  });
});

test("a tab switches mode, panels, accent, prerequisite and storage", { skip }, async () => {
  await withPage({}, async (page) => {
    const navBorder = () => page.evaluate(() => getComputedStyle(document.querySelector(".workspace-nav")).borderTopColor);
    const panelRule = () => page.evaluate(() => {
      const panel = [...document.querySelectorAll("#workspaceContent > .panel")].find((p) => getComputedStyle(p).display !== "none");
      return getComputedStyle(panel, "::before").backgroundImage;
    });
    assert.equal(await navBorder(), "rgba(134, 239, 172, 0.34)");
    assert.match(await panelRule(), /rgb\(134, 239, 172\)/);
    await page.click("#workspaceModelsBtn");
    assert.equal(await navBorder(), "rgba(134, 200, 255, 0.34)");
    assert.match(await panelRule(), /rgb\(134, 200, 255\)/);
    const state = await shellState(page);
    assert.equal(state.className, "app-shell mode-advanced");
    assert.equal(state.title, "Modèles");
    assert.equal(state.subtitle, "Choisir et gérer");
    assert.deepEqual(state.selected, ["workspaceModelsBtn"]);
    assert.equal(state.labelledBy, "workspaceModelsBtn");
    assert.equal(state.section, ".models-panel");
    assert.equal(state.prerequisite, "Détectez le matériel et Ollama avant de choisir ou gérer les modèles.");
    assert.deepEqual(await visiblePanels(page), ["models-panel"]);
    assert.equal(await displayed(page, ".topbar-actions"), true);
    assert.equal(await displayed(page, "#essentialJourney"), false);
    assert.equal(await displayed(page, ".status-strip"), false);
    const stored = await storage(page);
    assert.equal(stored["veltrano-local-torvane-workspace-tab"], "models");
    assert.equal(stored["veltrano-local-torvane-ui-mode"], "advanced");

    await page.selectOption("#workspaceSectionSelect", ALL);
    assert.deepEqual((await visiblePanels(page)).sort(),
      ["catalog-panel", "commands-panel", "installed-panel", "models-panel", "new-models-panel", "next-panel"]);
    assert.equal(JSON.parse((await storage(page))["veltrano-local-torvane-workspace-sections"]).models, ALL);

    // Each tab shows its own prerequisite text; the account tab shows the status and release strips.
    const texts = {
      workspaceMachineBtn: "Identifiez le matériel avant d'interpréter les limites et les upgrades.",
      workspaceTestsBtn: "Détectez Ollama et les modèles installés avant de lancer une mesure locale.",
      workspaceAssistantBtn: "Choisissez un modèle local ou vérifiez le runtime agentique avant de l'utiliser.",
      workspaceWorkflowsBtn: "Créez d'abord un profil machine fiable avant de composer ou partager une capacité.",
      workspaceAccountBtn: "Analysez la machine avant de sauvegarder un bilan ou signaler un résultat.",
    };
    for (const [button, text] of Object.entries(texts)) {
      await page.click(`#${button}`);
      assert.equal((await shellState(page)).prerequisite, text, button);
    }
    assert.equal((await shellState(page)).title, "Compte");
    assert.equal(await displayed(page, ".status-strip"), true);
    assert.equal(await displayed(page, ".release-strip"), true);
    await page.click("#workspaceWorkflowsBtn");
    assert.equal((await shellState(page)).title, "Atelier IA");
    assert.equal(await displayed(page, ".status-strip"), false);
    await page.click("#workspaceOverviewBtn");
    assert.equal((await shellState(page)).prerequisite, null);
    assert.equal((await storage(page))["veltrano-local-torvane-ui-mode"], "essential");
  });
});

test("keyboard moves between tabs and focuses the new one", { skip }, async () => {
  await withPage({}, async (page) => {
    await page.focus("#workspaceOverviewBtn");
    const steps = [
      ["ArrowRight", "machine", "workspaceMachineBtn"],
      ["ArrowRight", "models", "workspaceModelsBtn"],
      ["End", "account", "workspaceAccountBtn"],
      ["ArrowRight", "overview", "workspaceOverviewBtn"],
      ["ArrowLeft", "account", "workspaceAccountBtn"],
      ["Home", "overview", "workspaceOverviewBtn"],
    ];
    for (const [key, tab, focused] of steps) {
      await page.keyboard.press(key);
      assert.equal((await shellState(page)).tab, tab, key);
      assert.equal(await page.evaluate(() => document.activeElement.id), focused, key);
    }
    await page.keyboard.press("Enter");
    assert.equal((await shellState(page)).tab, "overview");
  });
});

test("section steps on the machine tab", { skip }, async () => {
  await withPage({}, async (page) => {
    await page.click("#workspaceMachineBtn");
    let state = await shellState(page);
    assert.deepEqual(state.prev, [true, "Première section"]);
    assert.deepEqual(state.next, [false, "Afficher Dépannage GPU"]);
    assert.deepEqual(await visiblePanels(page), ["machine-panel"]);
    await page.click("#workspaceSectionNextBtn");
    state = await shellState(page);
    assert.equal(state.selectValue, ".gpu-diagnostic-panel");
    assert.deepEqual(state.prev, [false, "Afficher Matériel détecté"]);
    assert.deepEqual(await visiblePanels(page), ["gpu-diagnostic-panel"]);
    await page.selectOption("#workspaceSectionSelect", ".decision-panel");
    state = await shellState(page);
    assert.deepEqual(state.next, [true, "Dernière section"]);
    await page.selectOption("#workspaceSectionSelect", ALL);
    state = await shellState(page);
    assert.deepEqual([state.prev[0], state.next[0]], [true, true]);
    assert.equal((await visiblePanels(page)).length, 9);
    // Each tab remembers its own section.
    await page.click("#workspaceTestsBtn");
    await page.click("#workspaceMachineBtn");
    assert.equal((await shellState(page)).selectValue, ALL);
  });
});

test("the tab and mode persist across a restart", { skip }, async () => {
  const first = await launch();
  let { page } = await openPage(first.context, app.url);
  await page.click("#workspaceWorkflowsBtn");
  await page.selectOption("#workspaceSectionSelect", ".brightfold-panel");
  await first.context.close();

  let second = await launch({ profile: first.profile });
  ({ page } = await openPage(second.context, app.url));
  let state = await shellState(page);
  assert.equal(state.tab, "workflows");
  assert.equal(state.className, "app-shell mode-advanced");
  assert.equal(state.title, "Atelier IA");
  assert.equal(state.selectValue, ".brightfold-panel");
  await page.click("#workspaceOverviewBtn");
  await second.context.close();

  second = await launch({ profile: first.profile });
  ({ page } = await openPage(second.context, app.url));
  state = await shellState(page);
  assert.equal(state.tab, "overview");
  assert.equal(state.className, "app-shell mode-essential");
  await second.context.close();
});

test("stored preferences: earlier versions and malformed values", { skip }, async () => {
  await withPage({}, async (page) => {
    const cases = [
      [{ "veltrano-local-torvane-ui-mode": "advanced" }, "models", ".models-panel"],
      [{ "veltrano-local-torvane-workspace-tab": "bogus", "veltrano-local-torvane-ui-mode": "essential" }, "overview", "all"],
      [{
        "veltrano-local-torvane-workspace-tab": "machine",
        "veltrano-local-torvane-workspace-sections": JSON.stringify({ machine: ".buying-panel" }),
        "veltrano-local-torvane-workspace-layout-version": "focused-workspaces-2025-01-01",
      }, "machine", ".machine-panel"],
      [{
        "veltrano-local-torvane-workspace-tab": "machine",
        "veltrano-local-torvane-workspace-sections": JSON.stringify({ machine: ".buying-panel" }),
        "veltrano-local-torvane-workspace-layout-version": "focused-workspaces-2026-07-28",
      }, "machine", ".buying-panel"],
      [{
        "veltrano-local-torvane-workspace-tab": "tests",
        "veltrano-local-torvane-workspace-sections": "{not json",
        "veltrano-local-torvane-workspace-layout-version": "focused-workspaces-2026-07-28",
      }, "tests", ".prepare-panel"],
    ];
    for (const [values, tab, section] of cases) {
      const otherLayout = values["veltrano-local-torvane-workspace-layout-version"] === "focused-workspaces-2025-01-01";
      await page.evaluate((entries) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, values);
      await page.reload();
      const state = await shellState(page);
      assert.deepEqual([state.tab, state.section], [tab, section], JSON.stringify(values));
      const stored = await storage(page);
      assert.equal(stored["veltrano-local-torvane-workspace-layout-version"], "focused-workspaces-2026-07-28");
      if (otherLayout) {
        // A section map of another layout version is rewritten with the defaults.
        const sections = JSON.parse(stored["veltrano-local-torvane-workspace-sections"]);
        assert.deepEqual([sections.overview, sections.machine], [ALL, ".machine-panel"]);
      }
    }
  });
});

test("features open their panel, pulse, focus and report; unknown keys change nothing", { skip }, async () => {
  await withPage({}, async (page) => {
    await injectInto(page, ".verdict-panel", '<button id="probeFeature" type="button" data-open-feature="arena">Arena</button><button id="probeUnknown" type="button" data-open-feature="nope">?</button><button id="probeProto" type="button" data-open-feature="__proto__">?</button>');
    // The Arena panel's own button, as it stands once a campaign can run.
    await page.evaluate(() => { document.getElementById("runArenaBtn").disabled = false; });
    for (const id of ["#probeUnknown", "#probeProto"]) {
      await page.click(id);
      const state = await shellState(page);
      assert.deepEqual([state.tab, state.status[0]], ["overview", "Prêt à analyser ce PC"], id);
    }
    await page.click("#probeFeature");
    const state = await shellState(page);
    assert.equal(state.tab, "tests");
    assert.equal(state.selectValue, ".arena-panel");
    assert.deepEqual(state.status, ["Arena locale ouverte", "ok"]);
    assert.deepEqual(await visiblePanels(page), ["arena-panel"]);
    assert.equal(await page.evaluate(() => document.querySelector(".arena-panel").classList.contains("feature-focus-pulse")), true);
    await page.waitForFunction(() => document.activeElement?.id === "runArenaBtn");
    await page.waitForFunction(() => !document.querySelector(".feature-focus-pulse"));
    assert.equal(JSON.parse((await storage(page))["veltrano-local-torvane-workspace-sections"]).tests, ".arena-panel");
  });
});

test("badge tones follow their texts; the Brightfold summary settles without re-triggering", { skip }, async () => {
  await withPage({}, async (page) => {
    const tone = (selector) => page.evaluate((sel) => document.querySelector(`${sel} > .panel-title > span`).dataset.statusTone, selector);
    const cases = [
      [".machine-panel", "action"], [".installed-panel", "action"], [".account-panel", "action"],
      [".prepare-panel", "action"], [".gpu-diagnostic-panel", "neutral"], [".next-panel", "error"],
    ];
    for (const [selector, expected] of cases) assert.equal(await tone(selector), expected, selector);
    await page.evaluate(() => { document.querySelector(".installed-panel > .panel-title > span").textContent = "Échec du runtime"; });
    await nextFrames(page);
    assert.equal(await tone(".installed-panel"), "error");
    await page.evaluate(() => { document.querySelector(".installed-panel > .panel-title > span").firstChild.data = "82/100"; });
    await nextFrames(page);
    assert.equal(await tone(".installed-panel"), "ready");

    // The six step badges of the Brightfold panel, written as its steps would.
    await page.evaluate(() => {
      const texts = {
        brightfoldVaultState: "scellée localement", brightfoldSandboxState: "workspaces vérifiés", brightfoldIsolationState: "à vérifier",
        brightfoldRuntimeState: "isolation requise", brightfoldRunnerState: "", brightfoldCandidateState: "",
      };
      for (const [id, text] of Object.entries(texts)) document.getElementById(id).textContent = text;
    });
    await nextFrames(page, 3);
    const summary = () => page.evaluate(() => {
      const element = document.getElementById("brightfoldExecutionSummary");
      return [element.textContent, element.dataset.statusTone];
    });
    assert.deepEqual(await summary(), ["2/6 vérifiées · 2 à préparer", "action"]);
    // Once settled, nothing is written any more.
    const writes = await page.evaluate(() => new Promise((resolve) => {
      let count = 0;
      const watcher = new MutationObserver((records) => { count += records.length; });
      watcher.observe(document.getElementById("workspaceContent"), { childList: true, characterData: true, subtree: true, attributes: true });
      setTimeout(() => { watcher.disconnect(); resolve(count); }, 400);
    }));
    assert.equal(writes, 0);
    await page.evaluate(() => { document.getElementById("brightfoldRuntimeState").textContent = "préflight refusé"; });
    await nextFrames(page, 3);
    assert.deepEqual(await summary(), ["1 étape à corriger", "error"]);
  });
});

test("demo mode: website links open a new window without opener; nothing navigates the page", { skip }, async () => {
  await withPage({}, async (page) => {
    await injectInto(page, ".verdict-panel", `
      <a id="probeAccount" href="/compte">Compte</a>
      <a id="probeVendor" href="https://www.nvidia.com/drivers">Pilote</a>
      <a id="probeScript" href="javascript:window.__pwned=1">x</a>
      <a id="probeRelative" href="other.html">y</a>
      <button id="probeDataUrl" type="button" data-open-url="/guides/ssd">Guide</button>`);
    const start = page.url();
    await page.click("#probeAccount");
    assert.deepEqual(await shellState(page).then((s) => s.status), ["Page Veltrano ouverte dans le navigateur", "ok"]);
    await page.click("#probeVendor");
    await page.click("#probeScript");
    await page.click("#probeRelative");
    await page.click("#probeDataUrl");
    await page.waitForTimeout(100);
    const opened = await page.evaluate(() => window.__opened);
    assert.deepEqual(opened.map((o) => o.url), [`${WEBSITE_ORIGIN}/compte`, "https://www.nvidia.com/drivers", `${WEBSITE_ORIGIN}/guides/ssd`]);
    for (const entry of opened) assert.deepEqual([entry.target, entry.features], ["_blank", "noopener,noreferrer"]);
    assert.equal(page.url(), start);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("with the bridge: links go through open_external_url; refusals are reported or ignored as stated", { skip }, async () => {
  const bridge = {
    commands: {
      open_external_url: { result: null },
      stop_local_capability_bridge: { result: null },
      stop_local_action_lane: { result: null },
    },
    fallback: { reject: "Command unknown" },
  };
  await withPage({ bridge }, async (page) => {
    await injectInto(page, ".verdict-panel", `
      <a id="probeAccount" href="/compte"><span id="probeInner">Compte</span></a>
      <a id="probeOrigin" href="${WEBSITE_ORIGIN}/rapport/1">Rapport</a>
      <a id="probeLookalike" href="${WEBSITE_ORIGIN}.evil.example/x">Lookalike</a>
      <a id="probeFragment" href="#workspaceContent">Ancre</a>
      <button id="probeDataUrl" type="button" data-open-url="https://www.amd.com/fr/support">AMD</button>`);
    const start = page.url();
    await page.click("#probeInner");
    await page.click("#probeOrigin");
    await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.name === "open_external_url").length === 2);
    assert.deepEqual(await shellState(page).then((s) => s.status), ["Page Veltrano ouverte dans le navigateur", "ok"]);

    await page.evaluate(() => window.__fakeBridge.setCommand("open_external_url", { reject: "URL externe refusee." }));
    await page.click("#probeAccount");
    await page.waitForFunction(() => document.getElementById("statusText").className === "bad");
    assert.deepEqual(await shellState(page).then((s) => s.status), ["URL externe refusee.", "bad"]);
    // A refused data-open-url or other outside link leaves the status line as it was.
    await page.evaluate(() => { const s = document.getElementById("statusText"); s.textContent = "avant"; s.className = "ok"; });
    await page.click("#probeDataUrl");
    await page.click("#probeLookalike");
    await page.click("#probeFragment");
    await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.name === "open_external_url").length === 5);
    assert.deepEqual(await shellState(page).then((s) => s.status), ["avant", "ok"]);
    const urls = await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.name === "open_external_url").map((c) => c.args));
    assert.deepEqual(urls, [
      { url: `${WEBSITE_ORIGIN}/compte` }, { url: `${WEBSITE_ORIGIN}/rapport/1` }, { url: `${WEBSITE_ORIGIN}/compte` },
      { url: "https://www.amd.com/fr/support" }, { url: `${WEBSITE_ORIGIN}.evil.example/x` },
    ]);
    assert.equal(page.url().split("#")[0], start);
    assert.equal(await page.evaluate(() => window.__opened.length), 0);
  });
});

test("a 360-pixel window: one column, no sideways scrolling", { skip }, async () => {
  await withPage({ launch: { viewport: { width: 360, height: 640 } } }, async (page) => {
    for (const tab of ["overview", "machine", "models", "tests", "assistant", "workflows", "account"]) {
      await page.click(`[data-workspace-tab-target="${tab}"]`);
      await page.selectOption("#workspaceSectionSelect", ALL);
      const layout = await page.evaluate(() => {
        const grid = document.getElementById("workspaceContent").getBoundingClientRect();
        const panels = [...document.querySelectorAll("#workspaceContent > .panel")]
          .filter((p) => getComputedStyle(p).display !== "none")
          .map((p) => p.getBoundingClientRect());
        // Columns actually used: distinct left edges of the displayed children.
        const columns = (sel) => {
          const element = document.querySelector(sel);
          if (getComputedStyle(element).display === "none") return 1;
          return new Set([...element.children].filter((c) => getComputedStyle(c).display !== "none")
            .map((c) => Math.round(c.getBoundingClientRect().left))).size;
        };
        return {
          scrollWidth: document.documentElement.scrollWidth,
          panels: panels.map((r) => [Math.round(r.left), Math.round(r.width)]),
          grid: [Math.round(grid.left), Math.round(grid.width)],
          strips: [columns(".machine-summary-strip"), columns(".status-strip"), columns(".journey-steps"), columns(".release-strip")],
          tabColumns: columns(".workspace-tabs"),
        };
      });
      assert.ok(layout.scrollWidth <= 360, `${tab}: ${layout.scrollWidth}`);
      assert.ok(layout.panels.length > 0, tab);
      for (const panel of layout.panels) assert.deepEqual(panel, layout.grid, tab);
      assert.deepEqual(layout.strips, [1, 1, 1, 1], tab);
      assert.equal(layout.tabColumns, 4, tab);
    }
  });
});

test("printing shows only the print root", { skip }, async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => { document.getElementById("printReportRoot").innerHTML = "<section><h2>Rapport</h2></section>"; });
    assert.equal(await displayed(page, "#printReportRoot"), false);
    await page.emulateMedia({ media: "print" });
    assert.equal(await displayed(page, "#appShell"), false);
    assert.equal(await displayed(page, "#printReportRoot"), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(255, 255, 255)");
    const pdf = await page.pdf({ preferCSSPageSize: true });
    assert.ok(pdf.length > 500);
  });
});

test("screenshots of the home tab and of the account tab (header, seven tabs, status strip)", { skip }, async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await withPage({}, async (page) => {
    await page.screenshot({ path: `${ARTIFACTS}page-overview.png` });
    await page.click("#workspaceAccountBtn");
    for (const selector of [".topbar", ".workspace-tabs", ".status-strip"]) assert.equal(await displayed(page, selector), true, selector);
    assert.equal(await page.locator(".workspace-nav [role=tab]").count(), 7);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: `${ARTIFACTS}page-account-tab.png`, fullPage: true });
  });
});
