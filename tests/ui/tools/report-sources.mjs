// The documents the readiness report gathers from other panels, each built by
// its own producer: the flight recorder summary after a real comparison of
// two captures of the page's benchmark entry, the four image summaries from
// the native image answers, the usage pack, the install preflight summary,
// the capability bridge summary and the private test summary.
//
// The native answers among them are the goldens the native producers' own
// tests write (tests/ui/tools/native-goldens.mjs).
import { nativeScan, benchmarkEntry, earlierRun } from "./passport-sources.mjs";
import {
  captureFromBenchmark, compareFlightRecorderCaptures, emptyFlightStore, withNewReference, activeFlightReference, flightRecorderSummary,
} from "../../../ui/src/performance/flight-rules.js";
import {
  imageReadinessSummary, imageRuntimeProbeSummary, imageBenchmarkRunSummary, imageModelLibraryReportSnapshot,
} from "../../../ui/src/image/rules.js";
import { usageProfilePack } from "../../../ui/src/profiles/usage.js";
import { evaluateInstallSafetyPreflight, installSafetyPreflightSummary } from "../../../ui/src/models/install-preflight.js";
import { localCapabilityBridgeSummaryOf } from "../../../ui/src/agents/bridge-rules.js";
import {
  privateWorkloadPackSummary, privateWorkloadDescriptor, evaluatePrivateWorkloadPack, privateWorkloadMeasuredResult, privateWorkloadWinner,
  privateWorkloadConfidence, persistedPrivateWorkloadRun, privateWorkloadDemoAnswer, PRIVATE_WORKLOAD_RUN_SCHEMA, PRIVATE_WORKLOAD_PROTOCOL,
} from "../../../ui/src/workload/packs.js";
import { privateWorkloadCatalogDocument } from "../../../ui/src/workload/catalog-data.js";
import { sha256HexWith } from "../../../ui/src/core/digest.js";
import { nativeAnswer } from "./benchmark-documents.mjs";
import { nativeAnswerGolden } from "./native-goldens.mjs";

const MINUTE = 60000;

// ---------------------------------------------------------------- flight recorder

// A reference captured from the page's benchmark entry ten minutes earlier,
// and the current run of the same benchmark measured slower (`rate` tok/s):
// the summary the flight recorder panel hands to the report after "Comparer".
export function flightRecorderSources({ rate = 88.2 } = {}) {
  const entry = benchmarkEntry();
  const now = entry.created_at_ms + MINUTE;
  const scan = nativeScan(now - MINUTE);
  const env = { scan, now, defaultRuntime: () => "native" };
  const referenceCapture = captureFromBenchmark(earlierRun(entry, 10), env);
  const current = captureFromBenchmark({ ...entry, estimated_tokens_per_second: rate }, env);
  const store = withNewReference(emptyFlightStore(), referenceCapture, now - 5 * MINUTE);
  const reference = activeFlightReference(store, current);
  const comparison = compareFlightRecorderCaptures(reference.capture, current);
  return { scan, store, current, reference, comparison, summary: flightRecorderSummary({ store, current, reference, comparison, investigation: null }) };
}

// ---------------------------------------------------------------- native image answers

// The native image answers, as the producers' own tests keep them: the
// readiness verdict of the recorded NVIDIA desktop, the fake ComfyUI
// answering /system_stats and nothing listening on another port, a completed
// standard render, the inventory of a models folder, a catalogue download
// the model hub refused, and a workflow pack exported.
export const IMAGE_OBSERVED_AT_MS = nativeAnswerGolden("probe_comfyui_runtime").observed_at_ms;
export const nativeImageReadinessAnswer = () => nativeAnswerGolden("assess_image_readiness");
export const nativeRuntimeProbeAnswer = () => nativeAnswerGolden("probe_comfyui_runtime");
export const nativeSilentProbeAnswer = () => nativeAnswerGolden("probe_comfyui_runtime_silent");
export const nativeImageBenchmarkRunAnswer = () => nativeAnswerGolden("get_comfyui_image_benchmark");
export const nativeModelInventoryAnswer = () => nativeAnswerGolden("inspect_comfyui_model_library");
export const nativeModelDownloadAnswer = () => nativeAnswerGolden("get_comfyui_model_download");
export const nativeWorkflowExportAnswer = () => nativeAnswerGolden("export_comfyui_workflow_pack");

// The four summaries the image panels hand to the report after a diagnosis,
// a probe, a render and the library's inventory, download and export.
export function imageReportSummaries() {
  return {
    readiness: imageReadinessSummary(nativeImageReadinessAnswer()),
    probe: imageRuntimeProbeSummary(nativeRuntimeProbeAnswer()),
    benchmark: imageBenchmarkRunSummary(nativeImageBenchmarkRunAnswer()),
    library: imageModelLibraryReportSnapshot({
      inventory: nativeModelInventoryAnswer(), download: nativeModelDownloadAnswer(), exportReceipt: nativeWorkflowExportAnswer(),
    }),
  };
}

// ---------------------------------------------------------------- other panels

// The usage pack of a profile for the recorded NVIDIA desktop, nothing installed.
export function usagePackFor(key, scan = nativeScan(IMAGE_OBSERVED_AT_MS)) {
  return usageProfilePack(key, { ctx: { scan, models: [], benchmark: null, benchmarkHistory: [] } });
}

// The install preflight of qwen3:8b on the scanned machine: what
// preflight_ollama_install answers (its producer's goldens) with 330.4 GiB free
// in the model store, or with the free space unknown.
export function installPreflightSummaryFor({ spaceKnown = true } = {}, scan = nativeScan(IMAGE_OBSERVED_AT_MS)) {
  const probe = nativeAnswerGolden(spaceKnown ? "preflight_ollama_install" : "preflight_ollama_install_unknown_space");
  const decision = evaluateInstallSafetyPreflight(probe.model, probe, { scan, models: [], now: IMAGE_OBSERVED_AT_MS });
  return installSafetyPreflightSummary(decision, scan);
}

// What start_local_capability_bridge answers (its producer's golden), as the
// bridge panel keeps it (the passport digest added), and the summary of the
// running bridge.
export function runningBridgeSummary({ passportDigest = "d".repeat(64) } = {}) {
  const answer = nativeAnswerGolden("start_local_capability_bridge");
  return localCapabilityBridgeSummaryOf({ ...answer, passport_digest: passportDigest, token_persisted: false }, { supported: true, running: true });
}

// A private test of the "code" pack on two installed models, each answer
// the benchmark answer of the fake runtime carrying the pack's answer
// (the first passes every check, the second fails them), assembled as the
// private test panel stores its run.
export async function privateWorkloadSummary() {
  const catalog = privateWorkloadCatalogDocument();
  const descriptor = privateWorkloadDescriptor(catalog, "code");
  const sha = (value) => sha256HexWith(globalThis.crypto.subtle, value);
  const outputs = [["qwen3:8b", privateWorkloadDemoAnswer("code", [])], ["qwen3:0.6b", "Je ne sais pas."]];
  const results = [];
  for (const [model, output] of outputs) {
    const answer = { ...nativeAnswer(), model, output_preview: output, output_text: output };
    const evaluation = evaluatePrivateWorkloadPack(output, catalog, descriptor.pack.key, descriptor.terms);
    results.push(privateWorkloadMeasuredResult({ model, runtime: "native", answer, evaluation, pack: descriptor.pack, digest: await sha(output), error: "" }));
  }
  const now = IMAGE_OBSERVED_AT_MS;
  const run = persistedPrivateWorkloadRun({
    schema: PRIVATE_WORKLOAD_RUN_SCHEMA, protocol: PRIVATE_WORKLOAD_PROTOCOL, catalog_version: String(catalog.version ?? ""),
    id: `private-workload-${now}`, created_at_ms: now, machine_key: nativeScan(now).machine_key, pack: descriptor.pack.key,
    custom: false, prompt_digest: await sha(descriptor.prompt), prompt_length: [...descriptor.prompt].length,
    required_term_count: descriptor.terms.length, model_count: results.length, results,
    winner: privateWorkloadWinner(results), confidence: privateWorkloadConfidence(results),
  });
  return { results, summary: privateWorkloadPackSummary(run) };
}
