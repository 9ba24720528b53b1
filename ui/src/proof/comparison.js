// @ts-check
// The private comparison of two finalised proof cards, one per machine: the
// structural blockers of each card, then, only when both cards bind the same
// exact protocol and the owner declared both machines, the measured gap of
// five metrics. It never names a better machine, a cause or a purchase. Pure.
import { canonicalJson } from "../core/canonical.js";
import { isObject } from "../core/values.js";
import { obj, cleanText, nullableNumber, distinct } from "./values.js";
import { proofCardPrivacyAudit } from "./privacy.js";
import { BENCHMARK_PROTOCOL_SCHEMA } from "./protocol.js";
import { trimmedStr as text } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */
export const PRIVATE_MACHINE_COMPARISON_SCHEMA = "veltrano.private_machine_comparison.v1";
const PROOF_CARD_SCHEMA = "veltrano.proof_card.v1";
const HEX64 = /^[0-9a-fA-F]{64}$/;

export const PRIVATE_MACHINE_METRICS = Object.freeze([
  { key: "generation_tokens_per_second", label: "Génération", unit: "tok/s", source: "tokens_per_second", higherIsBetter: true },
  { key: "prompt_tokens_per_second", label: "Préremplissage", unit: "tok/s", source: "prompt_tokens_per_second", higherIsBetter: true },
  { key: "load_duration_ms", label: "Chargement", unit: "ms", source: "load_duration_ms", higherIsBetter: false },
  { key: "elapsed_ms", label: "Durée totale", unit: "ms", source: "elapsed_ms", higherIsBetter: false },
  { key: "gpu_offload_percent", label: "Placement GPU", unit: "points", source: "gpu_offload_percent", higherIsBetter: true },
]);

const PRIVACY_FLAGS = [
  "raw_prompt_included", "raw_output_included", "machine_identifier_included", "account_identifier_included",
  "personal_path_included", "ip_address_included",
];

export const PRIVATE_MACHINE_LIMITATIONS = Object.freeze([
  "Le résultat vaut uniquement pour ce modèle, ce prompt, ce runtime, cette version Ollama et ces réglages.",
  "Le SHA-256 vérifie la cohérence de chaque JSON, jamais l'identité du propriétaire ou du PC.",
  "Un écart de vitesse ne compare ni la qualité des réponses ni la valeur générale des machines.",
  "Aucune cause et aucun achat ne sont déduits de cette comparaison.",
]);


// The execution mode a card declares: the protocol's, else the model's.
/** @param {unknown} card */
export function proofCardExecutionMode(card) {
  const c = obj(card);
  return text(obj(c.protocol).execution_mode) || text(obj(c.model).execution_mode);
}

/** @param {unknown} card */
function privacyAuditPasses(card) {
  try {
    return proofCardPrivacyAudit(card).ok === true;
  } catch {
    return false;
  }
}

/** @param {JsonObject} measurement */
function offloadOutOfRange(measurement) {
  const value = measurement.gpu_offload_percent;
  if (value === null || value === undefined) return false;
  const number = nullableNumber(value);
  return number === null || number < 0 || number > 100;
}

/** @param {unknown} card @param {string} slot @param {unknown} [integrityVerified] */
export function privateMachineProofCardBlockers(card, slot, integrityVerified) {
  const prefix = slot === "b" ? "Carte B : " : "Carte A : ";
  const c = obj(card);
  const integrity = obj(c.integrity);
  const model = obj(c.model);
  const protocol = obj(c.protocol);
  const measurement = obj(c.measurement);
  const found = [];
  if (c.schema !== PROOF_CARD_SCHEMA) found.push("schéma de carte invalide");
  if (integrityVerified !== true) found.push("SHA-256 non vérifié");
  if (integrity.algorithm !== "SHA-256" || !HEX64.test(typeof integrity.digest === "string" ? integrity.digest : "")) {
    found.push("empreinte SHA-256 absente");
  }
  if (!privacyAuditPasses(isObject(card) ? card : {})) found.push("données interdites détectées");
  if (!text(model.ref)) found.push("modèle absent");
  if (!text(model.runtime)) found.push("runtime absent");
  if (!text(model.ollama_version)) found.push("version Ollama absente");
  const protocolMode = text(protocol.execution_mode);
  const modelMode = text(model.execution_mode);
  if (!protocolMode && !modelMode) found.push("mode d'exécution absent");
  if (protocolMode && modelMode && protocolMode !== modelMode) found.push("mode d'exécution interne incohérent");
  if (protocol.schema !== BENCHMARK_PROTOCOL_SCHEMA) found.push("protocole v2 absent");
  if (protocol.version !== "2.0.0") found.push("version du protocole absente ou incompatible");
  if (!text(protocol.prompt_kind)) found.push("type de prompt absent");
  if (!HEX64.test(typeof protocol.prompt_sha256 === "string" ? protocol.prompt_sha256 : "")) found.push("digest du prompt absent");
  if (!isObject(protocol.settings)) found.push("réglages d'exécution absents");
  const rate = nullableNumber(measurement.tokens_per_second);
  if (measurement.measured !== true || measurement.source !== "ollama_api" || rate === null || rate <= 0
    || obj(c.assurance).local_measurement_exact !== true) {
    found.push("mesure Ollama API exacte absente");
  }
  if (offloadOutOfRange(measurement)) found.push("placement GPU hors limites");
  const privacy = obj(c.privacy);
  if (PRIVACY_FLAGS.some((flag) => privacy[flag] !== false)) found.push("déclaration de confidentialité incompatible");
  return distinct(found).map((blocker) => prefix + blocker);
}

// Object keys sorted recursively (arrays keep their order).
/** @param {unknown} value @returns {unknown} */
function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (!isObject(value)) return value;
  /** @type {JsonObject} */
  const out = {};
  const members = /** @type {JsonObject} */ (value);
  for (const key of Object.keys(members).sort()) out[key] = sortedKeys(members[key]);
  return out;
}

/** @param {unknown} card */
export function privateMachineComparisonProtocol(card) {
  const c = obj(card);
  const model = obj(c.model);
  const protocol = obj(c.protocol);
  return {
    model: cleanText(model.ref, 160),
    protocol_version: cleanText(protocol.version, 24),
    prompt_kind: cleanText(protocol.prompt_kind, 80),
    prompt_sha256: cleanText(protocol.prompt_sha256, 64).toLowerCase(),
    runtime: cleanText(model.runtime, 32),
    ollama_version: cleanText(model.ollama_version, 80),
    execution_mode: cleanText(proofCardExecutionMode(c), 24),
    settings: isObject(protocol.settings) ? sortedKeys(protocol.settings) : {},
  };
}

/** @type {[keyof ReturnType<typeof privateMachineComparisonProtocol>, string][]} */
const PROTOCOL_BLOCKERS = [
  ["model", "modèle différent"],
  ["protocol_version", "version de protocole différente"],
  ["prompt_kind", "type de prompt différent"],
  ["prompt_sha256", "prompt différent"],
  ["runtime", "runtime différent"],
  ["ollama_version", "version Ollama différente"],
  ["execution_mode", "mode CPU/GPU différent"],
];

/** @param {number} value @param {number} digits */
const round = (value, digits) => {
  const factor = 10 ** digits;
  const rounded = Math.round(value * factor) / factor;
  return Object.is(rounded, -0) ? 0 : rounded;
};

/** @param {(typeof PRIVATE_MACHINE_METRICS)[number]} spec @param {unknown} aValue @param {unknown} bValue */
export function privateMachineMetric(spec, aValue, bValue) {
  const a = nullableNumber(aValue);
  const b = nullableNumber(bValue);
  const base = { key: spec.key, label: spec.label, unit: spec.unit, a, b };
  const isOffload = spec.key === "gpu_offload_percent";
  if (a === null || b === null || (!isOffload && (a <= 0 || b <= 0))) {
    return {
      ...base, delta: null, delta_percent: null, relative_gap_percent: null, interpretation: "unavailable", observed_faster_slot: null,
    };
  }
  const delta = round(b - a, 3);
  const deltaPercent = a === 0 ? null : round(((b - a) / Math.abs(a)) * 100, 1);
  const largest = Math.max(Math.abs(a), Math.abs(b));
  const gap = largest === 0 ? 0 : round((Math.abs(b - a) / largest) * 100, 1);
  const effective = deltaPercent === null ? null : (spec.higherIsBetter ? deltaPercent : -deltaPercent);
  let interpretation;
  let faster = null;
  if (effective !== null && Math.abs(effective) < 3) interpretation = "measured_close";
  else if (effective === null) interpretation = "measured_difference";
  else if (effective > 0) {
    interpretation = "b_measured_faster";
    faster = "b";
  } else {
    interpretation = "a_measured_faster";
    faster = "a";
  }
  return { ...base, delta, delta_percent: deltaPercent, relative_gap_percent: gap, interpretation, observed_faster_slot: faster };
}

/** @param {unknown} card @param {string} slot */
function machineOf(card, slot) {
  const c = obj(card);
  const machine = obj(c.machine);
  const integrity = obj(c.integrity);
  return {
    slot,
    label: slot === "b" ? "Machine B" : "Machine A",
    cpu: cleanText(machine.cpu, 160),
    ram_gb: nullableNumber(machine.ram_gb),
    gpu: cleanText(machine.gpu, 160),
    vram_gb: nullableNumber(machine.vram_gb),
    unified_memory: machine.unified_memory === true,
    os: cleanText(machine.os, 80),
    measured_at: cleanText(obj(c.measurement).measured_at, 48),
    proof_digest: (typeof integrity.digest === "string" ? integrity.digest : "").toLowerCase(),
  };
}

/** @param {boolean} comparable @param {ReturnType<typeof privateMachineMetric> | null | undefined} generation */
function statementOf(comparable, generation) {
  if (!comparable) return "Aucun écart n'est calculé tant que les conditions diffèrent.";
  if (generation && generation.interpretation === "measured_close") return "Écart de génération inférieur à 3 % sur ce test exact.";
  if (generation && generation.observed_faster_slot) {
    return `Le débit de génération mesuré par la machine ${generation.observed_faster_slot === "b" ? "B" : "A"} est le plus élevé sur ce test exact.`;
  }
  return "Le débit de génération n'est pas interprétable.";
}

/** @param {unknown} input */
export function comparePrivateMachineProofCards(input) {
  const i = obj(input);
  const cardA = i.card_a;
  const cardB = i.card_b;
  const owner = i.owner_confirmed === true;
  const blockers = [
    ...privateMachineProofCardBlockers(cardA, "a", i.integrity_a_verified),
    ...privateMachineProofCardBlockers(cardB, "b", i.integrity_b_verified),
  ];
  if (!owner) blockers.push("Confirmez que vous contrôlez les deux machines et leurs exports");
  const machineA = machineOf(cardA, "a");
  const machineB = machineOf(cardB, "b");
  if (machineA.proof_digest && machineA.proof_digest === machineB.proof_digest) blockers.push("Les deux cartes sont identiques");
  const protocolA = privateMachineComparisonProtocol(cardA);
  const protocolB = privateMachineComparisonProtocol(cardB);
  for (const [member, blocker] of PROTOCOL_BLOCKERS) {
    if (protocolA[member] !== protocolB[member]) blockers.push(blocker);
  }
  if (canonicalJson(protocolA.settings) !== canonicalJson(protocolB.settings)) blockers.push("réglages d'exécution différents");
  const found = distinct(blockers);
  const comparable = found.length === 0;
  const measureA = obj(obj(cardA).measurement);
  const measureB = obj(obj(cardB).measurement);
  const metrics = comparable
    ? PRIVATE_MACHINE_METRICS.map((spec) => privateMachineMetric(spec, measureA[spec.source], measureB[spec.source]))
    : [];
  return {
    schema: PRIVATE_MACHINE_COMPARISON_SCHEMA,
    comparison_version: "1.0.0",
    generated_at: cleanText(i.generated_at, 48),
    status: comparable ? "measured_difference" : "comparison_suspended",
    comparable,
    blockers: found,
    protocol: comparable ? protocolA : null,
    machines: { a: machineA, b: machineB },
    metrics,
    summary: {
      headline: comparable ? "Écart mesuré sur protocole identique" : "Comparaison suspendue",
      statement: statementOf(comparable, metrics[0]),
      global_winner: false,
      quality_compared: false,
      purchase_justified: false,
    },
    context: {
      same_owner_and_two_machines_claimed: owner,
      owner_identity_verified: false,
      distinct_machines_verified: false,
      local_only: true,
      network_used: false,
    },
    semantics: {
      exact_protocol_only: true,
      one_protocol_only: true,
      performance_not_quality: true,
      no_global_winner: true,
      no_purchase_advice: true,
      no_network_discovery: true,
      no_implicit_sync: true,
      ownership_claim_is_not_attestation: true,
      digest_proves_coherence_not_identity: true,
      cause_proven: false,
    },
    limitations: [...PRIVATE_MACHINE_LIMITATIONS],
  };
}
