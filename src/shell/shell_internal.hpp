#pragma once
// The desktop shell's parts, shared by the product entry and the test host
// that is built from the same sources.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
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

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // Served with every HTML response, script hash sources included.
  std::string content_security_policy;
};

// "default-src 'self'; connect-src 'self' <origin>; style-src 'self'
// 'unsafe-inline'; script-src 'self' 'unsafe-inline' <hash sources...>".
std::string content_security_policy(std::string_view website_origin, std::span<const std::string_view> hashes);

// The product's context: identity, the one window, the policy. Throws when the
// embedded table can't serve the page.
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
// any script (no raw line terminators, '<', '>' or '&').
std::string js_string_literal(std::string_view utf8);

// The script evaluated in the bridge world to deliver one event.
std::string event_delivery_script(std::string_view event, const Json& payload);

struct BridgeCall {
  std::string command;
  Payload payload;
};
// Read one message posted by the bridge: {"cmd": name, "bytes": flag, "args": value}.
Result<BridgeCall> parse_bridge_call(std::string_view message);

// ---- work handed to the GTK main thread, in order ----

class MainQueue {
 public:
  MainQueue();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Queue `task` for the main thread (from any thread); tasks run in the
  // order they were queued.
  void post(std::function<void()> task);
  // On the main thread: run everything queued before, then `task`, now.
  // Elsewhere: post.
  void run_or_post(std::function<void()> task);

 private:
  static gboolean on_idle(gpointer self);
  void drain();

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool draining_ = false;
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
  DesktopHandle(MainQueue& queue, DialogService& dialogs, ManagedStates& states)
      : queue_(queue), dialogs_(dialogs), states_(states) {}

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
