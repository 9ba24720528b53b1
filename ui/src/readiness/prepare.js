// @ts-check
// The two panels of the tests tab that lead a bare PC to a first local proof:
// "Choisir le meilleur modèle" (prepare panel) and "Premier test IA locale"
// (first test panel), with the first test's copyable report.
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import { escapeHtml } from "../core/escape.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { revealWorkspacePanel } from "../shell/workspace.js";
import { modelContext } from "../models/context.js";
import { isOllamaModelInstalledInScan } from "../models/refs.js";
import { hasUsableOllamaRuntime, ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { topRecommendedModel, modelOfMomentState, benchmarkButtonLabel, modelInfo } from "../models/recommendation.js";
import { actionableOllamaRef, modelTitle } from "../models/entries.js";
import { renderModelOfMomentCard } from "../models/model-cards.js";
import { benchmarkMeasurementLabel, benchmarkSpeedLabel } from "../benchmark/wording.js";
import { hookValue } from "../journey/facts.js";
import { TEST_MODEL } from "./flow.js";
import { currentPrepareFlowState, firstTestBenchmark } from "./inputs.js";
import { firstTestReportText } from "./first-test.js";
// A hook's fallback typed as null (a bare null would let the answer's type go unchecked).
const NONE = /** @type {null} */ (null);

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

// ---------------------------------------------------------------- prepare panel

// The profile box and the pack card read the usage pack as its producer
// writes it: the profile record under `profile`, the test profile record
// under `test` and the action as {label, detail}.
/** @typedef {import("../types/documents").UsageProfilePack} UsageProfilePack */

/** @param {Partial<UsageProfilePack>} pack */
function packState(pack) {
  return pack.benchmarked ? "mesuré" : pack.installed ? "installé" : "à préparer";
}

/**
 * @param {UsageProfilePack | null | undefined} pack
 * @param {{ buttons?: unknown, engine?: unknown }} [parts]
 */
export function profileBoxHtml(pack, { buttons = "", engine = "" } = {}) {
  /** @type {Partial<UsageProfilePack>} */
  const p = pack && typeof pack === "object" ? pack : {};
  /** @type {Partial<UsageProfilePack["profile"]>} */
  const profile = p.profile && typeof p.profile === "object" ? p.profile : {};
  /** @type {Partial<UsageProfilePack["action"]>} */
  const action = p.action && typeof p.action === "object" ? p.action : {};
  return `<div class="usage-profile-box" aria-label="Profil d'usage"><span class="label">Profil d'usage</span>`
    + `<strong>${e(profile.label || "Polyvalent")}</strong><p>${e(profile.detail || "")}</p>`
    + `<small>${e(present(p.model) ? p.model : "modèle à choisir")}</small>`
    + (typeof buttons === "string" ? buttons : "")
    + `<div class="usage-plan-strip"><span class="label">Plan conseillé</span><strong>${e(action.label || "")}</strong>`
    + `<span>${e(action.detail || "")}</span><span class="badge">${e(packState(p))}</span></div>`
    + `${typeof engine === "string" ? engine : ""}</div>`;
}

/** @param {UsageProfilePack | null | undefined} pack */
export function packCardHtml(pack) {
  /** @type {Partial<UsageProfilePack>} */
  const p = pack && typeof pack === "object" ? pack : {};
  /** @type {Partial<UsageProfilePack["action"]>} */
  const action = p.action && typeof p.action === "object" ? p.action : {};
  /** @type {Partial<UsageProfilePack["test"]>} */
  const test = p.test && typeof p.test === "object" ? p.test : {};
  const model = present(p.model) ? p.model : "";
  let buttons = `<button class="ghost-btn" type="button" data-usage-pack="benchmark">Utiliser pour benchmark</button>`
    + `<button class="ghost-btn" type="button" data-usage-pack="chat">Utiliser pour dialogue</button>`;
  if (model) {
    buttons += p.installed
      ? `<button class="ghost-btn" type="button" data-benchmark-model="${e(model)}">${p.benchmarked ? "Retester le pack" : "Benchmarker le pack"}</button>`
      : `<button class="ghost-btn" type="button" data-install-model="${e(model)}">Installer le pack</button>`;
  }
  return `<div class="usage-pack-card"><span class="label">Pack conseillé</span><strong>${e(action.label || "")}</strong>`
    + `<p>${e(action.detail || "")}</p><span class="badge">${e(packState(p))}</span>`
    + `<dl><div><dt>Modèle</dt><dd>${e(model || "après scan")}</dd></div><div><dt>Test</dt><dd>${e(test.label || "")}</dd></div>`
    + `<div><dt>Contexte</dt><dd>${e(p.context || "")}</dd></div><div><dt>Quantization</dt><dd>${e(p.quantization || "")}</dd></div></dl>`
    + `<div class="button-row">${buttons}</div></div>`;
}

function currentPack() {
  const pack = hookValue(HOOKS.usageProfilePack, NONE);
  return pack && typeof pack === "object" ? pack : null;
}

/** @param {UsageProfilePack | null} pack */
function profileBox(pack) {
  const engine = hookValue(HOOKS.renderRecommendationEngine, "");
  const buttons = hookValue(HOOKS.usageProfileButtonsHtml, "");
  return profileBoxHtml(pack, { buttons, engine });
}

/**
 * @param {import("../types/readiness").PrepareFlowState} flow
 * @param {number | null} speed
 */
function focusCards(flow, speed) {
  const rec = flow.recommended;
  const name = rec ? rec.title || rec.ref : "";
  let nextValue = "non déterminé";
  let nextButton = "";
  if (rec) {
    nextValue = rec.installed ? `${name} prêt` : `${name} à installer`;
    nextButton = rec.installed
      ? `<button class="ghost-btn" type="button" data-benchmark-model="${e(rec.ref)}">${rec.benchmarked ? "Retester" : "Benchmarker"}</button>`
      : `<button class="ghost-btn" type="button" data-install-model="${e(rec.ref)}">Installer</button>`;
  }
  const report = flow.reportReady ? "Journal Lorekiln prêt" : flow.benchmarkReady ? "à générer" : "après benchmark";
  return `<div class="prepare-focus-grid">`
    + `<div><span class="label">Preuve locale</span><strong>${e(speed === null ? "à mesurer" : `${TEST_MODEL} · ${speed} tok/s`)}</strong></div>`
    + `<div><span class="label">Prochain modèle</span><strong>${e(nextValue)}</strong>${nextButton}</div>`
    + `<div><span class="label">Rapport</span><strong>${e(report)}</strong>`
    + `<button class="ghost-btn" type="button" data-generate-torvane-report${flow.benchmarkReady ? "" : " disabled"}>Générer</button></div></div>`;
}

/** @param {import("../types/readiness").PrepareFlowStep[]} steps */
function stepsList(steps) {
  return `<ol class="prepare-steps" aria-label="Étapes techniques du parcours">${steps.map((s) => `<li class="${s.ok ? "done" : "todo"}" data-step="${e(s.key)}">`
    + `<span>${e(s.label)}</span><small>${e(s.text)}</small></li>`).join("")}</ol>`;
}

export function renderPreparePanel() {
  redraw([HOOKS.renderChatPresets]);
  const ctx = modelContext();
  const flow = currentPrepareFlowState(ctx);
  const stateEl = el("prepareState");
  if (stateEl) stateEl.textContent = flow.status;
  const box = el("prepareBox");
  if (box) {
    const speedStep = flow.steps.find((s) => s.key === "benchmark");
    const speed = flow.benchmarkReady && speedStep && !speedStep.text.startsWith("--") ? Number.parseFloat(speedStep.text) : null;
    const journey = [
      ["1. Scanner", flow.scanned ? "PC reconnu" : "matériel", flow.scanned],
      ["2. Tester", flow.benchmarkReady ? "preuve locale" : "qwen léger", flow.benchmarkReady],
      ["3. Comparer", flow.arenaReady ? "Arena prête" : "modèles", flow.arenaReady],
      ["4. Rapport", flow.reportReady ? "partageable" : "à finaliser", flow.reportReady],
    ];
    const rec = flow.recommended;
    const second = rec ? `<div class="prepare-second-model"><span class="label">Deuxième modèle recommandé</span>`
      + `<strong>${e(`${rec.title} · ${rec.ref}`)}</strong><p>${e(rec.info?.fit || "Modèle conseillé après le test léger.")}</p>`
      + (rec.installed
        ? `<button class="ghost-btn" type="button" data-benchmark-model="${e(rec.ref)}">${rec.benchmarked ? "Retester ce modèle" : "Benchmarker ce modèle"}</button>`
        : `<button class="ghost-btn" type="button" data-install-model="${e(rec.ref)}">Installer ce modèle</button>`) + "</div>" : "";
    const pack = currentPack();
    box.innerHTML = profileBox(pack)
      + `<details class="prepare-details"><summary>Voir le parcours complet et les réglages <small>preuve locale · pack conseillé · rapport</small></summary>`
      + `<ol class="prepare-journey">${journey.map(([t, d, done]) => `<li class="${done ? "done" : ""}"><strong>${e(t)}</strong><span>${e(d)}</span></li>`).join("")}</ol>`
      + renderModelOfMomentCard(modelOfMomentState(ctx), ctx)
      + packCardHtml(pack)
      + focusCards(flow, Number.isFinite(speed) ? speed : null)
      + stepsList(flow.steps)
      + `<div class="prepare-next"><span class="label">Action conseillée</span><strong>${e(flow.next)}</strong></div>`
      + second + "</details>";
  }
  redraw([HOOKS.renderPrimaryAction]);
  return flow;
}

// ---------------------------------------------------------------- first test panel

/** @param {ReturnType<typeof modelContext>} ctx */
function topModel(ctx) {
  const model = topRecommendedModel(ctx);
  const ref = model ? actionableOllamaRef(model, ctx) : "";
  return ref ? { ref, title: modelTitle(model), installed: isOllamaModelInstalledInScan(ref, ctx), info: modelInfo(ref, ctx) } : null;
}

export function renderFirstTestPanel() {
  const ctx = modelContext();
  const scan = state.scan || null;
  const runtime = hasUsableOllamaRuntime(scan);
  const installed = isOllamaModelInstalledInScan(TEST_MODEL, ctx);
  const bench = firstTestBenchmark(ctx);
  const success = bench && bench.success === true ? bench : null;
  const historical = Boolean(success) && !installed;
  const steps = [
    ["Runtime IA", runtime ? ollamaRuntimeLabel(scan) : scan ? "À installer" : "Scan requis", runtime],
    ["Modèle test", installed ? `${TEST_MODEL} installé` : runtime ? "À télécharger" : "En attente d'Ollama", installed],
    ["Benchmark", success ? `${historical ? "Historique · " : ""}${success.estimated_tokens_per_second ?? "--"} tok/s` : installed ? "Prêt à lancer" : "En attente du modèle", Boolean(success)],
  ];
  const parts = [`<ol class="first-test-steps">${steps.map(([label, value, done]) => `<li class="${done ? "done" : ""}"><span>${e(label)}</span><strong>${e(value)}</strong></li>`).join("")}</ol>`];
  if (bench) {
    parts.push(`<div class="first-test-card"><strong>${e(`${historical ? "Mesure historique" : "Test réussi"} - ${bench.model}`)}</strong>`
      + `<p>${e(`Temps de réponse : ${bench.elapsed_ms ?? "--"} ms`)}</p>`
      + `<p>${e(`${benchmarkSpeedLabel(bench)} : ${bench.estimated_tokens_per_second ?? "--"} tok/s · ${benchmarkMeasurementLabel(bench)}`)}</p>`
      + `<blockquote>${e(present(bench.output_preview) ? bench.output_preview : "Réponse vide")}</blockquote></div>`);
  } else {
    parts.push(`<p class="first-test-goal">Objectif : obtenir une première preuve locale en lançant qwen3:0.6b, puis mesurer une réponse courte.</p>`);
  }
  const top = topModel(ctx);
  if (top) {
    parts.push(`<div class="first-test-next"><span class="label">Prochain modèle utile</span><strong>${e(`${top.title} · ${top.ref}`)}</strong>`
      + `<p>${e(`Force : ${top.info.force}`)}</p><p>${e(`Usage : ${top.info.fit}`)}</p><p>${e(`Limite : ${top.info.limit}`)}</p>`
      + `<p>${top.installed ? "Déjà installé : prêt à comparer." : "À installer après le modèle de test léger."}</p></div>`);
  }
  // The first rule that holds replaces the default call to action, so a
  // measure kept in the history still asks to reinstall a missing model.
  let stateText = "à lancer";
  let actions = `<button class="primary-btn" type="button" data-run-scan>Scanner ce PC</button>`;
  if (scan && !runtime) {
    stateText = "Ollama requis";
    actions = `<button class="primary-btn" type="button" data-install-ollama>Installer Ollama puis tester</button>`;
  } else if (runtime && !installed) {
    stateText = "modèle à installer";
    actions = `<button class="primary-btn" type="button" data-install-model="${e(TEST_MODEL)}">Installer le modèle de test</button>`;
  } else if (installed && !success) {
    stateText = "benchmark à lancer";
    actions = `<button class="primary-btn" type="button" data-benchmark-model="${e(TEST_MODEL)}">${e(benchmarkButtonLabel(TEST_MODEL, ctx, "Préparer le benchmark", "Préparer install + bench"))}</button>`;
  } else if (success) {
    stateText = "test réussi";
    const follow = top && !top.installed
      ? `<button class="primary-btn" type="button" data-install-model="${e(top.ref)}">Installer le modèle recommandé</button>`
      : `<button class="primary-btn" type="button" data-open-feature="arena">Préparer la comparaison</button>`;
    actions = `${follow}<button class="ghost-btn" type="button" data-copy-test-report>Copier le rapport</button>`
      + `<button class="ghost-btn" type="button" data-focus-feedback>Signaler un résultat</button>`;
  }
  parts.push(`<div class="button-row first-test-actions">${actions}</div>`);
  if (historical) {
    parts.push(`<p class="first-test-note">Cette mesure reste dans l'historique, mais le scan actuel ne détecte plus qwen3:0.6b comme installé. Réinstalle le modèle avant de le retester.</p>`);
  }
  if (bench && bench !== ctx.benchmark) parts.push(`<p class="first-test-note">${e(`Dernier benchmark affiché depuis l'historique : ${bench.model}.`)}</p>`);
  const stateEl = el("firstTestState");
  if (stateEl) stateEl.textContent = stateText;
  const box = el("firstTestBox");
  if (box) box.innerHTML = parts.join("");
  redraw([HOOKS.renderPrimaryAction]);
  return stateText;
}

// ---------------------------------------------------------------- report buttons

export function currentFirstTestReport() {
  const ctx = modelContext();
  const scan = state.scan || null;
  return firstTestReportText({
    scan,
    runtimeLabel: hasUsableOllamaRuntime(scan) ? ollamaRuntimeLabel(scan) : "",
    testInstalled: isOllamaModelInstalledInScan(TEST_MODEL, ctx),
    benchmark: firstTestBenchmark(ctx),
  });
}

/**
 * @param {unknown} element
 * @param {string} attribute
 */
export async function clickTestReport(element, attribute) {
  const report = currentFirstTestReport();
  if (attribute === "data-copy-test-report") {
    try {
      await platform.copyText(report);
      setStatus("Rapport du test copié", "ok");
    } catch (error) {
      setStatus(platform.errorText(error), "bad");
    }
    return;
  }
  const category = el("feedbackCategory");
  if (category) category.value = "benchmark";
  const message = el("feedbackMessage");
  if (message) {
    message.value = `Résultat benchmark à vérifier :\n\n${report}`;
    revealWorkspacePanel("account", message);
    message.focus();
  }
  setStatus("Feedback benchmark prêt", "ok");
}

hooks.register(HOOKS.renderPreparePanel, () => renderPreparePanel());
hooks.register(HOOKS.renderFirstTestPanel, () => renderFirstTestPanel());
// The first test's model, which the contributions panel's standard test
// falls back to when no model is installed yet.
hooks.register(HOOKS.prepareTestModel, () => TEST_MODEL);
hooks.register(HOOKS.clickTestReport, /** @param {unknown} element @param {string} attribute */ (element, attribute) => clickTestReport(element, attribute));
