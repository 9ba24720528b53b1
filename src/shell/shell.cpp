// Program start-up, the window with its web view, the app scheme and the
// native end of the bridge.
#include "shell/shell.hpp"

#include <libsoup/soup.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "lib/app_paths.hpp"
#include "shell/shell_internal.hpp"

namespace torvane::shell {

namespace {

constexpr size_t kContextStackSize = 8u * 1024u * 1024u;

[[noreturn]] void fatal_exit(int status) {
  std::fflush(nullptr);
  // Worker threads of the runtime may still run: leave without running static
  // destructors under their feet.
  std::_Exit(status);
}

// ---- step 5: the context, built on a thread of its own with an 8 MiB stack ----

struct ContextJob {
  std::function<AppContext()> build;
  std::optional<AppContext> result;
  std::string failure;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

AppContext build_context_on_thread(std::function<AppContext()> build) {
  ContextJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    fatal_exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "thread 'app-context' failed: %s\n", job.failure.c_str());
    std::fprintf(stderr, "failed to create the generated application context\n");
    fatal_exit(101);
  }
  return std::move(*job.result);
}

// ---- the running shell ----

struct Shell {
  AppContext context;
  const Registry* registry = nullptr;
  DesktopHandle* handle = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
};

// One answer for one call: exactly once, on the main thread, in the order of
// the queue (so events emitted before the answer reach the page first).
class PendingReply {
 public:
  // `js` is the context of the posted message: the reply value is made in it.
  PendingReply(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* js)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    // A responder dropped without answering must not leave the page's promise
    // pending forever.
    if (!answered_.exchange(true)) finish(false, "Commande terminée sans réponse.");
  }
  void answer(Result<Json> result) {
    if (answered_.exchange(true)) return;
    if (!result.ok()) {
      finish(false, result.error());
      return;
    }
    std::string json;
    try {
      json = write_json(*result);
    } catch (const std::exception& e) {
      finish(false, e.what());
      return;
    }
    finish(true, std::move(json));
  }

 private:
  void finish(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* js = js_;
    shell_.handle->queue().run_or_post([reply, js, ok, text = std::move(text)] {
      if (ok) {
        GBytes* bytes = g_bytes_new_static(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_bytes_unref(bytes);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  Shell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Only the app page may call: the channel lives in the bridge world of the
  // top frame, and the view must still show the app origin.
  const char* uri = shell->view ? webkit_web_view_get_uri(shell->view) : nullptr;
  if (!uri || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "IPC refused: the page is not the application");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid IPC message: expected a string");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto call = parse_bridge_call(text ? text : "");
  g_free(text);
  if (!call.ok()) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(*shell, reply, jsc_value_get_context(value));
  Responder respond = [pending](Result<Json> r) { pending->answer(std::move(r)); };
  try {
    if (!dispatch(*shell->registry, *shell->handle, call->command, std::move(call->payload), respond))
      pending->answer(err(unknown_command_error(call->command)));
  } catch (const std::exception& e) {
    // Nothing may unwind into WebKit's C frames; the call still gets its one answer.
    pending->answer(err(e.what()));
  } catch (...) {
    pending->answer(err("command " + call->command + " failed"));
  }
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  AssetResponse r = serve_asset(shell->context, webkit_uri_scheme_request_get_uri(request));
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Documents that stay inside the app origin: its own pages, blobs it made
// (generated files it offers for download) and empty documents, which
// inherit the app origin (frames, srcdoc).
bool navigation_allowed(std::string_view uri) {
  if (is_app_uri(uri)) return true;
  if (uri.starts_with("blob:") && is_app_uri(uri.substr(5))) return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

// The web view shows the app origin only: any other navigation (link, form,
// script, subframe) and every new window are refused; addresses outside the
// app leave through the `open_external_url` command.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
      if (uri && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_main_window_destroy(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->view) shell->handle->remove_view(shell->view);
  shell->view = nullptr;
  shell->handle->set_main_window(nullptr);
  gtk_main_quit();
}

void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  static const gchar* const kAppOnly[] = {"veltrano://app/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAppOnly, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppOnly, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

WebKitWebContext* create_web_context(Shell& shell) {
  // Local storage and the rest of the web view's data persist under the
  // application data directory, owner-only.
  const std::string data_dir = (app_data_dir() / "webview").string();
  const std::string cache_dir = (app_cache_dir() / "webview").string();
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web;
}

void create_window(Shell& shell, WebKitWebContext* web) {
  shell.content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(shell.content, kMessageChannel,
                                                                              kBridgeWorld))
    throw std::runtime_error("cannot register the bridge channel");
  g_signal_connect(shell.content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(on_script_message), &shell);
  add_user_script(shell.content, isolated_bridge_script(), kBridgeWorld);
  add_user_script(shell.content, page_bridge_script(), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            shell.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);

  const WindowConfig& w = shell.context.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window, w.label.c_str());
  if (const WindowIcon& icon = shell.context.icon; !icon.rgba.empty()) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroy), &shell);

  shell.view = view;
  shell.handle->add_view(view);
  shell.handle->set_main_window(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, app_page_uri(shell.context).c_str());
  gtk_widget_show_all(window);
}

}  // namespace

[[noreturn]] void run_with(ShellOptions options) {
  // 1-2. The shell and its one plugin: the native dialog service.
  auto queue = std::make_unique<MainQueue>();
  auto dialogs = std::make_unique<DialogService>();
  // 3. The four managed states, created empty, in their order.
  auto states = std::make_unique<ManagedStates>();
  auto handle = std::make_unique<DesktopHandle>(*queue, *dialogs, *states);
  // 4. The command dispatcher.
  auto shell = std::make_unique<Shell>();
  shell->registry = options.registry ? options.registry : &command_registry();
  shell->handle = handle.get();
  // 5. The application context, on its own thread.
  shell->context = build_context_on_thread(options.build_context ? options.build_context : &generated_context);
  // 6. The event loop.
  try {
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    WebKitWebContext* web = create_web_context(*shell);
    create_window(*shell, web);
    if (options.on_window_created)
      options.on_window_created(*handle, handle->main_window(), shell->view);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Veltrano Local Torvane: %s\n", e.what());
    fatal_exit(101);
  }
  gtk_main();
  fatal_exit(0);
}

void run() { run_with(ShellOptions{}); }

}  // namespace torvane::shell
