// Performance episodes: for a benchmark, which earlier measurement is its
// baseline, the comparable runs after that baseline, and whether a
// regression is confirmed (two consecutive comparable regressions ending
// with the benchmark itself). Pure: the captures, the local history and the
// reference store come in through `env`:
//   env.history            the local history entries
//   env.scan               the current scan
//   env.capture(b)         the flight recorder capture of a benchmark, or null
//   env.fingerprint(b)     the proof fingerprint of a benchmark ("" when none)
//   env.activeReference(c) the flight recorder's active reference for a capture, or null
//   env.investigate(i)     the engine's regression investigation builder
import { obj, isObject } from "../core/values.js";
import { sameOllamaModel } from "../models/refs.js";
import { benchmarkMatchesCurrentMachine } from "../journey/rules.js";
import { benchmarkCapturedAtMs, compareFlightRecorderCaptures, sameFlightRun } from "./flight-rules.js";

/** @typedef {import("../types/performance").FlightCapture} FlightCapture */
/** @typedef {import("../types/performance").FlightComparison} FlightComparison */
/** @typedef {import("../types/performance").RegressionInvestigation} RegressionInvestigation */

/**
 * What a trend reads of the page.
 * @typedef {object} TrendEnv
 * @property {unknown[]} history
 * @property {unknown} scan
 * @property {(benchmark: unknown) => FlightCapture | null} capture
 * @property {(benchmark: unknown) => string} fingerprint
 * @property {((capture: FlightCapture) => import("../types/performance").FlightReference | null)} [activeReference]
 * @property {(input: object) => RegressionInvestigation} investigate
 */

/** One comparable candidate of a series. */
/** @typedef {{ benchmark: unknown, fingerprint: string, capture: FlightCapture, current: boolean }} SeriesItem */

export const PERFORMANCE_REGRESSION_CONFIRMATION_RUNS = 2;
export const PERFORMANCE_EPISODE_SCHEMA = "veltrano.performance_episode.v1";
const FRENCH = new Intl.Collator("fr");

export function noReferenceTrend() {
  return {
    reference_available: false, source: "none", reference_captured_at: "",
    comparison: /** @type {FlightComparison | null} */ (null),
    episode: /** @type {ReturnType<typeof performanceEpisodeForBaseline> | null} */ (null),
  };
}

// The ordered series of comparable candidates of a benchmark, each
// {benchmark, fingerprint, capture, current}.
/** @param {unknown} benchmark @param {TrendEnv} env @returns {SeriesItem[]} */
export function performanceSeriesBenchmarks(benchmark, env) {
  const b = obj(benchmark);
  const time = benchmarkCapturedAtMs(b);
  const candidates = [benchmark];
  for (const entry of Array.isArray(env.history) ? env.history : []) {
    if (!isObject(entry) || entry === benchmark || entry.success !== true) continue;
    if (!benchmarkMatchesCurrentMachine(entry, env.scan) || !sameOllamaModel(entry.model, b.model)) continue;
    if (benchmarkCapturedAtMs(entry) > time) continue;
    candidates.push(entry);
  }
  const own = env.fingerprint(benchmark) || "";
  /** @type {Set<string>} */
  const seen = new Set();
  /** @type {Array<{ benchmark: unknown, fingerprint: string, time: number }>} */
  const kept = [];
  for (const candidate of candidates) {
    const fingerprint = env.fingerprint(candidate) || "";
    if (!fingerprint || seen.has(fingerprint)) continue;
    seen.add(fingerprint);
    kept.push({ benchmark: candidate, fingerprint, time: benchmarkCapturedAtMs(candidate) });
  }
  kept.sort((x, y) => (x.time - y.time) || FRENCH.compare(x.fingerprint, y.fingerprint));
  /** @type {SeriesItem[]} */
  const series = [];
  for (const item of kept) {
    const capture = env.capture(item.benchmark);
    if (!capture) continue;
    series.push({ benchmark: item.benchmark, fingerprint: item.fingerprint, capture, current: item.fingerprint === own });
  }
  return series;
}

/** @param {unknown} capture */
const frozenOf = (capture) => obj(obj(capture).provenance).environment_frozen === true;
/** @param {unknown} capture */
const boundedOf = (capture) => obj(obj(capture).provenance).environment_time_bounded === true;

/**
 * @param {FlightCapture} reference @param {FlightCapture} current @param {SeriesItem[]} series @param {string} policy
 * @param {TrendEnv} env
 */
export function performanceEpisodeForBaseline(reference, current, series, policy, env) {
  const baselineMs = obj(reference).captured_at_ms;
  /** @type {Array<{ comparison: FlightComparison, capture: FlightCapture, current: boolean }>} */
  const kept = [];
  for (const item of series) {
    if (!(item.capture.captured_at_ms > baselineMs)) continue;
    if (sameFlightRun(item.capture, reference)) continue;
    const comparison = compareFlightRecorderCaptures(reference, item.capture);
    if (!comparison || comparison.comparable !== true) continue;
    kept.push({ comparison, capture: item.capture, current: item.current || sameFlightRun(item.capture, current) });
  }
  const currentComparison = compareFlightRecorderCaptures(reference, current);
  let consecutive = 0;
  for (let index = kept.length - 1; index >= 0 && kept[index].comparison.overall === "regression"; index -= 1) consecutive += 1;
  const last = kept[kept.length - 1];
  const currentIsLast = Boolean(currentComparison && currentComparison.comparable === true && last && last.current);
  const confirmed = currentIsLast && currentComparison.overall === "regression" && consecutive >= PERFORMANCE_REGRESSION_CONFIRMATION_RUNS;
  const episode = {
    schema: PERFORMANCE_EPISODE_SCHEMA,
    baseline_policy: policy,
    baseline_captured_at: obj(reference).captured_at || "",
    comparable_runs_after_baseline: kept.length,
    regression_runs_against_baseline: kept.filter((k) => k.comparison.overall === "regression").length,
    consecutive_regression_runs: currentIsLast ? consecutive : 0,
    confirmation_threshold: PERFORMANCE_REGRESSION_CONFIRMATION_RUNS,
    confirmed,
    cause_proven: false,
    investigation: /** @type {RegressionInvestigation | null} */ (null),
  };
  episode.investigation = env.investigate({
    episode,
    comparison: currentComparison,
    baseline_environment_frozen: frozenOf(reference),
    baseline_environment_time_bounded: boundedOf(reference),
    comparisons: kept.map((k) => ({
      comparison: k.comparison, environment_frozen: frozenOf(k.capture), environment_time_bounded: boundedOf(k.capture),
    })),
  });
  return episode;
}

/** @param {unknown} benchmark @param {TrendEnv} env */
export function performanceTrendForBenchmark(benchmark, env) {
  const capture = isObject(benchmark) ? env.capture(benchmark) : null;
  if (!capture) return noReferenceTrend();
  const series = performanceSeriesBenchmarks(benchmark, env);
  let baseline = null;
  let policy = "";
  let source = "";
  const active = env.activeReference ? env.activeReference(capture) : null;
  const activeCapture = active && isObject(active.capture) ? active.capture : null;
  if (activeCapture && activeCapture.captured_at_ms < capture.captured_at_ms && !sameFlightRun(activeCapture, capture)) {
    baseline = activeCapture;
    policy = "selected_local_reference";
    source = "selected_local_reference";
  } else {
    const others = series.filter((item) => !item.current && !sameFlightRun(item.capture, capture));
    const comparable = others.find((item) => obj(compareFlightRecorderCaptures(item.capture, capture)).comparable === true);
    const chosen = comparable || others[others.length - 1];
    if (!chosen) return noReferenceTrend();
    baseline = chosen.capture;
    policy = "oldest_strictly_comparable";
    source = "previous_local_measurement_fixed_baseline";
  }
  return {
    reference_available: true,
    source,
    reference_captured_at: baseline.captured_at || "",
    comparison: compareFlightRecorderCaptures(baseline, capture),
    episode: performanceEpisodeForBaseline(baseline, capture, series, policy, env),
  };
}
