// Signatures of the hooks through which panels hand documents to one another
// (registered by the producer's panel, called by the consumers by name).
// Read by the type checker only. The registry (core/registry.js) and its
// wrappers (hookValue, callPanel) take these: `hooks.call(HOOKS.name, ...)`
// answers `HookReturn<"name">`, and `hooks.register(HOOKS.name, fn)` checks
// the producer's function against the signature. A hook without a signature
// here answers `unknown`: a consumer that reads its answer must narrow it, or
// the hook gets its signature.
import type { HOOKS } from "../app/hook-names.js";
import type {
  ArenaResult, ArenaRun, BenchmarkHistoryEntry, DorudevirArenaResult, RecommendationSnapshot, ReadinessUsageProfile,
} from "./documents";
import type { LocalCapabilityBridgeSummary } from "./documents";
import type { AgentRuntimeDoctorSummary } from "./agents";
import type { JsonObject } from "./values";
import type { ArenaProfileWinner, ArenaRankedResult } from "./arena";

/** A role winner of the Arena: the profile's winner, else the first of the ranking. */
type ArenaRoleWinner = ArenaProfileWinner | ArenaRankedResult;

/** The readiness report record (readiness/report.js `buildReadinessReport`). */
export type ReadinessReportRecord = import("./readiness").ReadinessReport;

/**
 * The winners of an Arena run by role (arena/objective.js `arenaWinners`): a
 * role's profile winner, else the role it falls back to (`best`, the first of
 * the ranking, or `fastest` for light_laptop).
 */
export interface ArenaWinners {
  best: ArenaRankedResult | null;
  fastest: ArenaResult | null;
  responsive: ArenaResult | null;
  assistant: ArenaRoleWinner | null;
  code: ArenaRoleWinner | null;
  reasoning: ArenaRoleWinner | null;
  long_context: ArenaRoleWinner | null;
  compromise: ArenaRoleWinner | null;
  memory: ArenaRoleWinner | null;
  french: ArenaRoleWinner | null;
  light_laptop: ArenaProfileWinner | ArenaResult | null;
  quality: ArenaRoleWinner | null;
  recommended: ArenaRoleWinner | null;
  successful_count: number;
  incomplete_count: number;
  failed_count: number;
  error_count: number;
}

export interface HookSignatures {
  // The Arena (arena/panel.js).
  readArenaRun(): ArenaRun | null;
  arenaWinners(): ArenaWinners | null;
  arenaDisplayScore(result: ArenaResult, profile?: string): number;
  arenaRunMarkdown(): string;
  renderArenaPanel(): void;
  runAutomaticArena: typeof import("../arena/panel.js").runAutomaticArena;
  arenaInstalledCandidateCount(): number;
  hasArenaRun(): boolean;
  /** The model entries of the candidate pool, in pool order. */
  arenaCandidatePool(): import("./arena").ArenaCandidateEntry[];
  arenaRole(entry: unknown, index: number): string;
  // The recommendation engine (profiles/panel.js).
  readRecommendationRun(): object | null;
  recommendationReportSnapshot(): RecommendationSnapshot | null;
  usageProfilePack: typeof import("../profiles/panel.js").currentUsageProfilePack;
  usageProfileButtonsHtml: typeof import("../profiles/panel.js").usageProfileButtonsHtml;
  usageProfilePackHtml: typeof import("../profiles/panel.js").usageProfilePackHtml;
  renderRecommendationEngine: typeof import("../profiles/panel.js").renderRecommendationEngine;
  // The benchmark history (benchmark/panel.js).
  readBenchmarkHistory(): BenchmarkHistoryEntry[];
  benchmarkHistory(): BenchmarkHistoryEntry[];
  // The readiness report (readiness/panel.js).
  readinessReport(): ReadinessReportRecord;
  readinessMarkdown(report?: ReadinessReportRecord): string;
  readinessSummaryText(report?: ReadinessReportRecord): string;
  readinessArenaLabel(report?: ReadinessReportRecord): string;
  prepareFlowState(): import("./readiness").PrepareFlowState;
  fieldTestSummary: typeof import("../readiness/field-test-panel.js").currentFieldTestSummary;
  // What the readiness report reads of the other panels, each its producer's own summary (null before it exists).
  flightRecorderSummary(): import("./documents").FlightRecorderSummary | null;
  gpuDiagnosticSnapshot(): import("./documents").GpuDiagnosticReceipt | null;
  imageReadinessSummary(): import("./documents").ImageReadinessSummary | null;
  imageRuntimeProbeSummary(): import("./documents").ImageRuntimeProbeSummary | null;
  imageBenchmarkRunSummary(): import("./documents").ImageBenchmarkRunSummary | null;
  imageModelLibraryReportSnapshot(): import("./documents").ImageModelLibraryReportSnapshot;
  // The image panels (image/): the readiness verdict, the probe request and the benchmark run's state.
  assessImageReadiness(options?: { silent?: boolean }): ReturnType<typeof import("../image/readiness-panel.js").assessImageReadiness>;
  imageReadinessStatusLabel: typeof import("../image/rules.js").imageReadinessStatusLabel;
  imageRuntimeProbeRequest: typeof import("../image/readiness-panel.js").imageRuntimeProbeRequest;
  imageBenchmarkRunIsActive: typeof import("../image/benchmark-panel.js").imageBenchmarkRunIsActive;
  imageBenchmarkDurationLabel: typeof import("../image/rules.js").imageBenchmarkDurationLabel;
  privateWorkloadPackSummary(): import("./documents").PrivateWorkloadPackSummary | null;
  lastChatSucceeded(): boolean;
  currentQuillmarkResult: typeof import("../assistant/quillmark-panel.js").currentQuillmarkResult;
  // The local chat (assistant/chat-panel.js).
  currentChatResult(): import("./assistant").ChatResult | null;
  currentChatNote: typeof import("../assistant/chat-panel.js").currentChatNote;
  readChatHistory: typeof import("../assistant/chat-panel.js").readChatHistory;
  chatHistoryMarkdown(): string;
  forgetChatResult(message?: unknown): void;
  /** true when the model answered without error. */
  runChatForFlow(options?: { model?: string; fallbackPrompt?: string }): Promise<boolean>;
  // Quillmark and the saved prompts (assistant/quillmark-panel.js).
  quillmarkMarkdown(result?: import("./assistant").QuillmarkResult | null): string;
  readPromptLibrary: typeof import("../assistant/quillmark-panel.js").readPromptLibrary;
  promptLibraryMarkdown(): string;
  /** The grid's scores before and after the rewrite; null without a prompt. */
  optimizePromptForFlow(options?: { fallbackPrompt?: string } | null): { before: number; after: number } | null;
  // The page memory (memory/memory-page.js).
  pageLorekilnMarkdown(): string;
  torvaneMemoryMarkdown(): string;
  setMemoryText(note: string): void;
  // The Codex pilot and its review (brightfold/arena-panel.js), read by the evidence ledger.
  dorudevirArenaResult(): DorudevirArenaResult | null;
  dorudevirHumanReviewResult(): object | null;
  setEvidenceLedgerSource(type: string): void;
  // The evidence ledger and proof folder panel (evidence/ledger-panel.js).
  renderEvidenceLedger(): void;
  renderEvidenceLedgerPanel(): void;
  /** `true` or `{ silent: true }` reloads without a status line. */
  refreshEvidenceLedger(options?: unknown): Promise<void>;
  loadEvidenceLedger(options?: unknown): Promise<void>;
  forgetProofExportReceipt(): void;
  renderProofExport(): void;
  evidenceLedgerVerified: typeof import("../evidence/ledger-panel.js").evidenceLedgerVerified;
  // The agent panels (agents/).
  agentRuntimeDoctorSummary(): AgentRuntimeDoctorSummary | null;
  agentRuntimeDoctorMarkdown(): string;
  localCapabilityBridgeSummary(): LocalCapabilityBridgeSummary;
  localCapabilityBridgeRunning(): boolean;
  localCapabilityBridgeKnown(): boolean;
  localCapabilityBridgeMarkdown(): string;
  /** `true` or `{ silent: true }` refreshes without a status line. */
  refreshLocalCapabilityBridgeStatus(options?: unknown): Promise<void>;
  /** undefined while a safety stop is already under way. */
  stopLocalCapabilityBridgeRuntime(): Promise<boolean> | undefined;
  localActionLaneKnown(): boolean;
  localActionLaneRunning(): boolean;
  refreshLocalActionLaneStatus(options?: unknown): Promise<void>;
  /** undefined without a lane, or while its stop is in flight. */
  stopLocalActionLaneRuntime(): Promise<boolean> | undefined;
  // The Brightfold chain (brightfold/panel.js): each document once it passed its exact rule, else null.
  brightfoldExperiment(): JsonObject | null;
  brightfoldCompileResult(): JsonObject | null;
  brightfoldVaultReceipt(): JsonObject | null;
  brightfoldSandboxReceipt(): JsonObject | null;
  brightfoldSandboxMatchesExperiment(): boolean;
  brightfoldIsolationResult(): JsonObject | null;
  brightfoldRuntimeResult(): JsonObject | null;
  brightfoldReferencePilotResult(): JsonObject | null;
  brightfoldOllamaCandidateResult(): JsonObject | null;
  brightfoldMarkdown(): string;
  /** `true` or `{ silent: true }` reads without a status line. */
  refreshBrightfoldVault(options?: unknown): Promise<boolean>;
  refreshBrightfoldSandbox(options?: unknown): Promise<boolean>;
  // The Stack Arena (stack/): its stored attempts, its held plan and task record rule, the documents it offers the evidence ledger.
  hasStoredStackRuns(): boolean;
  compileStackScoreboard(): Promise<void>;
  brightfoldStackPlan(): import("./native").StackPlan | null;
  brightfoldStackTaskRecordValid(task: unknown, expectedId?: string): boolean;
  brightfoldStackEvidenceDocument: typeof import("../stack/store.js").stackEvidenceDocument;
  formatBrightfoldStackDuration: typeof import("../stack/rules.js").formatBrightfoldStackDuration;
  // The action plan and the decision pack (plan/plan-panel.js).
  renderActionPlan: typeof import("../plan/plan-panel.js").renderActionPlan;
  renderDecisionPack: typeof import("../plan/plan-panel.js").renderDecisionPack;
  renderPlanPanels: typeof import("../plan/plan-panel.js").renderPlanPanels;
  currentDecisionPack: typeof import("../plan/plan-panel.js").currentDecisionPack;
  decisionPackMarkdown(pack?: import("./documents").DecisionPack | null): string;
  // The Corvessa Desk profile (corvessa/panel.js).
  corvessaDeskReadiness: typeof import("../corvessa/panel.js").corvessaDeskReadiness;
  strategyBridgeMarkdown(): string;
  // The private workload packs (workload/panel.js).
  privateWorkloadPackSummary: typeof import("../workload/panel.js").currentPrivateWorkloadSummary;
  privateWorkloadMarkdown(): string;
  // The upgrade digital twin (twin/twin-panel.js).
  digitalTwinSummary: typeof import("../twin/twin-state.js").digitalTwinSummary;
  digitalTwinSuppressesPurchases(): boolean;
  digitalTwinMarkdown(): string;
  currentUpgradeImpact: typeof import("../twin/twin-panel.js").currentUpgradeImpact;
  activeDigitalTwinScenario: typeof import("../twin/twin-panel.js").activeDigitalTwinScenario;
  prepareDigitalTwinForScan: typeof import("../twin/twin-panel.js").prepareDigitalTwinForScan;
  // The machine panel and the Hardware Doctor (machine/panel.js).
  renderScan: typeof import("../machine/panel.js").renderScan;
  setAnalysisError: typeof import("../machine/panel.js").setAnalysisError;
  renderHardwareDoctor: typeof import("../machine/panel.js").renderHardwareDoctor;
  renderInstalledModels: typeof import("../machine/panel.js").renderInstalledModels;
  doctorRuntimeEvidence(scan?: unknown, model?: unknown): import("./documents").RuntimeEvidence;
  runtimeDriverAccelerationExpected: typeof import("../machine/page-facts.js").runtimeDriverAccelerationExpected;
  runtimeDriverIntelligence: typeof import("../machine/page-facts.js").runtimeDriverIntelligence;
  gpuDriverLink: typeof import("../machine/page-facts.js").gpuDriverLink;
  hardwareDoctorSnapshot: typeof import("../machine/page-facts.js").hardwareDoctorSnapshot;
  hardwareDoctorSummaryLines(snapshot?: unknown): string[];
  applyDigitalTwinDraftToControls: typeof import("../twin/twin-panel.js").applyDigitalTwinDraftToControls;
  // The release strip and the activation milestones (release/).
  releaseProof(): import("./release").ReleaseProof;
  releaseLabel(): string;
  betaReportMarkdown(nowIso?: string): string;
  loadAppBuildInfo(): Promise<import("./release").AppBuildInfo>;
  loadDesktopManifest(): Promise<boolean>;
  recordActivationMilestone(key: string, time?: string): import("./release").ActivationFunnelSnapshot;
  /** The snapshot of the given record, else of the stored one. */
  activationFunnelSnapshot(record?: import("./release").ActivationRecord | null): import("./release").ActivationFunnelSnapshot;
  resetActivationFunnel(): import("./release").ActivationFunnelSnapshot;
  // The model lifecycle (install/install-panel.js): each action answers its outcome.
  renderCommands(compatible?: unknown): import("../install/install-rules.js").CommandEntry[];
  installRecommendedModel(ref: unknown, button?: import("../install/install-flow.js").ActionButton): Promise<string>;
  deleteInstalledModel(ref: unknown, button?: import("../install/install-flow.js").ActionButton): Promise<string>;
  installOllamaRuntime(button?: import("../install/install-flow.js").ActionButton): Promise<string>;
  cancelActiveInstall(ref?: unknown): Promise<string>;
  friendlyRuntimeError(message: unknown): string;
  // The verdict panels (verdict/panel.js).
  renderCompatibility(response?: unknown): import("./values").JsonObject | null;
  renderCatalogStatus(record?: unknown): import("../verdict/record.js").CatalogSnapshot;
  renderBuyingGuides(): import("../verdict/record.js").BuyingLink[];
  catalogReportMarkdown(): string;
  refreshCatalogFromServer(): Promise<boolean>;
  extractModels(record: unknown): unknown[];
  modelLine(entry: unknown): string;
  runtimeStatusLabel(entry: unknown): string;
  // The performance panels (performance/): the flight recorder, the trend, the autopilot, contributions and the archive.
  /** The trend of the given benchmark, else of the current one. */
  performanceTrendForBenchmark(benchmark?: unknown): import("./performance").PerformanceTrend;
  flightRecorderSnapshot(): {
    current: import("./performance").FlightCapture | null;
    reference: import("./performance").FlightReference | null;
    comparison: import("./performance").FlightComparison | null;
  };
  flightRecorderExportDocument: typeof import("../performance/flight-panel.js").flightRecorderDocument;
  modelAutopilotSnapshot: typeof import("../performance/autopilot-panel.js").currentModelAutopilotSnapshot;
  modelAutopilotTuningPayload: typeof import("../performance/autopilot-panel.js").modelAutopilotTuningPayload;
  benchmarkContributionFingerprint(benchmark: unknown): string;
  benchmarkTessaryEligibleBenchmark: typeof import("../performance/contributions-panel.js").eligibleBenchmark;
  archiveSorvelBenchmarkEntry: typeof import("../performance/archive-panel.js").archiveSorvelBenchmarkEntry;
  // The capability passport (passport/panel.js); a passport argument left out means the one the panel keeps.
  capabilityPassport(): import("./passport").CapabilityPassport | null;
  capabilityPassportIsCurrent(passport?: unknown): boolean;
  capabilityPassportSummary(passport?: unknown): import("./passport").CapabilityPassportSummary | null;
  capabilityPassportMarkdown(passport?: unknown): string;
  capabilityPassportSourceRevision(): string;
  buildCapabilityPassport(): Promise<import("./passport").CapabilityPassport>;
  verifyCapabilityPassportIntegrity(passport: unknown): Promise<boolean>;
  generateCapabilityPassport(): Promise<import("./passport").CapabilityPassport | null>;
  invalidateCapabilityPassport(): void;
  renderCapabilityPassportPanel(): void;
  enforceCapabilityPassportCurrency(): boolean;
  // The model autopilot (performance/autopilot-panel.js): the profile active for a model, as stored.
  activeAutopilotProfile: typeof import("../performance/autopilot-panel.js").activeModelAutopilotProfile;
  // The benchmark panel (benchmark/panel.js) and its proof card (benchmark/proof-actions.js).
  renderBenchmarkPreflight: typeof import("../benchmark/panel.js").renderBenchmarkPreflight;
  renderBenchmarkModelOptions: typeof import("../benchmark/panel.js").renderBenchmarkModelOptions;
  benchmarkPreflightSnapshot: typeof import("../benchmark/panel.js").benchmarkPreflightSnapshotOf;
  saveBenchmarkHistoryEntry: typeof import("../benchmark/panel.js").saveBenchmarkHistoryEntry;
  syncBenchmarkValue: typeof import("../benchmark/panel.js").syncBenchmarkValue;
  friendlyBenchmarkError(result: unknown): string;
  bottleneckForBenchmark(benchmark: unknown): ReturnType<typeof import("../benchmark/evidence.js").bottleneckForBenchmark>;
  attachBenchmarkEvidence(
    result: unknown, options?: Parameters<typeof import("../benchmark/evidence.js").attachBenchmarkEvidence>[1],
  ): ReturnType<typeof import("../benchmark/evidence.js").attachBenchmarkEvidence>;
  proofCardDraft(benchmark: unknown, explanation?: unknown): ReturnType<typeof import("../benchmark/proof-card.js").proofCardDraft>;
  measuredDecision(benchmark: unknown, explanation?: unknown): ReturnType<typeof import("../benchmark/proof-card.js").measuredDecisionForBenchmark>;
  storedProofCardForBenchmark(benchmark: unknown): ReturnType<typeof import("../benchmark/proof-card.js").storedProofCardForBenchmark>;
  /** The card of the given benchmark, else of the readiness report's. */
  finalizedProofCard(benchmark?: unknown): ReturnType<typeof import("../benchmark/proof-card.js").finalizeProofCard>;
  benchmarkProofSyncEnvelope(benchmark: unknown): ReturnType<typeof import("../benchmark/proof-card.js").benchmarkProofSyncEnvelope>;
  proofCardMarkdown: typeof import("../benchmark/proof-card.js").proofCardMarkdown;
  copyProofCard: typeof import("../benchmark/proof-actions.js").copyProofCard;
  downloadProofCard: typeof import("../benchmark/proof-actions.js").downloadProofCard;
  // The model panels (models/panel.js).
  showModelInfo(ref: unknown): import("./models").ModelInfo;
  runInstallSafetyPreflight(ref: unknown): Promise<import("./models").InstallSafetyPreflightDecision>;
  renderWslRuntime(scan?: unknown): import("./models").WslRuntimeInfo;
  installSafetyPreflightSummary(): import("./documents").InstallSafetyPreflightSummary | null;
}

/** The page's element map (app/elements.js `buildElementMap`): the elements with an id, and the few found by selector. */
export type PageElements = { [id: string]: HTMLElement } & { tabButtons: HTMLElement[] };

/** Every name of the hook table (app/hook-names.js). */
export type HookName = (typeof HOOKS)[keyof typeof HOOKS];

type SignedHook = keyof HookSignatures & HookName;

/** The function a producer registers under a name. */
// An unsigned hook's producer types its own parameters (a wiring hook takes the page's element map).
export type HookFunction<N extends HookName> = N extends SignedHook ? HookSignatures[N]
  : N extends `wire:${string}` ? (elements: PageElements) => unknown
  : Function;
/** The arguments a caller gives. */
export type HookArgs<N extends HookName> = N extends SignedHook ? Parameters<HookSignatures[N]> : unknown[];
/** What a call answers (undefined as well when nothing is registered under the name). */
export type HookReturn<N extends HookName> = N extends SignedHook ? ReturnType<HookSignatures[N]> : unknown;
