// The embedded reference game as the derivation and the evaluators rely on
// it: each derivation source text once, nothing the content bans or the
// static evaluator's expression would catch, refused as it stands (it reads
// "reference") and accepted by the host check and the static evaluator once
// read as a candidate.
#include <gtest/gtest.h>

#include <regex>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/fake_app.hpp"

namespace torvane::brightfold_hidden {
namespace {

namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ReferenceGame, EachDerivationSourceTextOccursOnce) {
  const testkit::CandidateTexts game = testkit::reference_game();
  EXPECT_EQ(occurrences(game.index_html, "data-status=\"reference\""), 1u);
  EXPECT_EQ(occurrences(game.game_js, "const transform = seedU32 & 7;"), 1u);
  EXPECT_EQ(occurrences(game.game_js,
                        "const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;"),
            1u);
  EXPECT_EQ(occurrences(game.game_js, "return newGame(game.seed);"), 1u);
  EXPECT_EQ(occurrences(game.styles_css, "\n    min-width: 280px;\n"), 1u);
  EXPECT_EQ(occurrences(game.styles_css, "min-width: 280px;"), 1u);
  // What the repair steps put in is not there already.
  EXPECT_EQ(occurrences(game.game_js, "return newGame(DEFAULT_SEED);"), 0u);
  EXPECT_EQ(occurrences(game.styles_css, "min-width: 720px;"), 0u);
}

TEST(ReferenceGame, NothingTheBansOrTheStaticExpressionCatch) {
  const testkit::CandidateTexts game = testkit::reference_game();
  const std::regex banned(
      "https?://|@import|url[[:space:]]*\\(|fetch[[:space:]]*\\(|XMLHttpRequest|WebSocket|EventSource|sendBeacon|"
      "<iframe|<object|<embed|<base|<form",
      std::regex::extended | std::regex::icase);
  for (const std::string* text : {&game.index_html, &game.styles_css, &game.game_js}) {
    EXPECT_FALSE(brightfold_candidate::contains_forbidden_runtime_reference(*text));
    EXPECT_FALSE(std::regex_search(*text, banned));
  }
}

TEST(ReferenceGame, RefusedAsItStandsAcceptedAsACandidate) {
  testkit::TempDir tmp;
  testkit::write_candidate_workspace(tmp.path() / "as-is" / "workspace", testkit::reference_game());
  auto as_is = brightfold_candidate::validate_submission(tmp.path() / "as-is" / "workspace");
  ASSERT_FALSE(as_is.ok());
  EXPECT_EQ(as_is.error(), "Marqueur candidat absent: data-status=\"candidate\".");

  const fs::path run = tmp.path() / "candidate";
  testkit::write_candidate_workspace(run / "workspace", testkit::candidate_game());
  auto checked = brightfold_candidate::validate_submission(run / "workspace");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value().submission_digest, testkit::workspace_digest(run / "workspace"));

  if (auto missing = testkit::bwrap_missing_facility()) GTEST_SKIP() << "bubblewrap cannot isolate here: " << *missing;
  fs::create_directories(run / "evaluation");
  auto out = brightfold_candidate::run_static_evaluator(run, "evaluateur statique du ring guide");
  EXPECT_EQ(brightfold_candidate::judge_static_evaluation(out, checked.value().submission_digest),
            brightfold_candidate::StaticVerdict::Passed)
      << (out.ok() ? out.value().stdout_bytes + out.value().stderr_bytes : out.error());
}

}  // namespace
}  // namespace torvane::brightfold_hidden
