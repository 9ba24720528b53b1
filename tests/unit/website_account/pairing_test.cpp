// Pairing from start to revocation, the claim's outcomes and the token
// revocation, through the dispatcher against the fake website.
#include <gtest/gtest.h>

#include "account_support.hpp"
#include "lib/util.hpp"

namespace torvane::account_test {
namespace {

// The code carries leading and trailing spaces on purpose: kClaimBody shows they reach the website
// untrimmed.
const Json kClaimRequest{{"request", {{"code", " ABCD-1234 "}, {"poll_token", "pt-77"}}}};
// The exact body every claim must send: the same two fields, keys in sorted order, spaces kept.
const std::string kClaimBody = R"({"code":" ABCD-1234 ","poll_token":"pt-77"})";

// One harness runs the whole life of a pairing: start, two pending claims, the approving claim,
// use of the stored token by sync, then one refused and one accepted revocation.
TEST(Pairing, EndToEndStartTwoPendingClaimsTokenThenRevocation) {
  Harness h;
  Json named = scan_json();
  // Spaces around the name are kept in the start body, so trimming is only used to decide whether
  // a name is blank (see DeviceNameFromTheScan).
  named["name"] = "  Atelier de Ana  ";
  h.site.script("POST", "/api/desktop/pair/start",
                json_answer(200, R"({"code":" ABCD-1234 ","poll_token":"pt-77","authorize_url":"https://veltrano.example/pair?c=ABCD"})"));
  h.site.script("POST", "/api/desktop/pair/claim",
                Answers()
                    .then(json_answer(200, R"({"status":"pending"})"), 2)
                    .then(json_answer(200, R"({"status":"approved","desktop_token":"dt-9f8e","account_url":"https://veltrano.example/compte","account_email":"ana@example.org"})")));

  auto started = h.call("start_pairing", Json{{"scan", named}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)["authorize_url"], "https://veltrano.example/pair?c=ABCD");
  ASSERT_EQ(h.site.request_count(), 1u);
  EXPECT_EQ(h.site.requests()[0].body, R"({"device_name":"  Atelier de Ana  "})") << "the name as the scan holds it";

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome(h.call("claim_pairing", kClaimRequest)), R"(OK {"status":"pending"})");
    // A pending answer must not create the credential file, and get_desktop_auth still reports
    // null.
    EXPECT_FALSE(fs::exists(h.auth_file())) << "no file before the token";
    EXPECT_EQ(outcome(h.call("get_desktop_auth", Json::object())), "OK null");
  }

  // before and after bracket the approving claim; the approval carries no time, so a saved_at_ms
  // inside [before, after] shows it is taken from the clock when the file is saved.
  const uint64_t before = now_ms();
  EXPECT_EQ(outcome(h.call("claim_pairing", kClaimRequest)),
            R"(OK {"status":"approved","desktop_token":"dt-9f8e","account_url":"https://veltrano.example/compte","account_email":"ana@example.org"})")
      << "the answer comes back whole, token included";
  const uint64_t after = now_ms();
  ASSERT_TRUE(fs::exists(h.auth_file()));
  // The credential file is created readable and writable by its owner only.
  EXPECT_EQ(file_mode(h.auth_file()), 0600u);

  auto stored = h.call("get_desktop_auth", Json::object());
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ((*stored)["desktop_token"], "dt-9f8e");
  EXPECT_EQ((*stored)["account_email"], "ana@example.org");
  const uint64_t saved = (*stored)["saved_at_ms"].get<uint64_t>();
  EXPECT_GE(saved, before);
  EXPECT_LE(saved, after);

  // All three claims must have identical bodies and no Authorization header, including the one
  // that returns the token.
  for (const auto& claim : h.site.requests_to("/api/desktop/pair/claim")) {
    EXPECT_EQ(claim.body, kClaimBody) << "fields passed unchanged, keys sorted";
    EXPECT_FALSE(claim.header("authorization").has_value());
  }

  // The stored token is what the account calls send.
  h.site.script("POST", "/api/desktop/sync", json_answer(200, R"({"machine":{"id":12,"name":"PC de test"}})"));
  // Sync reads the stored credential and sends it as a Bearer header.
  ASSERT_TRUE(h.call("sync_desktop_with_token", Json{{"scan", scan_json()}}).ok());
  EXPECT_EQ(h.site.requests_to("/api/desktop/sync").at(0).header("authorization"), "Bearer dt-9f8e");

  // A refused revocation keeps the pairing; an accepted one forgets it.
  h.site.script("POST", "/api/desktop/token/revoke",
                Answers()
                    .then(json_answer(401, R"({"error":"invalid_token"})"))
                    .then(json_answer(200, R"({"ok":true,"revoked":true})")));
  // The first scripted answer is 401: the error echoes the standard status phrase and the body,
  // and the credential file must survive it.
  EXPECT_EQ(outcome(h.call("revoke_desktop_auth", Json::object())),
            R"(ERR Veltrano a refuse la requete (401 Unauthorized): {"error":"invalid_token"})");
  EXPECT_TRUE(fs::exists(h.auth_file()));
  // The second answer is 200: its body is returned as is and the file is deleted, so the next read
  // gives null.
  EXPECT_EQ(outcome(h.call("revoke_desktop_auth", Json::object())), R"(OK {"ok":true,"revoked":true})");
  EXPECT_FALSE(fs::exists(h.auth_file()));
  EXPECT_EQ(outcome(h.call("get_desktop_auth", Json::object())), "OK null");

  // Both revocations carry the same token because the refusal left the file in place; revocation
  // sends no body and no Content-Type.
  const auto revokes = h.site.requests_to("/api/desktop/token/revoke");
  ASSERT_EQ(revokes.size(), 2u);
  for (const auto& r : revokes) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("authorization"), "Bearer dt-9f8e");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("content-type").has_value());
  }
}

// A missing scan, a null scan, or an empty or whitespace-only name all fall back to the default
// device name; any other name is sent unchanged.
TEST(Pairing, DeviceNameFromTheScan) {
  struct Case {
    const char* name;
    Json payload;
    std::string body;
  };
  auto named = [](const char* n) {
    Json s = scan_json();
    s["name"] = n;
    return Json{{"scan", s}};
  };
  const std::vector<Case> cases = {
      {"no scan", Json::object(), R"({"device_name":"Veltrano Local Torvane"})"},
      {"scan null", Json{{"scan", nullptr}}, R"({"device_name":"Veltrano Local Torvane"})"},
      {"blank name", named(" \t\u00a0 "), R"({"device_name":"Veltrano Local Torvane"})"},
      {"empty name", named(""), R"({"device_name":"Veltrano Local Torvane"})"},
      {"plain name", named("PC de test"), R"({"device_name":"PC de test"})"},
  };
  // Each case gets a fresh Harness, so request_count starts at zero and requests()[0] is the start
  // call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.site.script("POST", "/api/desktop/pair/start", json_answer(200, R"({"code":"C","poll_token":"P"})"));
    EXPECT_EQ(outcome(h.call("start_pairing", c.payload)), R"(OK {"code":"C","poll_token":"P"})");
    ASSERT_EQ(h.site.request_count(), 1u);
    EXPECT_EQ(h.site.requests()[0].body, c.body);
  }
}

// Every claim answer is tried twice, with no credential and with one already saved, to show when a
// claim writes or replaces the file.
TEST(Pairing, ClaimOutcomes) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string expected;                    // outcome of claim_pairing
    // stored_auth is a prefix ending just before saved_at_ms, since that value comes from the
    // clock and is checked with starts_with.
    std::optional<std::string> stored_auth;  // get_desktop_auth afterwards; none = not paired
  };
  // The text get_desktop_auth is expected to print for the credential that Cred::Paired writes.
  const std::string previous = R"({"desktop_token":"tok-123","account_url":"https://veltrano.example/compte","account_email":"ana@example.org","saved_at_ms":1700000000000})";
  // The claim result is returned whole in every OK case. Only an object whose desktop_token is a
  // string, even an empty one, gets saved, and account_url or account_email that are not strings
  // are saved as null. A token holding CR, LF or a space is rejected before anything is written.
  const std::vector<Case> cases = {
      {"pending", json_answer(200, R"({"status":"pending"})"), R"(OK {"status":"pending"})", std::nullopt},
      {"token as a number", json_answer(200, R"({"desktop_token":5})"), R"(OK {"desktop_token":5})", std::nullopt},
      {"answer that is not an object", json_answer(200, R"(["desktop_token"])"), R"(OK ["desktop_token"])",
       std::nullopt},
      {"token without e-mail", json_answer(200, R"({"desktop_token":"t1","account_url":"https://veltrano.example/c"})"),
       R"(OK {"desktop_token":"t1","account_url":"https://veltrano.example/c"})",
       R"({"desktop_token":"t1","account_url":"https://veltrano.example/c","account_email":null,)"},
      {"members of other types are none", json_answer(200, R"({"desktop_token":"t2","account_url":1,"account_email":false})"),
       R"(OK {"desktop_token":"t2","account_url":1,"account_email":false})",
       R"({"desktop_token":"t2","account_url":null,"account_email":null,)"},
      {"empty token counts", json_answer(200, R"({"desktop_token":""})"), R"(OK {"desktop_token":""})",
       R"({"desktop_token":"","account_url":null,"account_email":null,)"},
      {"expired code", json_answer(410, R"({"error":"expired"})"),
       R"(ERR Veltrano a refuse la requete (410 Gone): {"error":"expired"})", std::nullopt},
      {"token that would break a header line", json_answer(200, R"({"desktop_token":"t\r\nX-Evil: 1"})"),
       "ERR Token desktop recu invalide: caracteres de controle, espaces ou caracteres non ASCII refuses.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool already_paired : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (already_paired ? " (already paired)" : ""));
      Harness h;
      // Seeding a credential first shows that a pending, non-string, non-object or refused answer
      // leaves the old credential untouched.
      if (already_paired) put_credential(h.app.app_data_dir(), Cred::Paired);
      h.site.script("POST", "/api/desktop/pair/claim", c.answer);
      EXPECT_EQ(outcome(h.call("claim_pairing", Json{{"request", {{"code", "C"}, {"poll_token", "P"}}}})), c.expected);
      const std::string after = outcome(h.call("get_desktop_auth", Json::object()));
      // With stored_auth set, the new credential replaces any previous one; otherwise the old
      // state must be unchanged.
      if (c.stored_auth)
        EXPECT_TRUE(after.starts_with("OK " + *c.stored_auth)) << after;
      else if (already_paired)
        EXPECT_EQ(after, "OK " + previous) << "nothing replaces the stored credential";
      else
        EXPECT_EQ(after, "OK null");
    }
  }
}

TEST(Pairing, ClaimWhoseCredentialCannotBeWrittenReportsIt) {
  Harness h;
  // A directory with a child at the credential file's own path makes writing the file fail, so the
  // claim reports the write error instead of returning the answer.
  fs::create_directories(h.auth_file() / "occupied");
  h.site.script("POST", "/api/desktop/pair/claim", json_answer(200, R"({"desktop_token":"t"})"));
  const std::string got = outcome(h.call("claim_pairing", Json{{"request", {{"code", "C"}, {"poll_token", "P"}}}}));
  EXPECT_TRUE(got.starts_with("ERR Impossible d'ecrire le token desktop: ")) << got;
}

// Argument checks run before any network call: a missing field and a wrong type each give a typed
// error, and request_count stays at zero.
TEST(Pairing, ClaimRequestNeedsBothTexts) {
  Harness h;
  EXPECT_EQ(outcome(h.call("claim_pairing", Json{{"request", {{"code", "C"}}}})),
            "ERR invalid args `request` for command `claim_pairing`: missing field `poll_token`");
  EXPECT_EQ(outcome(h.call("claim_pairing", Json{{"request", {{"code", 1}, {"poll_token", "P"}}}})),
            "ERR invalid args `request` for command `claim_pairing`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(h.site.request_count(), 0u);
}

// Revocation first reads the credential: absent or corrupt stops before sending. With a
// credential, only an accepted answer deletes the file; a refusal, an unreadable answer or a
// failed connection keep it.
TEST(Revocation, ByCredentialStateAndAnswer) {
  struct Case {
    const char* name;
    Cred cred;
    // No answer means the harness is pointed at a closed port, so the request never reaches the
    // fake site.
    std::optional<FakeResponse> answer;  // none: nothing listens
    std::string expected;
    bool file_remains;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"not paired", Cred::None, json_answer(200, "{}"), "ERR Token desktop absent.", false, false},
      {"corrupt file", Cred::Corrupt, json_answer(200, "{}"),
       "ERR Token desktop local corrompu: missing field `desktop_token`", true, false},
      {"accepted", Cred::Paired, json_answer(200, R"({"ok":true})"), R"(OK {"ok":true})", false, true},
      {"refused", Cred::Paired, json_answer(401, R"({"error":"invalid_token"})"),
       R"(ERR Veltrano a refuse la requete (401 Unauthorized): {"error":"invalid_token"})", true, true},
      {"unreadable answer", Cred::Paired, FakeResponse{.status = 200, .body = "ok"}, "ERR Reponse Veltrano illisible: ",
       true, true},
      {"nothing listens", Cred::Paired, std::nullopt, "ERR Impossible de revoquer le token desktop: ", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    put_credential(h.app.app_data_dir(), c.cred);
    if (c.answer)
      h.site.script("POST", "/api/desktop/token/revoke", *c.answer);
    else
      h.point_at_closed_port();
    const std::string got = outcome(h.call("revoke_desktop_auth", Json::object()));
    // Expected texts ending in ": " are prefixes; the rest is a parser or transport message that
    // is not pinned down here.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else
      EXPECT_EQ(got, c.expected);
    EXPECT_EQ(fs::exists(h.auth_file()), c.file_remains);
    // request_count counts requests the fake site received, so a closed port or a stop before
    // sending gives zero.
    EXPECT_EQ(h.site.request_count(), c.sent ? 1u : 0u);
  }
}

}  // namespace
}  // namespace torvane::account_test
