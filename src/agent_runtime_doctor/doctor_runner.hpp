#pragma once
// The doctor's own runner for the Hermes Agent command line: `hermes` with
// fixed arguments, no shell, empty standard input, both output streams read
// under byte caps, a whole-second time-out polled every 25 ms, and a count of
// every command started during one inspection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvane::agent_runtime_doctor {

inline constexpr const char* kHermesProgram = "hermes";
inline constexpr size_t kStdoutCap = 262144;
inline constexpr size_t kStderrCap = 16384;
inline constexpr auto kPollInterval = std::chrono::milliseconds(25);
// After the child has ended or been killed, how long descendants that still
// hold an output pipe may keep it before their group is killed and the
// reading stops.
inline constexpr auto kReaderGrace = std::chrono::seconds(1);

struct CommandResult {
  std::string stdout_text;   // at most kStdoutCap bytes, invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;   // at most kStderrCap bytes, decoded the same way
  bool success = false;      // exited by itself with status 0
  bool timed_out = false;    // killed at the time-out
};

// Why a run did not start; the doctor only tells an error from a result.
enum class RunError { CommandUnavailable, StdoutUnavailable, StderrUnavailable };
// "runtime_command_unavailable", "runtime_stdout_unavailable", "runtime_stderr_unavailable".
const char* run_error_code(RunError e);

using RunOutcome = std::variant<CommandResult, RunError>;

// True for a run that started, exited with status 0 and did not time out.
inline bool succeeded(const RunOutcome& o) {
  const auto* r = std::get_if<CommandResult>(&o);
  return r && r->success && !r->timed_out;
}

// The commands started during one inspection. Not shared between threads.
class ProbeCounter {
 public:
  // Counts the attempt (saturating) before anything else, then runs `hermes`
  // with `args`. A reader thread that cannot be created throws after the
  // child has been killed and reaped.
  RunOutcome run(const std::vector<std::string>& args, uint64_t timeout_seconds);
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

// Reads `fd` until end of stream, a read error, `cap` + 1 bytes, or until
// `wake_fd` (when >= 0) becomes readable; closes `fd`; keeps the first `cap`
// bytes decoded as UTF-8 with replacement characters.
std::string read_bounded(int fd, size_t cap, int wake_fd = -1);

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> output_lines(std::string_view text);

// `hermes config get <key>`: the first non-empty trimmed line of a
// successful run, cut to `max_chars` characters; nothing otherwise.
std::optional<std::string> config_scalar(ProbeCounter& counter, std::string_view key, size_t max_chars,
                                         uint64_t timeout_seconds = 6);

}  // namespace torvane::agent_runtime_doctor
