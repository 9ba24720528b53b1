#pragma once
// The test side of the end-to-end tests: a test host started in a fresh
// home, its "RESULT <json>" line read back, artefacts kept for a look by
// eye. The library also holds the tests' main(), which skips (exit 77) when
// there is no X display; ctest runs every such test under xvfb-run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace torvane::e2e {

using Json = torvane::Json;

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

}  // namespace torvane::e2e
