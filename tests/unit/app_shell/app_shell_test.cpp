// The shell's own commands: the outside-page allow-list and the desktop
// opener, and the recipe result file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_config.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/fake_path.hpp"
#include "lib/files.hpp"
#include "lib/open_url.hpp"
#include "app_shell/app_shell.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;
using testkit::FakePath;
using testkit::RecordingOpener;
using testkit::eventually;
using testkit::own_children;
using testkit::TempDir;

// The maker's origin comes from the build configuration, so the allow-list cases follow whatever
// origin the build uses.
const std::string kMaker = build::kWebsiteOrigin;

std::string upper_host(const std::string& origin) {
  std::string s = origin;
  for (size_t i = std::string("https://").size(); i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(s[i]));
  return s;
}

TEST(ExternalUrlAllowList, ExactRulesPerSite) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      // the maker's website: the origin itself or anything under "/"
      {kMaker, true},
      {kMaker + "/", true},
      {kMaker + "/compte/appairage?code=1#x", true},
      {kMaker + "?ref=app", false},
      {kMaker + "#top", false},
      {kMaker + ".evil.example/", false},
      {kMaker + ":8443/", false},
      {kMaker + "@evil.example/", false},
      {"http" + kMaker.substr(5), false},
      {"HTTPS" + kMaker.substr(5), false},
      {upper_host(kMaker), false},
      // the runtime's download page, with a query at most
      {"https://ollama.com/download", true},
      {"https://ollama.com/download?", true},
      {"https://ollama.com/download?os=linux&arch=amd64", true},
      {"https://ollama.com/download/", false},
      {"https://ollama.com/download/linux", false},
      {"https://ollama.com/downloads", false},
      {"https://ollama.com/download#linux", false},
      {"https://ollama.com/", false},
      {"https://ollama.com", false},
      {"https://OLLAMA.com/download", false},
      {"http://ollama.com/download", false},
      // the image runtime's installation guide, prefix with its final "/"
      {"https://docs.comfy.org/installation/", true},
      {"https://docs.comfy.org/installation/desktop/linux", true},
      {"https://docs.comfy.org/installation", false},
      {"https://docs.comfy.org/installationx/", false},
      {"https://docs.comfy.org/", false},
      {"https://docs.comfy.org", false},
      // GPU vendors: anything under "/"
      {"https://www.nvidia.com/", true},
      {"https://www.nvidia.com/fr-fr/drivers/", true},
      {"https://www.amd.com/fr/support/download/drivers.html", true},
      {"https://www.intel.com/content/www/fr/fr/download-center/home.html", true},
      {"https://www.nvidia.com", false},
      {"https://www.amd.com", false},
      {"https://www.intel.com?x=1", false},
      {"https://www.nvidia.com.evil.example/", false},
      {"https://www.nvidia.company/", false},
      {"https://nvidia.com/", false},
      {"https://WWW.NVIDIA.COM/", false},
      {"Https://www.nvidia.com/", false},
      // other schemes and shapes
      {"ftp://www.nvidia.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"//www.nvidia.com/", false},
      {"", false},
      {" https://www.nvidia.com/", false},  // the check itself sees trimmed text only
  };
  // The URL is printed in quotes so a failure shows leading spaces and empty text.
  for (const auto& c : cases) EXPECT_EQ(external_url_allowed(c.url), c.allowed) << "\"" << c.url << "\"";
}

TEST(OpenExternalUrl, TrimmedAllowedAddressReachesTheOpenerAloneAndIsReaped) {
  RecordingOpener opener;
  FakeApp app;
  // A descriptor of ours that a long-lived browser must not inherit.
  int leak = ::dup2(::open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(leak, 57);

  // These are refused before any opener starts: a query on the maker origin, a lookalike host, and
  // another scheme that trimming alone does not rescue.
  for (std::string refused : {kMaker + "?ref=app", std::string("https://www.nvidia.com.evil.example/"),
                              std::string(" ftp://www.nvidia.com/ ")}) {
    auto r = app.call("open_external_url", Json{{"url", refused}});
    ASSERT_FALSE(r.ok()) << refused;
    EXPECT_EQ(r.error(), "URL externe refusee.");
  }
  // Spaces, tab and line feed around the address are trimmed before the check, and the unknown
  // "extra" key is ignored; success answers null.
  auto r = app.call("open_external_url", Json{{"url", " \t" + kMaker + " \n"}, {"extra", 1}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  ::close(leak);

  // The opener starts in the background, so its record is polled for rather than read at once.
  ASSERT_TRUE(eventually([&] { return !opener.runs().empty(); })) << "the opener never ran";
  // Once no child of ours is left (running or zombie), every opener that was
  // started has finished: exactly the one allowed call, with the trimmed text.
  EXPECT_TRUE(eventually([] { return own_children().empty(); })) << "the opener was not reaped";
  auto runs = opener.runs();
  // A single record proves none of the refused addresses reached the opener.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "1\n" + kMaker);
}

TEST(OpenSystemUrl, AnOpenerThatCannotStartIsReported) {
  const std::string prefix = "Impossible d'ouvrir le navigateur: ";
  {
    FakePath only(true);  // nothing named xdg-open anywhere on PATH
    // With only an empty folder on PATH the lookup fails with ENOENT, and the answer appends the
    // system's message for that error.
    auto r = open_system_url("https://www.nvidia.com/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(ENOENT));
  }
  {
    FakePath only(true);
    only.add_unexecutable("xdg-open", "#!/bin/sh\n");
    auto r = open_system_url("https://www.nvidia.com/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(EACCES));
  }
  {
    // Found and executable, but the exec itself fails in the child.
    FakePath path;
    // The script is found and executable, but its interpreter does not exist, so exec fails inside
    // the child with ENOENT; that error still reaches the caller.
    path.add("xdg-open", "#!/nonexistent/interpreter\n");
    auto r = open_system_url("https://www.nvidia.com/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(ENOENT));
    EXPECT_TRUE(own_children().empty()) << "the failed child is reaped at once";
  }
  {
    // Through the command: the allow-list passes, the opener's error is the answer.
    FakePath only(true);
    FakeApp app;
    auto r = app.call("open_external_url", Json{{"url", "https://ollama.com/download"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(ENOENT));
  }
}

// ---- recipe result file ----

std::string read_all(const fs::path& p) {
  // Binary mode, so the bytes compare exactly, line endings included.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RecipeFile, RefusesBlankAndInvalidContentWithoutWriting) {
  TempDir dir;
  const fs::path exe = dir.path() / "veltrano-local-torvane";
  // A lone non-breaking space counts as blank too, so blankness is judged beyond ASCII white
  // space.
  for (std::string blank : {"", " ", "\n\t  \r\n", "\u00a0"}) {
    auto r = write_windows_recipe_file(blank, exe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Recette vide.");
  }
  // Trailing garbage, a trailing comma, a repeated key and bare or single-quoted words are
  // refused. The answer embeds the parser's own message, so both stay in step.
  for (std::string bad : {"{", "{} {}", "1 2", "[1,]", "{\"a\":1,\"a\":2}", "nul", "'x'"}) {
    SCOPED_TRACE(bad);
    auto r = write_windows_recipe_file(bad, exe);
    ASSERT_FALSE(r.ok());
    auto reader = parse_json(bad);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(r.error(), "Recette JSON invalide: " + reader.error());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "RECETTE-RESULTAT.json"));
  // The folder stays empty, so validation happens before any file is created.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written, not even a temporary file";
}

TEST(RecipeFile, WritesTheTextUnchangedBesideTheExecutableAndReplacesIt) {
  TempDir dir;
  const fs::path exe = dir.path() / "veltrano-local-torvane";
  const std::string path = (dir.path() / "RECETTE-RESULTAT.json").string();
  // Surrounding white space and the number 1.50 must survive, showing the text is written as given
  // and not re-serialised; each write replaces the last.
  for (std::string content : {"  {\"b\": 1, \"a\": [1.50, \"é\"]}\n\n", "null", "\"texte\"", "3.0", "[]", "\ttrue "}) {
    SCOPED_TRACE(content);
    auto r = write_windows_recipe_file(content, exe);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, path);
    EXPECT_EQ(read_all(path), content);
  }
  // Only the file itself is left in the folder.
  size_t n = 0;
  // Counting one entry shows no temporary file is left after the replacements.
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) ++n;
  EXPECT_EQ(n, 1u);
}

TEST(RecipeFile, ThroughTheCommandWritesBesideTheRunningExecutable) {
  FakeApp app;
  auto exe = fs::read_symlink("/proc/self/exe");
  auto target = exe.parent_path() / "RECETTE-RESULTAT.json";
  // Removed first, so a file left by an earlier run cannot pass as this one's.
  fs::remove(target);
  auto r = app.call("write_windows_recipe_file", Json{{"content", " {\"ok\":true} "}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(target.string()));
  EXPECT_EQ(read_all(target), " {\"ok\":true} ");
  fs::remove(target);

  auto blank = app.call("write_windows_recipe_file", Json{{"content", "   "}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Recette vide.");
  // The missing key is caught by the dispatcher's argument check, whose message names both the
  // command and the key.
  auto missing = app.call("write_windows_recipe_file", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `content` for command `write_windows_recipe_file`: command write_windows_recipe_file "
            "missing required key content");
}

TEST(RecipeFile, ExecutableWithoutParentOrUnwritableFolder) {
  // A bare file name has no parent folder, so there is nowhere to write beside it.
  auto r = write_windows_recipe_file("{}", fs::path("veltrano-local-torvane"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Dossier executable introuvable.");

  TempDir dir;
  auto gone = write_windows_recipe_file("{}", dir.path() / "absent" / "veltrano-local-torvane");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Impossible d'ecrire RECETTE-RESULTAT.json: " + os_error_text(ENOENT));
}

// A read-only installation folder. Root ignores permission bits, so as root
// the folder is made a read-only bind mount inside a private mount namespace.
bool can_make_read_only_mount() {
  pid_t pid = ::fork();
  // Run in a throw-away child, so the namespace change never touches the test process. Exit 0
  // means both the unshare and making the mounts private succeeded.
  if (pid == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RecipeFileDeathTest, ReadOnlyInstallFolderGivesTheWriteError) {
  const std::string prefix = "Impossible d'ecrire RECETTE-RESULTAT.json: ";
  // Without root, dropping the owner's write bit is enough to get EACCES.
  if (::geteuid() != 0) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto r = write_windows_recipe_file("{}", dir.path() / "veltrano-local-torvane");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + os_error_text(EACCES));
    return;
  }
  if (!can_make_read_only_mount())
    GTEST_SKIP() << "running as root without mount namespaces: no way to make a folder read-only for root";
  // With the threadsafe style the child re-runs the test binary, so the mount changes happen in a
  // separate fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string expected = prefix + os_error_text(EROFS);
  // Inside the child, the temporary folder gets a private namespace and is bind-mounted onto
  // itself, then remounted read-only, so even root gets EROFS. Exit 3 marks a failed setup and 0
  // the expected answer; the printed answer shows what differed.
  EXPECT_EXIT(
      {
        TempDir dir;
        const char* d = dir.path().c_str();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          std::fprintf(stderr, "mount setup failed: %s\n", std::strerror(errno));
          std::_Exit(3);
        }
        auto r = write_windows_recipe_file("{}", dir.path() / "veltrano-local-torvane");
        std::fprintf(stderr, "answer: %s\n", r.ok() ? r->c_str() : r.error().c_str());
        std::_Exit(!r.ok() && r.error() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "answer: ");
}

}  // namespace
}  // namespace torvane
