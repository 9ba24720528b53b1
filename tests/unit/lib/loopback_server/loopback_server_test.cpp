// The small loopback HTTP server: what it hands over of a head and a body,
// where it stops reading, how it answers, that a half-sent request never
// keeps it from giving up when asked to, and that idle, dripping or
// half-sent clients never hold up another client's request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/fake_opener.hpp"
#include "kit/raw_http_client.hpp"
#include "lib/loopback_server.hpp"

namespace torvane {
namespace {

using testkit::RawConnection;

using testkit::receive_one;

LoopbackServer bind_or_die(LoopbackServer::Options options = {}) {
  auto s = LoopbackServer::bind_loopback(options);
  if (!s.ok()) throw std::runtime_error(s.error());
  return std::move(s).value();
}

// What the system says of the listening socket bound to `port` in this
// process: connections waiting in its accept queue, and that queue's size.
struct ListenQueueSeen {
  uint32_t waiting = 0;
  uint32_t limit = 0;
};
std::optional<ListenQueueSeen> listen_queue_seen(uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    socklen_t addr_len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0 || addr.sin_family != AF_INET ||
        ntohs(addr.sin_port) != port)
      continue;
    // For a listening socket the system reports its accept queue here.
    tcp_info info{};
    socklen_t info_len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) != 0) return std::nullopt;
    return ListenQueueSeen{info.tcpi_unacked, info.tcpi_sacked};
  }
  return std::nullopt;
}

uint32_t system_listen_limit() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  uint32_t limit = 4096;
  in >> limit;
  return limit;
}

TEST(LoopbackServerTest, ListensOnLoopbackWithASystemChosenPort) {
  auto a = bind_or_die();
  auto b = bind_or_die();
  ASSERT_TRUE(a.local_port().ok());
  EXPECT_NE(*a.local_port(), 0);
  EXPECT_NE(*a.local_port(), *b.local_port());
}

// A burst of local connects waits in the system's queue rather than on
// retried handshakes: the queue is as deep as the system allows, up to 1024.
TEST(LoopbackServerTest, TheListenQueueTakesABurstOfConnects) {
  auto server = bind_or_die();
  auto seen = listen_queue_seen(*server.local_port());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->limit, std::min<uint32_t>(1024, system_listen_limit()));
}

// Under a flood of connects, the server stops accepting after a bounded
// number per round and hands over what is complete: the complete request is
// served while most of the flood still waits in the system's queue.
TEST(LoopbackServerTest, AFloodOfConnectsNeverKeepsACompleteRequestWaiting) {
  auto server = bind_or_die();
  const uint16_t port = *server.local_port();
  RawConnection sender(port);
  sender.send("GET /whole HTTP/1.1\r\n");
  auto none = server.receive(std::chrono::milliseconds(20));  // accepted, its head not complete yet
  ASSERT_TRUE(none.ok());
  ASSERT_FALSE(none->has_value());
  // Fewer than the old queue held, so that no connect waits on a retry.
  constexpr uint32_t kFlood = 60;
  static_assert(kFlood > kLoopbackAcceptsPerRound);
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (uint32_t i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<RawConnection>(port));
  ASSERT_TRUE(testkit::eventually([&] {
    auto seen = listen_queue_seen(port);
    return seen && seen->waiting == kFlood;
  }));
  sender.send("\r\n");  // now complete
  auto req = server.receive(std::chrono::seconds(20));
  ASSERT_TRUE(req.ok());
  ASSERT_TRUE(req->has_value());
  EXPECT_EQ((*req)->target(), "/whole");
  auto seen = listen_queue_seen(port);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->waiting, kFlood - kLoopbackAcceptsPerRound) << "accepted more than one round's share first";
  // The rest of the flood is taken in by the next rounds.
  (void)server.receive(std::chrono::milliseconds(20));
  EXPECT_EQ(listen_queue_seen(port)->waiting, 0u);
}

TEST(LoopbackServerTest, HandsOverTheParsedHead) {
  struct Case {
    const char* label;
    std::string wire;
    std::string method, target, version;
    HeadFault fault;
    uint64_t length;
    bool continue_pending;
    size_t headers;
  } cases[] = {
      {"standard method in lower case", "get /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/v1/health",
       "HTTP/1.1", HeadFault::None, 0, false, 1},
      {"other method kept as sent", "Brew /pot?x=1 HTTP/1.0\r\nHost:  a \t\r\n\r\n", "Brew", "/pot?x=1", "HTTP/1.0",
       HeadFault::None, 0, false, 1},
      {"length and expect, the body sent along", "POST /mcp HTTP/1.1\r\nContent-Length: 12\r\nExpect: 100-Continue\r\n\r\n"
       "{\"a\":123456}", "POST", "/mcp", "HTTP/1.1", HeadFault::None, 12, false, 2},
      {"a length over the body bound: handed over unread, still waiting for 100",
       "POST /mcp HTTP/1.1\r\nContent-Length: 65537\r\nExpect: 100-Continue\r\n\r\n", "POST", "/mcp", "HTTP/1.1",
       HeadFault::None, 65537, true, 2},
      {"expect ignored for HTTP/1.0", "POST /mcp HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n{}",
       "POST", "/mcp", "HTTP/1.0", HeadFault::None, 2, false, 2},
      {"same length twice", "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n12345", "POST",
       "/mcp", "HTTP/1.1", HeadFault::None, 5, false, 2},
      {"conflicting lengths", "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "POST", "/mcp",
       "HTTP/1.1", HeadFault::BadContentLength, 0, false, 2},
      {"signed length", "POST /mcp HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "POST", "/mcp", "HTTP/1.1",
       HeadFault::BadContentLength, 0, false, 1},
      {"length too big for 64 bits", "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "POST",
       "/mcp", "HTTP/1.1", HeadFault::BadContentLength, 0, false, 1},
      {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "GET", "/", "HTTP/1.1",
       HeadFault::Malformed, 0, false, 0},
      {"folded header line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", "GET", "/", "HTTP/1.1", HeadFault::Malformed,
       0, false, 1},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", "", "", "", HeadFault::Malformed, 0, false, 0},
      {"no request line", "\r\n\r\n", "", "", "", HeadFault::Malformed, 0, false, 0},
  };
  auto server = bind_or_die();
  const uint16_t port = *server.local_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawConnection client(port);
    client.send(c.wire);
    auto req = receive_one(server);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->head_fault(), c.fault);
    EXPECT_EQ(req->headers().size(), c.headers);
    if (c.fault == HeadFault::None || c.fault == HeadFault::BadContentLength) {
      EXPECT_EQ(req->method(), c.method);
      EXPECT_EQ(req->target(), c.target);
      EXPECT_EQ(req->http_version(), c.version);
    }
    if (c.fault == HeadFault::None) {
      EXPECT_EQ(req->content_length(), c.length);
    }
    EXPECT_EQ(req->continue_pending(), c.continue_pending);
    ASSERT_TRUE(req->peer().has_value());
    EXPECT_EQ(req->peer()->bytes[0], 127);
  }
}

TEST(LoopbackServerTest, HeadValuesLoseTheirSurroundingSpacesOnly) {
  auto server = bind_or_die();
  RawConnection client(*server.local_port());
  client.send("GET / HTTP/1.1\r\nX-Thing: \t a  b \t\r\nEmpty:\r\n\r\n");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  ASSERT_EQ(req->headers().size(), 2u);
  EXPECT_EQ(req->headers()[0].name, "X-Thing");
  EXPECT_EQ(req->headers()[0].value, "a  b");
  EXPECT_EQ(req->headers()[1].value, "");
}

TEST(LoopbackServerTest, StopsReadingAHeadJustAboveItsLimit) {
  LoopbackServer::Options options;
  options.max_head_bytes = 1024;
  auto server = bind_or_die(options);
  const uint16_t port = *server.local_port();
  auto head_of_size = [](size_t total) {
    std::string start = "GET / HTTP/1.1\r\nX: ";
    std::string end = "\r\n\r\n";
    return start + std::string(total - start.size() - end.size(), 'a') + end;
  };
  struct Case {
    size_t raw_head;
    HeadFault fault;
  } cases[] = {{1024, HeadFault::None}, {1025, HeadFault::TooLarge}, {200000, HeadFault::TooLarge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_head);
    RawConnection client(port);
    std::thread sender([&client, head = head_of_size(c.raw_head)] { client.send(head); });
    auto req = receive_one(server);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->head_fault(), c.fault);
    // The answer still reaches the client, even with most of its head unread:
    // the server's loop drains the rest.
    std::atomic<bool> done{false};
    std::thread responder([&] {
      req->respond(LoopbackResponse{413, {}, "{}"});
      while (!done) (void)server.receive(std::chrono::milliseconds(20));
    });
    sender.join();
    auto answer = testkit::parse_raw_answer(client.read_to_end());
    client.close();
    done = true;
    responder.join();
    EXPECT_EQ(answer.status, 413);
  }
}

TEST(LoopbackServerTest, BodyComesFromWhatFollowedTheHeadAndTheConnection) {
  auto server = bind_or_die();
  RawConnection client(*server.local_port());
  std::string body(40000, 'x');
  body[0] = '{';
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 40000\r\n\r\n" + body.substr(0, 100));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send(body.substr(100));
  });
  auto req = receive_one(server);  // handed over only once the body is whole
  rest.join();
  ASSERT_TRUE(req.has_value());
  auto read = req->read_body(70000);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, body);
  EXPECT_EQ(*req->read_body(70000), "") << "handed out once";
}

TEST(LoopbackServerTest, BodyThatEndsEarlyIsAnError) {
  auto server = bind_or_die();
  RawConnection client(*server.local_port());
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  client.close();
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_FALSE(req->read_body(100).ok());
}

TEST(LoopbackServerTest, ABodyTheRuleDeclinesIsHandedOverUnreadAndUnreadable) {
  auto server = bind_or_die();
  std::vector<std::string> asked;
  server.set_body_rule([&](const IncomingRequest& r) {
    asked.push_back(r.target());
    return r.target() != "/declined";
  });
  const uint16_t port = *server.local_port();
  struct Case {
    const char* label;
    std::string wire;
    bool asked;
    bool readable;
  } cases[] = {
      {"declined by the rule", "POST /declined HTTP/1.1\r\nContent-Length: 3\r\n\r\n", true, false},
      {"accepted by the rule", "POST /fine HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", true, true},
      {"a transfer coding is never framed", "POST /te HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       false},
      {"over the body bound", "POST /big HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    asked.clear();
    RawConnection client(port);
    client.send(c.wire);
    auto req = receive_one(server);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(!asked.empty(), c.asked);
    EXPECT_EQ(req->read_body(100).ok(), c.readable);
  }
}

TEST(LoopbackServerTest, AnswersWithItsOwnFramingAndCloses) {
  auto server = bind_or_die();
  RawConnection client(*server.local_port());
  client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  LoopbackResponse response{421, {{"X-One", "1"}, {"Content-Length", "999"}, {"Connection", "keep-alive"},
                                  {"Bad Name", "x"}, {"X-Two", "a\r\nInjected: yes"}},
                            "{\"a\":1}"};
  EXPECT_TRUE(req->respond(response));
  std::string raw = client.read_to_end();
  EXPECT_EQ(raw,
            "HTTP/1.1 421 Misdirected Request\r\nX-One: 1\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
}

TEST(LoopbackServerTest, SendsTheInterimContinueOnceBeforeReadingTheBody) {
  auto server = bind_or_die();
  RawConnection client(*server.local_port());
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  std::thread server_side([&] {
    auto req = receive_one(server);
    if (!req) return;
    req->send_continue();  // already sent by the server: nothing more goes out
    auto body = req->read_body(10);
    req->respond(LoopbackResponse{200, {}, body.ok() ? *body : "error"});
  });
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("{}");
  std::string raw = client.read_to_end();
  server_side.join();
  EXPECT_EQ(raw, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
}

TEST(LoopbackServerTest, AHalfSentHeadGivesWayToTheAbandonPredicate) {
  auto server = bind_or_die();
  const uint16_t port = *server.local_port();
  std::mutex m;
  std::condition_variable cv;
  bool asked_while_reading = false;
  std::atomic<bool> stop{false};
  server.set_abandon([&] {
    {
      std::lock_guard lock(m);
      asked_while_reading = true;
    }
    cv.notify_all();
    return stop.load();
  });

  RawConnection client(port);
  client.send("GET /v1/health HTTP/1.1\r\nHost: 127.0");  // and nothing more

  std::atomic<bool> loop_ended{false};
  std::thread loop([&] {
    // The serving loop's shape: short waits until asked to stop.
    while (!stop.load()) (void)server.receive(std::chrono::milliseconds(50));
    loop_ended = true;
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return asked_while_reading; }));
  }
  stop = true;
  loop.join();
  EXPECT_TRUE(loop_ended.load());
  {
    LoopbackServer dropped = std::move(server);
  }
  EXPECT_TRUE(testkit::connection_refused(port));
}

TEST(LoopbackServerTest, AConnectionThatLeavesBeforeItsHeadIsForgotten) {
  auto server = bind_or_die();
  const uint16_t port = *server.local_port();
  {
    RawConnection gone(port);
    gone.send("GET / HT");
  }
  RawConnection client(port);
  client.send("GET /next HTTP/1.1\r\n\r\n");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/next");
}

TEST(LoopbackServerTest, IdleAndDrippingClientsNeverHoldUpAnotherRequest) {
  auto server = bind_or_die();  // the deadlines every server of the program uses
  const uint16_t port = *server.local_port();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  // A head sent one byte every 100 ms: whole only long after the deadline.
  RawConnection drip(port);
  std::atomic<bool> drip_cut{false};
  std::jthread dripper([&] {
    const std::string head = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yes\r\n\r\n";
    for (char c : head) {
      if (!drip.send(std::string(1, c))) {
        drip_cut = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  RawConnection health(port);
  health.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/v1/health");
  EXPECT_TRUE(req->headers().size() == 1) << "the dripping head is not the one handed over";
  ASSERT_TRUE(req->respond(LoopbackResponse{200, {}, "{\"status\":\"ready\"}"}));
  EXPECT_EQ(testkit::parse_raw_answer(health.read_to_end()).status, 200);
  // Answered while the idle clients are still connected: none of them had
  // to be given up first.
  for (auto& c : idle) EXPECT_FALSE(c->closed_by_peer());

  // Serving on: the idle and dripping clients are closed at their deadline,
  // without an answer and without ever being handed over as requests.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto all_closed = [&] {
    for (auto& c : idle)
      if (!c->closed_by_peer()) return false;
    return drip.closed_by_peer() || drip_cut.load();
  };
  while (!all_closed() && std::chrono::steady_clock::now() < until) {
    auto r = server.receive(std::chrono::milliseconds(50));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value()) << "an idle or dripping client was handed over";
  }
  dripper.join();
  EXPECT_TRUE(all_closed());
  for (auto& c : idle) EXPECT_EQ(c->read_to_end(std::chrono::milliseconds(100)), "");
  EXPECT_EQ(drip.read_to_end(std::chrono::milliseconds(100)), "");
}

TEST(LoopbackServerTest, AHeadSentInTimeIsHandedOverEvenAfterTheServerWasBusy) {
  LoopbackServer::Options options;
  options.request_deadline = std::chrono::milliseconds(100);
  auto server = bind_or_die(options);
  RawConnection early(*server.local_port());
  RawConnection idle(*server.local_port());
  auto none = server.receive(std::chrono::milliseconds(20));  // both accepted, their deadlines running
  ASSERT_TRUE(none.ok());
  ASSERT_FALSE(none->has_value());
  early.send("GET /early HTTP/1.1\r\n\r\n");  // within its deadline
  // The server is busy elsewhere for longer than the deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/early");
  EXPECT_TRUE(idle.closed_by_peer()) << "the idle one, past its deadline, was closed in the same pass";
}

TEST(LoopbackServerTest, WhenFullTheOldestUnfinishedHeadMakesRoom) {
  LoopbackServer::Options options;
  options.max_connections = 3;
  auto server = bind_or_die(options);
  const uint16_t port = *server.local_port();
  RawConnection oldest(port);
  (void)server.receive(std::chrono::milliseconds(20));
  RawConnection second(port), third(port);
  (void)server.receive(std::chrono::milliseconds(20));
  RawConnection newcomer(port);
  newcomer.send("GET /new HTTP/1.1\r\n\r\n");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/new");
  EXPECT_TRUE(oldest.closed_by_peer());
  EXPECT_FALSE(second.closed_by_peer());
  EXPECT_FALSE(third.closed_by_peer());
}

TEST(LoopbackServerTest, HalfSentBodiesNeverHoldUpAnotherRequest) {
  auto server = bind_or_die();  // the deadline every server of the program uses
  const uint16_t port = *server.local_port();
  std::vector<std::unique_ptr<RawConnection>> half;
  for (int i = 0; i < 5; ++i) {
    half.push_back(std::make_unique<RawConnection>(port));
    half.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"");
  }
  // Their heads are in before the health request even connects.
  auto none = server.receive(std::chrono::milliseconds(100));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value()) << "a request was handed over without its body";
  RawConnection health(port);
  health.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/v1/health");
  ASSERT_TRUE(req->respond(LoopbackResponse{200, {}, "{\"status\":\"ready\"}"}));
  EXPECT_EQ(testkit::parse_raw_answer(health.read_to_end()).status, 200);
  for (auto& c : half) EXPECT_FALSE(c->closed_by_peer()) << "answered while the half-sent ones still wait";

  // At their deadline they are handed over with their body failed, and are
  // answered and closed at once.
  for (auto& c : half) {
    auto late = receive_one(server);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->target(), "/mcp");
    auto body = late->read_body(65537);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error(), "delai de lecture du corps depasse");
    ASSERT_TRUE(late->respond(LoopbackResponse{400, {}, "{}"}));
    (void)c;
  }
  for (auto& c : half) EXPECT_EQ(testkit::parse_raw_answer(c->read_to_end()).status, 400);
}

TEST(LoopbackServerTest, TheBodyHasTheSameDeadlineAsTheHeadCountedFromTheAccept) {
  LoopbackServer::Options options;
  options.request_deadline = std::chrono::milliseconds(200);
  auto server = bind_or_die(options);
  RawConnection client(*server.local_port());
  auto none = server.receive(std::chrono::milliseconds(20));  // accepted: its deadline runs
  ASSERT_TRUE(none.ok());
  ASSERT_FALSE(none->has_value());
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // The server is busy elsewhere past the deadline; the head had come in time
  // but the body had not: no fresh wait for the body begins with its head.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto req = server.receive(std::chrono::milliseconds(0));
  ASSERT_TRUE(req.ok());
  ASSERT_TRUE(req->has_value()) << "handed over in the first pass after the deadline";
  client.send("defghij");  // the rest, too late: the body had failed already
  auto body = (*req)->read_body(100);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "delai de lecture du corps depasse");
}

TEST(LoopbackServerTest, WhenFullAHalfSentBodyMakesRoomButACompleteRequestNeverDoes) {
  LoopbackServer::Options options;
  options.max_connections = 3;
  auto server = bind_or_die(options);
  const uint16_t port = *server.local_port();
  RawConnection half(port);  // the oldest: its head is in, its body is not
  half.send("POST /half HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  RawConnection first(port);
  first.send("GET /first HTTP/1.1\r\n\r\n");
  RawConnection second(port);
  second.send("POST /second HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->target(), "/first") << "a head without its body is not a request yet";
  // Held now: the half-sent one and the complete /second. Two more complete
  // requests arrive: the half-sent one makes room, /second stays.
  RawConnection third(port), fourth(port);
  third.send("GET /third HTTP/1.1\r\n\r\n");
  fourth.send("GET /fourth HTTP/1.1\r\n\r\n");
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto next = receive_one(server);
    ASSERT_TRUE(next.has_value());
    order.push_back(next->target());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/second", "/third", "/fourth"}));
  EXPECT_EQ(half.read_to_end(), "") << "closed without an answer";
  EXPECT_TRUE(half.closed_by_peer());
}

TEST(LoopbackServerTest, WhenFullWhatArrivedIsReadBeforeAnyoneIsGivenUp) {
  LoopbackServer::Options options;
  options.max_connections = 2;
  auto server = bind_or_die(options);
  const uint16_t port = *server.local_port();
  // All three wait in the system's queue before the server looks: the
  // oldest's request is whole although the server has not read it yet.
  RawConnection sent(port);
  sent.send("GET /sent HTTP/1.1\r\n\r\n");
  RawConnection idle(port);
  RawConnection later(port);
  later.send("GET /later HTTP/1.1\r\n\r\n");
  std::vector<std::string> order;
  for (int i = 0; i < 2; ++i) {
    auto next = receive_one(server);
    ASSERT_TRUE(next.has_value());
    order.push_back(next->target());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/sent", "/later"}));
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_TRUE(idle.closed_by_peer()) << "the one with nothing sent made room";
}

TEST(LoopbackServerTest, AnAnswerNeverWaitsForTheClientToFinishSending) {
  LoopbackServer::Options options;
  options.linger = std::chrono::hours(1);  // the server's loop drains; the answering thread never does
  auto server = bind_or_die(options);
  RawConnection client(*server.local_port());
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{");  // over the body bound, and stalled
  auto req = receive_one(server);
  ASSERT_TRUE(req.has_value());
  auto answered = std::async(std::launch::async, [&] { return req->respond(LoopbackResponse{413, {}, "{}"}); });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the answer waited for the client";
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(testkit::parse_raw_answer(client.read_to_end()).status, 413);
  // The client, still sending after its answer, is read (not reset) by the
  // server's loop.
  EXPECT_TRUE(client.send(std::string(1000, 'x')));
  (void)server.receive(std::chrono::milliseconds(50));
  EXPECT_TRUE(client.send(std::string(1000, 'x')));
}

}  // namespace
}  // namespace torvane
