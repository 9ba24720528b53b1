// The bridge's three commands through the dispatcher, with scripted dialogs:
// what is asked, what a refusal leaves behind, the start and status records,
// where the token may appear, replacing a running bridge, and the starting
// window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "kit/capability_snapshot.hpp"
#include "kit/fake_app.hpp"
#include "kit/raw_http_client.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

using testkit::FakeApp;
using testkit::valid_capability_snapshot;

// Each test gets its own FakeApp, but the bridge slot is shared: the free functions
// stop_current_bridge and bridge_status_snapshot reach it without any app, and a second FakeApp's
// refusals are checked through this fixture's status. TearDown therefore stops whatever a test
// left running, so the next test starts idle.
class BridgeCommands : public ::testing::Test {
 protected:
  // Whether a bridge was there to stop is ignored, so tests that never started one tear down the
  // same way.
  void TearDown() override { (void)stop_current_bridge(); }

  // Builds the request as the page sends it. The payload is always present; ttl_seconds is set
  // only when given, so a call without it leaves a missing ttl to the command.
  Result<Json> start(std::optional<uint64_t> ttl = std::nullopt, Json payload = valid_capability_snapshot()) {
    Json request = Json::object({{"payload", payload}});
    if (ttl) request["ttl_seconds"] = *ttl;
    return app_.call("start_local_capability_bridge", Json::object({{"request", request}}));
  }
  // Assumes the status command succeeds; it is only used to read fields.
  Json status() { return app_.call("get_local_capability_bridge_status", Json::object()).value(); }

  FakeApp app_;
};

uint16_t port_of(const Json& record) {
  const std::string url = record["base_url"];
  return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The port stops answering once the server thread has seen its stop flag.
bool port_closes(uint16_t port) {
  // A 20-second window lets a slow server thread notice its stop. The function returns false only
  // if every probe in that window still connected.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testkit::connection_refused(port)) return true;
    // Polled, not flooded: every accepted probe would sit in the backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Collects the keys in iteration order. The expected lists below are not alphabetical (schema
// before contract_version), so comparing against them relies on Json keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Against the status list, the start record adds token, ttl_seconds, token_persisted, endpoints
// and allowed_origins, and has no token_exposed.
const std::vector<std::string> kStartKeys = {"schema",       "contract_version", "running",
                                             "base_url",     "mcp_url",          "mcp_protocol_version",
                                             "mcp_server_version", "mcp_tools",  "token",
                                             "expires_at_ms", "ttl_seconds",     "bind",
                                             "read_only",    "token_persisted",  "endpoints",
                                             "allowed_origins"};
// No token key exists in a status at all; the status reports only token_exposed.
const std::vector<std::string> kStatusKeys = {"schema",          "contract_version", "running",    "base_url",
                                              "mcp_url",         "mcp_protocol_version", "mcp_server_version",
                                              "mcp_tools",       "expires_at_ms",    "bind",       "read_only",
                                              "token_exposed"};

// With nothing running, the status still answers every key with empty or zero values rather than
// leaving keys out. A stop with nothing to stop succeeds and answers running false.
TEST_F(BridgeCommands, NothingRunningAnswersAnIdleStatus) {
  Json s = status();
  EXPECT_EQ(keys_of(s), kStatusKeys);
  // Compares the serialized prefix, which pins the key order as well as the exact schema and
  // contract strings.
  EXPECT_TRUE(write_json(s).starts_with(
      R"({"schema":"veltrano.local_capability_bridge.v1","contract_version":"2026-07-27","running":false,"base_url":"")"));
  EXPECT_EQ(s["mcp_url"], "");
  EXPECT_EQ(s["expires_at_ms"], 0);
  EXPECT_EQ(s["token_exposed"], false);
  auto stopped = app_.call("stop_local_capability_bridge", Json::object());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["running"], false);
}

// Each case uses a fresh FakeApp so dialog counts do not mix. When no answer is scripted, the
// start must fail before any dialog, so snapshot checks and the window check come before asking.
// The last check reads the fixture's status to show no refusal left a bridge running.
TEST_F(BridgeCommands, RefusalsBeforeAndAtTheDialog) {
  struct Case {
    const char* label;
    Json payload;
    bool window;
    std::optional<Result<bool>> answer;  // nothing: no dialog expected
    const char* sentence;
  };
  Json bad = valid_capability_snapshot();
  // The string "true" is not the boolean true, and the start must refuse it with the /read_only
  // sentence.
  bad["read_only"] = "true";
  std::vector<Case> cases;
  cases.push_back({"invalid snapshot, no dialog", bad, true, std::nullopt,
                   "Contrat local invalide: /read_only doit valoir true."});
  cases.push_back({"empty snapshot, no dialog", Json::object(), true, std::nullopt,
                   "Schema de passerelle locale invalide."});
  cases.push_back({"no main window", valid_capability_snapshot(), false, std::nullopt,
                   "Fenêtre native Veltrano indisponible."});
  cases.push_back({"the person cancels", valid_capability_snapshot(), true, Result<bool>(false),
                   "local_capability_bridge_cancelled_by_user: serveur MCP local non ouvert"});
  // The dialog's own error text, "fenetre detruite", is appended after the fixed sentence.
  cases.push_back({"the dialog fails", valid_capability_snapshot(), true, Result<bool>(err("fenetre detruite")),
                   "Dialogue système Veltrano interrompu : fenetre detruite"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeApp app;
    app.set_main_window(c.window);
    if (c.answer) app.push_dialog_answer(*c.answer);
    auto r = app.call("start_local_capability_bridge",
                      Json::object({{"request", Json::object({{"payload", c.payload}})}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.sentence);
    // Exactly one dialog is expected when an answer was scripted, and none otherwise.
    EXPECT_EQ(app.dialogs().size(), c.answer ? 1u : 0u);
    EXPECT_EQ(status()["running"], false);
  }
}

// An empty request fails in the argument reader, which names the missing field, before any dialog
// is opened.
TEST_F(BridgeCommands, ArgumentErrorsComeFromTheReader) {
  auto r = app_.call("start_local_capability_bridge", Json::object({{"request", Json::object()}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `request` for command `start_local_capability_bridge`: missing field `payload`");
  EXPECT_TRUE(app_.dialogs().empty());
}

TEST_F(BridgeCommands, AConfirmedStartServesAndAnswersItsRecord) {
  app_.push_dialog_answer(true);
  // A TTL of 61 seconds is shown as "2 minutes" in the dialog, so the message does not round down.
  // The record echoes 61 unchanged.
  auto r = start(61);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(app_.dialogs().size(), 1u);
  EXPECT_EQ(app_.dialogs()[0].title, "Ouvrir le serveur MCP local");
  EXPECT_TRUE(app_.dialogs()[0].message.starts_with("Ouvrir pendant 2 minutes"));
  EXPECT_EQ(app_.dialogs()[0].confirm_label, "Ouvrir en lecture seule");
  EXPECT_EQ(app_.dialogs()[0].cancel_label, "Annuler");

  const Json& rec = *r;
  EXPECT_EQ(keys_of(rec), kStartKeys);
  const uint16_t port = port_of(rec);
  EXPECT_EQ(rec["base_url"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(rec["mcp_url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_EQ(rec["mcp_protocol_version"], "2025-11-25");
  EXPECT_EQ(rec["mcp_server_version"], "0.1.0");
  EXPECT_EQ(rec["mcp_tools"].size(), 8u);
  const std::string token = rec["token"];
  // The token is 64 lowercase hex characters.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rec["ttl_seconds"], 61);
  EXPECT_EQ(rec["bind"], "127.0.0.1");
  EXPECT_EQ(rec["read_only"], true);
  EXPECT_EQ(rec["token_persisted"], false);
  EXPECT_EQ(write_json(rec["endpoints"]),
            R"(["/mcp","/v1/health","/v1/capabilities","/v1/passport","/v1/models","/v1/corvessa-desk"])");
  // The origins hold the literal placeholder <port>, not the bound port.
  EXPECT_EQ(write_json(rec["allowed_origins"]), R"(["http://localhost:<port>","http://127.0.0.1:<port>"])");

  // Health answers 200 without any Authorization header, and its expiry matches the start record.
  // /v1/models is asked with the Bearer token.
  auto health = testkit::raw_http_exchange(port, "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(parse_json(health.body).value()["expires_at_ms"], rec["expires_at_ms"]);
  auto models = testkit::raw_http_exchange(
      port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  EXPECT_EQ(models.status, 200);

  Json s = status();
  EXPECT_EQ(keys_of(s), kStatusKeys);
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["base_url"], rec["base_url"]);
  EXPECT_EQ(s["mcp_url"], rec["mcp_url"]);
  EXPECT_EQ(s["expires_at_ms"], rec["expires_at_ms"]);

  // The token is in the start record only: never in a status, a stop, an
  // event, or anything under the data directory.
  EXPECT_EQ(write_json(s).find(token), std::string::npos);
  auto stopped = app_.call("stop_local_capability_bridge", Json::object());
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(write_json(*stopped).find(token), std::string::npos);
  EXPECT_EQ((*stopped)["running"], false);
  EXPECT_TRUE(app_.events().empty());
  std::error_code ec;
  // The data directory may not exist. The error_code overload keeps exists from throwing, and only
  // regular files are read, byte for byte.
  if (std::filesystem::exists(app_.app_data_dir(), ec)) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(app_.app_data_dir())) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content.find(token), std::string::npos) << f.path();
    }
  }
  // Stopping must also release the port, not just clear the status.
  EXPECT_TRUE(port_closes(port));
}

// A refused second dialog must not touch the first bridge: the status keeps its base_url and its
// health endpoint still answers.
TEST_F(BridgeCommands, ACancelledStartLeavesTheRunningBridgeAlone) {
  app_.push_dialog_answer(true);
  auto first = start();
  ASSERT_TRUE(first.ok()) << first.error();
  app_.push_dialog_answer(false);
  auto cancelled = start();
  ASSERT_FALSE(cancelled.ok());
  Json s = status();
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["base_url"], (*first)["base_url"]);
  auto health = testkit::raw_http_exchange(port_of(*first), "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(health.status, 200);
}

TEST_F(BridgeCommands, ASecondStartReplacesTheFirst) {
  // Two answers are queued because each start asks once.
  app_.push_dialog_answer(true);
  app_.push_dialog_answer(true);
  auto first = start();
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = start();
  ASSERT_TRUE(second.ok()) << second.error();
  // A replacement gets both a new port and a new token. The old port closes, and the old token is
  // refused with 401 on the new port.
  EXPECT_NE((*first)["base_url"], (*second)["base_url"]);
  EXPECT_NE((*first)["token"], (*second)["token"]);
  EXPECT_TRUE(port_closes(port_of(*first)));
  EXPECT_EQ(status()["base_url"], (*second)["base_url"]);
  auto with_old_token = testkit::raw_http_exchange(
      port_of(*second), "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            (*first)["token"].get<std::string>() + "\r\n\r\n");
  EXPECT_EQ(with_old_token.status, 401);
}

// Calls the runtime directly, with no dialog, and an injected clock. The expiry is now + ttl ×
// 1000: 1785146400000 + 60 × 1000 = 1785146460000.
TEST_F(BridgeCommands, AStatusAfterTheExpiryForgetsTheBridge) {
  std::atomic<uint64_t> now{1785146400000};
  BridgeStartOptions options;
  options.clock = [&now] { return now.load(); };
  auto r = start_local_capability_bridge_runtime({valid_capability_snapshot(), 60}, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["expires_at_ms"], 1785146400000 + 60000);
  local_mcp_http::MsClock clock = [&now] { return now.load(); };
  EXPECT_EQ((*bridge_status_snapshot(clock))["running"], true);
  // At exactly the expiry, not after it, the status already reports idle. Reading that status
  // empties the slot, so the later stop finds nothing and the port closes.
  now = 1785146400000 + 60000;
  Json s = *bridge_status_snapshot(clock);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["base_url"], "");
  EXPECT_EQ(s["mcp_url"], "");
  EXPECT_EQ(s["expires_at_ms"], 0);
  EXPECT_EQ(*stop_current_bridge(), false) << "the slot was emptied";
  EXPECT_TRUE(port_closes(port_of(*r)));
}

TEST_F(BridgeCommands, AStatusReadInTheStartingWindowSeesALiveBridge) {
  // The thread has not begun yet when the status is read: the start has
  // already published the bridge and must not be taken for an ended one.
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> pending;
  bool release = false;
  BridgeStartOptions options;
  // The replacement spawn runs the body on a detached thread that first sets pending, notifies,
  // then blocks until release. The start has then published the bridge, but the server body has
  // not begun.
  options.spawn = [&](std::function<void()> body) {
    std::thread([&, body = std::move(body)]() mutable {
      {
        std::unique_lock lock(m);
        // A no-op lambda serves only as the flag the main thread waits for.
        pending = [] {};
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      body();
    }).detach();
  };
  std::optional<Result<Json>> started;
  std::thread starter([&] { started = start_local_capability_bridge_runtime({valid_capability_snapshot(), 60}, options); });
  {
    std::unique_lock lock(m);
    // Fails the test if spawn is not reached within 20 seconds.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return static_cast<bool>(pending); }));
  }
  // Read while the starter thread is still inside the start call, before the body has run.
  Json during = *bridge_status_snapshot();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The start answers only after release lets the body run. Joining here makes started safe to
  // read.
  starter.join();
  EXPECT_EQ(during["running"], true);
  ASSERT_TRUE(started && started->ok()) << (started ? started->error() : "no answer");
  EXPECT_EQ(during["base_url"], (**started)["base_url"]);
  EXPECT_EQ((*bridge_status_snapshot())["running"], true);
}

// A spawn that throws stands for a refused thread creation. The exception text follows the fixed
// prefix, and the slot is empty again afterwards.
TEST_F(BridgeCommands, AStartWhoseThreadIsRefusedUnregistersAndFails) {
  BridgeStartOptions options;
  options.spawn = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "pthread_create");
  };
  auto r = start_local_capability_bridge_runtime({valid_capability_snapshot(), std::nullopt}, options);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Demarrage du serveur MCP local impossible: pthread_create")) << r.error();
  EXPECT_EQ(*stop_current_bridge(), false);
  EXPECT_EQ((*bridge_status_snapshot())["running"], false);
}

TEST_F(BridgeCommands, AStartWithoutItsReadySignalIsStoppedAgain) {
  BridgeStartOptions options;
  // Dropping the body means the ready signal never comes. The start fails with "non confirme" and
  // takes the bridge back out of the slot.
  options.spawn = [](std::function<void()>) {};  // the body never runs
  auto r = start_local_capability_bridge_runtime({valid_capability_snapshot(), std::nullopt}, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Demarrage du serveur MCP local non confirme.");
  EXPECT_EQ(*stop_current_bridge(), false);
}

TEST_F(BridgeCommands, AFailedStartLeavesTheRunningBridgeAlone) {
  app_.push_dialog_answer(true);
  auto first = start();
  ASSERT_TRUE(first.ok());
  Json bad = valid_capability_snapshot();
  bad["mcp"]["transport"] = "sse";
  // A start refused by snapshot checks (transport "sse") is called without options and leaves the
  // running bridge's base_url in place.
  auto r = start_local_capability_bridge_runtime({bad, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Transport MCP local invalide.");
  EXPECT_EQ(status()["base_url"], (*first)["base_url"]);
}

}  // namespace
}  // namespace torvane::local_capability_bridge
