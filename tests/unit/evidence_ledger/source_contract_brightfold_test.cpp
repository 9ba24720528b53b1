// The source contracts of the Brightfold preflight rows: the isolation result
// and the compiled experiment, built by their producers' own code, with the
// contract each gives, the row checks in order, and the ledger's defaults.
#include <gtest/gtest.h>

#include <iostream>

#include "brightfold/brightfold.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "evidence_ledger/source_contract.hpp"
#include "kit/brightfold_compile_fixtures.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"
#include "lib/registry.hpp"
#include "ledger_support.hpp"

namespace torvane {
namespace {

using namespace evidence_ledger;
using testkit::mutate;


Json isolation_result() {
  brightfold_isolation::Observations s;
  s.exit_success = s.marker_ok = s.user_ns = s.mnt_ns = s.net_ns = s.pid_ns = true;
  s.host_root_hidden = s.workspace_write = s.host_sentinel_unchanged = true;
  s.backend_version = "bubblewrap 0.8.0";
  return brightfold_isolation::assemble_isolation_result({brightfold_isolation::candidate_from(s)}, 42);
}

Json compile_result() {
  testkit::FakeApp app;
  using namespace brightfold::fixtures;
  const Json p = plan(true, "ws-plan-1");
  auto r = brightfold::compile_brightfold_experiment(app, request(p, routing(p, "proposal_complete")));
  // A helper that returns Json cannot use GoogleTest's fatal ASSERT macros, so a failed compile is
  // only reported here before the value is read.
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

// One row check: a JSON pointer into the golden document, the value written there (or nullopt to
// remove the member), and the exact refusal sentence expected (or nullptr when the contract must
// accept).
struct Mutation {
  std::string pointer;
  std::optional<Json> value;  // nullopt: removed
  const char* message;        // nullptr: accepted
};

// Each case mutates a fresh copy of golden, so cases never stack. A refusal must match the
// expected sentence word for word; failing for another reason does not count. The trace names the
// pointer and value so a failing case identifies itself.
void run_mutations(const char* type, const Json& golden, const std::vector<Mutation>& cases) {
  for (const auto& m : cases) {
    SCOPED_TRACE(m.pointer + " = " + (m.value ? m.value->dump() : "(removed)"));
    auto c = source_contract(type, mutate(golden, m.pointer, m.value));
    if (m.message) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), m.message);
    } else {
      EXPECT_TRUE(c.ok()) << c.error();
    }
  }
}

// The isolation contract's shape: the isolation component as actor, a null dorudevir_id, the
// document's integrity digest carried over, and claims copied from the assembled result.
TEST(BrightfoldSourceContracts, IsolationProbedFromTheAssembledResult) {
  const Json doc = isolation_result();
  auto c = source_contract("brightfold_isolation_probed", doc);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->at("actor"), (Json{{"id", "brightfold_isolation"}, {"kind", "veltrano_component"}}));
  EXPECT_TRUE(c->at("dorudevir_id").is_null());
  EXPECT_EQ(c->at("proof_level"), "signed_isolation_preflight");
  EXPECT_EQ(c->at("source_integrity_sha256"), doc.at("integrity").at("digest"));
  const Json& claims = c->at("claims");
  // 3 claims checked singly, 5 capabilities in the loop, then 3 readiness and eligibility flags: 3
  // + 5 + 3 = 11.
  EXPECT_EQ(claims.size(), 11u);
  EXPECT_EQ(claims.at("candidates_total"), 1);
  EXPECT_EQ(claims.at("host_environment"), doc.at("host_environment"));
  EXPECT_EQ(claims.at("selected_backend"), "linux-bwrap-native");
  for (const char* k : {"user_namespace_available", "mount_namespace_available", "network_namespace_available",
                        "pid_namespace_available", "host_root_hidden_in_canary"})
    EXPECT_EQ(claims.at(k), doc.at("capabilities").at(k)) << k;
  EXPECT_EQ(claims.at("isolation_backend_ready"), doc.at("readiness").at("isolation_backend_ready"));
  // These two are compared with a literal false rather than read from the document, even though
  // every observation in the golden result was true.
  EXPECT_EQ(claims.at("worker_execution_ready"), false);
  EXPECT_EQ(claims.at("scientific_eligible"), false);
  // The contract leaves all three blocks out; the append test at the end of this file shows the
  // ledger filling them with defaults.
  for (const char* block : {"execution", "validation", "human_decision"}) EXPECT_FALSE(c->contains(block)) << block;
}

TEST(BrightfoldSourceContracts, IsolationRowChecks) {
  const Json golden = isolation_result();
  // Both values differ from an accepted one only by a capital letter or a trailing space, so the
  // environment check is exact, with no trimming or case folding.
  const char* env = "Environnement du préflight d'isolation invalide pour Evidence Ledger.";
  run_mutations("brightfold_isolation_probed", golden,
                {
                    {"/host_environment", Json("Linux"), env},
                    {"/host_environment", Json("linux "), env},
                });
  // The same checks where the isolation validator lets them through.
  for (const auto& [pointer, value, message] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"/selected_backend", Json(nullptr), ""},
           {"/selected_backend", Json("/linux-bwrap-native"), "Identifiant de candidat Evidence Ledger invalide."},
       }) {
    // The isolation validator judges the document first. When it refuses, the contract must fail
    // with its very sentence. When it accepts, the case's own expectation applies: an empty
    // message means acceptance, with a null selected_backend passed through as a null claim.
    Json doc = mutate(golden, pointer, value);
    auto v = brightfold_isolation::validate_brightfold_isolation_result(doc);
    auto c = source_contract("brightfold_isolation_probed", doc);
    SCOPED_TRACE(pointer + " = " + value.dump());
    if (!v.ok()) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), v.error());  // the validator's sentence, unchanged
    } else if (message.empty()) {
      ASSERT_TRUE(c.ok()) << c.error();
      EXPECT_TRUE(c->at("claims").at("selected_backend").is_null());
    } else {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), message);
    }
  }
  // A refused document: the validator's sentence passes unchanged.
  Json unsigned_doc = mutate(golden, "/host_environment", Json("unsupported"), testkit::Resign::No);
  auto c = source_contract("brightfold_isolation_probed", unsigned_doc);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), brightfold_isolation::validate_brightfold_isolation_result(unsigned_doc).error());
}

TEST(BrightfoldSourceContracts, ExperimentCompiledFromTheCompiler) {
  const Json doc = compile_result();
  auto c = source_contract("brightfold_experiment_compiled", doc);
  ASSERT_TRUE(c.ok()) << c.error();
  const Json& e = doc.at("experiment");
  EXPECT_EQ(c->at("actor"), (Json{{"id", "brightfold"}, {"kind", "veltrano_component"}}));
  EXPECT_EQ(c->at("dorudevir_id"), "ws-plan-1");
  EXPECT_EQ(c->at("proof_level"), "signed_benchmark_preflight");
  EXPECT_EQ(c->at("source_integrity_sha256"), doc.at("integrity").at("digest"));
  // The expected claims are rebuilt from the experiment block. Candidate stacks and seeds become
  // array sizes, the three readiness flags are copied, and scores_computed and winner_declared are
  // fixed at false.
  Json want = Json::object();
  want["benchmark_id"] = e.at("benchmark").at("id");
  want["benchmark_version"] = e.at("benchmark").at("version");
  want["candidate_stacks_total"] = e.at("candidate_stacks").size();
  want["claim_level"] = e.at("claim_level");
  want["experiment_id"] = e.at("experiment_id");
  want["exploratory_ready"] = e.at("readiness").at("exploratory_ready");
  want["protocol_ready"] = e.at("readiness").at("protocol_ready");
  want["scientific_ready"] = e.at("readiness").at("scientific_ready");
  want["scores_computed"] = false;
  want["seeds_total"] = e.at("protocol").at("seeds").size();
  want["winner_declared"] = false;
  EXPECT_EQ(c->at("claims"), want);
  // The plan's tag, "ws-plan-1", appears only at the contract's top level, never among the claims.
  EXPECT_FALSE(c->at("claims").contains("dorudevir_id"));
  for (const char* block : {"execution", "validation", "human_decision"}) EXPECT_FALSE(c->contains(block)) << block;
}

TEST(BrightfoldSourceContracts, ExperimentRowChecksWhereTheValidatorAgrees) {
  const Json golden = compile_result();
  const std::vector<Mutation> cases = {
      {"/experiment/dorudevir_ref/dorudevir_id", Json("WS-x"), "Identifiant Dorudevir invalide pour Evidence Ledger."},
      {"/experiment/claim_level", Json("Exploratory"), "Niveau de preuve Brightfold invalide pour Evidence Ledger."},
      {"/experiment/experiment_id", Json(7), "Identifiant Brightfold invalide pour Evidence Ledger."},
      {"/experiment/experiment_id", Json("bf"), "Identifiant Brightfold invalide pour Evidence Ledger."},
      {"/experiment/experiment_id", Json(" bf-abc"), "Identifiant Brightfold invalide pour Evidence Ledger."},
      {"/experiment/experiment_id", Json("bf-" + std::string(62, 'a')), "Identifiant Brightfold invalide pour Evidence Ledger."},
      {"/experiment/candidate_stacks", std::nullopt, "Stacks Brightfold absentes pour Evidence Ledger."},
      {"/experiment/protocol/seeds", Json("1,2"), "Seeds Brightfold absents pour Evidence Ledger."},
  };
  // Counts the cases the compiler's validator accepted, so that the ledger's own check produced
  // the refusal. The count is only printed, so the test passes whichever side refuses each case.
  size_t reached = 0;
  for (const auto& m : cases) {
    SCOPED_TRACE(m.pointer);
    Json doc = mutate(golden, m.pointer, m.value);
    auto v = brightfold::validate_brightfold_result(doc);
    auto c = source_contract("brightfold_experiment_compiled", doc);
    // Every case must be refused by one side or the other; none may slip through both.
    ASSERT_FALSE(c.ok());
    if (!v.ok()) {
      EXPECT_EQ(c.error(), v.error());  // the compiler's own sentence first, unchanged
    } else {
      EXPECT_EQ(c.error(), m.message);
      ++reached;
    }
  }
  std::cout << "[ experiment row checks reached past the validator: " << reached << "/" << cases.size() << " ]\n";
}

// The id rule on its own: a lowercase "bf-" prefix, then letters, digits, underscores or hyphens,
// with "bf-" alone accepted. At most 64 characters in all: "bf-" plus 61 passes, "bf-" plus 62
// fails.
TEST(BrightfoldSourceContracts, ExperimentIdRule) {
  EXPECT_TRUE(brightfold_experiment_id_accepted("bf-"));
  EXPECT_TRUE(brightfold_experiment_id_accepted("bf-A_z-9"));
  EXPECT_TRUE(brightfold_experiment_id_accepted("bf-" + std::string(61, 'a')));
  // Each bad id breaks one rule: a missing hyphen, an uppercase prefix, an underscore in the
  // prefix, a space, a dot, non-ASCII bytes, or a character before the prefix.
  for (std::string bad : {"bf", "BF-a", "bf_a", "bf-a b", "bf-a.b", "bf-\xc3\xa9", "xbf-a"})
    EXPECT_FALSE(brightfold_experiment_id_accepted(bad)) << bad;
  EXPECT_FALSE(brightfold_experiment_id_accepted("bf-" + std::string(62, 'a')));
}

TEST(BrightfoldSourceContracts, PreflightsAppendWithTheLedgersDefaultBlocks) {
  testkit::FakeApp app;
  for (const auto& [type, doc] : std::vector<std::pair<std::string, Json>>{
           {"brightfold_isolation_probed", isolation_result()}, {"brightfold_experiment_compiled", compile_result()}}) {
    SCOPED_TRACE(type);
    // The request carries the producer's document unchanged together with its event type; the
    // ledger derives the contract itself.
    const Json request = Json{{"request", {{"schema", "veltrano.evidence_append_request.v1"},
                                           {"event_type", type},
                                           {"source_document", doc}}}};
    auto first = app.call("append_evidence_entry", request);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->at("appended"), true);
    // The identical request a second time is reported as a duplicate; the count of two entries
    // below confirms that the repeats added nothing.
    auto again = app.call("append_evidence_entry", request);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->at("duplicate"), true);
  }
  auto ledger = app.call("get_evidence_ledger", Json::object());
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  ASSERT_EQ(ledger->at("entries").size(), 2u);
  // Neither contract had execution, validation or human_decision, so every entry shows the
  // ledger's defaults: not started, zero cost, no independent verification, no recorded decision.
  for (const Json& entry : ledger->at("entries")) {
    EXPECT_EQ(entry.at("execution"), parse_json(R"({"api_cost_eur":0,"cost_status":"not_incurred",
                                                   "latency_ms":null,"started":false})").value());
    EXPECT_EQ(entry.at("validation"),
              (Json{{"independent_run_verification", false}, {"source_contract_valid", true}}));
    EXPECT_EQ(entry.at("human_decision"), (Json{{"status", "not_recorded"}}));
  }
  // Only the experiment entry, appended second, carries a dorudevir_id, and it comes from the
  // compiled plan.
  EXPECT_EQ(ledger->at("entries")[1].at("dorudevir_id"), "ws-plan-1");
}

}  // namespace
}  // namespace torvane
