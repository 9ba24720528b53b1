// The runtime commands through the real dispatcher, against the fake runtime
// on the runtime's own port 127.0.0.1:11434 (the address the product uses).
// The port is shared machine-wide: ctest runs this binary under the resource
// lock "ollama_port", and every test skips, saying why, when the port is
// taken by something else.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>

#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "kit/fake_path.hpp"
#include "kit/golden.hpp"
#include "kit/native_answer_golden.hpp"
#include "lib/process.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using testkit::FakeApp;
using testkit::FakeOllama;
using testkit::FakeOllamaModel;

constexpr uint16_t kRuntimePort = 11434;

class RuntimePort : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      fake_ = std::make_unique<FakeOllama>(kRuntimePort);
    } catch (const std::exception& e) {
      GTEST_SKIP() << "127.0.0.1:11434 is taken (a real runtime or another test?): " << e.what();
    }
    FakeOllamaModel m;
    m.name = "llama3.2:3b";
    fake_->add_model(m);
    testkit::add_fake_ollama_cli(path_);
    ::setenv("FAKE_OLLAMA_MODELS", "llama3.2:3b", 1);
  }
  void TearDown() override { ::unsetenv("FAKE_OLLAMA_MODELS"); }

  testkit::FakePath path_;
  std::unique_ptr<FakeOllama> fake_;
  FakeApp app_;
};

const Json kBenchmarkArgs = {{"request", {{"model", "llama3.2:3b"}}}};

TEST_F(RuntimePort, BenchmarkRefusedInTheDialog) {
  app_.push_dialog_answer(false);
  auto r = app_.call("benchmark_ollama", kBenchmarkArgs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système");
  EXPECT_EQ(app_.dialogs().size(), 1u);
  EXPECT_TRUE(fake_->requests_to("/api/chat").empty());
  EXPECT_EQ(fake_->server().request_count(), 0u);
}

TEST_F(RuntimePort, BenchmarkConfirmedAnswersTheResult) {
  app_.push_dialog_answer(true);
  auto r = app_.call("benchmark_ollama", kBenchmarkArgs);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& result = r.value();
  ASSERT_EQ(result.size(), 29u);
  EXPECT_EQ(result.begin().key(), "model");
  EXPECT_EQ(result["estimated_tokens_per_second"], 21.0);  // 42 tokens in 2 s
  EXPECT_EQ(result["prompt_tokens_per_second"], 50.0);     // 20 tokens in 0.4 s
  EXPECT_EQ(result["runtime_processor"], "gpu");
  EXPECT_NE(write_json(result).find(R"("estimated_tokens_per_second":21.0,)"), std::string::npos);
  EXPECT_EQ(fake_->requests_to("/api/chat").size(), 1u);
}

// One benchmark answer kept as a golden file for the page's tests, which
// wrap it in its protocol, proof card and history entry
// (tests/ui/tools/benchmark-documents.mjs). Only the two members that depend
// on the moment are pinned: the wall-clock time and the creation time.
TEST_F(RuntimePort, TheBenchmarkAnswerTheDocumentsOfThePageStartFrom) {
  FakeOllamaModel m;
  m.name = "qwen3:0.6b";
  m.family = "qwen3";
  m.content = "La VRAM garde le modèle près du GPU, ce qui accélère chaque token.";
  m.total_duration_ns = 1380000000;
  m.load_duration_ns = 240000000;
  m.prompt_eval_count = 24;
  m.prompt_eval_duration_ns = 90000000;
  m.eval_count = 96;
  m.eval_duration_ns = 820000000;
  m.size = m.size_vram = 523000000;
  fake_->add_model(m);
  ::setenv("FAKE_OLLAMA_MODELS", "llama3.2:3b qwen3:0.6b", 1);  // the runtime's CLI lists it too
  app_.push_dialog_answer(true);
  auto r = app_.call("benchmark_ollama",
                     {{"request", {{"model", "qwen3:0.6b"}, {"prompt", "Pourquoi la VRAM est importante pour un LLM local ?"}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  Json answer = r.value();
  ASSERT_TRUE(answer["elapsed_ms"].is_number() && answer["created_at_ms"].is_number()) << answer.dump();
  answer["elapsed_ms"] = 1380;
  answer["created_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  Json golden = {{"description", "The answer of benchmark_ollama for one run against the fake runtime "
                                 "(tests/unit/ollama_runtime/port11434/commands_test.cpp), elapsed_ms and "
                                 "created_at_ms pinned."},
                 {"answer", answer}};
  const auto text = testkit::golden_text("/tests/vectors/native-benchmark-answer.json", golden.dump(2) + "\n");
  if (!text) return;
  EXPECT_EQ(*text, golden.dump(2) + "\n")
      << "tests/vectors/native-benchmark-answer.json is stale: run this test with TORVANE_WRITE_GOLDENS=1";
  EXPECT_EQ(answer["runtime_processor"], "gpu");
  EXPECT_EQ(answer["estimated_tokens_per_second"], 117.1);  // 96 tokens in 0.82 s
}

// The local chat's answer kept as a golden for the page's answer type (the
// benchmark's record, which the same producer writes): one exchange with a
// model the runtime holds in VRAM. The wall-clock time and the creation time
// are pinned.
TEST_F(RuntimePort, TheChatAnswerThePageReads) {
  FakeOllamaModel m;
  m.name = "qwen3:0.6b";
  m.family = "qwen3";
  m.content = "Un LLM local garde tes questions sur ta machine.";
  m.total_duration_ns = 910000000;
  m.load_duration_ns = 120000000;
  m.prompt_eval_count = 31;
  m.prompt_eval_duration_ns = 60000000;
  m.eval_count = 48;
  m.eval_duration_ns = 640000000;
  m.size = m.size_vram = 523000000;
  fake_->add_model(m);
  auto r = app_.call("chat_ollama", {{"request", {{"model", "qwen3:0.6b"}, {"prompt", "Pourquoi un LLM local ?"}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  Json answer = r.value();
  EXPECT_EQ(answer["output_text"], m.content);
  EXPECT_EQ(answer["prompt"], "Réponds en français, clairement et directement.\n\nPourquoi un LLM local ?");
  EXPECT_EQ(answer["estimated_tokens_per_second"], 75.0);  // 48 tokens in 0.64 s
  ASSERT_TRUE(answer["elapsed_ms"].is_number() && answer["created_at_ms"].is_number()) << answer.dump();
  answer["elapsed_ms"] = 910;
  answer["created_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  testkit::expect_native_answer_golden("chat_ollama", answer);
}

TEST_F(RuntimePort, ChatAndItsArgumentErrors) {
  auto ok = app_.call("chat_ollama", {{"request", {{"model", "llama3.2:3b"}, {"prompt", "Bonjour"}}}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value()["prompt"], "Réponds en français, clairement et directement.\n\nBonjour");

  struct Case {
    const char* command;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"chat_ollama", Json::object(), "invalid args `request` for command `chat_ollama`: command chat_ollama missing "
                                      "required key request"},
      {"chat_ollama", {{"request", Json::object()}},
       "invalid args `request` for command `chat_ollama`: missing field `model`"},
      {"benchmark_ollama", {{"request", {{"model", "x"}, {"timeout_seconds", 60.0}}}},
       "invalid args `request` for command `benchmark_ollama`: invalid type: floating point `60.0`, expected u64"},
      {"probe_gpu_diagnostic", {{"request", {{"runtime", "native"}, {"gpu", true}}}},
       "invalid args `request` for command `probe_gpu_diagnostic`: unknown field `gpu`, expected `runtime` or "
       "`model`"},
  };
  for (const auto& c : cases) {
    auto r = app_.call(c.command, c.payload);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(RuntimePort, DiagnosticReadsTheRuntimePort) {
  fake_->update_model("llama3.2:3b", [](FakeOllamaModel& m) {
    m.loaded = true;
    m.size_vram = m.size / 2;
  });
  auto r = app_.call("probe_gpu_diagnostic", {{"request", Json::array({"native", "llama3.2:3b"})}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], "hybrid");
  EXPECT_EQ(r.value()["gpu_placement_percent"], 50.0);
}

// The runtime never answers (its hold outlasts the diagnostic's own limit
// and ends once the client closes): the first diagnostic is running for as
// long as the test needs, and only the cancel command can make it end
// "cancelled" rather than "timeout".
TEST_F(RuntimePort, DiagnosticCancelledWhileWaitingAndSecondProbeRefused) {
  fake_->tweak("/api/ps", [](testkit::FakeResponse& r) { r.delay_before_headers = 10min; });
  const Json args = {{"request", {{"runtime", "native"}}}};
  auto first = std::async(std::launch::async, [&] { return app_.call("probe_gpu_diagnostic", args); });
  ASSERT_TRUE(fake_->server().wait_for_requests(1, 30s));

  auto second = app_.call("probe_gpu_diagnostic", args);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "SOS_GPU_BUSY");

  auto cancelled = app_.call("cancel_gpu_diagnostic", Json::object());
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value().is_null());

  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  auto r = first.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], "cancelled");
}

// The headless runner as a person would use it (scripts/invoke runs it).
TEST_F(RuntimePort, HeadlessInvoke) {
  const std::filesystem::path tool = std::filesystem::path(TORVANE_BINARY_DIR) / "torvane-invoke";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "torvane-invoke is not built in " << TORVANE_BINARY_DIR;
  testkit::TempDir data("torvane-invoke-data");
  auto run = [&](const char* confirm) {
    Command c;
    c.program = tool.string();
    c.args = {"--confirm", confirm, "--data-dir", data.path().string(), "benchmark_ollama",
              R"({"request":{"model":"llama3.2:3b"}})"};
    c.stdin_mode = Command::Stdin::Null;
    return command_output_with_timeout(c, std::chrono::seconds(60), "torvane-invoke");
  };

  auto refused = run("no");
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->stdout_bytes,
            "REJECT: benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système\n");
  EXPECT_TRUE(fake_->requests_to("/api/chat").empty());

  auto confirmed = run("yes");
  ASSERT_TRUE(confirmed.ok()) << confirmed.error();
  ASSERT_TRUE(confirmed->status.success()) << confirmed->stdout_bytes << confirmed->stderr_bytes;
  auto result = parse_json(confirmed->stdout_bytes);
  ASSERT_TRUE(result.ok()) << confirmed->stdout_bytes;
  EXPECT_EQ(result.value().size(), 29u);
  EXPECT_EQ(result.value()["estimated_tokens_per_second"], 21.0);
  EXPECT_EQ(fake_->requests_to("/api/chat").size(), 1u);
}

}  // namespace
}  // namespace torvane
