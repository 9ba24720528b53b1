// Roles and the result document: golden scoring rows, statuses, the order
// of the checks, the sealed document and its validator, including the round
// trip through the page (whole floats written as integers).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capability_router/capability_router.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "kit/fake_app.hpp"
#include "lib/text.hpp"
#include "router_fixtures.hpp"

namespace torvane::capability_router {
namespace {

using fixtures::all_tools;
using fixtures::model;
using fixtures::plan;
using fixtures::request;

// A comparable copy of an assignment holding only role, candidate, score and reasons, so the
// golden rows leave out label, confidence and the execution flag; the defaulted == compares those
// four.
struct Assigned {
  std::string role;
  std::string candidate_id;
  int64_t score;
  std::vector<std::string> reasons;
  bool operator==(const Assigned&) const = default;
};

std::vector<Assigned> assigned(const RoleAssignments& r) {
  std::vector<Assigned> out;
  for (const auto& a : r.assignments) out.push_back({a.role, a.candidate_id, a.score, a.reasons});
  return out;
}

// Lets gtest print a mismatched row as role=candidate:score[reasons] instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Assigned& a) {
  os << a.role << "=" << a.candidate_id << ":" << a.score << "[";
  for (const auto& r : a.reasons) os << r << " ";
  return os << "]";
}

// Builds a local-model candidate as the router would, by routing a single model and copying back
// id, label, capabilities and access mode; every other member keeps its default.
CapabilityCandidate local(const std::string& ref) {
  auto r = request();
  r.installed_models = std::vector<LocalModelCapabilityInput>{model(ref)};
  auto doc = route_capabilities(r, {});
  EXPECT_TRUE(doc.ok());
  CapabilityCandidate c;
  const Json& j = (*doc)["candidates"][0];
  c.id = j["id"];
  c.label = j["label"];
  c.available = true;
  c.capabilities = j["capabilities"].get<std::vector<std::string>>();
  c.access_mode = j["access_mode"];
  return c;
}

// Read as sums over reasons, the rows expose the pieces. The orchestration reason is worth 12: the
// planner with it scores 57, the lone tool without it 45. The cost priority adds 8 to every tool
// (57 to 65, 45 to 53, 65 to 73). For the local model at 25, privacy adds 25 (giving 50) and cost
// adds 20 (giving 45). A priority reason sits just before evidence:available, and roles nobody can
// take land in unresolved_roles.
TEST(AssignRoles, GoldenRows) {
  const std::string qwen = "local-model:ollama_native:qwen2.5-coder:7b";
  struct Case {
    const char* name;
    std::vector<CapabilityCandidate> candidates;
    const char* objective;
    const char* priority;
    std::vector<Assigned> want;
    std::vector<std::string> unresolved;
  };
  // In the single-tool row the one available tool takes both planner and worker, but the verifier
  // must differ from the worker, so that role stays unresolved.
  const std::vector<Case> cases = {
      {"four tools, general, balanced", all_tools(), "general", "balanced",
       {{"planner", "hermes-agent:linux_native", 57,
         {"capability:planning", "capability:analysis", "role:orchestration", "evidence:available"}},
        {"worker", "claude-code:linux_native", 45, {"capability:analysis", "capability:writing", "evidence:available"}},
        {"independent_verifier", "codex-cli:linux_native", 65,
         {"capability:audit", "capability:tests", "capability:analysis", "evidence:available"}}},
       {}},
      {"four tools, code", all_tools(), "code", "balanced",
       {{"planner", "hermes-agent:linux_native", 57,
         {"capability:planning", "capability:analysis", "role:orchestration", "evidence:available"}},
        {"worker", "claude-code:linux_native", 65,
         {"capability:code", "capability:repository_edit", "capability:tests", "evidence:available"}},
        {"independent_verifier", "codex-cli:linux_native", 65,
         {"capability:audit", "capability:tests", "capability:analysis", "evidence:available"}}},
       {}},
      {"four tools, cost", all_tools(), "general", "cost",
       {{"planner", "hermes-agent:linux_native", 65,
         {"capability:planning", "capability:analysis", "role:orchestration", "priority:existing_cli_quota_unknown",
          "evidence:available"}},
        {"worker", "claude-code:linux_native", 53,
         {"capability:analysis", "capability:writing", "priority:existing_cli_quota_unknown", "evidence:available"}},
        {"independent_verifier", "codex-cli:linux_native", 73,
         {"capability:audit", "capability:tests", "capability:analysis", "priority:existing_cli_quota_unknown",
          "evidence:available"}}},
       {}},
      {"one local qwen, code", {local("qwen2.5-coder:7b")}, "code", "balanced",
       {{"worker", qwen, 25, {"capability:code", "evidence:available"}}}, {"planner", "independent_verifier"}},
      {"one local qwen, code, privacy", {local("qwen2.5-coder:7b")}, "code", "privacy",
       {{"worker", qwen, 50, {"capability:code", "priority:privacy_local", "evidence:available"}}},
       {"planner", "independent_verifier"}},
      {"one local qwen, code, cost", {local("qwen2.5-coder:7b")}, "code", "cost",
       {{"worker", qwen, 45, {"capability:code", "priority:local_energy", "evidence:available"}}},
       {"planner", "independent_verifier"}},
      {"unavailable tools take no role", all_tools(false), "general", "balanced", {},
       {"planner", "worker", "independent_verifier"}},
      {"the verifier never repeats the worker",
       {fixtures::tool("claude-code", true)}, "general", "balanced",
       {{"planner", "claude-code:linux_native", 45, {"capability:planning", "capability:analysis", "evidence:available"}},
        {"worker", "claude-code:linux_native", 45, {"capability:analysis", "capability:writing", "evidence:available"}}},
       {"independent_verifier"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument says whether the plan is ready; false is tried after the rows.
    auto r = assign_roles(c.candidates, c.objective, c.priority, true);
    EXPECT_EQ(assigned(r), c.want);
    EXPECT_EQ(r.unresolved_roles, c.unresolved);
  }
  // A plan that is not ready blocks every role whatever the candidates, and the roles are listed
  // in planner, worker, verifier order.
  auto blocked = assign_roles(all_tools(), "general", "balanced", false);
  EXPECT_TRUE(blocked.assignments.empty());
  EXPECT_EQ(blocked.unresolved_roles, (std::vector<std::string>{"planner", "worker", "independent_verifier"}));
}

// Status follows coverage: all three roles filled is complete, some filled is partial (here the
// local model takes only the worker), none is no_eligible_capability. Only a boolean true counts
// as ready; a missing value, false and the string "true" all block. Candidates are listed in every
// case, blocked or not, one per tool and per model.
TEST(RouteCapabilities, Statuses) {
  struct Case {
    const char* name;
    Json plan;
    std::vector<CapabilityCandidate> tools;
    std::vector<LocalModelCapabilityInput> models;
    const char* status;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"complete", plan(), all_tools(), {}, "proposal_complete", true},
      {"partial", plan(), all_tools(false), {model("qwen2.5-coder:7b")}, "proposal_partial", true},
      {"nobody eligible", plan(), all_tools(false), {}, "no_eligible_capability", true},
      {"readiness missing", plan("\"balanced\"", ""), all_tools(), {}, "dorudevir_blocked", false},
      {"readiness false", plan("\"balanced\"", "false"), all_tools(), {}, "dorudevir_blocked", false},
      {"readiness a string", plan("\"balanced\"", "\"true\""), all_tools(), {}, "dorudevir_blocked", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.plan);
    r.installed_models = c.models;
    // A fixed generation time in milliseconds keeps the documents independent of the clock.
    auto doc = route_capabilities(r, c.tools, 1767225600000);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)["routing"]["status"], c.status);
    EXPECT_EQ((*doc)["routing"]["dorudevir_ready"], c.ready);
    EXPECT_EQ((*doc)["candidates"].size(), c.tools.size() + c.models.size());
    if (!c.ready) {
      EXPECT_TRUE((*doc)["routing"]["assignments"].empty());
      EXPECT_EQ((*doc)["routing"]["unresolved_roles"].size(), 3u);
    }
    EXPECT_TRUE(validate_capability_router_result(*doc).ok());
  }
}

// route_capabilities checks in a fixed order and reports only the first failure: request schema,
// an executable plan, the objective, the priority, the model count, then each reference. The
// objective is trimmed and lower-cased, so "  Research\t" passes; the priority is matched exactly,
// so "Privacy" and " privacy" fail, while a missing or non-string priority falls back to balanced.
TEST(RouteCapabilities, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(RouteDorudevirCapabilitiesRequest&)> edit;
    const char* want;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"another request schema, with every other fault too",
       [](auto& r) {
         // Every later check would fail too, yet only the schema error comes back.
         r.schema = "veltrano.capability_router_request.v2";
         r.dorudevir = Json::object();
         r.objective_kind = "coding";
       },
       "Contrat Capability Router invalide."},
      {"an executable plan", [](auto& r) { r.dorudevir["execution_enabled"] = true; },
       "Le Capability Router refuse un Dorudevir executable."},
      {"an unknown objective before an unknown priority",
       [](auto& r) {
         r.objective_kind = "coding";
         r.dorudevir = plan("\"Privacy\"");
       },
       "Type de mission Capability Router inconnu."},
      {"an empty objective", [](auto& r) { r.objective_kind = ""; }, "Type de mission Capability Router inconnu."},
      {"an objective of spaces", [](auto& r) { r.objective_kind = "   "; }, "Type de mission Capability Router inconnu."},
      {"Research with spaces", [](auto& r) { r.objective_kind = "  Research\t"; }, nullptr},
      {"priority Privacy", [](auto& r) { r.dorudevir = plan("\"Privacy\""); }, "Priorite Dorudevir inconnue."},
      {"priority with a leading space", [](auto& r) { r.dorudevir = plan("\" privacy\""); }, "Priorite Dorudevir inconnue."},
      {"an unknown priority before too many models",
       [](auto& r) {
         r.dorudevir = plan("\"fast\"");
         // 65 models exceed the limit of 64, but the priority check runs first.
         r.installed_models = std::vector<LocalModelCapabilityInput>(65, model("a:1"));
       },
       "Priorite Dorudevir inconnue."},
      {"priority missing is balanced", [](auto& r) { r.dorudevir = plan(""); }, nullptr},
      {"priority not a string is balanced", [](auto& r) { r.dorudevir = plan("7"); }, nullptr},
      {"too many models before a bad reference",
       [](auto& r) {
         auto models = std::vector<LocalModelCapabilityInput>(64, model("a:1"));
         // 64 good models plus one bad reference in front make 65: the count is refused before the
         // bad reference is looked at, even though it is first in the list.
         models.insert(models.begin(), model("bad ref"));
         r.installed_models = models;
       },
       "Trop de modeles locaux dans le contrat Capability Router."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    c.edit(r);
    auto doc = route_capabilities(r, all_tools());
    if (!c.want) {
      EXPECT_TRUE(doc.ok()) << doc.error();
    } else {
      ASSERT_FALSE(doc.ok());
      EXPECT_EQ(doc.error(), c.want);
    }
  }
  // The objective is written back normalised, so " Research " becomes research.
  auto research = request();
  research.objective_kind = " Research ";
  EXPECT_EQ((*route_capabilities(research, {}))["objective_kind"], "research");
}

// Top-level members keep a fixed order, while the nested maps policy, privacy, integrity and
// routing are written with sorted keys. dorudevir_ref copies the plan's id, source key and digest,
// and objective_kind is general when the request leaves it unset.
TEST(RouteCapabilities, TheWholeDocument) {
  auto r = request();
  r.installed_models = std::vector<LocalModelCapabilityInput>{model("qwen2.5-coder:7b", "ollama", 5.0)};
  auto doc = route_capabilities(r, all_tools(), 1767225600000);
  ASSERT_TRUE(doc.ok()) << doc.error();
  std::vector<std::string> keys;
  for (const auto& m : doc->items()) keys.push_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "router", "generated_at_ms", "dry_run",
                                            "execution_started", "credentials_read", "repository_scanned",
                                            "repository_modified", "network_called", "dorudevir_ref", "objective_kind",
                                            "candidates", "routing", "policy", "privacy", "integrity"}));
  Json head = *doc;
  // Candidates and routing are removed so the rest can be compared as one string; the two digests
  // are spliced in because they depend on content.
  for (const char* k : {"candidates", "routing"}) head.erase(k);
  // plan() with the same arguments gives the same sealed plan, so this digest is the one the
  // request carried.
  const std::string plan_digest = plan()["integrity"]["digest"];
  EXPECT_EQ(write_json(head),
            R"j({"schema":"veltrano.capability_router_result.v1","contract_version":"2026-07-12",)j"
            R"j("router":"veltrano-capability-router-v0","generated_at_ms":1767225600000,"dry_run":true,)j"
            R"j("execution_started":false,"credentials_read":false,"repository_scanned":false,"repository_modified":false,)j"
            R"j("network_called":false,"dorudevir_ref":{"dorudevir_id":"dorudevir-card-7","integrity_digest":")j" +
                plan_digest +
                R"j(","source_key":"planka:board-1:card-7"},"objective_kind":"general",)j"
                R"j("policy":{"create_worktrees":false,"detect_only":true,"human_approval_required_before_execution":true,)j"
                R"j("merge":false,"modify_repository":false,"publish":false,"spend_api_credit":false,"start_agents":false,)j"
                R"j("write_board":false},"privacy":{"command_paths_returned":false,"credential_files_read_by_veltrano":false,)j"
                R"j("persisted":false,"raw_task_context_returned":false,"tokens_returned":false},)j"
                R"j("integrity":{"algorithm":"SHA-256","canonicalization":"recursive-key-sort-json-v1","digest":")j" +
                (*doc)["integrity"]["digest"].get<std::string>() + R"j(","scope":"canonical_document_without_integrity"}})j");
  // With every role filled, unresolved_roles is empty.
  Json routing = (*doc)["routing"];
  routing.erase("assignments");
  EXPECT_EQ(write_json(routing),
            R"j({"brand_locked":false,"dorudevir_ready":true,"independent_verifier_enforced":true,)j"
            R"j("performance_benchmark_used":false,"schema":"veltrano.capability_routing.v1",)j"
            R"j("selection_basis":"declared_capabilities_and_local_evidence_v1","status":"proposal_complete",)j"
            R"j("subscription_quota_verified":false,"unresolved_roles":[]})j");
  // Inside the routing map the assignments are generic maps too: keys in byte order.
  EXPECT_EQ(write_json((*doc)["routing"]["assignments"][0]),
            R"j({"candidate_id":"hermes-agent:linux_native","candidate_label":"Hermes Agent · Linux",)j"
            R"j("confidence":"declared_capability_match","reasons":["capability:planning","capability:analysis",)j"
            R"j("role:orchestration","evidence:available"],"role":"planner","score":57,"task_execution_started":false})j");
  // A RoleAssignment written directly keeps declaration order, unlike the key-sorted copy inside
  // routing above.
  EXPECT_EQ(write_json(to_json(RoleAssignment{"worker", "x", "X", 5, "declared_capability_match", {"evidence:available"}, false})),
            R"j({"role":"worker","candidate_id":"x","candidate_label":"X","score":5,"confidence":"declared_capability_match",)j"
            R"j("reasons":["evidence:available"],"task_execution_started":false})j");
  // The local model comes last; its whole size is written as an integer.
  EXPECT_EQ((*doc)["candidates"][4]["id"], "local-model:ollama_native:qwen2.5-coder:7b");
  // Given as 5.0, the size is written as 5.
  EXPECT_EQ(write_json((*doc)["candidates"][4]["evidence"]["size_gb"]), "5");

  // A plan without the copied members gives nulls.
  Json bare = plan();
  bare.erase("dorudevir_id");
  bare.erase("source");
  // The edited plan is sealed again so its digest covers the shortened content.
  auto doc2 = route_capabilities(request(fixtures::seal(bare)), {});
  ASSERT_TRUE(doc2.ok()) << doc2.error();
  EXPECT_TRUE((*doc2)["dorudevir_ref"]["dorudevir_id"].is_null());
  EXPECT_TRUE((*doc2)["dorudevir_ref"]["source_key"].is_null());
}

// A sealed document after an edit, with a fresh digest over the edited copy.
Json resealed(Json doc) {
  doc.erase("integrity");
  normalize_json_numbers_for_ipc(doc);
  doc["integrity"] = integrity_block(canonical_sha256(doc));
  return doc;
}

// Four tools and two local models: candidate 4 is the native model of size 5, and the assignments
// run planner, worker, verifier, the positions the validator rows index.
Json produced() {
  auto r = request();
  r.installed_models = std::vector<LocalModelCapabilityInput>{model("qwen2.5-coder:7b", "ollama", 5.0),
                                                              model("llama3:8b", "wsl", 4.7)};
  auto doc = route_capabilities(r, all_tools());
  EXPECT_TRUE(doc.ok());
  return *doc;
}

// The document goes out as text and back in, whole floats become integers, and it goes out and
// back again; the validator still accepts that copy, since the digest is taken over
// number-normalised content.
TEST(ValidateCapabilityRouterResult, RoundTripThroughThePage) {
  Json doc = produced();
  // Written, re-read as the page does, whole floats as integers, written
  // again: the ledger and the other modules receive that copy.
  auto page = parse_json(write_json(doc));
  ASSERT_TRUE(page.ok());
  normalize_json_numbers_for_ipc(*page);
  auto back = parse_json(write_json(*page));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(validate_capability_router_result(*back).ok());

  // Even a producer that kept 5 as a float digests alike.
  Json as_float = doc;
  // Not resealed: 5.0 and 5 digest alike.
  as_float["candidates"][4]["evidence"]["size_gb"] = 5.0;
  EXPECT_TRUE(validate_capability_router_result(as_float).ok());

  Json tampered = *back;
  // A real change from 5 to 6 without a new digest is refused.
  tampered["candidates"][4]["evidence"]["size_gb"] = 6;
  auto refused = validate_capability_router_result(tampered);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Empreinte Capability Router incoherente.");
}

// The validator reports the first broken rule in this order: simulation flags, policy, human gate,
// presence of assignments, each assignment's execution flag, distinct worker and verifier, then
// the seal. Rows with reseal get a fresh digest so the rule under test decides rather than the
// digest; the remaining rows keep the old digest to test the seal. detect_only, the privacy block
// and a missing verifier are not checked.
TEST(ValidateCapabilityRouterResult, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool reseal;
    const char* want;  // nullptr: accepted
  };
  // In the produced document the worker sits at index 1 and the verifier at index 2.
  auto worker = [](Json& d) -> Json& { return d["routing"]["assignments"][1]; };
  auto verifier = [](Json& d) -> Json& { return d["routing"]["assignments"][2]; };
  // A digest one character short is reported as absent, while a full-length digest in upper case,
  // or one that no longer matches the content, is reported as incoherent.
  const std::vector<Case> cases = {
      {"as produced", [](Json&) {}, false, nullptr},
      {"another schema", [](Json& d) { d["schema"] = "veltrano.capability_router_result.v2"; }, true,
       "Contrat Capability Router non conforme au mode simulation."},
      {"not a dry run", [](Json& d) { d["dry_run"] = false; }, true,
       "Contrat Capability Router non conforme au mode simulation."},
      {"network called", [](Json& d) { d["network_called"] = true; }, true,
       "Contrat Capability Router non conforme au mode simulation."},
      {"execution flag missing", [](Json& d) { d.erase("execution_started"); }, true,
       "Contrat Capability Router non conforme au mode simulation."},
      {"a policy that starts agents", [](Json& d) { d["policy"]["start_agents"] = true; }, true,
       "Politique Capability Router non conforme."},
      {"a policy that is not an object", [](Json& d) { d["policy"] = "none"; }, true,
       "Politique Capability Router non conforme."},
      {"no human gate", [](Json& d) { d["policy"].erase("human_approval_required_before_execution"); }, true,
       "Gate humaine Capability Router absente."},
      {"no assignments", [](Json& d) { d["routing"].erase("assignments"); }, true,
       "Affectations Capability Router absentes."},
      {"an assignment that started", [&](Json& d) { worker(d)["task_execution_started"] = true; }, true,
       "Une affectation Capability Router a demarre une execution."},
      {"an assignment without the flag", [&](Json& d) { verifier(d).erase("task_execution_started"); }, true,
       "Une affectation Capability Router a demarre une execution."},
      {"an assignment that is not an object", [](Json& d) { d["routing"]["assignments"].push_back(1); }, true,
       "Une affectation Capability Router a demarre une execution."},
      {"worker and verifier alike", [&](Json& d) { verifier(d)["candidate_id"] = worker(d)["candidate_id"]; }, true,
       "Le worker et le verificateur doivent rester distincts."},
      {"worker and verifier both without candidate_id",
       [&](Json& d) {
         // A missing id and a numeric id count as alike, so the pair is refused as not distinct.
         worker(d).erase("candidate_id");
         verifier(d)["candidate_id"] = 7;
       },
       true, "Le worker et le verificateur doivent rester distincts."},
      {"a worker without a verifier", [](Json& d) { d["routing"]["assignments"].erase(2); }, true, nullptr},
      {"detect_only and privacy changed", [](Json& d) {
         d["policy"]["detect_only"] = false;
         d["privacy"]["persisted"] = true;
       }, true, nullptr},
      {"a digest of 63 characters",
       [](Json& d) { d["integrity"]["digest"] = d["integrity"]["digest"].get<std::string>().substr(1); }, false,
       "Empreinte Capability Router absente."},
      {"no integrity", [](Json& d) { d.erase("integrity"); }, false, "Empreinte Capability Router absente."},
      {"the digest in upper case",
       [](Json& d) { d["integrity"]["digest"] = ascii_upper(d["integrity"]["digest"].get<std::string>()); }, false,
       "Empreinte Capability Router incoherente."},
      {"a member changed without a new digest", [](Json& d) { d["objective_kind"] = "code"; }, false,
       "Empreinte Capability Router incoherente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = produced();
    c.edit(doc);
    if (c.reseal) doc = resealed(doc);
    auto r = validate_capability_router_result(doc);
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // A document that is not an object is refused.
  ASSERT_FALSE(validate_capability_router_result(Json::array()).ok());
}

// The command as the page calls it, with the four fake tools first on PATH.
TEST(RouteDorudevirCapabilitiesCommand, ThroughTheDispatcher) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  fake.on("codex", "--version", {"codex-cli 0.41.0\n"});
  fake.on("claude", "--version", {"2.1.4 (Claude Code)\n"});
  fake.on("hermes", "--version", {"Hermes Agent v0.12.0\n"});
  fake.on("kimi", "--version", {"kimi, version 1.2.0\n"});
  testkit::FakeApp app;
  Json payload = Json::object();
  payload["request"] = {{"schema", kRequestSchema},
                        {"dorudevir", plan()},
                        {"objective_kind", "general"},
                        {"installed_models", Json::array({{{"model_ref", "qwen2.5-coder:7b"}, {"size_gb", 5}}})},
                        {"timeout_seconds", 0}};
  auto r = app.call("route_dorudevir_capabilities", payload);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& a = (*r)["routing"]["assignments"];
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["candidate_id"], "hermes-agent:linux_native");
  EXPECT_EQ(a[0]["score"], 57);
  EXPECT_EQ(a[1]["candidate_id"], "claude-code:linux_native");
  EXPECT_EQ(a[1]["score"], 45);
  EXPECT_EQ(a[2]["candidate_id"], "codex-cli:linux_native");
  EXPECT_EQ(a[2]["score"], 65);
  EXPECT_EQ((*r)["routing"]["status"], "proposal_complete");
  EXPECT_EQ((*r)["candidates"][0]["evidence"]["timeout_ms"], 2000);
  // The version is the first piece with a digit; the tool name with its comma and the word version
  // have none, so 1.2.0 is taken.
  EXPECT_EQ((*r)["candidates"][3]["version"], "1.2.0");

  // The dispatcher's answer survives the page round trip and still validates.
  auto reread = parse_json(write_json(*r));
  ASSERT_TRUE(reread.ok());
  normalize_json_numbers_for_ipc(*reread);
  EXPECT_TRUE(validate_capability_router_result(*reread).ok());
}

// Argument parsing fails on missing members, on a negative or fractional timeout and on a size
// given as text; after that the router's own schema and plan checks run. All of these fail before
// detection, so no fake command runs.
TEST(RouteDorudevirCapabilitiesCommand, ArgumentErrorsAndEarlyChecks) {
  testkit::FakeAgentCli fake(/*exclusive=*/true);
  fake.on("codex", "--version", {"codex-cli 0.41.0\n"});
  testkit::FakeApp app;
  struct Case {
    const char* name;
    Json request;
    const char* want;  // a substring of the error
  };
  const std::vector<Case> cases = {
      {"no dorudevir", {{"schema", kRequestSchema}}, "missing field `dorudevir`"},
      {"no schema", {{"dorudevir", plan()}}, "missing field `schema`"},
      {"a negative timeout", {{"schema", kRequestSchema}, {"dorudevir", plan()}, {"timeout_seconds", -1}}, "invalid args `request`"},
      {"a fractional timeout", {{"schema", kRequestSchema}, {"dorudevir", plan()}, {"timeout_seconds", 2.5}}, "invalid args `request`"},
      {"a model size as text",
       {{"schema", kRequestSchema}, {"dorudevir", plan()}, {"installed_models", Json::array({{{"model_ref", "a"}, {"size_gb", "5"}}})}},
       "invalid args `request`"},
      {"a wrong schema", {{"schema", "x"}, {"dorudevir", plan()}}, "Contrat Capability Router invalide."},
      {"an invalid plan", {{"schema", kRequestSchema}, {"dorudevir", nullptr}}, "Contrat Dorudevir invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload = Json::object();
    payload["request"] = c.request;
    auto r = app.call("route_dorudevir_capabilities", payload);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
  // Nothing was probed for any of them.
  EXPECT_TRUE(fake.runs("codex").empty());
}

}  // namespace
}  // namespace torvane::capability_router
