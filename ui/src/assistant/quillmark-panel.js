// The Quillmark panel and the saved-prompt library on the page. The rules are
// pure (quillmark-rules.js); this module writes the DOM and local storage.
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { setWorkspaceTab, setWorkspaceSection, revealWorkspaceFeature } from "../shell/workspace.js";
import { modelContext } from "../models/context.js";
import { modelInfo } from "../models/recommendation.js";
import { text } from "../core/values.js";
import {
  PROMPT_LIBRARY_KEY, MAX_PROMPT_LIBRARY, DEFAULT_TARGET_MODEL, quillmarkOptimize, quillmarkResultFromFields, quillmarkMarkdown,
  promptLibraryEntry, parsePromptLibrary, withPromptSaved, promptLibraryMarkdown, promptCountLabel,
} from "./quillmark-rules.js";

/** @typedef {import("../types/assistant").QuillmarkResult} QuillmarkResult */
/** @typedef {import("../types/assistant").PromptLibraryEntry} PromptLibraryEntry */
/** @typedef {import("../types/values").JsonObject} JsonObject */

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
// The panel's fields and buttons.
/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement | null} */ (el(id));
/** @param {string} id */
const value = (id) => String(field(id)?.value ?? "");
/** @param {string} id @param {unknown} disabled */
const setDisabled = (id, disabled) => { const e = field(id); if (e) e.disabled = Boolean(disabled); };
/** @param {string} id @param {unknown} text */
const setText = (id, text) => { const e = el(id); if (e) e.textContent = String(text ?? ""); };
const USE_BUTTONS = ["quillmarkUseBenchmarkBtn", "quillmarkUseChatBtn", "quillmarkSaveMemoryBtn"];
const EMPTY_TEXT = "Quillmark transforme un prompt flou en instruction claire pour Qwen, Hermes, Llama ou Mistral.";
const EMPTY_LIBRARY_TEXT = "Sauvegarde un prompt optimisé depuis Quillmark pour le réutiliser dans Benchmark, Dialogue ou Arena.";

// The target model: the chat model field, else the benchmark model field.
export function quillmarkModelContext() {
  const model = value("chatModelInput").trim() || value("benchmarkModelInput").trim() || DEFAULT_TARGET_MODEL;
  return { model, info: modelInfo(model, modelContext()) };
}

/** @returns {QuillmarkResult | null} */
export function currentQuillmarkResult() {
  if (!el("quillmarkOptimizedOutput")) return null;
  return quillmarkResultFromFields({
    input: value("quillmarkInput"), optimized: value("quillmarkOptimizedOutput"), model: quillmarkModelContext().model,
  }, platform.now());
}

/** @param {QuillmarkResult | null} result */
export function renderQuillmark(result) {
  const box = el("quillmarkResult");
  if (!result) {
    setText("quillmarkState", "prêt");
    if (box) {
      box.className = "quillmark-result empty";
      box.textContent = EMPTY_TEXT;
    }
    for (const id of USE_BUTTONS) setDisabled(id, true);
    return;
  }
  setText("quillmarkState", `Grille ${result.after.score}/100`);
  if (box) {
    box.className = "quillmark-result";
    const issues = result.before.issues.length ? result.before.issues : ["Prompt déjà exploitable."];
    box.innerHTML = `<div class="quillmark-scores">`
      + `<div><span>Avant · grille</span><strong>${result.before.score}/100</strong></div>`
      + `<div><span>Après · grille</span><strong>${result.after.score}/100</strong></div>`
      + `<div><span>Modèle</span><strong>${escapeHtml(result.model)}</strong></div></div>`
      + "<p><strong>Score heuristique local.</strong> Il vérifie le contexte, l'action, le format et les contraintes du prompt. Ce n'est ni un benchmark du modèle ni une note scientifique.</p>"
      + `<div class="quillmark-issues"><strong>Corrections</strong><ul>${issues.map((issue) => `<li>${escapeHtml(issue)}</li>`).join("")}</ul></div>`
      + `<label for="quillmarkOptimizedOutput">Prompt optimisé</label>`
      + `<textarea id="quillmarkOptimizedOutput" rows="8" readonly spellcheck="false">${escapeHtml(result.optimized)}</textarea>`;
  }
  for (const id of USE_BUTTONS) setDisabled(id, false);
}

/**
 * @param {{ fallbackPrompt?: string }} [options]
 * @returns {{ before: number, after: number } | null}
 */
export function optimizePrompt({ fallbackPrompt = "" } = {}) {
  let input = value("quillmarkInput").trim();
  if (!input && fallbackPrompt) {
    input = fallbackPrompt;
    const box = field("quillmarkInput");
    if (box) box.value = input;
  }
  if (!input) {
    setStatus("Prompt requis pour Quillmark", "warn");
    return null;
  }
  const target = quillmarkModelContext();
  const result = quillmarkOptimize(input, { model: target.model, fit: target.info.fit }, platform.now());
  renderQuillmark(result);
  setStatus(`Prompt optimisé ${result.before.score}/100 -> ${result.after.score}/100`, "ok");
  return { before: result.before.score, after: result.after.score };
}

/** @param {string} fieldId @param {string} label */
function fillFrom(fieldId, label) {
  const input = field("quillmarkInput");
  if (input) input.value = value(fieldId).trim();
  setStatus(`Quillmark rempli depuis ${label}`, "ok");
}

/** @param {string} id */
function focusLater(id) {
  platform.nextFrame(() => el(id)?.focus());
}

export function revealChat() {
  setWorkspaceTab("assistant");
  setWorkspaceSection("assistant", ".chat-panel", { persist: true });
}

/** @param {string} text @param {string} model @param {string} message */
function sendToChat(text, model, message) {
  const question = field("chatPromptInput");
  if (question) question.value = text;
  if (model) { const input = field("chatModelInput"); if (input) input.value = model; }
  revealChat();
  focusLater("chatPromptInput");
  setStatus(message, "ok");
}

/** @param {string} text @param {string} model @param {string} message */
function sendToBenchmark(text, model, message) {
  const prompt = field("benchmarkPromptInput");
  if (prompt) prompt.value = text;
  if (model) { const input = field("benchmarkModelInput"); if (input) input.value = model; }
  try { hooks.call(HOOKS.renderBenchmarkPreflight); } catch (error) { rethrowUnknownHook(error); /* its own panel */ }
  revealWorkspaceFeature("benchmark");
  focusLater("benchmarkPromptInput");
  setStatus(message, "ok");
}

/** @param {"chat" | "benchmark"} target */
function useResult(target) {
  const result = currentQuillmarkResult();
  if (!result) {
    setStatus("Optimise un prompt avant de l'utiliser", "warn");
    return;
  }
  if (target === "chat") sendToChat(result.optimized, "", "Prompt optimisé envoyé vers Dialogue local");
  else sendToBenchmark(result.optimized, "", "Prompt optimisé envoyé vers Benchmark");
}

// ------------------------------------------------------------ library

/** @returns {JsonObject[]} */
export function readPromptLibrary() {
  return parsePromptLibrary(platform.storageGet(PROMPT_LIBRARY_KEY));
}

// Not guarded on purpose: a refused write is the caller's error.
/** @param {unknown} list @returns {unknown[]} */
export function writePromptLibrary(list) {
  const kept = (Array.isArray(list) ? list : []).slice(0, MAX_PROMPT_LIBRARY);
  globalThis.localStorage.setItem(PROMPT_LIBRARY_KEY, JSON.stringify(kept));
  return kept;
}

/** @param {QuillmarkResult | null} [result] @returns {PromptLibraryEntry | null} */
export function savePromptToLibrary(result = currentQuillmarkResult()) {
  if (!result) {
    setStatus("Aucun prompt optimisé à sauvegarder", "warn");
    return null;
  }
  const entry = promptLibraryEntry(result, platform.now(), quillmarkModelContext().model);
  writePromptLibrary(withPromptSaved(readPromptLibrary(), entry));
  renderPromptLibrary();
  return entry;
}

// The stored value as it is: Date reads any of them (a non-date one reads as
// an invalid date).
/** @param {unknown} ms */
const shortDate = (ms) => {
  try {
    return new Date(/** @type {number} */ (ms)).toLocaleDateString("fr-FR");
  } catch {
    return "";
  }
};

export function renderPromptLibrary() {
  const list = readPromptLibrary();
  setText("promptLibraryState", promptCountLabel(list.length));
  const box = el("promptLibraryList");
  if (box) {
    box.classList.toggle("empty", list.length === 0);
    box.innerHTML = list.length ? list.map((entry) => {
      const id = escapeHtml(entry.id);
      return `<div class="prompt-library-card"><strong>${escapeHtml(entry.title)}</strong>`
        + `<span>${escapeHtml(`${entry.after_score ?? 0}/100`)}</span>`
        + `<small>${escapeHtml(`${entry.model || DEFAULT_TARGET_MODEL} · ${shortDate(entry.created_at_ms)}`)}</small>`
        + `<div class="button-row"><button type="button" class="ghost-btn" data-use-prompt-benchmark="${id}">Benchmark</button>`
        + `<button type="button" class="ghost-btn" data-use-prompt-chat="${id}">Dialogue</button>`
        + `<button type="button" class="ghost-btn" data-copy-prompt="${id}">Copier</button>`
        + `<button type="button" class="ghost-btn" data-delete-prompt="${id}">Supprimer</button></div></div>`;
    }).join("") : escapeHtml(EMPTY_LIBRARY_TEXT);
  }
  setDisabled("copyPromptLibraryBtn", list.length === 0);
  setDisabled("clearPromptLibraryBtn", list.length === 0);
}

// "Sauver prompt": the note reaches the memory first, so that a refused
// library write loses nothing of it.
export function saveQuillmarkPrompt() {
  const result = currentQuillmarkResult();
  const note = quillmarkMarkdown(result);
  if (!note) {
    setStatus("Aucun prompt optimisé à sauvegarder", "warn");
    return false;
  }
  hooks.call(HOOKS.appendMemoryNote, note);
  let saved = null;
  try {
    saved = savePromptToLibrary(result);
  } catch {
    setStatus("Prompt ajouté à Lorekiln, mais le stockage local a refusé Mes prompts.", "warn");
    return true;
  }
  setStatus(saved ? "Prompt sauvegardé dans Lorekiln et Mes prompts" : "Prompt sauvegardé dans Lorekiln", "ok");
  return true;
}

/** @param {Element} element @param {string} attribute */
async function clickSavedPrompt(element, attribute) {
  const id = element.getAttribute(attribute);
  const list = readPromptLibrary();
  const entry = list.find((item) => item.id === id);
  if (attribute === "data-delete-prompt") {
    writePromptLibrary(list.filter((item) => item.id !== id));
    renderPromptLibrary();
    setStatus("Prompt supprimé", "ok");
    return;
  }
  if (!entry) {
    setStatus("Prompt introuvable", "warn");
    return;
  }
  if (attribute === "data-copy-prompt") {
    await platform.copyText(entry.optimized);
    setStatus("Prompt optimisé copié", "ok");
  } else if (attribute === "data-use-prompt-chat") {
    sendToChat(text(entry.optimized), text(entry.model), "Prompt envoyé vers Dialogue");
  } else {
    sendToBenchmark(text(entry.optimized), text(entry.model), "Prompt envoyé vers Benchmark");
  }
}

async function copyPromptLibrary() {
  const list = readPromptLibrary();
  if (!list.length) {
    setStatus("Bibliothèque prompts vide", "warn");
    return;
  }
  await platform.copyText(promptLibraryMarkdown(list, new Date(platform.now()).toISOString()));
  setStatus("Bibliothèque prompts copiée", "ok");
}

function clearPromptLibrary() {
  if (!platform.confirmDialog("Vider la bibliothèque locale de prompts optimisés ?")) return;
  writePromptLibrary([]);
  renderPromptLibrary();
  setStatus("Bibliothèque prompts vidée", "ok");
}

/** @type {{ [id: string]: () => unknown }} */
const BUTTONS = {
  quillmarkFromBenchmarkBtn: () => fillFrom("benchmarkPromptInput", "Benchmark"),
  quillmarkFromChatBtn: () => fillFrom("chatPromptInput", "Dialogue"),
  quillmarkOptimizeBtn: () => optimizePrompt(),
  quillmarkUseBenchmarkBtn: () => useResult("benchmark"),
  quillmarkUseChatBtn: () => useResult("chat"),
  quillmarkSaveMemoryBtn: saveQuillmarkPrompt,
  copyPromptLibraryBtn: copyPromptLibrary,
  clearPromptLibraryBtn: clearPromptLibrary,
};

hooks.register(HOOKS.wireQuillmark, (els) => {
  for (const [id, run] of Object.entries(BUTTONS)) {
    els?.[id]?.addEventListener("click", () => {
      Promise.resolve().then(run).catch((error) => setStatus(platform.errorText(error), "bad"));
    });
  }
});
hooks.register(HOOKS.renderPromptLibrary, renderPromptLibrary);
hooks.register(HOOKS.clickSavedPrompt, clickSavedPrompt);
hooks.register(HOOKS.currentQuillmarkResult, currentQuillmarkResult);
hooks.register(HOOKS.quillmarkMarkdown, (/** @type {QuillmarkResult | null | undefined} */ result) => quillmarkMarkdown(result === undefined ? currentQuillmarkResult() : result));
hooks.register(HOOKS.readPromptLibrary, readPromptLibrary);
hooks.register(HOOKS.promptLibraryMarkdown, () => promptLibraryMarkdown(readPromptLibrary(), new Date(platform.now()).toISOString()));
hooks.register(HOOKS.optimizePromptForFlow, (/** @type {{ fallbackPrompt?: string } | null | undefined} */ options) => optimizePrompt(options || {}));
