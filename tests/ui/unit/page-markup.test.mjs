// Static checks of ui/index.html: no inline script or handler or style, the
// regions and panels in order with their initial texts, and the navigation
// tables agreeing with the markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { WORKSPACE_TABS, WORKSPACE_SECTIONS, WORKSPACE_FEATURES } from "../../../ui/src/shell/workspace-tables.js";

const html = readFileSync(fileURLToPath(new URL("../../../ui/index.html", import.meta.url)), "utf8");

// Start tags with their attributes (the page has no comments or CDATA tricks).
const tags = [...html.matchAll(/<([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>/g)].map((m) => ({
  name: m[1].toLowerCase(),
  index: m.index,
  attrs: Object.fromEntries([...m[2].matchAll(/([^\s=>/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)]
    .map((a) => [a[1].toLowerCase(), a[2] ?? a[3] ?? a[4] ?? ""])),
}));

const decode = (text) => text.replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#0?39;/g, "'");
const textOf = (id) => {
  const m = new RegExp(`id="${id}"[^>]*>([^<]*)<`).exec(html);
  return m ? decode(m[1]) : undefined;
};
const indexOfId = (id) => tags.find((t) => t.attrs.id === id)?.index ?? -1;
const indexOfClass = (cls) => tags.find((t) => (t.attrs.class || "").split(/\s+/).includes(cls))?.index ?? -1;

test("no inline script, no event handler attribute, no style attribute", () => {
  assert.ok(tags.length > 200);
  for (const tag of tags) {
    for (const name of Object.keys(tag.attrs)) {
      assert.ok(!name.startsWith("on"), `${tag.name} has ${name}`);
      assert.notEqual(name, "style", `${tag.name} has a style attribute`);
    }
    if (tag.name === "a") assert.ok(!/^\s*javascript:/i.test(tag.attrs.href || ""), "javascript: link");
  }
  assert.equal(/<style/i.test(html), false);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.deepEqual(scripts.map((m) => m[2].trim()), Array(7).fill(""));
  assert.deepEqual(scripts.map((m) => /src="([^"]+)"/.exec(m[1])[1]), [
    "./runtime-driver-matrix.js", "./private-workload-packs.js", "./release-update-policy.js",
    "./benchmark-proof-engine.js", "./gpu-diagnostic-ui.js", "./app.js", "./agent-adapter-policy.js",
  ]);
  assert.ok(html.indexOf("<script") > html.indexOf("</main>"));
});

test("ids are unique", () => {
  const ids = tags.map((t) => t.attrs.id).filter(Boolean);
  assert.equal(new Set(ids).size, ids.length, ids.filter((id, i) => ids.indexOf(id) !== i).join(","));
});

test("the shell element and the regions, in document order", () => {
  const shell = tags.find((t) => t.attrs.id === "appShell");
  assert.equal(shell.name, "main");
  assert.equal(shell.attrs.class, "app-shell mode-essential");
  assert.equal(shell.attrs["data-workspace-tab"], "overview");
  assert.match(html, /<html lang="fr">/);
  assert.match(html, /<title>Veltrano Local Torvane<\/title>/);
  const order = [
    indexOfClass("topbar"), indexOfClass("machine-summary-strip"), indexOfId("essentialJourney"),
    indexOfClass("status-strip"), indexOfId("operationMonitor"), indexOfClass("release-strip"),
    indexOfClass("workspace-region"), html.indexOf("</main>"), indexOfId("printReportRoot"),
  ];
  assert.ok(order.every((i) => i >= 0), JSON.stringify(order));
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  const print = tags.find((t) => t.attrs.id === "printReportRoot");
  assert.equal(print.attrs["aria-hidden"], "true");
  assert.equal(tags.find((t) => t.attrs.id === "operationMonitor").attrs.class, "operation-monitor is-idle");
  assert.equal(tags.find((t) => (t.attrs.class || "").startsWith("release-strip")).attrs.class, "release-strip advanced-panel");
  for (const cls of ["status-strip", "operation-monitor", "release-strip"]) {
    assert.ok(tags.find((t) => (t.attrs.class || "").split(" ").includes(cls)).attrs["aria-live"], cls);
  }
});

test("initial texts", () => {
  const cases = {
    desktopManifestText: "Application locale - catalogue Veltrano.",
    topMachineKey: "Pas encore scannée",
    topCpuText: "--", topRamText: "--", topGpuText: "--", topVramText: "--", topOsText: "--", topOllamaText: "--",
    statusText: "Prêt à scanner", sourceText: "local", scoreText: "--",
    operationMonitorTitle: "Aucune opération en cours",
    cancelOperationBtn: "Annuler", operationJumpBtn: "Voir console",
    workspacePrerequisiteText: "Identifiez d'abord le matériel, Ollama et les modèles locaux.",
    workspaceSectionPrevBtn: "‹", workspaceSectionNextBtn: "›",
    releaseTitle: "Version non vérifiée",
    releaseText: "Veltrano comparera cette installation à la version publique adaptée à votre système.",
    releaseRefreshBtn: "Vérifier la version", selfTestBtn: "Tester l'app", releaseDownloadBtn: "Voir les téléchargements",
    selfTestResult: "Auto-test non lancé.", operationState: "inactive",
  };
  for (const [id, text] of Object.entries(cases)) assert.equal(textOf(id)?.trim(), text, id);
  assert.match(html, /<p class="eyebrow">Veltrano Local Torvane<\/p>/);
  assert.match(html, /<h1>Votre PC est-il prêt pour l'IA locale \?<\/h1>/);
  assert.match(html, /Scannez la machine, testez un modèle local, puis gardez une preuve datée et traçable\./);
  assert.match(html, /<span>Analyser ce PC<\/span>\s*<small>scan matériel \+ modèles<\/small>/);
  assert.match(html, /Estimation du matériel détecté ; seul un benchmark local mesure la vitesse réelle\./);
  for (const label of ["Analyse locale", "Catalogue", "Potentiel matériel", "Suivi en direct", "Espace actif", "Étape préalable"]) {
    assert.ok(html.includes(`>${label}<`), label);
  }
  for (const [id, disabled] of [["checkBtn", true], ["saveBtn", true], ["scanBtn", false], ["topAccountBtn", false], ["cancelOperationBtn", true], ["cancelOperationPanelBtn", true]]) {
    const tag = tags.find((t) => t.attrs.id === id);
    assert.equal("disabled" in tag.attrs, disabled, id);
    if (id.endsWith("Btn") && !id.startsWith("cancel")) {
      if (id !== "prepareBtn") assert.match(tag.attrs.class, /header-hidden-action/, id);
    }
  }
  const prerequisite = tags.find((t) => t.attrs.id === "workspacePrerequisite");
  assert.ok("hidden" in prerequisite.attrs);
  const analyse = tags.find((t) => "data-run-analysis" in t.attrs);
  assert.equal(analyse.attrs["data-primary-command"], "analyze");
});

test("seven tab buttons in order", () => {
  // The workspace tabs (panels may hold tab lists of their own).
  const buttons = tags.filter((t) => t.attrs.role === "tab" && "data-workspace-tab-target" in t.attrs);
  assert.deepEqual(buttons.map((b) => b.attrs.id), WORKSPACE_TABS.map((t) => t.button));
  assert.deepEqual(buttons.map((b) => b.attrs["data-workspace-tab-target"]), WORKSPACE_TABS.map((t) => t.key));
  for (const [i, tab] of WORKSPACE_TABS.entries()) {
    assert.equal(buttons[i].attrs["aria-controls"], "workspaceContent");
    assert.equal(textOf(tab.button), tab.text);
  }
  const workflows = buttons.find((b) => b.attrs.id === "workspaceWorkflowsBtn");
  assert.match(workflows.attrs.class, /advanced-workspace-tab/);
  assert.equal(workflows.attrs.title, "Fonctions expertes séparées du parcours essentiel");
  const grid = tags.find((t) => t.attrs.id === "workspaceContent");
  assert.equal(grid.attrs.class, "grid");
  assert.equal(grid.attrs.role, "tabpanel");
});

const INVENTORY = [
  ["machine-panel", "machine", "Machine", "non scannée", false],
  ["gpu-diagnostic-panel", "machine", "Dépannage GPU", "gratuit · lecture seule", false],
  ["verdict-panel", "overview machine", "Potentiel et runtime", "matériel + preuve", false],
  ["image-readiness-panel", "machine", "Génération d'images locale", "scan requis", false],
  ["buying-panel", "machine", "Achats guides", "0 lien", true],
  ["prepare-panel", "tests", "Choisir le meilleur modèle", "prêt", false],
  ["first-test-panel", "tests", "Premier test IA locale", "à lancer", false],
  ["arena-panel", "tests", "Arena locale", "préparation", false],
  ["private-workload-panel", "tests", "Tests privés", "local uniquement", true],
  ["strategy-bridge-panel", "workflows", "Pont Corvessa Desk", "scan requis", true],
  ["capability-passport-panel", "workflows", "Instantané IA", "scan requis", true],
  ["local-capability-bridge-panel", "workflows", "Serveur MCP local", "désactivée", true],
  ["local-action-lane-panel", "workflows", "Actions pilotées par IA", "désactivée", true],
  ["board-observer-panel", "workflows", "Lire un board", "non configuré", true],
  ["dorudevir-composer-panel", "workflows", "Composer le plan", "aucune carte", true],
  ["capability-router-panel", "workflows", "Affecter les rôles", "plan requis", true],
  ["brightfold-panel", "workflows", "Comparer des stacks", "routage requis", true],
  ["dorudevir-arena-panel", "workflows", "Lancer le pilote", "préflight requis", true],
  ["evidence-ledger-panel", "workflows", "Vérifier les preuves", "chargement local", true],
  ["field-test-panel", "machine", "Préparer la preuve terrain", "à essayer", true],
  ["upgrade-impact-panel upgrade-digital-twin-panel", "machine", "Upgrade Digital Twin", "non calculé", true],
  ["action-panel", "machine", "Plan d'action", "0 action", true],
  ["decision-panel", "machine", "Pack décision", "non généré", true],
  ["models-panel", "models", "Modèles compatibles", "0 détecté", true],
  ["next-panel", "models", "Prochains paliers", "0 bloqué", true],
  ["new-models-panel", "models", "Nouveaux modèles", "0 nouveau", true],
  ["catalog-panel", "models", "Catalogues Veltrano", "non chargé", true],
  ["installed-panel", "models", "Ollama installé", "0 modèle", true],
  ["commands-panel", "models", "Commandes Ollama", "0 commande", true],
  ["operation-panel", "tests", "Console installation", "inactive", true],
  ["readiness-panel", "overview account", "Bilan de cette machine", "non généré", false],
  ["benchmark-panel", "tests", "Benchmark Ollama", null, false],
  ["model-autopilot-panel", "tests", "Optimiser les réglages", "choix du modèle requis", true],
  ["flight-recorder-panel", "tests", "Suivre les performances", "benchmark requis", true],
  ["private-machine-comparison-panel", "tests", "Comparer deux machines", "0/2 carte", true],
  ["agent-runtime-doctor-panel", "assistant", "Agent Runtime Doctor", "non inspecté", false],
  ["quillmark-panel", "assistant", "Quillmark local", "prêt", false],
  ["prompt-library-panel", "assistant", "Mes prompts", "0 prompt", true],
  ["chat-panel", "assistant", "Dialogue local", null, false],
  ["benchmark-history-panel", "tests", "Historique benchmarks", "0 test", true],
  ["account-panel", "account", "Compte Veltrano", "non connecté", true],
  ["feedback-panel", "account", "Retour test", "non envoyé", true],
  ["history-panel", "account", "Historique local", null, true],
  ["memory-panel", "assistant", "Lorekiln / Obsidian", null, true],
];

test("panel inventory in document order, each with its title row", () => {
  const articles = [...html.matchAll(/<article ([^>]*)>\s*<div class="panel-title"><h2>([^<]*)<\/h2>(?:<span[^>]*>([^<]*)<\/span>)?(?:<button[^>]*>[^<]*<\/button>)?<\/div>/g)];
  assert.equal((html.match(/<article\b/g) || []).length, INVENTORY.length);
  assert.equal(articles.length, INVENTORY.length);
  for (const [i, [panelClass, tabs, title, badge, advanced]] of INVENTORY.entries()) {
    const attrs = articles[i][1];
    const classes = /class="([^"]*)"/.exec(attrs)[1].split(/\s+/);
    assert.equal(classes[0], "panel", panelClass);
    for (const cls of panelClass.split(" ")) assert.ok(classes.includes(cls), panelClass);
    assert.equal(classes.includes("advanced-panel"), advanced, `${panelClass} advanced`);
    assert.equal(/data-workspace="([^"]*)"/.exec(attrs)[1], tabs, panelClass);
    assert.equal(decode(articles[i][2]), title, panelClass);
    assert.equal(articles[i][3] === undefined ? null : decode(articles[i][3]), badge, `${panelClass} badge`);
  }
  assert.match(html, /<article id="operationPanel" class="panel operation-panel advanced-panel"/);
  assert.match(html, /<span id="operationState">inactive<\/span>/);
});

test("every section and feature names a panel of its tab", () => {
  const panels = INVENTORY.map(([cls, tabs]) => ({ classes: cls.split(" "), tabs: tabs.split(" ") }));
  for (const [tab, sections] of Object.entries(WORKSPACE_SECTIONS)) {
    for (const { selector } of sections) {
      const panel = panels.find((p) => p.classes.includes(selector.slice(1)));
      assert.ok(panel, selector);
      assert.ok(panel.tabs.includes(tab), `${selector} on ${tab}`);
    }
    // Every panel of a tab is reachable from its section menu.
    for (const panel of panels.filter((p) => p.tabs.includes(tab))) {
      assert.ok(sections.some((s) => panel.classes.includes(s.selector.slice(1))), `${panel.classes} in ${tab}`);
    }
  }
  for (const [key, feature] of Object.entries(WORKSPACE_FEATURES)) {
    assert.ok(panels.some((p) => p.classes.includes(feature.panel.slice(1)) && p.tabs.includes(feature.tab)), key);
  }
});
