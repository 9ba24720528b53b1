#pragma once
// The desktop shell's parts, shared by the product entry and the test host
// that is built from the same sources.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "embedded_assets.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/registry.hpp"
#include "lib/result.hpp"

namespace torvane::shell {

inline constexpr std::string_view kProductName = "Veltrano Local Torvane";
// The page's origin: every asset is served from veltrano://app/.
inline constexpr std::string_view kScheme = "veltrano";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "veltrano://app";
// The isolated script world that alone can post to the native channel.
inline constexpr const char* kBridgeWorld = "torvane-bridge";
inline constexpr const char* kMessageChannel = "torvane";

// ---- application context, built once at start-up ----

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string page = "index.html";
  int width = 1180;
  int height = 780;
  int min_width = 360;
  int min_height = 640;
};

// The default window icon: 512x512 RGBA pixels, rows top to bottom, not
// premultiplied (1,048,576 bytes), decoded from the application's PNG icon.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::string rgba;
};

// Decodes a PNG into RGBA pixels (an image without alpha gets opaque pixels).
Result<WindowIcon> decode_window_icon(std::span<const unsigned char> png);

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // Served with every HTML response, script hash sources included.
  std::string content_security_policy;
  WindowIcon icon;
};

// "default-src 'self'; connect-src 'self' <origin>; style-src 'self'
// 'unsafe-inline'; script-src 'self' 'unsafe-inline' <hash sources...>".
std::string content_security_policy(std::string_view website_origin, std::span<const std::string_view> hashes);

// The product's context: identity, the one window, the policy, the icon.
// Throws when the embedded table can't serve the page or the icon can't be read.
AppContext generated_context();

// ---- the app scheme ----

struct AssetResponse {
  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// True for veltrano://app/... (the only origin allowed in the web view).
bool is_app_uri(std::string_view uri);
std::string app_page_uri(const AppContext& ctx);

// The decoded bytes of an embedded file.
Result<std::string> decode_asset(const assets::Asset& asset);

// Answer one request of the web view from the asset table: exact key lookup
// (no file-system fallback), 404 for anything else.
AssetResponse serve_asset(const AppContext& ctx, std::string_view uri);

// ---- the bridge ----

// Script for the page's own world, top frame: defines window.__TORVANE__.
std::string page_bridge_script();
// Script for the isolated bridge world, top frame: relays calls to the native
// channel and delivers events.
std::string isolated_bridge_script();

// A JavaScript string literal (double quotes) holding `utf8`; safe to embed in
// any script (no raw line terminators, '<', '>' or '&'). Every escape is also
// JSON's, so the literal is JSON text as well.
std::string js_string_literal(std::string_view utf8);
// The inside of that literal, appended to `out` (escaping is per character,
// so escaped pieces can be joined).
void append_js_string_escaped(std::string& out, std::string_view utf8);

// One event as the page reads it: {"event": name, "payload": value} in JSON,
// already escaped for the inside of a string literal. Made on the emitting
// thread so the main thread only joins texts.
std::string event_message_text(std::string_view event, const Json& payload);
// The one script, evaluated in the bridge world, that delivers a run of
// events in order: a string literal holding the JSON array of the messages,
// which the page decodes with JSON.parse and dispatches one by one.
std::string event_batch_script(std::span<const std::string> messages);

struct BridgeCall {
  std::string command;
  Payload payload;
};
// Read one message posted by the bridge: {"cmd": name, "bytes": flag, "args": value}.
Result<BridgeCall> parse_bridge_call(std::string_view message);

// ---- work handed to the GTK main thread, in order ----

// Tasks and page events from any thread, run on the main thread in the order
// they were queued. Consecutive events are coalesced into one script per view
// (one evaluation carries a whole run of them), and a new run is sent only
// once the views have taken the previous one: while the page is busy, events
// pile up into the next run instead of flooding the web process, and the
// window's loop stays free. A task queued after an event runs only once that
// event has been handed to the views, so an answer never overtakes the events
// emitted before it.
class MainQueue {
 public:
  // Starts delivering one batch script to every view and says how many
  // deliveries it started; each one calls `done` once, later, from the main
  // loop, when its view has run the script (or failed to).
  using EventSink = std::function<size_t(const std::string& script, std::function<void()> done)>;

  // At most this many events, or about this many bytes of them, per script.
  static constexpr size_t kMaxBatchEvents = 1000;
  static constexpr size_t kMaxBatchBytes = 1u << 20;
  // Tasks run in one pass before the loop gets its turn (input, drawing).
  static constexpr size_t kMaxTasksPerPass = 64;
  // A view that never reports its delivery does not hold the queue longer.
  static constexpr guint kDeliveryTimeoutMs = 1000;

  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Main thread. Without a sink, events are dropped when their turn comes.
  void set_event_sink(EventSink sink);
  // Queue `task` for the main thread (from any thread).
  void post(std::function<void()> task);
  // Queue one event, made by event_message_text (from any thread; never runs
  // anything in place, so it is safe under the caller's locks).
  void post_event(std::string message);
  // On the main thread: queue `task` and run the queue now, as far as it can
  // go (a batch still with the views or the pass budget leaves the rest to
  // the main loop, in order). Elsewhere: post.
  void run_or_post(std::function<void()> task);

 private:
  struct Item {
    bool is_event = false;
    std::function<void()> task;
    std::string message;
  };
  static gboolean on_idle(gpointer self);
  static gboolean on_delivery_timeout(gpointer self);
  void push(Item item);
  void schedule_locked(int priority);
  void drain();
  std::string take_batch_locked();
  void deliver(const std::string& script);
  void delivered(uint64_t generation);

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<Item> items_;    // mutex_
  guint idle_source_ = 0;     // mutex_; 0 when no pass is scheduled
  // Main thread only.
  EventSink sink_;
  bool draining_ = false;
  uint64_t generation_ = 0;   // of the batch the views hold
  long in_flight_ = 0;        // its deliveries not reported yet
  guint timeout_source_ = 0;
};

// ---- native dialogs, shown on the main thread ----

class DialogService {
 public:
  // Main thread only. `done` is called once, on the main thread: true for the
  // confirm button, false for cancel or a closed dialog.
  void show_message(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool)> done);
  void pick_folder(GtkWindow* parent, const std::string& title,
                   std::function<void(std::optional<std::filesystem::path>)> done);
};

// ---- the application handle of the desktop ----

class DesktopHandle final : public AppHandle {
 public:
  // Main thread: becomes the queue's event sink (every view of add_view).
  DesktopHandle(MainQueue& queue, DialogService& dialogs, ManagedStates& states);
  ~DesktopHandle() override;

  std::filesystem::path app_data_dir() const override;
  void emit(const std::string& event, const Json& payload) override;
  bool has_main_window() const override;
  Result<bool> run_message_dialog(const MessageDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  ManagedStates& states() override { return states_; }

  // Main thread only.
  void set_main_window(GtkWindow* window);
  GtkWindow* main_window() const { return main_window_; }
  void add_view(WebKitWebView* view);
  void remove_view(WebKitWebView* view);
  const std::vector<WebKitWebView*>& views() const { return views_; }
  MainQueue& queue() { return queue_; }

 private:
  MainQueue& queue_;
  DialogService& dialogs_;
  ManagedStates& states_;
  GtkWindow* main_window_ = nullptr;        // main thread
  std::atomic<bool> has_main_window_{false};
  std::vector<WebKitWebView*> views_;       // main thread
};

// ---- start-up ----

struct ShellOptions {
  // The command table; the program's own when null.
  const Registry* registry = nullptr;
  // Builds the application context on the start-up thread; generated_context when empty.
  std::function<AppContext()> build_context;
  // Called on the main thread once the window and its web view exist and the
  // page load has been started.
  std::function<void(DesktopHandle&, GtkWindow*, WebKitWebView*)> on_window_created;
};

[[noreturn]] void run_with(ShellOptions options);

}  // namespace torvane::shell
