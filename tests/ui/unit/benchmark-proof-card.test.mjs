// The evidence attached to a recorded benchmark and the proof card built from
// it: prepared prompt, environment snapshot, attach steps, card reuse,
// finalisation with its privacy markers, Markdown, file name and envelope;
// and the stored page documents the native suite reads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  benchmarkPreparedPrompt, benchmarkOllamaVersion, benchmarkEnvironmentSnapshot, bottleneckForBenchmark, attachBenchmarkEvidence,
} from "../../../ui/src/benchmark/evidence.js";
import {
  measuredDecisionForBenchmark, storedProofCardForBenchmark, proofCardDraft, finalizeProofCard, proofCardMarkdown, proofCardFileName,
  proofCardJsonText, benchmarkProofSyncEnvelope, proofPrivacyMarkers, PROOF_CARD_REQUIRED_TEXT,
} from "../../../ui/src/benchmark/proof-card.js";
import { extendedBenchmarkResult, failedBenchmarkResult } from "../../../ui/src/benchmark/records.js";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import { sha256HexWith, SHA256_UNAVAILABLE_TEXT } from "../../../ui/src/core/digest.js";
import { WEBSITE_ORIGIN } from "../../../ui/src/core/constants.js";
import { buildBenchmarkDocuments, documentEnv, documentScan, nativeAnswer, FIXED_NOW } from "../tools/benchmark-documents.mjs";
import { DOCUMENTS_FILE, documentsText } from "../tools/write-benchmark-documents.mjs";

const STANDARD = "Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.";
const QUESTION = "Pourquoi la VRAM est importante pour un LLM local ?";
const run = { model: "qwen3:0.6b", prompt: QUESTION, runtime: "native", forceCpu: false, machineKey: documentScan().machine_key, profile: null, startedAt: FIXED_NOW };

async function recorded(answer = nativeAnswer(), env = documentEnv()) {
  return attachBenchmarkEvidence(extendedBenchmarkResult(answer, run), { prompt: QUESTION, runtime: "native" }, env);
}

test("the page-built documents under tests/vectors are current", async () => {
  assert.equal(documentsText(await buildBenchmarkDocuments()), readFileSync(DOCUMENTS_FILE, "utf8"),
    "run: node tests/ui/tools/write-benchmark-documents.mjs");
});

test("prepared prompt and runtime version", () => {
  const cases = [["", STANDARD], ["   ", STANDARD], [STANDARD, STANDARD], [`  ${STANDARD}  `, STANDARD], [QUESTION, STANDARD],
    ["Écris un haïku.", "Écris un haïku.\nRéponse finale uniquement, une phrase courte en français."],
    ["😀".repeat(600), `${"😀".repeat(500)}\nRéponse finale uniquement, une phrase courte en français.`]];
  for (const [typed, prepared] of cases) assert.equal(benchmarkPreparedPrompt(typed), prepared, typed.slice(0, 20));
  const scan = { runtimes: { ollama: { version: "0.9.3" }, ollama_wsl: { version: "" }, wsl: { ollama_version: "0.8.0" } } };
  assert.deepEqual([benchmarkOllamaVersion(scan, "native"), benchmarkOllamaVersion(scan, "wsl"), benchmarkOllamaVersion(scan, "ollama-wsl"), benchmarkOllamaVersion(null, "native")],
    ["0.9.3", "0.8.0", "0.8.0", ""]);
});

test("environment snapshot: the scan's age at capture, bounded to 30 minutes", () => {
  const protocol = { schema: "veltrano.benchmark_protocol.v2", captured_at: "2026-07-20T10:00:00.000Z",
    binding: { runtime: "native", ollama_version: "0.9.3", execution_mode: "auto", settings: { num_ctx: 2048 } } };
  const at = (observed, benchmark = { created_at_ms: FIXED_NOW }) => benchmarkEnvironmentSnapshot(benchmark, protocol, { scan: { observed_at_ms: observed }, now: 1 });
  const cases = [
    [FIXED_NOW - 31 * 60000, 1860000, false], [FIXED_NOW - 30 * 60000, 1800000, true], [FIXED_NOW + 5000, 0, true], [undefined, null, false], [0, null, false],
  ];
  for (const [observed, age, bounded] of cases) {
    const snapshot = at(observed);
    assert.deepEqual([snapshot.scan_observation.age_ms, snapshot.scan_observation.time_bounded], [age, bounded], String(observed));
  }
  assert.equal(at(undefined).scan_observation.observed_at, "");
  assert.equal(at(FIXED_NOW - 1000, {}).captured_at, "2026-07-20T10:00:00.000Z", "the protocol's time without a created_at_ms");
  assert.equal(benchmarkEnvironmentSnapshot({}, protocol, { scan: null }), null);
  assert.equal(benchmarkEnvironmentSnapshot(null, protocol, { scan: {} }), null);

  const doctor = {
    source: "scan système",
    gpu: { source: "nvidia-smi", driver_version: "550.54.14", cuda_version: "12.4", rebar_status: "enabled", performance_state: "P2",
      pcie_link_width_current: 8, pcie_link_width_max: 0, temperature_c: 0, power_draw_w: 120.5 },
    runtime: { driver_intelligence: { matrix_version: "2026.07", backend: { recommended: "cuda" } } },
  };
  const full = benchmarkEnvironmentSnapshot({ created_at_ms: FIXED_NOW, runtime_processor: "hybrid", runtime_gpu_offload_percent: 61, runtime_evidence_source: "ollama_api_ps" },
    protocol, { scan: { observed_at_ms: FIXED_NOW }, doctor });
  assert.deepEqual(full.gpu, { driver_version: "550.54.14", cuda_driver_max: "12.4", rocm_version: "", vulkan_version: "", performance_state: "P2", rebar_status: "enabled", pcie_link: "x8/x?" });
  assert.deepEqual(full.runtime, { kind: "native", ollama_version: "0.9.3", settings: { num_ctx: 2048 }, execution_mode: "auto", driver_matrix_version: "2026.07", recommended_gpu_backend: "cuda" });
  assert.deepEqual(full.allocation, { processor: "hybrid", gpu_offload_percent: 61, source: "ollama_api_ps" });
  assert.deepEqual(full.telemetry, { temperature_c: null, power_draw_w: 120.5, synchronized_with_generation: false });
  assert.equal(full.source_details.hardware_source, "nvidia-smi");
  assert.equal(full.semantics.cause_proven, false);
  const bare = benchmarkEnvironmentSnapshot({ runtime_gpu_offload_percent: 61 }, protocol, { scan: {} });
  assert.deepEqual([bare.allocation.gpu_offload_percent, bare.gpu.rebar_status, bare.gpu.pcie_link, bare.source_details.hardware_source], [null, "unknown", "", "scan système"]);
});

test("attaching evidence: prompt, digest, documents; nothing without the digest service", async () => {
  const env = documentEnv();
  const result = await recorded();
  assert.equal(result.prompt, STANDARD, "the prompt the native side returned");
  assert.equal(result.prompt_sha256, await sha256HexWith(globalThis.crypto.subtle, STANDARD));
  assert.deepEqual([result.runtime, result.benchmark_protocol, result.machine_key], ["native", "veltrano.benchmark_protocol.v2", documentScan().machine_key]);
  assert.deepEqual(result.benchmark_protocol_v2.eligibility.blockers, []);
  // The scan's runtime version as the scanner wrote it: the tool's whole output.
  assert.equal(result.benchmark_protocol_v2.binding.ollama_version, "ollama version is 0.6.5");
  assert.equal(result.performance_environment_v1.scan_observation.age_ms, 60000);
  assert.equal(result.bottleneck_explainer.primary.key, "no_observed_hardware_bottleneck");
  assert.equal(result.measured_decision_v1.status, "no_change");
  assert.equal(result.proof_card_v1.badge.key, "standard_measured");

  const noPrompt = await attachBenchmarkEvidence({ ...nativeAnswer(), prompt: "" }, { prompt: "Écris un haïku." }, env);
  assert.equal(noPrompt.prompt, "Écris un haïku.\nRéponse finale uniquement, une phrase courte en français.");
  assert.equal(noPrompt.benchmark_protocol_v2.binding.prompt_kind, "custom");
  const cpu = await attachBenchmarkEvidence(nativeAnswer(), { force_cpu: true }, env);
  assert.equal(cpu.benchmark_protocol_v2.binding.settings.num_gpu, 0);
  const unscanned = await attachBenchmarkEvidence(nativeAnswer(), {}, { ...env, scan: null });
  assert.equal(unscanned.performance_environment_v1, null);

  const bare = { ...env, sha256Hex: (value) => sha256HexWith(undefined, value) };
  await assert.rejects(attachBenchmarkEvidence(nativeAnswer(), {}, bare), (error) => error === SHA256_UNAVAILABLE_TEXT);
});

test("stored documents are never rebuilt; a result without one gets a fresh explanation", async () => {
  const env = documentEnv();
  const result = await recorded();
  const stored = { ...result.bottleneck_explainer, generated_at: "figé" };
  assert.equal(bottleneckForBenchmark({ ...result, bottleneck_explainer: stored }, env), stored);
  const fresh = bottleneckForBenchmark({ ...result, bottleneck_explainer: { schema: "other" } }, {
    ...env, preflight: () => ({ verdict: "blocked", blockers: ["Disque plein."] }),
  });
  assert.equal(fresh.primary.key, "storage_capacity");
});

test("the stored card is reused only while its seven bindings hold, with fresh links", async () => {
  const env = documentEnv();
  const result = await recorded();
  const shared = `${WEBSITE_ORIGIN}/r/abc123`;
  const reused = storedProofCardForBenchmark(result, { ...env, shareUrl: shared });
  assert.deepEqual([reused.links.shared_report, reused.assurance.revocable_public_link], [shared, true]);
  assert.notEqual(reused, result.proof_card_v1, "a deep copy");
  assert.equal(result.proof_card_v1.links.shared_report, "");
  const breaks = [
    ["schema", (c) => { c.schema = "x"; }],
    ["decision schema", (c) => { c.decision.schema = "x"; }],
    ["model", (c) => { c.model.ref = "llama3.1:8b"; }],
    ["decision model", (c) => { c.decision.evidence.model = "llama3.1:8b"; }],
    ["rate", (c) => { c.measurement.tokens_per_second += 0.02; }],
    ["decision rate", (c) => { c.decision.evidence.tokens_per_second = null; }],
    ["time", (c) => { c.measurement.measured_at = "2026-01-01T00:00:00.000Z"; }],
    ["prompt digest", (c) => { c.protocol.prompt_sha256 = "b".repeat(64); }],
    ["runtime", (c) => { c.model.runtime = "wsl"; }],
    ["version", (c) => { c.model.ollama_version = "0.1"; }],
    ["execution mode", (c) => { c.protocol.execution_mode = "cpu"; }],
  ];
  for (const [label, edit] of breaks) {
    const card = JSON.parse(JSON.stringify(result.proof_card_v1));
    edit(card);
    assert.equal(storedProofCardForBenchmark({ ...result, proof_card_v1: card }, env), null, label);
  }
  const alias = JSON.parse(JSON.stringify(result.proof_card_v1));
  alias.protocol.execution_mode = "";
  assert.notEqual(storedProofCardForBenchmark({ ...result, proof_card_v1: alias }, env), null, "the model's mode stands in");

  const otherMachine = { ...result, machine_key: "elsewhere" };
  assert.equal(proofCardDraft(otherMachine, null, env), null);
  assert.equal(measuredDecisionForBenchmark(otherMachine, null, env), null);
  assert.equal(measuredDecisionForBenchmark({ ...result, benchmark_protocol_v2: null }, null, env), null);
  const rebuilt = proofCardDraft({ ...result, proof_card_v1: null }, null, env);
  assert.equal(canonicalJson(rebuilt), canonicalJson(result.proof_card_v1), "a fresh draft equals the stored card");
});

test("finalising: privacy markers (the scan's name only when it names more than the card carries), integrity block", async () => {
  const env = documentEnv();
  const result = await recorded();
  const card = await finalizeProofCard(result, env);
  const { integrity, ...body } = card;
  assert.deepEqual(Object.keys(integrity), ["algorithm", "canonicalization", "scope", "digest", "identity_signature", "verification_semantics"]);
  assert.equal(integrity.digest, await sha256HexWith(globalThis.crypto.subtle, canonicalJson(body)));
  assert.equal(canonicalJson(body), canonicalJson(result.proof_card_v1));

  const scan = documentScan();
  const names = [
    ["Machine IA locale", true], [scan.cpu_name, true], [scan.gpu_name, true], [`${scan.gpu_name} / ${scan.cpu_name}`, true],
    ["AMD Ryzen 7", false], ["Ryzen", false], ["bureau-ana", true],
  ];
  for (const [name, finalises] of names) {
    const named = { ...env, scan: { ...scan, name } };
    if (finalises) {
      assert.ok(await finalizeProofCard(result, named), name);
    } else {
      await assert.rejects(finalizeProofCard(result, named), (error) => error === `Carte refusée par le contrôle de confidentialité : content:${name}`, name);
    }
  }
  assert.deepEqual(proofPrivacyMarkers({ prompt: "p", output_preview: "", output_text: "o" }, { machine_key: "k", name: "n", cpu_name: "c" }), ["k", "n", "p", "o"]);
  const failed = await attachBenchmarkEvidence(failedBenchmarkResult("OLLAMA_RESPONSE_JSON : reponse invalide.", run, FIXED_NOW), {}, env);
  assert.equal(failed.proof_card_v1, null);
  await assert.rejects(finalizeProofCard(failed, env), (error) => error === PROOF_CARD_REQUIRED_TEXT);
  await assert.rejects(finalizeProofCard(null, env), (error) => error === PROOF_CARD_REQUIRED_TEXT);
  await assert.rejects(finalizeProofCard(result, { ...env, sha256Hex: (v) => sha256HexWith(null, v) }), (error) => error === SHA256_UNAVAILABLE_TEXT);
});

test("Markdown, file name and JSON text of a card", async () => {
  const env = documentEnv();
  const card = await finalizeProofCard(await recorded(), env);
  const lines = proofCardMarkdown({ ...card, links: { ...card.links, shared_report: `${WEBSITE_ORIGIN}/r/x1` } }).split("\n");
  assert.deepEqual(lines.slice(0, 19), [
    "# Protocole standard mesuré", "", "**qwen3:0.6b · 117.1 tok/s**", "",
    "- Machine: AMD Ryzen 7 7700 · NVIDIA GeForce RTX 4070 · 32 Go RAM · 12 Go VRAM",
    "- Mesure: 117.1 tok/s · préremplissage 266.7 tok/s · 100 % sur GPU",
    "- Mesurée le: 2026-07-20T10:00:00.000Z", "- Runtime: native · Ollama ollama version is 0.6.5",
    "- Build: 20260720100000 · commit 0123456789abcdef0123456789abcdef01234567",
    "- Diagnostic: Aucun goulot matériel prouvé · confiance high", "- Décision mesurée: Aucun achat prioritaire",
    "- Tendance: Première mesure comparable", "- Action minimale: Garder la configuration actuelle",
    "- Protocole: veltrano.benchmark_protocol.v2 · veltrano_vram_standard_v1", "- Assurance: Mesuré localement · identité non attestée",
    `- SHA-256 de cohérence: ${card.integrity.digest}`, `- Rapport: ${WEBSITE_ORIGIN}/r/x1`, "",
    "- Limite: Cette carte décrit une mesure locale ponctuelle, pas une garantie de performance permanente.",
  ]);
  assert.equal(lines.at(-1), `Produit par Veltrano Local Torvane · ${WEBSITE_ORIGIN}/telecharger-scanner-ia-local`);
  const draft = proofCardMarkdown({ ...card, integrity: undefined, measurement: { ...card.measurement, gpu_offload_percent: null, prompt_tokens_per_second: 0 } });
  assert.ok(draft.includes("préremplissage n/a tok/s · allocation CPU/GPU non prouvée") && !draft.includes("SHA-256 de cohérence"));
  // A rate below 1e-5 keeps its plain decimal form.
  const slow = proofCardMarkdown({ ...card, measurement: { ...card.measurement, prompt_tokens_per_second: 0.0000042 } });
  assert.ok(slow.includes("préremplissage 0.0000042 tok/s"), slow);
  assert.equal(proofCardMarkdown(null), "");

  const names = [["qwen3:0.6b", "veltrano-proof-card-qwen3-0.6b.json"], ["  Community/Nous_Hermes:Q4 ", "veltrano-proof-card-community-nous_hermes-q4.json"],
    ["!!!", "veltrano-proof-card--.json"], ["", "veltrano-proof-card-modele.json"], ["modèle:été", "veltrano-proof-card-modèle-été.json"]];
  for (const [ref, file] of names) assert.equal(proofCardFileName({ model: { ref } }), file, ref);
  assert.equal(proofCardJsonText({ a: [1] }), "{\n  \"a\": [\n    1\n  ]\n}\n");
});

test("proof envelope: the four documents, or null", async () => {
  const env = documentEnv();
  const result = await recorded();
  const envelope = benchmarkProofSyncEnvelope(result, env);
  assert.deepEqual(Object.keys(envelope), ["schema", "protocol", "bottleneck", "decision", "proof_card"]);
  assert.equal(envelope.schema, "veltrano.benchmark_proof_envelope.v1");
  assert.equal(envelope.proof_card.integrity, undefined);
  assert.equal(envelope.proof_card.links.shared_report, "");
  const cases = [
    ["no protocol", { ...result, benchmark_protocol_v2: null }, env],
    ["another machine", { ...result, machine_key: "x" }, env],
    ["rate 0.02 apart", { ...result, estimated_tokens_per_second: result.estimated_tokens_per_second + 0.02 }, env],
    ["name marker in the card", result, { ...env, scan: { ...env.scan, name: "RTX 4070" } }],
    ["prompt marker in the card", { ...result, output_preview: "Linux" }, env],
  ];
  for (const [label, benchmark, caseEnv] of cases) assert.equal(benchmarkProofSyncEnvelope(benchmark, caseEnv), null, label);
});
