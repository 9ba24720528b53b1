// End-to-end: the real shell window and page under Xvfb, through the test
// host (tests/shell/test_host.cpp). Each test starts the host with one
// scenario in a fresh data directory and judges what it reports.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "e2e_test_support.hpp"
#include "embed_lib.hpp"
#include "kit/fake_app.hpp"
#include "lib/json.hpp"

namespace fs = std::filesystem;
using torvane::Json;
using torvane::e2e::describe;
using torvane::e2e::HostRun;
using torvane::e2e::run_host;
using torvane::testkit::TempDir;

namespace {

// The script hash sources the page's policy must carry: one per bundled
// script, in file-name order.
std::vector<std::string> expected_hashes() {
  std::vector<std::string> out;
  for (const auto& f : torvane::embed::scan_folder(TORVANE_UI_DIST))
    if (f.key.ends_with(".js")) out.push_back(torvane::embed::hash_source(f.bytes));
  return out;
}

std::string expected_csp() {
  std::string csp = std::string("default-src 'self'; connect-src 'self' ") + torvane::build::kWebsiteOrigin +
                    "; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  for (const auto& h : expected_hashes()) csp += " " + h;
  return csp;
}

Json resolved(const Json& v) { return v.value("ok", false) ? v["value"] : Json("REJECTED: " + v.dump()); }

class ShellE2E : public ::testing::Test {
 protected:
  TempDir home{"torvane-e2e"};
};

TEST_F(ShellE2E, BridgeCommandsEventsSchemeAndNavigation) {
  HostRun r = run_host(TORVANE_E2E_HOST, {"bridge"}, home.path());
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_TRUE(r.result.is_object()) << describe(r);
  ASSERT_FALSE(r.result.contains("error")) << describe(r);
  const Json& x = r.result;

  // A known command resolves with its JSON value, keys in order.
  Json info = resolved(x["build_info"]);
  ASSERT_TRUE(info.is_object()) << x["build_info"].dump();
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "channel", "build_id", "source_commit", "target_os",
                                            "target_arch"}));
  EXPECT_EQ(info.value("app_version", ""), torvane::build::kAppVersion);
  EXPECT_EQ(info.value("build_id", ""), torvane::build::kBuildId);

  // Unknown names reject with the bare string, compared exactly.
  const std::pair<const char*, const char*> kUnknown[] = {
      {"unknown", "Command no_such_command not found"},
      {"unknown_case", "Command Get_app_build_info not found"},
      {"unknown_blank", "Command get_app_build_info  not found"},
  };
  for (const auto& [key, text] : kUnknown) {
    EXPECT_EQ(x[key], (Json{{"ok", false}, {"error", text}, {"type", "string"}})) << key;
  }

  // Argument errors and handler errors reach the page as bare strings.
  EXPECT_EQ(x["echo"], (Json{{"ok", true}, {"value", {{"a", {1, 2.5, "x\u2028"}}, {"b", nullptr}, {"c", true}}}}));
  EXPECT_EQ(x["echo_missing"],
            (Json{{"ok", false},
                  {"error", "invalid args `value` for command `test_echo`: command test_echo missing required key value"},
                  {"type", "string"}}));
  EXPECT_EQ(x["echo_bytes"],
            (Json{{"ok", false},
                  {"error",
                   "invalid args `value` for command `test_echo`: command test_echo expected a value for key value "
                   "but the IPC call used a bytes payload"},
                  {"type", "string"}}));
  // A handler that fails unexpectedly rejects its call; the bridge goes on.
  EXPECT_EQ(x["throwing"], (Json{{"ok", true}, {"value", {"string", "alive"}}}));
  EXPECT_EQ(x["failing"], (Json{{"ok", false}, {"error", "Echec volontaire du test."}, {"type", "string"}}));

  // Events: all three, in order, with their payload intact, before the
  // emitting command's promise settles; none after unlisten.
  const std::string tricky = "</script><script>alert(1)</script> \"); \\ ' \u2028 \u2029 é 🙂";
  Json log = resolved(x["events_async"]);
  ASSERT_TRUE(log.is_array()) << x["events_async"].dump();
  ASSERT_EQ(log.size(), 4u) << log.dump();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i]["event"], "torvane-test");
    EXPECT_EQ(log[i]["payload"], (Json{{"seq", i + 1}, {"tag", "async"}, {"text", tricky}})) << i;
  }
  EXPECT_EQ(log[3], (Json{{"resolved", {{"done", true}}}}));
  EXPECT_EQ(resolved(x["events_sync"]), (Json{1, 2, 3, "resolved"}));

  // The page's world holds only the frozen bridge object; the channel and the
  // bridge exist in the top frame's isolated world only.
  Json world = resolved(x["page_world"]);
  EXPECT_EQ(world["channel_in_page_world"], false);
  EXPECT_EQ(world["bridge_frozen"], true);
  EXPECT_EQ(world["bridge_replaced"], false);
  EXPECT_EQ(world["keys"], (Json{"invoke", "listen"}));
  EXPECT_EQ(world["subframe_has_bridge"], false);
  EXPECT_EQ(world["subframe_has_channel"], false);
  EXPECT_EQ(world["secure_context"], true);
  EXPECT_EQ(world["has_subtle"], true);
  EXPECT_EQ(world["href"], "veltrano://app/index.html");

  // The scheme: the page with its policy (one hash per script), scripts
  // without it, nothing for unknown paths.
  const std::string csp = expected_csp();
  EXPECT_EQ(expected_hashes().size(), 7u);
  Json policy = resolved(x["policy"]);
  EXPECT_EQ(policy["eval_blocked"], true);
  EXPECT_EQ(policy["connect_blocked"], true);
  EXPECT_EQ(policy["inline_ran"], false);
  const Json violations = policy["violations"];
  EXPECT_NE(std::find(violations.begin(), violations.end(), Json("connect-src")), violations.end()) << violations;
  Json f = resolved(x["fetches"]);
  EXPECT_EQ(f["index"]["status"], 200);
  EXPECT_EQ(f["index"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(f["index"]["csp"], csp);
  EXPECT_EQ(f["app"]["status"], 200);
  EXPECT_EQ(f["app"]["type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(f["app"]["csp"], nullptr);
  EXPECT_EQ(f["styles"]["type"], "text/css; charset=utf-8");
  for (const char* k : {"missing", "traversal", "root"}) {
    EXPECT_TRUE(f[k].contains("error") || f[k]["status"] == 404) << k << ": " << f[k].dump();
    EXPECT_FALSE(f[k].value("length", 0) > 0) << k;
  }

  // Nothing leaves the app origin: no navigation, no new window, no foreign frame.
  Json nav = resolved(x["navigation"]);
  EXPECT_EQ(nav["before"], "veltrano://app/index.html");
  EXPECT_EQ(nav["after"], "veltrano://app/index.html");
  EXPECT_EQ(nav["window_open"], nullptr);
  EXPECT_FALSE(nav["frame_url"].get<std::string>().starts_with("http")) << nav.dump();
  EXPECT_EQ(nav["bridge_still_works"], true);
  // A generated file offered as a same-origin blob is saved as a download.
  EXPECT_EQ(x["download"]["content"], "# Note e2e\n") << x["download"].dump();
  EXPECT_EQ(x["view_uri"], "veltrano://app/index.html");
  EXPECT_EQ(x["toplevel_count"], 1);

  // The one window: title, initial size, minimum size.
  EXPECT_EQ(x["window"]["title"], "Veltrano Local Torvane");
  EXPECT_EQ(x["window"]["width"], 1180);
  EXPECT_EQ(x["window"]["height"], 780);
  EXPECT_EQ(x["window_after_shrink"]["width"], 360);
  EXPECT_EQ(x["window_after_shrink"]["height"], 640);
}

TEST_F(ShellE2E, NativeConfirmationDialogIsAnsweredByThePerson) {
  HostRun r = run_host(TORVANE_E2E_HOST, {"dialog"}, home.path());
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_TRUE(r.result.is_object() && !r.result.contains("error")) << describe(r);
  const std::pair<const char*, bool> kCases[] = {{"confirm", true}, {"cancel", false}, {"close", false}};
  for (const auto& [name, answer] : kCases) {
    const Json& c = r.result[name];
    ASSERT_EQ(c["shown"], true) << name << ": " << c.dump();
    EXPECT_EQ(c["dialog"]["title"], std::string("Test natif ") + name);
    EXPECT_EQ(c["dialog"]["text"], "Le test va démarrer.\nContinuer ?");
    EXPECT_EQ(c["dialog"]["warning"], true);
    EXPECT_EQ(c["dialog"]["parented_to_main"], true);
    // Exactly the caller's two labels, shown as given (no mnemonic eaten).
    EXPECT_EQ(c["dialog"]["buttons"], (Json{"Annuler", "Lancer_le test"})) << name;
    EXPECT_EQ(c["answer"], (Json{{"ok", true}, {"value", answer}})) << name;
    EXPECT_EQ(c["dialogs_left"], false) << name;
  }
  EXPECT_EQ(r.result["has_main_window"], true);

  for (const char* name : {"folder_choose", "folder_cancel"}) {
    const Json& c = r.result[name];
    ASSERT_EQ(c["shown"], true) << name << ": " << c.dump();
    EXPECT_EQ(c["title"], "Choisir le dossier");
    EXPECT_EQ(c["select_folder"], true);
    EXPECT_EQ(c["parented_to_main"], true);
  }
  EXPECT_EQ(r.result["folder_choose"]["answer"], (Json{{"ok", true}, {"value", r.result["picked_path"]}}));
  EXPECT_EQ(r.result["folder_cancel"]["answer"], (Json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(ShellE2E, LocalStorageSurvivesARestart) {
  const std::string value = "persisted \u00e9 " + std::to_string(getpid());
  HostRun w = run_host(TORVANE_E2E_HOST, {"storage-write", value}, home.path());
  ASSERT_EQ(w.status, 0) << describe(w);
  ASSERT_EQ(w.result, Json(value)) << describe(w);
  // The web view's data lives under the application data directory.
  EXPECT_TRUE(fs::is_directory(home.path() / "data" / "com.veltrano.localtorvane" / "webview"));
  HostRun r = run_host(TORVANE_E2E_HOST, {"storage-read"}, home.path());
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.result, Json(value)) << describe(r);

  // A different data directory starts empty.
  TempDir other("torvane-e2e");
  HostRun fresh = run_host(TORVANE_E2E_HOST, {"storage-read"}, other.path());
  ASSERT_EQ(fresh.status, 0) << describe(fresh);
  EXPECT_EQ(fresh.result, Json(nullptr));
}

TEST_F(ShellE2E, ContextFailureExitsWith101WithoutAWindow) {
  HostRun r = run_host(TORVANE_E2E_HOST, {"fail-context"}, home.path());
  EXPECT_EQ(r.status, 101) << describe(r);
  EXPECT_NE(r.err.find("simulated context failure"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed to create the generated application context"), std::string::npos) << r.err;
  EXPECT_TRUE(r.result.is_null()) << describe(r);
}

}  // namespace
