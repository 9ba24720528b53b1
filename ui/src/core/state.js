// The page's working state: the current result of every feature, in memory
// only. Features that keep something across launches write it to local
// storage under their own key; nothing here is persisted as such.
export const state = {
  scan: null,
  compatibility: null,
  benchmark: null,
  analysisError: "",
  appBuildInfo: null,
  desktopManifest: null,
  contentSignals: null,
  installingModels: {},
  optimisticInstalledModels: [],
  localSnapshots: [],
  // The account link the benchmark synchronisation and the proof card read
  // (reset by a new scan).
  lastSyncedMachineId: null,
  lastSyncedBenchmarkFingerprint: "",
  lastShareReportUrl: "",
  // What the person did with the proof, in memory only: copied, kept in the
  // account, shared, and the fingerprint of the benchmark it was done with.
  readinessProof: { copied: false, savedAccount: false, shared: false, benchmarkFingerprint: "" },
};

// Busy flags and last error texts of single-run features live beside the state.
export const busy = {
  primaryAnalysisBusy: false,
  benchmarkBusy: false,
  arenaBusy: false,
};
