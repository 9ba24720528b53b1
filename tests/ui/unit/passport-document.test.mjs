// The capability passport built from a fixed state: member order, the 29
// capabilities, the privacy flags, the benchmark proofs, the source revision,
// the digest and its re-verification, the summary and the Markdown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { webcrypto, createHash } from "node:crypto";
import {
  capabilityPassportDocumentFrom, buildCapabilityPassportFrom, verifyCapabilityPassportIntegrity, capabilityPassportSourceRevisionFrom,
  capabilityPassportIsCurrentFor, capabilityPassportSummaryOf, capabilityPassportMarkdownOf, capabilityPassportFileName,
  benchmarkProofs, passportPrivacy, localCapabilityBridgePolicy, PASSPORT_LIMITATIONS, PASSPORT_SCAN_REQUIRED,
} from "../../../ui/src/passport/document.js";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import { imageRuntimeProbeSummary, imageModelLibraryReportSnapshot } from "../../../ui/src/image/rules.js";
import { demoImageRuntimeProbe } from "../../../ui/src/image/demo.js";
import {
  autopilotCampaignRun, autopilotCampaignResult, finishedAutopilotCampaign, modelAutopilotCandidates, modelAutopilotSnapshot,
} from "../../../ui/src/performance/autopilot-rules.js";
import { nativeScan, benchmarkEntry, doctorFor, corvessaFor, imageSummaries, autopilotSnapshotFor } from "../tools/passport-sources.mjs";
import { readFileSync } from "node:fs";
import { buildReadinessReport } from "../../../ui/src/readiness/report.js";
import { benchmarkHistoryEntry } from "../../../ui/src/benchmark/history.js";
import { benchmarkProtocolV2 } from "../../../ui/src/journey/rules.js";

const subtle = webcrypto.subtle;

const NOW = Date.UTC(2026, 7, 1, 10, 0, 0, 123);
// The native scan of the recorded NVIDIA desktop, as the page keeps it.
const SCAN = nativeScan(NOW - 60000);

// The page's benchmark entry as the i-th run of another model, newest first;
// its prompt and output marked so that a copy would show.
const entry = (i, success = true) => ({
  ...benchmarkEntry(), id: `e${i}`, created_at_ms: 1000 - i, model: `m${i}`, success, estimated_tokens_per_second: 10 + i, elapsed_ms: 100 + i,
  prompt: "never copied", output_preview: "never copied",
});

// The benchmark entry of the page's documents, newest, then an older one.
const HISTORY = [benchmarkEntry(), entry(1)];

function source(patch = {}) {
  return {
    scan: SCAN,
    release: { app_version: "0.2.0", build_id: "b-1", source_commit: "abc" },
    history: HISTORY,
    image: imageSummaries(),
    runtimeReadiness: { key: "ready", label: "Accélération GPU observée", evidence: { status: "gpu-proven" } },
    runtimeEvidence: () => ({ status: "gpu-proven", processor: "gpu" }),
    doctor: doctorFor(SCAN, HISTORY[0], NOW),
    usableRuntime: true,
    gpuLabel: "NVIDIA GeForce RTX 4070 (NVIDIA)",
    websiteOrigin: "https://veltrano.example",
    corvessa: corvessaFor(SCAN, HISTORY[0], NOW),
    nowMs: NOW,
    ...patch,
  };
}

test("member order, fixed blocks, and nothing private copied", () => {
  const doc = capabilityPassportDocumentFrom(source());
  assert.deepEqual(Object.keys(doc), [
    "schema", "document_kind", "passport_version", "generated_at", "source_revision", "issuer", "binding", "machine", "machine_provenance",
    "hardware_doctor", "gpu_diagnostic", "runtime_readiness", "capabilities", "installed_models", "benchmark_proofs", "recommendation",
    "model_autopilot", "bottleneck_explainer", "measured_decision", "proof_card", "flight_recorder", "upgrade_digital_twin",
    "private_workload_pack", "install_safety_preflight", "image_readiness", "image_runtime_probe", "image_benchmark",
    "image_model_library", "arena", "corvessa_desk_handoff", "interoperability", "privacy", "assurance", "limitations",
  ]);
  assert.equal(doc.generated_at, "2026-08-01T10:00:00.123Z");
  assert.deepEqual(doc.issuer, { name: "Veltrano Local Torvane", url: "https://veltrano.example/telecharger-scanner-ia-local", role: "local_ai_capability_assessment" });
  assert.deepEqual(doc.binding, { machine_key: "local-0ed8bfe9cdebf9a7", app_version: "0.2.0", build_id: "b-1", source_commit: "abc", os: "Ubuntu 24.04" });
  assert.deepEqual([doc.machine.vram_gb, doc.machine.ram_gb, doc.machine.gpu], [12, 32, "NVIDIA GeForce RTX 4070 (NVIDIA)"]);
  assert.deepEqual(doc.machine_provenance, { ram_gb: "dmidecode", vram_gb: "nvidia-smi", storage_free_gb: "scan" });
  assert.deepEqual(doc.installed_models, [
    { ref: "qwen2.5:7b", size_gb: 4.7, runtime: "ollama" }, { ref: "llama3.2:latest", size_gb: 2, runtime: "ollama" },
    { ref: "nomic-embed-text:latest", size_gb: 0.267578125, runtime: "ollama" },
  ]);
  // A scan without a VRAM figure, and a model the WSL runtime lists without a size.
  const odd = capabilityPassportDocumentFrom(source({
    scan: { ...SCAN, vram_gb: "", installed_models: [{ model_name: "llama3", model_tag: "8b", source: "ollama-wsl" }] },
  }));
  assert.deepEqual([odd.machine.vram_gb, odd.machine_provenance.vram_gb], [null, "not_detected"]);
  assert.deepEqual(odd.installed_models, [{ ref: "llama3:8b", size_gb: null, runtime: "ollama-wsl" }]);
  assert.deepEqual(doc.runtime_readiness.evidence, { status: "gpu-proven", processor: "gpu" });
  assert.equal(Object.keys(doc.capabilities).length, 29);
  assert.equal(Object.keys(doc.privacy).length, 21);
  assert.equal(doc.limitations.length, 20);
  assert.equal(doc.limitations[19], "Cet instantané ne constitue pas une validation de stratégie financière ni un résultat de backtest.");
  assert.deepEqual(doc.assurance, {
    level: "self_consistency_only", producer_layer: "desktop_webview", digest_generated_by: "web_crypto_sha256", native_rederived: false,
    os_key_attested: false, machine_identity_proven: false, owner_identity_proven: false, provenance_verified: false, portable_unsigned_json: true,
  });
  const desk = source().corvessa;
  assert.deepEqual(doc.corvessa_desk_handoff, {
    schema: "veltrano.corvessa_desk_readiness.v1", status: "ready", recommended_model: "qwen3:0.6b",
    recommended_roles: desk.recommended_roles, boundary: desk.separation_rules,
  });
  assert.equal(doc.corvessa_desk_handoff.recommended_roles.fastest, "qwen3:0.6b");
  assert.equal(JSON.stringify(doc).includes("never copied"), false);
  assert.throws(() => capabilityPassportDocumentFrom(source({ scan: null })), (e) => e === PASSPORT_SCAN_REQUIRED);
});

test("capabilities follow the state", () => {
  const caps = capabilityPassportDocumentFrom(source()).capabilities;
  assert.deepEqual(Object.entries(caps).filter(([, v]) => v === true).map(([k]) => k), [
    "scan_hardware", "detect_windows_ollama", "manage_ollama_models", "run_local_benchmark", "run_local_dialogue",
    "gpu_allocation_proven", "hardware_doctor_v2", "runtime_driver_intelligence_v1", "private_workload_packs_v1", "local_capability_bridge_v1",
    "local_mcp_read_only_v0_1", "install_safety_preflight_v1", "image_readiness_v1", "comfyui_runtime_probe_v1", "comfyui_image_benchmark_v1",
    "comfyui_model_library_v1", "comfyui_workflow_packs_v1", "corvessa_desk_profile_export",
  ]);
  const bare = capabilityPassportDocumentFrom(source({ image: {}, usableRuntime: false, doctor: null, runtimeReadiness: null })).capabilities;
  for (const key of ["image_readiness_v1", "comfyui_model_library_v1", "manage_ollama_models", "gpu_allocation_proven", "hardware_doctor_v2",
    "runtime_driver_intelligence_v1"]) {
    assert.equal(bare[key], false, key);
  }
  // A WSL runtime ready for Ollama is detected.
  const wsl = { ...SCAN.runtimes.wsl, ollama_ready: true };
  assert.equal(capabilityPassportDocumentFrom(source({ scan: { ...SCAN, runtimes: { ...SCAN.runtimes, wsl } } })).capabilities.detect_wsl_ollama, true);
});

test("model autopilot: the snapshot after a campaign counts, with the profile applied or only recommended", () => {
  for (const apply of [true, false]) {
    const autopilot = autopilotSnapshotFor(SCAN, NOW, { apply });
    const doc = capabilityPassportDocumentFrom(source({ autopilot }));
    assert.equal(doc.capabilities.model_autopilot_v1, true, `apply: ${apply}`);
    assert.deepEqual(doc.model_autopilot, autopilot);
    assert.equal(doc.model_autopilot.recommended.key, "balanced");
    assert.equal(doc.model_autopilot.active ? doc.model_autopilot.active.key : null, apply ? "balanced" : null);
  }
  // A campaign whose three runs were refused recommends nothing: no capability.
  const failed = JSON.parse(readFileSync(new URL("../../vectors/page-benchmark-documents.json", import.meta.url), "utf8")).documents.failed_result;
  let run = autopilotCampaignRun(failed.model, "native", 55);
  for (const profile of modelAutopilotCandidates(SCAN, 0)) run.results.push(autopilotCampaignResult(failed, { machineKey: SCAN.machine_key, runtime: "native", profile }));
  run = finishedAutopilotCampaign(run, "code", NOW);
  const none = modelAutopilotSnapshot(run, null, failed.model);
  assert.deepEqual([none.recommended, none.active, none.results.length], [null, null, 3]);
  assert.equal(capabilityPassportDocumentFrom(source({ autopilot: none })).capabilities.model_autopilot_v1, false);
  assert.equal(capabilityPassportDocumentFrom(source()).capabilities.model_autopilot_v1, false);
});

test("bridge policy: eight tools, four resources, the literal port placeholder, six endpoints", () => {
  const policy = localCapabilityBridgePolicy();
  assert.equal(policy.mcp.tools.length, 8);
  assert.equal(policy.mcp.resources.length, 4);
  assert.deepEqual(policy.allowed_origins, ["http://localhost:<port>", "http://127.0.0.1:<port>"]);
  assert.equal(policy.endpoints.length, 6);
  assert.equal(capabilityPassportDocumentFrom(source()).interoperability.local_capability_bridge.mcp.tools[6], "veltrano_get_capability_passport");
});

test("20 successful and 5 failed history entries give the 12 newest successful proofs", () => {
  const history = [];
  for (let i = 0; i < 25; i += 1) history.push(entry(i, i % 5 !== 2));
  const proofs = benchmarkProofs(history);
  assert.equal(proofs.length, 12);
  assert.deepEqual(proofs.map((p) => p.model).slice(0, 4), ["m0", "m1", "m3", "m4"]);
  assert.ok(proofs.every((p, i) => i === 0 || p.measured_at_ms < proofs[i - 1].measured_at_ms));
  assert.deepEqual(Object.keys(proofs[0]), [
    "model", "measured_at_ms", "execution_mode", "measurement_source", "tokens_per_second", "elapsed_ms", "runtime_processor",
    "gpu_offload_percent", "runtime_evidence_source", "autopilot_profile", "tuning", "protocol", "bottleneck", "decision", "proof_card",
  ]);
  assert.deepEqual(benchmarkProofs([{ success: true }])[0], {
    model: "", measured_at_ms: 0, execution_mode: "auto", measurement_source: "legacy_history", tokens_per_second: 0, elapsed_ms: 0,
    runtime_processor: "unknown", gpu_offload_percent: 0, runtime_evidence_source: "", autopilot_profile: "", tuning: null, protocol: null,
    bottleneck: null, decision: null, proof_card: null,
  });
});

test("a protocol v2 block is one whose schema is the protocol's: another object in its place counts as none", () => {
  const measured = benchmarkEntry();
  // A restored history entry keeps whatever object it held there; here the
  // run's own bottleneck explanation.
  const restored = benchmarkHistoryEntry({ ...measured, benchmark_protocol_v2: measured.bottleneck_explainer }, { id: measured.id });
  assert.equal(restored.benchmark_protocol_v2.schema, "veltrano.bottleneck_explainer.v1");
  assert.notEqual(benchmarkProtocolV2(measured), null);
  const cases = [
    { name: "measured", benchmark: measured, protocol: benchmarkProtocolV2(measured), capability: true },
    { name: "restored with another object", benchmark: restored, protocol: null, capability: false },
  ];
  for (const { name, benchmark, protocol, capability } of cases) {
    const report = buildReadinessReport({ benchmark, generatedAt: "2026-08-01T10:00:00.000Z" });
    const doc = capabilityPassportDocumentFrom(source({ report, history: [benchmark] }));
    assert.equal(doc.capabilities.benchmark_protocol_v2, capability, name);
    assert.deepEqual(doc.benchmark_proofs[0].protocol, protocol, name);
  }
  // The source revision counts the foreign object as no block at all.
  const revision = (entry) => capabilityPassportSourceRevisionFrom(source({ history: [entry] }));
  assert.equal(revision(restored), revision({ ...measured, benchmark_protocol_v2: null }));
});

test("image privacy flags: true without the blocks, derived from each block's evidence", () => {
  const imageFlags = (privacy) => Object.fromEntries(Object.entries(privacy).filter(([k]) => k.startsWith("image_")));
  const none = imageFlags(passportPrivacy({}));
  assert.equal(Object.keys(none).length, 11);
  assert.ok(Object.values(none).every((v) => v === true));
  const probe = imageRuntimeProbeSummary({ ...demoImageRuntimeProbe(), evidence: { argv_discarded: false, history_read: true } });
  const library = imageModelLibraryReportSnapshot({
    download: { schema_version: "veltrano.comfyui_model_download.v1", status: "completed", model: { id: "m" } },
  });
  library.active_or_last_download.credentials_included = true;
  const flags = imageFlags(passportPrivacy({ image_runtime_probe: probe, image_model_library: library }));
  assert.deepEqual(Object.entries(flags).filter(([, v]) => v === false).map(([k]) => k), [
    "image_runtime_probe_excludes_argv", "image_runtime_probe_excludes_models_and_history", "image_model_library_excludes_paths_and_credentials",
  ]);
});

test("source revision: the same state gives the same revision; each input changes it", () => {
  const base = capabilityPassportSourceRevisionFrom(source());
  assert.equal(base.split("|").length >= 21, true);
  assert.equal(capabilityPassportSourceRevisionFrom(source()), base);
  const variants = {
    "another machine": { scan: { ...SCAN, machine_key: "local-1111111111111111" } },
    "app version": { release: { app_version: "0.3.0", build_id: "b-1" } },
    "build id": { release: { app_version: "0.2.0", build_id: "b-2" } },
    "newest benchmark": { history: [entry(5), HISTORY[0]] },
    "protocol block": { history: [{ ...HISTORY[0], benchmark_protocol_v2: { other: 1 } }, entry(1)] },
    "bottleneck": { history: [{ ...HISTORY[0], bottleneck_explainer: { x: 1 } }] },
    "decision": { history: [{ ...HISTORY[0], measured_decision_v1: { x: 1 } }] },
    "autopilot": { autopilot: autopilotSnapshotFor(SCAN, NOW) },
    "flight recorder": { flightRecorder: { reference: "r" } },
    "digital twin": { twin: { decision: { key: "k" } } },
    "private workload": { privateWorkload: { winner: "w" } },
    "install preflight": { installPreflight: { verdict: "ok" } },
    "image readiness": { image: { ...source().image, readiness: null } },
    "image probe": { image: { ...source().image, probe: null } },
    "image benchmark": { image: { ...source().image, benchmark: null } },
    "image library": { image: { ...source().image, library: imageModelLibraryReportSnapshot() } },
    "recommendation run": { recommendationRun: { created_at_ms: 5 } },
    "arena run": { arenaRun: { id: "arena-1" } },
    "installed models": { scan: { ...SCAN, installed_models: SCAN.installed_models.slice(1) } },
    "gpu probe": { scan: { ...SCAN, raw_scan: { ...SCAN.raw_scan, gpu_probe: { source: "lspci" } } } },
    "runtimes": { scan: { ...SCAN, runtimes: {} } },
  };
  const seen = new Set([base]);
  for (const [name, patch] of Object.entries(variants)) {
    const revision = capabilityPassportSourceRevisionFrom(source(patch));
    assert.notEqual(revision, base, name);
    seen.add(revision);
  }
  assert.equal(seen.size, Object.keys(variants).length + 1);
  assert.equal(capabilityPassportSourceRevisionFrom({}).split("|")[0], "unscanned");
});

test("digest: the SHA-256 of the canonical JSON without integrity; two builds share a revision, not a time", async () => {
  const a = await buildCapabilityPassportFrom(source(), subtle);
  const b = await buildCapabilityPassportFrom(source({ nowMs: Date.UTC(2026, 7, 1, 10, 0, 1) }), subtle);
  assert.equal(a.source_revision, b.source_revision);
  assert.notEqual(a.generated_at, b.generated_at);
  assert.notEqual(a.integrity.digest, b.integrity.digest);
  const { integrity, ...rest } = JSON.parse(`${JSON.stringify(a, null, 2)}\n`);
  assert.equal(createHash("sha256").update(canonicalJson(rest), "utf8").digest("hex"), integrity.digest);
  assert.deepEqual(Object.keys(integrity), ["algorithm", "canonicalization", "scope", "digest", "identity_signature", "verification_semantics", "statement"]);
  assert.equal(await verifyCapabilityPassportIntegrity(a, subtle), true);
  assert.equal(await verifyCapabilityPassportIntegrity({ ...a, machine: { ...a.machine, cpu: "other" } }, subtle), false);
  assert.equal(await verifyCapabilityPassportIntegrity({ ...a, integrity: {} }, subtle), false);
  await assert.rejects(buildCapabilityPassportFrom(source(), null), (e) => e === "SHA-256 indisponible dans ce runtime");
});

test("currency, summary, Markdown and file name", async () => {
  const passport = await buildCapabilityPassportFrom(source(), subtle);
  assert.equal(capabilityPassportIsCurrentFor(passport, source()), true);
  assert.equal(capabilityPassportIsCurrentFor(passport, source({ arenaRun: { created_at_ms: 9 } })), false);
  assert.equal(capabilityPassportIsCurrentFor(passport, source({ scan: { ...SCAN, machine_key: "local-1111111111111111" } })), false);
  assert.equal(capabilityPassportIsCurrentFor({ ...passport, schema: "x" }, source()), false);
  const summary = capabilityPassportSummaryOf(passport);
  assert.equal(Object.keys(summary).length, 20);
  assert.deepEqual([summary.doctor_score, summary.runtime_status, summary.image_benchmark_status, summary.install_safety_preflight_verdict, summary.upgrade_digital_twin_decision],
    [source().doctor.score, "ready", "completed", "not_run", "not_simulated"]);
  const markdown = capabilityPassportMarkdownOf(passport, { current: true, durationLabel: (ms) => `${ms}ms` });
  assert.match(markdown, /^## Instantané de capacités IA\n\n- Schéma: veltrano\.ai_capability_passport\.v1\n/);
  assert.match(markdown, /- IA Image: v1-5-pruned-emaonly\.safetensors · 2345ms mesuré · qualité non notée/);
  assert.ok(markdown.includes(`- Doctor: ${source().doctor.score}/100`), markdown);
  // The runtime line gives the readiness key, as the summary does, or "untested".
  assert.match(markdown, /\n- Runtime: ready\n/);
  const untested = capabilityPassportMarkdownOf({ ...passport, runtime_readiness: null }, { current: true });
  assert.match(untested, /\n- Runtime: untested\n/);
  assert.equal(capabilityPassportMarkdownOf(passport, { current: false }), "## Instantané de capacités IA\n\n- Non généré ou à régénérer après les dernières mesures.");
  assert.equal(capabilityPassportFileName(passport), "veltrano-ai-capability-snapshot-local-0ed8bfe9cdebf9a7.json");
  assert.equal(capabilityPassportFileName({ binding: { machine_key: "" } }), "veltrano-ai-capability-snapshot-local.json");
  assert.equal(PASSPORT_LIMITATIONS.length, 20);
});
