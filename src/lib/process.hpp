#pragma once
// The bounded process runner: every external tool runs through here, never
// longer than its time-out and never blocked on a full pipe. Each child runs
// in its own process group; the group is killed at the time-out, and the
// drain after exit is bounded so a grandchild holding the pipes cannot hang us.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace torvane {

inline constexpr size_t kCaptureLimit = 1048576;  // per stream

// A fully prepared process description.
struct Command {
  std::string program;                 // looked up on PATH when it has no '/'
  std::vector<std::string> args;
  // Environment changes applied on top of the inherited environment.
  std::map<std::string, std::string> env_set;
  std::vector<std::string> env_remove;
  bool env_clear = false;              // start from an empty environment
  std::optional<std::filesystem::path> cwd;
  enum class Stdin { Inherit, Null, Bytes } stdin_mode = Stdin::Inherit;
  std::string stdin_bytes;             // used with Stdin::Bytes
};

struct ExitStatus {
  bool exited = false;   // ended by exit(): `code` is valid
  int code = 0;
  int signal = 0;        // ended by a signal
  bool success() const { return exited && code == 0; }
};

struct TimedCommandOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
  bool timed_out = false;
};

Result<TimedCommandOutput> command_output_with_timeout(Command command, std::chrono::nanoseconds timeout,
                                                       const std::string& label);

// 12 s, program name as label; the trimmed stdout text or nothing.
std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

// UTF-8 as is, else UTF-16LE (see the rules in the implementation).
std::optional<std::string> decode_command_stdout(const std::string& bytes);

// ---- handles to a running child for long runs (model pulls) ----
// A child started in its own process group with piped stdout/stderr whose
// exit is observed without reaping, so its pid stays ours until wait_reap().
struct SpawnedChild {
  int pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int pidfd = -1;
  int stdin_fd = -1;  // write end of the child's input, only with keep_input
};
// Failure: "Impossible de lancer {label}: {error}". With Stdin::Bytes the
// child's input is a pipe: without `keep_input` the child sees end of input
// at once; with it the caller gets the write end as stdin_fd and feeds it
// with write_child_input. The caller owns (and closes) every descriptor.
Result<SpawnedChild> spawn_piped(const Command& command, const std::string& label, bool keep_input = false);
// Writes all of `bytes` to a child's input pipe without ever raising SIGPIPE
// in this process (a child that already left gives EPIPE, not our death),
// waiting for room at most until `deadline`. 0, or the errno of the failure
// (ETIMEDOUT when the child never took its input in time).
int write_child_input(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);
// Non-blocking: has the child exited? (does not reap; WNOWAIT)
Result<bool> child_has_exited(const SpawnedChild& child);
// Reap the child (blocking) and return its status; closes the pidfd.
Result<ExitStatus> wait_reap(SpawnedChild& child);
// Kill the child's process group with `sig`.
void kill_group(const SpawnedChild& child, int sig);

}  // namespace torvane
