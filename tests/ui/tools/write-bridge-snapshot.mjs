// Writes tests/vectors/page-capability-bridge-snapshot.json: the capability
// snapshot the page hands to the local MCP bridge (its passport built and
// sealed by the page's own modules on a fixed clock from the sources of
// passport-sources.mjs), read back by the native bridge's answer checks.
// Run after a change to the passport or to the bridge payload:
//   node tests/ui/tools/write-bridge-snapshot.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { webcrypto } from "node:crypto";
import { buildCapabilityPassportFrom } from "../../../ui/src/passport/document.js";
import { localCapabilityBridgePayload } from "../../../ui/src/agents/bridge-rules.js";
import { buildReadinessReport } from "../../../ui/src/readiness/report.js";
import { prepareFlowState } from "../../../ui/src/readiness/flow.js";
import { usageProfilePack } from "../../../ui/src/profiles/usage.js";
import { nativeScan, benchmarkEntry, earlierRun, doctorFor, corvessaFor, imageSummaries, autopilotSnapshotFor } from "./passport-sources.mjs";

export const SNAPSHOT_FILE = fileURLToPath(new URL("../../vectors/page-capability-bridge-snapshot.json", import.meta.url));
const NOW = Date.UTC(2026, 6, 27, 10, 0, 0);

export async function buildBridgeSnapshot() {
  const scan = nativeScan(NOW - 60000);
  const newest = benchmarkEntry();
  const history = [newest, earlierRun(newest, 1)];
  const corvessa = corvessaFor(scan, history[0], NOW);
  const passport = await buildCapabilityPassportFrom({
    scan,
    release: { app_version: "0.1.2", build_id: "20260913142000", source_commit: "3a0f3f2291ce7e05512b5551cc7f07d076011184" },
    history,
    image: imageSummaries(),
    runtimeReadiness: { key: "ready", label: "Accélération GPU observée", evidence: { status: "gpu-proven" } },
    runtimeEvidence: () => ({ status: "gpu-proven", processor: "gpu" }),
    doctor: doctorFor(scan, history[0], NOW),
    autopilot: autopilotSnapshotFor(scan, NOW - 30000),
    usableRuntime: true,
    gpuLabel: "NVIDIA GeForce RTX 4070 (NVIDIA)",
    websiteOrigin: "https://veltrano.example",
    corvessa,
    nowMs: NOW,
  }, webcrypto.subtle);
  // The readiness report with qwen3:8b as its second model and the "code" profile's pack.
  const recommended = { ref: "qwen3:8b", title: "Qwen3 8B", installed: false, benchmarked: false, info: {} };
  const report = buildReadinessReport({
    generatedAt: new Date(NOW).toISOString(),
    flow: prepareFlowState({ scanned: true, ollamaReady: true, recommended }),
    usagePack: usageProfilePack("code", { ctx: { scan, models: [], benchmark: null, benchmarkHistory: history } }),
  });
  return localCapabilityBridgePayload({ passport, passportCurrent: true, report, desk: corvessa, nowMs: NOW + 1000 });
}

export function snapshotText(snapshot) {
  return `${JSON.stringify(snapshot, null, 2)}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(SNAPSHOT_FILE, snapshotText(await buildBridgeSnapshot()));
  console.log(`written ${SNAPSHOT_FILE}`);
}
