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

namespace {

// A pass that stopped on its budget resumes after the window has drawn.
constexpr int kContinuePriority = GDK_PRIORITY_REDRAW + 10;

// Catches every exception so a throwing task cannot unwind through the GLib idle or timeout
// callback into C frames; the drain loop goes on with the next item.
void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano-local-torvane: main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "veltrano-local-torvane: main-thread task failed\n");
  }
}

}  // namespace

// The id is taken at construction, so the queue must be built on the thread that later runs the
// GTK main loop; on_main_thread compares against it.
MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

// Removing the pending sources keeps on_idle and on_delivery_timeout from being called with a
// destroyed `this`.
MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (idle_source_) g_source_remove(idle_source_);
  if (timeout_source_) g_source_remove(timeout_source_);
}

void MainQueue::set_event_sink(EventSink sink) { sink_ = std::move(sink); }

// Caller holds mutex_. At most one idle source exists at a time: a request made while one is
// pending keeps that source's priority, so a default-priority push after a continuation at
// kContinuePriority still waits for the redraw.
void MainQueue::schedule_locked(int priority) {
  // Always a source on the default context (never run in place here).
  if (!idle_source_) idle_source_ = g_idle_add_full(priority, &MainQueue::on_idle, this, nullptr);
}

// Callable from any thread: it only appends and makes sure a pass is scheduled on the default main
// context.
void MainQueue::push(Item item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  schedule_locked(G_PRIORITY_DEFAULT);
}

void MainQueue::post(std::function<void()> task) { push(Item{false, std::move(task), {}}); }

void MainQueue::post_event(std::string message) { push(Item{true, {}, std::move(message)}); }

// On the main thread the item is appended without scheduling and drained at once. If a drain is
// already running further up the stack, drain returns immediately and that outer loop reaches the
// new item after the older ones.
void MainQueue::run_or_post(std::function<void()> task) {
  if (!on_main_thread()) {
    post(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{false, std::move(task), {}});
  }
  drain();
}

// idle_source_ is cleared before draining so that pushes made during this pass schedule a new pass
// instead of relying on this one, which GLib removes on return.
gboolean MainQueue::on_idle(gpointer self) {
  auto* q = static_cast<MainQueue*>(self);
  {
    std::lock_guard lock(q->mutex_);
    q->idle_source_ = 0;
  }
  q->drain();
  return G_SOURCE_REMOVE;
}

// Takes the run of consecutive events at the front, stopping at the first task, at 1000 events, or
// before an event that would exceed 1 MiB. The first event is always taken, so one oversized
// message still goes out alone: with 600 KiB then 500 KiB, 600 + 500 exceeds 1024, so the batch
// holds one event.
std::string MainQueue::take_batch_locked() {
  std::vector<std::string> batch;
  size_t bytes = 0;
  while (!items_.empty() && items_.front().is_event && batch.size() < kMaxBatchEvents) {
    const size_t size = items_.front().message.size();
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    batch.push_back(std::move(items_.front().message));
    items_.pop_front();
  }
  return event_batch_script(batch);
}

void MainQueue::drain() {
  // A task that queues more work (an event emitted while answering) only
  // appends; the loop below reaches it after what was already there.
  if (draining_) return;
  draining_ = true;
  size_t tasks_run = 0;
  bool batch_sent = false;
  // The lock covers only the choice of item; the task and the sink run unlocked, so they may push
  // without deadlocking on mutex_.
  for (;;) {
    std::function<void()> task;
    std::string script;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) break;
      if (items_.front().is_event) {
        // The views still hold the previous run: this one grows meanwhile
        // and goes on when they are done (delivered) or time out.
        if (in_flight_ > 0) break;
        // Only one batch goes out per pass. Reaching here means the previous batch finished in
        // place or started no delivery, so the next one waits for a later pass after the redraw.
        if (batch_sent) {
          schedule_locked(kContinuePriority);
          break;
        }
        script = take_batch_locked();
      } else {
        // Events do not count toward the budget. With 70 tasks queued, 64 run now and the last 6
        // run in a continuation pass.
        if (tasks_run >= kMaxTasksPerPass) {
          schedule_locked(kContinuePriority);
          break;
        }
        task = std::move(items_.front().task);
        items_.pop_front();
      }
    }
    if (!script.empty()) {
      deliver(script);
      batch_sent = true;
    } else {
      run_task(task);
      ++tasks_run;
    }
  }
  draining_ = false;
}

void MainQueue::deliver(const std::string& script) {
  // Incrementing the generation makes late reports from any earlier batch no-ops. in_flight_
  // starts at 0 and may go negative while the sink runs, because views can report before the count
  // is known.
  const uint64_t generation = ++generation_;
  in_flight_ = 0;
  if (!sink_) return;
  size_t started = 0;
  try {
    // A sink that throws counts as having started nothing, so the queue does not wait on it.
    started = sink_(script, [this, generation] { delivered(generation); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano-local-torvane: events not sent: %s\n", e.what());
  }
  // Deliveries that reported during the call have already counted down.
  in_flight_ += static_cast<long>(started);
  // Example with two views: if one reports during the call, in_flight_ is -1, then -1 + 2 = 1, so
  // the timer is armed. If both report, -2 + 2 = 0 and the function returns. With no sink or no
  // views it returns here too, and the batch is gone.
  if (in_flight_ <= 0) {
    in_flight_ = 0;
    return;
  }
  if (timeout_source_) g_source_remove(timeout_source_);
  timeout_source_ = g_timeout_add(kDeliveryTimeoutMs, &MainQueue::on_delivery_timeout, this);
}

// The last outstanding report of the current batch cancels the time-out and resumes the queue. A
// report that only brings the count below zero waits for deliver to add the started count.
void MainQueue::delivered(uint64_t generation) {
  if (generation != generation_) return;  // a run given up on by the time-out
  // Below zero: reported from within the sink call, which adds its count next.
  if (--in_flight_ != 0) return;
  if (timeout_source_) {
    g_source_remove(timeout_source_);
    timeout_source_ = 0;
  }
  drain();
}

// Gives up on the batch: the new generation turns its late reports into no-ops, and a zero count
// lets drain send the next run. The id is cleared first because returning G_SOURCE_REMOVE already
// destroys the source.
gboolean MainQueue::on_delivery_timeout(gpointer self) {
  auto* q = static_cast<MainQueue*>(self);
  q->timeout_source_ = 0;
  ++q->generation_;
  q->in_flight_ = 0;
  q->drain();
  return G_SOURCE_REMOVE;
}

// ---- DialogService ----

namespace {

// Heap state shared by the response and destroy handlers. The answered flag makes `done` run once:
// a response answers and destroys the dialog, then the destroy handler's false is ignored and the
// state is freed there, and only there.
struct MessageState {
  std::function<void(bool)> done;
  bool answered = false;
  void answer(bool value) {
    if (answered) return;
    answered = true;
    done(value);
  }
};

// Only the confirm button's GTK_RESPONSE_OK yields true; cancel, Escape and closing the window all
// yield false.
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
  // gtk_file_chooser_get_filename returns an owned string, freed after copying into the path; with
  // neither a selection nor a current folder, accept answers nullopt.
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

// With a parent, the dialog is modal and dies with it, which fires destroy and answers false.
// Without a parent, it is a free-standing window.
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
  // Restricting to local files means a picked folder always has a local file-system path from
  // get_filename.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  auto* state = new FolderState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_folder_destroy), state);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- DesktopHandle ----

std::filesystem::path DesktopHandle::app_data_dir() const { return torvane::app_data_dir(); }

// The message is serialized on the calling thread; a payload that cannot be written drops only
// this event, with a log line. post_event never runs anything in place, so emit is callable under
// the caller's locks.
void DesktopHandle::emit(const std::string& event, const Json& payload) {
  std::string message;
  try {
    message = event_message_text(event, payload);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano-local-torvane: event %s not sent: %s\n", event.c_str(), e.what());
    return;
  }
  queue_.post_event(std::move(message));
}

namespace {

// Takes ownership of the per-view heap copy of `done` and calls it whether or not evaluation
// failed, so the queue's count of outstanding deliveries always goes down.
void on_events_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a view between pages: its events are gone, like the page
  (*done)();
}

}  // namespace

DesktopHandle::DesktopHandle(MainQueue& queue, DialogService& dialogs, ManagedStates& states)
    : queue_(queue), dialogs_(dialogs), states_(states) {
  // Each view gets its own evaluation and its own heap copy of `done`, so the returned
  // views_.size() matches the number of completion callbacks that will come.
  queue_.set_event_sink([this](const std::string& script, std::function<void()> done) -> size_t {
    for (WebKitWebView* view : views_)
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), kBridgeWorld,
                                          nullptr, nullptr, &on_events_evaluated, new std::function<void()>(done));
    return views_.size();
  });
}

// Clearing the sink stops the queue from calling into this handle after it is gone; pending
// completions capture the queue, not the handle.
DesktopHandle::~DesktopHandle() { queue_.set_event_sink(nullptr); }

bool DesktopHandle::has_main_window() const { return has_main_window_.load(); }

void DesktopHandle::set_main_window(GtkWindow* window) {
  main_window_ = window;
  // The atomic mirrors main_window_ so other threads can ask has_main_window without touching the
  // main-thread pointer.
  has_main_window_.store(window != nullptr);
}

void DesktopHandle::add_view(WebKitWebView* view) { views_.push_back(view); }

void DesktopHandle::remove_view(WebKitWebView* view) { std::erase(views_, view); }

// Blocks this thread until the main thread answers. The shared promise outlives both lambdas, and
// MessageState guarantees set_value runs once. main_window_ is read inside the posted task, on the
// main thread.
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

// The same blocking hand-off as run_message_dialog; nullopt means the picker was cancelled or
// closed, not an error.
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
