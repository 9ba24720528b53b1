import { test } from "node:test";
import assert from "node:assert/strict";
import {
  normalizeTabKey, modeForTab, tabForViewMode, prerequisiteText, showsPrerequisite, defaultSection,
  normalizeSection, sectionMenuOptions, sectionStepState, sectionStepTarget, panelVisibility,
  restoreSectionState, restoreTab, tabKeyboardTarget, centredScrollLeft, defaultSectionState,
} from "../../../ui/src/shell/workspace-rules.js";
import { WORKSPACE_TAB_KEYS, WORKSPACE_SECTIONS, WORKSPACE_FEATURES } from "../../../ui/src/shell/workspace-tables.js";
import { WORKSPACE_LAYOUT_VERSION } from "../../../ui/src/core/constants.js";

const ALL = "__all__";

test("tab keys normalise to the overview; modes follow the tab", () => {
  const cases = [
    ["overview", "overview", "essential"],
    ["models", "models", "advanced"],
    ["workflows", "workflows", "advanced"],
    ["account", "account", "advanced"],
    ["Models", "overview", "essential"],
    ["", "overview", "essential"],
    [undefined, "overview", "essential"],
    ["__proto__", "overview", "essential"],
    ["toString", "overview", "essential"],
  ];
  for (const [key, tab, mode] of cases) {
    assert.equal(normalizeTabKey(key), tab, String(key));
    assert.equal(modeForTab(key), mode, String(key));
  }
  assert.deepEqual(WORKSPACE_TAB_KEYS, ["overview", "machine", "models", "tests", "assistant", "workflows", "account"]);
  assert.equal(tabForViewMode("advanced"), "models");
  assert.equal(tabForViewMode("essential"), "overview");
  assert.equal(tabForViewMode("anything"), "overview");
});

test("prerequisite box: every tab but the overview, only without a scan", () => {
  const texts = {
    machine: "Identifiez le matériel avant d'interpréter les limites et les upgrades.",
    models: "Détectez le matériel et Ollama avant de choisir ou gérer les modèles.",
    tests: "Détectez Ollama et les modèles installés avant de lancer une mesure locale.",
    assistant: "Choisissez un modèle local ou vérifiez le runtime agentique avant de l'utiliser.",
    workflows: "Créez d'abord un profil machine fiable avant de composer ou partager une capacité.",
    account: "Analysez la machine avant de sauvegarder un bilan ou signaler un résultat.",
  };
  assert.equal(showsPrerequisite("overview", false), false);
  for (const [tab, text] of Object.entries(texts)) {
    assert.equal(showsPrerequisite(tab, false), true, tab);
    assert.equal(showsPrerequisite(tab, true), false, tab);
    assert.equal(prerequisiteText(tab), text);
  }
  assert.equal(prerequisiteText("overview"), "Analysez ce PC avant de continuer.");
});

test("default sections and normalisation", () => {
  assert.equal(defaultSection("overview"), ALL);
  assert.equal(defaultSection("machine"), ".machine-panel");
  assert.equal(defaultSection("workflows"), ".dorudevir-composer-panel");
  assert.equal(defaultSection("account"), ".account-panel");
  const cases = [
    ["machine", ".gpu-diagnostic-panel", ".gpu-diagnostic-panel"],
    ["machine", ALL, ALL],
    ["machine", ".chat-panel", ".machine-panel"],
    ["machine", "", ".machine-panel"],
    ["overview", ".verdict-panel", ".verdict-panel"],
    ["overview", ".machine-panel", ALL],
    ["tests", ".operation-panel", ".operation-panel"],
  ];
  for (const [tab, selector, expected] of cases) assert.equal(normalizeSection(tab, selector), expected, `${tab} ${selector}`);
});

test("section menu lists the sections and 'Toutes les sections'", () => {
  const machine = sectionMenuOptions("machine");
  assert.equal(machine.length, 10);
  assert.deepEqual(machine[0], { value: ".machine-panel", label: "Matériel détecté" });
  assert.deepEqual(machine.at(-1), { value: ALL, label: "Toutes les sections" });
  assert.deepEqual(sectionMenuOptions("overview").map((o) => o.label), ["Bilan machine", "Verdict immédiat", "Toutes les sections"]);
});

test("step buttons: disabled at the ends and on all sections, with their tooltips", () => {
  const cases = [
    [".machine-panel", true, "Première section", false, "Afficher Dépannage GPU"],
    [".gpu-diagnostic-panel", false, "Afficher Matériel détecté", false, "Afficher Capacité IA"],
    [".decision-panel", false, "Afficher Actions recommandées", true, "Dernière section"],
    [ALL, true, "Première section", true, "Dernière section"],
  ];
  for (const [selection, prevDisabled, prevTitle, nextDisabled, nextTitle] of cases) {
    assert.deepEqual(sectionStepState("machine", selection), {
      prev: { disabled: prevDisabled, title: prevTitle },
      next: { disabled: nextDisabled, title: nextTitle },
    }, selection);
  }
  const moves = [
    [".machine-panel", -1, null],
    [".machine-panel", 1, ".gpu-diagnostic-panel"],
    [".decision-panel", 1, null],
    [".decision-panel", -1, ".action-panel"],
    [ALL, 1, null],
    [".unknown", 1, null],
  ];
  for (const [selection, delta, expected] of moves) assert.equal(sectionStepTarget("machine", selection, delta), expected, `${selection} ${delta}`);
});

test("panel visibility by tab membership and section", () => {
  const cases = [
    ["overview machine", false, "overview", ALL, { belongs: true, visible: true, sectionHidden: false }],
    ["overview machine", false, "machine", ".machine-panel", { belongs: true, visible: false, sectionHidden: true }],
    ["overview machine", true, "machine", ".verdict-panel", { belongs: true, visible: true, sectionHidden: false }],
    ["tests", true, "models", ALL, { belongs: false, visible: false, sectionHidden: false }],
    ["overview account", false, "over", ALL, { belongs: false, visible: false, sectionHidden: false }],
    ["", false, "overview", ALL, { belongs: false, visible: false, sectionHidden: false }],
  ];
  for (const [attr, matches, tab, selection, expected] of cases) {
    assert.deepEqual(panelVisibility(attr, matches, tab, selection), expected, `${attr} ${tab}`);
  }
});

test("section restore keeps valid entries under the current layout version only", () => {
  const defaults = defaultSectionState();
  const cases = [
    ["first launch", null, null, defaults, true],
    ["other version", JSON.stringify({ machine: ".buying-panel" }), "older-layout", defaults, true],
    ["array", "[1,2]", WORKSPACE_LAYOUT_VERSION, defaults, false],
    ["not json", "{oops", WORKSPACE_LAYOUT_VERSION, defaults, false],
    ["null json", "null", WORKSPACE_LAYOUT_VERSION, defaults, false],
    ["valid and invalid entries", JSON.stringify({ machine: ".buying-panel", models: ALL, tests: ".chat-panel", account: 7, bogus: ALL }),
      WORKSPACE_LAYOUT_VERSION, { ...defaults, machine: ".buying-panel", models: ALL }, false],
  ];
  for (const [name, text, version, sections, rewrite] of cases) {
    assert.deepEqual(restoreSectionState(text, version), { sections, rewrite }, name);
  }
});

test("tab restore", () => {
  const cases = [
    [null, null, "overview"],
    ["workflows", "advanced", "workflows"],
    ["workflows", null, "workflows"],
    [null, "advanced", "models"],
    ["nope", "advanced", "models"],
    ["nope", "essential", "overview"],
    ["account", "essential", "account"],
  ];
  for (const [tab, mode, expected] of cases) assert.equal(restoreTab(tab, mode), expected, `${tab} ${mode}`);
});

test("keyboard moves between tabs with wrap-around", () => {
  const cases = [
    [0, "ArrowRight", 1], [6, "ArrowRight", 0], [0, "ArrowLeft", 6], [3, "ArrowLeft", 2],
    [4, "Home", 0], [2, "End", 6], [2, "Enter", null], [2, "a", null],
  ];
  for (const [index, key, expected] of cases) assert.equal(tabKeyboardTarget(index, key, 7), expected, `${index} ${key}`);
  assert.equal(centredScrollLeft(500, 300, 100), 400);
  assert.equal(centredScrollLeft(50, 300, 100), 0);
});

test("features and sections name panels of their own tab", () => {
  for (const [key, feature] of Object.entries(WORKSPACE_FEATURES)) {
    assert.ok(WORKSPACE_SECTIONS[feature.tab].some((s) => s.selector === feature.panel), key);
    assert.ok(feature.focus, key);
  }
  assert.equal(Object.keys(WORKSPACE_FEATURES).length, 16);
});
