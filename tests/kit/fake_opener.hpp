#pragma once
// A fake desktop opener (`xdg-open`) first on PATH that records each run in
// its own file: the argument count, then every argument on its own line, and
// "LEAKED" when it inherited descriptor 57 (tests open it to check that a
// long-lived opener keeps none of our files). With Then::Linger it keeps
// running after recording, as a real opener that starts a browser does,
// until the test ends it by its pid.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kit/fake_path.hpp"

namespace torvane::testkit {

// The pids of this process's own children, zombies included.
std::vector<int> own_children();

// Polls `done` until it holds or `limit` passes; the limit only bounds a failure.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

class RecordingOpener {
 public:
  enum class Then { Exit, Linger };
  explicit RecordingOpener(Then then = Then::Exit);

  // One text per completed recording: "{argc}\n{arg1}\n{arg2}...".
  std::vector<std::string> runs() const;
  // The process ids of the runs recorded so far.
  std::vector<int> pids() const;
  FakePath& path() { return path_; }

 private:
  FakePath path_;
};

}  // namespace torvane::testkit
