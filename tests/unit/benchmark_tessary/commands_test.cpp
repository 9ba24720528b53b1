// The commands through the dispatcher: status on a fresh installation and
// over export records, rotation (confirmation, previews dropped), the
// disabled submission, the broken lock; and the preview clean-up rules.
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace torvane::tessary;
using State = PreparedContribution::State;

// Builds a bare preview with a fixed contribution id that lives 900 000 ms from its creation, so
// one created 900 000 ms before now expires exactly now; the state defaults to awaiting a human
// decision.
PreparedContribution preview(const std::string& id, uint64_t created, State state = State::AwaitingHuman) {
  PreparedContribution p;
  p.request_id = id;
  p.contribution_id = "bc-" + std::string(24, 'a');
  p.created_at_ms = created;
  p.expires_at_ms = created + 900'000;
  p.state = state;
  return p;
}

// A well-formed rotation request with the native confirmation, shared by the tests where rotation
// should go through or where only the lock should stop it.
const Json kRotate = {{"request",
                       {{"schema", "veltrano.benchmark_tessary.rotate_request.v1"}, {"confirmed_in_native_ui", true}}}};

TEST_F(TessaryTest, StatusOnAFreshInstallation) {
  // The first status call creates the registry file, and the pseudonym it reports is the one
  // written there; every network flag is false and both lists start empty.
  auto status = app.call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["mode"], "local_export_only");
  EXPECT_EQ((*status)["schema"], "veltrano.benchmark_tessary.status.v1");
  EXPECT_EQ((*status)["contract_version"], "2026-07-28");
  for (const char* flag : {"upload_available", "field_test_proof", "community_verified", "leaderboard_available",
                           "network_sent", "network_operation_in_progress"})
    EXPECT_EQ((*status)[flag], false) << flag;
  EXPECT_EQ((*status)["prepared"], Json::array());
  EXPECT_EQ((*status)["registry"]["exports"], Json::array());
  EXPECT_TRUE(fs::exists(registry_file()));
  EXPECT_EQ((*status)["registry"]["pseudonym"], registry_json()["pseudonym"]);
}

TEST_F(TessaryTest, StatusListsPreviewsNewestFirstAndDropsExpiredOnes) {
  auto& rt = app.states().benchmark_tessary.runtime;
  // Inserted out of order; status lists previews by creation time, newest first, so the exported
  // one created 5 000 000 ms ago comes last; exported previews are not dropped for age.
  rt.prepared["bcr-100"] = preview("bcr-100", clock_ms - 100);
  rt.prepared["bcr-300"] = preview("bcr-300", clock_ms - 50);
  rt.prepared["bcr-200"] = preview("bcr-200", clock_ms - 70);
  rt.prepared["bcr-old"] = preview("bcr-old", clock_ms - 900'000);              // expired at this very ms
  rt.prepared["bcr-done"] = preview("bcr-done", clock_ms - 5'000'000, State::Exported);
  // One contribution id in flight is enough for status to report a network operation in progress.
  rt.in_flight.insert("bc-x");
  auto status = app.call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  std::vector<std::string> order;
  for (const auto& v : (*status)["prepared"]) order.push_back(v["request_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"bcr-300", "bcr-200", "bcr-100", "bcr-done"}));
  EXPECT_EQ((*status)["prepared"][3]["state"], "exported");
  EXPECT_EQ((*status)["prepared"][0]["state"], "awaiting_human");
  EXPECT_EQ((*status)["network_operation_in_progress"], true);
  // Status prunes the runtime map itself, not only its answer.
  EXPECT_EQ(rt.prepared.count("bcr-old"), 0u);
}

TEST_F(TessaryTest, BrokenLockRefusesStatusAndRotation) {
  // With the shared mutex poisoned, both commands fail with the lock message instead of reading or
  // writing state.
  app.states().benchmark_tessary.mutex.poison_for_test();
  for (const auto& [name, payload] : std::vector<std::pair<std::string, Json>>{
           {"get_benchmark_tessary_status", Json::object()}, {"rotate_benchmark_tessary_pseudonym", kRotate}}) {
    auto r = app.call(name, payload);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Verrou Benchmark Tessary indisponible.") << name;
  }
}

TEST_F(TessaryTest, RotationNeedsTheNativeConfirmation) {
  auto& rt = app.states().benchmark_tessary.runtime;
  rt.prepared["bcr-1"] = preview("bcr-1", clock_ms);
  // A false confirmation and a request with another schema get the same confirmation refusal,
  // leaving the preview in place and no registry file written.
  const std::vector<Json> refused = {
      {{"schema", "veltrano.benchmark_tessary.rotate_request.v1"}, {"confirmed_in_native_ui", false}},
      {{"schema", "veltrano.benchmark_tessary.status.v1"}, {"confirmed_in_native_ui", true}},
  };
  for (const auto& request : refused) {
    auto r = app.call("rotate_benchmark_tessary_pseudonym", Json{{"request", request}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Confirmation native requise pour changer le pseudonyme.");
    EXPECT_EQ(rt.prepared.size(), 1u);
  }
  EXPECT_FALSE(fs::exists(registry_file()));
  // A request without the confirmation field fails with an error that names that field.
  auto missing = app.call("rotate_benchmark_tessary_pseudonym",
                          Json{{"request", {{"schema", "veltrano.benchmark_tessary.rotate_request.v1"}}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("confirmed_in_native_ui"), std::string::npos) << missing.error();
}

TEST_F(TessaryTest, RotationReplacesThePseudonymAndDropsEveryPreview) {
  ASSERT_TRUE(app.call("get_benchmark_tessary_status", Json::object()).ok());
  const Json old = registry_json();
  auto& rt = app.states().benchmark_tessary.runtime;
  rt.prepared["bcr-1"] = preview("bcr-1", clock_ms);
  rt.prepared["bcr-2"] = preview("bcr-2", clock_ms, State::Exported);
  // The clock moves on so the new pseudonym's issue time must be the clock at rotation, not the
  // old pseudonym's.
  clock_ms += 1000;
  auto r = app.call("rotate_benchmark_tessary_pseudonym", kRotate);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["schema"], "veltrano.benchmark_tessary.rotate_result.v1");
  EXPECT_EQ((*r)["pending_previews_revoked"], true);
  EXPECT_EQ((*r)["network_sent"], false);
  EXPECT_NE((*r)["pseudonym"]["value"], old["pseudonym"]["value"]);
  EXPECT_EQ((*r)["pseudonym"]["issued_at_ms"].get<uint64_t>(), clock_ms);
  // Every preview is dropped, exported ones included, while the registry keeps its export records
  // and only its pseudonym changes.
  EXPECT_TRUE(rt.prepared.empty());
  const Json now_reg = registry_json();
  EXPECT_EQ(now_reg["pseudonym"], (*r)["pseudonym"]);
  EXPECT_EQ(now_reg["exports"], old["exports"]);
  auto status = app.call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["registry"]["pseudonym"], (*r)["pseudonym"]);
}

TEST_F(TessaryTest, RotationWithAFailingRandomSourceKeepsTheRegistry) {
  ASSERT_TRUE(app.call("get_benchmark_tessary_status", Json::object()).ok());
  const std::string before = read_text(registry_file());
  app.states().benchmark_tessary.runtime.prepared["bcr-1"] = preview("bcr-1", clock_ms);
  // With the fixture's random source failing, rotation refuses with the entropy message and the
  // registry file stays byte for byte the same, yet the previews are gone all the same.
  random_fails = true;
  auto r = app.call("rotate_benchmark_tessary_pseudonym", kRotate);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Entropie locale Benchmark Tessary indisponible.");
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_TRUE(app.states().benchmark_tessary.runtime.prepared.empty());
}

TEST_F(TessaryTest, SubmissionAlwaysRefusesAndTouchesNothing) {
  ASSERT_TRUE(app.call("get_benchmark_tessary_status", Json::object()).ok());
  const std::string before = read_text(registry_file());
  // A complete, fully confirmed submission is still refused with the disabled message, and the
  // registry file is left untouched.
  const Json request = {{"schema", "veltrano.benchmark_tessary.submit_request.v1"},
                        {"machine_id", "m"},
                        {"contribution_id", "bc-" + std::string(24, '0')},
                        {"document_sha256", std::string(64, '0')},
                        {"confirmed_in_native_ui", true},
                        {"privacy_reviewed", true},
                        {"not_field_proof_acknowledged", true}};
  auto r = app.call("submit_benchmark_contribution_with_token", Json{{"request", request}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Le partage Benchmark Tessary est desactive dans ce build candidat.");
  EXPECT_EQ(read_text(registry_file()), before);

  Json wrong_type = request;
  // A flag sent as the string "true" fails with a different error, so the request is validated
  // before the disabled refusal is reached.
  wrong_type["privacy_reviewed"] = "true";
  auto bad = app.call("submit_benchmark_contribution_with_token", Json{{"request", wrong_type}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error(), "Le partage Benchmark Tessary est desactive dans ce build candidat.");
}

TEST(TessaryPrune, RulesAndCap) {
  std::map<std::string, PreparedContribution> m;
  const uint64_t now = 10'000'000;
  // Adds an approved preview created 1000 ms before now, with the given approval deadline or none.
  auto approved = [&](const std::string& id, std::optional<uint64_t> until) {
    auto p = preview(id, now - 1000, State::Approved);
    p.approval_expires_at_ms = until;
    m[id] = p;
  };
  approved("approved-open", now + 1);
  approved("approved-at-end", now);
  approved("approved-no-window", std::nullopt);
  m["exported-old"] = preview("exported-old", now - 5'000'000, State::Exported);
  m["awaiting-expired"] = preview("awaiting-expired", now - 900'000);
  m["awaiting-live"] = preview("awaiting-live", now - 899'999);
  // Kept: an approval ending after now, an awaiting preview 1 ms short of its 900 000 ms life, and
  // an exported one whatever its age. Dropped: an approval ending exactly now, an approval with no
  // window, and an awaiting preview at exactly 900 000 ms, so an end equal to now counts as
  // expired.
  prune_runtime(m, now);
  std::vector<std::string> kept;
  for (const auto& [id, p] : m) kept.push_back(id);
  EXPECT_EQ(kept, (std::vector<std::string>{"approved-open", "awaiting-live", "exported-old"}));

  m.clear();
  // Seventeen live previews created 1 ms apart, p100 the oldest; pruning caps the map at 16
  // entries by removing the oldest.
  for (int i = 0; i < 17; ++i) m["p" + std::to_string(100 + i)] = preview("p", now - 1000 + static_cast<uint64_t>(i));
  prune_runtime(m, now);
  EXPECT_EQ(m.size(), 16u);
  EXPECT_EQ(m.count("p100"), 0u);
}

TEST(TessaryHelpers, HasExactKeys) {
  // An empty object does not match even an empty key list; otherwise the keys must equal the list
  // with none missing or extra, and a non-object never matches.
  EXPECT_FALSE(has_exact_keys(Json::object(), {}));
  const Json ab = {{"a", 1}, {"b", 2}};
  EXPECT_TRUE(has_exact_keys(ab, {"a", "b"}));
  EXPECT_FALSE(has_exact_keys(ab, {"a"}));
  EXPECT_FALSE(has_exact_keys(ab, {"a", "c"}));
  EXPECT_FALSE(has_exact_keys(Json::array({1, 2}), {"a", "b"}));
}

TEST(TessaryHelpers, SignIsStableAndRefusesNonObjects) {
  Json doc = {{"b", 1}, {"a", "x"}};
  // The second call sees the integrity member written by the first, so equal digests show that
  // member is left out of what is hashed.
  auto first = sign_document(doc);
  ASSERT_TRUE(first.ok());
  auto again = sign_document(doc);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(doc["integrity"]["digest"], *first);
  Json arr = Json::array();
  auto bad = sign_document(arr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Document Benchmark Tessary invalide.");
}

}  // namespace
}  // namespace torvane::tessary_test
