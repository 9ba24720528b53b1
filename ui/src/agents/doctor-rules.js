// The agent runtime doctor's page rules: the normalised summary of a native
// inspection (privacy members forced false, no installation path), the status
// labels, the eight facts and the Markdown copy. Pure.
import { obj, num, list } from "../core/values.js";

/** @param {unknown} value @param {string} fallback @returns {string} */
const str = (value, fallback) => (typeof value === "string" && value ? value : fallback);
/** @param {unknown} value @returns {string | null} */
const textOrNull = (value) => (typeof value === "string" && value ? value : null);

export const DOCTOR_FAILURE = "Diagnostic du runtime agentique impossible.";

/** @typedef {import("../types/agents").AgentRuntimeDoctorSummary} AgentRuntimeDoctorSummary */

/**
 * @param {unknown} result the native inspection (or the page's example)
 * @returns {AgentRuntimeDoctorSummary | null}
 */
export function agentRuntimeDoctorSummary(result) {
  const r = obj(result);
  if (!r.schema_version) return null;
  const runtime = obj(r.runtime);
  const model = obj(r.model);
  const control = obj(r.control);
  const ops = obj(r.operations);
  const sec = obj(r.security);
  const ev = obj(r.evidence);
  return {
    schema_version: String(r.schema_version),
    observed_at_ms: num(r.observed_at_ms),
    status: str(r.status, "unknown"),
    runtime: {
      installed: runtime.installed === true, name: str(runtime.name, "Hermes Agent"), version: textOrNull(runtime.version),
      environment: str(runtime.environment, "unknown"), installation_path_exposed: false,
    },
    model: {
      provider: textOrNull(model.provider), provider_class: str(model.provider_class, "unknown"), model: textOrNull(model.model),
      authentication: str(model.authentication, "not_inspected"), reasoning_effort: textOrNull(model.reasoning_effort),
      reasoning_compatibility: str(model.reasoning_compatibility, "not_inspected"), model_called: false,
    },
    control: {
      acp: str(control.acp, "unknown"), gateway: str(control.gateway, "unknown"),
      enabled_toolsets: num(control.enabled_toolsets), disabled_toolsets: num(control.disabled_toolsets),
    },
    operations: {
      profile_count: num(ops.profile_count), kanban_total: num(ops.kanban_total), kanban_ready: num(ops.kanban_ready),
      kanban_running: num(ops.kanban_running), kanban_blocked: num(ops.kanban_blocked), tambrel_profile_available: ops.tambrel_profile_available === true,
    },
    security: {
      status: str(sec.status, "not_run"), network_check_requested: sec.network_check_requested === true,
      findings: num(sec.findings), critical: num(sec.critical), high: num(sec.high), moderate: num(sec.moderate), low: num(sec.low), unknown: num(sec.unknown),
    },
    evidence: {
      source: str(ev.source, "unknown"), commands_executed: num(ev.commands_executed), network_request_made: ev.network_request_made === true,
      raw_output_persisted: false, credentials_read: false, session_content_read: false, memory_content_read: false,
      project_files_read: false, personal_paths_exposed: false,
    },
    checks: list(r.checks).map((c) => ({
      key: str(obj(c).key, ""), level: str(obj(c).level, "info"), label: str(obj(c).label, "Contrôle"), detail: str(obj(c).detail, ""),
    })),
    limits: list(r.limits).filter((l) => typeof l === "string"),
  };
}

/** @type {{ [status: string]: string }} */
const STATUS_LABELS = { ready: "prêt", attention: "attention", not_detected: "non détecté" };
/** @param {string} status */
export const doctorStatusLabel = (status) => STATUS_LABELS[status] || "inconnu";

/** @param {AgentRuntimeDoctorSummary["security"]} sec */
function securityValue(sec) {
  if (sec.status === "findings") return `${sec.findings} avis · ${sec.high} élevé(s)`;
  if (sec.status === "clear") return "aucun avis connu";
  if (sec.status === "not_run_network_consent_required") return "OSV non lancé";
  if (sec.status === "timeout") return "OSV délai dépassé";
  return "non attesté";
}

// The eight facts: [caption, value, note].
/** @param {AgentRuntimeDoctorSummary} s @returns {Array<[string, string, string]>} */
export function doctorFacts(s) {
  const note = s.security.network_check_requested && s.evidence.network_request_made ? "contrôle OSV lancé"
    : (s.security.network_check_requested ? "contrôle OSV demandé" : "aucun réseau");
  return [
    ["Runtime", [s.runtime.name, s.runtime.version].filter(Boolean).join(" "), s.runtime.environment],
    ["Modèle", s.model.model || "non attesté", s.model.provider || "fournisseur inconnu"],
    ["Contrôle", `ACP ${s.control.acp}`, `gateway ${s.control.gateway}`],
    ["Outils", `${s.control.enabled_toolsets} activés`, `${s.control.disabled_toolsets} désactivés`],
    ["Profils", String(s.operations.profile_count), `Tambrel ${s.operations.tambrel_profile_available ? "isolé" : "à isoler"}`],
    ["Kanban", `${s.operations.kanban_total} tâche(s)`, `${s.operations.kanban_running} active(s) · ${s.operations.kanban_blocked} bloquée(s)`],
    ["Sécurité", securityValue(s.security), note],
    ["Raisonnement", s.model.reasoning_effort || "non configuré", s.model.reasoning_compatibility],
  ];
}

/** @param {AgentRuntimeDoctorSummary} s */
export function agentRuntimeDoctorMarkdown(s) {
  const sec = s.security;
  const lines = [
    "# Agent Runtime Doctor",
    "",
    `- Statut : ${s.status}`,
    `- Runtime : ${s.runtime.name} ${s.runtime.version || "version non attestée"} · ${s.runtime.environment}`,
    `- Modèle : ${s.model.model || "non attesté"}`,
    `- Fournisseur : ${s.model.provider || "non attesté"} · ${s.model.provider_class}`,
    `- Authentification : ${s.model.authentication}`,
    `- Raisonnement : ${s.model.reasoning_effort || "non configuré"} · ${s.model.reasoning_compatibility}`,
    `- ACP : ${s.control.acp}`,
    `- Gateway : ${s.control.gateway}`,
    `- Outils : ${s.control.enabled_toolsets} activés · ${s.control.disabled_toolsets} désactivés`,
    `- Profils : ${s.operations.profile_count} · profil Tambrel ${s.operations.tambrel_profile_available ? "présent" : "absent"}`,
    `- Kanban : ${s.operations.kanban_total} tâche(s) · ${s.operations.kanban_running} active(s)`,
    `- Sécurité : ${sec.status === "findings" ? `${sec.findings} avis (${sec.high} élevé, ${sec.moderate} modéré)` : sec.status}`,
    "",
    "## Contrôles",
    ...(s.checks.length ? s.checks.map((c) => `- [${c.level}] ${c.label} : ${c.detail}`) : ["- Aucun contrôle détaillé."]),
    "",
    "## Bornes",
    ...s.limits.map((l) => `- ${l}`),
  ];
  return lines.join("\n");
}

// The page's own example, shown without the native side: the native answer's
// shape, every member present.
/** @returns {import("../types/native").AgentRuntimeDoctorAnswer} */
export function demoAgentRuntimeDoctor() {
  return {
    schema_version: "veltrano.agent_runtime_doctor.v1",
    status: "attention",
    title: "Agent Runtime Doctor",
    headline: "Exemple : Hermes Agent détecté, isolation à compléter.",
    summary: "Résultat de démonstration : aucune inspection réelle n'a été lancée depuis le site.",
    observed_at_ms: 0,
    runtime: { installed: true, name: "Hermes Agent", version: "0.4.0", environment: "native", installation_path_exposed: false },
    model: { provider: "custom", provider_class: "local_loopback", model: "hermes3:8b", authentication: "not_required", reasoning_effort: null, reasoning_compatibility: "not_inspected", model_called: false },
    control: { acp: "ready", gateway: "stopped", enabled_toolsets: 4, disabled_toolsets: 2 },
    operations: { profile_count: 1, tambrel_profile_available: false, kanban_total: 3, kanban_ready: 1, kanban_running: 1, kanban_blocked: 1 },
    security: { status: "not_run_network_consent_required", network_check_requested: false, findings: 0, critical: 0, high: 0, moderate: 0, low: 0, unknown: 0 },
    evidence: {
      source: "hermes_official_cli_bounded", commands_executed: 0, network_request_made: false, raw_output_persisted: false,
      config_file_read_directly: false, credentials_read: false, session_content_read: false, memory_content_read: false,
      project_files_read: false, personal_paths_exposed: false,
    },
    checks: [
      { key: "runtime", level: "ok", label: "Runtime agentique", detail: "Version lue par la commande officielle." },
      { key: "profiles", level: "info", label: "Isolation Tambrel", detail: "Créer un profil dédié avant toute mission." },
    ],
    limits: ["Démonstration : installe l'application pour inspecter ton propre runtime."],
  };
}
