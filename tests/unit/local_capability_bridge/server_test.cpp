// The bridge's server thread on real loopback sockets: the admission order,
// the routes and their headers, the request budget, the size limit, and how
// the session ends (stop, expiry) with the port closed behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "kit/capability_snapshot.hpp"
#include "kit/raw_http_client.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

using testkit::http_request_text;
using testkit::raw_http_exchange;
using testkit::RawConnection;
using testkit::RawHttpAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// kStart seeds the clock that the test controls. The session expires 900000 ms later, and only
// when a test moves now_ that far.
constexpr uint64_t kStart = 1785146400000;
constexpr uint64_t kServerExpiry = kStart + 900000;
// The bearer token the server expects. The duplicate-header test uses a forged token of the same
// 64 characters, so its refusal depends on the value, not the length.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each test gets a fresh server on an ephemeral loopback port. It serves bodies prepared from the
// validated test snapshot, runs on its own thread with a clock the test drives, and is stopped and
// joined in TearDown.
class BridgeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is bound before the thread starts, so port_ is known and tests can connect as soon
    // as SetUp returns.
    auto server = LoopbackServer::bind_loopback();
    ASSERT_TRUE(server.ok()) << server.error();
    port_ = *server->local_port();
    snapshot_ = testkit::valid_capability_snapshot();
    // The snapshot must pass validation, and its result is what prepare_bridge_bodies needs next.
    auto kept = validate_payload(snapshot_);
    ASSERT_TRUE(kept.ok());
    auto bodies = prepare_bridge_bodies(snapshot_, *kept);
    ASSERT_TRUE(bodies.ok());
    // The prepared bodies are shared and const, so the server thread and the expectations
    // (bodies_->models) read the same strings.
    bodies_ = std::make_shared<const BridgeBodies>(std::move(bodies).value());
    flags_ = std::make_shared<local_mcp_http::ServerFlags>();
    // running is set before serving starts. The expiry and stop tests check that the server clears
    // it when the session ends.
    flags_->running = true;
    // serve_bridge takes the server by value, hence the move out of the captured pointer. The
    // clock lambda reads now_ on each call, so a store in the test takes effect on the server
    // thread.
    thread_ = std::thread([this, s = std::make_shared<LoopbackServer>(std::move(server).value())]() mutable {
      serve_bridge(std::move(*s), kToken, bodies_, kServerExpiry, flags_, [this] { return now_.load(); });
    });
  }
  // The joinable check in end_session makes TearDown harmless after a test has already joined the
  // thread itself.
  void TearDown() override { end_session(); }

  // Raising stop before the join is required: the join blocks until the server thread notices the
  // flag and returns.
  void end_session() {
    flags_->stop = true;
    if (thread_.joinable()) thread_.join();
  }

  // These defaults send no token, so they reach only routes that need none, such as health.
  RawHttpAnswer get(const std::string& target, Headers headers = {{"Host", "127.0.0.1"}}) {
    return raw_http_exchange(port_, http_request_text("GET", target, headers));
  }
  // Builds an MCP POST that passes every admission check. Extra headers are appended after the
  // defaults, so they add to them rather than replace them.
  RawHttpAnswer post_mcp(const std::string& body, Headers extra = {}) {
    Headers h = {{"Host", "127.0.0.1"},
                 {"Authorization", "Bearer " + kToken},
                 {"Content-Type", "application/json"},
                 {"Content-Length", std::to_string(body.size())}};
    h.insert(h.end(), extra.begin(), extra.end());
    return raw_http_exchange(port_, http_request_text("POST", "/mcp", h, body));
  }

  uint16_t port_ = 0;
  Json snapshot_;
  std::shared_ptr<const BridgeBodies> bodies_;
  local_mcp_http::SharedFlags flags_;
  // now_ is atomic because the test writes it while the server thread reads it.
  std::atomic<uint64_t> now_{kStart};
  std::thread thread_;
};

// Builds the {"error": code} shape of every refusal body. Passed through canonical_json, it gives
// the exact bytes expected.
Json error_of(const std::string& code) { return Json::object({{"error", code}}); }

TEST_F(BridgeServer, RoutesAndRefusals) {
  const std::string bearer = "Bearer " + kToken;
  const std::string mcp_ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    const char* label;
    std::string request;
    int status;
    std::string body;  // exact body expected
    bool realm;
    std::optional<std::string> acao;
  };
  auto req = [](const char* method, const char* target, Headers h, std::string body = {}) {
    if (!body.empty()) h.push_back({"Content-Length", std::to_string(body.size())});
    return http_request_text(method, target, h, body);
  };
  const Headers host = {{"Host", "127.0.0.1"}};
  const Headers auth = {{"Host", "localhost:1234"}, {"Authorization", bearer}};
  const Headers allowed_origin = {{"Host", "127.0.0.1"}, {"Origin", "http://localhost:5173"}};
  // Order shown by the cases: transfer coding and conflicting lengths are refused before the token
  // is checked. A missing token (401) comes before an unknown route (404) and before a wrong
  // content type (415). Health needs no token but rejects query strings. An OPTIONS preflight on
  // any target gets 204. The media-type match ignores case and accepts parameters. localhost with
  // an arbitrary port is accepted as a loopback Host.
  std::vector<Case> cases = {
      {"health without a token", req("GET", "/v1/health", host), 200,
       R"({"bind":"127.0.0.1","expires_at_ms":)" + std::to_string(kServerExpiry) +
           R"(,"read_only":true,"schema":"veltrano.local_capability_bridge_health.v1","status":"ready"})",
       false, std::nullopt},
      {"health with a query", req("GET", "/v1/health?x=1", allowed_origin), 400,
       canonical_json(error_of("query_parameters_forbidden")), false, "http://localhost:5173"},
      {"models without a token", req("GET", "/v1/models", host), 401, canonical_json(error_of("bearer_token_required")),
       true, std::nullopt},
      {"models", req("GET", "/v1/models", auth), 200, bodies_->models, false, std::nullopt},
      {"passport", req("GET", "/v1/passport", auth), 200, canonical_json(snapshot_["passport"]), false, std::nullopt},
      {"capabilities", req("GET", "/v1/capabilities", auth), 200, canonical_json(snapshot_), false, std::nullopt},
      {"corvessa desk", req("GET", "/v1/corvessa-desk", auth), 200, bodies_->corvessa_desk, false, std::nullopt},
      {"unknown target with a token", req("GET", "/v1/nothing", auth), 404, canonical_json(error_of("endpoint_not_found")),
       false, std::nullopt},
      {"unknown target without one", req("GET", "/v1/nothing", host), 401,
       canonical_json(error_of("bearer_token_required")), true, std::nullopt},
      {"trailing slash is another target", req("GET", "/v1/models/", auth), 404,
       canonical_json(error_of("endpoint_not_found")), false, std::nullopt},
      {"preflight from an allowed origin", req("OPTIONS", "/anything", allowed_origin), 204, "", false,
       "http://localhost:5173"},
      {"GET /mcp", req("GET", "/mcp", auth), 405, canonical_json(error_of("streamable_http_post_required")), false,
       std::nullopt},
      {"DELETE /mcp", req("DELETE", "/mcp", auth), 405, canonical_json(error_of("streamable_http_post_required")),
       false, std::nullopt},
      {"POST /v1/health", req("POST", "/v1/health", host, "{}"), 405, canonical_json(error_of("read_only_get_required")),
       false, std::nullopt},
      {"HEAD elsewhere", req("HEAD", "/v1/health", host), 405, canonical_json(error_of("read_only_get_required")), false,
       std::nullopt},
      {"https origin", req("GET", "/v1/health", {{"Host", "127.0.0.1"}, {"Origin", "https://x.example"}}), 403,
       canonical_json(error_of("origin_not_allowed")), false, std::nullopt},
      {"no Host", req("GET", "/v1/health", {{"Origin", "http://localhost:5173"}}), 421,
       canonical_json(error_of("loopback_host_required")), false, std::nullopt},
      {"mcp without a token", req("POST", "/mcp", {{"Host", "127.0.0.1"}, {"Content-Type", "text/plain"}}, mcp_ping), 401,
       canonical_json(error_of("bearer_token_required")), true, std::nullopt},
      {"mcp as text", req("POST", "/mcp", {{"Host", "127.0.0.1"}, {"Authorization", bearer}, {"Content-Type", "text/plain"}},
                          mcp_ping),
       415, canonical_json(error_of("application_json_required")), false, std::nullopt},
      {"mcp without a content type", req("POST", "/mcp", {{"Host", "127.0.0.1"}, {"Authorization", bearer}}, mcp_ping),
       415, canonical_json(error_of("application_json_required")), false, std::nullopt},
      {"mcp ping", req("POST", "/mcp",
                       {{"Host", "127.0.0.1"}, {"Authorization", bearer},
                        {"Content-Type", "Application/JSON; charset=utf-8"}, {"Origin", "http://127.0.0.1:8080"}},
                       mcp_ping),
       200, R"({"id":1,"jsonrpc":"2.0","result":{}})", false, "http://127.0.0.1:8080"},
      {"transfer coding", req("POST", "/mcp", {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "identity"}}), 400,
       canonical_json(error_of("transfer_encoding_not_supported")), false, std::nullopt},
      {"conflicting lengths",
       req("POST", "/mcp", {{"Host", "127.0.0.1"}, {"Content-Length", "2"}, {"Content-Length", "3"}}, ""), 400,
       canonical_json(error_of("request_body_unreadable")), false, std::nullopt},
  };
  // Every answer, success or refusal, carries the same fixed header set, closes the connection and
  // has a content-length equal to the body size, which is 0 for the preflight.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawHttpAnswer a = raw_http_exchange(port_, c.request);
    ASSERT_TRUE(a.received) << a.raw;
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(a.header("connection"), "close");
    EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(a.header("mcp-protocol-version"), "2025-11-25");
    EXPECT_EQ(a.header("access-control-expose-headers"), "MCP-Protocol-Version");
    EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
    // A bearer challenge appears only on 401 answers, and then always with this realm.
    EXPECT_EQ(a.header("www-authenticate").has_value(), c.realm);
    if (c.realm) {
      EXPECT_EQ(a.header("www-authenticate"), "Bearer realm=\"Veltrano Local Capability Bridge\"");
    }
    EXPECT_EQ(a.header("access-control-allow-origin"), c.acao);
    // The private-network allowance travels with the echoed origin: both are present or both
    // absent.
    EXPECT_EQ(a.header("access-control-allow-private-network").has_value(), c.acao.has_value());
  }
}

// With two Authorization headers only the last one is checked. Good then forged gives 401; forged
// then good gives 200.
TEST_F(BridgeServer, OnlyTheLastOfTwoAuthorizationHeadersCounts) {
  const std::string good = "Bearer " + kToken;
  const std::string bad = "Bearer " + std::string(64, 'f');
  auto with = [&](const std::string& first, const std::string& second) {
    return raw_http_exchange(port_, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + first +
                                        "\r\nAuthorization: " + second + "\r\n\r\n");
  };
  EXPECT_EQ(with(good, bad).status, 401);
  EXPECT_EQ(with(bad, good).status, 200);
}

// A declared length of 65537 is refused with 413 from the head alone. No interim 100 Continue is
// sent, so the client is never asked for the body. skip_interim=false keeps any interim answer in
// raw so that the find below would catch it.
TEST_F(BridgeServer, AnOversizedDeclarationIsRefusedWithoutAskingForTheBody) {
  RawConnection c(port_);
  c.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: 65537\r\nExpect: 100-continue\r\n\r\n");
  auto answer = testkit::parse_raw_answer(c.read_to_end(), /*skip_interim=*/false);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, R"({"error":"request_too_large"})");
  EXPECT_EQ(answer.raw.find("100 Continue"), std::string::npos);
}

// Under the limit, the interim 100 Continue comes first. The test sends the body only after
// reading it, and would block if it never arrived.
TEST_F(BridgeServer, ContinueIsSentOnlyUnderTheLimit) {
  const std::string body = R"({"jsonrpc":"2.0","id":"c","method":"ping"})";
  RawConnection c(port_);
  c.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  auto answer = testkit::parse_raw_answer(c.read_to_end());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":"c","jsonrpc":"2.0","result":{}})");
}

// The body really is 65537 bytes, one over the limit. No Origin is sent, so no allow-origin header
// is expected.
TEST_F(BridgeServer, ABodyOfOneByteOverTheLimitIsTooLarge) {
  std::string body(65537, ' ');
  auto answer = post_mcp(body);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, R"({"error":"request_too_large"})");
  EXPECT_FALSE(answer.header("access-control-allow-origin").has_value());
}

// Invalid UTF-8, an empty body, and an id nested 200 arrays deep are all -32700 with a null id at
// HTTP 200. The nested id is syntactically valid JSON, so its rejection shows that nesting depth
// is bounded. The final request shows serving continues after parse errors.
TEST_F(BridgeServer, BadBodiesAreParseErrorsAndServingGoesOn) {
  struct Case {
    const char* label;
    std::string body;
  } cases[] = {{"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc3\x28\"}"},
               {"an id 200 deep", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + std::string(200, '[') +
                                      std::string(200, ']') + "}"},
               {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = post_mcp(c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"error":{"code":-32700,"message":"JSON-RPC parse error"},"id":null,"jsonrpc":"2.0"})");
  }
  EXPECT_EQ(post_mcp(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(BridgeServer, TheBudgetCountsEveryRequestAndRefusesFromThe241st) {
  // Refused requests count as well: one in four here is refused for its Host.
  for (int i = 1; i <= 240; ++i) {
    // Requests 4, 8, …, 240 carry a foreign Host: 60 answers of 421 and 180 of 200, 240 counted in
    // all.
    Headers h = {{"Host", i % 4 == 0 ? "elsewhere.example" : "127.0.0.1"}};
    auto a = get("/v1/health", h);
    ASSERT_EQ(a.status, i % 4 == 0 ? 421 : 200) << "request " << i;
  }
  // From request 241 on, every request is refused with 429 whatever its route, including a fully
  // authorised MCP call.
  for (int i = 241; i <= 243; ++i) {
    auto a = get("/v1/health");
    EXPECT_EQ(a.status, 429) << "request " << i;
    EXPECT_EQ(a.body, R"({"error":"session_request_limit"})");
  }
  auto mcp = post_mcp(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(mcp.status, 429);
}

// The status tool and the health document both report the server's expiry. The passport tool's
// structured content equals the /v1/passport body.
TEST_F(BridgeServer, TheStatusToolAndTheHealthDocumentShareTheExpiry) {
  auto health = parse_json(get("/v1/health").body).value();
  auto call = parse_json(post_mcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_torvane_status"}})").body).value();
  EXPECT_EQ(call["result"]["structuredContent"]["snapshot"]["expires_at_ms"], health["expires_at_ms"]);
  auto passport_tool = parse_json(post_mcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"veltrano_get_capability_passport"}})").body).value();
  auto passport_body = parse_json(get("/v1/passport", {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + kToken}}).body).value();
  EXPECT_EQ(canonical_json(passport_tool["result"]["structuredContent"]), canonical_json(passport_body));
}

// Setting the clock to exactly the expiry is enough to end the session: expiry counts at equality.
// The thread exits without a stop flag, running is cleared, and the port then refuses connections.
TEST_F(BridgeServer, ExpiryEndsTheSessionAndClosesThePort) {
  EXPECT_EQ(get("/v1/health").status, 200);
  now_ = kServerExpiry;
  thread_.join();
  EXPECT_FALSE(flags_->running.load());
  EXPECT_TRUE(testkit::connection_refused(port_));
}

// The holder connection stays open with an unfinished head while end_session joins. A stalled
// client does not keep the server from stopping.
TEST_F(BridgeServer, AStopEndsTheSessionEvenWhileAClientHoldsAHalfSentHead) {
  RawConnection holder(port_);
  holder.send("GET /v1/health HTTP/1.1\r\nHost: 127.0.");
  end_session();
  EXPECT_FALSE(flags_->running.load());
  EXPECT_TRUE(testkit::connection_refused(port_));
}

// With stop already raised, serve_bridge returns at once on the calling thread, clears running and
// closes the port. Empty bodies are enough because nothing is served.
TEST(BridgeServerStart, AStopRaisedBeforeServingEndsAtOnce) {
  auto server = LoopbackServer::bind_loopback();
  ASSERT_TRUE(server.ok());
  const uint16_t port = *server->local_port();
  auto flags = std::make_shared<local_mcp_http::ServerFlags>();
  flags->stop = true;
  flags->running = true;
  auto bodies = std::make_shared<const BridgeBodies>();
  serve_bridge(std::move(server).value(), kToken, bodies, kServerExpiry, flags, [] { return kStart; });
  EXPECT_FALSE(flags->running.load());
  EXPECT_TRUE(testkit::connection_refused(port));
}

}  // namespace
}  // namespace torvane::local_capability_bridge
