// The dispatcher's mechanics: exact names, camelCase keys decoded in order
// with the first failure reported, optional and extra keys, payload shapes,
// the three execution modes, and handler failures answered, never thrown.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "build_config.hpp"
#include "kit/fake_app.hpp"
#include "lib/registry.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;

// Builds the full text a missing required key should produce: the invalid-args prefix wrapped
// around the detail message. For example, missing("delete_demo", "snapshotId") gives "invalid args
// `snapshotId` for command `delete_demo`: command delete_demo missing required key snapshotId".
std::string missing(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
}
// Same wrapping as missing(), around the message for a bytes payload met where a keyed value was
// expected.
std::string bytes(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " expected a value for key " + key +
         " but the IPC call used a bytes payload";
}
// The cause is the reader's own message, appended after the prefix unchanged.
std::string invalid(const std::string& cmd, const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + cause;
}

// The false flag marks a JSON payload; the tests further down pass true to mean a bytes payload.
Payload obj(Json j) { return Payload{std::move(j), false}; }

TEST(ErrorTexts, AreTheFixedForms) {
  EXPECT_EQ(detail::bytes_payload_error("save_local_snapshot", "scan").message,
            "command save_local_snapshot expected a value for key scan but the IPC call used a bytes payload");
  EXPECT_EQ(detail::missing_key_error("delete_local_snapshot", "snapshotId").message,
            "command delete_local_snapshot missing required key snapshotId");
  EXPECT_EQ(detail::invalid_args_error("snapshotId", "delete_local_snapshot", "boom").message,
            "invalid args `snapshotId` for command `delete_local_snapshot`: boom");
  // The trailing space is kept in the message, so names are quoted exactly as they were sent.
  EXPECT_EQ(unknown_command_error("get_app_build_info "), "Command get_app_build_info  not found");
}

TEST(UnknownNames, AreRejectedWithTheNameAsSentAndNoAnswer) {
  FakeApp app;
  // Near misses of a real name, covering case, surrounding whitespace, truncation, an extra
  // letter, dashes, camelCase, empty, and a trailing newline, are all unknown because matching is
  // exact.
  const char* names[] = {"Get_app_build_info", "get_app_build_info ", " get_app_build_info", "get_app_build_inf",
                         "get_app_build_infoo", "GET_APP_BUILD_INFO", "get-app-build-info", "getAppBuildInfo", "",
                         "get_app_build_info\n"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    bool answered = false;
    // For an unknown name dispatch returns false and never calls the answer callback; the "not
    // found" text comes from the app layer instead.
    bool known = dispatch(command_registry(), app, name, obj(Json::object()), [&](Result<Json>) { answered = true; });
    EXPECT_FALSE(known);
    EXPECT_FALSE(answered) << "an unknown name is answered by the IPC layer, not the dispatcher";
    auto r = app.call(name, Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  // The exact name works.
  EXPECT_TRUE(app.call("get_app_build_info", Json::object()).ok());
}

// A registry of demonstration commands that record what their handler saw.
struct Seen {
  std::mutex mutex;
  int calls = 0;
  Json last;
};

// Handlers capture `seen` by reference, so it must outlive every call made through this registry;
// the mutex is there because async handlers run on other threads.
Registry demo_registry(Seen& seen) {
  Registry r;
  r.add(
      Mode::Sync, "delete_demo", {},
      [&seen](AppHandle&, std::string id) -> Result<Json> {
        std::lock_guard lock(seen.mutex);
        ++seen.calls;
        seen.last = id;
        return Json(id);
      },
      Arg<std::string>{"snapshotId"});
  // Each Arg or OptArg binds one handler parameter, in order, to one payload key.
  r.add(
      Mode::Sync, "get_demo", {},
      [&seen](AppHandle&, std::optional<std::string> run) -> Result<Json> {
        std::lock_guard lock(seen.mutex);
        ++seen.calls;
        seen.last = run ? Json(*run) : Json(nullptr);
        return seen.last;
      },
      OptArg<std::string>{"runId"});
  r.add(
      Mode::Sync, "three_args", {},
      [&seen](AppHandle&, std::string a, std::optional<uint64_t> b, Json c) -> Result<Json> {
        std::lock_guard lock(seen.mutex);
        ++seen.calls;
        seen.last = Json::array({a, b ? Json(*b) : Json(nullptr), c});
        return seen.last;
      },
      Arg<std::string>{"firstKey"}, OptArg<uint64_t>{"limit"}, Arg<Json>{"proof"});
  r.add(Mode::Async, "async_three", {},
        [&seen](AppHandle&, std::string a, std::optional<uint64_t> b, Json c) -> Result<Json> {
          std::lock_guard lock(seen.mutex);
          ++seen.calls;
          return Json::array({a, b ? Json(*b) : Json(nullptr), c});
        },
        Arg<std::string>{"firstKey"}, OptArg<uint64_t>{"limit"}, Arg<Json>{"proof"});
  // The handler's error text is expected to come back to the caller unchanged.
  r.add(Mode::Sync, "fails", {}, [](AppHandle&) -> Result<Json> { return err("Échec précis du gestionnaire."); });
  // Members are inserted out of alphabetical order, with 5.0 and -0.0 as values, so any sorting or
  // number rewriting would show up in the dump.
  r.add(Mode::Sync, "ordered", {}, [](AppHandle&) -> Result<Json> {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alpha"] = 5.0;
    j["mid"] = Json::array({2.5, -0.0});
    return j;
  });
  return r;
}

TEST(ArgumentKeys, CamelCaseRequiredKeyMissingOrMisspelled) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // Each payload either omits the key or spells it snake_case, capitalised or all lower case; key
  // lookup is case-sensitive and has no aliases, so all four read as missing.
  struct Case {
    Json payload;
  } cases[] = {{Json::object()}, {Json{{"snapshot_id", "abc"}}}, {Json{{"SnapshotId", "abc"}}},
               {Json{{"snapshotid", "abc"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto r = app.call(reg, "delete_demo", obj(c.payload));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), missing("delete_demo", "snapshotId"));
  }
  EXPECT_EQ(seen.calls, 0) << "the handler never runs on an argument error";

  // The correct key wins, and the snake_case key beside it is ignored rather than treated as a
  // conflict.
  auto ok = app.call(reg, "delete_demo", obj(Json{{"snapshotId", "abc"}, {"snapshot_id", "other"}}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, Json("abc"));
  EXPECT_EQ(seen.calls, 1);
}

TEST(ArgumentKeys, OptionalAbsentOrNullReadsAsNothingAndExtraKeysAreIgnored) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // An optional key that is absent, null, or only present under the snake_case spelling reads as
  // nothing; any extra keys are ignored.
  struct Case {
    Json payload;
    Json expected;
  } cases[] = {
      {Json::object(), nullptr},
      {Json{{"runId", nullptr}}, nullptr},
      {Json{{"runId", "r-1"}}, "r-1"},
      {Json{{"runId", "r-2"}, {"extra", Json::array({1, 2})}, {"run_id", 5}}, "r-2"},
      {Json{{"run_id", "ignored"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto r = app.call(reg, "get_demo", obj(c.payload));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  // All five calls reached the handler, since none of them had an argument error.
  EXPECT_EQ(seen.calls, 5);
}

TEST(ArgumentKeys, WrongTypesCarryTheReadersOwnDescription) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // The expected cause is computed from jsonread on the same bad value, so the test follows the
  // reader's own wording instead of a copied string.
  struct Case {
    const char* command;
    Json payload;
    const char* key;
    Json bad;
    const char* expected_type;
  } cases[] = {
      {"get_demo", Json{{"runId", 5}}, "runId", 5, "a string"},
      {"get_demo", Json{{"runId", Json::object()}}, "runId", Json::object(), "a string"},
      {"delete_demo", Json{{"snapshotId", nullptr}}, "snapshotId", nullptr, "a string"},
      {"delete_demo", Json{{"snapshotId", true}}, "snapshotId", true, "a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto r = app.call(reg, c.command, obj(c.payload));
    ASSERT_FALSE(r.ok());
    auto cause = jsonread::as_string(c.bad);
    ASSERT_FALSE(cause.ok());
    EXPECT_EQ(r.error(), invalid(c.command, c.key, cause.error()));
  }
  // A negative or fractional whole number is an argument error too.
  for (Json limit : {Json(-1), Json(2.5)}) {
    // Both -1 and 2.5 are refused by as_u64, so limit fails before proof is read.
    auto r = app.call(reg, "three_args", obj(Json{{"firstKey", "a"}, {"limit", limit}, {"proof", 1}}));
    ASSERT_FALSE(r.ok());
    auto cause = jsonread::as_u64(limit);
    ASSERT_FALSE(cause.ok());
    EXPECT_EQ(r.error(), invalid("three_args", "limit", cause.error()));
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST(ArgumentKeys, DecodingStopsAtTheFirstFailureInParameterOrder) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // Reference error texts, computed once, for a non-number read as u64 and a number read as
  // string.
  auto as_u64_error = jsonread::as_u64(Json("x")).error();
  auto as_string_error = jsonread::as_string(Json(1)).error();
  struct Case {
    Json payload;
    std::string expected;
  } cases[] = {
      {Json::object(), missing("three_args", "firstKey")},
      // firstKey wrong and proof missing: the first parameter is reported.
      {Json{{"firstKey", 1}}, invalid("three_args", "firstKey", as_string_error)},
      // the optional in the middle is read before the last required one.
      {Json{{"firstKey", "a"}, {"limit", "x"}}, invalid("three_args", "limit", as_u64_error)},
      {Json{{"firstKey", "a"}, {"limit", 3}}, missing("three_args", "proof")},
      {Json{{"proof", 1}, {"limit", "x"}}, missing("three_args", "firstKey")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    for (const char* cmd : {"three_args", "async_three"}) {
      auto r = app.call(reg, cmd, obj(c.payload));
      ASSERT_FALSE(r.ok());
      // For async_three, every "three_args" (10 characters) in the expected text is replaced. The
      // loop never runs for three_args itself, and it ends because the replacement no longer
      // contains the search text.
      std::string want = c.expected;
      // Same text for the async twin, with its own name.
      for (size_t pos; (pos = want.find("three_args")) != std::string::npos && std::string(cmd) != "three_args";)
        want.replace(pos, 10, "async_three");
      EXPECT_EQ(r.error(), want) << cmd;
    }
  }
  EXPECT_EQ(seen.calls, 0);

  // Key order in the payload does not matter. The absent limit becomes null, and proof passes
  // through as-is, 1.5 included.
  auto ok = app.call(reg, "three_args", obj(Json{{"proof", Json{{"k", 1.5}}}, {"firstKey", "a"}}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->dump(), R"(["a",null,{"k":1.5}])");
}

TEST(Payloads, NonObjectPayloadHasNoMembers) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // A payload that is not an object has no members. The required key therefore reads as missing
  // and the optional one as null.
  for (Json p : {Json::array({"abc"}), Json("snapshotId"), Json(5), Json(nullptr), Json(true)}) {
    SCOPED_TRACE(p.dump());
    auto r = app.call(reg, "delete_demo", obj(p));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), missing("delete_demo", "snapshotId"));
    auto o = app.call(reg, "get_demo", obj(p));
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(*o, Json(nullptr));
  }
}

TEST(Payloads, BytesPayloadFailsOnTheFirstArgumentRequiredOrNot) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  // The true flag makes this a bytes payload: even though the keys are present, the first argument
  // of each command fails, whether it is required or not.
  Payload raw{Json{{"snapshotId", "abc"}, {"runId", "r"}, {"firstKey", "a"}}, true};
  EXPECT_EQ(app.call(reg, "delete_demo", raw).error(), bytes("delete_demo", "snapshotId"));
  EXPECT_EQ(app.call(reg, "get_demo", raw).error(), bytes("get_demo", "runId"));
  EXPECT_EQ(app.call(reg, "three_args", raw).error(), bytes("three_args", "firstKey"));
  EXPECT_EQ(app.call(reg, "async_three", raw).error(), bytes("async_three", "firstKey"));
  EXPECT_EQ(seen.calls, 0);
  // A command without arguments does not look at the payload at all.
  EXPECT_TRUE(app.call(reg, "ordered", raw).ok());
}

TEST(Results, HandlerTextAndValuesAreAnsweredUnchanged) {
  Seen seen;
  auto reg = demo_registry(seen);
  FakeApp app;
  auto f = app.call(reg, "fails", obj(Json::object()));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "Échec précis du gestionnaire.");
  auto o = app.call(reg, "ordered", obj(Json::object()));
  // The dump must keep insertion order and the written forms 5.0 and -0.0.
  ASSERT_TRUE(o.ok());
  // Member order kept, no rewriting of 5.0 or -0.0.
  EXPECT_EQ(o->dump(), R"({"zeta":1,"alpha":5.0,"mid":[2.5,-0.0]})");
}

// ---- execution modes ----

struct Gate {
  // Counts the threads that have entered and holds each one until release(). Entering notifies
  // waiters so that wait_inside sees the new count.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  void enter_and_wait() {
    std::unique_lock l(m);
    ++inside;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  bool wait_inside(int n) {
    std::unique_lock l(m);
    // Bounded at 30 seconds, so a broken mode fails the test instead of hanging it.
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

// A 32-byte zeroed buffer is enough for Linux thread names, which are at most 16 bytes including
// the terminator.
std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

struct ModeProbe {
  Gate gate;
  std::mutex m;
  std::thread::id handler_thread;
  std::string handler_thread_name;
};

Registry mode_registry(ModeProbe& probe) {
  Registry r;
  // One handler is shared by all three modes. It records its thread under probe.m, then blocks on
  // the gate only when "block" is present, whatever its value.
  auto handler = [&probe](AppHandle&, std::optional<std::string> block) -> Result<Json> {
    {
      std::lock_guard l(probe.m);
      probe.handler_thread = std::this_thread::get_id();
      probe.handler_thread_name = thread_name();
    }
    if (block) probe.gate.enter_and_wait();
    return Json("done");
  };
  r.add(Mode::Sync, "m_sync", {}, handler, OptArg<std::string>{"block"});
  r.add(Mode::Async, "m_async", {}, handler, OptArg<std::string>{"block"});
  r.add(Mode::SyncOffMain, "m_offmain", {}, handler, OptArg<std::string>{"block"});
  return r;
}

TEST(Modes, SyncAnswersOnTheCallingThreadBeforeDispatchReturns) {
  ModeProbe probe;
  auto reg = mode_registry(probe);
  FakeApp app;
  std::optional<Result<Json>> answer;
  std::thread::id answered_on;
  bool known = dispatch(reg, app, "m_sync", obj(Json::object()), [&](Result<Json> r) {
    answer = std::move(r);
    answered_on = std::this_thread::get_id();
  });
  EXPECT_TRUE(known);
  // In Sync mode the answer must already be set when dispatch returns, given on the calling
  // thread.
  ASSERT_TRUE(answer.has_value()) << "answered before dispatch returned";
  EXPECT_EQ(answer->value(), Json("done"));
  EXPECT_EQ(probe.handler_thread, std::this_thread::get_id());
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Modes, AsyncAndOffMainReturnAtOnceAndAnswerLaterFromAnotherThread) {
  for (const char* cmd : {"m_async", "m_offmain"}) {
    SCOPED_TRACE(cmd);
    ModeProbe probe;
    auto reg = mode_registry(probe);
    FakeApp app;
    std::promise<std::pair<Result<Json>, std::thread::id>> promise;
    auto future = promise.get_future();
    bool known = dispatch(reg, app, cmd, obj(Json{{"block", "yes"}}), [&](Result<Json> r) {
      promise.set_value({std::move(r), std::this_thread::get_id()});
    });
    EXPECT_TRUE(known);
    // The handler is held inside; dispatch has nevertheless returned.
    ASSERT_TRUE(probe.gate.wait_inside(1));
    // The handler is held inside the gate and no answer exists yet, which proves dispatch returned
    // without waiting for it.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    probe.gate.release();
    auto [r, answered_on] = future.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, Json("done"));
    EXPECT_NE(probe.handler_thread, std::this_thread::get_id());
    EXPECT_NE(answered_on, std::this_thread::get_id());
    // Async work runs on threads named torvane-worker, and SyncOffMain work on threads named
    // torvane-command.
    EXPECT_EQ(probe.handler_thread_name, std::string(cmd) == "m_async" ? "torvane-worker" : "torvane-command");
  }
}

TEST(Modes, ManyAsyncCallsAtOnceAllRunTogether) {
  // More simultaneous blocked calls than a small fixed pool would hold: each
  // waits until all have started, so this only finishes if none queue
  // behind the others.
  ModeProbe probe;
  auto reg = mode_registry(probe);
  FakeApp app;
  // Every call blocks until all 24 have entered, so a pool smaller than 24 that queued calls would
  // time out in wait_inside.
  constexpr int kCalls = 24;
  std::vector<std::future<Result<Json>>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_shared<std::promise<Result<Json>>>();
    answers.push_back(p->get_future());
    dispatch(reg, app, "m_async", obj(Json{{"block", "yes"}}), [p](Result<Json> r) { p->set_value(std::move(r)); });
  }
  ASSERT_TRUE(probe.gate.wait_inside(kCalls)) << "async calls were serialised";
  probe.gate.release();
  for (auto& a : answers) EXPECT_TRUE(a.get().ok());
}

Registry throwing_registry() {
  Registry r;
  for (Mode mode : {Mode::Sync, Mode::Async, Mode::SyncOffMain}) {
    std::string suffix = mode == Mode::Sync ? "sync" : mode == Mode::Async ? "async" : "offmain";
    // Two kinds of throw: a std::exception yields the command name plus ": " and its what() text,
    // while any other thrown value yields the name followed by a bare ".".
    r.add(mode, "throws_" + suffix, {}, [](AppHandle&) -> Result<Json> { throw std::runtime_error("kaboom"); });
    r.add(mode, "throws_int_" + suffix, {}, [](AppHandle&) -> Result<Json> { throw 42; });
  }
  return r;
}

TEST(Failures, AnExceptionInAHandlerIsAnsweredAsARejection) {
  auto reg = throwing_registry();
  FakeApp app;
  // Each mode must turn both kinds of throw into an error answer. A later async call must still
  // get an answer after a handler has thrown.
  for (std::string suffix : {"sync", "async", "offmain"}) {
    SCOPED_TRACE(suffix);
    auto r = app.call(reg, "throws_" + suffix, obj(Json::object()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Erreur interne dans la commande throws_" + suffix + ": kaboom");
    auto i = app.call(reg, "throws_int_" + suffix, obj(Json::object()));
    ASSERT_FALSE(i.ok());
    EXPECT_EQ(i.error(), "Erreur interne dans la commande throws_int_" + suffix + ".");
  }
  // The runtime survives: later async calls still run.
  EXPECT_FALSE(app.call(reg, "throws_async", obj(Json::object())).ok());
}

TEST(Failures, TheCallOutlivesItsRegistry) {
  // An async call keeps what it needs; a registry going away meanwhile does
  // not pull the handler from under it.
  ModeProbe probe;
  FakeApp app;
  std::promise<Result<Json>> promise;
  auto future = promise.get_future();
  {
    auto reg = mode_registry(probe);
    dispatch(reg, app, "m_async", obj(Json{{"block", "yes"}}),
             [&](Result<Json> r) { promise.set_value(std::move(r)); });
    ASSERT_TRUE(probe.gate.wait_inside(1));
  }
  // The registry's scope has closed while the handler is still blocked; the answer must still
  // arrive after release.
  probe.gate.release();
  auto r = future.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json("done"));
}

TEST(RegistryDeathTest, ADuplicateNameIsRefusedAtRegistration) {
  // The threadsafe style re-runs the test binary for the death check, which matters here because
  // earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Registry r;
        r.add(Mode::Sync, "twice", {}, [](AppHandle&) -> Result<Json> { return Json(nullptr); });
        r.add(Mode::Async, "twice", {}, [](AppHandle&) -> Result<Json> { return Json(nullptr); });
      },
      "duplicate command registered: twice");
}

// ---- the shell's own command through the real table ----

TEST(BuildInfo, SixKeysInOrderWithThisBuildsValuesWhateverThePayload) {
  // The build-info command goes through the real command table, using the app's call without an
  // explicit registry.
  FakeApp app;
  // Six keys in a fixed order. The first four come from build_config; the target OS and
  // architecture are fixed strings.
  const std::string expected = std::string(R"({"app_version":")") + build::kAppVersion + R"(","channel":")" +
                               build::kChannel + R"(","build_id":")" + build::kBuildId + R"(","source_commit":")" +
                               build::kSourceCommit + R"(","target_os":"linux","target_arch":"x86_64"})";
  // The command takes no arguments, so any payload shape, including one with a conflicting
  // app_version, gives the same answer.
  for (Json p : {Json::object(), Json{{"app_version", "9"}}, Json::array({1}), Json("x"), Json(nullptr)}) {
    SCOPED_TRACE(p.dump());
    auto r = app.call("get_app_build_info", p);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(write_json(*r), expected);
  }
  // A bytes payload is fine as well, since a command without arguments never looks at the payload.
  auto raw = app.call(command_registry(), "get_app_build_info", Payload{Json::object(), true});
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(write_json(*raw), expected);
  // Pins the version string and the lengths of the commit and build id, so the build_config values
  // are checked for form as well as for presence.
  EXPECT_EQ(std::string(build::kAppVersion), "0.1.2");
  EXPECT_EQ(std::string(build::kSourceCommit).size(), 40u);
  EXPECT_EQ(std::string(build::kBuildId).size(), 14u);
}

}  // namespace
}  // namespace torvane
