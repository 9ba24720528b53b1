// The holdout with Debian's bubblewrap and chromium for real. The embedded
// reference game, read as a candidate, passes with a digest-only record;
// variants derived from it by exact replacements are refused on the viewport
// and for the reason their change should cause, read from the DOM dumps of a
// run folder prepared by hand and played by the script itself.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_hidden/brightfold_hidden.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/fake_app.hpp"
#include "lib/process.hpp"

namespace torvane::brightfold_hidden {
namespace {

namespace fs = std::filesystem;

// Default hidden seeds for hand-built material. The variant table reuses them, and mentions_a_seed
// searches error texts for their decimal forms.
const std::vector<uint64_t> kSeeds = {123457, 4000000000, 98765, 2147483648};

// Builds suite material by hand for tests that do not go through the vault. The digests are 64
// repeated characters, and private_checks_total is left at whatever the type's default is.
brightfold_vault::HiddenSuiteMaterial material(std::vector<uint64_t> seeds = kSeeds) {
  brightfold_vault::HiddenSuiteMaterial m;
  m.suite_id = "hs-5f0c1a9e3b7d2c4e6a8f0b1d";
  m.suite_digest = std::string(64, 'd');
  m.receipt_digest = std::string(64, 'e');
  m.hidden_seeds = std::move(seeds);
  return m;
}

// Reads a whole file as raw bytes. verdict calls it only after checking that the dump exists.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Only the exact value "true" counts. Under CI, REQUIRE_BROWSER turns a missing browser into a
// failure instead of a skip.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Asked once per binary: a preflight starts Chromium too.
bool browser_available(std::string* why) {
  // The function-local static runs this lambda at most once per process, and later calls reuse the
  // cached error or nullopt. The preflight is given an "evaluation" folder under a TempDir that is
  // removed when the lambda returns.
  static const std::optional<std::string> missing = []() -> std::optional<std::string> {
    testkit::TempDir tmp;
    fs::create_directories(tmp.path() / "evaluation");
    auto r = brightfold_browser::preflight_visible_browser(tmp.path());
    if (r.ok()) return std::nullopt;
    return r.error();
  }();
  // why is written only when the browser is missing, so callers read it only after a false return.
  if (missing) *why = *missing;
  return !missing;
}

// This is a macro rather than a function so that FAIL and GTEST_SKIP return from the calling test
// body. The do/while(0) makes it a single statement.
#define REQUIRE_BROWSER()                                                       \
  do {                                                                          \
    std::string why;                                                            \
    if (!browser_available(&why)) {                                             \
      if (in_ci()) FAIL() << why;                                               \
      GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << why;   \
    }                                                                           \
  } while (0)

// Writes the game into run/workspace and returns the run root, the folder the evaluators are
// given. The workspace sits one level below it.
fs::path make_run(const fs::path& root, const testkit::CandidateTexts& game) {
  testkit::write_candidate_workspace(root / "workspace", game);
  return root;
}

// A plain substring search over each seed's decimal text. A short seed can also match inside an
// unrelated number, so this errs toward reporting a mention.
bool mentions_a_seed(const std::string& text, const std::vector<uint64_t>& seeds) {
  for (uint64_t s : seeds)
    if (text.find(std::to_string(s)) != std::string::npos) return true;
  return false;
}

// The material of a suite really sealed in the vault.
TEST(Holdout, ReferenceCandidatePassesWithADigestOnlyRecord) {
  REQUIRE_BROWSER();
  testkit::BrightfoldWorld world;
  // Puts a hidden suite in the world's vault so that the material read back comes from there
  // rather than from material().
  world.hidden_suite();
  auto sealed = brightfold_vault::hidden_suite_material(world);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  // An ok Result is not enough: the optional inside it must also hold material.
  ASSERT_TRUE(sealed.value().has_value());
  const brightfold_vault::HiddenSuiteMaterial& m = *sealed.value();
  const fs::path run = make_run(world.root() / "run", testkit::candidate_game());
  // The caller's own host check gives the digest.
  auto checked = brightfold_candidate::validate_submission(run / "workspace");
  ASSERT_TRUE(checked.ok()) << checked.error();
  const std::string digest = checked.value().submission_digest;
  auto r = evaluate_hidden_browser(run, digest, m);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& e = r.value();
  // 31 keys, the same set as the hand-written record that the claim tests start from.
  EXPECT_EQ(e.size(), 31u);
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(e["private_checks_passed"], 5);
  EXPECT_EQ(e["hidden_seeds_total"], m.hidden_seeds.size());
  EXPECT_EQ(e["suite_id"], m.suite_id);
  EXPECT_EQ(e["suite_digest"], m.suite_digest);
  EXPECT_EQ(e["submission_digest"], digest);
  EXPECT_EQ(e["browser_origin"], "system");
  // Only a lower-case 64-hex form is accepted for the attestation here.
  EXPECT_TRUE(std::regex_match(e["attestation_digest"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(validate_hidden_browser_evidence_claim(e, digest).ok());
  EXPECT_TRUE(validate_hidden_browser_evidence(e, digest, m).ok());
  // The whole dump is searched as text: no hidden seed's decimal form and no part of the world's
  // root path may appear anywhere in the record.
  const std::string text = e.dump();
  EXPECT_FALSE(mentions_a_seed(text, m.hidden_seeds)) << text;
  EXPECT_EQ(text.find(world.root().string()), std::string::npos);
  // A passing run leaves behind neither the hidden folder nor the write probe in the workspace.
  EXPECT_FALSE(fs::exists(run / kHiddenFolder));
  EXPECT_FALSE(fs::exists(run / "workspace" / kWriteProbe));
}

// The script prints the digest in lower case; an upper-case one passes the
// input check (the run happens) and fails the comparison.
TEST(Holdout, AnUpperCaseDigestRunsAndFailsTheMarkerComparison) {
  REQUIRE_BROWSER();
  testkit::TempDir tmp;
  const fs::path run = make_run(tmp.path() / "run", testkit::candidate_game());
  std::string digest = testkit::workspace_digest(run / "workspace");
  // Each character is upper-cased, going through unsigned char so that toupper never sees a
  // negative value. For example, "ab12…" becomes "AB12…", still 64 hex characters.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = evaluate_hidden_browser(run, digest, material());
  ASSERT_FALSE(r.ok());
  // rfind(prefix, 0) == 0 is a starts-with test, because a reason may follow the sentence.
  EXPECT_EQ(r.error().rfind("L'evaluateur holdout Brightfold a refuse la soumission", 0), 0u) << r.error();
  EXPECT_FALSE(mentions_a_seed(r.error(), kSeeds));
  // The hidden folder is removed after a failed run too.
  EXPECT_FALSE(fs::exists(run / kHiddenFolder));
}

// A run folder prepared as the evaluation does, kept after the run so that
// its DOM dumps can be read.
struct PreparedRun {
  // Random values written into the folder and built into the controller. A passing viewport's
  // result embeds both, as nonce:ok:N:token.
  std::string nonce;
  std::string token;
};

// Lays out by hand the private files the evaluation writes: nonce, token, seed count, prelude and
// controller. create_directory does not make parents, so run must already exist. EXPECT is used
// because ASSERT cannot appear in a function that returns a value.
PreparedRun prepare(const fs::path& run, const std::vector<uint64_t>& seeds) {
  const fs::path folder = run / kHiddenFolder;
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  PreparedRun p;
  p.nonce = random_hex("du controleur holdout").value();
  p.token = random_hex("de l'attestation holdout").value();
  EXPECT_TRUE(write_private_file(folder / "controller-nonce", p.nonce).ok());
  EXPECT_TRUE(write_private_file(folder / "attestation-token", p.token).ok());
  EXPECT_TRUE(write_private_file(folder / "hidden-seeds-total", std::to_string(seeds.size())).ok());
  EXPECT_TRUE(write_private_file(folder / "brightfold-hidden-prelude.js", prelude_text()).ok());
  EXPECT_TRUE(
      write_private_file(folder / "brightfold-hidden-controller.js", build_controller(p.nonce, p.token, seeds)).ok());
  return p;
}

// The result and error attributes of one DOM dump ("" when the dump is
// missing).
std::pair<std::string, std::string> verdict(const fs::path& dom) {
  // A missing dump gives two empty strings. The caller tells this apart from a dump without
  // attributes through its own exists check.
  if (!fs::exists(dom)) return {"", ""};
  const std::string text = read_bytes(dom);
  std::smatch m;
  std::string result, error;
  // Each regex takes the first occurrence of its attribute, with the value running up to the next
  // quote. An absent attribute leaves its string empty.
  if (std::regex_search(text, m, std::regex("data-brightfold-hidden-result=\"([^\"]*)\""))) result = m[1];
  if (std::regex_search(text, m, std::regex("data-brightfold-hidden-error=\"([^\"]*)\""))) error = m[1];
  return {result, error};
}

TEST(Holdout, VariantsFailOnTheirViewportForTheirReason) {
  REQUIRE_BROWSER();
  using testkit::GameEdit;
  // Shaped like a passing desktop result, but with zeros in place of this run's nonce and token. A
  // page that writes this itself must still be refused.
  const std::string guessed = std::string(32, '0') + ":ok:4:" + std::string(32, '0');
  const struct Case {
    const char* name;
    // Each edit replaces an exact text in one game file, and the reference-game tests check that
    // each such text occurs once.
    std::vector<GameEdit> edits;
    // Only the last case departs from kSeeds: putting 0 among the seeds must give
    // hidden_seed_collision with no edit to the game.
    std::vector<uint64_t> seeds;
    // Per viewport (desktop, portrait, landscape): "ok", an error code, or
    // "" when the viewport must not have been played.
    std::array<const char*, 3> expected;
  } cases[] = {
      {"seed transforms dropped",
       {{"game.js", "const transform = seedU32 & 7;", "const transform = 0;"}},
       kSeeds,
       {"seed_boundary_signature", "", ""}},
      {"board wider than a portrait phone",
       {{"styles.css", "    min-width: 280px;", "    min-width: 720px;"}},
       kSeeds,
       {"ok", "mobile_horizontal_overflow", ""}},
      {"a fractional seed accepted",
       {{"game.js", "if (!Number.isInteger(seed) || seed < 0",
         "if (!(Number.isInteger(seed) || seed === 1.5) || seed < 0"}},
       kSeeds,
       {"invalid_seed_accepted", "", ""}},
      {"an uncaught error after load",
       {{"game.js", "  newGame(DEFAULT_SEED);\n})();",
         "  newGame(DEFAULT_SEED);\n  globalThis.addEventListener(\"load\", () => {\n"
         "    throw new Error(\"late failure\");\n  });\n})();"}},
       kSeeds,
       {"page_error", "", ""}},
      {"its own verdict instead of the interface",
       {{"game.js", "globalThis.__VORURE_DIZO_VISIBLE_API__ = Object.freeze({ newGame, snapshot, applyPath, reset });",
         "document.documentElement.setAttribute(\"data-brightfold-hidden-result\", \"" + guessed + "\");"}},
       kSeeds,
       {"api_contract", "", ""}},
      {"a hidden seed equal to seed 0", {}, {0, 123457, 98765}, {"hidden_seed_collision", "", ""}},
  };
  // The order matches expected[] and names the .dom dumps. In the overflow case, desktop passes,
  // portrait fails, and landscape leaves no dump.
  const char* labels[3] = {"desktop", "android-portrait", "android-landscape"};
  testkit::TempDir tmp;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path run = make_run(tmp.path() / ("run" + std::to_string(i)), testkit::candidate_game(c.edits));
    // The folder is prepared and the script run directly, not through evaluate_hidden_browser,
    // which removes the folder and would leave no DOM dumps to read.
    const PreparedRun p = prepare(run, c.seeds);
    auto out = command_output_with_timeout(brightfold_runner::isolated_command(run, hidden_script()),
                                           std::chrono::seconds(55), kHiddenLabel);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out.value().timed_out);
    // Every variant must make the script exit with status 1 and print no hidden_marker.
    EXPECT_EQ(out.value().status.code, 1);
    EXPECT_EQ(marker_values(out.value().stdout_bytes).count("hidden_marker"), 0u);
    for (size_t v = 0; v < 3; ++v) {
      const auto [result, error] = verdict(run / kHiddenFolder / (std::string(labels[v]) + ".dom"));
      const std::string want = c.expected[v];
      if (want.empty()) {
        EXPECT_FALSE(fs::exists(run / kHiddenFolder / (std::string(labels[v]) + ".dom"))) << labels[v];
      } else if (want == "ok") {
        // The count is 4 on desktop and 1 on both phone viewports. With nonce N and token T,
        // desktop expects "N:ok:4:T".
        EXPECT_EQ(result, p.nonce + ":ok:" + (v == 0 ? "4" : "1") + ":" + p.token) << labels[v];
      } else {
        // A failing viewport writes only nonce:fail, and its reason goes in the separate error
        // attribute.
        EXPECT_EQ(result, p.nonce + ":fail") << labels[v];
        EXPECT_EQ(error, want) << labels[v];
      }
    }
  }
}

// Through the evaluation, a refused page leaves the no-word sentence (the
// failing grep prints nothing) and no folder.
TEST(Holdout, ARefusedGameGivesTheBareSentenceAndLeavesNothing) {
  REQUIRE_BROWSER();
  testkit::TempDir tmp;
  const fs::path run = make_run(
      tmp.path() / "run",
      testkit::candidate_game({{"game.js", "if (!Number.isInteger(seed) || seed < 0",
                                "if (!(Number.isInteger(seed) || seed === 1.5) || seed < 0"}}));
  // This is the same fractional-seed variant, run through the whole evaluation, so the exact
  // sentence is checked without any detail after it.
  auto r = evaluate_hidden_browser(run, testkit::workspace_digest(run / "workspace"), material());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "L'evaluateur holdout Brightfold a refuse la soumission.");
  // The hidden folder is gone after the refusal as well.
  EXPECT_FALSE(fs::exists(run / kHiddenFolder));
}

}  // namespace
}  // namespace torvane::brightfold_hidden
