// The shell commands' answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the build
// identity, whose version, build id and commit are pinned (they change from
// build to build).
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"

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

}  // namespace
}  // namespace torvane
