import { test } from "node:test";
import assert from "node:assert/strict";
import { pdfExcerpt, pdfMetricBar, decisionReportHtml } from "../../../ui/src/readiness/print.js";
import { prepareFlowState } from "../../../ui/src/readiness/flow.js";
import { buildReadinessReport, readinessMarkdown } from "../../../ui/src/readiness/report.js";
import {
  evaluateRecommendationProof, recommendationEngineCandidates, recommendationCandidateResources, recommendationReportSnapshot,
  RECOMMENDATION_SCHEMA, RECOMMENDATION_PROTOCOL,
} from "../../../ui/src/profiles/engine.js";
import { nativeAnswer } from "../tools/benchmark-documents.mjs";
import { flightRecorderSources } from "../tools/report-sources.mjs";
import { flightRecorderSummary } from "../../../ui/src/performance/flight-rules.js";
import { quillmarkResultFromFields } from "../../../ui/src/assistant/quillmark-rules.js";

test("excerpts collapse white space and cut with an ellipsis", () => {
  const cases = [
    ["  a \n\t b  ", 360, "a b"],
    ["x".repeat(360), 360, "x".repeat(360)],
    ["x".repeat(361), 360, `${"x".repeat(359)}…`],
    [`${"y".repeat(338)} zz`, 340, `${"y".repeat(338)}…`],
    [null, 10, ""],
  ];
  for (const [input, max, expected] of cases) assert.equal(pdfExcerpt(input, max), expected);
  assert.equal(Array.from(pdfExcerpt("é".repeat(500), 340)).length, 340);
});

test("metric bars fill 4 to 100 % and show 'à confirmer' for 0", () => {
  const cases = [
    [0, 24, "à confirmer", 4], [null, 24, "à confirmer", 4], [12, 24, "12 Go", 50], [0.5, 24, "0.5 Go", 4], [48, 24, "48 Go", 100], [3, 0, "3 Go", 100],
  ];
  for (const [value, max, shown, percent] of cases) {
    const html = pdfMetricBar("VRAM", value, " Go", max, "c");
    assert.ok(html.includes(`<strong>${shown}</strong>`), `${value}: ${html}`);
    assert.ok(html.includes(`aria-label="VRAM ${percent}%"`) && html.includes(`width:${percent}%`), `${value}: ${html}`);
  }
});

const report = (inputs = {}) => buildReadinessReport({ generatedAt: "2026-03-01T10:00:00.000Z", flow: prepareFlowState({ scanned: true }), ...inputs });

test("the eleven sections in order with their defaults; the dossier after the card grid", () => {
  const html = decisionReportHtml(report(), { scan: { vram_gb: 0, ram_gb: 16 }, now: Date.UTC(2026, 2, 1) });
  const order = ["Rapport IA locale", "Décision immédiate", "Ce PC peut faire", "Ce rapport sépare", "Rapport partageable", "Synthèse terrain",
    "Profil technique", "Dossier upgrade IA locale", "Modèles à tester", "Décision Veltrano", "Généré localement le"];
  let at = -1;
  for (const marker of order) {
    const next = html.indexOf(marker);
    assert.ok(next > at, marker);
    at = next;
  }
  for (const text of ["Tester avant d&#039;acheter", "Arena locale non lancée.", "Benchmark court à lancer", "Pas d&#039;achat urgent", "Aucun guide prioritaire.",
    "Attendre tant qu&#039;aucune preuve locale tokens/s n&#039;a été produite.", "aria-label=\"VRAM 4%\""]) {
    assert.ok(html.includes(text), text);
  }
});

test("a no_buy simulation: no purchase proposed, no links, the do-not-buy rule", () => {
  const r = report({ buyingLinks: [{ title: "Boutique", url: "https://shop.example" }] });
  const html = decisionReportHtml(r, { simulation: { decision: { key: "no_buy", label: "Pas d'achat" } } });
  assert.ok(html.includes("Aucun achat proposé"));
  assert.ok(html.includes("Ne pas acheter pour ce scénario : aucun nouveau palier utile n&#039;est démontré."));
  assert.ok(!html.includes("shop.example"));
  assert.ok(html.includes("La simulation exige d&#039;abord de vérifier les inconnues physiques."));
});

test("hostile names and addresses stay text", () => {
  const hostile = '<img src=x onerror="alert(1)">';
  const r = report({
    machine: { name: hostile, gpu: hostile }, verdict: hostile,
    upgrades: [{ title: hostile, guide_url: "javascript:alert(1)" }], models: [{ title: hostile, command: "ollama run x", reason: hostile }],
    shareUrl: "javascript:alert(2)",
  });
  const html = decisionReportHtml(r, { impact: { primary: { name: hostile, guide_url: "javascript:alert(3)" } } });
  assert.ok(!html.includes("<img"));
  assert.ok(!/href=|src=/.test(html.replace(/&quot;|&lt;|&gt;/g, "")) || !html.includes("<a "));
  assert.ok(!html.includes("<a "));
  assert.ok(html.includes("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"));
});

test("a long optimised prompt shows 340 characters ending with an ellipsis", () => {
  const prompt = "mot ".repeat(200);
  const quillmark = quillmarkResultFromFields({ input: "résume", optimized: prompt, model: "qwen3:0.6b" }, 0);
  const html = decisionReportHtml(report({ quillmark }));
  const match = html.match(/<h3>Quillmark<\/h3><strong>[^<]*<\/strong><p>([^<]*)<\/p>/);
  assert.ok(match);
  assert.equal(Array.from(match[1]).length, 340);
  assert.ok(match[1].endsWith("…"));
});

test("upgrade figures: from the simulation summary when one exists, else from the upgrade impact", () => {
  const simulation = {
    decision: { key: "buy_after_checks", label: "Achat possible après vérification", rationale: "Le palier 12 Go débloque deux modèles." },
    compatibility: { status: "probable", confidence: "medium", unknown_count: 2, blocked_count: 0 },
    target: { gpu: "RTX 3060 12 Go", vram_gb: 12, ram_gb: 32 }, cost_eur: { min: 280, max: 330 },
    cost: { min: 280, max: 330, currency: "EUR", as_of: "2026-07-11" }, newly_reachable_models: ["Qwen3 14B", "Gemma 3 12B"],
  };
  const fromRun = decisionReportHtml(report({ upgrades: [{ title: "Ignoré" }], digitalTwin: simulation }), { scan: { vram_gb: 8, ram_gb: 16 }, simulation });
  for (const piece of ["<strong>Achat possible après vérification</strong><p>Le palier 12 Go débloque deux modèles.</p>",
    "Avant upgrade</span><p>8 Go VRAM</p><p>16 Go RAM</p>", "Après upgrade</span><p>12 Go VRAM</p><p>32 Go RAM</p>",
    "280-330 EUR · estimation interne 2026-07-11, non temps réel", "2 modèle(s) potentiellement débloqué(s)", "Qwen3 14B, Gemma 3 12B",
    "Acheter seulement après avoir levé toutes les inconnues et confirmé le besoin par benchmark.",
    "Budget indicatif non temps réel : 280-330 EUR · estimation 2026-07-11 · 2 inconnue(s) · 0 blocage(s).",
    "À éviter Vérifier les inconnues physiques avant achat."]) {
    assert.ok(fromRun.includes(piece), piece);
  }
  const impact = { primary: { name: "RTX 3090 24 Go", reason: "Palier 24 Go" }, current: { vram_gb: 12, ram_gb: 32 }, next: { vram_gb: 24, ram_gb: 32 },
    newly_reachable: [{ name: "Gemma 3", params: "27B" }], price: "700 €", avoid: "les cartes d'occasion sans facture", guide_url: "https://veltrano.example/guides/rtx-3090" };
  const fromImpact = decisionReportHtml(report({ upgrades: [{ title: "RTX 3090 24 Go" }] }), { impact });
  for (const piece of ["<h2>Dossier upgrade IA locale</h2><strong>RTX 3090 24 Go</strong><p>Palier 24 Go</p>", "Après upgrade</span><p>24 Go VRAM</p>",
    "Budget indicatif : 700 €.", "À éviter les cartes d&#039;occasion sans facture", "Guide Veltrano : https://veltrano.example/guides/rtx-3090",
    "Acheter si le modèle visé reste trop lent, manque de VRAM ou bloque après benchmark local."]) {
    assert.ok(fromImpact.includes(piece), piece);
  }
});

test("the recommendation card's resources come from the recommendation snapshot as the engine writes it", () => {
  const scan = { name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, storage_free_gb: 400,
    runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }, { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" }] };
  const ctx = { scan, models: [{ name: "Qwen3", params: "8B", ollama: "qwen3:8b", vram_q4: 5.5 }] };
  const perfect = JSON.stringify({ instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.",
    action: "Tester le modèle puis comparer les résultats.", usage: "Un assistant quotidien, modèle léger et benchmark." });
  // The run record as the engine stores it, its results from the engine's own proof and resource builders.
  const results = recommendationEngineCandidates("chat", ctx).map((c) => {
    const proof = evaluateRecommendationProof(perfect, "chat");
    return { ...nativeAnswer(), model: c.ref, machine_key: "mk", benchmark_protocol: RECOMMENDATION_PROTOCOL, recommendation_proof: proof, arena_objective: proof,
      resource_estimates: recommendationCandidateResources(c.entry, c.ref, scan) };
  });
  const run = { id: "recommendation-1", schema: RECOMMENDATION_SCHEMA, protocol: RECOMMENDATION_PROTOCOL, created_at_ms: 1, profile: "chat",
    profile_label: "Chat", candidate_refs: results.map((r) => r.model), machine: { name: "poste", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, machine_key: "mk" }, results };
  const snapshot = recommendationReportSnapshot(run, scan, ctx);
  const res = snapshot.winner.resources;
  assert.ok(res.vram_required_q4_gb > 0 && res.machine_ram_gb > 0, JSON.stringify(res));
  const html = decisionReportHtml(report({ recommendation: snapshot }), { scan, now: Date.UTC(2026, 2, 1) });
  const line = `Ressources estimées : ${res.vram_required_q4_gb} Go VRAM Q4 · ${res.machine_ram_gb} Go RAM disponibles · ${res.storage_label}.`;
  assert.ok(html.includes(line), html.slice(html.indexOf("Ressources estimées"), html.indexOf("Ressources estimées") + 200));
  // The readiness Markdown's candidate lines read the same members.
  const md = readinessMarkdown(report({ recommendation: snapshot }));
  assert.ok(md.includes(`${res.vram_required_q4_gb} Go VRAM Q4 estimés · ${res.storage_label}`), md);
});

test("a flight recorder comparison: its headline in the proof band and the Flight Recorder card, with the reference count", () => {
  const { summary, store, current, reference } = flightRecorderSources();
  const html = decisionReportHtml(report({ flightRecorder: summary }));
  assert.ok(html.includes("<li>Flight Recorder : Régression locale détectée · confiance high</li>"), html);
  const body = (html.match(/<h3>Flight Recorder<\/h3>.*?<\/section>/s) || [""])[0];
  assert.ok(body.includes("<strong>Régression locale détectée</strong>"), body);
  assert.ok(body.includes(`Comparable : oui · confiance high · ${summary.history_count} référence(s)`), body);
  assert.equal(summary.history_count, 1);
  assert.ok(body.includes(summary.comparison.possible_causes[0].replace(/'/g, "&#039;")), body);
  // A reference not compared yet: nothing concluded, the reference counted.
  const uncompared = decisionReportHtml(report({ flightRecorder: flightRecorderSummary({ store, current, reference, comparison: null }) }));
  assert.ok(uncompared.includes("<li>Flight Recorder : aucune référence locale</li>"));
  assert.ok(uncompared.includes("Comparable : non · confiance aucune · 1 référence(s)"));
});
