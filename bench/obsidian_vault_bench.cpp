// The vault export into tmpfs with a 1 MiB memory text and 1,000 entries in
// every verdict list (target 10 ms), and the Lorekiln note of a machine with
// 500 installed models (target 1 ms).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "obsidian_vault/obsidian_vault.hpp"
#include "obsidian_vault/vault_notes.hpp"

namespace {

using namespace torvane;
namespace fs = std::filesystem;

// Builds one fixed machine whose `installed` models differ only by the number in their names, so
// the scan's size is set by that count alone.
MachineScan bench_scan(size_t installed) {
  MachineScan s;
  s.name = "Tour Zen";
  s.machine_key = "local-1";
  s.source = "veltrano-local-torvane";
  s.os_name = "Debian GNU/Linux";
  s.os_version = "12";
  s.cpu_name = "Ryzen 7 7700";
  s.cpu_cores = 16;
  s.ram_gb = 64;
  s.gpu_name = "RTX 4070";
  s.vram_gb = 12;
  s.storage_free_gb = 512;
  s.runtimes = Json{{"ollama", Json{{"installed", true}, {"version", "0.5.1"}}}};
  for (size_t i = 0; i < installed; ++i)
    s.installed_models.push_back(InstalledModel{"qwen3-" + std::to_string(i), "8b", 5.2, "ollama", "Q4_K_M"});
  return s;
}

// Four verdict lists plus upgrades and buying guides, each of `per_list` entries, wrapped under
// "compatibility"; with 1000, that is 6,000 entries in all.
Json bench_compatibility(size_t per_list) {
  Json v = Json::object();
  v["score"] = Json{{"score", 81}};
  for (const char* key : {"compatible", "model_recommendations", "new", "blocked_next"}) {
    Json list = Json::array();
    for (size_t i = 0; i < per_list; ++i)
      list.push_back(Json{{"name", "Qwen3 " + std::to_string(i) + "B"}, {"params", "Q4"}, {"label", "Conseille"},
                          {"ollama", "qwen3:" + std::to_string(i) + "b"}, {"vram_q4", 16}});
    v[key] = list;
  }
  Json upgrades = Json::array(), guides = Json::array();
  for (size_t i = 0; i < per_list; ++i) {
    upgrades.push_back(Json{{"title", "RAM 64 Go"}, {"reason", "Plus de contexte"}, {"guide_url", "/guides/ram"},
                            {"effects", Json{{"vram_gb", 16}, {"ratio", 1.5}}}});
    guides.push_back(Json{{"title", "Guide"}, {"text", "Texte"}, {"url", "/guides/" + std::to_string(i)}});
  }
  v["upgrades"] = upgrades;
  v["buying_guides"] = guides;
  return Json{{"compatibility", v}};
}

void BM_ExportVaultToTmpfs(benchmark::State& state) {
  const fs::path root = "/dev/shm";
  if (!fs::is_directory(root)) {
    state.SkipWithError("no tmpfs at /dev/shm");
    return;
  }
  // The process id in the directory name keeps two runs on the same machine from writing into one
  // directory.
  const fs::path data = root / ("torvane-vault-bench-" + std::to_string(::getpid()));
  const MachineScan scan = bench_scan(20);
  const std::optional<Json> compatibility = bench_compatibility(1000);
  const std::optional<Json> benchmark = Json{{"model", "qwen3:8b"}, {"estimated_tokens_per_second", 41.5}};
  // The memory text is 1,048,576 bytes of one repeated letter, the 1 MiB named in the benchmark.
  const std::optional<std::string> memory = std::string(1024 * 1024, 'm');
  uint64_t ms = 0;
  VaultExportOptions options;
  // Each call returns one more than the last (1, 2, 3, ...), so the export always sees a fresh,
  // steadily rising time across iterations.
  options.clock = [&ms] { return ++ms; };
  for (auto _ : state) {
    auto r = export_obsidian_vault(data, scan, compatibility, benchmark, memory, options);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
    // The exported vault is deleted outside the timing, so every iteration writes its files into
    // the same starting state and the deletion cost is not counted.
    state.PauseTiming();
    fs::remove_all(r->path);
    state.ResumeTiming();
  }
  // Clears whatever is left under the data directory once all iterations are done.
  fs::remove_all(data);
}
BENCHMARK(BM_ExportVaultToTmpfs)->Unit(benchmark::kMillisecond);

void BM_LorekilnWith500InstalledModels(benchmark::State& state) {
  const MachineScan scan = bench_scan(500);
  // Twenty entries per list keep the verdicts small, so the note's cost follows mostly from the
  // 500 installed models.
  const std::optional<Json> compatibility = bench_compatibility(20);
  for (auto _ : state) {
    std::string note = generate_lorekiln(scan, compatibility);
    benchmark::DoNotOptimize(note);
  }
}
BENCHMARK(BM_LorekilnWith500InstalledModels)->Unit(benchmark::kMicrosecond);

}  // namespace
