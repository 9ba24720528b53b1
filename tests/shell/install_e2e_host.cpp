// Test host for the model install seen from the real page: the real shell
// (window, scheme, bridge) with the program's own command table, the fake
// runtime CLI first on PATH (set up by the test). A scenario runs scripts in
// the page and prints one line "RESULT <json>".
//
//   torvane_install_e2e_host install | cancel | bench-events <lines>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

std::mutex g_step_mutex;
std::string g_step = "waiting for the page";

// Evaluate `body` as an async function in the page's world; its value comes
// back as JSON.
Json page_value(const std::string& body) {
  auto out = std::make_shared<std::promise<std::string>>();
  auto future = out->get_future();
  {
    std::lock_guard lock(g_step_mutex);
    g_step = body.substr(0, 160);
  }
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

// The page installs one model and logs every progress event and the answer,
// in the order it sees them.
Json scenario_install() {
  return page_value(R"JS(
    const log = [];
    const un = await window.__TORVANE__.listen('ollama-install-progress', (e) => log.push({event: e.event, payload: e.payload}));
    try {
      const v = await window.__TORVANE__.invoke('install_ollama_model', {request: {model: ' sample-model:2b '}});
      log.push({resolved: v});
    } catch (e) {
      log.push({rejected: e});
    }
    un();
    return log;)JS");
}

// A slow pull cancelled from the page while it runs; the window keeps
// answering meanwhile. The log holds events and both answers in the order the
// page saw them (the install's answer is logged the moment it settles).
Json scenario_cancel() {
  return page_value(R"JS(
    const log = [];
    const un = await window.__TORVANE__.listen('ollama-install-progress', (e) => log.push({event: e.event, payload: e.payload}));
    const settled = (x) => { log.push(x); return x; };
    const install = window.__TORVANE__.invoke('install_ollama_model', {request: {model: 'sample-model:2b'}})
      .then((v) => settled({resolved: v}), (e) => settled({rejected: e}));
    const start = performance.now();
    while (!log.some((x) => x.payload && x.payload.stream === 'ollama') && performance.now() - start < 20000)
      await new Promise((r) => setTimeout(r, 20));
    const cancel = await window.__TORVANE__.invoke('cancel_ollama_install', {model: 'sample-model:2b'})
      .then((v) => ({resolved: v}), (e) => ({rejected: e}));
    log.push({cancel_answer: true});
    const end = await install;
    un();
    return {cancel, install: end, log};)JS");
}

// Events per second reaching the page from a pull that redraws as fast as it
// can, in order, and the longest stall of the page's timers meanwhile.
Json scenario_bench_events(int lines) {
  return page_value("const lines = " + std::to_string(lines) + R"JS(;
    let count = 0, last = -1, ordered = true, finals = 0;
    const un = await window.__TORVANE__.listen('ollama-install-progress', (e) => {
      const p = e.payload;
      if (p.done) { finals++; return; }
      if (p.stream !== 'ollama') return;
      count++;
      const m = /1m40s (\d{6})$/.exec(p.message);
      if (m && p.message.startsWith('pulling ')) {
        const k = Number(m[1]);
        if (k <= last) ordered = false;
        last = k;
      }
    });
    let maxGap = 0, prev = performance.now();
    const tick = setInterval(() => { const now = performance.now(); maxGap = Math.max(maxGap, now - prev); prev = now; }, 10);
    const t0 = performance.now();
    const v = await window.__TORVANE__.invoke('install_ollama_model', {request: {model: 'bench:1b'}});
    const elapsed = performance.now() - t0;
    clearInterval(tick);
    un();
    return {lines, events: count, ordered, finals_before_resolve: finals, success: v.success, elapsed_ms: elapsed,
            events_per_s: count / (elapsed / 1000), max_timer_gap_ms: maxGap};)JS");
}

// The longest wait of a 10 ms timer on the window's own loop while `run`
// goes on: how long the window stayed without a turn.
struct LoopGapProbe {
  gint64 prev = 0;
  gint64 max_gap = 0;
  guint source = 0;
};

template <class F>
Json with_loop_gap(F run) {
  auto probe = std::make_shared<LoopGapProbe>();
  on_main([probe] {
    probe->prev = g_get_monotonic_time();
    probe->source = g_timeout_add(10, [](gpointer p) -> gboolean {
      auto* pr = static_cast<LoopGapProbe*>(p);
      const gint64 now = g_get_monotonic_time();
      pr->max_gap = std::max(pr->max_gap, now - pr->prev);
      pr->prev = now;
      return G_SOURCE_CONTINUE;
    }, probe.get());
    return 0;
  });
  Json result = run();
  const gint64 gap = on_main([probe] {
    g_source_remove(probe->source);
    return probe->max_gap;
  });
  if (result.is_object()) result["max_window_loop_gap_ms"] = static_cast<double>(gap) / 1000.0;
  return result;
}

void run_scenario(std::string name, std::vector<std::string> args) {
  Json result;
  try {
    g_host.loaded.get_future().wait();
    if (name == "install") {
      result = scenario_install();
    } else if (name == "cancel") {
      result = scenario_cancel();
    } else if (name == "bench-events") {
      const int lines = std::stoi(args.at(0));
      result = with_loop_gap([lines] { return scenario_bench_events(lines); });
    } else {
      result = Json{{"error", "unknown scenario " + name}};
    }
  } catch (const std::exception& e) {
    result = Json{{"error", e.what()}};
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
    std::fprintf(stderr, "usage: %s <scenario> [args]\n", argv[0]);
    return 2;
  }
  std::string scenario = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::lock_guard lock(g_step_mutex);
    print_result(Json{{"error", "timeout"}, {"step", g_step}});
    std::_Exit(3);
  }).detach();

  ShellOptions options;
  options.on_window_created = [scenario, args](DesktopHandle&, GtkWindow* window, WebKitWebView* view) {
    g_host.window = window;
    g_host.view = view;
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
