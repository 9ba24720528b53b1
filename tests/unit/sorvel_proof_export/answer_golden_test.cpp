// The proof export and its check as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the passport of
// the page's capability snapshot exported with a ledger holding the receipts a local
// action lane appended, then the written bundle checked by this installation.
// The clocks and the signing key's seed are pinned; ids and digests drawn at
// random by the lane are pinned by testkit::HexPinner.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/files.hpp"
#include "kit/lane_receipts.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/pinned_values.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"

namespace torvane::sorvel_proof_export {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNow = 1784541600000;  // 2026-07-20T10:00:00Z

// The capability snapshot the page itself prepares, kept by the page's tests
// (tests/ui/tools/write-bridge-snapshot.mjs).
Json page_snapshot() {
  auto parsed = parse_json(testkit::read_text(fs::path(TORVANE_SOURCE_DIR) / "tests/vectors/page-capability-bridge-snapshot.json"));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : Json::object();
}

class ProofAnswerGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    set_random_source_for_test([](size_t n) -> Result<std::string> { return std::string(n, '\x2a'); });
  }
  void TearDown() override {
    set_random_source_for_test(nullptr);
    evidence_ledger::set_clock_for_test(nullptr);
  }
};

TEST_F(ProofAnswerGolden, ExportThenCheckOfABundle) {
  testkit::FakeApp app;
  testkit::record_lane_receipts(app, kNow);
  ASSERT_FALSE(HasFailure());

  const fs::path folder = app.root() / "proofs";
  fs::create_directories(folder);
  app.push_dialog_answer(true);
  app.push_folder_pick(std::optional<fs::path>(folder));
  evidence_ledger::set_clock_for_test([] { return kNow + 60000; });
  const Json passport = page_snapshot()["passport"];
  auto exported = app.call("export_sorvel_proof_bundle",
                           {{"request", {{"schema", kExportRequestSchema}, {"passport", passport}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ((*exported)["status"], "exported");
  EXPECT_EQ((*exported)["ledger_entries"], 2);

  const std::string filename = (*exported)["filename"];
  auto bundle = parse_json(testkit::read_text(folder / filename));
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto checked = app.call("verify_sorvel_proof_bundle",
                          {{"request", {{"schema", kVerifyRequestSchema}, {"document", *bundle}}}});
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ((*checked)["valid"], true);
  EXPECT_EQ((*checked)["same_local_installation"], true);
  EXPECT_EQ((*checked)["export_id"], (*exported)["export_id"]);

  // The bundle's size follows the digits of the export run's measured
  // duration, kept in the ledger.
  Json receipt = *exported;
  EXPECT_GT(receipt["bytes_written"].get<uint64_t>(), 0u);
  receipt["bytes_written"] = 16384;
  testkit::HexPinner pinner;
  testkit::expect_native_answer_golden("export_sorvel_proof_bundle", pinner.pin(receipt));
  testkit::expect_native_answer_golden("verify_sorvel_proof_bundle", pinner.pin(*checked));
}

}  // namespace
}  // namespace torvane::sorvel_proof_export
