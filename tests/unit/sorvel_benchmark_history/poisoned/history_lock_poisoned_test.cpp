// A holder of the history lock that leaves by an exception poisons it for
// the rest of the process: list, import and the erasure's deletion refuse.
// (Its own binary, since the poisoned lock lasts as long as the process.)
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "kit/fake_app.hpp"
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"

namespace torvane {
namespace {

using namespace sorvel_benchmark_history;

TEST(HistoryLock, AThrowInsideTheSectionPoisonsItForGood) {
  try {
    auto guard = history_lock().lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("failure while holding the history lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(history_lock().poisoned());

  testkit::FakeApp app;
  const std::string sentence = "Verrou de l'historique benchmark indisponible.";
  EXPECT_EQ(app.call("list_sorvel_benchmark_history", Json::object()).error(), sentence);
  EXPECT_EQ(app.call("import_sorvel_benchmark_history", Json{{"entries", Json::array()}}).error(), sentence);
  // The erasure asks first, then meets the lock.
  app.push_dialog_answer(true);
  EXPECT_EQ(app.call("clear_sorvel_benchmark_history", Json::object()).error(), sentence);
  EXPECT_EQ(app.dialogs().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir()));
}

}  // namespace
}  // namespace torvane
