// The agent adapter policy catalogue as the page accepts it: every rule must
// hold or the catalogue is refused whole. Labels and the Markdown summary.
// Pure.
import { obj } from "../core/values.js";

/** @typedef {import("../types/native").AgentAdapterPolicyCatalog} AgentAdapterPolicyCatalog */
/** @typedef {import("../types/native").AgentAdapterPolicy} AgentAdapterPolicy */

export const POLICY_SCHEMA = "veltrano.agent_adapter_policy_catalog.v1";
export const POLICY_NOT_CONFORMING = "réponse native non conforme";
export const ADAPTER_IDS = Object.freeze(["claude-code", "codex-cli", "hermes-agent", "kimi-code"]);
export const BOUNDARIES = Object.freeze([
  "original_repository_read_authorized", "original_repository_write_authorized", "board_write_authorized",
  "hidden_suite_access_authorized", "credential_access_authorized", "merge_authorized", "publish_authorized",
  "delivery_authorized", "winner_declaration_authorized", "raw_worker_output_persisted", "personal_paths_returned",
]);
const FALSE_GUARANTEES = ["execution_started", "machine_probe_started", "credentials_read", "network_called", "repository_scanned", "policy_is_execution_authorization"];


/** @param {unknown} catalog @returns {catalog is AgentAdapterPolicyCatalog} */
export function validAgentAdapterPolicyCatalog(catalog) {
  const c = obj(catalog);
  if (c.schema !== POLICY_SCHEMA || c.catalog_kind !== "static_local_policy") return false;
  const digest = obj(c.integrity).digest;
  if (typeof digest !== "string" || !/^[0-9a-fA-F]{64}$/.test(digest)) return false;
  if (!Array.isArray(c.policies)) return false;
  const ids = c.policies.map((p) => obj(p).adapter_id);
  if (JSON.stringify([...ids].sort()) !== JSON.stringify(ADAPTER_IDS)) return false;
  const g = obj(c.guarantees);
  if (!FALSE_GUARANTEES.every((k) => g[k] === false) || g.human_approval_required_before_every_run !== true) return false;
  for (const policy of c.policies) {
    const p = obj(policy);
    const execution = obj(p.execution);
    const boundaries = obj(p.boundaries);
    if (!BOUNDARIES.every((k) => boundaries[k] === false)) return false;
    if (p.adapter_id === "codex-cli") {
      const budget = obj(p.budget);
      const durations = budget.duration_options_seconds;
      if (p.current_state !== "bounded_public_pilot" || execution.enabled !== true || execution.benchmark_id !== "vorure-dizo-v1"
        || execution.stack_key !== "codex-solo" || budget.max_attempts !== 1 || budget.max_output_bytes !== 524288
        || !Array.isArray(durations) || JSON.stringify(durations) !== "[180,300,600]") return false;
    } else if (p.current_state !== "detect_only" || execution.enabled !== false) return false;
  }
  return true;
}

/** @param {unknown} state */
export const policyStateLabel = (state) => (state === "bounded_public_pilot" ? "Pilote public borné" : "Détection seulement");

/** @param {AgentAdapterPolicy} policy */
export function policyDetail(policy) {
  const p = obj(policy);
  if (p.current_state !== "bounded_public_pilot") return "Aucune mission autorisée · contrat d'exécution, budget et frontière workspace encore absents";
  const b = obj(p.budget);
  const minutes = (Array.isArray(b.duration_options_seconds) ? b.duration_options_seconds : []).map((s) => `${Math.round(s / 60)} min`).join(" / ");
  return `Vorure Dizo uniquement · ${b.max_attempts} essai · ${minutes} · ${Math.round(b.max_output_bytes / 1024)} Kio · coût ou quota inconnu`;
}

/** @param {AgentAdapterPolicyCatalog} catalog */
export function policySummaryMarkdown(catalog) {
  const policies = catalog.policies;
  const digest = typeof obj(catalog.integrity).digest === "string" && catalog.integrity.digest ? catalog.integrity.digest : "indisponible";
  return [
    "# Agent Adapter Policy · Veltrano",
    "",
    `- Contrat : ${catalog.schema}`,
    `- Adaptateurs décrits : ${policies.length}`,
    `- Pilotes bornés : ${policies.filter((p) => obj(p.execution).enabled === true).length}`,
    `- Détection seulement : ${policies.filter((p) => p.current_state === "detect_only").length}`,
    "- Exécution déclenchée par ce registre : non",
    "- Compte, jeton, quota ou coût inspecté : non",
    "- Dépôt, board, suite cachée, merge ou publication autorisé : non",
    "- Consentement humain requis avant chaque run : oui",
    "",
    "## Adaptateurs",
    ...policies.map((p) => `- ${p.label} : ${policyStateLabel(p.current_state)} · ${policyDetail(p)}`),
    "",
    `SHA-256 : ${digest}`,
  ].join("\n");
}
