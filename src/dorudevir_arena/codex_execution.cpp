// One bounded run of the Codex CLI. The wrapper `timeout` starts in a process
// group of its own, so a signal reaches Codex and anything Codex started
// (a dev server, a watcher) at once; after the wrapper has ended, what is
// left of the group is killed before the caller looks at the workspace. The
// two readers hash and count without keeping the output, and stop on their
// own once the run is over, even if something outside the group still holds
// a pipe.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "dorudevir_arena/dorudevir_arena.hpp"
#include "lib/file_tools.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "lib/util.hpp"

extern char** environ;

namespace torvane::dorudevir_arena {

namespace {

using Clock = std::chrono::steady_clock;

// How long the readers may go on after the wrapper's group is gone: enough to
// drain what is buffered, short enough that a descendant which left the group
// and holds a pipe cannot keep us.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// After TERM to the group, how long the wrapper gets before KILL: the
// wrapper's own --kill-after plus a margin.
constexpr auto kTermGrace = std::chrono::seconds(6);
constexpr auto kReaderPoll = std::chrono::milliseconds(50);

constexpr std::array<std::string_view, 16> kAllowed = {
    "PATH",    "HOME",     "USER",       "TERM",         "LANG",          "SHELL",          "LC_ALL",          "TMPDIR",
    "LOGNAME", "LC_CTYPE", "CODEX_HOME", "SSL_CERT_DIR", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "XDG_CONFIG_HOME", "NIX_SSL_CERT_FILE"};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// What the pollers wait on: the budget flag, set by a reader, wakes them
// before their interval is over.
struct Shared {
  std::atomic<uint64_t> total{0};
  std::atomic<bool> budget{false};
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};  // readers that reached the end of their stream
  std::mutex mutex;
  std::condition_variable wake;
};

struct Reader {
  StreamCapture capture;
  bool failed = true;
  std::thread thread;
};

void read_stream(int fd, Shared& shared, Reader& out) {
  try {
    Sha256Stream hash;
    if (!hash.ok()) throw std::runtime_error("sha256");
    char buf[kChunk];
    std::string tail;
    tail.reserve(2 * kChunk);
    uint64_t count = 0;
    int after_stop = 0;  // chunks still taken once told to stop
    for (;;) {
      if (shared.stop.load() && ++after_stop > 256) break;  // someone outside keeps writing
      pollfd p{fd, POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(kReaderPoll.count()));
      if (pr == 0) {
        if (shared.stop.load()) break;  // the run is over and nothing more came
        continue;
      }
      if (pr < 0) {
        if (errno == EINTR) continue;
        break;
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // end of stream; a read error ends it the same way
      const auto got = static_cast<uint64_t>(n);
      hash.update(std::string_view(buf, static_cast<size_t>(n)));
      count = saturating_add(count, got);
      uint64_t before = shared.total.load();
      uint64_t after;
      do {
        after = saturating_add(before, got);
      } while (!shared.total.compare_exchange_weak(before, after));
      if (after > kOutputBudget && !shared.budget.exchange(true)) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.wake.notify_all();
      }
      tail.append(buf, static_cast<size_t>(n));
      if (tail.size() > kChunk) tail.erase(0, tail.size() - kChunk);
    }
    ::close(fd);
    fd = -1;
    {
      // Both streams closed usually means the wrapper is leaving: let the
      // poller look at once instead of at its next interval.
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.ended.fetch_add(1);
      shared.wake.notify_all();
    }
    auto digest = hash.finish();
    if (!digest.ok()) throw std::runtime_error("sha256");
    out.capture.sha256 = std::move(digest).value();
    out.capture.tail = utf8_lossy(tail);
    out.capture.bytes = count;
    out.failed = false;
  } catch (...) {
    if (fd >= 0) ::close(fd);
    out.failed = true;
  }
}

// Sleeps up to `d`, waking early when a reader raised the budget flag or,
// once both streams are closed, when the wrapper exits.
void pause(Shared& shared, const SpawnedChild& child, Clock::duration d) {
  if (shared.ended.load() >= 2 && child.pidfd >= 0) {
    pollfd p{child.pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
    return;
  }
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.wake.wait_for(lock, d, [&] { return shared.budget.load() || shared.ended.load() >= 2; });
}

// Waits for the wrapper to end at most `grace`, then kills the group and
// reaps it. Leaves no zombie and never waits without bound.
Result<ExitStatus> end_after_term(SpawnedChild& child, Clock::duration grace) {
  const auto until = Clock::now() + grace;
  for (;;) {
    auto exited = child_has_exited(child);
    if (!exited.ok() || *exited || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill_group(child, SIGKILL);
  return wait_reap(child);
}

std::string cause_of(const std::string& message, const std::string& prefix) {
  return starts_with(message, prefix) ? message.substr(prefix.size()) : message;
}

}  // namespace

bool allowed_environment_name(std::string_view name) {
  return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end();
}

Result<Command> codex_command(const std::filesystem::path& workspace, std::string_view platform,
                              uint64_t duration_seconds) {
  if (platform != "linux_native") return err("Ce candidat Codex n'est pas disponible dans Linux natif.");
  Command c;
  c.program = "timeout";
  c.args = {"--signal=TERM",
            "--kill-after=5s",
            std::to_string(duration_seconds) + "s",
            "codex",
            "exec",
            "--sandbox",
            "workspace-write",
            "--ephemeral",
            "--ignore-user-config",
            "--ignore-rules",
            "--skip-git-repo-check",
            "--json",
            "--cd",
            ".",
            "-"};
  c.cwd = workspace;
  c.env_clear = true;
  if (environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = entry.substr(0, eq);
      if (allowed_environment_name(name)) c.env_set[std::string(name)] = std::string(entry.substr(eq + 1));
    }
  }
  c.env_set["NO_COLOR"] = "1";
  c.stdin_mode = Command::Stdin::Bytes;
  return c;
}

void terminate_process_tree(int pid) {
  if (pid > 0) ::killpg(pid, SIGTERM);  // already gone: nothing to do
}

Result<CliExecution> execute_codex(Command command, std::string_view prompt, std::chrono::nanoseconds duration) {
  const auto start = Clock::now();
  const auto limit = std::chrono::duration_cast<Clock::duration>(duration);
  const auto margin = std::chrono::duration_cast<Clock::duration>(kDeadlineMargin);
  const Clock::duration deadline =
      limit > Clock::duration::max() - margin ? Clock::duration::max() : limit + margin;
  const auto deadline_at = Clock::time_point::max() - start > deadline ? start + deadline : Clock::time_point::max();

  command.stdin_mode = Command::Stdin::Bytes;
  static const std::string kLabel = "Codex CLI";
  auto spawned = spawn_piped(command, kLabel, true);
  if (!spawned.ok())
    return err("Codex CLI ne peut pas demarrer: " + cause_of(spawned.error(), "Impossible de lancer " + kLabel + ": "));
  SpawnedChild child = *spawned;

  // The prompt, then end of input. A child that already left gives EPIPE here,
  // never a SIGPIPE that would end the whole program.
  if (int e = write_child_input(child.stdin_fd, prompt, deadline_at)) {
    ::close(child.stdin_fd);
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    terminate_process_tree(child.pid);
    (void)end_after_term(child, kTermGrace);
    return err("Instruction Codex indisponible: " + os_error_text(e));
  }
  ::close(child.stdin_fd);
  child.stdin_fd = -1;

  Shared shared;
  Reader out, errs;
  auto stop_readers = [&] {
    shared.stop.store(true);
    if (out.thread.joinable()) out.thread.join();
    if (errs.thread.joinable()) errs.thread.join();
  };
  try {
    out.thread = std::thread(read_stream, child.stdout_fd, std::ref(shared), std::ref(out));
  } catch (...) {
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    terminate_process_tree(child.pid);
    (void)end_after_term(child, kTermGrace);
    return err("Sortie Codex indisponible.");
  }
  try {
    errs.thread = std::thread(read_stream, child.stderr_fd, std::ref(shared), std::ref(errs));
  } catch (...) {
    ::close(child.stderr_fd);
    terminate_process_tree(child.pid);
    (void)end_after_term(child, kTermGrace);
    stop_readers();
    return err("Erreur Codex indisponible.");
  }

  bool killed_budget = false, killed_deadline = false;
  ExitStatus status;
  for (;;) {
    auto exited = child_has_exited(child);
    if (!exited.ok()) {
      kill_group(child, SIGKILL);
      (void)wait_reap(child);
      stop_readers();
      return err("Etat Codex illisible: " + cause_of(exited.error(), "Processus " + std::to_string(child.pid) + " illisible: "));
    }
    if (*exited) {
      // Whatever the wrapper leaves in its group (a server Codex started)
      // ends with it, before the workspace is read.
      kill_group(child, SIGKILL);
      auto reaped = wait_reap(child);
      if (!reaped.ok()) {
        stop_readers();
        return err("Etat Codex illisible: " + reaped.error());
      }
      status = *reaped;
      break;
    }
    if (shared.budget.load() || Clock::now() >= deadline_at) {
      (shared.budget.load() ? killed_budget : killed_deadline) = true;
      terminate_process_tree(child.pid);
      auto reaped = end_after_term(child, kTermGrace);
      if (!reaped.ok()) {
        stop_readers();
        return err("Arret Codex impossible: " + reaped.error());
      }
      status = *reaped;
      break;
    }
    pause(shared, child, std::max<Clock::duration>(Clock::duration::zero(), std::min<Clock::duration>(kPollInterval, deadline_at - Clock::now())));
  }

  // The group is gone: the pipes end unless something that left the group
  // holds them; that one gets the drain grace, then the readers stop anyway.
  std::thread stopper([&shared] {
    const auto until = Clock::now() + kDrainGrace;
    while (Clock::now() < until && !shared.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shared.stop.store(true);
  });
  out.thread.join();
  errs.thread.join();
  shared.stop.store(true);
  stopper.join();

  CliExecution result;
  const auto elapsed = Clock::now() - start;
  result.duration_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (out.failed) return err("Lecture stdout Codex interrompue.");
  if (errs.failed) return err("Lecture stderr Codex interrompue.");
  result.stdout_capture = std::move(out.capture);
  result.stderr_capture = std::move(errs.capture);
  const bool wrapper_timed_out = status.exited && status.code == 124;
  result.timed_out = killed_deadline || wrapper_timed_out;
  result.output_budget_exceeded =
      killed_budget || shared.budget.load() ||
      saturating_add(result.stdout_capture.bytes, result.stderr_capture.bytes) > kOutputBudget;
  result.succeeded = status.success() && !killed_deadline && !killed_budget;
  return result;
}

}  // namespace torvane::dorudevir_arena
