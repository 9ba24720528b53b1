// The experiment compiler, the compile result validator and the command: the
// readiness table, the content-bound id, the binding of the sealed suite, and
// the validator's rule order on mutated results.
#include <gtest/gtest.h>

#include "brightfold/brightfold.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/brightfold_compile_fixtures.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold {
namespace {

using namespace fixtures;
using testkit::mutate;
using testkit::Resign;

// Builds the receipt of a locally sealed hidden suite from a fixed 72-byte buffer (32 + 8 * 5).
// Because the input never changes, every call yields the same receipt, so the readiness cases that
// pass it stay reproducible.
Json receipt_of_local_suite() {
  std::vector<unsigned char> b(32 + 8 * 5);
  // Each byte is i * 11 + 3 truncated to eight bits, so the pattern wraps instead of overflowing:
  // i = 23 gives 256, stored as 0.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 11 + 3);
  // Both .value() calls abort the test on failure, so a broken vault shows up here rather than as
  // a wrong readiness row.
  return brightfold_vault::receipt_for_suite(brightfold_vault::create_hidden_suite(b, 5, 1).value()).value();
}

TEST(CompileExperiment, ReadinessTable) {
  // Only the plan's readiness flag differs between the two plans. p_not drives the single case
  // that expects the dorudevir_not_ready blocker.
  const Json p_ready = plan(true), p_not = plan(false);
  struct Case {
    const char* name;
    Json plan;
    std::string status;
    Json candidates;  // null: no candidates array
    // std::nullopt leaves the fixture's request untouched, so the compiler falls back to its
    // defaults (three default stacks, exploratory claim, three seeds).
    std::optional<std::vector<std::string>> stacks;
    std::optional<std::string> claim;
    std::optional<uint64_t> seeds;
    bool local_suite;
    // protocol_ready is not a separate column. The loop checks it against exploratory, so the
    // table asserts that the two flags always agree.
    bool exploratory, scientific, selected;
    std::vector<std::string> blockers, warnings;
  };
  // The rows follow a pattern: scientific_ready is false in every row. selected_claim_ready is
  // true only where blockers is empty. A local suite replaces the "until sealed" warning with the
  // "not worker isolated" one. The claim " scientific " with spaces behaves like "scientific", so
  // the claim is trimmed before it is checked.
  const std::vector<Case> cases = {
      {"all ready, exploratory", p_ready, "proposal_complete", all_tools(), std::nullopt, std::nullopt, std::nullopt, false,
       true, false, true, {}, {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"scientific without a suite", p_ready, "proposal_complete", all_tools(), std::nullopt, " scientific ", std::nullopt,
       false, true, false, false, {"hidden_suite_not_provisioned"},
       {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"scientific with two seeds", p_ready, "proposal_complete", all_tools(), std::nullopt, "scientific", 2, false, true,
       false, false, {"hidden_suite_not_provisioned", "three_seeds_required_for_scientific_claim"},
       {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"scientific with a local suite", p_ready, "proposal_complete", all_tools(), std::nullopt, "scientific", std::nullopt,
       true, true, false, false, {"hidden_suite_not_isolated"}, {"local_hidden_suite_not_worker_isolated"}},
      {"exploratory with a local suite", p_ready, "proposal_complete", all_tools(), std::nullopt, std::nullopt,
       std::nullopt, true, true, false, true, {}, {"local_hidden_suite_not_worker_isolated"}},
      {"no candidates: default stacks unavailable", p_ready, "proposal_complete", Json(), std::nullopt, std::nullopt,
       std::nullopt, false, false, false, false, {"selected_stack_unavailable"},
       {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"plan not ready and routing partial", p_not, "proposal_partial", all_tools(), std::nullopt, std::nullopt,
       std::nullopt, false, false, false, false, {"dorudevir_not_ready", "capability_routing_incomplete"},
       {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"one stack", p_ready, "proposal_complete", all_tools(), std::vector<std::string>{"codex-solo"}, std::nullopt,
       std::nullopt, false, false, false, false, {"at_least_two_stacks_required"},
       {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
      {"codex unavailable", p_ready, "proposal_complete",
       Json::array({candidate("codex-cli:x", false), candidate("claude-code:y")}),
       std::vector<std::string>{"codex-solo", "claude-solo"}, std::nullopt, std::nullopt, false, false, false, false,
       {"selected_stack_unavailable"}, {"scientific_claim_unavailable_until_hidden_suite_is_sealed"}},
  };
  // A fresh request is built per case from the fixtures, then only the optional fields under test
  // are overwritten, so no case inherits another's changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = request(c.plan, routing(c.plan, c.status, c.candidates));
    q.candidate_stacks = c.stacks;
    q.claim_level = c.claim;
    q.seed_count = c.seeds;
    // The second argument is the suite receipt. Passing none models an unsealed suite and gives
    // the not_provisioned / hidden_suite_not_provisioned outcomes.
    auto e = compile_experiment(q, c.local_suite ? std::optional<Json>(receipt_of_local_suite()) : std::nullopt);
    // Compilation succeeds even when blockers are present. Readiness problems are reported inside
    // the experiment and are not returned as errors.
    ASSERT_TRUE(e.ok()) << e.error();
    const Json& r = e.value()["readiness"];
    EXPECT_EQ(r["exploratory_ready"], c.exploratory);
    EXPECT_EQ(r["protocol_ready"], c.exploratory);
    EXPECT_EQ(r["scientific_ready"], c.scientific);
    EXPECT_EQ(r["selected_claim_ready"], c.selected);
    EXPECT_EQ(r["blockers"], Json(c.blockers));
    EXPECT_EQ(r["warnings"], Json(c.warnings));
    // With no seed count the protocol carries three seeds. The "two seeds" row checks that an
    // explicit count of 2 is honoured and only flagged as a scientific blocker.
    EXPECT_EQ(e.value()["protocol"]["seeds"].size(), c.seeds.value_or(3));
    // Whatever the readiness, the compiler's own result passes the validator.
    Json result = {{"schema", "veltrano.brightfold_compile_result.v1"}, {"prepare_only", true},
                   {"execution_started", false}, {"agents_started", false}, {"worktrees_created", false},
                   {"repository_modified", false}, {"network_called", false}, {"api_spend_eur", 0},
                   {"experiment", e.value()},
                   {"policy", {{"compile_protocol_only", true}, {"create_worktrees", false},
                               {"human_approval_required_before_execution", true}, {"merge", false},
                               {"modify_repository", false}, {"publish", false}, {"spend_api_credit", false},
                               {"start_agents", false}, {"write_board", false}}},
                   {"privacy", {{"credentials_read", false}, {"hidden_test_contents_returned", false},
                                {"raw_dorudevir_returned", false}, {"raw_task_context_returned", false}}}};
    // The envelope is signed before validation because the validator checks the result's integrity
    // digest. An unsigned copy would fail on that rule, as the "result changed" case in
    // ValidateResult shows.
    auto st = validate_brightfold_result(sign_document(result).value());
    EXPECT_TRUE(st.ok()) << st.error();
  }
}

// Each case breaks exactly one field of an otherwise valid request and expects one specific error,
// so the first check the compiler fails is pinned down.
TEST(CompileExperiment, RequestErrors) {
  const Json p = plan();
  const Json r = routing(p, "proposal_complete", all_tools());
  struct Case {
    const char* name;
    std::function<void(CompileBrightfoldRequest&)> change;
    std::string want;
  };
  // The "another plan" row gives the routing a different plan id. Its digest is valid but
  // mismatched, which isolates the cross-reference check from the digest check. "Scientific" fails
  // because claim levels are matched case-sensitively after trimming.
  const std::vector<Case> cases = {
      {"schema", [](auto& q) { q.schema = "x"; }, "Contrat de compilation Brightfold invalide."},
      {"plan digest", [](auto& q) { q.dorudevir["dorudevir_id"] = "other"; }, "Empreinte Dorudevir incoherente."},
      {"router policy", [](auto& q) { q.capability_routing["policy"]["merge"] = true; },
       "Politique Capability Router non conforme."},
      {"another plan", [](auto& q) { q.capability_routing = routing(plan(true, "dv-other"), "proposal_complete"); },
       "Capability Router et Dorudevir ne referencent pas le meme plan."},
      {"Scientific", [](auto& q) { q.claim_level = "Scientific"; }, "Niveau de preuve Brightfold inconnu."},
      {"unknown stack", [](auto& q) { q.candidate_stacks = std::vector<std::string>{"codex"}; }, "Stack Brightfold inconnue."},
      {"local stack without id", [](auto& q) { q.candidate_stacks = std::vector<std::string>{"ollama-local"}; q.ollama_candidate_id = "  "; },
       "Candidat Ollama Brightfold absent ou invalide."},
      {"id without local stack", [](auto& q) { q.ollama_candidate_id = "local-model:ollama_native:a"; },
       "Candidat Ollama fourni sans stack locale."},
      {"seed count 0", [](auto& q) { q.seed_count = 0; }, "Nombre de seeds Brightfold invalide."},
      {"seed count 4", [](auto& q) { q.seed_count = 4; }, "Nombre de seeds Brightfold invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is rebuilt for every case because each change mutates it in place.
    auto q = request(p, r);
    c.change(q);
    auto e = compile_experiment(q, std::nullopt);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), c.want);
  }
  // A whitespace-only Ollama id without the ollama-local stack is accepted. The same blank id with
  // that stack is rejected as absent in the table above, so blank ids are treated as missing in
  // both directions.
  auto q = request(p, r);
  q.ollama_candidate_id = "   ";
  EXPECT_TRUE(compile_experiment(q, std::nullopt).ok()) << "blank id counts as absent";
}

TEST(CompileExperiment, LocalStackBindsTheNamedModel) {
  const Json p = plan();
  auto q = request(p, routing(p, "proposal_complete", all_tools()));
  // The stack key carries a leading space and upper case. The assertions below show it is trimmed
  // and lower-cased, and that the order given by the caller is kept: ollama-local stays at index
  // 0.
  q.candidate_stacks = std::vector<std::string>{" OLLAMA-local", "codex-solo"};
  // The model id has surrounding spaces. The binding stores it trimmed, and it still contains
  // colons after the provider segment, so the model part may contain ':'.
  q.ollama_candidate_id = " local-model:ollama_native:qwen3:8b ";
  auto e = compile_experiment(q, std::nullopt);
  ASSERT_TRUE(e.ok()) << e.error();
  const Json& s = e.value()["candidate_stacks"][0];
  EXPECT_EQ(s["key"], "ollama-local");
  EXPECT_EQ(s["available"], true);
  EXPECT_EQ(s["bindings"][0]["candidate"]["candidate_id"], "local-model:ollama_native:qwen3:8b");
  // The second role is bound to the fixed evaluator id rather than to a routing candidate.
  EXPECT_EQ(s["bindings"][1]["candidate"]["candidate_id"], kEvaluatorId);
}

TEST(CompileCommand, DeterministicIdAndSealingChangesIt) {
  testkit::FakeApp app;
  const Json p = plan();
  // The routing has no candidates, so every default stack is unavailable. This still compiles,
  // which keeps the id and digest checks independent of tool discovery.
  const auto q = request(p, routing(p, "proposal_complete"));  // no candidates: default stacks unavailable
  auto a = compile_brightfold_experiment(app, q);
  auto b = compile_brightfold_experiment(app, q);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Two compiles of the same request through the same app give the same experiment id and protocol
  // digest. The id is therefore derived from content, not from a clock or a counter.
  EXPECT_EQ(a.value()["experiment"]["experiment_id"], b.value()["experiment"]["experiment_id"]);
  EXPECT_EQ(a.value()["experiment"]["experiment_id"].get<std::string>().size(), 27u);
  EXPECT_EQ(a.value()["experiment"]["protocol_digest"], b.value()["experiment"]["protocol_digest"]);
  EXPECT_EQ(a.value()["experiment"]["readiness"]["blockers"], Json::array({"selected_stack_unavailable"}));
  EXPECT_EQ(a.value()["experiment"]["protocol"]["hidden_suite"]["status"], "not_provisioned");
  // Reply keys in declared order, nested objects sorted.
  std::vector<std::string> keys;
  // Iteration order of the JSON object is insertion order, which is what the key-order assertion
  // below relies on.
  for (auto it = a.value().begin(); it != a.value().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "compiler", "generated_at_ms", "prepare_only",
                                            "execution_started", "agents_started", "worktrees_created",
                                            "repository_modified", "network_called", "api_spend_eur", "experiment",
                                            "policy", "privacy", "integrity"}));
  // Within nested objects the first key is the alphabetically smallest ("benchmark", "algorithm"),
  // which shows that those objects are emitted sorted.
  EXPECT_EQ(a.value()["experiment"].begin().key(), "benchmark");
  EXPECT_EQ(a.value()["integrity"].begin().key(), "algorithm");
  EXPECT_TRUE(validate_brightfold_result(a.value()).ok());

  brightfold_vault::SealHiddenSuiteRequest seal{"veltrano.brightfold_hidden_suite_seal_request.v1", "vorure-dizo-v1",
                                                std::nullopt, std::nullopt};
  // Sealing goes through the same FakeApp, so the next compile picks up the sealed suite from app
  // state without the request changing.
  ASSERT_TRUE(brightfold_vault::seal_brightfold_hidden_suite(app, seal).ok());
  auto c = compile_brightfold_experiment(app, q);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.value()["experiment"]["protocol"]["hidden_suite"]["status"], "locally_sealed");
  // Sealing changes both the protocol digest and the id. The suite's status is part of the hashed
  // protocol, and the id follows the protocol.
  EXPECT_NE(c.value()["experiment"]["protocol_digest"], a.value()["experiment"]["protocol_digest"]);
  EXPECT_NE(c.value()["experiment"]["experiment_id"], a.value()["experiment"]["experiment_id"]);
}

TEST(ValidateResult, MutationsGiveTheFirstBrokenRule) {
  testkit::FakeApp app;
  const Json p = plan();
  auto q = request(p, routing(p, "proposal_complete", all_tools()));
  // The compiled result is the valid baseline. Every case below starts from this same value, so
  // each one differs from a passing document in a single place.
  const Json r = compile_brightfold_experiment(app, q).value();
  // Change the experiment, re-sign it, then re-sign the result.
  auto exp = [&](const std::string& ptr, const std::optional<Json>& v) {
    Json e = mutate(r["experiment"], ptr, v);
    return mutate(r, "/experiment", e);
  };
  // The digest is copied into an upper-cased twin. Its hex content is the same but the text
  // differs, so the "upper-case protocol digest" case shows the validator compares the digest text
  // exactly.
  const std::string pd = r["experiment"]["protocol_digest"];
  std::string upper = pd;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    Json doc;
    std::string want;
  };
  // The cases roughly follow the validator's rule order, and each expects the message of the first
  // rule broken. "spend 0.0" shows that a floating 0.0 is rejected where the integer 0 is
  // required, both at the top level and inside the experiment. "duplicate key" and "capital key"
  // show that stack keys must be unique and already lower-case.
  const std::vector<Case> cases = {
      {"as compiled", r, ""},
      {"spend 0.0", mutate(r, "/api_spend_eur", Json(0.0)), "Contrat Brightfold non conforme au preflight."},
      {"no experiment", mutate(r, "/experiment", std::nullopt), "Experience Brightfold absente."},
      {"experiment spend 0.0", exp("/execution/api_spend_eur", Json(0.0)), "Experience Brightfold executable ou trompeuse."},
      {"runs 1", exp("/measurements/runs_recorded", Json(1)), "Experience Brightfold executable ou trompeuse."},
      {"digest missing", exp("/protocol_digest", std::nullopt), "Empreinte de protocole Brightfold absente."},
      {"protocol missing", exp("/protocol", std::nullopt), "Protocole Brightfold absent."},
      {"protocol seeds repeated", exp("/protocol/seeds", Json::array({17011, 17011})), "Seeds Brightfold non deterministes."},
      {"upper-case protocol digest", exp("/protocol_digest", Json(upper)), "Empreinte de protocole Brightfold incoherente."},
      {"cost zero", exp("/measurements/cost_status", Json("zero")), "Equite ou verite de mesure Brightfold invalide."},
      {"stacks object", exp("/candidate_stacks", Json::object()), "Stacks Brightfold absentes."},
      {"duplicate key", exp("/candidate_stacks/1/key", Json("codex-solo")), "Equite des stacks Brightfold invalide."},
      {"capital key", exp("/candidate_stacks/0/key", Json("Codex-solo")), "Equite des stacks Brightfold invalide."},
      {"blockers missing", exp("/candidate_stacks/0/blockers", std::nullopt), "Blocages de stack Brightfold absents."},
      {"bindings missing", exp("/candidate_stacks/0/bindings", std::nullopt), "Affectations de stack Brightfold absentes."},
      {"available with blockers", exp("/candidate_stacks/0/blockers", Json::array({"missing_worker"})),
       "Affectations de stack Brightfold incoherentes."},
      {"dotted id", exp("/candidate_stacks/0/bindings/0/candidate/candidate_id", Json("codex-cli:../x")),
       "Affectations de stack Brightfold incoherentes."},
      {"wrong worker", exp("/candidate_stacks/0/bindings/0/candidate/candidate_id", Json("claude-code:x")),
       "Candidat Brightfold incoherent: worker."},
      {"no claim", exp("/claim_level", std::nullopt), "Niveau de preuve Brightfold absent."},
      {"claim capital", exp("/claim_level", Json("Exploratory")), "Niveau de preuve Brightfold invalide."},
      {"scientific claimed", exp("/readiness/scientific_ready", Json(true)), "Readiness scientifique Brightfold injustifiee."},
      {"no policy", mutate(r, "/policy", std::nullopt), "Politique Brightfold non conforme."},
      {"compile only false", mutate(r, "/policy/compile_protocol_only", Json(false)),
       "Gate humaine ou confidentialite Brightfold invalide."},
      {"experiment changed", mutate(r, "/experiment/created_at_ms", Json(1)), "Empreinte de l'experience Brightfold incoherente."},
      {"result changed", mutate(r, "/generated_at_ms", Json(1), Resign::No), "Empreinte du resultat Brightfold incoherente."},
      {"wrong algorithm text", mutate(r, "/integrity/algorithm", Json("MD5"), Resign::No), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = validate_brightfold_result(c.doc);
    // An empty expected message means the document must still validate.
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.want);
    }
  }
  // Only JSON objects can be signed; an array is refused with its own message.
  EXPECT_EQ(sign_document(Json::array()).error(), "Document Brightfold invalide.");
}

TEST(Stacks, NormalizeBindAndValidate) {
  // With no selection the three default stacks come back in a fixed order.
  EXPECT_EQ(normalize_stack_keys(std::nullopt).value(),
            (std::vector<std::string>{"codex-solo", "claude-solo", "hermes-codex-claude"}));
  // Keys are trimmed of spaces and tabs and lower-cased before lookup, so "  CODEX-Solo\t" becomes
  // "codex-solo".
  EXPECT_EQ(normalize_stack_keys(std::vector<std::string>{"  CODEX-Solo\t"}).value(), std::vector<std::string>{"codex-solo"});
  // Duplicates are detected after case folding, so two spellings of the same key collide.
  EXPECT_EQ(normalize_stack_keys(std::vector<std::string>{"codex-solo", "CODEX-SOLO"}).error(), "Stack Brightfold dupliquee.");
  EXPECT_EQ(normalize_stack_keys(std::vector<std::string>{" "}).error(), "Stack Brightfold inconnue.");
  // Both an empty list and a five-entry list are rejected as a bad selection, before any check for
  // unknown or duplicate keys.
  EXPECT_EQ(normalize_stack_keys(std::vector<std::string>{}).error(), "Selection de stacks Brightfold invalide.");
  EXPECT_EQ(normalize_stack_keys(std::vector<std::string>(5, "codex-solo")).error(), "Selection de stacks Brightfold invalide.");

  // Every id here sorts before "codex-cli:a" except "b". The unavailable "0", the dotted ".." and
  // the spaced " x" are all passed over, so only available candidates with a safe suffix are
  // eligible, and the smallest of those wins.
  const Json routing_ab = {{"candidates", Json::array({candidate("codex-cli:b"), candidate("codex-cli:a"),
                                                       candidate("codex-cli:0", false), candidate("codex-cli:.."),
                                                       candidate("codex-cli: x")})}};
  EXPECT_EQ(candidate_by_prefix(routing_ab, "codex-cli:")->at("candidate_id"), "codex-cli:a");
  // An empty suffix after the prefix is still returned, so emptiness alone does not make a
  // candidate ineligible.
  EXPECT_TRUE(candidate_by_prefix({{"candidates", Json::array({candidate("codex-cli:")})}}, "codex-cli:").has_value());
  Json no_auth = candidate("claude-code:z");
  // The candidate's auth member is removed. The record still builds, with a null auth status and
  // quota_verified false, instead of failing.
  no_auth.erase("auth");
  auto rec = candidate_by_prefix({{"candidates", Json::array({no_auth})}}, "claude-code:");
  EXPECT_TRUE(rec->at("auth_status").is_null());
  EXPECT_EQ(rec->at("quota_verified"), false);

  // With empty routing all three hermes roles are unbound, giving one blocker per role in planner,
  // worker, verifier order.
  const Json hermes = compile_candidate_stack("hermes-codex-claude", Json::object(), std::string(64, 'a'), std::nullopt);
  EXPECT_EQ(hermes["blockers"], Json::array({"missing_planner", "missing_worker", "missing_independent_verifier"}));
  EXPECT_EQ(hermes["available"], false);
  // Bindings with unbound roles still validate when the stack is marked unavailable, matching the
  // "unbound, unavailable" case further down.
  EXPECT_TRUE(validate_stack_bindings("hermes-codex-claude", hermes["bindings"], false).ok());
  // Only the worker is reported missing for codex-solo. The verifier is bound to the evaluator and
  // does not come from routing.
  EXPECT_EQ(compile_candidate_stack("codex-solo", Json::object(), "d", std::nullopt)["blockers"], Json::array({"missing_worker"}));

  struct Ollama {
    std::string id;
    bool ok;
  };
  // Accepted Ollama ids use the ollama_wsl or ollama_native segment, a non-empty model part
  // without '/', '..' or spaces, and at most 180 model characters. 180 'm's passes and 181 fails.
  for (const auto& c : std::vector<Ollama>{{"local-model:ollama_wsl:a", true},
                                           {"local-model:ollama_native:", false},
                                           {"local-model:ollama_native:/a", false},
                                           {"local-model:ollama_native:a..b", false},
                                           {"local-model:ollama_native:a b", false},
                                           {"local-model:other:a", false},
                                           {"local-model:ollama_native:" + std::string(180, 'm'), true},
                                           {"local-model:ollama_native:" + std::string(181, 'm'), false}}) {
    EXPECT_EQ(safe_ollama_candidate_id(c.id), c.ok) << c.id;
  }
  Json other_provider = candidate("local-model:ollama_native:m");
  other_provider["provider"] = "lmstudio";
  const Json r2 = {{"candidates", Json::array({other_provider, candidate("local-model:ollama_native:M")})}};
  // Neither candidate matches: one has a different provider, the other differs only in case (M vs
  // m). The lookup therefore checks the provider and compares ids case-sensitively.
  EXPECT_EQ(compile_candidate_stack("ollama-local", r2, "d", "local-model:ollama_native:m")["available"], false);

  // A null id yields a null candidate, which is how an unbound role is written in a binding.
  auto binding = [](const char* role, const Json& id) {
    return Json{{"role", role}, {"candidate", id.is_null() ? Json(nullptr) : Json{{"candidate_id", id}}},
                {"execution_started", false}};
  };
  const Json eval = Json(kEvaluatorId);
  struct V {
    const char* name;
    std::string key;
    Json bindings;
    bool available;
    std::string want;
  };
  // Role checks run before candidate checks: a duplicated role or a missing role is reported ahead
  // of a wrong worker id. A null worker is only an error when the stack claims to be available.
  const std::vector<V> vs = {
      {"two workers", "codex-solo", Json::array({binding("worker", "codex-cli:a"), binding("worker", eval)}), true,
       "Roles Brightfold dupliques ou absents."},
      {"planner instead of verifier", "codex-solo", Json::array({binding("worker", "codex-cli:a"), binding("planner", eval)}),
       true, "Role Brightfold absent: independent_verifier."},
      {"claude as codex worker", "codex-solo", Json::array({binding("worker", "claude-code:a"), binding("independent_verifier", eval)}),
       true, "Candidat Brightfold incoherent: worker."},
      {"unbound, unavailable", "codex-solo", Json::array({binding("worker", nullptr), binding("independent_verifier", eval)}),
       false, ""},
      {"unbound, available", "codex-solo", Json::array({binding("worker", nullptr), binding("independent_verifier", eval)}),
       true, "Candidat Brightfold absent: worker."},
      {"bare local model", "ollama-local", Json::array({binding("worker", "local-model:m"), binding("independent_verifier", eval)}),
       true, "Candidat Brightfold incoherent: worker."},
      {"wsl local model", "ollama-local",
       Json::array({binding("worker", "local-model:ollama_wsl:m"), binding("independent_verifier", eval)}), true, ""},
      {"three roles for codex", "codex-solo",
       Json::array({binding("worker", "codex-cli:a"), binding("independent_verifier", eval), binding("planner", eval)}), true,
       "Nombre de roles Brightfold incoherent."},
      {"unknown key", "codex", Json::array(), true, "Stack Brightfold inconnue."},
  };
  for (const auto& v : vs) {
    SCOPED_TRACE(v.name);
    auto st = validate_stack_bindings(v.key, v.bindings, v.available);
    if (v.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), v.want);
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold
