#pragma once
// The floor of the loopback servers' benchmarks: a server on 127.0.0.1 that
// reads each connection's request (head, then as many body bytes as its
// Content-Length says), answers it with the same fixed bytes and closes.
// Nothing is parsed or built, so a server measured beside it shows what its
// own work adds to moving the same bytes.
//
//   ReplayServer floor(answer_bytes);
//   raw_http_exchange(floor.port(), request);
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace torvane::testkit {

class ReplayServer {
 public:
  explicit ReplayServer(std::string answer);
  ~ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve();

  std::string answer_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace torvane::testkit
