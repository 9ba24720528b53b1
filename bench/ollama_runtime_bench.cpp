// The local runtime client: its own cost per request against a fake runtime
// that answers at once, and how fast a placement diagnostic waiting on a slow
// runtime stops when cancelled.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <thread>

#include "gpu_diagnostic/gpu_diagnostic.hpp"
#include "kit/fake_ollama.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "ollama_model_policy/ollama_model_policy.hpp"

namespace {

using namespace std::chrono_literals;
using namespace torvane;

testkit::FakeOllamaModel bench_model() {
  testkit::FakeOllamaModel m;
  m.name = "llama3.2:3b";
  m.loaded = true;
  return m;
}

// One metadata exchange ("/api/show" read and checked into a profile).
void BM_OllamaShowRequest(benchmark::State& state) {
  testkit::FakeOllama fake;
  fake.add_model(bench_model());
  for (auto _ : state) {
    auto profile = ollama_model_policy::resolve(fake.base_url(), "llama3.2:3b");
    if (!profile.ok()) state.SkipWithError(profile.error().c_str());
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_OllamaShowRequest)->Unit(benchmark::kMillisecond);

// The whole road: show, chat, mapping, placement evidence (three requests).
// "per_request" is the time of one request in seconds.
void BM_OllamaRoad(benchmark::State& state) {
  testkit::FakeOllama fake;
  fake.add_model(bench_model());
  for (auto _ : state) {
    auto r = run_ollama_api_local("llama3.2:3b", "Pourquoi la VRAM ?", 30s, std::nullopt, "ollama", true,
                                  fake.base_url());
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_request"] = benchmark::Counter(
      3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OllamaRoad)->Unit(benchmark::kMillisecond);

// A diagnostic waits on "/api/ps", which the fake delays by 5 s; measured:
// from the cancel to the diagnostic's answer.
void BM_GpuDiagnosticCancelLatency(benchmark::State& state) {
  for (auto _ : state) {
    testkit::FakeOllama fake;
    fake.tweak("/api/ps", [](testkit::FakeResponse& r) { r.delay_before_headers = 5s; });
    auto running = std::async(std::launch::async, [&] {
      return gpu_diagnostic::probe(gpu_diagnostic::Request{gpu_diagnostic::Runtime::Native, ""}, fake.base_url());
    });
    if (!fake.server().wait_for_requests(1, 5s)) state.SkipWithError("the diagnostic never reached the runtime");
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    gpu_diagnostic::cancel();
    auto doc = running.get();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!doc.ok() || doc.value()["status"] != "cancelled") state.SkipWithError("the diagnostic was not cancelled");
  }
}
BENCHMARK(BM_GpuDiagnosticCancelLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
