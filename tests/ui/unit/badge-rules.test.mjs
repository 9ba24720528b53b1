import { test } from "node:test";
import assert from "node:assert/strict";
import { panelStatusTone, brightfoldExecutionSummary } from "../../../ui/src/shell/badge-rules.js";

test("panelStatusTone follows error, action, ready, neutral in that order", () => {
  const cases = [
    ["", "neutral"],
    ["   ", "neutral"],
    ["72/100", "ready"],
    ["100/100", "ready"],
    ["score 72/100", "neutral"],
    ["7.5/100", "neutral"],
    ["0 modèle", "action"],
    ["0", "action"],
    ["0/2 carte", "neutral"],
    ["10 modèles", "neutral"],
    ["non connecté", "action"],
    ["non installé", "action"],
    ["Échec du test", "error"],
    ["échec · prêt", "error"],
    ["Runtime indisponible, prêt", "error"],
    ["modèle bloqué", "error"],
    ["scan requis", "action"],
    ["à lancer", "action"],
    ["À RELANCER", "action"],
    ["inactive", "action"],
    ["préparation", "action"],
    ["aucune carte", "action"],
    ["prêt", "ready"],
    ["Connecté", "ready"],
    ["installé", "ready"],
    ["rapport prêt", "ready"],
    ["actif", "ready"],
    ["calculé", "ready"],
    ["désactivée", "neutral"],
    ["gratuit · lecture seule", "neutral"],
    ["matériel + preuve", "neutral"],
    ["local uniquement", "neutral"],
  ];
  for (const [text, tone] of cases) assert.equal(panelStatusTone(text), tone, JSON.stringify(text));
});

test("every initial badge of the page gets the tone its text implies", () => {
  const cases = [
    ["non scannée", "action"], ["scan requis", "action"], ["0 lien", "action"], ["à essayer", "action"],
    ["non calculé", "action"], ["0 bloqué", "error"], ["choix du modèle requis", "action"],
    ["benchmark requis", "action"], ["non inspecté", "action"], ["non envoyé", "action"],
    ["chargement local", "neutral"], ["préflight requis", "action"],
  ];
  for (const [text, tone] of cases) assert.equal(panelStatusTone(text), tone, text);
});

test("Brightfold execution summary", () => {
  const none = ["", "", "", "", "", ""];
  const cases = [
    [none, "6 étapes avancées", "neutral"],
    [["backend indisponible", "", "", "", "", ""], "1 étape à corriger", "error"],
    [["batch ancien", "préflight refusé", "chromium vérifié", "", "", ""], "2 étapes à corriger", "error"],
    [["scellée localement", "test en cours", "", "", "", ""], "opération locale en cours", "action"],
    [["scellée localement", "workspaces vérifiés", "à vérifier", "isolation requise", "", ""], "2/6 vérifiées · 2 à préparer", "action"],
    [["scellée localement", "workspaces vérifiés", "canari isolé vérifié", "", "", ""], "3/6 étapes vérifiées", "ready"],
    [["Scellée localement", "", "", "", "", ""], "1/6 étapes vérifiées", "ready"],
    [["non scellé", "", "", "", "", ""], "6 étapes avancées", "neutral"],
  ];
  for (const [states, text, tone] of cases) {
    assert.deepEqual(brightfoldExecutionSummary(states), { text, tone }, states.join("|"));
  }
});
