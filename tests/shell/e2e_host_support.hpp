#pragma once
// What every end-to-end test host shares: the real shell started with a
// scenario table, a scenario thread that runs scripts in the real page and
// inspects the native side, a watchdog, and one printed line
// "RESULT <json>" that the matching test judges. After the scenario the
// window is closed as a person would close it, which ends the process.
// A host fills a HostSpec (its scenarios, its commands, the window size, the
// dialogs it answers) and writes its page scripts on top of kPageHelpers.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "shell/shell_internal.hpp"
#include "website_account/website_client.hpp"

namespace torvane::e2e_host {

using Json = torvane::Json;

// The window the shell opened (set before any scenario starts).
struct HostWindow {
  torvane::shell::DesktopHandle* handle = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};
const HostWindow& host();

// Runs `fn` on the GTK main thread and waits for its value.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  auto* heap = new std::shared_ptr<std::packaged_task<R()>>(task);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::shared_ptr<std::packaged_task<R()>>*>(p);
        (**t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      heap);
  return future.get();
}

// What the scenario is doing, reported when it fails or the watchdog fires.
void set_step(const std::string& step);

// Evaluates `body` as an async function in the page's own world. page_eval
// answers {ok: true, value} or {ok: false, error, type} (type: the JavaScript
// type of what was thrown); page_value answers the value and throws when the
// script failed.
Json page_eval(const std::string& body);
Json page_value(const std::string& body);

// Page-side helpers for scenario scripts, put before a body: sleep(ms);
// until(pred, ms, what), the predicate's first true value, else an error
// "timed out waiting for <what>" with the status line; press(el), a click as
// a person's (bubbling, cancelable); frames(), two animation frames.
// Reading the page: $(ref), an element by its id ('statusText') or a CSS
// selector ('#statusText span'); text(ref), its text as read (white space
// folded); status(), the status line and its class; busy(), the primary
// action at work. Moving and acting: showSection(tabButton, section), a tab
// opened and one of its sections chosen, scrolled to the top;
// pageStarted(ms), the page's start-up done; analyseMachine(), the analysis
// pressed and waited for until the scan is shown and the action is free.
extern const char* const kPageHelpers;

// The native message dialog currently shown (a confirmation of a command),
// as a person sees it: {title, text, warning, parented_to_main, buttons}.
struct MessageDialogView {
  GtkWidget* widget = nullptr;
  Json info;
};
std::optional<MessageDialogView> find_message_dialog();
// The first one shown within five seconds, else nothing.
std::optional<MessageDialogView> wait_message_dialog();
// Answers it as a person would: a button by its label, or closing the window.
void press_dialog_button(GtkWidget* dialog, const std::string& label);
void close_message_dialog(GtkWidget* dialog);
// The next native confirmation answered with its button `label`: what it
// showed. Throws when none is shown within five seconds, naming `what` it
// should have confirmed when given.
Json answer_message_dialog(const std::string& label, const std::string& what = "");

// The native folder picker as a person answers it: the visible GTK file
// chooser (waited for up to five seconds) pointed at `folder` and accepted.
// Answers {title}; throws when no picker is shown.
Json choose_folder(const std::string& folder);

// A file input's chooser (WebKit's "run-file-chooser") answered with the
// files of the next answer_file_chooser call: connect once in on_window; each
// answer is used once, and a chooser opened without one is cancelled.
void answer_file_choosers(WebKitWebView* view);
void answer_file_chooser(const std::vector<std::string>& paths);
// How many choosers the page opened so far.
int file_choosers_opened();

// The page's own confirmations (window.confirm) accepted as a person who
// wants to go on would, every page dialog being kept for the report:
// accept_page_confirmations is connected once the window exists (in
// HostSpec::on_window); page_dialogs answers [{type, message}, ...].
void accept_page_confirmations(WebKitWebView* view);
Json page_dialogs();

// The page's print requests (window.print()) taken here without opening the
// print dialog: count_print_requests is connected once the window exists;
// print_requests answers how many came, wait_print_requests waits up to five
// seconds for at least `at_least` of them.
void count_print_requests(WebKitWebView* view);
int print_requests();
int wait_print_requests(int at_least);

// A snapshot of the visible web view written as a PNG file; true when written.
bool screenshot(const std::string& path);

// The folder for window snapshots: the scenario's first argument, else the
// current folder.
std::string snapshot_folder(const std::vector<std::string>& args);

// Where the website commands of a test host go: the fake website the test
// started, its HTTPS origin and authority in TORVANE_TEST_WEBSITE_ORIGIN and
// TORVANE_TEST_WEBSITE_CA, an optional shorter total time-out in
// TORVANE_TEST_WEBSITE_TIMEOUT_MS.
torvane::WebsiteEndpoint website_from_env();

// The commands of the journey's first step: the shell's own, the machine
// scan, the runtime through its CLI and its HTTP API, and the account
// commands sent to the test's fake website (website_from_env).
void register_first_step_commands(torvane::Registry& registry);

// The size of the desktop window the scenarios draw their snapshots in.
inline constexpr std::pair<int, int> kDesktopWindow{1440, 960};

using Scenario = std::function<Json(const std::vector<std::string>& args)>;

// A scenario that takes only the snapshot folder (its first argument).
Scenario in_snapshot_folder(Json (*scenario)(const std::string& folder));

struct HostSpec {
  // Scenario name → scenario. An unknown name is reported as an error.
  std::map<std::string, Scenario> scenarios;
  // The whole host run is cut after this long.
  std::chrono::seconds watchdog{120};
  // The command table; the program's own when null.
  const torvane::Registry* registry = nullptr;
  // When set, the command table is built by this instead (once, for the
  // host's lifetime).
  std::function<void(torvane::Registry&)> commands;
  // Fields added to every error report (a failed scenario, the watchdog).
  std::function<Json()> report_extra;
  // Last changes to the shell's options for a scenario (before start-up).
  std::function<void(torvane::shell::ShellOptions&, const std::string& scenario)> configure;
  // The window's size once it exists (width, height); zero keeps the shell's.
  std::pair<int, int> window_size{0, 0};
  // Answered as a person would from the start: the page's confirmations
  // (accept_page_confirmations), file inputs' choosers (answer_file_choosers),
  // print requests counted (count_print_requests).
  bool accept_confirmations = false;
  bool answer_choosers = false;
  bool count_prints = false;
  // Called on the main thread once the window exists, before the scenario
  // starts (extra signals, user scripts).
  std::function<void(const HostWindow&, const std::string& scenario)> on_window;
};

// Starts the shell with `argv[1]` as the scenario and the rest as its
// arguments; never returns.
[[noreturn]] void host_main(int argc, char** argv, HostSpec spec);

}  // namespace torvane::e2e_host
