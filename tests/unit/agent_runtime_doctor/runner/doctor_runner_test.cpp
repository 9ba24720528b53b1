// The doctor's runner against the fake `hermes`: byte caps with replacement
// of a character cut by the cap, empty standard input, exit statuses, the
// whole-second time-out, a descendant that keeps standard output open, start
// failures, the command counter and the one-line configuration reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "agent_runtime_doctor/doctor_runner.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "fakes/ollama_cli/fake_ollama_cli.hpp"

namespace torvane::agent_runtime_doctor {
namespace {

using testkit::AgentReply;
using testkit::FakeAgentCli;

// The three-byte UTF-8 encoding of U+FFFD, which lossy decoding puts where a cut or invalid byte
// sequence was.
const std::string kReplacement = "\xEF\xBF\xBD";

// Gone, or a zombie waiting for whoever adopted it.
bool ended(int pid) {
  // True once the process has no readable stat entry or its state letter is Z. The letter sits two
  // characters after the last ')', searched from the end because the command name inside the
  // parentheses may itself contain ')'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// One scripted reply and what the capture must keep of it; the sizes are byte counts after capping
// and lossy decoding.
struct CaptureCase {
  const char* name;
  AgentReply reply;
  size_t stdout_size;      // bytes kept of standard output
  size_t stderr_size;
  std::string stdout_tail;  // what standard output ends with
  std::optional<bool> success;  // none: the writer met the closed pipe, either way
};

TEST(DoctorRunner, CapturesBothStreamsUnderTheirCaps) {
  // Worked size: the cap keeps kStdoutCap - 1 letters plus the first byte of é. That lone byte
  // decodes to the three-byte replacement, so the kept text is kStdoutCap + 2 bytes long and ends
  // in "a" and the replacement.
  const std::string cut = std::string(kStdoutCap - 1, 'a') + "\xC3\xA9";  // é straddles the cap
  // The killed case scripts exit code 0 yet must still count as a failure, so success reflects how
  // the child ended and not just its code.
  const std::vector<CaptureCase> cases = {
      {"under the cap", {std::string(200000, 'x'), "", 0, ""}, 200000, 0, "xxx", true},
      {"over the cap", {std::string(300000, 'y'), "", 0, ""}, kStdoutCap, 0, "yyy", std::nullopt},
      {"standard error over its cap", {"ok", std::string(20000, 'e'), 0, ""}, 2, kStderrCap, "ok", true},
      {"character cut by the cap", {cut, "", 0, ""}, kStdoutCap - 1 + kReplacement.size(), 0, "a" + kReplacement, true},
      {"exit status 1", {"printed", "failed", 1, ""}, 7, 6, "printed", false},
      {"killed by a signal from elsewhere", {"before", "", 0, "signal"}, 6, 0, "before", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    fake.on("hermes", "probe", c.reply);
    ProbeCounter counter;
    // The arguments follow the program name, so {"probe"} is matched by the fake as `hermes
    // probe`; 10 is the limit in whole seconds.
    auto outcome = counter.run({"probe"}, 10);
    ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
    const auto& r = std::get<CommandResult>(outcome);
    EXPECT_EQ(r.stdout_text.size(), c.stdout_size);
    EXPECT_EQ(r.stderr_text.size(), c.stderr_size);
    EXPECT_TRUE(r.stdout_text.ends_with(c.stdout_tail));
    EXPECT_FALSE(r.timed_out);
    if (c.success) {
      EXPECT_EQ(r.success, *c.success);
    }
    // Each case has its own counter, so one call gives exactly one counted run.
    EXPECT_EQ(counter.count(), 1u);
  }
}

TEST(DoctorRunner, PassesArgumentsWithoutAShellAndGivesAnEmptyStandardInput) {
  FakeAgentCli fake;
  fake.on("hermes", "stdin check", {"", "", 0, "stdin"});
  fake.on("hermes", "default", {"fallback", "", 0, ""});
  ProbeCounter counter;
  // The "stdin" reply makes the fake print what it found on standard input; "stdin:eof" means it
  // met end of file at once, so a child cannot block reading input.
  auto stdin_run = counter.run({"stdin", "check"}, 10);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(stdin_run));
  EXPECT_EQ(std::get<CommandResult>(stdin_run).stdout_text, "stdin:eof\n");

  // A shell would expand these; the program receives them as they are.
  auto literal = counter.run({"$HOME", "*", "a;b"}, 10);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(literal));
  // The fake records each run's arguments joined by single spaces, so the three words arriving
  // unexpanded show no shell stood between.
  EXPECT_EQ(fake.runs("hermes").back(), "$HOME * a;b");
  EXPECT_EQ(counter.count(), 2u);
}

TEST(DoctorRunner, KillsAHangingChildAtTheWholeSecondTimeOut) {
  FakeAgentCli fake;
  fake.on("hermes", "gateway status", {"partial output\n", "", 0, "hang"});
  ProbeCounter counter;
  // A one-second limit against a reply that hangs after printing; what was printed before the kill
  // is still returned.
  auto outcome = counter.run({"gateway", "status"}, 1);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
  const auto& r = std::get<CommandResult>(outcome);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.stdout_text, "partial output\n");
}

TEST(DoctorRunner, ADescendantHoldingStandardOutputDoesNotHoldTheRun) {
  struct Case {
    const char* name;
    const char* mode;
    bool killed_with_the_group;
  };
  // forksleep: a `sleep 3600` in the child's group keeps the pipe open after
  // the child has exited; escape: the same sleep in a session of its own,
  // out of reach of the group kill, so only closing the read ends helps.
  const std::vector<Case> cases = {{"in the child's group", "forksleep", true},
                                   {"out of the child's group", "escape", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    // The fourth field picks how the fake leaves a sleeping descendant behind while exiting
    // itself.
    fake.on("hermes", "acp --check", {"Hermes ACP check OK\n", "", 0, c.mode});
    ProbeCounter counter;
    // The 20-second limit is far longer than the fake needs. Because the sleep lasts an hour, a
    // result with timed_out false shows the run ended without waiting for the descendant.
    auto outcome = counter.run({"acp", "--check"}, 20);
    ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
    const auto& r = std::get<CommandResult>(outcome);
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.stdout_text, "Hermes ACP check OK\n");

    // The fake's scenario folder holds the pid the sleeping descendant wrote, so the test can
    // check its fate.
    std::ifstream pid_file(fake.scenario("hermes", "acp --check") / "sleep.pid");
    int pid = 0;
    ASSERT_TRUE(pid_file >> pid);
    if (c.killed_with_the_group) {
      // Polled because the kill and the reaping by whoever adopted the sleep happen after the run
      // returns.
      EXPECT_TRUE(testkit::eventually([&] { return ended(pid); }));
    } else {
      EXPECT_FALSE(ended(pid));
      ::kill(pid, SIGKILL);  // the test's own leftover
    }
  }
}

TEST(DoctorRunner, StartFailuresAreCountedAndReported) {
  {
    FakeAgentCli fake(/*exclusive=*/true);  // no hermes anywhere on PATH
    ProbeCounter counter;
    auto outcome = counter.run({"--version"}, 2);
    // A start failure gives a RunError instead of a CommandResult, and the failed attempt still
    // counts.
    ASSERT_TRUE(std::holds_alternative<RunError>(outcome));
    EXPECT_EQ(std::string(run_error_code(std::get<RunError>(outcome))), "runtime_command_unavailable");
    EXPECT_EQ(counter.count(), 1u);
    EXPECT_FALSE(succeeded(outcome));
  }
  {
    FakeAgentCli fake(/*exclusive=*/true);
    // A file named hermes that PATH finds but that lacks execute permission reports the same
    // unavailable error as a missing one.
    fake.path().add_unexecutable("hermes", "#!/bin/sh\necho never\n");
    ProbeCounter counter;
    (void)counter.run({"--version"}, 2);
    // The first failed attempt is thrown away, so this one shows a repeat fails the same way and
    // is counted again.
    auto outcome = counter.run({"--version"}, 2);
    ASSERT_TRUE(std::holds_alternative<RunError>(outcome));
    EXPECT_EQ(std::get<RunError>(outcome), RunError::CommandUnavailable);
    EXPECT_EQ(counter.count(), 2u);
  }
}

TEST(DoctorRunner, ReadBoundedStopsAtTheCapAndDecodesLossily) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t cap;
    std::string want;
  };
  // Worked case: "ab" plus a three-byte character with cap 4 keeps "ab" and one byte of it, which
  // decodes to a single replacement.
  const std::vector<Case> cases = {
      {"shorter than the cap", "abc", 10, "abc"},
      {"cut at the cap", "abcdef", 4, "abcd"},
      {"character cut by the cap", "ab\xE2\x97\x86", 4, "ab" + kReplacement},
      {"invalid byte inside", "a\xFFz", 10, "a" + kReplacement + "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The few bytes fit in the pipe buffer, so writing them all before reading cannot block, and
    // closing the write end lets the reader see end of file.
    ASSERT_EQ(::write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(p[1]);
    EXPECT_EQ(read_bounded(p[0], c.cap), c.want);  // closes p[0]
  }
}

TEST(DoctorRunner, ConfigScalarTakesTheFirstNonEmptyLineOfASuccessfulRun) {
  struct Case {
    const char* name;
    AgentReply reply;
    size_t max_chars;
    std::optional<std::string> want;
  };
  // Worked cases: blank lines are skipped and "  abcdef  " is trimmed to "abcdef", then cut to 3
  // characters, giving "abc". Two characters of two bytes each keep 4 bytes.
  const std::vector<Case> cases = {
      {"blank lines first, cut to three characters", {"\n   \n  abcdef  \n", "", 0, ""}, 3, "abc"},
      {"carriage returns dropped", {"\r\nvalue\r\nother\r\n", "", 0, ""}, 64, "value"},
      {"characters, not bytes", {"\xC3\xA9\xC3\xA8\xC3\xA0\n", "", 0, ""}, 2, "\xC3\xA9\xC3\xA8"},
      {"a value printed by a failing run", {"gpt-5\n", "", 1, ""}, 64, std::nullopt},
      {"nothing but white space", {" \n\t\n", "", 0, ""}, 64, std::nullopt},
      {"no output", {"", "", 0, ""}, 64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgentCli fake;
    fake.on("hermes", "config get model.default", c.reply);
    ProbeCounter counter;
    EXPECT_EQ(config_scalar(counter, "model.default", c.max_chars), c.want);
    EXPECT_EQ(counter.count(), 1u);
  }
}

TEST(DoctorRunner, ConfigScalarOfATimedOutRunIsAbsent) {
  FakeAgentCli fake;
  fake.on("hermes", "config get model.provider", {"openai\n", "", 0, "hang"});
  ProbeCounter counter;
  // The hang outlasts the one-second limit passed last, so the printed "openai" is discarded with
  // the timed-out run.
  EXPECT_EQ(config_scalar(counter, "model.provider", 64, 1), std::nullopt);
}

TEST(DoctorRunner, OutputLinesDropACarriageReturnOnlyBeforeALineFeed) {
  // Only a carriage return right before a line feed is dropped. A final "\n" adds no empty last
  // line, and empty text gives no lines.
  EXPECT_EQ(output_lines("a\r\nb\nc\r"), (std::vector<std::string_view>{"a", "b", "c\r"}));
  EXPECT_EQ(output_lines("one\n"), (std::vector<std::string_view>{"one"}));
  EXPECT_TRUE(output_lines("").empty());
}

}  // namespace
}  // namespace torvane::agent_runtime_doctor
