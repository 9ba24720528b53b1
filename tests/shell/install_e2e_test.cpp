// End to end: the real page installs and cancels a model through the real
// shell and dispatcher, with the fake runtime CLI first on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_test_support.hpp"
#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

using torvane::Json;
using namespace torvane::e2e;
using torvane::testkit::FakeOllamaCli;

namespace {

Json payload(const std::string& model, const std::string& stream, const std::string& message, bool done,
             bool success) {
  return Json{{"model", model}, {"stream", stream}, {"message", message}, {"done", done}, {"success", success}};
}

class InstallE2E : public ::testing::Test {
 protected:
  FakeOllamaCli fake;
  TempDir home{"torvane-install-e2e"};
};

TEST_F(InstallE2E, ThePageReceivesCmdProgressAndOkBeforeTheAnswer) {
  HostRun r = run_host(TORVANE_E2E_HOST, {"install"}, home.path());
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_TRUE(r.result.is_array()) << describe(r);
  const Json& log = r.result;
  ASSERT_GE(log.size(), 4u) << log.dump();

  EXPECT_EQ(log.front()["payload"], payload("sample-model:2b", "cmd", "ollama pull sample-model:2b", false, false));
  const Json& answer = log.back();
  ASSERT_TRUE(answer.contains("resolved")) << answer.dump();
  EXPECT_EQ(answer["resolved"]["model"], "sample-model:2b");
  EXPECT_EQ(answer["resolved"]["success"], true);
  EXPECT_EQ(answer["resolved"]["error"], nullptr);
  // The final event is the last one and comes before the promise settles.
  EXPECT_EQ(log[log.size() - 2]["payload"],
            payload("sample-model:2b", "ok", "Installation terminée.", true, true));
  std::vector<std::string> progress;
  for (size_t i = 1; i + 2 < log.size(); ++i) {
    EXPECT_EQ(log[i]["event"], "ollama-install-progress");
    EXPECT_EQ(log[i]["payload"]["stream"], "ollama") << log[i].dump();
    progress.push_back(log[i]["payload"]["message"].get<std::string>());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "pulling manifest \u280b");
  EXPECT_EQ(progress.back(), "success");
  EXPECT_NE(std::find(progress.begin(), progress.end(), "verifying sha256 digest"), progress.end());
}

// The cancel's answer and the install's end race (the install notices its
// child's end on its own thread), so their relative order is not fixed; what
// is: the cancel's event precedes its answer and the install's final event,
// the final event is the last one and precedes the install's answer.
TEST_F(InstallE2E, ACancelDuringASlowPullEndsTheInstallIncomplete) {
  // Slow enough (about 50 s) that the pull is still running when the cancel
  // reaches it, however loaded the machine.
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.5");
  HostRun r = run_host(TORVANE_E2E_HOST, {"cancel"}, home.path());
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  EXPECT_EQ(x["cancel"]["resolved"]["model"], "sample-model:2b") << x.dump();
  EXPECT_EQ(x["cancel"]["resolved"]["cancelled"], true) << x.dump();
  EXPECT_EQ(x["install"]["resolved"]["success"], false) << x.dump();

  const Json& log = x["log"];
  const Json alert = payload("sample-model:2b", "alerte", "Annulation demandée. Ollama arrête le téléchargement.",
                             false, false);
  const Json final_event = payload("sample-model:2b", "erreur", "Installation incomplète.", true, false);
  const size_t none = log.size();
  size_t alert_at = none, final_at = none, last_event_at = none, cancel_at = none, install_at = none;
  int alerts = 0, finals = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const Json& e = log[i];
    if (e.contains("payload")) {
      last_event_at = i;
      if (e["payload"] == alert) alert_at = i, ++alerts;
      if (e["payload"].value("done", false)) finals += 1;
      if (e["payload"] == final_event) final_at = i;
    } else if (e.contains("cancel_answer")) {
      cancel_at = i;
    } else if (e.contains("resolved") || e.contains("rejected")) {
      install_at = i;
    }
  }
  EXPECT_EQ(alerts, 1) << log.dump();
  EXPECT_EQ(finals, 1) << log.dump();
  ASSERT_NE(final_at, none) << log.dump();
  EXPECT_EQ(final_at, last_event_at) << log.dump();
  EXPECT_LT(alert_at, final_at) << log.dump();
  EXPECT_LT(alert_at, cancel_at) << log.dump();
  EXPECT_LT(final_at, install_at) << log.dump();
  EXPECT_NE(cancel_at, none) << log.dump();
}

TEST_F(InstallE2E, AFastPullReachesThePageInOrder) {
  fake.set("FAKE_OLLAMA_PULL", "flood");
  fake.set("FAKE_OLLAMA_LINES", "5000");
  HostRun r = run_host(TORVANE_E2E_HOST, {"bench-events", "5000"}, home.path());
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  EXPECT_EQ(x["success"], true);
  EXPECT_EQ(x["ordered"], true);
  EXPECT_EQ(x["finals_before_resolve"], 1);
  // Nothing is carried from one 512-byte read to the next: a redraw cut inside
  // its keyword is dropped, every other one arrives.
  EXPECT_GE(x["events"].get<int>(), 4500);
  // Figures for the record, not judged here (bench: run the host by hand).
  std::printf("page events: %s\n", x.dump().c_str());
}

}  // namespace
