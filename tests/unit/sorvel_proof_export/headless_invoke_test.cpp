// The ledger and proof commands through the headless command runner, with a
// fresh XDG_DATA_HOME, as a person would check them from a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proof_support.hpp"

// The process environment, copied into the child's environment.
extern char** environ;

namespace torvane::proof_test {
namespace {

// A status of -1 means the pipe or the spawn failed, or the child did not exit normally.
struct Invoked {
  int status = -1;
  std::string out;
};

// Runs torvane-invoke without a shell (the JSON goes as one argument), with
// XDG_DATA_HOME set; standard error is dropped.
Invoked invoke(const fs::path& data_home, std::vector<std::string> args) {
  // The binary's full path becomes argv[0]; posix_spawn is given that path directly and does not
  // search PATH.
  args.insert(args.begin(), TORVANE_BINARY_DIR "/torvane-invoke");
  std::vector<char*> argv;
  // These pointers point into the strings of `args`, a by-value parameter that lives until the
  // function returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test's XDG_DATA_HOME goes first, and any inherited one is filtered out below, so the child
  // sees only the test's value; 14 is the length of "XDG_DATA_HOME=".
  std::vector<std::string> env_store = {"XDG_DATA_HOME=" + data_home.string()};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 14) != "XDG_DATA_HOME=") env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  Invoked run;
  int out[2];
  // If the pipe cannot be created, the result has status -1 and empty output.
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output goes to the pipe's write end.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child closes its copy of the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal counts as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return run;
}

Json answer(const Invoked& r) {
  // A nonzero exit or output that is not JSON is recorded as a failure, and a null Json is
  // returned.
  EXPECT_EQ(r.status, 0) << r.out;
  auto parsed = parse_json(r.out);
  EXPECT_TRUE(parsed.ok()) << r.out;
  return parsed.ok() ? *parsed : Json();
}

TEST(HeadlessInvoke, LedgerAppendThenDuplicateWithAFreshDataHome) {
  // The test is skipped, not failed, when the runner binary has not been built.
  if (!fs::exists(TORVANE_BINARY_DIR "/torvane-invoke"))
    GTEST_SKIP() << "torvane-invoke is not built in " TORVANE_BINARY_DIR " (ninja torvane-invoke)";
  testkit::TempDir home;
  const fs::path data = home.path() / "com.veltrano.localtorvane";

  const Json empty = answer(invoke(home.path(), {"get_evidence_ledger", "{}"}));
  EXPECT_TRUE(empty["entries"].empty());
  // Reading the ledger from a fresh data home must leave the data folder missing or empty.
  EXPECT_TRUE(!fs::exists(data) || fs::is_empty(data));

  // The event type carries spaces on both sides; the stored entry shows it trimmed.
  const std::string request = write_json(Json{{"request",
                                               {{"schema", "veltrano.evidence_append_request.v1"},
                                                {"event_type", " local_action_decision_recorded "},
                                                {"source_document", rejected_receipt(1)}}}});
  EXPECT_EQ(answer(invoke(home.path(), {"append_evidence_entry", request}))["appended"], true);
  // Sending the same request a second time reports a duplicate, and the stored ledger keeps a
  // single entry.
  EXPECT_EQ(answer(invoke(home.path(), {"append_evidence_entry", request}))["duplicate"], true);
  const Json stored = parse_json(read_text(data / "evidence-ledger-v1.json")).value();
  ASSERT_EQ(stored["entries"].size(), 1u);
  EXPECT_EQ(stored["entries"][0]["event_type"], "local_action_decision_recorded");
  // The first entry of the chain has no previous digest.
  EXPECT_TRUE(stored["entries"][0]["previous_digest"].is_null());
  // A successful append leaves neither a .tmp nor a .bak file next to the ledger.
  EXPECT_FALSE(fs::exists(data / "evidence-ledger-v1.json.tmp"));
  EXPECT_FALSE(fs::exists(data / "evidence-ledger-v1.json.bak"));
}

TEST(HeadlessInvoke, ExportCancelledThenWrittenAndVerified) {
  if (!fs::exists(TORVANE_BINARY_DIR "/torvane-invoke"))
    GTEST_SKIP() << "torvane-invoke is not built in " TORVANE_BINARY_DIR " (ninja torvane-invoke)";
  testkit::TempDir home;
  testkit::TempDir folder;
  const fs::path key = home.path() / "com.veltrano.localtorvane" / "proof-export-ed25519-v1.key";
  const std::string request =
      write_json(Json{{"request", {{"schema", "veltrano.proof_export_request.v1"}, {"passport", passport()}}}});

  const Json cancelled = answer(invoke(home.path(), {"export_sorvel_proof_bundle", request, "--confirm", "no"}));
  EXPECT_EQ(cancelled["reason"], "native_confirmation_cancelled");
  // A cancelled confirmation must not create the signing key.
  EXPECT_FALSE(fs::exists(key));

  const Json receipt = answer(invoke(home.path(), {"export_sorvel_proof_bundle", request, "--confirm", "yes",
                                                   "--folder", folder.path().string()}));
  const std::string filename = receipt["filename"];
  EXPECT_TRUE(starts_with(filename, "veltrano-proof-bundle-proof-"));
  // The reported bytes_written must equal the size of the file on disk, and the key is created
  // with mode 0600.
  EXPECT_EQ(fs::file_size(folder.path() / filename), receipt["bytes_written"].get<uint64_t>());
  EXPECT_EQ(mode_of(key), 0600u);

  const Json document = parse_json(read_text(folder.path() / filename)).value();
  const std::string verify = write_json(
      Json{{"request", {{"schema", "veltrano.proof_export_verify_request.v1"}, {"document", document}}}});
  const Json verified = answer(invoke(home.path(), {"verify_sorvel_proof_bundle", verify}));
  EXPECT_EQ(verified["same_local_installation"], true);
  // Checking the bundle from the same data home recognizes this installation and reports the
  // export's document digest.
  EXPECT_EQ(verified["document_sha256"], receipt["document_sha256"]);
}

}  // namespace
}  // namespace torvane::proof_test
