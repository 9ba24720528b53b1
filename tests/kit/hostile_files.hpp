#pragma once
// What a hostile or broken neighbour can put in place of a state file: a
// FIFO (opening or reading it would block the reader for ever) and a link to
// /dev/zero (a read that never ends). A reader under test is called on its
// own thread; one still blocked after a generous limit fails the test and is
// then released (the FIFO is opened for writing and closed), so a fault
// shows as a failure, not as a test binary that never ends.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::testkit {

struct HostileFile {
  std::string label;  // "a FIFO", "a link to /dev/zero"
  std::function<void(const std::filesystem::path&)> plant;
};

// The two kinds, each planted at a path whose folder exists (anything
// already there is removed first).
const std::vector<HostileFile>& hostile_files();

// What may stand in place of a file that the program reads whole within a
// byte bound, each to be refused at once with its cause (lib/files.hpp
// read_file_within): the two hostile kinds, a folder, and sparse regular
// files (ftruncate: no disk used) one byte over the bound and of 1 GiB.
struct PlantedFile {
  std::string label;
  std::function<void(const std::filesystem::path&, uint64_t bound)> plant;
  std::function<std::string(uint64_t bound)> cause;  // the reader's cause
};
const std::vector<PlantedFile>& planted_files();

// A sparse regular file of `size` bytes at `path` (anything there removed).
void plant_sparse_file(const std::filesystem::path& path, uint64_t size);

// Runs `call` in a child process given `limit` and at most 1 GiB of address
// space, and returns what it answered. A child still running at the limit
// is killed, and one that dies fails the test (nothing returned): a reader
// that blocks on a FIFO or reads a device for ever fails instead of holding
// the test binary.
std::optional<std::string> answer_in_child(const std::function<std::string()>& call,
                                           std::chrono::seconds limit = std::chrono::seconds(20));

// Another process holding the advisory lock (flock) of a lock file until
// released or destroyed; `holding()` tells whether it took it.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock_file);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return pid_ > 0; }
  void release();

 private:
  int pid_ = -1;
};

// Runs `call`; when it has not answered within `limit`, fails the current
// test, unblocks a reader waiting on a FIFO at `planted` and still waits for
// the answer (an error: "blocked").
Result<Json> answer_beside(const std::filesystem::path& planted, const std::function<Result<Json>()>& call,
                           std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace torvane::testkit
