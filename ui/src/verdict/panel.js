// The verdict panels on the page: showing a compatibility record (score,
// verdict box, compatible models, next tiers, new models, upgrades, buying
// guides), the catalogue panel with its report and refresh. Rules in
// record.js, HTML in views.js; the panels that read the record are redrawn by
// name.
import { state } from "../core/state.js";
import { hooks } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { callOrDemo } from "../bridge/native.js";
import { demoContentSignals } from "../bridge/demo-data.js";
import { modelContext } from "../models/context.js";
import { actionableOllamaRef, modelTitle } from "../models/entries.js";
import { sortRecommendedModels, topRecommendedModel, modelOfMomentState } from "../models/recommendation.js";
import { runtimeReadinessState } from "../models/readiness.js";
import { ollamaRuntimeLabel } from "../models/runtime-rules.js";
import { renderModelCard } from "../models/model-cards.js";
import { recordRecommendedModelReady } from "../models/panel.js";
import { renderVerdict } from "../journey/verdict-box.js";
import { currentPrimaryAction, hookValue } from "../journey/facts.js";
import { TEST_MODEL } from "../journey/rules.js";
import {
  compatibilityRecord, recordScore, scoreClass, scoreText, scoreLabel, verdictLine, extractModels, blockedEntries,
  newEntries, compatibilityUpgradesForCurrentDecision, splitBlockedTiers, buildBuyingLinks, machineEncouragement,
  modelLine, runtimeStatusLabel, catalogSnapshot, catalogRows, catalogStateText, catalogReportMarkdown, countLabel,
  MAX_COMPATIBLE_CARDS,
} from "./record.js";
import {
  upgradeListHtml, blockedListHtml, newModelListHtml, buyingListHtml, catalogRowsHtml,
} from "./views.js";
import { callPanels } from "../machine/panel.js";
import { obj, objectOrNull } from "../core/values.js";

/** @typedef {import("../types/values").JsonObject} JsonObject */

/** @param {string} id */
const el = (id) => (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const buttonOf = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** @param {string} id @param {unknown} value */
function setText(id, value) {
  const element = el(id);
  if (element) element.textContent = String(value ?? "");
}

/** @param {string} id @param {string} html */
function setHtml(id, html) {
  const element = el(id);
  if (element) element.innerHTML = html;
}

// The stored record, or null before any check.
/** @returns {JsonObject | null} */
export function currentRecord() {
  return state.compatibility ? compatibilityRecord(state.compatibility) : null;
}

function purchasesSuppressed() {
  return Boolean(hookValue(HOOKS.digitalTwinSuppressesPurchases, false));
}

/** @param {unknown} [record] @returns {unknown[]} */
export function effectiveUpgrades(record = currentRecord()) {
  return compatibilityUpgradesForCurrentDecision(record || {}, state.scan, { purchasesSuppressed: purchasesSuppressed() });
}

// Compatible models: drivable entries by recommendation score, then the others
// in their received order.
/**
 * @param {unknown} record
 * @param {import("../install/install-flow.js").ModelContext} [ctx]
 * @returns {unknown[]}
 */
export function orderedCompatibleModels(record, ctx = modelContext()) {
  const models = extractModels(record);
  const drivable = models.filter((entry) => actionableOllamaRef(entry, ctx));
  const others = models.filter((entry) => !actionableOllamaRef(entry, ctx));
  return [...sortRecommendedModels(drivable, ctx), ...others];
}

export function renderVerdictBox() {
  const box = el("verdictBox");
  if (!box) return;
  const ctx = modelContext();
  const record = currentRecord() || {};
  const scan = state.scan || null;
  const score = recordScore(record);
  const next = topRecommendedModel(ctx);
  const action = currentPrimaryAction(ctx);
  const runtime = runtimeReadinessState(TEST_MODEL, ctx);
  box.innerHTML = renderVerdict({
    score,
    scoreLabel: scoreLabel(score, scan),
    verdictText: verdictLine(record, scan),
    record,
    scan,
    modelCount: extractModels(record).length,
    blockedCount: blockedEntries(record).length,
    runtime,
    encouragement: machineEncouragement(scan),
    action,
    nextModel: next ? { title: modelTitle(next), ref: actionableOllamaRef(next, ctx) } : null,
    runtimeLabel: ollamaRuntimeLabel(scan),
  });
}

export function renderUpgradeList() {
  const suppressed = purchasesSuppressed();
  setHtml("upgradeList", upgradeListHtml(suppressed ? [] : effectiveUpgrades(), { suppressed }));
}

/** @returns {import("./record.js").BuyingLink[]} */
export function renderBuyingGuides() {
  const suppressed = purchasesSuppressed();
  if (suppressed) {
    setText("buyingCount", "0 guide");
    setHtml("buyingList", buyingListHtml([], { suppressed: true }));
    return [];
  }
  const record = currentRecord();
  const links = record || state.scan ? buildBuyingLinks(record || {}, state.scan, effectiveUpgrades(record), { ctx: modelContext() }) : [];
  setText("buyingCount", countLabel(links.length, "guide", "guides"));
  setHtml("buyingList", buyingListHtml(links));
  return links;
}

/** @param {unknown} record */
function catalogSnapshotFor(record) {
  const ctx = modelContext();
  const moment = state.scan ? modelOfMomentState(ctx) : { title: "", ref: "" };
  return catalogSnapshot({
    record,
    manifest: state.desktopManifest,
    signals: state.contentSignals,
    buildId: obj(state.appBuildInfo).build_id,
    momentTitle: moment.title,
    momentRef: moment.ref,
  });
}

// The catalogue panel from the stored record, or a record passed in.
/**
 * @param {unknown} [record]
 * @returns {import("./record.js").CatalogSnapshot}
 */
export function renderCatalogStatus(record) {
  const shown = record && typeof record === "object" ? record : currentRecord();
  const snapshot = catalogSnapshotFor(shown);
  setText("catalogState", catalogStateText(snapshot));
  setHtml("catalogBox", catalogRowsHtml(catalogRows(snapshot)));
  const copy = buttonOf("copyCatalogReportBtn");
  if (copy) copy.disabled = false;
  const refresh = buttonOf("refreshCatalogBtn");
  if (refresh) refresh.disabled = !state.scan;
  return snapshot;
}

/** @returns {string} */
export function catalogReport() {
  return catalogReportMarkdown(catalogSnapshotFor(currentRecord()), platform.now());
}

export async function copyCatalogReport() {
  try {
    await platform.copyText(catalogReport());
    setStatus("État catalogues copié", "ok");
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
  }
}

const AFTER_RECORD_HOOKS = Object.freeze([
  HOOKS.renderCommands, HOOKS.renderBenchmarkModelOptions, HOOKS.renderBenchmarkPreflight, HOOKS.renderPlanPanels,
]);

const RECORD_READER_HOOKS = Object.freeze([
  HOOKS.renderFirstTestPanel, HOOKS.renderPreparePanel, HOOKS.renderReadinessPanel, HOOKS.renderArenaPanel,
  HOOKS.renderPrivateWorkloadPanel, HOOKS.renderStrategyBridgePanel, HOOKS.renderFieldTestPanel, HOOKS.renderFlightRecorder,
  HOOKS.renderChatPresets, HOOKS.renderPrimaryAction,
]);

// Shows a compatibility response: the single entry point of every record.
/**
 * @param {unknown} response the website's compatibility answer
 * @returns {JsonObject | null} its record
 */
export function renderCompatibility(response) {
  state.compatibility = objectOrNull(response) || { compatibility: {} };
  callPanels([HOOKS.dropDigitalTwinRun]);
  try {
    recordRecommendedModelReady();
  } catch (error) {
    console.error(`recordRecommendedModelReady: ${platform.errorText(error)}`);
  }
  const record = currentRecord();
  const scan = state.scan || null;
  const ctx = modelContext();

  const score = recordScore(record);
  const scoreElement = el("scoreText");
  if (scoreElement) {
    scoreElement.textContent = scoreText(score);
    scoreElement.classList.remove("ok", "warn", "bad");
    scoreElement.classList.add(scoreClass(score));
  }
  renderVerdictBox();

  const ordered = orderedCompatibleModels(record, ctx);
  setText("modelCount", countLabel(ordered.length, "modèle", "modèles"));
  setHtml("modelList", ordered.length
    ? ordered.slice(0, MAX_COMPATIBLE_CARDS).map((entry, index) => renderModelCard(entry, index, "", ctx)).join("")
    : `<li class="empty-state">Aucun modèle renvoyé par l'API pour cette machine.</li>`);

  callPanels([HOOKS.renderUpgradeImpact]);
  renderUpgradeList();
  renderBuyingGuides();

  const blocked = blockedEntries(record);
  setText("blockedCount", countLabel(blocked.length, "bloqué", "bloqués"));
  const describe = (/** @type {unknown} */ entry) => modelLine(entry, ctx);
  setHtml("blockedList", blockedListHtml({ ...splitBlockedTiers(blocked, scan), total: blocked.length }, describe));

  const news = newEntries(record);
  setText("newModelCount", countLabel(news.length, "nouveau", "nouveaux"));
  setHtml("newModelList", newModelListHtml(news, describe));

  callPanels(AFTER_RECORD_HOOKS);
  renderCatalogStatus();
  callPanels(RECORD_READER_HOOKS);
  return record;
}

// Content signals, then the compatibility check again.
export async function refreshCatalogFromServer() {
  if (!state.scan) {
    setStatus("Scan requis avant actualisation catalogue", "warn");
    return false;
  }
  const button = buttonOf("refreshCatalogBtn");
  if (button) button.disabled = true;
  setStatus("Actualisation catalogue Veltrano...");
  try {
    try {
      state.contentSignals = await callOrDemo("fetch_content_signals", {}, demoContentSignals);
    } catch {
      state.contentSignals = null;
    }
    const ok = await hooks.call(HOOKS.checkCompatibility);
    if (ok === true) setStatus("Catalogue relu depuis Veltrano", "ok");
    return ok === true;
  } finally {
    if (button) button.disabled = !state.scan;
  }
}

hooks.register(HOOKS.wireVerdict, () => {
  el("refreshCatalogBtn")?.addEventListener("click", () => { refreshCatalogFromServer().catch((error) => setStatus(platform.errorText(error), "bad")); });
  el("copyCatalogReportBtn")?.addEventListener("click", () => { copyCatalogReport(); });
});
hooks.register(HOOKS.renderCompatibility, (/** @type {unknown} */ response) => renderCompatibility(response === undefined ? state.compatibility : response));
hooks.register(HOOKS.renderVerdictBox, () => renderVerdictBox());
hooks.register(HOOKS.renderUpgradeList, () => renderUpgradeList());
hooks.register(HOOKS.renderBuyingGuides, () => renderBuyingGuides());
hooks.register(HOOKS.renderCatalogStatus, (/** @type {unknown} */ record) => renderCatalogStatus(record));
hooks.register(HOOKS.catalogReportMarkdown, () => catalogReport());
hooks.register(HOOKS.refreshCatalogFromServer, () => refreshCatalogFromServer());
hooks.register(HOOKS.extractModels, (record) => extractModels(record));
hooks.register(HOOKS.modelLine, (entry) => modelLine(entry, modelContext()));
hooks.register(HOOKS.runtimeStatusLabel, (entry) => runtimeStatusLabel(entry));
