/*
 * Implements the scripted application handle and a temporary-directory holder. Both create a
 * unique directory with mkdtemp and remove it recursively on destruction. Events, shown dialogs,
 * folder-pick titles, scripted answers and the window flag all sit behind one mutex, so commands
 * answering from other threads can use the fake. Scripted answers are consumed first in, first
 * out. Running out of answers records a non-fatal test failure and returns an error rather than
 * blocking. call sends a command through the dispatcher and blocks on a promise until the
 * command's callback delivers its one answer.
 */
#include "kit/fake_app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace torvane::testkit {

namespace {

// mkdtemp rewrites the trailing XXXXXX in the buffer itself, which is why the string's mutable
// data is passed. On failure it throws with the errno of the call.
std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

// Every error goes to an error_code and is dropped, so the destructors that call this never throw,
// and a partly removed tree is left as is.
void remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Symlinked directories are skipped so that permission changes never reach folders outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The iterator covers only descendants, so the root needs its own owner_all grant before
  // remove_all.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(p, ec);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(make_temp_dir(prefix)) {}
TempDir::~TempDir() { remove_tree(path_); }

FakeApp::FakeApp() : root_(make_temp_dir("torvane-fakeapp")) {}
FakeApp::~FakeApp() { remove_tree(root_); }

std::filesystem::path FakeApp::app_data_dir() const { return root_ / "app-data"; }

void FakeApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(CapturedEvent{event, payload});
}

bool FakeApp::has_main_window() const {
  std::lock_guard lock(mutex_);
  return main_window_;
}

void FakeApp::set_main_window(bool present) {
  std::lock_guard lock(mutex_);
  main_window_ = present;
}

Result<bool> FakeApp::run_message_dialog(const MessageDialog& dialog) {
  // The hook is moved out and cleared under the lock, so it runs for one dialog only. It is then
  // called without the lock held, so the action can call other FakeApp methods that lock mutex_
  // without deadlocking.
  std::function<void(const MessageDialog&)> while_open;
  {
    std::lock_guard lock(mutex_);
    while_open = std::move(while_open_);
    while_open_ = nullptr;
  }
  // What happens while the person looks at the dialog (the dialog stays
  // open until it returns), then the scripted answer.
  if (while_open) while_open(dialog);
  std::lock_guard lock(mutex_);
  dialogs_.push_back(dialog);
  // A dialog shown with no main window is still recorded and still answered; the failure is
  // non-fatal.
  if (!main_window_) ADD_FAILURE() << "dialog \"" << dialog.title << "\" shown without a main window";
  if (dialog_answers_.empty()) {
    ADD_FAILURE() << "no scripted answer for dialog \"" << dialog.title << "\"";
    return err("FakeApp: no scripted dialog answer");
  }
  auto answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void FakeApp::while_next_dialog_open(std::function<void(const MessageDialog&)> action) {
  std::lock_guard lock(mutex_);
  while_open_ = std::move(action);
}

void FakeApp::push_dialog_answer(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

std::vector<MessageDialog> FakeApp::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

Result<std::optional<std::filesystem::path>> FakeApp::pick_folder(const std::string& title) {
  std::lock_guard lock(mutex_);
  // The title is recorded even when no answer is left, so folder_pick_titles also lists failed
  // picks.
  folder_titles_.push_back(title);
  if (folder_answers_.empty()) {
    ADD_FAILURE() << "no scripted answer for folder picker \"" << title << "\"";
    return err("FakeApp: no scripted folder pick");
  }
  auto answer = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  return answer;
}

void FakeApp::push_folder_pick(Result<std::optional<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

std::vector<std::string> FakeApp::folder_pick_titles() const {
  std::lock_guard lock(mutex_);
  return folder_titles_;
}

std::vector<CapturedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> FakeApp::events_named(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

Result<Json> FakeApp::call(const std::string& name, const Json& payload) {
  return call(command_registry(), name, Payload{payload, false});
}

Result<Json> FakeApp::call(const Registry& registry, const std::string& name, Payload payload) {
  // Shared between this frame and the callback through a shared_ptr, so the callback may run on
  // any thread. The counter keeps a second answer from reaching set_value, which throws when a
  // promise is set twice; a second answer is reported as a failure and dropped.
  struct Answer {
    std::promise<Result<Json>> promise;
    std::atomic<int> count{0};
  };
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  bool known = dispatch(registry, *this, name, std::move(payload), [answer, name](Result<Json> r) {
    if (answer->count.fetch_add(1) != 0) {
      ADD_FAILURE() << "command " << name << " answered more than once";
      return;
    }
    answer->promise.set_value(std::move(r));
  });
  // An unknown name returns the rejection at once, without waiting on the future.
  if (!known) return err(unknown_command_error(name));
  // Blocks the calling thread until the callback sets the promise, whichever thread it runs on.
  return future.get();
}

}  // namespace torvane::testkit
