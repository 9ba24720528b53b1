// The readiness report at full load, measured in Debian's Chromium on the
// built page with a scripted bridge: 80 stored benchmark entries with their
// evidence documents, an Arena run and a prompt improvement present.
//  1. readinessReport() then readinessMarkdown(), median of N calls, target at most 5 ms;
//  2. a full render of the readiness panel (the report, the markup, the proof
//     card preview), median of N renders, target at most 16 ms.
//   node bench/readiness_page.mjs [runs]     (needs: cd tests/ui && npm ci)
import { fileURLToPath } from "node:url";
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

const runs = Number(process.argv[2] || 25);
const MODELS = ["qwen3:0.6b", "llama3.1:8b", "qwen3:14b", "gemma3:4b"];

async function historyEntries() {
  const env = documentEnv();
  env.machineMatches = () => true;
  let list = [];
  for (let i = 0; i < MAX_BENCHMARK_HISTORY; i += 1) {
    const model = MODELS[i % MODELS.length];
    const raw = { ...nativeAnswer(), model, created_at_ms: FIXED_NOW + i };
    const run = { model, prompt: raw.prompt, runtime: "native", forceCpu: false, machineKey: env.scan.machine_key, profile: null, startedAt: FIXED_NOW };
    const result = await attachBenchmarkEvidence(extendedBenchmarkResult(raw, run), { runtime: "native" }, env);
    list = prependHistoryEntry(list, benchmarkHistoryEntry(result, { id: `bench-${FIXED_NOW + i}`, now: FIXED_NOW + i, scan: env.scan }));
  }
  return list;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const stored = JSON.stringify(await historyEntries());
const probeApp = fileURLToPath(new URL("../tests/ui/page/fixtures/app-with-readiness-hooks.js", import.meta.url));
const server = await servePage(buildPage({ replace: { "app.js": probeApp } }));
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: { ...START_COMMANDS, fetch_content_signals: { reject: "hors ligne" }, scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() }, benchmark_ollama: { result: answer() }, write_windows_recipe_file: { result: "/tmp/RECETTE-RESULTAT.json" } } },
  });
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [BENCHMARK_HISTORY_KEY, stored]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  await page.click("#essentialAnalyzeBtn");
  await page.waitForFunction(() => document.getElementById("statusText").textContent === "Analyse prête : matériel et modèles détectés", null, { timeout: 20000 });
  const times = await page.evaluate((n) => {
    const probe = window.__readinessProbe;
    probe.quillmark = { model: "qwen3:0.6b", before_score: 41, after_score: 78, optimized: "Explique la VRAM. ".repeat(40) };
    probe.chatOk = true;
    probe.arenaRun = {
      protocol: "veltrano.arena.objective.v1", preflight: { schema: "veltrano.arena.preflight.v1", budget_minutes: 4, candidates: [] },
      results: ["qwen3:0.6b", "llama3.1:8b", "qwen3:14b"].map((model, i) => ({ model, success: true, arena_objective: { score: 70 + i, passed: 5 + (i % 2), total: 7 }, estimated_tokens_per_second: 40 - i })),
    };
    const report = [];
    const render = [];
    for (let i = 0; i < n; i += 1) {
      let start = performance.now();
      probe.hooks.call("readinessMarkdown", probe.hooks.call("readinessReport"));
      report.push(performance.now() - start);
      start = performance.now();
      probe.hooks.call("renderReadinessPanel");
      render.push(performance.now() - start);
    }
    return { report, render, history: probe.hooks.call("benchmarkHistory").length };
  }, runs);
  console.log(`readinessReport + readinessMarkdown, ${runs} calls with ${times.history} stored entries: median ${median(times.report).toFixed(2)} ms, max ${Math.max(...times.report).toFixed(2)} ms (target <= 5)`);
  console.log(`full readiness panel render: median ${median(times.render).toFixed(2)} ms, max ${Math.max(...times.render).toFixed(2)} ms (target <= 16)`);
} finally {
  await context.close();
  await server.close();
}
