// The local benchmark history at its bound, measured:
//  1. the local-storage size of 80 maximal entries (the longest prompt, answer
//     preview and model reference a record can carry, in 4-byte characters, with every
//     evidence document), target at most 2 MB;
//  2. in Debian's Chromium, on the built page with a scripted bridge and
//     those 80 entries stored, the time from the native benchmark answer to
//     the run's last redraw (the status line reads the outcome) and to the
//     next frame, median of N runs, target at most 50 ms.
//   node bench/benchmark_history_page.mjs [runs]     (needs: cd tests/ui && npm ci)
import { buildPage } from "../tests/ui/page/support/build.mjs";
import { servePage } from "../tests/ui/page/support/server.mjs";
import { launch, openPage } from "../tests/ui/page/support/browser.mjs";
import { START_COMMANDS } from "../tests/ui/page/support/helpers.mjs";
import { nvidiaScan, verdict } from "../tests/ui/page/fixtures/journey-data.mjs";
import { answer } from "../tests/ui/page/fixtures/benchmark-data.mjs";
import { documentEnv, nativeAnswer, FIXED_NOW } from "../tests/ui/tools/benchmark-documents.mjs";
import { attachBenchmarkEvidence } from "../ui/src/benchmark/evidence.js";
import { extendedBenchmarkResult } from "../ui/src/benchmark/records.js";
import { benchmarkHistoryEntry, prependHistoryEntry, BENCHMARK_HISTORY_KEY, MAX_BENCHMARK_HISTORY } from "../ui/src/benchmark/history.js";

const runs = Number(process.argv[2] || 15);

// A model reference of the longest accepted form, and texts of 4-byte characters.
const MODEL = `community/${"m".repeat(150)}:${"q".repeat(18)}`;
const wide = (n) => "😀".repeat(n);

async function maximalEntries() {
  const env = documentEnv();
  env.machineMatches = () => true;
  let list = [];
  for (let i = 0; i < MAX_BENCHMARK_HISTORY; i += 1) {
    const raw = {
      ...nativeAnswer(), model: MODEL, prompt: `${wide(500)}\nRéponse finale uniquement, une phrase courte en français.`,
      // A run has either an answer preview (at most 700 characters natively) or an error.
      output_preview: wide(700), error: null, created_at_ms: FIXED_NOW + i,
    };
    const run = { model: MODEL, prompt: raw.prompt, runtime: "native", forceCpu: false, machineKey: env.scan.machine_key, profile: null, startedAt: FIXED_NOW };
    const result = await attachBenchmarkEvidence(extendedBenchmarkResult(raw, run), { runtime: "native" }, env);
    list = prependHistoryEntry(list, benchmarkHistoryEntry(result, { id: `bench-${FIXED_NOW + i}`, now: FIXED_NOW + i, scan: env.scan }));
  }
  return list;
}

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const entries = await maximalEntries();
const stored = JSON.stringify(entries);
const bytes = Buffer.byteLength(stored, "utf8");
console.log(`80 maximal entries: ${bytes} bytes UTF-8, ${stored.length * 2} bytes as UTF-16 (target <= 2097152)`);

const server = await servePage(buildPage());
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: { ...START_COMMANDS, fetch_content_signals: { reject: "hors ligne" }, scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() }, benchmark_ollama: { hold: true, result: answer() } } },
  });
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [BENCHMARK_HISTORY_KEY, stored]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  await page.click("#essentialAnalyzeBtn");
  await page.waitForFunction(() => document.getElementById("statusText").textContent === "Analyse prête : matériel et modèles détectés", null, { timeout: 20000 });
  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".benchmark-panel");
  await page.fill("#benchmarkModelInput", "qwen3:0.6b");
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    await page.click("#benchmarkBtn");
    await page.waitForFunction(() => window.__fakeBridge.heldCount("benchmark_ollama") === 1);
    // Until the status line reads the outcome (the run's last redraw), then
    // until the next frame is about to be painted.
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const status = document.getElementById("statusText");
      status.textContent = "";
      let redrawn = 0;
      const observer = new MutationObserver(() => {
        if (status.textContent !== "Test réussi") return;
        observer.disconnect();
        redrawn = performance.now() - start;
        requestAnimationFrame(() => resolve([redrawn, performance.now() - start]));
      });
      observer.observe(status, { childList: true, characterData: true, subtree: true });
      const start = performance.now();
      window.__fakeBridge.release("benchmark_ollama");
    }));
    times.push(ms);
    await page.waitForFunction(() => !document.getElementById("benchmarkBtn").disabled);
  }
  const kept = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).length, BENCHMARK_HISTORY_KEY);
  const redraws = times.map((t) => t[0]);
  const frames = times.map((t) => t[1]);
  console.log(`native answer to the last redraw, ${runs} runs with ${kept} stored entries: median ${median(redraws).toFixed(1)} ms, max ${Math.max(...redraws).toFixed(1)} ms (target <= 50)`);
  console.log(`native answer to the next frame after it: median ${median(frames).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms`);
} finally {
  await context.close();
  await server.close();
}
