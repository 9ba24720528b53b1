// The panel "Comparer des stacks": the experiment head and its compilation,
// and the six steps of "Préparation sécurisée et exécution" (hidden suite,
// fresh workspaces, isolation canary, isolated Chromium, reference pilot,
// local-model candidate). The page runs nothing itself: each action is gated
// on the step before it, sent to the native side, and its answer is checked
// against the exact rules of rules.js before it is held and shown.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import { syncBrightfoldExecutionSummary } from "../shell/badges.js";
import * as platform from "../platform/platform.js";
import { modelContext } from "../models/context.js";
import { recommendedModelState } from "../models/recommendation.js";
import { runStep, refuse } from "./step-runner.js";
import { list } from "../core/values.js";
import * as R from "./rules.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

/** @type {import("../types/brightfold").BrightfoldState} */
const initial = {
  brightfold: null,
  brightfoldHiddenSuite: null,
  brightfoldWorkerSandbox: null,
  brightfoldIsolation: null,
  brightfoldRuntime: null,
  brightfoldReferencePilot: null,
  brightfoldOllamaCandidate: null,
};
// The plan and the routing are the agent workflow's; the Stack Arena plan is the Stack Arena's.
const state = /** @type {typeof pageState & typeof initial & Partial<import("../types/agents").AgentWorkflowState>
  & { brightfoldStackPlan?: unknown }} */ (Object.assign(pageState, initial));

// Busy flags and error texts, one pair per step.
export const flags = {
  brightfoldBusy: false, brightfoldError: "",
  brightfoldVaultBusy: false, brightfoldVaultError: "",
  brightfoldSandboxBusy: false, brightfoldSandboxError: "",
  brightfoldIsolationBusy: false, brightfoldIsolationError: "",
  brightfoldRuntimeBusy: false, brightfoldRuntimeError: "",
  brightfoldRunnerBusy: false, brightfoldRunnerError: "",
  brightfoldCandidateBusy: false, brightfoldCandidateError: "",
};

// Every change of the experiment's inputs (head controls, local model, a
// clearing from the plan or the routing, a new compilation) opens a new
// generation; a compile answer sent under an older one is not adopted.
let inputGeneration = 0;

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// The head controls, selects and buttons of the panel.
/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @type {import("./step-runner.js").StepIo} */
const io = {
  invoke: (name, args) => platform.invoke(name, args),
  setStatus: (text, kind) => setStatus(text, kind),
  confirm: (text) => platform.confirmDialog(text),
  errorText: (error) => platform.errorText(error),
};
/** @param {unknown} text */
const p = (text, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${escapeHtml(text)}</p>`;
/** @param {unknown} text */
const strong = (text) => `<p><strong>${escapeHtml(text)}</strong></p>`;
/** @param {string} id @param {boolean} enabled */
const enable = (id, enabled) => { const b = field(id); if (b) b.disabled = !enabled; };

/** @param {string} badgeId @param {string} boxId @param {string} badge @param {string} html */
function setStep(badgeId, boxId, badge, html) {
  const b = el(badgeId);
  const box = el(boxId);
  if (b) b.textContent = badge;
  if (box) box.innerHTML = html;
}

// --- what the panels hold, read through the rules -----------------------------------

export const heldPlan = () => {
  const composer = state.dorudevirComposer;
  return composer && typeof composer === "object" && composer.plan && typeof composer.plan === "object" ? composer.plan : null;
};
export const heldRouting = () => (state.capabilityRouter && typeof state.capabilityRouter === "object" ? state.capabilityRouter : null);
export const heldCompile = () => R.acceptedCompileResult(state.brightfold);
export const heldExperiment = () => R.experimentOf(state.brightfold);
export const brightfoldVaultReceipt = () => R.vaultReceiptOf(state.brightfoldHiddenSuite);
export const brightfoldSandboxReceipt = () => R.sandboxReceiptOf(state.brightfoldWorkerSandbox);
export const brightfoldIsolationResult = () => R.acceptedIsolationResult(state.brightfoldIsolation);
export const brightfoldIsolationReady = () => R.isolationReady(state.brightfoldIsolation);
export const brightfoldRuntimeResult = () => R.acceptedRuntimeResult(state.brightfoldRuntime, state.brightfoldIsolation);
export const brightfoldRuntimeReady = () => R.runtimeReady(state.brightfoldRuntime, state.brightfoldIsolation);
export const brightfoldSandboxMatchesExperiment = () => R.brightfoldSandboxMatchesExperiment(brightfoldSandboxReceipt(), heldExperiment());
export const brightfoldReferencePilotResult = () => R.acceptedReferencePilot(state.brightfoldReferencePilot);
export const brightfoldOllamaCandidateResult = () => R.acceptedOllamaCandidate(state.brightfoldOllamaCandidate, {
  experiment: heldExperiment(),
  sandboxReceipt: brightfoldSandboxReceipt(),
  pilot: state.brightfoldReferencePilot,
  isolation: state.brightfoldIsolation,
});
const hiddenSuiteReady = () => R.hiddenSuiteReady(brightfoldVaultReceipt(), heldExperiment());

/** @param {string} value */
const setLedgerSource = (value) => hooks.call(HOOKS.setEvidenceLedgerSource, value);
const renderLedger = () => hooks.call(HOOKS.renderEvidenceLedger);
const clearArena = () => hooks.call(HOOKS.clearDorudevirArena, true);
const renderArena = () => hooks.call(HOOKS.renderDorudevirArena);

// --- head controls ------------------------------------------------------------------

export function selectedStacks() {
  if (typeof document === "undefined") return [];
  return [.../** @type {NodeListOf<HTMLInputElement>} */ (document.querySelectorAll('input[name="brightfoldStack"]'))]
    .filter((box) => box.checked).map((box) => box.value);
}

export function brightfoldLocalModelCandidates() {
  return R.brightfoldLocalModelCandidates(heldRouting());
}

export function brightfoldSelectedCandidateId() {
  const value = field("brightfoldCandidateModel")?.value || "";
  return brightfoldLocalModelCandidates().some((c) => c.id === value) ? value : "";
}

function recommendedRef() {
  try {
    return recommendedModelState(modelContext()).ref || "";
  } catch {
    return "";
  }
}

// Rebuilds the local-model options and keeps or preselects one.
export function syncBrightfoldCandidateModelControl() {
  const select = field("brightfoldCandidateModel");
  if (!select) return;
  const candidates = brightfoldLocalModelCandidates();
  const current = select.value;
  const chosen = R.preselectLocalCandidate(candidates, current, candidates.some((c) => c.id === current) ? "" : recommendedRef());
  select.innerHTML = candidates.length
    ? candidates.map((c) => `<option value="${escapeHtml(c.id)}">${escapeHtml(R.obj(c).label || c.id)}</option>`).join("")
    : `<option value="">${escapeHtml("Aucun modèle local routé")}</option>`;
  select.value = chosen;
  select.disabled = flags.brightfoldCandidateBusy || candidates.length === 0;
  const budget = field("brightfoldCandidateDuration");
  if (budget) budget.disabled = flags.brightfoldCandidateBusy;
}

const localStackSelected = () => selectedStacks().includes(R.LOCAL_STACK);
const localStackReady = () => !localStackSelected() || Boolean(brightfoldSelectedCandidateId());

function compileReady() {
  return platform.hasBridge() && !flags.brightfoldBusy && Boolean(heldPlan()) && Boolean(heldRouting())
    && selectedStacks().length >= 2 && localStackReady();
}

// --- clearing chains ----------------------------------------------------------------

function clearPilotAndCandidate() {
  state.brightfoldReferencePilot = null;
  state.brightfoldOllamaCandidate = null;
  flags.brightfoldRunnerError = "";
  flags.brightfoldCandidateError = "";
}

// The experiment and everything bound to it.
function clearExperimentChain() {
  inputGeneration += 1;
  state.brightfold = null;
  flags.brightfoldError = "";
  clearPilotAndCandidate();
  clearArena();
}

function invalidateStackPlan() {
  hooks.call(HOOKS.invalidateBrightfoldStackPlan);
}

export function renderAllSteps() {
  renderBrightfoldPanel();
  renderBrightfoldVault();
  renderBrightfoldSandbox();
  renderBrightfoldIsolation();
  renderBrightfoldRuntime();
  renderBrightfoldRunner();
  renderBrightfoldCandidate();
}

export function clearBrightfold(silent = false) {
  clearExperimentChain();
  if (!silent) {
    const claim = field("brightfoldClaimLevel");
    const seeds = field("brightfoldSeedCount");
    if (claim) claim.value = "exploratory";
    if (seeds) seeds.value = "3";
    for (const box of /** @type {NodeListOf<HTMLInputElement>} */ (document.querySelectorAll('input[name="brightfoldStack"]'))) box.checked = box.value !== R.LOCAL_STACK;
    setStatus("Brightfold effacé", "ok");
  }
  renderAllSteps();
  renderLedger();
}

function onExperimentInputChange() {
  clearExperimentChain();
  renderAllSteps();
  renderLedger();
}

// --- experiment -----------------------------------------------------------------------

export function compileBrightfoldExperiment() {
  let generation = -1;
  return runStep({
    flags, busy: "brightfoldBusy", error: "brightfoldError",
    ready: compileReady,
    before: () => {
      clearExperimentChain();
      generation = inputGeneration;
    },
    render: renderBrightfoldPanel,
    progress: "Préparation du protocole Brightfold...",
    command: "compile_brightfold_experiment",
    args: () => ({
      request: R.compileRequest({
        benchmark: field("brightfoldBenchmark")?.value,
        plan: heldPlan(),
        routing: heldRouting(),
        claimLevel: field("brightfoldClaimLevel")?.value,
        seedCount: field("brightfoldSeedCount")?.value,
        stacks: selectedStacks(),
        localCandidateId: brightfoldSelectedCandidateId(),
      }),
    }),
    current: () => generation === inputGeneration,
    dropped: () => setStatus("Préflight Brightfold ignoré : les choix ont changé pendant la préparation", "warn"),
    accept: (answer) => R.acceptedCompileResult(answer) || refuse("réponse native Brightfold non conforme au préflight"),
    hold: (value) => {
      state.brightfold = value;
      setLedgerSource("brightfold_experiment_compiled");
    },
    report: (value) => (R.obj(R.obj(value.experiment).readiness).selected_claim_ready === true
      ? ["Expérience Brightfold prête, sans exécution", "ok"]
      : ["Préflight Brightfold compilé avec blocages", "warn"]),
    fail: () => { state.brightfold = null; },
    fallback: "Préflight impossible",
    prefix: "Brightfold : ",
    // Every later step reads the experiment: a new or dropped one redraws them all.
    after: () => {
      renderAllSteps();
      renderArena();
      renderLedger();
    },
  }, io);
}

/** @param {JsonObject} experiment */
function experimentHtml(experiment) {
  const protocol = R.obj(experiment.protocol);
  const ready = R.obj(experiment.readiness);
  const seeds = list(protocol.seeds).length;
  const sealed = R.obj(protocol.starter).status === "sealed";
  const w = R.experimentWeights(experiment);
  const blockers = R.experimentBlockers(experiment);
  const suiteStatus = R.obj(protocol.hidden_suite).status;
  const parts = [
    strong(experiment.experiment_id || "Expérience Brightfold"),
    p(`${R.obj(experiment.benchmark).id ?? ""} · ${seeds} seed(s) · starter ${sealed ? "scellé" : "non scellé"}`),
    p(`Exploratoire ${ready.exploratory_ready === true ? "prêt" : "bloqué"} · scientifique ${ready.scientific_ready === true ? "prêt" : "bloqué"}`),
    `<div class="brightfold-scores">${[[w.result, "Résultat"], [w.efficiency, "Efficacité"], [w.speed, "Vitesse"], [w.cost, "Coût"]]
      .map(([value, label]) => `<div class="brightfold-score"><strong>${escapeHtml(`${value}%`)}</strong><span>${escapeHtml(label)}</span></div>`).join("")}</div>`,
  ];
  if (blockers.length) parts.push(p(`Bloqué : ${blockers.map(R.experimentBlockerLabel).join(" · ")}`, "brightfold-blockers"));
  if (suiteStatus === "locally_sealed") {
    parts.push(p("Suite privée réservée au holdout Ollama après gel du code ; non fournie au pilote ou à Codex. Familles de checks publiques et vault même-utilisateur : aucune conclusion scientifique autorisée.", "brightfold-warning"));
  } else if (suiteStatus !== "sealed") {
    parts.push(p("Niveau scientifique : tests cachés non scellés, aucune conclusion scientifique autorisée.", "brightfold-warning"));
  }
  const rows = list(experiment.candidate_stacks).map((raw) => {
    const stack = R.obj(raw);
    const bound = list(stack.bindings);
    const bindings = bound.length
      ? bound.map((b) => `${R.roleLabel(R.obj(b).role)} : ${R.obj(R.obj(b).candidate).label || "indisponible"}`).join(" · ")
      : "Aucune affectation";
    const codes = list(stack.blockers);
    const verdict = stack.available === true ? "protocole attribué" : (codes.length ? codes.map(R.experimentBlockerLabel).join(" · ") : "bloquée");
    return `<li class="brightfold-stack ${stack.available === true ? "is-available" : "is-unavailable"}"><strong>${escapeHtml(R.stackLabel(stack.key))}</strong><span>${escapeHtml(bindings)}</span><span>${escapeHtml(verdict)}</span></li>`;
  });
  parts.push(`<ul class="brightfold-stack-list">${rows.join("")}</ul>`);
  parts.push(p("Aucun agent lancé · aucun score calculé · aucun vainqueur déclaré · coût inconnu ≠ zéro", "brightfold-footnote"));
  return parts.join("");
}

export function renderBrightfoldPanel() {
  syncBrightfoldCandidateModelControl();
  const experiment = heldExperiment();
  enable("compileBrightfoldBtn", compileReady());
  enable("copyBrightfoldJsonBtn", Boolean(experiment));
  enable("copyBrightfoldProtocolBtn", Boolean(experiment));
  enable("clearBrightfoldBtn", !flags.brightfoldBusy && (Boolean(experiment) || Boolean(flags.brightfoldError)));
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldState", "brightfoldBox", badge, html);
  if (!heldPlan() || !heldRouting()) {
    set(!heldPlan() ? "Dorudevir requise" : "routage requis", p("Compile d'abord une Dorudevir puis un routage complet. Brightfold préparera l'expérience sans l'exécuter.", "empty-state"));
  } else if (!platform.hasBridge()) {
    set("app native requise", p("Le compilateur Brightfold signé est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  } else if (flags.brightfoldBusy) {
    set("préflight local", p("Vérification du starter, des seeds, des budgets et de l'indépendance. Aucun agent ou test caché n'est lancé."));
  } else if (flags.brightfoldError) {
    set("préflight refusé", strong("Expérience non préparée") + p(flags.brightfoldError));
  } else if (!experiment) {
    const enough = selectedStacks().length >= 2;
    if (!enough) set("deux stacks requises", p("Sélectionne au moins deux stacks pour former une comparaison.", "empty-state"));
    else if (localStackReady()) set("prêt à préparer", p("Le préflight appliquera exactement le même starter, les mêmes règles, seeds, viewports, permissions et budgets à chaque stack.", "empty-state"));
    else set("modèle local requis", p("Sélectionne un modèle Ollama installé pour signer la stack locale.", "empty-state"));
  } else {
    const ready = R.obj(experiment.readiness).selected_claim_ready === true;
    set(ready ? (experiment.claim_level === "scientific" ? "scientifique prêt" : "exploratoire prêt") : "préflight bloqué", experimentHtml(experiment));
  }
  renderArena();
}

export function brightfoldMarkdown() {
  const isolationOk = brightfoldIsolationReady();
  return R.brightfoldMarkdown(heldCompile(), {
    batchMatches: brightfoldSandboxMatchesExperiment(),
    sandboxReceipt: brightfoldSandboxReceipt(),
    isolationReady: isolationOk,
    isolation: brightfoldIsolationResult(),
    runtimeReady: brightfoldRuntimeReady(),
    pilot: brightfoldReferencePilotResult(),
    candidate: brightfoldOllamaCandidateResult(),
  });
}

async function copyBrightfoldJson() {
  try {
    const compile = heldCompile();
    if (!compile) return;
    await platform.copyText(`${JSON.stringify(compile, null, 2)}\n`);
    setStatus("Préflight Brightfold copié", "ok");
  } catch (error) {
    setStatus(`Copie Brightfold impossible : ${platform.errorText(error)}`, "error");
  }
}

async function copyBrightfoldProtocol() {
  try {
    const text = brightfoldMarkdown();
    if (!text) return;
    await platform.copyText(`${text}\n`);
    setStatus("Protocole Brightfold copié", "ok");
  } catch (error) {
    setStatus(`Copie du protocole impossible : ${platform.errorText(error)}`, "error");
  }
}

// --- hidden suite -----------------------------------------------------------------------

function afterSuiteChange() {
  renderAllSteps();
  hooks.call(HOOKS.renderStackArena);
  renderLedger();
}

// A suite sealed, replaced or cleared: what was bound to the old one goes.
function suiteChanged() {
  clearExperimentChain();
  invalidateStackPlan();
}

export function loadBrightfoldVault(silent = false) {
  return runStep({
    flags, busy: "brightfoldVaultBusy", error: "brightfoldVaultError", silent,
    ready: () => platform.hasBridge() && !flags.brightfoldVaultBusy,
    render: renderBrightfoldVault,
    progress: "Vérification de la suite cachée locale...",
    command: "get_brightfold_hidden_suite_status",
    args: () => ({}),
    accept: (answer) => {
      const problem = R.suiteStatusProblem(answer);
      return problem ? refuse(problem) : R.obj(answer);
    },
    hold: (status) => {
      const digest = status.exists ? R.obj(R.obj(status.receipt).integrity).digest ?? null : null;
      const experiment = heldExperiment();
      if (experiment && (R.obj(R.obj(experiment.protocol).hidden_suite).receipt_digest ?? null) !== digest) clearExperimentChain();
      const plan = state.brightfoldStackPlan;
      const planSuite = R.obj(R.obj(plan).hidden_suite_ref);
      if (plan && typeof plan === "object" && (planSuite.receipt_digest ?? null) !== digest) invalidateStackPlan();
      state.brightfoldHiddenSuite = status;
    },
    report: (status) => (status.exists ? ["Suite cachée locale vérifiée", "ok"] : ["Aucune suite cachée locale", "warn"]),
    fail: () => { state.brightfoldHiddenSuite = null; },
    fallback: "Vault local illisible",
    prefix: "Hidden Suite : ",
    after: afterSuiteChange,
  }, io);
}

export function sealBrightfoldVault() {
  const replacing = Boolean(brightfoldVaultReceipt());
  return runStep({
    flags, busy: "brightfoldVaultBusy", error: "brightfoldVaultError",
    ready: () => platform.hasBridge() && !flags.brightfoldVaultBusy,
    confirm: replacing ? "Remplacer la suite cachée locale ? Les expériences liées à son ancienne empreinte devront être recréées." : null,
    render: renderBrightfoldVault,
    progress: replacing ? "Remplacement de la suite cachée..." : "Scellement de la suite cachée...",
    command: "seal_brightfold_hidden_suite",
    args: () => ({ request: { schema: R.SCHEMAS.sealRequest, benchmark_id: R.BENCHMARK_ID, hidden_seed_count: R.HIDDEN_SEED_COUNT, replace_existing: replacing } }),
    accept: (answer) => R.acceptedSealResult(answer) || refuse("réponse native de scellement non conforme"),
    hold: (result) => {
      state.brightfoldHiddenSuite = { schema: R.SCHEMAS.suiteStatus, exists: true, receipt: result.receipt, contents_returned: false, vault_path_returned: false };
      suiteChanged();
    },
    report: (result) => [result.replaced === true ? "Suite cachée remplacée" : "Suite cachée scellée localement", "ok"],
    fallback: "Scellement impossible",
    prefix: "Hidden Suite : ",
    after: afterSuiteChange,
  }, io);
}

export function clearBrightfoldVault() {
  return runStep({
    flags, busy: "brightfoldVaultBusy", error: "brightfoldVaultError",
    ready: () => platform.hasBridge() && !flags.brightfoldVaultBusy && Boolean(brightfoldVaultReceipt()),
    confirm: "Effacer la suite cachée locale ? Cette empreinte ne pourra plus être utilisée pour reproduire ses cas privés.",
    render: renderBrightfoldVault,
    command: "clear_brightfold_hidden_suite",
    args: () => ({}),
    accept: (answer) => (!R.suiteStatusProblem(answer) && R.obj(answer).exists === false ? R.obj(answer) : refuse("suppression native incomplète")),
    hold: (status) => {
      state.brightfoldHiddenSuite = status;
      suiteChanged();
    },
    report: () => ["Suite cachée locale effacée", "ok"],
    fallback: "Suppression impossible",
    prefix: "Hidden Suite : ",
    after: afterSuiteChange,
  }, io);
}

export function renderBrightfoldVault() {
  const native = platform.hasBridge();
  const receipt = brightfoldVaultReceipt();
  const busy = flags.brightfoldVaultBusy;
  const seal = el("sealBrightfoldVaultBtn");
  if (seal) seal.textContent = receipt ? "Remplacer la suite" : "Sceller 5 seeds privés";
  enable("sealBrightfoldVaultBtn", native && !busy);
  enable("refreshBrightfoldVaultBtn", native && !busy);
  enable("clearBrightfoldVaultBtn", native && !busy && Boolean(receipt));
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldVaultState", "brightfoldVaultBox", badge, html);
  if (!native) set("app native requise", p("Le vault local est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("opération locale", p("Génération ou vérification locale. Aucun seed privé n'est renvoyé à l'interface."));
  else if (flags.brightfoldVaultError) set("vault refusé", strong("Suite cachée non fiable") + p(flags.brightfoldVaultError));
  else if (!receipt) set("non scellée", p("Génère cinq seeds privés dans les données locales de l'application. Le reçu expose seulement leur nombre et une empreinte.", "empty-state"));
  else {
    set("scellée localement", strong(receipt.suite_id || "Suite cachée")
      + p(`${receipt.hidden_seeds_total ?? 0} seeds privés · ${receipt.private_checks_total ?? 0} familles de checks · SHA-256 ${R.shortDigest(receipt.suite_digest)}`)
      + p("Contenu non renvoyé · stockage local non chiffré · non monté dans le pilote ou Codex · lu seulement après gel du code pour le holdout Ollama"));
  }
  syncBrightfoldExecutionSummary();
}

// --- worker workspaces -------------------------------------------------------------------

function afterSandboxChange() {
  renderBrightfoldSandbox();
  renderBrightfoldIsolation();
  renderBrightfoldRunner();
  renderBrightfoldCandidate();
  renderArena();
}

export function loadBrightfoldSandbox(silent = false) {
  return runStep({
    flags, busy: "brightfoldSandboxBusy", error: "brightfoldSandboxError", silent,
    ready: () => platform.hasBridge() && !flags.brightfoldSandboxBusy,
    render: renderBrightfoldSandbox,
    progress: "Vérification des workspaces Brightfold...",
    command: "get_brightfold_worker_sandbox_status",
    args: () => ({}),
    accept: (answer) => {
      const problem = R.sandboxStatusProblem(answer);
      return problem ? refuse(problem) : R.obj(answer);
    },
    hold: (status) => { state.brightfoldWorkerSandbox = status; },
    report: (status) => (status.exists ? ["Workspaces Brightfold vérifiés", "ok"] : ["Aucun workspace Brightfold", "warn"]),
    fail: () => { state.brightfoldWorkerSandbox = null; },
    fallback: "Sandbox Brightfold illisible",
    prefix: "Sandbox Brightfold : ",
    after: () => {
      renderBrightfoldSandbox();
      renderBrightfoldIsolation();
      renderBrightfoldRunner();
      renderBrightfoldCandidate();
    },
  }, io);
}

const protocolReady = () => R.obj(R.obj(heldExperiment()).readiness).protocol_ready === true;
const anySandboxBusy = () => flags.brightfoldSandboxBusy;

export function prepareBrightfoldSandbox() {
  const replacing = Boolean(brightfoldSandboxReceipt());
  return runStep({
    flags, busy: "brightfoldSandboxBusy", error: "brightfoldSandboxError",
    ready: () => platform.hasBridge() && !anySandboxBusy() && protocolReady(),
    confirm: replacing ? "Remplacer le batch de workspaces Brightfold ? Les espaces actuels seront supprimés." : null,
    render: renderBrightfoldSandbox,
    progress: replacing ? "Remplacement des workspaces Brightfold..." : "Préparation des workspaces Brightfold...",
    command: "prepare_brightfold_worker_sandbox",
    args: () => ({ request: { schema: R.SCHEMAS.sandboxPrepareRequest, brightfold_result: heldCompile(), replace_existing: replacing } }),
    accept: (answer) => {
      const result = R.acceptedPrepareResult(answer) || refuse("réponse native de préparation non conforme");
      const status = {
        schema: R.SCHEMAS.sandboxStatus, exists: true, receipt: result.receipt,
        paths_returned: false, hidden_suite_contents_returned: false, worker_started: false, command_executed: false,
      };
      if (!R.acceptedSandboxReceipt(status.receipt)) refuse("reçu natif du sandbox invalide");
      return { status, replaced: result.replaced === true };
    },
    hold: ({ status }) => {
      state.brightfoldWorkerSandbox = status;
      clearPilotAndCandidate();
      clearArena();
    },
    report: ({ replaced }) => [replaced ? "Workspaces Brightfold remplacés" : "Workspaces Brightfold préparés", "ok"],
    fallback: "Préparation du sandbox impossible",
    prefix: "Sandbox Brightfold : ",
    after: afterSandboxChange,
  }, io);
}

function sandboxClearable() {
  const status = state.brightfoldWorkerSandbox;
  return Boolean(brightfoldSandboxReceipt()) || Boolean(flags.brightfoldSandboxError) || Boolean(status && status.exists === true);
}

export function clearBrightfoldSandbox() {
  return runStep({
    flags, busy: "brightfoldSandboxBusy", error: "brightfoldSandboxError",
    ready: () => platform.hasBridge() && !flags.brightfoldSandboxBusy && sandboxClearable(),
    confirm: "Effacer tous les workspaces Brightfold préparés ?",
    render: renderBrightfoldSandbox,
    command: "clear_brightfold_worker_sandbox",
    args: () => ({}),
    accept: (answer) => (!R.sandboxStatusProblem(answer) && R.obj(answer).exists === false ? R.obj(answer) : refuse("suppression native incomplète")),
    hold: (status) => {
      state.brightfoldWorkerSandbox = status;
      clearPilotAndCandidate();
      clearArena();
    },
    report: () => ["Workspaces Brightfold effacés", "ok"],
    fallback: "Suppression impossible",
    prefix: "Sandbox Brightfold : ",
    after: afterSandboxChange,
  }, io);
}

export function renderBrightfoldSandbox() {
  const native = platform.hasBridge();
  const receipt = brightfoldSandboxReceipt();
  const busy = flags.brightfoldSandboxBusy;
  enable("prepareBrightfoldSandboxBtn", native && !busy && protocolReady());
  enable("refreshBrightfoldSandboxBtn", native && !busy);
  enable("clearBrightfoldSandboxBtn", native && !busy && sandboxClearable());
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldSandboxState", "brightfoldSandboxBox", badge, html);
  if (!native) set("app native requise", p("La matérialisation des workspaces est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("préparation locale", p("Copie et vérification du starter public. Aucun worker, shell, réseau ou test caché n'est lancé."));
  else if (flags.brightfoldSandboxError) set("sandbox refusé", strong("Espaces non fiables") + p(flags.brightfoldSandboxError));
  else if (!receipt) {
    if (protocolReady()) set("prêts à matérialiser", p("Crée un espace neuf par stack et seed public, hors du dépôt source, avec le starter embarqué vérifié.", "empty-state"));
    else set("préflight requis", p("Prépare d'abord une expérience Brightfold dont le protocole est prêt.", "empty-state"));
  } else {
    const matches = brightfoldSandboxMatchesExperiment();
    set(matches ? "workspaces vérifiés" : "batch ancien",
      `<div class="${matches ? "" : "brightfold-stale"}">`
      + strong(`${receipt.workspaces_total} espaces frais ${matches ? "liés au préflight" : "à remplacer"}`)
      + p(`${receipt.candidate_stacks_total} stacks × ${receipt.public_seeds_total} seeds publics · starter SHA-256 vérifié`)
      + p(`Aucun chemin exposé · aucun worker lancé · processus, réseau et accès au vault non isolés · SHA-256 ${R.shortDigest(receipt.batch_digest)}`)
      + "</div>");
  }
  syncBrightfoldExecutionSummary();
}

// --- isolation probe -----------------------------------------------------------------------

export function probeBrightfoldIsolation() {
  return runStep({
    flags, busy: "brightfoldIsolationBusy", error: "brightfoldIsolationError",
    ready: () => platform.hasBridge() && !flags.brightfoldIsolationBusy && brightfoldSandboxMatchesExperiment(),
    before: () => {
      state.brightfoldIsolation = null;
      state.brightfoldRuntime = null;
      flags.brightfoldRuntimeError = "";
      clearPilotAndCandidate();
      clearArena();
      renderBrightfoldRuntime();
      renderBrightfoldRunner();
      renderBrightfoldCandidate();
    },
    render: renderBrightfoldIsolation,
    progress: "Test du backend d'isolation Brightfold...",
    command: "probe_brightfold_isolation",
    args: () => ({ request: { schema: R.SCHEMAS.isolationRequest, prefer_wsl: true } }),
    accept: (answer) => R.acceptedIsolationResult(answer) || refuse("résultat natif du préflight non conforme"),
    hold: (result) => {
      state.brightfoldIsolation = result;
      setLedgerSource("brightfold_isolation_probed");
    },
    report: (result) => (R.obj(result.readiness).isolation_backend_ready === true
      ? ["Canari d'isolation Brightfold vérifié", "ok"] : ["Aucun backend d'isolation vérifié", "warn"]),
    fail: () => { state.brightfoldIsolation = null; },
    fallback: "Préflight d'isolation impossible",
    prefix: "Isolation Brightfold : ",
    after: () => {
      renderBrightfoldIsolation();
      renderBrightfoldRuntime();
      renderBrightfoldRunner();
      renderBrightfoldCandidate();
      renderArena();
      renderLedger();
    },
  }, io);
}

export function renderBrightfoldIsolation() {
  const native = platform.hasBridge();
  const busy = flags.brightfoldIsolationBusy;
  const matches = brightfoldSandboxMatchesExperiment();
  const result = brightfoldIsolationResult();
  enable("probeBrightfoldIsolationBtn", native && !busy && matches);
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldIsolationState", "brightfoldIsolationBox", badge, html);
  if (!native) set("app native requise", p("Le canari d'isolation nécessite l'application Windows/Linux.", "empty-state"));
  else if (busy) set("canari en cours", p("Test borné des namespaces et du workspace. Aucun agent, credential ou test caché n'est transmis."));
  else if (flags.brightfoldIsolationError) set("préflight refusé", strong("Isolation non vérifiée") + p(flags.brightfoldIsolationError));
  else if (!result) {
    if (matches) set("à tester", p("Teste bubblewrap sous Linux ou WSL avant toute future exécution de worker.", "empty-state"));
    else set("workspaces requis", p("Prépare d'abord les workspaces frais liés à l'expérience.", "empty-state"));
  } else if (R.obj(result.readiness).isolation_backend_ready === true) {
    const selected = R.obj(list(result.candidates).find((c) => c && R.obj(c).id === result.selected_backend));
    set("canari isolé vérifié", strong(`${selected.label || result.selected_backend} · canari réussi`)
      + p("Namespaces utilisateur, montage, réseau et processus séparés · écriture limitée au workspace · racine hôte masquée")
      + p(`${selected.version || "version non exposée"} · aucun worker lancé par ce canari · pilote technique séparé disponible · aucune conclusion scientifique`));
  } else {
    const candidates = list(result.candidates).filter((c) => c && typeof c === "object").map((c) => R.obj(c));
    set("backend indisponible", strong("Aucun backend vérifié")
      + p(candidates.length ? candidates.map((c) => `${c.label ?? c.id ?? ""}: ${R.isolationReasonLabel(c.reason_code)}`).join(" · ") : "Préflight sans résultat exploitable")
      + p("Windows natif n'est pas déclaré isolé. Le chemin prévu est bubblewrap sous Linux ou WSL, après installation administrateur hors de l'app."));
  }
  syncBrightfoldExecutionSummary();
}

// --- Chromium probe ---------------------------------------------------------------------------

export function probeBrightfoldRuntime() {
  return runStep({
    flags, busy: "brightfoldRuntimeBusy", error: "brightfoldRuntimeError",
    ready: () => platform.hasBridge() && !flags.brightfoldRuntimeBusy && brightfoldIsolationReady(),
    before: () => {
      state.brightfoldRuntime = null;
      state.brightfoldOllamaCandidate = null;
      flags.brightfoldCandidateError = "";
      clearArena();
      renderBrightfoldCandidate();
      renderArena();
    },
    render: renderBrightfoldRuntime,
    progress: "Vérification de Chromium dans le runtime isolé...",
    command: "probe_brightfold_runtime",
    args: () => ({ request: { schema: R.SCHEMAS.runtimeRequest, isolation_result: brightfoldIsolationResult() } }),
    accept: (answer) => R.acceptedRuntimeResult(answer, state.brightfoldIsolation) || refuse("résultat natif du préflight Chromium non conforme"),
    hold: (result) => { state.brightfoldRuntime = result; },
    report: (result) => (R.obj(result.readiness).runtime_ready === true
      ? ["Chromium isolé vérifié", "ok"] : ["Chromium doit être installé dans Linux/WSL", "warn"]),
    fail: () => { state.brightfoldRuntime = null; },
    fallback: "Préflight Chromium impossible",
    prefix: "Chromium Brightfold : ",
    after: () => {
      renderBrightfoldRuntime();
      renderBrightfoldCandidate();
      renderArena();
    },
  }, io);
}

export function renderBrightfoldRuntime() {
  const native = platform.hasBridge();
  const busy = flags.brightfoldRuntimeBusy;
  const isolationOk = brightfoldIsolationReady();
  const result = brightfoldRuntimeResult();
  enable("probeBrightfoldRuntimeBtn", native && !busy && isolationOk);
  const guidance = R.obj(R.obj(result).guidance);
  const command = result && typeof guidance.command === "string" ? guidance.command : "";
  const copy = field("copyBrightfoldRuntimeCommandBtn");
  if (copy) {
    copy.hidden = !command;
    copy.disabled = !command;
  }
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldRuntimeState", "brightfoldRuntimeBox", badge, html);
  if (!native) set("app native requise", p("Le test Chromium isolé nécessite l'application Windows/Linux.", "empty-state"));
  else if (busy) set("test Chromium en cours", p("Lancement d'une page minimale dans Chromium headless sous Bubblewrap, sans réseau ni code candidat."));
  else if (flags.brightfoldRuntimeError) set("préflight refusé", strong("Runtime non vérifié") + p(flags.brightfoldRuntimeError));
  else if (!result) {
    if (isolationOk) set("à vérifier", p("Vérifie maintenant que Chromium démarre réellement dans le runtime isolé.", "empty-state"));
    else set("isolation requise", p("Teste d'abord l'isolation Bubblewrap sous Linux ou WSL.", "empty-state"));
  } else if (R.obj(result.readiness).runtime_ready === true) {
    const chromium = R.obj(R.obj(result.requirements).chromium);
    set("Chromium vérifié", strong(`Chromium headless démarre dans ${result.target_environment === "wsl_default" ? "WSL" : "Linux"}`)
      + p(`${chromium.origin === "playwright_cache" ? "cache Playwright" : "installation système"} · canari ${chromium.duration_ms ?? 0} ms · réseau isolé par Bubblewrap`)
      + p("Aucun worker, secret ou dépôt utilisateur transmis · aucune installation lancée par Veltrano"));
  } else {
    set("installation guidée", strong(R.runtimeBlockerLabel(list(R.obj(result.readiness).blockers)[0]))
      + p(guidance.detail || "Installe Chromium dans Linux/WSL puis relance ce contrôle.")
      + (command ? `<pre class="brightfold-command">${escapeHtml(command)}</pre>` : "")
      + p(command ? "La commande reste inactive tant que vous ne la collez pas vous-même dans le terminal."
        : "Aucune commande automatique n'est lancée. Installez d'abord un outil Playwright pris en charge."));
  }
  syncBrightfoldExecutionSummary();
}

async function copyBrightfoldRuntimeCommand() {
  try {
    const result = brightfoldRuntimeResult();
    const guidance = R.obj(R.obj(result).guidance);
    const command = result && typeof guidance.command === "string" ? guidance.command : "";
    if (!command) return;
    await platform.copyText(command);
    setStatus("Commande d'installation Chromium copiée", "ok");
  } catch (error) {
    setStatus(`Copie de la commande impossible : ${platform.errorText(error)}`, "error");
  }
}

// --- reference pilot ---------------------------------------------------------------------------

const pilotReady = () => brightfoldIsolationReady() && brightfoldSandboxMatchesExperiment();

export function runBrightfoldReferencePilot() {
  return runStep({
    flags, busy: "brightfoldRunnerBusy", error: "brightfoldRunnerError",
    ready: () => platform.hasBridge() && !flags.brightfoldRunnerBusy && pilotReady(),
    confirm: "Lancer le pilote technique Brightfold ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.",
    before: () => {
      clearPilotAndCandidate();
      clearArena();
      renderBrightfoldCandidate();
    },
    render: renderBrightfoldRunner,
    progress: "Exécution du pilote isolé Brightfold...",
    command: "run_brightfold_reference_pilot",
    args: () => ({
      request: {
        schema: R.SCHEMAS.pilotRequest,
        isolation_result: brightfoldIsolationResult(),
        consent: { confirmed: true, scope: "reference_worker_pilot_v1", network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
      },
    }),
    accept: (answer) => R.acceptedReferencePilot(answer) || refuse("preuve native du pilote non conforme"),
    hold: (result) => {
      state.brightfoldReferencePilot = result;
      setLedgerSource("brightfold_reference_pilot_verified");
      renderLedger();
    },
    report: () => ["Pilote isolé Brightfold vérifié", "ok"],
    fail: () => { state.brightfoldReferencePilot = null; },
    fallback: "Pilote Brightfold impossible",
    prefix: "Runner Brightfold : ",
    after: () => {
      renderBrightfoldRunner();
      renderBrightfoldCandidate();
      renderArena();
    },
  }, io);
}

export function renderBrightfoldRunner() {
  const native = platform.hasBridge();
  const busy = flags.brightfoldRunnerBusy;
  const pilot = brightfoldReferencePilotResult();
  const ready = pilotReady();
  enable("runBrightfoldPilotBtn", native && !busy && ready);
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldRunnerState", "brightfoldRunnerBox", badge, html);
  if (!native) set("app native requise", p("Le runner isolé est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("pilote en cours", p("Worker de référence isolé, puis évaluateur séparé en lecture seule. Aucun CLI IA, réseau ou test caché."));
  else if (flags.brightfoldRunnerError) set("pilote refusé", strong("Exécution non prouvée") + p(flags.brightfoldRunnerError));
  else if (!pilot) {
    if (ready) set("prêt sur consentement", p("Lance un pilote technique sans IA pour vérifier réellement le runner et l'évaluateur avant de brancher un CLI candidat.", "empty-state"));
    else set("préflight requis", p("Prépare les workspaces et vérifie le backend d'isolation avant le pilote.", "empty-state"));
  } else {
    set("transport isolé vérifié", strong("Worker de référence réussi · évaluateur indépendant 6/6")
      + p(`${pilot.selected_backend} · worker ${R.obj(pilot.worker).duration_ms ?? 0} ms · vérification ${R.obj(pilot.evaluator).duration_ms ?? 0} ms · soumission montée en lecture seule`)
      + p("Aucun Codex, Claude, Hermes ou modèle local exécuté · aucun test caché · coût API 0 € · aucune conclusion scientifique"));
  }
  syncBrightfoldExecutionSummary();
}

// --- local-model candidate ------------------------------------------------------------------------

const boundLocalCandidate = () => R.brightfoldExperimentOllamaCandidate(heldExperiment());

function candidateMissing() {
  const selected = brightfoldSelectedCandidateId();
  const bound = boundLocalCandidate();
  if (!selected) return "Aucun modèle Ollama installé n'a été routé. Relance le scan puis Capability Router.";
  if (!bound) return "Coche Modèle Ollama local, puis prépare à nouveau l'expérience et les workspaces.";
  if (bound.candidate_id !== selected) return "Le modèle choisi a changé. Recompile l'expérience pour signer cette identité exacte.";
  if (!brightfoldReferencePilotResult()) return "Exécute d'abord le pilote technique de référence sur ce batch.";
  if (!hiddenSuiteReady()) return "Scelle la suite cachée puis recompile l'expérience : le reçu local doit correspondre avant tout holdout.";
  if (!brightfoldRuntimeReady()) return "Vérifie Chromium dans le runtime isolé avant d'exécuter le code candidat.";
  if (!brightfoldIsolationReady() || !brightfoldSandboxMatchesExperiment()) return "Prépare les workspaces et vérifie l'isolation avant le candidat local.";
  return "";
}

const candidateReady = () => platform.hasBridge() && !candidateMissing();
const selectedBudget = () => Number.parseInt(field("brightfoldCandidateDuration")?.value || "", 10);

export function runBrightfoldOllamaCandidate() {
  const model = R.obj(boundLocalCandidate()).candidate_id ? R.localModelRefOf(boundLocalCandidate().candidate_id) : "";
  const budget = selectedBudget();
  return runStep({
    flags, busy: "brightfoldCandidateBusy", error: "brightfoldCandidateError",
    ready: () => !flags.brightfoldCandidateBusy && candidateReady() && Boolean(heldCompile()) && R.BUDGET_SECONDS.includes(budget),
    confirm: `Lancer ${model} comme candidat Brightfold ?\n\nBudget : ${budget} secondes, 1 tentative, coût API maximal 0 €. Le modèle reçoit seulement la tâche publique. Après gel du code, Chromium exécute le contrôle visible puis 5 familles de holdout avec les seeds locales scellées, sans monter le vault ni autoriser le réseau. Les familles de checks restent publiques et aucun score scientifique ou vainqueur ne sera déclaré.`,
    before: () => { state.brightfoldOllamaCandidate = null; },
    render: renderBrightfoldCandidate,
    progress: `Brightfold interroge ${model} via Ollama local...`,
    command: "run_brightfold_ollama_candidate",
    args: () => ({
      request: {
        schema: R.SCHEMAS.candidateRequest,
        brightfold_result: heldCompile(),
        reference_pilot_result: brightfoldReferencePilotResult(),
        isolation_result: brightfoldIsolationResult(),
        consent: {
          confirmed: true, scope: "ollama_local_hidden_holdout_candidate_v3", candidate_model_allowed: true, external_network_access: false,
          loopback_ollama_allowed: true, paid_api_allowed: false, hidden_suite_allowed: true, generated_code_execution_allowed: true,
        },
        budget: { max_duration_seconds: budget, max_attempts: 1, max_api_cost_eur: 0, max_output_bytes: R.MAX_OUTPUT_BYTES },
      },
    }),
    // Checked against what is held when the answer arrives: a pilot started
    // meanwhile makes an older candidate proof unbound.
    accept: (answer) => R.acceptedOllamaCandidate(answer, {
      experiment: heldExperiment(), sandboxReceipt: brightfoldSandboxReceipt(), pilot: state.brightfoldReferencePilot, isolation: state.brightfoldIsolation,
    }) || refuse("preuve native du candidat Ollama non conforme"),
    hold: (result) => {
      state.brightfoldOllamaCandidate = result;
      setLedgerSource("brightfold_ollama_candidate_verified");
      renderLedger();
    },
    report: () => [`Gameplay visible et holdout de ${model} vérifiés sans réseau`, "ok"],
    fail: () => { state.brightfoldOllamaCandidate = null; },
    fallback: "Candidat Ollama impossible",
    prefix: "Candidat Brightfold : ",
    after: renderBrightfoldCandidate,
  }, io);
}

export function renderBrightfoldCandidate() {
  syncBrightfoldCandidateModelControl();
  const native = platform.hasBridge();
  const busy = flags.brightfoldCandidateBusy;
  const proof = brightfoldOllamaCandidateResult();
  const missing = candidateMissing();
  enable("runBrightfoldCandidateBtn", native && !busy && !missing);
  /** @param {string} badge @param {string} html */
  const set = (badge, html) => setStep("brightfoldCandidateState", "brightfoldCandidateBox", badge, html);
  if (!native) set("app native requise", p("Le candidat Ollama est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("génération puis holdout", p("Le modèle reçoit la tâche publique. Une fois son code gelé, deux évaluateurs Chromium séparés contrôlent le gameplay visible puis cinq familles de holdout sans réseau."));
  else if (flags.brightfoldCandidateError) set("candidat refusé", strong("Exécution candidate non prouvée") + p(flags.brightfoldCandidateError));
  else if (proof) {
    const candidate = R.obj(proof.candidate);
    const browser = R.obj(proof.browser_evaluator);
    set("holdout vérifié", strong(`${candidate.model_ref} · visible 39/39 · holdout 5/5`)
      + p(`${candidate.runtime === "wsl" ? "Ollama WSL" : "Ollama natif"} · génération ${R.seconds1(R.obj(proof.generation).duration_ms)} s · statique ${Math.round(Number(R.obj(proof.evaluator).duration_ms) || 0)} ms · visible ${R.seconds1(browser.duration_ms)} s · holdout ${R.seconds1(R.obj(proof.hidden_evaluator).duration_ms)} s`)
      + p(`${list(browser.screenshots).length} captures vérifiées (recette visible) · ${browser.seeds_total} seeds · desktop + Android portrait/paysage · clavier, souris, tactile`)
      + p(`${R.obj(proof.hidden_suite_ref).hidden_seeds_total} seeds absents du prompt · code gelé avant lecture du vault · aucune observation privée renvoyée · pas encore de score scientifique ni de vainqueur`));
  } else {
    set(missing ? "préflight requis" : "prêt sur consentement", p(missing || "Le modèle recevra uniquement le contrat public. Après gel du code, Chromium utilisera les seeds holdout sans monter le vault ni autoriser le réseau.", "empty-state"));
  }
  syncBrightfoldExecutionSummary();
}

// --- wiring and hooks -----------------------------------------------------------------------------

hooks.register(HOOKS.wireBrightfold, () => {
  for (const id of ["brightfoldBenchmark", "brightfoldClaimLevel", "brightfoldSeedCount", "brightfoldCandidateModel"]) {
    el(id)?.addEventListener("change", onExperimentInputChange);
  }
  el("brightfoldStacks")?.addEventListener("change", (event) => {
    if (event.target && /** @type {HTMLInputElement} */ (event.target).name === "brightfoldStack") onExperimentInputChange();
  });
  el("brightfoldCandidateDuration")?.addEventListener("change", () => {
    state.brightfoldOllamaCandidate = null;
    flags.brightfoldCandidateError = "";
    renderBrightfoldCandidate();
    renderBrightfoldPanel();
  });
  el("compileBrightfoldBtn")?.addEventListener("click", () => compileBrightfoldExperiment());
  el("copyBrightfoldJsonBtn")?.addEventListener("click", () => copyBrightfoldJson());
  el("copyBrightfoldProtocolBtn")?.addEventListener("click", () => copyBrightfoldProtocol());
  el("clearBrightfoldBtn")?.addEventListener("click", () => clearBrightfold(false));
  el("sealBrightfoldVaultBtn")?.addEventListener("click", () => sealBrightfoldVault());
  el("refreshBrightfoldVaultBtn")?.addEventListener("click", () => loadBrightfoldVault(false));
  el("clearBrightfoldVaultBtn")?.addEventListener("click", () => clearBrightfoldVault());
  el("prepareBrightfoldSandboxBtn")?.addEventListener("click", () => prepareBrightfoldSandbox());
  el("refreshBrightfoldSandboxBtn")?.addEventListener("click", () => loadBrightfoldSandbox(false));
  el("clearBrightfoldSandboxBtn")?.addEventListener("click", () => clearBrightfoldSandbox());
  el("probeBrightfoldIsolationBtn")?.addEventListener("click", () => probeBrightfoldIsolation());
  el("probeBrightfoldRuntimeBtn")?.addEventListener("click", () => probeBrightfoldRuntime());
  el("copyBrightfoldRuntimeCommandBtn")?.addEventListener("click", () => copyBrightfoldRuntimeCommand());
  el("runBrightfoldPilotBtn")?.addEventListener("click", () => runBrightfoldReferencePilot());
  el("runBrightfoldCandidateBtn")?.addEventListener("click", () => runBrightfoldOllamaCandidate());
});

/** @param {unknown} options */
const silentOf = (options) => options === true || R.obj(options).silent === true;

hooks.register(HOOKS.refreshBrightfoldVault, (/** @type {unknown} */ options) => loadBrightfoldVault(silentOf(options)));
hooks.register(HOOKS.refreshBrightfoldSandbox, (/** @type {unknown} */ options) => loadBrightfoldSandbox(silentOf(options)));
hooks.register(HOOKS.clearBrightfold, (silent = true) => clearBrightfold(silent !== false));
hooks.register(HOOKS.renderBrightfoldVault, () => renderBrightfoldVault());
hooks.register(HOOKS.renderBrightfoldExperiment, () => renderBrightfoldPanel());
hooks.register(HOOKS.renderBrightfoldSandbox, () => renderBrightfoldSandbox());
hooks.register(HOOKS.renderBrightfoldIsolation, () => renderBrightfoldIsolation());
hooks.register(HOOKS.renderBrightfoldRuntime, () => renderBrightfoldRuntime());
hooks.register(HOOKS.renderBrightfoldRunner, () => renderBrightfoldRunner());
hooks.register(HOOKS.renderBrightfoldCandidate, () => renderBrightfoldCandidate());
// What later panels (the Stack Arena, the evidence ledger) read of the chain.
hooks.register(HOOKS.brightfoldExperiment, () => heldExperiment());
hooks.register(HOOKS.brightfoldCompileResult, () => heldCompile());
hooks.register(HOOKS.brightfoldVaultReceipt, () => brightfoldVaultReceipt());
hooks.register(HOOKS.brightfoldSandboxReceipt, () => brightfoldSandboxReceipt());
hooks.register(HOOKS.brightfoldSandboxMatchesExperiment, () => brightfoldSandboxMatchesExperiment());
hooks.register(HOOKS.brightfoldIsolationResult, () => brightfoldIsolationResult());
hooks.register(HOOKS.brightfoldRuntimeResult, () => brightfoldRuntimeResult());
hooks.register(HOOKS.brightfoldReferencePilotResult, () => brightfoldReferencePilotResult());
hooks.register(HOOKS.brightfoldOllamaCandidateResult, () => brightfoldOllamaCandidateResult());
hooks.register(HOOKS.brightfoldMarkdown, () => brightfoldMarkdown());
