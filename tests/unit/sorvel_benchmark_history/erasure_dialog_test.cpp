// The erasure's confirmation when the dialog task itself fails: the command
// ends with the shared sentence spelt as the history words it, and the file
// stays as it was.
#include <stdexcept>

#include "history_support.hpp"

namespace torvane::history_test {
namespace {

class BrokenDialogApp : public testkit::FakeApp {
 public:
  Result<bool> run_message_dialog(const MessageDialog&) override { throw std::runtime_error("dialogue détruit"); }
};

TEST(HistoryErasure, AFailedDialogTaskKeepsTheFile) {
  BrokenDialogApp app;
  auto imported = app.call("import_sorvel_benchmark_history", Json{{"entries", Json::array({entry_json()})}});
  ASSERT_TRUE(imported.ok()) << imported.error();
  const fs::path file = app.app_data_dir() / kHistoryFileName;
  const std::string before = read_text(file);

  auto erased = app.call("clear_sorvel_benchmark_history", Json::object());
  ASSERT_FALSE(erased.ok());
  EXPECT_EQ(erased.error(), "Dialogue systeme Veltrano interrompu : tâche interrompue par une erreur: dialogue détruit");
  EXPECT_EQ(read_text(file), before);
}

}  // namespace
}  // namespace torvane::history_test
