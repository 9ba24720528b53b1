// The panel "Génération d'images locale": the readiness verdict, the hand-off
// to the official ComfyUI installer and the read-only probe of a running
// ComfyUI. The native side decides; this module maps the scan to requests,
// keeps the answers in the page state and draws them.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { canonicalJson } from "../core/canonical.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import * as platform from "../platform/platform.js";
import { readableAnalysisError } from "../machine/labels.js";
import { el, inputEl, setText, setButton, setBadge } from "./dom.js";
import {
  IMAGE_SCHEMAS, PORT_INVALID_TEXT, DEFAULT_COMFYUI_PORT, obj, str, finite,
  imageReadinessRequest, imageInstallHandoffRequest, imageReadinessSummary, imageRuntimeProbeSummary,
  imageReadinessStatusLabel, imageReadinessStatusTone, supportLevelLabel, handoffStatusChip, frenchDateFromIso, gibLabel,
  parseImageRuntimePort, validImageRuntimePort, imageBenchmarkRunActive, refusedBy,
} from "./rules.js";
import { demoImageReadiness, demoImageInstallHandoff, demoImageRuntimeProbe } from "./demo.js";

export const DEFAULT_COMFY_DOCS_URL = "https://docs.comfy.org/installation/system_requirements";
export const OFFICIAL_DOWNLOAD_ORIGIN = "https://download.comfy.org";

/** @type {ReadonlySet<unknown>} */
const CHECK_TONES = new Set(["ok", "warn", "bad"]);

/** @type {import("../types/image").ImageReadinessState} */
const initial = {
  imageReadiness: null,
  imageReadinessError: "",
  imageInstallHandoff: null,
  imageInstallHandoffError: "",
  imageInstallHandoffReceipt: null,
  imageRuntimeProbe: null,
  imageRuntimeProbeError: "",
};
// The benchmark box (benchmark-panel.js) owns its part; the probe drops its plan.
const state = /** @type {typeof pageState & typeof initial & import("../types/image").ImageBenchmarkState} */ (
  Object.assign(pageState, initial));

let assessing = false;
let probing = false;

const invalidatePassport = () => hooks.call(HOOKS.invalidateCapabilityPassport);
/** @param {object | null} summary */
const summaryText = (summary) => (summary ? canonicalJson(summary) : "");

export function resetImageReadiness() {
  state.imageReadiness = null;
  state.imageReadinessError = "";
  state.imageInstallHandoff = null;
  state.imageInstallHandoffError = "";
  state.imageInstallHandoffReceipt = null;
  state.imageRuntimeProbe = null;
  state.imageRuntimeProbeError = "";
}

// The summaries are rebuilt only when their document changes (the passport
// reads them on every render); callers never modify them.
/**
 * @template D, S
 * @typedef {{ doc: D | undefined, summary: S | null }} SummaryMemo
 */
/** @type {SummaryMemo<import("../types/native").ImageReadinessAnswer, import("../types/documents").ImageReadinessSummary>} */
const readinessMemo = { doc: undefined, summary: null };
/** @type {SummaryMemo<import("../types/native").ImageRuntimeProbeAnswer, import("../types/documents").ImageRuntimeProbeSummary>} */
const probeMemo = { doc: undefined, summary: null };
/**
 * @template D, S
 * @param {SummaryMemo<D, S>} memo
 * @param {D} doc
 * @param {(doc: D) => S | null} summarise
 * @returns {S | null}
 */
function memoSummary(memo, doc, summarise) {
  if (memo.doc !== doc) {
    memo.doc = doc;
    memo.summary = summarise(doc);
  }
  return memo.summary;
}
export const currentImageReadinessSummary = () => memoSummary(readinessMemo, state.imageReadiness, imageReadinessSummary);
export const currentImageRuntimeProbeSummary = () => memoSummary(probeMemo, state.imageRuntimeProbe, imageRuntimeProbeSummary);

// ---------------------------------------------------------------- boundary

/** @param {string} text */
export function setImageBoundary(text) {
  setText("imageReadinessBoundary", text);
}

// ---------------------------------------------------------------- readiness

function assessButtonText() {
  return state.imageReadiness ? "Recalculer le diagnostic" : "Évaluer IA Image";
}

function renderAssessButton() {
  if (assessing) return;
  setButton("assessImageReadinessBtn", { disabled: !state.scan, text: assessButtonText() });
}

/** @param {unknown} check */
function checkCard(check) {
  const c = obj(check);
  const tone = CHECK_TONES.has(c.status) ? c.status : "unknown";
  const label = str(c.label, str(c.key, "Signal"));
  return `<li class="image-check ${tone}"><strong>${escapeHtml(label)}</strong><span>${escapeHtml(str(c.detail))}</span></li>`;
}

/** @param {string} label @param {string} value */
const fact = (label, value) => `<div><dt>${escapeHtml(label)}</dt><dd>${escapeHtml(value)}</dd></div>`;

export function renderImageReadinessPanel() {
  const box = el("imageReadinessBox");
  renderAssessButton();
  const docs = el("openComfyDocsBtn");
  if (state.imageReadinessError) {
    setBadge("imageReadinessState", "à relancer", "bad");
    if (box) {
      box.className = "image-box image-readiness-box error";
      box.innerHTML = `<strong>Diagnostic interrompu</strong><p>${escapeHtml(state.imageReadinessError)}</p>`;
    }
    return;
  }
  const doc = state.imageReadiness;
  if (!doc) {
    setBadge("imageReadinessState", state.scan ? "prête à évaluer" : "scan requis", "warn");
    if (box) {
      box.className = "image-box image-readiness-box";
      box.innerHTML = state.scan
        ? `<strong>Génération d'images locale</strong><p>${escapeHtml("Le scan est disponible. Lancez l'évaluation IA Image pour choisir le parcours ComfyUI.")}</p>`
        : `<strong>Génération d'images locale</strong><p>${escapeHtml("Analysez la machine pour choisir un parcours ComfyUI selon le GPU, la VRAM, le pilote et l'espace disque.")}</p>`;
    }
    setImageBoundary("Aucune installation, aucun modèle téléchargé et aucune performance d'image inventée.");
    return;
  }
  const d = obj(doc);
  const path = obj(d.installation_path);
  setBadge("imageReadinessState", imageReadinessStatusLabel(d.status), imageReadinessStatusTone(d.status));
  if (docs) docs.setAttribute("data-open-url", str(path.documentation_url, DEFAULT_COMFY_DOCS_URL));
  const checks = Array.isArray(d.checks) ? d.checks : [];
  const actions = Array.isArray(d.next_actions) ? d.next_actions : [];
  const limits = Array.isArray(d.limits) ? d.limits : [];
  if (box) {
    box.className = `image-box image-readiness-box ${imageReadinessStatusTone(d.status) || "unknown"}`;
    box.innerHTML = `<span class="label">Verdict matériel</span><strong>${escapeHtml(str(d.headline, "Diagnostic IA Image"))}</strong>`
      + `<p>${escapeHtml(str(d.summary))}</p>`
      + `<dl class="image-facts">${fact("Parcours conseillé", str(path.label, "À déterminer"))}`
      + `${fact("Niveau de support", supportLevelLabel(str(path.support_level, "unknown")))}`
      + `${fact("Preuve", "Estimation matérielle · rendu non mesuré")}</dl>`
      + `<ul class="image-checks">${checks.map(checkCard).join("")}</ul>`
      + `<details class="image-steps"><summary>Étapes et limites du diagnostic</summary>`
      + `<ol>${actions.map((a) => `<li><strong>${escapeHtml(str(obj(a).label))}</strong> ${escapeHtml(str(obj(a).detail))}</li>`).join("")}</ol>`
      + `<ul>${limits.map((limit) => `<li>${escapeHtml(String(limit ?? ""))}</li>`).join("")}</ul></details>`;
  }
  const date = frenchDateFromIso(obj(d.evidence).support_checked_on);
  setImageBoundary(`Installation dans l'app : indisponible dans ce candidat · benchmark image : non mesuré · ${date ? `matrice officielle vérifiée le ${date}` : "date de matrice non confirmée"}.`);
}

/** @param {{ silent?: boolean }} [options] */
export async function assessImageReadiness({ silent = false } = {}) {
  if (!state.scan) return null;
  const scan = state.scan;
  const previous = summaryText(currentImageReadinessSummary());
  state.imageReadinessError = "";
  state.imageInstallHandoff = null;
  state.imageInstallHandoffError = "";
  state.imageInstallHandoffReceipt = null;
  assessing = true;
  setButton("assessImageReadinessBtn", { disabled: true, text: "Évaluation..." });
  renderImageInstallHandoff();
  if (!silent) setStatus("Évaluation IA Image en cours...");
  try {
    const answer = await callOrDemo("assess_image_readiness", { request: imageReadinessRequest(scan) }, demoImageReadiness);
    if (state.scan !== scan) return null;
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.readiness) throw "Contrat IA Image inattendu.";
    state.imageReadiness = answer;
    if (summaryText(imageReadinessSummary(answer)) !== previous) invalidatePassport();
    assessing = false;
    renderImageReadinessPanel();
    await prepareImageInstallHandoff({ silent: true });
    if (!silent) setStatus("Diagnostic IA Image prêt", "ok");
    return answer;
  } catch (error) {
    if (state.scan !== scan) return null;
    state.imageReadiness = null;
    state.imageInstallHandoff = null;
    state.imageInstallHandoffError = "";
    state.imageInstallHandoffReceipt = null;
    state.imageReadinessError = readableAnalysisError(error);
    assessing = false;
    renderImageReadinessPanel();
    renderImageInstallHandoff();
    if (!silent) setStatus(`IA Image : ${state.imageReadinessError}`, "bad");
    return null;
  } finally {
    assessing = false;
    renderAssessButton();
  }
}

// ---------------------------------------------------------------- hand-off

const ERROR_BOUNDARY = "Aucune installation n'est attestée. Veltrano n'a exécuté aucun installateur et n'a téléchargé aucun modèle.";

export function renderImageInstallHandoff() {
  const box = el("imageInstallHandoffBox");
  const plan = obj(state.imageInstallHandoff);
  const hasPlan = Boolean(state.imageInstallHandoff);
  setButton("launchComfyInstallerBtn", { disabled: true, text: state.imageReadiness ? "Préflight d'installation..." : "Vérifier d'abord le PC" });
  if (state.imageInstallHandoffError) {
    if (box) {
      box.className = "image-box image-handoff-box error";
      box.innerHTML = `<strong>Relais officiel interrompu</strong><p>${escapeHtml(state.imageInstallHandoffError)}</p>`;
    }
    if (hasPlan && plan.action_available === true) setButton("launchComfyInstallerBtn", { disabled: false, text: "Réessayer le téléchargement officiel" });
    setImageBoundary(ERROR_BOUNDARY);
    return;
  }
  if (state.imageInstallHandoffReceipt) {
    const receipt = obj(state.imageInstallHandoffReceipt);
    if (box) {
      box.className = "image-box image-handoff-box ok";
      box.innerHTML = `<span class="label">Relais navigateur</span><strong>Téléchargement officiel ouvert</strong>`
        + `<p>${escapeHtml("Le navigateur gère maintenant le fichier ComfyUI. Veltrano ne l'a pas exécuté et ne considère pas l'application comme installée.")}</p>`
        + `<dl class="image-facts">${fact("Source", str(receipt.source_origin, OFFICIAL_DOWNLOAD_ORIGIN))}${fact("Installateur exécuté", "Non")}${fact("Modèle téléchargé", "Non")}</dl>`;
    }
    setButton("launchComfyInstallerBtn", { disabled: false, text: "Rouvrir le téléchargement officiel" });
    setImageBoundary("Navigateur ouvert après confirmation native · installation non attestée · aucun modèle ou custom node ajouté par Veltrano.");
    return;
  }
  if (!hasPlan) {
    if (box) {
      box.className = "image-box image-handoff-box";
      box.innerHTML = `<strong>Relais d'installation en attente</strong><p>${escapeHtml(state.imageReadiness
        ? "Le préflight officiel est en cours."
        : "Le téléchargement officiel ne sera proposé qu'après le préflight matériel.")}</p>`;
    }
    setImageBoundary("Aucune exécution d'installateur, aucun modèle téléchargé et aucune performance d'image inventée.");
    return;
  }
  const chip = handoffStatusChip(plan.status);
  const source = obj(plan.source);
  const preflight = obj(plan.preflight);
  const storage = finite(preflight.storage_free_gb) ? `${preflight.storage_free_gb} Go libres · minimum 15 Go` : "non confirmé · minimum 15 Go";
  const vram = finite(preflight.dedicated_vram_gb) ? `${preflight.dedicated_vram_gb} Go · vitesse non mesurée` : "non confirmée · vitesse non mesurée";
  const blockers = Array.isArray(plan.blockers) ? plan.blockers : [];
  const warnings = Array.isArray(plan.warnings) ? plan.warnings : [];
  const why = blockers.length || warnings.length
    ? `<details class="image-why"><summary>Pourquoi ce verdict ?</summary><ul>${blockers.map((b) => `<li class="bad">${escapeHtml(String(b ?? ""))}</li>`).join("")}${warnings.map((w) => `<li class="warn">${escapeHtml(String(w ?? ""))}</li>`).join("")}</ul></details>`
    : "";
  if (box) {
    box.className = `image-box image-handoff-box ${chip.tone}`;
    box.innerHTML = `<div class="image-box-head"><span class="label">Installation guidée</span><span class="image-chip ${chip.tone}">${escapeHtml(chip.label)}</span></div>`
      + `<strong>${escapeHtml(str(plan.headline, "Préflight ComfyUI"))}</strong><p>${escapeHtml(str(plan.summary))}</p>`
      + `<dl class="image-facts">${fact("Source", `${str(source.publisher, "Comfy Org")} · bêta`)}${fact("Stockage", storage)}${fact("VRAM", vram)}`
      + `${fact("Pilote", preflight.driver_confirmed === true ? "confirmé par le scan" : "non confirmé")}</dl>${why}`
      + `<p class="image-note">${escapeHtml("Le bouton ouvre une URL officielle fixe après confirmation Windows. Il n'exécute aucun fichier.")}</p>`;
  }
  if (plan.action_available === true) {
    setButton("launchComfyInstallerBtn", { disabled: false, text: str(plan.action_label, "Ouvrir le téléchargement officiel") });
    setImageBoundary("Relais officiel disponible après confirmation native · l'installateur reste externe · aucun modèle ou custom node ajouté.");
  } else {
    setButton("launchComfyInstallerBtn", { disabled: true, text: "Téléchargement indisponible" });
    setImageBoundary("Relais officiel bloqué ou remplacé par un guide · aucune modification du système.");
  }
}

/** @param {{ silent?: boolean }} [options] */
export async function prepareImageInstallHandoff({ silent = false } = {}) {
  if (!state.scan || !state.imageReadiness) {
    state.imageInstallHandoff = null;
    state.imageInstallHandoffError = "";
    renderImageInstallHandoff();
    return null;
  }
  const scan = state.scan;
  state.imageInstallHandoffError = "";
  state.imageInstallHandoffReceipt = null;
  renderImageInstallHandoff();
  try {
    const request = imageInstallHandoffRequest(imageReadinessRequest(scan));
    const answer = await callOrDemo("prepare_image_install_handoff", { request }, demoImageInstallHandoff);
    if (state.scan !== scan) return null;
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.handoff) throw "Contrat de relais IA Image inattendu.";
    state.imageInstallHandoff = answer;
    renderImageInstallHandoff();
    if (!silent) {
      if (answer.action_available === true) setStatus("Préflight ComfyUI prêt", "ok");
      else setStatus("Préflight ComfyUI : guide ou correction requis", "warn");
    }
    return answer;
  } catch (error) {
    if (state.scan !== scan) return null;
    state.imageInstallHandoff = null;
    state.imageInstallHandoffError = readableAnalysisError(error);
    renderImageInstallHandoff();
    if (!silent) setStatus(`Installation guidée : ${state.imageInstallHandoffError}`, "bad");
    return null;
  }
}

export async function launchImageInstallHandoff() {
  if (obj(state.imageInstallHandoff).action_available !== true) return null;
  if (!platform.hasBridge()) {
    setStatus("Le dialogue natif Windows est requis pour ouvrir le téléchargement.", "warn");
    return null;
  }
  state.imageInstallHandoffError = "";
  setButton("launchComfyInstallerBtn", { disabled: true, text: "Préflight final..." });
  setStatus("Vérification finale IA Image...");
  try {
    const answer = await platform.invoke("launch_official_comfyui_handoff", {});
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.handoffReceipt) throw "Reçu de relais IA Image inattendu.";
    state.imageInstallHandoffReceipt = answer;
    setStatus("Téléchargement officiel ouvert dans le navigateur", "ok");
    return answer;
  } catch (error) {
    if (refusedBy(error, "image_install_handoff_cancelled_by_user")) {
      state.imageInstallHandoffError = "";
      setStatus("Téléchargement ComfyUI annulé, aucune modification", "warn");
    } else {
      state.imageInstallHandoffError = readableAnalysisError(error);
      setStatus(`Relais ComfyUI interrompu : ${state.imageInstallHandoffError}`, "bad");
    }
    return null;
  } finally {
    renderImageInstallHandoff();
  }
}

// ---------------------------------------------------------------- probe

// The probe request: the port field read as the probe reads it.
export function imageRuntimeProbeRequest() {
  const field = inputEl("imageRuntimePort");
  return { port: parseImageRuntimePort(field ? field.value : undefined) };
}

function probeButtonText() {
  return state.imageRuntimeProbe ? "Revérifier le runtime" : "Détecter le runtime";
}

export function renderImageRuntimeProbe() {
  const box = el("imageRuntimeProbeBox");
  if (!probing) setButton("probeImageRuntimeBtn", { disabled: false, text: probeButtonText() });
  if (!box) return;
  if (state.imageRuntimeProbeError) {
    box.className = "image-box image-probe-box error";
    box.innerHTML = `<strong>Sonde locale interrompue</strong><p>${escapeHtml(state.imageRuntimeProbeError)}</p>`;
    return;
  }
  const probe = state.imageRuntimeProbe;
  if (!probe) {
    box.className = "image-box image-probe-box";
    box.innerHTML = `<strong>ComfyUI déjà lancé ?</strong><p>${escapeHtml("Vérifiez uniquement son état système local, sans lire workflow, modèle, historique ou image.")}</p>`;
    return;
  }
  const p = obj(probe);
  const head = `<strong>${escapeHtml(str(p.headline, "Runtime ComfyUI local"))}</strong><p>${escapeHtml(str(p.summary))}</p>`;
  if (p.status !== "detected" || !p.runtime || typeof p.runtime !== "object") {
    const port = obj(p.endpoint).port;
    box.className = "image-box image-probe-box warn";
    box.innerHTML = `${head}<dl class="image-facts">${fact("Port", finite(port) && port > 0 ? String(port) : "à vérifier")}`
      + `${fact("Portée", "PC local uniquement")}${fact("Écriture", "Aucune")}${fact("Installation", "Non attestée")}</dl>`;
    return;
  }
  const device = obj(Array.isArray(p.devices) ? p.devices[0] : null);
  const response = obj(p.response);
  box.className = "image-box image-probe-box ok";
  box.innerHTML = `${head}<dl class="image-facts">${fact("Version", str(obj(p.runtime).comfyui_version, "non publiée"))}`
    + `${fact("Périphérique", str(device.name, "non nommé"))}`
    + `${fact("VRAM libre", `${gibLabel(device.vram_free_bytes)} / ${gibLabel(device.vram_total_bytes)}`)}`
    + `${fact("Réponse", `${finite(response.elapsed_ms) ? response.elapsed_ms : 0} ms · lecture seule`)}</dl>`;
}

function dropBenchmarkPlanUnlessRunning() {
  if (imageBenchmarkRunActive(state.imageBenchmarkRun)) return;
  state.imageBenchmarkPlan = null;
  state.imageBenchmarkError = "";
}

export async function probeImageRuntime() {
  if (probing) return null;
  const { port } = imageRuntimeProbeRequest();
  if (!validImageRuntimePort(port)) {
    state.imageRuntimeProbeError = PORT_INVALID_TEXT;
    renderImageRuntimeProbe();
    setStatus("Port ComfyUI invalide", "warn");
    return null;
  }
  const previous = summaryText(currentImageRuntimeProbeSummary());
  state.imageRuntimeProbeError = "";
  probing = true;
  setButton("probeImageRuntimeBtn", { disabled: true, text: "Sonde locale..." });
  setStatus(`Vérification locale de ComfyUI sur le port ${port}...`);
  try {
    const answer = await callOrDemo("probe_comfyui_runtime", { request: { port } }, () => demoImageRuntimeProbe(port, platform.now()));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.probe) throw "Contrat de sonde ComfyUI inattendu.";
    state.imageRuntimeProbe = answer;
    dropBenchmarkPlanUnlessRunning();
    if (summaryText(imageRuntimeProbeSummary(answer)) !== previous) invalidatePassport();
    probing = false;
    renderImageRuntimeProbe();
    hooks.call(HOOKS.renderImageBenchmark);
    if (answer.status === "detected") setStatus("Runtime ComfyUI observé en lecture seule", "ok");
    else setStatus("ComfyUI non détecté sur ce port · aucune conclusion d'installation", "warn");
    return answer;
  } catch (error) {
    rethrowUnknownHook(error);
    state.imageRuntimeProbe = null;
    state.imageRuntimeProbeError = readableAnalysisError(error);
    dropBenchmarkPlanUnlessRunning();
    probing = false;
    renderImageRuntimeProbe();
    hooks.call(HOOKS.renderImageBenchmark);
    setStatus(`Sonde ComfyUI : ${state.imageRuntimeProbeError}`, "bad");
    return null;
  } finally {
    probing = false;
    setButton("probeImageRuntimeBtn", { disabled: false, text: probeButtonText() });
  }
}

// ---------------------------------------------------------------- wiring

function renderAll() {
  renderImageReadinessPanel();
  renderImageInstallHandoff();
}

hooks.register(HOOKS.wireImageReadiness, () => {
  el("assessImageReadinessBtn")?.addEventListener("click", () => assessImageReadiness({ silent: false }));
  el("launchComfyInstallerBtn")?.addEventListener("click", () => launchImageInstallHandoff());
  el("probeImageRuntimeBtn")?.addEventListener("click", () => probeImageRuntime());
});
hooks.register(HOOKS.resetImageReadiness, () => resetImageReadiness());
hooks.register(HOOKS.assessImageReadiness, (/** @type {{ silent?: boolean } | undefined} */ options) => assessImageReadiness(options || {}));
hooks.register(HOOKS.renderImageReadiness, () => renderAll());
hooks.register(HOOKS.renderImageRuntimeProbe, () => renderImageRuntimeProbe());
hooks.register(HOOKS.imageReadinessSummary, () => currentImageReadinessSummary());
hooks.register(HOOKS.imageRuntimeProbeSummary, () => currentImageRuntimeProbeSummary());
hooks.register(HOOKS.imageReadinessStatusLabel, (/** @type {unknown} */ status) => imageReadinessStatusLabel(status));
hooks.register(HOOKS.imageRuntimeProbeRequest, () => imageRuntimeProbeRequest());

export { DEFAULT_COMFYUI_PORT };
