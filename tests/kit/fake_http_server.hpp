#pragma once
// In-process HTTP/1.1 server for tests, on 127.0.0.1 with an OS-chosen port.
// One thread serves one request at a time and closes every connection after
// its response ("Connection: close"). Responses are scripted per route
// (method + path) or computed by a handler; they can misbehave on purpose:
// delays, a lying Content-Length, chunked bodies, abrupt closes.
//
//   FakeHttpServer server;
//   server.route("GET", "/api/tags", {.status = 200, .body = R"({"models":[]})"});
//   http_send({.url = server.url("/api/tags")});
//   server.requests()[0].path == "/api/tags";
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace torvane::testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  std::string query;   // after '?', without it
  Headers headers;     // names lower-cased, in arrival order
  std::string body;    // de-chunked when sent chunked

  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  Headers headers{};  // sent as given; Content-Length / Connection are added unless present
  std::string body{};  // ignored when `chunks` is not empty

  // The body written as these pieces, in order, with `chunk_delay` between
  // them (as HTTP chunks when `chunked`).
  std::vector<std::string> chunks{};
  std::chrono::milliseconds chunk_delay{0};
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length

  // A large body without holding it: `repeat_piece` written `repeat_count`
  // times (used instead of `body` and `chunks` when the count is not 0).
  std::string repeat_piece{};
  size_t repeat_count = 0;

  std::chrono::milliseconds delay_before_headers{0};
  // Misbehaviour: send the status line, then wait this long before the rest
  // of the head (a client learns the status long before the answer is in).
  std::chrono::milliseconds stall_after_status_line{0};
  // Sent as Content-Length instead of the real size (a lying length).
  std::optional<uint64_t> declared_length{};
  // Keep the connection open this long after the last byte before closing.
  std::chrono::milliseconds hold_open_after{0};

  // Misbehaviour: close without answering at all, or after the headers and
  // this many body bytes (the terminating chunk is then never sent).
  bool close_without_response = false;
  std::optional<size_t> close_after_body_bytes{};

  // Reason phrase of the status line instead of the standard one.
  std::optional<std::string> reason{};
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  // Binds 127.0.0.1 on a port chosen by the OS and starts serving.
  FakeHttpServer();
  // Binds 127.0.0.1 on this fixed port (a service's well-known port); throws
  // when it is taken.
  explicit FakeHttpServer(uint16_t port);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // `method` "*" matches any method. A later route for the same key replaces
  // the earlier one. Unrouted requests get 404 with {"error":"not_found"}.
  void route(std::string method, std::string path, FakeResponse response);
  void route(std::string method, std::string path, Handler handler);
  void remove_route(const std::string& method, const std::string& path);

  // Every request received so far (malformed ones excluded), in order.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(std::string_view path) const;
  size_t request_count() const;
  void clear_requests();
  // Waits until at least `n` requests have been received; false on time-out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

  // Stops serving and joins the thread; pending delays end at once.
  void stop();

 private:
  struct Connection;
  void serve();
  void handle(int fd, FakeRequest request);
  bool pause(std::chrono::milliseconds d);  // false when stopping
  // As pause, also false as soon as the client has closed its side: a real
  // server's timer stops mattering then, and this server answers one
  // connection at a time, so the next one would wait for nothing.
  bool pause_for_client(int fd, std::chrono::milliseconds d);
  Handler find_handler(const FakeRequest& request) const;

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<FakeRequest> log_;
};

// A port on 127.0.0.1 that nothing listens on (bound, read, released).
uint16_t closed_loopback_port();

}  // namespace torvane::testkit
