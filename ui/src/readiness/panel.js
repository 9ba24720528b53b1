// The readiness panel ("Bilan de cette machine"), its actions (copy, keep,
// share, print, final report) and the beta recipe it saves after each render.
import { state as pageState } from "../core/state.js";
import { obj, list, isNumber as isNum } from "../core/values.js";
import { vramPhrase } from "../models/format.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { WEBSITE_ORIGIN } from "../core/constants.js";
import { escapeHtml } from "../core/escape.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspaceFeature, revealWorkspacePanel } from "../shell/workspace.js";
import { normalizeOllamaRef } from "../models/refs.js";
import { proofBenchmarkFingerprint, benchmarkProtocolV2 } from "../journey/rules.js";
import { readinessBenchmark, finalizedProofCard } from "../benchmark/proof-actions.js";
import { proofCardDraft } from "../benchmark/proof-card.js";
import { proofEnv } from "../benchmark/store.js";
import { autopilotTuningLabel } from "../benchmark/wording.js";
import { hardwareDoctorSummaryLines } from "../machine/doctor.js";
import { syncDesktop, createShareReport } from "../account/panel.js";
import { buildReadinessReport, readinessMarkdown, readinessSummaryText, readinessArenaLabel, flightComparison } from "./report.js";
import { decisionReportHtml } from "./print.js";
import {
  windowsRecipeEvidence, windowsRecipeStatus, recipeText, RECIPE_FILE_NAME, RECIPE_AUTOSAVE_MS,
} from "./recipe.js";
import {
  reportInputs, syncedMachineId, shareUrl, currentReleaseProof, currentPrepareFlowState, secondModelSpeed, quillmarkResult,
  arenaSummary, finalReportReady,
} from "./inputs.js";
import { hookValue } from "../journey/facts.js";
import { digitalTwinStatement } from "../twin/twin-state.js";
import { renderEssentialJourney } from "../journey/controller.js";
// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

/** @typedef {import("../types/readiness").ReadinessReport} ReadinessReport */

/** @type {import("../types/readiness").ReadinessState} */
const initial = { markdown: "", reportGeneratedAt: 0 };
const state = Object.assign(pageState, initial);

/** @typedef {HTMLElement & { value?: string, disabled?: boolean }} FormElement */
/** @type {(id: string) => FormElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {unknown} value */
const e = (value) => escapeHtml(value === null || value === undefined ? "" : String(value));
/** @param {unknown} value */
const present = (value) => value !== null && value !== undefined && String(value).trim() !== "";

/** @param {import("../types/hooks").HookName[]} names */
function redraw(names) {
  for (const { name, error } of hooks.callEach(names)) console.error(`${name}: ${platform.errorText(error)}`);
}

/** @param {string} id @param {boolean} enabled @param {boolean} [visible] */
function setEnabled(id, enabled, visible) {
  const button = el(id);
  if (!button) return;
  button.disabled = !enabled;
  if (visible !== undefined) button.hidden = !visible;
}

// ---------------------------------------------------------------- report

/** @returns {ReadinessReport} */
export function readinessReport() {
  return buildReadinessReport(reportInputs());
}

/** @param {ReadinessReport | null} [report] */
function markdownOf(report) {
  const r = report || readinessReport();
  return readinessMarkdown(r, { doctorLines: hardwareDoctorSummaryLines(r.hardware_doctor) });
}

// ---------------------------------------------------------------- controls

/** @param {boolean} scanned */
function proofReady(scanned) {
  if (!scanned) return false;
  try {
    const benchmark = readinessBenchmark();
    return Boolean(benchmark && proofCardDraft(benchmark, null, proofEnv()));
  } catch {
    return false;
  }
}

export function syncReadinessControls(scanReady = Boolean(state.scan)) {
  const scanned = Boolean(scanReady) && Boolean(state.scan);
  const ready = proofReady(scanned);
  const synced = syncedMachineId() !== null;
  for (const id of [
    "copyReadinessSummaryBtn", "copyReadinessBtn", "saveReadinessMemoryBtn", "saveReadinessAccountBtn", "pdfReadinessBtn", "pdfReportBtn",
    "copyWindowsRecipeBtn", "downloadWindowsRecipeBtn", "topCopyWindowsRecipeBtn", "topDownloadWindowsRecipeBtn",
  ]) setEnabled(id, scanned);
  setEnabled("copyProofCardBtn", ready, ready);
  setEnabled("downloadProofCardBtn", ready, ready);
  const connect = el("proofConnectMcpBtn");
  if (connect) connect.hidden = !ready;
  setEnabled("shareReadinessBtn", ready && synced);
  setEnabled("revokeShareReportBtn", synced);
}

// ---------------------------------------------------------------- proof card preview

/** @param {unknown} card A proof card (benchmark/proof-card.js). */
export function proofCardRenderKey(card) {
  if (!card || typeof card !== "object") return "";
  const c = obj(card);
  /** @param {unknown} value */
  const s = (value) => (value === null || value === undefined ? "" : String(value));
  return [
    s(c.schema), s(obj(c.model).ref), s(obj(c.measurement).measured_at), s(obj(c.measurement).tokens_per_second),
    s(obj(c.producer).build_id), s(obj(c.links).shared_report),
  ].join("|");
}

/** @param {unknown} card */
export function proofMeasuredAtLabel(card) {
  const c = obj(card);
  const raw = obj(c.measurement).measured_at || c.generated_at || "";
  const date = new Date(/** @type {string | number} */ (raw));
  if (!raw || Number.isNaN(date.getTime())) return "date indisponible";
  return date.toLocaleString("fr-FR", { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

// A newer render wins: the answer lands only where the same card is still shown.
/**
 * @param {unknown} benchmark
 * @param {string} key
 * @param {(benchmark: unknown) => Promise<unknown>} [finalize]
 */
export async function renderProofCardDigest(benchmark, key, finalize = finalizedProofCard) {
  const stillShown = () => {
    const target = el("proofCardDigestText");
    return target && target.dataset.renderKey === key ? target : null;
  };
  try {
    const card = await finalize(benchmark);
    const target = stillShown();
    if (!target || proofCardRenderKey(card) !== key) return false;
    const digest = String(obj(obj(card).integrity).digest || "");
    target.textContent = `${digest.slice(0, 16)}…${digest.slice(-8)}`;
    target.title = digest;
    return true;
  } catch {
    const target = stillShown();
    if (target) target.textContent = "indisponible";
    return false;
  }
}

// ---------------------------------------------------------------- render

function startCard() {
  const failed = present(state.analysisError);
  const text = failed
    ? `${state.analysisError} Réessaie ; aucune installation ne sera lancée sans confirmation.`
    : "Le matériel, Ollama et les modèles locaux sont encore inconnus.";
  return `<div class="readiness-start"><span class="label">${failed ? "Analyse interrompue" : "Point de départ"}</span>`
    + `<strong>${failed ? "Le scan n'a pas pu se terminer" : "Ce PC n'a pas encore été analysé"}</strong><p>${e(text)}</p>`
    + `<button class="primary-btn" type="button" data-run-analysis data-primary-command="analyze">${failed ? "Relancer l'analyse" : "Analyser ce PC"}</button></div>`;
}

/** @param {number} n */
function twoDigits(n) {
  return String(n).padStart(2, "0");
}

/** @param {ReadinessReport} report */
function proofGrid(report) {
  const b = report.benchmark;
  const historical = report.benchmark_status === "historical_model_absent";
  const rec = report.recommended_model;
  const arena = report.arena;
  const decision = report.measured_decision;
  const bottleneck = report.bottleneck_explainer;
  const primaryLabel = obj(obj(bottleneck).primary).label;
  const cells = [
    ["Preuve locale", b ? `${b.estimated_tokens_per_second ?? "--"} tok/s` : "À mesurer",
      b ? `${b.model} · ${b.elapsed_ms ?? "--"} ms${historical ? " · mesure historique, modèle absent du scan actuel" : ""}` : "Lance un benchmark court"],
    ["Modèle conseillé", (rec && (rec.title || rec.ref)) || report.test_model || "À déterminer",
      rec ? `${rec.ref} · ${rec.installed && rec.benchmarked ? "installé et mesuré" : rec.installed ? "installé" : "à installer"}` : "Le scan choisira un modèle adapté"],
    ["Comparaison Arena", arena && present(arena.compromise) ? arena.compromise : "À comparer",
      arena && present(arena.compromise) ? `${arena.compromise_score}/100 · ${arena.successful_count} succès` : "Compare au moins deux modèles installés"],
    ["Décision mesurée", obj(decision).headline || primaryLabel || "Non mesuré",
      decision ? `${obj(obj(decision).trend).label || ""} · ${obj(obj(decision).action).label || ""} · ${primaryLabel || "diagnostic matériel non disponible"}` : "Mesurer avant d'agir"],
  ];
  return `<div class="readiness-proof-grid">${cells.map(([h, v, d]) => `<div><span>${e(h)}</span><strong>${e(v)}</strong><small>${e(d)}</small></div>`).join("")}</div>`;
}

// The runtime's own "--version" answer is kept whole in the card; only its
// number is shown after "Ollama".
/** @param {unknown} version */
export function ollamaVersionText(version) {
  return String(version || "").replace(/^\s*ollama\s+version\s+is\s+/i, "").trim();
}

/** @param {import("../types/values").JsonObject} card */
function proofCardPreview(card) {
  const m = obj(card.machine);
  const meas = obj(card.measurement);
  /** @param {unknown} v */
  const size = (v) => (isNum(v) ? v : "?");
  const decision = obj(card.decision);
  const limits = Array.isArray(decision.limitations) ? decision.limitations : [];
  const key = proofCardRenderKey(card);
  const producer = obj(card.producer);
  const model = obj(card.model);
  const commit = String(producer.source_commit || "").slice(0, 12);
  return `<section class="readiness-proof-card" aria-label="Carte de preuve Veltrano">`
    + `<div class="proof-card-head"><strong>${e(obj(card.badge).label)}</strong><span>Identité non attestée</span></div>`
    + `<h3>${e(card.headline)}</h3><p>${e(`${m.cpu || "CPU non déterminé"} · ${m.gpu || "GPU non déterminé"} · ${size(m.vram_gb)} Go VRAM · ${size(m.ram_gb)} Go RAM`)}</p>`
    + `<dl class="proof-card-metrics"><div><dt>Débit</dt><dd>${e(`${meas.tokens_per_second ?? "--"} tok/s`)}</dd></div>`
    + `<div><dt>Préfill</dt><dd>${e(`${isNum(meas.prompt_tokens_per_second) ? meas.prompt_tokens_per_second : "n/a"} tok/s`)}</dd></div>`
    + `<div><dt>Placement</dt><dd>${e(isNum(meas.gpu_offload_percent) ? `${meas.gpu_offload_percent} % GPU` : "inconnu")}</dd></div>`
    + `<div><dt>Mesurée le</dt><dd>${e(proofMeasuredAtLabel(card))}</dd></div></dl>`
    + `<dl class="proof-card-trace"><div><dt>Runtime</dt><dd>${e(`${model.runtime || "inconnu"} · Ollama ${ollamaVersionText(model.ollama_version) || "inconnue"}`)}</dd></div>`
    + `<div><dt>Build</dt><dd>${e(`${producer.build_id || "inconnu"} · ${commit || "commit absent"}`)}</dd></div>`
    + `<div><dt>SHA-256 de cohérence</dt><dd id="proofCardDigestText" data-render-key="${e(key)}">calcul en cours…</dd></div></dl>`
    + `<p class="proof-card-note"><strong>${e(`Action minimale : ${obj(decision.action).label || "mesurer avant d'agir"}.`)}</strong> `
    + `${e(`${obj(decision.trend).label || "Tendance non calculée"} · ${limits[0] || ""} ${limits[1] || ""}`)}</p></section>`;
}

/** @param {ReadinessReport} report */
function actionCards(report) {
  const reco = report.recommendation_engine;
  const winner = reco && reco.winner;
  const auto = obj(report.model_autopilot);
  const twin = report.upgrade_digital_twin ? obj(report.upgrade_digital_twin) : null;
  const profileLabel = report.usage_profile?.label || "polyvalent";
  const autopilotTitle = auto.active ? `${obj(auto.active).label} actif` : auto.recommended ? `${obj(auto.recommended).label} conseillé` : "Réglages à mesurer";
  const rows = [
    ["Choisir le meilleur modèle", winner
      ? ["mesuré", reco.verdict, `${winner.model} · ${winner.score}/100 · confiance ${reco.confidence}`, "Voir le comparatif"]
      : ["à faire", `Comparer pour le profil ${profileLabel}`, "Veltrano soumet deux modèles au même test local et explique son choix.", "Ouvrir la comparaison"], "recommendation"],
    ["Optimiser Ollama", auto.active
      ? ["actif", autopilotTitle, autopilotTuningLabel(obj(auto.active).tuning), "Voir les réglages"]
      : ["optionnel", autopilotTitle, "Mesure puis applique un profil de contexte et de ressources adapté à cette machine.", "Mesurer les réglages"], "autopilot"],
    ["Préparer un achat", twin
      ? ["calculé", obj(twin.decision).label, `${obj(twin.compatibility).status || ""} · confiance ${twin.confidence ?? obj(twin.compatibility).confidence ?? ""}`, "Voir le scénario"]
      : ["facultatif", "Tester un upgrade avant achat", "Simule GPU, RAM, stockage, alimentation et boîtier sans modifier le PC.", "Simuler un upgrade"], "digital_twin"],
  ];
  const cards = rows.map(([eyebrow, [st, title, detail, button], feature]) => `<div class="readiness-action-card"><span class="label">${e(eyebrow)}</span>`
    + `<span class="badge">${e(st)}</span><strong>${e(title)}</strong><p>${e(detail)}</p>`
    + `<button class="ghost-btn" type="button" data-open-feature="${e(feature)}">${e(button)}</button></div>`).join("");
  const passportDigest = String(obj(report.capability_passport).digest || "");
  const bridgeOn = report.local_capability_bridge?.running === true;
  const tools = [
    ["Comparaison par usage", "Recommendation Engine v2", winner ? `${winner.model} · ${winner.score}/100` : "Non comparé", "recommendation"],
    ["Réglages Ollama", "Model Autopilot", autopilotTitle, "autopilot"],
    ["Suivi des performances", "Flight Recorder", flightComparison(report)?.headline || "Aucune référence choisie", "flight"],
    ["Simulation d'upgrade", "Upgrade Digital Twin", obj(twin && twin.decision).label || "Aucun scénario calculé", "digital_twin"],
    ["Passeport de capacité", "Instantané de capacités IA", passportDigest ? `SHA-256 ${passportDigest.slice(0, 12)}…` : "Non généré", "passport"],
    ["Accès local contrôlé", "Passerelle locale", bridgeOn ? "Active en lecture seule" : "Désactivée par défaut", "bridge"],
  ];
  return `<section class="readiness-actions"><span class="label">Pour aller plus loin</span><h3>Trois actions utiles, au même endroit</h3>`
    + `<p>Chaque bouton ouvre directement le bon écran. Aucun test long ni téléchargement ne démarre sans un second clic explicite.</p>`
    + `<div class="readiness-action-grid">${cards}</div></section>`
    + `<details class="readiness-tools"><summary>État détaillé des outils avancés</summary><ul>${tools.map(([label, name, value, feature]) => `<li><span>${e(label)}</span><small>${e(name)}</small>`
      + `<strong>${e(value)}</strong><button class="ghost-btn" type="button" data-open-feature="${e(feature)}" aria-label="${e(`Ouvrir ${label}`)}">Ouvrir</button></li>`).join("")}</ul></details>`;
}

export function renderReadinessPanel() {
  const scan = state.scan || null;
  const shell = el("appShell");
  if (shell) shell.dataset.scanReady = scan ? "true" : "false";
  syncReadinessControls(Boolean(scan));
  const box = el("readinessBox");
  const status = el("readinessState");
  if (!scan) {
    if (status) status.textContent = present(state.analysisError) ? "analyse à relancer" : "analyse requise";
    if (box) {
      box.classList.remove("complete");
      box.innerHTML = startCard();
    }
    redraw([HOOKS.renderCapabilityPassportPanel]);
    return null;
  }
  const inputs = reportInputs();
  const report = buildReadinessReport(inputs);
  if (status) status.textContent = report.status;
  const parts = [];
  if (Number(state.reportGeneratedAt) > 0) {
    const at = new Date(Number(state.reportGeneratedAt));
    parts.push(`<div id="readinessReportConfirmation" class="readiness-confirmation" role="status">`
      + `<strong>${e(`Rapport final prêt · ${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`)}</strong>`
      + `<p>Le bilan affiché ci-dessous est le rapport de cette machine.</p>`
      + `<p>Les exports PDF, Lorekiln, Copier et Partager de cette section utilisent maintenant ce rapport.</p></div>`);
  }
  const m = report.machine;
  const scope = report.ready ? "Bilan mesuré sur ce PC" : report.benchmark ? "Bilan local à confirmer" : "Diagnostic matériel de ce PC";
  const scoreText = isNum(report.score) ? String(report.score) : "--";
  parts.push(`<div class="readiness-hero"><div><span class="label">${e(scope)}</span><h3>${e(report.title)}</h3>`
    + `<p>${e(`${m.gpu} · ${vramPhrase(m.vram)} · ${m.ram} RAM · ${obj(report.runtime_readiness).label || "runtime à vérifier"}`)}</p></div>`
    + `<div class="readiness-score" aria-label="${e(`Score IA locale ${scoreText} sur 100`)}"><strong>${e(scoreText)}</strong><span>/100</span></div></div>`);
  parts.push(proofGrid(report));
  if (report.proof_card) parts.push(proofCardPreview(report.proof_card));
  parts.push(actionCards(report));
  const synced = report.account_ready;
  parts.push(`<div class="readiness-account-note"><strong>${synced ? "Rapport partageable prêt" : "Conserver ce bilan"}</strong>`
    + `<p>${synced ? "La machine est synchronisée : partage ou exporte le rapport." : "Sauvegarde le PC dans ton compte pour retrouver ses benchmarks et partager le rapport."}</p></div>`);
  if (box) {
    box.classList.toggle("complete", report.ready);
    box.innerHTML = parts.join("");
  }
  if (report.proof_card && inputs.benchmark) {
    renderProofCardDigest(inputs.benchmark, proofCardRenderKey(report.proof_card)).catch(() => {});
  }
  queueWindowsRecipeAutosave();
  redraw([HOOKS.renderCapabilityPassportPanel]);
  // The journey only: the primary action would rewrite the status line a
  // caller has just set.
  renderEssentialJourney();
  return report;
}

// ---------------------------------------------------------------- actions

// A clipboard write the web view refuses changes nothing: neither the status
// line nor what the proof record says was copied.
/** @param {string} text */
async function copyWith(text) {
  try {
    await platform.copyText(text);
    return true;
  } catch {
    return false;
  }
}

export async function copyReadinessSummary() {
  if (!state.scan) return setStatus("Scan requis avant résumé machine prête", "warn");
  if (await copyWith(readinessSummaryText(readinessReport()))) setStatus("Résumé machine prête copié", "ok");
}

export async function copyReadinessReport() {
  if (!state.scan) return setStatus("Scan requis avant rapport machine prête", "warn");
  if (!(await copyWith(markdownOf()))) return;
  const proof = hookValue(HOOKS.journeyProofBenchmark, NONE);
  state.readinessProof.copied = true;
  const proofBenchmark = obj(proof).benchmark;
  state.readinessProof.benchmarkFingerprint = proofBenchmark
    ? proofBenchmarkFingerprint(proofBenchmark, state.scan, normalizeOllamaRef) : "";
  redraw([HOOKS.renderPrimaryAction]);
  setStatus("Rapport machine prête copié", "ok");
}

function journalNote() {
  const note = hookValue(HOOKS.pageLorekilnMarkdown, "");
  return typeof note === "string" && note.trim() ? note : markdownOf();
}

/** @param {string} note */
function keepNote(note) {
  state.markdown = note;
  state.reportGeneratedAt = platform.now();
  if (hooks.has(HOOKS.setMemoryText)) hooks.call(HOOKS.setMemoryText, note);
  else {
    const memory = el("memoryText");
    if (memory) memory.value = note;
  }
  for (const id of ["copyBtn", "downloadBtn", "vaultBtn"]) setEnabled(id, true);
}

export function saveReadinessToMemory() {
  if (!state.scan) return setStatus("Scan requis avant ajout Lorekiln", "warn");
  keepNote(journalNote());
  const result = el("memoryResult");
  if (result) result.innerHTML = "<strong>Lorekiln prêt pour Obsidian</strong><span>Sections : MEMORY, manifeste vault, machine, modèles, benchmarks, Hermes, décisions et journal torvane.</span>";
  setStatus("Vault Lorekiln généré : machine, modèles, benchmarks et décisions", "ok");
  redraw([HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel]);
}

export function generateFinalTorvaneReport() {
  if (!state.scan) {
    setStatus("Scan requis avant rapport final", "warn");
    return false;
  }
  keepNote(journalNote());
  setStatus("Rapport final généré : il est affiché dans Bilan machine et prêt pour les exports", "ok");
  redraw([HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderPrimaryAction]);
  return true;
}

export async function saveReadinessToAccount() {
  if (!state.scan) return setStatus("Scan requis avant sauvegarde compte", "warn");
  await syncDesktop();
  const benchmark = state.benchmark;
  // This PC's own machine: a failed synchronisation leaves another picked
  // machine as the last one, which says nothing of this PC.
  if (state.thisPcMachineId !== null && benchmark && benchmark.success === true
    && obj(obj(benchmarkProtocolV2(benchmark)).eligibility).local_measured_proof === true) {
    // Compared with the contribution fingerprint the benchmark
    // synchronisation keeps, so an unchanged benchmark is not sent again.
    const fingerprint = hooks.call(HOOKS.benchmarkContributionFingerprint, benchmark) || "";
    if (!fingerprint || fingerprint !== state.lastSyncedBenchmarkFingerprint) {
      await hooks.call(HOOKS.syncBenchmarkValue, benchmark, el("saveReadinessAccountBtn"));
    }
  }
  state.readinessProof.savedAccount = state.thisPcMachineId !== null;
  renderReadinessPanel();
}

// This PC's proof is shared as this PC's machine, whichever machine of the
// account was picked last; that machine becomes the one synchronised last, as
// "Rapport" on this PC's row makes it.
export async function shareReadinessReport() {
  if (!state.scan) return setStatus("Scan requis avant partage", "warn");
  if (state.thisPcMachineId === null) {
    setStatus("Sauve ce PC dans le compte avant de partager", "warn");
    await syncDesktop();
    renderReadinessPanel();
    if (state.thisPcMachineId === null) return;
  }
  const proof = hookValue(HOOKS.journeyProofBenchmark, NONE);
  const proofBenchmark = obj(proof).benchmark;
  if (!proof || !proofBenchmark) return setStatus("Une mesure locale traçable est requise avant le partage", "warn");
  const machineId = state.thisPcMachineId;
  state.lastSyncedMachineId = machineId;
  await createShareReport(proofBenchmark, machineId);
  renderReadinessPanel();
}

export function printDecisionReport() {
  if (!state.scan) return setStatus("Scan requis avant rapport PDF", "warn");
  const root = el("printReportRoot");
  if (!root) return setStatus("Zone d'impression introuvable", "bad");
  const report = readinessReport();
  const simulation = report.upgrade_digital_twin;
  const impact = hookValue(HOOKS.currentUpgradeImpact, NONE);
  const field = hookValue(HOOKS.fieldTestSummary, NONE);
  root.innerHTML = decisionReportHtml(report, {
    scan: state.scan, simulation, simulationStatement: simulation ? digitalTwinStatement() : "", impact, compatibility: compatibilityOf(),
    fieldProfile: field, now: platform.now(),
  });
  platform.later(() => {
    try {
      if (typeof window !== "undefined" && typeof window.print === "function") window.print();
    } finally {
      setStatus("Rapport PDF prêt : choisis Enregistrer en PDF", "ok");
    }
  }, 80);
  return true;
}

function compatibilityOf() {
  const c = state.compatibility;
  if (!c || typeof c !== "object") return {};
  return c.compatibility && typeof c.compatibility === "object" ? c.compatibility : c;
}

// ---------------------------------------------------------------- beta recipe

function recipeDocument() {
  const inputs = reportInputs();
  const report = buildReadinessReport(inputs);
  const arena = arenaSummary();
  return windowsRecipeEvidence({
    testedAt: new Date(platform.now()).toISOString(),
    flow: inputs.flow,
    report,
    scan: state.scan,
    proof: state.readinessProof,
    syncedMachineId: syncedMachineId(),
    shareUrl: shareUrl(),
    release: currentReleaseProof(),
    secondModelSpeed: secondModelSpeed(report, inputs.ctx),
    bestModel: Boolean(arena && (present(arena.compromise) || present(arena.assistant))),
    promptOptimized: Boolean(quillmarkResult() && present(quillmarkResult().optimized)),
    origin: WEBSITE_ORIGIN,
  });
}

/** @type {{ handle: ReturnType<typeof platform.later> | null }} */
const recipeTimer = { handle: null };

export function queueWindowsRecipeAutosave() {
  if (!platform.hasBridge() || !state.scan) return false;
  if (recipeTimer.handle !== null) platform.cancelLater(recipeTimer.handle);
  recipeTimer.handle = platform.later(() => {
    recipeTimer.handle = null;
    let content;
    try {
      content = recipeText(recipeDocument(), { file: true });
    } catch (error) {
      console.warn("Recipe autosave failed", platform.errorText(error));
      return;
    }
    platform.invoke("write_windows_recipe_file", { content }).catch((error) => {
      console.warn("Recipe autosave failed", platform.errorText(error));
    });
  }, RECIPE_AUTOSAVE_MS);
  return true;
}

export async function copyWindowsRecipeEvidence() {
  if (!state.scan) return setStatus("Scan requis avant recette bêta", "warn");
  const doc = recipeDocument();
  if (!(await copyWith(recipeText(doc)))) return;
  const { message, kind } = windowsRecipeStatus(doc, "copiée");
  setStatus(message, kind);
}

export async function downloadWindowsRecipeEvidence() {
  if (!state.scan) return setStatus("Scan requis avant téléchargement recette bêta", "warn");
  const doc = recipeDocument();
  const content = recipeText(doc, { file: true });
  if (platform.hasBridge()) {
    try {
      const path = await platform.invoke("write_windows_recipe_file", { content });
      if (doc.ok) setStatus(`${RECIPE_FILE_NAME} écrit : ${path}`, "ok");
      else {
        const { message, kind } = windowsRecipeStatus(doc, "écrite");
        setStatus(`${message} (${path})`, kind);
      }
      return;
    } catch (error) {
      setStatus(`Écriture native impossible, téléchargement navigateur: ${platform.errorText(error)}`, "warn");
    }
  }
  platform.downloadTextFile(RECIPE_FILE_NAME, content, "application/json;charset=utf-8", 1000);
  const { message, kind } = windowsRecipeStatus(doc, "téléchargée");
  setStatus(message, kind);
}

// ---------------------------------------------------------------- wiring

/** @param {unknown} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

hooks.register(HOOKS.wireReadiness, () => {
  /** @param {string} id @param {() => unknown} fn */
  const on = (id, fn) => el(id)?.addEventListener("click", () => quiet(fn()));
  on("copyReadinessSummaryBtn", copyReadinessSummary);
  on("copyReadinessBtn", copyReadinessReport);
  on("saveReadinessMemoryBtn", saveReadinessToMemory);
  on("saveReadinessAccountBtn", saveReadinessToAccount);
  on("shareReadinessBtn", shareReadinessReport);
  on("pdfReadinessBtn", printDecisionReport);
  on("pdfReportBtn", printDecisionReport);
  on("proofConnectMcpBtn", () => revealWorkspaceFeature("bridge"));
  for (const id of ["copyWindowsRecipeBtn", "topCopyWindowsRecipeBtn"]) on(id, copyWindowsRecipeEvidence);
  for (const id of ["downloadWindowsRecipeBtn", "topDownloadWindowsRecipeBtn"]) on(id, downloadWindowsRecipeEvidence);
});

hooks.register(HOOKS.renderReadinessPanel, () => renderReadinessPanel());
hooks.register(HOOKS.syncReadinessControls, /** @param {boolean} [scanReady] */ (scanReady) => syncReadinessControls(scanReady === undefined ? Boolean(state.scan) : scanReady));
hooks.register(HOOKS.printDecisionReport, () => printDecisionReport());
hooks.register(HOOKS.hasFinalReport, () => finalReportReady());
hooks.register(HOOKS.generateFinalReport, () => generateFinalTorvaneReport());
hooks.register(HOOKS.prepareFlowState, () => currentPrepareFlowState());
hooks.register(HOOKS.readinessReport, () => readinessReport());
hooks.register(HOOKS.readinessMarkdown, (report) => markdownOf(report));
hooks.register(HOOKS.readinessSummaryText, (report) => readinessSummaryText(report || readinessReport()));
hooks.register(HOOKS.readinessArenaLabel, (report) => readinessArenaLabel(report || readinessReport()));
hooks.register(HOOKS.shareReadinessReport, () => shareReadinessReport());
hooks.register(HOOKS.copyReadinessReport, () => copyReadinessReport());
hooks.register(HOOKS.queueWindowsRecipeAutosave, () => queueWindowsRecipeAutosave());
hooks.register(HOOKS.copyWindowsRecipeEvidence, () => copyWindowsRecipeEvidence());
hooks.register(HOOKS.downloadWindowsRecipeEvidence, () => downloadWindowsRecipeEvidence());
hooks.register(HOOKS.clickGenerateReport, () => {
  if (generateFinalTorvaneReport()) revealWorkspacePanel("overview", document.querySelector(".readiness-panel"), "start");
});
