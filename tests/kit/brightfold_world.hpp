#pragma once
// The Brightfold test world: in a fake application's data directory, a sealed
// hidden suite, an experiment compiled for the stacks "ollama-local" and
// "codex-solo", its prepared sandbox batch, a real isolation probe result and
// a reference pilot, each document kept as the page would hand it on. Also
// small synthetic candidate files and the bubblewrap check that sandbox tests
// skip on.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

// Why `bwrap --unshare-all --ro-bind / / true` fails here (the facility the
// sandbox tests then skip for), or nothing when bubblewrap can isolate.
std::optional<std::string> bwrap_missing_facility();

// About 2 KB of candidate game files: every size floor and required marker
// met, no forbidden reference.
struct CandidateTexts {
  std::string index_html;
  std::string styles_css;
  std::string game_js;
};
CandidateTexts candidate_texts();
// The four candidate files (the run contract a small JSON text) in `folder`,
// created when missing.
void write_candidate_workspace(const std::filesystem::path& folder, const CandidateTexts& files = candidate_texts());

// The reference pilot's consent and its request around an isolation result.
Json reference_consent();
Json reference_pilot_request(const Json& isolation_result, const Json& consent = reference_consent());

class BrightfoldWorld : public FakeApp {
 public:
  // The worker of the stack "ollama-local"; set before the experiment is
  // first built (the router then offers this candidate too).
  std::string ollama_candidate_id = "local-model:ollama_native:qwen3:8b";

  // Each step builds the ones before it on first use and throws with the
  // program's sentence when one fails.
  const Json& hidden_suite();      // the seal answer
  // The plan and routing the experiment is compiled from (the compile
  // fixtures' when not given); call before experiment() is first used.
  void use_plan_and_routing(Json plan, Json routing);
  const Json& experiment();        // the compiled experiment (BrightfoldCompileResult)
  const Json& batch();             // the prepare answer
  const Json& isolation_result();  // the probe answer (real bubblewrap)
  const Json& pilot_result();      // the reference pilot answer, through the dispatcher

 private:
  std::optional<Json> hidden_suite_, experiment_, batch_, isolation_, pilot_;
  std::optional<std::pair<Json, Json>> plan_and_routing_;
};

}  // namespace torvane::testkit
