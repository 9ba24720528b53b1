#include "lib/locks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "kit/hostile_files.hpp"

namespace fs = std::filesystem;
using namespace torvane;

TEST(PoisonableMutex, AThrowingHolderPoisonsEveryLaterHolder) {
  PoisonableMutex m;
  { auto g = m.lock(); ASSERT_TRUE(g.has_value()); }
  EXPECT_FALSE(m.poisoned());
  EXPECT_THROW(
      {
        auto g = m.lock_or("poisoned");
        ASSERT_TRUE(g.ok());
        throw std::runtime_error("half done");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock().has_value());
  auto again = m.lock_or("Verrou indisponible.");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Verrou indisponible.");
  auto tried = m.try_lock_or("empoisonne", "occupe");
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), "empoisonne");
}

TEST(PoisonableMutex, TryLockRefusesAtOnceWhileHeldAndWorksAfterRelease) {
  PoisonableMutex m;
  auto held = m.try_lock_or("empoisonne", "occupe");
  ASSERT_TRUE(held.ok());
  std::atomic<bool> refused{false};
  std::thread t([&] {
    auto second = m.try_lock_or("empoisonne", "occupe");
    refused = !second.ok() && second.error() == "occupe";
  });
  t.join();
  EXPECT_TRUE(refused);
  { auto moved = std::move(held).value(); }  // released here, not poisoned
  EXPECT_FALSE(m.poisoned());
  EXPECT_TRUE(m.try_lock_or("empoisonne", "occupe").ok());
}

TEST(FileLock, ExcludesAnotherProcessUntilReleased) {
  const fs::path dir = fs::temp_directory_path() / ("locks-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "state.json";
  auto lock = FileLock::acquire(target, "occupe");
  ASSERT_TRUE(lock.ok()) << lock.error();
  const fs::path lock_file = FileLock::lock_path_for(target);
  ASSERT_TRUE(fs::is_regular_file(lock_file));
  struct stat st {};
  ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A child process cannot take the lock while we hold it (flock locks are
  // per open file description, so a second open in another process conflicts).
  auto child_can_lock = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(lock_file.c_str(), O_RDWR);
      _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(child_can_lock());
  { auto released = std::move(lock).value(); }
  EXPECT_TRUE(child_can_lock());
  fs::remove_all(dir);
}

TEST(FileLock, RefusesALinkInPlaceOfTheLockFile) {
  const fs::path dir = fs::temp_directory_path() / ("locks-link-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink(dir / "elsewhere", FileLock::lock_path_for(dir / "state.json"));
  auto lock = FileLock::acquire(dir / "state.json", "occupe");
  EXPECT_FALSE(lock.ok());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  fs::remove_all(dir);
}

// The lock is waited for a bounded time only, whoever keeps it: another
// process (a flock on its own open of the file) or this one through another
// descriptor. Each gives the caller's busy sentence; a lock file that cannot
// be opened gives the caller's prefix and the system's cause.
TEST(FileLock, AHeldLockAnswersBusyAfterABoundedWait) {
  const fs::path dir = fs::temp_directory_path() / ("locks-busy-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "state.json";
  const fs::path lock_file = FileLock::lock_path_for(target);
  struct Case {
    const char* what;
    std::function<std::function<void()>()> hold;  // returns the release
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another process",
       [&] {
         auto holder = std::make_shared<testkit::LockHolder>(lock_file);
         EXPECT_TRUE(holder->holding());
         return std::function<void()>([holder] { holder->release(); });
       },
       "occupe"},
      {"another descriptor of this process",
       [&] {
         const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::function<void()>([fd] { ::close(fd); });
       },
       "occupe"},
      {"a folder in place of the lock file",
       [&] {
         // The earlier cases left the lock file behind, as every acquire does.
         fs::remove(lock_file);
         fs::create_directories(lock_file / "inside");
         return std::function<void()>([&] { fs::remove_all(lock_file); });
       },
       "Verrou impossible: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto release = c.hold();
    auto lock = FileLock::acquire(target, "occupe", "Verrou impossible: ");
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error(), c.error);
    release();
    EXPECT_TRUE(FileLock::acquire(target, "occupe", "Verrou impossible: ").ok());
  }
  fs::remove_all(dir);
}
