// Test host for the model install seen from the real page: the real shell
// (window, scheme, bridge) with the program's own command table, the fake
// runtime CLI first on PATH (set up by the test). A scenario runs scripts in
// the page and prints one line "RESULT <json>".
//
//   torvane_install_e2e_host install | cancel | bench-events <lines>
#include <algorithm>
#include <string>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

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
    while (!log.some((x) => x.payload && x.payload.stream === 'ollama') && performance.now() - start < 60000)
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

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.scenarios = {
      {"install", [](const auto&) { return scenario_install(); }},
      {"cancel", [](const auto&) { return scenario_cancel(); }},
      {"bench-events",
       [](const auto& args) {
         const int lines = std::stoi(args.at(0));
         return with_loop_gap([lines] { return scenario_bench_events(lines); });
       }},
  };
  host_main(argc, argv, std::move(spec));
}
