// The lane end to end over its loopback HTTP server, with the fake `ollama`
// command line first on PATH and the fake runtime API on 127.0.0.1:11434:
// native approval then execution of a benchmark and an install, the
// conversation GO on the control endpoint, one execution at a time, and the
// server's admission and token rules. ctest runs this binary under the
// resource lock of port 11434.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>

#include "evidence_ledger/evidence_ledger.hpp"
#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_ollama.hpp"
#include "kit/raw_http_client.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {
namespace {

using testkit::FakeApp;
using testkit::FakeOllama;
using testkit::FakeOllamaModel;
using testkit::RawHttpAnswer;

// The exported file is read back after the conversation GO and must match this text byte for byte,
// so this is both the frozen snapshot content and the expected output.
constexpr const char* kContent = "# Rapport fige\n";

class LaneFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      // The constructor binds port 11434 and throws if it cannot. Skipping here instead of failing
      // keeps a machine with a real runtime from reporting a broken lane.
      runtime_ = std::make_unique<FakeOllama>(uint16_t{11434});
    } catch (const std::exception& e) {
      GTEST_SKIP() << "127.0.0.1:11434 is taken (a real runtime or another test?): " << e.what();
    }
    // The model is registered twice: once on the runtime API and once in the file that the command
    // line lists. A test can make the command line stop listing it by truncating models_file_
    // while the API still knows it.
    FakeOllamaModel m;
    m.name = "llama3.2:3b";
    runtime_->add_model(m);
    models_file_ = cli_.path().scratch() / "models";
    std::ofstream(models_file_) << "llama3.2:3b\n";
    cli_.set("FAKE_OLLAMA_MODELS_FILE", models_file_.string());
  }
  // The lane is stopped even after a failed assertion, so the next test can start a fresh one. Its
  // result is ignored because a test that never called start() leaves nothing to stop.
  void TearDown() override { (void)stop_current_lane(); }

  // The snapshot holds three native models, only llama3.2:3b marked installed, and one Markdown
  // report. The install tests pick qwen3:8b and phi4 from it, and the admission test asks for
  // mistral, which is outside it.
  Json start() {
    Json models = Json::array({Json::object({{"model", "llama3.2:3b"}, {"runtime", "native"}, {"installed", true}}),
                               Json::object({{"model", "qwen3:8b"}, {"runtime", "native"}, {"installed", false}}),
                               Json::object({{"model", "phi4"}, {"runtime", "native"}, {"installed", false}})});
    Json request = Json::object(
        {{"schema", "veltrano.local_action_lane_start.v0"},
         {"client", Json::object({{"id", "codex-cli"}, {"label", "Codex"}})},
         {"allowed_models", models},
         {"export_snapshot", Json::object({{"format", "markdown"},
                                           {"filename", "rapport.md"},
                                           {"destination", "app_data"},
                                           {"content", kContent}})}});
    // Starting shows a native confirmation dialog, so its yes answer must be queued before the
    // call or the start would not be confirmed.
    app_.push_dialog_answer(true);
    auto r = app_.call("start_local_action_lane", Json::object({{"request", request}}));
    EXPECT_TRUE(r.ok()) << r.error();
    record_ = r.value();
    const std::string url = record_["base_url"];
    // The port is the text after the last colon of base_url, so a base_url ending in ":49152"
    // gives port 49152.
    port_ = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    return record_;
  }

  // Each raw answer is kept in answers_, so expect_no_token_anywhere() can later check every
  // response this test received, headers included.
  RawHttpAnswer post(const std::string& path, const std::string& token, const Json& body) {
    const std::string text = write_json(body);
    answers_.push_back(testkit::raw_http_exchange(
        port_, testkit::http_request_text("POST", path,
                                          {{"Host", "127.0.0.1"},
                                           {"Authorization", "Bearer " + token},
                                           {"Content-Type", "application/json"},
                                           {"Content-Length", std::to_string(text.size())}},
                                          text)));
    return answers_.back();
  }
  Json call(const std::string& path, const std::string& tool, Json args) {
    // The token follows the path: /mcp takes the client token and every other path takes the
    // control token. The admission test shows each token gets 401 on the other endpoint.
    const std::string& token = path == "/mcp" ? record_["token"] : record_["control_token"];
    RawHttpAnswer a = post(path, token,
                           Json::object({{"jsonrpc", "2.0"},
                                         {"id", 1},
                                         {"method", "tools/call"},
                                         {"params", Json::object({{"name", tool}, {"arguments", args}})}}));
    // A refused tool call still comes back as HTTP 200, with the refusal in the JSON-RPC error
    // member. Callers therefore read error codes and messages from the parsed body.
    EXPECT_EQ(a.status, 200);
    return Json::parse(a.body);
  }
  // The structured content of a prepared plan carries request_id and plan_sha256, which approve(),
  // execute() and the GO arguments send back unchanged.
  Json prepared(const std::string& tool, Json args) {
    Json r = call("/mcp", tool, args);
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r["result"]["structuredContent"];
  }
  // Approval and execution are two separate native dialogs, each tied to the same request_id and
  // plan_sha256. Each helper queues its own yes answer.
  Result<Json> approve(const Json& v) {
    app_.push_dialog_answer(true);
    return app_.call("request_native_local_action_approval",
                     Json::object({{"request", Json::object({{"schema", "veltrano.local_action_approval.v1"},
                                                             {"request_id", v["request_id"]},
                                                             {"plan_sha256", v["plan_sha256"]}})}}));
  }
  Result<Json> execute(const Json& v) {
    app_.push_dialog_answer(true);
    return app_.call("request_native_local_action_execution",
                     Json::object({{"request", Json::object({{"schema", "veltrano.local_action_execution_confirmation.v1"},
                                                             {"request_id", v["request_id"]},
                                                             {"plan_sha256", v["plan_sha256"]}})}}));
  }
  // The helper polls the control endpoint until the state differs from until_not and returns the
  // last view read. Passing "executing" therefore returns the first terminal view.
  Json follow(const Json& v, const std::string& until_not) {
    Json view;
    EXPECT_TRUE(testkit::eventually([&] {
      view = call("/control/mcp", "veltrano_get_action_execution", Json::object({{"request_id", v["request_id"]}}))
                 ["result"]["structuredContent"];
      return view["state"] != until_not;
    }));
    return view;
  }
  // No answer but the start record ever carries a token.
  void expect_no_token_anywhere() {
    // Only the start record may carry either token. Every raw HTTP answer must be free of both,
    // and the ledger must be free of the client token and of the session id.
    const std::string token = record_["token"], control = record_["control_token"];
    for (const auto& a : answers_) {
      EXPECT_EQ(a.raw.find(token), std::string::npos);
      EXPECT_EQ(a.raw.find(control), std::string::npos);
    }
    // When no ledger file exists the stream reads nothing, the string stays empty and these checks
    // pass. The conversation GO test relies on this.
    std::ifstream in(app_.app_data_dir() / evidence_ledger::kLedgerFileName);
    std::string ledger((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ledger.find(token), std::string::npos);
    EXPECT_EQ(ledger.find(record_["session_id"].get<std::string>()), std::string::npos);
  }

  testkit::FakeOllamaCli cli_;
  std::unique_ptr<FakeOllama> runtime_;
  std::filesystem::path models_file_;
  FakeApp app_;
  Json record_;
  uint16_t port_ = 0;
  // Answers are kept for the whole test, not just the last one, so the token scan covers every
  // exchange.
  std::vector<RawHttpAnswer> answers_;
};

TEST_F(LaneFlows, NativeBenchmarkMeasuresWithoutKeepingPromptOrOutput) {
  start();
  // The model is asked for in capitals and the result names "llama3.2:3b", so the prepare step
  // resolves the name against the snapshot without regard to case.
  const Json v = prepared("veltrano_prepare_benchmark", Json::object({{"model", "LLAMA3.2:3B"}}));
  ASSERT_TRUE(approve(v).ok());
  auto r = execute(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["success"], true) << r.value().dump();
  EXPECT_EQ(r.value()["message"], "Benchmark Local Action Lane termine.");
  const Json& result = r.value()["request"]["result"];
  EXPECT_EQ(result["model"], "llama3.2:3b");
  EXPECT_TRUE(result["estimated_tokens_per_second"].is_number());
  EXPECT_FALSE(result.contains("prompt"));
  // The whole serialized answer is searched, so this text must not appear in any member.
  EXPECT_EQ(write_json(r.value()).find("La VRAM garde"), std::string::npos);
  // A benchmark sends exactly one chat request to the runtime API.
  const auto chats = runtime_->bodies_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(r.value()["ledger"]["appended"], true);
  expect_no_token_anywhere();
}

TEST_F(LaneFlows, BenchmarkOfARemovedModelNeverReachesTheRuntimeApi) {
  start();
  const Json v = prepared("veltrano_prepare_benchmark", Json::object({{"model", "llama3.2:3b"}}));
  ASSERT_TRUE(approve(v).ok());
  // Emptying the list after approval means the model is only found missing at execution time. The
  // zero request count shows the check uses the command line and stops before any API call.
  std::ofstream(models_file_, std::ios::trunc) << "";
  auto r = execute(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["message"], "Le modele n'est plus installe dans le runtime approuve.");
  EXPECT_EQ(r.value()["request"]["state"], "failed");
  EXPECT_EQ(runtime_->server().request_count(), 0u);
}

TEST_F(LaneFlows, NativeInstallSendsProgressAndEndsCompleted) {
  // The pull behaviour must be set before start(), as in the other install test.
  cli_.set("FAKE_OLLAMA_PULL", "ok");
  start();
  const Json v = prepared("veltrano_prepare_model_install", Json::object({{"model", "qwen3:8b"}}));
  ASSERT_TRUE(approve(v).ok());
  auto r = execute(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["success"], true) << r.value().dump();
  EXPECT_EQ(r.value()["message"], "Modele installe par la Local Action Lane.");
  EXPECT_EQ(r.value()["request"]["result"]["model"], "qwen3:8b");
  EXPECT_FALSE(r.value()["request"]["result"].contains("output_preview"));
  EXPECT_FALSE(testkit::install_events(app_).empty());
  // Installed since: a second install plan is now blocked at the last moment.
  const Json again = prepared("veltrano_prepare_model_install", Json::object({{"model", "qwen3:8b"}}));
  ASSERT_TRUE(approve(again).ok());
  auto blocked = execute(again);
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(blocked.value()["message"], "Le preflight final a bloque l'installation.");
}

TEST_F(LaneFlows, ConversationGoExportsOnceAndTheLedgerRefusesItsReceipt) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  const Json go_args = Json::object(
      {{"request_id", v["request_id"]}, {"plan_sha256", v["plan_sha256"]}, {"confirmation", " GO "}});
  Json go = call("/control/mcp", "veltrano_action_go", go_args);
  ASSERT_TRUE(go.contains("result")) << go.dump();
  const Json& content = go["result"]["structuredContent"];
  EXPECT_EQ(content["schema"], "veltrano.local_action_go_result.v1");
  EXPECT_EQ(content["spawned"], true);
  EXPECT_EQ(content["authorization"]["source"], "client_declared_explicit_user_go");
  EXPECT_EQ(go["result"]["isError"], false);
  // GO only spawns the action and returns at once. The test waits for the request to leave
  // "executing" before reading the exported file.
  const Json done = follow(v, "executing");
  EXPECT_EQ(done["state"], "completed");
  EXPECT_EQ(done["decision_channel"], "mcp_conversation_go");
  std::ifstream in(app_.app_data_dir() / "action-exports" / "rapport.md");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kContent);
  // Replaying the same GO arguments after completion is refused with JSON-RPC invalid params
  // (-32602), and the state is named in the message. A GO is consumed once.
  Json again = call("/control/mcp", "veltrano_action_go", go_args);
  EXPECT_EQ(again["error"]["code"], -32602);
  EXPECT_EQ(again["error"]["message"], "Demande non autorisable par GO dans l'etat completed.");
  // A declared GO is no proof of a human decision: no ledger entry.
  EXPECT_FALSE(std::filesystem::exists(app_.app_data_dir() / evidence_ledger::kLedgerFileName));
  expect_no_token_anywhere();
}

TEST_F(LaneFlows, OneExecutionAtATimeAndStatusPastExpiryWhileExecuting) {
  // The pull never ends, so the install stays in "executing" for as long as this test needs.
  cli_.set("FAKE_OLLAMA_PULL", "hang");
  start();
  const Json install = prepared("veltrano_prepare_model_install", Json::object({{"model", "phi4"}}));
  const Json exp = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(exp).ok());
  Json go = call("/control/mcp", "veltrano_action_go",
                 Json::object({{"request_id", install["request_id"]},
                               {"plan_sha256", install["plan_sha256"]},
                               {"confirmation", "GO"}}));
  ASSERT_TRUE(go.contains("result")) << go.dump();
  // The native execution must be tried only after the install is registered as running. Otherwise
  // it could win the single slot.
  ASSERT_TRUE(testkit::eventually([&] { return testkit::registry_size(app_) > 0; }));
  auto second = execute(exp);
  // The refusal names the running request, so the slot is global across both channels: the install
  // came through GO and this attempt comes through the native path.
  EXPECT_EQ(second.error(), "Une action locale est deja en cours: " + install["request_id"].get<std::string>() + ".");

  const uint64_t expiry = record_["expires_at_ms"];
  // The lane clock is moved one millisecond past the session expiry and reset right after the
  // status read. The status still reports running with the executing request, so expiry does not
  // hide an execution in progress.
  set_lane_clock_for_test([expiry] { return expiry + 1; });
  const Json status = app_.call("get_local_action_lane_status", Json::object()).value();
  set_lane_clock_for_test(nullptr);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["executing_request_id"], install["request_id"]);

  // Cancelling the hanging pull through the app ends the lane request as failed, with success
  // false.
  auto cancel = app_.call("cancel_ollama_install", Json::object({{"model", "phi4"}}));
  ASSERT_TRUE(cancel.ok()) << cancel.error();
  EXPECT_EQ(cancel.value()["cancelled"], true) << cancel.value().dump();
  Json view;
  ASSERT_TRUE(testkit::eventually([&] {
    view = get_request_for_client(record_["session_id"], install["request_id"]).value();
    return view["state"] != "executing";
  }));
  EXPECT_EQ(view["state"], "failed");
  EXPECT_EQ(view["result"]["success"], false);
}

TEST_F(LaneFlows, ServerAdmissionTokensAndRoutes) {
  start();
  const std::string token = record_["token"], control = record_["control_token"];
  const Json ping = Json::object({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  struct Case {
    std::string path, token;
    int status;
  };
  // Each token is accepted only on its own endpoint, so a valid token on the wrong path is a plain
  // 401.
  for (const Case& c : std::vector<Case>{{"/mcp", control, 401}, {"/control/mcp", token, 401},
                                         {"/mcp", token, 200}, {"/control/mcp", control, 200}}) {
    RawHttpAnswer a = post(c.path, c.token, ping);
    EXPECT_EQ(a.status, c.status) << c.path;
    // Every answer, 401s included, carries access-control-allow-origin "null".
    EXPECT_EQ(a.header("access-control-allow-origin"), "null");
    if (c.status == 401) {
      EXPECT_EQ(a.header("www-authenticate"), "Bearer realm=\"veltrano-local-action\"");
      EXPECT_EQ(Json::parse(a.body), Json::parse(R"({"error":"bearer_token_required"})"));
    }
  }
  struct Route {
    std::string method, path;
    int status;
  };
  // Without a token, the route is checked first: wrong method gives 405, an unknown path or a
  // trailing slash gives 404, and any query string gives 400.
  for (const Route& r : std::vector<Route>{{"GET", "/mcp", 405},
                                           {"OPTIONS", "/control/mcp", 405},
                                           {"POST", "/v1/health", 404},
                                           {"GET", "/mcp/", 404},
                                           {"GET", "/v1/health?x=1", 400}}) {
    auto a = testkit::raw_http_exchange(port_, testkit::http_request_text(r.method, r.path, {{"Host", "127.0.0.1"}}));
    EXPECT_EQ(a.status, r.status) << r.method << " " << r.path;
    EXPECT_EQ(a.header("access-control-allow-origin"), "null");
  }
  // The control health route needs no token and returns a fixed body, in which only expires_at_ms
  // comes from the start record.
  auto health = testkit::raw_http_exchange(port_, testkit::http_request_text("GET", "/v1/control/health", {{"Host", "127.0.0.1"}}));
  EXPECT_EQ(Json::parse(health.body),
            Json::parse(R"({"authorization_channel":"conversation_go","bind":"127.0.0.1","expires_at_ms":)" +
                        std::to_string(record_["expires_at_ms"].get<uint64_t>()) +
                        R"(,"human_only_attested":false,"one_shot":true,"schema":"veltrano.local_action_control_health.v1","status":"ready"})"));
  // A notification is accepted with the body null; a wrong content type after the token is 415.
  RawHttpAnswer note = post("/mcp", token, Json::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "null");
  // "mistral" is outside the start snapshot, so the plan is refused before anything is prepared.
  Json tools = call("/mcp", "veltrano_prepare_model_install", Json::object({{"model", "mistral"}}));
  EXPECT_EQ(tools["error"]["message"], "Modele absent du snapshot autorise par l'application.");
  // The control endpoint has its own tool list and does not serve the prepare tools of /mcp.
  Json control_tool = call("/control/mcp", "veltrano_prepare_model_install", Json::object());
  EXPECT_EQ(control_tool["error"]["message"], "Unknown Action Control tool: veltrano_prepare_model_install");
  // Arguments given as an array instead of an object are refused before any GO check.
  Json bad_go = call("/control/mcp", "veltrano_action_go", Json::array());
  EXPECT_EQ(bad_go["error"]["message"], "Arguments de controle requis.");
  expect_no_token_anywhere();
}

}  // namespace
}  // namespace torvane::local_action_lane
