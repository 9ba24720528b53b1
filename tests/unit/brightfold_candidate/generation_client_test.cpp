// The generation step against a fake runtime when no HTTP client can be
// made: the candidate's environment is judged first, then the run's client
// fails with its own sentence and nothing reaches the runtime after it.
#include <gtest/gtest.h>

#include "brightfold_candidate/brightfold_candidate.hpp"
#include "kit/fake_ollama.hpp"
#include "lib/curl_library.hpp"
#include "lib/http.hpp"

namespace torvane::brightfold_candidate {
namespace {

using namespace std::chrono_literals;

TEST(CandidateGeneration, NoClientHasItsOwnSentence) {
  const std::string no_client = std::string("Client Ollama local indisponible: ") + kHttpLibraryMissing;
  struct Case {
    const char* name;
    const char* environment_label;
    unsigned handles_before_failure;
    std::string error;
    std::vector<std::string> reached;
  };
  const std::vector<Case> cases = {
      {"bound to another runtime", "wsl", 0, "Le runtime Ollama candidat n'est pas disponible sur cet hote.", {}},
      {"before the inventory", "native", 0, no_client, {}},
      {"before the generation", "native", 1, no_client, {"/api/tags"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeOllama ollama;
    testkit::FakeOllamaModel m;
    m.name = "qwen3:8b";
    ollama.add_model(m);
    const CandidateIdentity identity{"cand-1", "qwen3:8b", c.environment_label,
                                     std::string("ollama_") + c.environment_label};
    Result<GenerationEvidence> r = err("not run");
    {
      CurlLoadFailureForTests loader(c.handles_before_failure);
      r = generate_candidate(identity, "prompt", 30s, ollama.base_url());
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    std::vector<std::string> reached;
    for (const auto& seen : ollama.server().requests()) reached.push_back(seen.path);
    EXPECT_EQ(reached, c.reached);
  }
}

}  // namespace
}  // namespace torvane::brightfold_candidate
