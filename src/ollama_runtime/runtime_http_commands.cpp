// Commands that talk to the local runtime over its loopback HTTP API: local
// chat, the confirmed benchmark, and the GPU placement diagnostic with its
// cancel (the diagnostic belongs to the machine scan's features but shares
// this transport, so it is registered here).
#include "gpu_diagnostic/gpu_diagnostic.hpp"
#include "ollama_runtime/benchmark.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "lib/registry.hpp"
#include "ollama_runtime/ollama_runtime.hpp"

namespace torvane {

void register_ollama_runtime_http_commands(Registry& r) {
  r.add(
      Mode::Async, "probe_gpu_diagnostic", {},
      [](AppHandle&, gpu_diagnostic::Request request) -> Result<Json> {
        return gpu_diagnostic::probe(request, kOllamaBaseUrl);
      },
      Arg<gpu_diagnostic::Request>{"request"});

  r.add(Mode::Sync, "cancel_gpu_diagnostic", {}, [](AppHandle&) -> Result<Json> {
    gpu_diagnostic::cancel();
    return Json(nullptr);
  });

  r.add(
      Mode::Async, "chat_ollama", {},
      [](AppHandle&, BenchmarkRequest request) -> Result<Json> {
        TRY(const BenchmarkResult result, chat_ollama(std::move(request), kOllamaBaseUrl));
        return to_json(result);
      },
      Arg<BenchmarkRequest>{"request"});

  r.add(
      Mode::Async, "benchmark_ollama", {Injected::App},
      [](AppHandle& app, BenchmarkRequest request) -> Result<Json> {
        TRY(const BenchmarkResult result, benchmark_ollama(app, std::move(request), kOllamaBaseUrl));
        return to_json(result);
      },
      Arg<BenchmarkRequest>{"request"});
}

}  // namespace torvane
