// What both loopback servers share around the HTTP layer: the slot that
// remembers the registered server, the server thread's start, and the
// admission order of a request.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "kit/raw_http_client.hpp"
#include "local_mcp_http/loopback_session.hpp"

namespace torvane::local_mcp_http {
namespace {

// Carries an id to tell occupants apart, and the shared flags that ServerSlot raises and reads for
// each registered runtime.
struct Runtime {
  int id;
  SharedFlags flags;
};

Runtime runtime(int id) { return Runtime{id, std::make_shared<ServerFlags>()}; }

// Reads the occupant's id under the slot's lock through with(); a failed access counts as no
// occupant.
std::optional<int> registered(ServerSlot<Runtime>& slot) {
  auto r = slot.with([](std::optional<Runtime>& rt) -> std::optional<int> {
    return rt ? std::optional<int>(rt->id) : std::nullopt;
  });
  return r.ok() ? *r : std::nullopt;
}

TEST(ServerSlotTest, StopEmptiesTheSlotAndRaisesTheStopFlag) {
  ServerSlot<Runtime> slot("Etat indisponible.");
  auto first = runtime(1);
  // On an empty slot, stop_current succeeds and reports false. After a publish it reports true,
  // raises that runtime's stop flag and leaves the slot empty.
  auto none = slot.stop_current();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  ASSERT_TRUE(slot.publish(first).ok());
  auto stopped = slot.stop_current();
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(*stopped);
  EXPECT_TRUE(first.flags->stop.load());
  EXPECT_EQ(registered(slot), std::nullopt);
}

TEST(ServerSlotTest, PublishingRaisesTheRunningFlagBeforeAnyoneSeesTheRuntime) {
  ServerSlot<Runtime> slot("Etat indisponible.");
  auto fresh = runtime(1);
  ASSERT_FALSE(fresh.flags->running.load());
  ASSERT_TRUE(slot.publish(fresh).ok());
  // Checked inside with(), so the flag is already up by the time another caller can reach the
  // runtime through the slot.
  auto seen_running = slot.with([](std::optional<Runtime>& rt) { return rt && rt->flags->running.load(); });
  ASSERT_TRUE(seen_running.ok());
  EXPECT_TRUE(*seen_running);
}

TEST(ServerSlotTest, PublishingOverAnOccupantTellsItToStop) {
  // Two starts that both found the slot empty: the second one to publish
  // must not leave the first one's port open and out of reach.
  ServerSlot<Runtime> slot("Etat indisponible.");
  auto first = runtime(1);
  auto second = runtime(2);
  ASSERT_TRUE(slot.publish(first).ok());
  ASSERT_TRUE(slot.publish(second).ok());
  // Publishing replaces the occupant and raises its stop flag, while the new runtime's own stop
  // flag stays down.
  EXPECT_TRUE(first.flags->stop.load());
  EXPECT_FALSE(second.flags->stop.load());
  EXPECT_EQ(registered(slot), 2);
}

TEST(ServerSlotTest, RetireTakesOutOnlyItsOwnRuntime) {
  ServerSlot<Runtime> slot("Etat indisponible.");
  auto mine = runtime(1);
  auto later = runtime(2);
  ASSERT_TRUE(slot.publish(mine).ok());
  ASSERT_TRUE(slot.publish(later).ok());
  // retire matches by flags pointer. Retiring an earlier runtime raises its stop flag but leaves
  // the later occupant in place, and retiring the occupant empties the slot.
  ASSERT_TRUE(slot.retire(mine.flags).ok());
  EXPECT_TRUE(mine.flags->stop.load());
  EXPECT_EQ(registered(slot), 2) << "a later start stays registered";
  ASSERT_TRUE(slot.retire(later.flags).ok());
  EXPECT_EQ(registered(slot), std::nullopt);
}

TEST(ServerSlotTest, APoisonedLockAnswersItsSentenceEverywhere) {
  ServerSlot<Runtime> slot("Etat de passerelle locale indisponible.");
  // After poisoning, every operation fails with the sentence given to the constructor.
  slot.poison_for_test();
  auto flags = std::make_shared<ServerFlags>();
  EXPECT_EQ(slot.stop_current().error(), "Etat de passerelle locale indisponible.");
  EXPECT_EQ(slot.publish(runtime(1)).error(), "Etat de passerelle locale indisponible.");
  EXPECT_EQ(slot.retire(flags).error(), "Etat de passerelle locale indisponible.");
  EXPECT_TRUE(flags->stop.load()) << "retiring still tells the server to stop";
}

TEST(LaunchServerThread, ReadyWhenTheThreadRunsAndRunningLowersWhenServingEnds) {
  auto flags = std::make_shared<ServerFlags>();
  // Raised by hand, as publish would do, so the test can watch it fall.
  flags->running = true;
  std::mutex m;
  std::condition_variable cv;
  bool release = false, served = false;
  // The serving function blocks until it is released, so Ready is reported and running is seen up
  // while serving is still in progress.
  auto launch = launch_server_thread(flags, [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    served = true;
    cv.notify_all();
  });
  EXPECT_EQ(launch.outcome, LaunchOutcome::Ready);
  EXPECT_TRUE(flags->running.load());
  {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return served; });
  }
  // The flag goes down right after serving returns, on the server's thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (flags->running.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The loop above waits at most 20 seconds, so a flag that never falls fails here instead of
  // hanging the test.
  EXPECT_FALSE(flags->running.load());
}

TEST(LaunchServerThread, ARefusedThreadLowersRunningAndDropsWhatTheServerOwned) {
  auto flags = std::make_shared<ServerFlags>();
  flags->running = true;
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  // The third argument starts the thread; throwing system_error from it plays the case where no
  // thread can be created.
  auto launch = launch_server_thread(
      flags, [owned] { (void)owned; },
      [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
      });
  // Dropping the test's own copy leaves the serving function as the only owner, so `watch` expires
  // only if launch_server_thread released that function.
  owned.reset();
  EXPECT_EQ(launch.outcome, LaunchOutcome::NoThread);
  // cause carries the exception's text, which includes the "thread" passed to system_error.
  EXPECT_NE(launch.cause.find("thread"), std::string::npos);
  EXPECT_FALSE(flags->running.load());
  EXPECT_TRUE(watch.expired());
}

TEST(LaunchServerThread, NoReadySignalIsNotConfirmed) {
  auto flags = std::make_shared<ServerFlags>();
  // The starter only stores the body and never runs it, so no ready signal comes within the 10 ms
  // wait and the launch reports NotConfirmed. `kept` holds the body alive past the call.
  std::function<void()> kept;
  auto launch = launch_server_thread(
      flags, [] {}, [&kept](std::function<void()> body) { kept = std::move(body); },
      std::chrono::milliseconds(10));
  EXPECT_EQ(launch.outcome, LaunchOutcome::NotConfirmed);
}

TEST(LaunchServerThread, AServerThatThrowsStopsInsteadOfEndingTheProgram) {
  // Before, an exception out of the serving thread called std::terminate.
  struct Case {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
      {"no memory", [] { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto flags = std::make_shared<ServerFlags>();
    flags->running = true;
    auto launch = launch_server_thread(flags, c.fault);
    // The thread did start, so the launch is Ready. The fault only shows afterwards, as running
    // falling and stop rising.
    EXPECT_EQ(launch.outcome, LaunchOutcome::Ready);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flags->running.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(flags->running.load());
    EXPECT_TRUE(flags->stop.load());
  }
}

TEST(RunServeLoop, AFailingRequestStopsTheServerAndIsClosedWithoutAnAnswer) {
  auto bound = LoopbackServer::bind_loopback();
  ASSERT_TRUE(bound.ok());
  LoopbackServer server = std::move(bound).value();
  const uint16_t port = *server.local_port();
  ServerFlags flags;
  flags.running = true;
  int handled = 0;
  std::thread loop([&] {
    // The handler throws on the first request. The loop then closes that connection without
    // writing anything and returns, which lets the join below finish.
    run_serve_loop(server, flags, UINT64_MAX, system_ms_clock(), [&](IncomingRequest&) {
      ++handled;
      throw std::bad_alloc();
    });
  });
  testkit::RawConnection client(port);
  client.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // An empty read means the connection was closed with no response bytes at all.
  EXPECT_EQ(client.read_to_end(), "");
  loop.join();
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(flags.stop.load());
  EXPECT_FALSE(flags.running.load());
  {
    // Moving the server into this inner scope destroys it at the closing brace, which must release
    // the port so that a new connection is refused.
    LoopbackServer dropped = std::move(server);
  }
  EXPECT_TRUE(testkit::connection_refused(port));
}

// ---- admission order, on real connections ----

using testkit::receive_one;

// Each case differs from a passing request in one way, or fails two checks at once, which pins the
// order: request budget, size, transfer coding, Host, Origin, then query string. checked_origin is
// filled only once the Origin check has passed, as in the query-string case.
TEST(AdmitRequest, ChecksInOrderAndEchoesTheOriginOnlyAfterItsCheck) {
  struct Case {
    const char* label;
    std::string wire;
    uint64_t request_number;
    int status;
    const char* code;  // empty: admitted
    std::optional<std::string> echoed;
  } cases[] = {
      {"admitted", "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:9\r\nOrigin: http://localhost:5173\r\n\r\n", 1, 0, "",
       std::nullopt},
      {"the budget's last request", "GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n", 240, 0, "", std::nullopt},
      {"over budget, even when well-formed", "GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n", 241, 429,
       "session_request_limit", std::nullopt},
      {"over budget before the size", "POST /mcp HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", 241, 429,
       "session_request_limit", std::nullopt},
      {"size before Host", "POST /mcp HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 70000\r\n\r\n", 1, 413,
       "request_too_large", std::nullopt},
      {"transfer coding", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: identity\r\n\r\n", 1, 400,
       "transfer_encoding_not_supported", std::nullopt},
      {"no Host", "GET /v1/health HTTP/1.1\r\n\r\n", 1, 421, "loopback_host_required", std::nullopt},
      {"foreign Host", "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", 1, 421, "loopback_host_required",
       std::nullopt},
      {"Host before Origin", "GET / HTTP/1.1\r\nHost: x.example\r\nOrigin: https://x.example\r\n\r\n", 1, 421,
       "loopback_host_required", std::nullopt},
      {"https origin", "GET /v1/health HTTP/1.1\r\nHost: localhost\r\nOrigin: https://x.example\r\n\r\n", 1, 403,
       "origin_not_allowed", std::nullopt},
      {"null origin", "GET /v1/health HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n\r\n", 1, 403,
       "origin_not_allowed", std::nullopt},
      {"query string, origin checked",
       "GET /v1/health?x=1 HTTP/1.1\r\nHost: localhost\r\nOrigin: http://127.0.0.1:3000\r\n\r\n", 1, 400,
       "query_parameters_forbidden", "http://127.0.0.1:3000"},
      {"lone question mark", "GET /v1/health? HTTP/1.1\r\nHost: localhost\r\n\r\n", 1, 400,
       "query_parameters_forbidden", std::nullopt},
  };
  // One listening server serves all cases, each on a fresh client connection.
  auto server = LoopbackServer::bind_loopback();
  ASSERT_TRUE(server.ok());
  const uint16_t port = *server->local_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::RawConnection client(port);
    client.send(c.wire);
    auto incoming = receive_one(*server);
    ASSERT_TRUE(incoming.has_value());
    // A budget of 240 requests: request number 240 is admitted and 241 is refused with 429, even
    // before a 70000-byte declaration is measured against the 65536 limit.
    auto admitted = admit_request(*incoming, c.request_number, AdmissionRules{240, 65536});
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(std::holds_alternative<HttpRequest>(admitted));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Refusal>(admitted));
    const auto& refusal = std::get<Refusal>(admitted);
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.checked_origin, c.echoed);
  }
}

TEST(ContentType, JsonMayCarryParametersAndAnyLetterCase) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  } cases[] = {{"application/json", true},
               {"Application/JSON; charset=utf-8", true},
               {"application/json-seq", true},
               {"text/plain", false},
               {" application/json", false},
               {std::nullopt, false}};
  // The header is passed as a pointer, null when absent. Matching ignores letter case and
  // parameters and tests a prefix, so application/json-seq counts too, but a leading space is not
  // trimmed.
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value ? &*c.value : nullptr), c.json);
}

}  // namespace
}  // namespace torvane::local_mcp_http
