// Router candidates: the version token, the time limit, bounded version
// probes of fake tools on PATH (one thread per tool), and the local-model
// rules with their capabilities.
#include <gtest/gtest.h>

#include <string>

#include "capability_router/capability_router.hpp"
#include "fakes/agent_cli/fake_agent_cli.hpp"
#include "router_fixtures.hpp"

namespace torvane::capability_router {
namespace {

using testkit::AgentReply;
using testkit::FakeAgentCli;

// Puts a NUL after each byte, so "ab" becomes a, NUL, b, NUL: the UTF-16LE form of ASCII text,
// used to mimic tools that print wide text. Only ASCII input yields valid UTF-16LE this way.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// version_token searches standard output and standard error for the first whitespace-separated
// piece that holds a digit and only allowed characters, or gives nullopt. The rows pin the
// details: brackets, parentheses and a trailing semicolon around a piece are dropped, a leading v
// is kept, a piece with a colon or longer than 64 bytes is passed over, a non-breaking space
// separates pieces, NUL bytes are ignored, and + and _ are allowed where * is not.
TEST(VersionToken, FirstPieceThatLooksLikeAVersion) {
  struct Case {
    const char* name;
    std::string out, err;
    std::optional<std::string> want;
  };
  // Worked rows: in "build:42 release 7" the first piece has a colon and the second no digit, so 7
  // is returned; 65 ones make a piece one byte over the 64-byte limit, so 2.0 wins.
  const std::vector<Case> cases = {
      {"name then version", "codex-cli 0.41.0\n", "", "0.41.0"},
      {"in parentheses", "2.1.4 (Claude Code)\n", "", "2.1.4"},
      {"v in parentheses", "Claude Code (v2.1.4)\n", "", "v2.1.4"},
      {"a path and a colon first", "/usr/bin/tool: 1.2\n", "", "1.2"},
      {"no digit at all", "kimi version unknown\n", "", std::nullopt},
      {"only on standard error", "", "hermes-agent [0.9.1];\n", "0.9.1"},
      {"UTF-16LE with NULs", utf16le("Kimi Code (v1.3.0)\r\n"), "", "v1.3.0"},
      {"a piece with a colon is skipped", "build:42 release 7\n", "", "7"},
      {"a piece over 64 bytes is skipped", std::string(65, '1') + " 2.0", "", "2.0"},
      {"non-breaking space separates", "tool\xC2\xA0" "3.4.5", "", "3.4.5"},
      {"other characters refuse a piece", "v1.0* 2.0+build_7", "", "2.0+build_7"},
  };
  // All rows run in one test, so SCOPED_TRACE puts the row name into each failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(version_token(c.out, c.err), c.want);
  }
}

// version_timeout turns requested seconds into a duration: no value gives the default 4, anything
// under 2 is raised to 2 and anything over 8 cut to 8, so 0 gives 2, 5 stays 5 and 100 gives 8.
TEST(VersionTimeout, ClampedToTwoToEightSeconds) {
  const std::vector<std::pair<std::optional<uint64_t>, int>> cases = {
      {std::nullopt, 4}, {0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {9, 8}, {100, 8}};
  for (const auto& [in, want] : cases) EXPECT_EQ(version_timeout(in).count(), want);
}

// Finds a known tool profile by id; a misspelled id throws and fails the test instead of probing
// an empty profile.
const ToolProfile& profile(const std::string& id) {
  for (const auto& t : known_tools())
    if (t.id == id) return t;
  throw std::runtime_error("no tool " + id);
}

// probe_tool runs the profile's commands with --version in turn until one exits zero. The rows
// show the outcomes: a zero exit makes the candidate available even when no version is found; a
// non-zero exit counts as not found despite a version in the output; a hang with no later answer
// is a timeout under the hanging command's name; with nothing installed, executable falls back to
// the first command; a later command that answers wins over an earlier one that hung or failed.
TEST(ProbeTool, OutcomesOfTheVersionCommands) {
  struct Case {
    const char* name;
    std::string tool;
    std::vector<std::pair<std::string, AgentReply>> installed;  // command name, its --version answer
    bool available;
    std::optional<std::string> version;
    std::string executable;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"codex answers", "codex-cli", {{"codex", {"codex-cli 0.41.0\n"}}}, true, "0.41.0", "codex",
       "version_command_succeeded"},
      {"claude answers in UTF-16LE", "claude-code", {{"claude", {utf16le("(v2.1.4)\n")}}}, true, "v2.1.4", "claude",
       "version_command_succeeded"},
      {"kimi without a digit", "kimi-code", {{"kimi", {"kimi: ready\n"}}}, true, std::nullopt, "kimi",
       "version_command_succeeded"},
      {"a non-zero exit even with a version", "kimi-code", {{"kimi", {"kimi 1.2.3\n", "", 1, ""}}}, false,
       std::nullopt, "kimi", "not_found"},
      {"not installed", "codex-cli", {}, false, std::nullopt, "codex", "not_found"},
      {"only hermes-agent answers", "hermes-agent", {{"hermes-agent", {"hermes-agent 0.9.1\n"}}}, true, "0.9.1",
       "hermes-agent", "version_command_succeeded"},
      {"hermes hangs, hermes-agent missing", "hermes-agent", {{"hermes", {"", "", 0, "hang"}}}, false, std::nullopt,
       "hermes", "timeout"},
      {"hermes hangs, hermes-agent answers", "hermes-agent",
       {{"hermes", {"", "", 0, "hang"}}, {"hermes-agent", {"Hermes Agent v0.9.2\n"}}}, true, "v0.9.2", "hermes-agent",
       "version_command_succeeded"},
      {"hermes fails, hermes-agent answers", "hermes-agent",
       {{"hermes", {"", "boom", 3, ""}}, {"hermes-agent", {"0.9.3"}}}, true, "0.9.3", "hermes-agent",
       "version_command_succeeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row, so the replies and recorded runs of one row never reach the next.
    FakeAgentCli fake(/*exclusive=*/true);
    for (const auto& [name, reply] : c.installed) fake.on(name, "--version", reply);
    // A short limit only where something hangs; otherwise a generous one.
    bool hangs = false;
    for (const auto& [name, reply] : c.installed) hangs = hangs || reply.mode == "hang";
    const auto limit = std::chrono::seconds(hangs ? 2 : 20);
    auto cand = probe_tool(profile(c.tool), kNativeEnvironment, limit);
    EXPECT_EQ(cand.available, c.available);
    EXPECT_EQ(cand.version, c.version);
    EXPECT_EQ(cand.executable, c.executable);
    EXPECT_EQ(cand.evidence["status"], c.status);
    // timeout_ms echoes the limit in milliseconds: 2 s gives 2000 and 20 s gives 20000.
    EXPECT_EQ(cand.evidence["timeout_ms"], limit.count() * 1000);
    // The native environment suffixes the tool id, so a profile id x yields the candidate id
    // x:linux_native.
    EXPECT_EQ(cand.id, c.tool + ":linux_native");
    // Each installed command ran exactly once, with only --version: there is no retry after a hang
    // or a failed exit.
    for (const auto& [name, reply] : c.installed) EXPECT_EQ(fake.runs(name), std::vector<std::string>{"--version"});
  }
}

// The rogue profile lists rm before a known tool command; rm is never run and the probe settles on
// the second name, so a command is executed only if it is on probe_tool's own list, whatever the
// profile says.
TEST(ProbeTool, RunsOnlyAllowListedNamesInTheNativeEnvironment) {
  FakeAgentCli fake(/*exclusive=*/true);
  fake.on("rm", "--version", {"rm 9.1\n"});
  fake.on("codex", "--version", {"codex-cli 0.41.0\n"});
  ToolProfile rogue{"rogue", "x", "Rogue", {"rm", "codex"}, {"code"}};
  auto cand = probe_tool(rogue, kNativeEnvironment, std::chrono::seconds(20));
  EXPECT_TRUE(cand.available);
  EXPECT_EQ(cand.executable, "codex");
  EXPECT_TRUE(fake.runs("rm").empty());

  // A non-native environment name gives not_found without running anything, so the command's run
  // count stays at the single native probe.
  auto wsl = probe_tool(profile("codex-cli"), "wsl_default", std::chrono::seconds(2));
  EXPECT_FALSE(wsl.available);
  EXPECT_EQ(wsl.evidence["status"], "not_found");
  EXPECT_EQ(fake.runs("codex").size(), 1u);  // only the native probe above
}

// With nothing installed, detect_cli_candidates still returns one record per known tool, in a
// fixed order of ids, each unavailable, versionless and not_found, with executable set to the
// first command of its profile.
TEST(DetectCliCandidates, NoToolInstalled) {
  FakeAgentCli fake(/*exclusive=*/true);
  auto found = detect_cli_candidates(true, std::chrono::seconds(2));
  ASSERT_TRUE(found.ok());
  std::vector<std::string> ids, executables;
  for (const auto& c : *found) {
    ids.push_back(c.id);
    executables.push_back(c.executable);
    EXPECT_FALSE(c.available);
    EXPECT_EQ(c.version, std::nullopt);
    EXPECT_EQ(c.evidence["status"], "not_found");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code:linux_native", "codex-cli:linux_native",
                                           "hermes-agent:linux_native", "kimi-code:linux_native"}));
  EXPECT_EQ(executables, (std::vector<std::string>{"claude", "codex", "hermes", "kimi"}));
}

// Tools are probed in parallel, but the records keep the fixed order of ids; the hanging fourth
// tool alone ends unavailable, with status timeout after the 2 s limit.
TEST(DetectCliCandidates, FourToolsTheirRecordsInOrder) {
  FakeAgentCli fake(/*exclusive=*/true);
  fake.on("codex", "--version", {"codex-cli 0.41.0\n"});
  fake.on("claude", "--version", {"2.1.4 (Claude Code)\n"});
  fake.on("hermes", "--version", {"Hermes Agent v0.12.0\n"});
  fake.on("kimi", "--version", {"", "", 0, "hang"});  // installed but does not answer
  auto found = detect_cli_candidates(false, std::chrono::seconds(2));
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 4u);
  // The serialised record writes top-level members in declaration order, while the nested auth and
  // evidence maps come out with keys in byte order; timeout_ms 2000 is the 2 s limit.
  EXPECT_EQ(write_json(to_json((*found)[1])),
            R"j({"id":"codex-cli:linux_native","provider":"openai","label":"Codex CLI · Linux","kind":"official_cli",)j"
            R"j("environment":"linux_native","available":true,"version":"0.41.0","executable":"codex",)j"
            R"j("capabilities":["analysis","audit","code","planning","repository_edit","tests"],"access_mode":"vendor_cli",)j"
            R"j("cost_mode":"subscription_or_vendor_quota_unknown",)j"
            R"j("auth":{"credentials_read_by_veltrano":false,"owner":"vendor_cli","quota_verified":false,"status":"not_inspected"},)j"
            R"j("evidence":{"command_path_returned":false,"credential_files_read_by_veltrano":false,"kind":"bounded_version_command",)j"
            R"j("network_request_by_veltrano":false,"status":"version_command_succeeded","timeout_ms":2000}})j");
  EXPECT_EQ((*found)[0].version, "2.1.4");
  EXPECT_EQ((*found)[2].version, "v0.12.0");
  EXPECT_FALSE((*found)[3].available);
  EXPECT_EQ((*found)[3].evidence["status"], "timeout");
}

// Every reference gets analysis, local_inference, privacy_local and writing; code, planning and
// orchestration are added from letters in the reference, matched without regard to case, as the
// mixed-case rows show. The list is sorted in byte order, not in the order the capabilities were
// added.
TEST(LocalModelCapabilities, FromTheNameInByteOrder) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"qwen2.5-coder:7b", {"analysis", "code", "local_inference", "privacy_local", "writing"}},
      {"llama3.2:3b", {"analysis", "local_inference", "privacy_local", "writing"}},
      {"Hermes3:8b", {"analysis", "local_inference", "orchestration", "planning", "privacy_local", "writing"}},
      {"DeepSeek-R1:14b", {"analysis", "code", "local_inference", "privacy_local", "writing"}},
      {"CodeLlama:13b", {"analysis", "code", "local_inference", "privacy_local", "writing"}},
      {"nous-hermes-qwen", {"analysis", "code", "local_inference", "orchestration", "planning", "privacy_local", "writing"}},
  };
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(local_model_capabilities(ref), want);
  }
}

// Local models reach the router through route_capabilities; no tool here.
Result<Json> route_models(const std::vector<LocalModelCapabilityInput>& models) {
  // No tool candidates are passed, so the document's candidates are the local models alone, and
  // any bad model makes the whole call fail.
  auto r = fixtures::request();
  r.installed_models = models;
  return route_capabilities(r, {});
}

// Collects the candidate ids in document order.
std::vector<std::string> candidate_ids(const Json& doc) {
  std::vector<std::string> out;
  for (const auto& c : doc["candidates"]) out.push_back(c["id"]);
  return out;
}

// Reference and runtime lose surrounding spaces, and the runtime is compared without case:
// "Ollama" and no runtime give the native environment, while "  WSL ", "OLLAMA-WSL" and
// "wsl_default" give WSL and "ollama_wsl" stays native. The reference keeps its case. A repeated
// reference in one environment keeps one candidate, while the same reference in two environments
// keeps both. Sizes from 0 to 10000 inclusive pass; negative, larger or infinite sizes fail.
TEST(LocalModels, RulesAndEnvironments) {
  using fixtures::model;
  // 253 letters plus ":7b" make 256 bytes, the largest accepted; one more letter makes 257, which
  // is refused.
  const std::string ref256 = std::string(253, 'a') + ":7b";
  const std::string ref257 = std::string(254, 'a') + ":7b";
  struct Case {
    const char* name;
    std::vector<LocalModelCapabilityInput> models;
    // Holds the expected ids when the call succeeds, or the exact error text when it fails.
    std::variant<std::vector<std::string>, const char*> want;  // candidate ids, or the error
  };
  // In the last row the second model has a bad reference and the third a bad size; only the
  // reference error is reported, because checking stops at the first broken member in list order.
  const std::vector<Case> cases = {
      {"native and WSL copies of one model",
       {model("qwen2.5-coder:7b", "Ollama"), model("  qwen2.5-coder:7b  ", "  WSL ")},
       std::vector<std::string>{"local-model:ollama_native:qwen2.5-coder:7b", "local-model:ollama_wsl:qwen2.5-coder:7b"}},
      {"the same model twice in one environment", {model("llama3:8b", "ollama", 4.7), model("llama3:8b", std::nullopt, 9.0)},
       std::vector<std::string>{"local-model:ollama_native:llama3:8b"}},
      {"OLLAMA-WSL selects WSL, ollama_wsl does not",
       {model("a:1", "OLLAMA-WSL"), model("b:1", "ollama_wsl"), model("c:1", "wsl_default")},
       std::vector<std::string>{"local-model:ollama_native:b:1", "local-model:ollama_wsl:a:1", "local-model:ollama_wsl:c:1"}},
      {"case of the reference kept", {model("Qwen/Qwen2.5:7B")}, std::vector<std::string>{"local-model:ollama_native:Qwen/Qwen2.5:7B"}},
      {"256 bytes accepted", {model(ref256)}, std::vector<std::string>{"local-model:ollama_native:" + ref256}},
      {"257 bytes refused", {model(ref257)}, "Reference de modele local invalide."},
      {"dot dot", {model("../x:1")}, "Reference de modele local invalide."},
      {"leading slash", {model("/models/x")}, "Reference de modele local invalide."},
      {"double slash", {model("a//b")}, "Reference de modele local invalide."},
      {"inner space", {model("qwen 2.5")}, "Reference de modele local invalide."},
      {"empty after trimming", {model("   ")}, "Reference de modele local invalide."},
      {"size -1", {model("a:1", std::nullopt, -1.0)}, "Taille de modele local invalide."},
      {"size 10000.5", {model("a:1", std::nullopt, 10000.5)}, "Taille de modele local invalide."},
      {"size not finite", {model("a:1", std::nullopt, std::numeric_limits<double>::infinity())}, "Taille de modele local invalide."},
      {"sizes 0 and 10000", {model("a:1", std::nullopt, 0.0), model("b:1", std::nullopt, 10000.0)},
       std::vector<std::string>{"local-model:ollama_native:a:1", "local-model:ollama_native:b:1"}},
      {"the first broken member ends the call", {model("ok:1"), model("bad model"), model("x:1", std::nullopt, -5.0)},
       "Reference de modele local invalide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = route_models(c.models);
    if (auto* ids = std::get_if<std::vector<std::string>>(&c.want)) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(candidate_ids(*r), *ids);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::get<const char*>(c.want));
    }
  }
}

// Two spellings of one reference under WSL collapse to one candidate that keeps the first member's
// 4.7; the third model, with no runtime, is native, comes first and has size_gb written as null. A
// local record has a null version and the runtime's command as executable.
TEST(LocalModels, CandidateRecord) {
  auto r = route_models({fixtures::model(" llama3:8b ", "wsl", 4.7), fixtures::model("llama3:8b", "wsl", 9.0),
                         fixtures::model("phi3:mini")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(write_json((*r)["candidates"][1]),
            R"j({"id":"local-model:ollama_wsl:llama3:8b","provider":"ollama","label":"llama3:8b · Ollama WSL","kind":"local_model",)j"
            R"j("environment":"ollama_wsl","available":true,"version":null,"executable":"ollama",)j"
            R"j("capabilities":["analysis","local_inference","privacy_local","writing"],"access_mode":"local_inference",)j"
            R"j("cost_mode":"local_energy",)j"
            R"j("auth":{"credentials_read_by_veltrano":false,"owner":"local_runtime","quota_verified":false,"status":"not_required"},)j"
            R"j("evidence":{"command_path_returned":false,"credential_files_read_by_veltrano":false,"kind":"machine_scan_installed_model",)j"
            R"j("network_request_by_veltrano":false,"size_gb":4.7,"status":"reported_installed"}})j");
  EXPECT_EQ((*r)["candidates"][0]["label"], "phi3:mini · Ollama natif");
  EXPECT_TRUE((*r)["candidates"][0]["evidence"]["size_gb"].is_null());
}

// Exactly 64 models are accepted; a 65th refuses the whole call rather than dropping the extra
// model.
TEST(LocalModels, AtMostSixtyFour) {
  std::vector<LocalModelCapabilityInput> models;
  for (int i = 0; i < 64; ++i) models.push_back(fixtures::model("m" + std::to_string(i) + ":1"));
  auto ok = route_models(models);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["candidates"].size(), 64u);
  models.push_back(fixtures::model("m64:1"));
  auto refused = route_models(models);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Trop de modeles locaux dans le contrat Capability Router.");
}

}  // namespace
}  // namespace torvane::capability_router
