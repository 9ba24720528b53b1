// The board observation as the page receives it through the dispatcher, kept
// as a golden for the page's answer type: the fake Planka 2 board with a
// complete ready card, a bare one, one in progress and the two system lists.
// The instance address (its port) and the moment of the reading are pinned.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/planka_board.hpp"

namespace torvane {
namespace {

TEST(BoardObserverAnswerGolden, TheFakePlankaBoard) {
  testkit::FakeHttpServer planka;
  planka.route("GET", std::string("/api/boards/") + testkit::planka::kBoardId,
               testkit::FakeResponse{.status = 200, .body = testkit::planka::board_reply()});
  testkit::FakeApp app;
  auto answer = app.call("observe_planka_board", {{"request",
                                                   {{"schema", "veltrano.board_observer_request.v1"},
                                                    {"adapter", "planka"},
                                                    {"instance_url", planka.url()},
                                                    {"board_id", testkit::planka::kBoardId},
                                                    {"api_key", testkit::planka::kApiKey},
                                                    {"timeout_seconds", 12}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  Json pinned = *answer;
  Json& snapshot = pinned["snapshot"];
  EXPECT_EQ(snapshot["source"]["instance_url"], planka.url());
  EXPECT_GT(snapshot["observed_at_ms"].get<uint64_t>(), 0u);
  ASSERT_GE(snapshot["cards"].size(), 3u);
  EXPECT_FALSE(snapshot["detected_permission_labels"].empty());
  snapshot["source"]["instance_url"] = "http://127.0.0.1:1337";
  snapshot["observed_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  testkit::expect_native_answer_golden("observe_planka_board", pinned);
}

}  // namespace
}  // namespace torvane
