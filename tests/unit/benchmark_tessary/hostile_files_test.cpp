// A FIFO or a link to /dev/zero in place of the contribution registry (or of
// its backup when the registry is missing) is a failed read, answered at once.
#include "kit/hostile_files.hpp"
#include "tessary_support.hpp"

namespace torvane::tessary_test {
namespace {

using namespace torvane::tessary;

TEST_F(TessaryTest, RegistryOrBackupThatIsNoRegularFile) {
  for (const auto& kind : testkit::hostile_files()) {
    for (const char* name : {"registry-v1.json", "registry-v1.json.bak"}) {
      SCOPED_TRACE(kind.label + " as " + name);
      fs::create_directories(dir());
      fs::remove(registry_file());
      const fs::path planted = dir() / name;
      kind.plant(planted);
      auto read = testkit::answer_beside(planted, [this] { return read_registry(app, clock_ms); });
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), std::string(name) == "registry-v1.json"
                                  ? "Lecture du registre Benchmark Tessary impossible."
                                  : "Lecture de la sauvegarde Benchmark Tessary impossible.");
      EXPECT_TRUE(fs::is_symlink(planted) || fs::is_fifo(planted));
      fs::remove(planted);
    }
  }
  // With the planted entries gone, the registry is created as on a first run.
  ASSERT_TRUE(read_registry(app, clock_ms).ok());
}

}  // namespace
}  // namespace torvane::tessary_test
