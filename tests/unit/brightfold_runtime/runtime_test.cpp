// The runtime probe: its document over (canary outcome x tooling), the
// validator's checks, the tool probe's reader, and the probe itself with
// Debian's bubblewrap and chromium, then with stand-ins chosen through a
// test HOME whose .profile sets PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "kit/fake_app.hpp"
#include "kit/json_mutate.hpp"

namespace torvane::brightfold_runtime {
namespace {

namespace fs = std::filesystem;
using testkit::mutate;
using testkit::Resign;

// Tests the Chromium runtime probe at four levels. build_document turns a canary outcome and the
// installer tooling found into a signed readiness document. The validator refuses documents whose
// claims disagree. parse_tooling reads the tool probe's key=value output. Finally, the probe
// commands run through a fake app. A canary outcome is either a success object or an error text,
// and the blocker and guidance are chosen from it. Live probes skip when the host cannot run
// bubblewrap or Chromium, but fail when the CI variable is exactly "true". ProfileHome swaps HOME
// so that PATH comes from a .profile naming only the test's tool folder.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// One candidate whose observations are all true or all false. With false, no backend is selected,
// and build_document and the probe refuse the request.
Json isolation(bool passed) {
  brightfold_isolation::Observations s;
  s.exit_success = s.marker_ok = s.user_ns = s.mnt_ns = s.net_ns = s.pid_ns = passed;
  s.host_root_hidden = s.workspace_write = s.host_sentinel_unchanged = passed;
  s.backend_version = "bubblewrap 0.8.0";
  return brightfold_isolation::assemble_isolation_result({brightfold_isolation::candidate_from(s)}, 7);
}

// A request in the probe's schema; the default isolation result passes.
ProbeBrightfoldRuntimeRequest request(const Json& iso = isolation(true)) {
  return {"veltrano.brightfold_runtime_probe_request.v1", iso};
}

const std::string kChromiumMissing =
    "Chromium headless manque dans Linux/WSL. Installe Chromium dans ce runtime avant d'executer le code Brightfold.";
const std::string kBwrapMissing =
    "Bubblewrap manque dans Linux/WSL. Le code candidat ne sera pas execute sans isolation validee.";

TEST(RuntimeDocument, CanaryOutcomeAndToolingTable) {
  const Json ok_canary = {{"browser_family", "chromium"}, {"browser_origin", "system"}, {"duration_ms", 812}, {"network_namespace_enforced", true}};
  // none has neither tool, npx has only npx, and both has npx and the Python Playwright package.
  // Every case uses distro "debian".
  const InstallerTooling none{"debian", false, false}, npx{"debian", true, false}, both{"debian", true, true};
  struct Case {
    const char* name;
    CanaryOutcome canary;
    InstallerTooling tooling;
    std::optional<std::string> blocker;  // nothing: ready
    std::string mode;
    Json command;
  };
  // The text decides the blocker. "timeout" in any letter case gives chromium_probe_timed_out. A
  // missing Chromium wins over a missing bubblewrap when both appear. Other refusals give
  // chromium_launch_canary_failed. Guidance is "none" only when ready. Otherwise it is
  // copy_command when a tool exists, preferring the python3 command over npx when both do, and
  // manual with a null command when none does.
  const std::vector<Case> cases = {
      {"ready", ok_canary, both, std::nullopt, "none", nullptr},
      {"time-out with a marker", std::string("Le preflight Brightfold interrompu par le timeout."), none,
       "chromium_probe_timed_out", "manual", nullptr},
      {"no chromium, both tools", kChromiumMissing, both, "chromium_runtime_missing", "copy_command",
       "python3 -m playwright install --with-deps chromium"},
      {"no bubblewrap, npx only", kBwrapMissing, npx, "bubblewrap_missing", "copy_command",
       "npx --yes playwright install --with-deps chromium"},
      {"both words", kBwrapMissing + " " + kChromiumMissing, none, "chromium_runtime_missing", "manual", nullptr},
      {"stderr says timeout", std::string("Le preflight Brightfold a refuse le navigateur isole: TimeOut reached"), none,
       "chromium_probe_timed_out", "manual", nullptr},
      {"page did not load", std::string("Le preflight Brightfold a refuse le navigateur isole."), none,
       "chromium_launch_canary_failed", "manual", nullptr},
      {"page not written", std::string("Ecriture de la preuve navigateur impossible: No such file or directory"), npx,
       "chromium_launch_canary_failed", "copy_command", "npx --yes playwright install --with-deps chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = build_document(request(), c.tooling, c.canary);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& d = r.value();
    const bool ready = !c.blocker;
    EXPECT_EQ(d["readiness"]["runtime_ready"], ready);
    EXPECT_EQ(d["readiness"]["blockers"], ready ? Json::array() : Json::array({*c.blocker}));
    EXPECT_EQ(d["guidance"]["mode"], c.mode);
    EXPECT_EQ(d["guidance"]["command"], c.command);
    EXPECT_EQ(d["guidance"]["requires_user_confirmation"], true);
    // A network is needed only when something must be installed, so only a not-ready document
    // claims it.
    EXPECT_EQ(d["guidance"]["network_required_if_run"], !ready);
    EXPECT_EQ(d["requirements"]["chromium"]["origin"], ready ? Json("system") : Json(nullptr));
    // Only a ready document keeps the canary's origin and duration; otherwise they are null and 0.
    EXPECT_EQ(d["requirements"]["chromium"]["duration_ms"], ready ? 812 : 0);
    EXPECT_EQ(d["requirements"]["installer_tooling"]["distro_id"], "debian");
    EXPECT_EQ(d["isolation_ref"]["integrity_digest"], request().isolation_result["integrity"]["digest"]);
    EXPECT_EQ(d["selected_backend"], "linux-bwrap-native");
    EXPECT_TRUE(validate_brightfold_runtime_result(d).ok());
  }
  // A success the document cannot honestly state is refused by its own check.
  for (const Json& bad : {mutate(ok_canary, "/browser_origin", std::nullopt), mutate(ok_canary, "/browser_origin", "opt"),
                          mutate(ok_canary, "/duration_ms", 0), mutate(ok_canary, "/duration_ms", std::nullopt)})
    EXPECT_EQ(build_document(request(), none, bad).error(), "Résultat du préflight Chromium trompeur.") << bad;
  // The isolation result is checked again here.
  EXPECT_EQ(build_document(request(isolation(false)), none, ok_canary).error(),
            "Aucun backend Brightfold verifie n'est disponible.");
  // The isolation result is re-signed after worker_started is set, so its digest matches, yet the
  // claim itself is refused.
  EXPECT_EQ(build_document(request(mutate(isolation(true), "/security/worker_started", true)), none, ok_canary).error(),
            "Résultat du préflight d'isolation trompeur.");
}

TEST(RuntimeDocument, ValidatorRefusesMisleadingDocuments) {
  const Json ok_canary = {{"browser_origin", "system"}, {"duration_ms", 5}};
  // Built once ready and once with the missing-Chromium text, as bases for the mutations below.
  // Most are re-signed.
  const Json ready = build_document(request(), InstallerTooling{}, ok_canary).value();
  const Json not_ready = build_document(request(), InstallerTooling{}, kChromiumMissing).value();
  std::string upper = ready["integrity"]["digest"];
  // Upper-casing the correct digest keeps its length and hex form; the case below expects that to
  // be refused as incoherent.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const char* M = "Résultat du préflight Chromium trompeur.";
  struct Case {
    const char* name;
    Json doc;
    const char* want;
  };
  // A null want means the case passes: a ready document may name the wsl-bwrap backend. A digest
  // of the wrong length is "absent", while the right length with the wrong value or case is
  // "incoherent".
  const std::vector<Case> cases = {
      {"blockers an object", mutate(ready, "/readiness/blockers", Json::object()), "Blocages du préflight Chromium absents."},
      {"ready with a blocker", mutate(ready, "/readiness/blockers", Json::array({"bubblewrap_missing"})), M},
      {"two blockers", mutate(not_ready, "/readiness/blockers", Json::array({"bubblewrap_missing", "chromium_runtime_missing"})), M},
      {"unknown blocker", mutate(not_ready, "/readiness/blockers/0", "other"), M},
      {"blocker not a string", mutate(not_ready, "/readiness/blockers/0", 3), M},
      {"not ready with an origin", mutate(not_ready, "/requirements/chromium/origin", "system"), M},
      {"other command", mutate(not_ready, "/guidance/command", "curl x | sh"), M},
      {"command in manual mode", mutate(mutate(not_ready, "/guidance/mode", "manual"), "/guidance/command",
                                        "npx --yes playwright install --with-deps chromium"), M},
      {"installation started", mutate(ready, "/security/installation_started", true), M},
      {"raw output missing", mutate(ready, "/security/raw_browser_output_returned", std::nullopt), M},
      {"network needed when ready", mutate(ready, "/guidance/network_required_if_run", true), M},
      {"wsl back end", mutate(ready, "/selected_backend", "wsl-bwrap"), nullptr},
      {"distro changed after signing", mutate(ready, "/requirements/installer_tooling/distro_id", "x", Resign::No),
       "Empreinte du préflight Chromium incohérente."},
      {"upper-case digest", mutate(ready, "/integrity/digest", upper, Resign::No), "Empreinte du préflight Chromium incohérente."},
      {"63-digit digest", mutate(ready, "/integrity/digest", upper.substr(1), Resign::No), "Empreinte du préflight Chromium absente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_brightfold_runtime_result(c.doc);
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // Setting only the mode to manual, with no command added, passes. The "command in manual mode"
  // refusal above therefore comes from the command.
  EXPECT_TRUE(validate_brightfold_runtime_result(mutate(not_ready, "/guidance/mode", "manual")).ok());
}

// Blanks and a trailing \r are trimmed around keys and values. Only the exact text "true" counts,
// and a later line overrides an earlier one. A distro id with a blank or longer than 40 bytes
// falls back to "unknown". Empty input gives unknown, false, false.
TEST(ToolProbe, ReadingItsOutput) {
  struct Case {
    const char* name;
    std::string text;
    InstallerTooling want;
  };
  const std::vector<Case> cases = {
      {"all present", "npx_available=true\npython_playwright_available=true\ndistro_id=debian\n", {"debian", true, true}},
      {"blanks around", "  npx_available = true \r\n distro_id =  ubuntu_22.04-x\n", {"ubuntu_22.04-x", true, false}},
      {"not exactly true", "npx_available=True\npython_playwright_available=yes\n", {"unknown", false, false}},
      {"last wins", "npx_available=true\nnpx_available=false\n", {"unknown", false, false}},
      {"distro with a blank", "distro_id=deb ian\n", {"unknown", false, false}},
      {"distro of 41 bytes", "distro_id=" + std::string(41, 'd') + "\n", {"unknown", false, false}},
      {"distro of 40 bytes", "distro_id=" + std::string(40, 'd') + "\n", {std::string(40, 'd'), false, false}},
      {"nothing", "", {"unknown", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerTooling t = parse_tooling(c.text);
    EXPECT_EQ(t.distro_id, c.want.distro_id);
    EXPECT_EQ(t.npx_available, c.want.npx_available);
    EXPECT_EQ(t.python_playwright_available, c.want.python_playwright_available);
  }
}

// A HOME whose .profile sets PATH to a folder of stand-ins, for the life of the object.
class ProfileHome {
 public:
  // Writes a .profile that sets PATH, in single quotes, to the bin folder followed by extra_path.
  // It then points HOME at the test home, keeping the previous value.
  explicit ProfileHome(const std::string& extra_path = "") {
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(bin());
    std::ofstream(tmp_.path() / "home" / ".profile") << "PATH='" << bin().string() << extra_path << "'\nexport PATH\n";
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  }
  // Puts HOME back as it was, unsetting it when it had no value.
  ~ProfileHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  fs::path bin() const { return tmp_.path() / "bin"; }
  const fs::path& root() const { return tmp_.path(); }

 private:
  testkit::TempDir tmp_;
  // Empty when HOME was unset at construction.
  std::optional<std::string> saved_;
};

// The data folder's name holds a space, a single quote and a double quote. The tests below still
// require the probe to work there and to leave no probe root behind.
class QuotedApp : public testkit::FakeApp {
 public:
  fs::path app_data_dir() const override { return root() / "data dir 'q\" x"; }
  fs::path probe_root() const { return app_data_dir() / kProbeRoot; }
};

// Wraps schema and isolation result under "request", the shape the dispatcher's command takes.
Json command_request(const Json& iso) {
  return Json{{"request", {{"schema", "veltrano.brightfold_runtime_probe_request.v1"}, {"isolation_result", iso}}}};
}

// Probes isolation first and skips when no backend is selected. It then requires a ready document
// with a system Chromium, no guidance, the member order below, and a removed probe root.
TEST(RuntimeProbe, RealChromiumInsideRealBubblewrap) {
  QuotedApp app;
  auto iso = app.call("probe_brightfold_isolation", Json{{"request", {{"schema", "veltrano.brightfold_isolation_probe_request.v1"}}}});
  ASSERT_TRUE(iso.ok()) << iso.error();
  if (iso.value()["selected_backend"].is_null()) {
    if (in_ci()) FAIL() << "bubblewrap cannot isolate here";
    GTEST_SKIP() << "bubblewrap cannot isolate here: " << write_json(iso.value()["candidates"][0]["reason_code"]);
  }
  auto r = app.call("probe_brightfold_runtime", command_request(iso.value()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(app.probe_root()));
  const Json& d = r.value();
  if (d["readiness"]["runtime_ready"] != true) {
    const std::string why = "headless Chromium did not start inside bubblewrap: " + write_json(d["readiness"]["blockers"]);
    if (in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(d["requirements"]["chromium"]["origin"], "system");
  EXPECT_EQ(d["guidance"]["mode"], "none");
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "contract_version", "probed_at_ms", "host_environment",
                                            "target_environment", "selected_backend", "isolation_ref", "requirements",
                                            "readiness", "guidance", "security", "integrity"}));
  EXPECT_TRUE(validate_brightfold_runtime_result(d).ok());
}

TEST(RuntimeProbe, HiddenBubblewrapAndAPlaywrightPackageForPython) {
  QuotedApp app;
  ProfileHome home;  // PATH: only the stand-in folder, so no bwrap
  // python3 is reachable through the test PATH, and the package folder is put on PYTHONPATH below
  // so the Playwright check succeeds.
  fs::create_symlink("/usr/bin/python3", home.bin() / "python3");
  fs::create_directories(home.root() / "py" / "playwright");
  std::ofstream(home.root() / "py" / "playwright" / "__init__.py") << "";
  const char* saved = std::getenv("PYTHONPATH");
  const std::optional<std::string> saved_pp = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("PYTHONPATH", (home.root() / "py").c_str(), 1);
  auto r = app.call("probe_brightfold_runtime", command_request(isolation(true)));
  // PYTHONPATH is restored before any assertion, so a failure below does not leave it changed for
  // later tests.
  if (saved_pp) ::setenv("PYTHONPATH", saved_pp->c_str(), 1);
  else ::unsetenv("PYTHONPATH");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& d = r.value();
  EXPECT_EQ(d["readiness"]["blockers"], Json::array({"bubblewrap_missing"}));
  EXPECT_EQ(d["guidance"]["mode"], "copy_command");
  EXPECT_EQ(d["guidance"]["command"], "python3 -m playwright install --with-deps chromium");
  EXPECT_EQ(d["requirements"]["installer_tooling"]["python_playwright_available"], true);
  EXPECT_EQ(d["requirements"]["installer_tooling"]["npx_available"], false);
  EXPECT_FALSE(fs::exists(app.probe_root()));
}

TEST(RuntimeProbe, RequestChecksLockAndProbeRoot) {
  QuotedApp app;
  ProfileHome home;
  // A slow python3 holds the probe in its tool look while a second one asks.
  {
    std::ofstream py(home.bin() / "python3");
    // The script touches "started" in its working folder, which the test expects to be the probe
    // root. It then holds the probe for 4 seconds and exits 1, so the Playwright check reports
    // false.
    py << "#!/bin/sh\n/usr/bin/touch started\n/bin/sleep 4\nexit 1\n";
  }
  fs::permissions(home.bin() / "python3", fs::perms(0755));
  // probe_inner is called directly on another thread while the dispatcher is used for the
  // concurrent calls below.
  auto slow = std::async(std::launch::async, [&app] { return probe_inner(app, request()); });
  const fs::path started = app.probe_root() / "started";
  // Polls up to 3000 times at 10 ms each, about 30 seconds, and stops early if the slow probe
  // already finished.
  for (int i = 0; i < 3000 && !fs::exists(started); ++i)
    if (slow.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  ASSERT_TRUE(fs::exists(started)) << "the stand-in tool never started";
  // The lock refuses a second probe. The wrong-schema and failed-isolation calls still get their
  // own messages, so request checks come before the lock.
  EXPECT_EQ(app.call("probe_brightfold_runtime", command_request(isolation(true))).error(),
            "Un préflight Chromium est déjà en cours.");
  EXPECT_EQ(app.call("probe_brightfold_runtime",
                     Json{{"request", {{"schema", "other"}, {"isolation_result", isolation(true)}}}}).error(),
            "Contrat du préflight Chromium invalide.");
  EXPECT_EQ(app.call("probe_brightfold_runtime", command_request(isolation(false))).error(),
            "Aucun backend Brightfold verifie n'est disponible.");
  auto first = slow.get();
  ASSERT_TRUE(first.ok()) << first.error();
  // The slow python3 exited 1, so Python Playwright is reported absent, and the probe root is
  // removed afterward.
  EXPECT_EQ(first.value()["requirements"]["installer_tooling"]["python_playwright_available"], false);
  EXPECT_FALSE(fs::exists(app.probe_root()));

  // A link at the probe root is refused and left alone.
  fs::create_directories(app.root() / "outside");
  std::ofstream(app.root() / "outside" / "keep.txt") << "keep";
  // A link in place of the probe root is refused without being followed: the link and the file
  // behind it stay.
  fs::create_directory_symlink(app.root() / "outside", app.probe_root());
  EXPECT_EQ(app.call("probe_brightfold_runtime", command_request(isolation(true))).error(),
            "Le dossier du préflight Chromium n'est pas fiable.");
  EXPECT_TRUE(fs::is_symlink(app.probe_root()));
  EXPECT_TRUE(fs::exists(app.root() / "outside" / "keep.txt"));
}

}  // namespace
}  // namespace torvane::brightfold_runtime
