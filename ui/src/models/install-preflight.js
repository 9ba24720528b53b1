// The install safety preflight: from the native probe of the model volume and
// the runtime, decide before any download whether a model may be pulled, must
// be confirmed or is blocked. Pure; time comes from the context.
import { normalizeOllamaRef, isOllamaModelInstalled, STARTER_MODEL_REF } from "./refs.js";
import { isStarterModelRef } from "./entries.js";
import { effectiveModelMemoryGb } from "./machine-rules.js";
import { defaultOllamaRuntime, hasUsableOllamaRuntime } from "./runtime-rules.js";
import { modelInstallSizeBudget, catalogModelForOllamaRef, roundTenth } from "./sizes.js";
import { obj } from "../core/values.js";

/** @import { ModelContext } from "../types/models" */
/** @import { InstallSafetyPreflightDecision } from "../types/models" */
/** @import { InstallPreflightProbeAnswer } from "../types/native" */
/** @import { JsonObject } from "../types/values" */

export const INSTALL_PREFLIGHT_SCHEMA = "veltrano.install_safety_preflight.v1";

export const INSTALL_PREFLIGHT_LIMITATIONS = Object.freeze([
  "La taille de téléchargement reste une estimation tant qu'Ollama n'expose pas le manifeste complet avant le pull.",
  "Le préflight ne prouve ni la vitesse du modèle ni son offload GPU.",
]);

// A probe is read only when it is the native document with its safety flag;
// anything else counts as an unmeasured probe.
// Each member is still narrowed where read: a probe of another build may lack
// or mistype any of them.
/** @param {unknown} probe @returns {JsonObject} */
export function readInstallPreflightProbe(probe) {
  if (!probe || typeof probe !== "object" || Array.isArray(probe)) return {};
  const record = obj(probe);
  if (record.schema !== INSTALL_PREFLIGHT_SCHEMA || record.storage_path_exposed !== false) return {};
  return record;
}

/** @param {unknown} ms */
function isoTime(ms) {
  return typeof ms === "number" && Number.isFinite(ms) && Math.abs(ms) <= 8.64e15 ? new Date(ms).toISOString() : new Date(0).toISOString();
}

/** @param {unknown} value */
function nonEmptyText(value) {
  return typeof value === "string" && value.trim() ? value.trim() : "";
}

/** @param {string} runtime */
const isWslRuntime = (runtime) => runtime === "wsl" || runtime === "ollama-wsl";

/** @param {unknown} ref @param {unknown} rawProbe @param {ModelContext} [ctx] @returns {InstallSafetyPreflightDecision} */
export function evaluateInstallSafetyPreflight(ref, rawProbe, ctx) {
  const probe = readInstallPreflightProbe(rawProbe);
  const model = normalizeOllamaRef(ref);
  const freeRaw = probe.storage_free_gb;
  const free = typeof freeRaw === "number" && Number.isFinite(freeRaw) && freeRaw >= 0 ? roundTenth(freeRaw) : null;
  const runtimeReady = probe.runtime_ready !== false;
  const alreadyInstalled = probe.model_already_installed === true || isOllamaModelInstalled(model, ctx);
  const rawRuntime = nonEmptyText(probe.runtime) || defaultOllamaRuntime(model, ctx);
  const runtime = rawRuntime === "ollama-wsl" ? "wsl" : rawRuntime;
  const scope = nonEmptyText(probe.storage_scope) || "unknown_model_store";
  const budget = modelInstallSizeBudget(model, ctx);

  const blockers = [];
  if (!runtimeReady) blockers.push(isWslRuntime(rawRuntime) ? "Le runtime Ollama WSL ne répond pas." : "Le runtime Ollama ne répond pas.");
  if (free !== null && budget.required_free_gb !== null && free < budget.required_free_gb) {
    blockers.push(`${free} Go libres mesurés, ${budget.required_free_gb} Go requis avec réserve.`);
  }

  const warnings = [];
  if (free === null) warnings.push("L'espace du volume Ollama n'a pas pu être mesuré.");
  if (scope === "system_volume_fallback") warnings.push("Le volume système est utilisé comme repli ; un dossier Ollama personnalisé reste à confirmer.");
  if (budget.source === "unknown") warnings.push("La taille du modèle est inconnue dans le catalogue local.");
  const catalogFound = catalogModelForOllamaRef(model, ctx);
  const catalogEntry = catalogFound ? obj(catalogFound) : null;
  const need = catalogEntry ? Number(catalogEntry.vram_q4) : Number.NaN;
  const memory = effectiveModelMemoryGb(ctx?.scan);
  if (catalogEntry && catalogEntry.vram_q4 !== null && Number.isFinite(need) && memory > 0 && need > memory) {
    warnings.push(`${need} Go estimés en Q4 pour ${memory} Go de mémoire modèle disponible ; offload CPU ou échec possible.`);
  }

  /** @type {InstallSafetyPreflightDecision["verdict"]} */
  let verdict = "ready";
  if (alreadyInstalled) verdict = "already_installed";
  else if (blockers.length) verdict = "blocked";
  else if (warnings.length) verdict = "warning";

  const checkedMs = typeof probe.checked_at_ms === "number" && Number.isFinite(probe.checked_at_ms) ? probe.checked_at_ms : ctx?.now;
  return {
    schema: INSTALL_PREFLIGHT_SCHEMA,
    checked_at: isoTime(checkedMs),
    machine_key: nonEmptyText(obj(ctx?.scan).machine_key),
    model,
    runtime,
    verdict,
    allowed: verdict !== "blocked",
    requires_confirmation: verdict === "warning" && !isStarterModelRef(model),
    runtime_ready: runtimeReady,
    model_already_installed: alreadyInstalled,
    storage_free_gb: free,
    storage_scope: scope,
    storage_source: nonEmptyText(probe.storage_source) || "unknown",
    storage_path_exposed: false,
    estimated_download_gb: budget.estimated_download_gb,
    estimated_upper_gb: budget.estimated_upper_gb,
    reserve_gb: budget.reserve_gb,
    required_free_gb: budget.required_free_gb,
    source: budget.source,
    blockers,
    warnings,
    limitations: INSTALL_PREFLIGHT_LIMITATIONS.slice(),
  };
}

// The probe used without the native application: the scan's free space and
// the page's own readiness and installed checks.
// Without a runtime: the decision takes the one the scan shows.
/** @param {unknown} ref @param {ModelContext} [ctx] @returns {Omit<InstallPreflightProbeAnswer, "runtime">} */
export function demoInstallPreflightProbe(ref, ctx) {
  const scan = ctx?.scan;
  const scanFree = obj(scan).storage_free_gb;
  const free = scan && typeof scanFree === "number" ? scanFree : null;
  return {
    schema: INSTALL_PREFLIGHT_SCHEMA,
    model: normalizeOllamaRef(ref),
    runtime_ready: hasUsableOllamaRuntime(scan),
    model_already_installed: isOllamaModelInstalled(ref, ctx),
    storage_free_gb: free,
    storage_scope: "system_volume_fallback",
    storage_source: "browser_demo",
    storage_path_exposed: false,
    checked_at_ms: ctx?.now,
  };
}

// The lines written into the operation console after a preflight.
/**
 * @param {Partial<InstallSafetyPreflightDecision> | null | undefined} decision @param {unknown} scan
 * @returns {Array<{ text: string, kind: "ok" | "alerte" | "erreur" }>}
 */
export function installSafetyPreflightLines(decision, scan) {
  if (!decision) return [];
  const scanOs = obj(scan).os_name;
  const osName = scan && typeof scanOs === "string" ? scanOs : "";
  const label = decision.runtime === "wsl" ? "Ollama WSL" : /linux/i.test(osName) ? "Ollama Linux" : "Ollama Windows";
  const free = decision.storage_free_gb === null || decision.storage_free_gb === undefined
    ? "espace inconnu" : `${decision.storage_free_gb} Go libres`;
  const required = decision.required_free_gb === null || decision.required_free_gb === undefined
    ? "besoin inconnu" : `${decision.required_free_gb} Go requis avec réserve`;
  const kind = decision.verdict === "blocked" ? "erreur" : decision.verdict === "warning" ? "alerte" : "ok";
  return [
    { text: `Préflight ${label}: ${free} · ${required}.`, kind },
    ...(decision.blockers || []).map((text) => ({ text, kind: /** @type {const} */ ("erreur") })),
    ...(decision.warnings || []).map((text) => ({ text, kind: /** @type {const} */ ("alerte") })),
  ];
}

// What the readiness report embeds: only a decision about the scanned machine.
// The decision is the page's last one (`runInstallSafetyPreflight` keeps it),
// or nothing before the first preflight.
/**
 * @param {unknown} kept @param {unknown} scan
 * @returns {import("../types/documents").InstallSafetyPreflightSummary | null}
 */
export function installSafetyPreflightSummary(kept, scan) {
  if (!kept || typeof kept !== "object") return null;
  const decision = /** @type {Partial<InstallSafetyPreflightDecision>} */ (kept);
  const scanMachine = obj(scan).machine_key;
  const scanKey = scan && typeof scanMachine === "string" ? scanMachine.trim() : "";
  if ((decision.machine_key || "") !== scanKey) return null;
  return {
    schema: decision.schema,
    checked_at: decision.checked_at,
    model: decision.model,
    runtime: decision.runtime,
    verdict: decision.verdict,
    allowed: decision.allowed,
    storage_free_gb: decision.storage_free_gb,
    estimated_download_gb: decision.estimated_download_gb,
    required_free_gb: decision.required_free_gb,
    reserve_gb: decision.reserve_gb,
    storage_scope: decision.storage_scope,
    storage_source: decision.storage_source,
    storage_path_exposed: false,
    blockers: [...(decision.blockers || [])],
    warnings: [...(decision.warnings || [])],
  };
}

export { STARTER_MODEL_REF };
