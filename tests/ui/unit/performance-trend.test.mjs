// The flight recorder's captures and comparisons, the performance episodes
// and trend of a benchmark, and the regression investigation built on them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import { benchmarkEnvironmentSnapshot } from "../../../ui/src/benchmark/evidence.js";
import { proofBenchmarkFingerprint } from "../../../ui/src/journey/rules.js";
import {
  captureFromBenchmark, compareFlightRecorderCaptures, parseFlightStore, serializeFlightStore, withNewReference,
  activeFlightReference, flightRecorderMarkdown, flightRecorderExportDocument, MAX_FLIGHT_RECORDER_REFERENCES,
} from "../../../ui/src/performance/flight-rules.js";
import { performanceTrendForBenchmark, performanceSeriesBenchmarks } from "../../../ui/src/performance/episodes.js";
import { regressionInvestigationHtml, flightRecorderView } from "../../../ui/src/performance/flight-view.js";
import { decisionTrend } from "../../../ui/src/proof/decision.js";

const E = createBenchmarkProofEngine();
const KEY = "machine-key-1";
const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);
const MINUTE = 60000;

function scanAt(ms) {
  return { machine_key: KEY, name: "poste", os_name: "Debian", os_version: "12", cpu_name: "Ryzen", ram_gb: 32, gpu_name: "RTX 3060", vram_gb: 12, observed_at_ms: ms, runtimes: { ollama: { version: "0.12.3" } } };
}

// A recorded benchmark: protocol v2 and, unless `legacy`, an environment
// snapshot frozen from a scan made `scanAge` ms before it.
function bench(minute, rate, { offload = 100, driver = "550.1", tuning = null, legacy = false, scanAge = 0, model = "qwen3:0.6b", machine = KEY, prompt = E.STANDARD_PROMPT, temperature = 0 } = {}) {
  const created = T0 + minute * MINUTE;
  const b = {
    model, prompt, success: true, measurement_source: "ollama_api", estimated_tokens_per_second: rate, prompt_tokens_per_second: 200,
    elapsed_ms: 1500, load_duration_ms: 100, eval_count: 60, eval_duration_ms: 900, runtime_evidence_source: "ollama_api_ps",
    runtime_processor: "gpu", runtime_gpu_offload_percent: offload, execution_mode: "auto", created_at_ms: created, machine_key: machine,
    runtime: "ollama", tuning,
  };
  b.benchmark_protocol_v2 = E.buildBenchmarkProtocol({ benchmark: b, prompt_sha256: "c".repeat(64), runtime: "ollama", ollama_version: "0.12.3", tuning });
  if (!legacy) {
    b.performance_environment_v1 = benchmarkEnvironmentSnapshot(b, b.benchmark_protocol_v2, {
      scan: scanAt(created - scanAge), doctor: { gpu: { driver_version: driver, temperature_c: temperature } }, now: created,
    });
  }
  return b;
}

const env = (history, { store = null, now = T0 + 1000 * MINUTE } = {}) => ({
  history,
  scan: scanAt(now),
  capture: (b) => captureFromBenchmark(b, { scan: scanAt(now), now, defaultRuntime: () => "ollama" }),
  fingerprint: (b) => proofBenchmarkFingerprint(b, scanAt(now)),
  activeReference: (capture) => (store ? activeFlightReference(store, capture) : null),
  investigate: (input) => E.buildRegressionInvestigation(input),
});
const capture = (b) => env([]).capture(b);

test("metric thresholds: regression tested first, then watch, then improved", () => {
  const cases = [
    [{ rate: 85 }, "generation_tokens_per_second", "watch", "watch"],
    [{ rate: 80 }, "generation_tokens_per_second", "regression", "regression"],
    [{ rate: 110 }, "generation_tokens_per_second", "improved", "improved"],
    [{ rate: 95 }, "generation_tokens_per_second", "stable", "stable"],
    [{ rate: 100, offload: 75 }, "gpu_offload_percent", "watch", "watch"],
    [{ rate: 100, offload: 70 }, "gpu_offload_percent", "regression", "regression"],
  ];
  for (const [over, key, status, overall] of cases) {
    const comparison = compareFlightRecorderCaptures(capture(bench(0, 100)), capture(bench(10, over.rate, over)));
    assert.equal(comparison.comparable, true);
    assert.equal(comparison.metrics.find((m) => m.key === key).status, status, JSON.stringify(over));
    assert.equal(comparison.overall, overall, JSON.stringify(over));
  }
});

test("an autopilot tuning against defaults is not comparable; metrics stay informational", () => {
  const comparison = compareFlightRecorderCaptures(capture(bench(0, 100, { tuning: { num_ctx: 2048, num_batch: 128, num_thread: 8 } })), capture(bench(10, 70)));
  assert.equal(comparison.overall, "not_comparable");
  assert.equal(comparison.blockers[0], "réglage Autopilot différent");
  assert.equal(comparison.metrics.find((m) => m.key === "generation_tokens_per_second").status, "informational");
  assert.equal(comparison.metrics.find((m) => m.key === "generation_tokens_per_second").raw_status, "regression");
  assert.equal(comparison.confidence, "low");
});

test("a new GPU driver with a 25 % drop: the driver cause only with frozen, time-bounded snapshots on both sides", () => {
  const cases = [[0, true], [2 * 3600000, false]];
  for (const [scanAge, cause] of cases) {
    const comparison = compareFlightRecorderCaptures(capture(bench(0, 100, { scanAge })), capture(bench(10, 75, { driver: "560.2" })));
    assert.equal(comparison.overall, "regression");
    assert.deepEqual(comparison.changed_facts.map((f) => [f.label, f.before, f.after]), [["Pilote GPU", "550.1", "560.2"]]);
    const driverCause = "Le pilote ou le runtime GPU a changé ; c'est une cause possible, pas une causalité démontrée.";
    assert.equal(comparison.possible_causes.includes(driverCause), cause, `scan age ${scanAge}`);
    assert.equal(comparison.confidence, "mixed");
  }
});

test("no capture from another machine, a failed run or without a scanned key", () => {
  assert.equal(capture(bench(0, 50, { machine: "other" })), null);
  assert.equal(capture({ ...bench(0, 50), success: false }), null);
  assert.equal(captureFromBenchmark(bench(0, 50), { scan: { machine_key: "" } }), null);
  assert.equal(capture(bench(0, 50, { legacy: true })).provenance.legacy_environment_not_backfilled, true);
});

test("episodes: one regression asks for a repeat; two consecutive confirm; a stable run resets", () => {
  const cases = [
    [[50, 38], { consecutive: 1, confirmed: false, status: "repeat_required", decision: "regression_signal" }],
    [[50, 38, 39], { consecutive: 2, confirmed: true, status: "control_test_ready", decision: "regression_confirmed" }],
    [[50, 38, 48], { consecutive: 0, confirmed: false, status: "episode_reset", decision: "stable" }],
  ];
  for (const [rates, expected] of cases) {
    const runs = rates.map((rate, index) => bench(index * 10, rate));
    const current = runs[runs.length - 1];
    const trend = performanceTrendForBenchmark(current, env(runs.slice(0, -1).reverse()));
    assert.equal(trend.source, "previous_local_measurement_fixed_baseline", rates.join(","));
    assert.equal(trend.episode.consecutive_regression_runs, expected.consecutive, rates.join(","));
    assert.equal(trend.episode.confirmed, expected.confirmed, rates.join(","));
    assert.equal(trend.episode.investigation.status, expected.status, rates.join(","));
    assert.equal(decisionTrend(trend).key, expected.decision, rates.join(","));
  }
});

test("a confirmed regression over snapshots that are not time-bounded needs a fresh environment", () => {
  const runs = [bench(0, 50, { scanAge: 2 * 3600000 }), bench(10, 38), bench(20, 39)];
  const trend = performanceTrendForBenchmark(runs[2], env(runs.slice(0, 2)));
  assert.equal(trend.episode.confirmed, true);
  assert.equal(trend.episode.investigation.status, "fresh_environment_required");
  assert.equal(trend.episode.investigation.hypotheses[0].key, "environment_evidence_incomplete");
  assert.deepEqual(trend.episode.investigation.hypotheses[0].evidence, ["baseline figée : oui", "baseline temporelle : non", "runs bornés : 2/2"]);
});

test("a non-comparable run between two regressions is ignored; later or foreign runs are never part of the series", () => {
  const runs = [bench(0, 50), bench(10, 38), bench(15, 20, { tuning: { num_ctx: 4096 } }), bench(20, 39)];
  const trend = performanceTrendForBenchmark(runs[3], env([bench(30, 10), bench(5, 70, { model: "llama3:8b" }), bench(6, 70, { machine: "x" }), ...runs.slice(0, 3)]));
  assert.equal(trend.episode.comparable_runs_after_baseline, 2);
  assert.equal(trend.episode.consecutive_regression_runs, 2);
  assert.equal(trend.episode.confirmed, true);
  const series = performanceSeriesBenchmarks(runs[3], env([bench(30, 10), ...runs.slice(0, 3)]));
  assert.deepEqual(series.map((item) => item.benchmark.estimated_tokens_per_second), [50, 38, 20, 39]);
});

test("the selected reference is the baseline when it was captured earlier; none comparable shows the newest blockers", () => {
  const runs = [bench(0, 50), bench(10, 45), bench(20, 44)];
  const store = withNewReference(parseFlightStore(null), capture(runs[1]), T0);
  const trend = performanceTrendForBenchmark(runs[2], env(runs.slice(0, 2), { store }));
  assert.equal(trend.source, "selected_local_reference");
  assert.equal(trend.episode.baseline_policy, "selected_local_reference");
  assert.equal(trend.comparison.metrics[0].reference, 45);
  const none = performanceTrendForBenchmark(bench(20, 44), env([bench(0, 50, { tuning: { num_ctx: 4096 } }), bench(10, 45, { tuning: { num_ctx: 8192 } })]));
  assert.equal(none.comparison.comparable, false);
  assert.equal(none.comparison.metrics[0].reference, 45);
  assert.equal(performanceTrendForBenchmark(bench(0, 50), env([])).reference_available, false);
});

test("investigation: two frozen, time-bounded confirmed regressions give the control test, caps and false flags", () => {
  const regression = (driver) => ({
    comparable: true, overall: "regression",
    metrics: [{ key: "gpu_offload_percent", label: "Offload GPU", unit: "%", status: "regression", delta: -40, delta_percent: -40 }],
    changed_facts: [{ key: "gpu_driver", label: "Pilote GPU", before: "550", after: driver }],
  });
  const result = E.buildRegressionInvestigation({
    episode: { confirmed: true, consecutive_regression_runs: 2, confirmation_threshold: 2 },
    comparison: regression("560"),
    baseline_environment_frozen: true, baseline_environment_time_bounded: true,
    comparisons: [
      { comparison: regression("560"), environment_frozen: true, environment_time_bounded: true },
      { comparison: regression("560"), environment_frozen: true, environment_time_bounded: true },
    ],
  });
  assert.equal(result.status, "control_test_ready");
  assert.equal(result.cause_status, "not_proven");
  assert.deepEqual(result.hypotheses.map((h) => h.key), ["driver_runtime_change", "gpu_allocation_shift"]);
  assert.deepEqual(result.observed_changes.map((c) => [c.key, c.observed_runs, c.required_runs, c.persistence]), [["gpu_driver", 2, 2, "persistent"]]);
  assert.equal(result.control_test.key, "single_variable_control_run");
  assert.equal(result.semantics.one_variable_control_required, true);
  assert.ok(result.hypotheses.every((h) => h.cause_proven === false));
  const html = regressionInvestigationHtml(result);
  assert.match(html, /Test de contrôle prêt/);
  assert.match(html, /Pilote GPU : 550 → 560 · 2\/2 runs/);
});

test("reading an investigation back forces every cause, purchase and change flag off", () => {
  const forged = {
    schema: "veltrano.regression_investigation.v1", status: "control_test_ready", cause_status: "proven",
    hypotheses: Array.from({ length: 9 }, (_, i) => ({ key: `h${i}`, cause_proven: true })),
    observed_changes: Array.from({ length: 9 }, () => ({ key: "k", cause_proven: true })),
    control_test: { machine_mutation_started: true, purchase_started: true, exact_protocol_required: false },
    purchase: { justified: true, automatic_purchase: true },
  };
  const read = decisionTrend({ reference_available: false, episode: { investigation: forged } }).investigation;
  assert.equal(read.cause_status, "not_proven");
  assert.equal(read.hypotheses.length, 4);
  assert.equal(read.observed_changes.length, 6);
  assert.ok([...read.hypotheses, ...read.observed_changes].every((x) => x.cause_proven === false));
  assert.deepEqual([read.control_test.machine_mutation_started, read.control_test.purchase_started, read.control_test.exact_protocol_required], [false, false, false]);
  assert.deepEqual([read.purchase.justified, read.purchase.automatic_purchase], [false, false]);
});

test("store: corrupt reads as empty, 40 references kept, a dropped active id falls back to the binding's newest", () => {
  for (const raw of [null, "{", "[]", JSON.stringify({ schema: "x", references: [] }), JSON.stringify({ schema: "veltrano.flight_recorder.v1", references: {} })]) {
    assert.deepEqual(parseFlightStore(raw).references, [], String(raw));
  }
  let store = parseFlightStore(null);
  for (let i = 0; i < MAX_FLIGHT_RECORDER_REFERENCES + 1; i += 1) store = withNewReference(store, capture(bench(i, 50 + i)), T0 + i);
  assert.equal(store.references.length, MAX_FLIGHT_RECORDER_REFERENCES);
  assert.equal(store.references.at(-1).capture.metrics.generation_tokens_per_second, 51, "the oldest was dropped");
  const reread = parseFlightStore(JSON.stringify({ ...JSON.parse(serializeFlightStore(store)), active_by_binding: { [`${KEY}|qwen3:0.6b`]: "gone" } }));
  assert.equal(activeFlightReference(reread, capture(bench(99, 1))).id, reread.references[0].id);
});

test("Markdown and drawing: hostile names stay text", () => {
  const hostile = "<img src=x onerror=alert(1)>";
  const ref = capture(bench(0, 100));
  const cur = capture(bench(10, 70, { driver: hostile }));
  ref.environment.gpu_driver = "550";
  const comparison = compareFlightRecorderCaptures(ref, cur);
  const view = flightRecorderView({ machineScanned: true, current: cur, reference: { id: "flight-1", capture: ref }, comparison, references: [], formatDate: () => "date" });
  assert.ok(!view.html.includes("<img"));
  assert.match(view.html, /&lt;img/);
  const markdown = flightRecorderMarkdown(flightRecorderExportDocument({ store: parseFlightStore(null), current: cur, reference: { id: "r", capture: ref }, comparison, exportedAt: "t" }));
  assert.match(markdown, /^## Flight Recorder\n\n- Référence: 2026-06-01T08:00:00.000Z · qwen3:0.6b\n/);
  assert.match(markdown, /- Génération: 100 -> 70 tok\/s \(-30 %, regression\)/);
  assert.equal(flightRecorderMarkdown({}), "## Flight Recorder\n\n- Aucune référence locale définie.");
});
