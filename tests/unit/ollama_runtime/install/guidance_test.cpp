// Model removal, runtime guidance and the WSL refusal against the fake CLI.
#include <gtest/gtest.h>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "lib/files.hpp"
#include "ollama_runtime/ollama_guidance.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;
using testkit::FakeOllamaCli;
using testkit::Progress;
using testkit::progress_list;

// The two flags are done and success, in that order, as the WSL event's JSON at the end of this
// file shows; a removal ends on one of these two events.
const Progress kRemoved{"ok", "Modèle supprimé.", true, true};
const Progress kRemovalIncomplete{"erreur", "Suppression incomplète.", true, false};
const char* const kAbsent =
    "Installation automatique disponible seulement sur Windows pour cette bêta. Installe Ollama depuis la page "
    "officielle.";

// The command handlers read their argument under "request", so the model sits one level down.
Json removal_payload(const std::string& model) { return Json{{"request", Json{{"model", model}}}}; }

// Each case sets the fake's removal mode, then checks the answer fields and both progress events
// that mode must produce.
TEST(Removal, AnswersEachOutcomeOfTheRuntime) {
  struct Case {
    const char* mode;
    bool success;
    // Null when the removal succeeds; a string, possibly empty as in "failquiet", when it fails.
    Json error;
    std::string preview;
  } cases[] = {
      {"ok", true, nullptr, "deleted 'sample-model:2b'"},
      {"quiet", true, nullptr, "sample-model:2b supprimé."},
      // Spinner redraws and escape codes leave only the words, on one line.
      {"multiline", true, nullptr, "deleting \u280b deleting \u2819 deleted 'sample-model:2b' all done"},
      {"fail", false, "Error: model 'sample-model:2b' not found", "Error: model 'sample-model:2b' not found"},
      {"failquiet", false, "", ""},
  };
  for (const auto& c : cases) {
    FakeOllamaCli fake;
    fake.set("FAKE_OLLAMA_RM", c.mode);
    FakeApp app;
    // The name is padded with spaces on both sides, so every check below also proves the handler
    // trims it before use.
    auto r = app.call("delete_ollama_model", removal_payload("  sample-model:2b "));
    ASSERT_TRUE(r.ok()) << c.mode << ": " << r.error();
    EXPECT_EQ(r->at("model"), "sample-model:2b");
    EXPECT_EQ(r->at("success"), c.success) << c.mode;
    EXPECT_EQ(r->at("error"), c.error) << c.mode;
    EXPECT_EQ(r->at("output_preview"), c.preview) << c.mode;
    // Exactly two events: the "cmd" line, not done, then the final event, chosen by whether the
    // removal succeeded.
    EXPECT_EQ(progress_list(app), (std::vector<Progress>{{"cmd", "ollama rm sample-model:2b", false, false},
                                                         c.success ? kRemoved : kRemovalIncomplete}))
        << c.mode;
    for (const auto& e : testkit::install_events(app)) EXPECT_EQ(e.at("model"), "sample-model:2b");
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Element 0 of a logged run is the fake's pid (the install tests pass it to std::stoi), so
    // only the arguments after it are compared.
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].end()),
              (std::vector<std::string>{"rm", "sample-model:2b"}));
  }
}

// Called directly with a 1-second limit: the message and the elapsed time both show 1 second, not
// the 10 that the clamp below would give.
TEST(Removal, ATimedOutRemovalReportsTheEffectiveLimit) {
  FakeOllamaCli fake;
  fake.set("FAKE_OLLAMA_RM", "hang");
  FakeApp app;
  auto r = run_ollama_removal(app, "stuck:1b", 1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error, std::optional<std::string>("Suppression stoppée après 1 secondes."));
  EXPECT_EQ(r->output_preview, "Suppression stoppée après 1 secondes.");
  EXPECT_GE(r->elapsed_ms, 1000u);
  EXPECT_EQ(progress_list(app).back(), kRemovalIncomplete);
}

TEST(Removal, TheLimitIsClampedToTenSecondsThroughTenMinutes) {
  // No limit given means the 120-second default.
  EXPECT_EQ(effective_removal_timeout_seconds(std::nullopt), 120u);
  // Below 10 is raised to 10 and above 600 lowered to 600, so 0 and 5 give 10, 10000 gives 600,
  // and 11 and 600 pass unchanged.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 10}, {5, 10}, {10, 10}, {11, 11}, {600, 600}, {10000, 600}};
  for (auto [in, out] : cases) EXPECT_EQ(effective_removal_timeout_seconds(in), out) << in;
}

// A bad name or a missing field is an error answer sent before any event and before the CLI runs;
// a program that cannot start is also an error, but only after the "cmd" event.
TEST(Removal, RefusalsAndStartFailures) {
  {
    FakeOllamaCli fake;
    FakeApp app;
    auto r = app.call("delete_ollama_model", removal_payload("bad name"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Nom de modèle Ollama invalide.");
    EXPECT_TRUE(app.events().empty());
    // The request object has no "model" key, so the JSON decoding itself fails and names the
    // field.
    auto missing = app.call("delete_ollama_model", Json{{"request", Json::object()}});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `model`"), std::string::npos) << missing.error();
    EXPECT_TRUE(fake.runs().empty());
  }
  {
    // With no ollama program to find, the spawn fails with ENOENT.
    FakeOllamaCli none(/*installed=*/false, /*exclusive=*/true);
    FakeApp app;
    auto r = app.call("delete_ollama_model", removal_payload("sample-model:2b"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Impossible de lancer Suppression ollama: " + os_error_text(ENOENT));
    // The "cmd" event only: the page learns the end from the failure.
    EXPECT_EQ(progress_list(app), (std::vector<Progress>{{"cmd", "ollama rm sample-model:2b", false, false}}));
  }
}

// An installed runtime that answers --version is reported as already there; a failing version
// check or a missing program both give the same "absent" error.
TEST(RuntimeGuidance, TellsWhetherTheRuntimeAnswers) {
  struct Case {
    bool installed;
    const char* version_mode;
    bool success;
  } cases[] = {{true, "ok", true}, {true, "fail", false}, {false, "ok", false}};
  for (const auto& c : cases) {
    // When the runtime is not installed, the fake's path is exclusive so no other ollama can be
    // found.
    FakeOllamaCli fake(c.installed, /*exclusive=*/!c.installed);
    fake.set("FAKE_OLLAMA_VERSION", c.version_mode);
    FakeApp app;
    auto r = app.call("install_ollama_runtime", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("model"), "ollama");
    EXPECT_EQ(r->at("success"), c.success);
    if (c.success) {
      EXPECT_EQ(r->at("output_preview"), "Ollama déjà installé.");
      EXPECT_TRUE(r->at("error").is_null());
      EXPECT_EQ(progress_list(app),
                (std::vector<Progress>{{"ok", "Ollama est déjà installé et accessible.", true, true}}));
    } else {
      EXPECT_EQ(r->at("output_preview"), "");
      EXPECT_EQ(r->at("error"), kAbsent);
      EXPECT_EQ(progress_list(app), (std::vector<Progress>{{"erreur", kAbsent, true, false}}));
    }
    for (const auto& e : testkit::install_events(app)) EXPECT_EQ(e.at("model"), "ollama");
    // Only an installed fake logs a run; that single run must be the version check.
    if (c.installed) {
      auto runs = fake.runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].at(1), "--version");
    }
  }
}

// On this platform the WSL install is refused with one final event and without running any
// program.
TEST(WslRuntime, IsRefusedAtOnce) {
  FakeOllamaCli fake;
  FakeApp app;
  auto r = app.call("install_wsl_runtime", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  // Position 0 proves the serialized answer begins with these keys in this order.
  EXPECT_EQ(write_json(*r).find(R"({"model":"wsl","success":false,"elapsed_ms":)"), 0u);
  EXPECT_EQ(r->at("output_preview"), "");
  EXPECT_EQ(r->at("error"), "WSL est disponible uniquement sur Windows.");
  auto events = testkit::install_events(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(write_json(events[0]),
            R"({"model":"wsl","stream":"erreur","message":"WSL est disponible uniquement sur Windows.","done":true,"success":false})");
  // Nothing was spawned, not even a version check.
  EXPECT_TRUE(fake.runs().empty());
}

}  // namespace
}  // namespace torvane
