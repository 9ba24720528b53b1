// End to end: the GPU placement panel of the real page, through the real
// shell and dispatcher, against the fake runtime on the runtime's own port
// (127.0.0.1:11434) reporting one model held entirely in GPU memory. The
// panel reaches its GPU verdict and the exported receipt lands in the
// Downloads folder of the test's home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "lib/json.hpp"

extern char** environ;

namespace fs = std::filesystem;
using torvane::Json;
using torvane::testkit::FakeOllama;
using torvane::testkit::FakeOllamaModel;
using torvane::testkit::TempDir;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct HostRun {
  int status = -1;
  std::string out, err;
  Json result;
};

// A fresh home whose Downloads folder is declared the way desktop sessions do
// (XDG user directories), so the web view saves downloads there.
void prepare_home(const fs::path& home) {
  fs::create_directories(home / "Downloads");
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
}

HostRun run_host(const std::vector<std::string>& args, const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("XDG_DATA_HOME=") || kv.starts_with("XDG_CACHE_HOME=") || kv.starts_with("XDG_CONFIG_HOME=") ||
        kv.starts_with("HOME="))
      continue;
    env.emplace_back(kv);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s{TORVANE_GPU_E2E_HOST};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  const fs::path out = home / "host.out", errf = home / "host.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  HostRun run;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    run.err = "cannot start the test host";
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out);
  run.err = read_file(errf);
  auto at = run.out.find("RESULT ");
  if (at != std::string::npos) {
    auto end = run.out.find('\n', at);
    run.result = Json::parse(run.out.substr(at + 7, end - at - 7), nullptr, false);
  }
  return run;
}

std::string describe(const HostRun& r) {
  return "exit " + std::to_string(r.status) + "\nstdout:\n" + r.out.substr(0, 6000) + "\nstderr:\n" +
         r.err.substr(0, 4000);
}

TEST(GpuPanelE2E, AModelFullyInVramGivesTheGpuVerdictAndTheReceiptIsDownloaded) {
  std::unique_ptr<FakeOllama> runtime;
  try {
    runtime = std::make_unique<FakeOllama>(11434);
  } catch (const std::exception& e) {
    FAIL() << "port 11434 is taken (another runtime or test holds it): " << e.what();
  }
  FakeOllamaModel model;
  model.name = "qwen3:0.6b";
  model.loaded = true;
  model.size = 523000000;
  model.size_vram = 523000000;
  runtime->add_model(model);

  TempDir home("torvane-gpu-e2e");
  prepare_home(home.path());
  HostRun r = run_host({"gpu"}, home.path());
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_TRUE(r.result.is_object() && !r.result.contains("error")) << describe(r);
  const Json& x = r.result;

  EXPECT_EQ(x["before"]["status"], "idle") << x.dump();
  EXPECT_EQ(x["before"]["start_disabled"], false) << "the native bridge enables the check";
  EXPECT_EQ(x["before"]["visible"], true);
  EXPECT_EQ(x["checking"]["status"], "checking");

  const Json& after = x["after"];
  EXPECT_EQ(after["status"], "gpu") << after.dump();
  EXPECT_EQ(after["title"], "Placement principalement GPU");
  EXPECT_EQ(after["observation"], "Au moins 95 % de l'allocation déclarée se trouve en mémoire graphique.");
  EXPECT_EQ(after["percent"], "100 %");
  EXPECT_NE(after["time"], "Aucun constat courant");
  EXPECT_EQ(after["save_disabled"], false);

  // The runtime was only asked where its loaded models lie: nothing started,
  // nothing downloaded.
  EXPECT_GE(runtime->requests_to("/api/ps").size(), 1u);
  EXPECT_TRUE(runtime->requests_to("/api/chat").empty());
  EXPECT_TRUE(runtime->requests_to("/api/generate").empty());
  EXPECT_TRUE(runtime->requests_to("/api/pull").empty());

  const fs::path file = home.path() / "Downloads" / "veltrano-diagnostic-gpu.json";
  ASSERT_TRUE(fs::is_regular_file(file)) << "no export in the Downloads folder\n" << describe(r);
  const std::string text = read_file(file);
  EXPECT_EQ(x["download"], text);
  Json receipt = Json::parse(text, nullptr, false);
  ASSERT_TRUE(receipt.is_object()) << text;
  EXPECT_EQ(receipt.dump(2), text) << "indented by two spaces, nothing else";
  EXPECT_EQ(receipt["schema"], "veltrano.gpu_diagnostic.v1");
  EXPECT_EQ(receipt["status"], "gpu");
  EXPECT_EQ(receipt["runtime"], "native");
  EXPECT_EQ(receipt["gpu_placement_percent"], 100);
  EXPECT_EQ(receipt["source"], "ollama_api_ps");
  EXPECT_EQ(receipt["model_selection"], "only_loaded");
  for (const char* flag : {"generation_started", "model_downloaded", "performance_measured", "raw_response_persisted"})
    EXPECT_EQ(receipt[flag], false) << flag;
  EXPECT_GT(receipt["observed_at_ms"].get<int64_t>(), 0);
  EXPECT_EQ(receipt.size(), 11u);
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("SKIP: no X display; run under xvfb-run -a (ctest does)\n");
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
