// The test kit's HTTP server is what many other tests stand on: check the
// parts of it that the HTTP client cannot reach (raw requests, chunked
// request bodies, idle connections, malformed input).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "kit/fake_http_server.hpp"
#include "lib/http.hpp"

namespace torvane::testkit {
namespace {

using namespace std::chrono_literals;

// Returns a connected descriptor to the IPv4 loopback address at `port`, which the caller must
// close. When connect fails it closes the socket itself and returns -1.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `raw` and reads until the server closes (at most 5 s).
std::string exchange(uint16_t port, std::string_view raw) {
  int fd = connect_to(port);
  // A failed connect returns a text that no expected response starts with. The caller's prefix
  // checks then fail instead of the helper stopping the test.
  if (fd < 0) return "connect failed";
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // The 5000 ms limit applies to each wait for more bytes, not to the whole exchange. The loop
  // also ends when recv returns 0 (the server closed) or an error.
  while (::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(FakeHttpServer, ParsesRawRequestsAndLogsThem) {
  FakeHttpServer server;
  server.route("POST", "/api/chat", [](const FakeRequest& r) {
    return FakeResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "echo:" + r.body};
  });

  // A raw request with a query string and a mixed-case header. Content-Length 5 covers exactly
  // "hello".
  const std::string plain = exchange(server.port(),
                                     "POST /api/chat?x=1&y=2 HTTP/1.1\r\nHost: h\r\nX-Mixed-Case: V a l\r\n"
                                     "Content-Length: 5\r\n\r\nhello");
  EXPECT_EQ(plain.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << plain;
  // The reply body "echo:hello" is 10 bytes, hence Content-Length 10. Connection: close tells the
  // peer the server ends the connection after the reply.
  EXPECT_NE(plain.find("Content-Length: 10\r\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Connection: close\r\n"), std::string::npos) << plain;
  // The body ends the response, so its last 10 bytes are the echoed text.
  EXPECT_EQ(plain.substr(plain.size() - 10), "echo:hello");

  // Chunk sizes are hexadecimal: 3 gives "abc" and A gives ten bytes, and the ";ext=1" extension
  // must be ignored. The zero chunk ends the body, and the trailer line after it must be read past
  // without entering the body.
  const std::string chunked = exchange(server.port(),
                                       "POST /api/chat HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n");
  // The echo is 5 bytes of prefix plus 13 bytes of reassembled body, 18 in all.
  EXPECT_EQ(chunked.substr(chunked.size() - 18), "echo:abc0123456789") << chunked;

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/chat?x=1&y=2");
  EXPECT_EQ(log[0].path, "/api/chat");
  EXPECT_EQ(log[0].query, "x=1&y=2");
  EXPECT_EQ(log[0].header("x-mixed-case"), "V a l");
  // Header names are stored lower-cased in arrival order, with Host first, so the mixed-case
  // header is the second entry. Its value keeps its case and inner spaces.
  EXPECT_EQ(log[0].headers[1].first, "x-mixed-case");
  EXPECT_EQ(log[0].body, "hello");
  EXPECT_EQ(log[1].body, "abc0123456789");
  EXPECT_EQ(server.requests_to("/api/chat").size(), 2u);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

// Each text breaks one rule: a request line without its parts, an unknown protocol, a header line
// with no colon, a negative Content-Length, and a chunk size that is not hexadecimal.
TEST(FakeHttpServer, MalformedRequestsGet400AndAreNotLogged) {
  FakeHttpServer server;
  for (const char* raw : {"garbage\r\n\r\n", "GET /x SPDY/3\r\n\r\n", "GET /x HTTP/1.1\r\nno colon here\r\n\r\n",
                          "POST /x HTTP/1.1\r\nContent-Length: -4\r\n\r\n",
                          "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(exchange(server.port(), raw).rfind("HTTP/1.1 400 ", 0), 0u);
  }
  // Rejected requests are answered but never logged, so the count stays at zero.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(FakeHttpServer, RoutesMatchMethodThenWildcardElse404) {
  FakeHttpServer server;
  server.route("GET", "/r", FakeResponse{.body = "get"});
  // Both routes share a path. The exact-method route must win over the "*" one, and the query
  // string plays no part in matching.
  server.route("*", "/r", FakeResponse{.body = "any"});
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{"GET", "/r", 200, "get"},
                                         {"DELETE", "/r", 200, "any"},
                                         {"GET", "/r?q=1", 200, "get"},
                                         {"GET", "/other", 404, R"({"error":"not_found"})"}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest request;
    request.method = c.method;
    request.url = server.url(c.path);
    const auto result = http_send(request);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, c.status);
    EXPECT_EQ(std::get<HttpResponse>(result).body, c.body);
  }
  // With the wildcard removed, DELETE matches no route and falls through to 404.
  server.remove_route("*", "/r");
  HttpRequest request;
  request.method = "DELETE";
  request.url = server.url("/r");
  const auto result = http_send(request);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).status, 404);
}

TEST(FakeHttpServer, IdleConnectionDoesNotBlockOthers) {
  FakeHttpServer server;
  server.route("GET", "/ok", FakeResponse{.body = "ok"});
  const int idle = connect_to(server.port());  // a pre-connected socket that never speaks
  ASSERT_GE(idle, 0);
  // This connection sends 20 bytes, stopping inside the Host header name. The server then holds a
  // half-read request while the client's request below must still be served.
  const int partial = connect_to(server.port());
  ASSERT_GE(partial, 0);
  ::send(partial, "GET /ok HTTP/1.1\r\nHo", 20, MSG_NOSIGNAL);

  HttpRequest request;
  request.url = server.url("/ok");
  request.total_timeout = 5s;
  const auto result = http_send(request);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).body, "ok");

  ::send(partial, "st: x\r\n\r\n", 9, MSG_NOSIGNAL);
  // The earlier send completes "Ho" with "st: x" and the blank line. Two logged requests show the
  // server kept the half-read one and finished parsing it.
  EXPECT_TRUE(server.wait_for_requests(2, 30s));
  ::close(idle);
  ::close(partial);
}

TEST(FakeHttpServer, HandlerExceptionBecomes500AndStopEndsDelays) {
  FakeHttpServer server;
  // The handler throws. The server must turn this into a 500 whose body carries the exception
  // message.
  server.route("GET", "/throw", [](const FakeRequest&) -> FakeResponse { throw std::runtime_error("boom"); });
  HttpRequest request;
  request.url = server.url("/throw");
  const auto result = http_send(request);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
  EXPECT_EQ(std::get<HttpResponse>(result).status, 500);
  EXPECT_NE(std::get<HttpResponse>(result).body.find("boom"), std::string::npos);

  // A stop during a long delay must not wait the delay out; the client sees
  // the connection close instead of a response.
  server.route("GET", "/slow", FakeResponse{.body = "never", .delay_before_headers = 60s});
  // Waits for two logged requests, /throw and then /slow. This makes stop() run while /slow is
  // inside its 60 s delay.
  std::thread stopper([&] {
    server.wait_for_requests(2, 30s);
    server.stop();
  });
  request.url = server.url("/slow");
  request.total_timeout = 30s;
  const auto slow = http_send(request);
  stopper.join();
  ASSERT_TRUE(std::holds_alternative<HttpError>(slow));
  // The 30 s budget has not run out, so the closed connection is reported as Other rather than
  // Timeout.
  EXPECT_EQ(std::get<HttpError>(slow).kind, HttpFailure::Other);
}

}  // namespace
}  // namespace torvane::testkit
