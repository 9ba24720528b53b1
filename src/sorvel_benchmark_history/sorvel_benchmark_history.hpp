#pragma once
// The local benchmark history: an append-only file of one measurement per
// line in the application data directory, listed newest first, added to by
// import, erased after a native confirmation. Nothing of it leaves the machine.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/locks.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"
#include "sorvel_benchmark_history/history_entry.hpp"

namespace torvane {

namespace sorvel_benchmark_history {

inline constexpr const char* kHistoryFileName = "sorvel-benchmark-history-v1.jsonl";
inline constexpr const char* kEntrySchema = "veltrano.sorvel_benchmark_history_entry.v1";
inline constexpr const char* kPageSchema = "veltrano.sorvel_benchmark_history_page.v1";
inline constexpr const char* kStatusSchema = "veltrano.sorvel_benchmark_history_status.v1";
inline constexpr uint64_t kDefaultPageSize = 80;
inline constexpr uint64_t kMaxPageSize = 200;
inline constexpr size_t kMaxEntryBytes = 32768;  // compact form of one entry
// The longest line a read holds (its CR, if any, included; its line feed
// not). An accepted entry is at most kMaxEntryBytes in its compact form; the
// margin leaves room for a CR LF ending and for the white space or escapes
// another writer may have put in. A longer line is counted invalid and
// skipped as it streams past, never held: a file of one endless line must not
// be read into memory.
inline constexpr size_t kMaxLineBytes = 2 * kMaxEntryBytes;

struct HistoryPage {
  uint64_t total = 0;
  uint64_t invalid_entries = 0;
  std::vector<SorvelBenchmarkHistoryEntry> entries;  // newest first
};

struct HistoryStatus {
  uint64_t total = 0;
  uint64_t imported = 0;
  uint64_t duplicates = 0;
  uint64_t invalid_entries = 0;
};

Json to_json(const HistoryPage& page);
Json to_json(const HistoryStatus& status);

// Serialises list, import and the deletion step of erasure in this process.
PoisonableMutex& history_lock();

// <data dir>/sorvel-benchmark-history-v1.jsonl, creating the data directory.
Result<std::filesystem::path> history_path(const AppHandle& app);
// Deletes the file; a missing file is success.
Status clear_path(const std::filesystem::path& path);

// True when the text is at most `max_bytes` UTF-8 bytes without control
// characters (U+0000-U+001F, U+007F-U+009F).
bool safe_text(std::string_view text, size_t max_bytes);
// Success or the sentence of the first failed check group.
Status validate_entry(const SorvelBenchmarkHistoryEntry& entry);

// Appends the entries, one line each, then flushes the file's data once.
// A file left ending in a cut line first gets its line feed, so the new
// lines stay readable; a new file is owner-only from its creation.
Status append_entries_to_path(const std::filesystem::path& path,
                              const std::vector<SorvelBenchmarkHistoryEntry>& entries);

// Reads the history for list and import. A reader streams the whole file
// through an 8 KiB buffer, keeping only the counts, the accepted ids and the
// newest kMaxPageSize entries (a line longer than kMaxLineBytes is counted
// invalid and skipped without being held), unless
// the file is exactly as this reader's own last read or import left it (same
// device, inode, size, modification and change times): then it goes on from
// what that call learned and reads nothing (after an import, it takes in only
// the lines it appended). The answers are those of a full read either way.
class HistoryReader {
 public:
  HistoryReader();
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The page of at most `page_size` newest accepted entries of the file at `path`.
  Result<HistoryPage> list(const std::filesystem::path& path, uint64_t page_size);
  // Validates every entry first, then appends the new ones.
  Result<HistoryStatus> import(const std::filesystem::path& path,
                               const std::vector<SorvelBenchmarkHistoryEntry>& entries);
  // Drops what was learned: the next call reads the file whole.
  void forget();

  struct Cache;

 private:
  std::unique_ptr<Cache> cache_;
};

// The process's reader, used by the commands under history_lock().
HistoryReader& process_history_reader();
// process_history_reader().list / .import.
Result<HistoryPage> list_history_at(const std::filesystem::path& path, uint64_t page_size);
Result<HistoryStatus> import_history_at(const std::filesystem::path& path,
                                        const std::vector<SorvelBenchmarkHistoryEntry>& entries);

Result<Json> list_sorvel_benchmark_history(const AppHandle& app, std::optional<uint64_t> limit);
Result<Json> import_sorvel_benchmark_history(const AppHandle& app,
                                             const std::vector<SorvelBenchmarkHistoryEntry>& entries);
// Asks the person first (blocking pool), then deletes the file.
Result<Json> clear_sorvel_benchmark_history(AppHandle& app);

}  // namespace sorvel_benchmark_history

void register_sorvel_benchmark_history_commands(Registry& r);

}  // namespace torvane
