// The five documents a Codex pilot result is bound to in the page (the
// Dorudevir plan, the capability routing, the Brightfold experiment, the
// reference pilot proof and the run result), each written by its own
// producer, kept under tests/vectors/dorudevir-arena-chain.json for the page's
// tests. The plan and the routing come from the composer and the router (the
// agent command lines detected are fakes on PATH), the experiment, the
// workspace batch, the isolation probe and the reference pilot from the
// Brightfold test world (real bubblewrap), and the result from the Arena's
// own assembly and signature over the verified "codex-solo" copy, the bound
// candidate and a real submission check of candidate files; only the Codex
// run itself, the static evaluator's time and the browser evidence are
// synthetic. Ids, digests and times drawn at random or from the clock differ
// from run to run and are compared by shape; every other member must match
// the stored file. TORVANE_WRITE_GOLDENS=1 rewrites the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "capability_router/capability_router.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/dorudevir_fixtures.hpp"
#include "kit/files.hpp"
#include "kit/golden.hpp"

namespace torvane::dorudevir_arena {
namespace {

namespace fs = std::filesystem;

const char* kGoldenPath = "/tests/vectors/dorudevir-arena-chain.json";
constexpr uint64_t kCompiledAt = 1765500000000;

Json take(Result<Json> r, const char* step) {
  EXPECT_TRUE(r.ok()) << step << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Json();
}

// A board card ready for an agent, compiled into a plan ready for review.
Json compiled_plan() {
  dorudevir_composer::CompileWorkCardRequest q;
  q.schema = dorudevir_composer::kCompileRequestSchema;
  q.card = Json::parse(R"({
    "source_key": "planka:board-1:card-42", "name": "Construire Vorure Dizo", "work_state": "ready_for_agent",
    "labels": ["agent"],
    "contract": {"missing": [], "context_present": true, "acceptance_checks_total": 3,
                 "permission_boundaries": ["agent:workspace-only"]}})");
  return take(dorudevir_composer::compile_plan(q, kCompiledAt), "plan");
}

// The routing of `plan` over the agent command lines detected on PATH (the
// fakes answer their version) and one installed local model.
Json routed(const Json& plan) {
  std::vector<capability_router::CapabilityCandidate> detected;
  {
    testkit::FakeAgentCli cli;
    cli.on("codex", "--version", testkit::AgentReply("codex-cli 0.46.0\n"));
    cli.on("claude", "--version", testkit::AgentReply("2.0.1 (Claude Code)\n"));
    cli.on("hermes", "--version", testkit::AgentReply("Hermes Agent v0.3.0\n"));
    // Failing first on PATH, so a Kimi installed on the machine does not change the routing.
    cli.on("kimi", "--version", testkit::AgentReply("", "kimi: not configured\n", 1));
    for (const auto& tool : capability_router::known_tools())
      detected.push_back(capability_router::probe_tool(tool, capability_router::kNativeEnvironment, std::chrono::seconds(4)));
  }
  capability_router::RouteDorudevirCapabilitiesRequest q;
  q.schema = capability_router::kRequestSchema;
  q.dorudevir = plan;
  q.installed_models = std::vector<capability_router::LocalModelCapabilityInput>{{"qwen3:8b", "native", 5.2}};
  return take(capability_router::route_capabilities(q, detected, kCompiledAt + 1000), "routing");
}

struct Chain {
  Json plan, routing, experiment, pilot, result;
  Json document() const {
    return Json{{"plan", plan}, {"routing", routing}, {"experiment", experiment}, {"reference_pilot", pilot},
                {"result", result}};
  }
};

// The whole chain, or a skip reason.
std::optional<std::string> build_chain(Chain& chain) {
  if (auto missing = testkit::bwrap_missing_facility()) return *missing;
  testkit::BrightfoldWorld world;
  chain.plan = compiled_plan();
  chain.routing = routed(chain.plan);
  world.use_plan_and_routing(chain.plan, chain.routing);
  const Json compile = world.experiment();
  chain.experiment = compile.at("experiment");
  chain.pilot = world.pilot_result();

  RunDorudevirArenaCodexPilotRequest request;
  request.schema = kRequestSchema;
  request.dorudevir = chain.plan;
  request.capability_routing = chain.routing;
  request.brightfold_result = compile;
  request.reference_pilot_result = chain.pilot;
  request.isolation_result = world.isolation_result();
  auto candidate = candidate_from_documents(chain.routing, compile, "codex-cli:linux_native");
  EXPECT_TRUE(candidate.ok()) << (candidate.ok() ? "" : candidate.error());
  if (!candidate.ok()) return std::nullopt;
  request.candidate_id = candidate->id;
  request.consent = testkit::codex_pilot_consent(candidate->id);
  request.budget = {{"max_duration_seconds", 300}, {"max_attempts", 1}, {"max_output_bytes", kOutputBudget}};

  PilotEvidence e;
  e.run_id = "wsa-00112233445566778899aabb";
  e.candidate = *candidate;
  e.backend = request.isolation_result.at("selected_backend").get<std::string>();
  const fs::path copy = world.app_data_dir() / "golden-codex-copy";
  auto workspace = brightfold_sandbox::copy_verified_workspace_for_stack(world, copy, std::string(kStackKey));
  EXPECT_TRUE(workspace.ok()) << (workspace.ok() ? "" : workspace.error());
  if (!workspace.ok()) return std::nullopt;
  e.workspace = *workspace;
  const auto game = testkit::candidate_game();
  testkit::write_text(copy / "index.html", game.index_html);
  testkit::write_text(copy / "styles.css", game.styles_css);
  testkit::write_text(copy / "game.js", game.game_js);
  auto submission = brightfold_candidate::validate_submission(copy);
  EXPECT_TRUE(submission.ok()) << (submission.ok() ? "" : submission.error());
  if (!submission.ok()) return std::nullopt;
  e.submission = *submission;
  e.prompt_sha256 = sha256_bytes(worker_prompt());
  e.execution.duration_ms = 41250;
  e.execution.stdout_capture = {testkit::synthetic_digest("stdout"), "", 12000};
  e.execution.stderr_capture = {testkit::synthetic_digest("stderr"), "", 300};
  e.execution.succeeded = true;
  e.evaluator_ms = 850;
  e.browser = testkit::synthetic_browser_evidence(e.submission.submission_digest, 9000);
  chain.result = assemble_result(request, e);
  EXPECT_TRUE(sign_document(chain.result).ok());
  return std::nullopt;
}

// The document with every value drawn at random or from the clock replaced
// by its kind: 64-hex digests, the ids of the experiment, hidden suite,
// workspace batch and reference pilot, times in milliseconds and durations.
Json shape(const Json& v, const std::string& key = "") {
  static const std::regex hex64("^[0-9a-f]{64}$");
  static const std::regex drawn_id("^(bf|bfp|bfsb|hs|hsr|bfx)-[0-9a-z_-]+$");
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = shape(it.value(), it.key());
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(shape(item, key));
    return out;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (std::regex_match(s, hex64)) return "<sha256>";
    if (std::regex_match(s, drawn_id)) return "<" + s.substr(0, s.find('-')) + "-id>";
    if (key.size() > 3 && key.compare(key.size() - 3, 3, "_at") == 0) return "<time>";
    return v;
  }
  if (v.is_number() && (key.size() > 3 && (key.compare(key.size() - 3, 3, "_ms") == 0))) return "<ms>";
  return v;
}


TEST(ArenaChainGolden, TheStoredChainIsWhatTheProducersWriteNow) {
  Chain chain;
  if (auto missing = build_chain(chain)) GTEST_SKIP() << *missing;
  ASSERT_FALSE(HasFailure());

  // The chain holds together as the page binds it.
  EXPECT_TRUE(validate_dorudevir_arena_result(chain.result).ok());
  EXPECT_EQ(chain.result["dorudevir_ref"]["integrity_digest"], chain.plan["integrity"]["digest"]);
  EXPECT_EQ(chain.result["router_ref"]["integrity_digest"], chain.routing["integrity"]["digest"]);
  EXPECT_EQ(chain.result["batch_ref"]["experiment_digest"], chain.experiment["integrity"]["digest"]);
  EXPECT_EQ(chain.result["batch_ref"]["protocol_digest"], chain.experiment["protocol_digest"]);
  EXPECT_EQ(chain.result["reference_pilot_ref"]["pilot_id"], chain.pilot["pilot_id"]);
  EXPECT_EQ(chain.result["reference_pilot_ref"]["integrity_digest"], chain.pilot["integrity"]["digest"]);
  EXPECT_EQ(chain.result["readiness"]["blockers"],
            Json::array({"hidden_suite_not_evaluated", "peer_candidates_not_run", "vendor_cost_not_measured",
                         "human_winner_decision_required"}));

  const Json fresh = chain.document();
  const auto text = testkit::golden_text(kGoldenPath, fresh.dump(2) + "\n");
  if (!text) return;
  auto stored = parse_json(*text);
  ASSERT_TRUE(stored.ok()) << stored.error();
  for (const char* part : {"plan", "routing", "experiment", "reference_pilot", "result"}) {
    EXPECT_EQ(shape((*stored)[part]).dump(2), shape(fresh[part]).dump(2))
        << part << " in " << kGoldenPath << " is stale: run this test with TORVANE_WRITE_GOLDENS=1";
  }
  // The stored chain is itself one bound chain the Arena's validator accepts.
  EXPECT_TRUE(validate_dorudevir_arena_result((*stored)["result"]).ok());
  EXPECT_EQ((*stored)["result"]["batch_ref"]["experiment_digest"], (*stored)["experiment"]["integrity"]["digest"]);
}

}  // namespace
}  // namespace torvane::dorudevir_arena
