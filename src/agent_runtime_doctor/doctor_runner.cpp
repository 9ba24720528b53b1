#include "agent_runtime_doctor/doctor_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane::agent_runtime_doctor {

namespace {

using Clock = std::chrono::steady_clock;

// Both readers report here when they are done, so the runner can wait for
// them a bounded time after the child has gone.
struct ReaderDone {
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;

  void mark() {
    std::lock_guard lock(m);
    ++finished;
    cv.notify_all();
  }
  bool wait_all(int n, Clock::duration grace) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, grace, [&] { return finished >= n; });
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

const char* run_error_code(RunError e) {
  switch (e) {
    case RunError::CommandUnavailable: return "runtime_command_unavailable";
    case RunError::StdoutUnavailable: return "runtime_stdout_unavailable";
    case RunError::StderrUnavailable: return "runtime_stderr_unavailable";
  }
  return "runtime_command_unavailable";
}

std::string read_bounded(int fd, size_t cap, int wake_fd) {
  std::string bytes;
  const size_t limit = cap + 1;
  char buf[8192];
  while (bytes.size() < limit) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (!fds[0].revents) continue;
    ssize_t got = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
    if (got > 0) {
      bytes.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of stream, or a read error: keep what was read
  }
  // A child that writes more from now on gets a broken pipe.
  ::close(fd);
  if (bytes.size() > cap) bytes.resize(cap);
  return utf8_lossy(bytes);
}

RunOutcome ProbeCounter::run(const std::vector<std::string>& args, uint64_t timeout_seconds) {
  if (count_ != std::numeric_limits<uint64_t>::max()) ++count_;

  // Wakes both readers when the pipes must be given up; without it a
  // descendant holding a pipe could keep them forever, so nothing starts.
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) return RunError::CommandUnavailable;
  auto stop_readers = [&] {
    char b = 1;
    (void)!::write(wake[1], &b, 1);
  };

  Command command;
  command.program = kHermesProgram;
  command.args = args;
  command.stdin_mode = Command::Stdin::Null;
  // Its own process group, so a time-out ends whatever it started too.
  auto spawned = spawn_piped(command, kHermesProgram);
  if (!spawned.ok()) {
    close_fd(wake[0]);
    close_fd(wake[1]);
    return RunError::CommandUnavailable;
  }
  SpawnedChild child = *spawned;
  if (child.stdout_fd < 0 || child.stderr_fd < 0) {
    close_fd(wake[0]);
    close_fd(wake[1]);
  }
  if (child.stdout_fd < 0) {
    close_fd(child.stderr_fd);
    kill_group(child, SIGKILL);
    (void)wait_reap(child);
    return RunError::StdoutUnavailable;
  }
  if (child.stderr_fd < 0) {
    close_fd(child.stdout_fd);
    kill_group(child, SIGKILL);
    (void)wait_reap(child);
    return RunError::StderrUnavailable;
  }

  ReaderDone done;
  std::string out_text, err_text;
  std::thread out_reader, err_reader;
  try {
    out_reader = std::thread([&, fd = child.stdout_fd] {
      out_text = read_bounded(fd, kStdoutCap, wake[0]);
      done.mark();
    });
    child.stdout_fd = -1;
    err_reader = std::thread([&, fd = child.stderr_fd] {
      err_text = read_bounded(fd, kStderrCap, wake[0]);
      done.mark();
    });
    child.stderr_fd = -1;
  } catch (...) {
    // Without its readers the run cannot complete: end it and pass the
    // failure on to the inspection.
    kill_group(child, SIGKILL);
    stop_readers();
    if (out_reader.joinable()) out_reader.join();
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
    (void)wait_reap(child);
    close_fd(wake[0]);
    close_fd(wake[1]);
    throw;
  }

  const auto start = Clock::now();
  bool timed_out = false;
  bool observed = true;
  for (;;) {
    auto exited = child_has_exited(child);
    if (!exited.ok()) {
      kill_group(child, SIGKILL);
      observed = false;
      break;
    }
    if (*exited) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (static_cast<uint64_t>(elapsed) >= timeout_seconds) {
      kill_group(child, SIGKILL);
      timed_out = true;
      break;
    }
    // Sleep one poll interval, waking early when the child exits.
    if (child.pidfd >= 0) {
      pollfd pfd{child.pidfd, POLLIN, 0};
      (void)::poll(&pfd, 1, static_cast<int>(kPollInterval.count()));
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // The child is gone (it stays a zombie, so its group id stays ours). A
  // descendant that still holds a pipe gets a short grace, then its group is
  // killed and the readers stop.
  if (!done.wait_all(2, kReaderGrace)) {
    kill_group(child, SIGKILL);
    stop_readers();
  }
  out_reader.join();
  err_reader.join();
  close_fd(wake[0]);
  close_fd(wake[1]);

  auto status = wait_reap(child);
  CommandResult result;
  result.stdout_text = std::move(out_text);
  result.stderr_text = std::move(err_text);
  result.timed_out = timed_out;
  result.success = observed && !timed_out && status.ok() && status->success();
  return result;
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> config_scalar(ProbeCounter& counter, std::string_view key, size_t max_chars,
                                         uint64_t timeout_seconds) {
  auto outcome = counter.run({"config", "get", std::string(key)}, timeout_seconds);
  if (!succeeded(outcome)) return std::nullopt;
  for (auto line : output_lines(std::get<CommandResult>(outcome).stdout_text)) {
    std::string value = trim(line);
    if (!value.empty()) return take_chars(value, max_chars);
  }
  return std::nullopt;
}

}  // namespace torvane::agent_runtime_doctor
