// The Downloads folder as the desktop's user-dirs file declares it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kit/fake_app.hpp"
#include "kit/hostile_files.hpp"
#include "lib/app_paths.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(UserDirs, DownloadFolderFromTheUserDirsFile) {
  const fs::path home = "/home/person";
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", fs::path("/data/dl")},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"  \n", home / "My\"Files"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
      // A control character anywhere in the value makes the line invalid:
      // the system would cut a path at a NUL and name another folder.
      {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\0/x\"\n"s, std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Premier\"\nXDG_DOWNLOAD_DIR=\"/data\0/x\"\n"s, home / "Premier"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\x01" "b\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\tb\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\rb\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\x1b[0mb\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\x7f\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dirs_download(c.text, home), c.expected);
  }
}

// HOME and XDG_CONFIG_HOME pointing into a scratch folder for one test.
class UserDirsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    home_ = tmp_.path() / "home";
    fs::create_directories(home_);
    fs::create_directories(tmp_.path() / "config");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  fs::path file() const { return tmp_.path() / "config" / "user-dirs.dirs"; }
  void write(const std::string& text) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
  }

  testkit::TempDir tmp_;
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserDirsFile, TheLastValidLineOfTheFileWins) {
  EXPECT_EQ(user_download_dir(), std::nullopt);  // no file
  write("XDG_DOWNLOAD_DIR=\"$HOME/Premier\"\nXDG_DOWNLOAD_DIR=\"relative\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dernier\"\n");
  EXPECT_EQ(user_download_dir(), home_ / "Dernier");
  // A line whose value holds a NUL is as invalid as any other.
  write("XDG_DOWNLOAD_DIR=\"$HOME/Dernier\"\nXDG_DOWNLOAD_DIR=\"$HOME/Premier\0/suite\"\n"s);
  EXPECT_EQ(user_download_dir(), home_ / "Dernier");
}

// Whatever stands in place of the file, the answer is "no Downloads folder",
// at once: never a wait on a FIFO, never a read of a device or a huge file.
// Each planted regular file begins with a valid line, so only its size can
// make it refused. Each case runs in a child process that a blocked read
// cannot keep alive.
TEST_F(UserDirsFile, AFileThatCannotServeNamesNoFolderAtOnce) {
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  for (const auto& kind : testkit::planted_files()) {
    SCOPED_TRACE(kind.label);
    kind.plant(file(), kMaxUserDirsBytes);
    if (fs::is_regular_file(fs::symlink_status(file()))) {
      const int fd = ::open(file().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
      ::close(fd);
    }
    auto answer = testkit::answer_in_child([] {
      auto dir = user_download_dir();
      return dir ? dir->string() : std::string("none");
    });
    EXPECT_EQ(answer, std::optional<std::string>("none"));
  }
  // The bound itself is accepted.
  testkit::plant_sparse_file(file(), kMaxUserDirsBytes);
  const int fd = ::open(file().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
  ::close(fd);
  EXPECT_EQ(user_download_dir(), home_ / "Downloads");
}

}  // namespace
}  // namespace torvane
