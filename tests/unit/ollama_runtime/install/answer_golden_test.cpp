// The install, removal, cancel and runtime guidance answers as the page
// receives them through the dispatcher, against the fake `ollama` command
// line, kept as goldens for the page's answer types: for each command its
// success and, beside it, its failure (the page reads both). The durations
// and times depend on the moment: they are pinned.
#include <gtest/gtest.h>

#include <future>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/native_answer_golden.hpp"
#include "ollama_runtime/ollama_install.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;
using testkit::FakeOllamaCli;

constexpr uint64_t kPinnedAt = 1784542500000;  // 2026-07-20T10:15:00Z

// Checks that created_at_ms is positive and that elapsed_ms, where present, is an unsigned number.
// It then overwrites both with fixed values, so a golden still fails on a missing or mistyped
// time.
Json pinned(Json answer) {
  EXPECT_GT(answer.at("created_at_ms").get<uint64_t>(), 0u) << answer.dump();
  answer["created_at_ms"] = kPinnedAt;
  if (answer.contains("elapsed_ms")) {
    EXPECT_TRUE(answer.at("elapsed_ms").is_number_unsigned()) << answer.dump();
    answer["elapsed_ms"] = 1250;
  }
  return answer;
}

// Install and removal take the model inside a request object, while the cancel calls below take it
// at the top level.
Json request(const std::string& model) { return Json{{"request", Json{{"model", model}}}}; }

// The success flags are checked before the goldens. The success answer goes to the command's own
// golden and the failure to the named file under /tests/vectors/.
void expect_golden(const std::string& command, const char* second, const Json& ok, const Json& failed) {
  EXPECT_EQ(ok.at("success"), true) << ok.dump();
  EXPECT_EQ(failed.at("success"), false) << failed.dump();
  testkit::expect_native_answer_golden(command, pinned(ok));
  testkit::expect_native_answer_golden_at(std::string("/tests/vectors/") + second, pinned(failed));
}

TEST(OllamaAnswerGolden, InstallAModel) {
  FakeOllamaCli fake;
  // The two calls below expect a success and then a failure, so the pull is set to ok then fail.
  fake.set("FAKE_OLLAMA_PULL", "ok,fail");
  fake.set("FAKE_OLLAMA_PULL_STREAM", "stdout");  // so the preview holds the pull's last lines
  FakeApp app;
  auto ok = app.call("install_ollama_model", request("sample-model:2b"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // A failed install is still a successful dispatch: the failure lives in the answer's success
  // flag and error text.
  auto failed = app.call("install_ollama_model", request("sample-model:2b"));
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_TRUE(failed->at("error").is_string());
  expect_golden("install_ollama_model", "ollama-install-failed-answer.json", *ok, *failed);
}

TEST(OllamaAnswerGolden, RemoveAModel) {
  Json answers[2];
  const char* modes[] = {"ok", "fail"};
  for (int i = 0; i < 2; ++i) {
    // A fresh fake and app for each mode, so the two removals share no state.
    FakeOllamaCli fake;
    fake.set("FAKE_OLLAMA_RM", modes[i]);
    FakeApp app;
    auto r = app.call("delete_ollama_model", request("sample-model:2b"));
    ASSERT_TRUE(r.ok()) << r.error();
    answers[i] = *r;
  }
  expect_golden("delete_ollama_model", "ollama-removal-failed-answer.json", answers[0], answers[1]);
}

TEST(OllamaAnswerGolden, RuntimeGuidance) {
  Json present;
  {
    FakeOllamaCli fake;
    fake.set("FAKE_OLLAMA_VERSION", "ok");
    FakeApp app;
    auto r = app.call("install_ollama_runtime", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    present = *r;
  }
  Json absent;
  {
    // A fake reporting the runtime as not installed gives the absent answer.
    FakeOllamaCli none(/*installed=*/false, /*exclusive=*/true);
    FakeApp app;
    auto r = app.call("install_ollama_runtime", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    absent = *r;
  }
  expect_golden("install_ollama_runtime", "ollama-runtime-absent-answer.json", present, absent);
}

TEST(OllamaAnswerGolden, WslIsRefused) {
  FakeOllamaCli fake;
  FakeApp app;
  auto r = app.call("install_wsl_runtime", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  // The refusal is a successful dispatch whose answer says success false, and it has a single
  // golden.
  EXPECT_EQ(r->at("success"), false);
  testkit::expect_native_answer_golden("install_wsl_runtime", pinned(*r));
}

TEST(OllamaAnswerGolden, CancelAnInstall) {
  FakeOllamaCli fake;
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.1");
  FakeApp app;
  // The install runs on another thread with a slow pull, so it is still in progress when the
  // cancel arrives.
  auto install =
      std::async(std::launch::async, [&] { return app.call("install_ollama_model", request("sample-model:2b")); });
  // The cancel is sent only once the install is registered under ollama::sample-model:2b; sent
  // earlier, it could find nothing and answer false.
  ASSERT_TRUE(testkit::eventually([&] { return testkit::registered(app, "ollama::sample-model:2b"); }));
  auto cancelled = app.call("cancel_ollama_install", Json{{"model", "sample-model:2b"}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // get() waits for the cancelled install to return before the second cancel.
  ASSERT_TRUE(install.get().ok());
  auto idle = app.call("cancel_ollama_install", Json{{"model", "sample-model:2b"}});
  ASSERT_TRUE(idle.ok()) << idle.error();
  EXPECT_EQ(cancelled->at("cancelled"), true);
  // With nothing left running, the second cancel answers cancelled false, and both answers are
  // kept as goldens.
  EXPECT_EQ(idle->at("cancelled"), false);
  testkit::expect_native_answer_golden("cancel_ollama_install", pinned(*cancelled));
  testkit::expect_native_answer_golden_at("/tests/vectors/ollama-install-cancel-idle-answer.json", pinned(*idle));
}

}  // namespace
}  // namespace torvane
