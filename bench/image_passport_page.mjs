// The capability passport and the image model inventory, measured in Debian's
// Chromium on the built page with a scripted bridge and a full state (a scan,
// twelve rich benchmark proofs in the local history, every image block):
//  1. buildCapabilityPassport (document, canonical JSON, Web Crypto digest),
//     median of N runs, target at most 20 ms;
//  2. capabilityPassportSourceRevision, median of N runs, target at most 0.5 ms;
//  3. the inventory view with 512 items (render only), median, target at most 16 ms.
//   node bench/image_passport_page.mjs [runs]     (needs: cd tests/ui && npm ci)
import { fileURLToPath } from "node:url";
import { buildPage } from "../tests/ui/page/support/build.mjs";
import { servePage } from "../tests/ui/page/support/server.mjs";
import { launch, openPage } from "../tests/ui/page/support/browser.mjs";
import { START_COMMANDS } from "../tests/ui/page/support/helpers.mjs";
import { nvidiaScan } from "../tests/ui/page/fixtures/journey-data.mjs";
import { documentEnv, nativeAnswer, FIXED_NOW } from "../tests/ui/tools/benchmark-documents.mjs";
import { attachBenchmarkEvidence } from "../ui/src/benchmark/evidence.js";
import { extendedBenchmarkResult } from "../ui/src/benchmark/records.js";
import { benchmarkHistoryEntry, prependHistoryEntry, BENCHMARK_HISTORY_KEY } from "../ui/src/benchmark/history.js";
import {
  demoImageReadiness, demoImageInstallHandoff, demoImageRuntimeProbe, demoImageBenchmarkRun, demoImageModelCatalog, demoImageModelInventory,
} from "../ui/src/image/demo.js";

const runs = Number(process.argv[2] || 25);
const PROBE_ENTRY = fileURLToPath(new URL("../tests/ui/page/fixtures/image-probe.js", import.meta.url));

async function richHistory() {
  const env = documentEnv();
  env.machineMatches = () => true;
  let list = [];
  for (let i = 0; i < 12; i += 1) {
    const raw = { ...nativeAnswer(), model: "qwen3:0.6b", created_at_ms: FIXED_NOW + i };
    const run = { model: "qwen3:0.6b", prompt: raw.prompt, runtime: "native", forceCpu: false, machineKey: env.scan.machine_key, profile: null, startedAt: FIXED_NOW };
    const result = await attachBenchmarkEvidence(extendedBenchmarkResult(raw, run), { runtime: "native" }, env);
    list = prependHistoryEntry(list, benchmarkHistoryEntry(result, { id: `bench-${FIXED_NOW + i}`, now: FIXED_NOW + i, scan: env.scan }));
  }
  return list;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const inventory = demoImageModelInventory();
inventory.items = Array.from({ length: 512 }, (_, i) => ({ category: "checkpoints", name: `model-${i}-${"x".repeat(40)}.safetensors`, size_bytes: 2132696762 + i, catalog_model_id: i % 7 ? null : "sd15_starter", hash_verified: false }));
inventory.categories = [{ id: "checkpoints", count: 512, total_size_bytes: 512 * 2132696762 }];

const server = await servePage(buildPage({ replace: { "app.js": PROBE_ENTRY } }));
const { context } = await launch();
try {
  const { page } = await openPage(context, server.url, {
    bridge: { commands: {
      ...START_COMMANDS,
      get_comfyui_model_catalog: { result: demoImageModelCatalog() },
      assess_image_readiness: { result: demoImageReadiness() },
      prepare_image_install_handoff: { result: demoImageInstallHandoff() },
      probe_comfyui_runtime: { result: demoImageRuntimeProbe() },
    } },
  });
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [BENCHMARK_HISTORY_KEY, JSON.stringify(await richHistory())]);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  await page.evaluate(async ([scan, run, inv]) => {
    const { hooks, state } = window.__imageProbe;
    hooks.call("renderScan", scan);
    await hooks.call("assessImageReadiness", { silent: true });
    document.getElementById("probeImageRuntimeBtn").click();
    state.imageBenchmarkRun = run;
    state.imageModelInventory = inv;
  }, [nvidiaScan(), demoImageBenchmarkRun(FIXED_NOW), inventory]);
  await page.waitForFunction(() => window.__imageProbe.state.imageRuntimeProbe !== null);
  const result = await page.evaluate(async (n) => {
    const { hooks } = window.__imageProbe;
    const build = [];
    const revision = [];
    const inventoryRender = [];
    let size = 0;
    for (let i = 0; i < n; i += 1) {
      let t = performance.now();
      const passport = await hooks.call("buildCapabilityPassport");
      build.push(performance.now() - t);
      size = JSON.stringify(passport).length;
      t = performance.now();
      for (let k = 0; k < 20; k += 1) hooks.call("capabilityPassportSourceRevision");
      revision.push((performance.now() - t) / 20);
      t = performance.now();
      hooks.call("renderImageModelLibrary");
      inventoryRender.push(performance.now() - t);
    }
    return { build, revision, inventoryRender, size, proofs: (await hooks.call("buildCapabilityPassport")).benchmark_proofs.length };
  }, runs);
  console.log(`passport: ${result.size} characters, ${result.proofs} benchmark proofs`);
  console.log(`buildCapabilityPassport: median ${median(result.build).toFixed(2)} ms over ${runs} runs (target <= 20 ms)`);
  console.log(`capabilityPassportSourceRevision: median ${median(result.revision).toFixed(3)} ms (target <= 0.5 ms)`);
  console.log(`inventory render, 512 items: median ${median(result.inventoryRender).toFixed(2)} ms (target <= 16 ms)`);
} finally {
  await context.close();
  await server.close();
}
