// Costs of the capability bridge: a health round trip over loopback, a whole
// session's request budget, the snapshot check and a tool call on a
// 1 MiB snapshot (built as values, and written straight from the snapshot as
// the running bridge does, both beside the replay floor), and the time from
// a stop to a refused connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>

#include <atomic>
#include <memory>
#include <thread>

#include "kit/capability_snapshot.hpp"
#include "kit/raw_http_client.hpp"
#include "kit/replay_server.hpp"
#include "lib/util.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

const std::string kToken(64, 'a');
const std::string kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A snapshot whose compact form is just under 1 MiB: the benchmark proofs
// carry most of it.
Json snapshot_of_1mib() { return testkit::capability_snapshot_with_proofs(1000000); }

// One bridge session served on its own thread until the object goes away.
class Session {
 public:
  explicit Session(const Json& snapshot = testkit::valid_capability_snapshot()) {
    auto server = LoopbackServer::bind_loopback();
    port_ = *server->local_port();
    auto bodies = prepare_bridge_bodies(snapshot, *validate_payload(snapshot));
    flags_ = std::make_shared<local_mcp_http::ServerFlags>();
    flags_->running = true;
    auto shared = std::make_shared<const BridgeBodies>(std::move(bodies).value());
    thread_ = std::thread([s = std::make_shared<LoopbackServer>(std::move(server).value()), shared, f = flags_] {
      serve_bridge(std::move(*s), kToken, shared, now_ms() + 3600000, f);
    });
  }
  ~Session() { stop(); }
  void stop() {
    flags_->stop = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  local_mcp_http::ServerFlags& flags() { return *flags_; }

 private:
  uint16_t port_ = 0;
  local_mcp_http::SharedFlags flags_;
  std::thread thread_;
};

void BM_HealthRoundTrip(benchmark::State& state) {
  auto session = std::make_unique<Session>();
  int used = 0;
  for (auto _ : state) {
    if (used == 240) {  // a session's budget: start a fresh one outside the timing
      state.PauseTiming();
      session = std::make_unique<Session>();
      used = 0;
      state.ResumeTiming();
    }
    auto answer = testkit::raw_http_exchange(session->port(), kHealth);
    ++used;
    if (answer.status != 200) state.SkipWithError("health did not answer 200");
  }
}
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WholeRequestBudget(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Session session;
    state.ResumeTiming();
    for (int i = 0; i < 240; ++i) {
      if (testkit::raw_http_exchange(session.port(), kHealth).status != 200) state.SkipWithError("refused early");
    }
    state.PauseTiming();
    session.stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeRequestBudget)->Unit(benchmark::kMillisecond);

void BM_ValidatePayload_1MiB(benchmark::State& state) {
  const Json snapshot = snapshot_of_1mib();
  for (auto _ : state) {
    auto kept = validate_payload(snapshot);
    if (!kept.ok()) state.SkipWithError(kept.error().c_str());
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_ValidatePayload_1MiB)->Unit(benchmark::kMillisecond);

void BM_ToolsCall_1MiB(benchmark::State& state) {
  const Json snapshot = snapshot_of_1mib();
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})";
  for (auto _ : state) {
    std::string answer = mcp_response_for_request(body, snapshot, 1785147300000, std::nullopt);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ToolsCall_1MiB)->Unit(benchmark::kMillisecond);

// The same call on a running bridge's endpoint, as the server thread asks
// it: the payload rebuilt from the snapshot and written into the answer.
void BM_ToolsCallEndpoint_1MiB(benchmark::State& state) {
  const Json snapshot = snapshot_of_1mib();
  McpEndpoint endpoint(snapshot, 1785147300000);
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})";
  size_t bytes = 0;
  for (auto _ : state) {
    LoopbackResponse answer = endpoint.response_for_server(body, std::nullopt);
    bytes = answer.body.size();
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolsCallEndpoint_1MiB)->Unit(benchmark::kMillisecond);

// A tool call over the loopback socket on a 1 MiB snapshot, as a client
// sends it, beside its floor: a socket that reads the same request and
// answers the same bytes without building anything. Every call on the
// bridge rebuilds its payload; nothing of an earlier answer is kept. A
// session serves 240 requests; a fresh one is started outside the timing.
const std::string& tools_call_request() {
  static const std::string request = [] {
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_benchmark_proofs"}})";
    return testkit::http_request_text("POST", "/mcp",
                                      {{"Host", "127.0.0.1"},
                                       {"Authorization", "Bearer " + kToken},
                                       {"Content-Type", "application/json"},
                                       {"Content-Length", std::to_string(body.size())}},
                                      body);
  }();
  return request;
}

// One request on its own connection, the answer read to the end into
// `answer` (its buffer kept from one call to the next, so the client side
// costs the same against the bridge and against the floor). True when the
// answer's status is 200.
bool exchange_into(uint16_t port, const std::string& request, std::string& answer) {
  answer.clear();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char buf[65536];
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok && answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

void BM_ToolsCallRoundTrip_1MiB(benchmark::State& state) {
  const Json snapshot = snapshot_of_1mib();
  auto session = std::make_unique<Session>(snapshot);
  int used = 0;
  size_t bytes = 0;
  std::string answer;
  for (auto _ : state) {
    if (used == 240) {
      state.PauseTiming();
      session = std::make_unique<Session>(snapshot);
      used = 0;
      state.ResumeTiming();
    }
    if (!exchange_into(session->port(), tools_call_request(), answer)) state.SkipWithError("tools/call did not answer 200");
    ++used;
    bytes = answer.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolsCallRoundTrip_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolsCallReplayFloor_1MiB(benchmark::State& state) {
  const Json snapshot = snapshot_of_1mib();
  std::string answer_bytes;
  {
    Session session(snapshot);
    answer_bytes = testkit::raw_http_exchange(session.port(), tools_call_request()).raw;
  }
  testkit::ReplayServer floor(answer_bytes);
  std::string answer;
  for (auto _ : state) {
    if (!exchange_into(floor.port(), tools_call_request(), answer) || answer.size() != answer_bytes.size())
      state.SkipWithError("replay answer cut short");
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes.size());
}
BENCHMARK(BM_ToolsCallReplayFloor_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopToPortRefused(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>();
    testkit::raw_http_exchange(session->port(), kHealth);  // serving for sure
    const uint16_t port = session->port();
    state.ResumeTiming();
    session->flags().stop = true;
    // Probe once a millisecond: a tight loop of connections would fill the
    // listening backlog and measure the system's SYN retries instead.
    while (!testkit::connection_refused(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopToPortRefused)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvane::local_capability_bridge
