// The performance tracking panels, measured (median of N runs):
//  1. in node, the performance trend of a benchmark over a local history of
//     80 entries of the same model where none is comparable (each has its
//     own tuning), target at most 20 ms;
//  2. in Debian's Chromium, on the built page with 40 flight recorder
//     references and those 80 entries stored, the synchronous redraw that a
//     change of the benchmark model starts (preflight, autopilot, flight
//     recorder), target at most 16 ms;
//  3. in Chromium, the import of a 512 KiB proof card (read, parse, digest,
//     checks) until the status line reports it, target at most 50 ms.
//   node bench/performance_tracking.mjs [runs]     (needs: cd tests/ui && npm ci)
import { createHash } from "node:crypto";
import { performance } from "node:perf_hooks";
import { buildPage } from "../tests/ui/page/support/build.mjs";
import { servePage } from "../tests/ui/page/support/server.mjs";
import { launch, openPage } from "../tests/ui/page/support/browser.mjs";
import { START_COMMANDS, READY } from "../tests/ui/page/support/helpers.mjs";
import { nvidiaScan, verdict } from "../tests/ui/page/fixtures/journey-data.mjs";
import { createBenchmarkProofEngine } from "../ui/src/proof/engine.js";
import { canonicalJson } from "../ui/src/core/canonical.js";
import { benchmarkEnvironmentSnapshot } from "../ui/src/benchmark/evidence.js";
import { proofBenchmarkFingerprint } from "../ui/src/journey/rules.js";
import { captureFromBenchmark, withNewReference, parseFlightStore, serializeFlightStore, FLIGHT_RECORDER_KEY } from "../ui/src/performance/flight-rules.js";
import { performanceTrendForBenchmark } from "../ui/src/performance/episodes.js";
import { BENCHMARK_HISTORY_KEY } from "../ui/src/benchmark/history.js";

const runs = Number(process.argv[2] || 15);
const E = createBenchmarkProofEngine();
const SCAN = nvidiaScan({ observed_at_ms: 1784541600000 });
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

function entry(i) {
  const created = 1784541600000 + i * 60000;
  const tuning = { num_ctx: 1024 + i * 64, num_batch: 128, num_thread: 8 };
  const b = {
    id: `bench-entry-${String(i).padStart(4, "0")}`, model: "qwen3:0.6b", prompt: E.STANDARD_PROMPT, success: true, measurement_source: "ollama_api",
    estimated_tokens_per_second: 100 - i * 0.5, prompt_tokens_per_second: 250, elapsed_ms: 1400, load_duration_ms: 200, eval_count: 96,
    eval_duration_ms: 820, runtime_evidence_source: "ollama_api_ps", runtime_processor: "gpu", runtime_gpu_offload_percent: 100,
    execution_mode: "auto", created_at_ms: created, machine_key: SCAN.machine_key, runtime: "native", tuning,
  };
  b.benchmark_protocol_v2 = E.buildBenchmarkProtocol({ benchmark: b, prompt_sha256: "c".repeat(64), runtime: "native", ollama_version: "0.9.3", tuning });
  b.performance_environment_v1 = benchmarkEnvironmentSnapshot(b, b.benchmark_protocol_v2, { scan: SCAN, doctor: { gpu: { driver_version: "550" } }, now: created });
  return b;
}

const history = Array.from({ length: 80 }, (_, i) => entry(i)).reverse();
const current = entry(80);
// Captures are built once per benchmark and per redraw, as the page does.
let captures = new Map();
const env = {
  history, scan: SCAN,
  capture: (b) => {
    if (!captures.has(b)) captures.set(b, captureFromBenchmark(b, { scan: SCAN, now: 1784541600000, defaultRuntime: () => "native" }));
    return captures.get(b);
  },
  fingerprint: (b) => proofBenchmarkFingerprint(b, SCAN),
  activeReference: () => null,
  investigate: (input) => E.buildRegressionInvestigation(input),
};
const trendTimes = [];
for (let i = 0; i < runs; i += 1) {
  captures = new Map();
  const start = performance.now();
  const trend = performanceTrendForBenchmark(current, env);
  trendTimes.push(performance.now() - start);
  if (trend.comparison.comparable) throw new Error("the fixture was meant to have no comparable entry");
}
console.log(`trend over 80 entries, none comparable: median ${median(trendTimes).toFixed(2)} ms (target <= 20)`);

let store = parseFlightStore(null);
for (let i = 0; i < 40; i += 1) store = withNewReference(store, env.capture(history[i]), 1784541600000 + i);

const good = (() => {
  const draft = E.buildProofCard({ protocol: current.benchmark_protocol_v2, benchmark: current, scan: SCAN });
  draft.limitations.push("x".repeat(520000 - JSON.stringify(draft).length));
  const digest = createHash("sha256").update(canonicalJson(draft), "utf8").digest("hex");
  return JSON.stringify({ ...draft, integrity: { algorithm: "SHA-256", canonicalization: "recursive-key-sort-json-v1", scope: "canonical_document_without_integrity", digest } });
})();

const server = await servePage(buildPage());
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: { ...START_COMMANDS, fetch_content_signals: { reject: "hors ligne" }, scan_machine: { result: SCAN }, check_compatibility: { result: verdict() } } },
  });
  await page.evaluate(([pairs]) => {
    for (const [key, value] of pairs) localStorage.setItem(key, value);
    localStorage.setItem("veltrano-local-torvane-ui-mode", "advanced");
  }, [[[BENCHMARK_HISTORY_KEY, JSON.stringify(history)], [FLIGHT_RECORDER_KEY, serializeFlightStore(store)]]]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  await page.evaluate(() => document.getElementById("essentialAnalyzeBtn").click());
  await page.waitForFunction((t) => document.getElementById("statusText").textContent === t, READY);
  const redraws = await page.evaluate(async (n) => {
    const input = document.getElementById("benchmarkModelInput");
    const times = [];
    for (let i = 0; i < n; i += 1) {
      input.value = i % 2 ? "qwen3:0.6b" : "qwen3:0.6B";
      await new Promise((resolve) => setTimeout(resolve, 0));
      const start = performance.now();
      input.dispatchEvent(new Event("input"));
      times.push(performance.now() - start);
    }
    return times;
  }, runs);
  const refs = await page.evaluate(() => document.querySelectorAll("[data-flight-reference]").length);
  console.log(`redraw with 40 references (${refs} shown): median ${median(redraws).toFixed(2)} ms (target <= 16)`);

  await page.click("#workspaceTestsBtn");
  await page.selectOption("#workspaceSectionSelect", ".private-machine-comparison-panel");
  const imports = [];
  for (let i = 0; i < runs; i += 1) {
    await page.evaluate(() => { document.getElementById("statusText").textContent = ""; });
    const start = performance.now();
    await page.setInputFiles("#privateMachineCardAInput", { name: "card.json", mimeType: "application/json", buffer: Buffer.from(good, "utf8") });
    await page.waitForFunction(() => document.getElementById("statusText").textContent !== "", null, { polling: "raf" });
    imports.push(performance.now() - start);
  }
  const status = await page.textContent("#statusText");
  console.log(`import of a ${Buffer.byteLength(good)} byte card ("${status}"): median ${median(imports).toFixed(2)} ms, file hand-over included (target <= 50)`);
} finally {
  await context.close();
  await server.close();
}
