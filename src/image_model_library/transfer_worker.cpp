#include "image_model_library/transfer_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "image_model_library/install_plan.hpp"
#include "image_model_library/model_download.hpp"
#include "lib/file_tools.hpp"
#include "lib/runtime.hpp"

namespace torvane::image_model_library {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr uint64_t kProgressBytes = 8388608;  // 8 MiB
constexpr uint64_t kWritebackEvery = 8388608;

const char* const kTargetAppearedDuringVerification =
    "Un fichier final est apparu pendant la vérification ; aucun écrasement n'a été tenté.";

const std::map<std::string, std::string>& failure_texts() {
  static const std::map<std::string, std::string> texts = {
      {"destination_invalid", "La destination ComfyUI n'est pas valide."},
      {"destination_create_failed", "La catégorie checkpoints ne peut pas être créée."},
      {"target_appeared", "Un fichier final est apparu après le préflight ; aucun écrasement n'a été tenté."},
      {"partial_unreadable", "Le fichier temporaire ne peut pas être inspecté."},
      {"partial_conflict", "Le nom temporaire réservé est occupé par un élément non fiable."},
      {"partial_size_invalid", "Le fichier partiel dépasse la taille officielle ; reprise refusée."},
      {"state_unavailable", "L'état local du téléchargement n'est plus disponible."},
      {"source_url_invalid", "La source épinglée du catalogue n'est pas une URL valide."},
      {"source_untrusted", "La source du catalogue ne respecte plus la politique HTTPS approuvée."},
      {"https_client_unavailable", "Le client HTTPS local ne peut pas être initialisé."},
      {"source_unreachable",
       "La source officielle ne répond pas ; le fichier partiel reste disponible pour une reprise."},
      {"source_http_status",
       "La source officielle a refusé le téléchargement ; aucun fichier final n'a été créé."},
      {"resume_rejected", "La source officielle a refusé la reprise ; le fichier partiel reste intact."},
      {"content_range_missing", "La source n'a pas confirmé la plage de reprise ; le partiel reste intact."},
      {"content_range_invalid", "La source a retourné une plage de reprise invalide."},
      {"content_range_mismatch", "La plage de reprise ne correspond pas au catalogue épinglé."},
      {"declared_size_too_large",
       "La source annonce une taille supérieure au catalogue ; installation refusée."},
      {"partial_open_failed", "Le fichier temporaire du modèle ne peut pas être ouvert."},
      {"received_size_too_large", "Le flux dépasse la taille officielle ; le fichier temporaire a été rejeté."},
      {"partial_write_failed", "L'écriture locale a échoué ; le fichier final n'a pas été créé."},
      {"stream_interrupted",
       "Le flux a été interrompu ; le fichier partiel reste disponible pour une reprise."},
      {"partial_flush_failed", "La finalisation du fichier temporaire a échoué."},
      {"partial_sync_failed", "La synchronisation du fichier temporaire a échoué."},
      {"received_size_incomplete",
       "Le téléchargement est incomplet ; le fichier partiel reste disponible pour une reprise."},
      {"hash_worker_interrupted",
       "La vérification locale a été interrompue ; le fichier final n'a pas été créé."},
      {"hash_read_failed", "Le fichier temporaire ne peut pas être relu pour vérification."},
      {"sha256_mismatch", "Le SHA-256 ne correspond pas au catalogue ; le fichier temporaire a été supprimé."},
      {"atomic_rename_failed", "Le modèle vérifié n'a pas pu être déplacé vers son nom final."},
  };
  return texts;
}

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// An unsigned decimal 64-bit number with an optional leading "+".
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct Failure {
  std::string code;
  std::string text;
  bool delete_temporary = false;
};

Failure failure(const std::string& code) {
  static const std::map<std::string, bool> deleted = {
      {"declared_size_too_large", true}, {"received_size_too_large", true}, {"sha256_mismatch", true}};
  return Failure{code, failure_text(code), deleted.count(code) > 0};
}

// The SHA-256 of the temporary file, computed while the body arrives: the
// bytes kept from an earlier attempt are read back once, then every block is
// digested as it is written. The digest runs on a thread of its own, fed
// with copies in 1 MiB pieces (at most 8 waiting), so the transfer never
// waits for the hash and the file is not read again after the last byte.
class StreamingDigest {
 public:
  // `kept_fd` (owned, -1 when nothing was kept) is read for the first
  // `kept` bytes before any block fed here.
  StreamingDigest(int kept_fd, uint64_t kept) : kept_fd_(kept_fd), kept_(kept) {
    current_.reserve(kPiece);
    thread_ = std::thread([this] { run(); });
  }
  ~StreamingDigest() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (kept_fd_ >= 0) ::close(kept_fd_);
  }
  StreamingDigest(const StreamingDigest&) = delete;
  StreamingDigest& operator=(const StreamingDigest&) = delete;

  void feed(std::string_view block) {
    while (!block.empty()) {
      const size_t n = std::min(block.size(), kPiece - current_.size());
      current_.append(block.data(), n);
      block.remove_prefix(n);
      if (current_.size() == kPiece) hand_over();
    }
  }
  // Nothing more will be fed; the digest finishes in the background.
  void close() {
    if (closed_) return;
    if (!current_.empty()) hand_over();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The digest of the kept bytes and of everything fed, or the read error
  // of the kept bytes.
  Result<std::string> result() {
    close();
    if (thread_.joinable()) thread_.join();
    if (read_error_) return err(*read_error_);
    return digest_.finish();
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  static constexpr size_t kWaiting = 8;

  void hand_over() {
    std::string next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return waiting_.size() < kWaiting || abandoned_; });
      waiting_.push_back(std::move(current_));
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    changed_.notify_all();
    next.clear();
    next.reserve(kPiece);
    current_ = std::move(next);
  }

  void run() {
    if (kept_fd_ >= 0) {
      auto kept = digest_.update_from_file(kept_fd_, kept_);
      if (!kept.ok()) read_error_ = kept.error();
    }
    for (;;) {
      std::string piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !waiting_.empty() || closed_ || abandoned_; });
        if (abandoned_ || waiting_.empty()) return;
        piece = std::move(waiting_.front());
        waiting_.pop_front();
      }
      changed_.notify_all();
      if (!read_error_) digest_.update(piece);
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(piece));
    }
  }

  const int kept_fd_;
  const uint64_t kept_;
  Sha256Stream digest_;
  std::optional<std::string> read_error_;
  std::string current_;  // the producer's piece being filled
  bool closed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;
  bool abandoned_ = false;
  std::thread thread_;
};

class Worker {
 public:
  explicit Worker(const TransferJob& job) : job_(job), slot_(*job.slot), size_(job.entry.size_bytes) {}

  ~Worker() { close_file(); }

  void run() {
    // 1-2: the destination and the final name.
    if (auto refusal = ensure_safe_model_directory(job_.final_path)) {
      return record(Failure{refusal->code, refusal->text, false});
    }
    if (exists_following_links(job_.final_path)) return record(failure("target_appeared"));
    // 3
    if (cancelled()) return cancel(exists_following_links(job_.temporary_path));
    // 4: what is kept under the temporary name.
    struct stat st {};
    if (::lstat(job_.temporary_path.c_str(), &st) != 0) {
      if (errno != ENOENT) return record(failure("partial_unreadable"));
      kept_ = 0;
    } else {
      if (!S_ISREG(st.st_mode)) return record(failure("partial_conflict"));
      kept_ = static_cast<uint64_t>(st.st_size);
      if (kept_ > size_) return record(failure("partial_size_invalid"));
      if (kept_ == size_) return verify_and_finalize();  // nothing left to fetch
    }
    // 5-8
    if (!record_downloading(slot_, job_.run_id, kept_).ok()) return record(failure("state_unavailable"));
    auto parsed = parse_download_url(job_.entry.download_url);
    if (!parsed) return record(failure("source_url_invalid"));
    if (!trusted_download_url(*parsed)) return record(failure("source_untrusted"));
    transfer();
  }

 private:
  bool cancelled() const { return job_.cancel && job_.cancel->load(); }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void record(const Failure& f) {
    close_file();
    if (f.delete_temporary) (void)::unlink(job_.temporary_path.c_str());
    // When the cell no longer holds this run, nothing more happens.
    (void)record_failed(slot_, job_.run_id, f.code, f.text, exists_following_links(job_.temporary_path));
  }

  void cancel(bool temporary_exists) {
    close_file();
    (void)mark_cancelled(slot_, job_.run_id, temporary_exists);
  }

  // 9-14
  void transfer() {
    std::vector<std::pair<std::string, std::string>> headers;
    if (kept_ > 0) headers.emplace_back("Range", "bytes=" + std::to_string(kept_) + "-");
    StreamCallbacks callbacks;
    callbacks.cancel = job_.cancel.get();
    callbacks.on_head = [this](const ResponseHead& head) { return on_head(head); };
    callbacks.on_block = [this](std::string_view block) { return on_block(block); };

    StreamOutcome outcome;
    try {
      outcome = stream_download(job_.entry.download_url, headers, job_.client, callbacks);
    } catch (...) {
      if (!pending_) pending_ = failure(head_seen_ ? "stream_interrupted" : "source_unreachable");
    }
    if (pending_) return record(*pending_);
    if (cancelled_in_block_) return;  // already recorded
    switch (outcome.end) {
      case StreamEnd::ClientUnavailable: return record(failure("https_client_unavailable"));
      case StreamEnd::TransportFailed: return record(failure("source_unreachable"));
      case StreamEnd::BodyFailed: return record(failure("stream_interrupted"));
      case StreamEnd::Cancelled: return cancel(exists_following_links(job_.temporary_path));
      case StreamEnd::Stopped: return record(failure("stream_interrupted"));  // every stop sets a reason first
      case StreamEnd::Finished: break;
    }
    if (fd_ < 0) return record(failure("source_unreachable"));
    // The last piece goes to the digest, which finishes while the file syncs.
    if (streamed_) streamed_->close();
    // 14: flushing has nothing to do (blocks are written straight to the
    // file); synchronise data and metadata, then close.
    if (::fsync(fd_) != 0) return record(failure("partial_sync_failed"));
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) written_ = file_identity(st);
    close_file();
    if (!update_progress(slot_, job_.run_id, present_, size_).ok()) return record(failure("state_unavailable"));
    if (present_ != size_) return record(failure("received_size_incomplete"));
    verify_and_finalize();
  }

  bool stop_with(const std::string& code) {
    pending_ = failure(code);
    return false;
  }

  bool on_head(const ResponseHead& head) {
    head_seen_ = true;
    // 10: the status.
    if (kept_ == 0) {
      if (head.status != 200) return stop_with("source_http_status");
    } else if (head.status == 206) {
      if (auto code = validate_content_range(head, kept_, size_)) return stop_with(*code);
    } else if (head.status == 200) {
      // The source ignored the range: start over from the first byte.
      kept_ = 0;
      if (!record_restart(slot_, job_.run_id).ok()) return stop_with("state_unavailable");
    } else {
      return stop_with("resume_rejected");
    }
    // 11: a declared length beyond what is left.
    if (head.content_length && *head.content_length > size_ - kept_) return stop_with("declared_size_too_large");
    // 12: open the temporary file, never through a link. A resume also
    // reads the kept bytes back, once, for the digest.
    int kept_fd = -1;
    try {
      const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | (kept_ > 0 ? O_RDWR | O_APPEND : O_WRONLY | O_TRUNC);
      fd_ = ::open(job_.temporary_path.c_str(), flags, 0666);
      if (fd_ >= 0 && kept_ > 0) {
        kept_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (kept_fd < 0) close_file();
      }
    } catch (...) {
      fd_ = -1;
    }
    if (fd_ < 0) return stop_with("partial_open_failed");
    try {
      streamed_.emplace(kept_fd, kept_);
    } catch (...) {  // no thread for the digest
      if (kept_fd >= 0) ::close(kept_fd);
      return stop_with("partial_open_failed");
    }
    present_ = kept_;
    writeback_from_ = kept_;
    last_update_ = std::chrono::steady_clock::now();
    last_update_bytes_ = present_;
    return true;
  }

  bool on_block(std::string_view block) {
    if (cancelled()) {
      // The block is not written; what is on disk stays for a resume.
      close_file();
      (void)mark_cancelled(slot_, job_.run_id, true);
      cancelled_in_block_ = true;
      return false;
    }
    if (block.empty()) return true;
    if (present_ + block.size() > size_) return stop_with("received_size_too_large");
    size_t off = 0;
    while (off < block.size()) {
      const ssize_t n = ::write(fd_, block.data() + off, block.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stop_with("partial_write_failed");
      off += static_cast<size_t>(n);
    }
    streamed_->feed(block);
    present_ += block.size();
    // Start writing back what is already on disk, so the final sync of a
    // multi-GB file does not wait for all of it at once.
    if (present_ - writeback_from_ >= kWritebackEvery) {
      (void)::sync_file_range(fd_, static_cast<off64_t>(writeback_from_),
                              static_cast<off64_t>(present_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
      writeback_from_ = present_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_update_ >= kProgressEvery || present_ - last_update_bytes_ >= kProgressBytes) {
      if (!update_progress(slot_, job_.run_id, present_, size_).ok()) return stop_with("state_unavailable");
      last_update_ = now;
      last_update_bytes_ = present_;
    }
    return true;
  }

  // 15
  void verify_and_finalize() {
    close_file();
    if (!record_verifying(slot_, job_.run_id).ok()) return record(failure("state_unavailable"));
    if (cancelled()) return cancel(true);
    Result<std::string> digest = err("");
    try {
      digest = digest_of_temporary_file();
    } catch (...) {
      return record(failure("hash_worker_interrupted"));
    }
    if (!digest.ok()) return record(failure("hash_read_failed"));
    if (digest.value() != job_.entry.sha256) return record(failure("sha256_mismatch"));
    if (cancelled()) return cancel(true);
    if (exists_following_links(job_.final_path))
      return record(Failure{"target_appeared", kTargetAppearedDuringVerification, false});
    int rename_error = 0;
    try {
      rename_error = rename_no_replace(job_.temporary_path, job_.final_path);
    } catch (...) {
      return record(failure("atomic_rename_failed"));
    }
    // A name taken between the check and the rename is never replaced.
    if (rename_error == EEXIST) return record(Failure{"target_appeared", kTargetAppearedDuringVerification, false});
    if (rename_error != 0) return record(failure("atomic_rename_failed"));
    if (!record_completed(slot_, job_.run_id, digest.value()).ok()) record(failure("state_unavailable"));
  }

  // The digest taken while the bytes arrived, when the temporary file is
  // still exactly what this worker wrote; otherwise the file is read whole.
  Result<std::string> digest_of_temporary_file() {
    struct stat st {};
    if (streamed_ && written_ && ::lstat(job_.temporary_path.c_str(), &st) == 0 && *written_ == file_identity(st)) {
      auto digest = streamed_->result();
      streamed_.reset();
      return digest;
    }
    streamed_.reset();
    return sha256_file(job_.temporary_path);
  }

  const TransferJob& job_;
  Slot& slot_;
  const uint64_t size_;
  uint64_t kept_ = 0;
  uint64_t present_ = 0;
  int fd_ = -1;
  bool head_seen_ = false;
  bool cancelled_in_block_ = false;
  std::optional<Failure> pending_;
  std::chrono::steady_clock::time_point last_update_{};
  uint64_t last_update_bytes_ = 0;
  uint64_t writeback_from_ = 0;
  // What the temporary file looked like right after this worker's own fsync:
  // the streamed digest describes the file only while it is still that
  // entry, unchanged since.
  std::optional<FileIdentity> written_;
  // Last member: its thread stops before anything it reads goes away.
  std::optional<StreamingDigest> streamed_;
};

}  // namespace

std::string failure_text(const std::string& code) {
  if (code == "destination_symlink_refused") return "La catégorie checkpoints est un lien ou n'est pas un dossier.";
  auto it = failure_texts().find(code);
  return it == failure_texts().end() ? std::string() : it->second;
}

std::optional<std::string> validate_content_range(const ResponseHead& head, uint64_t bytes_kept,
                                                  uint64_t catalog_size) {
  auto value = head.header("content-range");
  if (!value) return "content_range_missing";
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return "content_range_missing";
  std::string_view v = *value;
  constexpr std::string_view prefix = "bytes ";
  if (v.substr(0, prefix.size()) != prefix) return "content_range_invalid";
  v.remove_prefix(prefix.size());
  const size_t slash = v.find('/');
  if (slash == std::string_view::npos) return "content_range_invalid";
  const std::string_view range = v.substr(0, slash);
  const std::string_view total = v.substr(slash + 1);
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return "content_range_mismatch";
  auto first = parse_u64(range.substr(0, dash));
  auto whole = parse_u64(total);
  if (!first || !whole || *first != bytes_kept || *whole != catalog_size) return "content_range_mismatch";
  return std::nullopt;
}

void run_transfer_worker(const TransferJob& job) {
  try {
    Worker(job).run();
  } catch (...) {
    // A run left "downloading" would refuse every later start: end it.
    (void)record_failed(*job.slot, job.run_id, "stream_interrupted", failure_text("stream_interrupted"),
                        exists_following_links(job.temporary_path));
  }
}

void spawn_transfer_worker(TransferJob job) {
  Runtime::instance().spawn_blocking_raw([job = std::move(job)] { run_transfer_worker(job); });
}

}  // namespace torvane::image_model_library
