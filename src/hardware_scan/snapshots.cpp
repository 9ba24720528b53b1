/*
 * Keeps a history of machine scans in one JSON file in the data directory, newest first and capped
 * at kMaxLocalSnapshots. Each change (save, delete, clear) takes the file lock, reads the current
 * list where it needs it, edits it in memory, and replaces the file whole through write_snapshots.
 * write_snapshots refuses any content the reader would later reject. Listing only reads and takes
 * no lock. Snapshot ids come from a millisecond clock that tests can replace.
 */
#include "hardware_scan/snapshots.hpp"

#include <algorithm>
#include <mutex>

#include <system_error>

#include "lib/files.hpp"
#include "lib/locks.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// JSON forms

Json to_json(const LocalSnapshot& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["saved_at_ms"] = s.saved_at_ms;
  j["scan"] = to_json(s.scan);
  // An absent verdict is written as null here.
  j["compatibility"] = s.compatibility ? sorted_json(*s.compatibility) : Json(nullptr);
  j["benchmark"] = s.benchmark ? sorted_json(*s.benchmark) : Json(nullptr);
  return j;
}

Json to_json(const std::vector<LocalSnapshot>& snapshots) {
  Json a = Json::array();
  for (const auto& s : snapshots) a.push_back(to_json(s));
  return a;
}

// ---------------------------------------------------------------------------
// the file

Result<fs::path> snapshots_path(const fs::path& data_dir) {
  // An empty data_dir is refused before any file system call. Otherwise the directory is created
  // on every call, so later steps can rely on it existing.
  if (data_dir.empty()) return err("Dossier app data indisponible: chemin inconnu");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return err("Impossible de creer le dossier app data: " + ec.message());
  return data_dir / kSnapshotsFileName;
}

Result<std::vector<LocalSnapshot>> read_snapshots(const fs::path& data_dir) {
  TRY(fs::path path, snapshots_path(data_dir));
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A missing file, or one whose status cannot be read, counts as an empty history rather than an
  // error, so the first save works.
  if (ec || !fs::exists(st)) return std::vector<LocalSnapshot>{};
  auto read = read_file_within(path, kMaxSnapshotsBytes);
  if (!read.ok()) return err("Impossible de lire l'historique local: " + read.error());
  // A read that returns no text is also treated as an empty history.
  if (!read->has_value()) return std::vector<LocalSnapshot>{};
  const std::string& text = **read;
  // From here on each failure is an error, not an empty list. A damaged file therefore blocks
  // saves and deletes until clear_local_snapshots rewrites it, since that path never reads the
  // file.
  if (!is_valid_utf8(text)) return err("Impossible de lire l'historique local: contenu UTF-8 invalide");
  auto parsed = parse_json(text);
  if (!parsed.ok()) return err("Historique local corrompu: " + parsed.error());
  auto list = JsonDecode<std::vector<LocalSnapshot>>::decode(*parsed);
  if (!list.ok()) return err("Historique local corrompu: " + list.error());
  return std::move(list).value();
}

Status write_snapshots(const fs::path& data_dir, const std::vector<LocalSnapshot>& snapshots) {
  TRY(fs::path path, snapshots_path(data_dir));
  std::string bytes;
  // Any exception while building, checking or serialising the document becomes an error instead of
  // escaping.
  try {
    const Json doc = to_json(snapshots);
    // A history the reader would refuse would lock every later save out.
    if (Status readable = check_json_readable(doc); !readable.ok())
      return err("Impossible de serialiser l'historique: " + readable.error());
    bytes = write_json_pretty(doc);
  } catch (const std::exception& e) {
    return err(std::string("Impossible de serialiser l'historique: ") + e.what());
  }
  // Text the reader refuses (a scan given headless may hold any bytes) is
  // never written: it would lock the list until the history is cleared.
  if (!is_valid_utf8(bytes)) return err("Impossible de serialiser l'historique: contenu UTF-8 invalide");
  // Nor one over the reader's bound.
  if (bytes.size() > kMaxSnapshotsBytes)
    return err("Impossible d'ecrire l'historique local: " + size_limit_cause(kMaxSnapshotsBytes));
  Status written = atomic_write(path, bytes, FileAccess::Default);
  if (!written.ok()) return err("Impossible d'ecrire l'historique local: " + written.error());
  return {};
}

// ---------------------------------------------------------------------------
// the four operations

namespace {
// The mutex guards the replaceable clock, so a test swapping the clock does not race a save that
// is reading it.
std::mutex& snapshot_clock_mutex() {
  static std::mutex m;
  return m;
}
std::function<uint64_t()>& snapshot_clock() {
  static std::function<uint64_t()> clock;
  return clock;
}
uint64_t snapshot_now_ms() {
  std::lock_guard lock(snapshot_clock_mutex());
  // With no test clock set, the stamp comes from the wall clock.
  return snapshot_clock() ? snapshot_clock()() : now_ms();
}

// Held from the read to the rename of a change, so that the window and a
// headless run never lose each other's snapshots.
Result<FileLock> lock_history(const fs::path& data_dir) {
  TRY(fs::path path, snapshots_path(data_dir));
  return FileLock::acquire(path, kSnapshotsBusy, "Impossible d'ecrire l'historique local: ");
}
}  // namespace

Result<LocalSnapshot> save_local_snapshot(const fs::path& data_dir, MachineScan scan,
                                          std::optional<Json> compatibility, std::optional<Json> benchmark) {
  // The lock lives until this function returns. The read, the id choice and the write therefore
  // happen as one step with respect to other holders of the history lock.
  TRY(FileLock lock, lock_history(data_dir));
  TRY(std::vector<LocalSnapshot> list, read_snapshots(data_dir));
  LocalSnapshot snap;
  // Two saves within one millisecond would share an id, and deleting one
  // would delete both: a save takes the first millisecond from now that no
  // kept snapshot uses.
  uint64_t stamp = snapshot_now_ms();
  auto used = [&list](const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&id](const LocalSnapshot& s) { return s.id == id; });
  };
  while (used("snapshot-" + std::to_string(stamp))) ++stamp;
  snap.id = "snapshot-" + std::to_string(stamp);
  // saved_at_ms reads now_ms directly, not the replaceable clock, so under a test clock the id
  // stamp and saved_at_ms can differ.
  snap.saved_at_ms = now_ms();
  snap.scan = std::move(scan);
  // A verdict given as JSON null is stored as absent, the same as no verdict.
  if (compatibility && !compatibility->is_null()) snap.compatibility = std::move(compatibility);
  if (benchmark && !benchmark->is_null()) snap.benchmark = std::move(benchmark);
  // New snapshots go first, so trimming to kMaxLocalSnapshots drops the oldest from the end.
  list.insert(list.begin(), snap);
  if (list.size() > kMaxLocalSnapshots) list.resize(kMaxLocalSnapshots);
  TRY_VOID(write_snapshots(data_dir, list));
  return snap;
}

void set_snapshot_clock_for_test(std::function<uint64_t()> clock) {
  std::lock_guard lock(snapshot_clock_mutex());
  snapshot_clock() = std::move(clock);
}

Result<std::vector<LocalSnapshot>> list_local_snapshots(const fs::path& data_dir) {
  return read_snapshots(data_dir);
}

Result<std::vector<LocalSnapshot>> delete_local_snapshot(const fs::path& data_dir, const std::string& snapshot_id) {
  // The id is trimmed, and an empty one is refused before the lock is taken.
  const std::string id = trim(snapshot_id);
  if (id.empty()) return err("Identifiant snapshot requis.");
  TRY(FileLock lock, lock_history(data_dir));
  TRY(std::vector<LocalSnapshot> list, read_snapshots(data_dir));
  const size_t before = list.size();
  std::erase_if(list, [&](const LocalSnapshot& s) { return s.id == id; });
  // An id that matches nothing is an error, and the file is left untouched.
  if (list.size() == before) return err("Snapshot local introuvable.");
  TRY_VOID(write_snapshots(data_dir, list));
  return list;
}

// Clearing writes an empty list without reading the old file, so it also replaces a history that
// read_snapshots rejects.
Result<std::vector<LocalSnapshot>> clear_local_snapshots(const fs::path& data_dir) {
  std::vector<LocalSnapshot> empty;
  TRY(FileLock lock, lock_history(data_dir));
  TRY_VOID(write_snapshots(data_dir, empty));
  return empty;
}

}  // namespace torvane
