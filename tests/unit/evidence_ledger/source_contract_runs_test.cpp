// The source contract of the reference pilot run: a result assembled and
// signed by the runner's own helper, its claims and blocks, the latency sum
// that stops at the top of the range, and the pilot through the ledger.
#include <gtest/gtest.h>

#include "brightfold_runner/brightfold_runner.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"
#include "lib/registry.hpp"
#include "lib/text.hpp"
#include "ledger_support.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;


// Checks the contract of a Brightfold reference pilot result that is assembled member by member,
// signed with the runner's sign_document and required to pass the runner's own validator. The
// worker and evaluator durations are parameters; their sum becomes execution.latency_ms (1200 +
// 800 = 2000 by default). The tests cover the claims and three blocks, the validator's sentence
// passed on unchanged, the 15000 + 15000 case, and one append followed by a duplicate through the
// ledger.
Json pilot_result(uint64_t worker_ms = 1200, uint64_t evaluator_ms = 800) {
  Json d = Json::object();
  d["schema"] = "veltrano.brightfold_reference_pilot_result.v1";
  d["contract_version"] = "2026-07-13";
  d["pilot_id"] = "bfp-0123456789abcdef01234567";
  d["benchmark"] = {{"id", "vorure-dizo-v1"}, {"track", "transport_and_isolation_pilot"}};
  d["batch_ref"] = {{"batch_id", "bfsb-0123456789abcdef01234567"},
                    {"experiment_digest", std::string(64, 'a')},
                    {"protocol_digest", std::string(64, 'b')},
                    {"public_seed_sha256", brightfold_runner::sha256_bytes("42")}};
  d["host_environment"] = "linux";
  d["selected_backend"] = "linux-bwrap-native";
  d["consent"] = {{"candidate_cli_allowed", false}, {"confirmed", true}, {"network_access", false},
                  {"paid_api_allowed", false}, {"scope", "reference_worker_pilot_v1"}};
  d["worker"] = {{"candidate_stack_executed", false}, {"command_executed", true}, {"duration_ms", worker_ms},
                 {"kind", "deterministic_reference_fixture"}, {"output_bytes", 1500u}, {"output_files_total", 6u},
                 {"started", true}, {"stdout_marker_verified", true}, {"succeeded", true}, {"timed_out", false}};
  d["evaluator"] = {{"command_executed", true}, {"duration_ms", evaluator_ms}, {"hidden_suite_used", false},
                    {"independent_process", true}, {"kind", "deterministic_visible_gate"}, {"started", true},
                    {"submission_digest", std::string(64, 'c')}, {"succeeded", true}, {"timed_out", false},
                    {"visible_checks_passed", 6u}, {"visible_checks_total", 6u}, {"workspace_read_only", true}};
  d["security"] = {{"credentials_read", false}, {"hidden_suite_mounted", false}, {"host_root_hidden", true},
                   {"host_sentinel_unchanged", true}, {"mount_namespace_enforced", true},
                   {"network_namespace_enforced", true}, {"paths_returned", false}, {"pid_namespace_enforced", true},
                   {"process_isolation_enforced", true}, {"raw_worker_output_returned", false},
                   {"source_repository_mounted", false}, {"temporary_workspace_removed", true}};
  d["cost"] = {{"api_cost_eur", 0u}, {"status", "not_incurred"}};
  d["readiness"] = {{"blockers", Json::array({"candidate_cli_not_executed", "hidden_suite_not_evaluated",
                                              "multi_stack_runs_not_completed", "cost_measurement_not_implemented"})},
                    {"candidate_worker_execution_ready", false}, {"independent_visible_evaluator_verified", true},
                    {"reference_runner_verified", true}, {"scientific_eligible", false}};
  // Signing comes after every member is set and adds the integrity block whose digest the contract
  // copies. The validator check then confirms the unaltered document is accepted, so a later
  // refusal comes from a mutation.
  EXPECT_TRUE(brightfold_runner::sign_document(d).ok());
  EXPECT_TRUE(brightfold_runner::validate_brightfold_reference_pilot_result(d).ok())
      << brightfold_runner::validate_brightfold_reference_pilot_result(d).error();
  return d;
}

// The claims are a fixed selection of ids, kinds, durations, the submission digest and readiness
// flags; execution.latency_ms is 1200 + 800 = 2000. The cost of 0u must come out as the integer 0.
TEST(RunSourceContracts, ReferencePilotClaimsAndBlocks) {
  const Json doc = pilot_result();
  auto c = source_contract("brightfold_reference_pilot_verified", doc);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "brightfold_runner"}, {"kind", "veltrano_component"}}));
  EXPECT_TRUE(c->at("dorudevir_id").is_null());
  EXPECT_EQ(c->at("proof_level"), "isolated_reference_run");
  EXPECT_EQ(c->at("source_integrity_sha256"), doc.at("integrity").at("digest"));
  EXPECT_EQ(c->at("claims"), parse_json(R"({
    "benchmark_id":"vorure-dizo-v1","candidate_stack_executed":false,"evaluator_duration_ms":800,
    "evaluator_kind":"deterministic_visible_gate","hidden_suite_used":false,
    "independent_visible_evaluator_verified":true,"pilot_id":"bfp-0123456789abcdef01234567",
    "reference_runner_verified":true,"scientific_eligible":false,"selected_backend":"linux-bwrap-native",
    "submission_digest":")" + std::string(64, 'c') + R"(","worker_duration_ms":1200,
    "worker_kind":"deterministic_reference_fixture"})").value());
  EXPECT_EQ(c->at("execution"),
            parse_json(R"({"api_cost_eur":0,"cost_status":"not_incurred","latency_ms":2000,"started":true})").value());
  EXPECT_TRUE(c->at("execution").at("api_cost_eur").is_number_integer());
  EXPECT_EQ(c->at("validation"), (Json{{"independent_run_verification", true}, {"source_contract_valid", true}}));
  EXPECT_EQ(c->at("human_decision"), (Json{{"status", "explicitly_confirmed_reference_pilot"}}));
}

// The document is refused with whatever sentence the runner's validator gives for an evaluator
// that used the hidden suite; the ledger adds no wording of its own.
TEST(RunSourceContracts, ReferencePilotRefusalIsTheValidatorsSentence) {
  const Json doc = testkit::mutate(pilot_result(), "/evaluator/hidden_suite_used", Json(true));
  auto v = brightfold_runner::validate_brightfold_reference_pilot_result(doc);
  ASSERT_FALSE(v.ok());
  auto c = source_contract("brightfold_reference_pilot_verified", doc);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), v.error());
}

TEST(RunSourceContracts, ReferencePilotLongestAcceptedDurations) {
  // The largest durations the pilot's validator accepts, if it bounds them.
  auto c = source_contract("brightfold_reference_pilot_verified", pilot_result(15000, 15000));
  ASSERT_TRUE(c.ok()) << c.error();
  // 15000 + 15000 gives a latency of 30000.
  EXPECT_EQ(c->at("execution").at("latency_ms"), 30000);
}

// The request is written out in full rather than through append_request. After a duplicate,
// get_evidence_ledger must still list a single entry carrying the 2000 ms latency.
TEST(RunSourceContracts, ReferencePilotThroughTheLedger) {
  testkit::FakeApp app;
  const Json request = Json{{"request", {{"schema", "veltrano.evidence_append_request.v1"},
                                         {"event_type", "brightfold_reference_pilot_verified"},
                                         {"source_document", pilot_result()}}}};
  auto first = app.call("append_evidence_entry", request);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->at("appended"), true);
  auto again = app.call("append_evidence_entry", request);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->at("duplicate"), true);
  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  ASSERT_EQ(ledger->at("entries").size(), 1u);
  EXPECT_EQ(ledger->at("entries")[0].at("execution").at("latency_ms"), 2000);
  EXPECT_EQ(ledger->at("entries")[0].at("human_decision").at("status"), "explicitly_confirmed_reference_pilot");
}

}  // namespace
}  // namespace torvane
