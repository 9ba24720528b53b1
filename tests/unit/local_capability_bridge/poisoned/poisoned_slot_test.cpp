// A bridge slot whose lock was poisoned: every command answers the slot's
// sentence and nothing binds. (Its own binary: the poison lasts for the
// process.)
#include <gtest/gtest.h>

#include "kit/capability_snapshot.hpp"
#include "kit/fake_app.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"

namespace torvane::local_capability_bridge {
namespace {

TEST(PoisonedBridgeSlot, StartStopAndStatusAnswerTheSlotsSentence) {
  poison_bridge_slot_for_test();
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  const char* sentence = "Etat de passerelle locale indisponible.";
  auto start = app.call("start_local_capability_bridge",
                        Json::object({{"request", Json::object({{"payload", testkit::valid_capability_snapshot()}})}}));
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), sentence);
  for (const char* command : {"get_local_capability_bridge_status", "stop_local_capability_bridge"}) {
    auto r = app.call(command, Json::object());
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), sentence) << command;
  }
}

}  // namespace
}  // namespace torvane::local_capability_bridge
