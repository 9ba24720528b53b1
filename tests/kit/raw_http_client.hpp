#pragma once
// A raw HTTP/1.1 client on plain sockets for testing the loopback servers
// byte for byte: requests are sent exactly as written (half-sent heads,
// repeated headers, lying lengths), answers are read until the server closes.
//
//   auto answer = raw_http_exchange(port, http_request_text("GET", "/v1/health", {{"Host", "127.0.0.1"}}));
//   answer.status == 200; answer.header("mcp-protocol-version");
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/loopback_server.hpp"

namespace torvane::testkit {

struct RawHttpAnswer {
  bool received = false;  // a status line arrived
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;   // the bytes after the head
  std::string raw;    // everything received

  std::optional<std::string> header(std::string_view lower_name) const;
  size_t header_count(std::string_view lower_name) const;
  // The head's lines after the status line, exactly as sent.
  std::vector<std::string> head_lines() const;
};

// Parse everything a server sent on one connection (after any interim
// "100 Continue" when `skip_interim`).
RawHttpAnswer parse_raw_answer(std::string raw, bool skip_interim = true);

// "METHOD TARGET HTTP/1.1\r\n" + "Name: value\r\n"... + "\r\n" + body. No
// header is added: Host and Content-Length are the caller's.
std::string http_request_text(std::string_view method, std::string_view target,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view body = {});

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when refused.
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends every byte; false when the connection broke.
  bool send(std::string_view bytes);
  // Reads until `marker` has arrived (or the server closes or the time-out
  // passes); returns everything read so far on this connection.
  std::string read_until(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads until the server closes the connection (or the time-out passes).
  std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when the server has closed the connection and nothing it sent is
  // left unread; never waits.
  bool closed_by_peer();
  void close();

 private:
  int fd_ = -1;
  std::string received_;
};

// One request on its own connection, answered and closed by the server.
RawHttpAnswer raw_http_exchange(uint16_t port, std::string_view request,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// True when a connection to 127.0.0.1:port is refused.
bool connection_refused(uint16_t port);

// The next complete request the server hands over, waiting at most 20 s in
// all; nothing when none came.
inline std::optional<IncomingRequest> receive_one(LoopbackServer& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = server.receive(std::chrono::milliseconds(50));
    if (r.ok() && r->has_value()) return std::move(*r);
  }
  return std::nullopt;
}

}  // namespace torvane::testkit
