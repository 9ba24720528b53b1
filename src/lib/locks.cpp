/*
 * Implements an in-process mutex that turns away every later holder once one holder unwound by an
 * exception, and an inter-process advisory file lock with a bounded wait. A Guard records the
 * uncaught-exception count when it is made, and its destructor compares against it to decide on
 * poisoning before it unlocks. FileLock::acquire opens the lock file, then polls a non-blocking
 * flock until kWait runs out.
 */
#include "lib/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/files.hpp"

namespace torvane {

// The moved-from guard drops its owner, so only one destructor unlocks.
PoisonableMutex::Guard::Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) {
  other.owner_ = nullptr;
}

PoisonableMutex::Guard::~Guard() {
  if (!owner_) return;
  // Leaving by an exception means the guarded state may be half-changed.
  if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
  owner_->m_.unlock();
}

std::optional<PoisonableMutex::Guard> PoisonableMutex::lock() {
  m_.lock();
  // Checked only after locking, so poisoning set by the previous holder's destructor is seen.
  if (poisoned_.load()) {
    m_.unlock();
    return std::nullopt;
  }
  return Guard(this);
}

Result<PoisonableMutex::Guard> PoisonableMutex::lock_or(const std::string& poisoned_text) {
  auto g = lock();
  if (!g) return err(poisoned_text);
  return std::move(*g);
}

Result<PoisonableMutex::Guard> PoisonableMutex::try_lock_or(const std::string& poisoned_text,
                                                            const std::string& busy_text) {
  if (poisoned_.load()) return err(poisoned_text);
  // The state may have become poisoned between the first check and this try_lock, so poisoning is
  // reported ahead of busy.
  if (!m_.try_lock()) return err(poisoned_.load() ? poisoned_text : busy_text);
  // Rechecked under the lock, since poisoning may land between the check above and try_lock.
  if (poisoned_.load()) {
    m_.unlock();
    return err(poisoned_text);
  }
  return Guard(this);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

std::filesystem::path FileLock::lock_path_for(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  // Appends to the file name itself, so "state.json" gives "state.json.lock".
  p += ".lock";
  return p;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& target, const std::string& busy_text,
                                   const std::string& failed_prefix) {
  const auto path = lock_path_for(target);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(failed_prefix + os_error_text(errno));
  // From here `held` owns the descriptor, so each error return below closes it.
  FileLock held(fd);
  // Polled, never a blocking flock: the wait ends at the deadline whatever
  // the other holder does.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    const int e = errno;
    // Retries at once, with no sleep and no deadline check.
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return err(failed_prefix + os_error_text(e));
    if (std::chrono::steady_clock::now() >= deadline) return err(busy_text);
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace torvane
