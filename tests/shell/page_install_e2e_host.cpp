// Test host for the model lifecycle as a person drives it in the real page:
// the real shell and command table, the fake runtime CLI first on PATH (set up
// by the test). The page's own buttons are pressed; the web view's prompt is
// answered here as the person would type it. Each scenario prints one line
// "RESULT <json>" and writes window snapshots into the given folder.
//
//   torvane_page_install_e2e_host journey <folder> | cancel <folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/registry.hpp"
#include "shell/shell_internal.hpp"

using torvane::Json;
using namespace torvane::shell;

namespace {

void print_result(const Json& result) {
  std::string line = "RESULT " + result.dump() + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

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

struct Host {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::promise<void> loaded;
  bool loaded_set = false;
};
Host g_host;

std::mutex g_mutex;
std::string g_step = "waiting for the page";
// What the person types at the next prompts, in order; a prompt with no
// answer left is dismissed.
std::deque<std::string> g_prompt_answers;
Json g_dialogs = Json::array();

void set_step(const std::string& step) {
  std::lock_guard lock(g_mutex);
  g_step = step.substr(0, 160);
}

// The web view's own dialogs (window.confirm / window.prompt), answered here.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  std::lock_guard lock(g_mutex);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    if (g_prompt_answers.empty()) {
      g_dialogs.push_back(Json{{"type", "prompt"}, {"message", message}, {"answer", nullptr}});
      webkit_script_dialog_prompt_set_text(dialog, nullptr);
      return TRUE;
    }
    const std::string answer = g_prompt_answers.front();
    g_prompt_answers.pop_front();
    g_dialogs.push_back(Json{{"type", "prompt"}, {"message", message}, {"answer", answer}});
    webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // No confirmation is expected in these scenarios: refusing is the safe answer.
    g_dialogs.push_back(Json{{"type", "confirm"}, {"message", message}});
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  g_dialogs.push_back(Json{{"type", "alert"}, {"message", message}});
  return TRUE;
}

// Evaluates `body` as an async function in the page; its value comes back as JSON.
Json page_value(const std::string& body) {
  auto out = std::make_shared<std::promise<std::string>>();
  auto future = out->get_future();
  set_step(body);
  std::string script = "return JSON.stringify(await (async () => {" + body +
                       "})().then(v => ({ok: true, value: v === undefined ? null : v}),"
                       " e => ({ok: false, error: typeof e === 'string' ? e : String(e && e.message || e)})));";
  on_main([out, script] {
    auto* keep = new std::shared_ptr<std::promise<std::string>>(out);
    webkit_web_view_call_async_javascript_function(
        g_host.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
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
  Json r = Json::parse(future.get());
  if (!r.value("ok", false)) throw std::runtime_error("page script failed: " + r.dump());
  return r["value"];
}

// A snapshot of the visible window as a PNG file; true when written.
bool screenshot(const std::string& path) {
  set_step("screenshot " + path);
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  on_main([done, path] {
    auto* job = new std::pair<std::string, std::shared_ptr<std::promise<bool>>>(path, done);
    webkit_web_view_get_snapshot(
        g_host.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* j = static_cast<std::pair<std::string, std::shared_ptr<std::promise<bool>>>*>(data);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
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

// Page helpers shared by the scenarios: waiting on the DOM, pressing a
// button the way a click does, and reading what the monitor shows.
const char* const kHelpers = R"JS(
  const $ = (s) => document.querySelector(s);
  const text = (s) => ($(s) ? $(s).textContent.trim() : null);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(pred, ms, what) {
    const end = performance.now() + ms;
    for (;;) {
      const v = pred();
      if (v) return v;
      if (performance.now() > end) throw new Error('timed out waiting for ' + what + ' (status: ' + text('#statusText') + ')');
      await sleep(25);
    }
  }
  const press = (el) => el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  const monitor = () => ({
    title: text('#operationMonitorTitle'),
    state: text('#operationState'),
    lines: [...document.querySelectorAll('#operationMonitorLines .operation-line')].map((l) => l.textContent),
    console: ($('#operationConsole') ? $('#operationConsole').textContent : '').split('\n').filter(Boolean),
    status: [text('#statusText'), $('#statusText') ? $('#statusText').className : ''],
    card: text('#benchmarkResult'),
    cardButtons: [...document.querySelectorAll('#benchmarkResult button')].map((b) => [b.textContent.trim(), b.disabled]),
    cancel: [...document.querySelectorAll('#cancelOperationBtn, #cancelOperationPanelBtn')].map((b) => [b.disabled, b.dataset.cancelInstallModel || '']),
  });
)JS";

Json js(const std::string& body) { return page_value(std::string(kHelpers) + body); }

// The analysis of the essential journey: the machine is scanned (the real
// scan, with the fake runtime answering) before anything is installed.
Json analyse() {
  return js(R"JS(
    await until(() => document.getElementById('appShell').dataset.workspaceTab, 10000, 'page start');
    press($('#essentialAnalyzeBtn'));
    await until(() => text('#topMachineKey') !== 'Pas encore scannée', 60000, 'scan');
    await until(() => !$('#essentialAnalyzeBtn').disabled && !$('#prepareBtn').classList.contains('is-busy'), 60000, 'analysis end');
    return {machine: text('#topMachineKey'), runtime: text('#topOllamaText'), status: text('#statusText'),
            commands: [...document.querySelectorAll('#commandList [data-install-model]')].map((b) => [b.dataset.installModel, b.textContent.trim(), b.disabled])};)JS");
}

// Presses the starter's install button of the "Commandes Ollama" panel and
// samples the monitor until the first progress line is drawn.
Json start_starter_install() {
  return js(R"JS(
    const button = await until(() => $('#commandList [data-install-model="qwen3:0.6b"]'), 10000, 'starter install button');
    press(button);
    const seen = new Set();
    await until(() => {
      for (const l of monitor().lines) seen.add(l);
      return [...seen].some((l) => l.startsWith('[ollama] pulling'));
    }, 30000, 'first progress line');
    return {monitor: monitor(), seen: [...seen], tab: document.getElementById('appShell').dataset.workspaceTab};)JS");
}

// Samples the monitor until the install reaches a final state.
Json finish_install() {
  return js(R"JS(
    const seen = new Set(), titles = new Set(), states = new Set();
    await until(() => {
      const m = monitor();
      m.lines.forEach((l) => seen.add(l));
      titles.add(m.title);
      states.add(m.state);
      return ['Modèle installé', 'Modèle à vérifier', 'Installation en erreur'].includes(m.title);
    }, 90000, 'end of the install');
    await sleep(200);
    return {monitor: monitor(), seen: [...seen], titles: [...titles], states: [...states],
            commands: [...document.querySelectorAll('#commandList li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim())};)JS");
}

Json press_cancel() {
  return js(R"JS(
    const button = await until(() => { const b = $('#cancelOperationBtn'); return b && !b.disabled ? b : null; }, 10000, 'cancel button');
    const model = button.dataset.cancelInstallModel;
    press(button);
    return {model};)JS");
}

Json remove_from_card(const std::string& typed) {
  {
    std::lock_guard lock(g_mutex);
    g_prompt_answers.push_back(typed);
  }
  return js(R"JS(
    const button = await until(() => { const b = $('#benchmarkResult [data-delete-model]'); return b && !b.disabled ? b : null; }, 10000, 'remove button');
    const before = monitor();
    press(button);
    await until(() => { const m = monitor(); return m.status[0] !== before.status[0] || m.state !== before.state; }, 5000, 'removal answer');
    await until(() => !['suppression'].includes(monitor().state) && text('#statusText') !== 'Suppression qwen3:0.6b...', 60000, 'removal end');
    await until(() => !String(text('#statusText')).startsWith('Scan local'), 60000, 'rescan end');
    await sleep(300);
    return {monitor: monitor(), model: button.dataset.deleteModel,
            commands: [...document.querySelectorAll('#commandList li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim())};)JS");
}

Json dialogs() {
  std::lock_guard lock(g_mutex);
  return g_dialogs;
}

Json scenario_journey(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["started"] = start_starter_install();
  out["shot_progress"] = screenshot(folder + "/install-progress.png");
  out["finished"] = finish_install();
  out["shot_installed"] = screenshot(folder + "/install-installed.png");
  // The wrong case first: nothing is removed; then the exact reference.
  out["removal_declined"] = remove_from_card("QWEN3:0.6B");
  out["removal"] = remove_from_card("qwen3:0.6b");
  out["shot_removed"] = screenshot(folder + "/install-removed.png");
  out["dialogs"] = dialogs();
  return out;
}

Json scenario_cancel(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["started"] = start_starter_install();
  out["cancel"] = press_cancel();
  out["finished"] = finish_install();
  out["shot_cancelled"] = screenshot(folder + "/install-cancelled.png");
  out["dialogs"] = dialogs();
  return out;
}

void run_scenario(std::string name, std::vector<std::string> args) {
  Json result;
  try {
    g_host.loaded.get_future().wait();
    const std::string folder = args.empty() ? "." : args[0];
    if (name == "journey") {
      result = scenario_journey(folder);
    } else if (name == "cancel") {
      result = scenario_cancel(folder);
    } else {
      result = Json{{"error", "unknown scenario " + name}};
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(g_mutex);
    result = Json{{"error", e.what()}, {"step", g_step}, {"dialogs", g_dialogs}};
  }
  print_result(result);
  on_main([] {
    gtk_widget_destroy(GTK_WIDGET(g_host.window));
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scenario> [folder]\n", argv[0]);
    return 2;
  }
  std::string scenario = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(240));
    std::lock_guard lock(g_mutex);
    print_result(Json{{"error", "timeout"}, {"step", g_step}, {"dialogs", g_dialogs}});
    std::_Exit(3);
  }).detach();

  ShellOptions options;
  options.on_window_created = [scenario, args](DesktopHandle&, GtkWindow* window, WebKitWebView* view) {
    g_host.window = window;
    g_host.view = view;
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED && !g_host.loaded_set) {
                         g_host.loaded_set = true;
                         g_host.loaded.set_value();
                       }
                     }),
                     nullptr);
    std::thread(run_scenario, scenario, args).detach();
  };
  run_with(std::move(options));
}
