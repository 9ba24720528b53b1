/*
 * Makes contribution tests deterministic by routing the tessary clock and random seams to fields
 * of the fixture, then restoring the defaults after each test. Registry helpers read the registry
 * file fresh from the app data directory. The free functions build one fixed machine scan and
 * benchmark, and the prepare and approve payloads the commands expect.
 */
#pragma once
// Shared fixture of the contribution tests: a fake application, a settable
// clock and random source, and readers of the registry files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "benchmark_tessary/benchmark_tessary.hpp"
#include "kit/fake_app.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane::tessary_test {

namespace fs = std::filesystem;
using testkit::FakeApp;
using testkit::read_text;

// Truncates and writes the bytes unchanged; a failed open or write is not reported.
inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TessaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads clock_ms at each call, so a test moves time by assigning the field.
    tessary::seams().clock = [this] { return clock_ms; };
    tessary::seams().random_bytes = [this](size_t n) -> std::optional<std::string> {
      if (random_fails) return std::nullopt;
      std::string out(n, '\0');
      // Each byte is the next counter value, continuing across calls. A first request for 3 bytes
      // gives 1, 2, 3 and the next starts at 4. The unsigned char wraps to 0 after 255.
      for (auto& c : out) c = static_cast<char>(++counter);
      return out;
    };
  }
  // Resets the seams so that no later code calls lambdas that captured this destroyed fixture.
  void TearDown() override { tessary::seams() = {}; }

  fs::path dir() const { return app.app_data_dir() / "benchmark-tessary"; }
  fs::path registry_file() const { return dir() / "registry-v1.json"; }
  // Parses the file on each call, so it reflects the latest write.
  Json registry_json() const { return Json::parse(read_text(registry_file())); }

  FakeApp app;
  uint64_t clock_ms = 1'780'000'000'000ULL;
  bool random_fails = false;
  unsigned char counter = 0;
};

using namespace torvane::tessary;

// Some strings carry stray blanks and a tab, and both machine_key and output_text are distinctive
// strings that outputs can be searched for.
inline MachineScan native_scan() {
  MachineScan s;
  s.name = "Poste";
  s.machine_key = "cle-secrete";
  s.source = kMachineScanSource;
  s.os_name = "Ubuntu 24.04 LTS";
  s.cpu_name = "  AMD   Ryzen\t7  ";
  s.cpu_cores = 8;
  s.ram_gb = 32;
  s.gpu_name = "NVIDIA RTX 4070";
  s.gpu_vendor = "NVIDIA";
  s.vram_gb = 12;
  s.runtimes = Json{{"ollama", {{"version", "0.5.1"}}}, {"ollama_wsl", {{"version", "0.4.0"}}}};
  return s;
}

inline BenchmarkResult standard_benchmark(uint64_t created) {
  BenchmarkResult b;
  b.model = " llama3.2:3b ";
  b.prompt = standard_prompt();
  b.measurement_source = "ollama_api";
  b.success = true;
  b.eval_count = 40;
  b.eval_duration_ms = 800;
  b.estimated_tokens_per_second = 50.0;
  b.prompt_tokens_per_second = 300.0;
  b.runtime_gpu_offload_percent = 100.0;
  b.output_text = "secret output";
  b.execution_mode = "gpu";
  b.runtime_processor = "100% GPU";
  b.runtime_evidence_source = "ollama_ps";
  b.created_at_ms = created;
  return b;
}

inline PrepareRequest request_at(uint64_t created) {
  // The struct counterpart of prepare_payload, but its destination "app_data" has no padding.
  return PrepareRequest{kPrepareRequestSchema, native_scan(), "native", standard_benchmark(created), "app_data"};
}

// The default destination keeps surrounding blanks, unlike request_at.
inline Json prepare_payload(uint64_t created, const std::string& destination = " app_data ") {
  return Json{{"request",
               {{"schema", kPrepareRequestSchema},
                {"scan", to_json(native_scan())},
                {"runtime", "native"},
                {"benchmark", to_json(standard_benchmark(created))},
                {"destination", destination}}}};
}

// Both acknowledgements default to true. `view` must hold request_id and plan_sha256, as the
// prepare answer's "request" does.
inline Json approve_payload(const Json& view, bool privacy = true, bool not_field = true) {
  return Json{{"request",
               {{"schema", "veltrano.benchmark_tessary.approve_request.v1"},
                {"request_id", view["request_id"]},
                {"plan_sha256", view["plan_sha256"]},
                {"privacy_acknowledged", privacy},
                {"not_field_proof_acknowledged", not_field}}}};
}

}  // namespace torvane::tessary_test
