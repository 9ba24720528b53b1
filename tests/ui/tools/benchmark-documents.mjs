// The documents the page builds for one recorded benchmark, as the native
// side receives them: the protocol, the finalised proof card, the proof
// envelope, the history entry and the failed result of a rejected run. Built
// with the page's own modules on a fixed clock, so the output is the same on
// every run; `write-benchmark-documents.mjs` stores it under tests/vectors/
// for the native suite, and a unit test keeps that file current.
import { readFileSync } from "node:fs";
import { nativeScan } from "./passport-sources.mjs";
import { createBenchmarkProofEngine } from "../../../ui/src/proof/engine.js";
import { sha256HexWith } from "../../../ui/src/core/digest.js";
import { attachBenchmarkEvidence, noReferenceTrend } from "../../../ui/src/benchmark/evidence.js";
import { finalizeProofCard, benchmarkProofSyncEnvelope } from "../../../ui/src/benchmark/proof-card.js";
import { benchmarkHistoryEntry } from "../../../ui/src/benchmark/history.js";
import { extendedBenchmarkResult, failedBenchmarkResult } from "../../../ui/src/benchmark/records.js";

export const FIXED_NOW = Date.UTC(2026, 6, 20, 10, 0, 0);
const NATIVE_ANSWER_FILE = new URL("../../vectors/native-benchmark-answer.json", import.meta.url);

// A scan as the page keeps it: the native scan of the recorded NVIDIA
// desktop and the page's observation time.
export function documentScan() {
  return nativeScan(FIXED_NOW - 60000);
}

// The native answer of one run: what benchmark_ollama answered against the
// fake runtime, kept by its own test in tests/vectors/native-benchmark-answer.json
// (its times pinned to FIXED_NOW).
export function nativeAnswer() {
  return JSON.parse(readFileSync(NATIVE_ANSWER_FILE, "utf8")).answer;
}

// Runs fn with Date.now() and `new Date()` fixed at `at`.
async function atFixedTime(at, fn) {
  const RealDate = Date;
  class FixedDate extends RealDate {
    constructor(...args) {
      super(...(args.length ? args : [at]));
    }
    static now() {
      return at;
    }
  }
  globalThis.Date = FixedDate;
  try {
    return await fn();
  } finally {
    globalThis.Date = RealDate;
  }
}

export function documentEnv(scan = documentScan()) {
  return {
    engine: createBenchmarkProofEngine(),
    scan,
    doctor: null,
    preflight: () => null,
    release: { app_version: "0.1.2", build_id: "20260720100000", source_commit: "0123456789abcdef0123456789abcdef01234567" },
    trend: () => noReferenceTrend(),
    shareUrl: "",
    sha256Hex: (value) => sha256HexWith(globalThis.crypto.subtle, value),
    defaultRuntime: () => "native",
    machineMatches: (benchmark) => benchmark.machine_key === scan.machine_key,
    now: FIXED_NOW,
  };
}

export function buildBenchmarkDocuments() {
  return atFixedTime(FIXED_NOW, async () => {
    const env = documentEnv();
    const run = {
      model: "qwen3:0.6b", prompt: "Pourquoi la VRAM est importante pour un LLM local ?", runtime: "native", forceCpu: false,
      machineKey: env.scan.machine_key, profile: null, startedAt: FIXED_NOW - 45250,
    };
    const benchmark = await attachBenchmarkEvidence(extendedBenchmarkResult(nativeAnswer(), run), { prompt: run.prompt, runtime: "native" }, env);
    const card = await finalizeProofCard(benchmark, env);
    const envelope = benchmarkProofSyncEnvelope(benchmark, env);
    const entry = benchmarkHistoryEntry(benchmark, { id: `bench-${FIXED_NOW}`, now: FIXED_NOW, scan: env.scan });
    const rejected = failedBenchmarkResult("OLLAMA_GENERATION_UNAVAILABLE : runtime inaccessible ou delai depasse.", run, FIXED_NOW);
    const failed = await attachBenchmarkEvidence(rejected, { prompt: run.prompt, runtime: "native" }, env);
    const documents = { protocol: benchmark.benchmark_protocol_v2, proof_card: card, envelope, entry, failed_result: failed };
    const digests = {};
    for (const [name, document] of Object.entries(documents)) {
      let body = document;
      if (name === "proof_card") {
        const { integrity: _sealed, ...unsealed } = document;
        body = unsealed;
      }
      digests[name] = await env.sha256Hex(body);
    }
    return {
      description: "Documents the page builds for one benchmark (tests/ui/tools/benchmark-documents.mjs): `digests` are the page's SHA-256 of each document's canonical JSON (the proof card without its integrity block); the native suite recomputes them and reads the records back.",
      scan: env.scan,
      documents,
      digests,
    };
  });
}
