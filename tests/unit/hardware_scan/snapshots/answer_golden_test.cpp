// The local history's answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: a save holding the
// recorded scan and the benchmark answer the benchmark's own test keeps, the
// list of two snapshots, the list left by a delete and the cleared list. The
// ids and save times depend on the moment: they are pinned.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"
#include "hardware_scan/snapshots.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPinnedFirst = 1784542500000;  // 2026-07-20T10:15:00Z

// The benchmark answer as the benchmark's own test keeps it.
Json benchmark_answer() {
  auto parsed =
      parse_json(testkit::read_text(fs::path(TORVANE_SOURCE_DIR) / "tests/vectors/native-benchmark-answer.json"));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? (*parsed)["answer"] : Json();
}

// Each snapshot's id and time replaced by a fixed one, in the order of its
// save (`order` 0 for the first saved).
Json pinned(Json snapshot, uint64_t order) {
  EXPECT_EQ(snapshot["id"], "snapshot-" + std::to_string(snapshot["saved_at_ms"].get<uint64_t>())) << snapshot.dump();
  const uint64_t at = kPinnedFirst + order * 60000;
  snapshot["id"] = "snapshot-" + std::to_string(at);
  snapshot["saved_at_ms"] = at;
  return snapshot;
}

TEST(SnapshotAnswerGolden, SaveListDeleteAndClear) {
  testkit::FakeApp app;
  const Json benchmark = benchmark_answer();
  ASSERT_TRUE(benchmark.is_object());
  auto first = app.call("save_local_snapshot", {{"scan", testing_scan::recorded_scan()}, {"compatibility", nullptr},
                                                {"benchmark", nullptr}});
  ASSERT_TRUE(first.ok()) << first.error();
  // Ids are the save's millisecond: the second save comes in a later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto second = app.call("save_local_snapshot", {{"scan", testing_scan::recorded_scan()}, {"benchmark", benchmark}});
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_NE((*first)["id"], (*second)["id"]);
  testkit::expect_native_answer_golden("save_local_snapshot", pinned(*second, 1));

  auto listed = app.call("list_local_snapshots", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], *second);  // newest first
  Json list = Json::array({pinned((*listed)[0], 1), pinned((*listed)[1], 0)});
  testkit::expect_native_answer_golden("list_local_snapshots", list);

  auto left = app.call("delete_local_snapshot", {{"snapshotId", (*first)["id"]}});
  ASSERT_TRUE(left.ok()) << left.error();
  ASSERT_EQ(left->size(), 1u);
  testkit::expect_native_answer_golden("delete_local_snapshot", Json::array({pinned((*left)[0], 1)}));

  auto cleared = app.call("clear_local_snapshots", Json::object());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ(*cleared, Json::array());
  testkit::expect_native_answer_golden("clear_local_snapshots", *cleared);
}

}  // namespace
}  // namespace torvane
