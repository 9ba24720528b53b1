// How many install progress events per second the emit path carries, in
// order: a reader fed through a pipe, and a whole pull of the fake runtime CLI
// that redraws its progress line as fast as it can.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/fake_app.hpp"
#include "ollama_runtime/ollama_install.hpp"

namespace torvane {
namespace {

// One redraw of the real CLI's progress line, numbered so every state differs.
std::string redraw(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", i);
  return "\r\x1b[2K\x1b[1Gpulling dde5aa3fc5ff...  45% \u2595\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
         "           \u258f 2.1 GB/4.7 GB   26 MB/s   1m40s " +
         std::string(number);
}

// Progress events that arrived, and whether the whole lines among them (a
// line cut by a 512-byte read arrives as two pieces) kept their order.
std::pair<size_t, bool> count_in_order(const testkit::FakeApp& app) {
  size_t n = 0;
  long last = -1;
  bool ordered = true;
  for (const auto& e : app.events_named(kInstallProgressEventName)) {
    if (e.at("stream") != "ollama") continue;
    ++n;
    const std::string m = e.at("message").get<std::string>();
    const size_t at = m.rfind("1m40s ");
    if (m.rfind("pulling dde5aa3fc5ff", 0) != 0 || at == std::string::npos || m.size() != at + 6 + 6) continue;
    const long k = std::stol(m.substr(at + 6));
    ordered = ordered && k > last;
    last = k;
  }
  return {n, ordered};
}

void BM_InstallReaderEvents(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string input;
  for (int i = 0; i < lines; ++i) input += redraw(i);
  input += "\n";
  size_t events = 0;
  bool ordered = true;
  for (auto _ : state) {
    int p[2];
    if (::pipe(p) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::thread writer([&] {
      size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(p[1]);
    });
    testkit::FakeApp app;
    InstallOutputBuffer buffer;
    run_install_reader(app, "bench:1b", buffer, "ollama", p[0]);
    writer.join();
    state.PauseTiming();
    auto [n, in_order] = count_in_order(app);
    events += n;
    ordered = ordered && in_order;
    state.ResumeTiming();
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_InstallReaderEvents)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallPullThroughFakeCli(benchmark::State& state) {
  testkit::FakeOllamaCli fake;
  fake.set("FAKE_OLLAMA_PULL", "flood");
  fake.set("FAKE_OLLAMA_LINES", std::to_string(state.range(0)));
  InstallOptions options;
  size_t events = 0;
  bool ordered = true;
  for (auto _ : state) {
    testkit::FakeApp app;
    auto r = run_ollama_pull(app, app.states().active_installs, "bench:1b", 600, options);
    if (!r.ok() || !r->success) {
      state.SkipWithError("pull failed");
      return;
    }
    state.PauseTiming();
    auto [n, in_order] = count_in_order(app);
    events += n;
    ordered = ordered && in_order;
    state.ResumeTiming();
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_InstallPullThroughFakeCli)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace torvane
