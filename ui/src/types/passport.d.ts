// The capability passport (passport/): what it reads of the page, the
// document it builds and the summary the reports quote. Read by the type
// checker only.
import type {
  AutopilotSnapshot, BenchmarkHistoryEntry, CorvessaDeskReadiness, DigitalTwinSummary, FlightRecorderSummary,
  GpuDiagnosticReceipt, HardwareDoctorSnapshot, ImageBenchmarkRunSummary, ImageModelLibraryReportSnapshot,
  ImageReadinessSummary, ImageRuntimeProbeSummary, InstallSafetyPreflightSummary, PrivateWorkloadPackSummary,
  RuntimeEvidence,
} from "./documents";
import type { ReadinessReport } from "./readiness";
import type { AppBuildInfo, ReleaseProof } from "./release";
import type { JsonObject } from "./values";

/** The image panels' own summaries, as the passport embeds them (null before each exists). */
export interface PassportImageSources {
  readiness: ImageReadinessSummary | null;
  probe: ImageRuntimeProbeSummary | null;
  benchmark: ImageBenchmarkRunSummary | null;
  library: ImageModelLibraryReportSnapshot | null;
}

/**
 * What the passport's revision reads of the page (passport/sources.js
 * `passportSources({ withReport: false })`). The scan and the latest
 * benchmark are read as they are held, whatever their shape.
 */
export interface PassportRevisionSources {
  scan: unknown;
  /** The release proof, else the running build's identity, else null. */
  release: ReleaseProof | AppBuildInfo | null;
  /** Newest first. */
  history: BenchmarkHistoryEntry[];
  benchmark: unknown;
  image: PassportImageSources;
  autopilot: AutopilotSnapshot | JsonObject | null;
  flightRecorder: FlightRecorderSummary | null;
  twin: DigitalTwinSummary | null;
  privateWorkload: PrivateWorkloadPackSummary | null;
  installPreflight: InstallSafetyPreflightSummary | JsonObject | null;
  recommendationRun: JsonObject | null;
  arenaRun: JsonObject | null;
  modelLabel: (model: unknown) => string;
  websiteOrigin: string;
  nowMs: number;
}

/** Everything the passport document reads (passport/sources.js `passportSources`, plus the Corvessa Desk profile). */
export interface PassportSources extends PassportRevisionSources {
  report: ReadinessReport | null;
  doctor: HardwareDoctorSnapshot | null;
  gpuDiagnostic: GpuDiagnosticReceipt | JsonObject | null;
  runtimeReadiness: import("./models").RuntimeReadinessState | null;
  runtimeEvidence: (model: string) => RuntimeEvidence | null;
  usableRuntime: boolean;
  gpuLabel: string;
  corvessa?: CorvessaDeskReadiness | null;
}

/** The passport's inputs as the pure document functions take them: every member may be absent. */
export type PassportInputs = Partial<PassportSources>;

/** `capabilityPassportDocumentFrom` (passport/document.js): the passport without its integrity block. */
export type CapabilityPassportDocument = ReturnType<typeof import("../passport/document.js").capabilityPassportDocumentFrom>;

/** The integrity block `buildCapabilityPassportFrom` adds. */
export interface PassportIntegrity {
  algorithm: "SHA-256";
  canonicalization: "recursive-key-sort-json-v1";
  scope: "canonical_document_without_integrity";
  digest: string;
  identity_signature: false;
  verification_semantics: "coherence_not_provenance";
  statement: string;
}

/**
 * `buildCapabilityPassportFrom` (passport/document.js): the document after
 * its JSON round trip (members whose value was undefined are gone) with its
 * integrity block; the panel keeps it, the bridge serves it.
 */
export type CapabilityPassport = CapabilityPassportDocument & { integrity: PassportIntegrity };

/** `capabilityPassportSummaryOf` (passport/document.js), offered through `capabilityPassportSummary`. */
export type CapabilityPassportSummary = ReturnType<typeof import("../passport/document.js").capabilityPassportSummaryOf>;

/** passport/panel.js: what the panel keeps in the page's working state. */
export interface PassportState {
  /** The passport last generated (current or stale), null before or after an invalidation. */
  capabilityPassport: CapabilityPassport | null;
}
