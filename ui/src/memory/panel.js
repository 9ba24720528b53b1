// @ts-check
// The memory panel: the page's single memory buffer (the field and the memory
// text), its copy and download, the Obsidian vault export and the opening of
// the exported folder. Other panels replace the text (setMemoryText) or
// append a note to it (appendMemoryNote).
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { appendedMemoryText, demoVaultExport } from "./memory-rules.js";
import { obj } from "../core/values.js";

export const MEMORY_FILE_NAME = "veltrano-machine-ia-locale.md";
export const MEMORY_FILE_TYPE = "text/markdown;charset=utf-8";

// Page memory only: the memory text and the last vault exported in this run.
export const memory = { text: "", lastVaultPath: "", exportBusy: false };

/** @typedef {HTMLElement & { value?: string, disabled?: boolean }} FormElement */
/** @type {(id: string) => FormElement | null} */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id @param {unknown} disabled */
const setDisabled = (id, disabled) => { const e = el(id); if (e) e.disabled = Boolean(disabled); };
const fieldText = () => String(el("memoryText")?.value ?? "");

/** @param {unknown} markdown */
export function setMemoryText(markdown) {
  const value = typeof markdown === "string" ? markdown : "";
  memory.text = value;
  const field = el("memoryText");
  if (field) field.value = value;
  return value;
}

/** @param {unknown} note */
export function appendMemoryNote(note) {
  const value = setMemoryText(appendedMemoryText(fieldText(), note));
  setDisabled("copyBtn", false);
  setDisabled("downloadBtn", false);
  setDisabled("vaultBtn", !state.scan);
  return value;
}

// A restored snapshot: the memory is emptied; "Ouvrir dossier" stays as it was.
export function resetMemoryForSnapshot() {
  setMemoryText("");
  setDisabled("copyBtn", true);
  setDisabled("downloadBtn", true);
  setDisabled("vaultBtn", !state.scan);
}

export async function copyMemory() {
  try {
    await platform.copyText(fieldText());
    setStatus("Markdown copié", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

export function downloadMemory() {
  platform.downloadTextFile(MEMORY_FILE_NAME, fieldText(), "text/markdown;charset=utf-8");
}

function pageMemoryMarkdown() {
  try {
    const markdown = hooks.call(HOOKS.pageLorekilnMarkdown);
    return typeof markdown === "string" ? markdown : "";
  } catch (error) {
    rethrowUnknownHook(error);
    return "";
  }
}

/** @param {unknown} path @param {unknown} files */
function showVault(path, files) {
  const box = el("vaultResult");
  if (!box) return;
  const names = Array.isArray(files) ? files.map((name) => String(name)) : [];
  box.innerHTML = `<strong>${escapeHtml(path || "Vault créé")}</strong><span>${escapeHtml(names.join(", "))}</span>`;
}

export async function exportVault() {
  if (!state.scan || memory.exportBusy) return false;
  memory.exportBusy = true;
  setStatus("Export Obsidian en cours...");
  setDisabled("vaultBtn", true);
  try {
    const memoryMarkdown = fieldText().trim() || memory.text || pageMemoryMarkdown();
    const result = platform.hasBridge()
      ? await platform.invoke("export_obsidian_vault", {
        scan: state.scan,
        compatibility: state.compatibility || null,
        benchmark: state.benchmark || null,
        memoryMarkdown,
      })
      : demoVaultExport();
    const answer = obj(result);
    const path = typeof answer.path === "string" ? answer.path : "";
    memory.lastVaultPath = path;
    showVault(path, answer.files);
    setDisabled("openVaultBtn", !(platform.hasBridge() && path));
    setStatus("Vault Obsidian exporté", "ok");
    return true;
  } catch (error) {
    const message = platform.errorText(error);
    const box = el("vaultResult");
    if (box) box.textContent = message;
    setStatus(message, "bad");
    return false;
  } finally {
    memory.exportBusy = false;
    setDisabled("vaultBtn", false);
  }
}

export async function openVault() {
  if (!memory.lastVaultPath) {
    setStatus("Aucun vault exporté dans cette session", "bad");
    return false;
  }
  if (!platform.hasBridge()) {
    setStatus("Ouvrir le dossier du vault nécessite l'application desktop.", "warn");
    return false;
  }
  try {
    await platform.invoke("open_obsidian_vault", { path: memory.lastVaultPath });
    setStatus("Dossier vault ouvert", "ok");
    return true;
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
}

const BUTTONS = {
  copyBtn: copyMemory,
  downloadBtn: downloadMemory,
  vaultBtn: exportVault,
  openVaultBtn: openVault,
};

hooks.register(HOOKS.wireMemory, (els) => {
  for (const [id, run] of Object.entries(BUTTONS)) {
    els?.[id]?.addEventListener("click", () => {
      Promise.resolve().then(async () => { await run(); }).catch((error) => setStatus(platform.errorText(error), "bad"));
    });
  }
});
hooks.register(HOOKS.setMemoryText, setMemoryText);
hooks.register(HOOKS.appendMemoryNote, appendMemoryNote);
hooks.register(HOOKS.resetMemoryForSnapshot, resetMemoryForSnapshot);
hooks.register(HOOKS.lastVaultPath, () => memory.lastVaultPath);
