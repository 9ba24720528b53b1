#pragma once
// What a hostile or broken neighbour can put in place of a state file: a
// FIFO (opening or reading it would block the reader for ever) and a link to
// /dev/zero (a read that never ends). A reader under test is called on its
// own thread; one still blocked after a generous limit fails the test and is
// then released (the FIFO is opened for writing and closed), so a fault
// shows as a failure, not as a test binary that never ends.
#include <chrono>
#include <filesystem>
#include <functional>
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

// Runs `call`; when it has not answered within `limit`, fails the current
// test, unblocks a reader waiting on a FIFO at `planted` and still waits for
// the answer (an error: "blocked").
Result<Json> answer_beside(const std::filesystem::path& planted, const std::function<Result<Json>()>& call,
                           std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace torvane::testkit
