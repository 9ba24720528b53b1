// The panels "Lire un board", "Composer le plan" and "Affecter les rôles":
// a Planka board read natively without writing to it, one of its ready cards
// compiled into a bounded Dorudevir plan, and the roles proposed for that
// plan by a dry-run detection of the local tools and models. Each later step
// is forgotten when an earlier one changes; nothing here is stored, and the
// board's API key leaves the form after every observation.
import { state as pageState } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { revealWorkspaceFeature } from "../shell/workspace.js";
import { installedModelLabel } from "../models/refs.js";
import {
  COMPILE_REQUEST_SCHEMA, ROUTER_REQUEST_SCHEMA, WORKFLOW_INCOMPLETE, ROUTER_NOT_DRY_RUN, BOARD_READY_SHOWN,
  boardWarningLabel, priorityLabel, blockerLabel, roleLabel, stageActionLabel, stageStatusLabel, missionLabel,
  routingStatusLabel, environmentLabel, digestLabel, boardObserverRequest, acceptableBoardResult, acceptableCompileResult,
  acceptableRouterResult, routerInstalledModels, boardCards, readyCards, boardStateLabel, contractLabel, dorudevirMarkdown,
  capabilityRouterMarkdown, routerCounts, PRIORITIES, MISSIONS,
} from "./workflow-rules.js";
import { obj, list, text as str } from "../core/values.js";

/** @type {import("../types/agents").AgentWorkflowState} */
const initial = {
  boardObserver: null, boardObserverBusy: false, boardObserverError: "",
  dorudevirSelectedCard: null,
  dorudevirComposer: null, dorudevirComposerBusy: false, dorudevirComposerError: "",
  capabilityRouter: null, capabilityRouterBusy: false, capabilityRouterError: "",
};
const state = Object.assign(pageState, initial);

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// The form fields and buttons of the three panels.
/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @param {string} id */
const value = (id) => str(field(id)?.value);
/** @param {string} id @param {string} v */
const setValue = (id, v) => { const e = field(id); if (e) e.value = v; };
/** @param {string} id @param {boolean} enabled */
const setEnabled = (id, enabled) => { const b = field(id); if (b) b.disabled = !enabled; };
/** @param {string} t */
const p = (t, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${escapeHtml(t)}</p>`;
/** @param {string} title */
const bold = (title, rest = "") => `<p><strong>${escapeHtml(title)}</strong>${rest ? ` ${escapeHtml(rest)}` : ""}</p>`;

/** @param {string} badgeId @param {string} boxId @param {string} badge @param {string} html */
function setPanel(badgeId, boxId, badge, html) {
  const b = el(badgeId);
  const box = el(boxId);
  if (b) b.textContent = badge;
  if (box) box.innerHTML = html;
}

/** @param {import("../types/hooks").HookName} name @param {unknown[]} args */
function callQuietly(name, ...args) {
  try {
    const result = /** @type {{ catch?: unknown }} */ (hooks.call(name, ...args));
    if (result && typeof result.catch === "function") result.catch(rethrowUnknownHook);
  } catch (error) {
    rethrowUnknownHook(error);
    // A panel built elsewhere failing to redraw leaves this one as it is.
  }
}

const renderLedger = () => callQuietly(HOOKS.renderEvidenceLedger);
const clearBrightfoldSilently = () => callQuietly(HOOKS.clearBrightfold, true);

/** @param {string} text @param {string} ok @param {string} failurePrefix */
async function copy(text, ok, failurePrefix) {
  try {
    await platform.copyText(text);
    setStatus(ok, "ok");
  } catch (error) {
    setStatus(`${failurePrefix}${platform.errorText(error)}`, "error");
  }
}

// ------------------------------------------------------------------ board

const boardFields = () => [value("boardObserverUrl"), value("boardObserverBoardId"), value("boardObserverApiKey")];
const boardFieldsFilled = () => boardFields().every((v) => v.trim() !== "");

export async function observePlankaBoard() {
  if (!platform.hasBridge() || state.boardObserverBusy) return false;
  if (!boardFieldsFilled()) {
    setStatus("Instance, board et clé API Planka requis", "warn");
    return false;
  }
  const [url, boardId, apiKey] = boardFields();
  state.boardObserverBusy = true;
  state.boardObserverError = "";
  state.boardObserver = null;
  clearDorudevirComposer(true);
  renderBoardObserverPanel();
  setStatus("Lecture du board Planka en cours...");
  try {
    const answer = await platform.invoke("observe_planka_board", { request: boardObserverRequest({ url, boardId, apiKey }) });
    if (!acceptableBoardResult(answer)) throw WORKFLOW_INCOMPLETE;
    state.boardObserver = answer;
    const count = Number(obj(answer.snapshot.counts).cards) || 0;
    setStatus(`Board observé : ${count} carte(s), aucune écriture`, "ok");
    return true;
  } catch (error) {
    state.boardObserver = null;
    state.boardObserverError = platform.errorText(error) || "Lecture impossible";
    setStatus(`Board Observer : ${state.boardObserverError}`, "error");
    return false;
  } finally {
    state.boardObserverBusy = false;
    setValue("boardObserverApiKey", "");
    renderBoardObserverPanel();
    renderLedger();
  }
}

export async function copyBoardSnapshot() {
  if (!state.boardObserver) return;
  await copy(`${JSON.stringify(state.boardObserver, null, 2)}\n`, "Snapshot du board copié, sans clé API ni description brute", "Copie du snapshot impossible : ");
}

export function clearBoardObserver() {
  state.boardObserver = null;
  state.boardObserverError = "";
  for (const id of ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"]) setValue(id, "");
  clearDorudevirComposer(true);
  renderBoardObserverPanel();
  renderLedger();
  setStatus("Board Observer effacé", "ok");
}

export function renderBoardObserverPanel() {
  const native = platform.hasBridge();
  const busy = state.boardObserverBusy;
  const result = state.boardObserver;
  const typed = boardFields().some((v) => v !== "");
  setEnabled("observeBoardBtn", native && !busy && boardFieldsFilled());
  setEnabled("copyBoardSnapshotBtn", Boolean(result));
  setEnabled("clearBoardObserverBtn", !busy && (Boolean(result) || Boolean(state.boardObserverError) || typed));
  /** @param {string} badge @param {string} html */
  const show = (badge, html) => setPanel("boardObserverState", "boardObserverBox", badge, html);
  if (!native) return show("app native requise", p("Le Board Observer est disponible uniquement dans l'application Windows/Linux, jamais dans la page web.", "empty-state"));
  if (busy) return show("lecture en cours", p("Lecture locale du board et vérification des contrats. Aucune écriture distante n'est autorisée."));
  if (state.boardObserverError) return show("lecture refusée", bold("Board non observé", state.boardObserverError));
  const snapshot = obj(obj(result).snapshot);
  if (!result) {
    return show("non configuré", p("Renseigne une instance HTTPS, un board et une clé API Planka. Le snapshot local indiquera les cartes prêtes, bloquées ou incomplètes sans retourner leur description brute.", "empty-state"));
  }
  const ready = readyCards(result);
  const counts = obj(snapshot.counts);
  /** @param {string} label @param {unknown} n */
  const figure = (label, n) => `<div class="metric"><span>${escapeHtml(label)}</span><strong>${escapeHtml(str(Number(n) || 0))}</strong></div>`;
  const rows = ready.slice(0, BOARD_READY_SHOWN).map((card) => {
    const c = obj(card);
    return `<li><div><strong>${escapeHtml(str(c.name) || "Carte sans titre")}</strong> <small>${escapeHtml(str(c.source_key))}</small></div>`
      + `<small>${escapeHtml(contractLabel(c.contract, "contrat", "manque : "))}</small>`
      + `<button class="ghost-btn" type="button" data-compose-board-card="${escapeHtml(str(c.source_key))}">Préparer</button></li>`;
  }).join("");
  const warnings = list(snapshot.warnings).map(boardWarningLabel);
  show(boardStateLabel(ready.length),
    bold(str(obj(snapshot.board).name) || "Board Planka")
    + p(`${str(obj(snapshot.source).instance_url) || "instance locale"} · SHA-256 ${digestLabel(obj(snapshot.evidence).source_response_sha256, "non disponible")}`, "workflow-digest")
    + `<div class="metric-grid">${figure("Colonnes", counts.lanes)}${figure("Cartes", counts.cards)}${figure("Prêtes agent", obj(snapshot.states).ready_for_agent)}${figure("Incomplètes", counts.incomplete_contracts)}</div>`
    + (rows ? `<ul class="board-cards">${rows}</ul>` : p("Aucune carte n'est actuellement dans une colonne Ready for Agent reconnue.", "empty-state"))
    + (warnings.length ? p(`À vérifier : ${warnings.join(" · ")}`, "workflow-warning") : ""));
}

// --------------------------------------------------------------- composer

/** @param {unknown} sourceKey */
export function selectDorudevirCard(sourceKey) {
  const card = boardCards(state.boardObserver).find((c) => str(obj(c).source_key) === str(sourceKey));
  if (!card) {
    setStatus("Carte du board introuvable", "warn");
    return false;
  }
  state.dorudevirSelectedCard = JSON.parse(JSON.stringify(card));
  state.dorudevirComposer = null;
  state.dorudevirComposerError = "";
  clearCapabilityRouter(true);
  setValue("dorudevirLocalContext", "");
  renderDorudevirComposerPanel();
  revealWorkspaceFeature("dorudevir");
  setStatus(`Carte préparée : ${str(obj(card).name) || str(obj(card).source_key)}`, "ok");
  return true;
}

export async function compileSelectedDorudevir() {
  if (!platform.hasBridge() || state.dorudevirComposerBusy || !state.dorudevirSelectedCard) return false;
  const context = value("dorudevirLocalContext");
  const priority = Object.prototype.hasOwnProperty.call(PRIORITIES, value("dorudevirPriority")) ? value("dorudevirPriority") : "balanced";
  state.dorudevirComposerBusy = true;
  state.dorudevirComposerError = "";
  state.dorudevirComposer = null;
  clearCapabilityRouter(true);
  renderDorudevirComposerPanel();
  setStatus("Compilation du plan Dorudevir...");
  try {
    const answer = await platform.invoke("compile_work_card", {
      request: { schema: COMPILE_REQUEST_SCHEMA, card: state.dorudevirSelectedCard, local_context: context, priority },
    });
    if (!acceptableCompileResult(answer)) throw WORKFLOW_INCOMPLETE;
    state.dorudevirComposer = answer;
    if (obj(answer.plan.readiness).ready === true) setStatus("Plan Dorudevir prêt pour validation humaine", "ok");
    else setStatus("Plan compilé mais bloqué", "warn");
    return true;
  } catch (error) {
    state.dorudevirComposer = null;
    state.dorudevirComposerError = platform.errorText(error) || "Compilation impossible";
    setStatus(`Dorudevir Composer : ${state.dorudevirComposerError}`, "error");
    return false;
  } finally {
    state.dorudevirComposerBusy = false;
    setValue("dorudevirLocalContext", "");
    renderDorudevirComposerPanel();
    renderCapabilityRouterPanel();
    renderLedger();
  }
}

// A changed priority or context makes the compiled plan out of date.
function composerInputChanged() {
  state.dorudevirComposer = null;
  state.dorudevirComposerError = "";
  clearCapabilityRouter(true);
  renderDorudevirComposerPanel();
}

export function clearDorudevirComposer(silent = false) {
  state.dorudevirSelectedCard = null;
  state.dorudevirComposer = null;
  state.dorudevirComposerError = "";
  clearCapabilityRouter(true);
  setValue("dorudevirLocalContext", "");
  setValue("dorudevirPriority", "balanced");
  renderDorudevirComposerPanel();
  renderLedger();
  if (!silent) setStatus("Dorudevir Composer effacé", "ok");
}

export function renderDorudevirComposerPanel() {
  const native = platform.hasBridge();
  const busy = state.dorudevirComposerBusy;
  const card = state.dorudevirSelectedCard;
  const result = state.dorudevirComposer;
  setEnabled("compileDorudevirBtn", native && !busy && Boolean(card));
  setEnabled("copyDorudevirJsonBtn", Boolean(result));
  setEnabled("copyDorudevirMarkdownBtn", Boolean(result));
  setEnabled("clearDorudevirBtn", !busy && (Boolean(card) || Boolean(result) || Boolean(state.dorudevirComposerError)));
  const cardArea = el("dorudevirSelectedCard");
  /** @param {string} badge @param {string} html */
  const show = (badge, html) => setPanel("dorudevirComposerState", "dorudevirComposerBox", badge, html);
  if (!card) {
    if (cardArea) cardArea.innerHTML = p("Choisis “Préparer” sur une carte Ready for Agent du Board Observer.", "empty-state");
    return show("aucune carte", p("Le plan restera bloqué si les critères d'acceptation ou les limites d'autorisation manquent dans la carte.", "empty-state"));
  }
  if (cardArea) {
    cardArea.innerHTML = bold(str(card.name) || "Carte sans titre")
      + p(`${str(card.source_key)} · ${contractLabel(card.contract, "à vérifier", "incomplet : ")}`);
  }
  if (!native) return show("app native requise", p("La compilation signée est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  if (busy) return show("compilation", p("Compilation du plan local. Aucun agent, worktree, appel cloud ou changement de board n'est lancé."));
  if (state.dorudevirComposerError) return show("plan refusé", bold("Dorudevir non compilée", state.dorudevirComposerError));
  if (!result) return show("prêt à compiler", p("Choisis une priorité puis compile. Le contexte optionnel sera remplacé par son empreinte SHA-256 dans le plan.", "empty-state"));
  const plan = obj(result.plan);
  const readiness = obj(plan.readiness);
  const blockers = list(readiness.blockers).map(blockerLabel);
  const stages = list(plan.stages).map((stage, index) => {
    const s = obj(stage);
    const status = s.enabled === true ? (stageStatusLabel(s.status) || "actif") : "après validation";
    return `<li><span>${escapeHtml(`${index + 1}. ${roleLabel(s.role) || "rôle"}`)}</span> <span>${escapeHtml(stageActionLabel(s.action) || "action non définie")}</span> <small>${escapeHtml(status)}</small></li>`;
  }).join("");
  show(readiness.ready === true ? "prêt pour validation" : "bloqué",
    bold(str(plan.dorudevir_id) || "Dorudevir draft")
    + p(`${priorityLabel(obj(plan.routing).priority)} · plan uniquement · gate humaine obligatoire`)
    + p(`SHA-256 ${digestLabel(obj(plan.integrity).digest, "non disponible")}`, "workflow-digest")
    + (blockers.length
      ? p(`Bloqué : ${blockers.join(" · ")}`, "workflow-warning")
      : p("Aucun blocage contractuel. Aucune exécution lancée ; une validation humaine reste obligatoire."))
    + `<ol class="workflow-stages">${stages}</ol>`);
}

// ----------------------------------------------------------------- router

export async function routeDorudevirCapabilities() {
  const plan = obj(state.dorudevirComposer).plan;
  if (!platform.hasBridge() || state.capabilityRouterBusy || !plan) return false;
  const objective = Object.prototype.hasOwnProperty.call(MISSIONS, value("capabilityRouterObjective")) ? value("capabilityRouterObjective") : "general";
  state.capabilityRouterBusy = true;
  state.capabilityRouterError = "";
  state.capabilityRouter = null;
  clearBrightfoldSilently();
  renderCapabilityRouterPanel();
  setStatus("Détection locale des capacités...");
  try {
    const answer = await platform.invoke("route_dorudevir_capabilities", {
      request: {
        schema: ROUTER_REQUEST_SCHEMA, dorudevir: plan, objective_kind: objective,
        installed_models: routerInstalledModels(state.scan, installedModelLabel), include_wsl: true, timeout_seconds: 4,
      },
    });
    if (!acceptableRouterResult(answer)) throw ROUTER_NOT_DRY_RUN;
    state.capabilityRouter = answer;
    const status = obj(answer.routing).status;
    setStatus(`Capability Router : ${routingStatusLabel(status) || "inconnu"}`, status === "proposal_complete" ? "ok" : "warn");
    return true;
  } catch (error) {
    state.capabilityRouter = null;
    state.capabilityRouterError = platform.errorText(error) || "Détection impossible";
    setStatus(`Capability Router : ${state.capabilityRouterError}`, "error");
    return false;
  } finally {
    state.capabilityRouterBusy = false;
    renderCapabilityRouterPanel();
    callQuietly(HOOKS.renderBrightfoldExperiment);
    renderLedger();
  }
}

function missionChanged() {
  state.capabilityRouter = null;
  state.capabilityRouterError = "";
  clearBrightfoldSilently();
  renderCapabilityRouterPanel();
  renderLedger();
}

export function clearCapabilityRouter(silent = false) {
  state.capabilityRouter = null;
  state.capabilityRouterError = "";
  clearBrightfoldSilently();
  setValue("capabilityRouterObjective", "general");
  renderCapabilityRouterPanel();
  renderLedger();
  if (!silent) setStatus("Capability Router effacé", "ok");
}

export function renderCapabilityRouterPanel() {
  platform.nextFrame(() => callQuietly(HOOKS.renderDorudevirArena));
  const native = platform.hasBridge();
  const busy = state.capabilityRouterBusy;
  const hasPlan = Boolean(obj(state.dorudevirComposer).plan);
  const result = state.capabilityRouter;
  setEnabled("routeCapabilitiesBtn", native && !busy && hasPlan);
  setEnabled("copyCapabilityRouterJsonBtn", Boolean(result));
  setEnabled("copyCapabilityRouterMarkdownBtn", Boolean(result));
  setEnabled("clearCapabilityRouterBtn", !busy && (Boolean(result) || Boolean(state.capabilityRouterError)));
  /** @param {string} badge @param {string} html */
  const show = (badge, html) => setPanel("capabilityRouterState", "capabilityRouterBox", badge, html);
  if (!hasPlan) return show("plan requis", p("Compile d'abord une Dorudevir. Le routeur vérifiera ensuite les exécutants disponibles sans leur transmettre la mission.", "empty-state"));
  if (!native) return show("app native requise", p("La détection des CLI et modèles locaux est disponible uniquement dans l'application Windows/Linux.", "empty-state"));
  if (busy) return show("détection locale", p("Sondes de version bornées en cours. Aucun compte, jeton, projet ou quota n'est inspecté."));
  if (state.capabilityRouterError) return show("simulation refusée", bold("Capability Router indisponible", state.capabilityRouterError));
  if (!result) return show("prêt à détecter", p("Le résultat proposera Planificateur, Exécutant et Vérificateur indépendant. Aucun agent ne sera lancé.", "empty-state"));
  const routing = obj(result.routing);
  const { available, total } = routerCounts(result);
  const unresolved = list(routing.unresolved_roles).map(roleLabel);
  const assignments = list(routing.assignments).map((a) => {
    const x = obj(a);
    return `<li><strong>${escapeHtml(roleLabel(x.role) || "rôle")}</strong> <span>${escapeHtml(str(x.candidate_label) || str(x.candidate_id) || "non résolu")}</span> <small>${escapeHtml(`score ${str(x.score) || "-"} · proposition`)}</small></li>`;
  }).join("");
  const candidates = list(result.candidates).map((c) => {
    const x = obj(c);
    const where = `${environmentLabel(x.environment)}${str(x.version) ? ` · ${str(x.version)}` : ""}`;
    const found = x.available === true ? "détecté" : (obj(x.evidence).status === "timeout" ? "délai dépassé" : "absent");
    return `<li><strong>${escapeHtml(str(x.label) || str(x.id) || "Capacité")}</strong> <span>${escapeHtml(where)}</span> <small>${escapeHtml(found)}</small></li>`;
  }).join("");
  show(routingStatusLabel(routing.status) || "inconnu",
    bold(`${missionLabel(result.objective_kind)} · simulation uniquement`)
    + p(`${available}/${total} capacité(s) disponible(s) · compte et quota non vérifiés`)
    + p(`Aucun agent lancé · aucun projet lu · SHA-256 ${digestLabel(obj(result.integrity).digest, "indisponible")}`, "workflow-digest")
    + (unresolved.length ? p(`Non résolu : ${unresolved.join(" · ")}`, "workflow-warning") : "")
    + `<h3>Affectations proposées</h3>${assignments ? `<ul class="workflow-rows">${assignments}</ul>` : p("Aucune affectation.", "empty-state")}`
    + `<h3>Capacités détectées</h3>${candidates ? `<ul class="workflow-rows">${candidates}</ul>` : p("Aucune capacité détectée.", "empty-state")}`);
}

// ----------------------------------------------------------------- wiring

hooks.register(HOOKS.wireAgentWorkflow, () => {
  for (const id of ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"]) {
    el(id)?.addEventListener("input", () => {
      state.boardObserverError = "";
      renderBoardObserverPanel();
    });
  }
  el("boardObserverApiKey")?.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!field("observeBoardBtn")?.disabled) observePlankaBoard();
  });
  el("observeBoardBtn")?.addEventListener("click", () => observePlankaBoard());
  el("copyBoardSnapshotBtn")?.addEventListener("click", () => copyBoardSnapshot());
  el("clearBoardObserverBtn")?.addEventListener("click", () => clearBoardObserver());
  el("chooseDorudevirCardBtn")?.addEventListener("click", () => revealWorkspaceFeature("board"));
  el("dorudevirPriority")?.addEventListener("change", () => composerInputChanged());
  el("dorudevirLocalContext")?.addEventListener("input", () => composerInputChanged());
  el("compileDorudevirBtn")?.addEventListener("click", () => compileSelectedDorudevir());
  el("copyDorudevirJsonBtn")?.addEventListener("click", () => state.dorudevirComposer
    && copy(`${JSON.stringify(state.dorudevirComposer, null, 2)}\n`, "Plan Dorudevir copié, sans contexte brut", "Copie Dorudevir impossible : "));
  el("copyDorudevirMarkdownBtn")?.addEventListener("click", () => state.dorudevirComposer
    && copy(`${dorudevirMarkdown(state.dorudevirComposer)}\n`, "Résumé Dorudevir copié", "Copie du résumé impossible : "));
  el("clearDorudevirBtn")?.addEventListener("click", () => clearDorudevirComposer(false));
  el("openDorudevirComposerBtn")?.addEventListener("click", () => revealWorkspaceFeature("dorudevir"));
  el("capabilityRouterObjective")?.addEventListener("change", () => missionChanged());
  el("routeCapabilitiesBtn")?.addEventListener("click", () => routeDorudevirCapabilities());
  el("copyCapabilityRouterJsonBtn")?.addEventListener("click", () => state.capabilityRouter
    && copy(`${JSON.stringify(state.capabilityRouter, null, 2)}\n`, "Proposition Capability Router copiée", "Copie Capability Router impossible : "));
  el("copyCapabilityRouterMarkdownBtn")?.addEventListener("click", () => state.capabilityRouter
    && copy(`${capabilityRouterMarkdown(state.capabilityRouter)}\n`, "Résumé Capability Router copié", "Copie du résumé impossible : "));
  el("clearCapabilityRouterBtn")?.addEventListener("click", () => clearCapabilityRouter(false));
});
hooks.register(HOOKS.renderBoardObserver, () => renderBoardObserverPanel());
hooks.register(HOOKS.renderDorudevirComposer, () => renderDorudevirComposerPanel());
hooks.register(HOOKS.renderCapabilityRouter, () => renderCapabilityRouterPanel());
hooks.register(HOOKS.clickComposeBoardCard, (/** @type {Element | null} */ element, /** @type {string} */ attribute) => selectDorudevirCard(element?.getAttribute(attribute)));
hooks.register(HOOKS.clearCapabilityRouterResult, () => clearCapabilityRouter(true));
hooks.register(HOOKS.clearDorudevirComposer, (/** @type {unknown} */ silent) => clearDorudevirComposer(silent === true));
hooks.register(HOOKS.clearCapabilityRouter, (/** @type {unknown} */ silent) => clearCapabilityRouter(silent === true));
