// The documents of the performance panels (ui/src/performance): the flight
// recorder's captures, comparisons and reference store, the performance
// trend of a benchmark, the autopilot store and the archive view. Each is its
// producer's own return type. Read by the type checker only.

/** `captureFromBenchmark` (performance/flight-rules.js): one measurement with its frozen environment. */
export type FlightCapture = NonNullable<ReturnType<typeof import("../performance/flight-rules.js").captureFromBenchmark>>;

/** `compareFlightRecorderCaptures` (performance/flight-rules.js): the comparison of a capture with a reference. */
export type FlightComparison = NonNullable<ReturnType<typeof import("../performance/flight-rules.js").compareFlightRecorderCaptures>>;

/** One reference of the flight recorder's store: a capture kept under an id. */
export interface FlightReference {
  id: string;
  capture: FlightCapture;
}

/** The flight recorder's store in local storage (`parseFlightStore`). */
export interface FlightStore {
  schema: "veltrano.flight_recorder.v1";
  /** Newest first. */
  references: FlightReference[];
  /** The active reference id of each binding key ("machine|model"). */
  active_by_binding: { [bindingKey: string]: string };
}

/** The engine's regression investigation (proof/investigation.js `buildRegressionInvestigation`). */
export type RegressionInvestigation = ReturnType<typeof import("../proof/investigation.js").buildRegressionInvestigation>;

/** `performanceEpisodeForBaseline` (performance/episodes.js). */
export type PerformanceEpisode = ReturnType<typeof import("../performance/episodes.js").performanceEpisodeForBaseline>;

/** `performanceTrendForBenchmark` (performance/episodes.js): the trend every recorded benchmark carries. */
export type PerformanceTrend = ReturnType<typeof import("../performance/episodes.js").performanceTrendForBenchmark>;

/** The tuning an applied autopilot profile keeps (`withAppliedProfile`). */
export interface AutopilotActiveProfile {
  key: string;
  label: string;
  tuning: import("./documents").AutopilotTuning;
  applied_at: string;
  measured_tokens_per_second: number;
  measurement_source: string;
}

/** One binding of the autopilot store: the applied profile of a machine, runtime and model, and the one before. */
export interface AutopilotBinding {
  machine_key: string;
  model: string;
  runtime: string;
  active: AutopilotActiveProfile;
  previous: AutopilotActiveProfile | null;
  rollback_available: boolean;
}

/** The autopilot store in local storage (`parseAutopilotStore`). */
export interface AutopilotStore {
  schema: "veltrano.model_autopilot.profiles.v1";
  profiles: { [bindingKey: string]: AutopilotBinding };
}

/** `archiveSorvelEntry` (performance/archive-rules.js): the archive entry the native history store keeps. */
export type ArchiveEntry = import("./native").SorvelBenchmarkHistoryEntry;

/** What the archive section holds of the native history page: reading, failed, or read. */
export interface ArchiveState {
  loading: boolean;
  error: string;
  page: import("./native").SorvelBenchmarkHistoryPage | null;
}
