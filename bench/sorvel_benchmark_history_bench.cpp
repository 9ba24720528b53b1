// Benchmark history costs on a 100,000-line file: a cold list or import reads
// the whole file (goal: at most 1.5x one pass of the project's JSON reader
// over the same lines, BM_HistoryJsonReaderFloor); a list or import right
// after this process's own import reads nothing but what it appended (goal:
// 2 ms); appending k entries costs k writes and one data flush, never a rewrite.
//
// Memory: a cold list streams the file through an 8 KiB buffer and holds
// only the counts, the ids of accepted lines and the newest 200 entries, so
// its peak resident growth (counter peak_rss_growth_kib, the process's
// high-water mark reset before each pass) stays near that of a plain pass of
// 8 KiB reads over the same file (BM_PlainReaderPassFloor), whatever the
// file's size: 98,304 invalid 1 KiB lines (96 MiB) or one sparse 1 GiB line.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "lib/json.hpp"
#include "lib/util.hpp"
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"

namespace {

using namespace torvane;
using namespace torvane::sorvel_benchmark_history;
namespace fs = std::filesystem;

SorvelBenchmarkHistoryEntry bench_entry(uint64_t n) {
  SorvelBenchmarkHistoryEntry e;
  e.schema = kEntrySchema;
  char id[32];
  std::snprintf(id, sizeof id, "bench-%08llu", static_cast<unsigned long long>(n));
  e.id = id;
  e.created_at_ms = 1700000000000u + n;
  e.model = "llama3.2:3b-instruct-q4_K_M";
  e.runtime = "native";
  e.execution_mode = "auto";
  e.success = true;
  e.machine = {sha256_hex("profile"), "Machine locale", "Debian GNU/Linux 12", "AMD Ryzen 7 7800X3D 8-Core Processor",
               "NVIDIA GeForce RTX 4070 Ti SUPER", 32.0, 16.0};
  e.protocol = {"veltrano.benchmark_protocol.v2", sha256_hex("prompt"), "0.5.7", sha256_hex("settings"),
                sha256_hex("protocol" + std::to_string(n))};
  e.metrics = {41.25 + static_cast<double>(n % 100) / 8, 812.5, 5230, 5100, 900, 3800, 157, 100.0, 3221225472u};
  e.environment = {"550.54.14", "12.4", "enabled", "x16/x16", "0.9.0", "b-42", "abc1234def", true, true};
  e.provenance = {"ollama_api", "ollama_api_ps", true, false, false, false};
  return e;
}

struct LongHistory {
  testkit::TempDir dir{"torvane-history-bench"};
  fs::path path = dir.path() / kHistoryFileName;
  uint64_t bytes = 0;
  LongHistory() {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (uint64_t n = 0; n < 100000; ++n) {
      line.clear();
      write_history_entry(bench_entry(n), line);
      line.push_back('\n');
      out << line;
      bytes += line.size();
    }
  }
};

LongHistory& long_history() {
  static LongHistory h;
  return h;
}

// The floor: the project's JSON reader over every line of the same file.
void BM_HistoryJsonReaderFloor(benchmark::State& state) {
  auto& h = long_history();
  const std::string bytes = testkit::read_text(h.path);
  for (auto _ : state) {
    size_t lines = 0;
    for (size_t at = 0; at < bytes.size();) {
      size_t nl = bytes.find('\n', at);
      auto doc = parse_json(std::string_view(bytes).substr(at, nl - at));
      if (!doc.ok()) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(doc);
      ++lines;
      at = nl + 1;
    }
    if (lines != 100000) state.SkipWithError("line count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes));
}
BENCHMARK(BM_HistoryJsonReaderFloor)->Unit(benchmark::kMillisecond);

void BM_ListLongHistory(benchmark::State& state) {
  auto& h = long_history();
  for (auto _ : state) {
    HistoryReader cold;  // reads the whole file
    auto page = cold.list(h.path, kMaxPageSize);
    if (!page.ok() || page->total != 100000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes));
}
BENCHMARK(BM_ListLongHistory)->Unit(benchmark::kMillisecond);

void BM_ImportIntoLongHistory(benchmark::State& state) {
  // Every entry already present: the whole file is read for its ids, nothing is written.
  auto& h = long_history();
  const std::vector<SorvelBenchmarkHistoryEntry> again = {bench_entry(7), bench_entry(99999)};
  for (auto _ : state) {
    HistoryReader cold;
    auto status = cold.import(h.path, again);
    if (!status.ok() || status->duplicates != 2) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes));
}
BENCHMARK(BM_ImportIntoLongHistory)->Unit(benchmark::kMillisecond);

// A copy of the long history that this process then imports into.
struct OwnHistory {
  testkit::TempDir dir{"torvane-history-own"};
  fs::path path = dir.path() / kHistoryFileName;
  uint64_t next = 1000000;
  OwnHistory() {
    fs::copy_file(long_history().path, path);
    auto first = import_history_at(path, {bench_entry(next++)});  // the cold read, outside the timing
    if (!first.ok()) std::abort();
  }
};

// A list right after this process imported one line.
void BM_ListAfterOwnImport(benchmark::State& state) {
  OwnHistory h;
  for (auto _ : state) {
    state.PauseTiming();
    auto imported = import_history_at(h.path, {bench_entry(h.next++)});
    if (!imported.ok() || imported->imported != 1) state.SkipWithError("import failed");
    state.ResumeTiming();
    auto page = list_history_at(h.path, kMaxPageSize);
    if (!page.ok() || page->total != h.next - 1000000 + 100000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListAfterOwnImport)->Unit(benchmark::kMillisecond);

// An import of one new line right after this process's own import (its data
// flush included; BM_AppendEntries/1 is that append and flush alone).
void BM_ImportAfterOwnImport(benchmark::State& state) {
  OwnHistory h;
  for (auto _ : state) {
    auto imported = import_history_at(h.path, {bench_entry(h.next++)});
    if (!imported.ok() || imported->imported != 1) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(imported);
  }
}
BENCHMARK(BM_ImportAfterOwnImport)->Unit(benchmark::kMillisecond);

void BM_AppendEntries(benchmark::State& state) {
  testkit::TempDir dir("torvane-history-append");
  const fs::path path = dir.path() / kHistoryFileName;
  std::vector<SorvelBenchmarkHistoryEntry> batch;
  for (int64_t i = 0; i < state.range(0); ++i) batch.push_back(bench_entry(static_cast<uint64_t>(i)));
  for (auto _ : state) {
    auto s = append_entries_to_path(path, batch);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendEntries)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);


// ---------------------------------------------------------------------------
// memory: a cold list against a plain pass of 8 KiB reads over the same file

uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == field) {
      uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// The growth of the process's resident high-water mark while `pass` runs
// (the mark is reset to the current size first), in KiB.
template <class Pass>
uint64_t peak_rss_growth_kib(Pass&& pass) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const uint64_t before = status_kib("VmRSS:");
  pass();
  const uint64_t peak = status_kib("VmHWM:");
  return peak > before ? peak - before : 0;
}

enum class BigFile { InvalidLines, SparseGiB };

struct BigHistory {
  testkit::TempDir dir{"torvane-history-big"};
  fs::path path = dir.path() / kHistoryFileName;
  uint64_t bytes = 0;
  explicit BigHistory(BigFile kind) {
    if (kind == BigFile::InvalidLines) {
      std::ofstream out(path, std::ios::binary);
      const std::string line = std::string(1023, 'x') + "\n";
      for (int i = 0; i < 98304; ++i) out << line;
      bytes = 98304ull * 1024;
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      bytes = 1ull << 30;
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::abort();
      ::close(fd);
    }
  }
};

BigHistory& big_history(BigFile kind) {
  static BigHistory invalid_lines(BigFile::InvalidLines);
  static BigHistory sparse(BigFile::SparseGiB);
  return kind == BigFile::InvalidLines ? invalid_lines : sparse;
}

const fs::path& bench_file(int64_t which) {
  if (which == 0) return long_history().path;
  return big_history(which == 1 ? BigFile::InvalidLines : BigFile::SparseGiB).path;
}
uint64_t bench_file_bytes(int64_t which) {
  if (which == 0) return long_history().bytes;
  return big_history(which == 1 ? BigFile::InvalidLines : BigFile::SparseGiB).bytes;
}
const char* bench_file_name(int64_t which) {
  return which == 0 ? "100k entries" : which == 1 ? "98,304 invalid 1 KiB lines" : "1 GiB sparse, one line";
}

// The floor: the file read through an 8 KiB buffer, its line feeds counted.
void BM_PlainReaderPassFloor(benchmark::State& state) {
  const fs::path& path = bench_file(state.range(0));
  uint64_t peak = 0;
  for (auto _ : state) {
    uint64_t lines = 0;
    peak = std::max(peak, peak_rss_growth_kib([&] {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[8192];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
      }
      ::close(fd);
    }));
    benchmark::DoNotOptimize(lines);
  }
  state.SetLabel(bench_file_name(state.range(0)));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench_file_bytes(state.range(0))));
}
BENCHMARK(BM_PlainReaderPassFloor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ColdListPeakMemory(benchmark::State& state) {
  const fs::path& path = bench_file(state.range(0));
  uint64_t peak = 0;
  for (auto _ : state) {
    Result<HistoryPage> page = err("not listed");
    peak = std::max(peak, peak_rss_growth_kib([&] {
      HistoryReader cold;
      page = cold.list(path, kMaxPageSize);
    }));
    if (!page.ok()) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(bench_file_name(state.range(0)));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench_file_bytes(state.range(0))));
}
BENCHMARK(BM_ColdListPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
