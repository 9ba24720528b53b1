// Local snapshots through the real dispatcher (argument keys, errors) and
// the file they live in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <random>
#include <set>

#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "hardware_scan/snapshots.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing_scan::read_text;
using testing_scan::recorded_scan;
using testing_scan::write_text;
using testkit::FakeApp;

// Builds the history's path from the literal name "snapshots.json" rather than the library's
// constant, so these tests also pin the name itself; the lock file checked elsewhere is this name
// plus ".lock".
fs::path file_of(const FakeApp& app) { return app.app_data_dir() / "snapshots.json"; }

// Collects bare file names, not full paths, of the directory's direct entries, so a leftover
// temporary file beside the history shows up as an extra name in the set.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The caller's keys are kept, but "scan" is always replaced by the recorded scan. A failed save is
// recorded without stopping the test and gives a null Json, so later checks on it fail visibly
// instead of crashing.
Json save(FakeApp& app, const Json& extra = Json::object()) {
  Json payload = extra;
  payload["scan"] = recorded_scan();
  auto r = app.call("save_local_snapshot", payload);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Json();
}

// An empty history is answered as an empty array and never written: listing creates only the data
// directory.
TEST(Snapshots, ListWithoutFileCreatesTheDirectoryButNoFile) {
  FakeApp app;
  ASSERT_FALSE(fs::exists(app.app_data_dir()));
  auto r = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array());
  EXPECT_TRUE(fs::is_directory(app.app_data_dir()));
  EXPECT_FALSE(fs::exists(file_of(app)));
}

TEST(Snapshots, SaveWritesOneElementAndReadsBackTheSameScan) {
  FakeApp app;
  // Reading the clock before and after the save bounds the millisecond the id may carry.
  const uint64_t before = now_ms();
  const Json snap = save(app);
  const uint64_t after = now_ms();
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  // The expected order is not alphabetical, so this pins the field order of the answer itself, not
  // only its content.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "saved_at_ms", "scan", "compatibility", "benchmark"}));
  const std::string id = snap["id"];
  ASSERT_EQ(id.rfind("snapshot-", 0), 0u);
  // "snapshot-" is nine characters, so the rest of the id is its millisecond, e.g.
  // "snapshot-1784541600000" gives 1784541600000.
  const uint64_t id_ms = std::stoull(id.substr(9));
  EXPECT_GE(id_ms, before);
  EXPECT_LE(id_ms, after);
  EXPECT_GE(snap["saved_at_ms"].get<uint64_t>(), id_ms);
  EXPECT_TRUE(snap["compatibility"].is_null());
  EXPECT_TRUE(snap["benchmark"].is_null());
  EXPECT_EQ(write_json(snap["scan"]), write_json(recorded_scan()));

  const std::string text = read_text(file_of(app));
  // Twelve characters: the opening bracket, a newline, two spaces, the brace, a newline, four
  // spaces, a quote and the "i" of "id". This proves two-space pretty printing with "id" first.
  EXPECT_EQ(text.substr(0, 12), "[\n  {\n    \"i");
  // The file ends on its closing bracket, with no trailing newline.
  EXPECT_NE(text.back(), '\n');
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 1u);
  // Comparing serialized text rather than Json values also catches a difference in key order or
  // number formatting.
  EXPECT_EQ(write_json((*parsed)[0]), write_json(snap));

  auto listed = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(write_json(*listed), write_json(Json::array({snap})));
  // No temporary file is left beside it, only the lock file of its changes.
  EXPECT_EQ(names_in(app.app_data_dir()), (std::set<std::string>{"snapshots.json", "snapshots.json.lock"}));
}

TEST(Snapshots, FreeValuesAreKeptAndWrittenWithSortedKeys) {
  FakeApp app;
  // The payload's keys are given unsorted and include an unknown "other" key; only the known free
  // values are kept.
  const Json snap = save(app, Json::parse(R"({"compatibility":{"z":1,"a":{"y":2.5,"b":[3]}},"benchmark":null,"other":1})"));
  // Keys come back sorted at every depth ("a" before "z", "b" before "y") and 2.5 stays a
  // fraction.
  EXPECT_EQ(write_json(snap["compatibility"]), R"({"a":{"b":[3],"y":2.5},"z":1})");
  EXPECT_TRUE(snap["benchmark"].is_null());
  const std::string text = read_text(file_of(app));
  // In the file the compatibility value opens at the snapshot's depth, four spaces in, and each
  // level inside adds two more spaces.
  EXPECT_NE(text.find("\"compatibility\": {\n      \"a\": {\n        \"b\": [\n          3\n        ],\n"),
            std::string::npos)
      << text.substr(0, 400);
}

TEST(Snapshots, TwentySixSavesKeepTheNewestTwentyFive) {
  FakeApp app;
  // Each save is tagged with its number n from 1 to 26, so the kept list shows which ones were
  // dropped.
  for (int i = 1; i <= 26; ++i) save(app, Json{{"compatibility", Json{{"n", i}}}});
  auto r = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 25u);
  // The list is newest first: index 0 is save 26 and index 24 is save 2, so the history keeps 25
  // and drops the oldest.
  EXPECT_EQ((*r)[0]["compatibility"]["n"], 26);
  EXPECT_EQ((*r)[24]["compatibility"]["n"], 2);  // the first save is gone
  // Newest first means saved_at_ms never increases down the list; equal times are allowed.
  for (size_t i = 1; i < r->size(); ++i)
    EXPECT_GE((*r)[i - 1]["saved_at_ms"].get<uint64_t>(), (*r)[i]["saved_at_ms"].get<uint64_t>());
}

TEST(Snapshots, DeleteMatchesTheTrimmedIdExactly) {
  FakeApp app;
  const Json a = save(app, Json{{"benchmark", Json{{"n", 1}}}});
  // Two snapshots of the same millisecond share an id; deleting it removes both.
  Json dup = a;
  dup["benchmark"] = Json{{"n", 2}};
  Json other = a;
  other["id"] = "snapshot-1";
  // The file is written directly to plant two elements that share an id, which a save alone would
  // not produce, plus a third with a different id.
  write_text(file_of(app), write_json(Json::array({a, dup, other})));

  // Matching is case-sensitive, so "SNAPSHOT-1" matches nothing, not even "snapshot-1".
  auto r = app.call("delete_local_snapshot", Json{{"snapshotId", "SNAPSHOT-1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Snapshot local introuvable.");

  // Whitespace around the id is trimmed before an exact match. Both elements carrying that id go,
  // leaving only "snapshot-1".
  r = app.call("delete_local_snapshot", Json{{"snapshotId", "  " + a["id"].get<std::string>() + "\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["id"], "snapshot-1");

  // An id that trims to nothing is refused with the required-id sentence before any lookup, not
  // reported as unknown.
  for (const char* blank : {"", "   ", "\t\n"}) {
    r = app.call("delete_local_snapshot", Json{{"snapshotId", blank}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Identifiant snapshot requis.");
  }
}

TEST(Snapshots, SavesOfOneMillisecondKeepIdsOfTheirOwn) {
  // Three saves read the same millisecond: each takes the first one no kept
  // snapshot uses, so deleting one never deletes another.
  set_snapshot_clock_for_test([] { return uint64_t{1784541600000}; });
  FakeApp app;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(save(app, Json::object())["id"]);
  // The stub is removed right after the saves and before any fatal assertion, so later tests read
  // the real clock.
  set_snapshot_clock_for_test(nullptr);
  // Each save moves one millisecond past the last id in use: 1784541600000, then ...001, then
  // ...002.
  EXPECT_EQ(ids, (std::vector<std::string>{"snapshot-1784541600000", "snapshot-1784541600001", "snapshot-1784541600002"}));
  auto r = app.call("delete_local_snapshot", Json{{"snapshotId", ids[1]}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // With the middle id deleted, the two left are still newest first: the third save, then the
  // first.
  EXPECT_EQ((*r)[0]["id"], ids[2]);
  EXPECT_EQ((*r)[1]["id"], ids[0]);
}

TEST(Snapshots, DeletingAnUnknownIdDoesNotRewriteTheFile) {
  FakeApp app;
  save(app);
  struct stat before {};
  // The inode and the modification time are taken before the refused delete, to show afterwards
  // that the file was neither renamed over nor rewritten.
  ASSERT_EQ(::stat(file_of(app).c_str(), &before), 0);
  const std::string content = read_text(file_of(app));
  auto r = app.call("delete_local_snapshot", Json{{"snapshotId", "snapshot-0"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Snapshot local introuvable.");
  struct stat after {};
  ASSERT_EQ(::stat(file_of(app).c_str(), &after), 0);
  // A replaced file, for instance a new file renamed into place, would carry a new inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_text(file_of(app)), content);
}

TEST(Snapshots, ArgumentKeysAreCamelCase) {
  FakeApp app;
  const std::string expected =
      "invalid args `snapshotId` for command `delete_local_snapshot`: command delete_local_snapshot missing "
      "required key snapshotId";
  // A snake_case key counts as no key at all: both payloads give the same missing-key sentence.
  for (const char* payload : {R"({})", R"({"snapshot_id":"x"})"}) {
    auto r = app.call("delete_local_snapshot", Json::parse(payload));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
  }
  auto r = app.call("save_local_snapshot", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `scan` for command `save_local_snapshot`: command save_local_snapshot missing required key "
            "scan");
  Json bad_scan = recorded_scan();
  // The scan itself is decoded strictly: a missing field gives an error naming that field, under
  // the "scan" argument.
  bad_scan.erase("runtimes");
  r = app.call("save_local_snapshot", Json{{"scan", bad_scan}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `scan` for command `save_local_snapshot`: missing field `runtimes`");
  // None of the refused calls created the history file.
  EXPECT_FALSE(fs::exists(file_of(app)));
}

// Printable non-space ASCII (0x21 to 0x7e) from a fixed seed, so the same ten megabytes of junk
// come back on every run.
std::string junk_text(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>(0x21 + rng() % 0x5e);
  return s;
}

TEST(Snapshots, CorruptedHistoryIsReportedUntilCleared) {
  FakeApp app;
  save(app);
  const std::string good = read_text(file_of(app));
  // Each broken variant starts from a valid history and changes one field, so the only fault is
  // the one named.
  Json missing_saved = *parse_json(good);
  missing_saved[0].erase("saved_at_ms");
  Json negative = *parse_json(good);
  negative[0]["saved_at_ms"] = -5;
  Json fractional = *parse_json(good);
  fractional[0]["saved_at_ms"] = 1.5;
  Json bad_scan = *parse_json(good);
  // A fractional ram_gb inside the stored scan is refused when the history is read back.
  bad_scan[0]["scan"]["ram_gb"] = 31.5;

  struct Case {
    const char* what;
    std::string content;
    const char* detail;
  };
  // An empty detail matches any error, because find of an empty string returns 0; such cases check
  // only the common prefix.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"a NUL after a valid list", std::string("[]\0not json", 11), "trailing characters at line 1 column 3"},
      {"truncated", good.substr(0, good.size() / 2), ""},
      {"duplicate key", R"([{"id":"snapshot-1","id":"snapshot-2","saved_at_ms":1,"scan":{}}])", "duplicate field `id`"},
      {"ten megabytes of junk", junk_text(10 * 1024 * 1024), ""},
      {"ten megabytes of brackets", std::string(10 * 1024 * 1024, '['), ""},
      {"not an array", R"({"id":"x"})", ""},
      {"missing saved_at_ms", write_json(missing_saved), "missing field `saved_at_ms`"},
      {"negative saved_at_ms", write_json(negative), ""},
      {"fractional saved_at_ms", write_json(fractional), ""},
      {"fractional ram_gb in the scan", write_json(bad_scan), ""},
  };
  // Every case shares one app: each one ends by clearing, so the next starts from a readable
  // history.
  for (const auto& c : cases) {
    write_text(file_of(app), c.content);
    for (const auto& [name, payload] :
         std::vector<std::pair<std::string, Json>>{{"list_local_snapshots", Json::object()},
                                                   {"save_local_snapshot", Json{{"scan", recorded_scan()}}},
                                                   {"delete_local_snapshot", Json{{"snapshotId", "snapshot-1"}}}}) {
      auto r = app.call(name, payload);
      ASSERT_FALSE(r.ok()) << c.what << " / " << name;
      // List, save and delete all read the history first, so each one refuses a corrupt file with
      // the same prefix.
      EXPECT_EQ(r.error().rfind("Historique local corrompu: ", 0), 0u) << c.what << " / " << name << ": " << r.error();
      EXPECT_NE(r.error().find(c.detail), std::string::npos) << c.what << ": " << r.error();
    }
    // A refused save leaves the corrupt bytes exactly as they were. Clearing is the way out: it
    // writes "[]" without reading the old content.
    EXPECT_EQ(read_text(file_of(app)), c.content) << c.what;  // nothing overwritten by a failed save
    auto cleared = app.call("clear_local_snapshots", Json::object());
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(*cleared, Json::array());
    EXPECT_EQ(read_text(file_of(app)), "[]");
    auto listed = app.call("list_local_snapshots", Json::object());
    ASSERT_TRUE(listed.ok()) << c.what << ": " << listed.error();
    EXPECT_EQ(*listed, Json::array());
  }
}

TEST(Snapshots, UnreadableHistory) {
  FakeApp app;
  fs::create_directories(app.app_data_dir());
  // Bytes that are not UTF-8 give the read error's prefix, not the corrupt-history prefix used for
  // JSON that fails to parse.
  write_text(file_of(app), std::string("[\xFF\xFE]", 4));
  auto r = app.call("list_local_snapshots", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Impossible de lire l'historique local: ", 0), 0u) << r.error();
  ASSERT_TRUE(app.call("clear_local_snapshots", Json::object()).ok());
  EXPECT_TRUE(app.call("list_local_snapshots", Json::object()).ok());
}

// Nested `depth` arrays around 1.
Json nested(int depth) {
  // Depth 0 gives 1 and depth 2 gives [[1]]: each loop adds one array level.
  Json v = 1;
  for (int i = 0; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

// In the file a snapshot's free values sit two levels down (the list, the
// snapshot), the scan's raw values three: deeper than the reader reads back,
// the save is refused and the history stays readable.
TEST(Snapshots, AValueTooDeepToReadBackIsRefusedBeforeWriting) {
  // The list and the snapshot object take two of the reader's levels, so a free value may use the
  // rest.
  const int room = kMaxJsonDepth - 2;
  struct Case {
    const char* what;
    std::function<void(Json&)> fill;
    bool saved;
  };
  // The benchmark case wraps a value already at the limit in an object, one level too many. The
  // raw scan sits one level lower, inside the scan, so its limit is room - 1.
  const std::vector<Case> cases = {
      {"compatibility at the limit", [&](Json& p) { p["compatibility"] = nested(room); }, true},
      {"compatibility one level deeper", [&](Json& p) { p["compatibility"] = nested(room + 1); }, false},
      {"benchmark one level deeper", [&](Json& p) { p["benchmark"] = Json{{"a", nested(room)}}; }, false},
      {"raw scan at the limit", [&](Json& p) { p["scan"]["raw_scan"] = nested(room - 1); }, true},
      {"raw scan one level deeper", [&](Json& p) { p["scan"]["raw_scan"] = nested(room); }, false},
  };
  FakeApp app;
  save(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read_text(file_of(app));
    Json payload = Json{{"scan", recorded_scan()}};
    c.fill(payload);
    auto r = app.call("save_local_snapshot", payload);
    if (!c.saved) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Impossible de serialiser l'historique: document trop imbrique (plus de 128 niveaux)");
      EXPECT_EQ(read_text(file_of(app)), before);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
    }
    auto listed = app.call("list_local_snapshots", Json::object());
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Deleting an unknown id after each case shows the history is still read back without error by
    // a command that also changes it.
    auto deleted = app.call("delete_local_snapshot", Json{{"snapshotId", "snapshot-0"}});
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "Snapshot local introuvable.");
  }
}

// Something that is not a file under the history's name is reported as an
// unreadable history at once: never waited on (a FIFO), never read for ever
// (a device). Clearing replaces it.
TEST(Snapshots, AHistoryThatIsNotAFileIsUnreadable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "pas un fichier ordinaire"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "pas un fichier ordinaire"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    fs::create_directories(app.app_data_dir());
    c.make(file_of(app));
    for (const auto& [name, payload] :
         std::vector<std::pair<std::string, Json>>{{"list_local_snapshots", Json::object()},
                                                   {"save_local_snapshot", Json{{"scan", recorded_scan()}}},
                                                   {"delete_local_snapshot", Json{{"snapshotId", "snapshot-1"}}}}) {
      // The call runs on its own thread so a call that hangs can be timed out. Name and payload
      // are copied in, since structured bindings cannot be captured by reference before C++20.
      auto answer = std::async(std::launch::async, [&app, name = name, payload = payload] { return app.call(name, payload); });
      if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release a reader stuck on the FIFO before failing.
        int fd = ::open(file_of(app).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << name << " did not answer";
        continue;
      }
      auto r = answer.get();
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), std::string("Impossible de lire l'historique local: ") + c.cause) << name;
    }
    // A directory cannot be replaced by a rename, so clearing is expected to succeed only for the
    // FIFO and the link.
    if (std::string(c.what) == "a directory") continue;  // a rename never replaces a directory
    auto cleared = app.call("clear_local_snapshots", Json::object());
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(read_text(file_of(app)), "[]");
  }
}

// The history is a file like any other of the program: 0666 less the umask.
TEST(Snapshots, TheFileFollowsTheUmask) {
  // Each mask is set only around the save and restored at once; masking with 07777 drops the
  // file-type bits from st_mode.
  for (const auto& [mask, mode] : std::vector<std::pair<mode_t, mode_t>>{{022, 0644}, {077, 0600}, {0, 0666}}) {
    FakeApp app;
    const mode_t old = ::umask(mask);
    save(app);
    ::umask(old);
    struct stat sb {};
    ASSERT_EQ(::stat(file_of(app).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, mode) << std::oct << mask;
  }
}

// The window and a headless run may save at the same moment: no process may
// lose another's snapshot. Each child process saves twice once all are ready.
TEST(Snapshots, SavesFromManyProcessesAreAllKept) {
  constexpr int kProcesses = 10;
  constexpr int kSavesEach = 2;
  FakeApp app;
  // A history with some weight, so each change takes a while.
  for (int i = 0; i < 3; ++i) save(app, Json{{"compatibility", Json{{"filler", std::string(300000, 'x')}}}});
  const MachineScan scan = *JsonDecode<MachineScan>::decode(recorded_scan());
  // The pipe is a start barrier. Each child blocks reading it until every copy of the write end is
  // closed and the read returns end-of-file.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
      }
      int failures = 0;
      for (int s = 0; s < kSavesEach; ++s) {
        // The lock is waited for a bounded time: under this crowd a save
        // may answer busy, and is then tried again, as a person would.
        auto r = save_local_snapshot(app.app_data_dir(), scan, Json{{"process", p}, {"save", s}}, std::nullopt);
        // A busy answer is retried up to 50 more times. Any other error, or still busy after that,
        // counts as one failure.
        for (int tries = 0; !r.ok() && r.error() == kSnapshotsBusy && tries < 50; ++tries)
          r = save_local_snapshot(app.app_data_dir(), scan, Json{{"process", p}, {"save", s}}, std::nullopt);
        failures += !r.ok();
      }
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // all go
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto listed = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::set<std::pair<int, int>> kept;
  for (const auto& snap : *listed)
    if (snap["compatibility"].contains("process"))
      kept.emplace(snap["compatibility"]["process"].get<int>(), snap["compatibility"]["save"].get<int>());
  EXPECT_EQ(kept.size(), static_cast<size_t>(kProcesses * kSavesEach));
  // Three starting saves plus 20 from the children make 23, under the 25 kept, so no trimming can
  // hide a lost save.
  EXPECT_EQ(listed->size(), 3u + kProcesses * kSavesEach);
}

TEST(Snapshots, ElementWithoutBenchmarkReadsAsNull) {
  FakeApp app;
  fs::create_directories(app.app_data_dir());
  Json el = Json::object();
  el["id"] = "snapshot-5";
  el["saved_at_ms"] = 5;
  el["scan"] = recorded_scan();
  el["extra"] = true;
  // The element is written by hand without compatibility or benchmark and with an unknown "extra"
  // key.
  write_text(file_of(app), write_json(Json::array({el})));
  auto r = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE((*r)[0]["benchmark"].is_null());
  EXPECT_TRUE((*r)[0]["compatibility"].is_null());
  // Missing free values read as null, and unknown keys are left out of the answer.
  EXPECT_FALSE((*r)[0].contains("extra"));
}

TEST(Snapshots, DataDirectoryThatCannotBeCreated) {
  FakeApp app;
  // A file where the directory should be.
  write_text(app.app_data_dir(), "not a directory");
  for (const char* name : {"list_local_snapshots", "clear_local_snapshots"}) {
    auto r = app.call(name, Json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().rfind("Impossible de creer le dossier app data: ", 0), 0u) << r.error();
  }
}

// A write that fails part-way (here: the file-size limit) must leave the
// previous history whole, which writing in place could not guarantee.
TEST(Snapshots, FailedWriteKeepsThePreviousHistory) {
  FakeApp app;
  for (int i = 0; i < 3; ++i) save(app);
  const std::string before = read_text(file_of(app));

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
  // killing the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The limit is set just above the present file, so writing the larger history of four snapshots
  // goes past it.
  small.rlim_cur = before.size() + 100;  // the next history is larger than this
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save_local_snapshot(app.app_data_dir(), *JsonDecode<MachineScan>::decode(recorded_scan()), std::nullopt,
                               std::nullopt);
  // The limit and the handler are restored before any assertion, so a failure cannot leave them in
  // place.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Impossible d'ecrire l'historique local: ", 0), 0u) << r.error();
  EXPECT_EQ(read_text(file_of(app)), before);
  auto listed = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 3u);
  // No temporary file left behind.
  EXPECT_EQ(names_in(app.app_data_dir()), (std::set<std::string>{"snapshots.json", "snapshots.json.lock"}));
}

TEST(SnapshotsFormat, PrettyWriter) {
  // Empty containers are written inline, with no newline inside.
  EXPECT_EQ(write_json_pretty(Json::array()), "[]");
  EXPECT_EQ(write_json_pretty(Json::object()), "{}");
  const Json v = Json::parse(R"({"a":[1,2.0,{"b":null,"c":[]}],"d":{},"e":"x\"y"})");
  // 2.0 keeps its fraction, the quote is escaped, and a closing bracket or brace returns to its
  // parent's indent.
  EXPECT_EQ(write_json_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    {\n"
            "      \"b\": null,\n"
            "      \"c\": []\n"
            "    }\n"
            "  ],\n"
            "  \"d\": {},\n"
            "  \"e\": \"x\\\"y\"\n"
            "}");
}

}  // namespace
}  // namespace torvane
