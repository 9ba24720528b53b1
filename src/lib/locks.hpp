#pragma once
// Locks shared by every subsystem.
//
// PoisonableMutex: an in-process lock that refuses every later holder once a
// holder left its section by an exception, so a half-done change to shared
// state is never built upon. Callers turn "poisoned" or "busy" into their own
// French sentence.
//
// FileLock: an advisory lock (flock) on "<file>.lock" beside a state file,
// held from the read to the rename of a read-modify-write, so two processes
// (the window and scripts/invoke) never lose each other's changes. It is
// waited for a bounded time only: a command, and above all one on the
// window's main thread, never hangs on another process that keeps it.
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace torvane {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_;
  };

  enum class Failure { Poisoned, Busy };

  // Waits for the lock; nothing when the lock is poisoned.
  std::optional<Guard> lock();
  // Takes the lock only if free at once; tells why not otherwise.
  Result<Guard> try_lock_or(const std::string& poisoned_text, const std::string& busy_text);
  // Waits for the lock; `poisoned_text` when poisoned.
  Result<Guard> lock_or(const std::string& poisoned_text);

  bool poisoned() const { return poisoned_.load(); }
  // Tests only: mark the lock poisoned as a throwing holder would.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
};

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // How long acquire waits for another holder, polling every kPoll.
  static constexpr std::chrono::milliseconds kWait{1000};
  static constexpr std::chrono::milliseconds kPoll{10};

  // Exclusive lock on "<target>.lock" (created 0600 beside `target`, never
  // following a link), waited for kWait at most. Error: `busy_text` when
  // another holder kept it all that time, otherwise `failed_prefix` followed
  // by the OS description.
  static Result<FileLock> acquire(const std::filesystem::path& target, const std::string& busy_text,
                                  const std::string& failed_prefix = "");
  static std::filesystem::path lock_path_for(const std::filesystem::path& target);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace torvane
