// The account commands through the dispatcher against the fake website:
// scenario tables of (command, credential state, scripted answer) ->
// (result or exact error, request the website saw).
#include <gtest/gtest.h>

#include <set>

#include "account_support.hpp"
#include "build_config.hpp"

namespace torvane::account_test {
namespace {

// Prefix of every reader failure. It ends in ": ", so expect_outcome matches it as a prefix
// followed by the reader's own reason.
constexpr const char* kIllisible = "Reponse Veltrano illisible: ";

// An expectation ending in ": " is a sentence followed by a reason of the
// transport or the reader, whose wording is theirs.
void expect_outcome(const std::string& got, const std::string& expected) {
  // A prefix match also requires text after the prefix, so a bare "ERR X: " with no reason fails.
  if (expected.ends_with(": "))
    EXPECT_TRUE(got.starts_with(expected) && got.size() > expected.size()) << got;
  else
    EXPECT_EQ(got, expected);
}

struct ExpectedRequest {
  std::string method;
  std::string target;
  std::optional<std::string> body;           // exact bytes; none = no body at all
  std::optional<std::string> authorization;  // none = header absent
  std::optional<std::string> cookie;         // none = header absent
};

// Authorization and cookie are compared as optionals, so "absent" differs from "present but
// empty". A body implies a JSON content type, while no body means an empty body and no
// content-type header. No request may carry a User-Agent.
void expect_request(const FakeRequest& got, const ExpectedRequest& want) {
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.target, want.target);
  EXPECT_EQ(got.header("authorization"), want.authorization);
  EXPECT_EQ(got.header("cookie"), want.cookie);
  if (want.body) {
    EXPECT_EQ(got.body, *want.body);
    EXPECT_EQ(got.header("content-type"), "application/json");
  } else {
    EXPECT_EQ(got.body, "");
    EXPECT_FALSE(got.header("content-type").has_value()) << *got.header("content-type");
  }
  EXPECT_FALSE(got.header("user-agent").has_value()) << "no User-Agent of the program's own";
}

// Keys in alphabetical order, with the defaults a request holding only a message must get:
// category "detection", empty context, and nulls for compatibility, machine_id and scan.
// app_version comes from the build configuration.
const std::string kFeedbackMinimalBody =
    std::string(R"({"app_version":")") + build::kAppVersion +
    R"(","category":"detection","compatibility":null,"context":{},"machine_id":null,"message":"Le GPU n'est pas detecte","scan":null})";

// The bearer commands that read the website's JSON with the shared reader.
struct TokenCommand {
  std::string command;
  Json payload;
  std::string method;
  std::string target;
  std::optional<std::string> body;
  // The sentence that precedes the transport's reason when nothing answers, e.g. "Impossible de
  // supprimer la machine: ...".
  std::string send_failure;
};

std::vector<TokenCommand> token_commands() {
  // UINT64_MAX checks that the full unsigned 64-bit range reaches the path unchanged as
  // 18446744073709551615.
  return {
      {"sync_desktop_with_token", Json{{"scan", scan_json()}}, "POST", "/api/desktop/sync", kScanText,
       "Impossible de synchroniser Veltrano"},
      {"create_share_report_with_token", Json{{"machineId", 42}}, "POST", "/api/account/machines/42/share",
       std::nullopt, "Impossible de creer le rapport partageable"},
      {"revoke_machine_share_with_token", Json{{"machineId", 42}}, "POST", "/api/account/machines/42/share/revoke",
       std::nullopt, "Impossible de revoquer le rapport partageable"},
      {"delete_machine_with_token", Json{{"machineId", UINT64_MAX}}, "DELETE",
       "/api/account/machines/18446744073709551615", std::nullopt, "Impossible de supprimer la machine"},
      {"fetch_desktop_updates_with_token", Json::object(), "GET", "/api/desktop/updates", std::nullopt,
       "Impossible de charger les updates Veltrano"},
      {"send_feedback_with_token", Json{{"request", {{"message", "Le GPU n'est pas detecte"}}}}, "POST",
       "/api/desktop/feedback", kFeedbackMinimalBody, "Impossible d'envoyer le feedback beta"},
  };
}

TEST(TokenCommands, CredentialStatesThatStopTheCallSendNothing) {
  std::vector<TokenCommand> all = token_commands();
  BenchmarkResult measured;
  measured.model = "m";
  // Two more bearer commands are added only for this test. They never reach the website here, so
  // their method, target, body and send sentence stay empty.
  all.push_back({"sync_benchmark_with_token", Json{{"scan", scan_json()}, {"benchmark", to_json(measured)}}, "", "", {},
                 ""});
  all.push_back({"fetch_desktop_lorekiln_with_token", Json{{"machineId", 3}}, "", "", {}, ""});
  for (const auto& c : all) {
    for (Cred cred : {Cred::None, Cred::Corrupt, Cred::Directory, Cred::BadToken}) {
      SCOPED_TRACE(c.command + " / " + cred_name(cred));
      Harness h;
      // The wildcard script answers any request, so a call sent by mistake would succeed and be
      // counted. The request_count check then catches it.
      h.site.script("*", "/", json_answer(200, "{}"));
      put_credential(h.app.app_data_dir(), cred);
      expect_outcome(outcome(h.call(c.command, c.payload)),
                     "ERR " + *credential_refusal(cred, "Token desktop absent. Lance le pairing Veltrano."));
      EXPECT_EQ(h.site.request_count(), 0u);
    }
  }
}

TEST(TokenCommands, PairedCallsByScriptedAnswer) {
  struct Answer {
    const char* name;
    std::optional<FakeResponse> response;  // none: nothing listens
    std::string expected;                  // "OK <json>" / "ERR <text>"; "{send}" stands for the send sentence
  };
  const std::vector<Answer> answers = {
      {"success", json_answer(200, R"({"ok":true,"absolute_url":"https://veltrano.example/r/ab"})"),
       R"(OK {"ok":true,"absolute_url":"https://veltrano.example/r/ab"})"},
      {"failure told inside a success", json_answer(200, R"({"ok":false,"error":"machine_not_found"})"),
       R"(OK {"ok":false,"error":"machine_not_found"})"},
      {"token refused", json_answer(401, R"({"error":"invalid_token"})"),
       R"(ERR Veltrano a refuse la requete (401 Unauthorized): {"error":"invalid_token"})"},
      {"not the account's machine", json_answer(404, R"({"ok":false,"error":"not_found"})"),
       R"(ERR Veltrano a refuse la requete (404 Not Found): {"ok":false,"error":"not_found"})"},
      {"HTML error page", FakeResponse{.status = 502, .body = "<h1>Bad gateway</h1>"}, std::string("ERR ") + kIllisible},
      {"nothing listens", std::nullopt, "ERR {send}: "},
  };
  for (const auto& c : token_commands()) {
    for (const auto& a : answers) {
      SCOPED_TRACE(c.command + " / " + a.name);
      Harness h;
      put_credential(h.app.app_data_dir(), Cred::Paired);
      if (a.response)
        h.site.script(c.method, c.target, *a.response);
      else
        h.point_at_closed_port();
      std::string expected = a.expected;
      // The placeholder becomes the command's own send sentence, e.g. "ERR Impossible de charger
      // les updates Veltrano: " for the updates command.
      if (expected == "ERR {send}: ") expected = "ERR " + c.send_failure + ": ";
      expect_outcome(outcome(h.call(c.command, c.payload)), expected);
      // With nothing listening there is no request log to inspect.
      if (!a.response) continue;
      const auto log = h.site.requests();
      ASSERT_EQ(log.size(), 1u);
      // Each paired call sends exactly one request with the bearer header and no cookie.
      expect_request(log[0], {c.method, c.target, c.body, kBearer, std::nullopt});
      // The credential file survives every answer, including the 401 token refusal.
      EXPECT_TRUE(fs::exists(h.auth_file())) << "no answer of these commands touches the credential";
    }
  }
}

TEST(MachineCommands, MachineZeroIsRefusedBeforeTheCredentialIsRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"create_share_report_with_token", "Machine synchronisee requise avant partage."},
      {"revoke_machine_share_with_token", "Machine synchronisee requise avant revocation."},
      {"delete_machine_with_token", "Machine synchronisee requise avant suppression."},
      {"fetch_desktop_lorekiln_with_token", "Machine synchronisee requise pour Lorekiln."},
  };
  for (const auto& [command, sentence] : cases) {
    for (Cred cred : {Cred::None, Cred::Paired, Cred::Directory}) {
      SCOPED_TRACE(command + " / " + cred_name(cred));
      Harness h;
      put_credential(h.app.app_data_dir(), cred);
      // Machine 0 gets the command's own sentence even with no credential or a directory in its
      // place. This shows the check runs before the credential is read and before any request.
      EXPECT_EQ(outcome(h.call(command, Json{{"machineId", 0}})), "ERR " + sentence);
      EXPECT_EQ(h.site.request_count(), 0u);
    }
  }
}

TEST(MachineCommands, MachineIdentifierMustBeANonNegativeInteger) {
  for (const char* command : {"create_share_report_with_token", "revoke_machine_share_with_token",
                              "delete_machine_with_token", "fetch_desktop_lorekiln_with_token"}) {
    // A string, a negative number, a fraction, null and an array are all refused by argument
    // parsing. The reason after the prefix is the parser's own wording.
    for (const Json& bad : {Json("42"), Json(-1), Json(1.5), Json(nullptr), Json::array({1})}) {
      SCOPED_TRACE(std::string(command) + " " + write_json(bad));
      Harness h;
      put_credential(h.app.app_data_dir(), Cred::Paired);
      const std::string got = outcome(h.call(command, Json{{"machineId", bad}}));
      expect_outcome(got, std::string("ERR invalid args `machineId` for command `") + command + "`: ");
      EXPECT_EQ(h.site.request_count(), 0u);
    }
  }
}

// ---- public calls: no credential read, none sent even when paired ----

TEST(PublicCommands, NoCredentialIsEverSent) {
  struct Case {
    std::string command;
    Json payload;
    std::string method, target;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {
      {"check_compatibility", Json{{"scan", scan_json()}}, "POST", "/api/compatibility/check", kScanText},
      {"fetch_desktop_manifest", Json::object(), "GET", "/api/desktop/manifest", std::nullopt},
      {"fetch_content_signals", Json::object(), "GET", "/api/local-ai/content-signals", std::nullopt},
      {"start_pairing", Json::object(), "POST", "/api/desktop/pair/start", R"({"device_name":"Veltrano Local Torvane"})"},
  };
  for (const auto& c : cases) {
    // Paired is included, so a stored token must still not be attached to a public call. A corrupt
    // credential must not stop the call either.
    for (Cred cred : {Cred::Paired, Cred::Corrupt, Cred::None}) {
      SCOPED_TRACE(c.command + " / " + cred_name(cred));
      Harness h;
      put_credential(h.app.app_data_dir(), cred);
      h.site.script(c.method, c.target, json_answer(200, R"({"ok":true,"version":"2026.09"})"));
      EXPECT_EQ(outcome(h.call(c.command, c.payload)), R"(OK {"ok":true,"version":"2026.09"})");
      const auto log = h.site.requests();
      ASSERT_EQ(log.size(), 1u);
      expect_request(log[0], {c.method, c.target, c.body, std::nullopt, std::nullopt});
    }
  }
}

TEST(PublicCommands, RefusalsAndFailuresWithEachCommandsTexts) {
  struct Case {
    std::string command;
    Json payload;
    std::string method, target;
    std::optional<FakeResponse> response;
    std::string expected;
  };
  const Json scan_arg{{"scan", scan_json()}};
  // Each command has its own send sentence. A refusal carries the status with its reason phrase
  // and the body. A 500 HTML page and a 204 with no body both count as unreadable. claim_pairing
  // is checked only when nothing listens.
  const std::vector<Case> cases = {
      {"check_compatibility", scan_arg, "POST", "/api/compatibility/check",
       json_answer(422, R"({"error":"invalid_scan","field":"ram_gb"})"),
       R"(ERR Veltrano a refuse le diagnostic (422 Unprocessable Entity): {"error":"invalid_scan","field":"ram_gb"})"},
      {"check_compatibility", scan_arg, "POST", "/api/compatibility/check",
       FakeResponse{.status = 500, .body = "<html/>"}, std::string("ERR ") + kIllisible},
      {"check_compatibility", scan_arg, "POST", "/api/compatibility/check", std::nullopt,
       "ERR Impossible de contacter Veltrano: "},
      {"fetch_desktop_manifest", Json::object(), "GET", "/api/desktop/manifest", json_answer(503, "{}"),
       "ERR Veltrano a refuse la requete (503 Service Unavailable): {}"},
      {"fetch_desktop_manifest", Json::object(), "GET", "/api/desktop/manifest", std::nullopt,
       "ERR Impossible de charger le manifeste desktop: "},
      {"fetch_content_signals", Json::object(), "GET", "/api/local-ai/content-signals", FakeResponse{.status = 204},
       std::string("ERR ") + kIllisible},
      {"fetch_content_signals", Json::object(), "GET", "/api/local-ai/content-signals", std::nullopt,
       "ERR Impossible de charger les signaux contenus: "},
      {"start_pairing", Json::object(), "POST", "/api/desktop/pair/start", json_answer(429, R"({"retry":30})"),
       R"(ERR Veltrano a refuse la requete (429 Too Many Requests): {"retry":30})"},
      {"start_pairing", Json::object(), "POST", "/api/desktop/pair/start", std::nullopt,
       "ERR Impossible de demarrer le pairing: "},
      {"claim_pairing", Json{{"request", {{"code", "C"}, {"poll_token", "P"}}}}, "POST", "/api/desktop/pair/claim",
       std::nullopt, "ERR Impossible de verifier le pairing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.expected);
    Harness h;
    if (c.response)
      h.site.script(c.method, c.target, *c.response);
    else
      h.point_at_closed_port();
    expect_outcome(outcome(h.call(c.command, c.payload)), c.expected);
  }
}

TEST(PublicCommands, CompatibilityScanGoesInDeclaredFieldOrder) {
  Harness h;
  h.site.script("POST", "/api/compatibility/check", json_answer(200, R"({"score":{"score":81}})"));
  // The same scan with its members shuffled and a member the record ignores.
  Json shuffled = Json::object();
  const Json scan = scan_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : scan.items()) keys.push_back(k);
  // Members are re-inserted in reverse order, and one member the record does not know is added.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) shuffled[*k] = scan.at(*k);
  shuffled["observed_at_ms"] = 123;
  EXPECT_EQ(outcome(h.call("check_compatibility", Json{{"scan", shuffled}})), R"(OK {"score":{"score":81}})");
  ASSERT_EQ(h.site.request_count(), 1u);
  // The body is still byte-identical to kScanText, so the sent scan keeps the declared field order
  // and drops the unknown member.
  EXPECT_EQ(h.site.requests()[0].body, kScanText);
}

// ---- cookie synchronisation ----

TEST(SyncWithCookie, PastedSessionBecomesTheCookieAndNoBearerGoesWithIt) {
  struct Case {
    std::string pasted;
    std::optional<std::string> cookie;  // none: nothing sent
    std::string expected;
  };
  // A bare value becomes the session pair. A pasted Cookie header yields only the session pair,
  // and an empty value is still sent. Blank input counts as missing, and a CR/LF that would add a
  // header is refused; in both of these cases nothing is sent.
  const std::vector<Case> cases = {
      {"abc", "veltrano_session=abc", R"(OK {"machine":{"id":7}})"},
      {"Cookie: theme=dark; veltrano_session=abc; lang=fr", "veltrano_session=abc", R"(OK {"machine":{"id":7}})"},
      {"veltrano_session=", "veltrano_session=", R"(OK {"machine":{"id":7}})"},
      {" \t\n", std::nullopt, "ERR Session Veltrano manquante."},
      {"veltrano_session=abc\r\nAuthorization: Bearer x", std::nullopt,
       "ERR Session Veltrano invalide: caracteres de controle, espaces ou caracteres non ASCII refuses."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    h.site.script("POST", "/api/desktop/sync", json_answer(200, R"({"machine":{"id":7}})"));
    EXPECT_EQ(outcome(h.call("sync_desktop", Json{{"request", {{"session_cookie", c.pasted}, {"scan", scan_json()}}}})),
              c.expected);
    if (!c.cookie) {
      EXPECT_EQ(h.site.request_count(), 0u);
      continue;
    }
    ASSERT_EQ(h.site.request_count(), 1u);
    // Paired, yet the bearer does not go with cookie sync: only the cookie header is set.
    expect_request(h.site.requests()[0], {"POST", "/api/desktop/sync", kScanText, std::nullopt, c.cookie});
  }
}

TEST(SyncWithCookie, OwnRefusalTexts) {
  const Json payload{{"request", {{"session_cookie", "abc"}, {"scan", scan_json()}}}};
  struct Case {
    std::optional<FakeResponse> response;
    std::string expected;
  };
  // Cookie sync uses its own wording for refusal and unreadable answers, not the shared reader's
  // texts.
  const std::vector<Case> cases = {
      {json_answer(403, R"({"error":"session_expired"})"), R"(ERR Sync refusee (403 Forbidden): {"error":"session_expired"})"},
      {FakeResponse{.status = 200, .body = "<html>login</html>"}, "ERR Reponse sync illisible: "},
      {std::nullopt, "ERR Impossible de synchroniser Veltrano: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Harness h;
    if (c.response)
      h.site.script("POST", "/api/desktop/sync", *c.response);
    else
      h.point_at_closed_port();
    expect_outcome(outcome(h.call("sync_desktop", payload)), c.expected);
  }
}

// ---- feedback ----

TEST(Feedback, BodyIsComposedWithSortedKeysAndDefaults) {
  // The scan as the feedback body embeds it, with keys sorted.
  const std::string scan_sorted = write_json(sorted_json(scan_json()));
  struct Case {
    const char* name;
    Json request;
    std::string body;
  };
  const std::string v = build::kAppVersion;
  // Null members get the same defaults as absent ones. An empty category is kept as "" instead of
  // being defaulted, the message is not trimmed, unknown keys are dropped, and compatibility's
  // keys come out sorted.
  const std::vector<Case> cases = {
      {"message only", Json{{"message", "Le GPU n'est pas detecte"}}, kFeedbackMinimalBody},
      {"nulls count as absent",
       Json{{"message", "Le GPU n'est pas detecte"}, {"machine_id", nullptr}, {"category", nullptr},
            {"scan", nullptr}, {"compatibility", nullptr}, {"context", nullptr}},
       kFeedbackMinimalBody},
      {"everything, unknown keys ignored, message untouched",
       Json{{"unknown", 1},
            {"message", "  deux espaces  "},
            {"machine_id", 7},
            {"category", ""},
            {"scan", scan_json()},
            {"compatibility", {{"verdict", "ok"}, {"a", 1}}},
            {"context", {{"tab", "account"}}}},
       R"({"app_version":")" + v +
           R"(","category":"","compatibility":{"a":1,"verdict":"ok"},"context":{"tab":"account"},"machine_id":7,"message":"  deux espaces  ","scan":)" +
           scan_sorted + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    h.site.script("POST", "/api/desktop/feedback", json_answer(201, R"({"feedback":{"id":"fb-1"}})"));
    EXPECT_EQ(outcome(h.call("send_feedback_with_token", Json{{"request", c.request}})),
              R"(OK {"feedback":{"id":"fb-1"}})");
    ASSERT_EQ(h.site.request_count(), 1u);
    EXPECT_EQ(h.site.requests()[0].body, c.body);
  }
}

TEST(Feedback, WithoutMessageNothingIsSent) {
  Harness h;
  put_credential(h.app.app_data_dir(), Cred::Paired);
  // A request without a message fails argument parsing, and nothing is sent.
  EXPECT_EQ(outcome(h.call("send_feedback_with_token", Json{{"request", {{"category", "x"}}}})),
            "ERR invalid args `request` for command `send_feedback_with_token`: missing field `message`");
  EXPECT_EQ(h.site.request_count(), 0u);
}

// ---- Lorekiln journal: text, not JSON ----

TEST(Lorekiln, TextAnswersByStatusAndBytes) {
  struct Case {
    const char* name;
    std::optional<FakeResponse> response;
    std::string expected;
  };
  FakeResponse cut{.status = 200, .body = "# Journal\nligne"};
  // The connection closes after 4 of the body's bytes, so the journal arrives cut short and must
  // be refused as unreadable.
  cut.close_after_body_bytes = 4;
  // The journal is returned as a JSON string. The lone 0xff byte and the truncated 0xc3 lead byte
  // each become U+FFFD (EF BF BD). An error body is plain text and is quoted as it is.
  const std::vector<Case> cases = {
      {"markdown", FakeResponse{.status = 200, .body = "# Journal\n\n- RTX 4070"}, R"(OK "# Journal\n\n- RTX 4070")"},
      {"invalid UTF-8 is replaced, not refused", FakeResponse{.status = 200, .body = "a\xff" "b\xc3"},
       "OK \"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      {"empty journal", FakeResponse{.status = 200}, R"(OK "")"},
      {"not found in plain text", FakeResponse{.status = 404, .body = "Machine introuvable"},
       "ERR Lorekiln refuse (404 Not Found): Machine introuvable"},
      {"body cut short", cut, "ERR Reponse Lorekiln illisible: "},
      {"nothing listens", std::nullopt, "ERR Impossible de charger Lorekiln: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), Cred::Paired);
    if (c.response)
      h.site.script("GET", "/api/desktop/machines/9/lorekiln.md", *c.response);
    else
      h.point_at_closed_port();
    expect_outcome(outcome(h.call("fetch_desktop_lorekiln_with_token", Json{{"machineId", 9}})), c.expected);
    if (c.response) {
      ASSERT_EQ(h.site.request_count(), 1u);
      expect_request(h.site.requests()[0],
                     {"GET", "/api/desktop/machines/9/lorekiln.md", std::nullopt, kBearer, std::nullopt});
    }
  }
}

// ---- the registration the product uses ----

TEST(Registration, ProductRegistryHasTheSameSeventeenCommands) {
  Registry test_registry;
  // A registry built with a default endpoint must hold 17 commands. Each must exist in the product
  // registry with the same mode, injection and argument keys in the same order, and only the two
  // listed commands are synchronous.
  add_account_commands(test_registry, [] { return WebsiteEndpoint{}; });
  ASSERT_EQ(test_registry.entries().size(), 17u);
  const std::set<std::string> sync_ones = {"get_desktop_auth", "clear_desktop_auth"};
  for (const auto& e : test_registry.entries()) {
    SCOPED_TRACE(e.name);
    const CommandEntry* product = command_registry().find(e.name);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->mode, e.mode);
    EXPECT_EQ(e.mode, sync_ones.count(e.name) ? Mode::Sync : Mode::Async);
    EXPECT_EQ(product->injected, e.injected);
    ASSERT_EQ(product->args.size(), e.args.size());
    for (size_t i = 0; i < e.args.size(); ++i) {
      EXPECT_EQ(product->args[i].key, e.args[i].key);
      EXPECT_EQ(product->args[i].required, e.args[i].required);
    }
  }
}

}  // namespace
}  // namespace torvane::account_test
