// The panel "Agent Runtime Doctor": one bounded native inspection of the
// Hermes Agent runtime, shown as a normalised summary and copied as Markdown.
// Nothing is kept beyond the page's memory.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import * as platform from "../platform/platform.js";
import { callOrDemo } from "../bridge/native.js";
import {
  DOCTOR_FAILURE, agentRuntimeDoctorSummary, doctorStatusLabel, doctorFacts, agentRuntimeDoctorMarkdown, demoAgentRuntimeDoctor,
} from "./doctor-rules.js";
import { obj } from "../core/values.js";

/** @type {import("../types/agents").AgentRuntimeDoctorState} */
const initial = { agentRuntimeDoctor: null, agentRuntimeDoctorBusy: false, agentRuntimeDoctorError: "" };
const state = Object.assign(pageState, initial);

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const control = (id) => /** @type {HTMLInputElement | HTMLButtonElement | null} */ (el(id));
const OWN_STYLES = ["is-running", "is-error", "is-ready", "is-attention", "is-not_detected", "is-unknown"];

export async function inspectAgentRuntime() {
  if (state.agentRuntimeDoctorBusy) return;
  state.agentRuntimeDoctorBusy = true;
  state.agentRuntimeDoctorError = "";
  renderAgentRuntimeDoctor();
  try {
    const consent = /** @type {HTMLInputElement | null} */ (el("agentRuntimeSecurityConsent"))?.checked === true;
    const result = await callOrDemo("inspect_agent_runtime", { request: { allow_network_security_check: consent } }, demoAgentRuntimeDoctor);
    state.agentRuntimeDoctor = result;
    const summary = agentRuntimeDoctorSummary(result);
    const status = summary ? summary.status : "unknown";
    setStatus(`Agent Runtime Doctor : ${doctorStatusLabel(status)}`, status === "ready" ? "good" : "warn");
  } catch (error) {
    state.agentRuntimeDoctorError = platform.errorText(error) || DOCTOR_FAILURE;
    setStatus(state.agentRuntimeDoctorError, "bad");
  } finally {
    state.agentRuntimeDoctorBusy = false;
    renderAgentRuntimeDoctor();
  }
}

/** @param {string} style @param {string} html */
function setBody(style, html) {
  const box = el("agentRuntimeDoctorBox");
  if (!box) return;
  box.classList.remove(...OWN_STYLES);
  box.classList.add(style);
  box.innerHTML = html;
}

export function renderAgentRuntimeDoctor() {
  const busy = state.agentRuntimeDoctorBusy;
  const badge = el("agentRuntimeDoctorState");
  const summary = agentRuntimeDoctorSummary(state.agentRuntimeDoctor);
  const inspect = control("inspectAgentRuntimeBtn");
  const consent = control("agentRuntimeSecurityConsent");
  const copy = control("copyAgentRuntimeDoctorBtn");
  if (inspect) inspect.disabled = busy;
  if (consent) consent.disabled = busy;
  if (copy) copy.disabled = busy || !summary;
  const setBadge = (/** @type {string} */ t) => { if (badge) badge.textContent = t; };
  if (busy) {
    setBadge("analyse…");
    setBody("is-running", `<p><strong>Inspection bornée en cours</strong> ${escapeHtml("Version, modèle, ACP, gateway, profils et compteurs opérationnels.")}</p>`);
    return;
  }
  if (state.agentRuntimeDoctorError) {
    setBadge("erreur");
    setBody("is-error", `<p><strong>Diagnostic interrompu</strong> ${escapeHtml(state.agentRuntimeDoctorError)}</p>`);
    return;
  }
  if (!summary) {
    setBadge("non inspecté");
    setBody("is-unknown", `<p class="empty-state">${escapeHtml("Aucun runtime agentique inspecté. Le contrôle reste local et ne lance ni modèle ni mission.")}</p>`);
    return;
  }
  const result = obj(state.agentRuntimeDoctor);
  setBadge(doctorStatusLabel(summary.status));
  const style = ["ready", "attention", "not_detected"].includes(summary.status) ? `is-${summary.status}` : "is-unknown";
  const headline = (typeof result.headline === "string" && result.headline) || (typeof result.title === "string" && result.title) || "Agent Runtime Doctor";
  const summaryText = typeof result.summary === "string" ? result.summary : "";
  const facts = doctorFacts(summary).map(([caption, value, note]) =>
    `<div class="doctor-fact"><span class="label">${escapeHtml(caption)}</span><strong>${escapeHtml(value)}</strong><small>${escapeHtml(note)}</small></div>`).join("");
  const checks = summary.checks.map((c) =>
    `<li class="${escapeHtml(`is-${c.level}`)}"><strong>${escapeHtml(c.label)}</strong> ${escapeHtml(c.detail)}</li>`).join("");
  setBody(style, `<p><strong>${escapeHtml(headline)}</strong> ${escapeHtml(summaryText)}</p>`
    + `<div class="doctor-facts">${facts}</div>`
    + (checks ? `<ul class="doctor-checks">${checks}</ul>` : "")
    + `<p class="doctor-boundary"><strong>Lecture bornée</strong> ${escapeHtml("Aucun modèle appelé · aucune session, mémoire ou credential lu · aucune sortie brute conservée.")}</p>`);
}

export async function copyAgentRuntimeDoctor() {
  const summary = agentRuntimeDoctorSummary(state.agentRuntimeDoctor);
  if (!summary) return;
  try {
    await platform.copyText(`${agentRuntimeDoctorMarkdown(summary)}\n`);
    setStatus("Diagnostic Agent Runtime copié", "good");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

hooks.register(HOOKS.wireAgentRuntimeDoctor, () => {
  el("inspectAgentRuntimeBtn")?.addEventListener("click", () => inspectAgentRuntime());
  el("copyAgentRuntimeDoctorBtn")?.addEventListener("click", () => copyAgentRuntimeDoctor());
});
hooks.register(HOOKS.renderAgentRuntimeDoctor, () => renderAgentRuntimeDoctor());
hooks.register(HOOKS.agentRuntimeDoctorSummary, () => agentRuntimeDoctorSummary(state.agentRuntimeDoctor));
hooks.register(HOOKS.agentRuntimeDoctorMarkdown, () => {
  const summary = agentRuntimeDoctorSummary(state.agentRuntimeDoctor);
  return summary ? agentRuntimeDoctorMarkdown(summary) : "";
});
