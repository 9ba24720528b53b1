// How benchmark results are worded, and the preflight of the benchmark panel.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  benchmarkModelDisplayLabel, benchmarkTimedOut, benchmarkOutcomeLabel, friendlyBenchmarkError, benchmarkMeasurementLabel,
  benchmarkSpeedLabel, benchmarkExecutionLabel, benchmarkMetricDetails, benchmarkRuntimeSizeLabel, benchmarkPlacementVerdict,
  benchmarkQualityVerdict, benchmarkConsoleLines, benchmarkResultCard, rejectionTimedOut, autopilotTuningLabel,
} from "../../../ui/src/benchmark/wording.js";
import { benchmarkPreflightSnapshot, benchmarkPreflightHtml, benchmarkModelOptions, isKnownTestProfile, TEST_PROFILES } from "../../../ui/src/benchmark/preflight.js";

const GIB = 1024 ** 3;
const catalogue = { models: [{ name: "Gemma 3", params: "27B", ollama: "gemma3:27b", vram_q4: 25 }, { name: "Qwen3", params: "14B", ollama: "qwen3:14b", vram_q4: 9.5 }] };
const scan = (over = {}) => ({
  machine_key: "mk", os_name: "Debian GNU/Linux", ram_gb: 32, vram_gb: 16, unified_memory: false,
  runtimes: { ollama: { installed: true, version: "0.9.3" } },
  installed_models: [{ model_name: "qwen3", model_tag: "0.6b", size_gb: 0.5, runtime: "ollama" }, { model_name: "gemma3", model_tag: "27b", size_gb: 25, runtime: "ollama" }],
  ...over,
});
const ctx = (over = {}) => ({ ...catalogue, scan: scan(), installingModels: {}, optimisticInstalledModels: [], ...over });

test("display label: normalised reference, named Hermes models with their aliases, catalogue title", () => {
  const cases = [
    ["", "modèle local"],
    ["  Qwen3:0.6B ", "qwen3:0.6b"],
    ["hermes3:8b", "Hermes 3 8B · hermes3:8b"],
    ["hermes3", "Hermes 3 8B · hermes3"],
    ["community/nous-hermes2theta-llama3-8b:q4", "Hermes 3 8B · community/nous-hermes2theta-llama3-8b:q4"],
    ["nous-hermes2-mixtral:8x7b", "Nous Hermes 2 Mixtral 8x7B · nous-hermes2-mixtral:8x7b"],
    ["gemma3:27b", "Gemma 3 27B · gemma3:27b"],
  ];
  for (const [ref, label] of cases) assert.equal(benchmarkModelDisplayLabel(ref, ctx()), label, ref);
});

test("time-out, CUDA and outcome labels", () => {
  const cases = [
    [{ success: true }, false, "Test réussi"],
    [{ success: false, timed_out: true }, true, "Test incomplet · délai dépassé"],
    [{ success: false, error: "OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse." }, true, "Test incomplet · délai dépassé"],
    [{ success: false, output_preview: "Request TIMED OUT" }, true, "Test incomplet · délai dépassé"],
    [{ success: false, error: "llama-server process has terminated: exit status 2" }, false, "Test bloqué · GPU/CUDA"],
    [{ success: false, error: "", output_preview: "CUDA error: no kernel image" }, false, "Test bloqué · GPU/CUDA"],
    [{ success: false, error: "model requires more system memory" }, false, "Test terminé avec erreur"],
  ];
  for (const [result, timedOut, outcome] of cases) {
    assert.equal(benchmarkTimedOut(result), timedOut, JSON.stringify(result));
    assert.equal(benchmarkOutcomeLabel(result), outcome, JSON.stringify(result));
  }
  const rejections = [["Délai dépassé", true], ["stopped", true], ["OLLAMA_SHOW_UNAVAILABLE : verifiez Ollama", false], ["delai", true]];
  for (const [text, expected] of rejections) assert.equal(rejectionTimedOut(text), expected, text);
});

test("friendly benchmark errors: runtime wording, or the time-out sentence with the heavy-model form", () => {
  assert.equal(friendlyBenchmarkError({ success: false, error: "no such file or directory" }, ctx()), "Ollama n'est pas détecté. Installe Ollama, relance l'app, puis réessaie.");
  assert.equal(friendlyBenchmarkError({ success: false }, ctx()), "Sortie vide");
  assert.equal(friendlyBenchmarkError({ success: false, error: "", output_preview: "boom" }, ctx()), "boom");
  assert.equal(friendlyBenchmarkError({ model: "qwen3:0.6b", success: false, timed_out: true, elapsed_ms: 200 }, ctx()),
    "qwen3:0.6b : délai de test atteint après 1 s avant une réponse complète. Ce résultat est incomplet, pas une preuve que le modèle est incompatible. Relance le test ou essaie un modèle plus léger.");
  assert.equal(friendlyBenchmarkError({ model: "gemma3:27b", success: false, timed_out: true, elapsed_ms: 120400 }, ctx()),
    "Gemma 3 27B · gemma3:27b : délai de test atteint après 120 s. Le modèle pèse environ 25 Go pour 16 Go de mémoire GPU disponible et utilise l'offload RAM. Le test est incomplet, pas une preuve d'incompatibilité. Relance « Bench long » ou teste Hermes 3 8B.");
});

test("method, speed, execution, details and runtime sizes", () => {
  const sources = [["ollama_api", "Mesuré par Ollama API", "Débit mesuré"], ["ollama_api_estimate", "API Ollama · débit partiellement estimé", "Débit estimé"],
    ["ollama_cli_estimate", "Estimation de secours via Ollama CLI", "Débit estimé"], [undefined, "Ancienne mesure locale · méthode non enregistrée", "Débit estimé"]];
  for (const [source, method, speed] of sources) {
    assert.equal(benchmarkMeasurementLabel({ measurement_source: source }), method);
    assert.equal(benchmarkSpeedLabel({ measurement_source: source }), speed);
  }
  assert.deepEqual([benchmarkExecutionLabel({ execution_mode: "cpu" }), benchmarkExecutionLabel({})], ["CPU seulement", "Automatique GPU/CPU"]);
  assert.equal(benchmarkMetricDetails({ load_duration_ms: 240, prompt_tokens_per_second: 266.7, eval_duration_ms: 820 }), "chargement 240 ms · préremplissage 266.7 tok/s · génération 820 ms");
  assert.equal(benchmarkMetricDetails({ load_duration_ms: 0, eval_duration_ms: 5 }), "génération 5 ms");
  assert.deepEqual([benchmarkRuntimeSizeLabel(4.05 * GIB), benchmarkRuntimeSizeLabel(2 * GIB), benchmarkRuntimeSizeLabel(0), benchmarkRuntimeSizeLabel(-1), benchmarkRuntimeSizeLabel(NaN)],
    ["4.1 Go", "2 Go", "", "", ""]);
});

test("placement verdict only from the runtime's own allocation report", () => {
  const ps = (processor, offload, extra = {}) => ({ runtime_evidence_source: "ollama_api_ps", runtime_processor: processor, runtime_gpu_offload_percent: offload, ...extra });
  const cases = [
    [ps("gpu", 0), "Placement mesuré : GPU · 100 % du modèle sur le GPU."],
    [ps("GPU", 99.96, { runtime_vram_bytes: 5 * GIB, runtime_model_size_bytes: 5 * GIB }), "Placement mesuré : GPU · 100 % du modèle sur le GPU · 5 Go / 5 Go placés en VRAM."],
    [ps("hybrid", 61.25), "Placement mesuré : hybride GPU + RAM · 61.3 % du modèle sur le GPU."],
    [ps("cpu", 0), "Placement mesuré : CPU/RAM · 0 % du modèle sur le GPU."],
    [ps("hybrid", 140), "Placement mesuré : hybride GPU + RAM · 100 % du modèle sur le GPU."],
    [{ ...ps("gpu", 100), runtime_evidence_source: "scan" }, ""],
    [ps("unknown", 50), ""],
  ];
  for (const [result, text] of cases) assert.equal(benchmarkPlacementVerdict(result), text, JSON.stringify(result));
});

test("quality verdict, first match", () => {
  const long = "x".repeat(120);
  const ok = (over) => ({ success: true, estimated_tokens_per_second: 50, elapsed_ms: 2000, output_preview: long, ...over });
  const cases = [
    [{ success: false, timed_out: true }, "Qualité non évaluée : le test s'est arrêté avant une réponse complète."],
    [{ success: false, error: "CUDA error" }, "Échec benchmark : problème CUDA/Ollama probable, ne juge pas le modèle tant que le runtime n'est pas stabilisé."],
    [{ success: false, error: "boom" }, "Qualité courte : échec ou réponse incomplète, ne pas retenir ce modèle sans retest."],
    [ok({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 60, estimated_tokens_per_second: 7 }), "Verdict d'usage : exécutable avec offload RAM, mais trop lent pour être recommandé comme modèle quotidien sur cette machine."],
    [ok({ runtime_processor: "cpu", estimated_tokens_per_second: 7.9 }), "Verdict d'usage : exécution CPU confirmée, mais débit trop faible pour un usage quotidien confortable."],
    [ok({}), "Qualité courte : très bon candidat, réponse exploitable et vitesse confortable."],
    [ok({ elapsed_ms: 6001 }), "Qualité courte : correct pour valider la machine, à comparer avec un modèle plus qualitatif."],
    [ok({ estimated_tokens_per_second: 11, output_preview: "x".repeat(30) }), "Qualité courte : utilisable pour test léger, mais probablement limité au quotidien."],
    [ok({ output_preview: "   court   " }), "Qualité courte : preuve technique obtenue, qualité à confirmer avec un prompt plus long."],
  ];
  for (const [result, verdict] of cases) assert.equal(benchmarkQualityVerdict(result, ctx()), verdict, verdict);
});

test("console lines and the result card of a success and of a CUDA failure", () => {
  const success = {
    model: "qwen3:0.6b", success: true, elapsed_ms: 1380, estimated_tokens_per_second: 117.1, measurement_source: "ollama_api", execution_mode: "auto",
    load_duration_ms: 240, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100, output_preview: "Réponse.",
  };
  assert.deepEqual(benchmarkConsoleLines(success, ctx()), [
    { text: "Test réussi : qwen3:0.6b", kind: "ok" },
    { text: "Temps: 1380 ms · Débit mesuré: 117.1 tok/s · Mesuré par Ollama API · Mode: automatique", kind: "bench" },
    { text: "chargement 240 ms", kind: "bench" },
    { text: "Placement mesuré : GPU · 100 % du modèle sur le GPU.", kind: "bench" },
    { text: "Réponse.", kind: "réponse" },
  ]);
  const card = benchmarkResultCard(success, ctx());
  assert.deepEqual(card.lines, [
    "Test réussi - qwen3:0.6b", "Temps de réponse : 1380 ms", "Débit mesuré : 117.1 tok/s", "Méthode : Mesuré par Ollama API",
    "Détails : chargement 240 ms", "Exécution : Automatique GPU/CPU", "Placement mesuré : GPU · 100 % du modèle sur le GPU.",
    "Qualité courte : preuve technique obtenue, qualité à confirmer avec un prompt plus long.", "Réponse.",
  ]);
  assert.deepEqual(card.buttons.map((b) => [b.label, b.attr]), [["Garder", "data-keep-installed-model"], ["Supprimer", "data-delete-model"],
    ["Comparer", "data-post-install-arena"], ["Copier le rapport", "data-copy-test-report"], ["Signaler un résultat", "data-focus-feedback"]]);

  const cuda = { model: "Qwen3:0.6B", success: false, timed_out: true, error: "CUDA error: unspecified launch failure", execution_mode: "cpu" };
  const failedCard = benchmarkResultCard(cuda, ctx());
  assert.equal(failedCard.lines[1], "Temps de réponse : 0 ms - test interrompu");
  assert.equal(failedCard.lines.at(-1), friendlyBenchmarkError(cuda, ctx()));
  assert.deepEqual(failedCard.buttons.at(-1), { label: "Retester sans GPU", attr: "data-retry-benchmark-cpu", value: "qwen3:0.6b" });
  assert.deepEqual(benchmarkConsoleLines(cuda, ctx()).map((l) => l.kind), ["alerte", "bench", "alerte"]);
  assert.equal(benchmarkResultCard({ success: false, error: "x" }, ctx()).buttons.length, 2, "no model: only the report buttons");
  assert.equal(autopilotTuningLabel({ num_ctx: 4096, num_batch: 256 }), "ctx 4096 · batch 256 · threads 0");
});

test("preflight: window, label, tone and texts", () => {
  const cases = [
    ["gemma3:27b", ctx(), 120, "Test long · 120 s", "warning", "25 Go pour 16 Go de mémoire modèle : offload vers les 32 Go de RAM probable. Le premier chargement peut être long."],
    ["gemma3:27b", ctx({ scan: scan({ vram_gb: 32 }) }), 90, "Test long · 90 s", "ready", "25 Go pour 32 Go disponibles : placement GPU plausible, à confirmer par Ollama pendant le test."],
    ["qwen3:14b", ctx({ scan: scan({ vram_gb: 11 }) }), 45, "Tester · 45 s", "warning", "9.5 Go pour 11 Go disponibles : marge faible, à confirmer par la mesure Ollama."],
    ["qwen3:0.6b", ctx({ scan: scan({ vram_gb: null }) }), 45, "Tester · 45 s", "neutral", "La mémoire GPU ou la taille du modèle n'est pas confirmée ; le benchmark restera la preuve d'exécution."],
    ["llama3.1:8b", ctx({ scan: null }), 45, "Tester · 45 s", "neutral", "Le scan matériel précisera si le modèle peut rester sur le GPU ou doit utiliser la RAM."],
  ];
  for (const [ref, c, window, label, tone, detail] of cases) {
    const s = benchmarkPreflightSnapshot(ref, c);
    assert.deepEqual([s.timeout_seconds, s.test_label, s.tone, s.detail], [window, label, tone, detail], ref);
  }
  const installed = benchmarkPreflightSnapshot("gemma3:27b", ctx());
  assert.deepEqual([installed.status_label, installed.size_label, installed.runtime_label, installed.memory_label, installed.runtime],
    ["Installé", "25 Go · taille installée", "Ollama Linux", "16 Go de VRAM détectée", "native"]);
  const q4 = benchmarkPreflightSnapshot("qwen3:14b", ctx());
  assert.deepEqual([q4.status_label, q4.size_label], ["Installation préalable", "9.5 Go · estimation Q4"]);
  assert.equal(benchmarkPreflightSnapshot("qwen3:14b", ctx({ installingModels: { "qwen3:14b": true } })).status_label, "Téléchargement en cours");
  assert.equal(benchmarkPreflightSnapshot("mystery", ctx()).size_label, "Taille non confirmée");
  assert.equal(benchmarkPreflightSnapshot("x", ctx({ scan: null })).runtime_label, "À confirmer après scan");
  assert.equal(benchmarkPreflightSnapshot("qwen3:0.6b", ctx({ scan: scan({ unified_memory: true, ram_gb: 64, vram_gb: 0 }) })).memory_label, "24 Go de budget modèle unifié estimé");
  assert.equal(benchmarkPreflightSnapshot("qwen3:0.6b", ctx({ scan: scan({ os_name: "Windows 11" }) })).runtime_label, "Ollama Windows");
  for (const ref of ["", "   ", "-rf", "whisper-large-v3"]) assert.equal(benchmarkPreflightSnapshot(ref, ctx()), null, ref);

  const empty = benchmarkPreflightHtml(null);
  assert.equal(empty.className, "benchmark-preflight empty");
  const hostile = benchmarkPreflightHtml({ ...installed, label: "<img src=x onerror=alert(1)>" });
  assert.ok(!hostile.html.includes("<img") && hostile.html.includes("&lt;img"));
  assert.equal(hostile.className, "benchmark-preflight is-warning");
});

test("suggestions: installed models then the verdict's, one per reference, in the locale's order", () => {
  const options = benchmarkModelOptions(ctx({ models: [...catalogue.models, { name: "Qwen3", params: "0.6B", ollama: "Qwen3:0.6B" }, { name: "FLUX", kind: "image", ollama: "flux" }] }));
  assert.deepEqual(options.map((o) => o.value), ["gemma3:27b", "qwen3:0.6b", "qwen3:14b"]);
  assert.equal(options[0].label, "Gemma 3 27B · gemma3:27b");
  assert.ok(isKnownTestProfile("code") && !isKnownTestProfile("constructor") && !isKnownTestProfile("toString"));
  assert.deepEqual(Object.keys(TEST_PROFILES), ["simple", "summary", "code", "french", "reasoning", "memory"]);
});
