#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "lib/process.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::read_text;

Command sh(const std::string& script) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  c.stdin_mode = Command::Stdin::Null;
  return c;
}

// A generous time-out by default: it only bounds a child that went wrong.
TimedCommandOutput run_ok(Command c, std::chrono::nanoseconds timeout = 60s) {
  auto r = command_output_with_timeout(std::move(c), timeout, "test");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : TimedCommandOutput{};
}

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("torvane-process-" + random_hex(6));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A process is gone when it no longer exists or is only a zombie waiting for
// its new parent.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z';
}

// Waits (at most 30 s, a bound for a failure only) until the process is gone.
bool wait_until_gone(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ---------------------------------------------------------------- runner

TEST(CommandOutput, CollectsBothStreamsAndTheExitCode) {
  auto out = run_ok(sh("printf 'out'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(out.stdout_bytes, "out");
  EXPECT_EQ(out.stderr_bytes, "err");
  EXPECT_TRUE(out.status.exited);
  EXPECT_EQ(out.status.code, 3);
  EXPECT_FALSE(out.status.success());
  EXPECT_FALSE(out.timed_out);
}

// How soon such an exit is noticed (far below the 120 ms check interval) is
// measured by BM_CommandOutputTrue in bench/lib_bench.cpp, not asserted here.
TEST(CommandOutput, ChildThatEndsAtOnceIsCollected) {
  Command c;
  c.program = "true";  // looked up on PATH
  auto out = run_ok(std::move(c));
  EXPECT_TRUE(out.status.success());
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.stdout_bytes.empty());
}

TEST(CommandOutput, NeverEndingChildIsKilledAtTheTimeOut) {
  auto t0 = std::chrono::steady_clock::now();
  auto out = run_ok(sh("echo started; echo warn >&2; exec sleep 30"), 300ms);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.stdout_bytes, "started\n");
  EXPECT_EQ(out.stderr_bytes, "warn\n");
  // Killed (a child left alone would have exited by itself after 30 s), and
  // not before its time-out.
  EXPECT_FALSE(out.status.exited);
  EXPECT_EQ(out.status.signal, SIGKILL);
  EXPECT_GE(elapsed, 300ms);
}

TEST(CommandOutput, ZeroTimeOutKillsAtTheFirstCheck) {
  auto out = run_ok(sh("exec sleep 30"), 0ns);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);
}

TEST(CommandOutput, ChildThatClosesItsPipesButKeepsRunningIsStillKilled) {
  auto out = run_ok(sh("printf early; exec >&- 2>&-; exec sleep 30"), 400ms);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.stdout_bytes, "early");
  EXPECT_EQ(out.status.signal, SIGKILL);
}

TEST(CommandOutput, OutputBeyondOneMebibyteIsTruncatedExactly) {
  // 3 MB on each stream: the child must not block on a full pipe.
  auto out = run_ok(sh("yes 0123456789abcde | head -c 3000000; yes 0123456789abcde | head -c 3000000 >&2"));
  EXPECT_TRUE(out.status.success());
  EXPECT_FALSE(out.timed_out);
  ASSERT_EQ(out.stdout_bytes.size(), kCaptureLimit);
  ASSERT_EQ(out.stderr_bytes.size(), kCaptureLimit);
  std::string expected;
  while (expected.size() < kCaptureLimit) expected += "0123456789abcde\n";
  expected.resize(kCaptureLimit);
  EXPECT_EQ(out.stdout_bytes, expected);
  EXPECT_EQ(out.stderr_bytes, expected);
}

// Runs `script` (whose descendant writes its pid to `pid_file` and sleeps for
// an hour) and answers once the call has returned. The call must not wait for
// the descendant: a call still running after two minutes (a bound for the
// failure only) is a fault, and the descendant is then killed to end it.
std::optional<TimedCommandOutput> run_past_a_sleeping_descendant(const std::string& script, const fs::path& pid_file) {
  auto call = std::async(std::launch::async, [&] { return run_ok(sh(script)); });
  if (call.wait_for(120s) == std::future_status::ready) return call.get();
  std::string pid_text = read_text(pid_file);
  if (!pid_text.empty()) ::kill(std::stoi(pid_text), SIGKILL);
  return std::nullopt;
}

TEST(CommandOutput, GrandchildHoldingThePipesDoesNotHangTheCall) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  auto out = run_past_a_sleeping_descendant("sleep 3600 & echo $! > '" + pid_file.string() + "'; echo done", pid_file);
  ASSERT_TRUE(out) << "the call waited for the grandchild";
  EXPECT_EQ(out->stdout_bytes, "done\n");
  EXPECT_TRUE(out->status.success());
  EXPECT_FALSE(out->timed_out);
  pid_t grandchild = std::stoi(read_text(pid_file));
  EXPECT_TRUE(wait_until_gone(grandchild)) << "the child's process group was not killed";
}

TEST(CommandOutput, DescendantThatLeftTheGroupStillCannotHangTheCall) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  auto out = run_past_a_sleeping_descendant(
      "setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 3600' & sleep 0.2; echo done", pid_file);
  ASSERT_TRUE(out) << "the call waited for the descendant";
  EXPECT_EQ(out->stdout_bytes, "done\n");
  std::string pid_text = read_text(pid_file);
  ASSERT_FALSE(pid_text.empty());
  ::kill(std::stoi(pid_text), SIGKILL);  // it escaped our group: clean up by hand
}

TEST(CommandOutput, StartFailuresCarryTheLabelAndTheSystemText) {
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"torvane-no-such-program", "Impossible de lancer outil: No such file or directory"},
      {"/nonexistent/dir/prog", "Impossible de lancer outil: No such file or directory"},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = c.program;
    auto r = command_output_with_timeout(std::move(cmd), 1s, "outil");
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error);
  }
  TempDir dir;
  fs::path not_executable = dir.path() / "data.txt";
  std::ofstream(not_executable) << "plain text\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  Command cmd;
  cmd.program = not_executable.string();
  auto denied = command_output_with_timeout(std::move(cmd), 1s, "outil");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Impossible de lancer outil: Permission denied");

  Command bad_cwd = sh("pwd");
  bad_cwd.cwd = "/nonexistent/dir";
  auto r = command_output_with_timeout(std::move(bad_cwd), 1s, "outil");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Impossible de lancer outil: No such file or directory");
}

TEST(CommandOutput, StandardInputModes) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Command feed;
  feed.program = "cat";
  feed.stdin_mode = Command::Stdin::Bytes;
  feed.stdin_bytes = big;
  EXPECT_EQ(run_ok(std::move(feed)).stdout_bytes, big);

  Command null_in;
  null_in.program = "cat";
  null_in.stdin_mode = Command::Stdin::Null;
  EXPECT_EQ(run_ok(std::move(null_in)).stdout_bytes, "");

  // A child that never reads its input must not take us down with SIGPIPE.
  Command ignored = sh("exit 0");
  ignored.stdin_mode = Command::Stdin::Bytes;
  ignored.stdin_bytes = std::string(1 << 20, 'y');
  EXPECT_TRUE(run_ok(std::move(ignored)).status.success());
}

TEST(CommandOutput, EnvironmentAndWorkingDirectory) {
  ::setenv("TORVANE_INHERITED", "yes", 1);
  ::setenv("TORVANE_REMOVED", "gone", 1);
  Command c = sh("echo \"$TORVANE_INHERITED|$TORVANE_SET|${TORVANE_REMOVED-unset}|$(pwd)\"");
  c.env_set["TORVANE_SET"] = "v=1";
  c.env_remove.push_back("TORVANE_REMOVED");
  c.cwd = "/tmp";
  EXPECT_EQ(run_ok(std::move(c)).stdout_bytes, "yes|v=1|unset|/tmp\n");

  Command cleared;
  cleared.program = "/usr/bin/env";
  cleared.env_clear = true;
  cleared.env_set["ONLY"] = "1";
  EXPECT_EQ(run_ok(std::move(cleared)).stdout_bytes, "ONLY=1\n");
  ::unsetenv("TORVANE_INHERITED");
  ::unsetenv("TORVANE_REMOVED");
}

TEST(CommandOutput, ProgramIsFoundOnThePathGivenToTheChild) {
  TempDir dir;
  fs::path prog = dir.path() / "torvane-fake-tool";
  {
    std::ofstream f(prog);
    f << "#!/bin/sh\necho fake \"$@\"\n";
  }
  fs::permissions(prog, fs::perms::owner_all);
  Command c;
  c.program = "torvane-fake-tool";
  c.args = {"a b"};
  c.env_set["PATH"] = dir.path().string() + ":/usr/bin:/bin";
  EXPECT_EQ(run_ok(std::move(c)).stdout_bytes, "fake a b\n");
}

TEST(CommandOutput, ChildGetsItsOwnGroupCleanSignalsAndNoStrayDescriptors) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 3);
  auto out = run_ok(sh("echo $$ $(cut -d' ' -f5 /proc/$$/stat); "
                       "test -e /proc/$$/fd/" + std::to_string(stray) + " && echo leaked || echo clean"));
  // The masks are read by the spawned program itself, with no shell between:
  // a shell blocks every signal while it waits for a child of its own and
  // clears its mask afterwards, so it would neither show nor keep what it got.
  Command status;
  status.program = "grep";
  status.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
  status.stdin_mode = Command::Stdin::Null;
  auto masks = run_ok(std::move(status)).stdout_bytes;
  ::close(stray);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  std::istringstream lines(out.stdout_bytes);
  std::string pid, pgid;
  lines >> pid >> pgid;
  EXPECT_EQ(pid, pgid) << "child is not the leader of its own process group";
  EXPECT_NE(out.stdout_bytes.find("clean\n"), std::string::npos) << out.stdout_bytes;
  // Standard signals (1..31) come with their default handling and unblocked,
  // whatever this thread ignores or blocks; the C library keeps its own
  // internal real-time signals (32, 33) as it likes.
  auto mask_of = [&](const std::string& name) -> uint64_t {
    auto at = masks.find(name + ":\t");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(masks.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigIgn") & 0x7fffffffULL, 0u) << masks;
  EXPECT_EQ(mask_of("SigBlk"), 0u) << masks;
}

// ---------------------------------------------------------------- run_command

TEST(RunCommand, YieldsTheTrimmedTextOrNothing) {
  EXPECT_EQ(run_command("printf", {"\\t  hello world \\n\\n"}), std::optional<std::string>("hello world"));
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  EXPECT_EQ(run_command("printf", {"\xC2\xA0x\xE3\x80\x80"}), std::optional<std::string>("x"));
  EXPECT_EQ(run_command("torvane-no-such-program", {}), std::nullopt);
  EXPECT_EQ(run_command("sh", {"-c", "echo output; exit 1"}), std::nullopt);
  EXPECT_EQ(run_command("sh", {"-c", "printf ' \\n\\t '"}), std::nullopt);
  EXPECT_EQ(run_command("sh", {"-c", "kill -9 $$"}), std::nullopt);
  // Standard error is not looked at.
  EXPECT_EQ(run_command("sh", {"-c", "echo ok; echo noise >&2"}), std::optional<std::string>("ok"));
}

TEST(RunCommand, ChildRunningLongerThanTwelveSecondsYieldsNothing) {
  auto t0 = std::chrono::steady_clock::now();
  // Left alone, the child would end with success (and its text) after 30 s.
  EXPECT_EQ(run_command("sh", {"-c", "echo partial; exec sleep 30"}), std::nullopt);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 12s);
}

// ---------------------------------------------------------------- decoding

TEST(DecodeCommandStdout, ByteCases) {
  using B = std::string;
  struct Case {
    B in;
    std::optional<std::string> out;
  } cases[] = {
      {B(""), std::nullopt},
      {B("A\0B\0", 4), std::string("AB")},
      {B("A\0B", 3), std::string("A")},
      {B("\0", 1), std::string("\0", 1)},
      {B("\xFF"), std::nullopt},
      {B("\xFF\xFE"), std::string("\xEF\xBB\xBF")},            // U+FEFF kept, no BOM removal
      {B("\xFF\xFE" "A\0", 4), std::string("\xEF\xBB\xBF" "A")},
      {B("plain \xC3\xA9 text"), std::string("plain \xC3\xA9 text")},
      {B("\xE9\x00", 2), std::string("\xC3\xA9")},             // U+00E9 in UTF-16LE
      {B("\x3D\xD8\x00\xDE", 4), std::string("\xF0\x9F\x98\x80")},  // surrogate pair
      {B("\x3D\xD8" "A\0", 4), std::string("\xEF\xBF\xBD" "A")},     // unpaired high
      {B("\x00\xDE" "A\0", 4), std::string("\xEF\xBF\xBD" "A")},     // unpaired low
      {B("\x3D\xD8", 2), std::string("\xEF\xBF\xBD")},               // invalid UTF-8, even: UTF-16
      {B("\xC3\x28\x41"), std::nullopt},                              // invalid UTF-8, odd length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_command_stdout(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// ---------------------------------------------------------------- long runs

TEST(SpawnedChild, ExitIsSeenWithoutReapingThenReaped) {
  auto spawned = spawn_piped(sh("echo hi; echo oops >&2; exit 4"), "essai");
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  SpawnedChild child = *spawned;
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(child.stdout_fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(out, "hi\n");
  ASSERT_GE(child.pidfd, 0);
  pollfd p{child.pidfd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto exited = child_has_exited(child);
  ASSERT_TRUE(exited.ok());
  EXPECT_TRUE(*exited);
  EXPECT_EQ(::kill(child.pid, 0), 0) << "pid must stay ours until reaped";
  auto status = wait_reap(child);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(child.pidfd, -1);
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
}

TEST(SpawnedChild, InputIsFedOrRefusedWithoutSigpipe) {
  ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE raised in this process would end the test binary
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto read_all = [](int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  struct Case {
    const char* script;
    size_t bytes;
    bool fed;
  } cases[] = {{"wc -c", 200000, true}, {"exec 0<&-; exit 0", 1 << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Command command = sh(c.script);
    command.stdin_mode = Command::Stdin::Bytes;
    auto spawned = spawn_piped(command, "essai", true);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    SpawnedChild child = *spawned;
    ASSERT_GE(child.stdin_fd, 0);
    std::future<std::string> out = std::async(std::launch::async, read_all, child.stdout_fd);
    const int e = write_child_input(child.stdin_fd, std::string(c.bytes, 'x'), soon);
    ::close(child.stdin_fd);
    EXPECT_EQ(e, c.fed ? 0 : EPIPE);
    if (c.fed) EXPECT_EQ(std::stoul(out.get()), c.bytes);
    else out.get();
    ASSERT_TRUE(wait_reap(child).ok());
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
  }
  // Without keep_input the child sees end of input at once.
  Command command = sh("wc -c");
  command.stdin_mode = Command::Stdin::Bytes;
  auto spawned = spawn_piped(command, "essai");
  ASSERT_TRUE(spawned.ok());
  SpawnedChild child = *spawned;
  EXPECT_EQ(child.stdin_fd, -1);
  EXPECT_EQ(std::stoul(read_all(child.stdout_fd)), 0u);
  ASSERT_TRUE(wait_reap(child).ok());
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
}

TEST(SpawnedChild, KillGroupEndsChildAndItsDescendants) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  auto spawned = spawn_piped(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo ready; wait"), "essai");
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  SpawnedChild child = *spawned;
  char buf[16];
  ASSERT_GT(::read(child.stdout_fd, buf, sizeof buf), 0);  // "ready": the pid file is written
  auto running = child_has_exited(child);
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(*running);
  pid_t grandchild = std::stoi(read_text(pid_file));

  kill_group(child, SIGTERM);
  auto status = wait_reap(child);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_TRUE(wait_until_gone(grandchild));
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);

  Command missing_program;
  missing_program.program = "torvane-no-such-program";
  auto missing = spawn_piped(missing_program, "essai");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Impossible de lancer essai: No such file or directory");
}

}  // namespace
}  // namespace torvane
