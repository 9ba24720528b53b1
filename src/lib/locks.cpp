#include "lib/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "lib/files.hpp"

namespace torvane {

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
  if (!m_.try_lock()) return err(poisoned_.load() ? poisoned_text : busy_text);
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
  p += ".lock";
  return p;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& target) {
  const auto path = lock_path_for(target);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  return FileLock(fd);
}

}  // namespace torvane
