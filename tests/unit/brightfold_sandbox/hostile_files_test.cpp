// A FIFO or a link to /dev/zero in place of the active manifest (or of its
// backup) is refused at once by the status command instead of blocking it.
#include <gtest/gtest.h>

#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "kit/fake_app.hpp"
#include "kit/hostile_files.hpp"

namespace torvane::brightfold_sandbox {
namespace {

namespace fs = std::filesystem;

TEST(SandboxHostileFiles, ActiveManifestOrBackupThatIsNoRegularFile) {
  for (const auto& kind : testkit::hostile_files()) {
    for (const char* name : {"active.json", "active.json.bak"}) {
      SCOPED_TRACE(kind.label + " as " + name);
      testkit::FakeApp app;
      const fs::path root = app.app_data_dir() / kSandboxFolder;
      fs::create_directories(root);
      const fs::path planted = root / name;
      kind.plant(planted);
      auto status = testkit::answer_beside(planted, [&app] { return get_worker_sandbox_status(app); });
      ASSERT_FALSE(status.ok());
      const std::string want = std::string(name) == "active.json" ? "Manifeste sandbox illisible: pas un fichier ordinaire"
                                                                  : "Backup sandbox illisible: pas un fichier ordinaire";
      EXPECT_EQ(status.error(), want);
      EXPECT_TRUE(fs::is_symlink(planted) || fs::is_fifo(planted));
    }
  }
}

}  // namespace
}  // namespace torvane::brightfold_sandbox
