/*
 * Drives http_send against the test kit's fake server. It checks what comes back for each method
 * and status, and how failures are classified by HttpFailure kind and description. The helpers ok
 * and failed unwrap the result variant, recording a non-fatal test failure instead of throwing
 * when the other alternative arrives. Most cases also read the server's request log to see what
 * actually went out on the wire. A few cases fork an openssl server or change proxy environment
 * variables, and restore what they touched.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kit/fake_http_server.hpp"
#include "lib/http.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::FakeResponse;

// On an HttpError this records the kind as a number and its description. It then returns an empty
// response so the caller's field checks still run, and fail, instead of crashing.
const HttpResponse& ok(const std::variant<HttpResponse, HttpError>& result) {
  if (const auto* e = std::get_if<HttpError>(&result))
    ADD_FAILURE() << "transport failure " << static_cast<int>(e->kind) << ": " << e->description;
  // Static so the returned reference stays valid after the call.
  static const HttpResponse empty;
  const auto* r = std::get_if<HttpResponse>(&result);
  return r ? *r : empty;
}

// Mirror of ok. On a response it records a failure and returns an error of kind None, which no
// test expects, so the caller's kind check fails as well.
HttpError failed(const std::variant<HttpResponse, HttpError>& result) {
  if (const auto* r = std::get_if<HttpResponse>(&result)) {
    ADD_FAILURE() << "expected a transport failure, got status " << r->status;
    HttpError none;
    none.kind = HttpFailure::None;
    return none;
  }
  return std::get<HttpError>(result);
}


HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  // A 10 s budget turns a hang into a reported failure instead of a stuck suite.
  r.total_timeout = 10s;
  return r;
}

// The failure of a GET with a 300 ms total budget to a server answering so.
HttpError failure_within_300ms(const FakeResponse& response) {
  FakeHttpServer server;
  server.route("GET", "/slow", response);
  HttpRequest request = get(server.url("/slow"));
  // Every caller's server stalls for 5 s, far beyond this budget, so only the deadline can end the
  // transfer.
  request.total_timeout = 300ms;
  return failed(http_send(request));
}

TEST(HttpSend, GetReturnsStatusHeadersAndBody) {
  FakeHttpServer server;
  server.route("GET", "/api/tags",
               FakeResponse{.status = 200,
                            .headers = {{"Content-Type", "application/json"}, {"X-Trace", "a"}, {"X-Trace", "b"}},
                            .body = R"({"models":[]})"});
  HttpRequest request = get(server.url("/api/tags?verbose=1"));
  // The empty-valued header must reach the server as present but empty, which the checks on
  // x-empty tell apart from absent.
  request.headers = {{"Authorization", "Bearer t0k"}, {"X-Empty", ""}};
  const auto result = http_send(request);
  const HttpResponse& response = ok(result);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"models":[]})");
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
  // The body {"models":[]} is 13 bytes, and the client reports the Content-Length the server sent.
  EXPECT_EQ(response.header("content-length"), "13");
  EXPECT_EQ(response.header("x-missing"), std::nullopt);
  int traces = 0;
  for (const auto& [name, value] : response.headers) {
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); })) << name;
    if (name == "x-trace") ++traces;
  }
  EXPECT_EQ(traces, 2) << "repeated headers are all kept";

  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/api/tags");
  EXPECT_EQ(seen.query, "verbose=1");
  EXPECT_EQ(seen.header("authorization"), "Bearer t0k");
  EXPECT_EQ(seen.header("x-empty"), "");
  // The client must not ask for compressed content, so no Accept-Encoding header may appear.
  EXPECT_EQ(seen.header("accept-encoding"), std::nullopt);
}

TEST(HttpSend, MethodsCarryTheirBodies) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  const std::string large(3 * 1024 * 1024, 'x');  // big enough for curl to want "Expect: 100-continue"
  const std::vector<Case> cases = {
      {"POST", R"({"model":"qwen3:8b"})"}, {"POST", std::nullopt}, {"POST", large},
      {"PUT", "put-body"},                 {"DELETE", R"({"name":"m"})"}, {"PATCH", "p"},
      {"HEAD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body ? c.body->size() : 0) + " bytes");
    FakeHttpServer server;
    server.route("*", "/x", FakeResponse{.status = 201, .body = "done"});
    HttpRequest request = get(server.url("/x"));
    request.method = c.method;
    request.body = c.body;
    const auto result = http_send(request);
    const HttpResponse& response = ok(result);
    EXPECT_EQ(response.status, 201);
    // A HEAD response carries no body even though the route sets one.
    EXPECT_EQ(response.body, c.method == "HEAD" ? "" : "done");
    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, c.method);
    // An absent body reaches the server as an empty one.
    EXPECT_EQ(seen.body, c.body.value_or(""));
    // Even the 3 MiB POST must go out without an Expect header, so no 100-continue round trip is
    // needed.
    EXPECT_EQ(seen.header("expect"), std::nullopt);
  }
}

TEST(HttpSend, ErrorStatusesAreResponsesNotFailures) {
  for (int status : {204, 400, 401, 404, 409, 429, 500, 503}) {
    SCOPED_TRACE(status);
    FakeHttpServer server;
    // A 204 gets an empty body. Every other status gets a JSON body naming it, for example
    // {"error":"e404"} for 404.
    const std::string body = status == 204 ? "" : R"({"error":"e)" + std::to_string(status) + "\"}";
    server.route("GET", "/s", FakeResponse{.status = status, .body = body});
    const auto result = http_send(get(server.url("/s")));
    const HttpResponse& response = ok(result);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
  }
}

TEST(HttpSend, RedirectIsReturnedNotFollowed) {
  FakeHttpServer server;
  server.route("GET", "/old", FakeResponse{.status = 302, .headers = {{"Location", server.url("/new")}}, .body = "moved"});
  server.route("GET", "/new", FakeResponse{.status = 200, .body = "new"});
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // Re-routing the same method and path replaces the earlier response, so each pass serves the
    // status under test.
    server.route("GET", "/old",
                 FakeResponse{.status = status, .headers = {{"Location", server.url("/new")}}, .body = "moved"});
    const auto result = http_send(get(server.url("/old")));
    const HttpResponse& response = ok(result);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("location"), server.url("/new"));
    EXPECT_EQ(response.body, "moved");
  }
  // /new was never requested, which shows that no redirect was followed.
  EXPECT_TRUE(server.requests_to("/new").empty());
}

TEST(HttpSend, ChunkedBodyIsReassembledAndStreamedToTheObserver) {
  FakeHttpServer server;
  server.route("POST", "/api/pull",
               FakeResponse{.status = 200,
                            .chunks = {"{\"status\":\"pulling\"}\n", "{\"completed\":5}\n", "{\"status\":\"success\"}\n"},
                            .chunk_delay = 20ms,
                            .chunked = true});
  // The observer must see every byte either way. With keep_body false, the response body stays
  // empty.
  for (bool keep_body : {true, false}) {
    SCOPED_TRACE(keep_body);
    std::string streamed;
    int calls = 0;
    HttpRequest request = get(server.url("/api/pull"));
    request.method = "POST";
    request.body = R"({"model":"m"})";
    request.keep_body = keep_body;
    request.on_chunk = [&](std::string_view chunk) {
      streamed.append(chunk);
      ++calls;
      return true;
    };
    const auto result = http_send(request);
    const HttpResponse& response = ok(result);
    const std::string expected = "{\"status\":\"pulling\"}\n{\"completed\":5}\n{\"status\":\"success\"}\n";
    EXPECT_EQ(streamed, expected);
    EXPECT_GE(calls, 2) << "chunks sent apart in time arrive as separate writes";
    EXPECT_EQ(response.body, keep_body ? expected : "");
    EXPECT_EQ(response.header("transfer-encoding"), "chunked");
  }
}

TEST(HttpSend, ObserverCanStopTheTransfer) {
  FakeHttpServer server;
  server.route("GET", "/stream",
               FakeResponse{.chunks = std::vector<std::string>(50, "line\n"), .chunk_delay = 50ms, .chunked = true});
  HttpRequest request = get(server.url("/stream"));
  int calls = 0;
  // The first call returns true (calls becomes 1) and the second returns false. The transfer stops
  // after two of the 50 chunks, and no third call is made.
  request.on_chunk = [&](std::string_view) { return ++calls < 2; };
  const HttpError e = failed(http_send(request));
  EXPECT_EQ(e.kind, HttpFailure::Cancelled);
  EXPECT_EQ(e.description, "transfert arrêté par son lecteur");
  EXPECT_EQ(calls, 2);
}

TEST(HttpSend, ConnectionRefusedIsAConnectFailure) {
  // Connecting to the port from closed_loopback_port must be classified as Connect, with a
  // non-empty description.
  const auto e = failed(http_send(get("http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/tags")));
  EXPECT_EQ(e.kind, HttpFailure::Connect);
  EXPECT_FALSE(e.description.empty());
}

TEST(HttpSend, SlowServerHitsTheTotalTimeout) {
  struct Case {
    const char* what;
    FakeResponse response;
  };
  // Three different stalls: before any header, between body chunks, and a body shorter than its
  // declared 1000 bytes while the connection stays open.
  const std::vector<Case> cases = {
      {"no headers", FakeResponse{.body = "late", .delay_before_headers = 5s}},
      {"stalled body", FakeResponse{.chunks = {"a", "b"}, .chunk_delay = 5s}},
      {"length promised, never sent", FakeResponse{.body = "short", .declared_length = 1000, .hold_open_after = 5s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = failure_within_300ms(c.response);
    EXPECT_EQ(e.kind, HttpFailure::Timeout);
    // Matching "imed out" accepts the phrase whether or not it begins with a capital.
    EXPECT_NE(e.description.find("imed out"), std::string::npos) << e.description;
  }
}

TEST(HttpSend, BodyCapIsEnforced) {
  struct Case {
    const char* what;
    FakeResponse response;
    size_t cap;
    bool fits;
  };
  const std::string body(10000, 'b');
  // With a 10000-byte body, a 1000 cap is exceeded both by a declared length and by chunks of 600
  // and 9400. The endless case sends 2000 × 10000 bytes against a 1 MiB cap. A declared length of
  // 500 reads only 500 bytes, which fits. A cap equal to the body size fits, so the cap is
  // inclusive.
  const std::vector<Case> cases = {
      {"declared length over the cap", FakeResponse{.body = body}, 1000, false},
      {"chunked stream over the cap", FakeResponse{.chunks = {body.substr(0, 600), body.substr(600)}, .chunked = true},
       1000, false},
      {"endless stream", FakeResponse{.chunks = std::vector<std::string>(2000, body), .chunked = true}, 1 << 20,
       false},
      {"length smaller than the body: only the declared part is read",
       FakeResponse{.body = body, .declared_length = 500}, 1000, true},
      {"exactly the cap", FakeResponse{.body = body}, body.size(), true},
      {"chunked exactly the cap", FakeResponse{.chunks = {body.substr(0, 5000), body.substr(5000)}, .chunked = true},
       body.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer server;
    server.route("GET", "/big", c.response);
    HttpRequest request = get(server.url("/big"));
    request.max_body_bytes = c.cap;
    const auto result = http_send(request);
    if (c.fits) {
      const HttpResponse& response = ok(result);
      EXPECT_LE(response.body.size(), c.cap);
    } else {
      EXPECT_EQ(failed(result).kind, HttpFailure::TooLarge);
      // The description names the cap in bytes; a cap of 1000 gives the given text with "1000" in
      // it.
      EXPECT_EQ(failed(result).description, "réponse de plus de " + std::to_string(c.cap) + " octets");
    }
  }
}

TEST(HttpSend, CancellationStopsAWaitingOrStreamingTransfer) {
  struct Case {
    const char* what;
    FakeResponse response;
  };
  // One case cancels while the server delays headers for 20 s. The other cancels during 2 s gaps
  // between chunks. Both stay far inside the 60 s budget, so only the flag can end them.
  const std::vector<Case> cases = {
      {"waiting for headers", FakeResponse{.body = "late", .delay_before_headers = 20s}},
      {"between chunks", FakeResponse{.chunks = std::vector<std::string>(100, "x"), .chunk_delay = 2s, .chunked = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer server;
    server.route("GET", "/wait", c.response);
    std::atomic<bool> cancel{false};
    HttpRequest request = get(server.url("/wait"));
    request.total_timeout = 60s;
    request.cancel = &cancel;
    std::thread canceller([&] {
      // Waits (at most 10 s) until the server has logged the request. This makes the cancel hit a
      // transfer already under way rather than one not yet sent.
      server.wait_for_requests(1, 10s);
      std::this_thread::sleep_for(100ms);
      cancel = true;
    });
    const auto e = failed(http_send(request));
    canceller.join();
    EXPECT_EQ(e.kind, HttpFailure::Cancelled);
    EXPECT_EQ(e.description, "transfert annulé");
  }
}

TEST(HttpSend, AlreadyCancelledRequestIsNotSent) {
  FakeHttpServer server;
  // The flag is set before the call. http_send must return Cancelled without sending, and the 100
  // ms pause gives any stray request time to reach the log.
  std::atomic<bool> cancel{true};
  HttpRequest request = get(server.url("/x"));
  request.cancel = &cancel;
  const auto e = failed(http_send(request));
  EXPECT_EQ(e.kind, HttpFailure::Cancelled);
  EXPECT_EQ(e.description, "transfert annulé");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpSend, BrokenResponsesAreCleanFailures) {
  struct Case {
    const char* what;
    FakeResponse response;
  };
  const std::vector<Case> cases = {
      {"closed without a response", FakeResponse{.close_without_response = true}},
      {"closed inside the body", FakeResponse{.body = std::string(5000, 'z'), .close_after_body_bytes = 100}},
      {"closed inside a chunk", FakeResponse{.chunks = {"abcdef", "ghi"}, .chunked = true, .close_after_body_bytes = 3}},
      {"chunked stream never terminated", FakeResponse{.chunks = {"abc"}, .chunked = true, .close_after_body_bytes = 3}},
      {"length larger than the body", FakeResponse{.body = "only this", .declared_length = 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer server;
    server.route("GET", "/broken", c.response);
    const auto e = failed(http_send(get(server.url("/broken"))));
    // Each broken response must end as Other, not as a response and not as a timeout.
    EXPECT_EQ(e.kind, HttpFailure::Other);
    EXPECT_FALSE(e.description.empty());
  }
}

// libcurl knows the status once the status line is in; whether the whole
// head had arrived is told apart, and a complete head's headers are kept.
TEST(HttpSend, AFailureTellsWhetherTheHeadWasComplete) {
  struct Case {
    const char* what;
    FakeResponse response;
    bool head_complete;
  };
  // In the first case the stall comes after the status line, before any header, so the head is
  // incomplete and no headers are kept. In the second the full head of a 404 arrives and then the
  // body stalls.
  const std::vector<Case> cases = {
      {"status line then a stall",
       FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = "{}", .stall_after_status_line = 5s},
       false},
      {"stalled body",
       FakeResponse{.status = 404, .headers = {{"Content-Type", "application/json"}}, .chunks = {"{", "}"},
                    .chunk_delay = 5s},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = failure_within_300ms(c.response);
    EXPECT_EQ(e.kind, HttpFailure::Timeout);
    EXPECT_EQ(e.head_complete, c.head_complete);
    EXPECT_EQ(e.status, c.response.status);  // known either way
    if (c.head_complete) {
      ASSERT_FALSE(e.headers.empty());
      EXPECT_EQ(e.headers.front(), (std::pair<std::string, std::string>{"content-type", "application/json"}));
    } else {
      EXPECT_TRUE(e.headers.empty());
    }
  }
  // Over the cap after a complete head.
  FakeHttpServer server;
  // 5000 bytes against a cap of 100. TooLarge after a complete head must still report the headers.
  server.route("GET", "/big", FakeResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::string(5000, 'x')});
  HttpRequest request = get(server.url("/big"));
  request.max_body_bytes = 100;
  const auto e = failed(http_send(request));
  EXPECT_EQ(e.kind, HttpFailure::TooLarge);
  EXPECT_TRUE(e.head_complete);
  EXPECT_EQ(e.headers.front().second, "text/html");
}

TEST(HttpSend, OnlyHttpAndHttpsAreSpoken) {
  // Schemes other than http and https, and text that is not a URL, all fail as Other.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url"}) {
    SCOPED_TRACE(url);
    const auto e = failed(http_send(get(url)));
    EXPECT_EQ(e.kind, HttpFailure::Other);
  }
}

TEST(HttpSend, HttpsToAPlainServerFailsInsteadOfDowngrading) {
  FakeHttpServer server;
  server.route("GET", "/x", FakeResponse{.body = "plain"});
  // An https URL pointed at the plain HTTP server must fail the TLS handshake rather than fall
  // back to plain HTTP.
  const auto e = failed(http_send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/x")));
  EXPECT_EQ(e.kind, HttpFailure::Other);
}

// Debian's `openssl s_server` with a freshly made self-signed certificate.
class SelfSignedTlsServer {
 public:
  // Makes a key and certificate in a per-process temporary directory, then starts openssl s_server
  // on port 0 and reads the port it reports. Any failed step leaves port_ at 0, which the test
  // asserts on.
  SelfSignedTlsServer() {
    dir_ = std::filesystem::temp_directory_path() / ("torvane-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                             "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child sends stdout and stderr into the pipe so the parent can read the ACCEPT line.
    // execlp returns only on failure, and _exit(127) then ends the child without running the
    // parent's cleanup.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key", key.c_str(),
               "-www", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // Read until the line that names the port the OS chose.
    std::string text;
    pollfd p{out_, POLLIN, 0};
    // Each read waits up to 10 s for output and stops once a port has been parsed.
    while (port_ == 0 && ::poll(&p, 1, 10000) > 0) {
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      const size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        port_ = static_cast<uint16_t>(std::stoi(text.substr(at + 17)));
    }
  }
  ~SelfSignedTlsServer() {
    // Sends SIGTERM and reaps the child. remove_all takes an error_code so the destructor never
    // throws.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
};

TEST(HttpSend, HttpsRefusesACertificateNoAuthorityVouchesFor) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl command is not installed";
  SelfSignedTlsServer server;
  ASSERT_NE(server.port(), 0) << "openssl s_server did not start";
  const auto e = failed(http_send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/")));
  EXPECT_EQ(e.kind, HttpFailure::Other);
  EXPECT_NE(e.description.find("certificate"), std::string::npos) << e.description;
}

class ProxyEnvironment : public ::testing::Test {
 protected:
  // These eight variables are saved in SetUp and restored or unset in TearDown, so the test's
  // setenv calls do not leak into later tests.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProxyEnvironment, ProxyVariablesAreIgnored) {
  FakeHttpServer server;
  server.route("GET", "/direct", FakeResponse{.body = "direct"});
  const std::string dead = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port());
  // Every proxy variable points at a port refused on loopback. If any were honoured, the request
  // would fail to connect instead of returning "direct".
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, dead.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  const auto result = http_send(get(server.url("/direct")));
  EXPECT_EQ(ok(result).body, "direct");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/direct") << "a proxy would have been sent the absolute URL";
}

TEST(HttpSend, ConcurrentCallsFromManyThreads) {
  FakeHttpServer server;
  // Each response echoes its request's query, so a response handed to the wrong thread would not
  // count as good.
  server.route("GET", "/n", [](const testkit::FakeRequest& r) { return FakeResponse{.body = r.query}; });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const auto result = http_send(get(server.url("/n?" + std::to_string(i))));
      if (const auto* r = std::get_if<HttpResponse>(&result); r && r->body == std::to_string(i)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(server.request_count(), 8u);
}

}  // namespace
}  // namespace torvane
