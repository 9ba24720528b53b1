#pragma once
// A small blocking HTTP/1.1 server for the program's short-lived loopback
// servers: it listens on 127.0.0.1 only (port chosen by the system), hands
// over one request at a time with its head parsed and its body already read,
// and answers every request with "Connection: close".
//
// Nothing here decides what a request may do: size limits on the body, the
// header rules and the admission order belong to the caller, who may say
// which bodies are worth reading (set_body_rule). The server only bounds what
// it must read itself (the head, and a body of at most max_body_bytes) and
// never blocks for long: every wait is cut into slices of at most 50 ms
// between which the caller's "abandon" predicate is asked, so a stop request
// takes effect even while a client holds a half-sent request.
//
// Requests are handed over one at a time, but heads and bodies are read from
// every accepted connection at once, each connection with one deadline for
// its whole request counted from its accept: a client that connects and sends
// nothing, drips its head or never sends the body it declared never holds up
// another client's request. One whose head is not in by the deadline is
// closed without an answer; one whose body is not in by then is handed over
// with its body failed, so it can be answered at once. After an answer, input
// the client may still be sending is drained by the receiving loop, never by
// the thread that answered.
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
// The answered connections a server still drains (its own business).
struct LoopbackLingering;

// The deadline every loopback server of the program gives a connection to
// send its whole request (head and body), from its accept.
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};

// Connections a server accepts in one round before it reads what it holds
// and hands over a complete request: a flood of connects never keeps a
// complete request waiting for the flood to pause.
inline constexpr size_t kLoopbackAcceptsPerRound = 32;

class LoopbackServer {
 public:
  struct Options {
    // The largest head (request line and header lines) read before the
    // request is handed over as HeadFault::TooLarge.
    size_t max_head_bytes = 65536 + 1024;
    // The largest body the server reads before handing a request over; a
    // request declaring more is handed over with its body unread.
    size_t max_body_bytes = 65536;
    // How long a connection may take, from its accept, to send its whole
    // request. One whose head is not complete by then is closed without an
    // answer; one whose body is not is handed over with its body failed.
    std::chrono::milliseconds request_deadline{kRequestDeadline};
    // Connections held at once, from their accept until their request is
    // handed over. When one more arrives, the oldest of those whose request
    // is not complete yet is closed to make room; a complete request waiting
    // for its turn is never dropped (when every one held is complete, new
    // connections wait in the system's queue).
    size_t max_connections = 128;
    // How long an answer may take to leave, and how long the server keeps
    // draining a connection whose client may still be sending input after
    // its answer.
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

  // Whether the body of a request whose head is in should be read before the
  // request is handed over (and "100 Continue" sent first when the client
  // waits for it). Asked only for heads without a fault, without a
  // Transfer-Encoding header and declaring at most max_body_bytes; without a
  // rule, every such body is read. A request whose body is not read is
  // handed over at once, its body unread and unreadable.
  void set_body_rule(std::function<bool(const IncomingRequest&)> rule);

  // Asked between the slices of every wait (head, body, answer, lingering):
  // true makes the wait give up at once. Requests already handed over keep
  // asking the predicate that was set when they were received.
  void set_abandon(std::function<bool()> abandon);

  // Wait at most `wait` for the next complete request, accepting and reading
  // every connection meanwhile (and draining the ones already answered); the
  // oldest connection whose request is complete is handed over first. Each
  // round accepts at most kLoopbackAcceptsPerRound connections before it
  // reads those in hand, so a flood of connects delays no complete request
  // by more than one round.
  // Nothing when none came in time (connections still sending are kept and
  // resumed by the next call); an error when the listening socket fails (the
  // caller pauses). A connection that closes, or passes its deadline, before
  // its head is complete is dropped silently; one that does so during its
  // body is handed over with the body's failure.
  Result<std::optional<IncomingRequest>> receive(std::chrono::milliseconds wait);

 private:
  struct Connection;
  explicit LoopbackServer(int fd, Options options);
  int accept_waiting();  // 0, or the errno of a failing listener
  bool make_room();      // false when every connection held has a complete request
  // Read what the connection has sent; false when it is to be dropped.
  bool advance(Connection& c, std::chrono::steady_clock::time_point now);
  void begin_request(Connection& c);
  bool read_available_body(Connection& c, std::chrono::steady_clock::time_point now);

  int listen_fd_ = -1;
  Options options_;
  std::vector<std::unique_ptr<Connection>> pending_;  // oldest first
  std::shared_ptr<std::function<bool()>> abandon_;
  std::function<bool(const IncomingRequest&)> body_rule_;
  std::shared_ptr<LoopbackLingering> lingering_;
};

// One request whose head (and, unless told otherwise, body) has been read.
// Answer it with respond(); a request dropped without an answer is closed
// without one.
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

  // The body the server read, never more than `max` bytes; it is handed out
  // once. Error: a short description when the head could not be parsed, the
  // body was not read (see LoopbackServer::set_body_rule), or the connection
  // failed, ended early or passed its deadline before the body was whole.
  // Never waits.
  Result<std::string> read_body(size_t max);

  // Write the answer and close the connection. Input the client may still be
  // sending is drained afterwards by the server's receiving loop (for at
  // most its linger time), so the answer is not lost to a reset and the
  // answering thread does not wait for it; after a body that passed its
  // deadline nothing is drained. False when the answer could not be written
  // whole.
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
  std::string body_;            // as read by the server
  std::string body_error_;      // why the body could not be read whole
  bool body_read_ = false;      // `body_` holds the whole declared body
  bool body_taken_ = false;     // read_body() has handed it out
  bool input_left_ = false;     // the client sent, or may still send, bytes nobody read
  bool body_timed_out_ = false;
  std::chrono::milliseconds write_deadline_{10000};
  std::chrono::milliseconds linger_{1000};
  std::shared_ptr<std::function<bool()>> abandon_;
  std::weak_ptr<LoopbackLingering> lingering_;
};

}  // namespace torvane
