#pragma once
// Local snapshots: dated copies of machine scans with the verdicts the page
// showed beside them, kept in `snapshots.json` in the application data
// directory, at most 25, newest first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr size_t kMaxLocalSnapshots = 25;
inline constexpr const char* kSnapshotsFileName = "snapshots.json";
// The largest history read or written: over four times the largest the
// program's own tests save (about 1 MB). Reading and parsing it stays short
// on the window's main thread; a save that would pass it is refused, so a
// large save never locks the list out.
inline constexpr uint64_t kMaxSnapshotsBytes = 16 * 1024 * 1024;
// Another process (the window, or a headless run) keeps the history's lock
// past the bounded wait.
inline constexpr const char* kSnapshotsBusy = "Historique local occupe par un autre processus.";

struct LocalSnapshot {
  std::string id;            // "snapshot-<unix ms>"
  uint64_t saved_at_ms = 0;
  MachineScan scan;
  std::optional<Json> compatibility;
  std::optional<Json> benchmark;
};

// Keys id, saved_at_ms, scan, compatibility, benchmark; none written as null.
Json to_json(const LocalSnapshot& snapshot);
Json to_json(const std::vector<LocalSnapshot>& snapshots);
template <>
struct JsonRecord<LocalSnapshot> {
  static constexpr std::string_view what = "struct LocalSnapshot";
  static constexpr std::array members = {
      jsonread::member<&LocalSnapshot::id>("id"),
      jsonread::member<&LocalSnapshot::saved_at_ms>("saved_at_ms"),
      jsonread::member<&LocalSnapshot::scan>("scan"),
      jsonread::member<&LocalSnapshot::compatibility>("compatibility").optional(),
      jsonread::member<&LocalSnapshot::benchmark>("benchmark").optional(),
  };
};

// The file's path in `data_dir`, creating the directory and its parents.
Result<std::filesystem::path> snapshots_path(const std::filesystem::path& data_dir);
Result<std::vector<LocalSnapshot>> read_snapshots(const std::filesystem::path& data_dir);
// Replaces the file whole through a temporary file renamed over it, so an
// interrupted write never loses the history.
Status write_snapshots(const std::filesystem::path& data_dir, const std::vector<LocalSnapshot>& snapshots);

Result<LocalSnapshot> save_local_snapshot(const std::filesystem::path& data_dir, MachineScan scan,
                                          std::optional<Json> compatibility, std::optional<Json> benchmark);
// The clock a save reads its id from (empty: the wall clock again).
void set_snapshot_clock_for_test(std::function<uint64_t()> clock);
Result<std::vector<LocalSnapshot>> list_local_snapshots(const std::filesystem::path& data_dir);
Result<std::vector<LocalSnapshot>> delete_local_snapshot(const std::filesystem::path& data_dir,
                                                         const std::string& snapshot_id);
Result<std::vector<LocalSnapshot>> clear_local_snapshots(const std::filesystem::path& data_dir);

}  // namespace torvane
