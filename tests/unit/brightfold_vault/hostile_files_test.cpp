// What a neighbour can put where the vault keeps its files: a FIFO or a link
// to /dev/zero in place of the suite or its backup is refused at once (the
// status command runs on the window's thread), and the temporary sidecar is
// created new, never through a link planted under its name.
#include <gtest/gtest.h>

#include "brightfold_vault/brightfold_vault.hpp"
#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/hostile_files.hpp"

namespace torvane::brightfold_vault {
namespace {

namespace fs = std::filesystem;
using testkit::FakeApp;
using testkit::read_text;
using testkit::write_text;

Json a_suite() {
  std::vector<unsigned char> bytes(32 + 8 * 5);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(7 + i * 13);
  return create_hidden_suite(bytes, 5, 99).value();
}

TEST(VaultHostileFiles, SuiteOrBackupThatIsNoRegularFile) {
  for (const auto& kind : testkit::hostile_files()) {
    for (const char* where : {"suite", "backup"}) {
      SCOPED_TRACE(kind.label + " as the " + where);
      FakeApp app;
      const fs::path suite = vault_path(app).value();
      const fs::path planted =
          std::string(where) == "suite" ? suite : suite.parent_path() / "brightfold-hidden-suite-v1.json.bak";
      kind.plant(planted);
      auto status = testkit::answer_beside(planted, [&app] { return get_brightfold_hidden_suite_status(app); });
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), "Lecture Hidden Suite impossible: pas un fichier ordinaire");
      // Nothing was moved: the planted entry is still there, under its name.
      EXPECT_TRUE(fs::is_symlink(planted) || fs::is_fifo(planted));
      // A clear empties the vault, planted entry included.
      auto cleared = clear_brightfold_hidden_suite(app);
      ASSERT_TRUE(cleared.ok()) << cleared.error();
      EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    }
  }
}

TEST(VaultHostileFiles, TheTemporarySidecarIsNeverWrittenThroughALink) {
  testkit::TempDir outside;
  const fs::path victim = outside.path() / "victim";
  write_text(victim, "keep");
  FakeApp app;
  const fs::path suite = vault_path(app).value();
  const fs::path tmp = suite.parent_path() / "brightfold-hidden-suite-v1.json.tmp";
  // Between the removal of a stale sidecar and the creation of the new one.
  set_before_temporary_write_for_test([&](const fs::path& temporary) {
    EXPECT_EQ(temporary, tmp);
    fs::create_symlink(victim, temporary);
  });
  auto written = write_suite_path(suite, a_suite());
  set_before_temporary_write_for_test({});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Ecriture temporaire Hidden Suite impossible: ", 0), 0u) << written.error();
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_FALSE(fs::exists(suite));
  // The link left there is a stale sidecar: the next write removes it first.
  ASSERT_TRUE(write_suite_path(suite, a_suite()).ok());
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_TRUE(read_suite_path(suite).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
}

}  // namespace
}  // namespace torvane::brightfold_vault
