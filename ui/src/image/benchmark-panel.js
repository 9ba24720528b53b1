// The box "Premier rendu mesuré": one fixed text-to-image render on the
// person's running ComfyUI, prepared, confirmed natively, then followed by a
// single 900 ms poll while the run is active.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { canonicalJson } from "../core/canonical.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import * as platform from "../platform/platform.js";
import { readableAnalysisError } from "../machine/labels.js";
import { el, buttonEl, selectEl, setText, setButton } from "./dom.js";
import {
  IMAGE_SCHEMAS, obj, str, imageBenchmarkPlanSummary, imageBenchmarkRunSummary, imageBenchmarkStatusLabel,
  imageBenchmarkDurationLabel, imageBenchmarkRunActive, refusedBy,
} from "./rules.js";
import { demoImageBenchmarkPlan, demoImageBenchmarkRun } from "./demo.js";
import { imageRuntimeProbeRequest, setImageBoundary } from "./readiness-panel.js";

export const IMAGE_BENCHMARK_POLL_MS = 900;

/** @typedef {import("../types/image").ImageBenchmarkPlanSummary} ImageBenchmarkPlanSummary */
/** @typedef {import("../types/documents").ImageBenchmarkProtocolSummary} ImageBenchmarkProtocolSummary */

/** @type {import("../types/image").ImageBenchmarkState} */
const initial = { imageBenchmarkPlan: null, imageBenchmarkError: "", imageBenchmarkRun: null };
// The runtime probe is the readiness panel's (readiness-panel.js).
const state = /** @type {typeof pageState & typeof initial & import("../types/image").ImageReadinessState} */ (
  Object.assign(pageState, initial));

// The one pending poll: a handle of the page's timers, 0 when none.
export const imageBenchmarkPoll = { timer: 0 };
let preparing = false;
let starting = false;

const invalidatePassport = () => hooks.call(HOOKS.invalidateCapabilityPassport);

export const imageBenchmarkRunIsActive = () => imageBenchmarkRunActive(state.imageBenchmarkRun);
/** @type {{ doc: import("../types/native").ImageBenchmarkRun | undefined, summary: import("../types/documents").ImageBenchmarkRunSummary | null }} */
const runMemo = { doc: undefined, summary: null };
// Rebuilt only when the held run changes; callers never modify it.
export function currentImageBenchmarkRunSummary() {
  if (runMemo.doc !== state.imageBenchmarkRun) {
    runMemo.doc = state.imageBenchmarkRun;
    runMemo.summary = imageBenchmarkRunSummary(state.imageBenchmarkRun);
  }
  return runMemo.summary;
}
const probeDetected = () => obj(state.imageRuntimeProbe).status === "detected";

/**
 * @param {string | null} [checkpoint] the checkpoint id; the selected one when not given
 * @returns {{ port: number, checkpoint: string | null }}
 */
export function imageBenchmarkRequest(checkpoint) {
  const selected = checkpoint === undefined ? selectEl("imageCheckpointSelect")?.value : checkpoint;
  const text = typeof selected === "string" ? selected.trim() : "";
  return { port: imageRuntimeProbeRequest().port, checkpoint: text || null };
}

// ---------------------------------------------------------------- rendering

/** @param {string} name */
function setBoxClass(name) {
  const box = el("imageBenchmarkBox");
  if (box) box.className = `image-benchmark-box ${name}`;
}

/**
 * @param {Array<[string, string]> | null} rows
 * @param {string} [line]
 */
function setFacts(rows, line) {
  const facts = el("imageBenchmarkFacts");
  if (!facts) return;
  if (!rows) {
    facts.hidden = true;
    facts.innerHTML = "";
    return;
  }
  facts.hidden = false;
  facts.innerHTML = `<dl class="image-facts">${rows.map(([label, value]) => `<div><dt>${escapeHtml(label)}</dt><dd>${escapeHtml(value)}</dd></div>`).join("")}</dl>`
    + `<p class="image-note">${escapeHtml(line)}</p>`;
}

// Rebuilds the select: keeps the current choice when offered, else `preferred`, else the first.
/**
 * @param {ImageBenchmarkPlanSummary["checkpoints"]["items"]} items
 * @param {string} emptyText
 * @param {string} [preferredLabel]
 * @returns {string}
 */
function fillSelect(items, emptyText, preferredLabel = "") {
  const select = selectEl("imageCheckpointSelect");
  if (!select) return "";
  const current = select.value;
  if (!items.length) {
    select.innerHTML = `<option value="">${escapeHtml(emptyText)}</option>`;
    return "";
  }
  select.innerHTML = items.map((item) => `<option value="${escapeHtml(item.id)}">${escapeHtml(item.label)}</option>`).join("");
  let chosen = items.find((item) => item.id === current);
  if (!chosen && preferredLabel) chosen = items.find((item) => item.label === preferredLabel);
  chosen ||= items[0];
  select.value = chosen.id;
  return chosen.id;
}

/** @param {string} text */
function emptySelect(text) {
  const select = selectEl("imageCheckpointSelect");
  if (select) {
    select.innerHTML = `<option value="">${escapeHtml(text)}</option>`;
    select.disabled = true;
  }
}

/** @param {ImageBenchmarkProtocolSummary} protocol */
const protocolLine = (protocol) => `${protocol.width ?? "?"} × ${protocol.height ?? "?"} · ${protocol.steps ?? "?"} étapes`;

/** @param {ImageBenchmarkPlanSummary | null} plan */
function renderPrepareButton(plan) {
  if (preparing) return;
  setButton("prepareImageBenchmarkBtn", {
    disabled: !probeDetected() || imageBenchmarkRunIsActive(),
    text: plan ? "Actualiser les checkpoints" : "Préparer le benchmark",
  });
}

export function renderImageBenchmark() {
  const plan = imageBenchmarkPlanSummary(state.imageBenchmarkPlan);
  const run = imageBenchmarkRunSummary(state.imageBenchmarkRun);
  const active = imageBenchmarkRunIsActive();
  renderPrepareButton(plan);
  const cancel = buttonEl("cancelImageBenchmarkBtn");
  if (cancel) {
    cancel.hidden = !(run && active && run.status !== "submitting");
    cancel.disabled = !run || run.status === "cancel_requested";
    cancel.textContent = run && run.status === "cancel_requested" ? "Retrait demandé" : "Retirer si encore en file";
  }
  const select = selectEl("imageCheckpointSelect");
  if (state.imageBenchmarkError) {
    setBoxClass("error");
    setText("imageBenchmarkHeadline", "Benchmark image interrompu");
    setText("imageBenchmarkSummary", state.imageBenchmarkError);
    setText("imageBenchmarkState", "à relancer");
    setFacts(null);
    if (select) select.disabled = true;
    setButton("runImageBenchmarkBtn", { disabled: true });
    return;
  }
  if (run) {
    const failed = run.status === "failed" || run.status === "timed_out";
    setBoxClass(run.status === "completed" ? "completed" : failed ? "error" : "running");
    setText("imageBenchmarkHeadline", run.headline);
    setText("imageBenchmarkSummary", run.summary);
    setText("imageBenchmarkState", imageBenchmarkStatusLabel(run.status));
    setFacts([
      ["Checkpoint", run.checkpoint.label],
      ["Protocole", protocolLine(run.protocol)],
      ["Temps total", imageBenchmarkDurationLabel(run.metrics.total_elapsed_ms)],
      ["Qualité", run.metrics.quality_measured ? "mesurée" : "non notée"],
    ], `Image lue par Veltrano : non · cloud : non · téléchargement de modèle : non${run.evidence.may_still_be_running ? " · rendu à vérifier dans ComfyUI" : ""}`);
    const chosen = plan ? fillSelect(plan.checkpoints.items, "Aucun checkpoint disponible", run.checkpoint.label) : (emptySelect("Actualisez les checkpoints"), "");
    const offered = Boolean(plan && plan.action_available);
    if (select) select.disabled = active || !offered || !plan || !plan.checkpoints.items.length;
    setButton("runImageBenchmarkBtn", {
      disabled: active || !offered || !chosen || starting,
      text: active ? "Rendu en cours..." : offered ? "Relancer un rendu standard" : "Actualiser avant de relancer",
    });
    if (run.status === "completed") setImageBoundary(`Benchmark image mesuré en ${imageBenchmarkDurationLabel(run.metrics.total_elapsed_ms)} · aperçu non lu · qualité non notée · aucun cloud.`);
    else if (active) setImageBoundary("Rendu local en cours · Veltrano attend uniquement l'historique de ce prompt · aucun octet d'image lu.");
    else setImageBoundary("Le rendu n'a pas produit de mesure validée · aucun résultat inventé.");
    return;
  }
  if (!probeDetected()) {
    setBoxClass("locked");
    setText("imageBenchmarkHeadline", "Benchmark standard verrouillé");
    setText("imageBenchmarkSummary", "Détectez d'abord un runtime ComfyUI local.");
    setText("imageBenchmarkState", "runtime requis");
    setFacts(null);
    emptySelect("Préflight requis");
    setButton("runImageBenchmarkBtn", { disabled: true, text: "Lancer le rendu standard" });
    return;
  }
  if (!plan) {
    setBoxClass("ready-to-prepare");
    setText("imageBenchmarkHeadline", "Runtime prêt pour le préflight");
    setText("imageBenchmarkSummary", "Un clic distinct lira uniquement les noms de checkpoints installés et le compteur de file.");
    setText("imageBenchmarkState", "à préparer");
    setFacts(null);
    emptySelect("Liste non lue");
    setButton("runImageBenchmarkBtn", { disabled: true, text: "Lancer le rendu standard" });
    return;
  }
  setBoxClass(plan.status === "ready" ? "ready" : "blocked");
  setText("imageBenchmarkHeadline", plan.headline);
  setText("imageBenchmarkSummary", plan.summary);
  setText("imageBenchmarkState", imageBenchmarkStatusLabel(plan.status));
  const chosen = fillSelect(plan.checkpoints.items, "Aucun checkpoint disponible");
  if (select) select.disabled = !(plan.action_available && plan.checkpoints.items.length);
  setButton("runImageBenchmarkBtn", { disabled: !(plan.action_available && chosen) || starting, text: "Lancer le rendu standard" });
  setFacts([
    ["Runtime", plan.runtime ? str(plan.runtime.comfyui_version, "non confirmé") : "non confirmé"],
    ["Checkpoints", `${plan.checkpoints.returned_count}${plan.checkpoints.truncated ? "+" : ""}`],
    ["File", plan.queue.empty ? "vide" : `${plan.queue.remaining} en attente`],
    ["Protocole", protocolLine(plan.protocol)],
  ], "Prompt fixe non personnel · seed fixe · PreviewImage temporaire · qualité non notée · aucun téléchargement.");
}

// ---------------------------------------------------------------- operations

export async function prepareImageBenchmark() {
  if (imageBenchmarkRunIsActive()) return null;
  if (!probeDetected()) {
    setStatus("Détectez d'abord le runtime ComfyUI", "warn");
    return null;
  }
  state.imageBenchmarkError = "";
  state.imageBenchmarkPlan = null;
  preparing = true;
  setButton("prepareImageBenchmarkBtn", { disabled: true, text: "Préflight local..." });
  setStatus("Lecture bornée des checkpoints et du compteur de file ComfyUI...");
  const request = imageBenchmarkRequest(null);
  try {
    const answer = await callOrDemo("prepare_comfyui_image_benchmark", { request }, () => demoImageBenchmarkPlan(request.port));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.benchmarkPlan) throw "Contrat de préflight IA Image inattendu.";
    state.imageBenchmarkPlan = answer;
    preparing = false;
    renderImageBenchmark();
    if (answer.action_available === true) setStatus("Benchmark IA Image prêt", "ok");
    else setStatus(str(answer.headline, "Benchmark IA Image"), "warn");
    return answer;
  } catch (error) {
    state.imageBenchmarkPlan = null;
    state.imageBenchmarkError = readableAnalysisError(error);
    preparing = false;
    renderImageBenchmark();
    setStatus(`Préflight IA Image : ${state.imageBenchmarkError}`, "bad");
    return null;
  } finally {
    preparing = false;
    setButton("prepareImageBenchmarkBtn", {
      disabled: !(state.imageRuntimeProbe && probeDetected()) || imageBenchmarkRunIsActive(),
      text: state.imageBenchmarkPlan ? "Actualiser les checkpoints" : "Préparer le benchmark",
    });
  }
}

export async function runImageBenchmark() {
  const plan = imageBenchmarkPlanSummary(state.imageBenchmarkPlan);
  const request = imageBenchmarkRequest();
  if (!plan || !plan.action_available || !request.checkpoint || imageBenchmarkRunIsActive() || starting) return null;
  state.imageBenchmarkError = "";
  starting = true;
  setButton("runImageBenchmarkBtn", { disabled: true, text: "Confirmation système..." });
  setStatus("Confirmation du rendu standard IA Image...");
  try {
    const label = (plan.checkpoints.items.find((item) => item.id === request.checkpoint) || {}).label;
    const answer = await callOrDemo("start_comfyui_image_benchmark", { request }, () => demoImageBenchmarkRun(platform.now(), label));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.benchmarkRun) throw "Contrat de benchmark IA Image inattendu.";
    state.imageBenchmarkRun = answer;
    starting = false;
    renderImageBenchmark();
    if (imageBenchmarkRunIsActive()) {
      scheduleImageBenchmarkPoll();
      setStatus("Rendu standard ComfyUI en cours...");
    } else {
      invalidatePassport();
      if (answer.status === "completed") setStatus("Benchmark IA Image mesuré", "ok");
      else setStatus("Rendu standard non mesuré", "warn");
    }
    return answer;
  } catch (error) {
    starting = false;
    if (refusedBy(error, "image_benchmark_cancelled_by_user")) {
      state.imageBenchmarkError = "";
      renderImageBenchmark();
      setStatus("Benchmark IA Image annulé, aucun workflow envoyé", "warn");
    } else {
      state.imageBenchmarkError = readableAnalysisError(error);
      renderImageBenchmark();
      setStatus(`Benchmark IA Image : ${state.imageBenchmarkError}`, "bad");
    }
    return null;
  } finally {
    starting = false;
  }
}

export function clearImageBenchmarkPoll() {
  if (imageBenchmarkPoll.timer) platform.cancelLater(imageBenchmarkPoll.timer);
  imageBenchmarkPoll.timer = 0;
}

export function scheduleImageBenchmarkPoll() {
  clearImageBenchmarkPoll();
  if (!platform.hasBridge() || !imageBenchmarkRunIsActive()) return;
  imageBenchmarkPoll.timer = platform.later(() => {
    imageBenchmarkPoll.timer = 0;
    pollImageBenchmark();
  }, IMAGE_BENCHMARK_POLL_MS);
}

export async function pollImageBenchmark() {
  const runId = str(obj(state.imageBenchmarkRun).run_id);
  if (!runId || !platform.hasBridge() || !imageBenchmarkRunIsActive()) {
    clearImageBenchmarkPoll();
    return;
  }
  const before = canonicalJson(currentImageBenchmarkRunSummary());
  try {
    const answer = await platform.invoke("get_comfyui_image_benchmark", { runId });
    if (obj(answer).schema_version === IMAGE_SCHEMAS.benchmarkRun) {
      state.imageBenchmarkRun = answer;
      renderImageBenchmark();
      if (canonicalJson(currentImageBenchmarkRunSummary()) !== before && !imageBenchmarkRunIsActive()) invalidatePassport();
    }
  } catch (error) {
    state.imageBenchmarkError = readableAnalysisError(error);
    renderImageBenchmark();
  }
  if (imageBenchmarkRunIsActive()) {
    scheduleImageBenchmarkPoll();
    return;
  }
  clearImageBenchmarkPoll();
  if (obj(state.imageBenchmarkRun).status === "completed") setStatus("Benchmark IA Image mesuré", "ok");
  else setStatus("Benchmark IA Image terminé sans mesure", "warn");
}

export async function cancelPendingImageBenchmark() {
  const runId = str(obj(state.imageBenchmarkRun).run_id);
  if (!runId || !imageBenchmarkRunIsActive()) return null;
  setButton("cancelImageBenchmarkBtn", { disabled: true });
  setStatus("Demande de retrait ciblée envoyée à ComfyUI...");
  try {
    const answer = await platform.invoke("cancel_pending_comfyui_image_benchmark", { runId });
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.benchmarkRun) throw "Reçu d'annulation IA Image inattendu.";
    state.imageBenchmarkRun = answer;
    renderImageBenchmark();
    scheduleImageBenchmarkPoll();
    setStatus("Retrait demandé ; si le rendu a démarré, utilisez ComfyUI pour l'interrompre", "warn");
    return answer;
  } catch (error) {
    state.imageBenchmarkError = readableAnalysisError(error);
    renderImageBenchmark();
    setStatus(`Retrait IA Image : ${state.imageBenchmarkError}`, "bad");
    return null;
  }
}

function portInput() {
  if (imageBenchmarkRunIsActive()) return;
  state.imageBenchmarkPlan = null;
  state.imageBenchmarkError = "";
  renderImageBenchmark();
}

hooks.register(HOOKS.wireImageBenchmark, () => {
  el("prepareImageBenchmarkBtn")?.addEventListener("click", () => prepareImageBenchmark());
  el("runImageBenchmarkBtn")?.addEventListener("click", () => runImageBenchmark());
  el("cancelImageBenchmarkBtn")?.addEventListener("click", () => cancelPendingImageBenchmark());
  el("imageCheckpointSelect")?.addEventListener("change", () => renderImageBenchmark());
  el("imageRuntimePort")?.addEventListener("input", () => portInput());
});
hooks.register(HOOKS.renderImageBenchmark, () => renderImageBenchmark());
hooks.register(HOOKS.imageBenchmarkRunIsActive, () => imageBenchmarkRunIsActive());
hooks.register(HOOKS.imageBenchmarkRunSummary, () => currentImageBenchmarkRunSummary());
hooks.register(HOOKS.imageBenchmarkDurationLabel, (/** @type {unknown} */ ms) => imageBenchmarkDurationLabel(ms));
