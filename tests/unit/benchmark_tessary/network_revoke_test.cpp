// Withdrawing a contribution at the website, through the dispatcher against
// the fake website over TLS: the one POST and what it carries, the receipt
// recorded, every refusal before the call, every bad answer after it (the
// in-flight mark always released, the registry untouched, the token never
// echoed), two calls at once, and the recording step on its own.
#include <future>
#include <thread>

#include "lib/curl_library.hpp"
#include "lib/http.hpp"
#include "server_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace std::chrono_literals;

// Message for a local revocation of an export that the server still holds as submitted.
const std::string kLiveOnServer = "Retire d'abord cette contribution du Tessary avant de supprimer l'export local.";

// Builds the local revocation from a registry record, without padding.
Json local_revoke_request(const Json& record) {
  return Json{{"request",
               {{"schema", "veltrano.benchmark_tessary.revoke_request.v1"},
                {"contribution_id", record["contribution_id"]},
                {"document_sha256", record["document_sha256"]},
                {"confirmed_in_native_ui", true}}}};
}

// Shows that server revocation must come first, that it sends one POST and records the receipt,
// and that it then unblocks local withdrawal.
TEST_F(ServerTest, RevocationPostsOnceRecordsTheReceiptThenAllowsTheLocalWithdrawal) {
  pair();
  const Json record = export_one();
  // Marks the record as submitted 500 ms ago, which is what makes the local revocation refuse.
  plant_submission(clock_ms - 500);
  auto refused = call("revoke_benchmark_contribution", local_revoke_request(record));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kLiveOnServer);

  const Json receipt = receipt_for(record, clock_ms + 7);
  // The server's duplicate member is a string here; it is passed through unchanged as
  // server_duplicate.
  site.script("POST", revoke_path(record),
              json_answer(200, write_json(Json{{"revoked", true}, {"duplicate", "peut-etre"}, {"receipt", receipt}})));
  Json request = network_request(record);
  // The network path trims both id and digest, tabs included, unlike the local path, which refuses
  // a spaced digest.
  request["request"]["contribution_id"] = "  " + record["contribution_id"].get<std::string>() + "\t";
  request["request"]["document_sha256"] = " " + record["document_sha256"].get<std::string>() + " ";
  auto done = call("revoke_benchmark_contribution_with_token", request);
  ASSERT_TRUE(done.ok()) << done.error();

  ASSERT_EQ(site.request_count(), 1u);
  const auto sent = site.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, revoke_path(record));
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // The body carries only the confirmation; the contribution is named by the request path.
  EXPECT_EQ(sent.body, R"({"confirmed_in_native_ui":true})");

  const Json want = {{"community_verified", false},
                     {"contribution_id", record["contribution_id"]},
                     {"document_sha256", record["document_sha256"]},
                     {"field_test_proof", false},
                     {"leaderboard_eligible", false},
                     {"local_registry",
                      {{"duplicate", false}, {"recorded", true}, {"server_receipt_digest", std::string(64, 'e')}}},
                     {"receipt", receipt},
                     {"revoked", true},
                     {"schema", "veltrano.benchmark_tessary.network_revoke_result.v1"},
                     {"server_duplicate", "peut-etre"}};
  // Comparing serializations checks the full member set and every value, not just a few fields.
  EXPECT_EQ(write_json(*done), write_json(want));
  // The token never appears in the result.
  EXPECT_EQ(write_json(*done).find(kToken), std::string::npos);
  // The in-flight mark is released after success.
  EXPECT_TRUE(in_flight().empty());

  const Json stored = registry_json()["exports"].back();
  EXPECT_EQ(canonical_json(stored["server_revocation_receipt"]), canonical_json(receipt));
  // The revocation time comes from the server receipt (clock + 7), and the submission time
  // recorded earlier is kept.
  EXPECT_EQ(stored["server_revoked_at_ms"], clock_ms + 7);
  EXPECT_EQ(stored["server_submitted_at_ms"], clock_ms - 500);
  auto status = call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["registry"]["exports"][0]["server"]["state"], "revoked");
  EXPECT_EQ((*status)["network_sent"], true);

  // A recorded revocation is never asked for again.
  auto again = call("revoke_benchmark_contribution_with_token", network_request(record));
  // Refused from the registry alone: the server count stays at one.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Cette contribution possede deja un recu de revocation serveur.");
  EXPECT_EQ(site.request_count(), 1u);

  // With a server revocation receipt recorded, the local withdrawal now deletes the file.
  auto withdrawn = call("revoke_benchmark_contribution", local_revoke_request(record));
  ASSERT_TRUE(withdrawn.ok()) << withdrawn.error();
  EXPECT_EQ((*withdrawn)["file_deleted"], true);
}

TEST_F(ServerTest, RefusalsBeforeAnyCall) {
  const Json record = export_one();
  auto with = [&](const char* key, Json value) {
    Json r = network_request(record);
    r["request"][key] = std::move(value);
    return r;
  };
  // No credential comes first, whatever the request says.
  auto unpaired = call("revoke_benchmark_contribution_with_token", with("schema", "autre"));
  // The missing token is reported before the bad schema is even read.
  ASSERT_FALSE(unpaired.ok());
  EXPECT_EQ(unpaired.error(), "Token desktop absent. Connecte le compte Veltrano.");

  pair();
  const std::string id = record["contribution_id"];
  const std::string doc = record["document_sha256"];
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  // The schema is matched exactly. The id must be 27 characters with a lower-case "bc-" prefix, so
  // 26, 28 and "BC-" all fail. The digest must be 64 characters. A well-formed id must exist
  // locally and must have an active submission.
  const std::vector<Case> cases = {
      {"schema with a trailing space", with("schema", std::string(kNetworkRevokeRequestSchema) + " "),
       "Confirmation de revocation reseau requise."},
      {"not confirmed", with("confirmed_in_native_ui", false), "Confirmation de revocation reseau requise."},
      {"prefix in upper case", with("contribution_id", "BC-" + id.substr(3)), "Identite de contribution reseau invalide."},
      {"26 characters", with("contribution_id", id.substr(0, 26)), "Identite de contribution reseau invalide."},
      {"28 characters", with("contribution_id", id + "a"), "Identite de contribution reseau invalide."},
      {"digest of 63", with("document_sha256", doc.substr(0, 63)), "Identite de contribution reseau invalide."},
      {"unknown contribution", with("contribution_id", "bc-" + std::string(24, '0')),
       "Contribution locale Benchmark Tessary introuvable."},
      {"never submitted", network_request(record), "Aucune soumission serveur active pour cette contribution."},
  };
  for (const auto& c : cases) {
    auto r = call("revoke_benchmark_contribution_with_token", c.payload);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  Json undecodable = network_request(record);
  undecodable["request"].erase("confirmed_in_native_ui");
  auto missing = call("revoke_benchmark_contribution_with_token", undecodable);
  ASSERT_FALSE(missing.ok());
  // A missing member fails decoding, and the decoder's message names the field.
  EXPECT_NE(missing.error().find("missing field `confirmed_in_native_ui`"), std::string::npos) << missing.error();

  // A submission is planted so that only the poisoned lock stands in the way; no request reaches
  // the site.
  plant_submission(clock_ms);
  app.states().benchmark_tessary.mutex.poison_for_test();
  auto broken = call("revoke_benchmark_contribution_with_token", network_request(record));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Verrou Benchmark Tessary indisponible.");
  EXPECT_EQ(site.request_count(), 0u);
}

// Every answer that is not a valid revocation must leave no in-flight mark, an untouched registry
// and an error free of the token.
TEST_F(ServerTest, EveryBadAnswerReleasesTheMarkAndLeavesTheRegistry) {
  pair();
  const Json record = export_one();
  plant_submission(clock_ms);
  const std::string before = read_text(registry_file());
  const std::string path = revoke_path(record);

  // A second listener a redirect points at: it must never be reached.
  testkit::FakeHttpServer elsewhere;
  // A 302 is reported as a refusal rather than followed.
  FakeResponse redirect = json_answer(302, R"({"moved":true})");
  redirect.headers.emplace_back("Location", elsewhere.url(path));
  FakeResponse silent = json_answer(200, "{}");
  // Headers are held back for 5 s, longer than the 1500 ms total timeout that case uses.
  silent.delay_before_headers = 5s;
  Json bad_reason = receipt_for(record, clock_ms);
  // Three receipts each differ from a valid one in a single member: the reason, an extra privacy
  // member, or the contribution id.
  bad_reason["reason"] = "moderation";
  Json fourth_privacy = receipt_for(record, clock_ms);
  fourth_privacy["privacy"]["ip_returned"] = false;
  Json other_contribution = receipt_for(record, clock_ms);
  other_contribution["contribution_id"] = "bc-" + std::string(24, '1');
  auto answer = [](Json body) { return json_answer(200, write_json(body)); };

  struct Case {
    const char* name;
    FakeResponse response;
    std::string error;  // a prefix when it ends with ": "
    // Cases use the production timeout unless they set a shorter one.
    std::chrono::milliseconds total_timeout = kNetworkTotalTimeout;
  };
  // A string "true" is not a confirmation. A missing receipt and a null receipt get different
  // messages. A receipt for another contribution or with another reason is detached. An extra
  // privacy member is invalid.
  const std::vector<Case> cases = {
      {"409 with JSON", json_answer(409, R"({"error":"conflict"})"),
       R"(Veltrano a refuse la requete (409 Conflict): {"error":"conflict"})"},
      {"not JSON", json_answer(200, "<html>ok</html>"), "Reponse Veltrano illisible: "},
      {"redirect", redirect, R"(Veltrano a refuse la requete (302 Found): {"moved":true})"},
      {"revoked as a string", answer({{"revoked", "true"}, {"receipt", receipt_for(record, clock_ms)}}),
       "Le serveur n'a pas confirme la revocation."},
      {"not an object", answer(Json::array({true})), "Le serveur n'a pas confirme la revocation."},
      {"no receipt", answer({{"revoked", true}}), "Recu de revocation serveur absent."},
      {"receipt null", answer({{"revoked", true}, {"receipt", nullptr}}),
       "Recu de revocation serveur detache de la contribution."},
      {"another reason", answer({{"revoked", true}, {"receipt", bad_reason}}),
       "Recu de revocation serveur detache de la contribution."},
      {"another contribution", answer({{"revoked", true}, {"receipt", other_contribution}}),
       "Recu de revocation serveur detache de la contribution."},
      {"fourth privacy member", answer({{"revoked", true}, {"receipt", fourth_privacy}}),
       "Confidentialite de revocation serveur invalide."},
      // The server answers only after 5 s; the call gives up long before.
      {"no answer in time", silent, "Revocation Benchmark Tessary impossible: ", 1500ms},
  };
  for (const auto& c : cases) {
    endpoint.total_timeout = c.total_timeout;
    site.script("POST", path, c.response);
    // Requests are cleared per case, so the count of one below belongs to that case alone.
    site.clear_requests();
    auto r = call("revoke_benchmark_contribution_with_token", network_request(record));
    ASSERT_FALSE(r.ok()) << c.name;
    // A message ending in ": " is matched as a prefix, because the text after it comes from the
    // transport or the parser.
    if (c.error.size() >= 2 && c.error.substr(c.error.size() - 2) == ": ")
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(r.error().find(kToken), std::string::npos) << c.name;
    EXPECT_EQ(site.request_count(), 1u) << c.name;
    EXPECT_TRUE(in_flight().empty()) << c.name;
    EXPECT_EQ(read_text(registry_file()), before) << c.name;
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ServerTest, ClientLimitsAndTrust) {
  pair();
  const Json record = export_one();
  plant_submission(clock_ms);
  const std::string path = revoke_path(record);
  // The answer is 4096 spaces and then "{}", beyond the 1024-byte cap set below.
  site.script("POST", path, json_answer(200, std::string(4096, ' ') + "{}"));

  struct Case {
    const char* name;
    WebsiteEndpoint endpoint;
    std::string prefix;
  };
  WebsiteEndpoint capped = site.tls_endpoint(true);
  capped.body_cap = 1024;
  WebsiteEndpoint plain = site.endpoint();
  const std::vector<Case> cases = {
      {"authority of the fake not trusted", site.tls_endpoint(false), "Revocation Benchmark Tessary impossible: "},
      {"body over the cap", capped, "Reponse Veltrano illisible: "},
      {"plain HTTP origin", plain, "Client HTTPS Benchmark Tessary indisponible: "},
  };
  for (const auto& c : cases) {
    endpoint = c.endpoint;
    auto r = call("revoke_benchmark_contribution_with_token", network_request(record));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error();
    EXPECT_TRUE(in_flight().empty()) << c.name;
  }
  // The TLS failure and the capped body reached the server; the plain origin
  // never did: the token stays inside TLS.
  EXPECT_EQ(site.requests_to(path).size(), 1u);

  // The production client built from the compiled website uses a 20,000 ms total timeout and the
  // website body cap.
  auto product = benchmark_tessary_network_client(compiled_website());
  ASSERT_TRUE(product.ok()) << product.error();
  EXPECT_EQ(product->total_timeout, std::chrono::milliseconds(20000));
  EXPECT_EQ(product->body_cap, kWebsiteBodyCap);
}

// With the HTTP library made to fail loading, revocation ends before any request and leaves the
// registry unchanged.
TEST_F(ServerTest, NoClientEndsTheRevocationBeforeAnyCall) {
  pair();
  const Json record = export_one();
  plant_submission(clock_ms);
  const std::string path = revoke_path(record);
  site.script("POST", path, json_answer(200, write_json(Json{{"revoked", true}, {"receipt", nullptr}})));
  const std::string registry_before = write_json(registry_json());
  struct Case {
    const char* name;
    WebsiteEndpoint endpoint;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plain HTTP origin", site.endpoint(), "Client HTTPS Benchmark Tessary indisponible: origine non HTTPS."},
      {"HTTPS origin", site.tls_endpoint(true),
       std::string("Client HTTPS Benchmark Tessary indisponible: ") + kHttpLibraryMissing},
  };
  for (const auto& c : cases) {
    endpoint = c.endpoint;
    // Initialised to an error so the result can be assigned inside the loader's scope.
    Result<Json> r = err("not run");
    {
      // The load failure lasts only while this object is in scope, around the one call.
      CurlLoadFailureForTests loader;
      r = call("revoke_benchmark_contribution_with_token", network_request(record));
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(in_flight().empty()) << c.name;
  }
  EXPECT_EQ(site.requests_to(path).size(), 0u);
  EXPECT_EQ(write_json(registry_json()), registry_before);
}

// While one revocation waits on the server, a second network revocation, a local revocation and a
// status call are issued.
TEST_F(ServerTest, SecondRevocationOfOneContributionIsRefusedWhileTheFirstIsInFlight) {
  pair();
  const Json record = export_one();
  plant_submission(clock_ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The route blocks until released, at most 30 s, then answers 503.
  site.route("POST", revoke_path(record), [released](const testkit::FakeRequest&) {
    released.wait_for(30s);
    return json_answer(503, R"({"error":"busy"})");
  });
  auto first = std::async(std::launch::async, [&] {
    return call("revoke_benchmark_contribution_with_token", network_request(record));
  });
  // Waiting for the first request ensures the first call already holds its in-flight mark.
  ASSERT_TRUE(site.server().wait_for_requests(1, 30s));

  auto second = call("revoke_benchmark_contribution_with_token", network_request(record));
  auto local = call("revoke_benchmark_contribution", local_revoke_request(record));
  auto status = call("get_benchmark_tessary_status", Json::object());
  // Released only after the three concurrent calls have returned.
  release.set_value();
  auto first_answer = first.get();

  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Une operation reseau Benchmark Tessary est deja en cours.");
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), "Une operation reseau Benchmark Tessary est en cours.");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["network_operation_in_progress"], true);
  ASSERT_FALSE(first_answer.ok());
  // A non-2xx answer is reported with its status line and body.
  EXPECT_EQ(first_answer.error(), R"(Veltrano a refuse la requete (503 Service Unavailable): {"error":"busy"})");
  EXPECT_EQ(site.request_count(), 1u);
  EXPECT_TRUE(in_flight().empty());

  // Once the first has ended the contribution can be tried again.
  site.script("POST", revoke_path(record),
              json_answer(200, write_json(Json{{"revoked", true}, {"receipt", receipt_for(record, clock_ms)}})));
  auto retried = call("revoke_benchmark_contribution_with_token", network_request(record));
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ((*retried)["server_duplicate"], false);
}

TEST_F(ServerTest, RecordingStepOnItsOwn) {
  const Json record = export_one();
  const std::string id = record["contribution_id"];
  const std::string doc = record["document_sha256"];
  // The recording step is driven directly against the shared state, without the network call.
  auto& state = app.states().benchmark_tessary;
  const Json receipt = receipt_for(record, clock_ms);

  // Not started by the native interface.
  auto unmarked = record_server_revocation(app, state, id, doc, receipt);
  // Without an in-flight mark, recording is refused as not started from the native interface.
  ASSERT_FALSE(unmarked.ok());
  EXPECT_EQ(unmarked.error(), "Revocation serveur non initiee par l'interface native.");

  // A record the website never accepted.
  state.runtime.in_flight.insert(id);
  auto unsubmitted = record_server_revocation(app, state, id, doc, receipt);
  ASSERT_FALSE(unsubmitted.ok());
  EXPECT_EQ(unsubmitted.error(), "Recu de soumission serveur absent du registre.");
  // The mark is cleared even when recording fails.
  EXPECT_TRUE(state.runtime.in_flight.empty());

  plant_submission(clock_ms - 10);
  state.runtime.in_flight.insert(id);
  auto recorded = record_server_revocation(app, state, id, doc, receipt);
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  EXPECT_EQ((*recorded)["duplicate"], false);
  // Registry text after the first recording; every later case must leave it unchanged.
  const std::string after = read_text(registry_file());

  struct Case {
    const char* name;
    Json receipt;
    std::string outcome;
  };
  // The same receipt again is accepted as a duplicate. A receipt one millisecond later conflicts
  // with the stored one. A receipt whose proof claims community verification, left unsigned after
  // the edit, is refused as overstating the proof.
  const std::vector<Case> cases = {
      {"the same receipt again", receipt, R"(OK {"duplicate":true,"recorded":true,"server_receipt_digest":")" +
                                              std::string(64, 'e') + "\"}"},
      {"a conflicting receipt", receipt_for(record, clock_ms + 1),
       "ERR Le recu de revocation serveur existant est en conflit."},
      {"a receipt that fails its check", mutate(receipt, "/proof/community_verified", true, Resign::No),
       "ERR La revocation serveur surestime la preuve."},
  };
  for (const auto& c : cases) {
    // Each call clears the mark, so it is set again before every case.
    state.runtime.in_flight.insert(id);
    auto r = record_server_revocation(app, state, id, doc, c.receipt);
    // Success and failure are folded into one string, so each case states its exact outcome in a
    // single comparison.
    EXPECT_EQ(r.ok() ? "OK " + write_json(*r) : "ERR " + r.error(), c.outcome) << c.name;
    EXPECT_TRUE(state.runtime.in_flight.empty()) << c.name;
    EXPECT_EQ(read_text(registry_file()), after) << c.name;
  }
}

}  // namespace
}  // namespace torvane::tessary_test
