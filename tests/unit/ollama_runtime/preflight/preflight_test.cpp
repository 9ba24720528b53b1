// The install safety preflight with injected probes (mount lists,
// environments, free space) and once through the dispatcher with the fake CLI.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "fakes/ollama_cli/fake_ollama_cli.hpp"
#include "kit/native_answer_golden.hpp"
#include "ollama_runtime/ollama_preflight.hpp"

namespace torvane {
namespace {

using testkit::FakeApp;
using testkit::FakeOllamaCli;

// One mountinfo line for a mount point (already escaped as the kernel does).
std::string mount_line(int id, const std::string& escaped_mount_point) {
  // The mount point is the fifth space-separated field; every other field is fixed, so only the id
  // and the mount point differ between generated lines.
  return std::to_string(id) + " 1 8:1 / " + escaped_mount_point + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
}

// A scripted machine.
struct Machine {
  // The env probe reads this map, so a name missing here reads as an unset variable.
  std::map<std::string, std::string> env;
  // Relative store paths are joined to this directory; nullopt stands for a current directory that
  // cannot be read.
  std::optional<std::string> cwd = "/work";
  // Each entry becomes one mountinfo line, kept in the listed order, with ids counting up from 20.
  std::vector<std::string> mounts = {"/"};
  // A mount point missing from this map answers nullopt, as a volume whose free space cannot be
  // read.
  std::map<std::string, uint64_t> available;  // mount point -> bytes
  // This whole-gigabyte figure is reported only by the system_volume_fallback scope; nullopt
  // leaves the free space unknown.
  std::optional<uint32_t> root_gb = 93;
  // The default is a header with no models; nullopt stands for a failed `ollama list`.
  std::optional<std::string> list = "NAME ID SIZE MODIFIED\n";
  std::optional<std::string> version = "ollama version is 0.5.7";
  std::vector<std::string> measured;  // mount points asked for their space
  // Each CLI argument is recorded in call order, so tests can see whether `--version` was tried
  // after `list`.
  std::vector<std::string> commands;

  // Every probe captures this Machine by pointer, so the Machine must outlive the returned probes
  // and stay in place while they run; each test builds and uses both in one scope.
  PreflightProbes probes() {
    PreflightProbes p;
    p.run_ollama = [this](const std::string& arg) {
      commands.push_back(arg);
      // Only `list` and `--version` are scripted; any other argument behaves like a failed
      // command.
      return arg == "list" ? list : arg == "--version" ? version : std::nullopt;
    };
    p.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.current_dir = [this] { return cwd; };
    p.mountinfo = [this]() -> std::optional<std::string> {
      std::string text;
      int id = 20;
      for (const auto& m : mounts) text += mount_line(id++, m);
      return text;
    };
    p.available_bytes = [this](const std::string& mp) -> std::optional<uint64_t> {
      // The mount point is recorded before the lookup, so failed measurements also show up; this
      // is how the parent-fallback case is checked.
      measured.push_back(mp);
      auto it = available.find(mp);
      if (it == available.end()) return std::nullopt;
      return it->second;
    };
    p.root_free_gb = [this] { return root_gb; };
    return p;
  }
};

// The octal escapes \040, \134 and \011 stand for space, backslash and tab. A line with too few
// fields is skipped without failing the whole parse, and empty text gives no mount points.
TEST(Mountinfo, ReadsTheFifthFieldWithItsEscapes) {
  const std::string text = mount_line(1, "/") + mount_line(2, "/mnt/my\\040disk") + mount_line(3, "/a\\134b\\011c") +
                           "garbage\n" + mount_line(4, "/data");
  EXPECT_EQ(parse_mountinfo_mount_points(text),
            (std::vector<std::string>{"/", "/mnt/my disk", "/a\\b\tc", "/data"}));
  EXPECT_TRUE(parse_mountinfo_mount_points("").empty());
}

TEST(Mountinfo, TheDeepestContainingMountWinsComponentByComponent) {
  // Both "/home/ana/big" and "/home/ana/big/" are listed to show that a trailing slash gives the
  // same depth, so the tie goes to the later entry.
  const std::vector<std::string> mounts = {"/", "/home", "/homes", "/home/ana/big", "/home/ana/big/", "/srv"};
  struct Case {
    const char* path;
    std::optional<size_t> index;
  } cases[] = {
      {"/home/ana/.ollama/models", 1},
      {"/homes/x", 2},
      {"/home/ana/big/models", 4},  // equal depth: the later listed
      {"/home/ana/bigger", 1},
      {"/srv", 5},
      {"/var/lib", 0},
      {"/home//ana/./big/m", 4},
  };
  // Matching works on whole path components. "/homes/x" picks "/homes" and not "/home", and
  // "/home/ana/bigger" falls back to "/home" because "bigger" is not the component "big". Repeated
  // slashes and "." components are ignored before matching.
  for (const auto& c : cases) EXPECT_EQ(deepest_containing_mount(mounts, c.path), c.index) << c.path;
  // Without "/" in the list, a path outside every listed mount has no containing volume.
  EXPECT_EQ(deepest_containing_mount({"/home"}, "/var/x"), std::nullopt);
  EXPECT_EQ(deepest_containing_mount({}, "/var/x"), std::nullopt);
}

TEST(Storage, GibibytesWithOneDecimal) {
  // Values are rounded to one decimal of GiB. 1610612736 is exactly 1.5 GiB. 1127428915 lies just
  // under 1.05 GiB and rounds down to 1.0, while one byte more rounds up to 1.1. 1073741823, one
  // byte short of a GiB, still shows 1.0.
  const std::pair<uint64_t, double> cases[] = {
      {1610612736ull, 1.5}, {1073741823ull, 1.0}, {0, 0.0}, {1127428915ull, 1.0}, {1127428916ull, 1.1}, {107374182400ull, 100.0}};
  for (auto [bytes, gb] : cases) EXPECT_EQ(gib_one_decimal(bytes), gb) << bytes;
}

TEST(Storage, LocatesTheModelStoreAndMeasuresItsVolume) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    std::vector<std::string> mounts;
    std::optional<double> gb;
    const char* scope;
    std::vector<std::string> measured;
  };
  // Free bytes per mount are 10 GiB, 1.5 GiB, 5 GiB and 2 GiB; each expected gb below is one of
  // these divided by 2^30.
  const std::map<std::string, uint64_t> space = {
      {"/", 10737418240ull}, {"/home", 1610612736ull}, {"/mnt/models", 5368709120ull}, {"/work", 2147483648ull}};
  // A custom store path is trimmed of surrounding whitespace, a blank one counts as unset, a
  // relative one is joined to the current directory, and one that is not valid UTF-8 is ignored in
  // favour of HOME. When no store path lands in a listed mount, the 93 from root_gb is reported
  // and no volume is measured.
  const Case cases[] = {
      {"default store under a separate /home", {{"HOME", "/home/ana"}}, "/", {"/", "/home"}, 1.5,
       "default_model_store", {"/home"}},
      {"custom store on a nested mount", {{"HOME", "/home/ana"}, {"OLLAMA_MODELS", "  /mnt/models/x  "}}, "/",
       {"/", "/mnt", "/mnt/models", "/home"}, 5.0, "custom_model_store", {"/mnt/models"}},
      {"blank OLLAMA_MODELS behaves as unset", {{"HOME", "/home/ana"}, {"OLLAMA_MODELS", "  \t "}}, "/",
       {"/", "/home"}, 1.5, "default_model_store", {"/home"}},
      {"relative OLLAMA_MODELS under the current directory", {{"OLLAMA_MODELS", "models"}}, "/work",
       {"/", "/work"}, 2.0, "custom_model_store", {"/work"}},
      {"relative HOME too", {{"HOME", "ana"}}, "/work", {"/", "/work"}, 2.0, "default_model_store", {"/work"}},
      {"a volume that does not answer gives way to its parent", {{"HOME", "/home/ana"}}, "/",
       {"/", "/home/ana"}, 10.0, "default_model_store", {"/home/ana", "/"}},
      {"no HOME, no OLLAMA_MODELS", {}, "/", {"/", "/home"}, 93.0, "system_volume_fallback", {}},
      {"a HOME that is not valid Unicode", {{"HOME", "/home/\xff"}}, "/", {"/"}, 93.0, "system_volume_fallback", {}},
      {"non-Unicode OLLAMA_MODELS falls back to HOME", {{"HOME", "/home/ana"}, {"OLLAMA_MODELS", "/m\xff"}}, "/",
       {"/", "/home"}, 1.5, "default_model_store", {"/home"}},
      {"relative path without a current directory", {{"OLLAMA_MODELS", "models"}}, std::nullopt, {"/"}, 93.0,
       "system_volume_fallback", {}},
      {"no containing volume", {{"HOME", "/home/ana"}}, "/", {"/srv"}, 93.0, "system_volume_fallback", {}},
      {"empty volume list", {{"HOME", "/home/ana"}}, "/", {}, 93.0, "system_volume_fallback", {}},
  };
  // A fresh Machine per case keeps each measured list separate.
  for (const auto& c : cases) {
    Machine m;
    m.env = c.env;
    m.cwd = c.cwd;
    m.mounts = c.mounts;
    m.available = space;
    StorageMeasure s = measure_model_store(m.probes());
    EXPECT_EQ(s.free_gb, c.gb) << c.name;
    EXPECT_EQ(s.scope, c.scope) << c.name;
    // The source follows the scope: only the fallback scope reports the fallback source.
    EXPECT_EQ(s.source, std::string(c.scope) == "system_volume_fallback" ? "system_volume_fallback"
                                                                          : "native_model_store_volume")
        << c.name;
    EXPECT_EQ(m.measured, c.measured) << c.name;
  }
  // With no HOME the default store cannot be located, and without a root figure the free space
  // stays nullopt rather than zero.
  Machine no_df;
  no_df.root_gb = std::nullopt;
  EXPECT_EQ(measure_model_store(no_df.probes()).free_gb, std::nullopt);
}

TEST(Preflight, RuntimeAndInstalledModel) {
  const std::string header = "NAME                ID              SIZE      MODIFIED\n";
  // The listed model is "llama3.2:latest". A bare "llama3.2" matches it and ASCII case is ignored,
  // but a different tag such as ":1b" does not match.
  const std::string listed = header + "llama3.2:latest     a80c4f17acd5    2.0 GB    2 weeks ago\n";
  struct Case {
    const char* ref;
    std::optional<std::string> list;
    std::optional<std::string> version;
    bool ready, installed;
    std::vector<std::string> commands;
  } cases[] = {
      {"llama3.2", listed, "v", true, true, {"list"}},
      {"LLAMA3.2:latest", listed, "v", true, true, {"list"}},
      {"llama3.2:1b", listed, "v", true, false, {"list"}},
      {"llama3.2", header, "v", true, false, {"list"}},
      {"llama3.2", std::nullopt, "v", true, false, {"list", "--version"}},
      {"llama3.2", std::nullopt, std::nullopt, false, false, {"list", "--version"}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.env = {{"HOME", "/home/ana"}};
    // HOME sits on the single default "/" mount, so the default store measures the 1.5 GiB given
    // here.
    m.available = {{"/", 1610612736ull}};
    m.list = c.list;
    m.version = c.version;
    InstallPreflightResult r = ollama_install_preflight_with(c.ref, "ollama", m.probes());
    EXPECT_EQ(r.model, c.ref);
    EXPECT_EQ(r.runtime, "ollama");
    EXPECT_EQ(r.runtime_ready, c.ready) << c.ref;
    EXPECT_EQ(r.model_already_installed, c.installed) << c.ref;
    // `--version` runs only when `list` fails. A working `list` alone makes the runtime ready.
    // When both fail, the runtime is not ready and the model counts as not installed.
    EXPECT_EQ(m.commands, c.commands) << c.ref;
    EXPECT_EQ(r.storage_free_gb, std::optional<double>(1.5));
    EXPECT_FALSE(r.storage_path_exposed);
    EXPECT_GT(r.checked_at_ms, 0u);
  }
}

TEST(Preflight, TheAnswerHasTenKeysInOrderAndNoPath) {
  Machine m;
  m.env = {{"HOME", "/home/secret-ana"}, {"OLLAMA_MODELS", "/mnt/secret-store"}};
  m.mounts = {"/", "/mnt"};
  m.available = {{"/mnt", 1073741823ull}};
  // OLLAMA_MODELS lies under "/mnt", whose 1073741823 free bytes round to 1.0. The checks below
  // require that value to keep its decimal when written and that no part of either path reaches
  // the text.
  Json j = to_json(ollama_install_preflight_with("m:1", "ollama", m.probes()));
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so this checks the order in which to_json writes them.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "model", "runtime", "runtime_ready", "model_already_installed",
                                            "storage_free_gb", "storage_scope", "storage_source",
                                            "storage_path_exposed", "checked_at_ms"}));
  const std::string text = write_json(j);
  EXPECT_NE(text.find(R"("schema":"veltrano.install_safety_preflight.v1")"), std::string::npos);
  EXPECT_NE(text.find(R"("storage_free_gb":1.0,"storage_scope":"custom_model_store")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("storage_path_exposed":false)"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("/mnt"), std::string::npos);

  // No HOME and no root figure produce a null free space in the JSON, under the fallback scope.
  Machine none;
  none.root_gb = std::nullopt;
  Json fallback = to_json(ollama_install_preflight_with("m:1", "ollama", none.probes()));
  EXPECT_TRUE(fallback.at("storage_free_gb").is_null());
  EXPECT_EQ(fallback.at("storage_scope"), "system_volume_fallback");
}

TEST(PreflightCommand, ThroughTheDispatcherWithTheFakeRuntime) {
  FakeOllamaCli fake;
  FakeApp app;
  // The model is trimmed before use, and a null runtime is accepted.
  auto r = app.call("preflight_ollama_install", Json{{"request", Json{{"model", " sample-model:2b "}, {"runtime", nullptr}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 10u);
  EXPECT_EQ(r->at("model"), "sample-model:2b");
  EXPECT_EQ(r->at("runtime_ready"), true);
  EXPECT_EQ(r->at("model_already_installed"), true);  // the fake lists sample-model:2b
  EXPECT_EQ(r->at("storage_path_exposed"), false);
  EXPECT_TRUE(r->at("storage_free_gb").is_number());
  const char* home = ::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(write_json(*r).find(home), std::string::npos);
  // A single run shows that `--version` was not needed once `list` succeeded.
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at(1), "list");

  struct Refusal {
    Json request;
    std::string error;
  } refusals[] = {
      {Json{{"model", "a b"}}, "Nom de modèle Ollama invalide."},
      {Json{{"model", "  "}}, "Modèle Ollama requis."},
  };
  // The refusals are French sentences produced before any CLI call, which the unchanged run count
  // below confirms.
  for (const auto& c : refusals) {
    auto bad = app.call("preflight_ollama_install", Json{{"request", c.request}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), c.error);
  }
  // A request without a model fails while the request is decoded, and the error names the missing
  // field.
  auto missing = app.call("preflight_ollama_install", Json{{"request", Json{{"runtime", "ollama"}}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing field `model`"), std::string::npos) << missing.error();
  EXPECT_EQ(fake.runs().size(), 1u);
}

// The answer as the page receives it, kept as goldens for the page's answer
// type and its report tests: a model not installed yet, its default store on a
// separate /home with 330.4 GiB free, then a machine whose free space could not
// be measured at all. The time is pinned.
TEST(PreflightAnswerGolden, MeasuredAndUnknownFreeSpace) {
  // 354764974490 bytes on "/home" round to 330.4 GiB. The only listed model differs from the
  // requested one, so it is not installed.
  Machine measured;
  measured.env = {{"HOME", "/home/ana"}};
  measured.mounts = {"/", "/home"};
  measured.available = {{"/home", 354764974490ull}};
  measured.list = "NAME ID SIZE MODIFIED\nllama3.2:latest a80c4f17acd5 2.0 GB 2 weeks ago\n";
  Json answer = to_json(ollama_install_preflight_with("qwen3:8b", "ollama", measured.probes()));
  EXPECT_EQ(answer.at("storage_free_gb"), 330.4);
  EXPECT_EQ(answer.at("model_already_installed"), false);
  // The timestamp is pinned so the golden comparison does not depend on the clock.
  answer["checked_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  testkit::expect_native_answer_golden("preflight_ollama_install", answer);

  Machine unknown;
  unknown.env = {{"HOME", "/home/ana"}};
  unknown.root_gb = std::nullopt;
  // HOME falls under "/", which has no entry in available, and the fallback figure is unset too,
  // so the free space is null.
  Json fallback = to_json(ollama_install_preflight_with("qwen3:8b", "ollama", unknown.probes()));
  EXPECT_TRUE(fallback.at("storage_free_gb").is_null());
  fallback["checked_at_ms"] = 1784541600000;
  testkit::expect_native_answer_golden_at("/tests/vectors/install-preflight-unknown-space-answer.json", fallback);
}

}  // namespace
}  // namespace torvane
