// The archive entries the page builds from odd local history entries, handed
// to the real native store through the headless command runner: every one is
// imported, none counted invalid, and the list reads them back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { canonicalJson } from "../../../ui/src/core/canonical.js";
import { archiveSorvelEntry, checkArchiveEntry } from "../../../ui/src/performance/archive-rules.js";

const BUILD = process.env.TORVANE_BUILD_DIR || join(new URL("../../../", import.meta.url).pathname, "build");
const INVOKE = join(BUILD, "torvane-invoke");
const skip = existsSync(INVOKE) ? false : `the headless command runner is not built at ${INVOKE}`;
const sha256Hex = async (value) => createHash("sha256").update(typeof value === "string" ? value : canonicalJson(value), "utf8").digest("hex");
const ENV = {
  scan: { os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "Ryzen", gpu_name: "RTX", ram_gb: 32, vram_gb: 12 },
  release: { app_version: "0.1.2", build_id: "b".repeat(150), source_commit: "c".repeat(40) }, now: 1784541600000, sha256Hex,
};

const invoke = (dir, name, args) => JSON.parse(execFileSync(INVOKE, [name, JSON.stringify(args), "--data-dir", dir], { encoding: "utf8", timeout: 30000 }));

test("odd local entries archived by the page are all accepted by the native store", { skip }, async () => {
  const wide = "é".repeat(150);
  const locals = [
    { id: "bench-1", model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 12.5, elapsed_ms: 900, measurement_source: "ollama_api" },
    { id: "local-entry-0002", model: `modèle-${wide}`, runtime: `ollama-${"ü".repeat(60)}`, execution_mode: "ë".repeat(30), success: true, machine: { cpu_name: `${"C".repeat(239)}é`, gpu_name: wide } },
    { id: "local-entry-0003", model: "llama3.1:8b", success: false, timed_out: true, machine: { gpu_name: "NVIDIA\tGeForce\u0085 RTX 3060" }, prompt: "question" },
    { id: "local-entry-0004", model: "😀".repeat(80), success: true, runtime_evidence_source: "ollama_api_ps", runtime_gpu_offload_percent: 140 },
  ];
  const entries = [];
  for (const local of locals) {
    const entry = await archiveSorvelEntry(local, ENV);
    assert.equal(checkArchiveEntry(entry), "", local.id);
    entries.push(entry);
  }
  const dir = mkdtempSync(join(tmpdir(), "torvane-archive-"));
  try {
    const status = invoke(dir, "import_sorvel_benchmark_history", { entries });
    assert.deepEqual([status.schema, status.imported, status.duplicates, status.invalid_entries], ["veltrano.sorvel_benchmark_history_status.v1", 4, 0, 0]);
    const again = invoke(dir, "import_sorvel_benchmark_history", { entries });
    assert.deepEqual([again.imported, again.duplicates], [0, 4], "ids already archived are skipped");
    const page = invoke(dir, "list_sorvel_benchmark_history", { limit: 200 });
    assert.equal(page.schema, "veltrano.sorvel_benchmark_history_page.v1");
    assert.deepEqual(page.entries.map((e) => e.id).sort(), entries.map((e) => e.id).sort());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
