/*
 * Plants hostile and oversized files, and runs readers that may hang, either in a forked child
 * capped in time and address space or on a thread watched by a deadline. planted_files() wraps
 * each hostile_files() kind and adds a folder and two sparse files from plant_sparse_file().
 * answer_in_child and LockHolder each pair a fork with a pipe: the child sends its bytes and the
 * parent reads them before it reaps the child.
 */
#include "kit/hostile_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

namespace torvane::testkit {

namespace fs = std::filesystem;

namespace {
// Errors go into the error_code, so a missing path is no failure; whatever an earlier kind left
// there is removed first.
void clear(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}
}  // namespace

const std::vector<HostileFile>& hostile_files() {
  static const std::vector<HostileFile> kinds = {
      {"a FIFO",
       [](const fs::path& p) {
         clear(p);
         // ASSERT returns from this lambda only, so the caller goes on after the failure is
         // recorded.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
       }},
      {"a link to /dev/zero",
       [](const fs::path& p) {
         clear(p);
         fs::create_symlink("/dev/zero", p);
       }},
  };
  return kinds;
}

void plant_sparse_file(const fs::path& path, uint64_t size) {
  clear(path);
  // O_EXCL makes the open fail if anything reappeared at the path after the clear.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  // Extending by ftruncate writes no data, so the file reaches the full size without filling the
  // disk on file systems that keep holes.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

const std::vector<PlantedFile>& planted_files() {
  static const std::vector<PlantedFile> kinds = [] {
    const auto not_regular = [](uint64_t) { return std::string("pas un fichier ordinaire"); };
    const auto too_large = [](uint64_t bound) { return "fichier de plus de " + std::to_string(bound) + " octets"; };
    std::vector<PlantedFile> out;
    for (const auto& hostile : hostile_files())
      out.push_back({hostile.label, [plant = hostile.plant](const fs::path& p, uint64_t) { plant(p); }, not_regular});
    out.push_back({"a folder",
                   [](const fs::path& p, uint64_t) {
                     clear(p);
                     fs::create_directories(p / "inside");
                   },
                   [](uint64_t) { return std::string("Is a directory"); }});
    // With a bound of 4096 this plants 4097 bytes, the smallest size the bound must refuse.
    out.push_back({"a sparse file one byte over the bound",
                   [](const fs::path& p, uint64_t bound) { plant_sparse_file(p, bound + 1); }, too_large});
    out.push_back({"a sparse file of 1 GiB", [](const fs::path& p, uint64_t) { plant_sparse_file(p, uint64_t{1} << 30); },
                   too_large});
    return out;
  }();
  return kinds;
}

std::optional<std::string> answer_in_child(const std::function<std::string()>& call, std::chrono::seconds limit) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(out[0]);
    // Soft and hard limits are both 1 GiB, so a reader that allocates without end fails inside the
    // child.
    struct rlimit room {uint64_t{1} << 30, uint64_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &room);
    ::alarm(static_cast<unsigned>(limit.count()));  // the default action ends the child
    const std::string answer = call();
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(out[1], answer.data() + done, answer.size() - done);
      // A failed write ends the child with status 3, which the parent reports; _exit skips the
      // copied process's atexit handlers.
      if (n <= 0) ::_exit(3);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent drains the pipe before waiting, so a child whose answer exceeds the pipe's buffer
  // is not left stuck writing.
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once the child exits, because the parent closed its own write end above.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A kill by SIGALRM at the limit, or any nonzero exit, discards the bytes read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child did not answer: "
                  << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status)));
    return std::nullopt;
  }
  return answer;
}

LockHolder::LockHolder(const fs::path& lock_file) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  if (pid_ == 0) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
    // The lock belongs to the child's open file, so it lasts until the child exits or is killed.
    char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::sleep(120);
    ::_exit(0);
  }
  char answer = 'n';
  ::close(ready[1]);
  // EOF from a child that died, or an 'n', reaps it so holding() answers false.
  if (::read(ready[0], &answer, 1) != 1 || answer != 'y') release();
  ::close(ready[0]);
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  // The guard keeps kill away from 0 and -1, which would signal the process group or every
  // process.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Result<Json> answer_beside(const fs::path& planted, const std::function<Result<Json>()>& call,
                           std::chrono::seconds limit) {
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
  ADD_FAILURE() << "the reader of " << planted << " is still blocked after " << limit.count() << " s";
  // A reader blocked opening or reading the FIFO sees its end once a writer
  // comes and goes; keep doing so until the call returns.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // A write-only non-blocking open fails while no reader has the FIFO open, so the loop retries
    // every 100 ms until the reader is there.
    const int fd = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  (void)answer.get();
  // The late answer is dropped; the test has already failed.
  return err("blocked");
}

}  // namespace torvane::testkit
