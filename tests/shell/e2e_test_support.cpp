/*
 * Starts a test host as a child process in a temporary home and reads back its exit status, its
 * stdout and stderr (kept as files in that home) and the JSON after its "RESULT " marker. The
 * child's environment is this process's own, with home-related variables replaced. describe and
 * scenario_passed turn such a run into a gtest verdict. run_scenario_of puts the scenario name and
 * artefacts folder before the arguments, and website_env builds the environment for the fake
 * website. The PNG helpers check the snapshots a host writes into artifacts_dir().
 */
#include "e2e_test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

extern char** environ;

namespace torvane::e2e {

namespace fs = std::filesystem;

HostRun run_host(const std::string& binary, const std::vector<std::string>& args, const fs::path& home,
                 const HostEnv& host_env) {
  // Each fixed entry ends in "=", so only that exact name is dropped: "HOME=" drops HOME but keeps
  // HOMEBREW_X. Caller prefixes such as "TORVANE_TEST_WEBSITE_" drop every name that starts with
  // them.
  std::vector<std::string> drop{"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="};
  if (host_env.config_home) drop.push_back("XDG_CONFIG_HOME=");
  drop.insert(drop.end(), host_env.drop_prefixes.begin(), host_env.drop_prefixes.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool dropped = false;
    // Inherited values are removed before the fresh ones are appended, so each of these names
    // reaches the child once.
    for (const auto& prefix : drop) dropped = dropped || kv.starts_with(prefix);
    if (!dropped) env.emplace_back(kv);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  if (host_env.config_home) env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  // Quiet accessibility-bus warnings of a bare X server.
  env.push_back("NO_AT_BRIDGE=1");
  // A bare X server has no GPU: WebKit's compositor would draw through Mesa's
  // software GL, which now and then crashes the page's web process and keeps
  // every core busy while the tests' headless Chromium needs them. The page
  // is drawn without compositing, unless the caller chose otherwise.
  if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  env.insert(env.end(), host_env.extra.begin(), host_env.extra.end());
  std::vector<char*> envp;
  // These pointers point into env's strings, so env must stay unchanged until posix_spawn has
  // returned.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  const fs::path out = home / "host.out", errf = home / "host.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's descriptors 1 and 2 are truncated on each run, so a second run in the same home
  // overwrites the first one's output.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  HostRun run;
  // posix_spawn does no PATH search, so binary must be a path to the executable.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // On a failed start, status stays -1 and result stays null.
  if (rc != 0) {
    run.err = "cannot start the test host " + binary;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A host killed by signal 9 reports 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out);
  run.err = read_file(errf);
  // Only the first "RESULT " counts. With no newline after it, end is npos and substr clamps to
  // the end of the output. Malformed JSON parses, without throwing, to a discarded value.
  auto at = run.out.find("RESULT ");
  if (at != std::string::npos) {
    auto end = run.out.find('\n', at);
    run.result = Json::parse(run.out.substr(at + 7, end - at - 7), nullptr, false);
  }
  return run;
}

std::string describe(const HostRun& r) {
  // A null result (no RESULT line) or a discarded one (unparseable) shows raw stdout instead. Each
  // part is cut to keep the failure message bounded.
  const std::string shown = r.result.is_null() || r.result.is_discarded()
                                ? "stdout:\n" + r.out.substr(0, 8000)
                                : "result:\n" + r.result.dump(2).substr(0, 12000);
  return "exit " + std::to_string(r.status) + "\n" + shown + "\nstderr:\n" + r.err.substr(0, 4000);
}

::testing::AssertionResult scenario_passed(const HostRun& r) {
  // A result that parsed to something other than an object fails as well.
  if (r.status == 0 && r.result.is_object() && !r.result.contains("error")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(r);
}

HostRun run_scenario_of(const std::string& binary, const std::string& scenario, const fs::path& home,
                        const std::vector<std::string>& args, const HostEnv& env) {
  std::vector<std::string> all{scenario, artifacts_dir().string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_host(binary, all, home, env);
}

HostEnv website_env(const testkit::FakeWebsite& site, std::chrono::milliseconds timeout) {
  // Inherited TORVANE_TEST_WEBSITE_* variables are dropped, so only the values set below reach the
  // host.
  HostEnv env{.config_home = true, .drop_prefixes = {"TORVANE_TEST_WEBSITE_"}};
  env.extra = {"TORVANE_TEST_WEBSITE_ORIGIN=" + site.tls_origin(), "TORVANE_TEST_WEBSITE_CA=" + site.ca_file()};
  // A zero or negative timeout leaves the variable out.
  if (timeout.count() > 0) env.extra.push_back("TORVANE_TEST_WEBSITE_TIMEOUT_MS=" + std::to_string(timeout.count()));
  return env;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path artifacts_dir() {
  const char* env = std::getenv("TORVANE_TEST_ARTIFACTS");
  // An empty variable counts as unset.
  fs::path dir = env && *env ? fs::path(env) : fs::path(TORVANE_TEST_ARTIFACTS_DEFAULT);
  fs::create_directories(dir);
  return dir;
}

std::optional<std::pair<int, int>> png_size(const fs::path& path) {
  // The 33-byte minimum is the 8-byte signature, the chunk's length and type (8 bytes), its 13
  // data bytes and its 4-byte CRC. That keeps offsets 16 and 20 inside the buffer.
  const std::string bytes = read_file(path);
  // Signature, then the first chunk: length 13, type IHDR, width, height.
  if (bytes.size() < 33 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 ||
      bytes.compare(8, 8, std::string("\0\0\0\x0dIHDR", 8)) != 0)
    return std::nullopt;
  // Reads four bytes big-endian: 00 00 01 00 gives 256.
  const auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const uint32_t width = be32(16), height = be32(20);
  // Zero sizes are rejected, and so are values above 0x7fffffff, which would not fit in an int.
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(width), static_cast<int>(height));
}

bool png_written(const fs::path& p) {
  std::error_code ec;
  // A file under 1000 bytes counts as not written, even if it is a valid PNG.
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) < 1000) return false;
  return png_size(p).has_value();
}

void prepare_home_with_downloads(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "Downloads");
  std::filesystem::create_directories(home / ".config");
  // $HOME is written literally, to be expanded by whoever reads user-dirs.dirs.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
}

}  // namespace torvane::e2e
