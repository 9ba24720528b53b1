// Test host for the GPU placement panel seen from the real page: the real
// shell (window, scheme, bridge) with the program's own command table. The
// test runs the fake runtime on the runtime's own port and points HOME and
// the Downloads folder at a temporary home. One scenario: open the panel,
// press "Vérifier le placement", wait for the verdict, export the receipt and
// wait for the downloaded file. Prints one line "RESULT <json>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// Evaluates `body` as an async function in the page; its value comes back as JSON.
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

// The panel as the person uses it: Machine tab, "Dépannage GPU" section, the
// check, then the export.
Json scenario_gpu() {
  Json r = page_value(R"JS(
    const $ = (id) => document.getElementById(id);
    $('workspaceMachineBtn').click();
    const select = $('workspaceSectionSelect');
    select.value = '.gpu-diagnostic-panel';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    const result = $('gpuDiagnosticResult');
    const read = () => ({
      status: result.dataset.status, title: $('gpuDiagnosticStatus').textContent,
      observation: $('gpuDiagnosticObservation').textContent, percent: $('gpuDiagnosticPercent').textContent,
      time: $('gpuDiagnosticTime').textContent, next: $('gpuDiagnosticNext').textContent,
      start_disabled: $('gpuDiagnosticStart').disabled, save_disabled: $('gpuDiagnosticSave').disabled,
      visible: getComputedStyle(document.querySelector('.gpu-diagnostic-panel')).display !== 'none',
    });
    const before = read();
    $('gpuDiagnosticStart').click();
    const checking = read();
    const t0 = performance.now();
    while (result.dataset.status === 'checking' && performance.now() - t0 < 20000)
      await new Promise((res) => setTimeout(res, 50));
    const after = read();
    if (!after.save_disabled) $('gpuDiagnosticSave').click();
    return {before, checking, after};)JS");

  // The export lands in the Downloads folder of the test's home.
  Json download = nullptr;
  const char* home = std::getenv("HOME");
  const std::filesystem::path file = std::filesystem::path(home ? home : "/nonexistent") / "Downloads" /
                                     "veltrano-diagnostic-gpu.json";
  for (int i = 0; i < 200 && download.is_null(); ++i) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the writer finish
      std::ifstream in(file);
      download = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  r["download"] = download;
  return r;
}

void run_scenario(std::string name) {
  Json result;
  try {
    g_host.loaded.get_future().wait();
    if (name == "gpu") {
      result = scenario_gpu();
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
    std::fprintf(stderr, "usage: %s gpu\n", argv[0]);
    return 2;
  }
  std::string scenario = argv[1];

  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::lock_guard lock(g_step_mutex);
    print_result(Json{{"error", "timeout"}, {"step", g_step}});
    std::_Exit(3);
  }).detach();

  ShellOptions options;
  options.on_window_created = [scenario](DesktopHandle&, GtkWindow* window, WebKitWebView* view) {
    g_host.window = window;
    g_host.view = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED && !g_host.loaded_set) {
                         g_host.loaded_set = true;
                         g_host.loaded.set_value();
                       }
                     }),
                     nullptr);
    std::thread(run_scenario, scenario).detach();
  };
  run_with(std::move(options));
}
