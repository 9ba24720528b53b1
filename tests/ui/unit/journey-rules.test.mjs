import { test } from "node:test";
import assert from "node:assert/strict";
import {
  primaryActionState, primaryStatusText, primaryCommandModel, benchmarkMatchesCurrentMachine, proofBenchmarkFingerprint,
  journeyProofBenchmark, essentialJourneyState, decisionView, decisionStatusLabel, stepClass, stepState, TEST_MODEL,
} from "../../../ui/src/journey/rules.js";
import { renderVerdict, verdictOrbClass } from "../../../ui/src/journey/verdict-box.js";

const scan = { machine_key: "mk-1" };
const ready = {
  scan, analysisError: "", runtimeUsable: true, testInstalled: true, testBenchmarked: true, runtimeKey: "ready",
  driverRemediationUrl: "", driverVerdictLabel: "", recommended: { ref: "llama3.1:8b", title: "Llama 3.1 8B", installed: true, benchmarked: true },
  arenaRun: true, arenaCandidates: 2, finalReport: true,
};

test("the primary action: first row that holds, twelve rows", () => {
  const cases = [
    [{ scan: null, analysisError: "boom" }, "scan-retry", "Relancer l'analyse", "scan interrompu", "scan", ""],
    [{ scan: null }, "scan", "Scanner ce PC", "15 secondes", "scan", ""],
    [{ runtimeUsable: false }, "install-ollama", "Installer Ollama puis tester", "moteur local", "prepare", ""],
    [{ testInstalled: false }, "install-test-model", "Installer le modèle de test", "qwen3:0.6b", "install-test", ""],
    [{ testBenchmarked: false, runtimeKey: "cuda-blocked" }, "benchmark-test-cpu", "Retester sans GPU", "qwen3:0.6b", "benchmark-test-cpu", ""],
    [{ testBenchmarked: false }, "benchmark-test", "Préparer le benchmark", "qwen3:0.6b", "benchmark-test", ""],
    [{ runtimeKey: "cpu-only", driverRemediationUrl: "https://www.nvidia.com/fr-fr/drivers/", driverVerdictLabel: "CPU observé malgré un GPU compatible" },
      "open-gpu-driver", "Vérifier le pilote GPU officiel", "CPU validé", "open-gpu-driver", ""],
    [{ runtimeKey: "cpu-only", driverRemediationUrl: "" }, "save", "Sauvegarder ce PC", "rapport", "save", ""],
    [{ recommended: { ref: "llama3.1:8b", title: "Llama 3.1 8B", installed: false } }, "install-recommended", "Installer le modèle recommandé", "llama3.1:8b", "install-recommended", "llama3.1:8b"],
    [{ recommended: { ref: "llama3.1:8b", title: "Llama 3.1 8B", installed: true, benchmarked: false } }, "benchmark-recommended", "Préparer la comparaison", "llama3.1:8b", "benchmark-recommended", "llama3.1:8b"],
    [{ recommended: { ref: "" } , arenaRun: false, arenaCandidates: 2 }, "arena", "Comparer les modèles", "Arena locale", "arena", ""],
    [{ arenaRun: false, arenaCandidates: 1 }, "save", "Sauvegarder ce PC", "rapport", "save", ""],
    [{ finalReport: false }, "report", "Générer le rapport final", "Lorekiln", "report", ""],
    [{}, "save", "Sauvegarder ce PC", "rapport", "save", ""],
  ];
  for (const [overrides, key, label, detail, command, model] of cases) {
    const a = primaryActionState({ ...ready, ...overrides });
    assert.deepEqual([a.key, a.label, a.detail, a.command, a.model], [key, label, detail, command, model], key);
  }
  assert.equal(primaryActionState({ ...ready, testInstalled: false }).status, "qwen3:0.6b vérifie que téléchargement, lancement et benchmark fonctionnent.");
  assert.equal(primaryActionState({ ...ready, runtimeKey: "cpu-only", driverRemediationUrl: "u", driverVerdictLabel: "CPU observé" }).status,
    "CPU observé. Ouvre uniquement la page officielle, puis relance le benchmark automatique.");
  assert.equal(primaryActionState({ ...ready, recommended: { ref: "x:1", title: "X 1", installed: false } }).status, "X 1 est le prochain modèle utile proposé par Veltrano.");
  assert.equal(primaryActionState({}).status, "Scan local : CPU, RAM, GPU, VRAM, stockage et Ollama.");
  assert.equal(TEST_MODEL, "qwen3:0.6b");
});

test("status text restated by the primary action and the command model", () => {
  assert.equal(primaryStatusText({ scan, compatibility: {} }), "Analyse prête : matériel et modèles détectés");
  assert.equal(primaryStatusText({ scan, compatibility: null }), "Scan terminé : recommandations à charger");
  assert.equal(primaryStatusText({ scan: null, analysisError: "x" }), "Analyse à relancer");
  assert.equal(primaryStatusText({ scan: null, analysisError: "" }), "Prêt à analyser ce PC");
  assert.equal(primaryCommandModel(" Mistral:7B ", "r"), "mistral:7b");
  assert.equal(primaryCommandModel("", "llama3.1:8b"), "llama3.1:8b");
  assert.equal(primaryCommandModel(undefined, ""), "qwen3:0.6b");
});

const protocol = (binding = {}) => ({ schema: "veltrano.benchmark_protocol.v2", captured_at: "2026-07-20T10:00:00.000Z", binding: { prompt_sha256: "a".repeat(64), runtime: "native", ollama_version: "0.9.0", ...binding } });
const bench = (fields = {}) => ({
  model: "Qwen3:0.6B", success: true, machine_key: "mk-1", created_at_ms: 1000, estimated_tokens_per_second: 88.5, elapsed_ms: 1200,
  runtime: "native", benchmark_protocol: "veltrano.benchmark_protocol.v2", benchmark_protocol_v2: protocol(), ...fields,
});

test("a benchmark belongs to this machine only with equal, non-empty keys", () => {
  const cases = [
    [bench(), scan, true], [bench({ machine_key: " mk-1 " }), scan, true],
    [bench({ machine_key: undefined, machine: { machine_key: "mk-1" } }), scan, true],
    [bench({ machine_key: "other" }), scan, false], [bench({ machine_key: "" }), scan, false],
    [bench(), { machine_key: "" }, false], [bench(), null, false],
  ];
  for (const [b, s, expected] of cases) assert.equal(benchmarkMatchesCurrentMachine(b, s), expected, JSON.stringify([b.machine_key, s]));
});

test("the proof fingerprint: eight fields, empty for another machine", () => {
  assert.equal(proofBenchmarkFingerprint(bench(), scan), `mk-1|qwen3:0.6b|1000|88.5|1200|${"a".repeat(64)}|native|0.9.0`);
  assert.equal(proofBenchmarkFingerprint(bench({ machine_key: "other" }), scan), "");
  assert.equal(proofBenchmarkFingerprint(bench({ created_at_ms: undefined, benchmark_protocol_v2: protocol({ runtime: "", ollama_version: null }) }), scan),
    `mk-1|qwen3:0.6b|2026-07-20T10:00:00.000Z|88.5|1200|${"a".repeat(64)}|native|`);
  // A newer run of the same model changes the fingerprint.
  assert.notEqual(proofBenchmarkFingerprint(bench({ created_at_ms: 2000 }), scan), proofBenchmarkFingerprint(bench(), scan));
});

test("the proof benchmark: this machine, protocol v2 and a proof card, in candidate order", () => {
  const card = (b) => (b.model === "nocard" ? null : { model: { ref: b.model, runtime: "native" }, measurement: { tokens_per_second: b.estimated_tokens_per_second } });
  const candidates = [
    bench({ success: false }),
    bench({ machine_key: "other" }),
    bench({ benchmark_protocol_v2: null }),
    bench({ model: "nocard" }),
    bench({ model: "llama3.1:8b" }),
    bench(),
  ];
  const proof = journeyProofBenchmark(candidates, scan, card);
  assert.equal(proof.benchmark.model, "llama3.1:8b");
  assert.equal(journeyProofBenchmark(candidates.slice(0, 4), scan, card), null);
  assert.equal(journeyProofBenchmark([bench()], scan, undefined), null);
});

test("the essential journey: first launch, analysis error, scan, measured and kept", () => {
  const first = essentialJourneyState({ scan: null, action: primaryActionState({}) });
  assert.deepEqual([first.analyze.state, stepState(first.analyze), first.analyze.button], ["À faire", "current", "Analyser ce PC"]);
  assert.deepEqual([first.test.state, stepState(first.test), first.test.button], ["En attente", "locked", "Analyse requise"]);
  assert.deepEqual([first.proof.state, stepState(first.proof), first.proof.button], ["En attente", "locked", "Mesure requise"]);
  assert.equal(first.decision, null);

  const failed = essentialJourneyState({ scan: null, analysisError: "Scan materiel interrompu: x", action: primaryActionState({ analysisError: "x" }) });
  assert.deepEqual([failed.analyze.state, failed.analyze.detail, failed.analyze.button], ["À relancer", "Scan materiel interrompu: x", "Relancer l'analyse"]);

  const action = primaryActionState({ ...ready, testBenchmarked: false });
  const scanned = essentialJourneyState({ scan, action, gpuLabel: "RTX 4090", memoryLabel: "24 Go", runtimeLabel: "Ollama Windows", recommendedRef: "" });
  assert.deepEqual([scanned.analyze.state, scanned.analyze.detail, scanned.analyze.button], ["Terminé", "RTX 4090 · 24 Go · Ollama Windows", "Relancer l'analyse"]);
  assert.deepEqual([scanned.test.state, stepClass(scanned.test), scanned.test.button, scanned.test.command], ["Prochaine action", "is-current", "Préparer le benchmark", "benchmark-test"]);
  assert.equal(scanned.test.detail, "qwen3:0.6b · Ouvre le préflight. Le benchmark ne démarre qu'après un second clic explicite.");

  const P = bench();
  const C = { model: { ref: "qwen3:0.6b", runtime: "Ollama native" }, measurement: { tokens_per_second: 88.5 }, decision: { headline: "Carte headline", status: "measured" } };
  const fingerprint = proofBenchmarkFingerprint(P, scan);
  const measured = essentialJourneyState({
    scan, action, proof: { benchmark: P, card: C }, proofFingerprint: fingerprint, recommendedRef: "llama3.1:8b",
    readinessProof: { copied: false, shared: false, benchmarkFingerprint: "" },
  });
  assert.deepEqual([measured.test.state, measured.test.detail, measured.test.button, measured.test.command, measured.test.model],
    ["Mesuré", "Qwen3:0.6B · 88.5 tok/s · Ollama native", "Tester le modèle suivant", "benchmark-recommended", "llama3.1:8b"]);
  assert.deepEqual([measured.proof.state, stepClass(measured.proof), measured.proof.button], ["Prête", "is-current", "Voir et partager la preuve"]);
  assert.equal(measured.proof.detail, "Carte headline · qwen3:0.6b · 88.5 tok/s · SHA-256 calculé");
  assert.equal(measured.decision.statusLabel, "mesuré");

  const same = essentialJourneyState({ scan, action, proof: { benchmark: P, card: C }, recommendedRef: "" , sameModel: (a, b) => a.toLowerCase() === b.toLowerCase() });
  assert.equal(same.test.button, "Retester ce modèle");

  const kept = essentialJourneyState({ scan, action, proof: { benchmark: P, card: C }, proofFingerprint: fingerprint, readinessProof: { copied: true, benchmarkFingerprint: fingerprint } });
  assert.deepEqual([kept.proof.state, stepClass(kept.proof)], ["Conservée", "is-complete"]);
  // A newer benchmark changes the fingerprint: the proof is ready again.
  const newer = essentialJourneyState({ scan, action, proof: { benchmark: bench({ created_at_ms: 5 }), card: C }, proofFingerprint: proofBenchmarkFingerprint(bench({ created_at_ms: 5 }), scan), readinessProof: { copied: true, benchmarkFingerprint: fingerprint } });
  assert.equal(newer.proof.state, "Prête");
  // The measured decision given explicitly wins over the card's.
  const explicit = essentialJourneyState({ scan, action, proof: { benchmark: P, card: C }, decision: { headline: "D", status: "watch" } });
  assert.equal(explicit.decision.headline, "D");
});

test("the measured decision block", () => {
  const labels = [["measurement_required", "mesure requise"], ["regression_confirmed", "baisse confirmée"], ["no_change", "configuration suffisante"],
    ["action_recommended", "action utile"], ["comparison_suspended", "comparaison suspendue"], ["odd_new_state", "odd new state"]];
  for (const [status, label] of labels) assert.equal(decisionStatusLabel(status), label, status);
  assert.deepEqual(decisionView({
    status: "regression_to_confirm", headline: "Baisse", fact: { statement: "F" }, action: { label: "A" },
    trend: { label: "Tendance", delta_percent: 12.5 }, limitations: ["l0", "l1"],
  }), { status: "regression_to_confirm", headline: "Baisse", statusLabel: "baisse à confirmer", fact: "F", trend: "Tendance · +12.5 %", action: "A", limit: "l1" });
  assert.equal(decisionView({ trend: { label: "T", delta_percent: -3, statement: "S" } }).trend, "T · -3 %");
  assert.equal(decisionView({ trend: { statement: "S" } }).limit, "S");
  assert.equal(decisionView({}).limit, "Une variation mesurée ne démontre jamais automatiquement sa cause.");
  assert.equal(decisionView(null), null);
});

test("the verdict box", () => {
  const classes = [[null, "neutral"], [80, "ok"], [55, "warn"], [54, "bad"]];
  for (const [score, cls] of classes) assert.equal(verdictOrbClass(score), cls);
  const base = {
    score: 72, scoreLabel: "Très solide", verdictText: "Verdict", record: {}, scan: { vram_gb: 11.6, ram_gb: 32 }, modelCount: 3, blockedCount: 1,
    runtime: { label: "À mesurer", detail: "d", tone: "neutral" }, encouragement: { title: "T", text: "X", blocker: "B" },
    action: { label: "Préparer le benchmark", status: "S" }, nextModel: { title: "Llama 3.1 8B", ref: "llama3.1:8b" }, runtimeLabel: "Ollama Windows",
  };
  const html = renderVerdict(base);
  assert.ok(html.includes('<div class="score-orb warn"><strong>72</strong><span>/100</span>'));
  assert.ok(html.includes("3 modèle(s) compatibles · 1 palier(s) proches"));
  assert.ok(html.includes("12 Go VRAM") && html.includes("32 Go RAM") && html.includes("Ollama Windows"));
  assert.ok(html.includes("Modèle suivant") && html.includes("Llama 3.1 8B · llama3.1:8b"));
  assert.ok(html.includes('class="runtime-readiness neutral"'));
  const without = renderVerdict({ ...base, score: null, nextModel: null, record: { vram_gb: null, ram_gb: "32" } });
  assert.ok(without.includes('<div class="score-orb neutral"><strong>--</strong>'));
  assert.ok(without.includes("VRAM inconnue") && without.includes("RAM inconnue"));
  assert.ok(without.includes("Blocage principal") && without.includes(">B<"));
  const hostile = renderVerdict({ ...base, verdictText: '<img src=x onerror="alert(1)">', nextModel: { title: "<b>", ref: "'\"" } });
  assert.ok(!hostile.includes("<img") && !hostile.includes("<b>"));
});
