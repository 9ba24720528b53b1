// Image benchmark timings on this machine:
//  - one whole preparation against the in-process fake ComfyUI (probe,
//    checkpoint list, queue counter: three loopback requests);
//  - cleaning a checkpoint list of 2,000 names (the cut keeps 128);
//  - building the fixed graph, writing its text form and digesting it.
#include <benchmark/benchmark.h>

#include "image_benchmark/image_benchmark.hpp"
#include "kit/fake_comfyui.hpp"
#include "lib/util.hpp"

namespace {

using namespace torvane;

void BM_PrepareAgainstFakeComfyUI(benchmark::State& state) {
  testkit::FakeComfyUI fake;
  fake.set_checkpoints(Json::array({"sd15/v1-5-pruned-emaonly.safetensors", "SDXL/sd_xl_base_1.0.safetensors"}));
  const ImageBenchmarkRequest request{std::string("SDXL/sd_xl_base_1.0.safetensors"), fake.port()};
  for (auto _ : state) {
    auto plan = image_benchmark::prepare(request);
    if (!plan.ok() || plan->status != "ready") state.SkipWithError("the plan is not ready");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PrepareAgainstFakeComfyUI)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SanitizeCheckpointCatalog(benchmark::State& state) {
  Json names = Json::array();
  for (int i = 2000; i > 0; --i)
    names.push_back((i % 2 ? "SDXL\\Model-" : "sd15/model-") + std::to_string(i) + ".safetensors");
  for (auto _ : state) {
    auto catalog = image_benchmark::sanitize_checkpoint_catalog(names);
    if (catalog.items.size() != 128) state.SkipWithError("the cut is not 128");
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_SanitizeCheckpointCatalog)->Unit(benchmark::kMicrosecond);

void BM_WorkflowTextAndDigest(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = image_benchmark::workflow_text(image_benchmark::standard_workflow("sd15/model.safetensors"));
    benchmark::DoNotOptimize(sha256_hex(text));
  }
}
BENCHMARK(BM_WorkflowTextAndDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
