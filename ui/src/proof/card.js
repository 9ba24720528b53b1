// @ts-check
// The proof card: a compact summary of one exact local measurement with its
// measured decision inside, and the shared-report address test. Pure.
import { WEBSITE_ORIGIN, PRODUCT_PAGE_URL } from "../core/constants.js";
import { isObject } from "../core/values.js";
import { obj, cleanText, finiteNumber, nullableNumber, nowIso } from "./values.js";
import { explainBottleneck } from "./bottleneck.js";
import { buildMeasuredDecision } from "./decision.js";

export const PROOF_CARD_SCHEMA = "veltrano.proof_card.v1";

const DEFAULT_DIAGNOSIS_PURCHASE = Object.freeze({
  key: "measure_first",
  headline: "Mesurer avant achat",
  summary: "Aucun achat n'est déduit automatiquement.",
});

/** @param {string} text */
function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// An address on the maker's website (secure scheme) whose path is "/r/"
// followed by letters, digits, "_" or "-", and nothing else: no query, no
// fragment, no trailing slash.
/** @param {unknown} value @param {string} [origin] */
export function isSharedReportUrl(value, origin = WEBSITE_ORIGIN) {
  const text = cleanText(value, 500);
  if (!text || !/^https:\/\/[^/]+$/.test(origin)) return false;
  return new RegExp(`^${escapeRegExp(origin)}/r/[A-Za-z0-9_-]+$`).test(text);
}

/** @param {unknown} scan */
export function broadOsLabel(scan) {
  const s = obj(scan);
  const text = cleanText(s.os_name || s.os, 80);
  if (/windows/i.test(text)) return "Windows";
  if (/linux|ubuntu|debian|fedora/i.test(text)) return "Linux";
  if (/mac|darwin/i.test(text)) return "macOS";
  return text || "OS non précisé";
}

/** @param {unknown} input */
export function buildProofCard(input) {
  const i = obj(input);
  const protocol = obj(i.protocol);
  const b = obj(i.benchmark);
  const scan = obj(i.scan);
  const binding = obj(protocol.binding);
  const eligibility = obj(protocol.eligibility);
  const protocolMeasurement = obj(protocol.measurement);
  if (eligibility.local_measured_proof !== true) return null;
  if (cleanText(binding.model, 160) !== cleanText(b.model, 160)) return null;
  const rate = finiteNumber(b.estimated_tokens_per_second);
  if (!(Math.abs(finiteNumber(protocolMeasurement.tokens_per_second) - rate) <= 0.01)) return null;

  const bottleneck = isObject(i.bottleneck) ? i.bottleneck : explainBottleneck(i);
  const decision = isObject(i.decision) ? i.decision
    : buildMeasuredDecision({ benchmark: b, protocol, bottleneck, trend: i.trend, generated_at: i.generated_at });
  const standard = eligibility.standard_comparison === true;
  const model = cleanText(binding.model, 160);
  const executionMode = cleanText(binding.execution_mode || b.execution_mode || "auto", 24);
  const primary = obj(bottleneck.primary);
  const explanationPurchase = isObject(bottleneck.purchase) ? bottleneck.purchase : DEFAULT_DIAGNOSIS_PURCHASE;
  const producer = obj(protocol.producer);
  const shared = isSharedReportUrl(i.share_url) ? cleanText(i.share_url, 500) : "";
  return {
    schema: PROOF_CARD_SCHEMA,
    card_version: "1.1.0",
    generated_at: cleanText(i.generated_at || protocol.captured_at, 64) || nowIso(),
    badge: {
      key: standard ? "standard_measured" : "local_measured",
      label: standard ? "Protocole standard mesuré" : "Mesure locale Veltrano",
      verified: false,
      verification_label: "Mesuré localement · identité non attestée",
    },
    headline: `${model} · ${rate} tok/s`,
    machine: {
      cpu: cleanText(scan.cpu_name, 160),
      ram_gb: nullableNumber(scan.ram_gb),
      gpu: cleanText(scan.gpu_name || scan.gpu, 160),
      vram_gb: nullableNumber(scan.vram_gb),
      unified_memory: scan.unified_memory === true,
      os: broadOsLabel(scan),
    },
    model: {
      ref: model,
      runtime: cleanText(binding.runtime || b.runtime, 32),
      ollama_version: cleanText(binding.ollama_version, 80),
      execution_mode: executionMode,
    },
    measurement: {
      measured_at: cleanText(protocol.captured_at || i.measured_at, 48),
      tokens_per_second: rate,
      prompt_tokens_per_second: finiteNumber(b.prompt_tokens_per_second),
      elapsed_ms: finiteNumber(b.elapsed_ms),
      load_duration_ms: finiteNumber(b.load_duration_ms),
      runtime_processor: cleanText(b.runtime_processor, 24) || "unknown",
      gpu_offload_percent: protocolMeasurement.allocation_measured === true ? nullableNumber(b.runtime_gpu_offload_percent) : null,
      source: "ollama_api",
      measured: true,
    },
    protocol: {
      schema: cleanText(protocol.schema, 80),
      version: cleanText(protocol.protocol_version, 24),
      prompt_kind: cleanText(binding.prompt_kind, 80) || "custom",
      prompt_sha256: cleanText(binding.prompt_sha256, 64),
      execution_mode: executionMode,
      settings: isObject(binding.settings) ? { ...binding.settings } : {},
      public_aggregate_eligible: eligibility.public_aggregate === true,
    },
    diagnosis: {
      primary_key: cleanText(primary.key, 80) || "unknown",
      label: cleanText(primary.label, 160) || "Goulot non mesuré",
      confidence: cleanText(primary.confidence, 24) || "none",
      statement: cleanText(primary.statement, 320),
      purchase: {
        key: cleanText(explanationPurchase.key, 80),
        headline: cleanText(explanationPurchase.headline, 160),
        summary: cleanText(explanationPurchase.summary, 320),
      },
    },
    decision,
    producer: {
      name: "Veltrano Local Torvane",
      app_version: cleanText(producer.app_version, 40),
      build_id: cleanText(producer.build_id, 80),
      source_commit: cleanText(producer.source_commit, 80),
    },
    links: { shared_report: shared, product: PRODUCT_PAGE_URL },
    privacy: {
      raw_prompt_included: false,
      raw_output_included: false,
      machine_identifier_included: false,
      account_identifier_included: false,
      personal_path_included: false,
      ip_address_included: false,
    },
    assurance: {
      physical_field_proof: false,
      identity_verified: false,
      local_measurement_exact: true,
      digest_semantics: "coherence_only",
      verification_semantics: "coherence_not_provenance",
      revocable_public_link: shared !== "",
    },
    limitations: [
      "Cette carte décrit une mesure locale ponctuelle, pas une garantie de performance permanente.",
      "Le checksum éventuel prouve la cohérence du JSON, jamais l'identité du PC ou de son propriétaire.",
      "La décision d'action et d'achat vaut uniquement pour ce modèle et ce protocole.",
      standard
        ? "La comparaison publique reste soumise aux contrôles serveur et au seuil de cohorte."
        : "Un prompt personnalisé n'est pas éligible aux comparaisons publiques standard.",
    ],
  };
}
