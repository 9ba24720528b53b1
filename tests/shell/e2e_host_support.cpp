/*
 * Runs one named end-to-end scenario against the real shell window and prints its outcome as a
 * single "RESULT <json>" line on stdout. host_main configures the shell, and once the window
 * exists it connects the WebKit signals and starts a detached scenario thread. That thread waits
 * for the page's first finished load, runs the scenario, prints the result and then destroys the
 * window on the GTK main thread. Scenario code never touches GTK or WebKit directly: each call
 * goes through on_main, which blocks the calling thread until the main loop has run it. Native
 * dialogs are found by polling the toplevel windows every 25 ms, and page scripts are wrapped so
 * their outcome always comes back as JSON. A detached watchdog prints an error report built from
 * the shared step text and ends the process if the run takes too long.
 */
#include "e2e_host_support.hpp"

#include "app_shell/app_shell.hpp"
#include "hardware_scan/hardware_scan.hpp"
#include "lib/registry.hpp"
#include "ollama_runtime/ollama_runtime.hpp"
#include "website_account/account_client.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace torvane::e2e_host {

namespace {

// window is filled in by on_window_created on the main thread. loaded_set stops a second
// WEBKIT_LOAD_FINISHED from calling set_value again, which std::promise would reject with an
// exception. step is read by the watchdog and the scenario thread while set_step writes it, hence
// its mutex.
struct State {
  HostWindow window;
  std::promise<void> loaded;
  bool loaded_set = false;
  std::mutex step_mutex;
  std::string step = "waiting for the page";
  std::function<Json()> report_extra;
};
State g_state;

// The line is built first and written with one fwrite. It is flushed at once because the watchdog
// ends the process with _Exit, which does not flush stdio buffers.
void print_result(const Json& result) {
  std::string line = "RESULT " + result.dump() + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

// An error report: the message, the step reached and the host's own extras.
Json error_report(const std::string& message) {
  Json report;
  {
    std::lock_guard lock(g_state.step_mutex);
    report = Json{{"error", message}, {"step", g_state.step}};
  }
  // report_extra is called after the lock is released, so it may itself call set_step; std::mutex
  // is not recursive and would deadlock otherwise.
  if (g_state.report_extra) report.update(g_state.report_extra());
  return report;
}

void run_scenario(const std::map<std::string, Scenario>& scenarios, const std::string& name,
                  const std::vector<std::string>& args) {
  Json result;
  try {
    // This is the only get_future call on the promise; the thread blocks here until the
    // load-changed handler sees the first finished load.
    g_state.loaded.get_future().wait();
    auto found = scenarios.find(name);
    // An unknown name yields a plain error object, so it carries neither the step nor the host's
    // extras.
    result = found == scenarios.end() ? Json{{"error", "unknown scenario " + name}} : found->second(args);
  } catch (const std::exception& e) {
    result = error_report(e.what());
  }
  print_result(result);
  // Close the window as a person would: the shell then ends the process.
  on_main([] {
    gtk_widget_destroy(GTK_WIDGET(g_state.window.window));
    return 0;
  });
}

}  // namespace

// The dialog's button row is read through the action area, as a person sees it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::optional<MessageDialogView> find_message_dialog() {
  // Only the first visible message dialog in the toplevel list is described. The widget pointer is
  // borrowed, not referenced, so it is valid only while that dialog exists.
  return on_main([]() -> std::optional<MessageDialogView> {
    GList* tops = gtk_window_list_toplevels();
    std::optional<MessageDialogView> found;
    for (GList* l = tops; l; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      GtkWidget* w = GTK_WIDGET(l->data);
      Json info;
      info["title"] = gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : "";
      gchar* text = nullptr;
      GtkMessageType type;
      // g_object_get hands back a newly allocated copy of the text, which is freed once it has
      // been copied into the Json.
      g_object_get(w, "text", &text, "message-type", &type, nullptr);
      info["text"] = text ? text : "";
      g_free(text);
      info["warning"] = type == GTK_MESSAGE_WARNING;
      // This is true only when the dialog's transient parent is the window the shell opened.
      info["parented_to_main"] = gtk_window_get_transient_for(GTK_WINDOW(w)) == host().window;
      Json labels = Json::array();
      GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(w))));
      for (GList* k = kids; k; k = k->next)
        if (GTK_IS_BUTTON(k->data)) labels.push_back(gtk_button_get_label(GTK_BUTTON(k->data)));
      g_list_free(kids);
      info["buttons"] = labels;
      found = MessageDialogView{w, info};
      break;
    }
    g_list_free(tops);
    return found;
  });
}

std::optional<MessageDialogView> wait_message_dialog() {
  // Up to 200 tries 25 ms apart, about five seconds plus the time each main-thread round trip
  // takes.
  for (int i = 0; i < 200; ++i) {
    if (auto d = find_message_dialog()) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

void press_dialog_button(GtkWidget* dialog, const std::string& label) {
  // The label must match the button's label exactly, mnemonic underscores included. When nothing
  // matches, nothing is pressed and no error is raised.
  on_main([dialog, label] {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* k = kids; k; k = k->next)
      if (GTK_IS_BUTTON(k->data) && label == gtk_button_get_label(GTK_BUTTON(k->data))) {
        gtk_button_clicked(GTK_BUTTON(k->data));
        break;
      }
    g_list_free(kids);
    return 0;
  });
}

#pragma GCC diagnostic pop

Json answer_message_dialog(const std::string& label, const std::string& what) {
  // The step is set before waiting so that a timeout or a watchdog report names the expected
  // button.
  set_step("native confirmation: " + label);
  auto dialog = wait_message_dialog();
  if (!dialog)
    throw std::runtime_error(what.empty() ? "no native confirmation shown" : "no native confirmation of " + what + " shown");
  press_dialog_button(dialog->widget, label);
  // The info was read before the press, so it describes the dialog as it was shown.
  return dialog->info;
}

void close_message_dialog(GtkWidget* dialog) {
  on_main([dialog] {
    gtk_window_close(GTK_WINDOW(dialog));
    return 0;
  });
}

namespace {

GtkWidget* wait_file_chooser() {
  for (int i = 0; i < 200; ++i) {
    GtkWidget* chooser = on_main([]() -> GtkWidget* {
      GList* tops = gtk_window_list_toplevels();
      GtkWidget* found = nullptr;
      // The loop does not stop at a match, so when several visible choosers exist the last one in
      // the toplevel list is returned.
      for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
      g_list_free(tops);
      return found;
    });
    if (chooser) return chooser;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

// These globals are shared between answer_file_chooser, called from the scenario thread, and
// on_file_chooser, called on the main thread.
std::mutex g_chooser_mutex;
std::optional<std::vector<std::string>> g_chooser_answer;
int g_choosers_opened = 0;

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(g_chooser_mutex);
    ++g_choosers_opened;
    // The swap takes the pending answer and leaves the global empty, so each answer serves exactly
    // one chooser.
    answer.swap(g_chooser_answer);
  }
  if (!answer) {
    webkit_file_chooser_request_cancel(request);
    // Returning TRUE marks the request as handled, so WebKit opens no chooser dialog of its own.
    return TRUE;
  }
  std::vector<const gchar*> files;
  // The C-string pointers point into answer, which outlives the select_files call; the trailing
  // null terminates the array.
  for (const auto& path : *answer) files.push_back(path.c_str());
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  return TRUE;
}

}  // namespace

Json choose_folder(const std::string& folder) {
  set_step("folder picker for " + folder);
  GtkWidget* chooser = wait_file_chooser();
  if (!chooser) throw std::runtime_error("no folder picker shown");
  Json info;
  info["title"] = on_main([chooser] { return std::string(gtk_window_get_title(GTK_WINDOW(chooser))); });
  on_main([chooser, folder] { return gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str()); });
  // The accept is sent 300 ms after the folder is set, from this thread, so the main loop runs in
  // between.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  on_main([chooser] {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return 0;
  });
  return info;
}

void answer_file_choosers(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
}

void answer_file_chooser(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_chooser_mutex);
  g_chooser_answer = paths;
}

int file_choosers_opened() {
  std::lock_guard lock(g_chooser_mutex);
  return g_choosers_opened;
}

// In $, a ref that looks like a bare identifier is looked up as an id ('statusText'), and anything
// else goes to querySelector ('#statusText span'). until polls every 25 ms. analyseMachine waits
// up to 60 s for the machine key to leave its not-yet-scanned text, then up to 60 s more for the
// button to be enabled and not busy.
const char* const kPageHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(pred, ms, what) {
    const end = performance.now() + ms;
    for (;;) {
      const v = pred();
      if (v) return v;
      if (performance.now() > end) {
        const status = document.getElementById('statusText');
        throw new Error('timed out waiting for ' + what + ' (status: ' + (status ? status.textContent.trim() : null) + ')');
      }
      await sleep(25);
    }
  }
  const press = (el) => el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const $ = (ref) => (/^[A-Za-z][\w-]*$/.test(ref) ? document.getElementById(ref) : document.querySelector(ref));
  const text = (ref) => ($(ref) ? $(ref).textContent.replace(/\s+/g, ' ').trim() : null);
  const status = () => [text('statusText'), $('statusText').className];
  const busy = () => $('prepareBtn').classList.contains('is-busy');
  async function showSection(tabButton, section) {
    press($(tabButton));
    const select = $('workspaceSectionSelect');
    select.value = section;
    select.dispatchEvent(new Event('change', {bubbles: true}));
    window.scrollTo(0, 0);
    await sleep(400);
    await frames();
  }
  async function pageStarted(ms = 30000) {
    await until(() => $('appShell').dataset.workspaceTab, ms, 'the page start');
  }
  async function analyseMachine() {
    press($('essentialAnalyzeBtn'));
    await until(() => text('topMachineKey') !== 'Pas encore scannée', 60000, 'the scan');
    await until(() => !$('essentialAnalyzeBtn').disabled && !busy(), 60000, 'the end of the analysis');
  }
)JS";

// The HostWindow's pointers are null until the shell has created the window.
const HostWindow& host() { return g_state.window; }

void set_step(const std::string& step) {
  std::lock_guard lock(g_state.step_mutex);
  // The step is cut to at most 160 bytes so that a long script body does not flood the report.
  g_state.step = step.substr(0, 160);
}

Json page_eval(const std::string& body) {
  auto out = std::make_shared<std::promise<std::string>>();
  auto future = out->get_future();
  set_step("page script: " + body);
  // The body runs inside an async arrow function. A resolved value becomes {ok: true, value}, with
  // undefined mapped to null. A rejection becomes {ok: false, error, type}. Everything is
  // stringified in the page, so the native side receives one string. For example, "return 1+1;"
  // comes back as {"ok":true,"value":2}.
  std::string script = "return JSON.stringify(await (async () => {" + body +
                       "})().then(v => ({ok: true, value: v === undefined ? null : v}),"
                       " e => ({ok: false, error: typeof e === 'string' ? e : String(e && e.message || e),"
                       " type: typeof e})));";
  on_main([out, script] {
    // A heap copy of the shared_ptr travels through the C callback, which deletes it. This keeps
    // the promise alive until it is answered, long after on_main has returned.
    auto* keep = new std::shared_ptr<std::promise<std::string>>(out);
    webkit_web_view_call_async_javascript_function(
        g_state.window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (error) {
            (*o)->set_value(Json{{"ok", false}, {"error", std::string("script failed: ") + error->message}}.dump());
            g_error_free(error);
          } else {
            gchar* s = jsc_value_to_string(value);
            (*o)->set_value(s);
            g_free(s);
            g_object_unref(value);
          }
          delete o;
        },
        keep);
    return 0;
  });
  // This must be called from a non-main thread. On the main thread this wait, like on_main's,
  // would never end, because the callback needs the main loop to run.
  return Json::parse(future.get());
}

Json page_value(const std::string& body) {
  Json r = page_eval(body);
  // A reply with no ok field counts as a failure.
  if (!r.value("ok", false)) throw std::runtime_error("page script failed: " + r.dump());
  return r["value"];
}

namespace {
std::mutex g_page_dialogs_mutex;
Json g_page_dialogs = Json::array();

gboolean on_page_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  std::lock_guard lock(g_page_dialogs_mutex);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Every script dialog is recorded. Only confirm dialogs are answered (confirmed); the others are
  // recorded as "other" and left as they are. Returning TRUE keeps WebKit from showing any of
  // them.
  g_page_dialogs.push_back(Json{{"type", type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "confirm" : "other"},
                                {"message", webkit_script_dialog_get_message(dialog)}});
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}
}  // namespace

void accept_page_confirmations(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_page_dialog), nullptr);
}

Json page_dialogs() {
  std::lock_guard lock(g_page_dialogs_mutex);
  // A copy is returned under the lock, so the caller never holds a reference into the shared
  // array.
  return g_page_dialogs;
}

namespace {
std::atomic<int> g_print_requests{0};

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  if (operation) g_print_requests.fetch_add(1);
  // Returning TRUE suppresses WebKit's print dialog; each request is only counted.
  return TRUE;
}
}  // namespace

void count_print_requests(WebKitWebView* view) { g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr); }

int print_requests() { return g_print_requests.load(); }

int wait_print_requests(int at_least) {
  // Up to 100 waits of 50 ms each, about five seconds. On timeout the returned count is simply
  // below at_least, so the caller must compare it.
  for (int i = 0; i < 100 && g_print_requests.load() < at_least; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return g_print_requests.load();
}

bool screenshot(const std::string& path) {
  set_step("screenshot " + path);
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  on_main([done, path] {
    // The pair carries the path and the promise into the C callback, which deletes it after
    // answering.
    auto* job = new std::pair<std::string, std::shared_ptr<std::promise<bool>>>(path, done);
    webkit_web_view_get_snapshot(
        g_state.window.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* j = static_cast<std::pair<std::string, std::shared_ptr<std::promise<bool>>>*>(data);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          // The result is false when either the snapshot or the PNG write fails; the snapshot's
          // GError is not requested.
          bool ok = surface && cairo_surface_write_to_png(surface, j->first.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface) cairo_surface_destroy(surface);
          j->second->set_value(ok);
          delete j;
        },
        job);
    return 0;
  });
  return future.get();
}

std::string snapshot_folder(const std::vector<std::string>& args) { return args.empty() ? "." : args[0]; }

Scenario in_snapshot_folder(Json (*scenario)(const std::string& folder)) {
  return [scenario](const std::vector<std::string>& args) { return scenario(snapshot_folder(args)); };
}

// An unset origin leaves the origin empty. An empty CA or an empty time-out is ignored. A
// non-numeric time-out becomes 0 ms through atol.
torvane::WebsiteEndpoint website_from_env() {
  torvane::WebsiteEndpoint site;
  const char* origin = std::getenv("TORVANE_TEST_WEBSITE_ORIGIN");
  const char* ca = std::getenv("TORVANE_TEST_WEBSITE_CA");
  const char* timeout = std::getenv("TORVANE_TEST_WEBSITE_TIMEOUT_MS");
  site.origin = origin ? origin : "";
  if (ca && *ca) site.ca_file = ca;
  if (timeout && *timeout) site.total_timeout = std::chrono::milliseconds(std::atol(timeout));
  return site;
}

void register_first_step_commands(torvane::Registry& registry) {
  torvane::register_app_shell_commands(registry);
  torvane::register_hardware_scan_commands(registry);
  torvane::register_ollama_runtime_cli_commands(registry);
  torvane::register_ollama_runtime_http_commands(registry);
  torvane::add_account_commands(registry, website_from_env);
}

void host_main(int argc, char** argv, HostSpec spec) {
  if (argc < 2) {
    std::string names;
    // The usage line lists the scenario names in map order separated by " | ", then the process
    // exits with code 2.
    for (const auto& [name, run] : spec.scenarios) names += (names.empty() ? "" : " | ") + name;
    std::fprintf(stderr, "usage: %s %s [args]\n", argv[0], names.c_str());
    std::exit(2);
  }
  const std::string scenario = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // report_extra is stored before the watchdog starts, so even an early timeout report includes
  // the host's extras.
  g_state.report_extra = spec.report_extra;

  // Never hang a test run.
  std::thread([limit = spec.watchdog] {
    std::this_thread::sleep_for(limit);
    print_result(error_report("timeout"));
    // _Exit skips destructors and atexit handlers, so a hung main loop or a blocked thread cannot
    // delay the exit code 3.
    std::_Exit(3);
  }).detach();

  torvane::shell::ShellOptions options;
  options.registry = spec.registry;
  // When commands is given, it replaces any registry the spec named. The registry it builds is
  // never freed.
  if (spec.commands) {
    // Lives as long as the process, which this function ends.
    auto* registry = new torvane::Registry;
    spec.commands(*registry);
    options.registry = registry;
  }
  if (spec.configure) spec.configure(options, scenario);
  // spec is moved into the callback, so it must not be used after this point in host_main. The
  // scenario table is copied again into the scenario thread below.
  options.on_window_created = [scenario, args, spec = std::move(spec)](torvane::shell::DesktopHandle& handle,
                                                                        GtkWindow* window, WebKitWebView* view) {
    g_state.window = HostWindow{&handle, window, view};
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer) {
                       std::fprintf(stderr, "test host: load of %s failed: %s\n", uri, e->message);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (std::getenv("TORVANE_TEST_DEBUG")) std::fprintf(stderr, "test host: load event %d\n", int(ev));
                       // loaded_set is read and written only in this handler on the main thread,
                       // so it needs no lock.
                       if (ev == WEBKIT_LOAD_STARTED && g_state.loaded_set)
                         std::fprintf(stderr, "test host: the page navigated away after its first load\n");
                       if (ev == WEBKIT_LOAD_FINISHED && !g_state.loaded_set) {
                         g_state.loaded_set = true;
                         g_state.loaded.set_value();
                       }
                     }),
                     nullptr);
    // A page whose web process ended answers every later script with a bare
    // "Unsupported result type": say why on stderr, which the report keeps.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                             ? "exceeded its memory limit"
                                             : "was ended by the program";
                       std::fprintf(stderr, "test host: the page's web process %s\n", why);
                       std::lock_guard lock(g_state.step_mutex);
                       // The reason is appended to the step under its lock, so a later failure
                       // report shows that the web process ended.
                       g_state.step += " [web process " + std::string(why) + "]";
                     }),
                     nullptr);
    // The window is resized only when both the width and the height are positive.
    if (spec.window_size.first > 0 && spec.window_size.second > 0)
      gtk_window_resize(window, spec.window_size.first, spec.window_size.second);
    if (spec.accept_confirmations) accept_page_confirmations(view);
    if (spec.answer_choosers) answer_file_choosers(view);
    if (spec.count_prints) count_print_requests(view);
    if (spec.on_window) spec.on_window(g_state.window, scenario);
    // The scenario thread starts only after every handler is connected and on_window has run, and
    // it still waits for the first finished load.
    std::thread(run_scenario, spec.scenarios, scenario, args).detach();
  };
  torvane::shell::run_with(std::move(options));
}

}  // namespace torvane::e2e_host
