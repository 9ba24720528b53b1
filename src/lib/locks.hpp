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
// (the window and scripts/invoke) never lose each other's changes.
#include <atomic>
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

  // Exclusive lock on "<target>.lock" (created 0600 beside `target`, never
  // following a link); waits for another holder. Error: the OS description.
  static Result<FileLock> acquire(const std::filesystem::path& target);
  static std::filesystem::path lock_path_for(const std::filesystem::path& target);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace torvane
