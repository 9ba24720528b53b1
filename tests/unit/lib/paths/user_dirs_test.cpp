// The Downloads folder as the desktop's user-dirs file declares it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/app_paths.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dirs_download(c.text, home), c.expected);
  }
}

}  // namespace
}  // namespace torvane
