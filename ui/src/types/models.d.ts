// The documents of the model rules (models/): the model context they read and
// what they hand to the other panels. Read by the type checker only.
import type { InstallSafetyPreflightSummary, RuntimeEvidence } from "./documents";
import type { InstalledModelRecord } from "./native";

/**
 * An installed model of the scan: the native record, or the page's optimistic
 * mark `{ name, runtime }`; `name`, `tag` and `source` are the older names of
 * `model_name`, `model_tag` and `runtime`. Each member is narrowed where read.
 */
export interface ScanInstalledModel extends Partial<InstalledModelRecord> {
  name?: string;
  tag?: string | null;
  source?: string;
}

/**
 * A benchmark run as the model rules read it: the native `benchmark_ollama`
 * answer the page holds, or an entry of the local history (which keeps the
 * same members, and more). Each member is narrowed where read.
 */
export interface BenchmarkRun {
  [member: string]: unknown;
  model?: string;
  success?: boolean;
  execution_mode?: string;
  error?: string | null;
  output_preview?: string;
  elapsed_ms?: number;
  estimated_tokens_per_second?: number;
  runtime_processor?: string;
  runtime_evidence_source?: string;
  runtime_gpu_offload_percent?: number;
  created_at_ms?: number;
}

/**
 * `modelContext` (models/context.js): one snapshot of what the model rules
 * read. Every member is optional for the pure rules; the scan, the verdict's
 * entries and the benchmark results are read member by member, each narrowed
 * where it is read (a demo scan, an optimistic mark or a stored history entry
 * may lack any member).
 */
export interface ModelContext {
  /** The machine scan (native `scan_machine`, or the page's demo / optimistically marked copy), or null. */
  scan?: unknown;
  /** The compatible model entries of the current verdict (an entry may be a bare reference). */
  models?: unknown[];
  /** The verdict's new models. */
  newModels?: unknown[];
  /** The page's last benchmark answer, or null. */
  benchmark?: BenchmarkRun | null;
  /** The local benchmark history, newest first. */
  benchmarkHistory?: BenchmarkRun[];
  /** The references installed from the page in demo mode. */
  optimisticInstalledModels?: unknown[];
  /** The references currently downloading (a truthy value marks one). */
  installingModels?: { [ref: string]: unknown };
  /** The current usage profile's key and label ("" without one). */
  usageProfile?: string;
  usageProfileLabel?: string;
  /** The content signals document, or null. */
  contentSignals?: unknown;
  /** The placement evidence of a model (the hardware doctor), or null without the doctor. */
  runtimeEvidence?: ((ref: string) => RuntimeEvidence | null | undefined) | null;
  /** Whether a GPU back end should accelerate this machine (or a rule of the scan that says it). */
  accelerationExpected?: boolean | ((scan: unknown) => unknown);
  /** The one-line texts of the verdict panels. */
  modelLine?: (entry: unknown) => string;
  runtimeStatusLabel?: (entry: unknown) => string;
  /** Unix milliseconds. */
  now?: number;
}

/** `evaluateInstallSafetyPreflight` (models/install-preflight.js): kept as the page's last preflight decision. */
export interface InstallSafetyPreflightDecision extends InstallSafetyPreflightSummary {
  machine_key: string;
  requires_confirmation: boolean;
  runtime_ready: boolean;
  model_already_installed: boolean;
  estimated_upper_gb: number | null;
  source: InstallSizeBudget["source"];
  limitations: string[];
}

/** `modelInstallSizeBudget` (models/sizes.js): the download estimate and the free space it requires. */
export interface InstallSizeBudget {
  estimated_download_gb: number | null;
  estimated_upper_gb: number | null;
  reserve_gb: number;
  required_free_gb: number | null;
  source: "installed_model_size" | "catalog_q4_proxy" | "parameter_count_estimate" | "unknown";
}

/** `modelInfo` (models/recommendation.js): the model sheet. */
export interface ModelInfo {
  title: string;
  force: string;
  fit: string;
  limit: string;
  next: string;
  size: string;
  vram: string;
  installed: "installé" | "non installé";
}

/** `wslRuntimeInfo` (models/runtime-rules.js): the WSL runtime box of the machine panel. */
export interface WslRuntimeInfo {
  kind: "idle" | "ready" | "warning" | "missing";
  title: string;
  detail: string;
  command: string;
  canInstall: boolean;
  canCopy: boolean;
}

/** `runtimeReadinessState` (models/readiness.js): the runtime readiness shown by the verdict box and the journey. */
export interface RuntimeReadinessState {
  key: "unscanned" | "missing" | "ready" | "cpu-only" | "cuda-blocked" | "untested";
  label: string;
  detail: string;
  tone: "neutral" | "bad" | "ok" | "warn";
  /** The placement evidence the state rests on, null before a run. */
  evidence: RuntimeReadinessEvidence | null;
}

/** The doctor's placement evidence of a model, or without the doctor the one read from its automatic run alone. */
export type RuntimeReadinessEvidence = RuntimeEvidence | {
  status: string;
  model: string;
  processor: string;
  gpu_offload_percent: number;
  source: string;
};
