// The local chat panel: a question to an installed model through the native
// `chat_ollama`, its answer, the presets, the local history (60 exchanges)
// and the dialogue note for the memory. Rules in chat-rules.js.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { setWorkspaceTab, setWorkspaceSection } from "../shell/workspace.js";
import { callOrDemo } from "../bridge/native.js";
import { demoChat } from "../bridge/demo-data.js";
import { modelContext } from "../models/context.js";
import { modelInfo, recommendedModelState } from "../models/recommendation.js";
import { normalizeOllamaRef, installedModelLabel, scanInstalledModels, isOllamaModelInstalled, ollamaActionRef } from "../models/refs.js";
import { successfulBenchmarkFor } from "../models/benchmarks.js";
import { ollamaRuntimePayload } from "../models/runtime-rules.js";
import { formatGb } from "../models/format.js";
import { benchmarkSpeedLabel, benchmarkMeasurementLabel } from "../benchmark/wording.js";
import { friendlyOllamaError } from "../install/install-rules.js";
import {
  CHAT_HISTORY_KEY, CHAT_TIMEOUT_SECONDS, chatAnswerText, chatIncomplete, chatSystemPrompt, chatSentPrompt, chatHistoryEntry,
  parseChatHistory, prependChatEntry, exchangeCountLabel, chatHistoryMarkdown, localChatMemoryMarkdown, chatPresets, presetDetail,
  presetQuestion,
} from "./chat-rules.js";
import { num, obj, isObject, objectOrNull } from "../core/values.js";

/** @typedef {import("../types/assistant").ChatResult} ChatResult */
/** @typedef {import("../types/values").JsonObject} JsonObject */

// Page memory only.
/** @type {{ result: ChatResult | null, busy: boolean }} */
export const chat = { result: null, busy: false };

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
/**
 * A hook's answer; undefined when the hook throws.
 * @template {import("../types/hooks").HookName} N
 * @param {N} name
 * @param {import("../types/hooks").HookArgs<N>} args
 * @returns {import("../types/hooks").HookReturn<N> | undefined}
 */
const callPanel = (name, ...args) => { try { return hooks.call(name, ...args); } catch (error) { rethrowUnknownHook(error); return undefined; } };
/** @param {unknown} scan @returns {string[]} */
const installedRefs = (scan) => scanInstalledModels(scan).map(installedModelLabel).filter(Boolean);

/** @returns {string} */
export function preferredChatModel() {
  return value("chatModelInput").trim() || value("benchmarkModelInput").trim() || installedRefs(state.scan)[0] || "qwen3:0.6b";
}

// The model's active tuning profile (the autopilot's), only with its tuning.
/** @param {string} model @returns {{ key?: unknown, tuning: JsonObject } | null} */
function activeProfile(model) {
  try {
    const profile = objectOrNull(hooks.call(HOOKS.activeAutopilotProfile, model));
    return profile && isObject(profile.tuning) ? { ...profile, tuning: profile.tuning } : null;
  } catch (error) {
    rethrowUnknownHook(error);
    return null;
  }
}

/** @param {{ gpu_name?: unknown, vram_gb?: unknown, ram_gb?: unknown } | null | undefined} scan */
function machineWords(scan) {
  return { gpu: scan?.gpu_name || "", vram: formatGb(scan?.vram_gb), ram: formatGb(scan?.ram_gb) };
}

/** @param {string} model @param {ReturnType<typeof modelContext>} [ctx] @returns {string} */
export function systemPromptFor(model, ctx = modelContext()) {
  const ref = normalizeOllamaRef(model);
  return chatSystemPrompt(ref, modelInfo(ref, ctx), machineWords(state.scan));
}

export function readChatHistory() {
  return parseChatHistory(platform.storageGet(CHAT_HISTORY_KEY));
}

// Throws when the storage refuses the write; the caller decides what to say.
/** @param {unknown[]} list */
function writeChatHistory(list) {
  globalThis.localStorage.setItem(CHAT_HISTORY_KEY, JSON.stringify(list));
}

/** @param {import("./chat-rules.js").ChatReading | null | undefined} result */
function speedText(result) {
  return `${num(result?.estimated_tokens_per_second)} tok/s`;
}

/** @param {ChatResult | null} [result] */
export function renderLocalChat(result = chat.result) {
  const box = el("chatResult");
  if (!box || !result) return;
  const model = result.model || "modèle local";
  const ok = result.success === true;
  const answer = result.error ? String(result.error) : (chatAnswerText(result) || "Réponse vide");
  const incomplete = chatIncomplete(result);
  const reason = result.done_reason || (result.timed_out === true ? "délai atteint" : "limite de sortie");
  const info = modelInfo(model, modelContext());
  const speed = num(result.estimated_tokens_per_second) ? speedText(result) : "vitesse non mesurée";
  box.innerHTML = `<div class="chat-answer"><strong>${escapeHtml(`${ok ? "Réponse locale" : "Réponse avec erreur"} - ${model}`)}</strong>`
    + `<span>${escapeHtml(`Temps : ${num(result.elapsed_ms)} ms${result.timed_out === true ? " - interrompu" : ""}`)}</span>`
    + `<span>${escapeHtml(`${benchmarkSpeedLabel(result)} : ${speedText(result)} · ${benchmarkMeasurementLabel(result)}`)}</span>`
    + `<p class="chat-answer-text">${escapeHtml(answer)}</p>`
    + (incomplete ? `<p><strong>Réponse incomplète.</strong>${escapeHtml(` Ollama a arrêté la génération (${reason}). Relance avec une demande plus courte ou un délai plus long.`)}</p>` : "")
    + (ok ? `<small>${escapeHtml(`Mémoire candidate : ${model} · ${speed} · ${info.fit}`)}</small>` : "")
    + "</div>";
}

function syncChatButtons() {
  const answered = Boolean(chatAnswerText(chat.result));
  setDisabled("chatSendBtn", chat.busy);
  setDisabled("chatCopyBtn", chat.busy || !answered);
  setDisabled("chatMemoryBtn", chat.busy || !answered);
}

export function renderChatHistory() {
  const list = readChatHistory();
  setText("chatHistoryState", exchangeCountLabel(list.length));
  const box = el("chatHistoryBox");
  if (box) {
    box.classList.toggle("empty", list.length === 0);
    box.innerHTML = list.length
      ? list.slice(0, 3).map((entry, index) => `<details${index === 0 ? " open" : ""}>`
        + `<summary>${escapeHtml(`${entry.model || "modèle local"} · ${num(entry.estimated_tokens_per_second)} tok/s`)}</summary>`
        + `<p class="chat-question">${escapeHtml(entry.prompt)}</p><p class="chat-answer-text">${escapeHtml(chatAnswerText(entry))}</p>`
        + (entry.output_truncated === true ? `<small>${escapeHtml(`Réponse incomplète · ${entry.done_reason || "limite de sortie"}`)}</small>` : "")
        + "</details>").join("")
      : escapeHtml("Les échanges locaux apparaîtront ici après une réponse du modèle.");
  }
  setDisabled("copyChatHistoryBtn", list.length === 0);
  setDisabled("clearChatHistoryBtn", list.length === 0);
}

/** @param {ReturnType<typeof modelContext>} [ctx] @returns {Parameters<typeof chatPresets>[0]} */
function presetFacts(ctx = modelContext()) {
  const recommended = recommendedModelState(ctx);
  return {
    installed: installedRefs(state.scan),
    recommended: recommended.ref,
    arenaWinners: callPanel(HOOKS.arenaWinners) || null,
    normalize: normalizeOllamaRef,
    isInstalled: /** @param {string} ref */ (ref) => isOllamaModelInstalled(ref, ctx),
    benchmarkSpeed: /** @param {string} ref */ (ref) => {
      const best = successfulBenchmarkFor(ref, ctx);
      return best ? num(best.estimated_tokens_per_second) : null;
    },
  };
}

// Recomputed on every call; without a scan the fixed quick preset still
// stands, disabled until its model is installed.
export function currentChatPresets() {
  return chatPresets(presetFacts());
}

export function renderChatPresets() {
  const box = el("chatPresetBox");
  if (!box) return;
  const presets = currentChatPresets();
  box.classList.toggle("empty", presets.length === 0);
  box.innerHTML = presets.length
    ? presets.map((preset) => `<button type="button" class="ghost-btn chat-preset" data-chat-preset="${escapeHtml(preset.key)}"${preset.installed ? "" : " disabled"}>`
      + `<strong>${escapeHtml(preset.label)}</strong><span>${escapeHtml(preset.model)}</span><small>${escapeHtml(presetDetail(preset))}</small></button>`).join("")
    : escapeHtml("Lance un scan pour choisir automatiquement le meilleur modèle de dialogue.");
}

function revealChat() {
  setWorkspaceTab("assistant");
  setWorkspaceSection("assistant", ".chat-panel", { persist: true });
  platform.nextFrame(() => el("chatPromptInput")?.focus());
}

/** @param {string | null} key @returns {boolean} */
export function applyChatPreset(key) {
  const preset = currentChatPresets().find((item) => item.key === key);
  if (!preset) {
    setStatus("Preset dialogue introuvable", "warn");
    return false;
  }
  if (!preset.installed) {
    setStatus(`${preset.model} doit être installé avant le dialogue`, "warn");
    return false;
  }
  const model = field("chatModelInput");
  if (model) model.value = preset.model;
  const question = field("chatPromptInput");
  if (question) question.value = presetQuestion(question.value, preset.key, preset.model);
  platform.nextFrame(() => el("chatPromptInput")?.focus());
  setStatus(`Dialogue prêt avec ${preset.label} (${preset.model})`, "ok");
  return true;
}

/** @param {Element} element @param {string} attribute @returns {boolean} */
function clickChat(element, attribute) {
  if (attribute === "data-chat-preset") return applyChatPreset(element.getAttribute(attribute));
  const ref = ollamaActionRef(element.getAttribute(attribute), modelContext()) || String(element.getAttribute(attribute) ?? "").trim();
  const model = field("chatModelInput");
  if (model) model.value = ref;
  revealChat();
  setStatus(`Dialogue prêt avec ${ref}`, "ok");
  return true;
}

export async function runLocalChat() {
  if (chat.busy) return false;
  const model = preferredChatModel();
  const profile = activeProfile(model);
  const question = value("chatPromptInput").trim();
  if (!question) {
    setStatus("Question requise pour le dialogue local", "bad");
    return false;
  }
  const modelField = field("chatModelInput");
  if (modelField) modelField.value = model;
  chat.busy = true;
  syncChatButtons();
  const box = el("chatResult");
  if (box) box.innerHTML = `<strong>Dialogue local en cours</strong><span>${escapeHtml(`${model} répond avec Ollama. La réponse apparaît ici.`)}</span>`;
  setStatus(`Dialogue local ${model}...`);
  const ctx = modelContext();
  const systemPrompt = systemPromptFor(model, ctx);
  const sent = chatSentPrompt(systemPrompt, question);
  const request = { model, prompt: sent, timeout_seconds: CHAT_TIMEOUT_SECONDS, ...(profile ? profile.tuning : {}), ...ollamaRuntimePayload(model, ctx) };
  try {
    const answer = await callOrDemo("chat_ollama", { request }, () => demoChat(platform.now(), { model, prompt: sent }));
    /** @type {ChatResult} */
    const result = {
      ...obj(answer),
      prompt: question,
      system_prompt: systemPrompt,
      sent_prompt: sent,
      autopilot_active_profile: profile ? String(profile.key ?? "") : "",
      tuning: profile ? profile.tuning : null,
    };
    if (!(typeof result.created_at_ms === "number" && result.created_at_ms > 0)) result.created_at_ms = platform.now();
    chat.result = result;
    // The answer is on screen before the history is written: a full storage
    // must not cost the person the answer.
    renderLocalChat(result);
    let stored = true;
    if (chatAnswerText(result)) {
      try {
        writeChatHistory(prependChatEntry(readChatHistory(), chatHistoryEntry(result, { now: platform.now(), question, systemPrompt })));
      } catch {
        stored = false;
      }
    }
    renderChatHistory();
    renderChatPresets();
    for (const name of [HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel]) callPanel(name);
    if (!stored) setStatus("Réponse affichée, mais l'historique local n'a pas pu être enregistré.", "warn");
    else if (result.success === true) setStatus("Réponse locale reçue", "ok");
    else setStatus("Réponse locale avec erreur", "warn");
    return result.success === true;
  } catch (error) {
    rethrowUnknownHook(error);
    chat.result = null;
    const message = friendlyOllamaError(platform.errorText(error));
    if (box) box.textContent = message;
    setStatus(message, "bad");
    return false;
  } finally {
    chat.busy = false;
    syncChatButtons();
  }
}

/** @param {ChatResult} result @returns {Parameters<typeof localChatMemoryMarkdown>[1]} */
function chatFacts(result) {
  const ctx = modelContext();
  const best = successfulBenchmarkFor(result.model, ctx);
  return {
    scan: state.scan,
    question: value("chatPromptInput"),
    info: modelInfo(result.model, ctx),
    speedLabel: benchmarkSpeedLabel(result),
    methodLabel: benchmarkMeasurementLabel(result),
    gb: formatGb,
    bestSpeed: num(best ? best.estimated_tokens_per_second : result.estimated_tokens_per_second),
  };
}

/** @returns {string} */
export function currentChatNote() {
  return chat.result ? localChatMemoryMarkdown(chat.result, chatFacts(chat.result)) : "";
}

async function copyChatAnswer() {
  const result = chat.result;
  const answer = chatAnswerText(result);
  if (!answer) {
    setStatus("Aucune réponse locale à copier", "warn");
    return;
  }
  await platform.copyText([
    `Modele: ${result.model || ""}`, `Temps: ${num(result.elapsed_ms)} ms`, `${benchmarkSpeedLabel(result)}: ${speedText(result)}`,
    `Methode: ${benchmarkMeasurementLabel(result)}`, "", answer,
  ].join("\n"));
  setStatus("Réponse locale copiée", "ok");
}

async function saveLocalChatToMemory() {
  const note = currentChatNote();
  if (!note) {
    setStatus("Aucune réponse locale à sauvegarder", "warn");
    return;
  }
  callPanel(HOOKS.appendMemoryNote, note);
  try { await platform.copyText(note); } catch { /* the note is in the memory already */ }
  setStatus("Note Lorekiln ajoutée", "ok");
}

async function copyChatHistory() {
  const list = readChatHistory();
  if (!list.length) {
    setStatus("Historique dialogue vide", "warn");
    return;
  }
  await platform.copyText(chatHistoryMarkdown(list, platform.now()));
  setStatus("Historique dialogue copié", "ok");
}

function clearChatHistory() {
  if (!platform.confirmDialog("Vider l'historique local du dialogue ?")) return;
  try { globalThis.localStorage.removeItem(CHAT_HISTORY_KEY); } catch { /* nothing stored */ }
  renderChatHistory();
  setStatus("Historique dialogue vidé", "ok");
}

/** @param {unknown} [message] */
function forgetChatResult(message) {
  chat.result = null;
  const box = el("chatResult");
  if (box && message) box.textContent = String(message);
  syncChatButtons();
}

/** @type {{ [id: string]: () => unknown }} */
const BUTTONS = {
  chatSendBtn: runLocalChat,
  chatCopyBtn: copyChatAnswer,
  chatMemoryBtn: saveLocalChatToMemory,
  copyChatHistoryBtn: copyChatHistory,
  clearChatHistoryBtn: clearChatHistory,
};

hooks.register(HOOKS.wireChat, (els) => {
  for (const [id, run] of Object.entries(BUTTONS)) {
    els?.[id]?.addEventListener("click", () => {
      Promise.resolve().then(run).catch((error) => setStatus(platform.errorText(error), "bad"));
    });
  }
});
hooks.register(HOOKS.renderChatHistory, () => { renderChatHistory(); renderChatPresets(); });
hooks.register(HOOKS.renderChatPresets, renderChatPresets);
hooks.register(HOOKS.clickChat, clickChat);
hooks.register(HOOKS.forgetChatResult, forgetChatResult);
hooks.register(HOOKS.currentChatResult, () => chat.result);
hooks.register(HOOKS.lastChatSucceeded, () => Boolean(chat.result && !chat.result.error && chatAnswerText(chat.result)));
hooks.register(HOOKS.currentChatNote, currentChatNote);
hooks.register(HOOKS.readChatHistory, readChatHistory);
hooks.register(HOOKS.chatHistoryMarkdown, () => chatHistoryMarkdown(readChatHistory(), platform.now()));
hooks.register(HOOKS.runChatForFlow, async (/** @type {{ model?: string, fallbackPrompt?: string }} */ { model, fallbackPrompt } = {}) => {
  if (model) { const input = field("chatModelInput"); if (input) input.value = model; }
  const question = field("chatPromptInput");
  if (question && !question.value.trim() && fallbackPrompt) question.value = fallbackPrompt;
  return runLocalChat();
});
