// The shell's pieces that run without a display.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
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

extern char** environ;

using namespace torvane;
using namespace torvane::shell;

namespace {

std::string expected_policy() {
  std::string csp = std::string("default-src 'self'; connect-src 'self' ") + build::kWebsiteOrigin +
                    "; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  for (auto h : assets::script_hash_sources()) csp += " " + std::string(h);
  return csp;
}

TEST(Policy, FourDirectivesWithHashSourcesInOrder) {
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
  EXPECT_EQ(app_page_uri(ctx), "veltrano://app/index.html");
}

TEST(Scheme, ServesTableEntriesOnlyFromTheAppOrigin) {
  AppContext ctx = generated_context();
  struct Case {
    const char* uri;
    int status;
    const char* type;
    bool csp;
  };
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
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.uri;
      continue;
    }
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    bool has_csp = false;
    for (const auto& [name, value] : r.headers)
      if (name == "Content-Security-Policy") {
        has_csp = true;
        EXPECT_EQ(value, ctx.content_security_policy);
      }
    EXPECT_EQ(has_csp, c.csp) << c.uri;
  }
  auto page = decode_asset(*assets::find("/index.html"));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(serve_asset(ctx, "veltrano://app/index.html").body, *page);
}

TEST(Bridge, StringLiteralIsValidJsonTextAndInert) {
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

TEST(Bridge, EventScriptCarriesThePayloadAsData) {
  Json payload = {{"message", "</script>\u2028\");"}, {"n", 3}, {"f", 2.5}};
  std::string script = event_delivery_script("ollama-install-progress", payload);
  const std::string head = "globalThis.__torvaneDeliver && globalThis.__torvaneDeliver(";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(");")) << script;
  std::string lit = script.substr(head.size(), script.size() - head.size() - 2);
  auto text = parse_json(lit);
  ASSERT_TRUE(text.ok());
  auto message = parse_json(text->get<std::string>());
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(*message, (Json{{"event", "ollama-install-progress"}, {"payload", payload}}));
}

TEST(Bridge, ReadsCallMessages) {
  struct Case {
    const char* message;
    bool ok;
    const char* command;
    bool bytes;
    Json payload;
  };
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
      EXPECT_TRUE(r.error().starts_with("invalid IPC message")) << r.error();
      continue;
    }
    EXPECT_EQ(r->command, c.command);
    EXPECT_EQ(r->payload.bytes, c.bytes);
    EXPECT_EQ(r->payload.json, c.payload) << c.message;
  }
}

// Work from other threads reaches the main thread in the order it was
// queued, and the main thread's own answer comes after what was queued before.
TEST(MainQueue, RunsTasksInOrderOnTheMainThread) {
  MainQueue queue;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i)
      queue.run_or_post([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        order.push_back(i);
      });
  });
  producer.join();
  EXPECT_TRUE(order.empty());  // nothing ran off the main thread or early
  queue.run_or_post([&] { order.push_back(1000); });
  ASSERT_EQ(order.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(wrong_thread);
  // A task that queues more work runs it after itself, not inside itself.
  order.clear();
  queue.run_or_post([&] {
    queue.run_or_post([&] { order.push_back(2); });
    order.push_back(1);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The idle sources left behind find nothing to do.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order.size(), 2u);
}

TEST(MainQueue, PostedWorkRunsFromTheMainLoop) {
  MainQueue queue;
  std::vector<int> order;
  std::thread([&] {
    for (int i = 0; i < 5; ++i) queue.post([&, i] { order.push_back(i); });
  }).join();
  for (int spins = 0; spins < 100 && order.size() < 5; ++spins) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

class EnvGuard {
 public:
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
  EXPECT_EQ(app_data_dir(), "/data/x/com.veltrano.localtorvane");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // relative values are ignored
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), "/home/ana/.local/share/com.veltrano.localtorvane");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(app_cache_dir(), "/home/ana/.cache/com.veltrano.localtorvane");
  setenv("XDG_CACHE_HOME", "/c", 1);
  EXPECT_EQ(app_cache_dir(), "/c/com.veltrano.localtorvane");
  unsetenv("HOME");  // falls back on the account's home
  EXPECT_TRUE(app_data_dir().is_absolute());
  EXPECT_EQ(app_data_dir().filename(), "com.veltrano.localtorvane");
}

// Without a display the product can't start its event loop: it says so and
// exits with 101.
TEST(Product, StartWithoutADisplayFailsWith101) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(kv);
  }
  char tmpl[] = "/tmp/torvane-nodisplay-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  env.push_back("XDG_DATA_HOME=" + dir);
  env.push_back("GDK_BACKEND=x11");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string errf = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(TORVANE_PRODUCT_BINARY), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(errf);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101) << err;
  EXPECT_TRUE(err.starts_with("error while running Veltrano Local Torvane")) << err;
  std::filesystem::remove_all(dir);
}

}  // namespace
