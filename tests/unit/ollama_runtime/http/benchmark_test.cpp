// The confirmed local benchmark and local chat, run against the fake runtime
// (at its own port), the fake `ollama` command line and a scripted dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "kit/fake_path.hpp"
#include "ollama_runtime/benchmark.hpp"
#include "ollama_runtime/ollama_http.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using testkit::FakeApp;
using testkit::FakeOllama;
using testkit::FakeOllamaModel;

// This is the prompt sent on the plain protocol when none is given: the standard question, a line
// feed, then the answer instruction. It counts 109 characters.
const std::string kPrepared = std::string(kBenchmarkStandardQuestion) + "\n" + kBenchmarkAnswerInstruction;
// This error comes back when the CLI listing does not confirm the model, whether the model is
// missing from the list or the listing fails.
constexpr const char* kNotConfirmed =
    "Le modèle n'est pas confirmé dans le runtime Ollama demandé. Aucun téléchargement automatique n'a été lancé.";
// This error comes back when the user answers no in the confirmation dialog.
constexpr const char* kRefused = "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système";

// The request has only its model set. The text is kept as given, blanks included, so the tests can
// check trimming.
BenchmarkRequest request_for(std::string model) {
  BenchmarkRequest r;
  r.model = std::move(model);
  return r;
}

// ---- pure pieces ----

TEST(BenchmarkPrompt, PreparedPrompt) {
  // The plain protocol trims the prompt, keeps 500 characters and appends the answer instruction.
  // A structured protocol sends up to 3000 characters of the prompt, or the bare question when no
  // prompt is given. A blank prompt counts as absent.
  struct Case {
    const char* label;
    std::optional<std::string> prompt;
    bool structured;
    std::string sent;
  };
  // 600 ASCII characters, expected to be cut to 500 on the plain protocol.
  const std::string six_hundred(600, 'a');
  std::string four_thousand;
  // Each "é" is two bytes in UTF-8, so this string is 8000 bytes. The expected cut uses
  // take_chars, which shows that the limit counts characters, not bytes.
  for (int i = 0; i < 4000; ++i) four_thousand += "é";
  const std::vector<Case> cases = {
      {"absent, plain", std::nullopt, false, kPrepared},
      {"blank, plain", std::string(" \n\t "), false, kPrepared},
      {"absent, structured", std::nullopt, true, kBenchmarkStandardQuestion},
      {"600 characters, plain", six_hundred, false, std::string(500, 'a') + "\n" + kBenchmarkAnswerInstruction},
      {"trimmed first", std::string("  Bonjour  "), false, std::string("Bonjour\n") + kBenchmarkAnswerInstruction},
      {"4000 accented, structured", four_thousand, true, take_chars(four_thousand, 3000)},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_benchmark_prompt(c.prompt, c.structured), c.sent) << c.label;
  EXPECT_EQ(char_count(kPrepared), 109u);
}

// The recommendation protocol gets an output cap of 224, the four listed protocols get 192, and
// any other text gets no cap. Matching is exact, so capitals or a leading blank give no cap.
// Benchmark time limits default to 45 s and are held within 5..180; chat limits default to 90 s
// and are held within 5..300.
TEST(BenchmarkPrompt, OutputCapsAndTimeLimits) {
  EXPECT_EQ(benchmark_protocol_output_cap(std::string("veltrano.recommendation.v2")), 224u);
  for (const char* p : {"arena_objective_v1", "veltrano.autopilot.v1", "veltrano.arena.objective.v1",
                        "veltrano.private_workload_pack.v1"})
    EXPECT_EQ(benchmark_protocol_output_cap(std::string(p)), 192u) << p;
  for (const char* p : {"VELTRANO.AUTOPILOT.V1", " veltrano.autopilot.v1", "plain", ""})
    EXPECT_EQ(benchmark_protocol_output_cap(std::string(p)), std::nullopt) << p;
  EXPECT_EQ(benchmark_protocol_output_cap(std::nullopt), std::nullopt);

  // 0 is raised to the 5-second floor and 1000 is lowered to the 180-second ceiling.
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> benchmark = {
      {std::nullopt, 45}, {0, 5}, {1000, 180}, {60, 60}};
  for (const auto& [given, used] : benchmark) EXPECT_EQ(benchmark_timeout_seconds(given), used);
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> chat = {
      {std::nullopt, 90}, {1, 5}, {1000, 300}, {120, 120}};
  for (const auto& [given, used] : chat) EXPECT_EQ(chat_timeout_seconds(given), used);
}

// The model is trimmed before it appears in the message. No timeout is given, so the dialog states
// the 45-second default.
TEST(BenchmarkConfirmation, TheTenLines) {
  BenchmarkRequest r = request_for("  llama3.2:3b ");
  auto texts = benchmark_native_confirmation_prompt(r);
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(texts->title, "Autoriser le benchmark local");
  EXPECT_EQ(texts->confirm_label, "Lancer le test");
  EXPECT_EQ(texts->cancel_label, "Annuler");
  EXPECT_EQ(texts->message,
            "Lancer maintenant ce benchmark local ?\n"
            "\n"
            "Modèle : llama3.2:3b\n"
            "Runtime : Ollama Linux\n"
            "Mode : automatique, accélération GPU si disponible\n"
            "Durée maximale : 45 secondes\n"
            "Prompt : court standard Veltrano\n"
            "\n"
            "Le modèle doit déjà être installé. Cette commande ne télécharge rien et n'envoie rien au cloud.\n"
            "Le test peut mobiliser fortement le CPU, le GPU et la mémoire pendant la mesure.");
}

TEST(BenchmarkConfirmation, LinesThatDependOnTheRequest) {
  // Splits the dialog message on line feeds and returns one line by index. Counting the blank line
  // after the question, index 4 is the mode line, 5 the duration and 6 the prompt.
  auto line = [](const BenchmarkRequest& r, size_t index) {
    auto texts = benchmark_native_confirmation_prompt(r);
    std::vector<std::string> lines;
    std::stringstream in(texts.value().message);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines.at(index);
  };
  BenchmarkRequest r = request_for("m:1");
  r.force_cpu = true;
  EXPECT_EQ(line(r, 4), "Mode : CPU seul, GPU désactivé pour ce test");
  r.force_cpu = false;
  EXPECT_EQ(line(r, 4), "Mode : automatique, accélération GPU si disponible");
  // The same clamping as benchmark_timeout_seconds applies here: 0 shows as 5 and 1000 shows as
  // 180.
  r.timeout_seconds = 0;
  EXPECT_EQ(line(r, 5), "Durée maximale : 5 secondes");
  r.timeout_seconds = 1000;
  EXPECT_EQ(line(r, 5), "Durée maximale : 180 secondes");

  // A blank prompt counts as the short standard one. The bare question, or the full prepared text
  // even with blanks around it, is called standard and shows its character count (51 or 109). Any
  // other text is custom and counted in characters, so "Ça résiste ?" is 12 and not its 14 bytes.
  const std::vector<std::pair<std::string, std::string>> prompts = {
      {"  ", "Prompt : court standard Veltrano"},
      {kBenchmarkStandardQuestion, "Prompt : standard Benchmark Tessary (51 caractères)"},
      {" " + kPrepared + "\n", "Prompt : standard Benchmark Tessary (109 caractères)"},
      {"Quelle heure ?", "Prompt : personnalisé (14 caractères)"},
      {"Ça résiste ?", "Prompt : personnalisé (12 caractères)"},
  };
  for (const auto& [prompt, expected] : prompts) {
    r.prompt = prompt;
    EXPECT_EQ(line(r, 6), expected) << prompt;
  }

  // A model that is blank after trimming is refused before any dialog text is built.
  auto invalid = benchmark_native_confirmation_prompt(request_for("  "));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "Modèle Ollama requis.");
}

// ---- the guarded benchmark ----

class BenchmarkCommand : public ::testing::Test {
 protected:
  // Puts the fake ollama CLI on the path, logs its calls to a scratch file and has it list two
  // models. FAKE_OLLAMA_FAIL is cleared so an earlier test cannot leave the listing broken. Only
  // llama3.2:3b is known to the fake HTTP runtime.
  void SetUp() override {
    testkit::add_fake_ollama_cli(path_);
    log_ = path_.scratch() / "ollama-calls.log";
    ::setenv("FAKE_OLLAMA_LOG", log_.c_str(), 1);
    ::setenv("FAKE_OLLAMA_MODELS", "llama3.2:3b gpt-oss:20b", 1);
    ::unsetenv("FAKE_OLLAMA_FAIL");
    FakeOllamaModel m;
    m.name = "llama3.2:3b";
    fake_.add_model(m);
  }
  // Removing the variables keeps these fake CLI settings out of later tests in the same process.
  void TearDown() override {
    for (const char* v : {"FAKE_OLLAMA_LOG", "FAKE_OLLAMA_MODELS", "FAKE_OLLAMA_FAIL"}) ::unsetenv(v);
  }
  // Reads the whole CLI log, one "list" line per listing call. A log file that does not exist
  // reads as empty.
  std::string cli_calls() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the guarded benchmark with the fixture's app against the fake runtime's own port.
  Result<BenchmarkResult> bench(const BenchmarkRequest& r) { return benchmark_ollama(app_, r, fake_.base_url()); }

  testkit::FakePath path_;
  std::filesystem::path log_;
  FakeApp app_;
  FakeOllama fake_;
};

// The model is still confirmed through the CLI listing before the dialog opens. A refusal then
// stops the run before any HTTP request is sent.
TEST_F(BenchmarkCommand, RefusedInTheDialogReachesNoRuntime) {
  app_.push_dialog_answer(false);
  auto r = bench(request_for("llama3.2:3b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kRefused);
  ASSERT_EQ(app_.dialogs().size(), 1u);
  const auto expected = benchmark_native_confirmation_prompt(request_for("llama3.2:3b")).value();
  EXPECT_EQ(app_.dialogs()[0].title, expected.title);
  EXPECT_EQ(app_.dialogs()[0].message, expected.message);
  EXPECT_EQ(app_.dialogs()[0].confirm_label, "Lancer le test");
  EXPECT_EQ(app_.dialogs()[0].cancel_label, "Annuler");
  EXPECT_EQ(cli_calls(), "list\n");
  EXPECT_EQ(fake_.server().request_count(), 0u);
}

// A confirmed run sends the prepared prompt with the benchmark options: context 2048, cap 96, seed
// 42 and temperature 0. The 21.0 rate and the "gpu" processor are what the fake runtime's default
// answers yield.
TEST_F(BenchmarkCommand, ConfirmedRunsThePreparedPrompt) {
  app_.push_dialog_answer(true);
  auto r = bench(request_for("llama3.2:3b"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->prompt, kPrepared);
  EXPECT_EQ(r->estimated_tokens_per_second, 21.0);
  EXPECT_EQ(r->execution_mode, "auto");
  EXPECT_EQ(r->runtime_processor, "gpu");
  const Json sent = fake_.bodies_to("/api/chat").at(0);
  EXPECT_EQ(sent["messages"][0]["content"], kPrepared);
  // canonical_json sorts the keys, so this string comparison does not depend on member order.
  EXPECT_EQ(canonical_json(sent["options"]), R"({"num_ctx":2048,"num_predict":96,"seed":42,"temperature":0})");
}

TEST_F(BenchmarkCommand, FailuresBeforeTheDialog) {
  struct Case {
    const char* label;
    std::string model;
    std::function<void(FakeApp&)> setup;
    std::string error;
    bool list_run;
  };
  // Blank and option-like names are refused before the listing runs, so the expected log is empty.
  // An unlisted model, a different tag of a listed model, and a missing main window all fail after
  // the listing and before any dialog.
  const std::vector<Case> cases = {
      {"blank model", "   ", [](FakeApp&) {}, "Modèle Ollama requis.", false},
      {"option-like model", "-rf", [](FakeApp&) {}, "Nom de modèle Ollama invalide.", false},
      {"not listed", "mistral:7b", [](FakeApp&) {}, kNotConfirmed, true},
      {"other tag listed", "llama3.2:1b", [](FakeApp&) {}, kNotConfirmed, true},
      {"no main window", "llama3.2:3b", [](FakeApp& a) { a.set_main_window(false); },
       "Fenêtre native Veltrano indisponible.", true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    c.setup(app);
    // Removing the log makes cli_calls empty unless this case's run lists the models.
    std::filesystem::remove(log_);
    auto r = benchmark_ollama(app, request_for(c.model), fake_.base_url());
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
    EXPECT_TRUE(app.dialogs().empty()) << c.label;
    EXPECT_EQ(cli_calls(), c.list_run ? "list\n" : "") << c.label;
  }
  // No case reaches the HTTP runtime.
  EXPECT_EQ(fake_.server().request_count(), 0u);
}

// A failing listing gets the same message as an absent model, and no dialog is opened.
TEST_F(BenchmarkCommand, BrokenRuntimeListIsNotAConfirmation) {
  ::setenv("FAKE_OLLAMA_FAIL", "1", 1);
  auto r = bench(request_for("llama3.2:3b"));
  EXPECT_EQ(r.error(), kNotConfirmed);
  EXPECT_TRUE(app_.dialogs().empty());
}

// An error from the dialog itself is wrapped in the interrupted-dialog message, and nothing
// reaches the runtime.
TEST_F(BenchmarkCommand, DialogFailure) {
  app_.push_dialog_answer(err("portail de dialogue indisponible"));
  auto r = bench(request_for("llama3.2:3b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Dialogue système Veltrano interrompu : portail de dialogue indisponible");
  EXPECT_EQ(fake_.server().request_count(), 0u);
}

// The prompt alternates "b" and "à", so its characters and bytes differ. Structured protocols send
// the first 3000 characters with their own cap. The uppercase name falls back to the plain
// protocol: 500 characters, the instruction and a cap of 96. Forcing CPU adds num_gpu and reports
// the mode "cpu".
TEST_F(BenchmarkCommand, ForceCpuAndStructuredProtocols) {
  std::string long_prompt;
  for (int i = 0; i < 4000; ++i) long_prompt += (i % 2) ? "à" : "b";
  struct Case {
    const char* label;
    std::optional<std::string> protocol;
    bool force_cpu;
    std::string sent;
    uint64_t num_predict;
  };
  const std::vector<Case> cases = {
      {"recommendation", "veltrano.recommendation.v2", false, take_chars(long_prompt, 3000), 224},
      {"autopilot", "veltrano.autopilot.v1", false, take_chars(long_prompt, 3000), 192},
      {"private workload pack", "veltrano.private_workload_pack.v1", false, take_chars(long_prompt, 3000), 192},
      {"other case: plain", "VELTRANO.AUTOPILOT.V1", false,
       take_chars(long_prompt, 500) + "\n" + kBenchmarkAnswerInstruction, 96},
      {"forced cpu, plain", std::nullopt, true, take_chars(long_prompt, 500) + "\n" + kBenchmarkAnswerInstruction,
       96},
  };
  for (const auto& c : cases) {
    // Clearing the recorded requests makes at(0) below this case's chat call.
    fake_.server().clear_requests();
    // One answer is queued per run, because every run opens the dialog again.
    app_.push_dialog_answer(true);
    BenchmarkRequest req = request_for("llama3.2:3b");
    req.prompt = long_prompt;
    req.protocol = c.protocol;
    if (c.force_cpu) req.force_cpu = true;
    auto r = bench(req);
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    const Json sent = fake_.bodies_to("/api/chat").at(0);
    EXPECT_EQ(sent["messages"][0]["content"], c.sent) << c.label;
    EXPECT_EQ(sent["options"]["num_predict"], c.num_predict) << c.label;
    EXPECT_EQ(sent["options"].contains("num_gpu"), c.force_cpu) << c.label;
    EXPECT_EQ(r->execution_mode, c.force_cpu ? "cpu" : "auto") << c.label;
  }
  // The last dialog comes from the forced-CPU case, so its message carries the CPU-only mode line.
  EXPECT_NE(app_.dialogs().back().message.find("Mode : CPU seul, GPU désactivé pour ce test"), std::string::npos);
}

// A pack prompt past the plain protocol's 500 characters reaches the runtime
// whole: its required terms at the end are still there, and nothing is added
// after its own request for a JSON object.
TEST_F(BenchmarkCommand, PrivateWorkloadPackPromptGoesOutWhole) {
  // The prompt grows past 640 characters and then takes a closing sentence, so it ends above 700
  // characters, beyond the plain protocol's 500.
  std::string prompt = "Test privé Veltrano - Métier personnalisé. Demande : ";
  while (char_count(prompt) < 640) prompt += "vérifie la référence client ";
  prompt += "Les termes obligatoires sont : reference client, prochaine action.";
  ASSERT_GT(char_count(prompt), 700u);
  app_.push_dialog_answer(true);
  BenchmarkRequest req = request_for("llama3.2:3b");
  req.prompt = prompt;
  req.protocol = "veltrano.private_workload_pack.v1";
  auto r = bench(req);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json sent = fake_.bodies_to("/api/chat").at(0);
  const std::string content = sent["messages"][0]["content"];
  EXPECT_EQ(content, prompt);
  // The answer instruction is not appended to a pack prompt.
  EXPECT_EQ(content.find(kBenchmarkAnswerInstruction), std::string::npos);
}

// The CLI lists phantom:1b, so the confirmation passes, but the fake HTTP API does not know the
// model. The resulting 404 comes back as the runtime's error text, not as a confirmation error.
TEST_F(BenchmarkCommand, RuntimeErrorsComeBackUnchanged) {
  app_.push_dialog_answer(true);
  ::setenv("FAKE_OLLAMA_MODELS", "phantom:1b", 1);  // listed by the CLI, unknown to the HTTP API
  auto r = bench(request_for("phantom:1b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "OLLAMA_HTTP_404 : requete refusee ; verifiez le modele installe et le runtime. Aucune relance "
            "automatique.");
}

// ---- local chat ----

class ChatCommand : public ::testing::Test {
 protected:
  // Chat needs no CLI listing, only the model known to the fake runtime.
  void SetUp() override {
    FakeOllamaModel m;
    m.name = "llama3.2:3b";
    fake_.add_model(m);
  }
  // Unlike the benchmark, chat takes no app, so no dialog is involved.
  Result<BenchmarkResult> chat(const BenchmarkRequest& r) { return chat_ollama(r, fake_.base_url()); }
  FakeOllama fake_;
};

// The model and the question are trimmed, and the question follows a fixed French instruction and
// a blank line. Chat options hold only context 4096, and thinking is turned off.
TEST_F(ChatCommand, AsksInFrenchWithTheQuestion) {
  BenchmarkRequest r = request_for(" llama3.2:3b ");
  r.prompt = "  Qu'est-ce que la VRAM ?  ";
  auto result = chat(r);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string expected = "Réponds en français, clairement et directement.\n\nQu'est-ce que la VRAM ?";
  EXPECT_EQ(result->prompt, expected);
  EXPECT_EQ(result->model, "llama3.2:3b");
  const Json sent = fake_.bodies_to("/api/chat").at(0);
  EXPECT_EQ(sent["model"], "llama3.2:3b");
  EXPECT_EQ(canonical_json(sent["messages"]), canonical_json(Json::array({{{"role", "user"}, {"content", expected}}})));
  EXPECT_EQ(canonical_json(sent["options"]), R"({"num_ctx":4096})");
  EXPECT_EQ(sent["think"], false);
}

// An invalid name, a blank prompt and an absent prompt are all refused without any HTTP request.
TEST_F(ChatCommand, RefusalsBeforeTheRuntime) {
  // The space in "bad model" makes the name invalid.
  BenchmarkRequest invalid = request_for("bad model");
  EXPECT_EQ(chat(invalid).error(), "Nom de modèle Ollama invalide.");
  BenchmarkRequest blank = request_for("llama3.2:3b");
  blank.prompt = " \n\t ";
  EXPECT_EQ(chat(blank).error(), "Question requise pour interroger le modele.");
  EXPECT_EQ(chat(request_for("llama3.2:3b")).error(), "Question requise pour interroger le modele.");
  EXPECT_EQ(fake_.server().request_count(), 0u);
}

// 2500 two-byte characters are cut to 2000 characters, placed after the chat prefix and a blank
// line.
TEST_F(ChatCommand, QuestionIsCutInCharacters) {
  std::string question;
  for (int i = 0; i < 2500; ++i) question += "é";
  BenchmarkRequest r = request_for("llama3.2:3b");
  r.prompt = question;
  auto result = chat(r);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->prompt, std::string(kChatPrefix) + "\n\n" + take_chars(question, 2000));
}

// Forcing CPU adds num_gpu 0. A tuning num_ctx of 8192 replaces 4096, and the recommendation
// protocol adds no num_predict cap in chat.
TEST_F(ChatCommand, ForceCpuTuningAndProtocol) {
  BenchmarkRequest r = request_for("llama3.2:3b");
  r.prompt = "Bonjour";
  r.force_cpu = true;
  auto cpu = chat(r);
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  EXPECT_EQ(cpu->execution_mode, "cpu");
  EXPECT_EQ(canonical_json(fake_.bodies_to("/api/chat").back()["options"]), R"({"num_ctx":4096,"num_gpu":0})");

  r.force_cpu = false;
  r.tuning = OllamaTuningRequest{8192u, {}, {}};
  r.protocol = "veltrano.recommendation.v2";  // chat ignores it
  auto tuned = chat(r);
  ASSERT_TRUE(tuned.ok()) << tuned.error();
  EXPECT_EQ(tuned->execution_mode, "auto");
  EXPECT_EQ(canonical_json(fake_.bodies_to("/api/chat").back()["options"]), R"({"num_ctx":8192})");
}

// The fake waits 2 s before sending headers. The 1-second limit is raised to the 5-second floor,
// so the call still succeeds.
TEST_F(ChatCommand, ShortTimeLimitIsRaisedToFiveSeconds) {
  fake_.tweak("/api/chat", [](testkit::FakeResponse& r) { r.delay_before_headers = 2s; });
  BenchmarkRequest r = request_for("llama3.2:3b");
  r.prompt = "Bonjour";
  r.timeout_seconds = 1;
  auto result = chat(r);
  EXPECT_TRUE(result.ok()) << result.error();
}

}  // namespace
}  // namespace torvane
