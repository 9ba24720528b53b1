// The loopback HTTP layer's pure rules: Host, Origin, bearer, peer, the
// response builders and their parser, and the canonical digest.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "lib/util.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_mcp_http {
namespace {

TEST(LoopbackHost, AcceptsOnlyTheTwoLoopbackNamesWithAnyPort) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"  LOCALHOST:8080 \t", true},
      {"127.0.0.1:+80", true},
      {"127.0.0.1:0", true},
      {"localhost:65535", true},
      {"localhost:0000065535", true},
      {"localhost:", false},
      {"localhost:65536", false},
      {"localhost:++80", false},
      {"localhost:-1", false},
      {"localhost:80a", false},
      {"127.0.0.2", false},
      {"127.0.0.2:80", false},
      {"[::1]:80", false},
      {"example.com", false},
      {"localhost.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_loopback_host(c.host), c.allowed) << '"' << c.host << '"';
}

TEST(LoopbackOrigin, ComparesExactlyAsReceived) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost:5173", true},
      {"http://127.0.0.1", true},
      {"http://localhost", true},
      {"http://127.0.0.1:+8080", true},
      {"HTTP://LOCALHOST:5173", false},
      {"http://localhost:5173/", false},
      {"null", false},
      {"https://localhost:5173", false},
      {" http://localhost", false},
      {"http://localhost:", false},
      {"http://localhost:70000", false},
      {"https://x.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_loopback_origin(c.origin), c.allowed) << '"' << c.origin << '"';
}

// The scheme word must be exactly "Bearer", followed by one space and then the token with the same
// length and every byte equal.
TEST(Bearer, OnlyTheExactSchemeWordOneSpaceAndTheExactToken) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* label;
    std::optional<std::string> authorization;
    bool authorized;
  } cases[] = {
      {"exact", "Bearer " + token, true},
      {"no header", std::nullopt, false},
      {"lower-case scheme", "bearer " + token, false},
      {"upper-case scheme", "BEARER " + token, false},
      {"two spaces", "Bearer  " + token, false},
      {"one extra character", "Bearer " + token + "0", false},
      {"one character short", "Bearer " + token.substr(1), false},
      {"last character differs", "Bearer " + token.substr(0, 63) + "0", false},
      {"scheme alone", "Bearer ", false},
      {"other scheme", "Basic " + token + "x", false},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    // A Host header is set so that only the authorization header differs between cases. Header
    // names are looked up in lower case.
    r.headers["host"] = "127.0.0.1";
    if (c.authorization) r.headers["authorization"] = *c.authorization;
    EXPECT_EQ(bearer_authorized(r, token), c.authorized) << c.label;
  }
  HttpRequest bare;
  // A request with no headers at all must also be refused.
  EXPECT_FALSE(bearer_authorized(bare, token)) << "a request without any header";
}

// These helpers fill the address bytes with inet_pton, which writes 4 bytes for IPv4 and 16 bytes
// for IPv6. Every literal passed in is valid, so the return value is not checked.
PeerAddress v4(const char* text) {
  PeerAddress p;
  p.family = PeerAddress::Family::V4;
  inet_pton(AF_INET, text, p.bytes.data());
  return p;
}
PeerAddress v6(const char* text) {
  PeerAddress p;
  p.family = PeerAddress::Family::V6;
  inet_pton(AF_INET6, text, p.bytes.data());
  return p;
}

TEST(LoopbackPeer, OnlyIpv4LoopbackNetworkAndIpv6One) {
  struct Case {
    const char* label;
    std::optional<PeerAddress> peer;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", v4("127.0.0.1"), true},
      {"127.255.3.9", v4("127.255.3.9"), true},
      {"10.0.0.1", v4("10.0.0.1"), false},
      {"128.0.0.1", v4("128.0.0.1"), false},
      {"::1", v6("::1"), true},
      {"::ffff:127.0.0.1 (mapped)", v6("::ffff:127.0.0.1"), false},
      {"::2", v6("::2"), false},
      {"fe80::1", v6("fe80::1"), false},
      {"no peer", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_peer(c.peer), c.loopback) << c.label;
}

// This splits the header block on CRLF, up to the blank line that ends it. The loop ends on the
// segment for which find returns npos, and substr takes the rest of the text for that last line.
std::vector<std::string> lines_of(const std::string& response) {
  std::vector<std::string> lines;
  std::string head = response.substr(0, response.find("\r\n\r\n"));
  size_t start = 0;
  for (;;) {
    size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

ResponseHeaderPolicy bridge_like_policy() {
  ResponseHeaderPolicy p;
  p.allow_methods = "GET, POST, OPTIONS";
  p.allow_headers = "Authorization, Content-Type";
  p.protocol_version = "2025-11-25";
  p.private_network = true;
  return p;
}

// These twelve lines follow the status line in every case. Content-Length is 13 because the body
// {"error":"x"} is 13 bytes long.
const std::vector<std::string> kFixedLines = {
    "Content-Type: application/json; charset=utf-8",
    "Content-Length: 13",
    "Connection: close",
    "Cache-Control: no-store, max-age=0",
    "Pragma: no-cache",
    "X-Content-Type-Options: nosniff",
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'",
    "Referrer-Policy: no-referrer",
    "Access-Control-Allow-Methods: GET, POST, OPTIONS",
    "Access-Control-Allow-Headers: Authorization, Content-Type",
    "Access-Control-Max-Age: 60",
    "Vary: Origin",
};

// After the fixed lines, the variable lines come in this order when present: Allow-Origin,
// Allow-Private-Network, MCP-Protocol-Version, Expose-Headers, WWW-Authenticate. A refused origin
// is not echoed, and the private-network line is then dropped as well. A null_origin flag yields
// "null" even when the origin would be allowed. Without a protocol version, both the version line
// and Expose-Headers are dropped.
TEST(ResponseBuilder, WritesTheSixteenLinesInTheirOrder) {
  struct Case {
    const char* label;
    ResponseHeaderPolicy policy;
    std::vector<std::string> variable;  // lines after "Vary: Origin"
  };
  auto with = [](auto change) {
    ResponseHeaderPolicy p = bridge_like_policy();
    change(p);
    return p;
  };
  std::vector<Case> cases = {
      {"allowed origin with private network",
       with([](auto& p) { p.origin = "http://localhost:5173"; }),
       {"Access-Control-Allow-Origin: http://localhost:5173", "Access-Control-Allow-Private-Network: true",
        "MCP-Protocol-Version: 2025-11-25", "Access-Control-Expose-Headers: MCP-Protocol-Version"}},
      {"refused origin is not echoed",
       with([](auto& p) { p.origin = "https://x.example"; }),
       {"MCP-Protocol-Version: 2025-11-25", "Access-Control-Expose-Headers: MCP-Protocol-Version"}},
      {"no private network",
       with([](auto& p) {
         p.origin = "http://127.0.0.1";
         p.private_network = false;
       }),
       {"Access-Control-Allow-Origin: http://127.0.0.1", "MCP-Protocol-Version: 2025-11-25",
        "Access-Control-Expose-Headers: MCP-Protocol-Version"}},
      {"null origin wins over an allowed one",
       with([](auto& p) {
         p.origin = "http://127.0.0.1";
         p.null_origin = true;
       }),
       {"Access-Control-Allow-Origin: null", "MCP-Protocol-Version: 2025-11-25",
        "Access-Control-Expose-Headers: MCP-Protocol-Version"}},
      {"realm, no protocol version",
       with([](auto& p) {
         p.protocol_version.reset();
         p.realm = "Veltrano Local Capability Bridge";
       }),
       {"WWW-Authenticate: Bearer realm=\"Veltrano Local Capability Bridge\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json value = Json::object();
    value["error"] = "x";
    std::string text = build_json_response(418, "Teapot", value, c.policy);
    std::vector<std::string> want = {"HTTP/1.1 418 Teapot"};
    want.insert(want.end(), kFixedLines.begin(), kFixedLines.end());
    want.insert(want.end(), c.variable.begin(), c.variable.end());
    EXPECT_EQ(lines_of(text), want);
    // The body is everything after the blank line, written as compact JSON.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), R"({"error":"x"})");
  }
}

TEST(ResponseBuilder, NoContentHasAnEmptyBodyWhateverTheValue) {
  Json value = Json::object();
  value["ignored"] = true;
  std::string text = build_json_response(204, "No Content", value, bridge_like_policy());
  auto lines = lines_of(text);
  // Index 2 is Content-Length because index 0 holds the status line and index 1 holds
  // Content-Type. For a 204 it is 0, whatever value was passed in.
  EXPECT_EQ(lines[2], "Content-Length: 0");
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
}

TEST(ResponseBuilder, BodyKeysComeOutInAscendingOrder) {
  Json value = Json::object();
  value["zeta"] = 1;
  value["alpha"] = Json::object({{"b", 2}, {"a", 1}});
  std::string text = build_json_response(200, "OK", value, bridge_like_policy());
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), R"({"alpha":{"a":1,"b":2},"zeta":1})");
}

TEST(TinyResponse, TakesStatusHeadersAndBodyAndLeavesFramingToTheServer) {
  std::string text = build_json_response(421, "Misdirected Request", Json::object({{"error", "x"}}),
                                         bridge_like_policy());
  // tiny_response parses a built response back into status, headers and body. It drops
  // Content-Length and Connection and keeps the other headers in their original order.
  LoopbackResponse r = tiny_response(text);
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(r.body, R"({"error":"x"})");
  for (const auto& [name, value] : r.headers) {
    EXPECT_NE(name, "Content-Length");
    EXPECT_NE(name, "Connection");
  }
  ASSERT_FALSE(r.headers.empty());
  EXPECT_EQ(r.headers.front().first, "Content-Type");
  EXPECT_EQ(r.headers.back().first, "Access-Control-Expose-Headers");

  // A status with a leading '+' is accepted. A non-numeric status, a missing one, or one above
  // 65535 falls back to 500. Header lines without a colon, or whose name contains a space, are
  // skipped.
  struct Case {
    const char* text;
    uint16_t status;
    size_t headers;
  } cases[] = {
      {"HTTP/1.1 +204 No Content\r\nA: b\r\n\r\n", 204, 1},
      {"HTTP/1.1 abc Oops\r\nA: b\r\n\r\n", 500, 1},
      {"HTTP/1.1\r\n\r\n", 500, 0},
      {"HTTP/1.1 70000 Big\r\n\r\n", 500, 0},
      {"HTTP/1.1 200 OK\r\nno colon here\r\nBad Name: x\r\nGood: y\r\n\r\nbody", 200, 1},
  };
  for (const auto& c : cases) {
    LoopbackResponse t = tiny_response(c.text);
    EXPECT_EQ(t.status, c.status) << c.text;
    EXPECT_EQ(t.headers.size(), c.headers) << c.text;
  }
}

// Keys sort by their bytes, so "A" (0x41) comes before "a" (0x61). The digest is the SHA-256 of
// that compact text, written as 64 lowercase hex digits.
TEST(CanonicalDigest, SortsKeysByBytesWithoutWhitespace) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array({true, nullptr});
  value["A"] = "é";
  EXPECT_EQ(canonical_json(value), "{\"A\":\"é\",\"a\":[true,null],\"b\":1}");
  const std::string digest = canonical_sha256(value);
  EXPECT_EQ(digest, sha256_bytes("{\"A\":\"é\",\"a\":[true,null],\"b\":1}"));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The SHA-256 of empty input is a fixed, published value, which pins the hex encoding used by
  // sha256_bytes.
  EXPECT_EQ(sha256_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace torvane::local_mcp_http
