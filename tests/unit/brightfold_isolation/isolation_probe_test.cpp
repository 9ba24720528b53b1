// The isolation probe end to end: Debian's bubblewrap for real, then
// stand-in `bwrap` programs chosen through a test HOME whose .profile sets
// PATH (the canary runs as a login shell), the probe folder's rules, the
// try-lock, and what is left in the data directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "brightfold_isolation/brightfold_isolation.hpp"
#include "kit/fake_app.hpp"
#include "kit/profile_home.hpp"

namespace torvane::brightfold_isolation {
namespace {

namespace fs = std::filesystem;

// App whose data directory name holds a space, a single quote and a double quote, so every probe
// test runs through a path that breaks naive shell quoting. probe() is the working folder the
// probe creates under that directory, and the tests check that it is gone afterwards.
class QuotedApp : public testkit::FakeApp {
 public:
  fs::path app_data_dir() const override { return root() / "data dir 'q\" x"; }
  fs::path probe() const { return app_data_dir() / kProbeFolder; }
};

// Smallest valid request: it holds only the schema member and leaves prefer_wsl out.
const Json kRequest = {{"request", {{"schema", "veltrano.brightfold_isolation_probe_request.v1"}}}};

// Only the exact value "true" counts as CI. The real-bubblewrap test uses this to fail in CI, but
// merely skip on a machine where bubblewrap cannot isolate.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Reads the whole file as raw bytes. It is used to check that a file reached through the
// probe-folder link was left untouched.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::ProfileHome;

// Compares only the keys listed in want, so capabilities a case does not name are ignored. The key
// is streamed so that a failure names it.
void expect_capabilities(const Json& caps, std::map<std::string, bool> want) {
  for (const auto& [k, v] : want) EXPECT_EQ(caps[k], v) << k;
}

// Runs the host's real bubblewrap. The call must succeed, remove its folder and produce a document
// the validator accepts, whether or not a backend was selected.
TEST(IsolationProbe, RealBubblewrapIsolatesTheCanary) {
  QuotedApp app;
  auto r = app.call("probe_brightfold_isolation", kRequest);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& d = r.value();
  EXPECT_FALSE(fs::exists(app.probe()));
  ASSERT_TRUE(validate_brightfold_isolation_result(d).ok());
  const Json& c = d["candidates"][0];
  // No selected backend means this host cannot isolate. The reason code and capabilities go into
  // the message, which fails in CI and skips elsewhere.
  if (d["selected_backend"].is_null()) {
    const std::string why = "bubblewrap could not isolate the canary here (reason " + write_json(c["reason_code"]) +
                            ", capabilities " + write_json(c["capabilities"]) + ")";
    if (in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(d["selected_backend"], "linux-bwrap-native");
  // A ready result still carries three blockers for the worker parts, while a failed one carries
  // four.
  EXPECT_EQ(d["readiness"]["blockers"].size(), 3u);
  EXPECT_EQ(c["installed"], true);
  // rfind at position 0 returns 0 only when the version starts with "bubblewrap ".
  EXPECT_EQ(c["version"].get<std::string>().rfind("bubblewrap ", 0), 0u);
  EXPECT_TRUE(c["reason_code"].is_null());
  // Every capability of the passing candidate must be true, whatever keys it has.
  for (auto& [k, v] : c["capabilities"].items()) EXPECT_EQ(v, true) << k;
  std::vector<std::string> keys;
  // The returned document is walked in its stored order: schema must come first and integrity
  // last.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "schema");
  EXPECT_EQ(keys.back(), "integrity");
}

TEST(IsolationProbe, StandInBubblewrapTable) {
  struct Case {
    const char* name;
    std::string bwrap;  // "" : no bwrap on PATH at all
    std::string reason;
    std::optional<std::string> version;
    std::map<std::string, bool> caps;
  };
  // The two things a passing canary must do in the workspace: write the expected text to
  // canary-output.txt and print the marker line.
  const std::string writes_canary = "printf 'brightfold-isolation-ok' > canary-output.txt\necho marker=brightfold-isolation-ok\n";
  const std::vector<Case> cases = {
      {"no bwrap", "", "bubblewrap_not_installed", std::nullopt,
       {{"user_namespace", false}, {"workspace_write", false}, {"host_root_hidden", false}, {"host_sentinel_unchanged", true}}},
      {"version then exit 1", "exit 1\n", "bubblewrap_canary_failed", "bubblewrap 0.0-stand-in",
       {{"user_namespace", false}, {"workspace_write", false}, {"host_sentinel_unchanged", true}}},
      {"host and inside namespaces equal",
       writes_canary + "for ns in user mnt net pid; do echo \"inside_$ns=$(readlink /proc/self/ns/$ns)\"; done\n"
                       "echo host_root_hidden=true\n",
       "isolation_canary_failed", "bubblewrap 0.0-stand-in",
       {{"user_namespace", false}, {"pid_namespace", false}, {"workspace_write", true}, {"host_root_hidden", true},
        {"host_sentinel_unchanged", true}}},
      {"rewrites the sentinel",
       writes_canary + "for ns in user mnt net pid; do echo \"inside_$ns=other\"; done\necho host_root_hidden=true\n"
                       "printf 'changed' > ../host-sentinel.txt\n",
       "isolation_canary_failed", "bubblewrap 0.0-stand-in",
       {{"user_namespace", true}, {"network_namespace", true}, {"workspace_write", true}, {"host_sentinel_unchanged", false}}},
      // The right words behind links are not the files the host wrote: never followed.
      {"links the sentinel and its output to copies",
       "printf 'brightfold-isolation-ok' > ../output-copy\nln -s ../output-copy canary-output.txt\n"
       "echo marker=brightfold-isolation-ok\n"
       "for ns in user mnt net pid; do echo \"inside_$ns=other\"; done\necho host_root_hidden=true\n"
       "printf 'must-remain-outside' > ../sentinel-copy\nrm ../host-sentinel.txt\nln -s sentinel-copy ../host-sentinel.txt\n",
       "isolation_canary_failed", "bubblewrap 0.0-stand-in",
       {{"user_namespace", true}, {"network_namespace", true}, {"workspace_write", false}, {"host_sentinel_unchanged", false}}},
  };
  // A fresh app per case, so one case's probe folder cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuotedApp app;
    // Without a stand-in PATH holds only an empty folder; with one, the
    // stand-in comes first and the usual tools follow.
    ProfileHome home(!c.bwrap.empty());
    if (!c.bwrap.empty()) home.bwrap(c.bwrap);
    auto r = app.call("probe_brightfold_isolation", kRequest);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& cand = r.value()["candidates"][0];
    EXPECT_TRUE(r.value()["selected_backend"].is_null());
    EXPECT_EQ(r.value()["readiness"]["blockers"].size(), 4u);
    EXPECT_EQ(cand["reason_code"], c.reason);
    EXPECT_EQ(cand["version"], c.version ? Json(*c.version) : Json(nullptr));
    // A candidate counts as installed exactly when a version was read.
    EXPECT_EQ(cand["installed"], c.version.has_value());
    EXPECT_EQ(cand["timed_out"], false);
    EXPECT_EQ(cand["probe_executed"], true);
    expect_capabilities(cand["capabilities"], c.caps);
    // The probe folder is removed on failure as well.
    EXPECT_FALSE(fs::exists(app.probe()));
  }
}

TEST(IsolationProbe, ASlowCanaryTimesOutAndASecondProbeIsRefusedAtOnce) {
  QuotedApp app;
  ProfileHome home(true);
  home.bwrap("touch started\nexec sleep 15\n");
  const fs::path started = app.probe() / "workspace" / "started";
  // Called directly, on another thread, with the typed request. app is captured by reference and
  // stays alive because slow.get() runs before the test returns.
  auto slow = std::async(std::launch::async, [&app] {
    return probe_brightfold_isolation(app, {"veltrano.brightfold_isolation_probe_request.v1", std::nullopt});
  });
  // Wait for the canary to be running (bounded; a failure ends the wait).
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) {
    // The 10 ms wait doubles as the polling pause, and 3000 rounds bound the wait to about 30
    // seconds. A future that is already ready means the probe ended without starting the canary.
    if (slow.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  }
  ASSERT_TRUE(fs::exists(started)) << "the stand-in canary never started";
  // Made while the first probe still holds the try-lock.
  auto second = app.call("probe_brightfold_isolation", kRequest);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Un préflight d'isolation Brightfold est déjà en cours.");
  // A wrong schema is refused by its own sentence even while the lock is held.
  auto wrong = app.call("probe_brightfold_isolation", Json{{"request", {{"schema", "other"}}}});
  // The schema is checked before the lock is tried, so a bad request gets its own sentence rather
  // than the busy one.
  EXPECT_EQ(wrong.error(), "Contrat du préflight d'isolation Brightfold invalide.");

  // Blocks until the probe has given up on the sleeping canary.
  auto r = slow.get();
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& cand = r.value()["candidates"][0];
  EXPECT_EQ(cand["timed_out"], true);
  EXPECT_EQ(cand["reason_code"], "probe_timed_out");
  // A timeout also counts as a failed canary.
  EXPECT_EQ(cand["canary_passed"], false);
  // Cleanup also runs after a timeout.
  EXPECT_FALSE(fs::exists(app.probe()));
}

// The probe folder must be a real folder or absent. A link or a file in its place is refused and
// left where it is, while a leftover folder is cleared and the probe goes on.
TEST(IsolationProbe, ProbeFolderRules) {
  ProfileHome home(false);  // no bwrap: a quick canary
  struct Case {
    const char* name;
    // The captureless lambdas in the table convert to this plain function pointer.
    void (*setup)(const QuotedApp&);
    const char* want;  // nullptr: the probe proceeds
  };
  const std::vector<Case> cases = {
      {"link to a folder",
       [](const QuotedApp& a) {
         fs::create_directories(a.root() / "outside");
         write_bytes(a.root() / "outside" / "canary.txt", "keep");
         fs::create_directories(a.app_data_dir());
         // The probe path becomes a link to a folder outside the data directory that holds
         // canary.txt. The checks after the call show the probe neither followed the link nor
         // removed it.
         fs::create_directory_symlink(a.root() / "outside", a.probe());
       },
       "Le dossier de préflight d'isolation n'est pas fiable."},
      {"regular file",
       [](const QuotedApp& a) {
         fs::create_directories(a.app_data_dir());
         write_bytes(a.probe(), "file");
       },
       "Le dossier de préflight d'isolation n'est pas fiable."},
      {"leftover folder",
       [](const QuotedApp& a) {
         // A nested folder plus an old passing canary-output.txt, as an interrupted run could
         // leave behind.
         fs::create_directories(a.probe() / "workspace" / "deep");
         write_bytes(a.probe() / "workspace" / "canary-output.txt", "brightfold-isolation-ok");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuotedApp app;
    c.setup(app);
    auto r = app.call("probe_brightfold_isolation", kRequest);
    if (c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
      // symlink_status does not follow links, so a link counts as present whatever its target.
      EXPECT_TRUE(fs::exists(fs::symlink_status(app.probe())));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // The old output was removed first, so the canary's write did not pass.
      EXPECT_EQ(r.value()["candidates"][0]["capabilities"]["workspace_write"], false);
      EXPECT_FALSE(fs::exists(app.probe()));
    }
    // Only the link case creates outside. Its file must still read "keep", and the link itself
    // must survive.
    if (fs::exists(app.root() / "outside")) {
      EXPECT_EQ(read_bytes(app.root() / "outside" / "canary.txt"), "keep");
      EXPECT_TRUE(fs::is_symlink(app.probe()));
    }
  }
  // prefer_wsl is read and changes nothing.
  QuotedApp app;
  // prefer_wsl as true, false or null is accepted and has no effect on the result.
  for (const Json& prefer : {Json(true), Json(false), Json(nullptr)}) {
    Json q = kRequest;
    q["request"]["prefer_wsl"] = prefer;
    auto r = app.call("probe_brightfold_isolation", q);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["candidates"][0]["reason_code"], "bubblewrap_not_installed");
  }
  // A request with a wrong schema and a string prefer_wsl is refused.
  EXPECT_FALSE(app.call("probe_brightfold_isolation", Json{{"request", {{"schema", "x"}, {"prefer_wsl", "yes"}}}}).ok());
}

}  // namespace
}  // namespace torvane::brightfold_isolation
