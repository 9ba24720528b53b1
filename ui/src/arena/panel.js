// @ts-check
// The "Arena locale" panel of the tests tab: the summary, preflight card,
// last run card and candidate grid; the automatic campaign (one model after
// the other, a native consent each, no download); copy and clear. The rules
// are pure (campaign.js, objective.js); this module reads and writes the page
// state, local storage and the DOM.
import { state, busy } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoBenchmark } from "../bridge/demo-data.js";
import { resetOperationConsole, appendOperationLine, finishOperationMonitor } from "../operation/monitor.js";
import { modelContext } from "../models/context.js";
import { defaultOllamaRuntime, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { STARTER_MODEL_REF } from "../models/refs.js";
import { hasSuccessfulBenchmarkFor } from "../models/benchmarks.js";
import { formatVram } from "../models/format.js";
import { actionableOllamaRef } from "../models/entries.js";
import { renderModelActions } from "../models/model-cards.js";
import { benchmarkModelDisplayLabel, friendlyBenchmarkError, benchmarkTimedOut } from "../benchmark/wording.js";
import {
  ARENA_OBJECTIVE_PROMPT, ARENA_OBJECTIVE_PROTOCOL, arenaRankedResults, arenaWinners, arenaWinner, arenaWinnerLabel,
  arenaDisplayScore, arenaObjectiveOf, arenaObjectiveFailureLabel,
} from "./objective.js";
import {
  ARENA_RUN_STORAGE_KEY, ARENA_PREFLIGHT_SCHEMA, arenaCandidates, arenaInstalledCandidates, arenaPreflightState,
  arenaConfirmationText, arenaResultOf, arenaFailedResult, arenaRunRecord, parseArenaRun, arenaRole, arenaRunMarkdown, arenaCandidatePool,
  arenaMarkdown,
} from "./campaign.js";
import { num, obj } from "../core/values.js";

/** @typedef {import("../types/documents").ArenaResult} ArenaResult */
/** @typedef {import("../types/documents").ArenaRun} ArenaRun */
/** @typedef {import("../types/arena").ArenaPreflight} ArenaPreflight */
/** @typedef {import("../types/arena").ArenaPreflightCandidate} ArenaPreflightCandidate */
/** @typedef {ReturnType<typeof modelContext>} ModelContext */

const ARENA_BUTTONS = ["runArenaBtn", "copyArenaBtn", "clearArenaRunBtn"];
let els = /** @type {import("../types/hooks").PageElements} */ ({});
/**
 * @param {string} id
 * @returns {HTMLElement | null}
 */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const buttonOf = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** @param {readonly import("../types/hooks").HookName[]} names @param {unknown[]} args */
function redraw(names, ...args) {
  for (const { name, error } of hooks.callEach(names, ...args)) console.error(`${name}: ${platform.errorText(error)}`);
}

export function readArenaRun() {
  return parseArenaRun(platform.storageGet(ARENA_RUN_STORAGE_KEY));
}

/** @param {ArenaRun | null} run */
function writeArenaRun(run) {
  if (run === null) platform.storageRemove(ARENA_RUN_STORAGE_KEY);
  else platform.storageSet(ARENA_RUN_STORAGE_KEY, JSON.stringify(run));
}

// ---------------------------------------------------------------- views

/** @param {ModelContext} ctx */
function candidateGridHtml(ctx) {
  const cards = arenaCandidates(ctx).map((candidate, index) => {
    const actions = renderModelActions({ ...candidate.entry, ollama: candidate.ref }, index, ctx)
      .replace(">Installer recommandé<", ">Installer test<");
    return `<article class="arena-candidate"><div class="arena-candidate-head"><strong>${escapeHtml(candidate.title)}</strong>`
      + `<span class="pill">${escapeHtml(arenaRole(candidate.ref, index, ctx))}</span></div>`
      + `<p>${escapeHtml(candidate.reason || candidate.params || candidate.ref)}</p>${actions}</article>`;
  });
  return `<div class="arena-candidates">${cards.join("")}</div>`;
}

/** @param {ArenaPreflight} preflight */
function preflightCardHtml(preflight) {
  const tone = !preflight.can_run ? "blocked" : (preflight.warning_count ? "warning" : "ready");
  const head = preflight.can_run
    ? `${preflight.candidates.length} modèles · ${preflight.budget_minutes} min max · zéro téléchargement`
    : (preflight.blocking_reason || "");
  const rows = preflight.candidates.map((c) => `<li class="is-${escapeHtml(c.memory_tone)}"><strong>${escapeHtml(c.label)}</strong>`
    + `<span>${escapeHtml(`${c.runtime_label} · ${c.installed_size_label} · ${c.timeout_seconds} s max`)}</span>`
    + (c.memory_tone === "warning" ? `<small>${escapeHtml(c.memory_detail)}</small>` : "") + "</li>");
  const empty = !preflight.blocking_reason && !preflight.candidates.length ? "<p>Aucun candidat installé.</p>" : "";
  return `<section class="arena-preflight is-${tone}"><span class="label">Préflight Arena</span><strong>${escapeHtml(head)}</strong>`
    + `<ul>${rows.join("")}</ul>${empty}<p class="fine-note">Même protocole objectif, exécution séquentielle et aucun téléchargement pendant la campagne.</p></section>`;
}

/** @param {ArenaRun} run @param {ModelContext} ctx */
function runCardHtml(run, ctx) {
  const winners = arenaWinners(run.results, ctx);
  const ranked = arenaRankedResults(run.results, ctx);
  const objective = run.protocol === ARENA_OBJECTIVE_PROTOCOL || run.results.some((r) => arenaObjectiveOf(r));
  const rec = winners.recommended;
  const head = rec
    ? `<strong>Meilleur compromis : ${escapeHtml(rec.model)}</strong><p>${escapeHtml(`Score ${arenaDisplayScore(rec, "compromise", ctx)}/100 · ${num(rec.estimated_tokens_per_second)} tok/s · ${num(rec.elapsed_ms)} ms`)}</p>`
    : "<strong>Arena terminée sans gagnant</strong><p>Aucun succès dans ce run.</p>";
  const protocol = objective
    ? "Protocole objectif v1 : JSON, instruction, mémoire, calcul, français et action."
    : "Ancien protocole estimatif : relance l’Arena pour obtenir des preuves objectives.";
  /** @param {string} label @param {string} value */
  const cell = (label, value) => `<div><span class="label">${escapeHtml(label)}</span><strong>${escapeHtml(value)}</strong></div>`;
  const grid = [
    cell("Plus rapide", winners.fastest ? `${winners.fastest.model} · ${num(winners.fastest.estimated_tokens_per_second)} tok/s` : "aucun"),
    cell("Meilleur assistant", arenaWinnerLabel(winners.assistant, "assistant", ctx)),
    cell("Meilleur code", arenaWinnerLabel(winners.code, "code", ctx)),
    cell("Mémoire / Obsidian", arenaWinnerLabel(winners.memory, "memory", ctx)),
    cell("Raisonnement court", arenaWinnerLabel(winners.reasoning, "reasoning", ctx)),
    cell("Français naturel", arenaWinnerLabel(winners.french, "french", ctx)),
    cell("Vieux PC / portable", arenaWinnerLabel(winners.light_laptop, "light_laptop", ctx)),
    cell("Rappel de contexte", arenaWinnerLabel(winners.long_context, "long_context", ctx)),
    cell("Qualité", arenaWinnerLabel(winners.quality, "quality", ctx)),
    cell("Meilleur compromis", arenaWinnerLabel(winners.compromise, "compromise", ctx)),
    cell("Fiabilité", `${winners.successful_count} succès · ${winners.incomplete_count} incomplet(s) · ${winners.error_count} erreur(s)`),
  ].join("");
  const rows = ranked.map((r) => {
    const evaluation = arenaObjectiveOf(r);
    const tone = r.success === true ? "success" : (benchmarkTimedOut(r) ? "incomplete" : "failure");
    const p = obj(r.arena_profiles);
    const lines = [
      `Score ${num(r.arena_score)}/100 · ${r.arena_meta.label} · ${num(r.estimated_tokens_per_second)} tok/s · ${num(r.elapsed_ms)} ms`,
      evaluation ? `Preuve objective ${num(evaluation.passed_count)}/${num(evaluation.total_count)} · ${num(evaluation.score)}/100` : "Ancien protocole estimatif",
      r.arena_preflight_schema === ARENA_PREFLIGHT_SCHEMA
        ? `${r.arena_runtime_label} · ${r.arena_installed_size_label} · délai ${num(r.arena_timeout_seconds)} s`
        : "Runtime non conservé dans cet ancien run",
      evaluation ? arenaObjectiveFailureLabel(evaluation) : "",
      r.success === true
        ? `Profils : assistant ${num(p.assistant?.score)}/100 · code ${num(p.code?.score)}/100 · mémoire ${num(p.memory?.score)}/100 · portable ${num(p.light_laptop?.score)}/100 · qualité ${num(p.quality?.score)}/100`
        : "",
    ].filter(Boolean);
    return `<li class="arena-result is-${tone}"><strong>${escapeHtml(benchmarkModelDisplayLabel(r.model, ctx))}</strong>${lines.map((line) => `<p>${escapeHtml(line)}</p>`).join("")}</li>`;
  });
  return `<section class="arena-run">${head}<p class="fine-note">${escapeHtml(protocol)}</p><div class="arena-winners">${grid}</div>`
    + `<ol class="arena-results">${rows.join("")}</ol></section>`;
}

/** @param {Partial<import("../types/native").MachineScanAnswer>} scan */
function machineLine(scan) {
  const vram = typeof scan.vram_gb === "number" ? formatVram(scan.vram_gb) : "VRAM non confirmée";
  const ram = typeof scan.ram_gb === "number" ? `${scan.ram_gb} Go` : "--";
  return `${scan.gpu_name || "GPU non détecté"} - ${vram} - ${ram} RAM`;
}

/** @param {ArenaPreflight} preflight @param {boolean} hasScan */
function setButtons(preflight, hasScan) {
  const run = buttonOf("runArenaBtn");
  const stored = readArenaRun();
  if (run) {
    const can = hasScan && preflight.can_run && !busy.arenaBusy;
    run.disabled = !can;
    run.textContent = !hasScan ? "Lancer Arena" : (preflight.can_run ? `Lancer Arena · ≤ ${preflight.budget_minutes} min` : "2 modèles requis");
  }
  const copy = buttonOf("copyArenaBtn");
  if (copy) copy.disabled = !hasScan || busy.arenaBusy;
  const clear = buttonOf("clearArenaRunBtn");
  if (clear) clear.disabled = !stored || busy.arenaBusy;
}

export function renderArenaPanel() {
  if (busy.arenaBusy) return;
  const ctx = modelContext();
  const box = el("arenaBox");
  const stateLabel = el("arenaState");
  const scan = state.scan;
  const preflight = arenaPreflightState(ctx);
  setButtons(preflight, Boolean(scan));
  if (!scan) {
    if (stateLabel) stateLabel.textContent = "scan requis";
    if (box) box.textContent = "Scanne un PC fixe, portable ou vieille config pour obtenir une sélection de modèles à comparer.";
    for (const id of ARENA_BUTTONS) {
      const button = buttonOf(id);
      if (button) button.disabled = true;
    }
    return;
  }
  if (stateLabel) stateLabel.textContent = hasSuccessfulBenchmarkFor(STARTER_MODEL_REF, ctx) ? "preuve locale" : "à comparer";
  if (!box) return;
  const latest = ctx.benchmark && ctx.benchmark.success === true ? ctx.benchmark : null;
  const summary = [
    `<strong>${escapeHtml(scan.name || "Machine IA locale")}</strong>`,
    `<p>${escapeHtml(machineLine(scan))}</p>`,
    `<p>${escapeHtml(latest ? `Dernier test : ${latest.model} à ${num(latest.estimated_tokens_per_second)} tok/s` : "Prochaine étape : benchmarker le modèle léger puis comparer un modèle recommandé.")}</p>`,
    `<p>${escapeHtml(`Sélection Arena : ${arenaCandidates(ctx).length} candidat(s). Liste complète : panneau Ollama installé.`)}</p>`,
    `<p>${escapeHtml(preflight.can_run ? `Run auto : ${preflight.candidates.length} modèle(s) installés prêts · ${preflight.budget_minutes} min max.` : `Run auto : ${preflight.blocking_reason}.`)}</p>`,
    "<p>Chaque modèle reçoit le même micro-test objectif : JSON, instruction, mémoire, calcul, français et action.</p>",
  ].join("");
  const stored = readArenaRun();
  box.innerHTML = `<div class="arena-summary">${summary}</div>${preflightCardHtml(preflight)}${stored ? runCardHtml(stored, ctx) : ""}${candidateGridHtml(ctx)}`;
}

/**
 * @param {readonly ArenaPreflightCandidate[]} candidates
 * @param {number} done
 * @param {number} current
 * @param {readonly ArenaResult[]} results
 */
function renderArenaProgress(candidates, done, current, results) {
  const box = el("arenaBox");
  if (el("arenaState")) el("arenaState").textContent = "run en cours";
  if (!box) return;
  const scan = state.scan || {};
  const cards = candidates.map((c, index) => {
    let text = "en attente";
    const result = results[index];
    if (result) text = result.success === true ? `${num(result.estimated_tokens_per_second)} tok/s` : (benchmarkTimedOut(result) ? "délai dépassé" : "erreur");
    else if (index === current) text = "test en cours";
    return `<li><strong>${escapeHtml(c.label)}</strong><span>${escapeHtml(text)}</span></li>`;
  });
  box.innerHTML = `<section class="arena-progress"><strong>Arena automatique en cours</strong><p>${escapeHtml(machineLine(scan))}</p>`
    + `<p>${escapeHtml(`Micro-test objectif : ${done} / ${candidates.length} modèle(s) terminé(s).`)}</p><ul>${cards.join("")}</ul></section>`;
}

// ---------------------------------------------------------------- run

// The evidence hook answers a copy of the result with its evidence members
// added, so the copy keeps the result's own members.
/**
 * @template {object} R
 * @param {R} result
 * @param {string} runtime
 * @returns {Promise<R>}
 */
async function withEvidence(result, runtime) {
  if (!hooks.has(HOOKS.attachBenchmarkEvidence)) return result;
  try {
    const decorated = await hooks.call(HOOKS.attachBenchmarkEvidence, result, { prompt: ARENA_OBJECTIVE_PROMPT, runtime });
    return decorated && typeof decorated === "object" ? /** @type {R} */ (decorated) : result;
  } catch (error) {
    rethrowUnknownHook(error);
    return result;
  }
}

/** @param {ArenaResult} result @param {ModelContext} ctx */
function consoleFailure(result, ctx) {
  appendOperationLine(`${result.model}: ${friendlyBenchmarkError(result, ctx)}`, benchmarkTimedOut(result) ? "alerte" : "erreur");
}

export async function runAutomaticArena() {
  if (busy.arenaBusy) {
    setStatus("Une campagne Arena est déjà en cours", "warn");
    return null;
  }
  if (!state.scan) {
    setStatus("Scan requis avant Arena", "warn");
    return null;
  }
  const ctx0 = modelContext();
  const preflight = arenaPreflightState(ctx0);
  if (!preflight.can_run) {
    setStatus(preflight.blocking_reason || "Préflight Arena incomplet", "warn");
    renderArenaPanel();
    return null;
  }
  if (!platform.confirmDialog(arenaConfirmationText(preflight))) {
    setStatus("Campagne Arena annulée avant exécution", "warn");
    return null;
  }
  busy.arenaBusy = true;
  for (const id of ARENA_BUTTONS) {
    const button = buttonOf(id);
    if (button) button.disabled = true;
  }
  const candidates = preflight.candidates;
  /** @type {ArenaResult[]} */
  const results = [];
  try {
    setStatus(`Arena automatique: ${candidates.length} modèles...`);
    resetOperationConsole(`Arena automatique : ${candidates.map((c) => c.model).join(", ")}`);
    for (const [index, candidate] of candidates.entries()) {
      const ctx = modelContext();
      const timeout = candidate.timeout_seconds;
      const runtime = defaultOllamaRuntime(candidate.model, ctx);
      renderArenaProgress(candidates, index, index, results);
      appendOperationLine(`Micro-test objectif Arena : ${candidate.model} · délai ${timeout} s`, "cmd");
      /** @type {{ model: string, prompt: string, timeout_seconds: number, protocol: string, runtime?: string }} */
      const request = { model: candidate.model, prompt: ARENA_OBJECTIVE_PROMPT, timeout_seconds: timeout, protocol: ARENA_OBJECTIVE_PROTOCOL };
      if (runtime === "wsl") request.runtime = "wsl";
      const startedAt = platform.now();
      /** @type {import("../types/native").OllamaBenchmarkAnswer | null} */
      let answer = null;
      /** @type {string | null} */
      let failure = null;
      try {
        answer = await callOrDemo("benchmark_ollama", { request }, () => {
          const demo = demoBenchmark(platform.now(), { model: candidate.model, prompt: ARENA_OBJECTIVE_PROMPT });
          const text = JSON.stringify({ instruction: "BLEU-47", memory: "RIVIERE-29", calculation: 42, correction: "La VRAM accélère l'inférence locale.", action: "Tester le modèle puis comparer les résultats." });
          return { ...demo, output_preview: text, output_text: text };
        });
        if (!answer || typeof answer !== "object" || Array.isArray(answer)) failure = "Arena Ollama interrompue.";
      } catch (error) {
        failure = platform.errorText(error);
      }
      if (failure === null) {
        const result = await withEvidence({ ...arenaResultOf(answer, candidate), runtime, machine_key: state.scan?.machine_key || "" }, runtime);
        redraw([HOOKS.invalidateCapabilityPassport]);
        state.benchmark = result;
        redraw([HOOKS.saveBenchmarkHistoryEntry], result);
        results.push(result);
        if (result.success === true) appendOperationLine(`${candidate.model}: ${result.arena_objective.summary}, ${num(result.estimated_tokens_per_second)} tok/s`, "ok");
        else consoleFailure(result, modelContext());
      } else {
        const result = arenaFailedResult(failure, candidate, startedAt, platform.now(), { runtime, machineKey: state.scan?.machine_key || "" });
        redraw([HOOKS.saveBenchmarkHistoryEntry], result);
        results.push(result);
        consoleFailure(result, modelContext());
      }
    }
    const run = arenaRunRecord({ now: platform.now(), preflight, scan: state.scan, results });
    writeArenaRun(run);
    const winner = arenaWinner(results, modelContext());
    if (results.length) redraw([HOOKS.renderBenchmark], results[results.length - 1]);
    busy.arenaBusy = false;
    redraw([HOOKS.renderFirstTestPanel, HOOKS.renderArenaPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel, HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderPrimaryAction]);
    finishOperationMonitor(winner ? "Arena terminée" : "Arena terminée sans gagnant");
    if (winner) setStatus(`Arena terminée: ${winner.model} gagne`, "ok");
    else setStatus("Arena terminée sans gagnant", "warn");
    return run;
  } catch (error) {
    rethrowUnknownHook(error);
    const message = hooks.has(HOOKS.friendlyRuntimeError) ? hooks.call(HOOKS.friendlyRuntimeError, platform.errorText(error)) : platform.errorText(error);
    finishOperationMonitor("Arena interrompue");
    appendOperationLine(String(message), "erreur");
    setStatus(String(message), "bad");
    return null;
  } finally {
    busy.arenaBusy = false;
    renderArenaPanel();
  }
}

// ---------------------------------------------------------------- copy, clear

export async function copyArenaReport() {
  if (!state.scan) {
    setStatus("Scan requis avant copie Arena", "warn");
    return false;
  }
  const ctx = modelContext();
  const run = readArenaRun();
  const text = run ? arenaRunMarkdown(run, ctx) : arenaMarkdown(ctx, ollamaRuntimeLabel(state.scan), platform.now());
  try {
    await platform.copyText(text);
    setStatus("Rapport Arena copié", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

export function clearArenaRun() {
  if (!platform.confirmDialog("Vider le dernier run Arena automatique ?")) return false;
  writeArenaRun(null);
  renderArenaPanel();
  setStatus("Run Arena vidé", "ok");
  return true;
}

/** @param {import("../types/hooks").PageElements} elements */
function wireArenaPanel(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  /** @param {Promise<unknown>} promise */
  const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));
  el("runArenaBtn")?.addEventListener("click", () => quiet(runAutomaticArena()));
  el("copyArenaBtn")?.addEventListener("click", () => quiet(copyArenaReport()));
  el("clearArenaRunBtn")?.addEventListener("click", () => clearArenaRun());
}

hooks.register(HOOKS.wireArenaPanel, (elements) => wireArenaPanel(elements));
hooks.register(HOOKS.renderArenaPanel, () => renderArenaPanel());
hooks.register(HOOKS.runAutomaticArena, () => runAutomaticArena());
hooks.register(HOOKS.arenaInstalledCandidateCount, () => arenaInstalledCandidates(modelContext()).length);
hooks.register(HOOKS.hasArenaRun, () => Boolean(readArenaRun()));
hooks.register(HOOKS.readArenaRun, () => readArenaRun());
// What the readiness report, the memory Markdown and the Corvessa Desk
// profile read of the Arena: scores, the stored run's Markdown, the pool of
// candidate model entries and their roles.
hooks.register(HOOKS.arenaDisplayScore, (result, profile) => arenaDisplayScore(result, profile, modelContext()));
hooks.register(HOOKS.arenaRunMarkdown, () => {
  const run = readArenaRun();
  return run ? arenaRunMarkdown(run, modelContext()) : "";
});
hooks.register(HOOKS.arenaCandidatePool, () => arenaCandidatePool(modelContext()).map((candidate) => candidate.entry));
hooks.register(HOOKS.arenaRole, (entry, index) => {
  const ctx = modelContext();
  return arenaRole(actionableOllamaRef(entry, ctx) || obj(entry).ollama || "", index, ctx);
});
hooks.register(HOOKS.arenaWinners, () => {
  const run = readArenaRun();
  return run ? arenaWinners(run.results, modelContext()) : null;
});
