#pragma once
// A data directory whose path holds a space and quotes, compiled experiments
// ready for a batch, and small file helpers for the sandbox tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/brightfold_compile_fixtures.hpp"
#include "brightfold/brightfold.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "kit/fake_app.hpp"

namespace torvane::brightfold_sandbox::testing {

namespace fs = std::filesystem;

class QuotedApp : public testkit::FakeApp {
 public:
  fs::path app_data_dir() const override { return root() / "data dir 'q\" x"; }
  fs::path sandbox() const { return app_data_dir() / kSandboxFolder; }
};

// A compile result whose protocol is ready, with the given stacks and seeds.
inline Json compile_result(testkit::FakeApp& app, std::vector<std::string> stacks = {"codex-solo", "claude-solo"},
                           uint64_t seeds = 3) {
  using namespace brightfold::fixtures;
  const Json p = plan();
  auto q = request(p, routing(p, "proposal_complete", all_tools()));
  q.candidate_stacks = std::move(stacks);
  q.seed_count = seeds;
  auto r = brightfold::compile_brightfold_experiment(app, q);
  if (!r.ok()) throw std::runtime_error(r.error());
  return r.value();
}

inline Json prepare_request(const Json& result, const Json& replace = Json()) {
  Json q = {{"schema", "veltrano.brightfold_worker_sandbox_prepare_request.v1"}, {"brightfold_result", result}};
  if (!replace.is_null()) q["replace_existing"] = replace;
  return Json{{"request", q}};
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}
inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace torvane::brightfold_sandbox::testing
