// The account, history and memory texts of the page at their bounds, measured
// in Debian's Chromium on the built page (median of N runs each):
//  1. renderHistory plus localHistoryMarkdown over 25 full snapshots whose
//     verdicts list 1,000 models each, target at most 30 ms;
//  2. 200 account machines through renderDesktopUpdates, target at most 10 ms;
//  3. the page memory Markdown with every store at its cap (80 benchmarks,
//     60 exchanges with 8 KB answers, 40 prompts), target at most 20 ms, and
//     the same with half the stores, to see it grow linearly.
//   node bench/page_memory_account.mjs [runs]     (needs: cd tests/ui && npm ci)
import { fileURLToPath } from "node:url";
import { buildPage } from "../tests/ui/page/support/build.mjs";
import { servePage } from "../tests/ui/page/support/server.mjs";
import { launch, openPage } from "../tests/ui/page/support/browser.mjs";
import { START_COMMANDS } from "../tests/ui/page/support/helpers.mjs";
import { nvidiaScan, verdict } from "../tests/ui/page/fixtures/journey-data.mjs";

const runs = Number(process.argv[2] || 15);
const ENTRY = fileURLToPath(new URL("./page/page-bench-entry.js", import.meta.url));

const models = (n) => Array.from({ length: n }, (_, i) => ({
  name: `Modèle ${i}`, params: `${1 + (i % 70)}B`, ollama: `famille${i % 40}:${1 + (i % 70)}b-q${i % 8}`, vram_q4: 1 + (i % 30),
  runtime_status: "ollama_available", quantization: `Q${i % 8}_K_M`,
}));
const snapshots = Array.from({ length: 25 }, (_, i) => ({
  id: `snapshot-${i}`, saved_at_ms: Date.UTC(2026, 0, 1, 0, i), scan: nvidiaScan({ name: `PC ${i}` }),
  compatibility: { compatibility: { score: { score: 60 + i }, model_recommendations: models(1000), upgrades: models(20) } },
  benchmark: null,
}));
const machines = {
  ok: true, catalog_version: "c", updates: Array.from({ length: 200 }, (_, i) => ({
    machine_id: i + 1, name: `Machine ${i}`, gpu_name: "RTX", vram_gb: 12, ram_gb: 32, score: { score: 50 + (i % 50) },
    new_models: models(5), primary_upgrade: { name: "SSD" }, buying_guides: [{ url: "/guides/x", title: "Guide" }],
    recommended_commands: [{ ollama: "qwen3:8b", command: "ollama run qwen3:8b" }, { ollama: "qwen3:14b", command: "ollama run qwen3:14b" }],
  })),
};
const bench = (i) => ({
  id: `bench-${i}`, created_at_ms: Date.UTC(2026, 0, 1) + i, model: `qwen3:${i % 9}b`, success: i % 5 !== 0, elapsed_ms: 900 + i,
  estimated_tokens: 64, estimated_tokens_per_second: 40 + (i % 30), measurement_source: "ollama_api", output_preview: "é".repeat(700),
  error: i % 5 === 0 ? "délai" : "", runtime_processor: "gpu", runtime_evidence_source: "ollama_api_ps", runtime_gpu_offload_percent: 100,
  machine: { name: "PC", gpu_name: "RTX", vram_gb: 12, ram_gb: 32 },
});
const exchange = (i) => ({
  id: `chat-${i}`, created_at_ms: Date.UTC(2026, 0, 1) + i, model: "qwen3:8b", prompt: "Question ?".repeat(20), system_prompt: "Contexte",
  output_preview: "r".repeat(700), output_text: "r".repeat(8192), output_truncated: false, done_reason: "stop", elapsed_ms: 1200,
  estimated_tokens_per_second: 40, success: true,
});
const prompt = (i) => ({
  id: `prompt-${i}`, title: `Prompt ${i}`, model: "qwen3:8b", raw: "aide moi", optimized: "o".repeat(1200), before_score: 12,
  after_score: 60, created_at_ms: Date.UTC(2026, 0, 1) + i,
});
const stores = (scale) => ({
  "veltrano.localTorvane.benchmarkHistory.v1": JSON.stringify(Array.from({ length: 80 * scale }, (_, i) => bench(i))),
  "veltrano.localTorvane.chatHistory.v1": JSON.stringify(Array.from({ length: 60 * scale }, (_, i) => exchange(i))),
  "veltrano.localTorvane.promptLibrary.v1": JSON.stringify(Array.from({ length: 40 * scale }, (_, i) => prompt(i))),
});

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await servePage(buildPage({ replace: { "app.js": ENTRY } }));
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: { ...START_COMMANDS, scan_machine: { result: nvidiaScan() }, check_compatibility: { result: verdict() } }, fallback: { reject: "indisponible" } },
  });
  await page.click("#essentialAnalyzeBtn");
  await page.waitForFunction(() => document.getElementById("statusText").textContent === "Analyse prête : matériel et modèles détectés", null, { timeout: 30000 });

  const timed = (fn, arg) => page.evaluate(([source, value, n]) => {
    const run = new Function("b", "arg", source);
    const times = [];
    for (let i = 0; i < n; i += 1) {
      const start = performance.now();
      run(window.__pageBench, value);
      times.push(performance.now() - start);
    }
    return times;
  }, [fn, arg, runs]);

  const history = median(await timed("b.renderHistory(arg); b.localHistoryMarkdown(arg);", snapshots));
  console.log(`renderHistory + localHistoryMarkdown, 25 snapshots x 1000 models: median ${history.toFixed(2)} ms (target <= 30)`);
  const updates = median(await timed("b.renderDesktopUpdates(arg);", machines));
  console.log(`renderDesktopUpdates, 200 machines: median ${updates.toFixed(2)} ms (target <= 10)`);

  // A first pass at full size warms the engine up; the two passes after it compare.
  for (const [pass, scale] of [[0, 1], [1, 0.5], [2, 1]]) {
    await page.evaluate((entries) => { for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value); }, stores(scale));
    const times = await timed("return b.pageMemoryMarkdown();", null);
    const size = await page.evaluate(() => window.__pageBench.pageMemoryMarkdown().length);
    console.log(`torvaneMemoryMarkdown, stores at ${scale * 100}% of their caps: median ${median(times).toFixed(2)} ms, ${size} characters${scale === 1 ? " (target <= 20)" : ""}${pass === 0 ? " [warm-up]" : ""}`);
  }
} finally {
  await context.close();
  await server.close();
}
