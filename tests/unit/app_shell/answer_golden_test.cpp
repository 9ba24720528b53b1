// The shell commands' answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the build
// identity, whose version, build id and commit are pinned (they change from
// build to build), the path of the recipe result file, written beside the
// running executable (this test's), whose folder is pinned, and the answer of
// an allowed outside page (through a fake `xdg-open` that records it).
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/native_answer_golden.hpp"
#include "app_shell/app_shell.hpp"

#include <filesystem>

namespace torvane {
namespace {

TEST(AppShellAnswerGolden, BuildIdentity) {
  testkit::FakeApp app;
  auto info = app.call("get_app_build_info", Json::object());
  ASSERT_TRUE(info.ok()) << info.error();
  Json pinned = *info;
  for (const char* key : {"app_version", "build_id", "source_commit"}) {
    ASSERT_TRUE(pinned[key].is_string()) << pinned.dump();
    pinned[key] = std::string("pinned-") + key;
  }
  testkit::expect_native_answer_golden("get_app_build_info", pinned);
}

TEST(AppShellAnswerGolden, RecipeFilePath) {
  namespace fs = std::filesystem;
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / kRecipeFileName;
  testkit::FakeApp app;
  auto written = app.call("write_windows_recipe_file", {{"content", R"({"ok":true})"}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, Json(beside.string()));
  EXPECT_TRUE(fs::is_regular_file(beside));
  fs::remove(beside);
  const fs::path answered = written->get<std::string>();
  testkit::expect_native_answer_golden("write_windows_recipe_file",
                                       Json(("/opt/veltrano-local-torvane" / answered.filename()).string()));
}

TEST(AppShellAnswerGolden, AnAllowedOutsidePage) {
  testkit::RecordingOpener opener;
  testkit::FakeApp app;
  auto opened = app.call("open_external_url", {{"url", "https://ollama.com/download"}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  testkit::expect_native_answer_golden("open_external_url", *opened);
  ASSERT_TRUE(testkit::eventually([&] { return opener.runs().size() == 1; }));
  EXPECT_EQ(opener.runs()[0], "1\nhttps://ollama.com/download");
}

}  // namespace
}  // namespace torvane
