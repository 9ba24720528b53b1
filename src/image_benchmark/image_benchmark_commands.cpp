/*
 * Registers four image-benchmark commands. Each lambda passes its parsed request or run identifier
 * to the matching image_benchmark function and hands back that function's JSON or error unchanged.
 * Only the start and cancel commands depend on the shared benchmark state slot.
 */
#include "image_benchmark/image_benchmark.hpp"

namespace torvane {

void register_image_benchmark_commands(Registry& r) {
  r.add(
      Mode::Async, "prepare_comfyui_image_benchmark", {},
      [](AppHandle&, ImageBenchmarkRequest request) -> Result<Json> {
        // prepare builds a plan without touching the application state, so this command asks for
        // no injected state.
        TRY(const auto plan, image_benchmark::prepare(request));
        return to_json(plan);
      },
      Arg<ImageBenchmarkRequest>{"request"});

  r.add(
      Mode::Async, "start_comfyui_image_benchmark", {Injected::App, Injected::ImageBenchmarkState},
      [](AppHandle& app, ImageBenchmarkRequest request) -> Result<Json> {
        // start receives the slot itself. The get and cancel commands below pass the dereferenced
        // slot instead.
        return image_benchmark::start(app, app.states().image_benchmark.slot, request);
      },
      Arg<ImageBenchmarkRequest>{"request"});

  r.add(
      Mode::Sync, "get_comfyui_image_benchmark", {Injected::ImageBenchmarkState},
      [](AppHandle& app, std::optional<std::string> run_id) -> Result<Json> {
        TRY(auto run, image_benchmark::current(*app.states().image_benchmark.slot, run_id));
        // When no run matches, the answer is JSON null rather than an error.
        return run ? std::move(*run) : Json(nullptr);
      },
      OptArg<std::string>{"runId"});

  r.add(
      Mode::Async, "cancel_pending_comfyui_image_benchmark", {Injected::ImageBenchmarkState},
      [](AppHandle& app, std::string run_id) -> Result<Json> {
        // Only the runId reaches the cancellation request; no other argument is read.
        return image_benchmark::request_pending_cancellation(*app.states().image_benchmark.slot, run_id);
      },
      Arg<std::string>{"runId"});
}

}  // namespace torvane
