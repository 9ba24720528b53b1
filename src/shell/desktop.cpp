// The desktop's side of the application handle: the ordered queue to the
// GTK main thread, native dialogs and event emission.
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include "lib/app_paths.hpp"
#include "shell/shell_internal.hpp"

namespace torvane::shell {

// ---- MainQueue ----

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      schedule = true;
    }
  }
  // Always a source on the default context (never run in place on this thread).
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::on_idle, this, nullptr);
}

void MainQueue::run_or_post(std::function<void()> task) {
  if (!on_main_thread()) {
    post(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  drain();
}

gboolean MainQueue::on_idle(gpointer self) {
  auto* q = static_cast<MainQueue*>(self);
  {
    std::lock_guard lock(q->mutex_);
    q->scheduled_ = false;
  }
  q->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  // A task that queues more work (an event emitted while answering) only
  // appends; the loop below runs it after what was already there.
  if (draining_) return;
  draining_ = true;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veltrano-local-torvane: main-thread task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "veltrano-local-torvane: main-thread task failed\n");
    }
  }
  draining_ = false;
}

// ---- DialogService ----

namespace {

struct MessageState {
  std::function<void(bool)> done;
  bool answered = false;
  void answer(bool value) {
    if (answered) return;
    answered = true;
    done(value);
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<MessageState*>(data)->answer(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  state->answer(false);  // destroyed unanswered (its parent window went away)
  delete state;
}

// A button that shows its label exactly: no mnemonic underscores eaten.
void literal_label(GtkWidget* button) { gtk_button_set_use_underline(GTK_BUTTON(button), FALSE); }

struct FolderState {
  std::function<void(std::optional<std::filesystem::path>)> done;
  bool answered = false;
  void answer(std::optional<std::filesystem::path> value) {
    if (answered) return;
    answered = true;
    done(std::move(value));
  }
};

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FolderState*>(data);
  std::optional<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Nothing selected inside the shown folder: choosing means that folder.
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!name) name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    if (name) {
      picked = std::filesystem::path(name);
      g_free(name);
    }
  }
  state->answer(std::move(picked));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_folder_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<FolderState*>(data);
  state->answer(std::nullopt);
  delete state;
}

}  // namespace

void DialogService::show_message(GtkWindow* parent, const MessageDialog& d, std::function<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  if (parent) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  literal_label(gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL));
  literal_label(gtk_dialog_add_button(GTK_DIALOG(dialog), d.confirm_label.c_str(), GTK_RESPONSE_OK));
  // Enter alone never confirms an action with effects outside the app.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto* state = new MessageState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroy), state);
  gtk_window_present(GTK_WINDOW(dialog));
}

void DialogService::pick_folder(GtkWindow* parent, const std::string& title,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Annuler", GTK_RESPONSE_CANCEL, "_Choisir", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  if (parent) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  auto* state = new FolderState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_folder_destroy), state);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- DesktopHandle ----

std::filesystem::path DesktopHandle::app_data_dir() const { return torvane::app_data_dir(); }

void DesktopHandle::emit(const std::string& event, const Json& payload) {
  std::string script;
  try {
    script = event_delivery_script(event, payload);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano-local-torvane: event %s not sent: %s\n", event.c_str(), e.what());
    return;
  }
  queue_.run_or_post([this, script = std::move(script)] {
    for (WebKitWebView* view : views_)
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kBridgeWorld,
                                          nullptr, nullptr, nullptr, nullptr);
  });
}

bool DesktopHandle::has_main_window() const { return has_main_window_.load(); }

void DesktopHandle::set_main_window(GtkWindow* window) {
  main_window_ = window;
  has_main_window_.store(window != nullptr);
}

void DesktopHandle::add_view(WebKitWebView* view) { views_.push_back(view); }

void DesktopHandle::remove_view(WebKitWebView* view) { std::erase(views_, view); }

Result<bool> DesktopHandle::run_message_dialog(const MessageDialog& dialog) {
  // The dialog lives on the main thread while this (blocking) thread waits;
  // waiting on the main thread itself would freeze the window for good.
  if (queue_.on_main_thread()) return err("Dialogue natif impossible depuis le fil de la fenetre.");
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  queue_.post([this, dialog, answer] {
    dialogs_.show_message(main_window_, dialog, [answer](bool confirmed) { answer->set_value(confirmed); });
  });
  return future.get();
}

Result<std::optional<std::filesystem::path>> DesktopHandle::pick_folder(const std::string& title) {
  if (queue_.on_main_thread()) return err("Dialogue natif impossible depuis le fil de la fenetre.");
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = answer->get_future();
  queue_.post([this, title, answer] {
    dialogs_.pick_folder(main_window_, title,
                         [answer](std::optional<std::filesystem::path> p) { answer->set_value(std::move(p)); });
  });
  return future.get();
}

}  // namespace torvane::shell
