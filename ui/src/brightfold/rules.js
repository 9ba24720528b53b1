// @ts-check
// What the Brightfold panels accept from the native side and what they say
// about it: the experiment, the hidden suite and workspace receipts, the
// isolation and Chromium probes, the reference pilot, the local-model
// candidate, the Codex pilot run and the human decision. Every rule is exact:
// a document that fails one check counts as absent. Pure; the panels pass in
// what they hold.

import { sameOllamaModel } from "../models/refs.js";
import { isStarterModelRef } from "../models/entries.js";
import { obj, list, isObject as isObj } from "../core/values.js";
export { obj };

/** @typedef {import("../types/values").JsonObject} JsonObject */
/** A routed candidate as the router writes it (id, label, provider, kind, availability). @typedef {JsonObject} RoutedCandidateEntry */

export const BENCHMARK_ID = "vorure-dizo-v1";
export const DEFAULT_SEED_COUNT = 3;
export const HIDDEN_SEED_COUNT = 5;
export const MAX_OUTPUT_BYTES = 524288;
export const BUDGET_SECONDS = Object.freeze([180, 300, 600]);
export const DEFAULT_BUDGET_SECONDS = 300;
export const DORUDEVIR_ARENA_CONSENT_SCOPE = "codex_cli_vorure_dizo_pilot_v1";
export const ALLOWED_CHROMIUM_COMMANDS = Object.freeze([
  "npx --yes playwright install --with-deps chromium",
  "python3 -m playwright install --with-deps chromium",
]);

export const SCHEMAS = Object.freeze({
  compileRequest: "veltrano.brightfold_compile_request.v1",
  compileResult: "veltrano.brightfold_compile_result.v1",
  experiment: "veltrano.brightfold_experiment.v1",
  suiteReceipt: "veltrano.brightfold_hidden_suite_receipt.v1",
  suiteStatus: "veltrano.brightfold_hidden_suite_status.v1",
  sealRequest: "veltrano.brightfold_hidden_suite_seal_request.v1",
  sealResult: "veltrano.brightfold_hidden_suite_seal_result.v1",
  sandboxReceipt: "veltrano.brightfold_worker_sandbox_receipt.v1",
  sandboxStatus: "veltrano.brightfold_worker_sandbox_status.v1",
  sandboxPrepareRequest: "veltrano.brightfold_worker_sandbox_prepare_request.v1",
  sandboxPrepareResult: "veltrano.brightfold_worker_sandbox_prepare_result.v1",
  isolationRequest: "veltrano.brightfold_isolation_probe_request.v1",
  isolationResult: "veltrano.brightfold_isolation_probe_result.v1",
  runtimeRequest: "veltrano.brightfold_runtime_probe_request.v1",
  runtimeResult: "veltrano.brightfold_runtime_probe_result.v1",
  pilotRequest: "veltrano.brightfold_reference_pilot_request.v1",
  pilotResult: "veltrano.brightfold_reference_pilot_result.v1",
  candidateRequest: "veltrano.brightfold_ollama_candidate_request.v3",
  candidateResult: "veltrano.brightfold_ollama_candidate_result.v3",
  arenaRequest: "veltrano.dorudevir_arena_run_request.v1",
  arenaResult: "veltrano.dorudevir_arena_run_result.v1",
  reviewRequest: "veltrano.dorudevir_human_review_request.v1",
  reviewResult: "veltrano.dorudevir_human_review_result.v1",
});

export const STACKS = Object.freeze([
  { key: "codex-solo", text: "Codex CLI seul", label: "Codex CLI seul" },
  { key: "claude-solo", text: "Claude Code seul", label: "Claude Code seul" },
  { key: "hermes-codex-claude", text: "Hermes → Codex → Claude", label: "Hermes planifie, Codex construit, Claude vérifie" },
  { key: "ollama-local", text: "Modèle Ollama local", label: "Modèle Ollama local" },
]);
export const LOCAL_STACK = "ollama-local";
export const CODEX_STACK = "codex-solo";

const EXPERIMENT_BLOCKERS = Object.freeze({
  dorudevir_not_ready: "Dorudevir non prête",
  capability_routing_incomplete: "routage incomplet",
  at_least_two_stacks_required: "deux stacks minimum",
  selected_stack_unavailable: "une stack sélectionnée est indisponible",
  missing_planner: "planificateur indisponible",
  missing_worker: "exécutant indisponible",
  missing_independent_verifier: "évaluateur indépendant indisponible",
  starter_not_sealed: "starter non scellé",
  hidden_suite_not_provisioned: "tests cachés non scellés",
  hidden_suite_not_isolated: "suite cachée locale non isolée des workers",
  three_seeds_required_for_scientific_claim: "trois seeds requis pour une affirmation scientifique",
});
const ROLE_LABELS = Object.freeze({
  planner: "Planificateur", worker: "Exécutant", independent_verifier: "Évaluateur indépendant",
});
const ISOLATION_REASONS = Object.freeze({
  bubblewrap_not_installed: "bubblewrap absent",
  bubblewrap_canary_failed: "canari bubblewrap refusé",
  isolation_canary_failed: "canari d'isolation incomplet",
  probe_timed_out: "préflight expiré",
  no_supported_native_isolation_backend: "backend Windows natif non pris en charge",
  no_supported_isolation_backend: "backend d'isolation non pris en charge",
  workspace_path_not_utf8: "chemin du workspace non compatible",
});
const RUNTIME_BLOCKERS = Object.freeze({
  chromium_runtime_missing: "Chromium absent dans Linux/WSL",
  bubblewrap_missing: "Bubblewrap absent dans Linux/WSL",
  chromium_probe_timed_out: "le test Chromium a expiré",
  chromium_launch_canary_failed: "Chromium est présent mais son démarrage isolé a échoué",
});

/** @param {{ readonly [key: string]: string }} table @param {unknown} key @returns {string | undefined} */
const own = (table, key) => (typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);
/** @param {unknown} key */
export const stackLabel = (key) => own(Object.fromEntries(STACKS.map((s) => [s.key, s.label])), key) ?? String(key ?? "");
/** @param {unknown} code */
export const experimentBlockerLabel = (code) => own(EXPERIMENT_BLOCKERS, code) ?? String(code ?? "");
/** @param {unknown} role */
export const roleLabel = (role) => own(ROLE_LABELS, role) ?? String(role ?? "");
/** @param {unknown} code */
export const isolationReasonLabel = (code) => own(ISOLATION_REASONS, code) ?? "backend non vérifié";
/** @param {unknown} code */
export const runtimeBlockerLabel = (code) => own(RUNTIME_BLOCKERS, code) ?? "runtime Chromium non vérifié";

// --- small checks -----------------------------------------------------------

/** @param {unknown} value @returns {value is string} */
export const isHex64 = (value) => typeof value === "string" && /^[0-9a-fA-F]{64}$/.test(value);
/** @param {JsonObject} o @param {readonly string[]} keys */
const allTrue = (o, keys) => keys.every((key) => o[key] === true);
/** @param {JsonObject} o @param {readonly string[]} keys */
const allFalse = (o, keys) => keys.every((key) => o[key] === false);
/** @param {unknown} value @returns {value is number} */
const positive = (value) => typeof value === "number" && Number.isFinite(value) && value > 0;
/** @param {unknown} value @param {number} low @param {number} high @returns {value is number} */
const intIn = (value, low, high) => typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;
/** @param {unknown} values @param {readonly string[]} required */
const contains = (values, required) => Array.isArray(values) && required.every((code) => values.includes(code));
/** @param {unknown} a @param {readonly unknown[]} b */
const sameList = (a, b) => Array.isArray(a) && a.length === b.length && a.every((v, i) => v === b[i]);
/** @param {unknown} seconds */
const budgetOk = (seconds) => BUDGET_SECONDS.includes(/** @type {number} */ (seconds));
/** @param {unknown} value @param {string} prefix */
const runIdOk = (value, prefix) => typeof value === "string" && new RegExp(`^${prefix}[A-Za-z0-9_-]{1,76}$`).test(value);

export const BATCH_ID = /^bfsb-[a-z0-9_-]{8,64}$/;
export const MODEL_REF = /^[A-Za-z0-9._:/-]{1,180}$/;
const LOCAL_PREFIXES = Object.freeze(["local-model:ollama_native:", "local-model:ollama_wsl:"]);

/** @param {unknown} ref @returns {ref is string} */
export function isModelRef(ref) {
  return typeof ref === "string" && MODEL_REF.test(ref) && !ref.startsWith("/") && !ref.includes("..") && !ref.includes("//");
}

/** @param {unknown} id @returns {id is string} */
export function isLocalModelId(id) {
  if (typeof id !== "string") return false;
  const prefix = LOCAL_PREFIXES.find((p) => id.startsWith(p));
  return Boolean(prefix) && isModelRef(id.slice(prefix.length));
}

/** @param {unknown} id */
export function localModelRefOf(id) {
  const prefix = LOCAL_PREFIXES.find((p) => String(id).startsWith(p));
  return prefix ? String(id).slice(prefix.length) : "";
}

/** @param {unknown} id @returns {id is string} */
export const isCodexId = (id) => typeof id === "string" && /^codex-cli:[A-Za-z0-9._:-]{1,149}$/.test(id);

const frenchCollator = new Intl.Collator("fr");
/** @param {JsonObject} a @param {JsonObject} b */
const byLabel = (a, b) => frenchCollator.compare(String(a.label || a.id), String(b.label || b.id));

/**
 * @param {unknown} routing @param {string} provider @param {string} kind @param {(id: unknown) => boolean} valid
 * @returns {RoutedCandidateEntry[]}
 */
function routedCandidates(routing, provider, kind, valid) {
  return list(obj(routing).candidates)
    .filter(isObj)
    .filter((c) => c.available === true && c.provider === provider && c.kind === kind && valid(c.id))
    .slice()
    .sort(byLabel);
}

// The local model kept or preselected: the current one while still offered,
// else the recommended model (alias comparison), the first that is not the
// starter model, the first; "" without candidates.
/** @param {RoutedCandidateEntry[]} candidates @param {string} current @param {string} recommendedRef @returns {string} */
export function preselectLocalCandidate(candidates, current, recommendedRef) {
  if (!candidates.length) return "";
  if (candidates.some((c) => c.id === current)) return current;
  const pick = (recommendedRef && candidates.find((c) => sameOllamaModel(localModelRefOf(c.id), recommendedRef)))
    || candidates.find((c) => !isStarterModelRef(localModelRefOf(c.id)))
    || candidates[0];
  return /** @type {string} */ (pick.id);
}

// Routed local models the candidate step offers.
/** @param {unknown} routing */
export const brightfoldLocalModelCandidates = (routing) => routedCandidates(routing, "ollama", "local_model", isLocalModelId);
// Routed Codex command-line candidates.
/** @param {unknown} routing */
export const routedCodexCandidates = (routing) => routedCandidates(routing, "openai", "official_cli", isCodexId);

// --- experiment ---------------------------------------------------------------

/** @param {unknown} result */
export function acceptedCompileResult(result) {
  if (!isObj(result) || result.schema !== SCHEMAS.compileResult) return null;
  if (["execution_started", "agents_started", "worktrees_created", "repository_modified"].some((key) => Boolean(result[key]))) return null;
  if (!isObj(result.experiment) || result.experiment.schema !== SCHEMAS.experiment) return null;
  return result;
}

/** @param {unknown} compile */
export const experimentOf = (compile) => {
  const accepted = acceptedCompileResult(compile);
  return accepted ? obj(accepted.experiment) : null;
};

/** @param {unknown} experiment @param {string} key @param {(id: unknown) => boolean} valid */
function stackBinding(experiment, key, valid) {
  const stack = list(obj(experiment).candidate_stacks).filter(isObj).find((s) => s.key === key && s.available === true);
  if (!stack) return null;
  const binding = list(stack.bindings).filter(isObj).find((b) => b.role === "worker");
  const candidate = binding && isObj(binding.candidate) ? binding.candidate : null;
  return candidate && valid(candidate.candidate_id) ? /** @type {JsonObject & { candidate_id: string }} */ (candidate) : null;
}

// The local model the experiment signed as the local stack's worker.
/** @param {unknown} experiment */
export const brightfoldExperimentOllamaCandidate = (experiment) => stackBinding(experiment, LOCAL_STACK, isLocalModelId);
// The Codex command-line id bound to the Codex stack's worker, or "".
/** @param {unknown} experiment */
export function boundCodexId(experiment) {
  const candidate = stackBinding(experiment, CODEX_STACK, isCodexId);
  return candidate ? candidate.candidate_id : "";
}

// The compile request built from the head controls.
/**
 * @param {{ benchmark?: string, plan: unknown, routing: unknown, claimLevel: unknown, seedCount: unknown, stacks: string[],
 *   localCandidateId: string }} controls
 */
export function compileRequest({ benchmark, plan, routing, claimLevel, seedCount, stacks, localCandidateId }) {
  const seeds = Number.parseInt(String(seedCount ?? ""), 10);
  return {
    schema: SCHEMAS.compileRequest,
    benchmark_id: benchmark || BENCHMARK_ID,
    dorudevir: plan,
    capability_routing: routing,
    claim_level: claimLevel === "scientific" ? "scientific" : "exploratory",
    seed_count: Number.isFinite(seeds) ? seeds : DEFAULT_SEED_COUNT,
    candidate_stacks: stacks.slice(),
    ollama_candidate_id: stacks.includes(LOCAL_STACK) ? (localCandidateId || null) : null,
  };
}

/** @param {unknown} experiment */
export function experimentBlockers(experiment) {
  return list(obj(obj(experiment).readiness).blockers);
}

/** @param {unknown} experiment */
const weights = (experiment) => {
  const w = obj(obj(obj(obj(experiment).protocol).score_policy).weights_percent);
  /** @param {string} key @returns {number} */
  const value = (key) => (typeof w[key] === "number" ? w[key] : 0);
  return { result: value("result"), efficiency: value("efficiency"), speed: value("speed"), cost: value("cost") };
};

// --- hidden suite and workspaces -------------------------------------------------

/** @param {unknown} receipt */
export function acceptedSuiteReceipt(receipt) {
  const r = obj(receipt);
  if (r.schema !== SCHEMAS.suiteReceipt) return null;
  if (obj(r.privacy).suite_contents_returned !== false || obj(r.privacy).hidden_seeds_returned !== false) return null;
  if (obj(r.security).encrypted_at_rest !== false || obj(r.security).worker_access_blocked !== false) return null;
  if (obj(r.readiness).scientific_eligible !== false || !isHex64(r.suite_digest)) return null;
  return r;
}

// "" when valid, else the refusal sentence.
/** @param {unknown} status */
export function suiteStatusProblem(status) {
  const s = obj(status);
  if (s.schema !== SCHEMAS.suiteStatus || s.contents_returned !== false || s.vault_path_returned !== false || typeof s.exists !== "boolean") {
    return "statut natif Hidden Suite non conforme";
  }
  if (s.exists && !acceptedSuiteReceipt(s.receipt)) return "reçu Hidden Suite invalide";
  return "";
}

/** @param {unknown} status */
export const vaultReceiptOf = (status) => (!suiteStatusProblem(status) && obj(status).exists ? obj(obj(status).receipt) : null);

/** @param {unknown} result */
export function acceptedSealResult(result) {
  const r = obj(result);
  return r.schema === SCHEMAS.sealResult && r.contents_returned === false && acceptedSuiteReceipt(r.receipt) ? r : null;
}

const SANDBOX_BLOCKERS = Object.freeze([
  "worker_process_not_started", "process_isolation_not_enforced", "network_isolation_not_enforced",
  "hidden_suite_not_worker_inaccessible", "isolated_evaluator_not_implemented",
]);

/** @param {unknown} receipt */
export function acceptedSandboxReceipt(receipt) {
  const r = obj(receipt);
  if (r.schema !== SCHEMAS.sandboxReceipt) return null;
  if (typeof r.batch_id !== "string" || !BATCH_ID.test(r.batch_id)) return null;
  if (![r.experiment_digest, r.protocol_digest, r.starter_bundle_sha256, r.batch_digest, obj(r.integrity).digest].every(isHex64)) return null;
  if (!intIn(r.candidate_stacks_total, 2, 4) || !intIn(r.public_seeds_total, 1, 3)) return null;
  if (r.workspaces_total !== Number(r.candidate_stacks_total) * Number(r.public_seeds_total)) return null;
  if (r.paths_returned !== false) return null;
  const sec = obj(r.security);
  if (!allTrue(sec, ["fresh_workspace_per_run", "workspace_outside_source_repository", "starter_digest_verified"])) return null;
  if (!allFalse(sec, ["hidden_suite_material_copied", "credentials_copied", "source_repository_mounted",
    "process_isolation_enforced", "network_isolation_enforced", "hidden_suite_access_blocked"])) return null;
  if (!allFalse(obj(r.execution), ["worker_started", "command_executed"])) return null;
  const ready = obj(r.readiness);
  if (ready.workspace_batch_prepared !== true || ready.worker_execution_ready !== false || ready.scientific_eligible !== false) return null;
  return contains(ready.blockers, SANDBOX_BLOCKERS) ? r : null;
}

/** @param {unknown} status */
export function sandboxStatusProblem(status) {
  const s = obj(status);
  if (s.schema !== SCHEMAS.sandboxStatus || typeof s.exists !== "boolean"
    || !allFalse(s, ["paths_returned", "hidden_suite_contents_returned", "worker_started", "command_executed"])) {
    return "statut natif du sandbox non conforme";
  }
  if (s.exists && !acceptedSandboxReceipt(s.receipt)) return "reçu de sandbox invalide";
  return "";
}

/** @param {unknown} status */
export const sandboxReceiptOf = (status) => (!sandboxStatusProblem(status) && obj(status).exists ? obj(obj(status).receipt) : null);

/** @param {unknown} result */
export function acceptedPrepareResult(result) {
  const r = obj(result);
  return r.schema === SCHEMAS.sandboxPrepareResult && r.prepared === true
    && allFalse(r, ["worker_started", "command_executed", "paths_returned"]) && isObj(r.receipt) ? r : null;
}

/** @param {unknown} receipt @param {unknown} experiment */
export function brightfoldSandboxMatchesExperiment(receipt, experiment) {
  const r = acceptedSandboxReceipt(receipt);
  if (!r || !isObj(experiment)) return false;
  return r.experiment_id === experiment.experiment_id
    && r.experiment_digest === obj(experiment.integrity).digest
    && r.protocol_digest === experiment.protocol_digest;
}

// The experiment's hidden suite agrees with the held receipt.
/** @param {unknown} receipt @param {unknown} experiment */
export function hiddenSuiteReady(receipt, experiment) {
  const r = acceptedSuiteReceipt(receipt);
  const suite = obj(obj(obj(experiment).protocol).hidden_suite);
  return Boolean(r) && suite.status === "locally_sealed" && suite.suite_id === r.suite_id
    && suite.digest === r.suite_digest && suite.receipt_digest === obj(r.integrity).digest;
}

// --- isolation and Chromium -------------------------------------------------------

/** @type {readonly string[]} */
const ISOLATION_CAPABILITIES = Object.freeze([
  "user_namespace_available", "mount_namespace_available", "network_namespace_available", "pid_namespace_available",
  "workspace_write_canary_passed", "host_root_hidden_in_canary", "hidden_vault_not_mounted_by_policy",
]);

/** @param {unknown} result */
export function isolationBackendReady(result) {
  const r = obj(result);
  return list(r.candidates).some((c) => isObj(c) && c.id === r.selected_backend && c.canary_passed === true);
}

/** @param {unknown} result */
export function acceptedIsolationResult(result) {
  const r = obj(result);
  if (r.schema !== SCHEMAS.isolationResult || !isHex64(obj(r.integrity).digest)) return null;
  const sec = obj(r.security);
  const ready = obj(r.readiness);
  if (sec.probe_attempted !== true || typeof ready.isolation_backend_ready !== "boolean") return null;
  if (sec.canary_command_succeeded !== ready.isolation_backend_ready) return null;
  if (!allFalse(sec, ["worker_started", "worker_command_executed", "credentials_read", "paths_returned",
    "hidden_suite_contents_returned", "source_repository_mounted"])) return null;
  if (ready.worker_execution_ready !== false || ready.scientific_eligible !== false) return null;
  const backendReady = isolationBackendReady(r);
  if (backendReady !== ready.isolation_backend_ready) return null;
  const required = ["worker_runner_not_implemented", "worker_process_not_started", "isolated_evaluator_not_implemented"];
  if (!backendReady) required.push("verified_isolation_backend_unavailable");
  if (!contains(ready.blockers, required)) return null;
  if (backendReady) {
    const caps = obj(r.capabilities);
    if (!allTrue(caps, ISOLATION_CAPABILITIES) || caps.outbound_network_request_attempted !== false) return null;
  }
  return r;
}

/** @param {unknown} result */
export const isolationReady = (result) => {
  const accepted = acceptedIsolationResult(result);
  return Boolean(accepted) && obj(accepted.readiness).isolation_backend_ready === true;
};

/** @param {unknown} result @param {unknown} isolation */
export function acceptedRuntimeResult(result, isolation) {
  const r = obj(result);
  const iso = acceptedIsolationResult(isolation);
  if (r.schema !== SCHEMAS.runtimeResult || !iso) return null;
  const ref = obj(r.isolation_ref);
  if (r.selected_backend !== iso.selected_backend || ref.integrity_digest !== obj(iso.integrity).digest || ref.backend_ready !== true) return null;
  if (!isHex64(obj(r.integrity).digest)) return null;
  const req = obj(r.requirements);
  const chromium = obj(req.chromium);
  if (obj(req.bubblewrap).ready !== true || chromium.family !== "chromium") return null;
  const ready = obj(r.readiness);
  const sec = obj(r.security);
  const R = ready.runtime_ready;
  if (typeof R !== "boolean") return null;
  if ([chromium.launch_canary_passed, ready.browser_runtime_ready, ready.worker_browser_execution_ready,
    sec.browser_launch_canary_succeeded].some((value) => value !== R)) return null;
  if (ready.scientific_eligible !== false) return null;
  if (!allTrue(sec, ["probe_attempted", "browser_launch_attempted"])) return null;
  if (!allFalse(sec, ["installation_started", "network_request_attempted", "worker_started", "credentials_read",
    "paths_returned", "raw_browser_output_returned"])) return null;
  const guidance = obj(r.guidance);
  if (!(typeof guidance.mode === "string" && ["none", "copy_command", "manual"].includes(guidance.mode)) || guidance.requires_user_confirmation !== true) return null;
  const blockers = ready.blockers === undefined || ready.blockers === null ? [] : ready.blockers;
  if (!Array.isArray(blockers)) return null;
  const hasCommand = guidance.command !== undefined && guidance.command !== null;
  if (R) {
    if (blockers.length !== 0 || guidance.mode !== "none" || hasCommand) return null;
  } else {
    if (blockers.length !== 1 || !Object.prototype.hasOwnProperty.call(RUNTIME_BLOCKERS, blockers[0])) return null;
    if (guidance.mode === "none") return null;
  }
  if (hasCommand && (guidance.mode !== "copy_command" || !(typeof guidance.command === "string" && ALLOWED_CHROMIUM_COMMANDS.includes(guidance.command)))) return null;
  return r;
}

/** @param {unknown} result @param {unknown} isolation */
export const runtimeReady = (result, isolation) => {
  const accepted = acceptedRuntimeResult(result, isolation);
  return Boolean(accepted) && obj(accepted.readiness).runtime_ready === true;
};

// --- reference pilot and local-model candidate -------------------------------------

const BACKENDS = Object.freeze(["linux-bwrap-native", "wsl-bwrap"]);

/** @param {unknown} result */
export function acceptedReferencePilot(result) {
  const r = obj(result);
  if (r.schema !== SCHEMAS.pilotResult || !isHex64(obj(r.integrity).digest) || !(typeof r.selected_backend === "string" && BACKENDS.includes(r.selected_backend))) return null;
  const consent = obj(r.consent);
  if (consent.confirmed !== true || consent.scope !== "reference_worker_pilot_v1"
    || !allFalse(consent, ["network_access", "paid_api_allowed", "candidate_cli_allowed"])) return null;
  const worker = obj(r.worker);
  if (worker.kind !== "deterministic_reference_fixture" || !allTrue(worker, ["started", "command_executed", "succeeded"])
    || !allFalse(worker, ["timed_out", "candidate_stack_executed"])) return null;
  const ev = obj(r.evaluator);
  if (ev.kind !== "deterministic_visible_gate"
    || !allTrue(ev, ["started", "command_executed", "succeeded", "independent_process", "workspace_read_only"])
    || !allFalse(ev, ["timed_out", "hidden_suite_used"])
    || ev.visible_checks_total !== 6 || ev.visible_checks_passed !== 6 || !isHex64(ev.submission_digest)) return null;
  const sec = obj(r.security);
  if (!allTrue(sec, ["process_isolation_enforced", "network_namespace_enforced", "temporary_workspace_removed"])
    || !allFalse(sec, ["source_repository_mounted", "hidden_suite_mounted", "credentials_read", "paths_returned", "raw_worker_output_returned"])) return null;
  const ready = obj(r.readiness);
  if (!allTrue(ready, ["reference_runner_verified", "independent_visible_evaluator_verified"])
    || !allFalse(ready, ["candidate_worker_execution_ready", "scientific_eligible"])
    || !contains(ready.blockers, ["candidate_cli_not_executed", "hidden_suite_not_evaluated", "multi_stack_runs_not_completed", "cost_measurement_not_implemented"])) return null;
  return r;
}

const INPUT_MODES = Object.freeze(["keyboard", "mouse", "touch"]);
/** @param {unknown} shots */
const screenshotsOk = (shots) => Array.isArray(shots) && shots.length === 3 && shots.every((s) => isObj(s) && isHex64(s.sha256));

// The candidate proof, bound to what the page holds now: the experiment, the
// sandbox receipt, the pilot proof and the isolation result.
/**
 * @param {unknown} result
 * @param {{ experiment?: unknown, sandboxReceipt?: unknown, pilot?: unknown, isolation?: unknown }} [held]
 */
export function acceptedOllamaCandidate(result, { experiment, sandboxReceipt, pilot, isolation } = {}) {
  const r = obj(result);
  const iso = acceptedIsolationResult(isolation);
  if (r.schema !== SCHEMAS.candidateResult || !isHex64(obj(r.integrity).digest) || !runIdOk(r.run_id, "bfo-")) return null;
  if (obj(r.benchmark).id !== BENCHMARK_ID || obj(r.benchmark).track !== "local_model_hidden_holdout_candidate") return null;
  const batch = obj(r.batch_ref);
  if (batch.stack_key !== LOCAL_STACK) return null;
  if (!(typeof r.selected_backend === "string" && BACKENDS.includes(r.selected_backend)) || !iso || r.selected_backend !== iso.selected_backend) return null;
  const c = obj(r.candidate);
  const env = c.runtime === "native" ? "ollama_native" : c.runtime === "wsl" ? "ollama_wsl" : "";
  if (c.adapter_kind !== "ollama_local_hidden_browser_v3" || !env || c.environment !== env) return null;
  if (typeof c.model_ref !== "string" || !MODEL_REF.test(c.model_ref)) return null;
  if (!isLocalModelId(c.candidate_id) || c.candidate_id !== `local-model:${env}:${c.model_ref}`) return null;
  if (c.model_invoked !== true || c.cli_agent_invoked !== false) return null;
  const bound = brightfoldExperimentOllamaCandidate(experiment);
  if (bound && bound.candidate_id !== c.candidate_id) return null;
  const receipt = acceptedSandboxReceipt(sandboxReceipt);
  if (!receipt || batch.batch_id !== receipt.batch_id || batch.experiment_digest !== receipt.experiment_digest
    || batch.protocol_digest !== receipt.protocol_digest) return null;
  const p = acceptedReferencePilot(pilot);
  const pref = obj(r.reference_pilot_ref);
  if (!p || pref.pilot_id !== p.pilot_id || pref.integrity_digest !== obj(p.integrity).digest) return null;
  const consent = obj(r.consent);
  if (consent.confirmed !== true || consent.scope !== "ollama_local_hidden_holdout_candidate_v3"
    || !allTrue(consent, ["candidate_model_allowed", "loopback_ollama_allowed", "hidden_suite_allowed", "generated_code_execution_allowed"])
    || !allFalse(consent, ["external_network_access", "paid_api_allowed"])) return null;
  const budget = obj(r.budget);
  if (budget.max_attempts !== 1 || budget.max_api_cost_eur !== 0 || budget.max_output_bytes !== MAX_OUTPUT_BYTES
    || !budgetOk(budget.max_duration_seconds)) return null;
  const gen = obj(r.generation);
  if (!allTrue(gen, ["started", "succeeded"]) || gen.timed_out !== false || gen.attempts !== 1 || !positive(gen.duration_ms)
    || !isHex64(gen.prompt_sha256) || !isHex64(gen.response_sha256)
    || !allFalse(gen, ["raw_response_returned", "raw_response_persisted"])) return null;
  const sub = obj(r.submission);
  const D = sub.digest;
  if (!allTrue(sub, ["materialized", "exact_topology_verified", "generated_code_executed"]) || sub.files_total !== 4 || !isHex64(D)) return null;
  const ev = obj(r.evaluator);
  if (ev.kind !== "deterministic_visible_static_gate"
    || !allTrue(ev, ["started", "succeeded", "independent_process", "workspace_read_only", "network_namespace_enforced"])
    || !allFalse(ev, ["timed_out", "hidden_suite_used"])
    || ev.visible_checks_total !== 7 || ev.visible_checks_passed !== 7 || ev.submission_digest !== D) return null;
  const be = obj(r.browser_evaluator);
  if (be.kind !== "chromium_visible_gameplay_gate" || be.controller_kind !== "trusted_public_contract_controller_v1"
    || be.browser_family !== "chromium" || !(typeof be.browser_origin === "string" && ["system", "playwright_cache"].includes(be.browser_origin))
    || !allTrue(be, ["started", "succeeded", "independent_process", "workspace_read_only", "execution_copy_ephemeral",
      "network_namespace_enforced", "public_contract_only"])
    || !allFalse(be, ["timed_out", "hidden_suite_used"]) || !positive(be.duration_ms)
    || be.seeds_total !== 3 || be.viewports_total !== 3 || !sameList(be.input_modes, INPUT_MODES)
    || be.checks_total !== 39 || be.checks_passed !== 39 || !screenshotsOk(be.screenshots) || be.submission_digest !== D) return null;
  const hs = obj(r.hidden_suite_ref);
  if (!runIdOk(hs.suite_id, "hs-") || !isHex64(hs.suite_digest) || !isHex64(hs.receipt_digest)
    || !intIn(hs.hidden_seeds_total, 3, 16) || hs.private_checks_total !== 5 || hs.contents_returned !== false) return null;
  const suite = obj(obj(obj(experiment).protocol).hidden_suite);
  if (suite.status !== "locally_sealed" || suite.suite_id !== hs.suite_id || suite.digest !== hs.suite_digest
    || suite.receipt_digest !== hs.receipt_digest) return null;
  const he = obj(r.hidden_evaluator);
  if (he.kind !== "chromium_hidden_holdout_gate_v1" || he.controller_kind !== "trusted_local_holdout_controller_v1"
    || he.browser_family !== "chromium" || !(typeof he.browser_origin === "string" && ["system", "playwright_cache"].includes(he.browser_origin))
    || !allTrue(he, ["started", "succeeded", "independent_process", "workspace_read_only", "execution_copy_ephemeral",
      "network_namespace_enforced", "worker_generation_completed_before_suite_read", "runtime_seed_inputs_injected",
      "check_families_public_in_source"])
    || !allFalse(he, ["timed_out", "vault_file_mounted", "vault_encrypted_at_rest", "same_user_process_isolation_enforced",
      "observations_returned", "screenshots_returned", "hidden_seeds_returned", "private_check_ids_returned", "paths_returned"])
    || !positive(he.duration_ms) || he.suite_id !== hs.suite_id || he.suite_digest !== hs.suite_digest
    || he.hidden_seeds_total !== hs.hidden_seeds_total || he.private_checks_total !== 5 || he.private_checks_passed !== 5
    || he.viewports_total !== 3 || !isHex64(he.attestation_digest) || he.submission_digest !== D) return null;
  const sec = obj(r.security);
  if (!allTrue(sec, ["candidate_received_public_prompt_only", "loopback_ollama_requested", "hidden_seed_runtime_inputs_used",
    "generated_code_executed", "evaluator_process_isolated", "temporary_workspace_removed"])
    || !allFalse(sec, ["candidate_filesystem_context_supplied", "candidate_tool_access", "external_network_requested",
      "source_repository_mounted", "hidden_suite_mounted", "hidden_seed_material_available_before_submission",
      "hidden_observations_returned", "credentials_read_by_veltrano", "raw_model_output_returned", "raw_model_output_persisted",
      "paths_returned"])) return null;
  const cost = obj(r.cost);
  if (cost.api_cost_eur !== 0 || cost.api_status !== "not_incurred" || cost.local_energy_wh !== null || cost.energy_status !== "not_measured") return null;
  const ready = obj(r.readiness);
  if (!allTrue(ready, ["candidate_generation_verified", "candidate_submission_structure_verified", "visible_browser_execution_verified",
    "gameplay_verified", "hidden_evaluator_verified"])
    || !allFalse(ready, ["scientific_eligible", "winner_declared"])
    || !contains(ready.blockers, ["peer_candidates_not_run", "local_energy_not_measured", "hidden_check_families_public_in_source",
      "same_user_vault_isolation_not_enforced"])) return null;
  return r;
}

// Seconds with one decimal and a point.
/** @param {unknown} ms */
export const seconds1 = (ms) => (Math.round(Number(ms) / 100) / 10).toFixed(1);

// --- Dorudevir Arena ---------------------------------------------------------------

// Sorted: the native result writes them in its own fixed order, and only the
// set counts (exactly these four, no more, no fewer).
const ARENA_BLOCKERS = Object.freeze(["hidden_suite_not_evaluated", "human_winner_decision_required", "peer_candidates_not_run", "vendor_cost_not_measured"]);
/** @param {unknown} values @param {readonly string[]} sorted */
const sameSortedCodes = (values, sorted) => Array.isArray(values) && values.every((v) => typeof v === "string")
  && sameList(values.slice().sort(), sorted);

/**
 * The Codex pilot result bound to the chain the page holds, or null.
 * @param {unknown} result
 * @param {{ plan?: unknown, routing?: unknown, experiment?: unknown, pilot?: unknown }} [held] the plan, the
 *   routing, the experiment and the reference pilot the page holds
 * @returns {import("../types/documents").DorudevirArenaResult | null}
 */
export function acceptedArenaRun(result, { plan, routing, experiment, pilot } = {}) {
  /** @type {Partial<import("../types/documents").DorudevirArenaResult>} */
  const r = obj(result);
  const B = boundCodexId(experiment);
  const p = acceptedReferencePilot(pilot);
  if (!B || !p || !isObj(plan) || !isObj(routing) || !isObj(experiment)) return null;
  if (r.schema !== SCHEMAS.arenaResult || !runIdOk(r.run_id, "wsa-") || !isHex64(obj(r.integrity).digest)) return null;
  const c = obj(r.candidate);
  if (c.id !== B || c.adapter_kind !== "codex_cli_vorure_dizo_v1" || c.sandbox_mode !== "workspace-write"
    || c.cli_invoked !== true || c.subscription_or_vendor_quota_verified !== false) return null;
  if (obj(r.benchmark).id !== BENCHMARK_ID || obj(r.benchmark).track !== "codex_cli_visible_browser_pilot") return null;
  const batch = obj(r.batch_ref);
  if (batch.stack_key !== CODEX_STACK) return null;
  const dref = obj(r.dorudevir_ref);
  if (dref.dorudevir_id !== plan.dorudevir_id || dref.integrity_digest !== obj(plan.integrity).digest || dref.raw_context_included !== false) return null;
  const rref = obj(r.router_ref);
  if (rref.integrity_digest !== obj(routing.integrity).digest || rref.dry_run_source_validated !== true) return null;
  if (batch.experiment_digest !== obj(experiment.integrity).digest || batch.protocol_digest !== experiment.protocol_digest) return null;
  const pref = obj(r.reference_pilot_ref);
  if (pref.pilot_id !== p.pilot_id || pref.integrity_digest !== obj(p.integrity).digest) return null;
  const consent = obj(r.consent);
  if (consent.confirmed !== true || consent.scope !== DORUDEVIR_ARENA_CONSENT_SCOPE || consent.candidate_id !== B
    || !allTrue(consent, ["vendor_cli_network_allowed", "vendor_cli_quota_or_cost_unknown_accepted", "disposable_workspace_write_allowed", "generated_code_execution_allowed"])
    || !allFalse(consent, ["original_repository_write_allowed", "board_write_allowed", "merge_allowed", "publish_allowed", "hidden_suite_allowed"])) return null;
  const budget = obj(r.budget);
  if (budget.max_attempts !== 1 || budget.max_output_bytes !== MAX_OUTPUT_BYTES || !budgetOk(budget.max_duration_seconds)) return null;
  const ex = obj(r.execution);
  if (!allTrue(ex, ["started", "succeeded"]) || ex.timed_out !== false || ex.attempts !== 1 || ex.output_budget_exceeded !== false
    || !positive(ex.duration_ms) || !Number.isInteger(ex.stdout_bytes) || !Number.isInteger(ex.stderr_bytes)
    || ex.stdout_bytes < 0 || ex.stderr_bytes < 0 || ex.stdout_bytes + ex.stderr_bytes > MAX_OUTPUT_BYTES
    || !allFalse(ex, ["raw_prompt_returned", "raw_cli_output_returned"])) return null;
  const sub = obj(r.submission);
  const D = sub.digest;
  if (!allTrue(sub, ["materialized", "exact_topology_verified", "run_contract_unchanged", "generated_code_executed"])
    || sub.files_total !== 4 || !isHex64(D)) return null;
  const ev = obj(r.evaluator);
  if (ev.kind !== "deterministic_visible_static_gate" || !allTrue(ev, ["succeeded", "independent_process", "workspace_read_only"])
    || ev.hidden_suite_used !== false || ev.visible_checks_total !== 7 || ev.visible_checks_passed !== 7 || ev.submission_digest !== D) return null;
  const be = obj(r.browser_evaluator);
  if (be.kind !== "chromium_visible_gameplay_gate"
    || !allTrue(be, ["succeeded", "independent_process", "workspace_read_only", "execution_copy_ephemeral", "public_contract_only"])
    || be.hidden_suite_used !== false || be.seeds_total !== 3 || be.viewports_total !== 3 || !sameList(be.input_modes, INPUT_MODES)
    || be.checks_total !== 39 || be.checks_passed !== 39 || be.submission_digest !== D || !screenshotsOk(be.screenshots)) return null;
  const sec = obj(r.security);
  if (!allTrue(sec, ["public_benchmark_prompt_only", "environment_allowlist_applied", "generated_code_executed", "evaluator_process_isolated", "temporary_workspace_removed"])
    || !allFalse(sec, ["original_repository_mounted", "original_repository_modified", "board_written", "merged", "published",
      "hidden_suite_mounted", "hidden_suite_used", "credentials_read_by_veltrano", "vendor_cli_auth_status_inspected",
      "host_read_scope_independently_verified", "raw_cli_output_returned", "raw_cli_output_persisted", "paths_returned"])) return null;
  const cost = obj(r.cost);
  if (cost.amount_eur !== null || cost.status !== "vendor_cli_quota_or_cost_unknown"
    || !allFalse(cost, ["subscription_quota_inspected", "direct_api_call_by_veltrano"])) return null;
  const gate = obj(r.human_gate);
  if (gate.status !== "review_required_before_any_winner_or_delivery" || !allFalse(gate, ["winner_approval_recorded", "delivery_approval_recorded"])) return null;
  const ready = obj(r.readiness);
  if (!allTrue(ready, ["candidate_execution_verified", "submission_structure_verified", "visible_gameplay_verified"])
    || !allFalse(ready, ["hidden_evaluator_verified", "scientific_eligible", "winner_declared"])
    || !sameSortedCodes(ready.blockers, ARENA_BLOCKERS)) return null;
  // Every member checked above: the whole document as its producer wrote it.
  return /** @type {import("../types/documents").DorudevirArenaResult} */ (r);
}

export const REVIEW_DECISIONS = Object.freeze([
  { decision: "accept_for_future_comparison", text: "Accepter pour comparaison", reason: "signed_public_receipt_accepted", reasonLabel: "Reçu public accepté", status: "accepted_for_future_comparison", comparison: true, rerun: false, rejected: false },
  { decision: "request_correction", text: "Demander un nouveau run", reason: "new_public_run_requested", reasonLabel: "Nouveau run public demandé", status: "revision_requested", comparison: false, rerun: true, rejected: false },
  { decision: "reject_run", text: "Rejeter ce reçu", reason: "signed_public_receipt_rejected", reasonLabel: "Reçu public rejeté", status: "rejected_by_human", comparison: false, rerun: false, rejected: true },
]);
const STATUS_LABELS = Object.freeze({
  accepted_for_future_comparison: "Accepté pour comparaison",
  revision_requested: "Nouveau run demandé",
  rejected_by_human: "Reçu rejeté",
});
/** @param {unknown} decision */
export const dorudevirReviewDecisionContract = (decision) => REVIEW_DECISIONS.find((c) => c.decision === decision) || null;
/** @param {unknown} status */
export const reviewStatusLabel = (status) => own(STATUS_LABELS, status) ?? "Décision inconnue";

/** @param {unknown} result @param {unknown} arena */
export function acceptedHumanReview(result, arena) {
  const A = obj(arena);
  const r = obj(result);
  if (!isObj(arena)) return null;
  const review = obj(r.review);
  const C = dorudevirReviewDecisionContract(review.decision);
  if (!C || r.schema !== SCHEMAS.reviewResult || r.contract_version !== "2026-07-14" || !runIdOk(r.review_id, "wsr-") || !positive(r.recorded_at_ms)) return null;
  const src = obj(r.source_ref);
  if (src.schema !== SCHEMAS.arenaResult || src.run_id !== A.run_id || src.arena_integrity_digest !== obj(A.integrity).digest
    || src.dorudevir_id !== obj(A.dorudevir_ref).dorudevir_id || src.candidate_id !== obj(A.candidate).id
    || src.submission_digest !== obj(A.submission).digest || src.static_checks_passed !== 7 || src.browser_checks_passed !== 39) return null;
  if (review.scope !== "signed_public_receipt_only" || review.reviewer_role !== "local_human_operator" || review.reason_code !== C.reason
    || review.status !== C.status || !allTrue(review, ["receipt_metrics_reviewed", "limitations_reviewed"])
    || !allFalse(review, ["artifact_visual_inspected", "artifact_quality_approved"])) return null;
  const cq = obj(r.consequences);
  if (cq.comparison_eligible !== C.comparison || cq.rerun_recommended !== C.rerun || cq.run_rejected !== C.rejected
    || !allFalse(cq, ["delivery_authorized", "winner_authorized", "board_write_authorized", "merge_authorized", "publish_authorized"])) return null;
  if (!allFalse(obj(r.security), ["source_result_stored", "raw_cli_output_stored", "screenshot_stored", "free_text_stored", "execution_started", "credentials_read"])) return null;
  return isHex64(obj(r.integrity).digest) ? r : null;
}

// What the Codex pilot still needs, in order.
/**
 * @param {{ plan: unknown, routing: unknown, experiment: unknown, selectedCodexId: string, sandboxReceipt: unknown,
 *   isolation: unknown, runtime: unknown, pilot: unknown, quotaConsent: boolean, executionConsent: boolean }} held
 */
export function dorudevirArenaMissingSteps({ plan, routing, experiment, selectedCodexId, sandboxReceipt, isolation, runtime, pilot, quotaConsent, executionConsent }) {
  const missing = [];
  const p = obj(plan);
  if (obj(p.readiness).ready !== true || p.status !== "ready_for_human_review") missing.push("Compiler une Dorudevir prête pour revue humaine");
  if (obj(obj(routing).routing).status !== "proposal_complete") missing.push("Détecter les capacités et obtenir un routage complet");
  if (obj(obj(experiment).readiness).protocol_ready !== true) missing.push("Préparer l'expérience Vorure Dizo dans Brightfold");
  const bound = boundCodexId(experiment);
  if (!selectedCodexId || selectedCodexId !== bound) missing.push("Lier un Codex CLI disponible à la stack Codex Solo");
  if (!brightfoldSandboxMatchesExperiment(sandboxReceipt, experiment)) missing.push("Matérialiser les workspaces Brightfold vérifiés");
  if (!isolationReady(isolation)) missing.push("Vérifier le backend d'isolation");
  if (!runtimeReady(runtime, isolation)) missing.push("Vérifier Chromium dans le runtime isolé");
  if (!acceptedReferencePilot(pilot)) missing.push("Valider le pilote technique de référence");
  if (!quotaConsent) missing.push("Accepter le quota ou coût Codex inconnu pour ce run");
  if (!executionConsent) missing.push("Autoriser l'écriture et l'exécution dans le workspace jetable");
  return missing;
}

/** @param {unknown} run */
export function dorudevirArenaReceiptMarkdown(run) {
  const r = obj(run);
  const c = obj(r.candidate);
  const ev = obj(r.evaluator);
  const be = obj(r.browser_evaluator);
  const ex = obj(r.execution);
  return [
    "# Reçu Dorudevir Arena · pilote Codex",
    "",
    `- Run : ${r.run_id ?? ""}`,
    `- Candidat : ${c.label || c.id || "Codex CLI"}`,
    `- Environnement : ${c.environment || "non exposé"}`,
    `- Durée : ${ex.duration_ms ?? 0} ms`,
    `- Contrôle statique : ${ev.visible_checks_passed ?? 0}/${ev.visible_checks_total ?? 0}`,
    `- Jeu Chromium : ${be.checks_passed ?? 0}/${be.checks_total ?? 0} · ${be.viewports_total ?? 0} formats`,
    `- Soumission SHA-256 : ${obj(r.submission).digest || "absente"}`,
    "- Coût/quota : inconnu, géré par la connexion Codex CLI de l'utilisateur",
    "- Variables transmises : allowlist système minimale, sans clé API tierce",
    "- Dépôt utilisateur modifié : non",
    "- Board, merge ou publication : non",
    "- Tests cachés : non",
    "- Gagnant déclaré : non",
    "- Revue humaine requise : oui",
    "",
    "Ce reçu prouve un pilote public et exploratoire. Il ne constitue ni un benchmark scientifique ni une autorisation de livraison.",
  ].join("\n");
}

/** @param {unknown} ms */
export const arenaDurationSeconds = (ms) => Math.max(0.1, Math.round(Number(ms) / 100) / 10 || 0).toFixed(1);

// --- experiment Markdown ------------------------------------------------------------

// `chain` holds what the protocol lines report on: the accepted batch match,
// isolation, Chromium, pilot and candidate.
/**
 * @param {unknown} compile
 * @param {{ batchMatches?: boolean, sandboxReceipt?: unknown, isolationReady?: boolean, isolation?: unknown,
 *   runtimeReady?: boolean, pilot?: unknown, candidate?: unknown }} [chain]
 */
export function brightfoldMarkdown(compile, chain = {}) {
  const experiment = experimentOf(compile);
  if (!experiment) return "";
  const protocol = obj(experiment.protocol);
  const suite = obj(protocol.hidden_suite);
  const ready = obj(experiment.readiness);
  const sealed = suite.status === "locally_sealed";
  const seeds = list(protocol.seeds);
  const w = weights(experiment);
  const blockers = experimentBlockers(experiment).map(experimentBlockerLabel);
  const candidate = chain.candidate ? obj(chain.candidate) : null;
  const lines = [
    `# Brightfold · ${obj(experiment.benchmark).id || "Vorure Dizo v1"}`,
    "",
    `- Expérience : ${experiment.experiment_id || "non identifiée"}`,
    `- Niveau demandé : ${experiment.claim_level === "scientific" ? "scientifique" : "exploratoire"}`,
    `- Seeds identiques : ${seeds.length ? seeds.join(", ") : "aucune"}`,
    `- Starter scellé : ${obj(protocol.starter).status === "sealed" ? "oui" : "non"}`,
    `- Tests holdout scellés : ${sealed ? "oui, dans le vault local" : "non"}`,
    `- Suite privée locale : ${sealed ? "lue seulement après gel du code, familles de checks publiques" : "absente"}`,
    `- Préflight exploratoire : ${ready.exploratory_ready === true ? "prêt" : "bloqué"}`,
    `- Préflight scientifique : ${ready.scientific_ready === true ? "prêt" : "bloqué"}`,
    `- Workspaces frais : ${chain.batchMatches ? `${obj(chain.sandboxReceipt).workspaces_total} préparés, sans exécution` : "non préparés pour ce préflight"}`,
    `- Backend d'isolation : ${chain.isolationReady ? `${obj(chain.isolation).selected_backend} (canari vérifié)` : "non vérifié"}`,
    `- Chromium isolé : ${chain.runtimeReady ? "canari headless vérifié sans réseau" : "non vérifié"}`,
    `- Pilote technique isolé : ${chain.pilot ? "worker de référence + évaluateur visible vérifiés" : "non exécuté"}`,
    `- Candidat Ollama local : ${candidate ? `${obj(candidate.candidate).model_ref} généré, structure 7/7, visible 39/39, holdout 5/5` : "non exécuté"}`,
    `- Stack candidate exécutée : ${candidate ? "oui, adaptateur local prompt-only" : "non"}`,
    `- Blocages : ${blockers.length ? blockers.join(" ; ") : "aucun"}`,
    `- Score : résultat ${w.result}% · efficacité ${w.efficiency}% · vitesse ${w.speed}% · coût ${w.cost}%`,
    "- Coût inconnu traité comme zéro : non",
    "- Agent CLI candidat lancé : non",
    `- Modèle local candidat lancé : ${candidate ? "oui" : "non"}`,
    "- Scores calculés : non",
    "- Vainqueur déclaré : non",
    "",
    "## Stacks candidates",
  ];
  for (const stack of list(experiment.candidate_stacks)) {
    const s = obj(stack);
    const codes = list(s.blockers).map(experimentBlockerLabel);
    lines.push(s.available === true ? `- ${stackLabel(s.key)} : disponible` : `- ${stackLabel(s.key)} : bloquée (${codes.join(", ")})`);
  }
  lines.push("", `Protocole SHA-256 : ${experiment.protocol_digest || "non disponible"}`, `Expérience SHA-256 : ${obj(experiment.integrity).digest || "non disponible"}`);
  return lines.join("\n");
}

export const experimentWeights = weights;
/** @param {unknown} digest */
export const shortDigest = (digest) => (isHex64(digest) ? `${digest.slice(0, 12)}…${digest.slice(-8)}` : "absente");
