// The launch through the headless command runner on this machine: its fresh
// scan is a Linux one, which the hand-off never sends to the Windows
// installer, so the launch refuses before any dialog and opens nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kit/fake_app.hpp"
#include "kit/fake_path.hpp"

namespace torvane {
namespace {

TEST(HeadlessInvoke, LaunchOnThisMachineRefusesAndOpensNothing) {
  if (!std::filesystem::exists(TORVANE_BINARY_DIR "/torvane-invoke"))
    GTEST_SKIP() << "torvane-invoke is not built in " TORVANE_BINARY_DIR " (ninja torvane-invoke)";
  testkit::FakePath path;
  std::filesystem::create_directories(path.scratch());
  const auto log = path.scratch() / "xdg-open.log";
  path.add("xdg-open", "echo \"$@\" >> '" + log.string() + "'\n");
  testkit::TempDir data;
  const std::string line = "'" TORVANE_BINARY_DIR "/torvane-invoke' launch_official_comfyui_handoff '{}' "
                           "--confirm yes --data-dir '" + data.path().string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(line.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  // No dialog line on standard error either: the refusal comes first.
  EXPECT_EQ(out, "REJECT: Le préflight IA Image n'autorise pas le téléchargement officiel.\n");
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace torvane
