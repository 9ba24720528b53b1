// Benchmark proof engine, published before the main script as one frozen
// global; the main script refuses to start without it.
import { createBenchmarkProofEngine } from "../proof/engine.js";

globalThis.__VELTRANO_BENCHMARK_PROOF_ENGINE__ = createBenchmarkProofEngine();
