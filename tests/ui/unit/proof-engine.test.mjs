// The benchmark proof engine: its published object, the small value rules,
// the protocol, the bottleneck explanation, the measured decision, the proof
// card and the privacy audit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vm from "node:vm";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import { cleanText, finiteNumber, boundedInteger, nullableNumber, boundedList } from "../../../ui/src/proof/values.js";
import { WEBSITE_ORIGIN } from "../../../ui/src/core/constants.js";

const E = createBenchmarkProofEngine();
const HASH = "a".repeat(64);
const CAPTURED = Date.UTC(2026, 6, 20, 10, 0, 0);

const MEMBERS = [
  "BENCHMARK_PROTOCOL_SCHEMA", "BOTTLENECK_SCHEMA", "MEASURED_DECISION_SCHEMA", "PROOF_CARD_SCHEMA",
  "REGRESSION_INVESTIGATION_SCHEMA", "PRIVATE_MACHINE_COMPARISON_SCHEMA", "STANDARD_QUESTION", "STANDARD_PROMPT",
  "DEFAULT_SETTINGS", "buildBenchmarkProtocol", "compareBenchmarkProtocols", "explainBottleneck",
  "buildRegressionInvestigation", "buildMeasuredDecision", "buildProofCard", "privateMachineProofCardBlockers",
  "comparePrivateMachineProofCards", "proofCardPrivacyAudit", "canonicalJson",
];

const exact = (over = {}) => ({
  model: "qwen3:0.6b",
  prompt: E.STANDARD_PROMPT,
  success: true,
  measurement_source: "ollama_api",
  estimated_tokens_per_second: 50,
  prompt_tokens_per_second: 200,
  elapsed_ms: 1500,
  load_duration_ms: 100,
  eval_duration_ms: 900,
  runtime_evidence_source: "ollama_api_ps",
  runtime_processor: "gpu",
  runtime_gpu_offload_percent: 100,
  execution_mode: "auto",
  created_at_ms: CAPTURED,
  ...over,
});

const protocolOf = (benchmark, extra = {}) => E.buildBenchmarkProtocol({
  benchmark, prompt_sha256: HASH, runtime: "native", ollama_version: "0.9.3", ...extra,
});

const scan = (over = {}) => ({
  name: "poste", machine_key: "mk-1", cpu_name: "AMD Ryzen 7", gpu_name: "RTX 3060", ram_gb: 32, vram_gb: 12,
  unified_memory: false, os_name: "Debian GNU/Linux", raw_scan: { gpu_probe: {}, memory_probe: {} }, ...over,
});

test("one frozen object of nineteen members in order, as its bundled script publishes it", () => {
  assert.deepEqual(Object.keys(E), MEMBERS);
  assert.ok(Object.isFrozen(E) && Object.isFrozen(E.DEFAULT_SETTINGS));
  assert.deepEqual([E.BENCHMARK_PROTOCOL_SCHEMA, E.BOTTLENECK_SCHEMA, E.MEASURED_DECISION_SCHEMA, E.PROOF_CARD_SCHEMA,
    E.REGRESSION_INVESTIGATION_SCHEMA, E.PRIVATE_MACHINE_COMPARISON_SCHEMA], [
    "veltrano.benchmark_protocol.v2", "veltrano.bottleneck_explainer.v1", "veltrano.measured_decision.v1",
    "veltrano.proof_card.v1", "veltrano.regression_investigation.v1", "veltrano.private_machine_comparison.v1"]);
  assert.equal(E.STANDARD_QUESTION, "Pourquoi la VRAM est importante pour un LLM local ?");
  assert.equal(E.STANDARD_PROMPT, "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.");
  assert.deepEqual({ ...E.DEFAULT_SETTINGS }, { num_ctx: 2048, num_predict: 96, seed: 42, temperature: 0, stream: false, think: false, keep_alive: "2m" });

  // The script alone, in a context without any page: no storage, no element.
  const out = join(mkdtempSync(join(tmpdir(), "torvane-engine-")), "engine.js");
  execFileSync("esbuild", [new URL("../../../ui/src/entries/benchmark-proof-engine.js", import.meta.url).pathname,
    "--bundle", "--format=iife", "--target=es2020", "--charset=utf8", "--log-level=warning", `--outfile=${out}`]);
  const context = vm.createContext({});
  vm.runInContext(readFileSync(out, "utf8"), context);
  const published = vm.runInContext("globalThis.__VELTRANO_BENCHMARK_PROOF_ENGINE__", context);
  assert.deepEqual(Object.keys(published), MEMBERS);
  assert.equal(published.canonicalJson(JSON.parse("[0.0000015,{\"\\uFF01\":1,\"\\ud83d\\ude00\":2,\"a\":0}]")), "[1.5e-6,{\"a\":0,\"！\":1,\"😀\":2}]");
});

test("small value rules", () => {
  const cleaned = [[null, 10, ""], [false, 10, ""], [0, 10, ""], [undefined, 10, ""], ["  a \n\t b  ", 10, "a b"], [42, 10, "42"],
    ["abcdef", 3, "abc"], ["😀😀😀", 2, "😀😀"], ["é".repeat(300), 240, "é".repeat(240)]];
  for (const [value, max, expected] of cleaned) assert.equal(cleanText(value, max), expected, JSON.stringify(value));
  assert.deepEqual([finiteNumber("3.5"), finiteNumber("x"), finiteNumber(Infinity, 7), finiteNumber(null)], [3.5, 0, 7, 0]);
  const bounded = [[1000000, 32768], [300, 512], ["4096", 4096], [2047.9, 2047], [null, 2048], ["", 2048], [undefined, 2048], ["x", 2048], [-5, 512]];
  for (const [value, expected] of bounded) assert.equal(boundedInteger(value, 2048, 512, 32768), expected, String(value));
  assert.deepEqual([nullableNumber(null), nullableNumber(""), nullableNumber(undefined), nullableNumber("x"), nullableNumber("2.5"), nullableNumber(0)], [null, null, null, null, 2.5, 0]);
  assert.deepEqual(boundedList([" a ", "", "a", null, "b", "c", "d", "e"], 4, 260), ["a", "b", "c", "d"]);
  assert.deepEqual(boundedList("not a list"), []);
});

test("protocol: member order, prompt kinds, the four blockers in order", () => {
  const protocol = protocolOf(exact());
  assert.deepEqual(Object.keys(protocol), ["schema", "protocol_version", "captured_at", "binding", "producer", "measurement", "eligibility", "semantics"]);
  assert.deepEqual(Object.keys(protocol.binding), ["model", "prompt_kind", "prompt_sha256", "runtime", "ollama_version", "execution_mode", "settings"]);
  assert.equal(protocol.captured_at, "2026-07-20T10:00:00.000Z");
  assert.deepEqual(protocol.eligibility, { local_measured_proof: true, standard_comparison: true, public_aggregate: true, blockers: [] });
  assert.deepEqual(protocol.semantics, { digest_role: "coherence_only", identity_verified: false, physical_field_proof: false, estimated_values_are_proof: false });

  const kinds = [
    [E.STANDARD_PROMPT, "veltrano_vram_standard_v1"],
    [`  ${E.STANDARD_PROMPT.replace("\n", "\r\n")}\r\n`, "veltrano_vram_standard_v1"],
    [E.STANDARD_QUESTION, "veltrano_vram_question_only_v1"],
    ["Écris un poème.", "custom"],
    ["", "custom"],
  ];
  for (const [prompt, kind] of kinds) assert.equal(protocolOf(exact({ prompt })).binding.prompt_kind, kind, prompt);
  assert.deepEqual(protocolOf(exact({ prompt: E.STANDARD_QUESTION })).eligibility.blockers, ["prompt standard complet requis"]);

  const worst = protocolOf(exact({ measurement_source: "ollama_api_estimate", prompt: "x", runtime_evidence_source: "" }), { ollama_version: "" });
  assert.deepEqual(worst.eligibility.blockers, [
    "mesure Ollama API exacte requise", "prompt standard complet requis", "allocation CPU/GPU Ollama /api/ps requise",
    "liaison modèle/prompt/runtime/version Ollama incomplète"]);
  assert.equal(worst.eligibility.standard_comparison, false);
  assert.equal(protocolOf(exact(), { prompt_sha256: "A".repeat(64) }).binding.prompt_sha256, HASH, "lower-cased");
  assert.equal(protocolOf(exact(), { prompt_sha256: "abc" }).eligibility.blockers.at(-1), "liaison modèle/prompt/runtime/version Ollama incomplète");

  const upper = protocolOf(exact({ runtime_processor: "GPU" }));
  assert.equal(upper.measurement.allocation_measured, true);
  assert.equal(upper.measurement.gpu_offload_percent, 100);
  assert.equal(protocolOf(exact({ runtime_evidence_source: "scan" })).measurement.gpu_offload_percent, null);
  assert.equal(protocolOf(exact({ success: false })).measurement.exact, false);
  assert.equal(protocolOf(exact({ estimated_tokens_per_second: 0 })).measurement.exact, false);
  assert.equal(protocolOf(exact({ total_duration_ms: 0, elapsed_ms: 900 })).measurement.total_duration_ms, 900);
  const producer = protocolOf(exact(), { release: { app_version: "0.1.2", build_id: "b1" }, source_commit: "c1", build_id: "ignored" }).producer;
  assert.deepEqual(producer, { app_version: "0.1.2", build_id: "b1", source_commit: "c1" });
});

test("protocol settings: clamps, batch within the context, CPU-only", () => {
  const cases = [
    [{ num_ctx: 1000000, num_batch: 4096 }, {}, { num_ctx: 32768, num_batch: 1024 }],
    [{ num_ctx: 300, num_batch: 1024 }, {}, { num_ctx: 512, num_batch: 512 }],
    [{ num_ctx: 4096, num_batch: null, num_thread: 0 }, {}, { num_ctx: 4096, num_thread: 1 }],
    [{ num_thread: 100 }, {}, { num_ctx: 2048, num_thread: 64 }],
    [{ num_batch: 8 }, {}, { num_ctx: 2048, num_batch: 32 }],
    [null, { execution_mode: "cpu" }, { num_ctx: 2048, num_gpu: 0 }],
    [null, { num_predict: 0 }, { num_ctx: 2048, num_predict: 1 }],
    [null, { num_predict: 9000 }, { num_ctx: 2048, num_predict: 4096 }],
  ];
  for (const [tuning, over, expected] of cases) {
    const settings = protocolOf(exact({ tuning, ...over })).binding.settings;
    assert.deepEqual(settings, { ...E.DEFAULT_SETTINGS, ...expected }, JSON.stringify(tuning));
  }
  assert.equal(protocolOf(exact(), { force_cpu: true }).binding.settings.num_gpu, 0);
  assert.equal(protocolOf(exact(), { tuning: { num_ctx: 8192 } }).binding.settings.num_ctx, 8192, "the caller's tuning when the result has none");
  assert.equal(protocolOf(exact({ tuning: { num_ctx: 1024 } }), { tuning: { num_ctx: 8192 } }).binding.settings.num_ctx, 1024);
});

test("protocol comparison: binding, settings by canonical form, exactness", () => {
  const a = protocolOf(exact({ tuning: { num_ctx: 4096, num_batch: 256 } }));
  const b = JSON.parse(JSON.stringify(a));
  b.binding.settings = Object.fromEntries(Object.entries(b.binding.settings).reverse());
  assert.deepEqual(E.compareBenchmarkProtocols(a, b), {
    schema: "veltrano.benchmark_protocol_comparison.v1", comparable: true, blockers: [],
    reference_schema: "veltrano.benchmark_protocol.v2", current_schema: "veltrano.benchmark_protocol.v2",
  });
  const other = protocolOf(exact({ model: "llama3.1:8b", execution_mode: "cpu", success: false }), { prompt_sha256: "b".repeat(64), runtime: "wsl", ollama_version: "0.9.4" });
  assert.deepEqual(E.compareBenchmarkProtocols(a, other).blockers, [
    "modèle différent", "prompt différent", "runtime différent", "version Ollama différente", "mode CPU/GPU différent",
    "réglages d'exécution différents", "mesure exacte absente"]);
  const legacy = E.compareBenchmarkProtocols({}, a);
  assert.equal(legacy.blockers[0], "protocole v2 absent");
  assert.equal(legacy.reference_schema, "legacy");
});

const primaryOf = (input) => E.explainBottleneck(input).primary.key;

test("bottleneck: one branch, the 70 and 95 boundaries, thermal only over unknown or no bottleneck", () => {
  const hot = scan({ raw_scan: { gpu_probe: { throttle_reason: "HW Thermal Slowdown" }, memory_probe: {} } });
  const cases = [
    ["storage blocked", { preflight: { verdict: "blocked", blockers: ["12 Go libres mesurés, 40 Go requis avec réserve."] }, benchmark: exact() }, "storage_capacity"],
    ["blocked without blockers", { preflight: { verdict: "blocked", blockers: [] }, benchmark: exact() }, "no_observed_hardware_bottleneck"],
    ["no benchmark", {}, "unknown"],
    ["failed without error", { benchmark: exact({ success: false, error: "" }) }, "unknown"],
    ["failed on CUDA", { benchmark: exact({ success: false, error: "CUDA error: out of memory" }) }, "runtime_backend"],
    ["failed on CUDA with thermal signal", { benchmark: exact({ success: false, error: "CUDA error" }), scan: hot }, "runtime_backend"],
    ["estimated", { benchmark: exact({ measurement_source: "ollama_api_estimate" }) }, "unknown"],
    ["no /api/ps", { benchmark: exact({ runtime_evidence_source: "" }) }, "allocation_unknown"],
    ["cpu with VRAM", { benchmark: exact({ runtime_processor: "cpu", runtime_gpu_offload_percent: 0 }), scan: scan() }, "runtime_backend"],
    ["cpu without VRAM", { benchmark: exact({ runtime_processor: "cpu" }), scan: scan({ vram_gb: 0 }) }, "cpu_execution"],
    ["hybrid 69.9", { benchmark: exact({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 69.9 }) }, "vram_capacity"],
    ["hybrid 70", { benchmark: exact({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 70 }) }, "vram_headroom"],
    ["hybrid 94.9", { benchmark: exact({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 94.9 }) }, "vram_headroom"],
    ["hybrid 95", { benchmark: exact({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 95 }) }, "no_observed_hardware_bottleneck"],
    ["gpu", { benchmark: exact() }, "no_observed_hardware_bottleneck"],
    ["gpu with thermal signal", { benchmark: exact(), scan: hot }, "thermal_throttling"],
    ["nothing measured, throttling flag", { scan: scan({ raw_scan: { gpu_probe: { throttling: true } } }) }, "thermal_throttling"],
    ["hybrid 60 with thermal signal", { benchmark: exact({ runtime_processor: "hybrid", runtime_gpu_offload_percent: 60 }), scan: hot }, "vram_capacity"],
  ];
  for (const [label, input, key] of cases) assert.equal(primaryOf(input), key, label);

  const cuda = E.explainBottleneck({ benchmark: exact({ success: false, error: "CUDA error" }), scan: hot });
  assert.deepEqual(cuda.facts, ["Le benchmark a échoué : CUDA error", "Le système expose explicitement un signal de throttling thermique."]);
  assert.deepEqual(cuda.unknowns, ["Aucun goulot matériel n'est prouvé par un test échoué ou estimé."]);
  assert.equal(E.explainBottleneck({ benchmark: exact({ success: false }) }).facts[0], "Le benchmark a échoué.");
  assert.equal(E.explainBottleneck({ benchmark: exact({ measurement_source: "ollama_cli_estimate" }) }).facts[0], "La méthode ollama_cli_estimate n'est pas une mesure Ollama API exacte.");

  const gpu = E.explainBottleneck({ benchmark: exact(), scan: scan({ raw_scan: { gpu_probe: { temperature_c: 71 }, memory_probe: { module_count: 2 } } }), generated_at: "t" });
  assert.deepEqual(Object.keys(gpu), ["schema", "generated_at", "primary", "facts", "hypotheses", "unknowns", "next_tests", "purchase", "semantics"]);
  assert.deepEqual(gpu.facts, ["Débit Ollama API mesuré : 50 tok/s.", "Préremplissage mesuré : 200 tok/s.", "Chargement mesuré : 100 ms.", "Placement Ollama mesuré : gpu · 100 % GPU."]);
  assert.deepEqual(gpu.unknowns, ["Une température instantanée seule ne prouve pas un throttling.", "Plusieurs modules RAM ne prouvent pas le dual channel ni un goulot de bande passante."]);
  assert.deepEqual(gpu.purchase, { key: "no_buy", headline: "Aucun achat prioritaire", summary: "Cette mesure ne montre pas de manque de VRAM pour le modèle testé." });
  assert.equal(gpu.generated_at, "t");
  assert.ok(Object.values(gpu.semantics).every((flag) => flag === true));
  const doctorTemperature = E.explainBottleneck({ benchmark: exact(), scan: scan(), doctor: { gpu: { temperature_c: 50 } } });
  assert.ok(doctorTemperature.unknowns.includes("Une température instantanée seule ne prouve pas un throttling."));
  const storage = E.explainBottleneck({ preflight: { verdict: "blocked", blockers: ["Disque plein."] } });
  assert.deepEqual([storage.primary.statement, storage.facts, storage.purchase.key], ["Disque plein.", ["Préflight bloqué : Disque plein."], "conditional_storage"]);
});

const bottleneck = (key) => ({ schema: "veltrano.bottleneck_explainer.v1", primary: { key, label: `L ${key}`, confidence: "high", statement: "s" },
  purchase: { key: "measure_first", headline: "Ne rien acheter avant la mesure", summary: "Un benchmark exact et son placement CPU/GPU sont nécessaires." } });
const comparison = (overall, extra = {}) => ({ comparable: true, overall, confidence: "high", metrics: [{ key: "generation_tokens_per_second", delta_percent: -24 }],
  changed_facts: [{ label: "Pilote GPU", before: "550", after: "555" }], possible_causes: ["Pilote"], statement: "Écart mesuré.", ...extra });
const trendOf = (cmp, episode = null) => ({ reference_available: true, source: "previous_local_measurement_fixed_baseline", reference_captured_at: "x", comparison: cmp, episode });
const decide = (key, trend, benchmark = exact()) => E.buildMeasuredDecision({ benchmark, protocol: protocolOf(benchmark), bottleneck: bottleneck(key), trend });

test("decision: the minimal action by primary key, overridden by the trend only without a hardware diagnosis", () => {
  const rows = [
    ["storage_capacity", "free_storage_then_retest"], ["runtime_backend", "verify_runtime_then_retest"],
    ["allocation_unknown", "measure_gpu_allocation"], ["cpu_execution", "compare_lighter_model"],
    ["vram_capacity", "compare_smaller_model"], ["vram_headroom", "compare_smaller_model"],
    ["thermal_throttling", "stabilize_cooling_then_retest"], ["no_observed_hardware_bottleneck", "keep_current_machine"],
    ["unknown", "repeat_standard_benchmark"], ["something_else", "repeat_standard_benchmark"],
  ];
  for (const [key, action] of rows) assert.equal(decide(key).action.key, action, key);
  assert.equal(decide("vram_headroom").action.label, "Comparer un modèle entièrement placé en VRAM");

  const signal = trendOf(comparison("regression"), { consecutive_regression_runs: 1, confirmed: false });
  const overrides = [
    [signal, "confirm_regression"],
    [trendOf(comparison("watch")), "watch_then_repeat"],
    [trendOf(comparison("not_comparable", { comparable: false, blockers: ["prompt différent"] })), "restore_comparable_conditions"],
    [trendOf(comparison("improved")), "keep_current_machine"],
  ];
  for (const [trend, action] of overrides) {
    assert.equal(decide("no_observed_hardware_bottleneck", trend).action.key, action, action);
    assert.equal(decide("vram_capacity", trend).action.key, "compare_smaller_model", `${action} leaves a diagnosis alone`);
  }
  assert.equal(decide("unknown", signal).action.key, "confirm_regression");
});

test("decision: purchase table first match, status, facts and the confirmed regression row", () => {
  const purchases = [
    ["no_observed_hardware_bottleneck", null, "no_buy", false],
    ["vram_capacity", null, "conditional_vram", true],
    ["vram_headroom", null, "measure_before_vram", true],
    ["storage_capacity", null, "free_space_before_storage", true],
    ["thermal_throttling", null, "cooling_before_upgrade", false],
    ["runtime_backend", null, "measure_first", false],
    ["vram_capacity", trendOf(comparison("regression")), "no_buy_single_regression", false],
  ];
  for (const [key, trend, purchase, conditional] of purchases) {
    const d = decide(key, trend);
    assert.deepEqual([d.purchase.key, d.purchase.conditional, d.purchase.automatic_purchase, d.headline], [purchase, conditional, false, d.purchase.headline], key);
  }
  assert.equal(decide("runtime_backend").purchase.headline, "Ne rien acheter avant la mesure", "the explanation's own headline");

  const statuses = [
    ["no_observed_hardware_bottleneck", null, "no_change"], ["vram_capacity", null, "action_recommended"], ["unknown", null, "measured"],
    ["unknown", trendOf(comparison("watch")), "watch"], ["unknown", trendOf(comparison("x", { comparable: false })), "comparison_suspended"],
    ["unknown", trendOf(comparison("regression")), "regression_to_confirm"],
  ];
  for (const [key, trend, status] of statuses) assert.equal(decide(key, trend).status, status, status);

  const confirmed = decide("no_observed_hardware_bottleneck", trendOf(comparison("regression"), {
    schema: "veltrano.performance_episode.v1", consecutive_regression_runs: 2, confirmation_threshold: 2, confirmed: true,
    investigation: { schema: "veltrano.regression_investigation.v1", status: "control_test_ready",
      control_test: { key: "single_variable_control_run", label: "Examiner puis tester une variable", instruction: "Une seule variable." } },
  }));
  assert.equal(confirmed.status, "regression_confirmed");
  assert.deepEqual([confirmed.action.key, confirmed.action.label, confirmed.action.reason], ["inspect_changed_facts_then_control_run", "Examiner puis tester une variable", "Une seule variable."]);
  assert.equal(confirmed.action.control_test.purchase_started, false);
  assert.equal(confirmed.purchase.key, "no_buy_confirmed_regression_without_cause");
  assert.deepEqual([confirmed.trend.key, confirmed.trend.label, confirmed.trend.confirmation_required, confirmed.trend.delta_percent],
    ["regression_confirmed", "Baisse confirmée par 2 mesures", false, -24]);
  assert.deepEqual(confirmed.trend.changed_facts, ["Pilote GPU : 550 -> 555"]);
  assert.equal(confirmed.limitations[2], "La répétition confirme la baisse, mais aucune cause n'est automatiquement attribuée.");
  assert.equal(confirmed.trend.episode.cause_proven, false);
  const unconfirmed = decide("no_observed_hardware_bottleneck", trendOf(comparison("regression"), { consecutive_regression_runs: 1, confirmed: true }));
  assert.equal(unconfirmed.trend.key, "regression_signal", "the episode's own flag is not enough");
  assert.equal(unconfirmed.limitations[2], "La tendance doit être confirmée par un nouveau run comparable.");

  const failed = exact({ success: false, error: "boom" });
  const d = E.buildMeasuredDecision({ benchmark: failed, protocol: protocolOf(failed) });
  assert.deepEqual([d.status, d.fact.label, d.fact.statement, d.evidence.tokens_per_second, d.semantics.measured_before_decision],
    ["measurement_required", "Mesure requise", "Aucun benchmark local exact n'est disponible.", null, false]);
  assert.equal(d.decision_version, "1.2.0");
  assert.equal(d.trend.key, "baseline_missing");
  assert.deepEqual(Object.keys(d), ["schema", "decision_version", "generated_at", "status", "headline", "fact", "diagnosis", "trend", "action", "purchase", "evidence", "limitations", "semantics"]);
  const good = decide("no_observed_hardware_bottleneck");
  assert.equal(good.fact.statement, "Débit Ollama API mesuré : 50 tok/s.");
  assert.equal(good.evidence.gpu_offload_percent, 100);
});

const cardFor = (benchmark, extra = {}) => {
  const protocol = extra.protocol || protocolOf(benchmark);
  return E.buildProofCard({ protocol, benchmark, scan: scan(), ...extra });
};

test("proof card: null rules, badge and limitation, OS label, shared-report addresses", () => {
  const base = exact();
  const protocol = protocolOf(base);
  assert.equal(cardFor({ ...base, estimated_tokens_per_second: 50.02 }, { protocol }), null, "0.02 apart");
  assert.notEqual(cardFor({ ...base, estimated_tokens_per_second: 50.01 }, { protocol }), null, "0.01 apart");
  assert.equal(cardFor({ ...base, model: "llama3.1:8b" }, { protocol }), null);
  assert.equal(cardFor(exact({ success: false })), null);

  const standard = cardFor(base);
  assert.deepEqual(Object.keys(standard), ["schema", "card_version", "generated_at", "badge", "headline", "machine", "model", "measurement",
    "protocol", "diagnosis", "decision", "producer", "links", "privacy", "assurance", "limitations"]);
  assert.deepEqual([standard.badge.key, standard.badge.label, standard.protocol.public_aggregate_eligible], ["standard_measured", "Protocole standard mesuré", true]);
  assert.equal(standard.headline, "qwen3:0.6b · 50 tok/s");
  assert.equal(standard.limitations[3], "La comparaison publique reste soumise aux contrôles serveur et au seuil de cohorte.");
  const custom = cardFor(exact({ prompt: "Raconte une histoire." }));
  assert.deepEqual([custom.badge.key, custom.badge.label, custom.protocol.public_aggregate_eligible, custom.limitations[3]],
    ["local_measured", "Mesure locale Veltrano", false, "Un prompt personnalisé n'est pas éligible aux comparaisons publiques standard."]);

  const os = [["Microsoft Windows 11", "Windows"], ["Ubuntu 24.04", "Linux"], ["Fedora", "Linux"], ["Darwin", "macOS"], ["FreeBSD", "FreeBSD"], ["", "OS non précisé"]];
  for (const [name, label] of os) assert.equal(E.buildProofCard({ protocol, benchmark: base, scan: { os_name: name } }).machine.os, label, name);

  const urls = [
    [`${WEBSITE_ORIGIN}/r/abc_D-9`, true], [`${WEBSITE_ORIGIN}/r/abc?x=1`, false], [`${WEBSITE_ORIGIN}/r/abc/`, false],
    [`${WEBSITE_ORIGIN}/r/abc#frag`, false], [`${WEBSITE_ORIGIN}/r/`, false], [`${WEBSITE_ORIGIN}/r/a/b`, false],
    [WEBSITE_ORIGIN.replace("https:", "http:") + "/r/abc", false], ["https://evil.example/r/abc", false],
    [`${WEBSITE_ORIGIN}.evil.example/r/abc`, false], ["/r/abc", false],
  ];
  for (const [url, kept] of urls) {
    const card = E.buildProofCard({ protocol, benchmark: base, scan: scan(), share_url: url });
    assert.deepEqual([card.links.shared_report, card.assurance.revocable_public_link], [kept ? url : "", kept], url);
  }
});

test("privacy audit: keys named after private values at any depth, markers in raw and escaped form", () => {
  const cases = [
    [{ user_path: "x" }, [], ["user_path"]],
    [{ Output: "x" }, [], ["Output"]],
    [{ a: { items: [{ ok: 1 }, { Email: "e" }] } }, [], ["a.items.1.Email"]],
    [{ prompt_sha256: HASH, prompt_kind: "custom", raw_prompt_included: false, output_chars: 3 }, [], []],
    [{ cpu: "AMD Ryzen poste-42" }, ["poste-42", "", "   "], ["content:poste-42"]],
    [{ name: "PC \"Bureau\"" }, ["PC \"Bureau\""], ["content:PC \"Bureau\""]],
    [{ path2: "C:\\Users\\ana" }, ["C:\\Users\\ana"], ["content:C:\\Users\\ana"]],
    [{ note: "a\nb" }, ["a\nb"], ["content:a\nb"]],
    [{ machine_key: "k", nested: { machine_key: "k" } }, ["k"], ["machine_key", "nested.machine_key", "content:k"]],
    [null, ["x"], []],
  ];
  for (const [document, markers, violations] of cases) {
    assert.deepEqual(E.proofCardPrivacyAudit(document, markers), { ok: violations.length === 0, violations }, JSON.stringify(document));
  }
});

test("malformed inputs never throw and fall back as stated", () => {
  const hostile = { get benchmark() { throw new Error("trap"); } };
  const cyclic = { model: "m" };
  cyclic.tuning = cyclic;
  const inputs = [undefined, null, 5, "x", [], { benchmark: "x", scan: 4 }, { benchmark: { estimated_tokens_per_second: "abc", tuning: 7, prompt: 12 } }, hostile, { benchmark: cyclic }];
  for (const input of inputs) {
    const protocol = E.buildBenchmarkProtocol(input);
    assert.equal(protocol.schema, "veltrano.benchmark_protocol.v2");
    assert.equal(E.explainBottleneck(input).schema, "veltrano.bottleneck_explainer.v1");
    assert.equal(E.buildMeasuredDecision(input).schema, "veltrano.measured_decision.v1");
    assert.equal(E.buildProofCard(input), null);
    assert.equal(E.compareBenchmarkProtocols(input, input).comparable, false);
    assert.equal(typeof E.canonicalJson(input), "string");
    assert.equal(typeof E.proofCardPrivacyAudit(input, input).ok, "boolean");
    assert.equal(E.buildRegressionInvestigation(input).status, "not_applicable");
    assert.equal(E.comparePrivateMachineProofCards(input).comparable, false);
  }
});
