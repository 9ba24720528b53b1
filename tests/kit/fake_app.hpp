#pragma once
// A scripted application handle for tests: a private temporary data
// directory, dialog and folder-picker answers given in advance, every emitted
// event captured, and a helper that calls a command through the dispatcher
// and waits for its answer.
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/registry.hpp"

namespace torvane::testkit {

struct CapturedEvent {
  std::string event;
  Json payload;
};

class FakeApp : public AppHandle {
 public:
  FakeApp();
  ~FakeApp() override;  // removes the temporary directory
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // <temporary root>/app-data; like a fresh installation it does not exist
  // until something creates it.
  std::filesystem::path app_data_dir() const override;
  void emit(const std::string& event, const Json& payload) override;
  bool has_main_window() const override;
  Result<bool> run_message_dialog(const MessageDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  ManagedStates& states() override { return states_; }

  // A scratch directory removed with the fake (distinct from app_data_dir).
  const std::filesystem::path& root() const { return root_; }

  // "No window" switch: without a main window, dialogs must not be shown.
  void set_main_window(bool present);

  // Answers for the next dialogs, in order. A dialog shown with no answer
  // left fails the test and answers an error.
  void push_dialog_answer(Result<bool> answer);
  std::vector<MessageDialog> dialogs() const;  // every dialog shown, in order
  // Run `action` on the dialog's thread while the next dialog is open, before
  // its scripted answer is given (e.g. change state behind an open dialog).
  void while_next_dialog_open(std::function<void(const MessageDialog&)> action);

  void push_folder_pick(Result<std::optional<std::filesystem::path>> answer);
  std::vector<std::string> folder_pick_titles() const;

  std::vector<CapturedEvent> events() const;
  std::vector<Json> events_named(const std::string& event) const;
  void clear_events();

  // Call a command of the program's registry and wait for its single answer
  // (sync, async or off-main). An unknown name answers the IPC layer's
  // rejection "Command {name} not found".
  Result<Json> call(const std::string& name, const Json& payload);
  // Same, with any registry and a raw payload (e.g. a bytes payload).
  Result<Json> call(const Registry& registry, const std::string& name, Payload payload);

 private:
  std::filesystem::path root_;
  ManagedStates states_;
  mutable std::mutex mutex_;
  bool main_window_ = true;
  std::deque<Result<bool>> dialog_answers_;
  std::function<void(const MessageDialog&)> while_open_;
  std::vector<MessageDialog> dialogs_;
  std::deque<Result<std::optional<std::filesystem::path>>> folder_answers_;
  std::vector<std::string> folder_titles_;
  std::vector<CapturedEvent> events_;
};

// A fresh temporary directory, removed at destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "torvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace torvane::testkit
