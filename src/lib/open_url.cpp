#include "lib/open_url.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "lib/files.hpp"

extern char** environ;

namespace torvane {

namespace {

// Where execvp would find `name`, decided in the parent so the child only
// has to call execve. Sets `errnum` when nothing can be run.
std::string find_program(const std::string& name, int& errnum) {
  errnum = 0;
  if (name.find('/') != std::string::npos) return name;
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/bin:/usr/bin";
  bool saw_unexecutable = false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      saw_unexecutable = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  errnum = saw_unexecutable ? EACCES : ENOENT;
  return {};
}

Status opener_error(std::string_view prefix, int errnum) { return err(std::string(prefix) + os_error_text(errnum)); }

}  // namespace

Status start_desktop_opener(const std::string& target, std::string_view failure_prefix) {
  int errnum = 0;
  std::string program = find_program("xdg-open", errnum);
  if (program.empty()) return opener_error(failure_prefix, errnum);

  // The exec error, if any, comes back through a close-on-exec pipe: a
  // successful exec closes it and the read sees end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return opener_error(failure_prefix, errno);

  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return opener_error(failure_prefix, e);
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The browser the opener starts may live long after us: it must not keep
    // our sockets or files open.
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(argv[0], argv.data(), environ);
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);

  auto reap = [pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    reap();
    return opener_error(failure_prefix, child_errno);
  }
  // Not waited for, but reaped in the background so no zombie is left.
  try {
    std::thread(reap).detach();
  } catch (...) {
  }
  return {};
}

Status open_system_url(const std::string& target) {
  return start_desktop_opener(target, "Impossible d'ouvrir le navigateur: ");
}

}  // namespace torvane
