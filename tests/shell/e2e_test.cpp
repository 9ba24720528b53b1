// End-to-end: the real shell window and page under Xvfb, through the test
// host (tests/shell/test_host.cpp). Each test starts the host with one
// scenario in a fresh data directory and judges what it reports.
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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
using namespace torvane::e2e;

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
  ASSERT_TRUE(scenario_passed(r));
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
  EXPECT_EQ(x["window"]["icon"], (Json{{"width", 512}, {"height", 512}, {"alpha", true}, {"channels", 4}}));
  EXPECT_EQ(x["window_after_shrink"]["width"], 360);
  EXPECT_EQ(x["window_after_shrink"]["height"], 640);
}

TEST_F(ShellE2E, NativeConfirmationDialogIsAnsweredByThePerson) {
  HostRun r = run_host(TORVANE_E2E_HOST, {"dialog"}, home.path());
  ASSERT_TRUE(scenario_passed(r));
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

// Colours of a PNG file as cairo decodes it (up to `limit` of them); -1 when
// cairo cannot read it.
int distinct_colours(const fs::path& png, size_t limit) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return -1;
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::set<uint32_t> colours;
  for (int y = 0; y < height && colours.size() < limit; y += 3)
    for (int x = 0; x < width && colours.size() < limit; x += 3)
      colours.insert(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
  cairo_surface_destroy(image);
  return static_cast<int>(colours.size());
}

// The window as a person first sees it, kept as a test artefact: a PNG file
// of the window's size showing a drawn page, with the page's chrome there:
// the header, the seven workspace tabs and the status strip (which the page
// shows on the account tab only).
TEST_F(ShellE2E, TheWindowSnapshotShowsTheHeaderTheTabsAndTheStatusStrip) {
  const fs::path shot = torvane::e2e::artifacts_dir() / "window-overview.png";
  std::error_code ec;
  fs::remove(shot, ec);
  HostRun r = run_host(TORVANE_E2E_HOST, {"screenshot", shot.string()}, home.path());
  ASSERT_TRUE(scenario_passed(r));
  const Json& x = r.result;
  ASSERT_EQ(x["saved"], true) << describe(r);
  EXPECT_EQ(x["page"]["value"]["errors"], Json::array()) << x["page"].dump();

  // A PNG file of the window's size (the web view fills the window).
  EXPECT_EQ(x["window"], (Json{{"width", 1180}, {"height", 780}, {"view_width", 1180}, {"view_height", 780}}));
  const auto size = torvane::e2e::png_size(shot);
  ASSERT_TRUE(size.has_value()) << shot << " is not a PNG file";
  EXPECT_EQ(size->first, 1180);
  EXPECT_EQ(size->second, 780);
  EXPECT_TRUE(torvane::e2e::png_written(shot));
  // Decoded, it is a drawn page, not a blank fill.
  EXPECT_GE(distinct_colours(shot, 64), 16) << shot;

  const Json& chrome = x["chrome"];
  EXPECT_EQ(chrome["viewport"], Json::array({1180, 780}));
  const auto expect_shown = [](const Json& el, const std::string& what, bool on_screen = true) {
    EXPECT_EQ(el["present"], true) << what;
    EXPECT_EQ(el["rendered"], true) << what << ": " << el.dump();
    EXPECT_EQ(el["visibility"], "visible") << what;
    EXPECT_GT(el.value("opacity", 0.0), 0.0) << what;
    if (on_screen) {
      EXPECT_EQ(el["on_screen"], true) << what << ": " << el.dump();
    }
  };
  const std::vector<std::pair<std::string, std::string>> kTabs = {
      {"workspaceOverviewBtn", "Accueil"},   {"workspaceMachineBtn", "Machine"},
      {"workspaceModelsBtn", "Modèles"},     {"workspaceTestsBtn", "Tests"},
      {"workspaceAssistantBtn", "Assistant"}, {"workspaceWorkflowsBtn", "Mode avancé"},
      {"workspaceAccountBtn", "Compte"},
  };
  // The first screen opens on the header; the account tab scrolls the page
  // to its workspace.
  for (const char* view : {"overview", "account"}) {
    const Json& v = chrome[view];
    const bool first_screen = std::string(view) == "overview";
    SCOPED_TRACE(view);
    EXPECT_EQ(v["tab"], view);
    expect_shown(v["header"], "header", first_screen);
    expect_shown(v["title"], "title", first_screen);
    EXPECT_EQ(v["title"]["text"], "Votre PC est-il prêt pour l'IA locale ?");
    ASSERT_EQ(v["tabs"].size(), kTabs.size()) << v["tabs"].dump();
    for (size_t i = 0; i < kTabs.size(); ++i) {
      EXPECT_EQ(v["tabs"][i]["id"], kTabs[i].first);
      EXPECT_EQ(v["tabs"][i]["text"], kTabs[i].second);
      expect_shown(v["tabs"][i], kTabs[i].first, first_screen);
    }
  }
  // The status strip is in the page everywhere and shown on the account tab.
  EXPECT_EQ(chrome["overview"]["status"]["present"], true);
  EXPECT_EQ(chrome["overview"]["status"]["rendered"], false) << chrome["overview"]["status"].dump();
  expect_shown(chrome["account"]["status"], "status strip", false);
  expect_shown(chrome["account"]["status_text"], "status line", false);
}

// The mode is the person's choice and is kept across restarts of the window
// with the same data directory: switched through the page's own controls
// ("Mode avancé", then "Accueil"), it comes back as it was left.
TEST_F(ShellE2E, TheModeChosenInThePageComesBackAfterARestart) {
  struct Step {
    const char* press;  // the mode to switch to, or nullptr to only look
    const char* restored;
    const char* restored_tab;
    const char* control;
    const char* switched_tab;
  };
  const Step kSteps[] = {
      {"advanced", "essential", "overview", "Mode avancé", "workflows"},
      {nullptr, "advanced", "workflows", nullptr, nullptr},
      {"essential", "advanced", "workflows", "Accueil", "overview"},
      {nullptr, "essential", "overview", nullptr, nullptr},
  };
  const auto button_of = [](const std::string& tab) {
    return tab == "overview" ? "workspaceOverviewBtn" : "workspaceWorkflowsBtn";
  };
  int run = 0;
  for (const auto& step : kSteps) {
    SCOPED_TRACE("start " + std::to_string(++run));
    std::vector<std::string> args{"mode"};
    if (step.press) args.push_back(step.press);
    HostRun r = run_host(TORVANE_E2E_HOST, args, home.path());
    ASSERT_TRUE(scenario_passed(r));
    const Json& restored = r.result["restored"];
    EXPECT_EQ(restored["mode"], step.restored) << restored.dump();
    EXPECT_EQ(restored["tab"], step.restored_tab);
    EXPECT_EQ(restored["selected"], Json::array({button_of(step.restored_tab)}));
    EXPECT_EQ(restored["journey_shown"], std::string(step.restored) == "essential");
    if (!step.press) {
      EXPECT_FALSE(r.result.contains("switched"));
      continue;
    }
    EXPECT_EQ(r.result["control"], step.control);
    const Json& switched = r.result["switched"];
    EXPECT_EQ(switched["mode"], step.press) << switched.dump();
    EXPECT_EQ(switched["tab"], step.switched_tab);
    EXPECT_EQ(switched["selected"], Json::array({button_of(step.switched_tab)}));
    EXPECT_EQ(switched["journey_shown"], std::string(step.press) == "essential");
  }
}

}  // namespace
