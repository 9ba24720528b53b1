/*
 * Runs external programs: each child starts in its own process group, with stdout and stderr on
 * fresh pipes and stdin taken from /dev/null, from a pipe or left as this process's.
 * command_output_with_timeout drives a child to its end under a deadline: it checks the child
 * without reaping it, polls the pipes and the pidfd, collects output up to the capture limit, and
 * feeds stdin, then reaps it. spawn_piped instead hands the raw descriptors to the caller, who
 * pairs it with write_child_input, child_has_exited, kill_group and finally wait_reap.
 * decode_command_stdout turns captured bytes into UTF-8 text, accepting UTF-8 or UTF-16LE.
 */
#include "lib/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "lib/files.hpp"
#include "lib/text.hpp"

// The process environment, copied by child_environment unless the command clears it.
extern char** environ;

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

// At most this much is read per wake, so a busy stream is emptied over several poll rounds.
constexpr size_t kPipeReadChunk = 8192;
// Upper bound between two looks at the child when nothing else wakes us.
constexpr auto kCheckInterval = std::chrono::milliseconds(120);
// After the child has ended (or was killed), how long descendants that still
// hold the output pipes may keep them open before the group is killed and we
// stop reading.
constexpr auto kDrainGrace = std::chrono::seconds(2);

std::string errno_text(int e) { return os_error_text(e); }

// Owns one descriptor: reset and destruction close it, and a move leaves the source at -1, so each
// descriptor is closed exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pidfd becomes readable when the child exits, so poll wakes at once instead of waiting for the
// next check interval.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
#endif
  return -1;  // older kernel: the bounded polling interval still notices the exit
}

// Only a normal exit or a killing signal fills the status; other wait states leave its defaults.
ExitStatus status_from_wait(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// The child's environment as "K=V" strings.
std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> out;
  std::set<std::string> drop(c.env_remove.begin(), c.env_remove.end());
  for (const auto& kv : c.env_set) drop.insert(kv.first);
  if (!c.env_clear && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      std::string key(entry.substr(0, eq == std::string_view::npos ? entry.size() : eq));
      if (drop.count(key)) continue;
      out.emplace_back(entry);
    }
  }
  for (const auto& kv : c.env_set) {
    if (std::find(c.env_remove.begin(), c.env_remove.end(), kv.first) != c.env_remove.end()) continue;
    out.push_back(kv.first + "=" + kv.second);
  }
  return out;
}

// Finds `program` the way a shell would, on the PATH the child will see when
// the caller sets one, else on ours. Returns 0 and the path, or an errno.
int resolve_program(const Command& c, std::string& resolved) {
  if (c.program.empty()) return ENOENT;
  if (c.program.find('/') != std::string::npos) {
    resolved = c.program;
    return 0;
  }
  std::string path;
  auto it = c.env_set.find("PATH");
  if (it != c.env_set.end()) {
    path = it->second;
  } else if (const char* p = ::getenv("PATH")) {
    path = p;
  } else {
    path = "/usr/local/bin:/usr/bin:/bin";
  }
  // ENOENT unless some candidate was a regular file that is not executable; then EACCES, while the
  // search goes on. Because the loop runs while start <= size, "/bin:" visits /bin and then ".",
  // and "a::b" visits a, "." and b.
  int result = ENOENT;
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + c.program;
    struct stat sb;
    if (::stat(candidate.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        resolved = candidate;
        return 0;
      }
      result = EACCES;
    }
    start = colon + 1;
  }
  return result;
}

struct Spawned {
  pid_t pid = -1;
  Fd out_r, err_r, in_w, pidfd;
};

// Starts the child in its own process group with stdout/stderr on fresh pipes.
// Every descriptor of ours is close-on-exec, and the child closes anything
// above 2 it might still have inherited.
Result<Spawned> spawn_child(const Command& c, const std::string& label) {
  // Every spawn failure reads "Impossible de lancer <label>: <system text>".
  auto fail = [&](int e) { return err("Impossible de lancer " + label + ": " + errno_text(e)); };

  std::string program;
  if (int e = resolve_program(c, program)) return fail(e);

  int out_p[2], err_p[2], in_p[2] = {-1, -1};
  if (::pipe2(out_p, O_CLOEXEC) != 0) return fail(errno);
  // Each end is wrapped right away, so an early return closes the ends already opened.
  Fd out_r(out_p[0]), out_w(out_p[1]);
  if (::pipe2(err_p, O_CLOEXEC) != 0) return fail(errno);
  Fd err_r(err_p[0]), err_w(err_p[1]);
  Fd in_r, in_w;
  if (c.stdin_mode == Command::Stdin::Bytes) {
    if (::pipe2(in_p, O_CLOEXEC) != 0) return fail(errno);
    in_r.reset(in_p[0]);
    in_w.reset(in_p[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Destroys both spawn objects on every return path, including the failure returns.
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // With any other stdin mode the child keeps this process's standard input.
  if (c.stdin_mode == Command::Stdin::Null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else if (c.stdin_mode == Command::Stdin::Bytes) {
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  // dup2 onto 0, 1 and 2 clears close-on-exec on those targets; everything from 3 up is closed in
  // the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (c.cwd) posix_spawn_file_actions_addchdir_np(&fa, c.cwd->c_str());

  // Own process group, default signal handling and an empty signal mask,
  // whatever this program ignores or blocks.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Process group 0 makes the child's group id equal its pid, which is why killpg(pid, ...)
  // reaches the child and all its descendants.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args_storage;
  std::vector<char*> argv;
  // argv[0] is the program name as given, while the resolved path is what gets executed.
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(c);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // envp points into env, which must stay alive until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return fail(rc);

  Spawned s;
  s.pid = pid;
  s.out_r = std::move(out_r);
  s.err_r = std::move(err_r);
  s.in_w = std::move(in_w);
  // The pidfd is -1 when the kernel cannot give one; the loops then rely on their polling interval
  // alone.
  s.pidfd.reset(open_pidfd(pid));
  return s;
}

// Non-blocking write that never raises SIGPIPE in this process.
ssize_t write_no_sigpipe(int fd, const char* data, size_t len) {
  // SIGPIPE is blocked for this thread during the write; if the write fails with EPIPE and no
  // SIGPIPE was already pending, the one it raised is consumed with a zero-timeout sigtimedwait,
  // so it is not delivered once the old mask is back. errno is saved across the mask restore.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// fd becomes invalid once the stream has ended or failed; read_errno keeps the failure.
struct StreamState {
  Fd fd;
  std::string bytes;
  int read_errno = 0;
};

// Reads what is available; closes the stream at end of stream or on error.
void pump(StreamState& s) {
  char buf[kPipeReadChunk];
  ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
  if (n > 0) {
    // Output past the capture limit is still read, so the child never stalls on a full pipe, but
    // it is discarded.
    size_t room = kCaptureLimit - std::min(kCaptureLimit, s.bytes.size());
    s.bytes.append(buf, std::min(room, static_cast<size_t>(n)));  // beyond the limit: drained, dropped
    return;
  }
  if (n == 0) {
    s.fd.reset();
    return;
  }
  // EINTR and EAGAIN leave the stream open for the next poll round.
  if (errno == EINTR || errno == EAGAIN) return;
  s.read_errno = errno;
  s.fd.reset();
}

// Rounds up, so a 0.3 ms remainder waits 1 ms instead of spinning at 0, and caps at 1,000,000 ms
// to fit poll's int.
int poll_timeout_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<int64_t>(ms, 1000000));
}

// Has the child ended? Leaves it a zombie (WNOWAIT) so its pid, and the
// process group id, stay ours until we reap it.
int child_ended(pid_t pid, bool& ended) {
  siginfo_t info;
  // Zeroed first so si_pid stays 0 when WNOHANG finds no ended child; ended is then false. Returns
  // 0, or the errno of a failing waitid.
  std::memset(&info, 0, sizeof info);
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return errno;
  }
  ended = info.si_pid != 0;
  return 0;
}

// Blocks until the child is collected, retrying on EINTR; returns 0 or the errno of waitpid.
int reap(pid_t pid, ExitStatus& status) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return errno;
  }
  status = status_from_wait(st);
  return 0;
}

}  // namespace

Result<TimedCommandOutput> command_output_with_timeout(Command command, std::chrono::nanoseconds timeout,
                                                       const std::string& label) {
  // The timeout counts from before the spawn. On exit, stdin is closed and a drain grace starts;
  // on timeout, the whole group gets SIGKILL and timed_out is set.
  const auto start = Clock::now();
  TRY(Spawned child, spawn_child(command, label));
  const pid_t pid = child.pid;

  StreamState out{std::move(child.out_r), {}, 0};
  StreamState errs{std::move(child.err_r), {}, 0};
  Fd in_w = std::move(child.in_w);
  size_t in_off = 0;
  if (in_w.valid()) {
    ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    // No input bytes: the write end is closed at once, so the child sees end of input.
    if (command.stdin_bytes.empty()) in_w.reset();
  }

  TimedCommandOutput result;
  bool ended = false;
  std::optional<Clock::time_point> drain_deadline;

  for (;;) {
    if (!ended) {
      bool exited = false;
      if (int e = child_ended(pid, exited)) {
        // The child can no longer be observed: give up on it.
        return err(label + " illisible: " + errno_text(e));
      }
      if (exited) {
        ended = true;
        in_w.reset();
        drain_deadline = Clock::now() + kDrainGrace;
      } else if (Clock::now() - start >= timeout) {
        ::killpg(pid, SIGKILL);  // an error here (already gone) changes nothing
        ended = true;
        result.timed_out = true;
        in_w.reset();
        drain_deadline = Clock::now() + kDrainGrace;
      }
    }
    // Ends once the child is done and both pipes have reached end of stream or failed.
    if (ended && !out.fd.valid() && !errs.fd.valid()) break;

    Clock::time_point now = Clock::now();
    Clock::duration wait;
    if (ended) {
      if (now >= *drain_deadline) {
        // Descendants still hold the pipes: end them and stop reading.
        ::killpg(pid, SIGKILL);
        break;
      }
      wait = *drain_deadline - now;
    } else {
      // Waits at most kCheckInterval; a timeout already past gives a negative wait, which
      // poll_timeout_ms turns into 0.
      wait = std::min<Clock::duration>(kCheckInterval, std::chrono::duration_cast<Clock::duration>(timeout) - (now - start));
    }

    pollfd fds[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (out.fd.valid()) fds[i_out = n++] = {out.fd.get(), POLLIN, 0};
    if (errs.fd.valid()) fds[i_err = n++] = {errs.fd.get(), POLLIN, 0};
    if (in_w.valid()) fds[i_in = n++] = {in_w.get(), POLLOUT, 0};
    // The pidfd is polled only until the end is seen; after that it would stay readable and the
    // loop would spin.
    if (!ended && child.pidfd.valid()) fds[n++] = {child.pidfd.get(), POLLIN, 0};
    int pr = ::poll(fds, static_cast<nfds_t>(n), poll_timeout_ms(wait));
    // With nothing ready, the loop returns to check the child and the deadlines.
    if (pr <= 0) continue;  // time to look at the child again (or EINTR)
    // Any revents, including POLLHUP or POLLERR, is handed to pump, where read's 0 or error closes
    // the stream.
    if (i_out >= 0 && fds[i_out].revents) pump(out);
    if (i_err >= 0 && fds[i_err].revents) pump(errs);
    if (i_in >= 0 && fds[i_in].revents) {
      const std::string& data = command.stdin_bytes;
      ssize_t w = write_no_sigpipe(in_w.get(), data.data() + in_off, data.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      // Input stops on a hard error, such as EPIPE once the child closes stdin, or when everything
      // is written; a partial write resumes at in_off.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off >= data.size()) in_w.reset();
    }
  }
  out.fd.reset();
  errs.fd.reset();
  child.pidfd.reset();

  // Reaping comes before the read errors are reported, so those returns leave no zombie.
  if (int e = reap(pid, result.status)) {
    return err("Fin " + label + " indisponible: " + errno_text(e));
  }
  if (out.read_errno) return err("Lecture stdout " + label + " impossible: " + errno_text(out.read_errno));
  if (errs.read_errno) return err("Lecture stderr " + label + " impossible: " + errno_text(errs.read_errno));
  result.stdout_bytes = std::move(out.bytes);
  result.stderr_bytes = std::move(errs.bytes);
  return result;
}

std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  Command c;
  c.program = program;
  c.args = args;
  auto r = command_output_with_timeout(std::move(c), std::chrono::seconds(12), program);
  // Any failure, a timeout or a non-success exit all give nothing.
  if (!r.ok() || r->timed_out || !r->status.success()) return std::nullopt;
  auto text = decode_command_stdout(r->stdout_bytes);
  if (!text) return std::nullopt;
  std::string trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

// Pairs of bytes, low byte first; an odd last byte is ignored; unpaired
// surrogates become U+FFFD. A leading FF FE stays as U+FEFF.
std::string decode_utf16le(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    uint16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        uint16_t lo = unit(i + 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (lo - 0xDC00), out);
          ++i;
          continue;
        }
      }
      append_utf8(0xFFFD, out);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(0xFFFD, out);
    } else {
      append_utf8(u, out);
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> decode_command_stdout(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  // A NUL byte in more than one byte of output is taken as UTF-16LE (ASCII text encoded that way
  // has zero high bytes), so "h\0i\0" gives "hi". Otherwise valid UTF-8 is kept as is, even-length
  // invalid bytes are tried as UTF-16LE, and odd-length invalid bytes give nothing.
  if (bytes.size() > 1 && bytes.find('\0') != std::string::npos) return decode_utf16le(bytes);
  if (is_valid_utf8(bytes)) return bytes;
  if (bytes.size() % 2 != 0) return std::nullopt;
  return decode_utf16le(bytes);
}

// ---------------------------------------------------------------- long runs

Result<SpawnedChild> spawn_piped(const Command& command, const std::string& label, bool keep_input) {
  // The caller owns every descriptor returned and must close them and reap the child with
  // wait_reap.
  TRY(Spawned s, spawn_child(command, label));
  SpawnedChild c;
  c.pid = s.pid;
  c.stdout_fd = s.out_r.release();
  c.stderr_fd = s.err_r.release();
  c.pidfd = s.pidfd.release();
  if (keep_input && s.in_w.valid()) {
    c.stdin_fd = s.in_w.release();
  } else if (s.in_w.valid()) {
    // Nobody feeds a long-running child's input: give it end of input at once.
    s.in_w.reset();
  }
  return c;
}

// Leaves the descriptor non-blocking. Returns 0 once every byte is written, EBADF for a negative
// descriptor, the errno of a hard write error, or ETIMEDOUT at the deadline; between attempts it
// waits for writability in slices of at most 120 ms.
int write_child_input(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  if (fd < 0) return EBADF;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write_no_sigpipe(fd, bytes.data() + off, bytes.size() - off);
    if (w > 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return errno;
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, poll_timeout_ms(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(120))));
  }
  return 0;
}

// Does not reap: once true, the answer stays true until wait_reap collects the child.
Result<bool> child_has_exited(const SpawnedChild& child) {
  if (child.pid <= 0) return err("Processus inconnu.");
  bool ended = false;
  if (int e = child_ended(child.pid, ended)) {
    return err("Processus " + std::to_string(child.pid) + " illisible: " + errno_text(e));
  }
  return ended;
}

// Blocks until the child ends; the pidfd is closed even when reaping fails.
Result<ExitStatus> wait_reap(SpawnedChild& child) {
  if (child.pid <= 0) return err("Processus inconnu.");
  ExitStatus status;
  int e = reap(child.pid, status);
  if (child.pidfd >= 0) {
    ::close(child.pidfd);
    child.pidfd = -1;
  }
  if (e) return err("Fin du processus " + std::to_string(child.pid) + " indisponible: " + errno_text(e));
  return status;
}

void kill_group(const SpawnedChild& child, int sig) {
  // The signal goes to the whole group the child leads, so descendants receive it too.
  if (child.pid > 0) ::killpg(child.pid, sig);
}

}  // namespace torvane
