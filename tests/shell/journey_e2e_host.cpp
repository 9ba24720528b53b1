// Test host for the essential journey's first step in the real window: the
// real shell (window, scheme, bridge) with the program's own commands, except
// that the website commands talk to the fake website the test started (its
// HTTPS origin and authority are given in TORVANE_TEST_WEBSITE_ORIGIN and
// TORVANE_TEST_WEBSITE_CA, an optional shorter total time-out in
// TORVANE_TEST_WEBSITE_TIMEOUT_MS). The hardware tools are the fakes the test
// put on PATH. A scenario presses the primary action, reads what the page
// shows, writes window snapshots into the given folder and prints one line
// "RESULT <json>".
//
//   torvane_journey_e2e_host journey|hung <folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/account_client.hpp"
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

void set_step(std::string step) {
  std::lock_guard lock(g_mutex);
  g_step = std::move(step);
}

// Evaluates `body` as an async function in the page; its value comes back as JSON.
Json page_value(const std::string& body) {
  set_step(body.substr(0, 160));
  auto out = std::make_shared<std::promise<std::string>>();
  auto future = out->get_future();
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
// button the way a click does, reading what the journey and panels show.
const char* const kHelpers = R"JS(
  const $ = (id) => document.getElementById(id);
  const text = (id) => ($(id) ? $(id).textContent.trim() : null);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(pred, ms, what) {
    const end = performance.now() + ms;
    for (;;) {
      const v = pred();
      if (v) return v;
      if (performance.now() > end) throw new Error('timed out waiting for ' + what + ' (status: ' + text('statusText') + ')');
      await sleep(25);
    }
  }
  const press = (el) => el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  const busy = () => $('prepareBtn').classList.contains('is-busy');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  async function showTab(button, section) {
    press($(button));
    const select = $('workspaceSectionSelect');
    select.value = section;
    select.dispatchEvent(new Event('change', {bubbles: true}));
    window.scrollTo(0, 0);
    await sleep(400);
    await frames();
  }
  const read = () => ({
    status: [text('statusText'), $('statusText').className],
    primary: [document.querySelector('#prepareBtn span').textContent, document.querySelector('#prepareBtn small').textContent,
              $('prepareBtn').dataset.primaryCommand || ''],
    busy: busy(),
    steps: ['Analyze', 'Test', 'Proof'].map((n) => [$('essential' + n + 'Step').dataset.stepState, text('essential' + n + 'State')]),
    machine: Object.fromEntries(['machineKey', 'cpuText', 'ramText', 'gpuText', 'vramText', 'osText', 'ollamaText', 'topGpuText', 'topRamText']
      .map((id) => [id, text(id)])),
    doctor: {
      className: $('hardwareDoctorBox').className,
      headline: document.querySelector('#hardwareDoctorBox .doctor-headline')?.textContent || null,
      score: document.querySelector('#hardwareDoctorBox .doctor-score strong')?.textContent || null,
      checks: [...document.querySelectorAll('#hardwareDoctorBox .doctor-check strong')].map((e) => e.textContent),
      text: text('hardwareDoctorBox'),
    },
    score: [text('scoreText'), $('scoreText').className],
    verdict: text('verdictBox'),
    models: [text('modelCount'), [...document.querySelectorAll('#modelList > li.model-card .model-card-title')].map((e) => e.textContent)],
    installed: [text('installedCount'), document.querySelectorAll('#installedList > li.model-card').length],
    blocked: text('blockedCount'),
    catalog: text('catalogState'),
  });
)JS";

Json scenario_journey(const std::string& folder) {
  Json out = page_value(std::string(kHelpers) + R"JS(
    await until(() => $('appShell').dataset.workspaceTab, 10000, 'the page start');
    const before = read();
    press($('essentialAnalyzeBtn'));
    const pressed = read();
    await until(() => !busy() && /^(ok|bad)$/.test($('statusText').className), 60000, 'the analysis');
    await frames();
    return {before, pressed, after: read()};)JS");
  out["shot_overview"] = screenshot(folder + "/journey-overview.png");
  page_value(std::string(kHelpers) + "await showTab('workspaceMachineBtn', '__all__'); return null;");
  out["shot_machine"] = screenshot(folder + "/journey-machine.png");
  page_value(std::string(kHelpers) + "await showTab('workspaceModelsBtn', '__all__'); return null;");
  out["shot_models"] = screenshot(folder + "/journey-models.png");
  return out;
}

// The website never answers in time: the native time-out ends the check, the
// scan stays drawn and the primary action is free again.
Json scenario_hung(const std::string& folder) {
  Json out = page_value(std::string(kHelpers) + R"JS(
    await until(() => $('appShell').dataset.workspaceTab, 10000, 'the page start');
    press($('essentialAnalyzeBtn'));
    await until(() => text('gpuText') !== '--', 30000, 'the scan drawn');
    const pending = read();
    await until(() => !busy(), 60000, 'the end of the website call');
    await frames();
    return {pending, after: read()};)JS");
  out["shot_hung"] = screenshot(folder + "/journey-website-timeout.png");
  return out;
}

void run_scenario(std::string name, std::vector<std::string> args) {
  Json result;
  try {
    g_host.loaded.get_future().wait();
    const std::string folder = args.empty() ? "." : args[0];
    if (name == "journey") {
      result = scenario_journey(folder);
    } else if (name == "hung") {
      result = scenario_hung(folder);
    } else {
      result = Json{{"error", "unknown scenario " + name}};
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(g_mutex);
    result = Json{{"error", e.what()}, {"step", g_step}};
  }
  print_result(result);
  on_main([] {
    gtk_widget_destroy(GTK_WIDGET(g_host.window));
    return 0;
  });
}

// The program's commands, with the website calls sent to the test's fake.
const torvane::Registry& journey_registry() {
  static const torvane::Registry registry = [] {
    torvane::Registry r;
    torvane::register_shell_commands(r);
    torvane::register_scan_commands(r);
    torvane::register_runtime_cli_commands(r);
    torvane::register_runtime_http_commands(r);
    torvane::add_account_commands(r, [] {
      torvane::WebsiteEndpoint site;
      const char* origin = std::getenv("TORVANE_TEST_WEBSITE_ORIGIN");
      const char* ca = std::getenv("TORVANE_TEST_WEBSITE_CA");
      const char* timeout = std::getenv("TORVANE_TEST_WEBSITE_TIMEOUT_MS");
      site.origin = origin ? origin : "";
      if (ca && *ca) site.ca_file = ca;
      if (timeout && *timeout) site.total_timeout = std::chrono::milliseconds(std::atol(timeout));
      return site;
    });
    return r;
  }();
  return registry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s journey|hung <folder>\n", argv[0]);
    return 2;
  }
  std::string scenario = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(180));
    std::lock_guard lock(g_mutex);
    print_result(Json{{"error", "timeout"}, {"step", g_step}});
    std::_Exit(3);
  }).detach();

  ShellOptions options;
  options.registry = &journey_registry();
  options.on_window_created = [scenario, args](DesktopHandle&, GtkWindow* window, WebKitWebView* view) {
    g_host.window = window;
    g_host.view = view;
    gtk_window_resize(window, 1440, 960);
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
