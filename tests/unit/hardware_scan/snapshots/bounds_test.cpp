// The history file within its bound, and its lock waited for a bounded time:
// whatever is planted under its name or whoever keeps its lock, the commands
// answer at once with their sentence, and nothing is written that the list
// could not read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/snapshots.hpp"
#include "kit/fake_app.hpp"
#include "kit/hostile_files.hpp"
#include "lib/locks.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing_scan::read_text;
using testing_scan::recorded_scan;
using testkit::FakeApp;

MachineScan decoded_scan() { return *JsonDecode<MachineScan>::decode(recorded_scan()); }

fs::path snapshots_file(const FakeApp& app) { return app.app_data_dir() / kSnapshotsFileName; }

const std::vector<std::pair<std::string, Json>>& reading_commands() {
  static const std::vector<std::pair<std::string, Json>> commands = {
      {"list_local_snapshots", Json::object()},
      {"save_local_snapshot", Json{{"scan", recorded_scan()}}},
      {"delete_local_snapshot", Json{{"snapshotId", "snapshot-1"}}}};
  return commands;
}

TEST(SnapshotBounds, APlantedHistoryIsRefusedAtOnceWithItsCause) {
  for (const auto& kind : testkit::planted_files()) {
    SCOPED_TRACE(kind.label);
    FakeApp app;
    fs::create_directories(app.app_data_dir());
    kind.plant(snapshots_file(app), kMaxSnapshotsBytes);
    for (const auto& [name, payload] : reading_commands()) {
      auto r = testkit::answer_beside(snapshots_file(app), [&app, &name, &payload] { return app.call(name, payload); });
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), "Impossible de lire l'historique local: " + kind.cause(kMaxSnapshotsBytes)) << name;
    }
    if (kind.label == "a folder") continue;  // a rename never replaces a folder
    auto cleared = app.call("clear_local_snapshots", Json::object());
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(read_text(snapshots_file(app)), "[]");
  }
}

// A save that the list could not read back (over the bound, or text that is
// not UTF-8, possible from a headless caller) is refused before anything is
// written: the history stays as it was and readable.
TEST(SnapshotBounds, AHistoryTheListWouldRefuseIsNeverWritten) {
  FakeApp app;
  ASSERT_TRUE(app.call("save_local_snapshot", Json{{"scan", recorded_scan()}}).ok());
  const std::string before = read_text(snapshots_file(app));
  struct Case {
    const char* what;
    std::function<Result<LocalSnapshot>()> save;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a compatibility value past the bound",
       [&app] {
         return save_local_snapshot(app.app_data_dir(), decoded_scan(),
                                    Json{{"filler", std::string(kMaxSnapshotsBytes, 'x')}}, std::nullopt);
       },
       "Impossible d'ecrire l'historique local: fichier de plus de " + std::to_string(kMaxSnapshotsBytes) + " octets"},
      {"a scan name that is not UTF-8",
       [&app] {
         MachineScan scan = decoded_scan();
         scan.name = "Poste \xff\xfe";
         return save_local_snapshot(app.app_data_dir(), scan, std::nullopt, std::nullopt);
       },
       "Impossible de serialiser l'historique: contenu UTF-8 invalide"},
      {"a benchmark value that is not UTF-8",
       [&app] {
         return save_local_snapshot(app.app_data_dir(), decoded_scan(), std::nullopt,
                                    Json{{"note", std::string("\xc3\x28", 2)}});
       },
       "Impossible de serialiser l'historique: contenu UTF-8 invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.save();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_text(snapshots_file(app)), before);
    auto listed = app.call("list_local_snapshots", Json::object());
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
  }
}

// Another process keeps the history's lock for two minutes: every command
// that changes the history gives up after its bounded wait with the busy
// sentence and changes nothing; the list takes no lock.
TEST(SnapshotBounds, ALockKeptByAnotherProcessAnswersBusy) {
  FakeApp app;
  ASSERT_TRUE(app.call("save_local_snapshot", Json{{"scan", recorded_scan()}}).ok());
  const std::string before = read_text(snapshots_file(app));
  const std::string id = (*app.call("list_local_snapshots", Json::object()))[0]["id"].get<std::string>();
  testkit::LockHolder other(FileLock::lock_path_for(snapshots_file(app)));
  ASSERT_TRUE(other.holding());
  const std::vector<std::pair<std::string, Json>> changing = {
      {"save_local_snapshot", Json{{"scan", recorded_scan()}}},
      {"delete_local_snapshot", Json{{"snapshotId", id}}},
      {"clear_local_snapshots", Json::object()}};
  for (const auto& [name, payload] : changing) {
    auto r = testkit::answer_beside(snapshots_file(app), [&app, &name, &payload] { return app.call(name, payload); });
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), kSnapshotsBusy) << name;
  }
  EXPECT_EQ(read_text(snapshots_file(app)), before);
  auto listed = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);

  other.release();
  auto saved = app.call("save_local_snapshot", Json{{"scan", recorded_scan()}});
  ASSERT_TRUE(saved.ok()) << saved.error();
}

}  // namespace
}  // namespace torvane
