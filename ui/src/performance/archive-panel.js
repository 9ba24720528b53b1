// The archive section of the history panel: every new local entry archived
// by the native side without waiting, the start-up migration of the local
// history in one call, the page of the archive read back and drawn as
// comparable series, the synthesis copy and the erase.
import { state } from "../core/state.js";
import { hooks, rethrowUnknownHook } from "../core/registry.js";
import { HOOKS } from "../app/hook-names.js";
import * as platform from "../platform/platform.js";
import { setStatus } from "../shell/status.js";
import { modelContext } from "../models/context.js";
import { benchmarkModelDisplayLabel } from "../benchmark/wording.js";
import { readBenchmarkHistory } from "../benchmark/store.js";
import {
  archiveSorvelEntry, checkArchiveEntry, sorvelArchiveView, sorvelBenchmarkHistoryMarkdown, ARCHIVE_PAGE_SCHEMA,
  ARCHIVE_LIST_LIMIT, ARCHIVE_PAGE_INCOMPATIBLE_TEXT,
} from "./archive-rules.js";

let els = /** @type {import("../types/hooks").PageElements} */ ({});
/** @param {string} id @returns {HTMLElement | null} */
const el = (id) => els[id] || (typeof document !== "undefined" ? document.getElementById(id) : null);
/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement | null} */ (el(id));

/** @type {import("../types/performance").ArchiveState | null} */
let archive = null;

function releaseProof() {
  if (hooks.has(HOOKS.releaseProof)) {
    try {
      const proof = hooks.call(HOOKS.releaseProof);
      if (proof && typeof proof === "object") return proof;
    } catch (error) {
      rethrowUnknownHook(error);
      // Falls back to the build information.
    }
  }
  return state.appBuildInfo && typeof state.appBuildInfo === "object" ? state.appBuildInfo : null;
}

/** @returns {import("./archive-rules.js").ArchiveEnv} */
function conversionEnv() {
  return { scan: state.scan, release: releaseProof(), now: platform.now(), sha256Hex: (value) => platform.sha256Hex(value) };
}

// The archive entries of local entries; one that fails to convert, or whose
// texts the native store would still refuse, is left out (and logged) so it
// never fails the whole batch.
/** @param {readonly unknown[]} locals */
export async function archiveEntriesOf(locals) {
  const env = conversionEnv();
  /** @type {import("../types/native").SorvelBenchmarkHistoryEntry[]} */
  const out = [];
  for (const local of locals) {
    try {
      const entry = await archiveSorvelEntry(local, env);
      const problem = checkArchiveEntry(entry);
      if (problem) console.warn(`archive: entrée ${entry.id} laissée de côté (${problem})`);
      else out.push(entry);
    } catch (error) {
      console.warn(`archive: entrée non convertie (${platform.errorText(error)})`);
    }
  }
  return out;
}

export async function migrateSorvelBenchmarkCache() {
  const locals = readBenchmarkHistory();
  if (!locals.length) return null;
  const entries = await archiveEntriesOf(locals);
  if (!entries.length) return null;
  return platform.invoke("import_sorvel_benchmark_history", { entries });
}

export function renderSorvelBenchmarkHistory() {
  const view = sorvelArchiveView(platform.hasBridge() ? archive : { page: { total: 0, entries: [] } }, {
    label: (model) => benchmarkModelDisplayLabel(model, modelContext()),
    formatDate: (/** @type {number} */ ms) => new Date(ms).toLocaleString("fr-FR"),
  });
  const label = el("benchmarkHistoryArchiveState");
  if (label) label.textContent = view.state;
  const box = el("benchmarkHistoryArchiveBox");
  if (box) {
    box.className = view.className;
    box.innerHTML = view.html;
  }
  const copy = button("copySorvelBenchmarkHistoryBtn");
  if (copy) copy.disabled = !view.copy;
  const erase = button("clearSorvelBenchmarkHistoryBtn");
  if (erase) erase.disabled = !view.erase;
  return view;
}

/** @param {{ migrateCache?: boolean }} [options] */
export async function refreshSorvelBenchmarkHistory({ migrateCache = false } = {}) {
  if (!platform.hasBridge()) {
    renderSorvelBenchmarkHistory();
    return null;
  }
  archive = { loading: true, error: "", page: archive ? archive.page : null };
  renderSorvelBenchmarkHistory();
  try {
    if (migrateCache) {
      try {
        await migrateSorvelBenchmarkCache();
      } catch (error) {
        console.warn(`archive: migration (${platform.errorText(error)})`);
      }
    }
    const page = await platform.invoke("list_sorvel_benchmark_history", { limit: ARCHIVE_LIST_LIMIT });
    if (!page || typeof page !== "object" || page.schema !== ARCHIVE_PAGE_SCHEMA) throw ARCHIVE_PAGE_INCOMPATIBLE_TEXT;
    archive = { loading: false, error: "", page };
  } catch (error) {
    archive = { loading: false, error: platform.errorText(error), page: null };
  }
  renderSorvelBenchmarkHistory();
  return archive.page;
}

/** @param {unknown} local */
export async function archiveSorvelBenchmarkEntry(local) {
  if (!platform.hasBridge()) return null;
  try {
    const entries = await archiveEntriesOf([local]);
    if (entries.length) await platform.invoke("import_sorvel_benchmark_history", { entries });
  } catch (error) {
    console.warn(`archive: ${platform.errorText(error)}`);
  }
  return refreshSorvelBenchmarkHistory();
}

export async function copySorvelBenchmarkHistory() {
  const page = archive && archive.page;
  if (!page || !(Number(page.total) > 0)) {
    setStatus("Aucune mesure archivée à copier", "warn");
    return false;
  }
  await platform.copyText(sorvelBenchmarkHistoryMarkdown(page, {
    exportedAt: new Date(platform.now()).toISOString(),
    label: (model) => benchmarkModelDisplayLabel(model, modelContext()),
  }));
  setStatus("Synthèse de l'archive copiée", "ok");
  return true;
}

export async function clearSorvelBenchmarkHistory() {
  if (!platform.hasBridge()) {
    setStatus("Effacer l'archive exige la confirmation native de l'application", "warn");
    return false;
  }
  try {
    await platform.invoke("clear_sorvel_benchmark_history", {});
  } catch (error) {
    setStatus(platform.errorText(error), "bad");
    return false;
  }
  archive = null;
  await refreshSorvelBenchmarkHistory();
  setStatus("Archive vidée ; les mesures locales récentes restent conservées", "ok");
  return true;
}

/** @param {Promise<unknown>} promise */
const quiet = (promise) => Promise.resolve(promise).catch((error) => setStatus(platform.errorText(error), "bad"));

/** @param {import("../types/hooks").PageElements} elements */
function wireArchive(elements) {
  els = elements || /** @type {import("../types/hooks").PageElements} */ ({});
  el("copySorvelBenchmarkHistoryBtn")?.addEventListener("click", () => quiet(copySorvelBenchmarkHistory()));
  el("clearSorvelBenchmarkHistoryBtn")?.addEventListener("click", () => quiet(clearSorvelBenchmarkHistory()));
}

hooks.register(HOOKS.wireSorvelBenchmarkArchive, (elements) => wireArchive(elements));
hooks.register(HOOKS.renderSorvelBenchmarkHistory, () => renderSorvelBenchmarkHistory());
hooks.register(HOOKS.archiveSorvelBenchmarkEntry, (/** @type {unknown} */ entry) => archiveSorvelBenchmarkEntry(entry));
hooks.register(HOOKS.refreshSorvelBenchmarkHistory, (/** @type {{ migrateCache?: boolean } | undefined} */ options) => refreshSorvelBenchmarkHistory(options || {}));
hooks.register(HOOKS.startSorvelBenchmarkArchive, () => (platform.hasBridge() ? refreshSorvelBenchmarkHistory({ migrateCache: true }) : renderSorvelBenchmarkHistory()));
