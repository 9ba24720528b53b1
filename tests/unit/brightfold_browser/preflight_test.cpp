// The visible-browser preflight: the marker reader, the failure sentence, and
// the preflight itself with Debian's bubblewrap and chromium for real, then
// with bubblewrap hidden through a test HOME whose .profile sets PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "brightfold_browser/brightfold_browser.hpp"
#include "kit/fake_app.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_browser {
namespace {

namespace fs = std::filesystem;

// Checks the preflight's helpers and the preflight itself. marker_values splits key=value lines,
// and run_failure picks the sentence for a failed run from its stderr markers, a time-out flag and
// a word count. preflight_page must be a fixed page. The live tests run preflight_visible_browser
// on a real run folder, skipping without bubblewrap and Chromium unless CI is set. One of them
// points HOME at a profile whose PATH holds only an empty folder, which must produce the
// bubblewrap sentence.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TEST(MarkerValues, KeysKeepTheirBlanksBeforeTheEqualsSign) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  };
  // Each line is trimmed and split at its first '='. The key keeps blanks before '=', the value is
  // trimmed, lines without '=' are skipped, and a later key overwrites an earlier one.
  const std::vector<Case> cases = {
      {"plain", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"blank before =", "  browser_marker =ok\n", {{"browser_marker ", "ok"}}},
      {"value trimmed, line trimmed", "\tk= v w \r\n", {{"k", "v w"}}},
      {"later duplicate wins", "browser_origin=system\nbrowser_origin=playwright_cache\n",
       {{"browser_origin", "playwright_cache"}}},
      {"no = skipped", "noise\n\nk=v\n", {{"k", "v"}}},
      {"first = splits", "k==v\n", {{"k", "=v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marker_values(c.text), c.want);
  }
}

TEST(RunFailure, SentenceOrder) {
  const std::string chromium =
      "Chromium headless manque dans Linux/WSL. Installe Chromium dans ce runtime avant d'executer le code Brightfold.";
  const std::string bwrap =
      "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee.";
  std::string many;
  // Builds thirty words w1 to w30 with a newline after every fifth one, for example "w4 w5\nw6".
  for (int i = 1; i <= 30; ++i) many += "w" + std::to_string(i) + (i % 5 ? " " : "\n");
  std::string first24;
  // The expected sentence keeps only w1 to w24, joined by single spaces, so line breaks are
  // collapsed.
  for (int i = 1; i <= 24; ++i) first24 += (i > 1 ? " " : "") + ("w" + std::to_string(i));
  struct Case {
    const char* name;
    std::string prefix, err;
    bool timed_out;
    std::string want;
  };
  // The chromium sentence wins when both markers appear, even when the bubblewrap marker comes
  // first. A marker still counts after other text on its line, and a time-out overrides any
  // marker. Blank or empty stderr gives the prefix with a closing period.
  const std::vector<Case> cases = {
      {"both markers", kPreflightPrefix, "browser_error=bubblewrap_missing\nbrowser_error=chromium_runtime_missing\n",
       false, chromium},
      {"bubblewrap marker", kPreflightPrefix, "x browser_error=bubblewrap_missing", false, bwrap},
      {"time-out with markers", kEvaluationPrefix, "browser_error=chromium_runtime_missing", true,
       "L'evaluateur navigateur Brightfold interrompu par le timeout."},
      {"more than 24 words with line breaks", kPreflightPrefix, many, false,
       "Le preflight Brightfold a refuse le navigateur isole: " + first24},
      {"blank stderr", kEvaluationPrefix, " \n\t ", false, "L'evaluateur navigateur Brightfold a refuse le navigateur isole."},
      {"empty stderr", kPreflightPrefix, "", false, "Le preflight Brightfold a refuse le navigateur isole."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_failure(c.prefix, c.err, c.timed_out), c.want);
  }
}

TEST(Preflight, ThePageIsTheFixedOne) {
  // The page is fixed at 189 bytes and carries the ready attribute that the DOM dump is later
  // searched for.
  EXPECT_EQ(preflight_page().size(), 189u);
  EXPECT_NE(preflight_page().find("data-brightfold-browser-preflight=\"ready\""), std::string_view::npos);
}

TEST(Preflight, MissingEvaluationFolderIsAWriteError) {
  testkit::TempDir tmp;
  // Without run/evaluation, the preflight cannot write its evidence and reports a write error.
  auto r = preflight_visible_browser(tmp.path() / "run");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ecriture de la preuve navigateur impossible: ", 0), 0u) << r.error();
}

TEST(Preflight, SystemChromiumRendersInsideBubblewrap) {
  testkit::TempDir tmp;
  // The folder name holds a blank and both quote characters, so the quoting of the run path is
  // exercised.
  const fs::path run = tmp.path() / "run 'q\" x";
  fs::create_directories(run / "evaluation");
  auto r = preflight_visible_browser(run);
  if (!r.ok()) {
    if (in_ci()) FAIL() << r.error();
    GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << r.error();
  }
  EXPECT_EQ(r.value()["browser_family"], "chromium");
  EXPECT_EQ(r.value()["browser_origin"], "system");
  EXPECT_EQ(r.value()["network_namespace_enforced"], true);
  EXPECT_TRUE(r.value()["duration_ms"].is_number_unsigned());
  // The page handed to the browser is written out exactly as preflight_page returns it.
  EXPECT_EQ(testkit::read_text(run / "evaluation" / "browser-preflight.html"), preflight_page());
  EXPECT_NE(testkit::read_text(run / "evaluation" / "browser-preflight.dom").find("data-brightfold-browser-preflight=\"ready\""),
            std::string::npos);
  // The evidence must have exactly these four members, listed in the Json's own iteration order.
  std::vector<std::string> keys;
  for (auto it = r.value().begin(); it != r.value().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"browser_family", "browser_origin", "duration_ms", "network_namespace_enforced"}));
}

TEST(Preflight, HiddenBubblewrapGivesItsSentence) {
  testkit::TempDir tmp;
  fs::create_directories(tmp.path() / "home");
  fs::create_directories(tmp.path() / "empty");
  {
    // The profile sets PATH to an empty folder. The test expects the preflight to pick this up
    // from HOME and so find no bubblewrap.
    std::ofstream profile(tmp.path() / "home" / ".profile");
    profile << "PATH='" << (tmp.path() / "empty").string() << "'\nexport PATH\n";
  }
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
  fs::create_directories(tmp.path() / "run" / "evaluation");
  auto r = preflight_visible_browser(tmp.path() / "run");
  // HOME is restored before any assertion, because a failing ASSERT returns early and would
  // otherwise leave HOME changed for later tests.
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee.");
}

}  // namespace
}  // namespace torvane::brightfold_browser
