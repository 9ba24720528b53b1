// @ts-check
// The contributions panel's rules: which benchmark may become an anonymous
// contribution, its fingerprint, what the native status says (pending
// request, active export, server status, pseudonym), the state of every
// button, and the texts of the state, the network line and the box. Pure: the
// page facts come in as one object.
import { escapeHtml } from "../core/escape.js";
import { obj, isObject, num, str as text } from "../core/values.js";
import { STANDARD_PROMPT } from "../proof/protocol.js";
import { benchmarkProtocolV2, benchmarkMachineKey } from "../journey/rules.js";
import { normalizeOllamaRef } from "../models/refs.js";

export const TESSARY_SCHEMAS = Object.freeze({
  prepare: "veltrano.benchmark_tessary.prepare_request.v1",
  approve: "veltrano.benchmark_tessary.approve_request.v1",
  export: "veltrano.benchmark_tessary.export_request.v1",
  revoke: "veltrano.benchmark_tessary.revoke_request.v1",
  rotate: "veltrano.benchmark_tessary.rotate_request.v1",
  submit: "veltrano.benchmark_tessary.network_submit_request.v1",
  networkRevoke: "veltrano.benchmark_tessary.network_revoke_request.v1",
});
export const APPROVAL_REFRESH_MAX_MS = 121000;

/** @param {unknown} benchmark @param {unknown} scan */
export function isEligibleContributionBenchmark(benchmark, scan) {
  const b = obj(benchmark);
  const key = text(obj(scan).machine_key);
  if (!key || b.success !== true || b.timed_out === true || b.measurement_source !== "ollama_api") return false;
  if (b.prompt !== STANDARD_PROMPT) return false;
  const protocol = benchmarkProtocolV2(b);
  if (!protocol || obj(protocol.eligibility).standard_comparison !== true) return false;
  if (!(num(b.eval_count) > 0) || !(num(b.eval_duration_ms) >= 200) || !(num(b.estimated_tokens_per_second) > 0)) return false;
  return benchmarkMachineKey(b) === key;
}

/** @param {readonly unknown[]} candidates @param {unknown} scan @returns {import("../types/values").JsonObject | null} */
export function benchmarkTessaryEligibleBenchmark(candidates, scan) {
  for (const candidate of candidates) if (isObject(candidate) && isEligibleContributionBenchmark(candidate, scan)) return candidate;
  return null;
}

/** @param {unknown} benchmark @param {unknown} scan @returns {string} */
export function benchmarkTessaryBenchmarkFingerprint(benchmark, scan) {
  const b = obj(benchmark);
  const binding = obj(obj(benchmarkProtocolV2(b)).binding);
  /** @param {unknown} value */
  const field = (value) => (value === null || value === undefined ? "" : String(value));
  return [
    text(obj(scan).machine_key) || benchmarkMachineKey(b), normalizeOllamaRef(b.model), field(b.created_at_ms), field(b.estimated_tokens_per_second),
    field(b.eval_count), field(b.eval_duration_ms), field(binding.prompt_sha256), field(binding.ollama_version),
  ].join("|");
}

/** @typedef {import("../types/documents").BenchmarkTessaryStatus} BenchmarkTessaryStatus */

/**
 * @param {BenchmarkTessaryStatus | null} status
 * @returns {import("../types/documents").BenchmarkTessaryPreparedView | null}
 */
export function pendingRequest(status) {
  const prepared = Array.isArray(obj(status).prepared) ? status.prepared : [];
  return prepared.find((p) => isObject(p) && (p.state === "approved" || p.state === "awaiting_human")) || null;
}

/**
 * @param {BenchmarkTessaryStatus | null} status
 * @returns {import("../types/documents").BenchmarkTessaryExportView | null}
 */
export function activeExport(status) {
  const exports = Array.isArray(obj(obj(status).registry).exports) ? status.registry.exports : [];
  return exports.find((e) => isObject(e) && (e.revoked_at_ms === undefined || e.revoked_at_ms === null)) || null;
}

// What the website holds of the active export, as its export record says:
// "accepted" (live on the website), "revoked" (withdrawn from it) or
// "not_submitted".
/** @param {BenchmarkTessaryStatus | null} status */
export function serverStatus(status) {
  const active = activeExport(status);
  const server = /** @type {Partial<import("../types/documents").BenchmarkTessaryServerView>} */ (obj(active && active.server));
  return text(server.state) || "not_submitted";
}

/** @param {unknown} value */
export function pseudonymLabel(value) {
  const chars = Array.from(text(value));
  if (!chars.length) return "à créer";
  if (chars.length <= 16) return chars.join("");
  return `${chars.slice(0, 12).join("")}…${chars.slice(-4).join("")}`;
}

// The delay of the one refresh after an approval, or null when it expired.
/** @param {unknown} expiresAtMs @param {number} now @returns {number | null} */
export function approvalRefreshDelay(expiresAtMs, now) {
  if (!(typeof expiresAtMs === "number" && expiresAtMs > now)) return null;
  return Math.min(expiresAtMs - now + 250, APPROVAL_REFRESH_MAX_MS);
}

/**
 * What the panel knows of the page.
 * @typedef {object} ContributionFacts
 * @property {boolean} native
 * @property {unknown} scan
 * @property {BenchmarkTessaryStatus | null} status
 * @property {string} [statusError]
 * @property {import("../types/values").JsonObject | null} eligible the eligible benchmark, or null
 * @property {boolean} synced whether the eligible benchmark was synchronised
 * @property {boolean} paired
 * @property {unknown} machineId
 * @property {boolean} consent
 * @property {boolean} networkConsent
 * @property {(ms: unknown) => string} [formatDate]
 */

/** @param {ContributionFacts} facts */
export function contributionControls(facts) {
  const f = obj(facts);
  const status = f.status;
  const pending = pendingRequest(status);
  const active = activeExport(status);
  const server = serverStatus(status);
  const upload = obj(status).upload_available === true;
  const busy = obj(status).network_operation_in_progress === true;
  const awaiting = Boolean(pending && pending.state === "awaiting_human");
  const networkReady = f.native && upload && Boolean(active) && f.paired && f.machineId !== null && f.machineId !== undefined
    && Boolean(f.synced) && server !== "accepted" && server !== "revoked" && !busy;
  return {
    prepare: f.native && Boolean(f.eligible) && !pending && !active,
    standardTest: Boolean(f.scan),
    destination: !pending,
    consentEnabled: awaiting,
    consentChecked: awaiting && f.consent === true,
    approve: f.native && awaiting && f.consent === true,
    export: f.native && Boolean(pending && pending.state === "approved"),
    revoke: f.native && Boolean(active) && server !== "accepted" && !busy,
    rotate: Boolean(f.native),
    sync: f.native && upload && f.paired && Boolean(f.eligible) && !f.synced && !busy,
    networkConsentEnabled: networkReady,
    networkConsentChecked: networkReady && f.networkConsent === true,
    submit: networkReady && f.networkConsent === true,
    revokeRemote: f.native && server === "accepted" && f.paired && !busy,
  };
}

/** @param {ContributionFacts} facts */
export function networkStateText(facts) {
  const f = obj(facts);
  const status = f.status;
  const server = serverStatus(status);
  if (!f.native) return "Application native requise";
  if (server === "accepted") return "Reçu serveur conservé · retrait disponible";
  if (server === "revoked") return "Contribution retirée du serveur";
  if (obj(status).upload_available !== true) return "Désactivé dans ce build candidat";
  if (!activeExport(status)) return "Export local requis";
  if (!f.paired) return "Compte Veltrano requis";
  if (f.machineId === null || f.machineId === undefined) return "Machine à synchroniser";
  if (!f.synced) return "Mesure à synchroniser";
  if (obj(status).network_operation_in_progress === true) return "Opération HTTPS en cours";
  return "Prêt · consentement réseau séparé";
}

/** @param {unknown} digest */
const shortDigest = (digest) => {
  const d = text(digest);
  return d ? `${d.slice(0, 12)}…${d.slice(-8)}` : "absent";
};
/** @param {unknown} value @param {string} fallback */
const or = (value, fallback) => (value === null || value === undefined || value === "" ? fallback : value);
/** @param {unknown} line */
const p = (line) => `<p>${escapeHtml(line)}</p>`;

/**
 * @param {string} heading @param {import("../types/documents").BenchmarkTessaryContribution | null} contribution
 * @param {unknown} pseudonym
 */
export function contributionViewHtml(heading, contribution, pseudonym) {
  const c = obj(contribution);
  const observation = obj(c.observation);
  const metrics = obj(observation.metrics);
  const hardware = obj(observation.hardware);
  const runtime = obj(observation.runtime);
  return `<strong>${escapeHtml(heading)}</strong>`
    + p(`${or(obj(observation.model).ollama_ref, "modèle inconnu")} · ${or(metrics.generation_tokens_per_second, "?")} tok/s · ${or(metrics.total_duration_ms, "?")} ms · offload ${or(metrics.gpu_offload_percent, "?")} %`)
    + p(`${or(hardware.gpu_name, "GPU inconnu")} · ${or(hardware.vram_gb, "?")} Go · ${or(hardware.cpu_name, "CPU inconnu")} · ${or(hardware.ram_gb, "?")} Go RAM`)
    + p(`${or(runtime.kind, "runtime inconnu")} · Ollama ${or(runtime.ollama_version, "inconnu")} · ${or(runtime.processor, "placement inconnu")} · source ${or(runtime.evidence_source, "non mesurée")}`)
    + p(`Pseudonyme ${pseudonymLabel(pseudonym)} · SHA-256 ${shortDigest(obj(c.integrity).digest)}`)
    + p("Exclus : prompt, réponse, scan brut, machine_key, hostname, compte, jeton, chemin et fichier personnel.");
}

/** @param {ContributionFacts} facts */
export function contributionBoxView(facts) {
  const f = obj(facts);
  const formatDate = typeof f.formatDate === "function" ? f.formatDate : (/** @type {unknown} */ ms) => String(ms);
  if (!f.native) return { state: "app native requise", html: p("L'aperçu et l'export sont disponibles uniquement dans l'application Windows/Linux.") };
  if (!f.scan) return { state: "scan requis", html: p("Analyse la machine avant de préparer une contribution.") };
  if (f.statusError) return { state: "registre indisponible", html: p(f.statusError) };
  if (!f.status) return { state: "chargement", html: p("Lecture du registre local Benchmark Tessary…") };
  const pseudonym = text(obj(obj(obj(f.status).registry).pseudonym).value);
  const pending = pendingRequest(f.status);
  if (pending) {
    const approved = pending.state === "approved";
    return {
      state: approved ? "autorisé · 2 min" : "aperçu à vérifier",
      html: contributionViewHtml(approved ? "Export autorisé, second clic requis" : "Aperçu figé, aucun envoi", pending.contribution, pseudonym),
    };
  }
  const active = activeExport(f.status);
  if (active) {
    const server = /** @type {Partial<import("../types/documents").BenchmarkTessaryServerView>} */ (obj(active.server));
    const serverState = serverStatus(f.status);
    const lines = [`Fichier : ${or(active.filename, "export JSON")} · destination ${or(active.destination, "locale")}.`];
    let stateText = "export local";
    if (serverState === "accepted") {
      stateText = "reçu serveur";
      const digest = text(server.receipt_declared_digest);
      lines.push(`Serveur : reçu associé le ${formatDate(server.submitted_at_ms)} · digest déclaré ${digest ? `${digest.slice(0, 12)}…${digest.slice(-8)}` : "non exposé"}.`);
      lines.push("Le client contrôle la forme et le rattachement du reçu, pas une signature cryptographique. Le digest reste une déclaration du serveur. Ce reçu ne vaut ni preuve terrain, ni validation communautaire, ni classement.");
    } else if (serverState === "revoked") {
      stateText = "retiré du serveur";
      lines.push(`Serveur : contribution retirée le ${formatDate(server.revoked_at_ms)}. L'export local peut maintenant être supprimé.`);
    } else {
      lines.push("Serveur : aucune soumission. Le fichier reste strictement local.");
    }
    return { state: stateText, html: contributionViewHtml("Contribution exportée localement", active.contribution, pseudonym) + lines.map(p).join("") };
  }
  if (!f.eligible) {
    return {
      state: "mesure standard requise",
      html: p("Lance le test standard avec le prompt VRAM. Les estimations CLI, prompts personnalisés et tests échoués restent exclus."),
    };
  }
  const b = obj(f.eligible);
  return {
    state: "prêt à préparer",
    html: `<strong>${escapeHtml(`${b.model} · ${b.estimated_tokens_per_second} tok/s mesurés`)}</strong>`
      + p(`Mesure Ollama API exacte · ${b.eval_duration_ms} ms de génération · runtime ${or(b.runtime, "ollama")}.`)
      + p(`Pseudonyme rotatif : ${pseudonymLabel(pseudonym)}. Clique sur Préparer pour voir le document exact avant toute autorisation.`),
  };
}
