/*
 * Builds the receipts the website would return and a test fixture that exports one contribution
 * through the dispatcher against a fake website over TLS. The submission and revocation receipts
 * copy a record's contribution id, observation digest and document digest, so each receipt is
 * bound to one export record. ServerTest registers the commands in SetUp. export_one then drives
 * prepare, approve and export and returns the last export record on disk. plant_submission must
 * come after it, because it edits that same last record in the registry file. network_request,
 * revoke_path and receipt_for each derive a revoke request, URL path or expected receipt from such
 * a record.
 */
#pragma once
// Website receipts as the website would answer them, and a fixture that
// exports one contribution through the dispatcher and, when asked, gives its
// export record a submission receipt (the program never records one itself).
#include <string>

#include "kit/fake_website.hpp"
#include "kit/json_mutate.hpp"
#include "tessary_support.hpp"
#include "website_account/desktop_auth.hpp"

namespace torvane::tessary_test {

using testkit::FakeResponse;
using testkit::FakeWebsite;
using testkit::json_answer;
using testkit::mutate;
using testkit::Resign;

// The digest is 64 copies of `fill`. Submission receipts use 'd' and revocation receipts use 'e',
// so a value read back, such as receipt_declared_digest equal to 64 'd', shows which receipt it
// came from.
inline Json digest_declaration(char fill = 'd') {
  return Json{{"algorithm", "SHA-256"},
              {"scope", "opaque_server_receipt_correlation"},
              {"verification", "format_and_binding_only_not_cryptographic"},
              {"digest", std::string(64, fill)}};
}

// Only the id, the two digests and the acceptance time vary. Every other field, including the
// cohort key of 64 'c', is fixed, so two receipts for the same record and time are identical.
inline Json submission_receipt(const std::string& id, const std::string& observation, const std::string& document,
                               uint64_t accepted_at_ms) {
  return Json{{"schema", "veltrano.benchmark_tessary.server_receipt.v1"},
              {"contract_version", "2026-07-28"},
              {"status", "accepted"},
              {"contribution_id", id},
              {"observation_sha256", observation},
              {"document_sha256", document},
              {"accepted_at_ms", accepted_at_ms},
              {"verification",
               {{"document_integrity", true},
                {"machine_account_match", true},
                {"benchmark_account_match", true},
                {"server_deduplicated", true},
                {"cohort_key", std::string(64, 'c')}}},
              {"network", {{"received", true}, {"transport", "authenticated_https_candidate"}}},
              {"proof", {{"field_test_proof", false}, {"community_verified", false}, {"leaderboard_eligible", false}}},
              {"privacy",
               {{"account_identifier_returned", false},
                {"machine_identifier_returned", false},
                {"subject_key_returned", false},
                {"ip_stored_in_tessary_record", false},
                {"user_agent_stored_in_tessary_record", false},
                {"raw_prompt_stored", false},
                {"model_output_stored", false}}},
              {"revocation", {{"available_to_authenticated_owner", true}}},
              {"retention", {{"maximum_days", 180}, {"revocation_supported", true}}},
              {"server_digest_declaration", digest_declaration('d')}};
}

// Bound to a record the same way as submission_receipt, but marked revoked with a fixed reason, a
// shorter privacy block and the 'e' digest.
inline Json revocation_receipt(const std::string& id, const std::string& observation, const std::string& document,
                               uint64_t revoked_at_ms) {
  return Json{{"schema", "veltrano.benchmark_tessary.server_revocation.v1"},
              {"contract_version", "2026-07-28"},
              {"status", "revoked"},
              {"contribution_id", id},
              {"observation_sha256", observation},
              {"document_sha256", document},
              {"revoked_at_ms", revoked_at_ms},
              {"reason", "authenticated_owner_request"},
              {"proof", {{"field_test_proof", false}, {"community_verified", false}, {"leaderboard_eligible", false}}},
              {"privacy",
               {{"account_identifier_returned", false},
                {"machine_identifier_returned", false},
                {"subject_key_returned", false}}},
              {"server_digest_declaration", digest_declaration('e')}};
}

// The desktop token that pair() stores for the paired account.
inline constexpr const char* kToken = "tok-secret-4242";

// One exported contribution, the commands registered against a fake website
// over TLS (its own authority), and a paired account.
class ServerTest : public TessaryTest {
 protected:
  // The base SetUp installs the clock and random seams first. The registered lambda reads
  // `endpoint` at each call, so reassigning it later in a test redirects every following command.
  void SetUp() override {
    TessaryTest::SetUp();
    endpoint = site.tls_endpoint(true);
    add_benchmark_tessary_commands(registry, [this] { return endpoint; });
  }

  Result<Json> call(const std::string& name, const Json& payload) {
    return app.call(registry, name, Payload{payload, false});
  }

  // Writes a paired account into the app data directory with saved_at_ms 1. A failed ASSERT here
  // returns from this helper only, not from the calling test.
  void pair() {
    DesktopAuth auth;
    auth.desktop_token = kToken;
    auth.saved_at_ms = 1;
    ASSERT_TRUE(write_desktop_auth(app.app_data_dir(), auth).ok());
  }

  // Prepare, approve and export one contribution; its export record.
  Json export_one() {
    // The benchmark is dated one second before the fixture clock, e.g. 1'780'000'000'000 - 1000.
    // Approve reads request_id and plan_sha256 from the prepare answer's "request" view, and
    // export reuses them from the approve answer.
    auto prepared = call("prepare_benchmark_contribution", prepare_payload(clock_ms - 1000));
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    auto approved = call("approve_benchmark_contribution", approve_payload((*prepared)["request"]));
    EXPECT_TRUE(approved.ok()) << approved.error();
    auto exported = call("export_benchmark_contribution",
                         Json{{"request",
                               {{"schema", "veltrano.benchmark_tessary.export_request.v1"},
                                {"request_id", (*approved)["request_id"]},
                                {"plan_sha256", (*approved)["plan_sha256"]}}}});
    EXPECT_TRUE(exported.ok()) << exported.error();
    // Read back from the registry file on disk, not taken from the export answer.
    return registry_json()["exports"].back();
  }

  // The last export record as the website's acceptance would leave it.
  void plant_submission(uint64_t accepted_at_ms) {
    // Rewrites the whole registry file with the last export carrying a receipt and submitted time
    // that both equal accepted_at_ms. The status golden passes clock_ms - 500, which then appears
    // as server submitted_at_ms.
    Json reg = registry_json();
    Json& record = reg["exports"].back();
    record["server_submission_receipt"] =
        submission_receipt(record["contribution_id"], record["observation_sha256"], record["document_sha256"],
                           accepted_at_ms);
    record["server_submitted_at_ms"] = accepted_at_ms;
    auto written = write_registry_path(registry_file(), reg);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  Json network_request(const Json& record) const {
    // The revoke request names the record by contribution id and document digest, with the native
    // confirmation already set.
    return Json{{"request",
                 {{"schema", kNetworkRevokeRequestSchema},
                  {"contribution_id", record["contribution_id"]},
                  {"document_sha256", record["document_sha256"]},
                  {"confirmed_in_native_ui", true}}}};
  }

  std::string revoke_path(const Json& record) const {
    // For contribution id "abc" this gives "/api/desktop/benchmark-tessary/abc/revoke".
    return "/api/desktop/benchmark-tessary/" + record["contribution_id"].get<std::string>() + "/revoke";
  }

  Json receipt_for(const Json& record, uint64_t at) const {
    // The revocation receipt the website would send for this record, revoked at `at`.
    return revocation_receipt(record["contribution_id"], record["observation_sha256"], record["document_sha256"], at);
  }

  // A live reference into app state, so it shows the in-flight set at the moment it is read.
  const std::set<std::string>& in_flight() { return app.states().benchmark_tessary.runtime.in_flight; }

  // The site is built with TLS on; SetUp takes `endpoint` from it.
  FakeWebsite site{FakeWebsite::Tls::On};
  WebsiteEndpoint endpoint;
  Registry registry;
};

}  // namespace torvane::tessary_test
