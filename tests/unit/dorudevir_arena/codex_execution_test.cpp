// The Codex CLI run: its exact command line and environment, the prompt on
// standard input, the output budget at its boundary, the tail and digests,
// the time limit, a grandchild left holding the pipes, and a child that
// leaves before taking its prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "capability_router/capability_router.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "kit/fake_codex.hpp"
#include "lib/util.hpp"

namespace torvane::dorudevir_arena {
namespace {

namespace fs = std::filesystem;
using testkit::FakeCodex;

// Runs the CLI through codex_command and execute_codex against a fake whose scenario picks its
// behaviour and which records its arguments, standard input and environment for later comparison.
// The CodexExecution fixture puts a workspace beside the fake's home, and its run helper builds
// the wrapper command and runs it. Results are checked on the returned flags and on two captures,
// each holding a byte count, a tail and a SHA-256. ScopedEnv sets a variable in this process for
// one scope and restores or removes it afterwards, so the child's inherited environment can be
// probed.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> saved_;
};

class CodexExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_DFL);  // as in the program: a stray SIGPIPE would end the test binary
    workspace_ = codex_.home().parent_path() / "workspace";
    fs::create_directories(workspace_);
  }
  // The same seconds go both to the wrapper's argument and to execute_codex's own limit. On
  // failure the EXPECTs record the error and an empty CliExecution is returned, so the caller's
  // checks fail instead of reading an error result.
  CliExecution run(const std::string& scenario, uint64_t seconds = 30, const std::string& prompt = "prompt\n") {
    codex_.scenario(scenario);
    auto command = codex_command(workspace_, "linux_native", seconds);
    EXPECT_TRUE(command.ok());
    auto r = execute_codex(*command, prompt, std::chrono::seconds(seconds));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : CliExecution{};
  }
  FakeCodex codex_;
  fs::path workspace_;
};

TEST(CodexCommand, IsTheFixedWrapperLineInTheWorkspace) {
  auto c = codex_command("/tmp/ws", "linux_native", 300);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->program, "timeout");
  // The wrapper sends TERM at the limit and KILL 5 s later; the final "-" makes the CLI read its
  // prompt from standard input, and "--cd ." relies on cwd being the workspace.
  EXPECT_EQ(c->args, (std::vector<std::string>{"--signal=TERM", "--kill-after=5s", "300s", "codex", "exec",
                                               "--sandbox", "workspace-write", "--ephemeral", "--ignore-user-config",
                                               "--ignore-rules", "--skip-git-repo-check", "--json", "--cd", ".",
                                               "-"}));
  EXPECT_EQ(c->cwd, fs::path("/tmp/ws"));
  EXPECT_TRUE(c->env_clear);
  EXPECT_EQ(codex_command("/tmp/ws", "linux_native", 180)->args[2], "180s");
  // Only the exact string "linux_native" is accepted: other environments, a capital letter, a
  // leading space and the empty string all get the same refusal.
  for (const char* other : {"wsl_default", "windows_native", "Linux_native", " linux_native", ""})
    EXPECT_EQ(codex_command("/tmp/ws", other, 300).error(), "Ce candidat Codex n'est pas disponible dans Linux natif.")
        << other;
}

TEST(CodexCommand, CopiesOnlyTheSixteenNamesExactly) {
  for (const char* name : {"PATH", "HOME", "USER", "TERM", "LANG", "SHELL", "LC_ALL", "TMPDIR", "LOGNAME", "LC_CTYPE",
                           "CODEX_HOME", "SSL_CERT_DIR", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "XDG_CONFIG_HOME",
                           "NIX_SSL_CERT_FILE"})
    EXPECT_TRUE(allowed_environment_name(name)) << name;
  // Matching is exact and case-sensitive: lower-case spellings, a trailing space and a suffixed
  // name are all refused.
  for (const char* name : {"path", "Path", "FOO", "OPENAI_API_KEY", "NO_COLOR", "PATH ", "LC_ALL2", "SSH_AUTH_SOCK"})
    EXPECT_FALSE(allowed_environment_name(name)) << name;
}

TEST(FakeCodexCli, TheRouterDetectsItByItsVersion) {
  FakeCodex codex;
  for (const auto& tool : capability_router::known_tools()) {
    if (tool.id != "codex-cli") continue;
    auto c = capability_router::probe_tool(tool, "linux_native", std::chrono::seconds(4));
    EXPECT_TRUE(c.available);
    EXPECT_EQ(c.version, std::optional<std::string>("0.46.0"));
    EXPECT_EQ(c.executable, "codex");
    return;
  }
  ADD_FAILURE() << "no codex-cli tool profile";
}

TEST_F(CodexExecution, ChildGetsThePromptArgumentsAndOnlyTheAllowList) {
  ScopedEnv foo("FOO", "bar"), key("OPENAI_API_KEY", "sk-secret"), lower("path", "/lower"), color("NO_COLOR", "0"),
      lang("LANG", "C.UTF-8");
  const std::string prompt = worker_prompt();
  auto e = run("quiet", 30, prompt);
  EXPECT_TRUE(e.succeeded);
  EXPECT_EQ(codex_.recorded("stdin"), prompt);
  EXPECT_EQ(codex_.recorded("args"),
            "exec\n--sandbox\nworkspace-write\n--ephemeral\n--ignore-user-config\n--ignore-rules\n"
            "--skip-git-repo-check\n--json\n--cd\n.\n-\n");
  // A leading newline lets the first recorded variable match a "\nNAME=" search like all the
  // others.
  const std::string env = "\n" + codex_.recorded("env");
  EXPECT_EQ(env.find("\nFOO="), std::string::npos);
  EXPECT_EQ(env.find("\nOPENAI_API_KEY="), std::string::npos);
  EXPECT_EQ(env.find("\npath="), std::string::npos);
  // NO_COLOR is not on the allow list, yet the child sees 1 while this process set 0, so the value
  // is set by the run itself, not inherited.
  EXPECT_NE(env.find("\nNO_COLOR=1\n"), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);
  EXPECT_NE(env.find("\nLANG=C.UTF-8\n"), std::string::npos);
  EXPECT_NE(env.find("\nCODEX_HOME=" + codex_.home().string() + "\n"), std::string::npos);
}

TEST_F(CodexExecution, NoOutputIsTheDigestOfNothing) {
  auto e = run("quiet");
  EXPECT_TRUE(e.succeeded);
  EXPECT_FALSE(e.timed_out);
  EXPECT_FALSE(e.output_budget_exceeded);
  for (const auto* s : {&e.stdout_capture, &e.stderr_capture}) {
    EXPECT_EQ(s->bytes, 0u);
    EXPECT_EQ(s->tail, "");
    EXPECT_EQ(s->sha256, sha256_hex(""));
  }
}

TEST_F(CodexExecution, KeepsOnlyTheTailButHashesAndCountsEverything) {
  auto e = run("bytes 0 10000");
  EXPECT_TRUE(e.succeeded);
  EXPECT_EQ(e.stderr_capture.bytes, 10000u);
  // 10000 bytes of 'e' went to standard error; only the last 4096 are kept, while the count and
  // digest cover all 10000.
  EXPECT_EQ(e.stderr_capture.tail, std::string(4096, 'e'));
  EXPECT_EQ(e.stderr_capture.sha256, sha256_hex(std::string(10000, 'e')));
  EXPECT_EQ(e.stdout_capture.bytes, 0u);
}

TEST_F(CodexExecution, OutputBudgetAcrossBothStreamsAtItsBoundary) {
  // The budget is 524288 bytes summed over both streams: 300000 + 224288 is exactly 524288 and
  // passes, while 300000 + 224289 is one byte over.
  struct Case {
    const char* scenario;
    bool exceeded;
  } cases[] = {{"bytes 524288 0", false}, {"bytes 300000 224288", false}, {"bytes 0 524288", false},
               {"bytes 300000 224289", true}, {"bytes 524289 0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto e = run(c.scenario);
    EXPECT_EQ(e.output_budget_exceeded, c.exceeded);
    EXPECT_EQ(e.stdout_capture.bytes + e.stderr_capture.bytes, c.exceeded ? 524289u : 524288u);
    EXPECT_FALSE(e.timed_out);
  }
}

TEST_F(CodexExecution, AFloodIsStoppedForTheBudget) {
  auto e = run("flood");
  EXPECT_TRUE(e.output_budget_exceeded);
  EXPECT_FALSE(e.succeeded);
  EXPECT_FALSE(e.timed_out);
  // The flood is counted past the budget before it stops, while the kept tail stays within 4096
  // bytes.
  EXPECT_GT(e.stdout_capture.bytes, 524288u);
  EXPECT_LE(e.stdout_capture.tail.size(), 4096u);
}

TEST_F(CodexExecution, ASleeperEndsAtTheWrappersLimit) {
  auto e = run("sleep", 1);
  EXPECT_TRUE(e.timed_out);
  EXPECT_FALSE(e.succeeded);
  EXPECT_FALSE(e.output_budget_exceeded);
}

// Gone means kill with signal 0 fails, or /proc stat shows state 'Z'. The state is read after the
// last ')' because the command name in parentheses may itself hold ')' or spaces; the letter sits
// one space further on.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(CodexExecution, AGrandchildHoldingStdoutIsEndedWithTheGroup) {
  auto e = run("grandchild");
  EXPECT_TRUE(e.succeeded);
  const pid_t pid = std::stoi(codex_.recorded("grandchild.pid"));
  // Killed before execute_codex returned; let init reap it.
  bool gone = false;
  // Polls up to 100 times at 20 ms, about 2 seconds, before concluding the process outlived the
  // run.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = process_gone(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the background sleep " << pid << " outlived the run";
  if (!gone) ::kill(pid, SIGKILL);
}

// The child closes its standard input and exits, so writing the 1 MiB prompt (1 << 20 bytes) hits
// a closed pipe. With SIGPIPE at its default from SetUp, the test binary survives only if the run
// turns this into an error result.
TEST_F(CodexExecution, AChildGoneBeforeItsPromptIsAnErrorNotASignal) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "exec 0<&-; exit 0"};
  auto r = execute_codex(c, std::string(1 << 20, 'p'), std::chrono::seconds(30));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Instruction Codex indisponible: ", 0), 0u) << r.error();
}

TEST_F(CodexExecution, AMissingWrapperCannotStart) {
  Command c;
  c.program = "/nonexistent/timeout";
  auto r = execute_codex(c, "x", std::chrono::seconds(30));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Codex CLI ne peut pas demarrer: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace torvane::dorudevir_arena
