// The compiled work card as the page receives it through the dispatcher, kept
// as goldens for the page's answer type: the complete ready card of the fake
// Planka board compiled with a local context (a plan ready for human review),
// and its bare ready card (a blocked plan). The cards come from the board
// observer run against the fake board. The moment of the compilation is
// pinned and the plan sealed again over it.
#include <gtest/gtest.h>

#include "kit/fake_app.hpp"
#include "kit/fake_http_server.hpp"
#include "kit/native_answer_golden.hpp"
#include "kit/planka_board.hpp"
#include "lib/util.hpp"

namespace torvane {
namespace {

// The card `id` of the fake board, as the board observer gives it to the page.
Json observed_card(testkit::FakeApp& app, const char* id) {
  testkit::FakeHttpServer planka;
  planka.route("GET", std::string("/api/boards/") + testkit::planka::kBoardId,
               testkit::FakeResponse{.status = 200, .body = testkit::planka::board_reply()});
  auto observed = app.call("observe_planka_board", {{"request",
                                                     {{"schema", "veltrano.board_observer_request.v1"},
                                                      {"adapter", "planka"},
                                                      {"instance_url", planka.url()},
                                                      {"board_id", testkit::planka::kBoardId},
                                                      {"api_key", testkit::planka::kApiKey}}}});
  EXPECT_TRUE(observed.ok()) << observed.error();
  if (!observed.ok()) return Json();
  for (const Json& card : (*observed)["snapshot"]["cards"])
    if (card["source_key"] == testkit::planka::card_key(id)) return card;
  ADD_FAILURE() << "card " << id << " not on the board";
  return Json();
}

// The answer with the compilation moment pinned and the plan sealed over it.
Json pinned_answer(Json answer) {
  Json& plan = answer["plan"];
  EXPECT_GT(plan["created_at_ms"].get<uint64_t>(), 0u);
  plan["created_at_ms"] = 1784541600000;  // 2026-07-20T10:00:00Z
  Json unsealed = plan;
  unsealed.erase("integrity");
  plan["integrity"] = sorted_json(integrity_block(canonical_sha256(unsealed)));
  return answer;
}

TEST(DorudevirComposerAnswerGolden, TheCompleteReadyCard) {
  testkit::FakeApp app;
  Json card = observed_card(app, testkit::planka::kReadyCardId);
  ASSERT_TRUE(card.is_object());
  auto answer = app.call("compile_work_card", {{"request",
                                                {{"schema", "veltrano.dorudevir_compile_request.v1"},
                                                 {"card", card},
                                                 {"local_context", "Suivre le reglage du systeme, sans bascule manuelle."},
                                                 {"priority", "privacy"}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["plan"]["readiness"]["ready"], true);
  testkit::expect_native_answer_golden("compile_work_card", pinned_answer(*answer));
}

TEST(DorudevirComposerAnswerGolden, TheBareReadyCardIsBlocked) {
  testkit::FakeApp app;
  Json card = observed_card(app, testkit::planka::kBareCardId);
  ASSERT_TRUE(card.is_object());
  auto answer = app.call("compile_work_card",
                         {{"request", {{"schema", "veltrano.dorudevir_compile_request.v1"}, {"card", card}}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["plan"]["readiness"]["ready"], false);
  EXPECT_FALSE((*answer)["plan"]["readiness"]["blockers"].empty());
  testkit::expect_native_answer_golden_at("/tests/vectors/dorudevir-compile-blocked-answer.json", pinned_answer(*answer));
}

}  // namespace
}  // namespace torvane
