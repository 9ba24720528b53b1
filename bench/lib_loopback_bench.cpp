// The small loopback server under a local connect flood: how long one
// complete request waits for its answer while other local clients connect
// and leave as fast as they can (one or three flooding threads). Reports the
// mean round trip and, as counters, the slowest one, how many waited a
// second or more (a handshake retried because the listen queue was full) and
// the flood's connects per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kit/raw_http_client.hpp"
#include "lib/loopback_server.hpp"

namespace torvane {
namespace {

using FloodClock = std::chrono::steady_clock;

// A server answering every complete request at once, on its own thread.
class FloodedServer {
 public:
  FloodedServer() {
    auto server = LoopbackServer::bind_loopback();
    port_ = *server->local_port();
    thread_ = std::thread([this, s = std::make_shared<LoopbackServer>(std::move(server).value())] {
      while (!stop_) {
        auto req = s->receive(std::chrono::milliseconds(50));
        if (req.ok() && req->has_value()) (void)(*req)->respond(LoopbackResponse{200, {}, "{}"});
      }
    });
  }
  ~FloodedServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Clients that connect without waiting and close at once, until stopped.
class ConnectFlood {
 public:
  ConnectFlood(uint16_t port, int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, port] {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        while (!stop_) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          if (fd < 0) continue;
          (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
          ::close(fd);
          connects_.fetch_add(1, std::memory_order_relaxed);
        }
      });
  }
  ~ConnectFlood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  uint64_t connects() const { return connects_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connects_{0};
  std::vector<std::thread> threads_;
};

void BM_RequestDuringConnectFlood(benchmark::State& state) {
  FloodedServer server;
  ConnectFlood flood(server.port(), static_cast<int>(state.range(0)));
  const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Timing starts once the flood is under way.
  while (flood.connects() < 1000) std::this_thread::yield();
  double slowest_ms = 0;
  int64_t past_one_second = 0;  // answers that waited on a retried handshake
  const auto started = FloodClock::now();
  const uint64_t connects_before = flood.connects();
  for (auto _ : state) {
    const auto t0 = FloodClock::now();
    auto answer = testkit::raw_http_exchange(server.port(), request);
    const double ms = std::chrono::duration<double, std::milli>(FloodClock::now() - t0).count();
    slowest_ms = std::max(slowest_ms, ms);
    if (ms >= 1000) ++past_one_second;
    if (answer.status != 200) state.SkipWithError("the request was not answered");
  }
  const double seconds = std::chrono::duration<double>(FloodClock::now() - started).count();
  state.counters["slowest_ms"] = slowest_ms;
  state.counters["past_1s"] = static_cast<double>(past_one_second);
  state.counters["flood_connects_per_s"] = static_cast<double>(flood.connects() - connects_before) / seconds;
}
BENCHMARK(BM_RequestDuringConnectFlood)->Arg(1)->Arg(3)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvane
