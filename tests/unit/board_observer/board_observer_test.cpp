// The board observer end to end against a fake Planka server on 127.0.0.1:
// the checks before anything is sent, the one GET and its headers, the
// status order, the size cap, broken replies, and the key never leaving
// the request header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "board_observer/board_observer.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/fake_website.hpp"
#include "lib/curl_library.hpp"
#include "lib/util.hpp"

namespace torvane::board_observer {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeResponse;

const char* kKey = "cle-secrete-123";
const char* kBoard = R"({"item": {"id": "42", "name": "Roadmap"}, "included": {
  "lists": [{"id": "l1", "name": "Ready for agent", "position": 1}],
  "cards": [{"id": "c1", "listId": "l1", "name": "Carte", "description": "contexte", "position": 1}]}})";

ObservePlankaBoardRequest request_for(const std::string& instance_url) {
  ObservePlankaBoardRequest r;
  r.schema = kBoardObserverRequestSchema;
  r.adapter = "planka";
  r.instance_url = instance_url;
  r.board_id = "42";
  r.api_key = kKey;
  r.timeout_seconds = 30;
  return r;
}

// Every sentence must stay free of the key and of the address.
void expect_clean(const std::string& message, const std::string& url) {
  EXPECT_EQ(message.find(kKey), std::string::npos) << message;
  EXPECT_EQ(message.find(url), std::string::npos) << message;
  EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
}

TEST(BoardUrl, Table) {
  struct Case {
    std::string input;
    std::string board_url;  // empty: refused with `error`
    std::string base;
    std::string error;
  };
  const std::string https = "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale.";
  const std::vector<Case> cases = {
      {"http://127.0.0.1", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
      {"  http://LOCALHOST/planka/ \n", "http://localhost/planka/api/boards/42", "http://localhost/planka", ""},
      {"http://localhost/planka/api/", "http://localhost/planka/api/boards/42", "http://localhost/planka", ""},
      {"http://[::1]/", "http://[::1]/api/boards/42", "http://[::1]", ""},
      {"http://[0:0::1]:8080", "http://[::1]:8080/api/boards/42", "http://[::1]:8080", ""},
      {"http://127.0.0.2", "http://127.0.0.2/api/boards/42", "http://127.0.0.2", ""},
      {"http://127.1", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
      {"http://0x7f.1:80/", "http://127.0.0.1/api/boards/42", "http://127.0.0.1", ""},
      {"HTTPS://Planka.Example.COM:443/a/../b/", "https://planka.example.com/b/api/boards/42",
       "https://planka.example.com/b", ""},
      {"https://h:8443/api", "https://h:8443/api/boards/42", "https://h:8443", ""},
      {"https://h/x y", "https://h/x%20y/api/boards/42", "https://h/x%20y", ""},
      {"http://192.168.1.10", "", "", https},
      {"http://localhost.example", "", "", https},
      {"http://[::2]", "", "", https},
      {"ftp://127.0.0.1", "", "", https},
      {"mailto:x", "", "", "Hote Planka manquant."},
      {"http://u:p@localhost", "", "", "Les credentials sont interdits dans l'URL Planka."},
      {"https://u@h", "", "", "Les credentials sont interdits dans l'URL Planka."},
      {"https://h/?", "", "", "Query et fragment sont interdits dans l'URL Planka."},
      {"https://h/#", "", "", "Query et fragment sont interdits dans l'URL Planka."},
      {"planka.example", "", "", "Adresse de l'instance Planka invalide."},
      {"https://", "", "", "Adresse de l'instance Planka invalide."},
      {"https://h:99999", "", "", "Adresse de l'instance Planka invalide."},
      {"https://h h", "", "", "Adresse de l'instance Planka invalide."},
      {"http://256.0.0.1", "", "", "Adresse de l'instance Planka invalide."},
      {"http://[::1", "", "", "Adresse de l'instance Planka invalide."},
  };
  for (const auto& c : cases) {
    auto got = build_board_url(c.input, "42");
    if (c.board_url.empty()) {
      ASSERT_FALSE(got.ok()) << c.input;
      EXPECT_EQ(got.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(got.ok()) << c.input << ": " << got.error();
      EXPECT_EQ(got.value().board_url, c.board_url) << c.input;
      EXPECT_EQ(got.value().instance_base, c.base) << c.input;
    }
  }
}

// Internationalised hosts reach the request in their ASCII form, and the
// local-machine rule is judged on that form.
TEST(BoardUrl, InternationalisedHosts) {
  struct Case {
    std::string input;
    std::string board_url;  // empty: refused with `error`
  };
  const std::string invalid = "Adresse de l'instance Planka invalide.";
  const std::string https = "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale.";
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"https://bücher.de", "https://xn--bcher-kva.de/api/boards/42"}, ""},
      {{"https://BÜCHER.DE:8443/planka", "https://xn--bcher-kva.de:8443/planka/api/boards/42"}, ""},
      {{"https://b%C3%BCcher.de", "https://xn--bcher-kva.de/api/boards/42"}, ""},
      {{"https://planka.münchen.example", "https://planka.xn--mnchen-3ya.example/api/boards/42"}, ""},
      {{"https://faß.de", "https://xn--fa-hia.de/api/boards/42"}, ""},  // ß kept, not turned into ss
      {{"https://例え.テスト", "https://xn--r8jz45g.xn--zckzah/api/boards/42"}, ""},
      {{"https://ü。de", "https://xn--tda.de/api/boards/42"}, ""},  // ideographic full stop
      {{"https://ＰＬＡＮＫＡ.example", "https://planka.example/api/boards/42"}, ""},  // full-width letters
      {{"http://ｌｏｃａｌｈｏｓｔ:1337", "http://localhost:1337/api/boards/42"}, ""},
      {{"http://１２７.０.０.１", "http://127.0.0.1/api/boards/42"}, ""},
      {{"http://bücher.de", ""}, https},
      {{"https://%FF.de", ""}, invalid},        // not UTF-8 once decoded
      {{"https://a b.ü", ""}, invalid},         // a blank stays a forbidden host character
      {{"https://-ü.de", ""}, invalid},         // a label may not begin with a hyphen
      {{"https://ü%2Fx.de", ""}, invalid},      // "/" hidden behind a percent sign
      {{"https://\xC3\xBC\x7F.de", ""}, invalid},
  };
  for (const auto& [c, error] : cases) {
    auto got = build_board_url(c.input, "42");
    if (c.board_url.empty()) {
      ASSERT_FALSE(got.ok()) << c.input;
      EXPECT_EQ(got.error(), error) << c.input;
    } else {
      ASSERT_TRUE(got.ok()) << c.input << ": " << got.error();
      EXPECT_EQ(got.value().board_url, c.board_url) << c.input;
      for (unsigned char ch : got.value().board_url) EXPECT_LT(ch, 0x80) << c.input;
    }
  }
  EXPECT_TRUE(build_board_url("http://１２７.０.０.１", "42").value().loopback);
}

TEST(BoardObserverChecks, KeyAndBoardId) {
  EXPECT_EQ(validate_api_key(std::string(1024, 'k')).value().size(), 1024u);
  EXPECT_EQ(validate_api_key(" \t" + std::string(1024, 'k') + "\u00a0").value().size(), 1024u);
  for (const std::string& bad : {std::string(1025, 'k'), std::string("  "), std::string("a\nb"), std::string("a\rb")})
    EXPECT_EQ(validate_api_key(bad).error(), "Cle API Planka invalide.");
  EXPECT_EQ(validate_board_id(" 42 ").value(), "42");
  EXPECT_EQ(validate_board_id(std::string(128, 'a')).value().size(), 128u);
  for (const std::string& bad : {std::string("4 2"), std::string("42/1"), std::string(129, 'a'), std::string(""),
                                std::string("42é")})
    EXPECT_EQ(validate_board_id(bad).error(), "Identifiant de board Planka invalide.") << bad;
  EXPECT_EQ(effective_timeout_seconds(std::nullopt), 12u);
  EXPECT_EQ(effective_timeout_seconds(0), 3u);
  EXPECT_EQ(effective_timeout_seconds(100), 30u);
  EXPECT_EQ(effective_timeout_seconds(7), 7u);
}

TEST(BoardObserver, ReadsOneBoardWithOnlyTheKeyHeader) {
  FakeHttpServer planka;
  planka.route("GET", "/api/boards/42", FakeResponse{.status = 200, .body = kBoard});
  ObservePlankaBoardRequest r = request_for(planka.url());
  r.api_key = std::string("  ") + kKey + " \n";
  r.board_id = " 42 ";
  auto got = observe_planka_board(r);
  ASSERT_TRUE(got.ok()) << got.error();
  const Json& summary = got.value();
  std::vector<std::string> keys;
  for (auto& [k, v] : summary.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "adapter", "adapter_profile", "read_only",
                                            "credential_persisted", "raw_payload_returned", "snapshot"}));
  EXPECT_EQ(summary["snapshot"]["evidence"]["source_response_sha256"], sha256_hex(kBoard));
  EXPECT_EQ(summary["snapshot"]["source"]["instance_url"], planka.url());
  EXPECT_EQ(summary["snapshot"]["cards"][0]["source_key"], "planka:c1");
  EXPECT_EQ(write_json(summary).find(kKey), std::string::npos);
  ASSERT_EQ(planka.request_count(), 1u);
  const auto req = planka.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("x-api-key"), std::string(kKey));
  EXPECT_EQ(req.header("user-agent"), std::string("Veltrano-Local-Torvane/0.1.2 BoardObserver/1"));
  EXPECT_FALSE(req.header("authorization").has_value());
  EXPECT_FALSE(req.header("cookie").has_value());
}

TEST(BoardObserver, RefusedReplies) {
  FakeHttpServer planka, elsewhere;
  elsewhere.route("*", "/", FakeResponse{.status = 200, .body = kBoard});
  const std::string big(8388609, ' ');
  struct Case {
    const char* name;
    FakeResponse reply;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"302 to another listener",
       FakeResponse{.status = 302, .headers = {{"Location", elsewhere.url("/")}}, .body = kBoard},
       "Redirection Planka refusee pour proteger la cle API."},
      {"401", FakeResponse{.status = 401}, "Acces Planka refuse: verifier la cle API et les droits du board."},
      {"403", FakeResponse{.status = 403}, "Acces Planka refuse: verifier la cle API et les droits du board."},
      {"404", FakeResponse{.status = 404}, "Board Planka introuvable."},
      {"500", FakeResponse{.status = 500, .body = "secret trace"},
       "Planka a refuse la lecture du board (500 Internal Server Error)."},
      {"599", FakeResponse{.status = 599, .reason = "Odd"},
       "Planka a refuse la lecture du board (599 <unknown status code>)."},
      {"chunked over the cap",
       FakeResponse{.status = 200, .chunks = {std::string(8388608, ' '), "1"}, .chunked = true},
       "Board Planka trop volumineux pour l'observation locale."},
      {"empty 200", FakeResponse{.status = 200, .body = ""}, "Reponse Planka invalide: JSON attendu."},
      {"not JSON", FakeResponse{.status = 200, .body = "<html>"}, "Reponse Planka invalide: JSON attendu."},
      {"trailing bytes", FakeResponse{.status = 200, .body = std::string(kBoard) + " x"},
       "Reponse Planka invalide: JSON attendu."},
      {"numeric board id", FakeResponse{.status = 200, .body = R"({"item": {"id": 42, "name": "B"}})"},
       "Reponse Planka invalide: identifiant de board incoherent."},
      {"close mid-body", FakeResponse{.status = 200, .body = kBoard, .close_after_body_bytes = 10},
       "Reponse Planka illisible."},
  };
  for (const auto& c : cases) {
    planka.route("GET", "/api/boards/42", c.reply);
    auto got = observe_planka_board(request_for(planka.url()));
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    expect_clean(got.error(), planka.url());
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(BoardObserver, DeclaredLengthOverTheCapIsRefusedWithoutWaiting) {
  // The server then stalls for far longer than the time-out: only a refusal
  // at the headers lets the call end with the size sentence.
  FakeHttpServer planka;
  planka.route("GET", "/api/boards/42",
               FakeResponse{.status = 200, .body = "{", .declared_length = 8388609,
                            .hold_open_after = std::chrono::seconds(120)});
  auto got = observe_planka_board(request_for(planka.url()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Board Planka trop volumineux pour l'observation locale.");
}

TEST(BoardObserver, ExactlyTheCapIsAccepted) {
  FakeHttpServer planka;
  std::string body = kBoard;
  body.append(8388608 - body.size(), ' ');
  planka.route("GET", "/api/boards/42", FakeResponse{.status = 200, .body = body});
  auto got = observe_planka_board(request_for(planka.url()));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["snapshot"]["evidence"]["source_response_sha256"], sha256_hex(body));
}

TEST(BoardObserver, NothingSentBeforeTheChecksPass) {
  FakeHttpServer planka;
  planka.route("GET", "/api/boards/42", FakeResponse{.status = 200, .body = kBoard});
  struct Case {
    const char* name;
    std::function<void(ObservePlankaBoardRequest&)> edit;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"schema", [](auto& r) { r.schema += " "; }, "Contrat Board Observer invalide."},
      {"adapter", [](auto& r) { r.adapter = "Planka"; }, "Contrat Board Observer invalide."},
      {"key with a line feed", [](auto& r) { r.api_key = "ab\ncd"; }, "Cle API Planka invalide."},
      {"board id", [](auto& r) { r.board_id = "4 2"; }, "Identifiant de board Planka invalide."},
      {"key with \\x01", [](auto& r) { r.api_key = "ab\x01" "cd"; }, "Connexion au board Planka impossible."},
      {"key with DEL", [](auto& r) { r.api_key = "ab\x7f" "cd"; }, "Connexion au board Planka impossible."},
  };
  for (const auto& c : cases) {
    ObservePlankaBoardRequest r = request_for(planka.url());
    c.edit(r);
    auto got = observe_planka_board(r);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
  EXPECT_EQ(planka.request_count(), 0u);
  // A tab inside the key can travel in a header.
  ObservePlankaBoardRequest tab = request_for(planka.url());
  tab.api_key = "ab\tcd";
  EXPECT_TRUE(observe_planka_board(tab).ok());
  EXPECT_EQ(planka.request_count(), 1u);
}

TEST(BoardObserver, NoClientEndsTheObservationAfterTheAddressAndBeforeTheKeyHeader) {
  FakeHttpServer planka;
  planka.route("GET", "/api/boards/42", FakeResponse{.status = 200, .body = kBoard});
  const char* kNoClient = "Initialisation du Board Observer impossible.";
  struct Case {
    const char* name;
    std::function<void(ObservePlankaBoardRequest&)> edit;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"a good request", [](auto&) {}, kNoClient},
      {"board id", [](auto& r) { r.board_id = "4 2"; }, "Identifiant de board Planka invalide."},
      {"plain HTTP to another host", [](auto& r) { r.instance_url = "http://planka.example"; },
       "Planka exige HTTPS; HTTP est accepte uniquement sur la machine locale."},
      {"key that no header can carry", [](auto& r) { r.api_key = "ab" "cd"; }, kNoClient},
  };
  for (const auto& c : cases) {
    ObservePlankaBoardRequest r = request_for(planka.url());
    c.edit(r);
    Result<Json> got = err("not run");
    {
      CurlLoadFailureForTests loader;
      got = observe_planka_board(r);
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
  EXPECT_EQ(planka.request_count(), 0u);
}

TEST(BoardObserver, ConnectionFailures) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port());
  auto refused = observe_planka_board(request_for(closed));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Connexion au board Planka impossible.");

  // timeout_seconds 0 means 3 s: headers that come later end the call.
  FakeHttpServer slow;
  slow.route("GET", "/api/boards/42",
             FakeResponse{.status = 200, .body = kBoard, .delay_before_headers = std::chrono::seconds(60)});
  ObservePlankaBoardRequest r = request_for(slow.url());
  r.timeout_seconds = 0;
  auto timed_out = observe_planka_board(r);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "Connexion au board Planka impossible.");
  expect_clean(timed_out.error(), slow.url());
}

TEST(BoardObserver, LoopbackBoardNeverGoesThroughAProxy) {
  FakeHttpServer planka, proxy;
  planka.route("GET", "/api/boards/42", FakeResponse{.status = 200, .body = kBoard});
  proxy.route("*", "/", FakeResponse{.status = 200, .body = kBoard});
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) setenv(name, proxy.url().c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  auto got = observe_planka_board(request_for(planka.url()));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(name);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(planka.request_count(), 1u);
}

TEST(BoardObserver, TlsIsVerified) {
  testkit::FakeWebsite site(testkit::FakeWebsite::Tls::On);
  site.script("GET", "/api/boards/42", FakeResponse{.status = 200, .body = kBoard});
  const ObservePlankaBoardRequest r = request_for(site.tls_origin());
  auto untrusted = observe_planka_board(r);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "Connexion au board Planka impossible.");
  expect_clean(untrusted.error(), site.tls_origin());
  auto trusted = observe_planka_board(r, site.ca_file());
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted.value()["snapshot"]["source"]["instance_url"], site.tls_origin());
  ASSERT_EQ(site.requests_to("/api/boards/42").size(), 1u);
  EXPECT_EQ(site.requests_to("/api/boards/42")[0].header("x-api-key"), std::string(kKey));
}

}  // namespace
}  // namespace torvane::board_observer
