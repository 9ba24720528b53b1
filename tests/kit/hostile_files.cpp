#include "kit/hostile_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace torvane::testkit {

namespace fs = std::filesystem;

namespace {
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

Result<Json> answer_beside(const fs::path& planted, const std::function<Result<Json>()>& call,
                           std::chrono::seconds limit) {
  auto answer = std::async(std::launch::async, call);
  if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
  ADD_FAILURE() << "the reader of " << planted << " is still blocked after " << limit.count() << " s";
  // A reader blocked opening or reading the FIFO sees its end once a writer
  // comes and goes; keep doing so until the call returns.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int fd = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  (void)answer.get();
  return err("blocked");
}

}  // namespace torvane::testkit
