// The inputs of the capability passport, each taken from its producer: the
// machine scan the native scanner writes for the recorded NVIDIA desktop
// (tests/fixtures/scan/nvidia_desktop/expected-scan.json, which the
// scanner's own test keeps equal to a real scan of that fixture), the
// hardware doctor (with its runtime driver assessment) and the Corvessa desk
// document built by the page's own modules from that scan, the model
// autopilot's snapshot after a campaign of native benchmark answers, and the
// image summaries from the image panel's demonstration documents.
import { readFileSync } from "node:fs";
import { doctorAnalysisFrom, doctorSnapshotFrom } from "../../../ui/src/machine/doctor.js";
import { corvessaDeskReadinessFrom } from "../../../ui/src/corvessa/document.js";
import { assessRuntimeDriver } from "../../../ui/src/drivers/intelligence.js";
import { runtimeDriverMatrixDocument } from "../../../ui/src/drivers/matrix-data.js";
import { runtimeEvidenceFromRuns } from "../../../ui/src/machine/evidence.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel } from "../../../ui/src/models/runtime-rules.js";
import { effectiveModelMemoryGb } from "../../../ui/src/models/machine-rules.js";
import { imageReadinessSummary, imageRuntimeProbeSummary, imageBenchmarkRunSummary, imageModelLibraryReportSnapshot } from "../../../ui/src/image/rules.js";
import { demoImageReadiness, demoImageRuntimeProbe, demoImageBenchmarkRun, demoImageModelCatalog } from "../../../ui/src/image/demo.js";
import {
  modelAutopilotCandidates, autopilotCampaignRun, autopilotCampaignResult, finishedAutopilotCampaign, emptyAutopilotStore,
  autopilotBindingKey, withAppliedProfile, activeProfileOf, modelAutopilotSnapshot,
} from "../../../ui/src/performance/autopilot-rules.js";

const DOCUMENTS_FILE = new URL("../../vectors/page-benchmark-documents.json", import.meta.url);
const SCAN_FILE = new URL("../../fixtures/scan/nvidia_desktop/expected-scan.json", import.meta.url);
const NATIVE_ANSWER_FILE = new URL("../../vectors/native-benchmark-answer.json", import.meta.url);

// The native scan as the page keeps it: the record plus the time the page
// received it.
export function nativeScan(observedAtMs) {
  return { ...JSON.parse(readFileSync(SCAN_FILE, "utf8")), observed_at_ms: observedAtMs };
}

// A history entry of one benchmark as the page keeps it, from the page's
// benchmark documents (tests/vectors/page-benchmark-documents.json, which
// tests/ui/tools/write-benchmark-documents.mjs writes and the native suite
// reads back): a GPU run whose allocation Ollama reported.
export function benchmarkEntry() {
  return JSON.parse(readFileSync(DOCUMENTS_FILE, "utf8")).documents.entry;
}

// An earlier run of the same benchmark, `i` minutes before it: the page's
// entry again under its own id and time.
export function earlierRun(entry, i) {
  return { ...entry, id: `${entry.id}-${i}`, created_at_ms: entry.created_at_ms - i * 60000 };
}

// The hardware doctor the page builds for this scan, with that benchmark as
// runtime evidence and the runtime driver assessment inside.
export function doctorFor(scan, entry, nowMs) {
  const evidence = runtimeEvidenceFromRuns(entry, null, entry.model);
  const modelMemoryGb = effectiveModelMemoryGb(scan);
  const assessment = assessRuntimeDriver(scan, { matrix: runtimeDriverMatrixDocument(), evidence, model: entry.model, modelMemoryGb, now: nowMs });
  const facts = {
    evidence,
    assessment,
    modelMemoryGb,
    ollamaUsable: hasUsableOllamaRuntime(scan),
    runtimeLabel: ollamaRuntimeLabel(scan),
    wslOllamaReady: false,
    wslInstalled: false,
  };
  return doctorSnapshotFrom(scan, doctorAnalysisFrom(scan, facts), { ...facts, wslLabel: "non détecté", driverLink: null, now: nowMs });
}

// The Corvessa desk document the page builds for this scan, with the
// newest successful benchmark entry as the winner of the measured roles.
export function corvessaFor(scan, benchmark, nowMs) {
  const winner = { model: benchmark.model };
  return corvessaDeskReadinessFrom({
    scan,
    usableRuntime: true,
    runtimeKey: "native",
    runtimeLabel: "Ollama natif",
    preferredRef: benchmark.model,
    winners: { fastest: winner, assistant: winner, compromise: winner },
    benchmark,
    websiteOrigin: "https://veltrano.example",
    nowMs,
  });
}

// The four image summaries of the passport, from the image demonstration
// documents.
export function imageSummaries() {
  return {
    readiness: imageReadinessSummary(demoImageReadiness()),
    probe: imageRuntimeProbeSummary(demoImageRuntimeProbe(8188, 5)),
    benchmark: imageBenchmarkRunSummary(demoImageBenchmarkRun(9000)),
    library: imageModelLibraryReportSnapshot({ catalog: demoImageModelCatalog() }),
  };
}

// The model autopilot's snapshot after a campaign on this scan: each of the
// three profiles measured by the answer benchmark_ollama gives against the
// fake runtime (tests/vectors/native-benchmark-answer.json, kept by its own
// test), scored for the usage profile, and, when `apply`, the recommended
// profile applied as the panel stores it.
export function autopilotSnapshotFor(scan, nowMs, { apply = true, usageProfileKey = "code" } = {}) {
  const { run, model, store, key } = appliedAutopilotStore(scan, nowMs, usageProfileKey);
  return modelAutopilotSnapshot(run, apply ? activeProfileOf(store.profiles[key]) : null, model);
}

// That campaign on the native runtime, and the autopilot store (as the panel
// keeps it in local storage) with its recommended profile applied to the model.
export function appliedAutopilotStore(scan, nowMs, usageProfileKey = "code") {
  const answer = JSON.parse(readFileSync(NATIVE_ANSWER_FILE, "utf8")).answer;
  const model = answer.model;
  const runtime = "native";
  let run = autopilotCampaignRun(model, runtime, 55);
  for (const profile of modelAutopilotCandidates(scan, 0)) {
    run.results.push(autopilotCampaignResult(answer, { machineKey: scan.machine_key, runtime, profile }));
  }
  run = finishedAutopilotCampaign(run, usageProfileKey, nowMs);
  const key = autopilotBindingKey(scan.machine_key, runtime, model);
  const store = withAppliedProfile(emptyAutopilotStore(), key, {
    machineKey: scan.machine_key, model, runtime, recommended: run.recommended, appliedAt: new Date(nowMs).toISOString(),
  });
  return { run, model, store, key };
}
