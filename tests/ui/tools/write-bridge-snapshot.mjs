// Writes tests/vectors/page-capability-bridge-snapshot.json: the capability
// snapshot the page hands to the local MCP bridge (its passport built and
// sealed by the page's own modules on a fixed clock), read back by the
// native bridge's answer checks. Run after a change to the passport or to
// the bridge payload:
//   node tests/ui/tools/write-bridge-snapshot.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { webcrypto } from "node:crypto";
import { buildCapabilityPassportFrom } from "../../../ui/src/passport/document.js";
import { localCapabilityBridgePayload } from "../../../ui/src/agents/bridge-rules.js";
import { imageReadinessSummary, imageRuntimeProbeSummary, imageBenchmarkRunSummary, imageModelLibraryReportSnapshot } from "../../../ui/src/image/rules.js";
import { demoImageReadiness, demoImageRuntimeProbe, demoImageBenchmarkRun, demoImageModelCatalog } from "../../../ui/src/image/demo.js";

export const SNAPSHOT_FILE = fileURLToPath(new URL("../../vectors/page-capability-bridge-snapshot.json", import.meta.url));
const NOW = Date.UTC(2026, 6, 27, 10, 0, 0);

const historyEntry = (i) => ({
  id: `bench-${i}`, created_at_ms: NOW - i * 60000, model: i % 2 ? "qwen3:8b" : "llama3.1:8b", success: true,
  estimated_tokens_per_second: 38.5 + i, elapsed_ms: 1200 + i, runtime_processor: "gpu", runtime_gpu_offload_percent: 100,
  benchmark_protocol_v2: { schema: "veltrano.benchmark_protocol.v2", prompt_sha256: "ab".repeat(32), run: i },
  prompt: "jamais copié", output_preview: "jamais copié",
});

export async function buildBridgeSnapshot() {
  const scan = {
    machine_key: "local-0123456789abcdef", os_name: "Debian GNU/Linux", os_version: "12",
    cpu_name: "AMD Ryzen 7 7700 8-Core Processor", cpu_cores: 16, ram_gb: 32, vram_gb: 12, storage_free_gb: 412,
    gpu_name: "NVIDIA GeForce RTX 4070", gpu_vendor: "NVIDIA", unified_memory: false,
    runtimes: { ollama: { installed: true }, wsl: { installed: false, ollama_ready: false } },
    installed_models: [
      { model_name: "qwen3", model_tag: "8b", size_gb: 5.2, runtime: "ollama" },
      { model_name: "llama3.1", model_tag: "8b", size_gb: 4.9, runtime: "ollama" },
    ],
    raw_scan: { gpu_probe: { source: "nvidia-smi" }, memory_probe: { source: "dmidecode" }, motherboard_probe: { vendor: "ASUS" } },
  };
  const corvessa = {
    schema: "veltrano.corvessa_desk_readiness.v1", status: "ready", recommended_model: "qwen3:8b",
    recommended_roles: { fastest: "qwen3:8b", deepest: "llama3.1:8b" }, separation_rules: { veltrano: "lecture seule" },
  };
  const passport = await buildCapabilityPassportFrom({
    scan,
    release: { app_version: "0.1.2", build_id: "20260913142000", source_commit: "3a0f3f2291ce7e05512b5551cc7f07d076011184" },
    history: Array.from({ length: 6 }, (_, i) => historyEntry(i)),
    image: {
      readiness: imageReadinessSummary(demoImageReadiness()),
      probe: imageRuntimeProbeSummary(demoImageRuntimeProbe(8188, 5)),
      benchmark: imageBenchmarkRunSummary(demoImageBenchmarkRun(9000)),
      library: imageModelLibraryReportSnapshot({ catalog: demoImageModelCatalog() }),
    },
    runtimeReadiness: { key: "ready", label: "Accélération GPU observée", evidence: { status: "gpu-proven" } },
    runtimeEvidence: () => ({ status: "gpu-proven", processor: "gpu" }),
    doctor: { schema: "veltrano.hardware_doctor.v2", score: 81, runtime_driver_intelligence: { schema: "veltrano.runtime_driver_intelligence.v1" } },
    usableRuntime: true,
    gpuLabel: "NVIDIA GeForce RTX 4070 (NVIDIA)",
    websiteOrigin: "https://veltrano.example",
    corvessa,
    nowMs: NOW,
  }, webcrypto.subtle);
  const report = { recommended_model: { ref: "qwen3:8b" }, usage_profile: { key: "code" } };
  return localCapabilityBridgePayload({ passport, passportCurrent: true, report, desk: corvessa, nowMs: NOW + 1000 });
}

export function snapshotText(snapshot) {
  return `${JSON.stringify(snapshot, null, 2)}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(SNAPSHOT_FILE, snapshotText(await buildBridgeSnapshot()));
  console.log(`written ${SNAPSHOT_FILE}`);
}
