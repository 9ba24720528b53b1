// The lane's server thread on real loopback sockets: clients that connect
// and send nothing, drip their head or never finish their body neither hold
// up a health request nor spend the session's request budget.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kit/raw_http_client.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::local_action_lane {
namespace {

using testkit::RawConnection;

class LaneServer : public ::testing::Test {
 protected:
  void start(LoopbackServer::Options options = {}) {
    auto server = LoopbackServer::bind_loopback(options);
    ASSERT_TRUE(server.ok()) << server.error();
    port_ = *server->local_port();
    flags_ = std::make_shared<local_mcp_http::ServerFlags>();
    flags_->running = true;
    thread_ = std::thread([this, s = std::make_shared<LoopbackServer>(std::move(server).value())]() mutable {
      serve_lane(std::move(*s), lane_now_ms() + 600000, std::string(64, 'a'), std::string(64, 'b'), "als-test",
                 flags_, nullptr);
    });
  }
  void TearDown() override {
    if (flags_) flags_->stop = true;
    if (thread_.joinable()) thread_.join();
  }
  int health_status() {
    return testkit::raw_http_exchange(port_, testkit::http_request_text("GET", "/v1/health", {{"Host", "127.0.0.1"}}))
        .status;
  }

  uint16_t port_ = 0;
  local_mcp_http::SharedFlags flags_;
  std::thread thread_;
};

// The slow client sends its head a byte at a time, much slower than the
// deadline allows; false once the server has cut it off.
void drip_head(RawConnection& c, std::atomic<bool>& cut) {
  const std::string head = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (char ch : head) {
    if (!c.send(std::string(1, ch))) {
      cut = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST_F(LaneServer, IdleAndDrippingClientsDoNotHoldUpHealth) {
  start();  // the program's own deadlines
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  RawConnection slow(port_);
  std::atomic<bool> cut{false};
  std::jthread dripper([&] { drip_head(slow, cut); });
  EXPECT_EQ(health_status(), 200);
  // Answered before any idle client was given up at its deadline.
  for (auto& c : idle) EXPECT_FALSE(c->closed_by_peer());
  dripper.join();
  // The slow one was closed without an answer; so were the idle ones.
  EXPECT_EQ(slow.read_to_end(), "");
  EXPECT_TRUE(slow.closed_by_peer() || cut.load());
  for (auto& c : idle) {
    EXPECT_EQ(c->read_to_end(), "");
    EXPECT_TRUE(c->closed_by_peer());
  }
}

TEST_F(LaneServer, HalfSentBodiesDoNotHoldUpHealth) {
  start();  // the program's own deadline
  std::vector<std::unique_ptr<RawConnection>> half;
  for (int i = 0; i < 5; ++i) {
    half.push_back(std::make_unique<RawConnection>(port_));
    half.back()->send(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n{");
  }
  // Let the server take in their heads first (this is no time limit: the
  // order below holds whatever this pause is).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(health_status(), 200);
  // Answered while the five still wait for their bodies.
  for (auto& c : half) EXPECT_FALSE(c->closed_by_peer());
  // Each is answered at its deadline for lack of its body.
  for (auto& c : half) {
    auto answer = testkit::parse_raw_answer(c->read_to_end());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"error\":\"request_body_unreadable\"}");
  }
}

TEST_F(LaneServer, TheBudgetCountsOnlyRequestsReceived) {
  LoopbackServer::Options options;
  options.request_deadline = std::chrono::milliseconds(100);  // quicker, same rule
  start(options);
  std::atomic<bool> cut{false};
  for (int round = 0; round < 3; ++round) {
    // Clients that never finish a head: none of them is a request.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
    RawConnection slow(port_);
    std::jthread dripper([&] { drip_head(slow, cut); });
    dripper.join();
    for (auto& c : idle) EXPECT_EQ(c->read_to_end(), "");
    {
      RawConnection gone(port_);
      gone.send("GET /v1/hea");
    }
  }
  EXPECT_TRUE(cut.load());
  // Every one of the 360 requests of the session is still to come (the
  // figure written out: a loop to the lane's own constant would pass
  // whatever that constant said).
  for (int i = 1; i <= 360; ++i) ASSERT_EQ(health_status(), 200) << "request " << i;
  for (int i = 361; i <= 362; ++i) EXPECT_EQ(health_status(), 429) << "request " << i;
}

}  // namespace
}  // namespace torvane::local_action_lane
