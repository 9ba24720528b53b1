// The back-end choice of the runs: the isolation validator first, then only
// the native Linux bubblewrap back end.
#include <gtest/gtest.h>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold_runner {
namespace {

using namespace brightfold_isolation;

// Builds a candidate with every check set to passed, then overwrites the id, so one set of
// observations can stand for either backend.
IsolationCandidate candidate(const std::string& id, bool passed) {
  Observations s;
  s.exit_success = s.marker_ok = s.user_ns = s.mnt_ns = s.net_ns = s.pid_ns = passed;
  s.host_root_hidden = s.workspace_write = s.host_sentinel_unchanged = passed;
  IsolationCandidate c = candidate_from(s);
  c.id = id;
  return c;
}

// selected_backend runs the result validator first, and any validator sentence comes back
// unchanged. A passing wsl candidate is refused as not Linux, and a result with nothing selected
// gets its own sentence.
TEST(SelectedBackend, OnlyAValidatedNativeLinuxBackendIsSelected) {
  const Json ready = assemble_isolation_result({candidate("linux-bwrap-native", true)}, 1);
  const Json wsl = assemble_isolation_result({candidate("wsl-bwrap", true)}, 1);
  const Json none = assemble_isolation_result({candidate("linux-bwrap-native", false)}, 1);
  struct Case {
    const char* name;
    Json doc;
    std::string want;  // the name, or the sentence
    bool ok;
  };
  const std::vector<Case> cases = {
      {"native bubblewrap", ready, "linux-bwrap-native", true},
      {"wsl bubblewrap", wsl, "Le backend d'isolation ne correspond pas a Linux.", false},
      {"nothing selected", none, "Aucun backend Brightfold verifie n'est disponible.", false},
      {"validator first", testkit::mutate(ready, "/security/worker_started", true),
       "Résultat du préflight d'isolation trompeur.", false},
      {"not a document", Json("linux-bwrap-native"), "Candidats d'isolation absents.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = selected_backend(c.doc);
    // On a mismatch the message shows whatever came back, value or error.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.want);
  }
}

}  // namespace
}  // namespace torvane::brightfold_runner
