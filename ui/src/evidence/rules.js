// @ts-check
// The evidence ledger and signed proof folder rules of the page: which
// answers of the native side count (only a v2 ledger whose chain the native
// side declares valid), the labels of event types and actors, the choice of
// the step to record, whether an export receipt still describes the current
// passport and ledger, and the short digest forms the panel shows. Pure.
import { isObject } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

export const EVIDENCE_LEDGER_SCHEMA = "veltrano.evidence_ledger.v2";
export const EVIDENCE_APPEND_REQUEST_SCHEMA = "veltrano.evidence_append_request.v1";
export const EVIDENCE_APPEND_RESULT_SCHEMA = "veltrano.evidence_append_result.v1";
export const PROOF_EXPORT_REQUEST_SCHEMA = "veltrano.proof_export_request.v1";
export const PROOF_EXPORT_RECEIPT_SCHEMA = "veltrano.proof_export_receipt.v1";
export const PROOF_VERIFY_REQUEST_SCHEMA = "veltrano.proof_export_verify_request.v1";
export const PROOF_VERIFICATION_SCHEMA = "veltrano.proof_export_verification.v1";
// A proof folder file is read whole before it is parsed: beyond this it is refused.
export const PROOF_FILE_MAX_BYTES = 4 * 1024 * 1024;

// The steps a person may record, in the order of the select.
export const EVIDENCE_EVENT_TYPES = Object.freeze([
  ["board_observed", "Board observé"],
  ["dorudevir_compiled", "Dorudevir compilée"],
  ["capability_routing_proposed", "Routage proposé"],
  ["brightfold_experiment_compiled", "Expérience Brightfold préparée"],
  ["brightfold_isolation_probed", "Isolation Brightfold testée"],
  ["brightfold_reference_pilot_verified", "Pilote Brightfold vérifié"],
  ["brightfold_stack_run_verified", "Run d'arrangement vérifié"],
  ["brightfold_stack_failure_recorded", "Tentative d'arrangement non acceptée"],
  ["brightfold_stack_scoreboard_compiled", "Tableau d'arrangements compilé"],
  ["brightfold_stack_compass_compiled", "Boussole d'arrangements compilée"],
  ["brightfold_stack_finish_review_recorded", "Finition propriétaire observée"],
  ["brightfold_ollama_candidate_verified", "Candidat Ollama vérifié"],
  ["dorudevir_arena_codex_pilot_verified", "Pilote Codex vérifié"],
  ["dorudevir_human_review_recorded", "Décision humaine enregistrée"],
].map(([value, label]) => Object.freeze({ value, label })));

// Which step is offered first when several documents are held: the latest
// stages of the workflow come first.
export const EVIDENCE_SOURCE_PRIORITY = Object.freeze([
  "brightfold_stack_compass_compiled",
  "brightfold_stack_scoreboard_compiled",
  "brightfold_stack_finish_review_recorded",
  "brightfold_stack_failure_recorded",
  "brightfold_stack_run_verified",
  "dorudevir_human_review_recorded",
  "dorudevir_arena_codex_pilot_verified",
  "brightfold_ollama_candidate_verified",
  "brightfold_reference_pilot_verified",
  "brightfold_isolation_probed",
  "brightfold_experiment_compiled",
  "capability_routing_proposed",
  "dorudevir_compiled",
  "board_observed",
]);

export const EVIDENCE_DEFAULT_SOURCE = "board_observed";

const EVENT_LABELS = Object.freeze({
  ...Object.fromEntries(EVIDENCE_EVENT_TYPES.map((t) => [t.value, t.label])),
  local_action_execution_recorded: "Action locale exécutée",
  local_action_decision_recorded: "Action locale refusée",
});

const ACTOR_LABELS = Object.freeze({
  board_observer: "Board Observer",
  dorudevir_composer: "Dorudevir Composer",
  capability_router: "Capability Router",
  brightfold: "Brightfold",
  brightfold_isolation: "Brightfold Isolation",
  brightfold_runner: "Brightfold Runner",
  brightfold_candidate_runner: "Brightfold Candidat local",
  brightfold_stack_arena: "Brightfold Stack Arena",
  brightfold_stack_compass: "Brightfold Boussole",
  dorudevir_arena: "Dorudevir Arena",
  local_action_lane: "Local Action Lane",
  local_owner: "Propriétaire local",
});

/**
 * @param {object} table
 * @param {unknown} key
 * @returns {key is string}
 */
const has = (table, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);

// The label of an event type; any other non-empty type shows as itself.
/** @param {unknown} type @returns {string} */
export function evidenceEventLabel(type) {
  if (has(EVENT_LABELS, type)) return /** @type {Record<string, string>} */ (EVENT_LABELS)[type];
  return typeof type === "string" && type ? type : "preuve";
}

/** @param {unknown} actor @returns {string} */
export function evidenceActorLabel(actor) {
  if (has(ACTOR_LABELS, actor)) return /** @type {Record<string, string>} */ (ACTOR_LABELS)[actor];
  return typeof actor === "string" && actor ? actor : "inconnu";
}

/** @param {unknown} type @returns {type is string} */
export const isEvidenceSourceType = (type) => EVIDENCE_EVENT_TYPES.some((t) => t.value === type);

// A ledger counts only as the v2 document whose chain the native side verified.
/** @param {unknown} ledger @returns {ledger is JsonObject & { verification: JsonObject }} */
export function evidenceLedgerAccepted(ledger) {
  return isObject(ledger) && ledger.schema === EVIDENCE_LEDGER_SCHEMA
    && isObject(ledger.verification) && ledger.verification.chain_valid === true;
}

/** @param {unknown} answer @returns {answer is JsonObject & { ledger: JsonObject & { verification: JsonObject } }} */
export function evidenceAppendAccepted(answer) {
  return isObject(answer) && answer.schema === EVIDENCE_APPEND_RESULT_SCHEMA && evidenceLedgerAccepted(answer.ledger);
}

/** @param {unknown} ledger @returns {JsonObject[]} */
export function evidenceLedgerEntries(ledger) {
  return evidenceLedgerAccepted(ledger) && Array.isArray(ledger.entries) ? ledger.entries.filter(isObject) : [];
}

// "<first n>…<last m>" of a digest, or the fallback when there is none.
/**
 * @param {unknown} digest
 * @param {number} head
 * @param {number} tail
 * @param {string} fallback
 * @returns {string}
 */
export function shortDigest(digest, head, tail, fallback) {
  const text = typeof digest === "string" ? digest : "";
  if (!text) return fallback;
  return `${text.slice(0, head)}…${text.slice(-tail)}`;
}

// The step to select: the wanted one when its document exists now, else the
// first available step of the priority list, else the board step. `value` is
// returned only when available.
/**
 * @param {string} wanted
 * @param {readonly string[]} available
 * @returns {{ selected: string, value: string | null }}
 */
export function chooseEvidenceSource(wanted, available) {
  const ready = new Set(available);
  if (ready.has(wanted)) return { selected: wanted, value: wanted };
  const first = EVIDENCE_SOURCE_PRIORITY.find((type) => ready.has(type));
  return first ? { selected: first, value: first } : { selected: EVIDENCE_DEFAULT_SOURCE, value: null };
}

// What identifies a ledger's content across reads: the native side stamps
// each read's verification time into the ledger's own digest, so two reads
// of an unchanged ledger never share that digest; its id, chain head and
// entry count do.
/** @typedef {{ ledger_id: unknown, head_digest: unknown, entries: number }} EvidenceLedgerContentRef */
/** @param {unknown} ledger @returns {EvidenceLedgerContentRef | null} */
export function evidenceLedgerContentRef(ledger) {
  if (!evidenceLedgerAccepted(ledger)) return null;
  return { ledger_id: ledger.ledger_id ?? null, head_digest: ledger.head_digest ?? null, entries: Array.isArray(ledger.entries) ? ledger.entries.length : 0 };
}

// An export receipt describes the current proof only while all of these
// hold. The ledger matches by the receipt's digest, or, since the export
// read the ledger afresh, by the content the page held when it exported
// (`exportedRef`), unchanged since and of the receipt's entry count.
/**
 * @param {unknown} receipt
 * @param {{ passport: unknown, passportCurrent: boolean, ledger: unknown, exportedRef?: EvidenceLedgerContentRef | null }} held
 * @returns {boolean}
 */
export function proofExportReceiptIsCurrent(receipt, { passport, passportCurrent, ledger, exportedRef = null }) {
  if (!isObject(receipt) || receipt.schema !== PROOF_EXPORT_RECEIPT_SCHEMA || receipt.status !== "exported") return false;
  if (!passportCurrent || !isObject(passport) || !evidenceLedgerAccepted(ledger)) return false;
  const passportDigest = isObject(passport.integrity) ? passport.integrity.digest : undefined;
  if (typeof passportDigest !== "string" || passportDigest === "" || receipt.passport_sha256 !== passportDigest) return false;
  const ledgerDigest = isObject(ledger.integrity) ? ledger.integrity.digest : undefined;
  if (typeof ledgerDigest === "string" && ledgerDigest !== "" && receipt.ledger_sha256 === ledgerDigest) return true;
  const held = evidenceLedgerContentRef(ledger);
  return isObject(exportedRef) && held.ledger_id === exportedRef.ledger_id && held.head_digest === exportedRef.head_digest
    && held.entries === exportedRef.entries && receipt.ledger_entries === held.entries;
}

// What an export answer means: a cancellation (nothing to keep), an
// accepted receipt, or the error text to show.
/** @param {unknown} receipt @returns {{ kind: "error", error: string } | { kind: "cancelled" } | { kind: "exported" }} */
export function proofExportOutcome(receipt) {
  if (!isObject(receipt) || receipt.schema !== PROOF_EXPORT_RECEIPT_SCHEMA) return { kind: "error", error: "reçu natif incomplet" };
  if (receipt.status === "cancelled") return { kind: "cancelled" };
  if (receipt.status !== "exported" || receipt.verified_after_write !== true) {
    return { kind: "error", error: "le fichier n’a pas été relu après écriture" };
  }
  return { kind: "exported" };
}

/** @param {unknown} answer @returns {answer is JsonObject} */
export function proofVerificationAccepted(answer) {
  return isObject(answer) && answer.schema === PROOF_VERIFICATION_SCHEMA && answer.valid === true;
}

/** @param {number} size @returns {boolean} */
export function proofFileSizeAcceptable(size) {
  return Number.isFinite(size) && size > 0 && size <= PROOF_FILE_MAX_BYTES;
}

/** @param {unknown} ledger @returns {string} */
export function evidenceLedgerFileName(ledger) {
  const id = isObject(ledger) && typeof ledger.ledger_id === "string" && ledger.ledger_id ? ledger.ledger_id : "veltrano-evidence-ledger";
  return `${id}.json`;
}

/** @param {unknown} value @returns {string} */
export const evidenceJsonText = (value) => `${JSON.stringify(value, null, 2)}\n`;
