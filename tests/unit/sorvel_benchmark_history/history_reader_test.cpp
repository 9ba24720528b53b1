// What a reader keeps between calls: over random histories changed by this
// process and behind its back (appends, cut lines, edits, truncations,
// replacements, erasures, bytes that are not UTF-8), every answer and every
// error of the reader that continues from its last call equals that of a
// reader that reads the whole file each time. Also the size measure of an
// entry against its writer, and stores that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "history_support.hpp"

namespace torvane::history_test {
namespace {

Json page_json(const Result<HistoryPage>& r) { return r.ok() ? to_json(*r) : Json("error: " + r.error()); }
Json status_json(const Result<HistoryStatus>& r) { return r.ok() ? to_json(*r) : Json("error: " + r.error()); }

struct RandomHistory {
  std::mt19937 rng;
  testkit::TempDir dir{"torvane-history-reader"};
  fs::path path = dir.path() / kHistoryFileName;
  fs::path reference = dir.path() / "reference.jsonl";
  int next_id = 0;
  std::vector<std::string> known;

  explicit RandomHistory(unsigned seed) : rng(seed) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string fresh_id() {
    char id[32];
    std::snprintf(id, sizeof id, "rand-%06d", next_id++);
    known.push_back(id);
    return id;
  }
  std::string some_id() { return known.empty() || chance(50) ? fresh_id() : known[pick(known.size())]; }

  // A line as another writer might leave it.
  std::string foreign_line() {
    switch (pick(7)) {
      case 0: return "not json at all";
      case 1: return "   \t ";
      case 2: return line(some_id()) + " trailing";
      case 3: {
        Json e = entry_json(some_id());
        e["provenance"]["cause_proven"] = true;  // refused by validation
        return write_json(e);
      }
      default: return line(some_id());
    }
  }

  std::string bytes() const { return read_text(path); }

  void foreign_append() {
    std::string add;
    for (size_t i = 0, n = 1 + pick(4); i < n; ++i) add += foreign_line() + (chance(90) ? "\r\n" : "\n");
    if (chance(30)) add += line(some_id()).substr(0, 20 + pick(200));  // cut mid-way
    std::ofstream(path, std::ios::binary | std::ios::app) << add;
  }
  void edit_same_size() {
    std::string b = bytes();
    if (b.empty()) return;
    // Timestamps move in clock ticks: a same-size edit inside the tick of the
    // last write is invisible to any identity check, so let one tick pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    b[pick(b.size())] = "x{}\"\n 9"[pick(7)];
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    ::close(fd);
  }
  void truncate() {
    const std::string b = bytes();
    if (b.empty()) return;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(pick(b.size()))), 0);
  }
  void replace() {
    const fs::path tmp = dir.path() / "replacement";
    std::string b;
    for (size_t i = 0, n = pick(6); i < n; ++i) b += foreign_line() + "\n";
    write_text(tmp, b);
    fs::rename(tmp, path);
  }
  void not_utf8() { std::ofstream(path, std::ios::binary | std::ios::app) << "caf\xC3\n"; }

  std::vector<SorvelBenchmarkHistoryEntry> import_batch() {
    std::vector<SorvelBenchmarkHistoryEntry> batch;
    for (size_t i = 0, n = pick(4); i < n; ++i) batch.push_back(entry(some_id()));
    if (!batch.empty() && chance(10)) batch.back().schema = "other";  // refuses the whole call
    return batch;
  }
};

TEST(HistoryReader, ContinuingEqualsAFullReadOverRandomHistories) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RandomHistory h(seed);
    HistoryReader kept;  // continues from its last call where it may
    for (int step = 0; step < 120; ++step) {
      const size_t op = h.pick(100);
      if (op < 30) {
        // An import by this process, and the same import by a reader that
        // reads everything, on a copy of the file.
        if (fs::exists(h.path)) {
          fs::copy_file(h.path, h.reference, fs::copy_options::overwrite_existing);
        } else {
          fs::remove(h.reference);
        }
        const auto batch = h.import_batch();
        HistoryReader full;
        const Json want = status_json(full.import(h.reference, batch));
        const Json got = status_json(kept.import(h.path, batch));
        ASSERT_EQ(got, want) << "seed " << seed << " step " << step;
        ASSERT_EQ(h.bytes(), read_text(h.reference)) << "seed " << seed << " step " << step;
      } else if (op < 55) {
        h.foreign_append();
      } else if (op < 62) {
        h.edit_same_size();
      } else if (op < 67) {
        h.truncate();
      } else if (op < 71) {
        h.replace();
      } else if (op < 73) {
        ASSERT_TRUE(clear_path(h.path).ok());
      } else if (op < 74) {
        h.not_utf8();
      } else if (op < 76) {
        // The file as another writer leaves it after an append of its own
        // that ends with a line feed.
        std::ofstream(h.path, std::ios::binary | std::ios::app) << "\n";
      }
      // After every step, a list through both readers.
      const uint64_t size = 1 + h.pick(kMaxPageSize + 20);
      HistoryReader full;
      const Json want = page_json(full.list(h.path, std::min<uint64_t>(size, kMaxPageSize)));
      const Json got = page_json(kept.list(h.path, std::min<uint64_t>(size, kMaxPageSize)));
      ASSERT_EQ(got, want) << "seed " << seed << " step " << step;
      // A file no longer UTF-8 stays refused until it is replaced or erased.
      if (got.is_string() && h.chance(50)) {
        ASSERT_TRUE(clear_path(h.path).ok());
      }
    }
  }
}

TEST(HistoryEntrySize, MeasuresWhatTheWriterWrites) {
  std::vector<SorvelBenchmarkHistoryEntry> cases;
  cases.push_back(entry("bench-0001"));
  auto e = entry("bench-0002");
  e.model = "quote \" backslash \\ tab \t nl \n cr \r bell \x07 del \x7f ünïcødé 🙂";
  e.machine.ram_gb = 0.1;
  e.machine.vram_gb = -0.0;
  e.metrics.generation_tokens_per_second = 1e-7;
  e.metrics.prompt_tokens_per_second = 1.7976931348623157e308;
  e.metrics.gpu_offload_percent = std::nullopt;
  e.metrics.runtime_vram_bytes = UINT64_MAX;
  e.created_at_ms = 0;
  e.success = false;
  cases.push_back(e);
  e.metrics.gpu_offload_percent = std::numeric_limits<double>::quiet_NaN();
  e.machine.ram_gb = std::numeric_limits<double>::infinity();
  e.environment.build_id = std::string(40000, 'b');
  cases.push_back(e);
  for (const auto& c : cases) EXPECT_EQ(history_entry_size(c), write_history_entry(c).size());
}

TEST(HistoryStore, AFifoOrADeviceInPlaceOfTheFileIsAnErrorAtOnce) {
  for (const char* kind : {"fifo", "zero"}) {
    testkit::FakeApp app;
    const fs::path path = app.app_data_dir() / kHistoryFileName;
    fs::create_directories(path.parent_path());
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    const auto start = std::chrono::steady_clock::now();
    auto list = app.call("list_sorvel_benchmark_history", Json::object());
    auto import = app.call("import_sorvel_benchmark_history", Json{{"entries", Json::array({entry_json("bench-0009")})}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << kind;
    ASSERT_FALSE(list.ok()) << kind;
    ASSERT_FALSE(import.ok()) << kind;
    EXPECT_EQ(list.error(), "Lecture de l'historique benchmark impossible: pas un fichier ordinaire") << kind;
    EXPECT_EQ(import.error(), list.error()) << kind;
  }
}

}  // namespace
}  // namespace torvane::history_test
