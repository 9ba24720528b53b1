// The Stack Arena and the evidence ledger measured in Debian's Chromium on
// the built page with a scripted bridge:
//  1. the ledger panel rendered with 500 entries, median of N runs, target at most 30 ms;
//  2. the start-up restore of 100 attempts and 100 finish reviews (parse,
//     re-check, default preset, render of the section), median, target at most 50 ms;
//  3. the local-storage size of 100 maximal attempts and 100 reviews, target at most 1.5 MB.
//   node bench/stack_ledger_page.mjs [runs]     (needs: cd tests/ui && npm ci)
import { fileURLToPath } from "node:url";
import { buildPage } from "../tests/ui/page/support/build.mjs";
import { servePage } from "../tests/ui/page/support/server.mjs";
import { launch, openPage } from "../tests/ui/page/support/browser.mjs";
import { START_COMMANDS } from "../tests/ui/page/support/helpers.mjs";
import * as data from "../tests/ui/page/fixtures/stack-data.mjs";

const runs = Number(process.argv[2] || 25);
const PROBE_ENTRY = fileURLToPath(new URL("../tests/ui/page/fixtures/image-probe.js", import.meta.url));
const RUNS_KEY = "veltrano.localTorvane.brightfoldStackRuns.v1";
const REVIEWS_KEY = "veltrano.localTorvane.brightfoldStackFinishReviews.v1";

// Attempts as large as the native side writes them: labels at their limit,
// five stages of long identities and versions in the plan reference.
function maximalRun(i) {
  const run = data.run({ label: `${String(i).padStart(3, "0")} ${"é".repeat(92)}` });
  run.plan_ref.stages = Array.from({ length: 5 }, (_, k) => ({ role: `r${k}`, identity: "i".repeat(160), version: "v".repeat(96) }));
  return run;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const attempts = Array.from({ length: 100 }, (_, i) => maximalRun(i));
const reviews = attempts.map((run) => data.review(run));
const entries = Array.from({ length: 500 }, (_, i) => data.entry(i + 1, i % 2 ? "brightfold_stack_run_verified" : "board_observed"));

const server = await servePage(buildPage({ replace: { "app.js": PROBE_ENTRY } }));
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: { ...START_COMMANDS, get_evidence_ledger: { result: data.ledger() }, compile_brightfold_stack_scoreboard: { result: data.scoreboard() } } },
  });
  await page.evaluate(([rk, rv, wk, wv]) => { localStorage.setItem(rk, rv); localStorage.setItem(wk, wv); },
    [RUNS_KEY, JSON.stringify(attempts), REVIEWS_KEY, JSON.stringify(reviews)]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  const result = await page.evaluate(async ([n, book, keys]) => {
    const { hooks, state, workspace } = window.__imageProbe;
    workspace.setViewMode("advanced");
    workspace.revealWorkspaceFeature("brightfold");
    state.evidenceLedger = book;
    const ledgerRender = [];
    const restore = [];
    for (let i = 0; i < n; i += 1) {
      let t = performance.now();
      hooks.call("renderEvidenceLedgerPanel");
      ledgerRender.push(performance.now() - t);
      t = performance.now();
      hooks.call("restoreBrightfoldStack");
      restore.push(performance.now() - t);
    }
    const bytes = keys.map((k) => (localStorage.getItem(k) || "").length * 2);
    return {
      ledgerRender, restore, bytes, kept: [state.brightfoldStackRuns.length, state.brightfoldStackFinishReviews.length],
      rows: document.querySelectorAll("#evidenceLedgerBox .evidence-entry").length,
    };
  }, [runs, data.ledger(entries), [RUNS_KEY, REVIEWS_KEY]]);
  const ledgerMs = median(result.ledgerRender);
  const restoreMs = median(result.restore);
  // Web storage counts UTF-16 code units: two bytes each.
  const storageBytes = result.bytes[0] + result.bytes[1];
  console.log(`ledger render, 500 entries (${result.rows} rows): median ${ledgerMs.toFixed(2)} ms (target <= 30 ms)`);
  console.log(`start-up restore, ${result.kept[0]} attempts + ${result.kept[1]} reviews: median ${restoreMs.toFixed(2)} ms (target <= 50 ms)`);
  console.log(`local storage, 100 maximal attempts + 100 reviews: ${result.bytes.join(" + ")} = ${storageBytes} bytes (target <= 1500000)`);
  process.exitCode = ledgerMs <= 30 && restoreMs <= 50 && storageBytes <= 1_500_000 ? 0 : 1;
} finally {
  await context.close();
  await server.close();
}
