// The vault commands' answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the export of the
// recorded scan with the benchmark answer the benchmark's own test keeps, the
// opening of that vault (through a fake `xdg-open` that records its
// arguments), and the memory journal of that scan. The vault's folder depends on the data directory and the
// moment: it is pinned.
#include <gtest/gtest.h>

#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "kit/fake_opener.hpp"
#include "kit/files.hpp"
#include "kit/native_answer_golden.hpp"
#include "obsidian_vault/obsidian_vault.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPinnedVaults = "/home/utilisateur/.local/share/veltrano-local-torvane/obsidian-vaults/";
constexpr const char* kPinnedMs = "1784542500000";  // 2026-07-20T10:15:00Z

Json benchmark_answer() {
  auto parsed =
      parse_json(testkit::read_text(fs::path(TORVANE_SOURCE_DIR) / "tests/vectors/native-benchmark-answer.json"));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? (*parsed)["answer"] : Json();
}

TEST(VaultAnswerGolden, ExportThenOpen) {
  testkit::RecordingOpener opener;
  testkit::FakeApp app;
  auto exported = app.call("export_obsidian_vault", {{"scan", testing_scan::recorded_scan()},
                                                     {"benchmark", benchmark_answer()},
                                                     {"memoryMarkdown", "# Memoire\n"}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  const std::string path = exported->at("path");
  ASSERT_TRUE(fs::is_directory(path)) << path;
  EXPECT_EQ(fs::path(path).parent_path(), fs::absolute(app.app_data_dir() / "obsidian-vaults"));
  Json pinned = *exported;
  // "<slug>-<milliseconds>" in the vaults folder.
  const std::string folder = fs::path(path).filename().string();
  ASSERT_NE(folder.rfind('-'), std::string::npos) << folder;
  pinned["path"] = kPinnedVaults + folder.substr(0, folder.rfind('-') + 1) + kPinnedMs;
  testkit::expect_native_answer_golden("export_obsidian_vault", pinned);

  auto opened = app.call("open_obsidian_vault", {{"path", path}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  testkit::expect_native_answer_golden("open_obsidian_vault", *opened);
  ASSERT_TRUE(testkit::eventually([&] { return opener.runs().size() == 1; }));
}

TEST(VaultAnswerGolden, MemoryJournalOfTheRecordedScan) {
  testkit::FakeApp app;
  auto journal = app.call("generate_lorekiln", {{"scan", testing_scan::recorded_scan()}, {"compatibility", nullptr}});
  ASSERT_TRUE(journal.ok()) << journal.error();
  ASSERT_TRUE(journal->is_string()) << journal->dump();
  testkit::expect_native_answer_golden("generate_lorekiln", *journal);
}

}  // namespace
}  // namespace torvane
