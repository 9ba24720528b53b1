#pragma once
// Model install through the runtime's command line (`ollama pull`) with live
// progress events, the registry of running pulls and the cancel.
//
// Process-id safety: a running pull is entered in ActiveInstalls from just
// after its start until the install has unregistered it, and the install
// reaps its child only after unregistering. Every pid found in the registry
// under its lock is therefore one of our own children (alive or a zombie),
// never a recycled id; the cancel signals only such a pid, under the lock.
//
// Event order: the cancel also sends its event under that lock, and the
// install sends its final ("done") event only after unregistering, so a
// cancel's event never follows the final event of the install it stopped.
// (An application handle's emit therefore must not wait on this registry.)
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"

namespace torvane {

inline constexpr const char* kInstallProgressEventName = "ollama-install-progress";

// ---- records ----

// Request of the install and of the removal. `model` required; the two others
// may be absent or null; other keys are ignored.
struct InstallModelRequest {
  std::string model;
  std::optional<uint64_t> timeout_seconds;
  std::optional<std::string> runtime;
};
template <>
struct JsonRecord<InstallModelRequest> {
  static constexpr std::string_view what = "struct InstallModelRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&InstallModelRequest::model>("model"),
      jsonread::member<&InstallModelRequest::timeout_seconds>("timeout_seconds").optional(),
      jsonread::member<&InstallModelRequest::runtime>("runtime").optional(),
  };
};

// Answer of the install, the removal and the runtime guidance.
struct InstallModelResult {
  std::string model;
  bool success = false;
  uint64_t elapsed_ms = 0;
  std::string output_preview;
  std::optional<std::string> error;  // written as null when absent
  uint64_t created_at_ms = 0;
};
Json to_json(const InstallModelResult& r);  // keys in declared order

// Payload of "ollama-install-progress".
struct InstallProgressEvent {
  std::string model;
  std::string stream;
  std::string message;
  bool done = false;
  bool success = false;
};
Json to_json(const InstallProgressEvent& e);

// Send one progress event to every web view; a failure to emit is ignored.
void emit_install_progress(AppHandle& app, const std::string& model, const std::string& stream,
                           const std::string& message, bool done, bool success);

struct CancelInstallResult {
  std::string model;
  bool cancelled = false;
  std::string message;
  uint64_t created_at_ms = 0;
};
Json to_json(const CancelInstallResult& r);

// ---- the install ----

// Absent: 1800 s; given: clamped to 60..7200.
uint64_t effective_install_timeout_seconds(std::optional<uint64_t> requested);
// "ollama::<ref>".
std::string install_registry_key(std::string_view reference);

// Knobs of the install loop. The defaults are the product's; tests shorten
// them so that heartbeats and time-outs happen within a second.
struct InstallOptions {
  std::chrono::milliseconds poll_interval{350};
  std::chrono::milliseconds heartbeat{5000};
  // After the child has ended, how long its pipes may stay open (held by a
  // process it started) before the rest of its process group is killed.
  std::chrono::milliseconds drain_grace{2000};
  // Status probe of the running child (test seam; default child_has_exited).
  std::function<Result<bool>(const SpawnedChild&)> has_exited;
  // Called after the child has been unregistered and before it is reaped
  // (test seam for the pid-safety ordering).
  std::function<void(const SpawnedChild&)> before_reap;
};

// The command: validate, then run the pull with the product's timings.
Result<InstallModelResult> install_ollama_model(AppHandle& app, ActiveInstalls& installs,
                                                const InstallModelRequest& request);

// The pull itself for an already validated reference and an effective
// time-out of `timeout_seconds` (not clamped here).
Result<InstallModelResult> run_ollama_pull(AppHandle& app, ActiveInstalls& installs, const std::string& reference,
                                           uint64_t timeout_seconds, const InstallOptions& options = {});

// ---- the cancel ----

Result<CancelInstallResult> cancel_ollama_install(AppHandle& app, ActiveInstalls& installs, std::string_view model);

// ---- output handling used by the reader threads ----

inline constexpr size_t kInstallOutputMaxChars = 4000;

// One stream's output: the last 4000 characters of the raw decoded chunks.
class InstallOutputBuffer {
 public:
  // Appends a chunk, blank or not, then keeps the last 4000 characters.
  void append(std::string_view chunk);
  // The kept text; empty while it is only white space.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  size_t chars_ = 0;
};
inline void append_install_output(InstallOutputBuffer& buffer, std::string_view chunk) { buffer.append(chunk); }

// Terminal control sequences out (CSI runs, lone ESCs, C0 controls except
// tab/LF/CR, C1 controls), then CSI runs whose ESC was lost ("[2K", "[?25l").
std::string strip_ansi_sequences(std::string_view text);
// A progress line worth showing (folded, control sequences and bar end caps
// removed, holding one of the progress keywords), or nothing.
std::optional<std::string> clean_install_line(std::string_view line);

// The body of one reader thread: reads `fd` in chunks of at most 512 bytes
// until end of stream (or until `stop` is set and nothing is left to read),
// appends to `buffer` and emits one "ollama" event per new cleaned line. A
// character cut by the end of a read waits for the rest of its bytes, so the
// buffer holds the same text however the reads split the stream.
// Closes `fd` before returning.
void run_install_reader(AppHandle& app, const std::string& model, InstallOutputBuffer& buffer,
                        const std::string& label, int fd, const std::function<bool()>& stop = {});

}  // namespace torvane
