// The shell's pieces that run without a display.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "lib/app_paths.hpp"
#include "lib/json.hpp"
#include "shell/shell_internal.hpp"

// The process environment, copied and filtered below for the spawned product.
extern char** environ;

using namespace torvane;
using namespace torvane::shell;

namespace {

// Rebuilds the policy from the build's website origin and the embedded script hashes, in table
// order, for comparison with the context.
std::string expected_policy() {
  std::string csp = std::string("default-src 'self'; connect-src 'self' ") + build::kWebsiteOrigin +
                    "; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  for (auto h : assets::script_hash_sources()) csp += " " + std::string(h);
  return csp;
}

TEST(Policy, FourDirectivesWithHashSourcesInOrder) {
  // Hashes are appended after 'unsafe-inline' in the given order, one space apart; with an empty
  // list, script-src ends at 'unsafe-inline'.
  const std::string_view hashes[] = {"'sha256-A='", "'sha256-B='"};
  EXPECT_EQ(content_security_policy("https://veltrano.example", hashes),
            "default-src 'self'; connect-src 'self' https://veltrano.example; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline' 'sha256-A=' 'sha256-B='");
  EXPECT_EQ(content_security_policy("https://o.example", {}),
            "default-src 'self'; connect-src 'self' https://o.example; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'");
}

TEST(Context, DescribesTheOneWindowAndThePolicy) {
  AppContext ctx = generated_context();
  EXPECT_EQ(ctx.product_name, "Veltrano Local Torvane");
  EXPECT_EQ(ctx.version, build::kAppVersion);
  EXPECT_EQ(ctx.identifier, kAppIdentifier);
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Veltrano Local Torvane");
  EXPECT_EQ(ctx.window.page, "index.html");
  EXPECT_EQ(ctx.window.width, 1180);
  EXPECT_EQ(ctx.window.height, 780);
  EXPECT_EQ(ctx.window.min_width, 360);
  EXPECT_EQ(ctx.window.min_height, 640);
  EXPECT_EQ(ctx.content_security_policy, expected_policy());
  // The page URI uses the custom scheme, the host app and the window's page path.
  EXPECT_EQ(app_page_uri(ctx), "veltrano://app/index.html");
}

// The build's package metadata names the same application as its context,
// with the Part's description, no author, and the two icons the build draws.
TEST(Context, ThePackageMetadataIsTheApplicationsIdentity) {
  std::ifstream in(TORVANE_PACKAGE_IDENTITY, std::ios::binary);
  ASSERT_TRUE(in) << TORVANE_PACKAGE_IDENTITY;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The metadata file must parse as JSON before any field is checked.
  auto identity = parse_json(text);
  ASSERT_TRUE(identity.ok()) << identity.error();
  const Json& id = *identity;
  EXPECT_EQ(id["name"], "veltrano-local-torvane");
  EXPECT_EQ(id["version"], generated_context().version);
  // The version is pinned both to the context and to a literal, so a change to either one shows up
  // here.
  EXPECT_EQ(id["version"], "0.1.2");
  EXPECT_EQ(id["description"], "Veltrano Local Torvane desktop app");
  EXPECT_EQ(id["authors"], Json::array());
  ASSERT_EQ(id["icons"].size(), 2u);
  // Icon paths in the metadata are relative to the directory that holds the metadata file.
  const std::filesystem::path build_dir = std::filesystem::path(TORVANE_PACKAGE_IDENTITY).parent_path();
  EXPECT_EQ(build_dir / id["icons"][0].get<std::string>(), std::filesystem::path(TORVANE_ICON_PNG));
  EXPECT_EQ(build_dir / id["icons"][1].get<std::string>(), std::filesystem::path(TORVANE_ICON_ICO));
  for (const auto& icon : id["icons"]) EXPECT_TRUE(std::filesystem::exists(build_dir / icon.get<std::string>())) << icon;
}

TEST(Scheme, ServesTableEntriesOnlyFromTheAppOrigin) {
  AppContext ctx = generated_context();
  struct Case {
    const char* uri;
    int status;
    const char* type;
    bool csp;
  };
  // Query and fragment are ignored, and percent escapes are decoded (%69 is 'i'). Only the HTML
  // page carries the policy header. An empty path, an unknown file, '..', an encoded NUL, a
  // cut-off escape, a double slash, another host, a host with a suffix, and other schemes all give
  // 404.
  const Case kCases[] = {
      {"veltrano://app/index.html", 200, "text/html; charset=utf-8", true},
      {"veltrano://app/index.html?v=1#top", 200, "text/html; charset=utf-8", true},
      {"veltrano://app/%69ndex.html", 200, "text/html; charset=utf-8", true},
      {"veltrano://app/app.js", 200, "text/javascript; charset=utf-8", false},
      {"veltrano://app/styles.css", 200, "text/css; charset=utf-8", false},
      {"veltrano://app/", 404, nullptr, false},
      {"veltrano://app/nope.html", 404, nullptr, false},
      {"veltrano://app/../index.html", 404, nullptr, false},
      {"veltrano://app/index.html%00", 404, nullptr, false},
      {"veltrano://app/index.htm%", 404, nullptr, false},
      {"veltrano://app//index.html", 404, nullptr, false},
      {"veltrano://other/index.html", 404, nullptr, false},
      {"veltrano://appx/index.html", 404, nullptr, false},
      {"https://veltrano.example/index.html", 404, nullptr, false},
      {"file:///etc/passwd", 404, nullptr, false},
  };
  for (const auto& c : kCases) {
    AssetResponse r = serve_asset(ctx, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    // A refusal carries no body.
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.uri;
      continue;
    }
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    bool has_csp = false;
    // Headers are name/value pairs; when the policy header is present, its value must equal the
    // context's policy.
    for (const auto& [name, value] : r.headers)
      if (name == "Content-Security-Policy") {
        has_csp = true;
        EXPECT_EQ(value, ctx.content_security_policy);
      }
    EXPECT_EQ(has_csp, c.csp) << c.uri;
  }
  // The served body is the decoded table entry, byte for byte.
  auto page = decode_asset(*assets::find("/index.html"));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(serve_asset(ctx, "veltrano://app/index.html").body, *page);
}

TEST(Bridge, StringLiteralIsValidJsonTextAndInert) {
  // The cases cover script-closing tags, an attempt to break out of the quotes, backslashes,
  // control characters, U+2028/U+2029, non-ASCII text and an embedded NUL; the explicit length of
  // 8 keeps the NUL.
  const std::string kCases[] = {
      "",
      "plain",
      "</script><script>alert(1)</script>",
      "\"); alert(1); (\"",
      "back\\slash 'quote' \"dq\"",
      "line\nbreak\r\ttab \x01\x1f\x7f",
      "sep \u2028 para \u2029 end",
      "accents éà 🙂 & <b>",
      std::string("nul\0byte", 8),
  };
  for (const auto& s : kCases) {
    const std::string lit = js_string_literal(s);
    // None of these characters may appear raw, so the literal cannot close a script element or
    // break a line: JavaScript counts U+2028 and U+2029 as line terminators.
    EXPECT_EQ(lit.find('<'), std::string::npos) << lit;
    EXPECT_EQ(lit.find('>'), std::string::npos) << lit;
    EXPECT_EQ(lit.find('\n'), std::string::npos) << lit;
    EXPECT_EQ(lit.find('\r'), std::string::npos) << lit;
    EXPECT_EQ(lit.find("\u2028"), std::string::npos) << lit;
    EXPECT_EQ(lit.find("\u2029"), std::string::npos) << lit;
    // Every escape used is also JSON's: a JSON reader gives the text back.
    auto back = parse_json(lit);
    ASSERT_TRUE(back.ok()) << lit << ": " << back.error();
    EXPECT_EQ(back->get<std::string>(), s);
  }
}

// The messages of one batch script, in order, read back the way the page
// reads them: the string literal as JSON text, then that text as JSON.
Json batch_messages(const std::string& script) {
  // The expected shape is a guarded call to the page's deliver function whose one argument is a
  // string literal holding the JSON array text.
  const std::string head = "globalThis.__torvaneDeliver && globalThis.__torvaneDeliver(";
  EXPECT_TRUE(script.starts_with(head)) << script.substr(0, 200);
  EXPECT_TRUE(script.ends_with(");")) << script.substr(script.size() > 200 ? script.size() - 200 : 0);
  // A malformed script yields a null Json, so callers checking is_array fail instead of reading
  // garbage.
  if (!script.starts_with(head) || !script.ends_with(");")) return nullptr;
  // Drops the head and the trailing ");" (2 characters), leaving the literal.
  auto text = parse_json(script.substr(head.size(), script.size() - head.size() - 2));
  EXPECT_TRUE(text.ok());
  if (!text.ok() || !text->is_string()) return nullptr;
  auto messages = parse_json(text->get<std::string>());
  EXPECT_TRUE(messages.ok());
  return messages.ok() ? *messages : Json(nullptr);
}

TEST(Bridge, OneScriptCarriesARunOfEventsAsDataInOrder) {
  // Payloads aimed at breaking out of the script or the string, nested data, and a null payload.
  const Json kPayloads[] = {
      Json{{"message", "</script><script>alert(1)</script>"}, {"n", 3}, {"f", 2.5}},
      Json{{"message", "\u2028\u2029\"); alert(1); (\""}, {"done", true}},
      Json("]\"); alert(2); //"),
      Json{{"message", "accents \u00e9\u00e0 \U0001F642 & <b> \\ \n\r\t"}, {"nested", {{"a", {1, 2}}}}},
      Json(nullptr),
  };
  std::vector<std::string> messages;
  for (size_t i = 0; i < std::size(kPayloads); ++i)
    messages.push_back(event_message_text(i % 2 ? "ollama-install-progress" : "other", kPayloads[i]));
  const std::string script = event_batch_script(messages);
  // The head contains no quote, so the first '"' starts the literal.
  const std::string literal = script.substr(script.find('"'));
  for (const char* raw : {"<", ">", "&", "\n", "\r", "\u2028", "\u2029"})
    EXPECT_EQ(literal.find(raw), std::string::npos) << "raw " << raw << " in " << literal;
  Json batch = batch_messages(script);
  ASSERT_TRUE(batch.is_array()) << script;
  ASSERT_EQ(batch.size(), std::size(kPayloads));
  for (size_t i = 0; i < std::size(kPayloads); ++i)
    EXPECT_EQ(batch[i], (Json{{"event", i % 2 ? "ollama-install-progress" : "other"}, {"payload", kPayloads[i]}}));
  // A message is the inside of a literal: quoted, it is that event's JSON.
  auto one = parse_json("\"" + messages[0] + "\"");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(parse_json(one->get<std::string>()).value(), batch[0]);
  // No messages still give a well-formed script that delivers an empty array.
  EXPECT_EQ(batch_messages(event_batch_script({})), Json::array());
}

TEST(Bridge, ReadsCallMessages) {
  struct Case {
    const char* message;
    bool ok;
    const char* command;
    bool bytes;
    Json payload;
  };
  // A missing args becomes an empty object, while null or string args are kept as they are; bytes
  // defaults to false and cmd is taken verbatim. A missing or non-string cmd, a non-object
  // message, a repeated cmd key and non-JSON text are all rejected.
  const Case kCases[] = {
      {R"({"cmd":"get_app_build_info","bytes":false,"args":{}})", true, "get_app_build_info", false, Json::object()},
      {R"({"cmd":"x","bytes":false,"args":{"snapshotId":"a","n":[1,2.0]}})", true, "x", false,
       Json{{"snapshotId", "a"}, {"n", {1, 2.0}}}},
      {R"({"cmd":"x","bytes":true,"args":{}})", true, "x", true, Json::object()},
      {R"({"cmd":"x"})", true, "x", false, Json::object()},
      {R"({"cmd":"x","args":null})", true, "x", false, nullptr},
      {R"({"cmd":"x","args":"text"})", true, "x", false, "text"},
      {R"({"cmd":"Get app build info "})", true, "Get app build info ", false, Json::object()},
      {R"({"args":{}})", false, "", false, nullptr},
      {R"({"cmd":5})", false, "", false, nullptr},
      {R"(["cmd"])", false, "", false, nullptr},
      {R"({"cmd":"x","cmd":"y"})", false, "", false, nullptr},
      {"not json", false, "", false, nullptr},
  };
  for (const auto& c : kCases) {
    auto r = parse_bridge_call(c.message);
    ASSERT_EQ(r.ok(), c.ok) << c.message;
    if (!c.ok) {
      // Every rejection carries the same prefix.
      EXPECT_TRUE(r.error().starts_with("invalid IPC message")) << r.error();
      continue;
    }
    EXPECT_EQ(r->command, c.command);
    EXPECT_EQ(r->payload.bytes, c.bytes);
    EXPECT_EQ(r->payload.json, c.payload) << c.message;
  }
}

// Runs the default main context until `done` holds or nothing is left to do
// for a while (bounded).
void spin_until(const std::function<bool()>& done, int max_idle_rounds = 200) {
  // idle is never reset, so the bound counts all empty iterations, not consecutive ones; each
  // empty one sleeps 1 ms.
  for (int idle = 0; !done() && idle < max_idle_rounds;) {
    // The null context is the default main context and FALSE makes the call non-blocking; it
    // returns whether any source was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}
// done never holds, so this runs until 20 iterations find nothing to do.
void spin_all() { spin_until([] { return false; }, 20); }

// Work from other threads reaches the main thread in the order it was
// queued, and the main thread's own answer comes after what was queued before.
TEST(MainQueue, RunsTasksInOrderOnTheMainThread) {
  MainQueue queue;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  // Posting from another thread only queues the task; nothing runs on the producer.
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i)
      queue.run_or_post([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        order.push_back(i);
      });
  });
  producer.join();
  EXPECT_TRUE(order.empty());  // nothing ran off the main thread or early
  // On the main thread, run_or_post runs one bounded pass of the queued work at once and keeps its
  // own task behind it, as the final order check shows.
  queue.run_or_post([&] { order.push_back(1000); });
  // One pass is bounded; the loop runs the rest, still in order.
  EXPECT_EQ(order.size(), MainQueue::kMaxTasksPerPass);
  // The main loop runs the remaining passes in order.
  spin_until([&] { return order.size() == 1001; });
  ASSERT_EQ(order.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(wrong_thread);
  // A task that queues more work runs it after itself, not inside itself.
  order.clear();
  // Both tasks have run by the time the outer call returns: the inner one is queued and runs after
  // the outer finishes.
  queue.run_or_post([&] {
    queue.run_or_post([&] { order.push_back(2); });
    order.push_back(1);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  spin_all();  // the sources left behind find nothing to do
  EXPECT_EQ(order.size(), 2u);
}

TEST(MainQueue, AFloodOfTasksLeavesTheLoopATurnBetweenPasses) {
  MainQueue queue;
  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 200; ++i) queue.post([&] { ++ran; });
  }).join();
  // One loop iteration runs exactly kMaxTasksPerPass tasks and leaves the rest to later
  // iterations.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, static_cast<int>(MainQueue::kMaxTasksPerPass));
  spin_until([&] { return ran == 200; });
  EXPECT_EQ(ran, 200);
}

// A sink standing for the views: records each script with what ran before it
// and keeps the completion calls for the test to make.
struct FakeViews {
  // The number of views the sink reports each script went to; the queue then waits for that many
  // completion calls.
  size_t views = 1;
  std::vector<std::string> log;             // "T<n>" for tasks, "B<first>-<last>" for batches
  std::vector<Json> batches;
  // The completion calls, held until the test makes them, standing for views reporting delivery.
  std::vector<std::function<void()>> pending;

  // Returns how many views took the script; a malformed or empty batch returns 0. The payloads are
  // integers, so the log can show the first and last of each run.
  MainQueue::EventSink sink() {
    return [this](const std::string& script, std::function<void()> done) -> size_t {
      Json b = batch_messages(script);
      EXPECT_TRUE(b.is_array());
      if (!b.is_array() || b.empty()) return 0;
      batches.push_back(b);
      log.push_back("B" + std::to_string(b.front()["payload"].get<int>()) + "-" +
                    std::to_string(b.back()["payload"].get<int>()));
      for (size_t i = 0; i < views; ++i) pending.push_back(done);
      return views;
    };
  }
  void complete_all() {
    // Moves the calls out before running them, because a completion can make the queue send the
    // next run, which appends to pending again.
    auto calls = std::move(pending);
    pending.clear();
    for (auto& c : calls) c();
  }
};

void post_events(MainQueue& queue, int from, int to) {
  // The payload is the index i, so runs can be matched to ranges.
  for (int i = from; i < to; ++i) queue.post_event(event_message_text("e", i));
}

// Consecutive events go out as one script; an answer queued after events runs
// only once they have been handed to the views; the next run waits until
// every view has taken the previous one, and grows meanwhile.
TEST(MainQueue, CoalescesEventsAndKeepsAnswersBehindTheirEvents) {
  MainQueue queue;
  FakeViews views;
  views.views = 2;
  queue.set_event_sink(views.sink());
  // From another thread: events 0–9, task T1, events 10–14, task T2.
  std::thread([&] {
    post_events(queue, 0, 10);
    queue.post([&] { views.log.push_back("T1"); });
    post_events(queue, 10, 15);
    queue.post([&] { views.log.push_back("T2"); });
  }).join();
  spin_all();
  // The first ten events go out as one script and T1 runs after them. Events 10–14 wait because
  // the views still hold the first run.
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-9", "T1"}));
  // More events while the views hold the first run: nothing new is sent.
  std::thread([&] { post_events(queue, 15, 40); }).join();
  spin_all();
  EXPECT_EQ(views.log.size(), 2u);
  ASSERT_EQ(views.pending.size(), 2u);
  auto first_run = std::move(views.pending);
  views.pending.clear();
  // One of the two views reporting is not enough to send the next run.
  first_run[0]();  // one view of two is done: still waiting
  spin_all();
  EXPECT_EQ(views.log.size(), 2u);
  // The second report releases the next run within the completion call itself, with no loop turn
  // in between.
  first_run[1]();
  // T2 was queued between event 14 and event 15: the run stops before it.
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-9", "T1", "B10-14", "T2"}));
  views.complete_all();
  // Events 15–39 gathered while the views were busy and go out together as one run of 25.
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-9", "T1", "B10-14", "T2", "B15-39"}));
  // On the main thread too: an answer after events waits for their hand-over.
  queue.post_event(event_message_text("e", 40));
  queue.run_or_post([&] { views.log.push_back("T3"); });
  EXPECT_EQ(views.log.size(), 5u);  // B15-39 is still with the views
  views.complete_all();
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-9", "T1", "B10-14", "T2", "B15-39", "B40-40", "T3"}));
  views.complete_all();
  // Every event arrives exactly once and in order: payloads 0 to 40 in sequence, 41 in all.
  int seen = 0;
  for (const auto& b : views.batches)
    for (const auto& m : b) {
      EXPECT_EQ(m["event"], "e");
      EXPECT_EQ(m["payload"], seen++);
    }
  EXPECT_EQ(seen, 41);
}

TEST(MainQueue, ARunIsBoundedInCountAndSize) {
  MainQueue queue;
  FakeViews views;
  queue.set_event_sink(views.sink());
  // Twice the count bound plus 5 gives three runs: two full ones and one of 5.
  const int total = static_cast<int>(2 * MainQueue::kMaxBatchEvents + 5);
  std::thread([&] { post_events(queue, 0, total); }).join();
  spin_until([&] {
    // Completing inside the wait lets each next run be sent.
    if (!views.pending.empty()) views.complete_all();
    return views.batches.size() == 3;
  });
  ASSERT_EQ(views.batches.size(), 3u);
  EXPECT_EQ(views.batches[0].size(), MainQueue::kMaxBatchEvents);
  EXPECT_EQ(views.batches[1].size(), MainQueue::kMaxBatchEvents);
  EXPECT_EQ(views.batches[2].size(), 5u);
  // Big messages: as many as fit in the byte bound, and at least one.
  MainQueue big_queue;
  std::vector<size_t> sizes;
  std::vector<std::function<void()>> pending;
  big_queue.set_event_sink([&](const std::string& script, std::function<void()> done) -> size_t {
    sizes.push_back(batch_messages(script).size());
    pending.push_back(done);
    return 1;
  });
  // A chunk is a third of the byte bound, so with the JSON wrapping two chunks fit and three do
  // not. The four chunks go out as 2 and 2, and the oversize message still goes out alone, giving
  // {2, 2, 1}.
  const std::string chunk(MainQueue::kMaxBatchBytes / 3, 'x');
  const std::string huge(MainQueue::kMaxBatchBytes + 10, 'y');
  for (int i = 0; i < 4; ++i) big_queue.post_event(event_message_text("e", chunk));
  big_queue.post_event(event_message_text("e", huge));
  spin_until([&] {
    if (!pending.empty()) {
      auto p = std::move(pending);
      pending.clear();
      for (auto& d : p) d();
    }
    return sizes.size() == 3;
  });
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
}

// A view that never reports its delivery holds the events for a bounded time
// only; its late report does not disturb the next run's count.
TEST(MainQueue, AViewThatNeverAnswersDoesNotHoldTheEventsForever) {
  MainQueue queue;
  FakeViews views;
  queue.set_event_sink(views.sink());
  post_events(queue, 0, 1);
  spin_all();
  ASSERT_EQ(views.log, (std::vector<std::string>{"B0-0"}));
  // The first run's completion is kept and not called, standing for a view that never answers.
  auto lost = views.pending;
  views.pending.clear();
  post_events(queue, 1, 3);
  const auto start = std::chrono::steady_clock::now();
  // Up to 5000 empty rounds, about five seconds at 1 ms each, to wait for the queue to give up on
  // the silent view.
  spin_until([&] { return views.log.size() == 2; }, 5000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(MainQueue::kDeliveryTimeoutMs / 2));
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-0", "B1-2"}));
  post_events(queue, 3, 4);
  // Run B1-2 is still waiting, so this stale report must not count toward it.
  lost[0]();  // the run given up on reports at last: ignored
  spin_all();
  EXPECT_EQ(views.log.size(), 2u);
  views.complete_all();
  EXPECT_EQ(views.log, (std::vector<std::string>{"B0-0", "B1-2", "B3-3"}));
  // Leaves nothing pending at the end of the test.
  views.complete_all();
}

TEST(MainQueue, WithoutViewsEventsAreDroppedAndTasksStillRun) {
  MainQueue queue;
  FakeViews views;
  // The sink reports that no view took the script.
  views.views = 0;
  queue.set_event_sink(views.sink());
  std::vector<int> order;
  std::thread([&] {
    post_events(queue, 0, 3);
    queue.post([&] { order.push_back(1); });
    post_events(queue, 3, 6);
    queue.post([&] { order.push_back(2); });
  }).join();
  // Tasks still run in order, since no delivery report will come.
  spin_until([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The sink is still offered the run before each task: events 0–2, then 3–5.
  EXPECT_EQ(views.batches.size(), 2u);
}

class EnvGuard {
 public:
  // Records each variable's value, or its absence, at construction; the destructor restores or
  // unsets it so later tests see the original environment.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      else unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

TEST(AppPaths, DataDirectoryFollowsTheBaseDirectoryConvention) {
  EnvGuard guard({"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"});
  setenv("HOME", "/home/ana", 1);
  setenv("XDG_DATA_HOME", "/data/x", 1);
  // An absolute XDG_DATA_HOME is used as the base, with the application's directory appended.
  EXPECT_EQ(app_data_dir(), "/data/x/com.veltrano.localtorvane");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // relative values are ignored
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  // An empty value is treated like an unset one.
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(app_cache_dir(), "/home/ana/.cache/com.veltrano.localtorvane");
  setenv("XDG_CACHE_HOME", "/c", 1);
  EXPECT_EQ(app_cache_dir(), "/c/com.veltrano.localtorvane");
  unsetenv("HOME");  // falls back on the account's home
  // Only the shape is checked, since the account's home differs between machines.
  EXPECT_TRUE(app_data_dir().is_absolute());
  EXPECT_EQ(app_data_dir().filename(), "com.veltrano.localtorvane");
}

// Without a display the product can't start its event loop: it says so and
// exits with 101.
TEST(Product, StartWithoutADisplayFailsWith101) {
  // Copies the environment without the display variables and XDG_DATA_HOME, so the child has no
  // display and writes its data into the temporary directory.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(kv);
  }
  char tmpl[] = "/tmp/torvane-nodisplay-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  env.push_back("XDG_DATA_HOME=" + dir);
  // GDK_BACKEND=x11 makes GTK try X11, which fails with DISPLAY removed.
  env.push_back("GDK_BACKEND=x11");
  std::vector<char*> envp;
  // envp points into the strings held by env, so env must outlive the spawn.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string errf = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stderr goes to a file for the check below, and its stdout is discarded.
  posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(TORVANE_PRODUCT_BINARY), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // Blocks until the child exits.
  waitpid(pid, &status, 0);
  std::ifstream in(errf);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The child must exit normally, not be killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101) << err;
  EXPECT_TRUE(err.starts_with("error while running Veltrano Local Torvane")) << err;
  std::filesystem::remove_all(dir);
}

}  // namespace
