// The gate's embedded texts, its screenshot records and its evidence
// validator, on synthesised files and mutated evidence.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "brightfold_browser/brightfold_browser.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "kit/fake_app.hpp"
#include "lib/util.hpp"
#include "kit/files.hpp"

namespace torvane::brightfold_browser {
namespace {

namespace fs = std::filesystem;

// Counts overlapping matches, because the next search starts one character after the previous hit.
// For example, "aa" occurs twice in "aaa".
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EmbeddedTexts, AreTheContractFilesByteForByte) {
  // TORVANE_SOURCE_DIR points the test at the checked-in contract folder, so any drift between an
  // embedded text and its file fails here.
  const fs::path dir = fs::path(TORVANE_SOURCE_DIR) / "contracts" / "vorure-dizo-v1";
  const std::vector<std::pair<std::string, std::string_view>> files = {
      {"visible-contract.json", visible_contract_text()}, {"brightfold-prelude.js", prelude_text()},
      {"brightfold-controller.js", controller_template()}, {"browser-preflight.sh", preflight_script()},
      {"browser-evaluation.sh", evaluation_script()},
      {"runtime-tool-probe.sh", brightfold_runtime::tool_probe_script()}};
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    // The whole text is compared, so a single changed byte, such as a line ending, fails the case.
    EXPECT_EQ(testkit::read_text(dir / name), text);
  }
}

TEST(EmbeddedTexts, ControllerPlaceholdersOnceEachAndReplaced) {
  // Each placeholder must occur exactly once in the template, so a single replacement fills it
  // completely.
  EXPECT_EQ(count(controller_template(), "__BRIGHTFOLD_NONCE__"), 1u);
  EXPECT_EQ(count(controller_template(), "__BRIGHTFOLD_VISIBLE_CONTRACT__"), 1u);
  const std::string nonce(32, 'a');
  const std::string built = build_controller(nonce);
  EXPECT_EQ(count(built, "__BRIGHTFOLD_NONCE__"), 0u);
  EXPECT_EQ(count(built, "__BRIGHTFOLD_VISIBLE_CONTRACT__"), 0u);
  // The nonce appears exactly once and is quoted, so it is inserted as a string literal in the
  // built controller.
  EXPECT_EQ(count(built, "\"" + nonce + "\""), 1u);
  // The visible contract is embedded verbatim, not re-serialised.
  EXPECT_NE(built.find(visible_contract_text()), std::string::npos);
}

TEST(EmbeddedTexts, ContractMembersInOrder) {
  const Json contract = Json::parse(visible_contract_text());
  std::vector<std::string> keys;
  // The parsed JSON keeps member order, so this checks the contract file's own layout, not an
  // alphabetical one.
  for (auto it = contract.begin(); it != contract.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "benchmark_id", "contract_version", "status", "purpose", "board",
                                            "determinism", "base_layout", "public_api", "snapshot", "dom",
                                            "visible_recipe", "security", "claims"}));
  EXPECT_EQ(contract["schema"], "veltrano.brightfold_visible_gameplay_contract.v1");
  EXPECT_EQ(contract["base_layout"]["obstacles"].size(), 22u);
  EXPECT_EQ(contract["visible_recipe"]["default_seeds"], Json::array({17011, 17029, 17047}));
}

std::string png_header(uint32_t width, uint32_t height, size_t total) {
  // The bytes start with the standard 8-byte PNG signature, followed by an IHDR chunk header with
  // a length of 13.
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
  // The buffer is padded with zeros up to total. The 127-byte case is still longer than the 24
  // header bytes, so only the size check can fail it.
  bytes.resize(total, '\0');
  return bytes;
}

TEST(ScreenshotEvidence, RecordsOrSentences) {
  testkit::TempDir tmp;
  struct Case {
    const char* name;
    std::string bytes;  // empty: a link to a valid PNG
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"right", png_header(1440, 900, 300), ""},
      {"one row too many", png_header(1440, 901, 300), "Dimensions de capture Brightfold incoherentes."},
      {"under 128 bytes", png_header(1440, 900, 127), "Capture Brightfold hors limites."},
      {"not PNG", std::string(300, 'x'), "Capture Brightfold non PNG."},
      {"link to a valid PNG", "", "Capture Brightfold hors limites."},
  };
  // A single valid file is written first, so the symlink case can point at a PNG that passes every
  // other check.
  const fs::path valid = tmp.path() / "valid.png";
  std::ofstream(valid, std::ios::binary) << png_header(1440, 900, 300);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path file = tmp.path() / ("shot" + std::to_string(i) + ".png");
    // A symlink to a valid PNG is rejected with the size-limit message, so links are refused
    // rather than followed.
    if (c.bytes.empty()) fs::create_symlink(valid, file);
    else std::ofstream(file, std::ios::binary) << c.bytes;
    auto r = screenshot_evidence(file, "desktop", 1440, 900);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The record has exactly these five members. Comparing dump() output also checks their
    // alphabetical order.
    const Json want = {{"bytes", 300}, {"height", 900}, {"label", "desktop"},
                       {"sha256", sha256_hex(c.bytes)}, {"width", 1440}};
    EXPECT_EQ(r.value().dump(), want.dump());
  }
  auto missing = screenshot_evidence(tmp.path() / "none.png", "desktop", 1440, 900);
  ASSERT_FALSE(missing.ok());
  // rfind(prefix, 0) == 0 tests for a prefix; the rest of the message, presumably naming the file,
  // varies per run.
  EXPECT_EQ(missing.error().rfind("Capture Brightfold absente: ", 0), 0u);
}

Json good_evidence(const std::string& digest) {
  Json shots = Json::array();
  // One screenshot is built per kViewports entry, in that order. The "screenshots swapped" case
  // shows the validator requires this exact order.
  for (const Viewport& vp : kViewports)
    shots.push_back({{"bytes", 4000}, {"height", vp.height}, {"label", vp.label}, {"sha256", std::string(64, 'a')},
                     {"width", vp.width}});
  // This set of 21 members is exact: adding or removing any member fails with the "unexpected
  // fields" message.
  return {{"browser_family", "chromium"},
          {"browser_origin", "system"},
          {"checks_passed", 39},
          {"checks_total", 39},
          {"controller_kind", "trusted_public_contract_controller_v1"},
          {"duration_ms", 1200},
          {"execution_copy_ephemeral", true},
          {"hidden_suite_used", false},
          {"independent_process", true},
          {"input_modes", {"keyboard", "mouse", "touch"}},
          {"kind", "chromium_visible_gameplay_gate"},
          {"network_namespace_enforced", true},
          {"public_contract_only", true},
          {"screenshots", shots},
          {"seeds_total", 3},
          {"started", true},
          {"submission_digest", digest},
          {"succeeded", true},
          {"timed_out", false},
          {"viewports_total", 3},
          {"workspace_read_only", true}};
}

TEST(EvidenceValidator, Mutations) {
  const std::string digest = sha256_hex("submission");
  ASSERT_TRUE(validate_visible_browser_evidence(good_evidence(digest), digest).ok());
  const std::string incoherent = "Preuve navigateur Brightfold incoherente.";
  const std::string shot = "Capture navigateur Brightfold incoherente.";
  struct Case {
    const char* name;
    std::function<void(Json&)> mutate;
    std::string want;  // empty: still valid
  };
  // The cases map out the accepted ranges. duration_ms must be an integer from 1 to 60000.
  // checks_passed must equal checks_total. input_modes must be keyboard, mouse, touch in that
  // order. The submission digest must match its text exactly, while a screenshot sha256 may be
  // upper case but must be 64 characters long.
  const std::vector<Case> cases = {
      {"not an object", [](Json& e) { e = nullptr; }, "Preuve navigateur absente."},
      {"extra member", [](Json& e) { e["extra"] = 1; }, "Champs de preuve navigateur inattendus."},
      {"missing member", [](Json& e) { e.erase("kind"); }, "Champs de preuve navigateur inattendus."},
      {"input modes not an array", [](Json& e) { e["input_modes"] = "keyboard"; }, "Modes d'entree navigateur absents."},
      {"screenshots not an array", [](Json& e) { e["screenshots"] = Json::object(); }, "Captures navigateur absentes."},
      {"other kind", [](Json& e) { e["kind"] = "chromium"; }, incoherent},
      {"other origin", [](Json& e) { e["browser_origin"] = "download"; }, incoherent},
      {"playwright origin", [](Json& e) { e["browser_origin"] = "playwright_cache"; }, ""},
      {"string true", [](Json& e) { e["succeeded"] = "true"; }, incoherent},
      {"timed out", [](Json& e) { e["timed_out"] = true; }, incoherent},
      {"duration 0", [](Json& e) { e["duration_ms"] = 0; }, incoherent},
      {"duration 60001", [](Json& e) { e["duration_ms"] = 60001; }, incoherent},
      {"duration 60000", [](Json& e) { e["duration_ms"] = 60000; }, ""},
      {"duration with a fraction", [](Json& e) { e["duration_ms"] = 1200.5; }, incoherent},
      {"hidden suite used", [](Json& e) { e["hidden_suite_used"] = true; }, incoherent},
      {"seeds 2", [](Json& e) { e["seeds_total"] = 2; }, incoherent},
      {"modes reordered", [](Json& e) { e["input_modes"] = {"mouse", "keyboard", "touch"}; }, incoherent},
      {"38 passed", [](Json& e) { e["checks_passed"] = 38; }, incoherent},
      {"upper-case digest", [&](Json& e) { e["submission_digest"] = "A" + digest.substr(1); }, incoherent},
      {"two screenshots", [](Json& e) { e["screenshots"].erase(2); }, incoherent},
      {"screenshot extra key", [](Json& e) { e["screenshots"][1]["path"] = "x"; }, "Champs de preuve navigateur inattendus."},
      {"screenshots swapped",
       [](Json& e) { std::swap(e["screenshots"][1], e["screenshots"][2]); }, shot},
      {"screenshot 127 bytes", [](Json& e) { e["screenshots"][0]["bytes"] = 127; }, shot},
      {"screenshot upper-case sha", [](Json& e) { e["screenshots"][0]["sha256"] = std::string(64, 'F'); }, ""},
      {"screenshot sha 63", [](Json& e) { e["screenshots"][0]["sha256"] = std::string(63, 'a'); }, shot},
      {"screenshot sha 65", [](Json& e) { e["screenshots"][0]["sha256"] = std::string(65, 'a'); }, shot},
      {"screenshot width 1441", [](Json& e) { e["screenshots"][0]["width"] = 1441; }, shot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json e = good_evidence(digest);
    c.mutate(e);
    const Status s = validate_visible_browser_evidence(e, digest);
    if (c.want.empty()) EXPECT_TRUE(s.ok()) << s.error();
    else EXPECT_EQ(s.ok() ? "" : s.error(), c.want);
  }
}

TEST(Evaluate, MissingEvaluationFolderIsAWriteError) {
  testkit::TempDir tmp;
  // The run folder does not exist. The failure appears when the evidence is written, not before
  // evaluation starts.
  auto r = evaluate_visible_browser(tmp.path() / "run", std::string(64, '0'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ecriture de la preuve navigateur impossible: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace torvane::brightfold_browser
