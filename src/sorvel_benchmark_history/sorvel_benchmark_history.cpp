// The history file: streamed reading with the same validation at every read,
// appends of whole lines with one data flush per batch, erasure after a
// native confirmation, and the three commands.
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "lib/confirm.hpp"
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

// A line this long can hold no entry; past it the line is only checked for
// UTF-8 and counted, so memory stays bounded whatever the file holds.
constexpr size_t kMaxKeptLineBytes = 1u << 20;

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

// Where to cut a long run of bytes so that no character is split: after the
// last complete character (at most three bytes of a started one are kept back).
size_t utf8_safe_cut(std::string_view s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

struct ReadCounts {
  uint64_t accepted = 0;
  uint64_t invalid = 0;
};

// Streams the file through an 8 KiB buffer; `on_accepted` receives each
// accepted entry in file order. Nothing to read when the file is absent.
template <class OnAccepted>
Status read_history(const fs::path& path, std::unordered_set<std::string>& ids, ReadCounts& counts,
                    OnAccepted&& on_accepted) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(kCannotRead + os_error_text(errno));
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    int e = S_ISDIR(sb.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return err(kCannotRead + os_error_text(e));
  }

  std::string error;
  auto handle_line = [&](std::string_view line) -> bool {
    if (!is_valid_utf8(line)) {
      error = kUnreadable + std::string("stream did not contain valid UTF-8");
      return false;
    }
    if (is_blank(line)) return true;
    auto parsed = read_history_entry_line(line);
    if (!parsed.ok() || !validate_entry(*parsed).ok() || ids.count(parsed->id)) {
      ++counts.invalid;
      return true;
    }
    ids.insert(parsed->id);
    ++counts.accepted;
    on_accepted(std::move(parsed).value());
    return true;
  };

  std::string carry;
  bool overlong = false;  // the current line is past kMaxKeptLineBytes: only checked, then counted
  auto finish_overlong = [&](std::string_view rest) -> bool {
    carry.append(rest);
    if (!is_valid_utf8(carry)) {
      error = kUnreadable + std::string("stream did not contain valid UTF-8");
      return false;
    }
    ++counts.invalid;
    carry.clear();
    overlong = false;
    return true;
  };

  char buf[kReadBufferBytes];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = kUnreadable + os_error_text(errno);
      ok = false;
      break;
    }
    const char* p = buf;
    const char* end = buf + n;
    while (ok) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        carry.append(p, end);
        if (carry.size() > kMaxKeptLineBytes) {
          // Check what is complete so far and keep only a started character.
          size_t cut = utf8_safe_cut(carry);
          if (!is_valid_utf8(std::string_view(carry).substr(0, cut))) {
            error = kUnreadable + std::string("stream did not contain valid UTF-8");
            ok = false;
            break;
          }
          carry.erase(0, cut);
          overlong = true;
        }
        break;
      }
      const std::string_view rest(p, static_cast<size_t>(nl - p));
      if (overlong) {
        ok = finish_overlong(rest);
      } else if (carry.empty()) {
        ok = handle_line(rest);
      } else {
        carry.append(rest);
        ok = handle_line(carry);
        carry.clear();
      }
      p = nl + 1;
    }
    if (!ok) break;
  }
  ::close(fd);
  if (ok && overlong) ok = finish_overlong({});
  if (ok && !carry.empty()) ok = handle_line(carry);
  if (!ok) return err(error);
  return {};
}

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

  constexpr size_t kKeepCapacity = 1u << 16;
  thread_local std::string compact;
  compact.clear();
  write_history_entry(e, compact);
  const bool too_large = compact.size() > kMaxEntryBytes;
  if (compact.capacity() > kKeepCapacity) std::string().swap(compact);
  if (too_large) return err(kTooLarge);
  return {};
}

Status append_entries_to_path(const fs::path& path, const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(kFolderUnavailable + os_error_text(ec.value()));

  // Owner-only from the very creation, not only after it.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err(kCannotOpen + os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fchmod(fd, 0600) != 0) return err(kCannotProtect + os_error_text(errno));

  // An earlier append cut short may have left a line without its line feed;
  // ending it first keeps the lines below from being glued onto it.
  struct stat sb;
  if (::fstat(fd, &sb) != 0) return err(kCannotWrite + os_error_text(errno));
  if (sb.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd, &last, 1, sb.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return err(kCannotWrite + os_error_text(n < 0 ? errno : EIO));
    if (last != '\n') {
      if (auto s = write_all(fd, "\n"); !s.ok()) return err(kCannotWrite + s.error());
    }
  }

  std::string line;
  for (const auto& entry : entries) {
    line.clear();
    line.reserve(128);
    write_history_entry(entry, line);
    // The record and its line feed in one write: with O_APPEND the line lands whole.
    line.push_back('\n');
    if (auto s = write_all(fd, line); !s.ok()) return err(kCannotWrite + s.error());
  }
  if (::fdatasync(fd) != 0) return err(kCannotFinalise + os_error_text(errno));
  return {};
}

Result<HistoryPage> list_history_at(const fs::path& path, uint64_t page_size) {
  // A ring of page-size slots, the oldest overwritten first.
  std::vector<SorvelBenchmarkHistoryEntry> ring;
  ring.reserve(static_cast<size_t>(page_size));
  size_t next = 0;
  std::unordered_set<std::string> ids;
  ReadCounts counts;
  TRY_VOID(read_history(path, ids, counts, [&](SorvelBenchmarkHistoryEntry&& e) {
    if (ring.size() < page_size) {
      ring.push_back(std::move(e));
    } else {
      ring[next] = std::move(e);
      next = (next + 1) % ring.size();
    }
  }));
  HistoryPage page;
  page.total = counts.accepted;
  page.invalid_entries = counts.invalid;
  page.entries.reserve(ring.size());
  // Newest first: walk back from the slot written last.
  for (size_t i = 0; i < ring.size(); ++i) {
    size_t newest = (next + ring.size() - 1 - i) % ring.size();
    page.entries.push_back(std::move(ring[newest]));
  }
  return page;
}

Result<HistoryStatus> import_history_at(const fs::path& path, const std::vector<SorvelBenchmarkHistoryEntry>& entries) {
  std::unordered_set<std::string> ids;
  ReadCounts counts;
  TRY_VOID(read_history(path, ids, counts, [](SorvelBenchmarkHistoryEntry&&) {}));

  for (const auto& e : entries) TRY_VOID(validate_entry(e));
  std::vector<SorvelBenchmarkHistoryEntry> queue;
  HistoryStatus status;
  status.invalid_entries = counts.invalid;
  for (const auto& e : entries) {
    if (!ids.insert(e.id).second) {
      ++status.duplicates;
      continue;
    }
    queue.push_back(e);
  }
  if (!queue.empty()) TRY_VOID(append_entries_to_path(path, queue));
  status.imported = queue.size();
  status.total = counts.accepted + status.imported;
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
