// The source contracts of the board, Dorudevir plan and routing rows: golden
// documents built by their producers' own code, the contract each gives, the
// row checks with their sentences, and the documents going through the ledger.
#include <gtest/gtest.h>

#include "../capability_router/router_fixtures.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/fake_app.hpp"
#include "lib/registry.hpp"
#include "ledger_support.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;
using ledger_test::append_request;
namespace cr = capability_router;


// Checks that source_contract turns the board observer result, the Dorudevir plan and the
// capability routing result into contracts with a fixed actor, proof level, source digest and
// claims. It also checks that each row refuses a bad field with its own sentence, and that
// append_evidence_entry stores each document once, answers a repeat as a duplicate and leaves the
// file alone on refusal. The plan and routing documents come from the composer and router code;
// the board result is a literal. set and seal build altered copies and re-sign them, so the
// integrity check passes and the row's own check is the one that answers. The file ends by pinning
// the full list of event types and the saturating latency sum.
Json seal(Json doc) {
  doc.erase("integrity");
  doc["integrity"] = integrity_block(canonical_sha256(doc));
  return doc;
}

// Has no integrity block; its digest sits under snapshot.evidence and mixes upper and lower case
// hex, which the contract copies as written.
Json board_result() {
  return parse_json(R"({"schema":"veltrano.board_observer_result.v1","read_only":true,
    "credential_persisted":false,"raw_payload_returned":false,
    "snapshot":{"schema":"veltrano.board_snapshot.v1","permissions":{"write_board":false},
      "privacy":{"api_key_returned":false,"raw_descriptions_returned":false},
      "counts":{"lanes":4,"cards":17,"incomplete_contracts":3},"states":{"ready_for_agent":2},
      "warnings":["a","b"],
      "evidence":{"source_response_sha256":"ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"}}})")
      .value();
}

// A ready_for_agent card with three acceptance checks and priority "quality", compiled with the
// same argument 1000 on every call; the claims test expects these values back.
Json dorudevir_plan() {
  dorudevir_composer::CompileWorkCardRequest r;
  r.schema = dorudevir_composer::kCompileRequestSchema;
  r.card = Json::parse(R"({
    "source_key": "planka:1234", "name": "Ecrire le guide", "work_state": "ready_for_agent",
    "description": "texte brut du board", "labels": ["agent"],
    "contract": {"missing": [], "context_present": true, "acceptance_checks_total": 3,
                 "permission_boundaries": ["agent:read-only"]}})");
  r.priority = "quality";
  auto plan = dorudevir_composer::compile_plan(r, 1000);
  EXPECT_TRUE(plan.ok()) << plan.error();
  return plan.value();
}

// Builds a fresh plan and routes it over every fixture tool; objective_kind "code" is the value
// the routing claims must echo.
Json routing_result() {
  auto request = cr::fixtures::request(dorudevir_plan());
  request.objective_kind = "code";
  auto result = cr::route_capabilities(request, cr::fixtures::all_tools(), 1000);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.value();
}

// When value is kDrop, the member is erased through its parent pointer instead of being written.
// With reseal false the old integrity block stays over the changed content.
Json set(Json doc, const std::string& pointer, const Json& value, bool reseal) {
  auto p = Json::json_pointer(pointer);
  if (value.is_discarded())
    doc[p.parent_pointer()].erase(p.back());
  else
    doc[p] = value;
  return reseal ? seal(std::move(doc)) : doc;
}


// A discarded Json that means "remove this member" in the mutation tables; set never writes it
// into a document.
const Json kDrop = Json(Json::value_t::discarded);

// ---- golden contracts ----

TEST(SourceContractRows, BoardObservedCopiesCountsAndTheResponseDigest) {
  // Claims take lanes, cards and incomplete_contracts from counts, ready_for_agent from states,
  // and warnings_total as the length of warnings (two entries give 2). A board result names no
  // plan, so dorudevir_id is null.
  auto c = source_contract("board_observed", board_result());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "board_observer"}, {"kind", "veltrano_component"}}));
  EXPECT_TRUE(c->at("dorudevir_id").is_null());
  EXPECT_EQ(c->at("proof_level"), "remote_response_digest");
  EXPECT_EQ(c->at("source_integrity_sha256"), "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789");
  EXPECT_EQ(c->at("claims"), parse_json(R"({"cards":17,"incomplete_contracts":3,"lanes":4,"ready_for_agent":2,
                                           "warnings_total":2})").value());
  for (const char* block : {"execution", "validation", "human_decision"}) EXPECT_FALSE(c->contains(block)) << block;
}

// With counts removed, warnings an object instead of a list, and ready_for_agent the float 5.0,
// each claim reads 0 as an integer. So 5.0 is not taken as 5.
TEST(SourceContractRows, BoardObservedReadsMissingOrOddCountsAsZero) {
  Json doc = board_result();
  doc["snapshot"].erase("counts");
  doc["snapshot"]["warnings"] = Json::object();
  doc["snapshot"]["states"]["ready_for_agent"] = 5.0;
  auto c = source_contract("board_observed", doc);
  ASSERT_TRUE(c.ok()) << c.error();
  for (const char* k : {"cards", "incomplete_contracts", "lanes", "ready_for_agent", "warnings_total"}) {
    EXPECT_TRUE(c->at("claims").at(k).is_number_integer()) << k;
    EXPECT_EQ(c->at("claims").at(k), 0) << k;
  }
}

// A leading or trailing space, a case change and the empty string all get the unknown-type
// sentence, so type names are neither trimmed nor case-folded.
TEST(SourceContractRows, EventTypeNamesMatchExactly) {
  for (const char* name : {"board_observed ", "Board_observed", " board_observed", "BOARD_OBSERVED", ""}) {
    auto c = source_contract(name, board_result());
    ASSERT_FALSE(c.ok()) << name;
    EXPECT_EQ(c.error(), "Type de preuve Evidence Ledger inconnu.");
  }
}

// blockers_total is the length of readiness.blockers, not the list itself. ready and status are
// copied as they are, and the source digest is the plan's own integrity digest.
TEST(SourceContractRows, DorudevirCompiledFromTheComposersPlan) {
  Json plan = dorudevir_plan();
  auto c = source_contract("dorudevir_compiled", plan);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "dorudevir_composer"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(c->at("dorudevir_id"), plan.at("dorudevir_id"));
  EXPECT_EQ(c->at("proof_level"), "signed_local_plan");
  EXPECT_EQ(c->at("source_integrity_sha256"), plan.at("integrity").at("digest"));
  Json want = Json::object();
  want["acceptance_checks_total"] = 3;
  want["blockers_total"] = plan.at("readiness").at("blockers").size();
  want["priority"] = "quality";
  want["ready"] = plan.at("readiness").at("ready");
  want["status"] = plan.at("status");
  EXPECT_EQ(c->at("claims"), want);
  for (const char* block : {"execution", "validation", "human_decision"}) EXPECT_FALSE(c->contains(block)) << block;
}

// One altered document for run_row_mutations: a JSON pointer, the value written there (kDrop
// removes it) and the sentence expected.
struct RowMutation {
  const char* pointer;
  Json value;
  const char* message;  // nullptr: accepted
};

// Every case is resealed, so the refusal comes from the row or the producer's validator and not
// from a stale digest. SCOPED_TRACE names the pointer and value of the failing case.
void run_row_mutations(const char* type, const Json& golden, const std::vector<RowMutation>& cases) {
  for (const auto& m : cases) {
    SCOPED_TRACE(std::string(m.pointer) + " = " + m.value.dump());
    auto c = source_contract(type, set(golden, m.pointer, m.value, true));
    if (m.message) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), m.message);
    } else {
      EXPECT_TRUE(c.ok()) << c.error();
    }
  }
}

// The id cases show the length limit: "ws-" plus 125 letters (128 characters) passes, while 126
// letters (129) is refused. Spaces around the id are accepted, but an underscore or upper case is
// not. Status, priority and readiness are compared exactly, and readiness must be a boolean that
// is present.
TEST(SourceContractRows, DorudevirCompiledChecksInOrder) {
  const std::string bad_id = "Identifiant Dorudevir invalide pour Evidence Ledger.";
  run_row_mutations("dorudevir_compiled", dorudevir_plan(),
                {
                    {"/dorudevir_id", "  ws-abc  ", nullptr},
                    {"/dorudevir_id", "ws-", nullptr},
                    {"/dorudevir_id", "ws_abc", bad_id.c_str()},
                    {"/dorudevir_id", "WS-x", bad_id.c_str()},
                    {"/dorudevir_id", "ws-" + std::string(126, 'a'), bad_id.c_str()},
                    {"/dorudevir_id", "ws-" + std::string(125, 'a'), nullptr},
                    {"/status", "blocked ", "Statut Dorudevir invalide pour Evidence Ledger."},
                    {"/routing/priority", "Quality", "Priorite Dorudevir invalide pour Evidence Ledger."},
                    {"/readiness/ready", "true", "Readiness Dorudevir invalide pour Evidence Ledger."},
                    {"/readiness/ready", kDrop, "Readiness Dorudevir invalide pour Evidence Ledger."},
                    // Status is examined before readiness.
                    {"/status", 3, "Statut Dorudevir invalide pour Evidence Ledger."},
                });
  // The composer's own sentence passes unchanged.
  Json unsealed = set(dorudevir_plan(), "/status", "blocked", false);
  // The composer refuses status "blocked" over the old integrity block, and the contract must
  // return that exact sentence.
  auto c = source_contract("dorudevir_compiled", unsealed);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), dorudevir_composer::validate_dorudevir_plan(unsealed).error());
}

// The claims hold exactly six members: status, objective_kind, the two candidate counts,
// assignments and unresolved_roles. Each assignment is cut down to candidate_id, role and score,
// in router order. Every fixture candidate is available, so both counts equal the candidate list
// length.
TEST(SourceContractRows, CapabilityRoutingFromTheRoutersResult) {
  Json result = routing_result();
  auto c = source_contract("capability_routing_proposed", result);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "capability_router"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(c->at("dorudevir_id"), result.at("dorudevir_ref").at("dorudevir_id"));
  EXPECT_EQ(c->at("proof_level"), "signed_dry_run_proposal");
  EXPECT_EQ(c->at("source_integrity_sha256"), result.at("integrity").at("digest"));
  const Json& claims = c->at("claims");
  EXPECT_EQ(claims.at("status"), result.at("routing").at("status"));
  EXPECT_EQ(claims.at("objective_kind"), "code");
  EXPECT_EQ(claims.at("candidates_total"), result.at("candidates").size());
  EXPECT_EQ(claims.at("available_candidates"), result.at("candidates").size());
  const Json& assignments = result.at("routing").at("assignments");
  ASSERT_EQ(claims.at("assignments").size(), assignments.size());
  ASSERT_FALSE(assignments.empty());
  for (size_t i = 0; i < assignments.size(); ++i)
    EXPECT_EQ(claims.at("assignments")[i], (Json{{"candidate_id", assignments[i].at("candidate_id")},
                                                 {"role", assignments[i].at("role")},
                                                 {"score", assignments[i].at("score")}}));
  EXPECT_EQ(claims.size(), 6u);
  for (const char* block : {"execution", "validation", "human_decision"}) EXPECT_FALSE(c->contains(block)) << block;
}

// assignments_of and candidates_of repeat the first golden entry n times to reach the list limits.
// Scores must be integers from 0 to 1000. Candidates may number up to 128 and must be present, and
// a candidate id must be a string of the accepted form.
TEST(SourceContractRows, CapabilityRoutingChecks) {
  Json golden = routing_result();
  const Json first = golden.at("routing").at("assignments")[0];
  auto assignments_of = [&](size_t n) {
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back(first);
    return list;
  };
  auto candidates_of = [&](size_t n) {
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back(golden.at("candidates")[0]);
    return list;
  };
  const char* bad_score = "Score Capability Router invalide pour Evidence Ledger.";
  run_row_mutations("capability_routing_proposed", golden,
                {
                    {"/dorudevir_ref/dorudevir_id", "ws_x", "Identifiant Dorudevir invalide pour Evidence Ledger."},
                    {"/routing/status", "Proposal_complete", "Statut Capability Router invalide pour Evidence Ledger."},
                    {"/objective_kind", "code ", "Type de mission Capability Router invalide pour Evidence Ledger."},
                    {"/routing/assignments/0/role", "verifier", "Role Capability Router invalide pour Evidence Ledger."},
                    {"/routing/assignments/0/candidate_id", "/etc", "Identifiant de candidat Evidence Ledger invalide."},
                    {"/routing/assignments/0/candidate_id", 5, "Identifiant de candidat Evidence Ledger invalide."},
                    {"/routing/assignments/0/score", 1000, nullptr},
                    {"/routing/assignments/0/score", 0, nullptr},
                    {"/routing/assignments/0/score", 1001, bad_score},
                    {"/routing/assignments/0/score", -1, bad_score},
                    {"/routing/assignments/0/score", 1.5, bad_score},
                    {"/routing/assignments/0/score", "x", bad_score},
                    {"/candidates", kDrop, "Candidats Capability Router absents."},
                    {"/candidates", candidates_of(128), nullptr},
                    {"/candidates", candidates_of(129), "Trop de candidats pour Evidence Ledger."},
                });
  // Assignment counts: the role rule is the router's too, so build lists the
  // validator accepts only as far as it goes; the ledger's limit is what is
  // tested here.
  for (size_t n : {8u, 9u}) {
    // Each count replaces the whole assignment list with n copies of the first assignment, then
    // reseals it.
    Json doc = golden;
    doc["routing"]["assignments"] = assignments_of(n);
    auto c = source_contract("capability_routing_proposed", seal(doc));
    auto v = cr::validate_capability_router_result(seal(doc));
    // When the router's validator already refuses n copies, the contract must carry that same
    // sentence; the ledger's limit is reached only after it.
    if (!v.ok()) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), v.error());
      continue;
    }
    // Eight assignments are accepted and nine are refused, so the ledger allows at most eight.
    if (n == 9) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), "Trop d'affectations pour Evidence Ledger.");
    } else {
      EXPECT_TRUE(c.ok()) << c.error();
    }
  }
}

// The router's validator accepts this document, so every reading checked here is the ledger's own.
// The id padded with spaces comes back trimmed. From [7, "boss", "worker", "worker"], the
// non-string and the unknown role are dropped but the duplicate is kept. A candidate whose
// available is the string "true" is not counted, which gives total minus one.
TEST(SourceContractRows, CapabilityRoutingTrimsIdsFiltersRolesAndCountsOnlyTrueAvailability) {
  Json doc = routing_result();
  std::string id = doc["routing"]["assignments"][0]["candidate_id"];
  doc["routing"]["assignments"][0]["candidate_id"] = "  " + id + " ";
  doc["routing"]["unresolved_roles"] = Json::array({7, "boss", "worker", "worker"});
  doc["candidates"][0]["available"] = "true";
  auto c = source_contract("capability_routing_proposed", seal(doc));
  auto v = cr::validate_capability_router_result(seal(doc));
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("claims").at("assignments")[0].at("candidate_id"), id);
  EXPECT_EQ(c->at("claims").at("unresolved_roles"), Json::array({"worker", "worker"}));
  EXPECT_EQ(c->at("claims").at("available_candidates"), doc.at("candidates").size() - 1);
}

// ---- through the ledger ----

TEST(SourceContractRows, GoldenDocumentsAppendOnceAndRepeatAsDuplicates) {
  // For each document, the first append writes an entry whose claims equal the contract's claims.
  // These rows give no execution or human_decision block, so the entry gets the default ones
  // shown. The same request sent again reports a duplicate and leaves the file byte for byte the
  // same.
  testkit::FakeApp app;
  const std::vector<std::pair<const char*, Json>> docs = {
      {"board_observed", board_result()},
      {"dorudevir_compiled", dorudevir_plan()},
      {"capability_routing_proposed", routing_result()},
  };
  for (const auto& [type, doc] : docs) {
    SCOPED_TRACE(type);
    const Json request = append_request(doc, type);
    auto first = app.call("append_evidence_entry", request);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->at("appended"), true);
    const auto file = app.app_data_dir() / kLedgerFileName;
    const std::string before = ledger_test::read_text(file);
    const Json stored = parse_json(before).value();
    const Json& entry = stored.at("entries").back();
    EXPECT_EQ(entry.at("event_type"), type);
    EXPECT_EQ(entry.at("evidence").at("claims"), source_contract(type, doc).value().at("claims"));
    EXPECT_EQ(entry.at("execution"), parse_json(R"({"api_cost_eur":0,"cost_status":"not_incurred",
                                                   "latency_ms":null,"started":false})").value());
    EXPECT_EQ(entry.at("human_decision"), (Json{{"status", "not_recorded"}}));
    auto again = app.call("append_evidence_entry", request);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->at("duplicate"), true);
    EXPECT_EQ(ledger_test::read_text(file), before);
  }
}

// A 63-character response digest, one short of 64, is refused with the board observer's sentence
// before any write: the ledger file is never created. A miscased type name also creates no file.
TEST(SourceContractRows, AppendRefusesABadBoardDigestAndLeavesTheLedgerAlone) {
  testkit::FakeApp app;
  Json doc = board_result();
  doc["snapshot"]["evidence"]["source_response_sha256"] = std::string(63, 'a');
  auto r = app.call("append_evidence_entry", append_request(doc, "board_observed"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Empreinte de reponse Board Observer invalide.");
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / kLedgerFileName));
  auto unknown = app.call("append_evidence_entry", append_request(board_result(), "Board_observed"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Type de preuve Evidence Ledger inconnu.");
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / kLedgerFileName));
}

// The local action contract follows the receipt's content, so the contract succeeds under either
// type. Only the append policy ties the receipt to the matching type. The rejected receipt stored
// under the decision type first creates the file that the later refusals must leave unchanged.
TEST(SourceContractRows, MismatchedLocalActionPairHasAContractButTheLedgerPolicyRefusesIt) {
  // The receipt, not the event type, chooses actor and proof level...
  const Json rejected = ledger_test::rejected_receipt(1);
  const Json executed = ledger_test::executed_receipt(2);
  auto as_execution = source_contract(kLocalActionExecutionRecorded, rejected);
  ASSERT_TRUE(as_execution.ok()) << as_execution.error();
  EXPECT_EQ(as_execution->at("proof_level"), "signed_local_action_human_decision");
  EXPECT_EQ(as_execution->at("actor").at("id"), "local_owner");
  auto as_decision = source_contract(kLocalActionDecisionRecorded, executed);
  ASSERT_TRUE(as_decision.ok()) << as_decision.error();
  EXPECT_EQ(as_decision->at("proof_level"), "signed_local_action_execution_receipt");
  EXPECT_EQ(as_decision->at("actor").at("id"), "local_action_lane");

  // ...but the ledger only records a receipt under the type its execution
  // matches: both mismatched appends are refused and the file stays as it was.
  testkit::FakeApp app;
  auto first = app.call("append_evidence_entry", append_request(rejected, kLocalActionDecisionRecorded));
  ASSERT_TRUE(first.ok()) << first.error();
  const auto file = app.app_data_dir() / kLedgerFileName;
  const std::string before = ledger_test::read_text(file);
  const std::vector<std::pair<const char*, Json>> refused = {
      {kLocalActionExecutionRecorded, ledger_test::rejected_receipt(3)},
      {kLocalActionDecisionRecorded, executed},
  };
  for (const auto& [type, doc] : refused) {
    SCOPED_TRACE(type);
    auto r = app.call("append_evidence_entry", append_request(doc, type));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Entree Evidence Ledger non conforme a la politique locale.");
    EXPECT_EQ(ledger_test::read_text(file), before);
  }
  auto unknown = app.call("append_evidence_entry", append_request(executed, "Local_action_execution_recorded"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Type de preuve Evidence Ledger inconnu.");
  EXPECT_EQ(ledger_test::read_text(file), before);
}

// The comparison is of ordered vectors, so the eighteen names must also come back in this sorted
// order.
TEST(SourceContractRows, TheLedgerKnowsExactlyTheEighteenEvidenceTypes) {
  // Every producer registers its contract with its commands; a type missing
  // here is refused as unknown, an extra one would take documents no
  // producer vouches for.
  const std::vector<std::string> expected = {
      "benchmark_tessary_export_recorded",      "benchmark_tessary_revocation_recorded",
      "board_observed",                         "brightfold_experiment_compiled",
      "brightfold_isolation_probed",            "brightfold_ollama_candidate_verified",
      "brightfold_reference_pilot_verified",    "brightfold_stack_compass_compiled",
      "brightfold_stack_failure_recorded",      "brightfold_stack_finish_review_recorded",
      "brightfold_stack_run_verified",          "brightfold_stack_scoreboard_compiled",
      "capability_routing_proposed",            "dorudevir_arena_codex_pilot_verified",
      "dorudevir_compiled",                     "dorudevir_human_review_recorded",
      "local_action_decision_recorded",         "local_action_execution_recorded",
  };
  EXPECT_EQ(source_contract_event_types(), expected);
  for (const auto& type : expected) {
    SCOPED_TRACE(type);
    // An empty object passes no producer's validator: each row answers its
    // validator's sentence, never the unknown-type one.
    auto c = source_contract(type, Json::object());
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error(), "Type de preuve Evidence Ledger inconnu.");
  }
}

// Adding 1 to UINT64_MAX stays at UINT64_MAX instead of wrapping to 0. Once at the top, the sum
// stays there even when later terms are 0, and an empty list sums to 0.
TEST(SourceContractRows, LatencySumsSaturate) {
  EXPECT_EQ(saturating_sum({1, 2, 3}), 6u);
  EXPECT_EQ(saturating_sum({UINT64_MAX, 1}), UINT64_MAX);
  EXPECT_EQ(saturating_sum({UINT64_MAX - 1, 1, 0}), UINT64_MAX);
  EXPECT_EQ(saturating_sum({}), 0u);
}

}  // namespace
}  // namespace torvane
