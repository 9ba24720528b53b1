// Costs of the shared helpers every module leans on: the canonical digest of
// a large document and one short external command.
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include "lib/json.hpp"
#include "lib/process.hpp"

namespace torvane {
namespace {

// About 1 MiB of canonical text: records with mixed keys, numbers and strings.
Json large_document() {
  Json doc = Json::object();
  doc["schema"] = "bench-document-v1";
  Json rows = Json::array();
  for (int i = 0; i < 6700; ++i) {
    Json row = Json::object();
    row["zeta"] = "value number " + std::to_string(i) + " with some text";
    row["id"] = i;
    row["ratio"] = i / 7.0;
    row["neg"] = -i;
    row["flags"] = Json::array({true, false, nullptr});
    row["Alpha"] = Json::object({{"b", 2.5}, {"a", "caf\xC3\xA9 \"quoted\""}});
    rows.push_back(std::move(row));
  }
  doc["rows"] = std::move(rows);
  return doc;
}

void BM_CanonicalSha256_1MiB(benchmark::State& state) {
  const Json doc = large_document();
  const size_t bytes = canonical_json(doc).size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(canonical_sha256(doc));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CanonicalSha256_1MiB)->Unit(benchmark::kMillisecond);

void BM_ParseJson_1MiB(benchmark::State& state) {
  const std::string text = write_json(large_document());
  for (auto _ : state) {
    auto r = parse_json(text);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson_1MiB)->Unit(benchmark::kMillisecond);

void BM_CommandOutputTrue(benchmark::State& state) {
  for (auto _ : state) {
    Command c;
    c.program = "/bin/true";
    auto r = command_output_with_timeout(std::move(c), std::chrono::seconds(5), "true");
    if (!r.ok() || !r->status.success()) state.SkipWithError("true failed");
  }
}
BENCHMARK(BM_CommandOutputTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor on this machine: starting and reaping /bin/true with nothing else.
void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  char* envp[] = {nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp) != 0) state.SkipWithError("spawn failed");
    int st = 0;
    waitpid(pid, &st, 0);
  }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvane
