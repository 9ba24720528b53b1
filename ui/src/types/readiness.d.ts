// The documents of the readiness panels (readiness/): the prepare flow, the
// inputs the readiness report is built from, the report itself and what the
// panel keeps in the page's working state. Read by the type checker only.
import type { JsonObject } from "./values";
import type {
  FlightRecorderSummary, GpuDiagnosticReceipt, ImageBenchmarkRunSummary, ImageModelLibraryReportSnapshot,
  ImageReadinessSummary, ImageRuntimeProbeSummary, InstallSafetyPreflightSummary, LocalCapabilityBridgeSummary,
  PrivateWorkloadPackSummary, RecommendationSnapshot, UsageProfilePack,
} from "./documents";

/** The second model the flow puts forward (readiness/inputs.js `flowFacts`). */
export interface PrepareFlowRecommended {
  ref: string;
  title: string;
  installed: boolean;
  benchmarked: boolean;
  /** The model's sheet; empty when the caller gave none. */
  info: { strength?: string; fit?: string; limit?: string };
}

/** The facts the prepare flow is computed from (readiness/inputs.js `flowFacts`). */
export interface PrepareFlowFacts {
  scanned: boolean;
  ollamaReady: boolean;
  runtimeLabel: string;
  modelReady: boolean;
  benchmarkReady: boolean;
  testSpeed: number | null;
  recommended: PrepareFlowRecommended | null;
  chatReady: boolean;
  promptReady: boolean;
  arenaReady: boolean;
  arenaCandidates: number;
  reportReady: boolean;
}

/** One step of the prepare flow. */
export interface PrepareFlowStep {
  key: string;
  label: string;
  ok: boolean;
  text: string;
}

/** `prepareFlowState` (readiness/flow.js). */
export interface PrepareFlowState {
  testModel: string;
  scanned: boolean;
  ollamaReady: boolean;
  modelReady: boolean;
  benchmarkReady: boolean;
  recommended: PrepareFlowRecommended | null;
  recommendedReady: boolean;
  recommendedBenchmarked: boolean;
  chatReady: boolean;
  promptReady: boolean;
  arenaReady: boolean;
  reportReady: boolean;
  steps: PrepareFlowStep[];
  status: string;
  next: string;
}

/** The Arena roles whose winner the readiness report names, with its score under the role's profile. */
export type ReadinessArenaRole =
  | "recommended" | "compromise" | "assistant" | "code" | "memory" | "reasoning" | "french" | "light_laptop"
  | "long_context" | "quality";

/** The Arena's part of the readiness report (readiness/report.js `arenaSummaryFrom`): "" and 0 for a role without a winner. */
export type ReadinessArenaSummary = {
  protocol: string;
  objective: boolean;
  /** The stored run's preflight when it is of the preflight schema, else null. */
  preflight: object | null;
} & { [R in ReadinessArenaRole]: string } & { [R in ReadinessArenaRole as `${R}_score`]: number } & {
  fastest: string;
  fastest_tps: number;
  responsive: string;
  responsive_ms: number;
  successful_count: number;
  failed_count: number;
  proof_results: import("./documents").ArenaProofResult[];
};

/**
 * What the readiness report is built from (readiness/inputs.js `reportInputs`);
 * every member may be absent. The documents of panels whose producers are not
 * typed yet are `unknown` and narrowed where the report reads them.
 */
export interface ReadinessReportInputs {
  generatedAt?: string;
  flow?: PrepareFlowState;
  score?: unknown;
  runtimeReadiness?: unknown;
  driverRemediation?: boolean;
  driverBackendLabel?: unknown;
  driverTier?: unknown;
  verdict?: unknown;
  release?: unknown;
  machine?: { name: string; cpu: string; ram: string; gpu: string; vram: string; os: string; ollama: string };
  hardwareDoctor?: unknown;
  gpuDiagnostic?: GpuDiagnosticReceipt | null;
  imageReadiness?: ImageReadinessSummary | null;
  imageRuntimeProbe?: ImageRuntimeProbeSummary | null;
  imageBenchmark?: ImageBenchmarkRunSummary | null;
  imageModelLibrary?: ImageModelLibraryReportSnapshot | null;
  /** The bottleneck explainer (benchmark/evidence.js). */
  bottleneck?: object | null;
  proofCard?: unknown;
  /** The measured decision (benchmark/proof-card.js). */
  measuredDecision?: object | null;
  flightRecorder?: FlightRecorderSummary | null;
  digitalTwin?: unknown;
  purchasesSuppressed?: boolean;
  passport?: unknown;
  bridge?: LocalCapabilityBridgeSummary | null;
  installPreflight?: InstallSafetyPreflightSummary | null;
  autopilot?: unknown;
  usagePack?: UsageProfilePack | null;
  /** The prompt improvement result (assistant/quillmark-rules.js `quillmarkResultFromFields`). */
  quillmark?: NonNullable<ReturnType<typeof import("../assistant/quillmark-rules.js").quillmarkResultFromFields>> | null;
  arena?: ReadinessArenaSummary | null;
  recommendation?: RecommendationSnapshot | null;
  privateWorkload?: PrivateWorkloadPackSummary | null;
  models?: Array<{ title: string; command: string; reason: string }>;
  upgrades?: unknown[];
  buyingLinks?: unknown[];
  accountReady?: boolean;
  shareUrl?: string;
  arenaCandidates?: number;
  benchmark?: JsonObject | null;
  benchmarkModelInstalled?: boolean;
}

/** `buildReadinessReport` (readiness/report.js): the readiness report record. */
export type ReadinessReport = ReturnType<typeof import("../readiness/report.js").buildReadinessReport>;

/** readiness/panel.js: the final report's text (the Lorekiln note) and when it was made (0 before). */
export interface ReadinessState {
  markdown: string;
  reportGeneratedAt: number;
}

/** What the printable decision report reads besides the readiness report (readiness/print.js `decisionReportHtml`). */
export interface DecisionReportExtra {
  scan?: JsonObject | null;
  /** The summary of the upgrade simulation run, when one exists. */
  simulation?: unknown;
  /** The compatibility statement of that run (the summary leaves it out). */
  simulationStatement?: string;
  /** The upgrade impact of the compatibility record. */
  impact?: unknown;
  /** The compatibility record. */
  compatibility?: unknown;
  fieldProfile?: FieldTestSummary | null;
  now?: number;
}

/** `currentFieldTestSummary` (readiness/field-test-panel.js): null before a scan. */
export interface FieldTestSummary {
  label: string;
  className: string;
  verdict: string;
}

/** What the beta recipe is built from (readiness/panel.js `recipeDocument`, readiness/recipe.js `windowsRecipeEvidence`). */
export interface WindowsRecipeInputs {
  testedAt?: string;
  flow?: PrepareFlowState;
  report?: ReadinessReport;
  scan?: JsonObject | null;
  /** The readiness proof of the page state (what was copied, saved, shared). */
  proof?: { copied: boolean; savedAccount: boolean; shared: boolean; benchmarkFingerprint: string };
  syncedMachineId?: unknown;
  shareUrl?: string;
  /** The release proof (release/proof.js). */
  release?: unknown;
  secondModelSpeed?: number | null;
  bestModel?: boolean;
  promptOptimized?: boolean;
  origin?: string;
}
