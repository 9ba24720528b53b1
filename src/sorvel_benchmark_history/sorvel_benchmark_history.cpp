// The history file: reading with the same validation at every read, what a
// read learned kept for the next call while the file stays as this process
// left it, appends of whole lines with one data flush per batch, erasure
// after a native confirmation, and the three commands.
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "lib/confirm.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace sorvel_benchmark_history {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockUnavailable = "Verrou de l'historique benchmark indisponible.";
constexpr const char* kFolderUnavailable = "Dossier de l'historique benchmark indisponible: ";
constexpr const char* kFolderNotCreated = "Creation du dossier de l'historique benchmark impossible: ";
constexpr const char* kCannotRead = "Lecture de l'historique benchmark impossible: ";
constexpr const char* kUnreadable = "Historique benchmark illisible: ";
constexpr const char* kCannotOpen = "Ouverture de l'historique benchmark impossible: ";
constexpr const char* kCannotProtect = "Protection de l'historique benchmark impossible: ";
constexpr const char* kCannotWrite = "Ecriture de l'historique benchmark impossible: ";
constexpr const char* kCannotFinalise = "Finalisation de l'historique benchmark impossible: ";
constexpr const char* kCannotEmpty = "Effacement de l'historique benchmark impossible: ";
constexpr const char* kErasureCancelled = "Effacement de l'historique benchmark annule.";
constexpr const char* kSchemaMessage = "Schema de l'historique benchmark incompatible.";
constexpr const char* kIdMessage = "Identifiant de mesure invalide.";
constexpr const char* kContractMessage = "Contrat de mesure invalide.";
constexpr const char* kMetricsMessage = "Metriques de mesure invalides.";
constexpr const char* kPrivacyMessage = "Frontiere de confidentialite de l'historique invalide.";
constexpr const char* kMetadataMessage = "Metadonnees de mesure invalides.";
constexpr const char* kTooLarge = "Mesure trop volumineuse.";

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

Status write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) return err(os_error_text(EIO));
    off += static_cast<size_t>(n);
  }
  return {};
}

// Everything a read of the file learned, enough to answer both list (any page
// size up to the largest) and import, and to go on with lines appended later.
struct ReadState {
  // Up to the last line feed of the file.
  uint64_t accepted = 0;
  uint64_t invalid = 0;
  std::unordered_set<std::string> ids;
  std::deque<SorvelBenchmarkHistoryEntry> window;  // the newest accepted entries, oldest first

  // A last line without its line feed counts as a line; it is kept apart,
  // since an append first ends it and more may then follow.
  enum class Tail { None, Blank, Invalid, Accepted } tail = Tail::None;
  SorvelBenchmarkHistoryEntry tail_entry;

  uint64_t total() const { return accepted + (tail == Tail::Accepted ? 1 : 0); }
  uint64_t invalid_total() const { return invalid + (tail == Tail::Invalid ? 1 : 0); }
  bool holds(const std::string& id) const {
    return ids.count(id) || (tail == Tail::Accepted && tail_entry.id == id);
  }

  // One complete line (valid UTF-8, without its line feed).
  void add_line(std::string_view line) {
    switch (classify(line)) {
      case Tail::Blank:
      case Tail::None: return;
      case Tail::Invalid: ++invalid; return;
      case Tail::Accepted: accept(std::move(tail_entry)); return;
    }
  }
  // A line too long to be an entry, skipped unread.
  void add_overlong_line() { ++invalid; }
  void set_tail(std::string_view line) {
    tail = classify(line);
    if (tail != Tail::Accepted) tail_entry = {};
  }
  void set_overlong_tail() {
    tail = Tail::Invalid;
    tail_entry = {};
  }
  // The last line got its line feed: it now counts as any other line.
  void commit_tail() {
    if (tail == Tail::Invalid) ++invalid;
    if (tail == Tail::Accepted) accept(std::move(tail_entry));
    tail = Tail::None;
    tail_entry = {};
  }

 private:
  // Parses into tail_entry when accepted.
  Tail classify(std::string_view line) {
    if (is_blank(line)) return Tail::Blank;
    auto parsed = read_history_entry_line(line);
    if (!parsed.ok() || !validate_entry(*parsed).ok() || holds(parsed->id)) return Tail::Invalid;
    tail_entry = std::move(parsed).value();
    return Tail::Accepted;
  }
  void accept(SorvelBenchmarkHistoryEntry&& e) {
    ids.insert(e.id);
    ++accepted;
    if (window.size() == kMaxPageSize) window.pop_front();
    window.push_back(std::move(e));
  }
};

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// The file is read through a buffer of this size.
constexpr size_t kReadBufferBytes = 8192;

// Checks UTF-8 over bytes that arrive in pieces, a character possibly split
// between two pieces; the same rules as is_valid_utf8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
class Utf8Stream {
 public:
  bool feed(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto end = p + bytes.size();
    while (p < end) {
      if (need_ == 0) {
        // Plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
          uint64_t word;
          std::memcpy(&word, p, 8);
          if (word & 0x8080808080808080ull) break;
          p += 8;
        }
        if (p == end) break;
        const unsigned char b = *p++;
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          if (b == 0xE0) lo_ = 0xA0;
          if (b == 0xED) hi_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          if (b == 0xF0) lo_ = 0x90;
          if (b == 0xF4) hi_ = 0x8F;
        } else {
          return false;
        }
      } else {
        const unsigned char c = *p++;
        if (c < lo_ || c > hi_) return false;
        --need_;
        lo_ = 0x80;
        hi_ = 0xBF;
      }
    }
    return true;
  }
  // No character left cut at the end.
  bool complete() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// Cuts bytes that arrive in pieces into lines for a ReadState. Holds at most
// kMaxLineBytes of the line being read (a line cut by the end of a piece);
// a line growing past that is dropped at once and counted invalid at its end.
class LineStream {
 public:
  explicit LineStream(ReadState& state) : state_(state) {}

  Status feed(std::string_view bytes) {
    // A line feed is never part of a multi-byte character, so checking the
    // stream is checking every line.
    if (!utf8_.feed(bytes)) return err(kUnreadable + std::string(kNotUtf8));
    size_t at = 0;
    while (at < bytes.size()) {
      const void* nl = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
      const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
      const std::string_view piece = bytes.substr(at, end - at);
      at = nl ? end + 1 : end;
      if (!overlong_ && held_.size() + piece.size() > kMaxLineBytes) {
        overlong_ = true;
        held_.clear();
      }
      if (!nl) {
        if (!overlong_) held_.append(piece);
        break;
      }
      if (overlong_) {
        state_.add_overlong_line();
        overlong_ = false;
      } else if (held_.empty()) {
        state_.add_line(piece);  // the whole line is in this piece
      } else {
        held_.append(piece);
        state_.add_line(held_);
        held_.clear();
      }
    }
    return {};
  }

  // The end of the stream: what follows the last line feed becomes the
  // state's last line.
  Status finish() {
    if (!utf8_.complete()) return err(kUnreadable + std::string(kNotUtf8));
    if (overlong_) {
      state_.set_overlong_tail();
    } else if (!held_.empty()) {
      state_.set_tail(held_);
    }
    held_.clear();
    overlong_ = false;
    return {};
  }

 private:
  ReadState& state_;
  Utf8Stream utf8_;
  std::string held_;
  bool overlong_ = false;
};

// Goes through bytes held whole (what this process itself appended).
Status read_lines(std::string_view bytes, ReadState& state) {
  LineStream lines(state);
  TRY_VOID(lines.feed(bytes));
  return lines.finish();
}

// Streams the opened file through the buffer into `state`, no further than
// the size it had when it was opened: lines another writer appends meanwhile
// are read by the next call, and a file that says it is small but never ends
// (a link to /proc/self/pagemap) stops there too. The number of bytes read in
// `bytes_read`.
Status read_stream(const ReadableFile& file, ReadState& state, uint64_t& bytes_read) {
  LineStream lines(state);
  char buf[kReadBufferBytes];
  bytes_read = 0;
  while (bytes_read < file.size()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, file.size() - bytes_read));
    const ssize_t n = ::read(file.fd(), buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(kUnreadable + os_error_text(errno));
    }
    bytes_read += static_cast<uint64_t>(n);
    TRY_VOID(lines.feed(std::string_view(buf, static_cast<size_t>(n))));
  }
  return lines.finish();
}

}  // namespace

// What a reader learned of the history file, and the identity the file had
// then (after its own read, or after its own append).
struct HistoryReader::Cache {
  bool valid = false;
  fs::path path;
  FileIdentity identity;
  ReadState state;
};

namespace {

using Cache = HistoryReader::Cache;

void drop(Cache& c) {
  c.valid = false;
  c.state = ReadState{};
}

// The state of the file at `path`: what the cache holds when the file is
// exactly as this process left it, otherwise a full read (kept in the cache
// when the file did not change while it was read).
Result<const ReadState*> current_state(Cache& c, const fs::path& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) {
    // Nothing to read.
    drop(c);
    c.path = path;
    return &c.state;
  }
  if (c.valid && c.path == path && c.identity == file_identity(sb)) return &c.state;

  drop(c);
  c.path = path;
  auto file = open_regular_file(path);
  if (!file.ok()) return err(kCannotRead + file.error());
  if (!file->has_value()) return &c.state;  // gone since
  ReadState fresh;
  uint64_t bytes_read = 0;
  TRY_VOID(read_stream(**file, fresh, bytes_read));
  c.state = std::move(fresh);
  struct stat after;
  // Only bytes read from one unchanged file may be continued from.
  if (::fstat((*file)->fd(), &after) == 0 && file_identity(after) == file_identity(sb) &&
      static_cast<uint64_t>(after.st_size) == bytes_read) {
    c.identity = file_identity(after);
    c.valid = true;
  }
  return &c.state;
}

struct Appended {
  FileIdentity before;  // the file as opened, before anything was written
  FileIdentity after;   // after the data flush
  bool ended_cut_line = false;
  std::string lines;    // exactly the bytes appended after the cut line's line feed
};

}  // namespace

// ---------------------------------------------------------------------------
// documents

Json to_json(const HistoryPage& page) {
  Json entries = Json::array();
  for (const auto& e : page.entries) entries.push_back(torvane::to_json(e));
  Json j = Json::object();
  j["schema"] = kPageSchema;
  j["local_only"] = true;
  j["total"] = page.total;
  j["returned"] = static_cast<uint64_t>(page.entries.size());
  j["invalid_entries"] = page.invalid_entries;
  j["entries"] = std::move(entries);
  return j;
}

Json to_json(const HistoryStatus& status) {
  Json j = Json::object();
  j["schema"] = kStatusSchema;
  j["local_only"] = true;
  j["total"] = status.total;
  j["imported"] = status.imported;
  j["duplicates"] = status.duplicates;
  j["invalid_entries"] = status.invalid_entries;
  return j;
}

// ---------------------------------------------------------------------------
// the file

PoisonableMutex& history_lock() {
  static PoisonableMutex lock;
  return lock;
}

Result<fs::path> history_path(const AppHandle& app) {
  const fs::path dir = app.app_data_dir();
  if (dir.empty()) return err(kFolderUnavailable + os_error_text(ENOENT));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(kFolderNotCreated + os_error_text(ec.value()));
  return dir / kHistoryFileName;
}

Status clear_path(const fs::path& path) {
  process_history_reader().forget();
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(kCannotEmpty + os_error_text(errno));
  return {};
}

bool safe_text(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Status validate_entry(const SorvelBenchmarkHistoryEntry& e) {
  if (e.schema != kEntrySchema) return err(kSchemaMessage);

  bool id_ok = e.id.size() >= 8 && e.id.size() <= 96;
  for (unsigned char c : e.id) {
    if (!id_ok) break;
    id_ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }
  if (!id_ok) return err(kIdMessage);

  const bool contract = e.created_at_ms != 0 && safe_text(e.model, 200) && !is_blank(e.model) &&
                        safe_text(e.runtime, 80) && safe_text(e.execution_mode, 40) &&
                        safe_text(e.machine.name, 200) && safe_text(e.machine.os, 200) &&
                        safe_text(e.machine.cpu, 240) && safe_text(e.machine.gpu, 240) &&
                        is_hex64(e.machine.profile_sha256) && safe_text(e.protocol.schema, 120) &&
                        safe_text(e.protocol.ollama_version, 80) && is_hex64(e.protocol.prompt_sha256) &&
                        is_hex64(e.protocol.settings_sha256) && is_hex64(e.protocol.protocol_sha256);
  if (!contract) return err(kContractMessage);

  const auto& offload = e.metrics.gpu_offload_percent;
  const bool metrics = finite_non_negative(e.machine.ram_gb) && finite_non_negative(e.machine.vram_gb) &&
                       finite_non_negative(e.metrics.generation_tokens_per_second) &&
                       finite_non_negative(e.metrics.prompt_tokens_per_second) &&
                       (!offload || (std::isfinite(*offload) && *offload >= 0.0 && *offload <= 100.0));
  if (!metrics) return err(kMetricsMessage);

  if (!e.provenance.local_only || e.provenance.raw_prompt_stored || e.provenance.raw_output_stored ||
      e.provenance.cause_proven) {
    return err(kPrivacyMessage);
  }

  const auto& env = e.environment;
  const bool metadata = safe_text(env.gpu_driver, 120) && safe_text(env.cuda_driver_max, 120) &&
                        safe_text(env.rebar_status, 80) && safe_text(env.pcie_link, 80) &&
                        safe_text(env.app_version, 80) && safe_text(env.build_id, 120) &&
                        safe_text(env.source_commit, 120) && safe_text(e.provenance.measurement_source, 120) &&
                        safe_text(e.provenance.runtime_evidence_source, 120);
  if (!metadata) return err(kMetadataMessage);

  if (history_entry_size(e) > kMaxEntryBytes) return err(kTooLarge);
  return {};
}

namespace {

Status append_lines(const fs::path& path, const std::vector<SorvelBenchmarkHistoryEntry>& entries, Appended& out) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(kFolderUnavailable + os_error_text(ec.value()));

  // Owner-only from the very creation, not only after it. Only the history
  // file itself is appended to and narrowed: a link in its place is not
  // followed (the file it names, maybe outside the data folder, keeps its
  // bytes and its mode), the open never waits (a FIFO), and whatever was
  // opened must be a regular file before anything is changed.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return err(kCannotOpen + os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The file as opened, before the mode change moves its change time.
  struct stat sb;
  if (::fstat(fd, &sb) != 0) return err(kCannotOpen + os_error_text(errno));
  if (!S_ISREG(sb.st_mode)) return err(kCannotOpen + std::string(kNotRegularFileCause));
  if (::fchmod(fd, 0600) != 0) return err(kCannotProtect + os_error_text(errno));
  out.before = file_identity(sb);

  // An earlier append cut short may have left a line without its line feed;
  // ending it first keeps the lines below from being glued onto it.
  if (sb.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd, &last, 1, sb.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return err(kCannotWrite + os_error_text(n < 0 ? errno : EIO));
    if (last != '\n') {
      if (auto s = write_all(fd, "\n"); !s.ok()) return err(kCannotWrite + s.error());
      out.ended_cut_line = true;
    }
  }

  std::string& lines = out.lines;
  for (const auto& entry : entries) {
    const size_t start = lines.size();
    write_history_entry(entry, lines);
    // The record and its line feed in one write: with O_APPEND the line lands whole.
    lines.push_back('\n');
    if (auto s = write_all(fd, std::string_view(lines).substr(start)); !s.ok()) return err(kCannotWrite + s.error());
  }
  if (::fdatasync(fd) != 0) return err(kCannotFinalise + os_error_text(errno));
  if (::fstat(fd, &sb) == 0) out.after = file_identity(sb);
  return {};
}

}  // namespace

Status append_entries_to_path(const fs::path& path, const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  Appended appended;
  return append_lines(path, entries, appended);
}

HistoryReader::HistoryReader() : cache_(std::make_unique<Cache>()) {}
HistoryReader::~HistoryReader() = default;

void HistoryReader::forget() { drop(*cache_); }

HistoryReader& process_history_reader() {
  static HistoryReader reader;
  return reader;
}

Result<HistoryPage> list_history_at(const fs::path& path, uint64_t page_size) {
  return process_history_reader().list(path, page_size);
}

Result<HistoryStatus> import_history_at(const fs::path& path, const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  return process_history_reader().import(path, entries);
}

Result<HistoryPage> HistoryReader::list(const fs::path& path, uint64_t page_size) {
  TRY(const ReadState* state, current_state(*cache_, path));
  HistoryPage page;
  page.total = state->total();
  page.invalid_entries = state->invalid_total();
  const size_t want = static_cast<size_t>(std::min<uint64_t>(page_size, page.total));
  page.entries.reserve(want);
  // Newest first: the last line, then the window from its newest end.
  if (state->tail == ReadState::Tail::Accepted && page.entries.size() < want) page.entries.push_back(state->tail_entry);
  for (auto it = state->window.rbegin(); it != state->window.rend() && page.entries.size() < want; ++it)
    page.entries.push_back(*it);
  return page;
}

Result<HistoryStatus> HistoryReader::import(const fs::path& path,
                                            const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  Cache& c = *cache_;
  TRY(const ReadState* state, current_state(c, path));

  for (const auto& e : entries) TRY_VOID(validate_entry(e));
  std::vector<SorvelBenchmarkHistoryEntry> queue;
  std::unordered_set<std::string> queued;
  HistoryStatus status;
  status.invalid_entries = state->invalid_total();
  for (const auto& e : entries) {
    if (state->holds(e.id) || !queued.insert(e.id).second) {
      ++status.duplicates;
      continue;
    }
    queue.push_back(e);
  }
  status.imported = queue.size();
  status.total = state->total() + status.imported;
  if (queue.empty()) return status;

  const bool known = c.valid && c.path == path;
  const bool absent = !known && state->total() == 0 && state->invalid_total() == 0 && state->tail == ReadState::Tail::None;
  Appended appended;
  Status written = append_lines(path, queue, appended);
  if (!written.ok()) {
    drop(c);
    return std::move(written).take_error();
  }
  // Continue from what is known only when the file was, when opened, exactly
  // as this process left it (or empty after reading nothing) and holds now
  // nothing but what this call added.
  const off_t added = static_cast<off_t>(appended.lines.size()) + (appended.ended_cut_line ? 1 : 0);
  const bool as_left = known ? appended.before == c.identity : (absent && appended.before.size == 0);
  if (as_left && appended.after.size == appended.before.size + added && appended.after.ino == appended.before.ino &&
      appended.after.dev == appended.before.dev) {
    if (appended.ended_cut_line || c.state.tail != ReadState::Tail::None) c.state.commit_tail();
    ReadState& s = c.state;
    TRY_VOID(read_lines(appended.lines, s));
    c.identity = appended.after;
    c.valid = true;
  } else {
    drop(c);
  }
  return status;
}

// ---------------------------------------------------------------------------
// commands

Result<Json> list_sorvel_benchmark_history(const AppHandle& app, std::optional<uint64_t> limit) {
  TRY(auto guard, history_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, history_path(app));
  const uint64_t page_size = std::clamp<uint64_t>(limit.value_or(kDefaultPageSize), 1, kMaxPageSize);
  TRY(HistoryPage page, list_history_at(path, page_size));
  return to_json(page);
}

Result<Json> import_sorvel_benchmark_history(const AppHandle& app,
                                             const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  TRY(auto guard, history_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, history_path(app));
  TRY(HistoryStatus status, import_history_at(path, entries));
  return to_json(status);
}

Result<Json> clear_sorvel_benchmark_history(AppHandle& app) {
  // The dialog comes before the lock, so lists and imports run while it is open.
  TRY(bool confirmed,
      show_native_action_confirmation(app, "Effacer les donnees de l'historique local ?",
                                      "Effacer definitivement l'archive de l'historique des benchmarks conservee "
                                      "sur ce PC ?",
                                      "Effacer definitivement", "Annuler", "Dialogue systeme Veltrano interrompu : "));
  if (!confirmed) return err(kErasureCancelled);
  TRY(auto guard, history_lock().lock_or(kLockUnavailable));
  TRY(fs::path path, history_path(app));
  TRY_VOID(clear_path(path));
  return to_json(HistoryStatus{});
}

}  // namespace sorvel_benchmark_history

void register_sorvel_benchmark_history_commands(Registry& r) {
  using namespace sorvel_benchmark_history;
  r.add(
      Mode::Sync, "list_sorvel_benchmark_history", {Injected::App},
      [](AppHandle& app, std::optional<uint64_t> limit) -> Result<Json> {
        return list_sorvel_benchmark_history(app, limit);
      },
      OptArg<uint64_t>{"limit"});
  r.add(
      Mode::Sync, "import_sorvel_benchmark_history", {Injected::App},
      [](AppHandle& app, std::vector<SorvelBenchmarkHistoryEntry> entries) -> Result<Json> {
        return import_sorvel_benchmark_history(app, entries);
      },
      Arg<std::vector<SorvelBenchmarkHistoryEntry>>{"entries"});
  r.add(Mode::Async, "clear_sorvel_benchmark_history", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return clear_sorvel_benchmark_history(app); });
}

}  // namespace torvane
