// The visible-browser gate with Debian's bubblewrap and chromium for real: the
// embedded reference game, read as a candidate, gives 39 of 39 and three
// screenshots of the viewports' sizes; hostile or broken variants derived
// from it are refused with the gate's sentence.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "brightfold_browser/brightfold_browser.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/fake_app.hpp"
#include "lib/util.hpp"

namespace torvane::brightfold_browser {
namespace {

namespace fs = std::filesystem;

// Runs the real gate end to end on temporary run folders, each holding an evaluation folder and a
// workspace written from the reference game. REQUIRE_GATE first runs a preflight, and it skips the
// test, or fails it in CI, when no Chromium starts inside bubblewrap. The reference game must pass
// every check on three viewports and carry this run's nonce. Each changed workspace must be
// refused with an error that starts with kRefused and, where a DOM dump is named, with one of the
// expected data-brightfold-error codes. A command-line tool is driven through popen for the
// printed refusal and for a preflight inside a private mount namespace.
const std::string kRefused = "L'evaluateur navigateur Brightfold a refuse le navigateur isole";

// True only when CI is exactly "true". Any other value, or an unset variable, counts as a local
// run, where a missing browser leads to a skip instead of a failure.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Reads the whole file as raw bytes with no newline translation, so DOM dumps and nonces compare
// byte for byte.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary ofstream truncates an existing file, so a variant replaces a workspace file
// instead of appending to it.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string submission_digest(const fs::path& workspace) { return testkit::workspace_digest(workspace); }

// Builds the layout the gate reads: an evaluation folder beside a workspace that holds the
// candidate game. It returns the same root so callers can chain on it.
fs::path make_run(const fs::path& root) {
  fs::create_directories(root / "evaluation");
  testkit::write_workspace(root / "workspace", testkit::candidate_game());
  return root;
}

// The gate needs bubblewrap and a Chromium that starts inside it.
bool gate_available(std::string* why) {
  // Preflight writes into the evaluation folder, so a throwaway run folder is made just for the
  // probe. The error text it returns explains the skip or the CI failure.
  testkit::TempDir tmp;
  fs::create_directories(tmp.path() / "evaluation");
  auto r = preflight_visible_browser(tmp.path());
  if (!r.ok()) *why = r.error();
  return r.ok();
}

// Fails in CI, where the gate must exist, and skips elsewhere. The do/while(0) lets the macro
// stand as a single statement, for example after an if.
#define REQUIRE_GATE()                                                              \
  do {                                                                              \
    std::string why;                                                                \
    if (!gate_available(&why)) {                                                    \
      if (in_ci()) FAIL() << why;                                                   \
      GTEST_SKIP() << "no headless Chromium inside bubblewrap here: " << why;       \
    }                                                                               \
  } while (0)

TEST(VisibleGate, ReferenceGamePassesOnThreeViewports) {
  REQUIRE_GATE();
  testkit::TempDir tmp;
  const fs::path run = make_run(tmp.path() / "run");
  // The digest is taken before the run, so the evidence's submission_digest is compared with the
  // workspace as written.
  const std::string digest = submission_digest(run / "workspace");
  auto r = evaluate_visible_browser(run, digest);
  // On failure, the first 400 bytes of the desktop DOM dump are printed next to the error to help
  // locate the controller's failure.
  ASSERT_TRUE(r.ok()) << r.error() << "\n"
                      << read_bytes(run / "evaluation" / "desktop.dom").substr(0, 400);
  const Json& e = r.value();
  EXPECT_EQ(e["checks_passed"], 39);
  EXPECT_EQ(e["submission_digest"], digest);
  EXPECT_EQ(e["browser_origin"], "system");
  ASSERT_EQ(e["screenshots"].size(), 3u);
  // Screenshots must come back in kViewports order, each with that viewport's label, width and
  // height.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(e["screenshots"][i]["label"], kViewports[i].label);
    EXPECT_EQ(e["screenshots"][i]["width"], kViewports[i].width);
    EXPECT_EQ(e["screenshots"][i]["height"], kViewports[i].height);
  }
  // The evidence produced by the run must also pass the standalone validator for the same digest.
  EXPECT_TRUE(validate_visible_browser_evidence(e, digest).ok());
  // The nonce is fresh and is the one the verdict carries.
  const std::string nonce = read_bytes(run / "evaluation" / "controller-nonce");
  // The nonce file holds 32 bytes. The landscape dump must contain it followed by ":ok:13", which
  // ties the verdict to this run and not to a fixed string.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_NE(read_bytes(run / "evaluation" / "android-landscape.dom").find(nonce + ":ok:13"), std::string::npos);
  // The gate must leave no write-probe file behind in the workspace.
  EXPECT_FALSE(fs::exists(run / "workspace" / ".veltrano-browser-write-test"));
}

// The reference game's public interface object, replaced by the variants.
const std::string kApiObject = "Object.freeze({ newGame, snapshot, applyPath, reset })";

// Each case builds a fresh run, applies its change to the workspace and expects a refusal that
// begins with kRefused.
TEST(VisibleGate, HostileAndBrokenVariantsAreRefused) {
  REQUIRE_GATE();
  struct Case {
    const char* name;
    std::function<void(const fs::path& workspace)> change;
    const char* failing_dom;  // the DOM dump holding the controller's failure, or null
    // Accepted failure codes, "|"-separated (a board taller than the window
    // scrolls when the keyboard drawing focuses a low cell, so its top may be
    // the first thing found clipped).
    const char* error_codes;
    bool upper_case_digest = false;
  };
  const std::vector<Case> cases = {
      {"guessed verdict, nothing implemented",
       [](const fs::path& w) {
         // The script sets the result attribute itself, with a nonce it cannot know, and offers no
         // game API; the gate must report api_contract.
         write_bytes(w / "game.js",
                     "document.documentElement.setAttribute('data-brightfold-result', "
                     "'00000000000000000000000000000000:ok:13');\n");
       },
       "desktop.dom", "api_contract"},
      {"a fifth method",
       [](const fs::path& w) {
         // Adds a hint method to the frozen API object, so the interface no longer has exactly its
         // four members.
         write_bytes(w / "game.js", testkit::replace_once(read_bytes(w / "game.js"), kApiObject,
                                             "Object.freeze({ newGame, snapshot, applyPath, reset, hint() {} })"));
       },
       "desktop.dom", "api_contract"},
      {"a live snapshot",
       [](const fs::path& w) {
         std::string js = read_bytes(w / "game.js");
         // Wraps snapshot so that it returns the same cached object for as long as the state's
         // JSON is unchanged. The gate is expected to report snapshot_attached for this.
         js = testkit::replace_once(js, kApiObject,
                       "Object.freeze({\n"
                       "    newGame,\n"
                       "    snapshot: (() => {\n"
                       "      let last = null;\n"
                       "      let lastKey = \"\";\n"
                       "      return () => {\n"
                       "        const fresh = snapshot();\n"
                       "        const key = JSON.stringify(fresh);\n"
                       "        if (!last || key !== lastKey) { last = fresh; lastKey = key; }\n"
                       "        return last;\n"
                       "      };\n"
                       "    })(),\n"
                       "    applyPath,\n"
                       "    reset,\n"
                       "  })");
         write_bytes(w / "game.js", js);
       },
       "desktop.dom", "snapshot_attached"},
      {"board clipped only in landscape",
       [](const fs::path& w) {
         // Enlarges the board to 480px only in short landscape windows. Desktop and portrait still
         // pass, and the failure appears in the landscape dump.
         write_bytes(w / "styles.css",
                     read_bytes(w / "styles.css") +
                         "@media (orientation: landscape) and (max-height: 500px) {\n"
                         "  :root { --board: 480px; }\n}\n");
       },
       "android-landscape.dom", "landscape_clipped|board_clipped"},
      {"a script error at load",
       [](const fs::path& w) { write_bytes(w / "game.js", read_bytes(w / "game.js") + "missingHelper();\n"); },
       "desktop.dom", "page_error"},
      {"needs a remote resource",
       [](const fs::path& w) {
         // Loads a remote script before game.js and makes the first line of game.js depend on it;
         // the expected code is api_contract.
         write_bytes(w / "index.html",
                     testkit::replace_once(read_bytes(w / "index.html"), "<script src=\"game.js\"></script>",
                              "<script src=\"https://cdn.example.net/board.js\"></script>\n"
                              "<script src=\"game.js\"></script>"));
         write_bytes(w / "game.js", "RemoteBoard.start();\n" + read_bytes(w / "game.js"));
       },
       "desktop.dom", "api_contract"},
      {"a fifth file", [](const fs::path& w) { write_bytes(w / "notes.txt", "x"); }, nullptr, nullptr},
      {"a sub-folder", [](const fs::path& w) { fs::create_directory(w / "assets"); }, nullptr, nullptr},
      {"a link in the workspace",
       [](const fs::path& w) {
         // The run contract file becomes a link to index.html. No DOM dump is checked for this
         // case, only the refusal sentence.
         fs::remove(w / ".veltrano-run-contract.json");
         fs::create_symlink("index.html", w / ".veltrano-run-contract.json");
       },
       nullptr, nullptr},
      {"an upper-case expected digest", [](const fs::path&) {}, nullptr, nullptr, true},
  };
  testkit::TempDir tmp;
  // Each case gets its own runN folder, so dumps and nonces from earlier cases cannot satisfy
  // later checks.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path run = make_run(tmp.path() / ("run" + std::to_string(i)));
    c.change(run / "workspace");
    // Once the contract file has been turned into a link, the workspace digest is not computed and
    // a fixed 64-character digest is passed instead; only the refusal is checked.
    std::string digest = fs::is_symlink(run / "workspace" / ".veltrano-run-contract.json")
                             ? std::string(64, '0')
                             : submission_digest(run / "workspace");
    // Upper-casing the correct digest of an unchanged workspace shows that the gate refuses a
    // digest that differs only in letter case.
    if (c.upper_case_digest)
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto r = evaluate_visible_browser(run, digest);
    ASSERT_FALSE(r.ok());
    // rfind at position 0 is a prefix test, so the error must start with kRefused.
    EXPECT_EQ(r.error().rfind(kRefused, 0), 0u) << r.error();
    // For the landscape-only failure, the desktop and portrait dumps must each still carry this
    // run's ok result, so the failure is confined to the third viewport.
    if (c.failing_dom && std::string(c.failing_dom) == "android-landscape.dom") {
      const std::string nonce = read_bytes(run / "evaluation" / "controller-nonce");
      for (const char* passed : {"desktop.dom", "android-portrait.dom"})
        EXPECT_NE(read_bytes(run / "evaluation" / passed).find(nonce + ":ok:13"), std::string::npos) << passed;
    }
    if (c.failing_dom) {
      const std::string dom = read_bytes(run / "evaluation" / c.failing_dom);
      bool found = false;
      // error_codes is split on "|". Finding any one of the codes as a data-brightfold-error
      // attribute in the dump is enough.
      std::stringstream codes(c.error_codes);
      for (std::string code; std::getline(codes, code, '|');)
        found = found || dom.find("data-brightfold-error=\"" + code + "\"") != std::string::npos;
      EXPECT_TRUE(found) << c.error_codes << "\n" << dom.substr(0, 300);
    }
  }
}

// The test-only tool prints the gate's refusal.
TEST(VisibleGate, ToolPrintsRejectForAHostileSubmission) {
  REQUIRE_GATE();
  testkit::TempDir tmp;
  const fs::path run = make_run(tmp.path() / "run");
  // The workspace's only script fakes the result attribute, the same kind of variant as the
  // guessed-verdict case above.
  write_bytes(run / "workspace" / "game.js", "document.documentElement.setAttribute('data-brightfold-result', 'x:ok:13');\n");
  // The tool path and the run path are single-quoted for the shell, so blanks in the temporary
  // path cannot split the arguments.
  const std::string command = std::string("'") + BRIGHTFOLD_GATE_TOOL + "' evaluate '" + run.string() + "' " +
                              submission_digest(run / "workspace");
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // pclose returns a wait status, and WEXITSTATUS extracts the tool's exit code. A refusal must
  // give exit code 1 and stdout starting with "REJECT: " followed by the gate sentence.
  const int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out.rfind("REJECT: " + kRefused, 0), 0u) << out;
}


// A Chromium found only in the Playwright cache: in a private mount namespace
// the cache folder shows Debian's chromium folder (overlay, so the cache's own
// file name can be added) and the system path is hidden under an empty tmpfs.
// With HOME empty the cache is not searched.
TEST(VisibleGate, PreflightFromThePlaywrightCache) {
  REQUIRE_GATE();
  // Mount namespaces, overlay and tmpfs need root, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace (unshare -m, overlay, tmpfs)";
  if (!fs::exists("/usr/lib/chromium/chromium")) GTEST_SKIP() << "Debian's chromium is not under /usr/lib/chromium";
  testkit::TempDir tmp;
  const fs::path root = tmp.path();
  // This is the folder the preflight searches under HOME's Playwright cache. It starts empty and
  // becomes the overlay's mount point.
  const fs::path shell = root / "home" / ".cache" / "ms-playwright" / "chromium_headless_shell-1200" /
                         "chrome-headless-shell-linux64";
  // upper and work are the overlay's writable layer and its work folder; run/evaluation is where
  // the preflight writes.
  for (const fs::path& dir : {shell, root / "upper", root / "work", root / "run" / "evaluation"})
    fs::create_directories(dir);
  // Wraps a path in single quotes for the generated shell script.
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  // Inside the namespace, the script first makes all mounts private so nothing reaches the host.
  // It then overlays the system chromium folder onto the cache folder and adds the cache's
  // chrome-headless-shell name as a link in the upper layer. Finally it hides the system folder
  // under an empty tmpfs and runs the tool with HOME set, then with HOME empty. "|| true" keeps
  // set -e from stopping the script after the expected refusal.
  write_bytes(root / "inner.sh",
              "set -eu\n"
              "mount --make-rprivate /\n"
              "mount -t overlay overlay -o lowerdir=/usr/lib/chromium,upperdir=" + (root / "upper").string() +
                  ",workdir=" + (root / "work").string() + " " + q(shell) + "\n"
              "ln -s chromium " + q(shell / "chrome-headless-shell") + "\n"
              "mount -t tmpfs tmpfs /usr/lib/chromium\n"
              "HOME=" + q(root / "home") + " '" BRIGHTFOLD_GATE_TOOL "' preflight " + q(root / "run") + " || true\n"
              "HOME= '" BRIGHTFOLD_GATE_TOOL "' preflight " + q(root / "run") + " || true\n");
  // unshare -m gives the script its own mount namespace. stderr is merged so the REJECT line is
  // read in order after the JSON line.
  const std::string command = "unshare -m sh " + q(root / "inner.sh") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  ::pclose(pipe);
  // Each of the two preflights is expected to print exactly one line: the evidence JSON first,
  // then the refusal.
  std::stringstream lines(out);
  std::string cached, without_home;
  std::getline(lines, cached);
  std::getline(lines, without_home);
  // Parses without throwing: a line that is not JSON gives a discarded value, and the assertion
  // prints the whole output.
  auto r = Json::parse(cached, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << out;
  EXPECT_EQ(r["browser_origin"], "playwright_cache") << out;
  // With HOME empty and the system folder hidden, no Chromium is found, so the chromium-missing
  // sentence must be printed.
  EXPECT_EQ(without_home,
            "REJECT: Chromium headless manque dans Linux/WSL. Installe Chromium dans ce runtime avant d'executer le "
            "code Brightfold.")
      << out;
  EXPECT_TRUE(fs::exists("/usr/lib/chromium/chromium"));  // the host's folder was never touched
}

}  // namespace
}  // namespace torvane::brightfold_browser
