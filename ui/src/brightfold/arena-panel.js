// The panel "Lancer le pilote" (Dorudevir Arena): one bounded Codex
// command-line run on the public Vorure Dizo task, gated on every Brightfold
// step before it and on two fresh consents, and under it the person's
// bounded decision about the signed receipt. Both answers are checked
// against the chain the page holds at the moment they are shown.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { runStep, refuse } from "./step-runner.js";
import * as R from "./rules.js";
import {
  heldPlan, heldRouting, heldCompile, heldExperiment, brightfoldSandboxReceipt, brightfoldIsolationResult,
  brightfoldReferencePilotResult,
} from "./panel.js";
import { obj } from "../core/values.js";

/** @type {import("../types/brightfold").DorudevirArenaState} */
const initial = { dorudevirArena: null, dorudevirHumanReview: null };
// The Brightfold chain it reads is the Brightfold panel's.
const state = /** @type {typeof pageState & typeof initial & import("../types/brightfold").BrightfoldState} */ (
  Object.assign(pageState, initial));

export const arenaFlags = {
  dorudevirArenaBusy: false, dorudevirArenaError: "",
  dorudevirReviewBusy: false, dorudevirReviewError: "",
};

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// The consents, selects and buttons of the two panels.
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
/** @param {string} id */
const checked = (id) => Boolean(field(id)?.checked);
/** @param {string[]} ids */
const uncheck = (...ids) => { for (const id of ids) { const box = field(id); if (box) box.checked = false; } };
const renderLedger = () => hooks.call(HOOKS.renderEvidenceLedger);
/** @param {string} value */
const setLedgerSource = (value) => hooks.call(HOOKS.setEvidenceLedgerSource, value);

function chain() {
  return { plan: heldPlan(), routing: heldRouting(), experiment: heldExperiment(), pilot: brightfoldReferencePilotResult() };
}

export const dorudevirArenaResult = () => R.acceptedArenaRun(state.dorudevirArena, chain());
export const dorudevirHumanReviewResult = () => R.acceptedHumanReview(state.dorudevirHumanReview, dorudevirArenaResult());

export function routedCodexChoices() {
  const bound = R.boundCodexId(heldExperiment());
  return bound ? R.routedCodexCandidates(heldRouting()).filter((c) => c.id === bound) : [];
}

export function selectedCodexId() {
  const value = field("dorudevirArenaCandidate")?.value || "";
  return routedCodexChoices().some((c) => c.id === value) ? value : "";
}

function syncCandidateControl() {
  const select = field("dorudevirArenaCandidate");
  if (!select) return;
  const choices = routedCodexChoices();
  const current = select.value;
  select.innerHTML = choices.length
    ? choices.map((c) => `<option value="${escapeHtml(c.id)}">${escapeHtml(c.label || c.id)}</option>`).join("")
    : `<option value="">${escapeHtml("Aucun Codex CLI lié à Codex Solo")}</option>`;
  select.value = choices.some((c) => c.id === current) ? current : String(choices[0]?.id || "");
  select.disabled = arenaFlags.dorudevirArenaBusy || choices.length === 0;
  const budget = field("dorudevirArenaDuration");
  if (budget) budget.disabled = arenaFlags.dorudevirArenaBusy;
}

export function dorudevirArenaMissingSteps() {
  return R.dorudevirArenaMissingSteps({
    plan: heldPlan(),
    routing: heldRouting(),
    experiment: heldExperiment(),
    selectedCodexId: selectedCodexId(),
    sandboxReceipt: brightfoldSandboxReceipt(),
    isolation: state.brightfoldIsolation,
    runtime: state.brightfoldRuntime,
    pilot: state.brightfoldReferencePilot,
    quotaConsent: checked("dorudevirArenaQuotaConsent"),
    executionConsent: checked("dorudevirArenaExecutionConsent"),
  });
}

const budgetSeconds = () => {
  const value = Number.parseInt(field("dorudevirArenaDuration")?.value || "", 10);
  return Number.isFinite(value) ? value : R.DEFAULT_BUDGET_SECONDS;
};

export function runDorudevirArenaCodexPilot() {
  return runStep({
    flags: arenaFlags, busy: "dorudevirArenaBusy", error: "dorudevirArenaError",
    ready: () => platform.hasBridge() && !arenaFlags.dorudevirArenaBusy && dorudevirArenaMissingSteps().length === 0,
    confirm: "Lancer le pilote Codex CLI ?\n\nCe run peut consommer le quota ou le coût associé à votre connexion Codex. Veltrano ne peut ni le mesurer ni le rembourser. Un seul Vorure Dizo jetable sera modifié et exécuté.",
    before: () => {
      state.dorudevirArena = null;
      clearDorudevirHumanReview(true);
    },
    render: renderDorudevirArenaPanel,
    progress: "Pilote Dorudevir Arena : Codex construit Vorure Dizo...",
    command: "run_dorudevir_arena_codex_pilot",
    args: () => {
      const candidate = selectedCodexId();
      return {
        request: {
          schema: R.SCHEMAS.arenaRequest,
          dorudevir: heldPlan(),
          capability_routing: heldRouting(),
          brightfold_result: heldCompile(),
          reference_pilot_result: brightfoldReferencePilotResult(),
          isolation_result: brightfoldIsolationResult(),
          candidate_id: candidate,
          consent: {
            confirmed: true, scope: R.DORUDEVIR_ARENA_CONSENT_SCOPE, candidate_id: candidate,
            vendor_cli_network_allowed: true, vendor_cli_quota_or_cost_unknown_accepted: true,
            disposable_workspace_write_allowed: true, generated_code_execution_allowed: true,
            original_repository_write_allowed: false, board_write_allowed: false, merge_allowed: false,
            publish_allowed: false, hidden_suite_allowed: false,
          },
          budget: { max_duration_seconds: budgetSeconds(), max_attempts: 1, max_output_bytes: R.MAX_OUTPUT_BYTES },
        },
      };
    },
    accept: (answer) => R.acceptedArenaRun(answer, chain()) || refuse("preuve native Dorudevir Arena non conforme"),
    hold: (result) => {
      state.dorudevirArena = result;
      setLedgerSource("dorudevir_arena_codex_pilot_verified");
    },
    report: () => ["Pilote Codex vérifié dans Dorudevir Arena", "ok"],
    fail: () => { state.dorudevirArena = null; },
    fallback: "Pilote Codex impossible",
    prefix: "Dorudevir Arena : ",
    after: () => {
      // Each run needs a fresh consent.
      uncheck("dorudevirArenaQuotaConsent", "dorudevirArenaExecutionConsent");
      renderDorudevirArenaPanel();
      renderLedger();
    },
  }, io);
}

/** @param {string} title @param {string} value @param {string} note */
function tile(title, value, note) {
  return `<div class="brightfold-score"><span>${escapeHtml(title)}</span><strong>${escapeHtml(value)}</strong><span>${escapeHtml(note)}</span></div>`;
}

export function renderDorudevirArenaPanel() {
  syncCandidateControl();
  renderDorudevirHumanReviewPanel();
  const native = platform.hasBridge();
  const busy = arenaFlags.dorudevirArenaBusy;
  const run = dorudevirArenaResult();
  const missing = dorudevirArenaMissingSteps();
  enable("runDorudevirArenaBtn", native && !busy && missing.length === 0);
  enable("copyDorudevirArenaBtn", Boolean(run));
  enable("clearDorudevirArenaBtn", !busy && (Boolean(state.dorudevirArena) || Boolean(arenaFlags.dorudevirArenaError)));
  const badge = el("dorudevirArenaState");
  const box = el("dorudevirArenaBox");
  /** @param {string} text @param {string} html */
  const set = (text, html) => {
    if (badge) badge.textContent = text;
    if (box) box.innerHTML = html;
  };
  if (!native) set("app native requise", p("Le pilote Codex isolé est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("Codex dans le workspace jetable", strong("Vorure Dizo est en construction") + p("Un seul essai, budget borné, workspace jetable. L'évaluation statique puis Chromium démarreront uniquement si Codex termine."));
  else if (arenaFlags.dorudevirArenaError) set("pilote refusé", strong("Aucune preuve enregistrée") + p(arenaFlags.dorudevirArenaError));
  else if (run) {
    set("pilote Codex vérifié", strong(`${run.candidate.label || "Codex CLI"} · Vorure Dizo exécuté`)
      + p(`${run.candidate.environment || "environnement isolé"} · ${R.arenaDurationSeconds(run.execution.duration_ms)} s · workspace supprimé après vérification`)
      + `<div class="brightfold-scores">${[
        tile("Worker", "Codex exécuté", "1 essai borné"),
        tile("Structure", `${run.evaluator.visible_checks_passed}/${run.evaluator.visible_checks_total}`, "contrôles statiques"),
        tile("Gameplay", `${run.browser_evaluator.checks_passed}/${run.browser_evaluator.checks_total}`, "3 formats Chromium"),
        tile("Coût / quota", "Inconnu", "connexion CLI utilisateur"),
      ].join("")}</div>`
      + p("Exploratoire : aucun test caché, pair concurrent ou gagnant. Revue humaine obligatoire avant toute livraison.", "brightfold-warning"));
  } else if (missing.length) {
    set(`${missing.length} prérequis`, strong("Préparer le pilote Codex") + p(missing.join(" · ")));
  } else {
    set("prêt sur consentement", strong("Run strict prêt") + p("Codex recevra uniquement le contrat public Vorure Dizo. Veltrano ne transmettra ni ne montera le dépôt d'origine, le board ou les tests cachés. Merge et publication resteront interdits."));
  }
}

export function clearDorudevirArena(silent = false) {
  state.dorudevirArena = null;
  arenaFlags.dorudevirArenaError = "";
  clearDorudevirHumanReview(true);
  uncheck("dorudevirArenaQuotaConsent", "dorudevirArenaExecutionConsent");
  if (!silent) {
    const budget = field("dorudevirArenaDuration");
    if (budget) budget.value = String(R.DEFAULT_BUDGET_SECONDS);
    setStatus("Dorudevir Arena effacée", "ok");
  }
  renderDorudevirArenaPanel();
  renderLedger();
}

async function copyDorudevirArenaReceipt() {
  try {
    const run = dorudevirArenaResult();
    if (!run) return;
    await platform.copyText(`${R.dorudevirArenaReceiptMarkdown(run)}\n`);
    setStatus("Reçu Dorudevir Arena copié", "ok");
  } catch (error) {
    setStatus(`Copie Dorudevir Arena impossible : ${platform.errorText(error)}`, "error");
  }
}

// --- human review -------------------------------------------------------------------------------

const currentDecision = () => field("dorudevirReviewDecision")?.value || "";
const acknowledged = () => checked("dorudevirReviewReceiptAck") && checked("dorudevirReviewLimitsAck");

function syncReasonControl() {
  const select = field("dorudevirReviewReason");
  if (!select) return;
  const contract = R.dorudevirReviewDecisionContract(currentDecision());
  select.innerHTML = contract
    ? `<option value="${escapeHtml(contract.reason)}">${escapeHtml(contract.reasonLabel)}</option>`
    : `<option value="">${escapeHtml("Décision invalide")}</option>`;
  select.disabled = true;
}

export function recordDorudevirHumanReview() {
  return runStep({
    flags: arenaFlags, busy: "dorudevirReviewBusy", error: "dorudevirReviewError",
    ready: () => platform.hasBridge() && !arenaFlags.dorudevirReviewBusy && Boolean(dorudevirArenaResult())
      && Boolean(R.dorudevirReviewDecisionContract(currentDecision())) && acknowledged(),
    before: () => { state.dorudevirHumanReview = null; },
    render: renderDorudevirHumanReviewPanel,
    command: "record_dorudevir_human_review",
    args: () => {
      const contract = R.dorudevirReviewDecisionContract(currentDecision());
      return {
        request: {
          schema: R.SCHEMAS.reviewRequest,
          arena_result: dorudevirArenaResult(),
          decision: contract.decision,
          reason_code: contract.reason,
          acknowledgements: {
            receipt_metrics_reviewed: true, limitations_reviewed: true,
            no_visual_artifact_claimed: true, no_delivery_or_winner_authorized: true,
          },
        },
      };
    },
    accept: (answer) => R.acceptedHumanReview(answer, dorudevirArenaResult()) || refuse("décision native de revue non conforme"),
    hold: (result) => {
      state.dorudevirHumanReview = result;
      setLedgerSource("dorudevir_human_review_recorded");
    },
    report: (result) => [`Revue humaine : ${R.reviewStatusLabel(obj(result.review).status)}`, "ok"],
    fail: () => { state.dorudevirHumanReview = null; },
    fallback: "Revue humaine impossible",
    prefix: "Revue humaine : ",
    after: () => {
      renderDorudevirHumanReviewPanel();
      renderLedger();
    },
  }, io);
}

export function clearDorudevirHumanReview(silent = false) {
  state.dorudevirHumanReview = null;
  arenaFlags.dorudevirReviewError = "";
  const decision = field("dorudevirReviewDecision");
  if (decision) decision.value = "accept_for_future_comparison";
  uncheck("dorudevirReviewReceiptAck", "dorudevirReviewLimitsAck");
  renderDorudevirHumanReviewPanel();
  if (!silent) setStatus("Revue humaine effacée", "ok");
}

export function renderDorudevirHumanReviewPanel() {
  syncReasonControl();
  const native = platform.hasBridge();
  const busy = arenaFlags.dorudevirReviewBusy;
  const run = dorudevirArenaResult();
  const decision = dorudevirHumanReviewResult();
  const section = /** @type {HTMLDetailsElement | null} */ (el("dorudevirReviewPanel"));
  if (section) section.hidden = !run && !decision;
  const lock = busy || Boolean(decision);
  for (const id of ["dorudevirReviewDecision", "dorudevirReviewReceiptAck", "dorudevirReviewLimitsAck"]) {
    const control = field(id);
    if (control) control.disabled = lock;
  }
  enable("recordDorudevirReviewBtn", native && !busy && Boolean(run) && !decision
    && Boolean(R.dorudevirReviewDecisionContract(currentDecision())) && acknowledged());
  enable("copyDorudevirReviewBtn", Boolean(decision));
  enable("clearDorudevirReviewBtn", !busy && Boolean(decision));
  const badge = el("dorudevirReviewState");
  const box = el("dorudevirReviewBox");
  /** @param {string} text @param {string} html */
  const set = (text, html) => {
    if (badge) badge.textContent = text;
    if (box) box.innerHTML = html;
  };
  if (!native) set("app native requise", p("La décision signée est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  else if (busy) set("signature locale", p("Validation du reçu et création de la décision bornée. Aucun worker n'est relancé."));
  else if (arenaFlags.dorudevirReviewError) set("revue refusée", strong("Aucune décision enregistrée") + p(arenaFlags.dorudevirReviewError));
  else if (decision) {
    if (section) section.open = true;
    const label = R.reviewStatusLabel(obj(decision.review).status);
    set(label.toLocaleLowerCase("fr"), strong(label)
      + p("Portée : reçu public signé uniquement · aucune capture ou code conservé")
      + `<ul class="brightfold-flags">${[obj(decision.consequences).comparison_eligible === true ? "Comparaison autorisée" : "Comparaison bloquée", "Livraison interdite", "Gagnant non déclaré"]
        .map((text) => `<li>${escapeHtml(text)}</li>`).join("")}</ul>`);
  } else {
    set(acknowledged() ? "prête à signer" : "2 accusés requis", strong("Décision sans effet automatique")
      + p("Elle qualifie seulement ce reçu pour une comparaison future, un nouveau run manuel ou un rejet."));
  }
}

async function copyDorudevirReview() {
  try {
    const decision = dorudevirHumanReviewResult();
    if (!decision) return;
    await platform.copyText(`${JSON.stringify(decision, null, 2)}\n`);
    setStatus("Décision humaine copiée", "ok");
  } catch (error) {
    setStatus(`Copie de la décision impossible : ${platform.errorText(error)}`, "error");
  }
}

hooks.register(HOOKS.wireDorudevirArena, () => {
  el("dorudevirArenaCandidate")?.addEventListener("change", () => clearDorudevirArena(true));
  el("dorudevirArenaDuration")?.addEventListener("change", () => clearDorudevirArena(true));
  el("dorudevirArenaQuotaConsent")?.addEventListener("change", () => renderDorudevirArenaPanel());
  el("dorudevirArenaExecutionConsent")?.addEventListener("change", () => renderDorudevirArenaPanel());
  el("runDorudevirArenaBtn")?.addEventListener("click", () => runDorudevirArenaCodexPilot());
  el("copyDorudevirArenaBtn")?.addEventListener("click", () => copyDorudevirArenaReceipt());
  el("clearDorudevirArenaBtn")?.addEventListener("click", () => clearDorudevirArena(false));
  el("dorudevirReviewDecision")?.addEventListener("change", () => {
    state.dorudevirHumanReview = null;
    arenaFlags.dorudevirReviewError = "";
    renderDorudevirHumanReviewPanel();
  });
  el("dorudevirReviewReceiptAck")?.addEventListener("change", () => renderDorudevirHumanReviewPanel());
  el("dorudevirReviewLimitsAck")?.addEventListener("change", () => renderDorudevirHumanReviewPanel());
  el("recordDorudevirReviewBtn")?.addEventListener("click", () => recordDorudevirHumanReview());
  el("copyDorudevirReviewBtn")?.addEventListener("click", () => copyDorudevirReview());
  el("clearDorudevirReviewBtn")?.addEventListener("click", () => clearDorudevirHumanReview(false));
});

hooks.register(HOOKS.clearDorudevirArena, (silent = true) => clearDorudevirArena(silent !== false));
hooks.register(HOOKS.renderDorudevirArena, () => renderDorudevirArenaPanel());
hooks.register(HOOKS.dorudevirArenaResult, () => dorudevirArenaResult());
hooks.register(HOOKS.dorudevirHumanReviewResult, () => dorudevirHumanReviewResult());
