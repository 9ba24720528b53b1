// Reading a request under the byte limit, on real loopback connections: the
// order of the refusals, where the size is counted, when "100 Continue" goes
// out and which of two repeated headers counts.
#include <gtest/gtest.h>

#include <thread>

#include "kit/raw_http_client.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_mcp_http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using testkit::RawConnection;

using testkit::receive_one;

// The head as the reader counts it: method, target, and name + value + 4
// per header line.
size_t counted_head(const std::string& method, const std::string& target, const Headers& headers) {
  size_t n = method.size() + target.size();
  for (const auto& [k, v] : headers) n += k.size() + v.size() + 4;
  return n;
}

// A POST whose counted head plus declared body is exactly `total`.
struct Sized {
  Headers headers;
  std::string body;
};
// Walks the body size down from `total` because the Content-Length digits are part of the head,
// and the first size that balances wins. Example: total 300 with no extra header gives a head of
// 43 plus the digit count, so 254 + 43 + 3 = 300 and the body is 254 bytes. Throws when no size
// from total down to 1 fits, so a zero-length body is never produced.
Sized post_of_total(size_t total, const Headers& extra = {}) {
  for (size_t body_size = total; body_size > 0; --body_size) {
    Headers h = {{"Host", "127.0.0.1"}, {"Content-Length", std::to_string(body_size)}};
    h.insert(h.end(), extra.begin(), extra.end());
    if (counted_head("POST", "/mcp", h) + body_size == total) return {h, std::string(body_size, 'b')};
  }
  throw std::runtime_error("no such size");
}

struct Outcome {
  // Starts as an error, so a server thread that receives no connection leaves a failing result for
  // the test to report.
  Result<HttpRequest> read = err("not read");
  std::string raw;  // everything the client received
};

// Send `head` (and then `body`, right away or after the interim answer),
// read it with `limit`, answer 200, and collect what the client saw.
Outcome exchange(const std::string& head, const std::string& body, size_t limit, bool body_after_continue = false) {
  auto server = LoopbackServer::bind_loopback();
  if (!server.ok()) throw std::runtime_error(server.error());
  apply_request_limit(*server, limit);  // as the servers' loop does
  RawConnection client(*server->local_port());
  client.send(head);
  // Without the interim step, the whole request is already queued on the socket before the server
  // starts reading.
  if (!body_after_continue) client.send(body);
  Outcome out;
  // The server reads and answers on its own thread so that the client, here, can wait for the
  // interim answer and then the final one. The lambda captures `out` by reference, which holds
  // because the thread is joined before returning.
  std::thread server_side([&] {
    auto incoming = receive_one(*server);
    if (!incoming) return;
    out.read = read_request(*incoming, limit);
    incoming->respond(LoopbackResponse{200, {}, "done"});
  });
  if (body_after_continue) {
    std::string interim = client.read_until("\r\n\r\n");
    // The body goes out only once the interim answer is seen. A refusal that never sends it leaves
    // the declared body unsent.
    if (interim.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) client.send(body);
  }
  out.raw = client.read_to_end();
  client.close();
  // Joined after the client's read, so `out.read`, written on the server thread, is complete
  // before it is returned.
  server_side.join();
  return out;
}

std::string head_text(const std::string& method, const std::string& target, const Headers& headers) {
  return testkit::http_request_text(method, target, headers);
}

TEST(ReadRequest, TheCountedHeadPlusDeclaredBodyMayReachTheLimitButNotPassIt) {
  const size_t limit = 300;
  // Both sides of the boundary: exactly the limit is read, and one byte more is refused.
  for (size_t total : {limit, limit + 1}) {
    SCOPED_TRACE(total);
    Sized s = post_of_total(total);
    Outcome o = exchange(head_text("POST", "/mcp", s.headers), s.body, limit);
    if (total <= limit) {
      ASSERT_TRUE(o.read.ok()) << o.read.error();
      EXPECT_EQ(o.read->body, s.body);
      EXPECT_EQ(o.read->method, "POST");
      EXPECT_EQ(o.read->url, "/mcp");
    } else {
      ASSERT_FALSE(o.read.ok());
      EXPECT_EQ(o.read.error(), "request_too_large");
    }
  }
}

TEST(ReadRequest, AnOversizedDeclarationIsRefusedBeforeContinueAndBeforeAnyBodyByte) {
  const size_t limit = 300;
  // The Expect header is part of the counted head, so post_of_total shrinks the body to keep the
  // total at limit + 1.
  Sized over = post_of_total(limit + 1, {{"Expect", "100-continue"}});
  Outcome o = exchange(head_text("POST", "/mcp", over.headers), over.body, limit, /*body_after_continue=*/true);
  ASSERT_FALSE(o.read.ok());
  EXPECT_EQ(o.read.error(), "request_too_large");
  // The refusal comes from the declared Content-Length alone, so no interim answer is ever sent;
  // the 200 is the answer exchange always gives afterwards.
  EXPECT_EQ(o.raw.find("100 Continue"), std::string::npos) << o.raw;
  EXPECT_TRUE(o.raw.starts_with("HTTP/1.1 200 OK")) << o.raw;

  Sized fits = post_of_total(limit, {{"Expect", "100-continue"}});
  Outcome ok = exchange(head_text("POST", "/mcp", fits.headers), fits.body, limit, /*body_after_continue=*/true);
  ASSERT_TRUE(ok.read.ok()) << ok.read.error();
  EXPECT_EQ(ok.read->body, fits.body);
  EXPECT_TRUE(ok.raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << ok.raw;
}

// Each case would report a later refusal if the checks ran out of order. A chunked request
// declaring 999999 bytes must report the transfer coding, not the size, and identity is refused
// like any other coding.
TEST(ReadRequest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* label;
    std::string wire;
    bool client_leaves;
    const char* code;
  } cases[] = {
      {"identity transfer coding", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n\r\n",
       false, "transfer_encoding_not_supported"},
      {"transfer coding before the size",
       "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 999999\r\n\r\n", false,
       "transfer_encoding_not_supported"},
      {"conflicting lengths are never guessed",
       "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false, "request_body_unreadable"},
      {"unparsable head", "POST /mcp HTTP/1.1\r\nno colon\r\n\r\n", false, "request_body_unreadable"},
      {"body shorter than declared, then the client leaves", "POST /mcp HTTP/1.1\r\nContent-Length: 50\r\n\r\n{}",
       true, "request_body_unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = LoopbackServer::bind_loopback();
    ASSERT_TRUE(server.ok());
    // No case here comes near this limit, so only the refusal under test can fire.
    apply_request_limit(*server, 65536);
    RawConnection client(*server->local_port());
    client.send(c.wire);
    // Closing the client ends the short body with end of stream, so the reader fails instead of
    // waiting for the 48 missing bytes.
    if (c.client_leaves) client.close();
    auto incoming = receive_one(*server);
    ASSERT_TRUE(incoming.has_value());
    auto read = read_request(*incoming, 65536);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.code);
  }
}

TEST(ReadRequest, RepeatedHeadersKeepTheLastAndNamesAreLowerCased) {
  Outcome o = exchange(
      "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer first\r\nAUTHORIZATION: Bearer second\r\n"
      "X-Mixed-Case: v\r\n\r\n",
      "", 65536);
  ASSERT_TRUE(o.read.ok()) << o.read.error();
  ASSERT_NE(o.read->header("authorization"), nullptr);
  // The second Authorization line replaces the first, despite its upper-case spelling, because
  // names are folded to lower case before they are stored.
  EXPECT_EQ(*o.read->header("authorization"), "Bearer second");
  EXPECT_TRUE(bearer_authorized(*o.read, "second"));
  EXPECT_FALSE(bearer_authorized(*o.read, "first"));
  EXPECT_NE(o.read->header("x-mixed-case"), nullptr);
  // Lookups are by the lower-cased name, so the original spelling finds nothing.
  EXPECT_EQ(o.read->header("X-Mixed-Case"), nullptr);
}

TEST(ReadRequest, AHeadTooLongToReadIsTooLarge) {
  // 70000 bytes of header value alone are past the 65536 limit.
  std::string head = "GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n";
  auto server = LoopbackServer::bind_loopback();
  ASSERT_TRUE(server.ok());
  RawConnection client(*server->local_port());
  // Sent from another thread because a head this long may not fit in the socket buffers while the
  // reader takes only part of it. A blocking send here could stall before receive_one runs.
  std::thread sender([&] { client.send(head); });
  auto incoming = receive_one(*server);
  ASSERT_TRUE(incoming.has_value());
  auto read = read_request(*incoming, 65536);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "request_too_large");
  // Answered on its own thread while this one drains the client; the threads are joined only after
  // the client has read to the end.
  std::thread responder([&] { incoming->respond(LoopbackResponse{413, {}, ""}); });
  sender.join();
  client.read_to_end();
  client.close();
  responder.join();
}

TEST(ReadRequest, AHeadCountedAtExactlyTheLimitIsStillRead) {
  // 65,536 counted bytes of head and no body: the raw head is a little
  // longer (request line, colons, line ends) and must still be read whole.
  const size_t limit = 65536;
  Headers h = {{"Host", "127.0.0.1"}};
  // The base is the counted head with an empty X-Fill value: GET (3) + /v1/health (10) + the Host
  // line (17) + X-Fill (6) + 4 = 40, so the fill is 65536 - 40 = 65496 bytes.
  size_t base = counted_head("GET", "/v1/health", h) + std::string("X-Fill").size() + 4;
  h.push_back({"X-Fill", std::string(limit - base, 'f')});
  ASSERT_EQ(counted_head("GET", "/v1/health", h), limit);
  Outcome o = exchange(head_text("GET", "/v1/health", h), "", limit);
  ASSERT_TRUE(o.read.ok()) << o.read.error();
  EXPECT_EQ(o.read->header("x-fill")->size(), limit - base);

  // One more fill byte makes the counted head 65537, one past the limit.
  h.back().second.push_back('f');
  Outcome over = exchange(head_text("GET", "/v1/health", h), "", limit);
  ASSERT_FALSE(over.read.ok());
  EXPECT_EQ(over.read.error(), "request_too_large");
}

}  // namespace
}  // namespace torvane::local_mcp_http
