#pragma once
// A small blocking HTTP/1.1 server for the program's short-lived loopback
// servers: it listens on 127.0.0.1 only (port chosen by the system), hands
// over one request at a time with its head parsed and its body still unread,
// and answers every request with "Connection: close".
//
// Nothing here decides what a request may do: size limits on the body, the
// header rules and the admission order belong to the caller. The server only
// bounds what it must read itself (the head) and never blocks for long: every
// wait is cut into slices of at most 50 ms between which the caller's
// "abandon" predicate is asked, so a stop request takes effect even while a
// client holds a half-sent request.
//
// Requests are handed over one at a time, but heads are read from every
// accepted connection at once, each with its own deadline counted from its
// accept: a client that connects and sends nothing, or drips its head, never
// holds up another client's request, and is closed without an answer when
// its deadline passes.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace torvane {

// The address a connection came from, as accept() reported it.
struct PeerAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four bytes
  uint16_t port = 0;
};

// One header line as received: the name as written, the value without the
// surrounding spaces and tabs.
struct RawHeader {
  std::string name;
  std::string value;
};

// A response as the server writes it: the status line gets the standard
// reason phrase of the code, then these headers, then "Content-Length" and
// "Connection: close" of the server's own, then the body.
struct LoopbackResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The standard reason phrase of a status code ("Unknown" for codes outside
// the table).
const char* http_reason_phrase(uint16_t status);

// Whether the server accepts this header line for sending: a non-empty
// token name and a value without control characters other than tab.
bool valid_response_header(std::string_view name, std::string_view value);

// What went wrong with a head, when the server could not parse it fully.
enum class HeadFault {
  None,
  Malformed,         // no request line, an unknown version, a header line without a colon...
  TooLarge,          // no end of head within the server's head limit
  BadContentLength,  // unreadable, or several Content-Length values that differ
};

class IncomingRequest;

// The deadlines every loopback server of the program uses.
inline constexpr std::chrono::milliseconds kHeadDeadline{2000};
inline constexpr std::chrono::milliseconds kBodyDeadline{2000};

class LoopbackServer {
 public:
  struct Options {
    // The largest head (request line and header lines) read before the
    // request is handed over as HeadFault::TooLarge.
    size_t max_head_bytes = 65536 + 1024;
    // How long a connection may take, from its accept, to send its whole
    // head; one that takes longer is closed without an answer.
    std::chrono::milliseconds head_deadline{kHeadDeadline};
    // How long the body may take once the caller starts reading it.
    std::chrono::milliseconds body_deadline{kBodyDeadline};
    // Connections whose head is still being read, at most; when one more
    // arrives, the oldest of them is closed to make room.
    size_t max_pending_heads = 128;
    // How long an answer may take to leave, and how long the server lingers
    // on a connection whose unread input it drains before closing.
    std::chrono::milliseconds write_deadline{10000};
    std::chrono::milliseconds linger{1000};
  };

  // Listen on 127.0.0.1 with a port chosen by the system. Error: the
  // system's description of the failure.
  static Result<LoopbackServer> bind_loopback(Options options);
  static Result<LoopbackServer> bind_loopback() { return bind_loopback(Options{}); }

  LoopbackServer(LoopbackServer&& other) noexcept;
  LoopbackServer& operator=(LoopbackServer&& other) noexcept;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Closes the listening socket and any connection still being read.
  ~LoopbackServer();

  // The bound port, read back from the socket. Error: the system's text.
  Result<uint16_t> local_port() const;

  // Asked between the slices of every wait (head, body, answer, lingering):
  // true makes the wait give up at once. Requests already handed over keep
  // asking the predicate that was set when they were received.
  void set_abandon(std::function<bool()> abandon);

  // Wait at most `wait` for the next complete head, accepting and reading
  // every connection meanwhile; the oldest connection whose head is complete
  // is handed over first. Nothing when none came in time (connections still
  // sending their heads are kept and resumed by the next call); an error when
  // the listening socket fails (the caller pauses). A connection that closes,
  // or passes its head deadline, before its head is complete is dropped
  // silently.
  Result<std::optional<IncomingRequest>> receive(std::chrono::milliseconds wait);

 private:
  struct Connection;
  explicit LoopbackServer(int fd, Options options);
  int accept_waiting();  // 0, or the errno of a failing listener
  IncomingRequest hand_over(Connection& c);

  int listen_fd_ = -1;
  Options options_;
  std::vector<std::unique_ptr<Connection>> pending_;  // oldest first
  std::shared_ptr<std::function<bool()>> abandon_;
};

// One request whose head has been read. Answer it with respond(); a request
// dropped without an answer is closed without one.
class IncomingRequest {
 public:
  IncomingRequest(IncomingRequest&& other) noexcept;
  IncomingRequest& operator=(IncomingRequest&& other) noexcept;
  IncomingRequest(const IncomingRequest&) = delete;
  IncomingRequest& operator=(const IncomingRequest&) = delete;
  ~IncomingRequest();

  // The nine standard methods upper-cased (whatever their case on the wire);
  // any other method exactly as received.
  const std::string& method() const { return method_; }
  // The request target exactly as received.
  const std::string& target() const { return target_; }
  // "HTTP/1.0" or "HTTP/1.1".
  const std::string& http_version() const { return version_; }
  // Header lines in arrival order.
  const std::vector<RawHeader>& headers() const { return headers_; }
  // The declared body length (0 when the head declares none); meaningless
  // when head_fault() is BadContentLength.
  uint64_t content_length() const { return content_length_; }
  HeadFault head_fault() const { return fault_; }
  // Where the connection came from (always known for accepted connections).
  const std::optional<PeerAddress>& peer() const { return peer_; }

  // True while the client waits for "100 Continue" before its body (an
  // HTTP/1.1 "Expect: 100-continue") and none has been sent.
  bool continue_pending() const { return continue_pending_; }
  // Send the interim "100 Continue" once; errors are ignored.
  void send_continue();

  // Read the body: the declared length, but never more than `max` bytes.
  // Error: a short description when the connection fails, ends early or
  // times out.
  Result<std::string> read_body(size_t max);

  // Write the answer and close the connection (after draining input the
  // client may still be sending, so the answer is not lost to a reset).
  // False when the answer could not be written whole.
  bool respond(const LoopbackResponse& response);

 private:
  friend class LoopbackServer;
  IncomingRequest() = default;
  void close_connection(bool drain);

  int fd_ = -1;
  std::string method_;
  std::string target_;
  std::string version_;
  std::vector<RawHeader> headers_;
  uint64_t content_length_ = 0;
  HeadFault fault_ = HeadFault::None;
  std::optional<PeerAddress> peer_;
  bool continue_pending_ = false;
  std::string leftover_;      // bytes received after the head, not yet read as body
  uint64_t body_consumed_ = 0;
  std::chrono::milliseconds body_deadline_{kBodyDeadline};
  std::chrono::milliseconds write_deadline_{10000};
  std::chrono::milliseconds linger_{1000};
  std::shared_ptr<std::function<bool()>> abandon_;
};

}  // namespace torvane
