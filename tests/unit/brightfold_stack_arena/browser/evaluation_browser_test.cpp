// The artifact evaluation end to end with Debian's bubblewrap and chromium
// for real, through the dispatcher with a scripted pick and confirmation: the
// reference-derived candidate passes 51/51, the repair starter as it is does
// not, and a suite cleared behind the open dialog stops at the holdout. The
// accepted run and the holdout's failure receipt are kept as goldens for the
// page's answer types, their times and durations pinned and their ids and
// digests pinned by testkit::HexPinner.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "brightfold_browser/brightfold_browser.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_stack_arena;
namespace fs = std::filesystem;

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

// The evaluation's own moment and durations pinned, then its ids and digests.
Json pinned_answer(Json answer) {
  // Times and durations vary between runs, so they are replaced before the HexPinner pass; the
  // static checks duration is set only when the answer has a quality section, so no such section
  // is added to an answer without one.
  answer["recorded_at_ms"] = kNow;
  answer["timing"]["evaluation_ms"] = 61'000;
  if (answer.contains("quality")) answer["quality"]["static_checks"]["duration_ms"] = 900;
  testkit::HexPinner pinner;
  return pinner.pin(answer);
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts as CI.
  return ci && std::string(ci) == "true";
}

bool browser_available(std::string* why) {
  // The static lambda runs the bubblewrap check and the browser preflight in a throwaway folder
  // once per process, and every later test reuses its verdict.
  static const std::optional<std::string> missing = []() -> std::optional<std::string> {
    if (auto facility = testkit::bwrap_missing_facility()) return "bubblewrap cannot isolate here: " + *facility;
    testkit::TempDir tmp;
    fs::create_directories(tmp.path() / "evaluation");
    auto r = brightfold_browser::preflight_visible_browser(tmp.path());
    if (r.ok()) return std::nullopt;
    return r.error();
  }();
  if (missing) *why = *missing;
  return !missing;
}

// In CI a missing browser fails the test, elsewhere it is skipped; FAIL and GTEST_SKIP return from
// the enclosing function, so the macro belongs in the test body, and do/while(0) makes it one
// statement.
#define REQUIRE_BROWSER()                                                     \
  do {                                                                        \
    std::string why;                                                          \
    if (!browser_available(&why)) {                                           \
      if (in_ci()) FAIL() << why;                                             \
      GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << why; \
    }                                                                         \
  } while (0)

// Writes only the three page files, each opened in binary mode and truncated, and returns the
// folder for the pick.
fs::path folder_with(const fs::path& parent, const std::string& index, const std::string& css, const std::string& js) {
  fs::create_directories(parent);
  std::ofstream(parent / "index.html", std::ios::binary) << index;
  std::ofstream(parent / "styles.css", std::ios::binary) << css;
  std::ofstream(parent / "game.js", std::ios::binary) << js;
  return parent;
}

struct Sealed {
  testkit::FakeApp app;
  Json plan;
  Sealed(std::optional<std::string> task = std::nullopt) {
    // The suite is sealed before the plan is compiled, and the task, when given, picks which task
    // the plan is compiled for.
    const Json receipt = stack_test::seal_suite(app);
    plan = stack_test::compiled_plan(stack_test::compile_request({}, std::move(task)), receipt);
  }
  Result<Json> evaluate(const fs::path& folder) {
    // The folder pick and a "yes" confirmation are queued before the call, for the command's
    // picker and dialog to consume.
    app.push_folder_pick(std::optional<fs::path>{folder});
    app.push_dialog_answer(true);
    return app.call("evaluate_brightfold_stack_artifact", {{"request", stack_test::run_request_json(plan)}});
  }
  bool run_root_empty() {
    const fs::path root = app.app_data_dir() / "brightfold-guided-stack-runs-v1";
    // True only when the run root exists and is empty, so a run root that was never created also
    // fails these checks.
    return fs::exists(root) && fs::is_empty(root);
  }
};

TEST(StackEvaluationBrowser, ReferenceCandidatePassesAndLeavesNothing) {
  REQUIRE_BROWSER();
  Sealed world;
  const auto game = testkit::candidate_game();
  const fs::path folder = folder_with(world.app.root() / "final", game.index_html, game.styles_css, game.game_js);
  const auto start = std::chrono::steady_clock::now();
  auto answer = world.evaluate(folder);
  // The wall time is only printed, never asserted, since it depends on the machine.
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& r = answer.value();
  ASSERT_EQ(r["schema"], kRunResultSchema) << r.dump();
  EXPECT_TRUE(validate_stack_run_result(r).ok());
  EXPECT_EQ(r["quality"]["objective_checks_passed"], 51u);
  EXPECT_EQ(r["quality"]["objective_percent"], 100u);
  EXPECT_EQ(r["artifact"]["digest"].get<std::string>().size(), 64u);
  // The answer must not carry the picked folder's path anywhere in its serialised form.
  EXPECT_EQ(r.dump().find(folder.string()), std::string::npos);
  EXPECT_TRUE(world.run_root_empty());
  std::cout << "one successful evaluation: " << wall.count() << " ms\n";
  testkit::expect_native_answer_golden("evaluate_brightfold_stack_artifact", pinned_answer(r));
}

TEST(StackEvaluationBrowser, RepairStarterAsItIsAndSuiteClearedBehindTheDialog) {
  REQUIRE_BROWSER();
  {
    Sealed world{std::string(kRepairTaskId)};
    auto profile = task_profile(std::string(kRepairTaskId));
    ASSERT_TRUE(profile.ok());
    std::map<std::string, std::string> files;
    // The starter files are keyed by path so each can be written under its expected name.
    for (const auto& f : profile->starter_files) files[f.path] = f.content;
    const fs::path folder =
        folder_with(world.app.root() / "starter", files["index.html"], files["styles.css"], files["game.js"]);
    auto answer = world.evaluate(folder);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["schema"], kFailureReceiptSchema);
    EXPECT_EQ(answer.value()["outcome"]["status"], "inconclusive_evaluation_failure") << answer.value()["outcome"];
    EXPECT_TRUE(world.run_root_empty());
  }
  {
    Sealed world;
    const auto game = testkit::candidate_game();
    const fs::path folder = folder_with(world.app.root() / "final", game.index_html, game.styles_css, game.game_js);
    // The hook runs while the confirmation dialog is open and clears the hidden suite; the
    // evaluation then stops at the holdout stage, still carrying the artifact's digest, and the
    // clear's own result is ignored.
    world.app.while_next_dialog_open([&world](const MessageDialog&) {
      (void)brightfold_vault::clear_brightfold_hidden_suite(world.app);
    });
    auto answer = world.evaluate(folder);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["outcome"]["stage"], "hidden_holdout");
    EXPECT_EQ(answer.value()["outcome"]["status"], "inconclusive_evaluation_failure");
    EXPECT_TRUE(answer.value()["artifact"]["digest"].is_string());
    EXPECT_TRUE(world.run_root_empty());
    // The evaluation's second outcome, kept beside the answers folder; the
    // literal writer's table of goldens maps it to its command.
    testkit::expect_native_answer_golden_at("/tests/vectors/brightfold-stack-failure-receipt-answer.json",
                                            pinned_answer(answer.value()));
  }
}

}  // namespace
}  // namespace torvane
