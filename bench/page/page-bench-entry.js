// The main script with a few page operations exposed for the timed page
// measurements (bench/page_memory_account.mjs); the page starts as usual.
import "../../ui/src/entries/app.js";
import { state } from "../../ui/src/core/state.js";
import { renderHistory } from "../../ui/src/account/history-panel.js";
import { localHistoryMarkdown } from "../../ui/src/account/history-rules.js";
import { renderDesktopUpdates } from "../../ui/src/account/panel.js";
import { pageMemoryMarkdown } from "../../ui/src/memory/memory-page.js";

globalThis.__pageBench = { state, renderHistory, localHistoryMarkdown, renderDesktopUpdates, pageMemoryMarkdown };
