#pragma once
// The test side of the end-to-end tests: a test host started in a fresh
// home, its "RESULT <json>" line read back, artefacts kept for a look by
// eye. A test's fixture derives from HostTest (NvidiaDesktopTest when the
// page scans the machine), runs its scenario with run(), checks
// scenario_passed() and then asserts on what the scenario answered. The
// library also holds the tests' main(), which skips (exit 77) when there is
// no X display; ctest runs every such test under xvfb-run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "lib/json.hpp"

namespace torvane::e2e {

using Json = torvane::Json;
// The fakes a real-window test sets up, by their short names.
using testing_scan::FakeTools;
using testing_scan::scan_fixture_dir;
using testkit::Answers;
using testkit::FakeWebsite;
using testkit::json_answer;
using testkit::TempDir;

struct HostRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  Json result;  // parsed "RESULT" line, null when absent
};

// The host's environment: this process's own, with HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME inside `home` and no accessibility bus.
struct HostEnv {
  // XDG_CONFIG_HOME inside `home` too (<home>/.config).
  bool config_home = false;
  // "NAME=value" entries added after the others.
  std::vector<std::string> extra = {};
  // Inherited variables whose name starts with one of these are dropped.
  std::vector<std::string> drop_prefixes = {};
};

// Runs `binary args...` to its end, stdout and stderr kept in `home`.
HostRun run_host(const std::string& binary, const std::vector<std::string>& args, const std::filesystem::path& home,
                 const HostEnv& env = {});

// A failure message: exit status, the result (or stdout) and stderr, cut.
std::string describe(const HostRun& run);

// The scenario ran through: exit status 0 and a result object without
// "error"; else a failure that describes the run.
::testing::AssertionResult scenario_passed(const HostRun& run);

// Runs `binary scenario <artefacts folder> args...` in `home`; the
// environment of most real-window tests keeps XDG_CONFIG_HOME in the home.
HostRun run_scenario_of(const std::string& binary, const std::string& scenario, const std::filesystem::path& home,
                        const std::vector<std::string>& args = {}, const HostEnv& env = {.config_home = true});

// The host's environment when it talks to the fake website: its HTTPS origin
// and authority (and, when given, a shorter total time-out) in
// TORVANE_TEST_WEBSITE_*, any inherited ones dropped.
HostEnv website_env(const testkit::FakeWebsite& site,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// The maker's website's compatibility verdict for the recorded NVIDIA
// desktop, in the website's reply shape: the test model first, three larger
// ones, the next tier and one upgrade.
inline constexpr const char* kNvidiaDesktopVerdict = R"({
  "ok": true,
  "compatibility": {
    "score": {"score": 81, "label": "Excellent"},
    "summary": "Bonne machine IA locale : 7B a 14B confortables sur 12 Go de VRAM.",
    "catalog_version": "cat-e2e-1",
    "upgrade_catalog_version": "upg-e2e-1",
    "catalog_count": 31,
    "model_recommendations": [
      {"name": "Qwen3", "params": "0.6B", "ollama": "qwen3:0.6b", "vram_q4": 0.6, "runtime_status": "ollama_available", "status": "test"},
      {"name": "Qwen2.5", "params": "7B", "ollama": "qwen2.5:7b", "vram_q4": 4.7, "runtime_status": "ollama_available"},
      {"name": "Llama 3.1", "params": "8B", "ollama": "llama3.1:8b", "vram_q4": 5.5, "runtime_status": "ollama_available"},
      {"name": "Qwen3", "params": "14B", "ollama": "qwen3:14b", "vram_q4": 9.5, "runtime_status": "ollama_available"}
    ],
    "blocked_next": [{"name": "Gemma 3", "params": "27B", "ollama": "gemma3:27b", "vram_q4": 17}],
    "upgrades": [{"label": "RTX 3090 24 Go", "reason": "Passer au palier 24 Go", "effects": {"vram_gb": 24}}]
  }
})";

// A fresh home whose Downloads folder is declared the way desktop sessions do
// (XDG user directories), so the web view saves downloads there.
void prepare_home_with_downloads(const std::filesystem::path& home);

std::string read_file(const std::filesystem::path& path);

// Where window snapshots are kept: $TORVANE_TEST_ARTIFACTS, else
// test-artifacts/ in the build tree; created when missing.
std::filesystem::path artifacts_dir();

// Width and height of a well-formed PNG file (signature, then its IHDR
// chunk); nothing for anything else.
std::optional<std::pair<int, int>> png_size(const std::filesystem::path& path);

// A PNG file of some substance (a snapshot, not an empty image).
bool png_written(const std::filesystem::path& path);

#ifdef TORVANE_E2E_HOST
// The test's own host (TORVANE_E2E_HOST, given by the build) run with
// `scenario <artefacts folder> args...` in `home`.
inline HostRun run_scenario(const std::string& scenario, const std::filesystem::path& home,
                            const std::vector<std::string>& args = {}, const HostEnv& env = {.config_home = true}) {
  return run_scenario_of(TORVANE_E2E_HOST, scenario, home, args, env);
}

// A real-window test in a fresh home (with its .config folder), named after
// the test suite; the snapshots go to artifacts_dir().
class HostTest : public ::testing::Test {
 protected:
  HostTest() { std::filesystem::create_directories(home_.path() / ".config"); }

  HostRun run(const std::string& scenario, const std::vector<std::string>& args = {},
              const HostEnv& env = {.config_home = true}) {
    return run_scenario(scenario, home_.path(), args, env);
  }

  testkit::TempDir home_{home_prefix()};
  const std::filesystem::path shots_ = artifacts_dir();

 private:
  static std::string home_prefix() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("torvane-") + (test ? test->test_suite_name() : "e2e");
  }
};

// The same with the recorded hardware tools of an NVIDIA desktop first on PATH.
class NvidiaDesktopTest : public HostTest {
 protected:
  NvidiaDesktopTest() { tools_.use_fixture(testing_scan::scan_fixture_dir("nvidia_desktop")); }

  testing_scan::FakeTools tools_;
};
#endif

}  // namespace torvane::e2e
