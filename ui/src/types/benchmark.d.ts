// The documents of the local benchmark (benchmark/): what a run is made of,
// the request the native benchmark reads, and what the proof rules read of
// the page. Read by the type checker only; nothing here is bundled.

/** The benchmark proof engine (proof/engine.js `createBenchmarkProofEngine`). */
export type BenchmarkProofEngine = ReturnType<typeof import("../proof/engine.js").createBenchmarkProofEngine>;

/**
 * What the proof rules of a benchmark read of the page (benchmark/store.js
 * `proofEnv`). The pure rules take any of the optional members as absent.
 */
export interface BenchmarkProofEnv {
  engine: BenchmarkProofEngine;
  /** The current machine scan (with the page's `observed_at_ms`), or null. */
  scan?: unknown;
  /** The hardware doctor snapshot of the scan, or null. */
  readonly doctor?: import("./documents").HardwareDoctorSnapshot | null;
  /** The install safety preflight summary for a model, or null. */
  preflight?: (model: unknown) => import("./documents").InstallSafetyPreflightSummary | null;
  /** The release proof of the running build, else its build information, else null. */
  release?: object | null;
  /** The performance trend of a benchmark. */
  trend?: (benchmark: unknown) => object;
  /** The last shared-report address known to the page. */
  shareUrl?: unknown;
  /** The page's digest (rejects without the digest service). */
  sha256Hex: (value: unknown) => Promise<string>;
  defaultRuntime?: (model: unknown) => string;
  /** Whether the benchmark was measured on the scanned machine. */
  machineMatches: (benchmark: unknown) => boolean;
  now?: number;
}

/** The active autopilot profile a run is measured with: its key, label and runtime settings. */
export interface BenchmarkRunProfile {
  key?: unknown;
  label?: unknown;
  tuning: import("./values").JsonObject;
}

/** One benchmark run as the panel prepares it (benchmark/panel.js `runBenchmark`). */
export interface BenchmarkRun {
  model: string;
  /** The prompt as typed (trimmed; empty for the standard prompt). */
  prompt: string;
  runtime: string;
  forceCpu: boolean;
  machineKey: string;
  profile: BenchmarkRunProfile | null;
  /** The measurement window, in seconds. */
  timeout: number;
  /** Unix milliseconds when the native consent was asked. */
  startedAt: number;
}

/** The request of the native `benchmark_ollama` (src/ollama_runtime benchmark.hpp `BenchmarkRequest`). */
export interface OllamaBenchmarkRequest {
  model: string;
  prompt?: string;
  timeout_seconds?: number;
  runtime?: string;
  force_cpu?: boolean;
  protocol?: string;
  tuning?: { num_ctx?: unknown; num_batch?: unknown; num_thread?: unknown };
}

/** The snapshot a model reference gives before a run (benchmark/preflight.js `benchmarkPreflightSnapshot`). */
export type BenchmarkPreflightSnapshot = NonNullable<ReturnType<typeof import("../benchmark/preflight.js").benchmarkPreflightSnapshot>>;

/**
 * A recorded result with its evidence (benchmark/evidence.js
 * `attachBenchmarkEvidence`): the result's own members, its prepared prompt
 * and digest, then the proof documents built on them.
 */
export type BenchmarkWithEvidence = import("./values").JsonObject & {
  prompt: string;
  prompt_sha256: string;
  runtime: string;
  benchmark_protocol: string;
  benchmark_protocol_v2: ReturnType<BenchmarkProofEngine["buildBenchmarkProtocol"]>;
  performance_environment_v1: ReturnType<typeof import("../benchmark/evidence.js").benchmarkEnvironmentSnapshot>;
  bottleneck_explainer: ReturnType<BenchmarkProofEngine["explainBottleneck"]>;
  measured_decision_v1: ReturnType<BenchmarkProofEngine["buildMeasuredDecision"]>;
  proof_card_v1: ReturnType<BenchmarkProofEngine["buildProofCard"]>;
};

/** A proof card as the proof engine builds it (proof/card.js `buildProofCard`). */
export type ProofCard = NonNullable<ReturnType<BenchmarkProofEngine["buildProofCard"]>>;

/** A proof card with its integrity block (benchmark/proof-card.js `finalizeProofCard`). */
export type FinalizedProofCard = Awaited<ReturnType<typeof import("../benchmark/proof-card.js").finalizeProofCard>>;
