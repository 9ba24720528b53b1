// The first half of the agent workflow: a Planka board read without acting on
// it, one card compiled into a bounded Dorudevir plan, and the roles proposed
// for it. What each native answer must be before it is kept, the requests,
// the label tables and the Markdown copies. Pure.
import { obj, list, text } from "../core/values.js";

export const BOARD_REQUEST_SCHEMA = "veltrano.board_observer_request.v1";
export const BOARD_RESULT_SCHEMA = "veltrano.board_observer_result.v1";
export const COMPILE_REQUEST_SCHEMA = "veltrano.dorudevir_compile_request.v1";
export const COMPILE_RESULT_SCHEMA = "veltrano.dorudevir_compile_result.v1";
export const ROUTER_REQUEST_SCHEMA = "veltrano.capability_router_request.v1";
export const ROUTER_RESULT_SCHEMA = "veltrano.capability_router_result.v1";
export const WORKFLOW_INCOMPLETE = "réponse native incomplète";
export const ROUTER_NOT_DRY_RUN = "réponse native non conforme au mode simulation";
export const BOARD_READY_SHOWN = 6;


/** @param {{ [key: string]: string }} entries @returns {(key: unknown) => string} */
const table = (entries) => (key) => {
  const k = text(key);
  return Object.prototype.hasOwnProperty.call(entries, k) ? entries[k] : k;
};

export const missingPartLabel = table({ context: "contexte", acceptance_checks: "critères d'acceptation", permission_boundary: "limites d'autorisation" });
export const boardWarningLabel = table({
  unmapped_lanes: "colonnes non reconnues", ready_for_agent_lane_missing: "colonne Ready for Agent absente",
  review_lane_missing: "colonne Review absente", done_lane_missing: "colonne Done absente",
  incomplete_card_contracts: "contrats de carte incomplets",
});
export const PRIORITIES = Object.freeze({ balanced: "Équilibrée", quality: "Qualité", speed: "Vitesse", cost: "Coût", privacy: "Confidentialité" });
export const priorityLabel = table(PRIORITIES);
export const blockerLabel = table({
  context: "contexte manquant", acceptance_checks: "critères d'acceptation manquants",
  permission_boundary: "limites d'autorisation manquantes", card_not_ready_for_agent: "carte hors de Ready for Agent",
});
export const roleLabel = table({ human_owner: "Propriétaire humain", planner: "Planificateur", worker: "Exécutant", independent_verifier: "Vérificateur indépendant" });
export const stageActionLabel = table({
  confirm_scope: "Confirmer le périmètre", produce_bounded_plan: "Produire un plan borné",
  produce_isolated_patch_or_artifact: "Produire dans un espace isolé", rerun_acceptance_checks: "Relancer les critères d'acceptation",
  approve_merge_or_delivery: "Approuver la fusion ou la livraison",
});
export const stageStatusLabel = table({ required: "requis", not_started: "non démarré" });
export const MISSIONS = Object.freeze({ general: "Générale", code: "Code", audit: "Audit", writing: "Rédaction", research: "Recherche" });
export const missionLabel = table(MISSIONS);
export const routingStatusLabel = table({
  proposal_complete: "proposition complète", proposal_partial: "proposition partielle",
  dorudevir_blocked: "Dorudevir bloquée", no_eligible_capability: "aucun exécutant éligible",
});
export const environmentLabel = table({
  windows_native: "Windows", linux_native: "Linux", wsl_default: "WSL par défaut", ollama_native: "Ollama natif", ollama_wsl: "Ollama WSL",
});

/** @param {unknown} digest @param {string} fallback */
export function digestLabel(digest, fallback) {
  const d = text(digest);
  return d ? `${d.slice(0, 14)}…${d.slice(-8)}` : fallback;
}

/** @param {{ url: unknown, boardId: unknown, apiKey: unknown }} fields */
export function boardObserverRequest({ url, boardId, apiKey }) {
  return {
    schema: BOARD_REQUEST_SCHEMA, adapter: "planka",
    instance_url: text(url).trim(), board_id: text(boardId).trim(), api_key: text(apiKey).trim(), timeout_seconds: 12,
  };
}

/** @param {unknown} answer @returns {answer is import("../types/agents").BoardObservationChecked} */
export function acceptableBoardResult(answer) {
  const a = obj(answer);
  return a.schema === BOARD_RESULT_SCHEMA && a.read_only === true && Boolean(a.snapshot) && typeof a.snapshot === "object";
}

/** @param {unknown} answer @returns {answer is import("../types/agents").DorudevirCompileChecked} */
export function acceptableCompileResult(answer) {
  const a = obj(answer);
  return a.schema === COMPILE_RESULT_SCHEMA && a.execution_started === false && Boolean(a.plan) && typeof a.plan === "object";
}

/** @param {unknown} answer @returns {answer is import("../types/agents").CapabilityRouterChecked} */
export function acceptableRouterResult(answer) {
  const a = obj(answer);
  return a.schema === ROUTER_RESULT_SCHEMA && a.dry_run === true && a.execution_started === false
    && a.credentials_read === false && a.network_called === false && Boolean(a.routing) && typeof a.routing === "object";
}

// The installed models offered to the router: labelled ones only.
/** @param {unknown} scan @param {(model: import("../types/values").JsonObject) => string} labelOf */
export function routerInstalledModels(scan, labelOf) {
  return list(obj(scan).installed_models).map((model) => {
    const m = obj(model);
    const size = typeof m.size_gb === "number" && Number.isFinite(m.size_gb) ? m.size_gb : null;
    return { model_ref: labelOf(m), runtime: text(m.source) || text(m.runtime) || "ollama", size_gb: size };
  }).filter((entry) => entry.model_ref);
}

/** @param {unknown} result */
export function boardCards(result) {
  return list(obj(obj(result).snapshot).cards);
}

/** @param {unknown} result */
export function readyCards(result) {
  return boardCards(result).filter((card) => obj(card).work_state === "ready_for_agent");
}

/** @param {number} readyCount */
export function boardStateLabel(readyCount) {
  return `${readyCount} ${readyCount > 1 ? "prêtes" : "prête"} · lecture seule`;
}

/** @param {unknown} contract @param {string} emptyMissing @param {string} missingPrefix */
export function contractLabel(contract, emptyMissing, missingPrefix) {
  const c = obj(contract);
  if (c.status === "complete") return "contrat complet";
  const missing = list(c.missing).map(missingPartLabel);
  return `${missingPrefix}${missing.length ? missing.join(", ") : emptyMissing}`;
}

/** @param {unknown} result */
export function dorudevirMarkdown(result) {
  const plan = obj(obj(result).plan);
  const blockers = list(obj(plan.readiness).blockers).map(blockerLabel);
  const stages = list(plan.stages).map((stage, index) => {
    const s = obj(stage);
    return `${index + 1}. ${roleLabel(s.role) || "rôle"} · ${stageActionLabel(s.action) || "action non définie"} · ${stageStatusLabel(s.status) || "actif"}`;
  });
  return [
    `# Dorudevir ${text(plan.dorudevir_id) || "draft"}`,
    "",
    `- Objectif : ${text(obj(plan.objective).title) || "non renseigné"}`,
    `- Source : ${text(obj(plan.source).source_key) || "inconnue"}`,
    `- Statut : ${text(plan.status) || "inconnu"}`,
    `- Priorité : ${priorityLabel(obj(plan.routing).priority)}`,
    "- Exécution : désactivée",
    "- Contexte brut exporté : non",
    "- Gate humaine : obligatoire",
    `- Blocages : ${blockers.length ? blockers.join(" ; ") : "aucun"}`,
    "",
    "## Étapes",
    ...stages,
    "",
    `SHA-256 : ${text(obj(plan.integrity).digest) || "non disponible"}`,
  ].join("\n");
}

/** @param {unknown} result */
export function routerCounts(result) {
  const candidates = list(obj(result).candidates);
  return { available: candidates.filter((c) => obj(c).available === true).length, total: candidates.length };
}

/** @param {unknown} result */
export function capabilityRouterMarkdown(result) {
  const r = obj(result);
  const routing = obj(r.routing);
  const { available, total } = routerCounts(r);
  const unresolved = list(routing.unresolved_roles).map(roleLabel);
  const assignments = list(routing.assignments).map((a) => {
    const x = obj(a);
    return `- ${roleLabel(x.role) || "rôle"} : ${text(x.candidate_label) || text(x.candidate_id) || "non résolu"} · score ${text(x.score) || "-"}`;
  });
  const candidates = list(r.candidates).map((c) => {
    const x = obj(c);
    const label = text(x.label) || text(x.id) || "Capacité";
    return `- ${label} : ${x.available === true ? `disponible${text(x.version) ? ` · ${text(x.version)}` : ""}` : "absent"}`;
  });
  return [
    `# Capability Router · ${text(obj(r.dorudevir_ref).dorudevir_id) || "Dorudevir"}`,
    "",
    `- Mission : ${missionLabel(r.objective_kind)}`,
    `- Statut : ${routingStatusLabel(routing.status) || "inconnu"}`,
    `- Exécutants disponibles : ${available}/${total}`,
    "- Exécution lancée : non",
    "- Jetons ou quotas inspectés : non",
    "- Projet lu ou modifié : non",
    `- Rôles non résolus : ${unresolved.length ? unresolved.join(" ; ") : "aucun"}`,
    "",
    "## Affectations proposées",
    ...(assignments.length ? assignments : ["- Aucune affectation"]),
    "",
    "## Capacités détectées",
    ...candidates,
    "",
    `SHA-256 : ${text(obj(r.integrity).digest) || "non disponible"}`,
  ].join("\n");
}
