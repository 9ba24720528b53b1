// The credential commands' answers as the page receives them through the
// dispatcher, kept as goldens for the page's answer types: the record read
// back after a claim the fake website approved (its save time, which depends
// on the moment, pinned) and the answer of clearing it.
#include <gtest/gtest.h>

#include "account_support.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane::account_test {
namespace {

constexpr uint64_t kCredentialGoldenSavedAtMs = 1784542500000;  // 2026-07-20T10:15:00Z

TEST(AccountAnswerGolden, CredentialAfterAnApprovedClaimThenCleared) {
  Harness h;
  h.site.script("POST", "/api/desktop/pair/claim",
                json_answer(200, R"({"status":"approved","desktop_token":"dt-9f8e",)"
                                 R"("account_url":"https://veltrano.example/compte","account_email":"ana@example.org"})"));
  ASSERT_TRUE(h.call("claim_pairing", Json{{"request", {{"code", "ABCD-1234"}, {"poll_token", "pt-77"}}}}).ok());

  auto stored = h.call("get_desktop_auth", Json::object());
  ASSERT_TRUE(stored.ok()) << stored.error();
  Json pinned = *stored;
  ASSERT_TRUE(pinned["saved_at_ms"].is_number_unsigned()) << pinned.dump();
  pinned["saved_at_ms"] = kCredentialGoldenSavedAtMs;
  testkit::expect_native_answer_golden("get_desktop_auth", pinned);

  auto cleared = h.call("clear_desktop_auth", Json::object());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  testkit::expect_native_answer_golden("clear_desktop_auth", *cleared);
  EXPECT_EQ(outcome(h.call("get_desktop_auth", Json::object())), "OK null");
}

}  // namespace
}  // namespace torvane::account_test
