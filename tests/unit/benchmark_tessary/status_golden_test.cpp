// The contribution status as the page's contributions panel receives it,
// kept as a golden file for the page's tests: one contribution prepared,
// approved and exported through the dispatcher, then accepted by the website
// (its export record given the website's submission receipt, as the
// submission leaves it). The fixture's clock and random source fix every
// time, id, digest and pseudonym; no path reaches the answer.
#include "kit/golden.hpp"
#include "server_support.hpp"

namespace torvane::tessary_test {
namespace {

const std::string kGoldenPath = "/tests/vectors/native-answers/get_benchmark_tessary_status.json";

TEST_F(ServerTest, TheStatusThePageReadsOnceTheWebsiteAcceptedTheExport) {
  const Json record = export_one();
  plant_submission(clock_ms - 500);
  auto status = call("get_benchmark_tessary_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();

  // What the panel acts on: one export, active locally and accepted by the
  // website, and no preview waiting for the person.
  const Json& exports = (*status)["registry"]["exports"];
  ASSERT_EQ(exports.size(), 1u);
  const Json& view = exports[0];
  EXPECT_EQ(view["contribution_id"], record["contribution_id"]);
  EXPECT_TRUE(view["revoked_at_ms"].is_null());
  EXPECT_EQ(view["server"]["state"], "accepted");
  EXPECT_EQ(view["server"]["submitted_at_ms"], clock_ms - 500);
  EXPECT_EQ(view["server"]["receipt_declared_digest"], std::string(64, 'd'));
  EXPECT_EQ(view["server"]["network_received"], true);
  EXPECT_TRUE(view["server"]["revoked_at_ms"].is_null());
  for (const auto& preview : (*status)["prepared"]) EXPECT_EQ(preview["state"], "exported");
  EXPECT_EQ((*status)["network_sent"], true);
  EXPECT_EQ((*status)["network_operation_in_progress"], false);
  const std::string text_now = write_json(*status);
  EXPECT_EQ(text_now.find(app.app_data_dir().string()), std::string::npos) << "a path reached the status";

  const Json golden = {{"description",
                        "The answer of get_benchmark_tessary_status once one exported contribution was accepted by the "
                        "website (tests/unit/benchmark_tessary/status_golden_test.cpp); the fixture's clock and "
                        "random source fix its times, ids and pseudonym."},
                       {"answer", *status}};
  const auto text = testkit::golden_text(kGoldenPath, golden.dump(2) + "\n");
  if (!text) return;
  EXPECT_EQ(*text, golden.dump(2) + "\n")
      << "tests/vectors/native-answers/get_benchmark_tessary_status.json is stale: run this test with "
         "TORVANE_WRITE_GOLDENS=1";
}

}  // namespace
}  // namespace torvane::tessary_test
