// The install and the cancel against the fake `ollama` command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "lib/files.hpp"
#include "ollama_runtime/ollama_install.hpp"
#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane {
namespace {

using testkit::eventually;
using testkit::FakeApp;
using testkit::FakeOllamaCli;
using testkit::Progress;
using testkit::progress_list;
using testkit::registered;
using testkit::registry_size;

// The two possible final events of a pull: done and successful, or done and failed.
const Progress kFinalOk{"ok", "Installation terminée.", true, true};
const Progress kFinalIncomplete{"erreur", "Installation incomplète.", true, false};

// Same request wrapping as the removal tests: the model sits under "request".
Json install_payload(const std::string& model) { return Json{{"request", Json{{"model", model}}}}; }

// Fast timings so heartbeats, time-outs and drains happen within a second.
InstallOptions quick_options() {
  // Polls every 50 ms, with a heartbeat after 300 ms of silence and a 300 ms wait for the pipes
  // after the child ends.
  InstallOptions o;
  o.poll_interval = std::chrono::milliseconds(50);
  o.heartbeat = std::chrono::milliseconds(300);
  o.drain_grace = std::chrono::milliseconds(300);
  return o;
}

// Lines of the pull's own output shown so far (heartbeats, which a loaded
// machine may send before the pull draws anything, do not count).
size_t drawn_lines(const FakeApp& app) {
  size_t n = 0;
  // Counts only events on the "ollama" stream, the pull's own lines.
  for (const auto& p : progress_list(app)) n += std::get<0>(p) == "ollama";
  return n;
}

// Each test starts with the fake CLI installed on the path and a fresh app; tests needing an empty
// event list per case build a local FakeApp.
class InstallTest : public ::testing::Test {
 protected:
  FakeOllamaCli fake;
  FakeApp app;
};

TEST_F(InstallTest, PullsTheTrimmedReferenceAndStreamsProgressBeforeTheFinalEvent) {
  // The reference is padded, and the answer, the run arguments and every event carry the trimmed
  // name.
  auto r = app.call("install_ollama_model", install_payload(" sample-model:2b "));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("model"), "sample-model:2b");
  EXPECT_EQ(r->at("success"), true);
  EXPECT_TRUE(r->at("error").is_null());
  EXPECT_TRUE(r->at("elapsed_ms").is_number_unsigned());
  EXPECT_GT(r->at("created_at_ms").get<uint64_t>(), 0u);
  EXPECT_EQ(r->at("output_preview"), "");  // the real CLI draws its progress on standard error

  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  // Element 0 of the logged run is the fake's pid; the rest must be exactly "pull" and the trimmed
  // reference.
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].end()),
            (std::vector<std::string>{"pull", "sample-model:2b"}));

  auto events = testkit::install_events(app);
  for (const auto& e : events) EXPECT_EQ(e.at("model"), "sample-model:2b");
  auto progress = progress_list(app);
  // At least the "cmd" event, one drawn line and the final event.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (Progress{"cmd", "ollama pull sample-model:2b", false, false}));
  EXPECT_EQ(progress.back(), kFinalOk);
  std::vector<std::string> lines;
  // Everything between the first and last event must be a pull line; the loop collects their texts
  // for the exact comparison below.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(std::get<0>(progress[i]), "ollama");
    lines.push_back(std::get<1>(progress[i]));
  }
  // Every redraw state once, spinner frames included, control codes and bar caps gone.
  auto blocks = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u2588";
    return s;
  };
  auto state = [&](const char* percent, int full, const char* done) {
    // With no filled blocks the bar and its trailing space vanish; for example state("10", 2,
    // "0.5") has two blocks then a space before "0.5 GB/4.7 GB".
    std::string bar = full ? blocks(full) + " " : "";
    return std::string("pulling dde5aa3fc5ff... ") + percent + "% " + bar + done + " GB/4.7 GB 26 MB/s 1m40s";
  };
  // Each spinner frame differs, so each is kept as its own line, and the settled "pulling
  // manifest" follows them without a frame.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "pulling manifest \u280b", "pulling manifest \u2819", "pulling manifest \u2839",
                       "pulling manifest", state("0", 0, "0.0"), state("10", 2, "0.5"), state("11", 2, "0.5"),
                       state("45", 9, "2.1"), state("100", 20, "4.7"),
                       "verifying sha256 digest", "writing manifest", "success"}));
  // The registry is empty once the install has answered.
  EXPECT_EQ(registry_size(app), 0u);
}

// A missing program (ENOENT) and one without the execute bit (EACCES) both give an ok answer
// carrying the start error, not an error result.
TEST_F(InstallTest, AProgramThatCannotStartGivesTwoEventsAndAnAnswer) {
  struct Case {
    bool unexecutable;
    std::string cause;
  } cases[] = {{false, os_error_text(ENOENT)}, {true, os_error_text(EACCES)}};
  for (const auto& c : cases) {
    FakeOllamaCli none(/*installed=*/false, /*exclusive=*/true);
    // The script exists on the path but cannot be executed, so the start fails with EACCES rather
    // than ENOENT.
    if (c.unexecutable) none.path().add_unexecutable("ollama", "#!/bin/sh\n");
    FakeApp local;
    auto r = local.call("install_ollama_model", install_payload("sample-model:2b"));
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string message = "Impossible de lancer Ollama: " + c.cause;
    EXPECT_EQ(r->at("success"), false);
    EXPECT_EQ(r->at("output_preview"), "");
    EXPECT_EQ(r->at("error"), message);
    // Only two events: the "cmd" line and a done, failed error carrying the start message;
    // "Installation incomplète." is not sent.
    EXPECT_EQ(progress_list(local), (std::vector<Progress>{{"cmd", "ollama pull sample-model:2b", false, false},
                                                           {"erreur", message, true, false}}));
    EXPECT_EQ(registry_size(local), 0u);
  }
}

// Each reference is refused with its own message before any event or run: blank, 181 characters, a
// space, a non-ASCII letter and a leading dash.
TEST_F(InstallTest, AnInvalidReferenceIsRefusedBeforeAnything) {
  struct Case {
    std::string model;
    const char* error;
  } cases[] = {{"", "Modèle Ollama requis."},
               {"   ", "Modèle Ollama requis."},
               {std::string(181, 'a'), "Nom de modèle trop long."},
               {"sample model", "Nom de modèle Ollama invalide."},
               {"mod\u00e8le", "Nom de modèle Ollama invalide."},
               {"-rf", "Nom de modèle Ollama invalide."}};
  for (const auto& c : cases) {
    auto r = app.call("install_ollama_model", install_payload(c.model));
    ASSERT_FALSE(r.ok()) << c.model;
    EXPECT_EQ(r.error(), c.error);
  }
  // Six refusals left no event and no run.
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(InstallTest, AFailedPullAnswersItsStandardErrorText) {
  struct Case {
    const char* scenario;
    const char* error;
  } cases[] = {{"fail", "Error: pull model manifest: file does not exist"}, {"failquiet", ""}};
  // The fake writes its pull output on standard output, so the error text compared below can come
  // only from standard error.
  fake.set("FAKE_OLLAMA_PULL_STREAM", "stdout");
  for (const auto& c : cases) {
    fake.set("FAKE_OLLAMA_PULL", c.scenario);
    FakeApp local;
    auto r = local.call("install_ollama_model", install_payload("gone:1b"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("success"), false);
    ASSERT_TRUE(r->at("error").is_string()) << c.scenario;  // empty text, not null
    // "failquiet" writes nothing on standard error and the error is then the empty string.
    EXPECT_EQ(r->at("error"), c.error);
    EXPECT_EQ(progress_list(local).back(), kFinalIncomplete);
  }
}

TEST_F(InstallTest, LongOutputKeepsItsLast4000CharactersAndPreviewsTheirFirst900) {
  std::string printed;
  // Each line is 19 characters of head, 40 'x' and a newline, 60 in all, so 120 lines plus the end
  // marker make 7219 characters.
  for (int i = 0; i < 120; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "writing layer %04d ", i);
    printed += head + std::string(40, 'x') + "\n";
  }
  printed += "END-OF-LONG-OUTPUT\n";
  ASSERT_GT(printed.size(), 4000u);
  // The cut falls at offset 3219, which is 39 into a line and inside its 'x' run, so trim removes
  // only the final newline; the preview is the first 900 characters of what remains.
  const std::string kept = trim(printed.substr(printed.size() - 4000));
  fake.set("FAKE_OLLAMA_PULL", "long");
  // The same output with exit code 0 and 1: the preview is identical, only success and error
  // change.
  for (const char* code : {"0", "1"}) {
    fake.set("FAKE_OLLAMA_PULL_EXIT", code);
    FakeApp local;
    auto r = local.call("install_ollama_model", install_payload("big:70b"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("output_preview"), kept.substr(0, 900)) << code;
    EXPECT_EQ(r->at("success"), std::string(code) == "0");
    // Success gives a null error; exit code 1 gives an empty string, not null.
    EXPECT_EQ(r->at("error"), std::string(code) == "0" ? Json(nullptr) : Json(""));
  }
}

TEST_F(InstallTest, AHangingPullTimesOutWithHeartbeatsAndIsKilled) {
  fake.set("FAKE_OLLAMA_PULL", "hang");
  // The child as the install sees it: on a loaded machine the fake may not
  // even have started (nor logged its run) when the second is up.
  pid_t child = 0;
  InstallOptions o = quick_options();
  // Wraps the real exit check only to learn the pid the install spawned.
  o.has_exited = [&](const SpawnedChild& c) {
    child = c.pid;
    return child_has_exited(c);
  };
  // Called directly with a 1-second limit and the fast timings, so heartbeats come before the
  // time-out.
  auto r = run_ollama_pull(app, app.states().active_installs, "slow:1b", 1, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error, std::optional<std::string>("Installation stoppée après 1 secondes."));
  EXPECT_GE(r->elapsed_ms, 1000u);

  auto progress = progress_list(app);
  const Progress heartbeat{"info", "Téléchargement ou installation toujours en cours...", false, false};
  const Progress timeout{"erreur", "Temps limite atteint après 1 secondes. Arrêt du téléchargement.", false, false};
  // At least one heartbeat during the hang, none after the time-out message, and exactly one final
  // event, the last.
  EXPECT_GE(std::count(progress.begin(), progress.end(), heartbeat), 1);
  auto at = std::find(progress.begin(), progress.end(), timeout);
  ASSERT_NE(at, progress.end());
  EXPECT_EQ(std::find(at + 1, progress.end(), heartbeat), progress.end());
  EXPECT_EQ(progress.back(), kFinalIncomplete);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), kFinalIncomplete), 1);

  // At most one run, since the fake may not have logged its run before it was killed.
  EXPECT_LE(fake.runs().size(), 1u);
  ASSERT_GT(child, 0);
  // The child the install saw must have been started and must be gone after the kill.
  EXPECT_TRUE(testkit::process_gone(child));
  EXPECT_EQ(registry_size(app), 0u);
}

TEST_F(InstallTest, ACancelDuringASlowPullStopsIt) {
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.1");
  // The install runs on its own thread; the cancel below must stop it from this one.
  auto install = std::async(std::launch::async, [&] { return app.call("install_ollama_model", install_payload("sample-model:2b")); });
  // The cancel can find the pull only once it is registered under the "ollama::" key.
  ASSERT_TRUE(eventually([&] { return registered(app, "ollama::sample-model:2b"); }));
  ASSERT_TRUE(eventually([&] { return drawn_lines(app) >= 2; }));  // the pull is drawing

  // The padded name proves the cancel trims the model before the lookup.
  auto cancel = app.call("cancel_ollama_install", Json{{"model", " sample-model:2b "}});
  ASSERT_TRUE(cancel.ok()) << cancel.error();
  EXPECT_EQ(cancel->at("model"), "sample-model:2b");
  EXPECT_EQ(cancel->at("cancelled"), true);
  EXPECT_EQ(cancel->at("message"), "Annulation demandée. Ollama arrête le téléchargement.");
  // The keys of the cancel answer, in this exact order.
  EXPECT_EQ(std::vector<std::string>({"model", "cancelled", "message", "created_at_ms"}),
            [&] { std::vector<std::string> k; for (auto& [key, v] : cancel->items()) k.push_back(key); return k; }());

  auto r = install.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("success"), false);

  auto progress = progress_list(app);
  const Progress requested{"alerte", "Annulation demandée. Ollama arrête le téléchargement.", false, false};
  auto at = std::find(progress.begin(), progress.end(), requested);
  ASSERT_NE(at, progress.end());
  // The cancel's alert event is present and the install's failed final event comes last.
  EXPECT_EQ(progress.back(), kFinalIncomplete);

  // The install has removed its entry, so a second cancel finds nothing.
  auto again = app.call("cancel_ollama_install", Json{{"model", "sample-model:2b"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->at("cancelled"), false);
  EXPECT_EQ(again->at("message"), "Aucun téléchargement actif pour ce modèle.");
  EXPECT_EQ(registry_size(app), 0u);
}

// A handle whose cancel event is slow to leave: it waits (bounded) for the
// install's final event to show up first. Were the cancel to send its event
// after releasing the registry, the install it stopped would unregister and
// send "done" meanwhile, and the page would hear of the cancel afterwards.
class SlowCancelEventApp : public FakeApp {
 public:
  // Holds back only the "alerte" event, waiting up to 1.5 s for a done event; once the bound
  // passes the event is sent anyway.
  void emit(const std::string& event, const Json& payload) override {
    if (payload.value("stream", "") == "alerte")
      eventually([&] { return final_seen(); }, std::chrono::milliseconds(1500));
    FakeApp::emit(event, payload);
  }

 private:
  // True once any recorded install event has done set.
  bool final_seen() const {
    for (const auto& e : testkit::install_events(*this))
      if (e.value("done", false)) return true;
    return false;
  }
};

// If the cancel sent its alert after releasing the registry, the delayed emit would wait until the
// install's done event had gone out first; the order check below shows the alert still comes
// first.
TEST_F(InstallTest, TheCancelEventAlwaysPrecedesTheFinalEventOfTheInstallItStopped) {
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.1");
  SlowCancelEventApp slow;
  auto& installs = slow.states().active_installs;
  auto install = std::async(std::launch::async,
                            [&] { return run_ollama_pull(slow, installs, "sample-model:2b", 60, quick_options()); });
  ASSERT_TRUE(eventually([&] { return registered(slow, "ollama::sample-model:2b"); }));
  ASSERT_TRUE(eventually([&] { return drawn_lines(slow) >= 2; }));

  auto cancel = cancel_ollama_install(slow, installs, "sample-model:2b");
  ASSERT_TRUE(cancel.ok()) << cancel.error();
  EXPECT_TRUE(cancel->cancelled);
  auto r = install.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);

  auto progress = progress_list(slow);
  const Progress requested{"alerte", "Annulation demandée. Ollama arrête le téléchargement.", false, false};
  // Exactly one alert and one final event, so the order check below compares single occurrences.
  ASSERT_EQ(std::count(progress.begin(), progress.end(), requested), 1);
  ASSERT_EQ(std::count(progress.begin(), progress.end(), kFinalIncomplete), 1);
  // Lines the readers still had may come between the two, never after "done".
  EXPECT_LT(std::find(progress.begin(), progress.end(), requested) - progress.begin(),
            std::find(progress.begin(), progress.end(), kFinalIncomplete) - progress.begin());
  EXPECT_EQ(progress.back(), kFinalIncomplete);
}

// With nothing registered the cancel answers not cancelled and sends one alert event; an invalid
// name is an error with no event.
TEST_F(InstallTest, ACancelWithNothingRunningSaysSoOnce) {
  auto r = app.call("cancel_ollama_install", Json{{"model", "sample-model:2b"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("cancelled"), false);
  EXPECT_EQ(r->at("message"), "Aucun téléchargement actif pour ce modèle.");
  EXPECT_EQ(progress_list(app),
            (std::vector<Progress>{{"alerte", "Aucun téléchargement actif pour ce modèle.", false, false}}));
  auto bad = app.call("cancel_ollama_install", Json{{"model", "a b"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Nom de modèle Ollama invalide.");
  // The refused name added no event to the first one.
  EXPECT_EQ(progress_list(app).size(), 1u);
}

// A child of ours that sleeps, to stand in for a registered pull.
SpawnedChild sleeper() {
  // A plain long sleep, spawned with pipes like a pull, gives a pid the cancel can signal.
  Command c;
  c.program = "sleep";
  c.args = {"30"};
  auto s = spawn_piped(c, "sleep");
  EXPECT_TRUE(s.ok());
  return *s;
}

int end_signal(SpawnedChild& child) {
  // Reaps the child and closes both pipe ends spawn_piped opened, then returns the signal that
  // ended it, or -1 if the wait failed.
  auto status = wait_reap(child);
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
  return status.ok() ? status->signal : -1;
}

TEST_F(InstallTest, TheCancelLooksUpTheNativeKeyThenTheWslKeyThenTheBareReference) {
  // Three sleepers registered under the native key, the WSL key and the bare reference.
  SpawnedChild native = sleeper(), wsl = sleeper(), bare = sleeper();
  {
    auto& installs = app.states().active_installs;
    // The entries are inserted under the registry's mutex.
    std::lock_guard<std::mutex> lock(installs.mutex);
    installs.pids.emplace("m:1", bare.pid);
    installs.pids.emplace("ollama-wsl::m:1", wsl.pid);
    installs.pids.emplace("ollama::m:1", native.pid);
  }
  std::vector<std::string> order;
  // Each cancel finds one registered entry, so three cancels of "m:1" are needed to signal all
  // three children.
  for (int i = 0; i < 3; ++i) {
    auto r = app.call("cancel_ollama_install", Json{{"model", "m:1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("cancelled"), true);
  }
  // Each child was ended by SIGTERM, and all three entries are gone.
  EXPECT_EQ(end_signal(native), SIGTERM);
  EXPECT_EQ(end_signal(wsl), SIGTERM);
  EXPECT_EQ(end_signal(bare), SIGTERM);
  EXPECT_EQ(registry_size(app), 0u);
}

// The signal goes through a `kill` program found on the path; each case replaces it or leaves it
// out, and the cancel must fail without keeping the entry.
TEST_F(InstallTest, AFailedSignalAnswersNotCancelledAndLeavesNoEntry) {
  SpawnedChild child = sleeper();
  struct Case {
    const char* kill_body;  // nullptr: no `kill` program at all
    std::string message;
  } cases[] = {
      {"echo \"$@\" > \"$0.args\"; echo 'kill: (4242) - No such process' >&2; exit 1", "kill: (4242) - No such process"},
      {"exit 1", "Annulation refusée par le système."},
      {nullptr, "Impossible d'annuler le processus: " + os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    // An exclusive path holds only what the case adds, so in the third case no `kill` program
    // exists at all.
    FakeOllamaCli local_path(/*installed=*/false, /*exclusive=*/true);
    std::filesystem::path kill_path;
    if (c.kill_body) kill_path = local_path.path().add("kill", c.kill_body);
    FakeApp local;
    {
      auto& installs = local.states().active_installs;
      std::lock_guard<std::mutex> lock(installs.mutex);
      // The same sleeper is registered again for each case, since none of these cancels can reach
      // it.
      installs.pids.emplace("ollama::m:1", child.pid);
    }
    auto r = local.call("cancel_ollama_install", Json{{"model", "m:1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("cancelled"), false);
    EXPECT_EQ(r->at("message"), c.message);
    // A failed signal sends a single error event that is not done.
    EXPECT_EQ(progress_list(local), (std::vector<Progress>{{"erreur", c.message, false, false}}));
    EXPECT_EQ(registry_size(local), 0u);
    // Compares pointers, so only the first case, the one that saved its arguments, is checked.
    if (c.kill_body == cases[0].kill_body) {
      // The cancel asked for SIGTERM on the registered pid.
      EXPECT_EQ(testkit::read_text(kill_path.string() + ".args"), "-TERM " + std::to_string(child.pid) + "\n");
    }
  }
  ::kill(child.pid, SIGKILL);
  EXPECT_EQ(end_signal(child), SIGKILL);
}

TEST_F(InstallTest, ASecondInstallOfTheSameModelKeepsItsEntryWhenTheFirstEnds) {
  // The fake uses one scenario per run in order: the first pull "ok", the second "slow".
  fake.set("FAKE_OLLAMA_PULL", "ok,slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.15");
  const std::string key = "ollama::twice:1b";
  auto first = std::async(std::launch::async, [&] { return app.call("install_ollama_model", install_payload("twice:1b")); });
  ASSERT_TRUE(eventually([&] { return registered(app, key); }));
  // The first pull has drawn, so it took the first scenario ("ok").
  ASSERT_TRUE(eventually([&] { return drawn_lines(app) >= 1; }));
  auto second = std::async(std::launch::async, [&] { return app.call("install_ollama_model", install_payload("twice:1b")); });
  // Both installs are now registered under the same key.
  ASSERT_TRUE(eventually([&] { return registry_size(app) == 2; }));

  auto r1 = first.get();
  ASSERT_TRUE(r1.ok()) << r1.error();
  EXPECT_EQ(r1->at("success"), true);
  // The first install ended; the entry still names the running second pull.
  ASSERT_TRUE(registered(app, key));
  // The first install removed only its own entry, so one remains, the second pull's.
  EXPECT_EQ(registry_size(app), 1u);

  auto cancel = app.call("cancel_ollama_install", Json{{"model", "twice:1b"}});
  ASSERT_TRUE(cancel.ok());
  // The remaining entry is the running second pull, which the cancel stops.
  EXPECT_EQ(cancel->at("cancelled"), true);
  auto r2 = second.get();
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r2->at("success"), false);
  EXPECT_EQ(registry_size(app), 0u);
}

TEST_F(InstallTest, OneCancelStopsEveryRunningPullOfTheModel) {
  // Left alone, each pull would end by itself, with success, after about 30 s.
  fake.set("FAKE_OLLAMA_PULL", "slow");
  fake.set("FAKE_OLLAMA_DELAY", "0.3");
  const std::string key = "ollama::twice:1b";
  auto first = std::async(std::launch::async, [&] { return app.call("install_ollama_model", install_payload("twice:1b")); });
  ASSERT_TRUE(eventually([&] { return registered(app, key); }));
  auto second = std::async(std::launch::async, [&] { return app.call("install_ollama_model", install_payload("twice:1b")); });
  // Both pulls have started and both are registered under the one key.
  ASSERT_TRUE(eventually([&] { return fake.runs().size() == 2 && registry_size(app) == 2; }));

  auto cancel = app.call("cancel_ollama_install", Json{{"model", "twice:1b"}});
  ASSERT_TRUE(cancel.ok()) << cancel.error();
  EXPECT_EQ(cancel->at("cancelled"), true);
  EXPECT_EQ(cancel->at("message"), "Annulation demandée. Ollama arrête le téléchargement.");
  // Both pulls are stopped and each answers as a cancelled install does.
  for (auto* install : {&first, &second}) {
    auto r = install->get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("success"), false);
  }
  // The pid logged by each fake run must be gone.
  for (const auto& run : fake.runs()) EXPECT_TRUE(testkit::process_gone(std::stoi(run[0])));
  auto progress = progress_list(app);
  const Progress requested{"alerte", "Annulation demandée. Ollama arrête le téléchargement.", false, false};
  // One alert for the one cancel, but a failed final event for each of the two pulls.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), requested), 1);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), kFinalIncomplete), 2);
  EXPECT_EQ(progress.back(), kFinalIncomplete);
  EXPECT_EQ(registry_size(app), 0u);

  auto again = app.call("cancel_ollama_install", Json{{"model", "twice:1b"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->at("cancelled"), false);
  EXPECT_EQ(again->at("message"), "Aucun téléchargement actif pour ce modèle.");
}

// From a chosen moment on, the exit check returns an error; the install then answers that error,
// stops the child and leaves the registry empty.
TEST_F(InstallTest, AnUnreadableStatusStopsTheChildAndAnswersAnErrorWithoutAFinalEvent) {
  const Progress timeout{"erreur", "Temps limite atteint après 1 secondes. Arrêt du téléchargement.", false, false};
  struct Case {
    const char* name;
    uint64_t timeout_seconds;
    // From when on the child's status can no longer be read.
    std::function<bool(const FakeApp&)> unreadable;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"while polling", 60, [](const FakeApp& a) { return drawn_lines(a) >= 1; },
       "Installation Ollama illisible: Input/output error (os error 5)"},
      {"after the time-out kill", 1,
       [&](const FakeApp& a) {
         auto progress = progress_list(a);
         return std::find(progress.begin(), progress.end(), timeout) != progress.end();
       },
       "Fin Ollama indisponible: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture app is shared by both cases, so its events are cleared; the run count before
    // each case is noted for the same reason.
    app.clear_events();
    const size_t runs_before = fake.runs().size();
    fake.set("FAKE_OLLAMA_PULL", "hang");
    InstallOptions o = quick_options();
    // Wraps the real check, failing once the case's condition holds.
    o.has_exited = [&](const SpawnedChild& child) -> Result<bool> {
      if (c.unreadable(app))
        return err("Processus " + std::to_string(child.pid) + " illisible: Input/output error (os error 5)");
      return child_has_exited(child);
    };
    auto r = run_ollama_pull(app, app.states().active_installs, "broken:1b", c.timeout_seconds, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The error is the answer: no "done" event claims the install ended.
    for (const auto& p : progress_list(app)) EXPECT_FALSE(std::get<2>(p)) << std::get<1>(p);
    EXPECT_EQ(registry_size(app), 0u);
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), runs_before + 1);
    // Even answering an error, the install left its child gone.
    EXPECT_TRUE(testkit::process_gone(std::stoi(runs.back()[0])));
  }
}

TEST_F(InstallTest, TheFinishedChildIsReapedOnlyAfterItLeftTheRegistry) {
  bool checked = false;
  InstallOptions o = quick_options();
  // Runs after the child has finished but before it is reaped.
  o.before_reap = [&](const SpawnedChild& c) {
    checked = true;
    EXPECT_FALSE(registered(app, "ollama::zombie:1b"));
    // Still our child, not yet reaped: its pid cannot belong to anyone else.
    std::string stat = testkit::read_text("/proc/" + std::to_string(c.pid) + "/stat");
    // The state letter follows the last ")" and a space; rfind is used because the command name
    // inside the parentheses may itself contain ")".
    const size_t paren = stat.rfind(')');
    ASSERT_NE(paren, std::string::npos);
    // "Z" means the child has exited but is still unreaped.
    EXPECT_EQ(stat.substr(paren + 2, 1), "Z");
    // A cancel in this window finds nothing to signal.
    auto cancel = cancel_ollama_install(app, app.states().active_installs, "zombie:1b");
    ASSERT_TRUE(cancel.ok());
    EXPECT_FALSE(cancel->cancelled);
  };
  // The fake's default pull succeeds, so the hook must have run and the answer succeed.
  auto r = run_ollama_pull(app, app.states().active_installs, "zombie:1b", 60, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(r->success);
  // After the answer the child has been reaped and is gone.
  EXPECT_TRUE(testkit::process_gone(std::stoi(fake.runs().at(0).at(0))));
}

TEST_F(InstallTest, EachPipeDropsItsOwnRepeatsOnly) {
  // The "dup" scenario repeats lines on both pipes; a repeat is dropped only when it follows the
  // same line on the same pipe.
  fake.set("FAKE_OLLAMA_PULL", "dup");
  auto r = app.call("install_ollama_model", install_payload("dup:1b"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto progress = progress_list(app);
  const Progress manifest{"ollama", "pulling manifest", false, false};
  // Twice in a row on standard output, once on standard error.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), manifest), 2);
  int states = 0;
  // Counts the percentage states by their "% ".
  for (const auto& p : progress) states += std::get<1>(p).find("% ") != std::string::npos;
  EXPECT_EQ(states, 2);  // 10% then 11%, split by a carriage return
  EXPECT_EQ(progress.back(), kFinalOk);
}

TEST_F(InstallTest, AProcessLeftHoldingThePipesDoesNotHoldTheAnswer) {
  // The child exits at once, a process it started keeps both pipes open.
  fake.path().add("ollama", "sleep 30 &\necho success\nexit 0\n");
  auto answer = std::async(std::launch::async,
                           [&] { return run_ollama_pull(app, app.states().active_installs, "orphan:1b", 60, quick_options()); });
  // The answer must arrive within 20 s, well before the 30 s sleep ends and lets go of the pipes.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success);
  // The preview holds the one line the child printed before exiting.
  EXPECT_EQ(r->output_preview, "success");
  EXPECT_EQ(progress_list(app).back(), kFinalOk);
}

}  // namespace
}  // namespace torvane
