// The page bundled for a website origin other than this build's (the bundler
// step alone, with the build's own bundler options): the page's address
// rules and the native allow-list, given that same origin, accept exactly the
// same website links.
#include <gtest/gtest.h>

#include <sstream>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "build_config.hpp"
#include "lib/json.hpp"
#include "lib/process.hpp"
#include "app_shell/app_shell.hpp"

namespace torvane {
namespace {

using testkit::TempDir;

const std::string kOtherOrigin = "https://atelier.torvane.test";

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TimedCommandOutput run_ok(const std::string& program, std::vector<std::string> args, const std::string& label) {
  Command command;
  command.program = program;
  command.args = std::move(args);
  command.stdin_mode = Command::Stdin::Null;
  auto out = command_output_with_timeout(std::move(command), std::chrono::seconds(60), label);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  if (!out.ok()) return {};
  EXPECT_TRUE(out.value().status.success()) << label << ": " << out.value().stderr_bytes;
  return out.value();
}

// esbuild with the build's options and the origin defined as the build does.
void bundle(const std::string& entry, const std::filesystem::path& out) {
  std::vector<std::string> args = {entry};
  for (const auto& option : split_words(TORVANE_ESBUILD_OPTIONS)) args.push_back(option);
  args.push_back("--define:__TORVANE_WEBSITE_ORIGIN__=\"" + kOtherOrigin + "\"");
  args.push_back("--outfile=" + out.string());
  run_ok(TORVANE_ESBUILD_EXECUTABLE, std::move(args), "esbuild");
}

// The build bundles the page with its own website origin: nothing of the
// page's scripts is left to fall back on a default.
TEST(WebsiteOriginBundle, TheBuildsPageCarriesTheBuildsOrigin) {
  const std::string app = testkit::read_text(std::filesystem::path(TORVANE_BINARY_DIR) / "ui-dist" / "app.js");
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.find("__TORVANE_WEBSITE_ORIGIN__"), std::string::npos);
  EXPECT_NE(app.find("\"" + std::string(build::kWebsiteOrigin) + "\""), std::string::npos);
}

TEST(WebsiteOriginBundle, PageRulesAndNativeAllowListAgreeForAnotherOrigin) {
  if (std::string(TORVANE_NODE_EXECUTABLE).empty()) GTEST_SKIP() << "node is not installed: the bundled page rules cannot run";
  TempDir dir;
  const std::string source = TORVANE_SOURCE_DIR;

  // The page's main script takes the origin given to the bundler.
  bundle(source + "/ui/src/entries/app.js", dir.path() / "app.js");
  const std::string app = testkit::read_text(dir.path() / "app.js");
  EXPECT_EQ(app.find("__TORVANE_WEBSITE_ORIGIN__"), std::string::npos);
  EXPECT_NE(app.find("\"" + kOtherOrigin + "\""), std::string::npos);

  bundle(source + "/tests/unit/app_shell/website_links_probe.js", dir.path() / "probe.js");
  const std::string maker_default = "https://veltrano.example";
  const std::vector<std::string> candidates = {
      kOtherOrigin, kOtherOrigin + "/compte", "/compte", "/telecharger-scanner-ia-local?source=app", "//compte",
      maker_default, maker_default + "/compte", kOtherOrigin + ".evil.example/x", kOtherOrigin + ":8443/compte",
      "https://evil.example/" + kOtherOrigin, "http://atelier.torvane.test/compte",
  };
  Json list = Json::array();
  for (const auto& c : candidates) list.push_back(c);
  const auto out = run_ok(TORVANE_NODE_EXECUTABLE, {(dir.path() / "probe.js").string(), list.dump()}, "node");
  const auto parsed = parse_json(out.stdout_bytes);
  ASSERT_TRUE(parsed.ok()) << out.stdout_bytes;
  const Json& probe = parsed.value();

  EXPECT_EQ(probe.at("origin"), kOtherOrigin);
  // Every website link the page builds is one the native side opens.
  ASSERT_EQ(probe.at("built").size(), 3u);
  for (const auto& built : probe.at("built")) {
    const std::string url = built.get<std::string>();
    EXPECT_EQ(url.rfind(kOtherOrigin + "/", 0), 0u) << url;
    EXPECT_TRUE(external_url_allowed(url, kOtherOrigin)) << url;
  }
  // A link the page treats as a website page is opened by its absolute
  // address, which the allow-list takes; one it does not is refused natively.
  size_t accepted = 0;
  ASSERT_EQ(probe.at("links").size(), candidates.size());
  for (const auto& entry : probe.at("links")) {
    const std::string link = entry.at("link").get<std::string>();
    const bool page = entry.at("website").get<bool>();
    const std::string absolute = entry.at("absolute").get<std::string>();
    EXPECT_EQ(external_url_allowed(page ? absolute : link, kOtherOrigin), page) << link << " -> " << absolute;
    accepted += page ? 1 : 0;
  }
  EXPECT_EQ(accepted, 5u);
}

}  // namespace
}  // namespace torvane
