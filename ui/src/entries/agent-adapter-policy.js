// The agent adapter policy block ("Ce qui peut réellement s'exécuter"): a
// script of its own with its own state and its own call to the native side.
// It reads the signed static catalogue once, refuses it whole when any rule
// breaks, and never shows or copies a refused one.
import { escapeHtml } from "../core/escape.js";
import { obj } from "../core/values.js";
import {
  POLICY_NOT_CONFORMING, validAgentAdapterPolicyCatalog, policyStateLabel, policyDetail, policySummaryMarkdown,
} from "../agents/policy-rules.js";

// The catalogue once the page's rules accepted it (validAgentAdapterPolicyCatalog).
/** @type {{ catalog: import("../types/native").AgentAdapterPolicyCatalog | null, busy: boolean, errorMessage: string }} */
const policyState = { catalog: null, busy: false, errorMessage: "" };
/** @param {string} id */
const el = (id) => document.getElementById(id);
/** @param {string} id */
const buttonEl = (id) => /** @type {HTMLButtonElement | null} */ (document.getElementById(id));
const bridge = () => {
  const handle = globalThis.__TORVANE__;
  return handle && typeof handle.invoke === "function" ? handle : null;
};

/** @param {string} name @param {object} args @returns {Promise<unknown>} */
async function invoke(name, args) {
  const handle = bridge();
  if (!handle) throw "Application native requise.";
  try {
    return await handle.invoke(name, args);
  } catch (error) {
    throw typeof error === "string" ? error : String(error?.message || error || "");
  }
}

/** @param {string} text @param {string} tone */
function setSummary(text, tone) {
  const summary = el("agentAdapterPolicySummary");
  if (!summary) return;
  summary.textContent = text;
  summary.dataset.tone = tone;
}

function render() {
  const badge = el("agentAdapterPolicyState");
  const box = el("agentAdapterPolicyBox");
  const load = buttonEl("loadAgentAdapterPolicyBtn");
  if (load) load.disabled = policyState.busy;
  for (const id of ["copyAgentAdapterPolicyJsonBtn", "copyAgentAdapterPolicySummaryBtn"]) {
    const button = buttonEl(id);
    if (button) button.disabled = !policyState.catalog;
  }
  if (!badge || !box) return;
  if (policyState.busy) {
    badge.textContent = "lecture locale";
    setSummary("vérification…", "action");
    box.innerHTML = `<p>${escapeHtml("Lecture du registre local signé. Aucun agent, compte, réseau ou projet n'est sollicité.")}</p>`;
    return;
  }
  if (policyState.errorMessage) {
    badge.textContent = "registre refusé";
    setSummary("à corriger", "error");
    box.innerHTML = `<p><strong>Règles non vérifiées</strong> ${escapeHtml(policyState.errorMessage)}</p>`;
    return;
  }
  const catalog = policyState.catalog;
  if (!catalog) {
    badge.textContent = bridge() ? "prêt à vérifier" : "app native requise";
    setSummary("règles à lire", "neutral");
    box.innerHTML = `<p class="empty-state">${escapeHtml(bridge()
      ? "Ouvre ce volet pour vérifier ce qu'Veltrano peut réellement lancer, avec quelles limites."
      : "Le registre signé est disponible dans l'application Windows/Linux.")}</p>`;
    return;
  }
  badge.textContent = "registre vérifié";
  setSummary("1 pilote · 3 détections", "ready");
  const digest = String(obj(catalog.integrity).digest);
  const rows = catalog.policies.map((p) => {
    const bounded = p.current_state === "bounded_public_pilot";
    return `<li class="${bounded ? "bounded" : "detect-only"}"><div><strong>${escapeHtml(p.label)}</strong> ${escapeHtml(`${p.provider} · CLI officielle`)}</div>`
      + `<div><strong>${escapeHtml(policyStateLabel(p.current_state))}</strong> ${escapeHtml(policyDetail(p))}</div>`
      + `<small>${escapeHtml(bounded ? "consentement par run" : "aucune exécution")}</small></li>`;
  }).join("");
  box.innerHTML = `<p><strong>Détecté ne veut pas dire autorisé</strong> ${escapeHtml("Le registre n'exécute rien. Il borne séparément chaque adaptateur avant tout futur run.")}</p>`
    + `<ul class="policy-list">${rows}</ul>`
    + `<p class="policy-boundary">${escapeHtml(`Aucun accès au dépôt d'origine, board, suite cachée, credential, merge, publication ou livraison · SHA-256 ${digest ? `${digest.slice(0, 14)}…${digest.slice(-8)}` : "indisponible"}`)}</p>`;
}

async function loadCatalog() {
  if (!bridge() || policyState.busy || policyState.catalog) {
    render();
    return;
  }
  policyState.busy = true;
  policyState.errorMessage = "";
  render();
  try {
    const answer = await invoke("get_agent_adapter_policy_catalog", {});
    if (!validAgentAdapterPolicyCatalog(answer)) throw POLICY_NOT_CONFORMING;
    policyState.catalog = answer;
  } catch (error) {
    policyState.catalog = null;
    policyState.errorMessage = (typeof error === "string" && error) || "registre indisponible";
  } finally {
    policyState.busy = false;
    render();
  }
}

/** @param {() => string} text @param {string} done */
async function copy(text, done) {
  if (!policyState.catalog) return;
  try {
    await navigator.clipboard.writeText(text());
    el("agentAdapterPolicyState").textContent = done;
  } catch {
    el("agentAdapterPolicyState").textContent = "copie impossible";
  }
}

function start() {
  el("agentAdapterPolicyDetails")?.addEventListener("toggle", () => {
    if (/** @type {HTMLDetailsElement} */ (el("agentAdapterPolicyDetails")).open && !policyState.catalog && !policyState.errorMessage) loadCatalog();
  });
  el("loadAgentAdapterPolicyBtn")?.addEventListener("click", () => loadCatalog());
  el("copyAgentAdapterPolicyJsonBtn")?.addEventListener("click", () => copy(() => `${JSON.stringify(policyState.catalog, null, 2)}\n`, "JSON copié"));
  el("copyAgentAdapterPolicySummaryBtn")?.addEventListener("click", () => {
    const catalog = policyState.catalog;
    if (catalog) copy(() => `${policySummaryMarkdown(catalog)}\n`, "résumé copié");
  });
  render();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
else start();
