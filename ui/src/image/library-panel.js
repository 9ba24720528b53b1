// The section "Bibliothèque IA Image": the pinned model catalogue with its
// workflow packs, the inventory of ComfyUI's model folders, per-model install
// plans and verifications, the one followed download (a single 750 ms poll
// while it is active) and the last workflow export.
import { state as pageState } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { escapeHtml } from "../core/escape.js";
import { HOOKS } from "../app/hook-names.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import * as platform from "../platform/platform.js";
import { readableAnalysisError } from "../machine/labels.js";
import { el, buttonEl, progressEl, setText, setButton } from "./dom.js";
import {
  IMAGE_SCHEMAS, INVENTORY_ROWS_SHOWN, obj, str, formatBytes, imageModelCatalogSummary, imageModelInventorySummary,
  imageModelInstallPlanSummary, imageModelDownloadSummary, imageModelLibraryReportSnapshot, imageModelStatus,
  imageModelDownloadActive, percentTenthsLabel, refusedBy,
} from "./rules.js";
import {
  demoImageModelCatalog, demoImageModelInventory, demoImageModelInstallPlan, demoImageModelVerification, demoImageWorkflowExport,
} from "./demo.js";

export const IMAGE_MODEL_DOWNLOAD_POLL_MS = 750;
/** @typedef {import("../types/image").ImageModelLibraryState["imageModelLibraryTab"]} ImageLibraryTab */
/** @typedef {import("../types/image").ImageModelCatalogSummary} ImageModelCatalogSummary */
/** @typedef {import("../types/image").ImageModelInventorySummary} ImageModelInventorySummary */

/** @type {readonly ImageLibraryTab[]} */
export const IMAGE_LIBRARY_TABS = Object.freeze(["packs", "installed", "transfer"]);

/** @type {import("../types/image").ImageModelLibraryState} */
const initial = {
  imageModelCatalog: null,
  imageModelInventory: null,
  imageModelLibraryError: "",
  imageModelInstallPlans: {},
  imageModelVerifications: {},
  imageModelDownload: null,
  imageWorkflowExportReceipt: null,
  imageModelLibraryTab: "packs",
};
const state = Object.assign(pageState, initial);

export const imageModelDownloadPoll = { timer: 0 };
let inspecting = false;

const invalidatePassport = () => hooks.call(HOOKS.invalidateCapabilityPassport);
export const imageModelDownloadIsActive = () => imageModelDownloadActive(state.imageModelDownload);

/** @returns {import("../types/image").ImageModelStatusContext} */
function statusContext() {
  return {
    verifications: state.imageModelVerifications,
    download: state.imageModelDownload,
    plans: state.imageModelInstallPlans,
    inventory: state.imageModelInventory,
  };
}

// Rebuilt only when one of its four documents changes; callers never modify it.
/** @type {{ key: unknown[], snapshot: import("../types/documents").ImageModelLibraryReportSnapshot | null }} */
const snapshotMemo = { key: [], snapshot: null };
export function currentImageModelLibrarySnapshot() {
  const key = [state.imageModelCatalog, state.imageModelInventory, state.imageModelDownload, state.imageWorkflowExportReceipt];
  if (!snapshotMemo.snapshot || key.some((doc, i) => doc !== snapshotMemo.key[i])) {
    snapshotMemo.key = key;
    snapshotMemo.snapshot = imageModelLibraryReportSnapshot({ catalog: key[0], inventory: key[1], download: key[2], exportReceipt: key[3] });
  }
  return snapshotMemo.snapshot;
}

/** @param {string} prefix @param {unknown} error */
function failure(prefix, error) {
  state.imageModelLibraryError = readableAnalysisError(error);
  renderImageModelLibrary();
  if (prefix) setStatus(`${prefix} : ${state.imageModelLibraryError}`, "bad");
}

// ---------------------------------------------------------------- tabs

/**
 * @param {unknown} tab
 * @returns {ImageLibraryTab}
 */
export function setImageModelLibraryTab(tab) {
  const chosen = IMAGE_LIBRARY_TABS.find((name) => name === tab) || "packs";
  state.imageModelLibraryTab = chosen;
  const doc = typeof document !== "undefined" ? document : null;
  if (!doc) return chosen;
  for (const button of /** @type {NodeListOf<HTMLElement>} */ (doc.querySelectorAll("[data-image-library-tab]"))) {
    const on = button.getAttribute("data-image-library-tab") === chosen;
    button.classList.toggle("active", on);
    button.setAttribute("aria-selected", on ? "true" : "false");
    button.tabIndex = on ? 0 : -1;
  }
  const views = { packs: "imageLibraryPacksPanel", installed: "imageLibraryInstalledPanel", transfer: "imageLibraryTransferPanel" };
  for (const [name, id] of Object.entries(views)) {
    const view = el(id);
    if (view) view.hidden = name !== chosen;
  }
  return chosen;
}

// ---------------------------------------------------------------- rendering

/**
 * @param {ImageModelCatalogSummary["models"][number]} model
 * @param {ImageModelCatalogSummary} catalog
 */
function modelRow(model, catalog) {
  const status = imageModelStatus(model.id, statusContext());
  const plan = imageModelInstallPlanSummary(state.imageModelInstallPlans[model.id]);
  const id = escapeHtml(model.id);
  const buttons = [];
  if (status.key === "verified") {
    buttons.push(`<button class="ghost-btn" type="button" data-verify-image-model="${id}">Revérifier</button>`);
    buttons.push(`<button class="ghost-btn" type="button" data-remove-image-model="${id}">Supprimer</button>`);
  } else {
    if (plan && plan.action_available) buttons.push(`<button class="primary-btn" type="button" data-install-image-model="${id}">${escapeHtml(plan.action_label)}</button>`);
    else buttons.push(`<button class="ghost-btn" type="button" data-prepare-image-model="${id}">${plan ? "Revérifier le préflight" : "Préparer l'installation"}</button>`);
    buttons.push(`<button class="ghost-btn" type="button" data-verify-image-model="${id}">Vérifier localement</button>`);
  }
  let planBlock = "";
  if (plan) {
    const available = plan.storage.available_bytes === null ? "Espace libre non confirmé" : `${formatBytes(plan.storage.available_bytes)} libres`;
    const resume = plan.partial.resumable ? ` · reprise à ${formatBytes(plan.partial.bytes)}` : "";
    planBlock = `<div class="image-plan ${plan.action_available ? "ready" : "blocked"}"><strong>${escapeHtml(plan.headline)}</strong>`
      + `<p>${escapeHtml(plan.summary)}</p><small>${escapeHtml(`${available} · ${formatBytes(plan.storage.bytes_to_download)} à recevoir${resume}`)}</small></div>`;
  }
  const packs = catalog.workflow_packs.filter((pack) => pack.required_model_id === model.id).map((pack) => `<div class="image-pack">`
    + `<strong>${escapeHtml(pack.label)}</strong><p>${escapeHtml(pack.summary)}</p>`
    + `<small>${escapeHtml(`${pack.width} × ${pack.height} · ${pack.steps} étapes · seed fixe · nœuds Core`)}</small>`
    + `<button class="ghost-btn" type="button" data-export-image-workflow="${escapeHtml(pack.id)}">Exporter le workflow</button></div>`).join("");
  return `<li class="image-model-row"><div class="image-model-head"><strong>${escapeHtml(model.label)}</strong>`
    + `<span class="image-chip ${escapeHtml(status.key)}">${escapeHtml(status.label)}</span></div>`
    + `<p>${escapeHtml(`${model.filename} · ${formatBytes(model.size_bytes)}`)}</p>`
    + `<p>${escapeHtml(`${model.publisher} · licence ${model.license_id} · révision ${model.revision.slice(0, 10)}`)}</p>`
    + `<p>${escapeHtml(`VRAM indicative : ${model.minimum_vram_gb} Go minimum · ${model.comfortable_vram_gb} Go confort`)}</p>`
    + `<div class="panel-actions">${buttons.join("")}</div>${planBlock}${packs}</li>`;
}

export function renderImageModelCatalog() {
  const listEl = el("imageModelCatalogList");
  if (!listEl) return;
  const catalog = imageModelCatalogSummary(state.imageModelCatalog);
  if (!catalog) {
    listEl.innerHTML = `<li class="empty-state">Catalogue borné indisponible.</li>`;
    return;
  }
  listEl.innerHTML = catalog.models.map((model) => modelRow(model, catalog)).join("")
    || `<li class="empty-state">Catalogue borné indisponible.</li>`;
}

/** @param {ImageModelInventorySummary | null} inventory */
export function imageModelInventoryRowsHtml(inventory) {
  if (!inventory || inventory.status !== "ready") return "";
  const categories = inventory.categories.map((c) => `<li class="image-category"><strong>${escapeHtml(c.id.replace(/_/g, " "))}</strong>`
    + `<span>${escapeHtml(`${c.count} · ${formatBytes(c.total_size_bytes) || "0 o"}`)}</span></li>`).join("");
  const files = inventory.categories.reduce((sum, c) => sum + c.count, 0);
  if (files < 1) return `${categories}<li class="empty-state">Aucun fichier de modèle reconnu dans les cinq catégories.</li>`;
  const shown = inventory.items.slice(0, INVENTORY_ROWS_SHOWN).map((item) => `<li class="image-inventory-item"><span>${escapeHtml(item.category)}</span>`
    + `<strong>${escapeHtml(item.name)}</strong><small>${escapeHtml(`${formatBytes(item.size_bytes)}${item.catalog_model_id ? " · catalogue" : ""}`)}</small></li>`).join("");
  const rest = inventory.items.length - INVENTORY_ROWS_SHOWN;
  return `${categories}${shown}${rest > 0 ? `<li class="empty-state">${rest} autres fichiers masqués dans cette vue.</li>` : ""}`;
}

export function renderImageModelInventory() {
  const summary = el("imageModelInventorySummary");
  const listEl = el("imageModelInventoryList");
  const inventory = imageModelInventorySummary(state.imageModelInventory);
  setButton("inspectImageModelLibraryBtn", {
    disabled: inspecting || imageModelDownloadIsActive(),
    text: inspecting ? "Inventaire local..." : inventory ? "Actualiser l'inventaire" : "Inspecter la bibliothèque",
  });
  if (!inventory) {
    if (summary) {
      summary.innerHTML = state.imageModelLibraryError
        ? `<strong>Inventaire interrompu</strong><p>${escapeHtml(state.imageModelLibraryError)}</p>`
        : `<strong>Inventaire non lancé</strong><p>${escapeHtml("Seuls les dossiers de modèles ComfyUI seront parcourus ; aucune image ni workflow personnel.")}</p>`;
    }
    if (listEl) listEl.innerHTML = "";
    return;
  }
  if (summary) {
    summary.innerHTML = `<strong>${escapeHtml(inventory.headline)}</strong><p>${escapeHtml(inventory.summary + (inventory.truncated ? " · liste tronquée" : ""))}</p>`;
  }
  if (listEl) listEl.innerHTML = imageModelInventoryRowsHtml(inventory);
}

export function renderImageModelDownload() {
  const download = imageModelDownloadSummary(state.imageModelDownload);
  const box = el("imageModelDownloadBox");
  const progress = progressEl("imageModelDownloadProgress");
  const cancel = buttonEl("cancelImageModelDownloadBtn");
  const active = imageModelDownloadIsActive();
  if (cancel) {
    cancel.disabled = !(active && download.status !== "cancel_requested");
    cancel.textContent = download && download.status === "cancel_requested" ? "Arrêt demandé" : "Arrêter";
  }
  if (!download) {
    if (box) box.className = "image-download-box";
    const textBox = el("imageModelDownloadText");
    if (textBox) textBox.innerHTML = `<strong>Aucun téléchargement actif</strong><p>${escapeHtml("Préparez un modèle depuis Packs. Le nom final n'apparaît qu'après taille et SHA-256 exacts.")}</p>`;
    if (progress) progress.value = 0;
    setText("imageModelDownloadProgressText", "0 %");
  } else {
    if (box) box.className = `image-download-box ${download.status}`;
    const resumed = download.progress.resumed_from_bytes > 0 ? ` · reprise depuis ${formatBytes(download.progress.resumed_from_bytes)}` : "";
    const textBox = el("imageModelDownloadText");
    if (textBox) {
      textBox.innerHTML = `<strong>${escapeHtml(download.headline)}</strong><p>${escapeHtml(`${download.model.label} · ${download.summary}`)}</p>`
        + `<small>${escapeHtml(`${formatBytes(download.progress.bytes_downloaded) || "0 o"} / ${formatBytes(download.progress.bytes_total) || "0 o"}${resumed}`)}</small>`;
    }
    if (progress) progress.value = download.progress.percent_tenths;
    setText("imageModelDownloadProgressText", download.status === "verifying" ? "SHA-256 en cours" : `${percentTenthsLabel(download.progress.percent_tenths)} %`);
  }
  const receiptBox = el("imageWorkflowExportReceipt");
  if (receiptBox) {
    const receipt = state.imageWorkflowExportReceipt ? obj(state.imageWorkflowExportReceipt) : null;
    receiptBox.hidden = !receipt;
    receiptBox.innerHTML = receipt
      ? `<strong>Workflow exporté</strong><p>${escapeHtml(str(receipt.label, "Workflow ComfyUI"))}</p>`
        + `<small>${escapeHtml(`${str(receipt.filename, "workflow.json")} · ${str(receipt.destination, "Téléchargements/Veltrano")}`)}</small>`
        + `<p>${escapeHtml("Nœuds Core uniquement · aucun modèle téléchargé · aucun workflow exécuté.")}</p>`
      : "";
  }
}

export function imageModelLibraryBadge() {
  const download = imageModelDownloadSummary(state.imageModelDownload);
  if (download && imageModelDownloadActive(download)) return `${percentTenthsLabel(download.progress.percent_tenths)} %`;
  if (download && download.status === "completed") return "modèle vérifié";
  const inventory = imageModelInventorySummary(state.imageModelInventory);
  if (inventory && inventory.status === "ready") return `${inventory.items.length} ${inventory.items.length > 1 ? "fichiers" : "fichier"}`;
  const catalog = imageModelCatalogSummary(state.imageModelCatalog);
  if (catalog) return `${catalog.models.length} modèles · ${catalog.workflow_packs.length} workflows`;
  return "catalogue local";
}

export function renderImageModelLibrary() {
  setImageModelLibraryTab(state.imageModelLibraryTab);
  setText("imageModelLibraryState", imageModelLibraryBadge());
  renderImageModelCatalog();
  renderImageModelInventory();
  renderImageModelDownload();
}

// ---------------------------------------------------------------- operations

/** @param {{ silent?: boolean }} [options] */
export async function loadImageModelCatalog({ silent = false } = {}) {
  try {
    const answer = await callOrDemo("get_comfyui_model_catalog", {}, demoImageModelCatalog);
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.catalog) throw "Contrat de catalogue IA Image inattendu.";
    state.imageModelCatalog = answer;
    state.imageModelLibraryError = "";
    renderImageModelLibrary();
    return answer;
  } catch (error) {
    state.imageModelCatalog = null;
    failure(silent ? "" : "Catalogue IA Image", error);
    return null;
  }
}

export async function inspectImageModelLibrary() {
  if (imageModelDownloadIsActive() || inspecting) return null;
  inspecting = true;
  state.imageModelLibraryError = "";
  renderImageModelInventory();
  setStatus("Inventaire borné des dossiers de modèles ComfyUI...");
  try {
    const answer = await callOrDemo("inspect_comfyui_model_library", {}, demoImageModelInventory);
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.inventory) throw "Contrat d'inventaire IA Image inattendu.";
    inspecting = false;
    state.imageModelInventory = answer;
    state.imageModelLibraryError = "";
    invalidatePassport();
    renderImageModelLibrary();
    if (answer.status === "ready") setStatus("Bibliothèque ComfyUI inventoriée", "ok");
    else setStatus(str(answer.headline, "Bibliothèque ComfyUI"), "warn");
    return answer;
  } catch (error) {
    inspecting = false;
    state.imageModelInventory = null;
    failure("Inventaire IA Image", error);
    return null;
  } finally {
    inspecting = false;
    renderImageModelInventory();
  }
}

/** @param {string} modelId */
export async function prepareImageModelInstall(modelId) {
  if (imageModelDownloadIsActive()) return null;
  state.imageModelLibraryError = "";
  setStatus("Préflight du modèle, de la destination et de l'espace disque...");
  try {
    const answer = await callOrDemo("prepare_comfyui_model_install", { request: { model_id: modelId } }, () => demoImageModelInstallPlan(modelId));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.installPlan) throw "Contrat de préflight modèle inattendu.";
    state.imageModelInstallPlans = { ...state.imageModelInstallPlans, [modelId]: answer };
    renderImageModelLibrary();
    if (answer.action_available === true) setStatus("Installation IA Image prête pour confirmation", "ok");
    else setStatus(str(answer.headline, "Préflight modèle"), "warn");
    return answer;
  } catch (error) {
    failure("Préflight modèle", error);
    return null;
  }
}

/** @param {string} modelId */
export async function startImageModelInstall(modelId) {
  const plan = imageModelInstallPlanSummary(state.imageModelInstallPlans[modelId]);
  if (!plan || !plan.action_available || imageModelDownloadIsActive()) return null;
  setStatus("Confirmation système avant téléchargement du modèle...");
  try {
    const answer = await platform.invoke("start_comfyui_model_install", { request: { model_id: modelId } });
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.download) throw "Contrat de téléchargement modèle inattendu.";
    state.imageModelDownload = answer;
    state.imageModelLibraryTab = "transfer";
    renderImageModelLibrary();
    scheduleImageModelDownloadPoll();
    setStatus("Téléchargement vérifié du modèle IA Image en cours...");
    return answer;
  } catch (error) {
    if (refusedBy(error, "image_model_install_cancelled_by_user")) {
      setStatus("Installation du modèle annulée, aucun téléchargement lancé", "warn");
      return null;
    }
    failure("Installation modèle", error);
    return null;
  }
}

export function clearImageModelDownloadPolling() {
  if (imageModelDownloadPoll.timer) platform.cancelLater(imageModelDownloadPoll.timer);
  imageModelDownloadPoll.timer = 0;
}

export function scheduleImageModelDownloadPoll() {
  clearImageModelDownloadPolling();
  if (!platform.hasBridge() || !imageModelDownloadIsActive()) return;
  imageModelDownloadPoll.timer = platform.later(() => {
    imageModelDownloadPoll.timer = 0;
    pollImageModelDownload();
  }, IMAGE_MODEL_DOWNLOAD_POLL_MS);
}

export async function pollImageModelDownload() {
  const runId = str(obj(state.imageModelDownload).run_id);
  if (!runId || !platform.hasBridge() || !imageModelDownloadIsActive()) {
    clearImageModelDownloadPolling();
    return;
  }
  try {
    const answer = await platform.invoke("get_comfyui_model_download", { runId });
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.download) throw "État de téléchargement inattendu.";
    state.imageModelDownload = answer;
    renderImageModelLibrary();
  } catch (error) {
    state.imageModelLibraryError = readableAnalysisError(error);
    renderImageModelLibrary();
  }
  if (imageModelDownloadIsActive()) {
    scheduleImageModelDownloadPoll();
    return;
  }
  clearImageModelDownloadPolling();
  invalidatePassport();
  const finished = obj(state.imageModelDownload);
  if (finished.status === "completed") {
    const modelId = str(obj(finished.model).id);
    const plans = { ...state.imageModelInstallPlans };
    delete plans[modelId];
    state.imageModelInstallPlans = plans;
    await inspectImageModelLibrary();
    setStatus("Modèle ComfyUI installé et SHA-256 vérifié", "ok");
  } else {
    setStatus("Téléchargement IA Image terminé sans installation", "warn");
  }
}

export async function cancelImageModelDownload() {
  const runId = str(obj(state.imageModelDownload).run_id);
  if (!runId || !imageModelDownloadIsActive() || obj(state.imageModelDownload).status === "cancel_requested") return null;
  setButton("cancelImageModelDownloadBtn", { disabled: true });
  setStatus("Arrêt du téléchargement demandé...");
  try {
    const answer = await platform.invoke("cancel_comfyui_model_download", { runId });
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.download) throw "Reçu d'arrêt modèle inattendu.";
    state.imageModelDownload = answer;
    renderImageModelLibrary();
    scheduleImageModelDownloadPoll();
    return answer;
  } catch (error) {
    failure("Arrêt modèle", error);
    return null;
  }
}

/** @param {string} modelId */
export async function verifyImageCatalogModel(modelId) {
  if (imageModelDownloadIsActive()) return null;
  setStatus("Calcul du SHA-256 local du modèle ; cela peut prendre quelques secondes...");
  try {
    const answer = await callOrDemo("verify_comfyui_catalog_model", { request: { model_id: modelId } }, () => demoImageModelVerification(modelId));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.verification) throw "Reçu de vérification modèle inattendu.";
    state.imageModelVerifications = { ...state.imageModelVerifications, [modelId]: answer };
    invalidatePassport();
    renderImageModelLibrary();
    if (answer.sha256_verified === true) setStatus("Modèle ComfyUI vérifié", "ok");
    else if (answer.status === "not_found") setStatus("Modèle non trouvé", "warn");
    else setStatus("Le modèle ne correspond pas au catalogue", "warn");
    return answer;
  } catch (error) {
    failure("Vérification modèle", error);
    return null;
  }
}

/** @param {string} modelId */
export async function removeImageCatalogModel(modelId) {
  if (!platform.hasBridge() || imageModelDownloadIsActive()) return null;
  setStatus("Vérification finale avant suppression du modèle...");
  try {
    const answer = await platform.invoke("remove_comfyui_catalog_model", { request: { model_id: modelId } });
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.removal) throw "Reçu de suppression modèle inattendu.";
    const verifications = { ...state.imageModelVerifications };
    const plans = { ...state.imageModelInstallPlans };
    delete verifications[modelId];
    delete plans[modelId];
    state.imageModelVerifications = verifications;
    state.imageModelInstallPlans = plans;
    invalidatePassport();
    await inspectImageModelLibrary();
    setStatus("Modèle ComfyUI vérifié supprimé, aucun autre fichier touché", "ok");
    return answer;
  } catch (error) {
    if (refusedBy(error, "image_model_removal_cancelled_by_user")) {
      setStatus("Suppression annulée, modèle conservé", "warn");
      return null;
    }
    failure("Suppression modèle", error);
    return null;
  }
}

/** @param {string} packId */
export async function exportImageWorkflowPack(packId) {
  setStatus("Export atomique du workflow ComfyUI Core...");
  try {
    const answer = await callOrDemo("export_comfyui_workflow_pack", { request: { pack_id: packId } }, () => demoImageWorkflowExport(packId));
    if (obj(answer).schema_version !== IMAGE_SCHEMAS.workflowExport) throw "Reçu d'export workflow inattendu.";
    state.imageWorkflowExportReceipt = answer;
    state.imageModelLibraryTab = "transfer";
    renderImageModelLibrary();
    invalidatePassport();
    setStatus("Workflow ComfyUI exporté dans Téléchargements/Veltrano", "ok");
    return answer;
  } catch (error) {
    failure("Export workflow", error);
    return null;
  }
}

// ---------------------------------------------------------------- wiring

/** @param {Element} element @param {string} attribute */
function clickImageModelAction(element, attribute) {
  const value = element.getAttribute(attribute) || "";
  switch (attribute) {
    case "data-prepare-image-model": return prepareImageModelInstall(value);
    case "data-install-image-model": return startImageModelInstall(value);
    case "data-verify-image-model": return verifyImageCatalogModel(value);
    case "data-remove-image-model": return removeImageCatalogModel(value);
    case "data-export-image-workflow": return exportImageWorkflowPack(value);
    default: return null;
  }
}

hooks.register(HOOKS.wireImageModelLibrary, () => {
  el("inspectImageModelLibraryBtn")?.addEventListener("click", () => inspectImageModelLibrary());
  el("cancelImageModelDownloadBtn")?.addEventListener("click", () => cancelImageModelDownload());
});
hooks.register(HOOKS.clickImageLibraryTab, (/** @type {Element} */ element) => {
  setImageModelLibraryTab(element.getAttribute("data-image-library-tab"));
});
hooks.register(HOOKS.clickImageModelAction, (/** @type {Element} */ element, /** @type {string} */ attribute) => clickImageModelAction(element, attribute));
hooks.register(HOOKS.loadImageModelCatalog, (/** @type {{ silent?: boolean } | undefined} */ options) => loadImageModelCatalog(options || {}));
hooks.register(HOOKS.stopImageDownloadPolling, () => clearImageModelDownloadPolling());
hooks.register(HOOKS.renderImageModelLibrary, () => renderImageModelLibrary());
hooks.register(HOOKS.imageModelLibraryReportSnapshot, () => currentImageModelLibrarySnapshot());
