import { test } from "node:test";
import assert from "node:assert/strict";
import { prepareFlowState, benchmarkSpeedFor } from "../../../ui/src/readiness/flow.js";
import {
  buildReadinessReport, readinessMarkdown, readinessSummaryText, readinessArenaLabel, arenaSummaryFrom, reportUpgrade,
} from "../../../ui/src/readiness/report.js";
import { arenaPreflightState, arenaResultOf, arenaRunRecord } from "../../../ui/src/arena/campaign.js";
import { nativeAnswer } from "../tools/benchmark-documents.mjs";
import {
  flightRecorderSources, imageReportSummaries, usagePackFor, installPreflightSummaryFor, runningBridgeSummary, privateWorkloadSummary,
  nativeSilentProbeAnswer, IMAGE_OBSERVED_AT_MS,
} from "../tools/report-sources.mjs";
import { flightRecorderSummary } from "../../../ui/src/performance/flight-rules.js";
import { quillmarkResultFromFields } from "../../../ui/src/assistant/quillmark-rules.js";
import { imageRuntimeProbeSummary, imageModelLibraryReportSnapshot } from "../../../ui/src/image/rules.js";

const AT = "2026-03-01T10:00:00.000Z";
const bench = (fields = {}) => ({
  model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 42.5, elapsed_ms: 1800, output_preview: "Bonjour", ...fields,
});
const readyFacts = (fields = {}) => ({
  scanned: true, ollamaReady: true, runtimeLabel: "Ollama 0.5", modelReady: true, benchmarkReady: true, testSpeed: 42.5, ...fields,
});
const report = (inputs = {}) => buildReadinessReport({ generatedAt: AT, ...inputs });
const headings = (markdown) => markdown.split("\n").filter((line) => line.startsWith("#"));

test("no scan and no history: twelve headings, no blank line, one next action", () => {
  const r = report({ flow: prepareFlowState({}) });
  assert.equal(r.ready, false);
  assert.equal(r.status, "scan requis");
  assert.equal(r.title, "Matériel détecté, Ollama à préparer");
  assert.deepEqual(r.next, ["Scanner la machine."]);
  assert.equal(r.benchmark_status, "missing");
  const md = readinessMarkdown(r, { doctorLines: ["Hardware Doctor: scan requis."] });
  assert.equal(headings(md).length, 12);
  assert.ok(!md.split("\n").some((line) => line.trim() === ""));
  for (const line of ["- Aucun benchmark lancé.", "- Arena locale: non lancée.", "- Hardware Doctor: scan requis.", "## Prochaines actions\n- Scanner la machine."]) {
    assert.ok(md.includes(line), line);
  }
  assert.equal(readinessSummaryText(r).split("\n").length, 21);
  const unknownVram = report({ flow: prepareFlowState({}), machine: { gpu: "GPU non déterminé", vram: "VRAM non déterminée", ram: "24 Go" } });
  assert.equal(readinessSummaryText(unknownVram).split("\n")[1], "Machine: GPU non déterminé / VRAM non déterminée / 24 Go RAM");
});

test("a history-only benchmark before a scan: scan first, then a question and the optional prompt", () => {
  const flow = prepareFlowState({ benchmarkReady: true, testSpeed: 40 });
  const r = report({ flow, benchmark: bench(), benchmarkModelInstalled: false });
  assert.deepEqual(r.next, ["Scanner la machine.", "Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark."]);
  assert.equal(r.benchmark_status, "historical_model_absent");
  const md = readinessMarkdown(r);
  assert.match(md, /\n- Benchmark historique, modèle absent du scan actuel: qwen3:0\.6b - 42\.5 tok\/s - 1800 ms - /);
  assert.ok(md.includes("\n- Réponse: Bonjour\n"));
});

test("status, title and next actions follow the runtime readiness", () => {
  const cases = [
    {
      name: "ready", readiness: { key: "ready", label: "GPU", detail: "ok" }, remediation: false,
      status: "prêt", title: "Machine prête pour l'IA locale",
      next: ["Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark.", "Sauvegarder dans Lorekiln, exporter Obsidian ou comparer d'autres modèles dans l'Arena."],
    },
    {
      name: "cpu-only with remediation", readiness: { key: "cpu-only" }, remediation: true,
      status: "CPU prêt · pilote GPU à vérifier", title: "IA locale validée en CPU · pilote GPU à vérifier",
      next: ["Ouvrir la page officielle du pilote, vérifier la version, puis relancer le benchmark automatique.", "Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark."],
    },
    {
      name: "cpu-only without remediation", readiness: { key: "cpu-only" }, remediation: false, backend: "CUDA", tier: "stable",
      status: "CPU prêt · accélération GPU non validée", title: "IA locale validée en CPU · backend GPU à mesurer",
      next: ["Consulter Runtime & Driver Intelligence : CUDA reste stable, sans défaut pilote affirmé.", "Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark."],
    },
    {
      name: "cpu-only, no assessment", readiness: { key: "cpu-only" }, remediation: false,
      status: "CPU prêt · accélération GPU non validée", title: "IA locale validée en CPU · backend GPU à mesurer",
      next: ["Consulter Runtime & Driver Intelligence : backend GPU reste à mesurer, sans défaut pilote affirmé.", "Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark."],
    },
    {
      name: "cuda-blocked", readiness: { key: "cuda-blocked" }, remediation: false,
      status: "rapport prêt", title: "Modèle prêt, accélération GPU bloquée",
      next: ["Poser une première question au modèle local.", "Optionnel : améliorer un prompt avec Quillmark."],
    },
  ];
  for (const c of cases) {
    const r = report({
      flow: prepareFlowState(readyFacts()), runtimeReadiness: c.readiness, driverRemediation: c.remediation,
      driverBackendLabel: c.backend, driverTier: c.tier, benchmark: bench(), benchmarkModelInstalled: true,
    });
    assert.equal(r.status, c.status, c.name);
    assert.equal(r.title, c.title, c.name);
    assert.deepEqual(r.next, c.next, c.name);
  }
});

test("titles by score level before the runtime is ready", () => {
  const cases = [
    [{ scanned: true }, 85, "Matériel très solide, Ollama à préparer"],
    [{ scanned: true, ollamaReady: true }, 50, "Matériel compatible, modèle test à installer"],
    [{ scanned: true, ollamaReady: true, modelReady: true }, 49, "Matériel détecté, benchmark à lancer"],
    [{ scanned: true, ollamaReady: true, modelReady: true }, null, "Matériel détecté, benchmark à lancer"],
    [readyFacts(), 60, "Benchmark obtenu, runtime à confirmer"],
  ];
  for (const [facts, score, title] of cases) assert.equal(report({ flow: prepareFlowState(facts), score }).title, title, title);
});

test("the second model: install then benchmark actions only with a ready runtime", () => {
  const rec = (installed, benchmarked) => ({ ref: "qwen3:8b", title: "Qwen3 8B", installed, benchmarked, info: { strength: "polyvalent", fit: "chat", limit: "" } });
  const ready = { key: "ready" };
  const notInstalled = report({ flow: prepareFlowState(readyFacts({ recommended: rec(false, false) })), runtimeReadiness: ready });
  assert.ok(notInstalled.next.includes("Installer le deuxième modèle recommandé : qwen3:8b."));
  assert.deepEqual(notInstalled.recommended_model, { title: "Qwen3 8B", ref: "qwen3:8b", installed: false, benchmarked: false, strength: "polyvalent", fit: "chat", limit: "" });
  const installed = report({ flow: prepareFlowState(readyFacts({ recommended: rec(true, false) })), runtimeReadiness: ready });
  assert.ok(installed.next.includes("Benchmarker le deuxième modèle recommandé : qwen3:8b."));
  const unready = report({ flow: prepareFlowState(readyFacts({ recommended: rec(false, false) })), runtimeReadiness: { key: "cpu-only" } });
  assert.ok(!unready.next.some((line) => line.includes("deuxième modèle")));
  assert.match(readinessMarkdown(notInstalled), /\n- Deuxième modèle recommandé: qwen3:8b \(à installer\)\n/);
});

test("the Arena line only when the chat answered and two candidates are installed", () => {
  const flow = prepareFlowState(readyFacts({ chatReady: true }));
  assert.ok(report({ flow, arenaCandidates: 2 }).next.includes("Lancer Arena locale pour comparer les modèles installés."));
  assert.ok(!report({ flow, arenaCandidates: 1 }).next.includes("Lancer Arena locale pour comparer les modèles installés."));
});

test("a suppressed purchase empties the buying links and keeps the upgrades", () => {
  const upgrades = [{ name: "RTX 3060 12 Go", price_range_eur: "280-330" }, "Plus de RAM", { title: "SSD" }, { title: "Quatrième" }];
  const links = [{ title: "Guide", url: "https://veltrano.example/g" }];
  const suppressed = report({ flow: prepareFlowState({}), upgrades, buyingLinks: links, purchasesSuppressed: true });
  assert.deepEqual(suppressed.buying_links, []);
  assert.equal(suppressed.purchases_suppressed_by_digital_twin, true);
  assert.deepEqual(suppressed.upgrades.map((u) => u.title), ["RTX 3060 12 Go", "Plus de RAM", "SSD"]);
  assert.deepEqual(report({ flow: prepareFlowState({}), upgrades, buyingLinks: links }).buying_links, links);
  assert.deepEqual(reportUpgrade({ label: "L", warning: "w", guide_url: "/g", url: "/u", price_range_eur: "1-2" }),
    { title: "L", reason: "1-2", price: "1-2", avoid: "w", url: "/g" });
  assert.deepEqual(reportUpgrade("Texte"), { title: "Texte", reason: "" });
  const md = readinessMarkdown(suppressed);
  assert.ok(md.includes("## Upgrade utile\n- RTX 3060 12 Go: 280-330\n- Plus de RAM\n- SSD\n## Partage"));
});

test("an Arena run from before the objective protocol", () => {
  const run = { results: [{ model: "qwen3:0.6b", success: true }, { model: "gemma3:4b", success: false }] };
  const winners = { compromise: { model: "qwen3:0.6b", arena_score: 61 }, fastest: { model: "qwen3:0.6b", estimated_tokens_per_second: 90 } };
  const arena = arenaSummaryFrom(run, winners);
  assert.equal(arena.protocol, "legacy_estimate");
  assert.equal(arena.objective, false);
  assert.equal(arena.preflight, null);
  assert.equal(arena.compromise_score, 61);
  assert.equal(arena.recommended, "");
  assert.equal(arena.fastest_tps, 90);
  assert.deepEqual([arena.successful_count, arena.failed_count], [1, 1]);
  assert.deepEqual(arena.proof_results.map((p) => [p.model, p.score, p.checks, p.timeout_seconds]), [["qwen3:0.6b", null, null, 0], ["gemma3:4b", null, null, 0]]);
  const r = report({ flow: prepareFlowState(readyFacts()), arena });
  const md = readinessMarkdown(r);
  assert.ok(md.includes("- Arena locale: ancien protocole estimatif, compromis qwen3:0.6b (61/100), plus rapide qwen3:0.6b, assistant n/a,"));
  assert.ok(md.includes("- Preuve Arena qwen3:0.6b: ancien protocole\n- Preuve Arena gemma3:4b: ancien protocole\n"));
  assert.equal(readinessArenaLabel(r), "protocole estimatif · rapide qwen3:0.6b · compromis qwen3:0.6b (61/100)");
  assert.equal(readinessArenaLabel(report({ flow: prepareFlowState({}) })), "Arena locale non lancée");
});

test("an objective Arena run carries its checks and scores, read from the results the Arena campaign writes", () => {
  // The run as the Arena stores it: its preflight over two installed models
  // and one result per model from the campaign's own result builder.
  const installed = (ref, size) => ({ model_name: ref.split(":")[0], model_tag: ref.split(":")[1], size_gb: size, runtime: "ollama" });
  const scan = {
    name: "poste", machine_key: "mk", gpu_name: "RTX", vram_gb: 12, ram_gb: 32, runtimes: { ollama: { installed: true, version: "0.9" } },
    installed_models: [installed("qwen3:0.6b", 0.5), installed("qwen3:8b", 5.2)],
  };
  const preflight = arenaPreflightState({ scan, models: [] });
  const [starter, eight] = preflight.candidates;
  const perfect = JSON.stringify({ instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." });
  const results = [
    arenaResultOf({ ...nativeAnswer(), model: eight.model, output_preview: perfect }, eight),
    arenaResultOf({ ...nativeAnswer(), model: starter.model, output_preview: "Bonjour" }, starter),
  ];
  const run = arenaRunRecord({ now: Date.parse(AT), preflight, scan, results });
  const arena = arenaSummaryFrom(run, { compromise: { model: eight.model, arena_profile_scores: { compromise: 80 } } });
  assert.equal(arena.objective, true);
  assert.equal(arena.preflight.budget_minutes, preflight.budget_minutes);
  const [best, weak] = results.map((r) => r.arena_objective);
  assert.deepEqual(arena.proof_results[0], {
    model: eight.model, score: best.score, checks: `${best.passed_count}/${best.total_count}`, runtime: eight.runtime,
    runtime_label: eight.runtime_label, installed_size_gb: eight.installed_size_gb, timeout_seconds: eight.timeout_seconds,
  });
  // Every member is filled from what the campaign wrote, none left at its default.
  assert.ok(best.total_count > 0 && eight.runtime && eight.runtime_label && eight.installed_size_gb > 0 && eight.timeout_seconds > 0, JSON.stringify(eight));
  assert.equal(arena.proof_results[1].checks, `${weak.passed_count}/${weak.total_count}`);
  const md = readinessMarkdown(report({ flow: prepareFlowState(readyFacts()), arena }));
  assert.ok(md.includes(`- Arena locale: protocole objectif v1, compromis ${eight.model} (80/100)`));
  assert.ok(md.includes(`- Preuve Arena ${eight.model}: ${best.passed_count}/${best.total_count}, ${best.score}/100`), md);
});

test("the summary has its 22nd line only with a share URL; multi-line values bring no blank line", () => {
  const r = report({ flow: prepareFlowState(readyFacts()), shareUrl: "https://veltrano.example/r/abc", benchmark: bench({ output_preview: "ligne 1\n\nligne 2" }), benchmarkModelInstalled: true });
  const lines = readinessSummaryText(r).split("\n");
  assert.equal(lines.length, 22);
  assert.equal(lines[21], "Rapport partagé: https://veltrano.example/r/abc");
  assert.equal(lines[6], "Preuve locale: qwen3:0.6b à 42.5 tok/s (1800 ms)");
  const md = readinessMarkdown(r);
  assert.ok(!md.split("\n").some((line) => line.trim() === ""));
  assert.equal(headings(md).length, 12);
});

test("the speed of a model: the current success first, else the newest successful history entry", () => {
  const history = [bench({ model: "qwen3:8b", estimated_tokens_per_second: 11 }), bench({ estimated_tokens_per_second: 30 }), bench({ estimated_tokens_per_second: 20 })];
  assert.equal(benchmarkSpeedFor("qwen3:0.6b", bench({ estimated_tokens_per_second: 50 }), history), 50);
  assert.equal(benchmarkSpeedFor("qwen3:0.6b", bench({ success: false, estimated_tokens_per_second: 50 }), history), 30);
  assert.equal(benchmarkSpeedFor("qwen3:0.6b", bench({ model: "qwen3:8b" }), history), 30);
  assert.equal(benchmarkSpeedFor("llama3:8b", null, history), null);
});

const lineOf = (markdown, prefix) => markdown.split("\n").find((line) => line.startsWith(prefix));
const sectionOf = (markdown, heading) => {
  const lines = markdown.split("\n");
  const start = lines.indexOf(heading);
  const end = lines.findIndex((line, i) => i > start && line.startsWith("## "));
  return lines.slice(start + 1, end);
};

test("a flight recorder comparison: its headline, metrics and cause in the Markdown and the summary; a reference alone says nothing compared", () => {
  const { summary, store, current, reference } = flightRecorderSources();
  const r = report({ flow: prepareFlowState(readyFacts()), flightRecorder: summary });
  const md = readinessMarkdown(r);
  assert.equal(lineOf(md, "- Flight Recorder:"), "- Flight Recorder: Régression locale détectée · comparable oui · confiance high");
  assert.equal(lineOf(md, "- Flight Recorder Génération:"), "- Flight Recorder Génération: 117.1 -> 88.2 tok/s (regression)");
  assert.equal(md.split("\n").filter((line) => line.startsWith("- Flight Recorder ")).length, summary.comparison.metrics.length);
  assert.equal(lineOf(md, "- Cause possible Flight Recorder:"), `- Cause possible Flight Recorder: ${summary.comparison.possible_causes[0]}`);
  assert.equal(readinessSummaryText(r).split("\n")[14], "Flight Recorder: Régression locale détectée (confiance high)");
  // A reference saved but not compared yet: the summary exists without a comparison.
  const uncompared = report({ flow: prepareFlowState(readyFacts()), flightRecorder: flightRecorderSummary({ store, current, reference, comparison: null }) });
  assert.equal(lineOf(readinessMarkdown(uncompared), "- Flight Recorder:"), "- Flight Recorder: aucune référence locale.");
  assert.equal(readinessSummaryText(uncompared).split("\n")[14], "Flight Recorder: aucune référence");
});

test("the IA Image section after a diagnosis, a probe, a render and the library's inventory, a refused download and an export", () => {
  const image = imageReportSummaries();
  const r = report({
    flow: prepareFlowState(readyFacts()), imageReadiness: image.readiness, imageRuntimeProbe: image.probe,
    imageBenchmark: image.benchmark, imageModelLibrary: image.library,
  });
  assert.deepEqual(sectionOf(readinessMarkdown(r), "## IA Image"), [
    "- Verdict: Prête pour commencer en IA Image (prête pour commencer).",
    "- Parcours conseillé: Installation manuelle Linux CUDA · support official manual.",
    "- Preuve: estimation matérielle · rendu mesuré non.",
    "- Actions dans l'app: installation indisponible · benchmark image indisponible.",
    "- GPU: NVIDIA GeForce RTX 4070 : parcours CUDA reconnu pour ComfyUI. (ok).",
    "- Mémoire graphique: 12 Go de VRAM : bonne marge estimée pour commencer et élargir les workflows. (ok).",
    "- Stockage: 330 Go libres : marge raisonnable pour l'application et un premier modèle. (ok).",
    "- Accélération: Pilote NVIDIA/CUDA signalé ; le premier rendu doit encore confirmer l'exécution. (ok).",
    ...image.readiness.limits.map((limit) => `- Limite IA Image: ${limit}`),
    "- Runtime ComfyUI: observé en lecture seule · version 0.3.40 · port local 8188.",
    "- Frontière runtime: workflow lu non · modèles lus non · image générée non · performance mesurée non.",
    "- Benchmark image: Rendu standard mesuré · SDXL/sd_xl_base_1.0.safetensors · 8,40 s · qualité non notée.",
    "- Frontière benchmark: image lue non · autre historique lu non · cloud non · modèle téléchargé non.",
    "- Bibliothèque modèles: ready · 4 fichiers bornés · noms personnalisés exclus du rapport.",
    "- Dernière installation image: sd15_starter · failed · taille vérifiée non · SHA-256 vérifié non.",
    "- Workflow ComfyUI: starter_sd15_512 exporté · nœuds Core oui · exécuté non.",
  ]);
  assert.equal(readinessSummaryText(r).split("\n")[4], "IA Image: SDXL/sd_xl_base_1.0.safetensors · 8,40 s mesuré");
  const diagnosedOnly = report({ flow: prepareFlowState(readyFacts()), imageReadiness: image.readiness });
  assert.equal(readinessSummaryText(diagnosedOnly).split("\n")[4], "IA Image: Prête pour commencer en IA Image · Installation manuelle Linux CUDA · rendu non mesuré");
});

test("the IA Image section before any probe answer, inventory or export, and with ComfyUI silent on its port", () => {
  const silent = imageRuntimeProbeSummary(nativeSilentProbeAnswer());
  const r = report({ flow: prepareFlowState(readyFacts()), imageRuntimeProbe: silent, imageModelLibrary: imageModelLibraryReportSnapshot({}) });
  assert.deepEqual(sectionOf(readinessMarkdown(r), "## IA Image"), [
    "- Diagnostic: non lancé.",
    "- Runtime ComfyUI: non détecté sur le port local 8190 · installation non conclue.",
    "- Frontière runtime: workflow lu non · modèles lus non · image générée non · performance mesurée non.",
    "- Benchmark image: aucun rendu standard mesuré.",
    "- Bibliothèque modèles: inventaire non lancé.",
    "- Installation de modèle image: aucune action enregistrée.",
    "- Workflow ComfyUI: aucun pack exporté.",
  ]);
  assert.equal(readinessSummaryText(r).split("\n")[4], "IA Image: diagnostic non lancé");
});

test("the usage profile carries the pack's profile, model, test and advice", () => {
  const pack = usagePackFor("code");
  const r = report({ flow: prepareFlowState(readyFacts()), usagePack: pack });
  assert.deepEqual(r.usage_profile, {
    key: "code", label: "Code", detail: "Code, debug court et scripts utiles.", recommended_model: pack.model, arena_profile: "code",
    benchmark_test: "Code", context: "Contexte 4k-8k, snippets et debug court.", quantization: "Q4 recommandé, Q5 seulement si le modèle reste fluide.",
  });
  assert.ok(pack.model);
  assert.equal(lineOf(readinessMarkdown(r), "- Profil d'usage:"), `- Profil d'usage: Code - ${pack.model}`);
  assert.equal(report({ flow: prepareFlowState({}) }).usage_profile, null);
});

test("the preflight's free space, the running bridge's expiry and the private test digests", async () => {
  const preflight = installPreflightSummaryFor();
  const bridge = runningBridgeSummary();
  const { summary: privateWorkload, results } = await privateWorkloadSummary();
  const r = report({ flow: prepareFlowState(readyFacts()), installPreflight: preflight, bridge, privateWorkload });
  const md = readinessMarkdown(r);
  assert.equal(lineOf(md, "- Préflight installation:"), "- Préflight installation: qwen3:8b · ready · 330.4 Go libres · aucun chemin personnel exporté");
  assert.equal(lineOf(md, "- Passerelle locale:"), "- Passerelle locale: active en lecture seule jusqu'à 2026-07-20T10:15:00.000Z");
  assert.deepEqual(md.split("\n").filter((line) => line.startsWith("- Preuve privée")), results.map((result) =>
    `- Preuve privée ${result.model}: ${result.score}/100 · ${result.passed_count}/${result.total_count} checks · sortie SHA-256 ${result.output_digest}`));
  assert.match(results[0].output_digest, /^[0-9a-f]{64}$/);
  const unknown = report({ flow: prepareFlowState(readyFacts()), installPreflight: installPreflightSummaryFor({ spaceKnown: false }) });
  assert.equal(lineOf(readinessMarkdown(unknown), "- Préflight installation:"), "- Préflight installation: qwen3:8b · warning · espace inconnu · aucun chemin personnel exporté");
});

test("the report's prompt scores are those of the Quillmark result: before and after its rewrite", () => {
  const result = quillmarkResultFromFields({ input: "fais mieux", optimized: "Rôle : assistant local.\nTâche : résumer le rapport en trois points.\nFormat : liste.", model: "qwen3:0.6b" }, 0);
  const r = report({ flow: prepareFlowState({ scanned: true }), quillmark: result });
  assert.equal(typeof result.before.score, "number");
  assert.deepEqual(
    [r.quillmark.before_score, r.quillmark.after_score, r.quillmark.model, r.quillmark.score_method],
    [result.before.score, result.after.score, "qwen3:0.6b", "heuristique_locale_v1"],
  );
  assert.ok(readinessMarkdown(r).includes(`- Quillmark, grille heuristique locale: ${result.before.score}/100 -> ${result.after.score}/100 (qwen3:0.6b)`));
  assert.ok(readinessSummaryText(r).includes(`Prompt: Quillmark, grille heuristique ${result.before.score}/100 -> ${result.after.score}/100`));
});
