// Benchmark proof engine. The main script refuses to start without this
// global; the proof documents' builders are added here with it.
globalThis.__VELTRANO_BENCHMARK_PROOF_ENGINE__ = Object.freeze({});
