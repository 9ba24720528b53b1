/*
 * Runs a loopback HTTP/1.1 test server on one background thread. serve() polls the listening
 * socket, a wake pipe and each open connection, appends what arrives to that connection's buffer
 * and parses it with parse_request, which returns Incomplete, Bad or Done. A Done request leaves
 * the connection list and goes to handle(). handle() logs it, copies the route handler under the
 * mutex, calls it outside the lock, then writes the scripted response with bounded blocking sends
 * and closes the socket. The mutex guards routes, the request log and the stopping flag, and the
 * condition variable wakes both log waiters and scripted pauses, so stop() cuts delays short
 * before joining the thread.
 */
#include "kit/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/text.hpp"

namespace torvane::testkit {

namespace {

// A head with no blank line after 64 KiB, or a body (declared or de-chunked) over 64 MiB, is
// answered as Bad. A connection without a complete request 30 s after it was accepted is closed.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;
constexpr auto kIdleLimit = std::chrono::seconds(30);

// Strips spaces and tabs at both ends and also a trailing CR, so a header value never keeps a
// stray carriage return.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Case-insensitive linear search; when a name appears twice, the first one in order wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (ascii_lower(key) == wanted) return value;
  return std::nullopt;
}

// Unknown codes still get a non-empty phrase so the status line stays well formed;
// FakeResponse::reason overrides this table.
const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops until every byte is written and retries on EINTR. MSG_NOSIGNAL turns a write to a closed
// peer into a false return instead of a SIGPIPE that would kill the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Incomplete means wait for more bytes and parse the whole buffer again; Bad ends the connection
// with a 400; Done means the request is filled in.
enum class Parse { Incomplete, Bad, Done };

// Decodes a chunked body starting at `pos`. Incomplete until the terminating
// chunk and the end of the trailers are in the buffer.
Parse parse_chunked(const std::string& buf, size_t pos, std::string& body) {
  // The body is rebuilt from scratch on each call, because serve() re-parses the whole buffer
  // after every read.
  body.clear();
  while (true) {
    size_t eol = buf.find("\r\n", pos);
    // A size line still without CRLF after more than 1 KiB cannot be valid, so it is refused
    // rather than awaited.
    if (eol == std::string::npos) return buf.size() - pos > 1024 ? Parse::Bad : Parse::Incomplete;
    std::string_view size_text = std::string_view(buf).substr(pos, eol - pos);
    // Chunk extensions after ';' are dropped. At most 15 hex digits keeps the value under 2^60, so
    // size * 16 cannot overflow; e.g. "1A" gives 1*16 + 10 = 26.
    size_text = trim(size_text.substr(0, size_text.find(';')));
    if (size_text.empty() || size_text.size() > 15) return Parse::Bad;
    size_t size = 0;
    for (char c : size_text) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return Parse::Bad;
      size = size * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c))
                                                 ? c - '0'
                                                 : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    pos = eol + 2;
    // A zero-size chunk ends the data; any trailer lines are skipped up to the empty line.
    if (size == 0) {
      // Trailers, ended by an empty line.
      while (true) {
        size_t end = buf.find("\r\n", pos);
        if (end == std::string::npos) return Parse::Incomplete;
        if (end == pos) return Parse::Done;
        pos = end + 2;
      }
    }
    // Checked before waiting for the chunk's bytes, so an oversized chunk fails at once instead of
    // being buffered.
    if (body.size() + size > kMaxBody) return Parse::Bad;
    if (buf.size() < pos + size + 2) return Parse::Incomplete;
    // The data must be followed by exactly CRLF; e.g. "3\r\nabc\r\n" appends "abc" and moves pos
    // past the closing CRLF.
    if (buf.compare(pos + size, 2, "\r\n") != 0) return Parse::Bad;
    body.append(buf, pos, size);
    pos += size + 2;
  }
}

Parse parse_request(const std::string& buf, FakeRequest& out) {
  // Refuse at once what cannot be HTTP (a TLS hello, say) instead of waiting
  // for a blank line that never comes.
  for (char c : std::string_view(buf).substr(0, std::min(buf.find(' '), buf.size()))) {
    // Every byte before the first space (or of the whole buffer while no space has arrived yet)
    // must be an uppercase letter, so a binary handshake fails on its first byte.
    if (!std::isupper(static_cast<unsigned char>(c))) return Parse::Bad;
  }
  const size_t head_end = buf.find("\r\n\r\n");
  if (head_end == std::string::npos) return buf.size() > kMaxHead ? Parse::Bad : Parse::Incomplete;
  std::string_view head = std::string_view(buf).substr(0, head_end);

  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The method ends at the first space and the version starts after the last one, so a target
  // containing spaces stays whole. A line with only one space has sp1 == sp2 and is refused.
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return Parse::Bad;
  if (request_line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return Parse::Bad;
  out = FakeRequest{};
  out.method = std::string(request_line.substr(0, sp1));
  out.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (out.method.empty() || out.target.empty()) return Parse::Bad;
  // With no '?' the path is the whole target and the query stays empty.
  const size_t q = out.target.find('?');
  out.path = out.target.substr(0, q);
  if (q != std::string::npos) out.query = out.target.substr(q + 1);

  // Each further line of the head must be "name: value"; a missing colon or empty name makes the
  // whole request Bad. Names are stored lower-cased, so header() and the tests need not care about
  // case.
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Parse::Bad;
    out.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }

  const size_t body_start = head_end + 4;
  // Chunked framing takes precedence over Content-Length when both are sent.
  const auto encoding = out.header("transfer-encoding");
  if (encoding && ascii_lower(*encoding).find("chunked") != std::string::npos)
    return parse_chunked(buf, body_start, out.body);
  if (const auto length = out.header("content-length")) {
    // Only plain decimal digits, at most 12 of them, so stoull can neither throw nor overflow;
    // "+5" or "0x10" are refused.
    if (length->empty() || length->size() > 12 ||
        !std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c); }))
      return Parse::Bad;
    const size_t n = std::stoull(*length);
    if (n > kMaxBody) return Parse::Bad;
    // Bytes past the declared length are ignored. Without either header the body is empty and the
    // request is Done at the blank line.
    if (buf.size() < body_start + n) return Parse::Incomplete;
    out.body = buf.substr(body_start, n);
  }
  return Parse::Done;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

// since is the accept time used for the idle limit. revents carries the last poll result into the
// read loop, because the pollfd vector is rebuilt on every turn.
struct FakeHttpServer::Connection {
  int fd;
  std::string buffer;
  std::chrono::steady_clock::time_point since;
  short revents = 0;
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(uint16_t{0}) {}

FakeHttpServer::FakeHttpServer(uint16_t port) {
  // The pipe's read end is polled next to the sockets, so stop() can end a poll wait at once by
  // writing one byte.
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fake server: pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (port != 0) {
    // A fixed port is reused test after test: do not wait for TIME_WAIT.
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port and getsockname reads it back into addr. On failure all
  // three descriptors are closed here, because a constructor that throws never runs the
  // destructor.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string reason = std::strerror(errno);
    for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) ::close(fd);
    throw std::runtime_error("fake server: cannot listen: " + reason);
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once port_ and the listener are ready.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so serve() and pause() see it. notify_all ends pause waits,
    // and the pipe byte ends the poll wait.
    stopping_ = true;
  }
  changed_.notify_all();
  if (wake_fds_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &c, 1);
  }
  // The thread is joined before the descriptors close, so serve() never polls a closed fd. The -1
  // markers make a second stop(), such as the destructor's, a no-op.
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeHttpServer::route(std::string method, std::string path, FakeResponse response) {
  // The response is captured by value, so every matching request gets a copy of the same scripted
  // answer.
  route(std::move(method), std::move(path), Handler([response](const FakeRequest&) { return response; }));
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Assigning replaces any handler already stored for the same method and path.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::remove_route(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  routes_.erase({method, path});
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<FakeRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool FakeHttpServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns at once if the log already holds n entries; the predicate is rechecked on each notify
  // from handle().
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

bool FakeHttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // A zero duration only reports the flag without waiting; stop() wakes a running wait early.
  if (d.count() > 0) changed_.wait_for(lock, d, [&] { return stopping_; });
  return !stopping_;
}

bool FakeHttpServer::pause_for_client(int fd, std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    // Sleeps in slices of at most 50 ms and checks after each one whether the peer hung up; e.g.
    // 120 ms gives roughly 50, 50 and 20 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return pause(std::chrono::milliseconds(0));
    if (!pause(std::min(left, std::chrono::milliseconds(50)))) return false;
    // A zero-timeout poll for POLLRDHUP looks at the socket without reading, so bytes the client
    // sent are not consumed.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
  }
}

FakeHttpServer::Handler FakeHttpServer::find_handler(const FakeRequest& request) const {
  std::lock_guard lock(mutex_);
  // An exact method match wins over a "*" route for the same path.
  auto it = routes_.find({request.method, request.path});
  if (it == routes_.end()) it = routes_.find({"*", request.path});
  // The handler is returned as a copy and later run without the lock, so it may call route() or
  // requests() itself.
  if (it != routes_.end()) return it->second;
  return [](const FakeRequest&) {
    FakeResponse r;
    r.status = 404;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"error":"not_found"})";
    return r;
  };
}

void FakeHttpServer::serve() {
  std::vector<Connection> connections;
  auto close_connection = [&](size_t i) {
    ::close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };

  while (true) {
    // Index 0 is the listener, 1 the wake pipe, then the connections in order, which is why
    // revents are copied back with an offset of 2.
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({wake_fds_[0], POLLIN, 0});
    for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
    // The 50 ms timeout bounds how long the stop check and the idle check can go without events.
    const int ready = ::poll(fds.data(), fds.size(), 50);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (ready < 0 && errno != EINTR) break;

    for (size_t i = 0; i + 2 < fds.size(); ++i) connections[i].revents = fds[i + 2].revents;
    if (fds[0].revents & POLLIN) {
      while (true) {
        // Accepts every pending connection; the non-blocking listener fails once none are left.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        connections.push_back({fd, {}, std::chrono::steady_clock::now(), 0});
      }
    }

    // Read what has arrived; serve the first complete request, then poll again.
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < connections.size();) {
      const short revents = connections[i].revents;
      bool closed = false;
      // Drains the socket until it would block. A zero read or a hard error marks the peer closed,
      // but bytes already buffered are still parsed first.
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[16384];
        while (true) {
          ssize_t n = ::recv(connections[i].fd, buf, sizeof buf, 0);
          if (n > 0) {
            connections[i].buffer.append(buf, static_cast<size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
          if (n < 0 && errno == EINTR) continue;
          break;
        }
      }
      FakeRequest request;
      // The whole buffer is re-parsed from its start on each pass, so a request split over many
      // reads is found only once complete.
      const Parse state =
          connections[i].buffer.empty() ? Parse::Incomplete : parse_request(connections[i].buffer, request);
      if (state == Parse::Done) {
        const int fd = connections[i].fd;
        // The connection leaves the list before handle(), which owns and closes the fd. handle()
        // blocks this thread for the whole response, so requests are served one at a time.
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        handle(fd, std::move(request));
        // After the blocking handle() the other revents may be stale, so the loop returns to poll.
        break;  // poll again before reading the others
      }
      if (state == Parse::Bad) {
        // Malformed input gets a bare 400, is never logged, and the connection closes.
        send_all(connections[i].fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close_connection(i);
        continue;
      }
      // A peer that closed with only part of a request, or one past the idle limit, is dropped
      // without an answer.
      if (closed || now - connections[i].since > kIdleLimit) {
        close_connection(i);
        continue;
      }
      ++i;
    }
  }
  for (const auto& c : connections) ::close(c.fd);
}

void FakeHttpServer::handle(int fd, FakeRequest request) {
  const bool head_only = request.method == "HEAD";
  Handler handler = find_handler(request);
  {
    std::lock_guard lock(mutex_);
    // The request is logged and waiters notified before the handler runs, so a test waiting for it
    // can act while a delayed answer is still pending.
    log_.push_back(request);
  }
  changed_.notify_all();

  FakeResponse response;
  try {
    // A throwing handler becomes a 500 carrying the message in its body, instead of ending the
    // server thread.
    response = handler(request);
  } catch (const std::exception& e) {
    response = FakeResponse{};
    response.status = 500;
    response.body = std::string("fake server handler threw: ") + e.what();
  }

  // Blocking writes from here on, bounded so a client that stops reading
  // cannot wedge the server.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Each blocking send gives up after 5 s; send_all then returns false and the connection is
  // closed.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  auto finish = [&] { ::close(fd); };
  // Both the head delay and close_without_response end here; a peer hanging up during the delay
  // also stops the answer.
  if (!pause_for_client(fd, response.delay_before_headers) || response.close_without_response) return finish();

  std::vector<std::string> pieces = response.chunks;
  // Pieces are chunks if given, else the body as one piece. With repeat_count the length is piece
  // size times count; e.g. a 1000-byte piece sent 3 times gives 3000.
  if (pieces.empty() && response.repeat_count == 0) pieces.push_back(response.body);
  size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  if (response.repeat_count > 0) total = response.repeat_piece.size() * response.repeat_count;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason ? *response.reason : std::string(reason_phrase(response.status))) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.chunked) {
    if (!find_header(response.headers, "transfer-encoding")) head += "Transfer-Encoding: chunked\r\n";
  } else if (!find_header(response.headers, "content-length")) {
    // declared_length replaces the real total to send a lying length. A Content-Length or
    // Transfer-Encoding already in the headers is kept as given.
    head += "Content-Length: " + std::to_string(response.declared_length.value_or(total)) + "\r\n";
  }
  if (!find_header(response.headers, "connection")) head += "Connection: close\r\n";
  head += "\r\n";
  // Only the status line goes out first, then the stall, then the remaining header lines.
  if (response.stall_after_status_line.count() > 0) {
    const size_t line_end = head.find("\r\n") + 2;
    if (!send_all(fd, head.substr(0, line_end)) || !pause_for_client(fd, response.stall_after_status_line)) return finish();
    head.erase(0, line_end);
  }
  if (!send_all(fd, head)) return finish();
  // HEAD gets the full head, including the Content-Length of the body it would have had, and no
  // body.
  if (head_only) {
    pause_for_client(fd, response.hold_open_after);
    return finish();
  }

  // Repeated pieces are written raw, without chunk framing, then the hold-open pause runs as
  // usual.
  if (response.repeat_count > 0) {
    for (size_t i = 0; i < response.repeat_count; ++i)
      if (!send_all(fd, response.repeat_piece)) return finish();
    pause_for_client(fd, response.hold_open_after);
    return finish();
  }

  size_t sent = 0;
  bool first = true;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;  // an empty HTTP chunk would end the body
    if (!first && !pause_for_client(fd, response.chunk_delay)) return finish();
    first = false;
    std::string_view data = piece;
    bool cut = false;
    // A piece that reaches the cut limit is shortened to the bytes still allowed; e.g. limit 10
    // with 6 already sent and an 8-byte piece sends 4 bytes, then closes.
    if (response.close_after_body_bytes && sent + data.size() >= *response.close_after_body_bytes) {
      data = data.substr(0, *response.close_after_body_bytes - sent);
      cut = true;
    }
    std::string frame;
    if (response.chunked) {
      char size_line[32];
      // The size line announces the whole piece even when it is cut, so the client sees a chunk
      // that ends early.
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
      frame = size_line;
      frame.append(data);
      if (!cut) frame += "\r\n";
    } else {
      frame.assign(data);
    }
    if (!send_all(fd, frame)) return finish();
    sent += data.size();
    if (cut) return finish();
  }
  // The terminating zero chunk is reached only when no cut happened.
  if (response.chunked && !send_all(fd, "0\r\n\r\n")) return finish();
  pause_for_client(fd, response.hold_open_after);
  finish();
}

uint16_t closed_loopback_port() {
  // Binding port 0 gets a free port from the kernel; closing the socket releases it with nothing
  // listening there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace torvane::testkit
