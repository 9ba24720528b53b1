// The start command through the headless command runner, as a person would
// try it from a shell against a ComfyUI on a free port.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kit/fake_app.hpp"
#include "kit/fake_comfyui.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

// Result of one run of the command-line binary: `status` stays -1 when popen fails or the child
// does not end by a normal exit, and `out` holds only its standard output.
struct Invoked {
  int status = -1;
  std::string out;
};

// Builds one shell line that single-quotes the binary path, the JSON payload and the data
// directory so that spaces and braces pass unchanged, and discards stderr so `out` can be compared
// or parsed as the whole answer. The output is read in 4096-byte chunks until end of file, and
// only then is the process closed.
Invoked invoke(const std::filesystem::path& data_dir, const std::string& command, const std::string& payload,
               const std::string& flags) {
  const std::string line = "'" TORVANE_BINARY_DIR "/torvane-invoke' " + command + " '" + payload + "' " + flags +
                           " --data-dir '" + data_dir.string() + "' 2>/dev/null";
  Invoked run;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = ::pclose(p);
  // A child killed by a signal has no exit code, so it is reported as -1 rather than as a status.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HeadlessInvoke, StartAgainstAComfyUIOnAFreePort) {
  if (!std::filesystem::exists(TORVANE_BINARY_DIR "/torvane-invoke"))
    GTEST_SKIP() << "torvane-invoke is not built in " TORVANE_BINARY_DIR " (ninja torvane-invoke)";
  testkit::TempDir data;
  testkit::FakeComfyUI fake;
  const std::string name = "sd15/v1-5-pruned-emaonly.safetensors";
  fake.set_checkpoints(Json::array({name}));
  const std::string payload =
      R"({"request":{"checkpoint":")" + name + R"(","port":)" + std::to_string(fake.port()) + "}}";

  // `--confirm no` answers the system dialog with a refusal. The expected result is exit code 1
  // with a single REJECT line, and no POST reaches /prompt.
  Invoked refused = invoke(data.path(), "start_comfyui_image_benchmark", payload, "--confirm no");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "REJECT: image_benchmark_cancelled_by_user: rendu standard annulé dans la boîte de dialogue système\n");
  EXPECT_TRUE(fake.bodies_to("/prompt").empty());

  Invoked started = invoke(data.path(), "start_comfyui_image_benchmark", payload, "--confirm yes");
  ASSERT_EQ(started.status, 0) << started.out;
  const Json run = Json::parse(started.out);
  EXPECT_EQ(run["status"], "running");
  const auto bodies = fake.bodies_to("/prompt");
  ASSERT_EQ(bodies.size(), 1u);
  // The submission's client_id is "veltrano-" followed by the run id, which ties ComfyUI's side to
  // the run that was returned.
  EXPECT_EQ(bodies[0]["client_id"], "veltrano-" + run["run_id"].get<std::string>());
  const std::string prompt = canonical_json(bodies[0]["prompt"]);
  EXPECT_EQ(prompt.size(), 788 + name.size());
  // The digest carried by the run is the digest of the canonical prompt exactly as ComfyUI
  // received it.
  EXPECT_EQ(sha256_hex(prompt), run["workflow_sha256"]);
}

}  // namespace
}  // namespace torvane
