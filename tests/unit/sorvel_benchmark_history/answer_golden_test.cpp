// The answers of the history commands as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: a page of three
// measurements (one without its GPU offload, one failed by its time limit),
// the status of the import that added them, and the empty status the
// erasure of that archive answers.
#include "history_support.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane::history_test {
namespace {

TEST(HistoryAnswerGolden, ImportThenListAnswers) {
  testkit::FakeApp app;
  Json first = entry_json("bench-1784541600000", 1784541600000u);
  Json second = entry_json("bench-1784545200000", 1784545200000u);
  second["model"] = "qwen3:0.6b";
  second["metrics"]["gpu_offload_percent"] = nullptr;
  Json third = entry_json("bench-1784548800000", 1784548800000u);
  third["success"] = false;
  third["timed_out"] = true;
  third["metrics"]["generation_tokens_per_second"] = 0.0;
  third["metrics"]["eval_count"] = 0;

  auto imported = app.call("import_sorvel_benchmark_history", {{"entries", Json::array({first, second, third})}});
  ASSERT_TRUE(imported.ok()) << imported.error();
  auto again = app.call("import_sorvel_benchmark_history", {{"entries", Json::array({first})}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["duplicates"], 1);
  testkit::expect_native_answer_golden("import_sorvel_benchmark_history", *imported);

  auto page = app.call("list_sorvel_benchmark_history", {{"limit", 80}});
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(ids_of(*page),
            (std::vector<std::string>{"bench-1784548800000", "bench-1784545200000", "bench-1784541600000"}));
  testkit::expect_native_answer_golden("list_sorvel_benchmark_history", *page);

  app.push_dialog_answer(true);
  auto cleared = app.call("clear_sorvel_benchmark_history", Json::object());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ((*cleared)["total"], 0);
  auto emptied = app.call("list_sorvel_benchmark_history", {{"limit", 80}});
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_TRUE(ids_of(*emptied).empty());
  testkit::expect_native_answer_golden("clear_sorvel_benchmark_history", *cleared);
}

}  // namespace
}  // namespace torvane::history_test
