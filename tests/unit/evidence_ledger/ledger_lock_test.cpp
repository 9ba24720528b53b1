// The lock file beside the ledger: reads that change nothing do without it,
// a lock held by another process is waited on for a bounded time only, and
// a FIFO or a device in place of the ledger is an error at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "ledger_support.hpp"

namespace torvane::ledger_test {
namespace {

constexpr const char* kLockSentence = "Verrou Evidence Ledger indisponible.";


fs::path lock_file_of(const testkit::FakeApp& app) { return app.app_data_dir() / "evidence-ledger-v1.json.lock"; }

TEST(LedgerLockFile, AReadNeedsNoLockFileButAWriteDoes) {
  testkit::FakeApp app;
  const fs::path file = app.app_data_dir() / kLedgerFileName;
  fs::create_directories(app.app_data_dir());
  ASSERT_TRUE(write_ledger_path(file, ledger_with(2)).ok());
  const std::string stored = read_text(file);
  // The lock file's name is taken by a folder: it can be neither created nor opened.
  fs::create_directories(lock_file_of(app) / "inside");

  auto got = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["entries"].size(), 2u);
  EXPECT_EQ(app.call("append_evidence_entry", append_request(rejected_receipt(7))).error(), kLockSentence);
  EXPECT_EQ(append_local_action_receipt(app, rejected_receipt(8)).error(), kLockSentence);
  EXPECT_EQ(app.call("clear_evidence_ledger", Json::object()).error(), kLockSentence);
  EXPECT_EQ(read_text(file), stored);

  // A read that must write (the backup taken back) needs the lock file too.
  fs::rename(file, backup_path(file));
  EXPECT_EQ(app.call("get_evidence_ledger", Json::object()).error(), kLockSentence);
  EXPECT_FALSE(fs::exists(file));

  fs::remove_all(lock_file_of(app));
  got = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_text(file), stored);
  EXPECT_TRUE(app.call("append_evidence_entry", append_request(rejected_receipt(7))).ok());
}

// A child process that holds the lock file until it is killed.
struct LockHolder {
  pid_t pid = -1;
  explicit LockHolder(const fs::path& lock_path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      ::sleep(60);
      ::_exit(0);
    }
    char answer = 'n';
    ::close(ready[1]);
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') release();
    ::close(ready[0]);
  }
  bool holding() const { return pid > 0; }
  void release() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { release(); }
};

TEST(LedgerLockFile, ALockHeldByAnotherProcessIsWaitedOnForABoundedTime) {
  testkit::FakeApp app;
  const fs::path file = app.app_data_dir() / kLedgerFileName;
  ASSERT_TRUE(app.call("append_evidence_entry", append_request(rejected_receipt(1))).ok());
  const std::string stored = read_text(file);

  LockHolder other(lock_file_of(app));
  ASSERT_TRUE(other.holding());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app.call("append_evidence_entry", append_request(rejected_receipt(2))).error(), kLockSentence);
  EXPECT_EQ(append_local_action_receipt(app, rejected_receipt(3)).error(), kLockSentence);
  EXPECT_EQ(app.call("clear_evidence_ledger", Json::object()).error(), kLockSentence);
  // Not a measurement: the holder keeps the lock for a minute, and the three
  // calls must each have given up long before it lets go.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // A read changes nothing and takes no lock file.
  auto got = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["entries"].size(), 1u);
  EXPECT_EQ(read_text(file), stored);

  other.release();
  auto appended = app.call("append_evidence_entry", append_request(rejected_receipt(2)));
  ASSERT_TRUE(appended.ok()) << appended.error();
  EXPECT_EQ((*appended)["ledger"]["entries"].size(), 2u);
}

TEST(LedgerLockFile, AFifoOrADeviceInPlaceOfTheLedgerIsAnErrorAtOnce) {
  for (const char* kind : {"fifo", "zero", "zero backup"}) {
    testkit::FakeApp app;
    const fs::path file = app.app_data_dir() / kLedgerFileName;
    fs::create_directories(app.app_data_dir());
    const std::string k = kind;
    if (k == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", k == "zero" ? file : backup_path(file));
    }
    const auto start = std::chrono::steady_clock::now();
    auto got = app.call("get_evidence_ledger", Json::object());
    auto appended = app.call("append_evidence_entry", append_request(rejected_receipt(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << kind;
    ASSERT_FALSE(got.ok()) << kind;
    EXPECT_EQ(got.error(), "Impossible de lire Evidence Ledger: pas un fichier ordinaire") << kind;
    EXPECT_EQ(appended.error(), got.error()) << kind;
  }
}

}  // namespace
}  // namespace torvane::ledger_test
