// A FIFO or a link to /dev/zero in place of the contribution registry (or of
// its backup when the registry is missing) is a failed read, answered at once;
// a user-dirs file that cannot serve names no Downloads folder, at once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/hostile_files.hpp"
#include "lib/app_paths.hpp"
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace torvane::tessary;

TEST_F(TessaryTest, RegistryOrBackupThatIsNoRegularFile) {
  for (const auto& kind : testkit::hostile_files()) {
    for (const char* name : {"registry-v1.json", "registry-v1.json.bak"}) {
      SCOPED_TRACE(kind.label + " as " + name);
      fs::create_directories(dir());
      fs::remove(registry_file());
      const fs::path planted = dir() / name;
      kind.plant(planted);
      auto read = testkit::answer_beside(planted, [this] { return read_registry(app, clock_ms); });
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), std::string(name) == "registry-v1.json"
                                  ? "Lecture du registre Benchmark Tessary impossible."
                                  : "Lecture de la sauvegarde Benchmark Tessary impossible.");
      EXPECT_TRUE(fs::is_symlink(planted) || fs::is_fifo(planted));
      fs::remove(planted);
    }
  }
  // With the planted entries gone, the registry is created as on a first run.
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
}

// The Downloads folder is the desktop's own reading of user-dirs.dirs: the
// last valid line wins (the file is shell-sourced), and a file that cannot
// serve (each planted regular one beginning with a valid line) names none.
// Each planted case runs in a child process that a blocked read cannot keep.
TEST_F(TessaryTest, DownloadsFolderFromAUserDirsFileThatMayNotServe) {
  const fs::path home = app.root() / "home";
  const fs::path file = home / ".config" / "user-dirs.dirs";
  fs::create_directories(file.parent_path());
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_cfg = old_cfg ? old_cfg : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");

  spit(file, "XDG_DOWNLOAD_DIR=\"$HOME/Premier\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dernier\"\n");
  auto found = export_directory(app, "downloads");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, home / "Dernier" / "Veltrano");

  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  for (const auto& kind : testkit::planted_files()) {
    SCOPED_TRACE(kind.label);
    kind.plant(file, kMaxUserDirsBytes);
    if (fs::is_regular_file(fs::symlink_status(file))) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
      ::close(fd);
    }
    auto answer = testkit::answer_in_child([this] {
      auto dir = export_directory(app, "downloads");
      return dir.ok() ? dir->string() : dir.error();
    });
    EXPECT_EQ(answer, std::optional<std::string>("Dossier Telechargements indisponible."));
  }
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_cfg) ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
}

}  // namespace
}  // namespace torvane::tessary_test
