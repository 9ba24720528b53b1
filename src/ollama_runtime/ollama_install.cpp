#include "ollama_runtime/ollama_install.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/files.hpp"
#include "ollama_runtime/ollama_internal.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInstallReadChunk = 512;
constexpr size_t kPreviewChars = 900;
constexpr size_t kErrorChars = 700;
// Once told to stop, a reader takes at most this much more from its pipe.
constexpr size_t kDrainAfterStopBytes = 65536;

const char* const kMsgHeartbeat = "Téléchargement ou installation toujours en cours...";
const char* const kMsgDone = "Installation terminée.";
const char* const kMsgIncomplete = "Installation incomplète.";
const char* const kMsgNothingToCancel = "Aucun téléchargement actif pour ce modèle.";
const char* const kMsgCancelRequested = "Annulation demandée. Ollama arrête le téléchargement.";
const char* const kMsgCancelRefused = "Annulation refusée par le système.";

// The runner words a start failure "Impossible de lancer {label}: {error}";
// the install and the cancel need the bare {error}.
std::string start_failure_cause(const std::string& runner_message, const std::string& label) {
  const std::string prefix = "Impossible de lancer " + label + ": ";
  if (starts_with(runner_message, prefix)) return runner_message.substr(prefix.size());
  return runner_message;
}

// The runner's status texts end in "... illisible: {error}" or
// "... indisponible: {error}"; the install words its own around {error}.
std::string cause_after(const std::string& message, std::string_view marker) {
  const size_t at = message.find(marker);
  if (at == std::string::npos) return message;
  return message.substr(at + marker.size());
}

// ---- UTF-8 scanning ----

// Code point at `i` and its byte length; an invalid byte counts as one
// character of its own value.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0)
      return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
  }
  return {b0, 1};
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Byte offset of the character `n` characters into `s`.
size_t offset_of_char(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    i += decode_at(s, i).second;
    --n;
  }
  return i;
}

const std::string_view kProgressKeywords[] = {"pulling", "verifying", "writing",  "success",
                                              "error",   "manifest",  "download", "install"};

}  // namespace

// ---- records ----

Json to_json(const InstallModelResult& r) {
  Json j = Json::object();
  j["model"] = r.model;
  j["success"] = r.success;
  j["elapsed_ms"] = r.elapsed_ms;
  j["output_preview"] = r.output_preview;
  j["error"] = json_or_null(r.error);
  j["created_at_ms"] = r.created_at_ms;
  return j;
}

Json to_json(const InstallProgressEvent& e) {
  Json j = Json::object();
  j["model"] = e.model;
  j["stream"] = e.stream;
  j["message"] = e.message;
  j["done"] = e.done;
  j["success"] = e.success;
  return j;
}

Json to_json(const CancelInstallResult& r) {
  Json j = Json::object();
  j["model"] = r.model;
  j["cancelled"] = r.cancelled;
  j["message"] = r.message;
  j["created_at_ms"] = r.created_at_ms;
  return j;
}

void emit_install_progress(AppHandle& app, const std::string& model, const std::string& stream,
                           const std::string& message, bool done, bool success) {
  try {
    app.emit(kInstallProgressEventName, to_json(InstallProgressEvent{model, stream, message, done, success}));
  } catch (...) {
    // A view that cannot take the event must not stop the install.
  }
}

uint64_t effective_install_timeout_seconds(std::optional<uint64_t> requested) {
  if (!requested) return 1800;
  return std::clamp<uint64_t>(*requested, 60, 7200);
}

std::string install_registry_key(std::string_view reference) {
  return std::string(kOllamaRuntimeLabel) + "::" + std::string(reference);
}

// ---- output handling ----

void InstallOutputBuffer::append(std::string_view chunk) {
  // Every chunk goes in, blank ones too: a line feed that happens to arrive
  // in a read of its own is as much a part of the output as one that shares
  // a read with text, so the kept text never depends on how reads fell.
  std::lock_guard<std::mutex> lock(mutex_);
  text_.append(chunk);
  chars_ += count_chars(chunk);
  if (chars_ > kInstallOutputMaxChars) {
    text_.erase(0, offset_of_char(text_, chars_ - kInstallOutputMaxChars));
    chars_ = kInstallOutputMaxChars;
  }
}

std::string InstallOutputBuffer::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return is_blank(text_) ? std::string() : text_;
}

std::string strip_ansi_sequences(std::string_view in) {
  // First pass. Every test is on a single byte below 0x80, or on the C1 range
  // U+0080..U+009F (C2 80..C2 9F); bytes of other multi-byte characters are
  // never below 0x80, so they are copied through whole.
  std::string first;
  first.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == 0x1B) {
      if (i + 1 < in.size() && in[i + 1] == '[') {
        i += 2;
        while (i < in.size() && !(in[i] >= 0x40 && in[i] <= 0x7E)) ++i;
      }
      continue;
    }
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
    if (b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < in.size()) {
      const auto n = static_cast<unsigned char>(in[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    first.push_back(static_cast<char>(b));
  }
  // Second pass: CSI runs whose ESC was lost.
  std::string out;
  out.reserve(first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == '[' && i + 1 < first.size()) {
      const char n = first[i + 1];
      if (n == '?' || n == ';' || (n >= '0' && n <= '9')) {
        size_t j = i + 2;
        while (j < first.size() && first[j] >= 0x30 && first[j] <= 0x3F) ++j;
        if (j < first.size() && first[j] >= 0x40 && first[j] <= 0x7E) {
          i = j;
          continue;
        }
      }
    }
    out.push_back(first[i]);
  }
  return out;
}

std::optional<std::string> clean_install_line(std::string_view line) {
  const std::string stripped = strip_ansi_sequences(line);
  std::string folded;
  folded.reserve(stripped.size());
  bool pending_space = false;
  for (size_t i = 0; i < stripped.size();) {
    auto [c, len] = decode_at(stripped, i);
    if (c == 0xFFFD || c == 0x258F || c == 0x2595) {
      i += len;
      continue;
    }
    if (is_unicode_whitespace(c)) {
      pending_space = !folded.empty();
    } else {
      if (pending_space) folded.push_back(' ');
      pending_space = false;
      folded.append(stripped, i, len);
    }
    i += len;
  }
  if (folded.empty()) return std::nullopt;
  const std::string lower = unicode_lower(folded);
  for (std::string_view k : kProgressKeywords)
    if (lower.find(k) != std::string::npos) return folded;
  return std::nullopt;
}

namespace {

// Length of the character begun but not ended at the close of `bytes`: the
// bytes from its lead byte on, which must wait for the next read. 0 when the
// last character is whole (or is no valid start of one: it decodes the same
// whatever follows).
size_t cut_character_length(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t needed = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    return needed > back ? back : 0;
  }
  return 0;
}

// One decoded chunk: into the buffer raw, then line by line into events.
void handle_chunk(AppHandle& app, const std::string& model, InstallOutputBuffer& buffer, const std::string& label,
                  std::string_view bytes, std::string& last_emitted) {
  const std::string chunk = utf8_lossy(bytes);
  buffer.append(chunk);
  std::string text = strip_ansi_sequences(chunk);
  std::replace(text.begin(), text.end(), '\r', '\n');
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view raw_line(text.data() + start, end - start);
    start = end + 1;
    auto line = clean_install_line(trim(raw_line));
    if (line && *line != last_emitted) {
      last_emitted = *line;
      emit_install_progress(app, model, label, *line, false, false);
    }
  }
}

}  // namespace

void run_install_reader(AppHandle& app, const std::string& model, InstallOutputBuffer& buffer,
                        const std::string& label, int fd, const std::function<bool()>& stop) {
  std::string last_emitted;
  char buf[kInstallReadChunk];
  size_t taken_after_stop = 0;
  // The bytes of a character cut by the end of the previous read, decoded
  // with the read that completes it.
  std::string held;
  for (;;) {
    const bool stopping = stop && stop();
    if (stopping && taken_after_stop >= kDrainAfterStopBytes) break;
    pollfd p{fd, POLLIN, 0};
    const int pr = ::poll(&p, 1, stopping ? 0 : 100);
    if (pr < 0) {
      if (errno == EINTR) continue;
      emit_install_progress(app, model, label, "Lecture sortie Ollama interrompue: " + os_error_text(errno), false,
                            false);
      break;
    }
    if (pr == 0) {
      if (stopping) break;
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        if (stopping) break;
        continue;
      }
      emit_install_progress(app, model, label, "Lecture sortie Ollama interrompue: " + os_error_text(errno), false,
                            false);
      break;
    }
    if (n == 0) break;
    if (stopping) taken_after_stop += static_cast<size_t>(n);
    held.append(buf, static_cast<size_t>(n));
    const size_t whole = held.size() - cut_character_length(held);
    if (whole == 0) continue;
    handle_chunk(app, model, buffer, label, std::string_view(held).substr(0, whole), last_emitted);
    held.erase(0, whole);
  }
  // A character still cut when the stream ends stays cut.
  if (!held.empty()) handle_chunk(app, model, buffer, label, held, last_emitted);
  ::close(fd);
}

// ---- the install ----

namespace {

// The two reader threads of one install and the bookkeeping to wait for them
// with a bound.
class Readers {
 public:
  Readers(AppHandle& app, std::string model) : app_(app), model_(std::move(model)) {}
  ~Readers() { join(); }

  // Starts a reader on `fd`; on failure closes `fd` and returns the cause.
  std::optional<std::string> start(InstallOutputBuffer& buffer, int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    try {
      threads_.emplace_back([this, &buffer, fd] {
        run_install_reader(app_, model_, buffer, kOllamaRuntimeLabel, fd,
                           [this] { return stop_.load(std::memory_order_relaxed); });
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        cv_.notify_all();
      });
    } catch (const std::system_error& e) {
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      return e.code().message();
    }
    return std::nullopt;
  }

  // True when both readers ended within `bound`.
  bool wait_for(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return running_ == 0; });
  }

  void stop() { stop_.store(true, std::memory_order_relaxed); }

  // Standard output's reader first, then standard error's.
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  AppHandle& app_;
  const std::string model_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;
  std::atomic<bool> stop_{false};
};

// Sleep up to `d`, waking early when the child exits.
void wait_child_or(const SpawnedChild& child, std::chrono::milliseconds d) {
  if (child.pidfd >= 0) {
    pollfd p{child.pidfd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(d.count())) >= 0) return;
  }
  std::this_thread::sleep_for(d);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<InstallModelResult> install_ollama_model(AppHandle& app, ActiveInstalls& installs,
                                                const InstallModelRequest& request) {
  TRY(const std::string reference, validate_ollama_model_ref(request.model));
  (void)normalize_ollama_runtime(request.runtime);
  return run_ollama_pull(app, installs, reference, effective_install_timeout_seconds(request.timeout_seconds));
}

Result<InstallModelResult> run_ollama_pull(AppHandle& app, ActiveInstalls& installs, const std::string& reference,
                                           uint64_t timeout_seconds, const InstallOptions& options) {
  const std::string key = install_registry_key(reference);
  const Clock::time_point start = Clock::now();
  const auto timeout = std::chrono::seconds(timeout_seconds);
  const std::string label = kOllamaRuntimeLabel;

  emit_install_progress(app, reference, "cmd", label + " pull " + reference, false, false);

  Command command;
  command.program = "ollama";
  command.args = {"pull", reference};
  auto spawned = spawn_piped(command, "Ollama");
  if (!spawned.ok()) {
    const std::string message = "Impossible de lancer Ollama: " + start_failure_cause(spawned.error(), "Ollama");
    emit_install_progress(app, reference, "erreur", message, true, false);
    InstallModelResult r;
    r.model = reference;
    r.success = false;
    r.error = message;
    r.elapsed_ms = millis_since(start);
    r.created_at_ms = now_ms();
    return r;
  }
  SpawnedChild child = std::move(spawned).value();
  const auto pid = static_cast<uint32_t>(child.pid);

  {
    std::lock_guard<std::mutex> lock(installs.mutex);
    installs.pids.emplace(key, pid);
  }

  InstallOutputBuffer out_buffer, err_buffer;
  Readers readers(app, reference);
  std::optional<std::string> reader_failure = readers.start(out_buffer, child.stdout_fd);
  child.stdout_fd = -1;
  if (!reader_failure) {
    reader_failure = readers.start(err_buffer, child.stderr_fd);
  } else {
    close_fd(child.stderr_fd);
  }
  child.stderr_fd = -1;

  auto has_exited = [&]() -> Result<bool> {
    return options.has_exited ? options.has_exited(child) : child_has_exited(child);
  };

  bool ended_by_itself = false;
  bool timed_out = false;
  bool killed = false;
  std::optional<std::string> fatal;  // answered as an error after the clean-up

  if (reader_failure) {
    kill_group(child, SIGKILL);
    killed = true;
  } else {
    Clock::time_point heartbeat_at = Clock::now();
    for (;;) {
      auto exited = has_exited();
      if (!exited.ok()) {
        // The child may still run: stop it so nothing outlives the answer.
        fatal = "Installation Ollama illisible: " + cause_after(exited.error(), "illisible: ");
        kill_group(child, SIGKILL);
        killed = true;
        break;
      }
      if (*exited) {
        ended_by_itself = true;
        break;
      }
      const auto now = Clock::now();
      if (now - heartbeat_at >= options.heartbeat) {
        emit_install_progress(app, reference, "info", kMsgHeartbeat, false, false);
        heartbeat_at = now;
      }
      if (now - start >= timeout) {
        emit_install_progress(app, reference, "erreur",
                              "Temps limite atteint après " + std::to_string(timeout_seconds) +
                                  " secondes. Arrêt du téléchargement.",
                              false, false);
        kill_group(child, SIGKILL);
        killed = true;
        timed_out = true;
        break;
      }
      wait_child_or(child, options.poll_interval);
    }
  }

  // After a kill, wait for the end without reaping: the pid must stay ours
  // until the registry no longer names it.
  if (killed) {
    for (;;) {
      auto exited = has_exited();
      if (!exited.ok()) {
        if (!fatal) fatal = "Fin Ollama indisponible: " + cause_after(exited.error(), "illisible: ");
        break;
      }
      if (*exited) break;
      wait_child_or(child, std::chrono::milliseconds(50));
    }
  }

  // Drain: both readers end when the pipes close. A process the child left
  // behind may hold them open; after a grace period the rest of the child's
  // process group is killed (the group id is still reserved by the unreaped
  // child), and after a second one the readers stop reading.
  if (!readers.wait_for(options.drain_grace)) {
    kill_group(child, SIGKILL);
    if (!readers.wait_for(options.drain_grace)) readers.stop();
  }
  readers.join();

  {
    std::lock_guard<std::mutex> lock(installs.mutex);
    // Only our own entry: another install of the same model keeps its own.
    auto [first, last] = installs.pids.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == pid) {
        installs.pids.erase(it);
        break;
      }
    }
  }

  if (options.before_reap) options.before_reap(child);
  auto reaped = wait_reap(child);
  ExitStatus status;
  if (reaped.ok()) {
    status = *reaped;
  } else if (!fatal) {
    fatal = (killed ? "Fin Ollama indisponible: " : "Installation Ollama illisible: ") +
            cause_after(reaped.error(), "indisponible: ");
  }

  const std::string out_text = trim(out_buffer.text());
  const std::string err_text = trim(err_buffer.text());

  // A status that could not be read is answered as an error and announced
  // by no final event: nothing is known of how the pull ended.
  if (fatal) return err(*fatal);

  const bool success = !reader_failure && ended_by_itself && status.success();
  if (success)
    emit_install_progress(app, reference, "ok", kMsgDone, true, true);
  else
    emit_install_progress(app, reference, "erreur", kMsgIncomplete, true, false);

  InstallModelResult r;
  r.model = reference;
  r.success = success;
  r.output_preview = take_chars(out_text, kPreviewChars);
  if (!success) {
    if (reader_failure)
      r.error = "Lecture sortie Ollama interrompue: " + *reader_failure;
    else if (timed_out)
      r.error = "Installation stoppée après " + std::to_string(timeout_seconds) + " secondes.";
    else
      r.error = take_chars(err_text, kErrorChars);
  }
  r.elapsed_ms = millis_since(start);
  r.created_at_ms = now_ms();
  return r;
}

// ---- the cancel ----

Result<CancelInstallResult> cancel_ollama_install(AppHandle& app, ActiveInstalls& installs, std::string_view model) {
  TRY(const std::string reference, validate_ollama_model_ref(model));

  CancelInstallResult result;
  result.model = reference;
  std::string stream;
  {
    // The lock is held across the signal: an install unregisters under it
    // before reaping its child, so the pid we signal cannot have been reused.
    std::lock_guard<std::mutex> lock(installs.mutex);
    // The first key present names every running pull of the model (two
    // installs of one model may run at once): all of them are stopped.
    const std::string keys[] = {install_registry_key(reference), "ollama-wsl::" + reference, reference};
    std::vector<uint32_t> pids;
    for (const auto& k : keys) {
      auto [first, last] = installs.pids.equal_range(k);
      if (first == last) continue;
      for (auto it = first; it != last; ++it) pids.push_back(it->second);
      installs.pids.erase(first, last);
      break;
    }
    if (pids.empty()) {
      result.message = kMsgNothingToCancel;
      stream = "alerte";
    } else {
      Command kill_cmd;
      kill_cmd.program = "kill";
      kill_cmd.args = {"-TERM"};
      for (uint32_t pid : pids) kill_cmd.args.push_back(std::to_string(pid));
      // `kill` returns at once; the bound only keeps the registry from being
      // held forever by a broken system tool.
      auto run = command_output_with_timeout(std::move(kill_cmd), std::chrono::seconds(30), "kill");
      if (!run.ok()) {
        result.message = "Impossible d'annuler le processus: " + start_failure_cause(run.error(), "kill");
        stream = "erreur";
      } else if (!run->status.success() || run->timed_out) {
        std::string text = trim(utf8_lossy(run->stderr_bytes));
        result.message = text.empty() ? std::string(kMsgCancelRefused) : text;
        stream = "erreur";
      } else {
        result.message = kMsgCancelRequested;
        result.cancelled = true;
        stream = "alerte";
      }
    }
    // Still under the lock: the install we signalled must unregister (under
    // this lock) before it sends its final event, so the page always hears of
    // the cancel before the install's "done" and never after it.
    emit_install_progress(app, reference, stream, result.message, false, false);
  }
  result.created_at_ms = now_ms();
  return result;
}

}  // namespace torvane
