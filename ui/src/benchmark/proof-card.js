// The measured decision, the proof card (draft, reuse of the stored card,
// finalisation with its integrity block, Markdown, file name) and the proof
// envelope sent with a benchmark synchronisation. Pure apart from the digest:
// the page state is passed in as `env` (see evidence.js), plus:
//   env.machineMatches(b)  whether the benchmark was measured on the scanned machine
import { PROOF_CARD_SCHEMA, isSharedReportUrl } from "../proof/card.js";
import { MEASURED_DECISION_SCHEMA } from "../proof/decision.js";
import { PRODUCT_PAGE_URL } from "../core/constants.js";
import { sameOllamaModel } from "../models/refs.js";
import { benchmarkProtocolV2, bottleneckForBenchmark, noReferenceTrend } from "./evidence.js";
import { isObject, obj, str as text } from "../core/values.js";

/** @typedef {import("../types/benchmark").BenchmarkProofEnv} BenchmarkProofEnv */

export const PROOF_ENVELOPE_SCHEMA = "veltrano.benchmark_proof_envelope.v1";
export const PROOF_CARD_REQUIRED_TEXT = "Une mesure Ollama API avec protocole v2 est requise";
export const PROOF_CARD_REFUSED_PREFIX = "Carte refusée par le contrôle de confidentialité : ";
export const UNNAMED_MACHINE = "Machine IA locale";


/** @param {unknown} benchmark @param {BenchmarkProofEnv} env */
function trendOf(benchmark, env) {
  return typeof env.trend === "function" ? env.trend(benchmark) : noReferenceTrend();
}

/** @param {unknown} benchmark @param {BenchmarkProofEnv} env @returns {benchmark is import("../types/values").JsonObject} */
function eligible(benchmark, env) {
  return isObject(benchmark) && benchmarkProtocolV2(benchmark) !== null && env.machineMatches(benchmark) === true;
}

/** @param {unknown} benchmark @param {unknown} explanation @param {BenchmarkProofEnv} env */
export function measuredDecisionForBenchmark(benchmark, explanation, env) {
  if (!eligible(benchmark, env)) return null;
  return env.engine.buildMeasuredDecision({
    benchmark,
    protocol: benchmarkProtocolV2(benchmark),
    bottleneck: isObject(explanation) ? explanation : bottleneckForBenchmark(benchmark, env),
    trend: trendOf(benchmark, env),
  });
}

/** @param {unknown} a @param {unknown} b */
const within = (a, b) => typeof a === "number" && typeof b === "number" && Number.isFinite(a) && Number.isFinite(b) && Math.abs(a - b) <= 0.01;

/** @param {BenchmarkProofEnv} env */
function sharedReport(env) {
  return isSharedReportUrl(env.shareUrl) ? String(env.shareUrl).trim() : "";
}

// The benchmark's stored card when its bindings still hold, as a deep copy
// with its links refreshed; else null.
/** @param {unknown} benchmark @param {BenchmarkProofEnv} env */
export function storedProofCardForBenchmark(benchmark, env) {
  const b = obj(benchmark);
  const card = b.proof_card_v1;
  const protocol = benchmarkProtocolV2(b);
  if (!isObject(card) || card.schema !== PROOF_CARD_SCHEMA || obj(card.decision).schema !== MEASURED_DECISION_SCHEMA || !protocol) return null;
  const binding = obj(protocol.binding);
  const model = obj(card.model);
  const evidence = obj(obj(card.decision).evidence);
  const measurement = obj(card.measurement);
  const rate = b.estimated_tokens_per_second;
  const cardMode = text(obj(card.protocol).execution_mode) || text(model.execution_mode);
  const reusable = sameOllamaModel(model.ref, b.model) && sameOllamaModel(evidence.model, b.model)
    && within(measurement.tokens_per_second, rate) && within(evidence.tokens_per_second, rate)
    && measurement.measured_at === protocol.captured_at
    && obj(card.protocol).prompt_sha256 === binding.prompt_sha256
    && model.runtime === binding.runtime && model.ollama_version === binding.ollama_version
    && cardMode === binding.execution_mode;
  if (!reusable) return null;
  const copy = JSON.parse(JSON.stringify(card));
  const shared = sharedReport(env);
  copy.links = { ...obj(copy.links), shared_report: shared };
  copy.assurance = { ...obj(copy.assurance), revocable_public_link: shared !== "" };
  return copy;
}

/** @param {unknown} benchmark @param {unknown} explanation @param {BenchmarkProofEnv} env */
export function proofCardDraft(benchmark, explanation, env) {
  if (!eligible(benchmark, env)) return null;
  const stored = storedProofCardForBenchmark(benchmark, env);
  if (stored) return stored;
  const bottleneck = isObject(explanation) ? explanation : bottleneckForBenchmark(benchmark, env);
  const trend = trendOf(benchmark, env);
  const decision = env.engine.buildMeasuredDecision({ benchmark, protocol: benchmarkProtocolV2(benchmark), bottleneck, trend });
  return env.engine.buildProofCard({
    protocol: benchmarkProtocolV2(benchmark), benchmark, scan: env.scan || null, bottleneck, decision, trend, share_url: sharedReport(env),
  });
}

// What may never appear in an exported proof: the machine key, the
// machine's name, the prompt and the answer. The scan's name is left out
// when it is only the unnamed-machine label or the GPU and CPU names the card
// carries on purpose (the scan composes it as "GPU / CPU", or either alone).
/** @param {unknown} benchmark @param {unknown} scan */
export function proofPrivacyMarkers(benchmark, scan) {
  const s = obj(scan);
  const b = obj(benchmark);
  const cpu = text(s.cpu_name).trim();
  const gpu = text(s.gpu_name).trim();
  const name = text(s.name).trim();
  const carried = new Set([UNNAMED_MACHINE, cpu, gpu, gpu && cpu ? `${gpu} / ${cpu}` : ""].filter(Boolean));
  return [text(s.machine_key), carried.has(name) ? "" : name, text(b.prompt), text(b.output_preview), text(b.output_text)]
    .filter((marker) => marker.trim() !== "");
}

export const INTEGRITY_CANONICALIZATION = "recursive-key-sort-json-v1";

/** @param {unknown} benchmark @param {BenchmarkProofEnv} env */
export async function finalizeProofCard(benchmark, env) {
  const card = proofCardDraft(benchmark, null, env);
  if (!card) throw PROOF_CARD_REQUIRED_TEXT;
  const audit = env.engine.proofCardPrivacyAudit(card, proofPrivacyMarkers(benchmark, env.scan));
  if (!audit.ok) throw PROOF_CARD_REFUSED_PREFIX + audit.violations.join(", ");
  const { integrity: _dropped, ...document } = card;
  const digest = await env.sha256Hex(document);
  return {
    ...document,
    integrity: {
      algorithm: "SHA-256",
      canonicalization: INTEGRITY_CANONICALIZATION,
      scope: "canonical_document_without_integrity",
      digest,
      identity_signature: false,
      verification_semantics: "coherence_not_provenance",
    },
  };
}

/** @param {unknown} benchmark @param {BenchmarkProofEnv} env */
export function benchmarkProofSyncEnvelope(benchmark, env) {
  const protocol = benchmarkProtocolV2(benchmark);
  if (!protocol) return null;
  const bottleneck = bottleneckForBenchmark(benchmark, env);
  const decision = measuredDecisionForBenchmark(benchmark, bottleneck, env);
  if (!decision) return null;
  const card = env.engine.buildProofCard({
    protocol, benchmark, scan: env.scan || null, bottleneck, decision, trend: trendOf(benchmark, env), share_url: "",
  });
  if (!card) return null;
  const envelope = { schema: PROOF_ENVELOPE_SCHEMA, protocol, bottleneck, decision, proof_card: card };
  return env.engine.proofCardPrivacyAudit(envelope, proofPrivacyMarkers(benchmark, env.scan)).ok ? envelope : null;
}

/** @param {unknown} value @param {string} fallback */
const orText = (value, fallback) => (text(value).trim() ? text(value) : fallback);
/** @param {unknown} value */
const orNumber = (value) => (typeof value === "number" && Number.isFinite(value) ? value : "?");

/** @param {import("../types/benchmark").FinalizedProofCard | null | undefined} card */
export function proofCardMarkdown(card) {
  if (!isObject(card)) return "";
  const badge = obj(card.badge);
  const machine = obj(card.machine);
  const model = obj(card.model);
  const measurement = obj(card.measurement);
  const producer = obj(card.producer);
  const diagnosis = obj(card.diagnosis);
  const decision = obj(card.decision);
  const protocol = obj(card.protocol);
  const integrity = obj(card.integrity);
  const shared = text(obj(card.links).shared_report);
  const offload = measurement.gpu_offload_percent;
  const promptRate = typeof measurement.prompt_tokens_per_second === "number" && measurement.prompt_tokens_per_second !== 0
    ? measurement.prompt_tokens_per_second : "n/a";
  const body = [
    `- Machine: ${text(machine.cpu)} · ${text(machine.gpu)} · ${orNumber(machine.ram_gb)} Go RAM · ${orNumber(machine.vram_gb)} Go VRAM`,
    `- Mesure: ${orNumber(measurement.tokens_per_second)} tok/s · préremplissage ${promptRate} tok/s · ${offload === null || offload === undefined ? "allocation CPU/GPU non prouvée" : `${offload} % sur GPU`}`,
    `- Mesurée le: ${orText(measurement.measured_at, "date indisponible")}`,
    `- Runtime: ${text(model.runtime)} · Ollama ${orText(model.ollama_version, "version inconnue")}`,
    `- Build: ${orText(producer.build_id, "inconnu")} · commit ${orText(producer.source_commit, "inconnu")}`,
    `- Diagnostic: ${text(diagnosis.label)} · confiance ${text(diagnosis.confidence)}`,
    `- Décision mesurée: ${orText(decision.headline, text(obj(diagnosis.purchase).headline))}`,
    `- Tendance: ${orText(obj(decision.trend).label, "non calculée")}`,
    `- Action minimale: ${orText(obj(decision.action).label, "mesurer avant d'agir")}`,
    `- Protocole: ${text(protocol.schema)} · ${text(protocol.prompt_kind)}`,
    `- Assurance: ${text(badge.verification_label)}`,
    text(integrity.digest) ? `- SHA-256 de cohérence: ${integrity.digest}` : "",
    shared ? `- Rapport: ${shared}` : "",
  ].filter(Boolean);
  const limits = (Array.isArray(card.limitations) ? card.limitations : []).map((limit) => `- Limite: ${text(limit)}`);
  return [
    `# ${text(badge.label)}`, "", `**${text(card.headline)}**`, "",
    ...body, "", ...limits, "",
    `Produit par Veltrano Local Torvane · ${orText(obj(card.links).product, PRODUCT_PAGE_URL)}`,
  ].join("\n");
}

/** @param {unknown} card */
export function proofCardFileName(card) {
  const ref = text(obj(obj(card).model).ref).trim().toLowerCase();
  const slug = ref.replace(/[^\p{L}\p{N}._-]+/gu, "-");
  return `veltrano-proof-card-${slug || "modele"}.json`;
}

/** @param {unknown} card */
export function proofCardJsonText(card) {
  return `${JSON.stringify(card, null, 2)}\n`;
}
