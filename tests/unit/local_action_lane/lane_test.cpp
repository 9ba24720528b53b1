// The lane through its commands and operations, without the model runtime:
// start and status records, plans and their digests, the queue's states and
// expiry, the native decisions with scripted dialogs, receipts in the real
// ledger file, the report export, and the executor's bookkeeping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "evidence_ledger/evidence_ledger.hpp"
#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/fake_opener.hpp"
#include "kit/raw_http_client.hpp"
#include "lib/files.hpp"
#include "lib/util.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {
namespace {

using testkit::FakeApp;
namespace fs = std::filesystem;

// Ten bytes long; the export plan's bytes limit and the export's bytes_written of 10 both come
// from this text.
constexpr const char* kContent = "# Rapport\n";

// One allowed-model entry, in the shape the start request lists them.
Json lane_model(std::string model, std::string runtime, bool installed) {
  return Json::object({{"model", model}, {"runtime", runtime}, {"installed", installed}});
}

// The start command's request with a 600-second lifetime. label lets a test put markup into the
// consent prompt.
Json start_request(Json models, Json export_snapshot, std::string label = "Codex") {
  return Json::object({{"schema", "veltrano.local_action_lane_start.v0"},
                       {"client", Json::object({{"id", "codex-cli"}, {"label", label}})},
                       {"allowed_models", models},
                       {"export_snapshot", export_snapshot},
                       {"ttl_seconds", 600}});
}

// One installed entry and two uninstalled ones that share a model name across two runtimes, so
// naming the second model without a runtime can be ambiguous.
Json default_models() {
  return Json::array({lane_model("llama3.2:3b", "native", true), lane_model("qwen3:8b", "native", false),
                      lane_model("qwen3:8b", "wsl", false)});
}
Json default_export(std::string destination = "app_data") {
  return Json::object(
      {{"format", "markdown"}, {"filename", "rapport.md"}, {"destination", destination}, {"content", kContent}});
}

// Member names in the order the Json iterates them; the record tests compare this against lists
// written out in full.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each test drives the one process-wide lane through a FakeApp whose dialog answers are queued
// ahead of time. Every helper that opens a dialog therefore pushes its answer first, and the
// answer is consumed in order by the next dialog the lane opens.
class Lane : public ::testing::Test {
 protected:
  // executing_request_id is cleared before stopping because stop answers kBusy while a request
  // executes, which would leave the lane running into the next test.
  void TearDown() override {
    set_lane_clock_for_test(nullptr);
    (void)with_lane([](std::optional<ActionLaneRuntime>& lane) -> Status {
      if (lane) lane->executing_request_id.reset();
      return {};
    });
    (void)stop_current_lane();
  }

  // Pushes the consent answer, starts the lane and keeps session_ for the later prepare and client
  // calls.
  Json start(Json models = default_models(), Json export_snapshot = default_export()) {
    app_.push_dialog_answer(true);
    auto r = app_.call("start_local_action_lane", Json::object({{"request", start_request(models, export_snapshot)}}));
    EXPECT_TRUE(r.ok()) << r.error();
    session_ = r.value()["session_id"];
    return r.value();
  }
  // Preparation goes straight to the lane with the stored session and opens no dialog.
  Result<Json> prepare(const std::string& tool, Json args) { return prepare_action(session_, tool, args); }
  // Returns an empty object on failure, so the test goes on with a recorded failure instead of
  // throwing from value().
  Json prepared(const std::string& tool, Json args) {
    auto r = prepare(tool, args);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : Json::object();
  }
  // digest replaces the view's plan digest in the request, so a test can send one that differs
  // from the prepared plan.
  Result<Json> approve(const Json& view, std::optional<std::string> digest = std::nullopt) {
    app_.push_dialog_answer(true);
    return app_.call("request_native_local_action_approval",
                     Json::object({{"request", Json::object({{"schema", "veltrano.local_action_approval.v1"},
                                                             {"request_id", view["request_id"]},
                                                             {"plan_sha256", digest.value_or(
                                                                                 view["plan_sha256"].get<std::string>())}})}}));
  }
  Result<Json> execute(const Json& view) {
    app_.push_dialog_answer(true);
    return app_.call("request_native_local_action_execution",
                     Json::object({{"request", Json::object({{"schema", "veltrano.local_action_execution_confirmation.v1"},
                                                             {"request_id", view["request_id"]},
                                                             {"plan_sha256", view["plan_sha256"]}})}}));
  }
  // The reason member is sent only when given. Without it the lane records its own reason, seen as
  // human_rejected in the rejection test.
  Result<Json> reject(const Json& view, Json reason = nullptr) {
    app_.push_dialog_answer(true);
    Json req = Json::object({{"schema", "veltrano.local_action_rejection.v1"},
                             {"request_id", view["request_id"]},
                             {"plan_sha256", view["plan_sha256"]}});
    if (!reason.is_null()) req["reason"] = reason;
    return app_.call("request_native_local_action_rejection", Json::object({{"request", req}}));
  }
  // Writes the state straight into the stored request under the lane's lock, skipping every
  // transition rule. It needs a running lane. The ASSERT here only returns from this helper, not
  // from the calling test.
  void set_state(const std::string& id, const std::string& state) {
    ASSERT_TRUE(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
                  for (auto& q : lane->requests)
                    if (q.request_id == id) q.state = state;
                  return {};
                }).ok());
  }
  // A missing ledger file reads as an empty entries list, so tests can count entries before
  // anything was appended.
  Json ledger() {
    std::ifstream in(app_.app_data_dir() / evidence_ledger::kLedgerFileName);
    if (!in) return Json::object({{"entries", Json::array()}});
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_json(text).value();
  }

  FakeApp app_;
  std::string session_;
};

// ---- start, status, stop ----

TEST_F(Lane, StartAndStatusRecordsCarryTheirMembersInOrder) {
  // The start record has 27 members in a fixed order, both tokens among them.
  const Json record = start();
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"schema", "contract_version", "running", "base_url", "mcp_url",
                                      "mcp_protocol_version", "mcp_server_version", "mcp_tools", "token",
                                      "control_mcp_url", "control_mcp_tools", "control_token",
                                      "control_contract_version", "control_token_persisted",
                                      "control_actions_execute_over_mcp", "control_authorization_channel",
                                      "control_human_only_attested", "session_id", "client_id", "client_label",
                                      "expires_at_ms", "ttl_seconds", "bind", "enabled_by_default",
                                      "token_persisted", "queue_persisted", "actions_execute_over_mcp"}));
  const std::string token = record["token"], control = record["control_token"];
  // Both tokens are 64 characters of lower-case hex and differ from each other.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(control.size(), 64u);
  EXPECT_NE(token, control);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(record["control_mcp_url"], record["base_url"].get<std::string>() + "/control/mcp");
  EXPECT_EQ(session_.rfind("als-", 0), 0u);
  // The session id is the four-character prefix plus 24 more characters: 28 in all.
  EXPECT_EQ(session_.size(), 28u);

  const Json status = app_.call("get_local_action_lane_status", Json::object()).value();
  // The status record has its own 28 members, yet the checks below show that neither token, nor
  // either token's member name, appears in it.
  EXPECT_EQ(keys_of(status).size(), 28u);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["session_id"], session_);
  const std::string text = write_json(status);
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find("\"token\""), std::string::npos);
  EXPECT_EQ(text.find("\"control_token\""), std::string::npos);

  // A second start replaces the lane with new values.
  const Json again = start();
  // A second start while nothing executes replaces the lane, drawing a new token and a new
  // session.
  EXPECT_NE(again["token"], record["token"]);
  EXPECT_NE(again["session_id"], record["session_id"]);
}

TEST_F(Lane, RefusedDialogOpensNothingAndLeavesTheCurrentLane) {
  start();
  app_.push_dialog_answer(false);
  auto r = app_.call("start_local_action_lane",
                     Json::object({{"request", start_request(default_models(), default_export())}}));
  ASSERT_FALSE(r.ok());
  // A refused consent dialog leaves the running lane in place: the status still reports the old
  // session.
  EXPECT_EQ(r.error(), "local_action_lane_cancelled_by_user: voie d'action locale non ouverte");
  EXPECT_EQ(app_.call("get_local_action_lane_status", Json::object()).value()["session_id"], session_);
  // The prompt is plain text: the label's markup characters stay as they are.
  app_.push_dialog_answer(false);
  (void)app_.call("start_local_action_lane",
                  Json::object({{"request", start_request(Json::array(), nullptr, "<b>x</b> & y")}}));
  // The prompt begins with the label exactly as sent. The dialog is opened even for a request with
  // no models and no export.
  EXPECT_EQ(app_.dialogs().back().message.rfind("Autoriser <b>x</b> & y a preparer", 0), 0u);
}

TEST_F(Lane, StatusRemovesAnEndedLaneUnlessARequestExecutes) {
  start();
  const Json view = prepared("veltrano_prepare_report_export", Json::object());
  const uint64_t expiry = app_.call("get_local_action_lane_status", Json::object()).value()["expires_at_ms"];
  ASSERT_TRUE(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
                lane->executing_request_id = view["request_id"].get<std::string>();
                return {};
              }).ok());
  // The clock is set to exactly expires_at_ms, so the lane counts as ended at that instant, not
  // one millisecond later.
  set_lane_clock_for_test([expiry] { return expiry; });
  Json status = app_.call("get_local_action_lane_status", Json::object()).value();
  // An ended lane with an executing request is kept and reported as running, while stop and
  // restart both answer kBusy.
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["executing_request_id"], view["request_id"]);
  auto stop = app_.call("stop_local_action_lane", Json::object());
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error(), kBusy);
  app_.push_dialog_answer(true);
  auto restart = app_.call("start_local_action_lane",
                           Json::object({{"request", start_request(default_models(), default_export())}}));
  ASSERT_FALSE(restart.ok());
  EXPECT_EQ(restart.error(), kBusy);

  ASSERT_TRUE(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
                lane->executing_request_id.reset();
                return {};
              }).ok());
  // Once nothing executes, the status call itself removes the ended lane, and later client calls
  // answer kStopped.
  status = app_.call("get_local_action_lane_status", Json::object()).value();
  EXPECT_EQ(status["running"], false);
  // A removed lane still writes pending_requests and executing_request_id, as 0 and null, at the
  // end of its record.
  EXPECT_TRUE(write_json(status).ends_with("\"pending_requests\":0,\"executing_request_id\":null}"));
  EXPECT_EQ(list_local_action_requests().error(), kStopped);
}

// ---- plans ----

TEST(Plans, GoldenCanonicalTexts) {
  // The last field, 45, reappears as the benchmark plan's timeout_seconds. The install plan's 1800
  // does not come from it.
  FrozenModel m{"llama3.2:3b", "native", false, 2.5, std::nullopt, 4.5, 45};
  // All three plans carry this consent block. canonical_json sorts members by name, which is why
  // it sits between action and effects.
  const std::string consent =
      R"("consent":{"capability_ttl_seconds":120,"client_cannot_approve":true,"human_required":true,"one_use":true},"contract_version":"2026-07-28-native-consent-v1")";
  // The snapshot's flag and the estimated and required sizes are copied in. The live probe values
  // stay null, because nothing is probed during preparation.
  EXPECT_EQ(canonical_json(install_plan(m)),
            R"({"action":"install_model",)" + consent +
                R"(,"effects":["download_model_layers","write_ollama_model_store"],"limits":{"arbitrary_path_exposed":false,"arbitrary_url_exposed":false,"shell_exposed":false,"timeout_seconds":1800},"preflight":{"estimated_download_gb":2.5,"estimated_upper_gb":null,"live_probes_run_during_prepare":false,"model_already_installed":null,"native_preflight_required_before_execution":true,"required_free_gb":4.5,"runtime_ready":null,"snapshot_model_installed":false,"snapshot_source":"frozen_at_lane_start","storage_free_gb":null,"storage_path_exposed":false,"storage_scope":null,"storage_source":null,"storage_warning":true},"schema":"veltrano.local_action_plan.v0","target":{"model":"llama3.2:3b","runtime":"native"}})");
  EXPECT_EQ(canonical_json(benchmark_plan(m)),
            R"({"action":"benchmark_model",)" + consent +
                R"(,"effects":["load_model","run_fixed_benchmark","measure_generation"],"limits":{"downloads":0,"prompt_from_client":false,"raw_output_returned_to_client":false,"timeout_seconds":45},"preflight":{"live_probes_run_during_prepare":false,"native_installed_check_required_before_execution":true,"snapshot_model_installed":true,"snapshot_source":"frozen_at_lane_start"},"schema":"veltrano.local_action_plan.v0","target":{"model":"llama3.2:3b","prompt_profile":"fixed_short_french_v1","protocol":"veltrano.local_action_benchmark.v1","runtime":"native"}})");
  // limits.bytes is kContent's 10 bytes, and the content digest is carried into the target.
  FrozenExport e{"markdown", "rapport.md", "app_data", kContent, sha256_hex(kContent)};
  EXPECT_EQ(canonical_json(export_plan(e)),
            R"({"action":"export_report",)" + consent +
                R"(,"effects":["write_one_markdown_file"],"limits":{"bytes":10,"content_from_client":false,"destination_chosen_in_app":true,"path_from_client":false},"schema":"veltrano.local_action_plan.v0","target":{"content_sha256":")" +
                sha256_hex(kContent) + R"(","destination":"app_data","filename":"rapport.md","format":"markdown"}})");
}

// Keys are "model::runtime". Model names match without regard to case, and the frozen spelling is
// returned. When installed is true only installed entries count, so a bare name finds the wsl
// entry alone. When it is false both entries of that name count, and the bare name is refused as
// ambiguous. A runtime that is not a string is ignored, "Linux" resolves to the native entry, and
// a blank name has its own message.
TEST(Plans, SelectModelAmongTheFrozenOnes) {
  std::map<std::string, FrozenModel> models;
  models["llama3.2:3b::native"] = FrozenModel{"Llama3.2:3b", "native", true, {}, {}, {}, 45};
  models["qwen3:8b::native"] = FrozenModel{"qwen3:8b", "native", false, {}, {}, {}, 45};
  models["qwen3:8b::wsl"] = FrozenModel{"qwen3:8b", "wsl", true, {}, {}, {}, 45};
  struct Case {
    Json args;
    bool installed;
    std::string want;  // "model@runtime" or the error
  };
  const std::vector<Case> cases = {
      {Json::object({{"model", "LLAMA3.2:3B"}}), true, "Llama3.2:3b@native"},
      {Json::object({{"model", "qwen3:8b"}}), false, "Runtime requis car ce modele existe dans plusieurs runtimes."},
      {Json::object({{"model", "qwen3:8b"}, {"runtime", "Linux"}}), false, "qwen3:8b@native"},
      {Json::object({{"model", "qwen3:8b"}}), true, "qwen3:8b@wsl"},
      {Json::object({{"model", "qwen3:8b"}, {"runtime", "native"}}), true,
       "Modele absent du snapshot autorise par l'application."},
      {Json::object({{"model", "qwen3:8b"}, {"runtime", 7}}), true, "qwen3:8b@wsl"},
      {Json::object({{"model", "qwen3:8b"}, {"runtime", "docker"}}), true, "Runtime local non autorise."},
      {Json::object({{"model", 3}}), true, "Modele requis."},
      {Json::object(), true, "Modele requis."},
      {Json::object({{"model", " "}}), true, "Modèle Ollama requis."},
      {Json::object({{"model", "mistral"}}), false, "Modele absent du snapshot autorise par l'application."},
  };
  for (const auto& c : cases) {
    auto r = select_model(c.args, models, c.installed);
    const std::string got = r.ok() ? r->model + "@" + r->runtime : r.error();
    EXPECT_EQ(got, c.want) << c.args.dump();
  }
}

TEST_F(Lane, PreparationRefusalsAndTheRequestItQueues) {
  start();
  struct Case {
    std::string tool;
    Json args;
    std::string error;
  };
  // Refusals cover: installing what the snapshot already has, benchmarking what it lacks, any
  // unlisted argument, a format that is not exactly lower-case markdown, a tool that is not a
  // prepare tool, and arguments that are not an object.
  const std::vector<Case> cases = {
      {"veltrano_prepare_model_install", Json::object({{"model", "llama3.2:3b"}}),
       "Ce modele etait deja installe dans le snapshot fige au demarrage."},
      {"veltrano_prepare_benchmark", Json::object({{"model", "qwen3:8b"}, {"runtime", "native"}}),
       "Modele absent du snapshot autorise par l'application."},
      {"veltrano_prepare_report_export", Json::object({{"path", "/tmp/x"}, {"format", "pdf"}}),
       "Argument non autorise dans le plan Action Lane."},
      {"veltrano_prepare_report_export", Json::object({{"format", "Markdown"}}),
       "Seul le format markdown est autorise en v0."},
      {"veltrano_get_action_request", Json::object(), "Outil Action Lane inconnu."},
      {"veltrano_prepare_benchmark", Json::array(), "Arguments d'action requis."},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare(c.tool, c.args).error(), c.error) << c.tool << c.args.dump();
  EXPECT_EQ(prepare_action("als-other", "veltrano_prepare_report_export", Json::object()).error(),
            "Session Action Lane invalide ou expiree.");

  // A format that is not a string is ignored rather than refused. Both preparations produce the
  // same plan and digest, but under different request ids.
  const Json a = prepared("veltrano_prepare_report_export", Json::object({{"format", 5}}));
  const Json b = prepared("veltrano_prepare_report_export", Json::object());
  EXPECT_EQ(a["state"], "awaiting_human");
  EXPECT_NE(a["request_id"], b["request_id"]);
  EXPECT_EQ(a["plan_sha256"], b["plan_sha256"]);
  EXPECT_EQ(a["plan_sha256"], canonical_sha256(a["plan"]));
  EXPECT_EQ(a["request_id"].get<std::string>().rfind("larq-", 0), 0u);
  EXPECT_EQ(a["human_decision"], "not_recorded");
  EXPECT_EQ(a["capability_expires_at_ms"], nullptr);
  // Installed-in-snapshot install refused; the frozen case of the name wins.
  const Json install = prepared("veltrano_prepare_model_install", Json::object({{"model", "QWEN3:8B"}, {"runtime", "wsl"}}));
  EXPECT_EQ(install["plan"]["target"]["model"], "qwen3:8b");
  EXPECT_EQ(install["plan"]["preflight"]["estimated_download_gb"], nullptr);

  // The cap counts finished requests too: 48 held, the next is refused.
  set_state(a["request_id"], "completed");
  for (int i = 3; i < 48; ++i) prepared("veltrano_prepare_report_export", Json::object());
  EXPECT_EQ(prepare("veltrano_prepare_report_export", Json::object()).error(), "File Action Lane pleine.");
}

TEST_F(Lane, ExportPreparationNeedsAFrozenReport) {
  // A null export_snapshot freezes no report, so export preparation is refused at once.
  start(default_models(), nullptr);
  EXPECT_EQ(prepare("veltrano_prepare_report_export", Json::object()).error(), "Aucun rapport fige dans l'application.");
}

// ---- the queue: states, transitions and expiry ----

TEST_F(Lane, EachOperationRefusesTheStatesItDoesNotAccept) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  const std::string id = v["request_id"], digest = v["plan_sha256"];
  const std::vector<std::string> states = {"awaiting_human", "approved", "executing", "completed",
                                           "failed",         "rejected", "cancelled", "expired"};
  // For each state an operation accepts, the run may still fail for other reasons. There the check
  // is only that the failure is not the state refusal.
  struct Op {
    const char* name;
    std::set<std::string> accepted;
    std::function<Result<Json>()> run;  // only its refusal is looked at
    std::string refusal_prefix;
  };
  const std::vector<Op> ops = {
      {"approval prompt", {"awaiting_human"},
       [&] { auto r = local_action_native_confirmation_prompt(id, digest, PromptKind::Approval); return r.ok() ? Result<Json>(Json()) : Result<Json>(err(r.error())); },
       "Demande non approuvable dans l'etat "},
      {"execution prompt", {"approved"},
       [&] { auto r = local_action_native_confirmation_prompt(id, digest, PromptKind::Execution); return r.ok() ? Result<Json>(Json()) : Result<Json>(err(r.error())); },
       "Demande non executable dans l'etat "},
      {"rejection prompt", {"awaiting_human", "approved"},
       [&] { auto r = local_action_native_confirmation_prompt(id, digest, PromptKind::Rejection); return r.ok() ? Result<Json>(Json()) : Result<Json>(err(r.error())); },
       "Demande non refusable dans l'etat "},
      {"go", {"awaiting_human"},
       [&] {
         // GO is accepted only from awaiting_human, which skips the separate approval step.
         auto r = begin_local_action_execution_after_conversation_go(id, digest, "GO");
         if (r.ok()) return Result<Json>(Json());
         return Result<Json>(err(r.error()));
       },
       "Demande non autorisable par GO dans l'etat "},
  };
  for (const auto& op : ops) {
    for (const auto& s : states) {
      SCOPED_TRACE(std::string(op.name) + " in " + s);
      set_state(id, s);
      auto r = op.run();
      if (op.accepted.count(s)) {
        if (!r.ok()) {
          EXPECT_EQ(r.error().find(op.refusal_prefix), std::string::npos) << r.error();
        }
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), op.refusal_prefix + s + ".");
      }
      // Leave no execution behind for the next row.
      (void)with_lane([](std::optional<ActionLaneRuntime>& lane) -> Status {
        lane->executing_request_id.reset();
        for (auto& q : lane->requests) {
          q.capability.reset();
        }
        return {};
      });
    }
  }
  for (const auto& s : states) {
    set_state(id, s);
    auto r = cancel_request_for_client(session_, id);
    // A client may cancel only before execution, from awaiting_human or approved. The cancellation
    // is recorded under the requesting client's channel.
    if (s == "awaiting_human" || s == "approved") {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value()["state"], "cancelled");
      EXPECT_EQ(r.value()["decision_channel"], "mcp_requesting_client");
    } else {
      EXPECT_EQ(r.error(), "Demande non annulable dans l'etat " + s + ".");
    }
  }
}

TEST_F(Lane, ApprovalExpiresExactlyTwoMinutesAfterIssue) {
  // The server thread reads the clock too, even after this body ends.
  static std::atomic<uint64_t> now{1'900'000'000'000};
  // A static atomic is used because the lambda has no capture: the server thread may still call it
  // after this body returns, when a captured local would already be gone.
  set_lane_clock_for_test([] { return now.load(); });
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  auto approved = approve(v);
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ(approved.value()["state"], "approved");
  // The capability expires 120000 ms after issue, matching the plan's capability_ttl_seconds of
  // 120.
  EXPECT_EQ(approved.value()["capability_expires_at_ms"], now.load() + 120000);
  // An approved view has 19 members, with privacy last.
  EXPECT_EQ(keys_of(approved.value()).size(), 19u);
  EXPECT_EQ(keys_of(approved.value())[18], "privacy");

  now += 119999;
  EXPECT_EQ(get_request_for_client(session_, v["request_id"]).value()["state"], "approved");
  // At 119999 ms the request is still approved. One millisecond more reaches the expiry instant,
  // and the read turns it to expired.
  now += 1;
  const Json expired = get_request_for_client(session_, v["request_id"]).value();
  EXPECT_EQ(expired["state"], "expired");
  EXPECT_EQ(expired["human_decision"], "capability_expired");
  // The reported expiry is the issue time plus 120000, which equals now at this point. The
  // capability was never used.
  EXPECT_EQ(expired["capability_expires_at_ms"], now.load());
  EXPECT_EQ(expired["capability_consumed"], false);
  auto late = execute(v);
  EXPECT_EQ(late.error(), "Demande non executable dans l'etat expired.");
  // Two dialogs, for start and approval: the expired request is refused before any execution
  // dialog opens.
  EXPECT_EQ(app_.dialogs().size(), 2u);  // no execution dialog opened
}

TEST_F(Lane, DigestMustMatchByteForByte) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  std::string upper = v["plan_sha256"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An upper-case digest is well-formed hex but not the same bytes, so it counts as a changed
  // plan. "abc" is refused earlier, as a malformed digest.
  EXPECT_EQ(approve(v, upper).error(), "Le plan affiche a ete modifie ou remplace.");
  EXPECT_EQ(approve(v, "abc").error(), "Empreinte de plan invalide.");
  EXPECT_EQ(begin_local_action_execution_after_conversation_go(v["request_id"], upper, "GO").error(),
            "Empreinte de plan refusee.");
  // Only the exact word GO confirms. Other casings, other words and the empty string are all
  // refused with the same sentence.
  for (const char* word : {"go", "Go", "OK", ""})
    EXPECT_EQ(begin_local_action_execution_after_conversation_go(v["request_id"], v["plan_sha256"], word).error(),
              "Confirmation conversationnelle attendue: GO");
}

// The control endpoint's GO refusals, each with its JSON-RPC code, in the
// order the checks come: none of them touches the request.
TEST_F(Lane, ControlGoRefusalsComeInTheirOrderAndLeaveTheRequest) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  const std::string id = v["request_id"], digest = v["plan_sha256"];
  auto args = [&](Json request_id, Json plan, Json confirmation) {
    return Json::object({{"request_id", request_id}, {"plan_sha256", plan}, {"confirmation", confirmation}});
  };
  // The extra note member makes four arguments. It is refused before the empty request_id would be
  // judged.
  Json fourth = args("", digest, "GO");
  fourth["note"] = "en plus";
  struct Case {
    const char* label;
    std::optional<Json> arguments;
    bool with_app;
    int code;
    std::string message;
  };
  // The rows trace the order of the checks: the argument set, then the object shape, then the
  // identifier, then the digest format, then the application handle, and last the confirmation
  // word. The last digest row proves the format is checked before the missing handle, and the
  // "non" row proves the handle is checked before the word.
  const std::vector<Case> cases = {
      {"a fourth argument, before the identifier is looked at", fourth, true, -32602,
       "Argument non autorise dans le plan Action Lane."},
      {"arguments that are not an object", Json::array({id}), true, -32602, "Arguments de controle requis."},
      {"no arguments at all", std::nullopt, true, -32602, "Identifiant de demande invalide."},
      {"a digest one digit short", args(id, digest.substr(0, 63), "GO"), true, -32602, "Empreinte de plan invalide."},
      {"a digest with a letter past f", args(id, digest.substr(0, 63) + "g", "GO"), true, -32602,
       "Empreinte de plan invalide."},
      {"a digest that is a number", args(id, 12, "GO"), true, -32602, "Empreinte de plan invalide."},
      {"a malformed digest, before the application is asked for", args(id, "abc", "GO"), false, -32602,
       "Empreinte de plan invalide."},
      {"no application handle, before the confirmation is judged", args(id, digest, "non"), false, -32001,
       "Controle natif indisponible dans cette fixture."},
      {"no application handle with GO", args(id, digest, "GO"), false, -32001,
       "Controle natif indisponible dans cette fixture."},
      {"a confirmation in lower case", args(id, digest, "go"), true, -32602,
       "Confirmation conversationnelle attendue: GO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json params = Json::object({{"name", "veltrano_action_go"}});
    if (c.arguments) params["arguments"] = *c.arguments;
    const std::string body =
        Json::object({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", params}}).dump();
    // A null application pointer stands for a control call made without an application handle.
    auto answer = testkit::parse_raw_answer(mcp_control_response_for_request(body, session_, c.with_app ? &app_ : nullptr));
    // Refusals still come back as HTTP 200, carrying a JSON-RPC error body.
    EXPECT_EQ(answer.status, 200);
    auto parsed = parse_json(answer.body);
    ASSERT_TRUE(parsed.ok()) << answer.body;
    EXPECT_EQ(parsed.value(),
              Json::object({{"error", Json::object({{"code", c.code}, {"message", c.message}})},
                            {"id", 3},
                            {"jsonrpc", "2.0"}}));
  }
  // None of the refused calls changed the request: it still equals the view as prepared.
  EXPECT_EQ(get_request_for_client(session_, id).value(), v);
}

TEST_F(Lane, ApprovalSchemaIsCheckedAfterItsDialog) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  app_.push_dialog_answer(true);
  auto r = app_.call("request_native_local_action_approval",
                     Json::object({{"request", Json::object({{"schema", "wrong"},
                                                             {"request_id", v["request_id"]},
                                                             {"plan_sha256", v["plan_sha256"]}})}}));
  // A wrong approval schema is only judged after the approval dialog has been answered, so that
  // dialog counts as the second.
  EXPECT_EQ(r.error(), "Confirmation systeme d'autorisation requise.");
  EXPECT_EQ(app_.dialogs().size(), 2u);  // start + approval
  auto e = app_.call("request_native_local_action_execution",
                     Json::object({{"request", Json::object({{"schema", "wrong"},
                                                             {"request_id", v["request_id"]},
                                                             {"plan_sha256", v["plan_sha256"]}})}}));
  // A wrong execution schema is refused before any dialog opens, so the count stays at two and the
  // request keeps its state.
  EXPECT_EQ(e.error(), "Schema de confirmation d'execution invalide.");
  EXPECT_EQ(app_.dialogs().size(), 2u);
  EXPECT_EQ(get_request_for_client(session_, v["request_id"]).value()["state"], "awaiting_human");
}

TEST_F(Lane, CancelWhileTheApprovalDialogIsOpenWins) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  // The callback runs while the approval dialog is showing. That dialog names the plan digest, and
  // a client cancel lands in the middle of it.
  app_.while_next_dialog_open([&](const MessageDialog& d) {
    EXPECT_NE(d.message.find(v["plan_sha256"].get<std::string>()), std::string::npos);
    EXPECT_TRUE(cancel_request_for_client(session_, v["request_id"]).ok());
  });
  // After the dialog returns, the lane checks the state again and finds the cancel, so the
  // approval is refused.
  EXPECT_EQ(approve(v).error(), "Demande non approuvable dans l'etat cancelled.");
}

TEST_F(Lane, RejectionReachesTheLedgerWithItsReceipt) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(v).ok());
  auto r = reject(v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["schema"], "veltrano.local_action_rejection_result.v0");
  EXPECT_EQ(r.value()["ledger"], Json::parse(R"({"appended":true,"duplicate":false,"error":null})"));
  const Json& view = r.value()["request"];
  EXPECT_EQ(view["state"], "rejected");
  // Rejecting an approved request drops its capability, so no expiry is reported.
  EXPECT_EQ(view["capability_expires_at_ms"], nullptr);
  EXPECT_EQ(view["result"], Json::parse(R"({"reason":"human_rejected","success":false})"));
  const Json l = ledger();
  ASSERT_EQ(l["entries"].size(), 1u);
  EXPECT_EQ(l["entries"][0]["event_type"], "local_action_decision_recorded");
  // The ledger entry does not contain the raw session id.
  EXPECT_EQ(write_json(l).find(session_), std::string::npos);

  const Json w = prepared("veltrano_prepare_report_export", Json::object());
  std::string reason;
  // 200 two-byte characters make 400 bytes. The stored reason keeps the first 320 bytes, which is
  // 160 whole characters.
  for (int i = 0; i < 200; ++i) reason += "\xc3\xa9";
  auto cut = reject(w, reason);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value()["request"]["result"]["reason"], reason.substr(0, 320));
}

// ---- receipts ----

TEST_F(Lane, ReceiptsFollowTheDecisionChannel) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  StoredActionRequest q;
  ASSERT_TRUE(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
                // A copy of the stored request, whose channels and result the cases vary without
                // touching the lane.
                q = lane->requests.front();
                return {};
              }).ok());
  struct Case {
    std::string channel, exec_channel;
    Json result;
    bool native, conversation, success;
  };
  // The third row's success is the string "true" and is reported false: only a boolean true counts
  // as success.
  const std::vector<Case> cases = {
      {"os_native_dialog", "none", Json::parse(R"({"success":false,"reason":"x"})"), true, false, false},
      {"os_native_dialog", "os_native_dialog", Json::parse(R"({"success":true})"), true, false, true},
      {"mcp_conversation_go", "mcp_conversation_go", Json::parse(R"({"success":"true"})"), false, true, false},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    q.decision_channel = c.channel;
    q.execution_confirmation_channel = c.exec_channel;
    q.result = c.result;
    // The second argument tells whether an execution confirmation took place; here that is every
    // case whose execution channel is not "none".
    const Json r = build_receipt(q, c.exec_channel != "none", 12).value();
    EXPECT_EQ(r["human_decision"]["native_ui"], c.native);
    EXPECT_EQ(r["authorization"]["desktop_required"], c.native);
    EXPECT_EQ(r["authorization"]["native_ui_required"], c.native);
    EXPECT_EQ(r["authorization"]["conversation_confirmation_declared"], c.conversation);
    EXPECT_EQ(r["execution"]["native_ui_confirmed"], c.exec_channel == "os_native_dialog");
    EXPECT_EQ(r["execution"]["success"], c.success);
    // A receipt has 17 members, and its target lists the export's four fields.
    EXPECT_EQ(keys_of(r).size(), 17u);
    EXPECT_EQ(keys_of(r["target"]), (std::vector<std::string>{"content_sha256", "destination", "filename", "format"}));
    EXPECT_EQ(r["session_id_sha256"], sha256_hex(session_));
    // The integrity digest is the canonical hash of the receipt without its integrity member, so
    // changing any other member, such as receipt_id, fails verification.
    EXPECT_EQ(r["integrity"]["digest"], canonical_sha256_without(r, {"integrity"}));
    EXPECT_TRUE(evidence_ledger::verify_document_integrity(r, "du recu Local Action Lane").ok());
    Json changed = r;
    changed["receipt_id"] = "lar-000000000000000000000000";
    EXPECT_FALSE(evidence_ledger::verify_document_integrity(changed, "du recu Local Action Lane").ok());
    const std::string text = write_json(r);
    // A receipt holds the session only as a hash, and neither the client label nor the report
    // content.
    EXPECT_EQ(text.find(session_), std::string::npos);
    EXPECT_EQ(text.find("\"Codex\""), std::string::npos);
    EXPECT_EQ(text.find(kContent), std::string::npos);
    ids.insert(r["receipt_id"].get<std::string>());
  }
  // Each build draws a new receipt_id, so the three ids differ.
  EXPECT_EQ(ids.size(), cases.size());
  // The ledger takes rejections and native executions, never a declared GO.
  q.state = "completed";
  q.human_decision = "client_declared_explicit_user_go";
  q.capability = ActionCapability{5, 1, 120001, "cap-x", std::string(64, 'a'), "", "", ""};
  EXPECT_EQ(evidence_ledger::validate_local_action_receipt(build_receipt(q, true, 1).value()).error(),
            "Execution Local Action Lane non prouvee.");
}

TEST(Sanitize, KeepsOnlyTheListedMembers) {
  // The raw result carries members that must not reach a receipt, such as the prompt and the
  // generated text.
  const Json raw = Json::parse(
      R"({"model":"m","elapsed_ms":5,"prompt":"secret","output_text":"out","estimated_tokens_per_second":3.5,"measurement_source":"api","runtime_processor":"100% GPU","error":"boom","filename":"r.md","bytes_written":9})");
  struct Case {
    std::string action;
    bool success;
    std::string want;
  };
  // Each action keeps its own listed members. A listed member absent from the raw result comes out
  // as null, and an unknown action keeps only success.
  const std::vector<Case> cases = {
      {"install_model", true, R"({"elapsed_ms":5,"model":"m","success":true})"},
      {"benchmark_model", false,
       R"({"elapsed_ms":5,"estimated_tokens_per_second":3.5,"measurement_source":"api","model":"m","runtime_gpu_offload_percent":null,"runtime_processor":"100% GPU","success":false})"},
      {"export_report", true,
       R"({"bytes_written":9,"content_sha256":null,"destination":null,"filename":"r.md","format":null,"success":true})"},
      {"other", true, R"({"success":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(sanitize_execution_result(c.action, c.success, raw)), c.want);
  // A raw result that is not an object still gives every listed member, each as null.
  EXPECT_EQ(write_json(sanitize_execution_result("install_model", false, Json("x"))),
            R"({"elapsed_ms":null,"model":null,"success":false})");
}

// ---- the report export ----

class Export : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a folder under the fake root whose user-dirs.dirs names the
  // downloads folder. TearDown puts the old value back, or unsets the variable if there was none.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    fs::create_directories(app_.root() / "config");
    std::ofstream(app_.root() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (app_.root() / "dl").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (app_.root() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  Result<Json> write(const std::string& destination, std::string digest = sha256_hex(kContent),
                     std::function<void()> before = {}) {
    // before is passed to the writer. The rename test shows it runs after the temporary is written
    // and just before the rename.
    return write_local_action_export(app_, "rapport.md", destination, kContent, digest, before);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t files_in(const fs::path& dir) {
    size_t n = 0;
    // Only regular files are counted.
    for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  FakeApp app_;
  std::optional<std::string> saved_;
};

TEST_F(Export, WritesOnceIntoEitherFolderWithoutAPath) {
  // app_data writes into action-exports under the data folder, and downloads into a Veltrano
  // folder inside the downloads folder.
  auto a = write("app_data");
  auto d = write("downloads");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(read(app_.app_data_dir() / "action-exports" / "rapport.md"), kContent);
  EXPECT_EQ(read(app_.root() / "dl" / "Veltrano" / "rapport.md"), kContent);
  // The two answers differ only in destination, and neither contains the absolute path.
  Json same = a.value();
  same["destination"] = "downloads";
  EXPECT_EQ(same, d.value());
  EXPECT_EQ(write_json(a.value()).find(app_.root().string()), std::string::npos);
  EXPECT_EQ(a.value()["bytes_written"], 10);
}

TEST_F(Export, RefusesWithoutTouchingWhatIsThere) {
  const fs::path folder = app_.app_data_dir() / "action-exports";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string destination;
    std::string digest;
    std::string error;
  };
  std::string upper = sha256_hex(kContent);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The cases run in order on one folder. The second removes the first's file and puts a folder of
  // that name in its place, and the later cases leave that folder alone. The digest is compared
  // byte for byte, and destination names are case-sensitive.
  const std::vector<Case> cases = {
      {"file exists", [&] { fs::create_directories(folder); std::ofstream(folder / "rapport.md") << "old"; },
       "app_data", sha256_hex(kContent), "Un export portant ce nom existe deja."},
      {"folder of that name", [&] { fs::remove_all(folder); fs::create_directories(folder / "rapport.md"); },
       "app_data", sha256_hex(kContent), "Un export portant ce nom existe deja."},
      {"upper-case digest", [] {}, "app_data", upper,
       "Le rapport fige ne correspond plus au plan approuve."},
      {"destination case", [] {}, "Downloads", sha256_hex(kContent), "Destination export non autorisee."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(write(c.destination, c.digest).error(), c.error);
  }
  // No refusal replaced the folder that the second case put there.
  EXPECT_TRUE(fs::is_directory(folder / "rapport.md"));
}

TEST_F(Export, AFileAppearingJustBeforeTheRenameIsKept) {
  const fs::path folder = app_.app_data_dir() / "action-exports";
  // A file written just before the rename is kept and the export refused, so a rename never
  // overwrites another file, and the temporary is removed.
  auto r = write("app_data", sha256_hex(kContent), [&] { std::ofstream(folder / "rapport.md") << "theirs"; });
  EXPECT_EQ(r.error(), "Un export portant ce nom existe deja.");
  EXPECT_EQ(read(folder / "rapport.md"), "theirs");
  EXPECT_EQ(files_in(folder), 1u);  // the temporary file is gone
}

// The folder a destination writes to.
fs::path export_folder_of(FakeApp& app, const std::string& destination) {
  return destination == "app_data" ? app.app_data_dir() / "action-exports" : app.root() / "dl" / "Veltrano";
}

std::set<std::string> export_names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// A disk that fills up partway through the report (here: the file-size
// limit, its signal ignored, so the write fails with nothing, one page or
// four pages written) leaves no temporary file behind.
TEST_F(Export, AWriteFailingPartwayLeavesNoTemporary) {
  // A 32 KiB report runs past each limit: 0, 4096 and 16384 bytes.
  const std::string report(32 * 1024, 'r');
  for (const std::string destination : {"app_data", "downloads"}) {
    for (rlim_t limit : {rlim_t(0), rlim_t(4096), rlim_t(16384)}) {
      SCOPED_TRACE(destination + " " + std::to_string(limit));
      struct rlimit old {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      // With SIGXFSZ ignored, a write past the limit fails instead of ending the process. The old
      // limit and handler are restored before any EXPECT runs.
      auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = old;
      small.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      auto r = write_local_action_export(app_, "rapport.md", destination, report, sha256_hex(report));
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, old_handler);
      EXPECT_EQ(r.error(), "Ecriture temporaire du rapport impossible.");
      // Afterwards the folder is empty: no temporary and no final file.
      EXPECT_EQ(export_names_in(export_folder_of(app_, destination)), std::set<std::string>{});
    }
  }
}


// What a kill between an earlier export's write and its rename left: the
// writer's own temporaries go once old enough; fresh ones, links, folders
// and other writers' files stay.
TEST_F(Export, StaleTemporariesOfTheWriterAreSweptAndNothingElse) {
  // The age is kStaleTemporaryAge in whole seconds plus a 60-second margin, so every aged entry is
  // clearly past it.
  const auto stale = std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge) + std::chrono::seconds(60);
  const fs::path outside = app_.root() / "outside.md";
  { std::ofstream(outside) << "keep"; }
  // The link target is aged too. A sweep that followed links would then find an old regular file
  // there and delete it.
  ASSERT_TRUE(testkit::age_entry(outside, stale));
  enum class Kind { File, Folder, Link };
  struct Entry {
    const char* name;
    Kind kind;
    bool old;
    bool removed;
  };
  // The table shows what is removed: an aged regular file whose name ends in ".md.", then digits,
  // then ".tmp", whatever comes before. Fresh files, links, folders, other writers' names, names
  // with a missing or non-digit stamp, names with another suffix and ordinary reports all stay.
  const std::vector<Entry> entries = {
      {"rapport.md.1700000000000.tmp", Kind::File, true, true},
      {"autre-rapport.md.1.tmp", Kind::File, true, true},
      {".md.1700000000000.tmp", Kind::File, true, true},
      {"rapport.md.1700000000001.tmp", Kind::File, false, false},  // an export running now
      {"rapport.md.1700000000002.tmp", Kind::Link, true, false},   // never followed
      {"rapport.md.1700000000003.tmp", Kind::Folder, true, false},
      {"veltrano-benchmark-contribution-x.json.1700000000000.tmp", Kind::File, true, false},
      {"rapport.md.tmp", Kind::File, true, false},
      {"rapport.md.17000000000a0.tmp", Kind::File, true, false},
      {"rapport.md.1700000000000.tmpx", Kind::File, true, false},
      {"ancien.md", Kind::File, true, false},
  };
  for (const std::string destination : {"app_data", "downloads"}) {
    SCOPED_TRACE(destination);
    const fs::path folder = export_folder_of(app_, destination);
    fs::create_directories(folder);
    for (const auto& e : entries) {
      const fs::path p = folder / e.name;
      if (e.kind == Kind::File) std::ofstream(p) << "left over";
      else if (e.kind == Kind::Folder) fs::create_directory(p);
      else fs::create_symlink(outside, p);
      if (e.old) {
      ASSERT_TRUE(testkit::age_entry(p, stale));
    }
    }
    // The sweep happens during an export, so an ordinary write is what triggers it.
    auto r = write(destination);
    ASSERT_TRUE(r.ok()) << r.error();
    std::set<std::string> expected = {"rapport.md"};
    for (const auto& e : entries)
      if (!e.removed) expected.insert(e.name);
    EXPECT_EQ(export_names_in(folder), expected);
    // The link's target outside the folder is untouched.
    EXPECT_EQ(read(outside), "keep");
  }
}

TEST_F(Export, NoDownloadsFolderIsItsOwnRefusal) {
  std::ofstream(app_.root() / "config" / "user-dirs.dirs") << "# nothing\n";
  // A user-dirs file without a downloads entry gives the downloads refusal, not a write into some
  // other folder.
  EXPECT_EQ(write("downloads").error(), "Dossier Telechargements indisponible.");
}

// ---- native export end to end, and the executor's finish ----

TEST_F(Lane, NativeApprovalThenExecutionExportsTheFrozenReport) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(v).ok());
  auto r = execute(v);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& doc = r.value();
  EXPECT_EQ(doc["success"], true);
  EXPECT_EQ(doc["message"], "Rapport exporte par la Local Action Lane.");
  EXPECT_EQ(doc["request"]["state"], "completed");
  // Execution went through the native dialog, and the one-use capability is recorded as consumed.
  EXPECT_EQ(doc["request"]["execution_confirmation_channel"], "os_native_dialog");
  EXPECT_EQ(doc["request"]["capability_consumed"], true);
  EXPECT_EQ(doc["ledger"]["appended"], true);
  EXPECT_EQ(doc["receipt"]["execution"]["started"], true);
  // The ledger's first entry is the execution receipt. No decision entry comes before it, because
  // an approval is not appended.
  EXPECT_EQ(ledger()["entries"][0]["event_type"], "local_action_execution_recorded");
  std::ifstream in(app_.app_data_dir() / "action-exports" / "rapport.md");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kContent);
  // The answer does not echo the exported content.
  EXPECT_EQ(write_json(doc).find(kContent), std::string::npos);

  // A second export of the same name fails as an ordinary outcome.
  const Json w = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(w).ok());
  auto again = execute(w);
  // Running into an existing file is still an ok answer, with success false and the request
  // failed. The lane is no longer executing afterwards.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()["success"], false);
  EXPECT_EQ(again.value()["message"], "Export refuse ou interrompu par le noyau local.");
  EXPECT_EQ(again.value()["request"]["state"], "failed");
  EXPECT_EQ(app_.call("get_local_action_lane_status", Json::object()).value()["executing_request_id"], nullptr);
}

TEST_F(Lane, FinishRefusesAnythingButTheExecutingRequest) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  // With nothing executing, finish refuses as incoherent.
  EXPECT_EQ(finish_local_action_execution(v["request_id"], true, 1, Json::object()).error(),
            "Action en cours incoherente.");
  ASSERT_TRUE(with_lane([&](std::optional<ActionLaneRuntime>& lane) -> Status {
                lane->executing_request_id = v["request_id"].get<std::string>();
                return {};
              }).ok());
  // With the id set but the stored request still awaiting_human, finish refuses and leaves the
  // state as it was.
  EXPECT_EQ(finish_local_action_execution(v["request_id"], true, 1, Json::object()).error(),
            "Action locale non marquee en execution.");
  EXPECT_EQ(get_request_for_client(session_, v["request_id"]).value()["state"], "awaiting_human");
}

TEST_F(Lane, ASecondExecutionWaitsForTheFirstToFinish) {
  start();
  const Json first = prepared("veltrano_prepare_report_export", Json::object());
  const Json second = prepared("veltrano_prepare_report_export", Json::object());
  ASSERT_TRUE(approve(second).ok());
  // GO moves the first request straight into execution and occupies the lane; TearDown clears it
  // afterwards.
  ASSERT_TRUE(begin_local_action_execution_after_conversation_go(first["request_id"], first["plan_sha256"], "GO").ok());
  // The second, already approved, is refused with the running request's id named, and its
  // capability is not spent.
  EXPECT_EQ(execute(second).error(),
            "Une action locale est deja en cours: " + first["request_id"].get<std::string>() + ".");
  EXPECT_EQ(get_request_for_client(session_, second["request_id"]).value()["capability_consumed"], false);
}


// An application whose data folder cannot be asked for: the action ends
// abnormally (an exception), not with an error sentence.
class BrokenApp : public FakeApp {
 public:
  // Throws instead of answering, so the export ends by exception rather than with an error
  // sentence.
  fs::path app_data_dir() const override { throw std::runtime_error("data folder gone"); }
};

TEST_F(Lane, AnActionEndingAbnormallyStillFinishesItsRequest) {
  start();
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  auto execution = begin_local_action_execution_after_conversation_go(v["request_id"], v["plan_sha256"], "GO");
  ASSERT_TRUE(execution.ok()) << execution.error();
  BrokenApp broken;
  // The exception is caught inside the execution. The request ends failed, and the ledger, which
  // lives in the same data folder, reports that it could not keep the receipt.
  auto r = execute_local_action_execution(broken, std::move(execution).value());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["success"], false);
  EXPECT_EQ(r.value()["message"], "Export refuse ou interrompu par le noyau local.");
  EXPECT_EQ(r.value()["request"]["state"], "failed");
  EXPECT_EQ(r.value()["ledger"]["error"], "receipt_persistence_failed");
  // The lane is free again: it can be stopped.
  EXPECT_EQ(app_.call("get_local_action_lane_status", Json::object()).value()["executing_request_id"], nullptr);
  // Stop succeeds, which shows the executing mark was cleared.
  EXPECT_TRUE(app_.call("stop_local_action_lane", Json::object()).ok());
}

TEST_F(Lane, AGoWhoseExecutorCannotStartEndsFailedAndStopsTheServer) {
  // Before, the exception left the server thread (ending the program) with
  // the request still executing.
  struct Case {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); }},
      {"no memory", [] { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a new lane. The previous one can be replaced because its failed request
    // left nothing executing.
    const Json record = start();
    const std::string url = record["base_url"];
    // The port is parsed from base_url, after its last colon.
    const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const Json v = prepared("veltrano_prepare_report_export", Json::object());
    bool spawned = false;
    // The replacement spawner records that it was called and then throws the case's fault instead
    // of starting the execution.
    set_execution_spawner_for_test([&](std::function<void()>) {
      spawned = true;
      c.fault();
    });
    const Json params = Json::object(
        {{"name", "veltrano_action_go"},
         {"arguments", Json::object({{"request_id", v["request_id"]}, {"plan_sha256", v["plan_sha256"]}, {"confirmation", "GO"}})}});
    auto outcome = mcp_control_call_tool(&params, session_, &app_);
    // The spawner is restored before the ASSERTs, so a failed one cannot leave it set for later
    // tests.
    set_execution_spawner_for_test(nullptr);
    EXPECT_TRUE(spawned);
    ASSERT_TRUE(std::holds_alternative<local_mcp_http::RpcError>(outcome));
    const auto& error = std::get<local_mcp_http::RpcError>(outcome);
    // The fault comes back as a JSON-RPC invalid-params error whose message starts with the fixed
    // prefix.
    EXPECT_EQ(error.code, -32602);
    EXPECT_EQ(error.message.rfind("Action Control interrompu apres GO: ", 0), 0u) << error.message;
    // Finished as failed, with the lane free again...
    const Json view = get_request_for_client(session_, v["request_id"]).value();
    EXPECT_EQ(view["state"], "failed");
    EXPECT_EQ(view["result"]["success"], false);
    EXPECT_EQ(view["decision_channel"], "mcp_conversation_go");
    EXPECT_EQ(with_lane([](std::optional<ActionLaneRuntime>& lane) -> Result<bool> {
                return lane && lane->executing_request_id.has_value();
              }).value(),
              false);
    // The same request cannot be started again by a second GO.
    EXPECT_EQ(begin_local_action_execution_after_conversation_go(v["request_id"], v["plan_sha256"], "GO").error(),
              "Demande non autorisable par GO dans l'etat failed.");
    // ...and its server stopped: the port closes, the status reads the lane as gone.
    EXPECT_TRUE(testkit::eventually([&] { return testkit::connection_refused(port); }));
    EXPECT_EQ(app_.call("get_local_action_lane_status", Json::object()).value()["running"], false);
  }
}

TEST_F(Lane, AToolResultThatCannotBeWrittenIsAnsweredAndTheServerServesOn) {
  const Json record = start();
  const std::string url = record["base_url"];
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const std::string token = record["token"];
  const Json v = prepared("veltrano_prepare_report_export", Json::object());
  auto call = [&] {
    const std::string body =
        Json::object({{"jsonrpc", "2.0"},
                      {"id", 7},
                      {"method", "tools/call"},
                      {"params", Json::object({{"name", "veltrano_get_action_request"},
                                               {"arguments", Json::object({{"request_id", v["request_id"]}})}})}})
            .dump();
    // A real authorized POST to the lane's MCP endpoint, so the writers are exercised inside the
    // server thread.
    auto answer = testkit::raw_http_exchange(
        port, testkit::http_request_text("POST", "/mcp",
                                         {{"Host", "127.0.0.1"},
                                          {"Authorization", "Bearer " + token},
                                          {"Content-Type", "application/json"},
                                          {"Content-Length", std::to_string(body.size())}},
                                         body));
    EXPECT_EQ(answer.status, 200);
    auto parsed = parse_json(answer.body);
    return parsed.ok() ? parsed.value() : Json();
  };
  auto health = [&] {
    return testkit::raw_http_exchange(port, testkit::http_request_text("GET", "/v1/health", {{"Host", "127.0.0.1"}}))
        .status;
  };
  const Json view = get_request_for_client(session_, v["request_id"]).value();
  struct Case {
    const char* name;
    ToolResultWriters writers;
    // If the structured-value writer throws, the call is answered with a -32603 error carrying the
    // exception's message. If only the text writer throws, the result is still sent, with "{}" as
    // its text and the full view as structured content.
    Json expected;
  } cases[] = {
      {"the value", {[](const Json&) -> Json { throw std::runtime_error("writer failed"); }, nullptr},
       Json::object({{"error", Json::object({{"code", -32603}, {"message", "writer failed"}})},
                     {"id", 7},
                     {"jsonrpc", "2.0"}})},
      {"its text form", {nullptr, [](const Json&) -> std::string { throw std::runtime_error("writer failed"); }},
       Json::object({{"id", 7},
                     {"jsonrpc", "2.0"},
                     {"result", Json::object({{"content", Json::array({Json::object({{"text", "{}"}, {"type", "text"}})})},
                                              {"isError", false},
                                              {"structuredContent", view}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The writers are restored right after the call, before any check, so a failing EXPECT cannot
    // leave them set.
    set_tool_result_writers_for_test(c.writers);
    const Json answer = call();
    set_tool_result_writers_for_test({});
    EXPECT_EQ(answer, c.expected);
    // The server answered and serves on.
    EXPECT_EQ(health(), 200);
    // After either failure, health still answers and a normal call returns the view again.
    EXPECT_EQ(call()["result"]["structuredContent"], view);
  }
}

}  // namespace
}  // namespace torvane::local_action_lane
