// The Codex pilot through its command: the document checks before anything
// is created (each leaving no folder and no flag), then whole runs in the
// Brightfold test world with the fake Codex CLI, real bubblewrap and the
// real headless Chromium: the reference-derived candidate gives a validated
// document, and every way Codex can fail gives its sentence with the run
// root left empty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <future>
#include <thread>

#include "kit/fake_codex.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "kit/brightfold_compile_fixtures.hpp"
#include "kit/brightfold_game.hpp"
#include "kit/brightfold_world.hpp"
#include "kit/dorudevir_fixtures.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::dorudevir_arena {
namespace {

namespace fs = std::filesystem;
using testkit::mutate;
using testkit::Resign;

// Tests the pilot command run_dorudevir_arena_codex_pilot, called by name through ArenaWorld: a
// test world holding a signed plan ready for review and a routing whose first candidate is the CLI
// entry built here. Check cases change one field of a request, mostly without re-signing, and
// expect one exact sentence with ARENA_RUNNING off and no run root created. Run cases give the
// fake CLI a scenario, then check the result document, each failure sentence, peak memory when the
// final contract is huge or a link, and the single-run guard under two concurrent calls.
// kCandidateId is used by every candidate, consent and request unless a case changes it.
const char* kCandidateId = "codex-cli:linux-native";

Json codex_candidate(const std::string& id = kCandidateId, const std::string& environment = "linux_native") {
  return Json{{"id", id},
              {"available", true},
              {"label", "Codex CLI"},
              {"provider", "openai"},
              {"kind", "official_cli"},
              {"environment", environment},
              {"executable", "codex"},
              {"version", "0.46.0"},
              {"capabilities", {"analysis", "audit", "code", "planning", "repository_edit", "tests"}},
              {"auth", {{"status", "unknown"}, {"quota_verified", false}}}};
}

// The status is set before signing: signed_copy re-signs the changed plan, whereas a mutate with
// Resign::No would leave the old signature.
Json ready_plan() {
  Json p = brightfold::fixtures::plan(true, "ws-00112233445566778899aabb");
  p["status"] = "ready_for_human_review";
  return brightfold::fixtures::signed_copy(p);
}

Json consent_for(const std::string& id = kCandidateId) { return testkit::codex_pilot_consent(id); }

// The parameters are Json rather than integers, so a case can pass 300.0 and check that a floating
// number is refused even when its value is whole.
Json budget(Json seconds = 180, Json attempts = 1) {
  return Json{{"max_duration_seconds", seconds}, {"max_attempts", attempts}, {"max_output_bytes", 524288}};
}

// The test world with a plan ready for review and a routing whose Codex
// candidate is the official CLI, so the experiment binds it to "codex-solo".
class ArenaWorld : public testkit::BrightfoldWorld {
 public:
  // Fixture candidate 0 becomes the CLI entry in the chosen environment. The routing is then built
  // from the plan and these candidates and installed in the world together with the plan.
  explicit ArenaWorld(const std::string& environment = "linux_native") {
    plan_ = ready_plan();
    Json candidates = brightfold::fixtures::all_tools();
    candidates[0] = codex_candidate(kCandidateId, environment);
    routing_ = brightfold::fixtures::routing(plan_, "proposal_complete", candidates);
    use_plan_and_routing(plan_, routing_);
  }
  Json request(const std::string& candidate_id = kCandidateId) {
    return Json{{"schema", kRequestSchema},
                {"dorudevir", plan_},
                {"capability_routing", routing_},
                {"brightfold_result", experiment()},
                {"reference_pilot_result", pilot_result()},
                {"isolation_result", isolation_result()},
                {"candidate_id", candidate_id},
                {"consent", consent_for()},
                {"budget", budget()}};
  }
  // A request whose later documents are placeholders: for checks that fail
  // before they are read.
  Json early_request() {
    // The empty objects are refused once they are reached, as the spaced-id case in
    // RefusedBeforeAnythingIsCreated shows.
    return Json{{"schema", kRequestSchema},
                {"dorudevir", plan_},
                {"capability_routing", routing_},
                {"brightfold_result", experiment()},
                {"reference_pilot_result", Json::object()},
                {"isolation_result", Json::object()},
                {"candidate_id", kCandidateId},
                {"consent", consent_for()},
                {"budget", budget()}};
  }
  Result<Json> pilot(const Json& request) { return call("run_dorudevir_arena_codex_pilot", Json{{"request", request}}); }
  fs::path runs() const { return app_data_dir() / kRunRootName; }
  // True whether the run root was never made or was made and later emptied.
  bool runs_empty() const { return !fs::exists(runs()) || fs::is_empty(runs()); }
  Json plan_, routing_;
};

// Gives "ok" on success and the error text otherwise, so one EXPECT_EQ checks both the outcome and
// the message.
std::string outcome(const Result<Json>& r) { return r.ok() ? "ok" : r.error(); }

TEST(ArenaPilotChecks, RefusedBeforeAnythingIsCreated) {
  ArenaWorld world;
  const Json base = world.early_request();
  const Json plan = world.plan_;
  const Json routing = world.routing_;
  struct Case {
    std::string name;
    Json request;
    std::string message;
  };
  // With Resign::No the changed plan keeps its old signature, so a changed status is caught as a
  // fingerprint mismatch before any pairing rule is reached.
  std::vector<Case> cases = {
      {"schema", mutate(base, "/schema", "veltrano.dorudevir_arena_run_request.v2", Resign::No),
       "Contrat Dorudevir Arena invalide."},
      {"plan not signed", mutate(base, "/dorudevir/status", "blocked", Resign::No), "Empreinte Dorudevir incoherente."},
  };
  // Plans changed and re-signed, each with a routing made for it.
  {
    // Re-signed, so the signature holds and the refusal comes from the pair rules; the routing is
    // rebuilt for this plan for the same reason.
    Json blocked = brightfold::fixtures::signed_copy(mutate(plan, "/status", "blocked", Resign::No));
    Json r = brightfold::fixtures::routing(blocked, "proposal_complete", routing["candidates"]);
    cases.push_back({"plan blocked", mutate(mutate(base, "/dorudevir", blocked, Resign::No), "/capability_routing", r, Resign::No),
                "Dorudevir et routage ne forment pas une paire executable."});
    Json not_ready = brightfold::fixtures::signed_copy(mutate(plan, "/readiness/ready", false, Resign::No));
    Json r2 = brightfold::fixtures::routing(not_ready, "proposal_complete", routing["candidates"]);
    cases.push_back({"plan not ready",
                     mutate(mutate(base, "/dorudevir", not_ready, Resign::No), "/capability_routing", r2, Resign::No),
                     "Dorudevir et routage ne forment pas une paire executable."});
    Json partial = brightfold::fixtures::routing(plan, "proposal_partial", routing["candidates"]);
    cases.push_back({"routing partial", mutate(base, "/capability_routing", partial, Resign::No),
                     "Dorudevir et routage ne forment pas une paire executable."});
    // Neither the plan nor the routing names the plan: equal, so the pair
    // holds; the experiment names it, so the evidence does not.
    Json anonymous = brightfold::fixtures::signed_copy(mutate(plan, "/dorudevir_id", std::nullopt, Resign::No));
    Json r3 = brightfold::fixtures::routing(anonymous, "proposal_complete", routing["candidates"]);
    // The routing's reference to the plan also loses its id and is re-signed, so both sides lack
    // it equally.
    r3 = brightfold::fixtures::signed_copy(mutate(r3, "/dorudevir_ref/dorudevir_id", std::nullopt, Resign::No));
    cases.push_back({"ids missing on both sides",
                     mutate(mutate(base, "/dorudevir", anonymous, Resign::No), "/capability_routing", r3, Resign::No),
                     "Les preuves Dorudevir, Router et Brightfold ne correspondent pas."});
    // The routing names a plan that has no id: the pair fails.
    Json r4 = brightfold::fixtures::routing(plan, "proposal_complete", routing["candidates"]);
    cases.push_back({"routing names an anonymous plan",
                     mutate(mutate(base, "/dorudevir", anonymous, Resign::No), "/capability_routing", r4, Resign::No),
                     "Dorudevir et routage ne forment pas une paire executable."});
    // Only candidate 1's label differs, so the plan pair still holds but the routing no longer
    // matches the one the experiment was built from.
    Json other_routing = brightfold::fixtures::routing(plan, "proposal_complete",
                                                       mutate(routing["candidates"], "/1/label", "autre", Resign::No));
    cases.push_back({"experiment for another routing", mutate(base, "/capability_routing", other_routing, Resign::No),
                     "Les preuves Dorudevir, Router et Brightfold ne correspondent pas."});
  }
  // Refused ids: nothing after the colon, a slash, another tool's prefix, and an inner space.
  for (const char* id : {"codex-cli", "codex-cli:a/b", "claude-code:native", "codex-cli:linux native"})
    cases.push_back({std::string("id ") + id, mutate(base, "/candidate_id", id, Resign::No),
                     "Identifiant Codex Dorudevir Arena invalide."});
  // "codex-cli:" is 10 bytes, so 151 more make 161.
  cases.push_back({"id of 161 bytes", mutate(base, "/candidate_id", "codex-cli:" + std::string(151, 'a'), Resign::No),
                   "Identifiant Codex Dorudevir Arena invalide."});
  // Well formed, but not a candidate of the routing.
  cases.push_back({"id not routed", mutate(base, "/candidate_id", "codex-cli:other", Resign::No),
                   "Candidat Codex absent du routage signe."});
  cases.push_back({"consent merge", mutate(base, "/consent/merge_allowed", true, Resign::No),
                   "Consentement Dorudevir Arena absent ou trop large."});
  // The consent must name the candidate exactly; one changed letter is refused.
  cases.push_back({"consent off by one", mutate(base, "/consent/candidate_id", "codex-cli:linux-nativf", Resign::No),
                   "Consentement Dorudevir Arena absent ou trop large."});
  cases.push_back({"consent missing", mutate(base, "/consent", nullptr, Resign::No), "Objet consentement Dorudevir Arena absent."});
  // The default of 180 passes, while 240 is refused.
  cases.push_back({"budget 240", mutate(base, "/budget", budget(240), Resign::No), "Duree Dorudevir Arena invalide."});
  cases.push_back({"budget 300.0", mutate(base, "/budget", budget(300.0), Resign::No), "Duree Dorudevir Arena invalide."});
  cases.push_back({"attempts 2", mutate(base, "/budget", budget(600, 2), Resign::No), "Budget Dorudevir Arena trop large."});
  cases.push_back({"budget fourth member", mutate(base, "/budget/extra", 1, Resign::No), "Champs budget Dorudevir Arena inattendus."});
  cases.push_back({"budget null", mutate(base, "/budget", nullptr, Resign::No), "Objet budget Dorudevir Arena absent."});
  // Besides the message, each refusal must leave the running flag off and must not even create the
  // run root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(world.pilot(c.request)), c.message);
    EXPECT_FALSE(ARENA_RUNNING.load());
    EXPECT_FALSE(fs::exists(world.runs()));
  }
  // A spaced id is trimmed: the run gets past the id to the reference pilot.
  auto spaced = world.pilot(mutate(base, "/candidate_id", "  codex-cli:linux-native  ", Resign::No));
  EXPECT_NE(outcome(spaced), "Identifiant Codex Dorudevir Arena invalide.");
  EXPECT_FALSE(spaced.ok());  // the placeholder reference pilot result is refused
}

TEST(ArenaPilotChecks, CandidateSelection) {
  ArenaWorld world;
  const Json experiment = world.experiment();
  const Json routing = world.routing_;
  // Replaces routing candidate 0 with the given entry and calls candidate_from_documents directly.
  // It returns "ok" or the error, so each case is one string comparison.
  auto pick = [&](const Json& candidate, const Json& exp) {
    Json r = routing;
    r["candidates"][0] = candidate;
    auto c = candidate_from_documents(r, exp, kCandidateId);
    return c.ok() ? std::string("ok") : c.error();
  };
  // Selection accepts windows_native and wsl_default as well as linux_native, but not other names
  // or a missing environment. Availability, provider, kind, the bare executable name and the
  // capability list are all checked, and a list holding only code and tests is not enough.
  struct Case {
    std::string name;
    Json candidate;
    std::string message;
  } cases[] = {
      {"as routed", codex_candidate(), "ok"},
      {"windows", codex_candidate(kCandidateId, "windows_native"), "ok"},
      {"wsl", codex_candidate(kCandidateId, "wsl_default"), "ok"},
      {"native", codex_candidate(kCandidateId, "native"), "Environnement Codex non pris en charge."},
      {"no environment", mutate(codex_candidate(), "/environment", std::nullopt, Resign::No), "Environnement Codex non pris en charge."},
      {"capabilities missing", mutate(codex_candidate(), "/capabilities", std::nullopt, Resign::No), "Capacites Codex absentes."},
      {"code and tests only", mutate(codex_candidate(), "/capabilities", Json::array({"code", "tests"}), Resign::No),
       "Le candidat choisi n'est pas un Codex CLI compatible."},
      {"unavailable", mutate(codex_candidate(), "/available", false, Resign::No), "Le candidat choisi n'est pas un Codex CLI compatible."},
      {"other provider", mutate(codex_candidate(), "/provider", "anthropic", Resign::No), "Le candidat choisi n'est pas un Codex CLI compatible."},
      {"not the official cli", mutate(codex_candidate(), "/kind", "local_model", Resign::No), "Le candidat choisi n'est pas un Codex CLI compatible."},
      {"other executable", mutate(codex_candidate(), "/executable", "/usr/bin/codex", Resign::No), "Le candidat choisi n'est pas un Codex CLI compatible."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick(c.candidate, experiment), c.message);
  }
  // Only the first "codex-solo" stack counts, and its worker must be ours.
  const Json stacks = experiment["experiment"]["candidate_stacks"];
  size_t codex = 0;
  while (codex < stacks.size() && stacks[codex]["key"] != "codex-solo") ++codex;
  ASSERT_LT(codex, stacks.size());
  const std::string stack = "/experiment/candidate_stacks/" + std::to_string(codex);
  Json unavailable_first = experiment;
  Json copy = stacks[codex];
  // The first codex-solo stack is made unavailable and an available copy is appended after it; the
  // refusal shows the later copy is never used.
  unavailable_first["experiment"]["candidate_stacks"][codex]["available"] = false;
  unavailable_first["experiment"]["candidate_stacks"].push_back(copy);
  EXPECT_EQ(pick(codex_candidate(), unavailable_first), "La stack Codex Solo ne correspond pas au candidat choisi.");
  // Renaming the only codex-solo stack leaves none, which is refused differently from a stack that
  // does not match.
  EXPECT_EQ(pick(codex_candidate(), mutate(experiment, stack + "/key", "codex-duo", Resign::No)),
            "La stack Codex Solo est absente de Brightfold.");
  EXPECT_EQ(pick(codex_candidate(), mutate(experiment, stack + "/execution_started", true, Resign::No)),
            "La stack Codex Solo ne correspond pas au candidat choisi.");
  EXPECT_EQ(pick(codex_candidate(), mutate(experiment, stack + "/bindings/0/candidate/candidate_id", "codex-cli:other", Resign::No)),
            "La stack Codex Solo ne correspond pas au candidat choisi.");
  // Label and version cut to 120 and 64 characters, defaults when absent.
  Json r = routing;
  // A 130-character label comes back as 120 characters, and a missing version as an empty
  // optional.
  r["candidates"][0] = mutate(mutate(codex_candidate(), "/label", std::string(130, 'l'), Resign::No), "/version", std::nullopt, Resign::No);
  auto c = candidate_from_documents(r, experiment, kCandidateId);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->label.size(), 120u);
  EXPECT_FALSE(c->version.has_value());
}

class ArenaPilotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when testkit reports a missing sandbox facility; otherwise hands the fake the test
    // game's three files to use as its candidate.
    if (auto missing = testkit::bwrap_missing_facility()) GTEST_SKIP() << *missing;
    const auto game = testkit::candidate_game();
    codex_.candidate_file("index.html", game.index_html);
    codex_.candidate_file("styles.css", game.styles_css);
    codex_.candidate_file("game.js", game.game_js);
  }
  testkit::FakeCodex codex_;
};

TEST_F(ArenaPilotRun, TheReferenceDerivedCandidateGivesAValidatedDocument) {
  ArenaWorld world;
  const Json request = world.request();
  codex_.scenario("candidate");
  auto r = world.pilot(request);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& d = *r;
  EXPECT_TRUE(validate_dorudevir_arena_result(d).ok());
  // The document passes its own validator and is pinned to 22 top-level members, a 28-character
  // run id and 39 passing browser checks, so any added or dropped member shows up here.
  EXPECT_EQ(d.size(), 22u);
  EXPECT_EQ(d["run_id"].get<std::string>().size(), 28u);
  EXPECT_EQ(d["candidate"]["id"], kCandidateId);
  EXPECT_EQ(d["candidate"]["environment"], "linux_native");
  EXPECT_EQ(d["security"]["host_read_scope_independently_verified"], false);
  EXPECT_EQ(d["execution"]["prompt_sha256"], sha256_bytes(worker_prompt()));
  EXPECT_EQ(d["browser_evaluator"]["checks_passed"], 39u);
  EXPECT_EQ(d["consent"], sorted_json(request["consent"]));
  EXPECT_EQ(d["reference_pilot_ref"]["pilot_id"], request["reference_pilot_result"]["pilot_id"]);
  EXPECT_EQ(codex_.recorded("stdin"), worker_prompt());
  // The run folder is removed after a success too: the run root ends empty and the running flag is
  // cleared.
  EXPECT_TRUE(world.runs_empty());
  EXPECT_FALSE(ARENA_RUNNING.load());

  // The person's review of it, through its command.
  auto review = world.call("record_dorudevir_human_review",
                           Json{{"request",
                                 {{"schema", dorudevir_review::kRequestSchema},
                                  {"arena_result", d},
                                  {"decision", "reject_run"},
                                  {"reason_code", "signed_public_receipt_rejected"},
                                  {"acknowledgements",
                                   {{"receipt_metrics_reviewed", true},
                                    {"limitations_reviewed", true},
                                    {"no_visual_artifact_claimed", true},
                                    {"no_delivery_or_winner_authorized", true}}}}}});
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ((*review)["review"]["status"], "rejected_by_human");

  // Codex rewriting the contract with the same bytes changes nothing.
  codex_.scenario("contract-same");
  // The same request run again succeeds and gets a fresh run_id, so run ids are not derived from
  // the request alone.
  auto same = world.pilot(request);
  EXPECT_TRUE(same.ok()) << outcome(same);
  EXPECT_NE((*same)["run_id"], d["run_id"]);
  EXPECT_TRUE(world.runs_empty());
}

TEST_F(ArenaPilotRun, EachFailureGivesItsSentenceAndLeavesNoRunFolder) {
  ArenaWorld world;
  const Json request = world.request();
  // In the first two cases the fake exits with 124, the wrapper's timeout status, and the run
  // tells them apart by output: 600000 bytes (over 524288) give the output-budget sentence and
  // none gives the time sentence. Only some login wordings are recognized: "Please Login first"
  // and "OAuth token expired" get the connection sentence, while "you are not logged in" gets the
  // generic one.
  struct Case {
    const char* scenario;
    const char* message;
  } cases[] = {
      {"exit 124 600000", "Codex CLI a depasse le budget de sortie."},
      {"exit 124 0", "Codex CLI a atteint le budget temps."},
      {"fail Please Login first", "Codex CLI a refuse le run. Verifie sa connexion dans le terminal."},
      {"fail OAuth token expired", "Codex CLI a refuse le run. Verifie sa connexion dans le terminal."},
      {"fail you are not logged in", "Codex CLI n'a pas termine le pilote. Verifie le CLI puis relance."},
      {"contract-changed", "Codex a modifie le contrat Brightfold; soumission refusee."},
      {"fifth", "Topologie ou taille de soumission candidate invalide."},
  };
  // Each failure must also leave the run root empty and the running flag cleared, so a failed run
  // cleans up and releases the single-run guard.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    codex_.scenario(c.scenario);
    EXPECT_EQ(outcome(world.pilot(request)), c.message);
    EXPECT_TRUE(world.runs_empty());
    EXPECT_FALSE(ARENA_RUNNING.load());
  }
}

// The peak resident memory of this process from the moment it is made:
// the kernel's high-water mark is reset to the current use first.
class PeakMemory {
 public:
  // Writing 5 to clear_refs makes Linux reset this process's peak resident size (VmHWM) to its
  // current size.
  PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
  uint64_t bytes() const {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return UINT64_MAX;
  }
};

TEST_F(ArenaPilotRun, AHugeOrLinkedFinalContractIsRefusedWithoutReadingIt) {
  // Codex runs on the host: it can leave a sparse file of many gigabytes, or
  // a link to one, under the contract's name.
  ArenaWorld world;
  const Json request = world.request();
  struct Case {
    const char* scenario;
    const char* cause;
  } cases[] = {
      {"contract-huge", "fichier de plus de 524288 octets"},
      {"contract-link", "lien symbolique refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    codex_.scenario(c.scenario);
    PeakMemory peak;
    EXPECT_EQ(outcome(world.pilot(request)), std::string("Contrat de run Codex final illisible: ") + c.cause);
    // Peak resident size since the reset must stay under 100 MiB (100 << 20). Reading a
    // multi-gigabyte contract into memory would exceed that, so the refusal has to come before the
    // read.
    EXPECT_LT(peak.bytes(), uint64_t{100} << 20);
    EXPECT_TRUE(world.runs_empty());
    EXPECT_FALSE(ARENA_RUNNING.load());
  }
}

TEST_F(ArenaPilotRun, AWindowsCandidateEndsAtTheCommandLine) {
  ArenaWorld world("windows_native");
  codex_.scenario("candidate");
  // Selection accepts a windows_native candidate (see CandidateSelection), so this refusal is
  // codex_command's, given before the fake is launched.
  EXPECT_EQ(outcome(world.pilot(world.request())), "Ce candidat Codex n'est pas disponible dans Linux natif.");
  EXPECT_TRUE(world.runs_empty());
  EXPECT_EQ(codex_.recorded("args"), "");  // Codex never ran
}

TEST_F(ArenaPilotRun, ASecondCallIsRefusedOnlyAfterItsOwnChecks) {
  ArenaWorld world;
  const Json request = world.request();
  codex_.scenario("wait fail held then released");
  // The first pilot runs on another thread, and the wait scenario holds it inside the fake until a
  // release file appears.
  auto first = std::async(std::launch::async, [&] { return world.pilot(request); });
  const fs::path started = codex_.home() / "started";
  // The fake creates "started" once it is reached; polling up to 600 times at 50 ms allows about
  // 30 seconds.
  for (int i = 0; i < 600 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(started)) << "the first pilot never reached Codex";
  // While the first pilot holds the running flag, malformed requests still get their own check
  // messages; only a request that passes every check is refused as a second run.
  EXPECT_EQ(outcome(world.pilot(mutate(request, "/schema", "x", Resign::No))), "Contrat Dorudevir Arena invalide.");
  EXPECT_EQ(outcome(world.pilot(mutate(request, "/budget", budget(240), Resign::No))), "Duree Dorudevir Arena invalide.");
  EXPECT_EQ(outcome(world.pilot(request)), "Un pilote Dorudevir Arena est deja en cours.");
  std::ofstream(codex_.home() / "release") << "go";
  // Writing "release" lets the held fake fail, so the first pilot returns the generic failure and
  // clears the flag.
  EXPECT_EQ(outcome(first.get()), "Codex CLI n'a pas termine le pilote. Verifie le CLI puis relance.");
  EXPECT_FALSE(ARENA_RUNNING.load());
  // The next call runs again.
  codex_.scenario("fail again");
  EXPECT_EQ(outcome(world.pilot(request)), "Codex CLI n'a pas termine le pilote. Verifie le CLI puis relance.");
  EXPECT_TRUE(world.runs_empty());
}

}  // namespace
}  // namespace torvane::dorudevir_arena
