// The pairing credential commands through the headless command runner,
// with a fresh XDG_DATA_HOME, as a person would check them from a shell.
#include <gtest/gtest.h>

#include <cstdio>

#include "account_support.hpp"
#include "lib/app_paths.hpp"

namespace torvane::account_test {
namespace {

struct Invoked {
  int status = -1;
  std::string out;
};

// Builds one shell line that sets XDG_DATA_HOME for this child only, runs the built torvane-invoke
// binary with the command and an empty JSON argument object, and drops standard error, so only
// standard output is compared.
Invoked invoke(const fs::path& data_home, const std::string& command) {
  const std::string line = "XDG_DATA_HOME='" + data_home.string() + "' '" TORVANE_BINARY_DIR "/torvane-invoke' " +
                           command + " '{}' 2>/dev/null";
  Invoked run;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = ::pclose(p);
  // WEXITSTATUS only means something after a normal exit; a child killed by a signal is recorded
  // as -1, which no expectation below accepts.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HeadlessInvoke, CredentialCommandsWithAFreshDataHome) {
  if (!fs::exists(TORVANE_BINARY_DIR "/torvane-invoke"))
    GTEST_SKIP() << "torvane-invoke is not built in " TORVANE_BINARY_DIR " (ninja torvane-invoke)";
  testkit::TempDir home;
  const fs::path file = home.path() / kAppIdentifier / kDesktopAuthFileName;

  // With nothing under the new data home, the command still succeeds (exit 0) and prints JSON
  // null.
  Invoked fresh = invoke(home.path(), "get_desktop_auth");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, "null\n");

  // An empty object lacks desktop_token, so the read fails with exit code 1 and the rejection text
  // goes to standard output.
  write_text(file, "{}");
  Invoked corrupt = invoke(home.path(), "get_desktop_auth");
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_EQ(corrupt.out, "REJECT: Token desktop local corrompu: missing field `desktop_token`\n");

  write_text(file, kPairedFile);
  Invoked paired = invoke(home.path(), "get_desktop_auth");
  EXPECT_EQ(paired.status, 0);
  EXPECT_EQ(paired.out,
            R"({"desktop_token":"tok-123","account_url":"https://veltrano.example/compte","account_email":"ana@example.org","saved_at_ms":1700000000000})"
            "\n");

  // Clearing also prints null, and the credential file must be gone afterwards.
  Invoked cleared = invoke(home.path(), "clear_desktop_auth");
  EXPECT_EQ(cleared.status, 0);
  EXPECT_EQ(cleared.out, "null\n");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace torvane::account_test
