// The adapter policy catalogue as the page receives it through the
// dispatcher, kept as a golden for the page's answer type: every adapter the
// program knows, each with its five policies. Only the stamp depends on the
// moment: it is pinned, and the digest sealed over it computed again, so the
// golden is a catalogue the page's own check accepts.
#include <gtest/gtest.h>

#include "agent_adapter_policy/agent_adapter_policy.hpp"
#include "kit/fake_app.hpp"
#include "kit/native_answer_golden.hpp"

namespace torvane::agent_adapter_policy {
namespace {

constexpr uint64_t kPinnedStamp = 1784541600000;  // 2026-07-20T10:00:00Z

TEST(AdapterPolicyAnswerGolden, TheCatalogueOfEveryAdapter) {
  testkit::FakeApp app;
  auto answer = app.call("get_agent_adapter_policy_catalog", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE((*answer)["generated_at_ms"].is_number_unsigned()) << answer->dump();

  Json pinned = *answer;
  pinned["generated_at_ms"] = kPinnedStamp;
  Json unsealed = pinned;
  unsealed.erase("integrity");
  pinned["integrity"]["digest"] = canonical_sha256(unsealed);
  ASSERT_TRUE(validate_agent_adapter_policy_catalog(pinned).ok());
  // The same document the producer seals for that stamp.
  auto sealed = signed_catalog(kPinnedStamp);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(pinned, to_json(*sealed));
  testkit::expect_native_answer_golden("get_agent_adapter_policy_catalog", pinned);
}

}  // namespace
}  // namespace torvane::agent_adapter_policy
