// The request recipe and the answer readers, against the fake website.
#include <gtest/gtest.h>

#include <chrono>

#include "account_support.hpp"

namespace torvane::account_test {
namespace {

using namespace std::chrono_literals;

// Sends a GET to path on the given endpoint and reads the answer with response_json; "Impossible
// de tester" is the sentence put before send failures, which is why the tables below expect it as
// a prefix.
Result<Json> get_json(const WebsiteEndpoint& site, const std::string& path = "/api/x") {
  return response_json(website_send(site, WebsiteCall{.method = "GET", .path = path}), "Impossible de tester");
}

// Turns either outcome into one string, the error text or the compact JSON wrapped in "<ok ...>",
// so success and failure cases sit in the same tables.
std::string error_of(const Result<Json>& r) { return r.ok() ? "<ok " + write_json(*r) + ">" : r.error(); }

// Known codes give the number plus the standard phrase; a code without a standard phrase, such as
// 599, gives the number alone.
TEST(StatusText, NumberAndStandardPhrase) {
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(599), "599");
}

// response_json: parse first, then the status.
TEST(ResponseJson, AnswersByStatusAndBody) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string expected;  // exact, or a prefix when it ends with ": "
  };
  // The server's own reason phrase is replaced by the standard one from http_status_text.
  FakeResponse odd_reason = json_answer(401, R"({"error":"unauthorized"})");
  odd_reason.reason = "Go Away";
  // The body comes in three chunks that only form valid JSON once joined, so a pass shows the
  // chunks are put back together.
  FakeResponse chunked = json_answer(200, "");
  chunked.chunked = true;
  chunked.chunks = {R"({"ok":)", "true,", R"("n":[1,2]})"};
  // The success case prints b before a, so parsed objects keep the server's key order; refusal
  // bodies are written back compactly, so the spaces in the small object disappear. A body that
  // does not parse is unreadable whatever the status, duplicate keys are rejected, and a 302 with
  // no Location is not followed.
  const std::vector<Case> cases = {
      {"success", json_answer(200, R"({"b":1,"a":[true,null]})"), R"(<ok {"b":1,"a":[true,null]}>)"},
      {"success with a scalar", json_answer(201, "42"), "<ok 42>"},
      {"chunked success", chunked, R"(<ok {"ok":true,"n":[1,2]}>)"},
      {"refusal with a small object", json_answer(401, R"({ "error" : "unauthorized" })"),
       R"(Veltrano a refuse la requete (401 Unauthorized): {"error":"unauthorized"})"},
      {"the server's own reason is not shown", odd_reason,
       R"(Veltrano a refuse la requete (401 Unauthorized): {"error":"unauthorized"})"},
      {"status without a phrase", json_answer(599, "[1]"), "Veltrano a refuse la requete (599): [1]"},
      {"HTML error page", FakeResponse{.status = 500, .body = "<html>oops</html>"}, "Reponse Veltrano illisible: "},
      {"no content", FakeResponse{.status = 204}, "Reponse Veltrano illisible: "},
      {"empty success", FakeResponse{.status = 200}, "Reponse Veltrano illisible: "},
      {"duplicate keys", json_answer(200, R"({"a":1,"a":2})"), "Reponse Veltrano illisible: duplicate field `a`"},
      {"redirect without a Location is an answer", FakeResponse{.status = 302, .body = "{}"},
       "Veltrano a refuse la requete (302 Found): {}"},
  };
  // Each case uses its own FakeWebsite, so scripted answers never carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    site.script("GET", "/api/x", c.answer);
    const std::string got = error_of(get_json(site.endpoint()));
    // A prefix match also needs text after the prefix, so a bare prefix with no detail fails.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << got;
    else
      EXPECT_EQ(got, c.expected);
  }
}

// A transport failure before the status line is the command's send
// sentence; one after it (body cut short, over the cap, out of time) is an
// unreadable answer.
TEST(ResponseJson, TransportFailuresBySendOrReadStage) {
  // Failures before the status line start with the caller's send sentence; failures after it start
  // with the unreadable-answer sentence.
  const std::string send = "Impossible de tester: ";
  const std::string read = "Reponse Veltrano illisible: ";
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string prefix;
  };
  // The body is 18 bytes but the connection closes after 5, so the read ends early.
  FakeResponse cut = json_answer(200, R"({"a":"0123456789"})");
  cut.close_after_body_bytes = 5;
  // It declares 400 bytes but sends 7, so the connection ends before the promised length.
  FakeResponse lying = json_answer(200, R"({"a":1})");
  lying.declared_length = 400;
  FakeResponse chunked_cut = json_answer(200, "");
  chunked_cut.chunked = true;
  chunked_cut.chunks = {R"({"a":)", "1}"};
  // The close comes after 6 bytes, inside the second chunk, so the chunked body is never complete.
  chunked_cut.close_after_body_bytes = 6;
  // The headers only come after 5 s, beyond the 600 ms total time-out, so the failure comes before
  // any status line.
  FakeResponse silent = json_answer(200, "{}");
  silent.delay_before_headers = 5s;
  // The headers arrive at once but the chunks wait 5 s each, so the time-out hits while reading
  // the body.
  FakeResponse stalled = json_answer(200, "");
  stalled.chunks = {R"({"a":)", "1}"};
  stalled.chunk_delay = 5s;
  // A declared 2000 bytes is over the 1024-byte cap set below; the real body is 2 bytes, so the
  // declared length alone is enough to fail.
  FakeResponse declared_too_big = json_answer(200, "{}");
  declared_too_big.declared_length = 2000;
  FakeResponse streamed_too_big = json_answer(200, "");
  // Without a length the body totals 1404 bytes (702 per chunk), over the 1024 cap, so it is
  // stopped while being read.
  streamed_too_big.chunked = true;
  streamed_too_big.chunks = {"[\"" + std::string(700, 'a'), std::string(700, 'b') + "\"]"};
  const std::vector<Case> cases = {
      {"closed without an answer", FakeResponse{.close_without_response = true}, send},
      {"body cut short", cut, read},
      {"lying length", lying, read},
      {"chunked body cut short", chunked_cut, read},
      {"silent server", silent, send},
      {"body that stalls", stalled, read},
      {"declared over the cap", declared_too_big, read},
      {"streamed over the cap without a length", streamed_too_big, read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    site.script("GET", "/api/x", c.answer);
    WebsiteEndpoint e = site.endpoint();
    // Small limits keep the time-out and cap cases quick.
    e.total_timeout = 600ms;
    e.body_cap = 1024;
    // The silent and the stalling server answer in full after 5 s: only the
    // time-out makes those two calls fail.
    const std::string got = error_of(get_json(e));
    EXPECT_TRUE(got.starts_with(c.prefix) && got.size() > c.prefix.size()) << got;
  }
}

TEST(ResponseJson, ConnectionRefusedIsASendFailure) {
  // Nothing listens on this port, so the connection is refused before any status line.
  WebsiteEndpoint e{.origin = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port())};
  const std::string got = error_of(get_json(e));
  // 22 is the length of "Impossible de tester: ", so some detail must follow it.
  EXPECT_TRUE(got.starts_with("Impossible de tester: ") && got.size() > 22) << got;
}

// The built-in endpoint: 15 s to connect, 120 s in all, a 32 MiB body cap, no extra CA file, and
// an https origin with no trailing slash, since paths start with "/".
TEST(ResponseJson, ProductLimitsAreTheAgreedOnes) {
  const WebsiteEndpoint e = compiled_website();
  EXPECT_EQ(e.connect_timeout, 15s);
  EXPECT_EQ(e.total_timeout, 120s);
  EXPECT_EQ(e.body_cap, size_t{32} * 1024 * 1024);
  EXPECT_FALSE(e.ca_file.has_value());
  EXPECT_TRUE(e.origin.starts_with("https://")) << e.origin;
  EXPECT_FALSE(e.origin.ends_with("/"));
}

// 5 MiB is well under the default 32 MiB cap, so the whole string must come back.
TEST(ResponseJson, SeveralMegabytesAreReadWholeAndTheDefaultCapHolds) {
  FakeWebsite site;
  const std::string big = "[\"" + std::string(5 * 1024 * 1024, 'x') + "\"]";
  site.script("GET", "/big", json_answer(200, big));
  auto r = get_json(site.endpoint(), "/big");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].get_ref<const std::string&>().size(), 5u * 1024 * 1024);

  // 33 MiB streamed without a length: stopped at 32 MiB, not buffered on.
  FakeResponse huge = json_answer(200, "");
  huge.chunked = true;
  // 33 chunks of 1 MiB with no length add up to one MiB over the default cap.
  for (int i = 0; i < 33; ++i) huge.chunks.push_back(std::string(1024 * 1024, i == 0 ? '[' : ' '));
  site.script("GET", "/huge", huge);
  const std::string got = error_of(get_json(site.endpoint(), "/huge"));
  EXPECT_TRUE(got.starts_with("Reponse Veltrano illisible: ")) << got;
}

// ---- redirects ----

TEST(Redirects, SameOriginIsFollowedWithCredentialsAndSeeOtherBecomesGet) {
  FakeWebsite site;
  site.script("POST", "/api/desktop/sync", redirect_to(302, "/api/desktop/sync2"));
  site.script("GET", "/api/desktop/sync2", json_answer(200, R"({"moved":true})"));
  auto r = response_json(website_send(site.endpoint(), WebsiteCall{.method = "POST",
                                                                   .path = "/api/desktop/sync",
                                                                   .bearer = "tok",
                                                                   .json_body = "{\"a\":1}"}),
                         "x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(write_json(*r), R"({"moved":true})");
  const auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].header("authorization"), "Bearer tok");
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].header("content-type").has_value());
}

// 307 and 308 to an absolute address on the same origin repeat the method, body, Content-Type and
// Bearer header.
TEST(Redirects, TemporaryAndPermanentRepeatTheRequestAsItWas) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    FakeWebsite site;
    site.script("POST", "/a", redirect_to(status, site.origin() + "/b"));
    site.script("POST", "/b", json_answer(200, "{}"));
    auto r = response_json(
        website_send(site.endpoint(), WebsiteCall{.method = "POST", .path = "/a", .bearer = "tok", .json_body = "{\"k\":2}"}),
        "x");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto log = site.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, "{\"k\":2}");
    EXPECT_EQ(log[1].header("content-type"), "application/json");
    EXPECT_EQ(log[1].header("authorization"), "Bearer tok");
  }
}

// With 10 redirects the eleventh request gets the final answer; with 11 the eleventh request gets
// a redirect that is not followed. Both cases make 11 requests.
TEST(Redirects, TenAreFollowedTheEleventhIsASendFailure) {
  for (int answered_redirects : {10, 11}) {
    SCOPED_TRACE(answered_redirects);
    FakeWebsite site;
    for (int i = 0; i < answered_redirects; ++i)
      site.script("GET", "/r" + std::to_string(i), redirect_to(302, "/r" + std::to_string(i + 1)));
    site.script("GET", "/r" + std::to_string(answered_redirects), json_answer(200, R"({"end":true})"));
    auto r = get_json(site.endpoint(), "/r0");
    if (answered_redirects == 10) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(site.request_count(), 11u);
    } else {
      EXPECT_EQ(error_of(r), "Impossible de tester: trop de redirections (plus de 10)");
      EXPECT_EQ(site.request_count(), 11u) << "the eleventh redirect is not followed";
    }
  }
}

// Another port counts as another origin: the token and cookie are dropped there while the 307
// keeps the body, and they stay dropped after the chain comes back to the first site.
TEST(Redirects, CredentialsNeverGoToAnotherPort) {
  FakeWebsite site;
  FakeWebsite elsewhere;
  site.script("POST", "/api/desktop/sync", redirect_to(307, elsewhere.origin() + "/catch"));
  elsewhere.script("POST", "/catch", redirect_to(307, site.origin() + "/back"));
  site.script("POST", "/back", json_answer(200, "{}"));
  auto r = response_json(website_send(site.endpoint(), WebsiteCall{.method = "POST",
                                                                   .path = "/api/desktop/sync",
                                                                   .bearer = "tok",
                                                                   .cookie = "veltrano_session=abc",
                                                                   .json_body = "{}"}),
                         "x");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto caught = elsewhere.requests();
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_FALSE(caught[0].header("authorization").has_value());
  EXPECT_FALSE(caught[0].header("cookie").has_value());
  EXPECT_EQ(caught[0].body, "{}");
  // Once handed elsewhere, the credentials do not come back on the way home.
  const auto back = site.requests_to("/back");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_FALSE(back[0].header("authorization").has_value());
  EXPECT_FALSE(back[0].header("cookie").has_value());
}

// A redirect to a non-http scheme fails at the send stage, before any request is made to it.
TEST(Redirects, InvalidTargetsAreSendFailures) {
  FakeWebsite site;
  site.script("GET", "/ftp", redirect_to(302, "ftp://127.0.0.1/file"));
  const std::string got = error_of(get_json(site.endpoint(), "/ftp"));
  EXPECT_TRUE(got.starts_with("Impossible de tester: redirection vers une adresse invalide")) << got;
}

// ---- TLS ----

TEST(Tls, VerificationIsOnAndTheTestAuthorityMakesItPass) {
  FakeWebsite site(FakeWebsite::Tls::On);
  site.script("GET", "/api/desktop/manifest", json_answer(200, R"({"ok":true})"));

  const std::string refused = error_of(get_json(site.tls_endpoint(false), "/api/desktop/manifest"));
  EXPECT_TRUE(refused.starts_with("Impossible de tester: ")) << refused;
  EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;
  EXPECT_EQ(site.request_count(), 0u) << "nothing is sent before the server is trusted";

  auto accepted = get_json(site.tls_endpoint(true), "/api/desktop/manifest");
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(write_json(*accepted), R"({"ok":true})");
  EXPECT_EQ(site.request_count(), 1u);
}

// From an https endpoint, the 307 to this site.origin() address is refused with the caller's send
// sentence, and /plain is never requested.
TEST(Tls, AnHttpsAddressNeverLeadsToPlainHttp) {
  FakeWebsite site(FakeWebsite::Tls::On);
  site.script("POST", "/api/desktop/sync", redirect_to(307, site.origin() + "/plain"));
  site.script("POST", "/plain", json_answer(200, "{}"));
  auto r = response_json(website_send(site.tls_endpoint(true), WebsiteCall{.method = "POST",
                                                                           .path = "/api/desktop/sync",
                                                                           .bearer = "tok",
                                                                           .json_body = "{}"}),
                         "Impossible de synchroniser Veltrano");
  const std::string got = error_of(r);
  EXPECT_TRUE(got.starts_with("Impossible de synchroniser Veltrano: redirection refusee")) << got;
  EXPECT_TRUE(site.requests_to("/plain").empty());
}

// A relative 301 inside the https origin is followed and keeps the Bearer header.
TEST(Tls, RedirectWithinTheHttpsOriginKeepsTheToken) {
  FakeWebsite site(FakeWebsite::Tls::On);
  site.script("GET", "/api/desktop/updates", redirect_to(301, "/api/desktop/updates/v2"));
  site.script("GET", "/api/desktop/updates/v2", json_answer(200, R"({"ok":true})"));
  auto r = response_json(
      website_send(site.tls_endpoint(true), WebsiteCall{.method = "GET", .path = "/api/desktop/updates", .bearer = "tok"}),
      "x");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("authorization"), "Bearer tok");
}

// ---- session cookie ----

TEST(SessionCookie, Normalisation) {
  struct Case {
    std::string pasted;
    std::string expected;  // value, or "ERR <text>"
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"  abc \n", "abc"},
      {"veltrano_session=abc", "abc"},
      {"theme=dark; veltrano_session=abc; lang=fr", "abc"},
      {"Cookie: veltrano_session=abc", "abc"},
      {"x=1;veltrano_session= abc ;y=2", "abc"},
      {"xveltrano_session=abc", "abc"},
      {"veltrano_session=", ""},
      {"veltrano_session=a=b", "a=b"},
      {"a=1; veltrano_session=first; veltrano_session=second", "first"},
      {"theme=dark;lang=fr", "theme=dark;lang=fr"},
      {"theme=dark; lang=fr",
       "ERR Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses."},
      {"   ", "ERR Session Veltrano manquante."},
      {"", "ERR Session Veltrano manquante."},
      {"veltrano_session=abc\r\nX-Evil: 1",
       "ERR Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses."},
      {"veltrano_session=ab c",
       "ERR Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses."},
      {"veltrano_session=caf\xc3\xa9",
       "ERR Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses."},
  };
  for (const auto& c : cases) {
    auto r = normalize_session_cookie(c.pasted);
    // A valid paste compares as the bare value and a refusal as "ERR " plus its text, so one
    // column holds both.
    EXPECT_EQ(r.ok() ? *r : "ERR " + r.error(), c.expected) << "paste: " << c.pasted;
  }
}

}  // namespace
}  // namespace torvane::account_test
