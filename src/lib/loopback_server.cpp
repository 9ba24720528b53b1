#include "lib/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "lib/files.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr size_t kReadChunk = 16 * 1024;
// Input drained after an answer, at most; a client sending more than this
// after its answer is cut off.
constexpr size_t kMaxDrain = 8u << 20;
// Connects the system queues before the server accepts them: a burst of
// local clients waits there instead of on retried handshakes (the system
// caps it at its own somaxconn).
constexpr int kListenBacklog = 1024;

bool asked_to_abandon(const std::shared_ptr<std::function<bool()>>& abandon) {
  return abandon && *abandon && (*abandon)();
}

enum class Wait { Ready, Timeout, Abandoned, Failed };

// Wait until `fd` is ready for `events` or `deadline` passes, in slices of
// at most 50 ms between which the abandon predicate is asked.
Wait wait_fd(int fd, short events, Clock::time_point deadline,
             const std::shared_ptr<std::function<bool()>>& abandon) {
  for (;;) {
    if (asked_to_abandon(abandon)) return Wait::Abandoned;
    auto now = Clock::now();
    if (now >= deadline) return Wait::Timeout;
    auto slice = std::min<Clock::duration>(deadline - now, kSlice);
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, std::max(ms, 1));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (r > 0) return Wait::Ready;  // errors and hang-ups show as ready; the next call reports them
  }
}

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `more`: further data follows at once (the kernel may hold this piece to
// send both in one segment).
bool send_all(int fd, std::string_view data, Clock::time_point deadline,
              const std::shared_ptr<std::function<bool()>>& abandon, bool more = false) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_fd(fd, POLLOUT, deadline, abandon) != Wait::Ready) return false;
      continue;
    }
    return false;
  }
  return true;
}

PeerAddress peer_of(const sockaddr_storage& addr) {
  PeerAddress peer;
  if (addr.ss_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    peer.family = PeerAddress::Family::V6;
    std::memcpy(peer.bytes.data(), &a6->sin6_addr, 16);
    peer.port = ntohs(a6->sin6_port);
  } else {
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&addr);
    peer.family = PeerAddress::Family::V4;
    std::memcpy(peer.bytes.data(), &a4->sin_addr, 4);
    peer.port = ntohs(a4->sin_port);
  }
  return peer;
}

const char* const kStandardMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

}  // namespace

const char* http_reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

bool valid_response_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Server
// ---------------------------------------------------------------------------

// Answered connections whose client may still be sending: the receiving
// loop reads and drops their input until the client closes, the linger time
// passes or the drain limit is reached, then closes them. Answers are given
// on the serving thread while the loop may run elsewhere, hence the lock.
struct LoopbackLingering {
  struct Entry {
    int fd;
    Clock::time_point until;
    size_t drained = 0;
  };
  std::mutex mutex;
  std::vector<Entry> entries;  // oldest first
  size_t cap = 128;

  void add(int fd, Clock::time_point until) {
    std::lock_guard lock(mutex);
    if (entries.size() >= std::max<size_t>(cap, 1)) {
      ::close(entries.front().fd);
      entries.erase(entries.begin());
    }
    entries.push_back(Entry{fd, until});
  }
  ~LoopbackLingering() {
    for (const Entry& e : entries) ::close(e.fd);
  }
};

struct LoopbackServer::Connection {
  int fd = -1;
  PeerAddress peer;
  std::string buffer;             // the head as received
  Clock::time_point deadline;     // for the whole request, from the accept
  bool head_complete = false;     // the head (or more than the head limit) is in `buffer`
  bool too_large = false;
  size_t head_end = std::string::npos;
  bool complete = false;          // ready to be handed over
  uint64_t body_wanted = 0;       // bytes of body to read once the head is in
  std::optional<IncomingRequest> request;  // once the head is in
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

LoopbackServer::LoopbackServer(int fd, Options options)
    : listen_fd_(fd),
      options_(options),
      abandon_(std::make_shared<std::function<bool()>>()),
      lingering_(std::make_shared<LoopbackLingering>()) {
  lingering_->cap = options_.max_connections;
}

LoopbackServer::LoopbackServer(LoopbackServer&& other) noexcept
    : listen_fd_(std::exchange(other.listen_fd_, -1)),
      options_(other.options_),
      pending_(std::move(other.pending_)),
      abandon_(std::move(other.abandon_)),
      body_rule_(std::move(other.body_rule_)),
      lingering_(std::move(other.lingering_)) {}

LoopbackServer& LoopbackServer::operator=(LoopbackServer&& other) noexcept {
  if (this != &other) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
    options_ = other.options_;
    pending_ = std::move(other.pending_);
    abandon_ = std::move(other.abandon_);
    body_rule_ = std::move(other.body_rule_);
    lingering_ = std::move(other.lingering_);
  }
  return *this;
}

LoopbackServer::~LoopbackServer() {
  pending_.clear();
  lingering_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Result<LoopbackServer> LoopbackServer::bind_loopback(Options options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  return LoopbackServer(fd, options);
}

Result<uint16_t> LoopbackServer::local_port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0) return err(os_error_text(EBADF));
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return err(os_error_text(errno));
  if (addr.ss_family == AF_INET) return static_cast<uint16_t>(ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port));
  if (addr.ss_family == AF_INET6) return static_cast<uint16_t>(ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port));
  return err(os_error_text(EAFNOSUPPORT));
}

void LoopbackServer::set_body_rule(std::function<bool(const IncomingRequest&)> rule) { body_rule_ = std::move(rule); }

void LoopbackServer::set_abandon(std::function<bool()> abandon) {
  // A fresh holder, so requests already handed over keep their own.
  abandon_ = std::make_shared<std::function<bool()>>(std::move(abandon));
}

namespace {

// Parse a complete head (without its final empty line) into `req`.
struct ParsedHead {
  std::string method, target, version;
  std::vector<RawHeader> headers;
  uint64_t content_length = 0;
  HeadFault fault = HeadFault::None;
  bool expects_continue = false;
};

ParsedHead parse_head(std::string_view head) {
  ParsedHead out;
  // A client may send empty lines before the request line.
  while (head.size() >= 2 && head.substr(0, 2) == "\r\n") head.remove_prefix(2);

  auto next_line = [&head]() -> std::string_view {
    size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    return line;
  };
  auto malformed = [&out]() {
    out.fault = HeadFault::Malformed;
    return out;
  };

  std::string_view request_line = next_line();
  size_t sp1 = request_line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return malformed();
  std::string_view method = request_line.substr(0, sp1);
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = request_line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return malformed();
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) return malformed();
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return malformed();

  out.method = std::string(method);
  const std::string upper = ascii_upper(method);
  for (const char* standard : kStandardMethods)
    if (upper == standard) out.method = upper;
  out.target = std::string(target);
  out.version = std::string(version);

  std::optional<uint64_t> length;
  bool bad_length = false;
  while (!head.empty()) {
    std::string_view line = next_line();
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') return malformed();  // folded lines are obsolete
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return malformed();
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (!is_token(name)) return malformed();
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return malformed();
    out.headers.push_back(RawHeader{std::string(name), std::string(value)});

    const std::string lower = ascii_lower(name);
    if (lower == "content-length") {
      uint64_t n = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      bool digits_only = !value.empty() && r.ec == std::errc() && r.ptr == value.data() + value.size();
      if (!digits_only) {
        bad_length = true;
      } else if (length && *length != n) {
        bad_length = true;  // two different lengths: never guess which one frames the body
      } else {
        length = n;
      }
    } else if (lower == "expect") {
      if (ascii_lower(value) == "100-continue" && out.version == "HTTP/1.1") out.expects_continue = true;
    }
  }
  if (bad_length) {
    out.fault = HeadFault::BadContentLength;
    out.expects_continue = false;
    return out;
  }
  out.content_length = length.value_or(0);
  return out;
}

enum class HeadRead { Complete, Pending, Lost };

// Read what the connection has sent so far, without waiting, until its head
// is complete or nothing more is there.
template <class Connection>
HeadRead read_available_head(Connection& c, size_t max_head_bytes) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      const size_t from = c.buffer.size() >= 3 ? c.buffer.size() - 3 : 0;
      c.buffer.append(chunk, static_cast<size_t>(n));
      size_t pos = c.buffer.find("\r\n\r\n", from);
      if (pos != std::string::npos) {
        if (pos + 4 > max_head_bytes) c.too_large = true;
        c.head_end = pos;
        c.head_complete = true;
        return HeadRead::Complete;
      }
      if (c.buffer.size() >= max_head_bytes) {
        c.too_large = true;
        c.head_complete = true;
        return HeadRead::Complete;
      }
      continue;
    }
    if (n == 0) return HeadRead::Lost;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return HeadRead::Pending;
    return HeadRead::Lost;
  }
}

bool has_header(const std::vector<RawHeader>& headers, std::string_view lower_name) {
  for (const RawHeader& h : headers)
    if (ascii_lower(h.name) == lower_name) return true;
  return false;
}

}  // namespace

int LoopbackServer::accept_waiting() {
  // A bounded share per round: under a flood of connects the queue never
  // empties, and what is complete in hand must still be handed over.
  for (size_t accepted = 0; accepted < kLoopbackAcceptsPerRound;) {
    if (pending_.size() >= std::max<size_t>(options_.max_connections, 1)) {
      // Room is made only for a connection that is waiting; when every one
      // held has a complete request, the rest waits in the listen queue
      // until they have been handed over.
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) return 0;
      if (!make_room()) return 0;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) return 0;
      return e;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = peer_of(addr);
    c->deadline = Clock::now() + options_.request_deadline;
    pending_.push_back(std::move(c));
    ++accepted;
  }
  return 0;
}

bool LoopbackServer::make_room() {
  // The connection that has waited longest without completing its request
  // makes room; but what it has sent is read first, so a request that came
  // in whole while the server was busy is kept rather than lost.
  const auto now = Clock::now();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    Connection& c = **it;
    if (c.complete) continue;
    if (advance(c, now) && c.complete) continue;
    pending_.erase(it);  // closed without an answer
    return true;
  }
  return false;
}

void LoopbackServer::begin_request(Connection& c) {
  IncomingRequest req;
  req.peer_ = c.peer;
  req.write_deadline_ = options_.write_deadline;
  req.linger_ = options_.linger;
  req.abandon_ = abandon_;
  req.lingering_ = lingering_;
  std::string_view after_head;
  if (c.too_large) {
    req.fault_ = HeadFault::TooLarge;
  } else {
    ParsedHead parsed = parse_head(std::string_view(c.buffer).substr(0, c.head_end));
    req.method_ = std::move(parsed.method);
    req.target_ = std::move(parsed.target);
    req.version_ = std::move(parsed.version);
    req.headers_ = std::move(parsed.headers);
    req.content_length_ = parsed.content_length;
    req.fault_ = parsed.fault;
    req.continue_pending_ = parsed.expects_continue;
    after_head = std::string_view(c.buffer).substr(c.head_end + 4);
  }
  // Only a body the server can frame, within its bound and wanted by the
  // caller, is read; any other request is handed over as it is.
  const bool read_body = req.fault_ == HeadFault::None && !has_header(req.headers_, "transfer-encoding") &&
                         req.content_length_ <= options_.max_body_bytes && (!body_rule_ || body_rule_(req));
  if (!read_body) {
    req.input_left_ = req.fault_ != HeadFault::None || req.content_length_ > 0 || !after_head.empty() ||
                      has_header(req.headers_, "transfer-encoding");
    c.request = std::move(req);
    c.complete = true;
    return;
  }
  const size_t wanted = static_cast<size_t>(req.content_length_);
  req.body_.reserve(wanted);
  req.body_.append(after_head.substr(0, wanted));
  if (after_head.size() > wanted) req.input_left_ = true;  // more than the request: never read
  if (req.body_.size() < wanted && req.continue_pending_) {
    // The client waits for this before it sends its body; a failure to send
    // it shows as a body that never comes.
    req.continue_pending_ = false;
    const std::string line = req.version_ + " 100 Continue\r\n\r\n";
    (void)::send(c.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    req.continue_pending_ = false;
  }
  c.body_wanted = wanted;
  c.buffer = std::string();
  c.request = std::move(req);
  c.complete = c.request->body_.size() >= wanted;
  if (c.complete) c.request->body_read_ = true;
}

bool LoopbackServer::read_available_body(Connection& c, Clock::time_point now) {
  IncomingRequest& req = *c.request;
  auto fail = [&](std::string why) {
    req.body_error_ = std::move(why);
    req.body_.clear();
    c.complete = true;
    return true;
  };
  char chunk[kReadChunk];
  while (req.body_.size() < c.body_wanted) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, c.body_wanted - req.body_.size()));
    ssize_t n = ::recv(c.fd, chunk, room, MSG_DONTWAIT);
    if (n > 0) {
      req.body_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return fail("connexion fermee avant la fin du corps");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text(errno));
    if (now >= c.deadline) {
      // Nothing of the client's is left unread: the answer goes out and the
      // connection closes at once, without waiting for the rest.
      req.body_timed_out_ = true;
      return fail("delai de lecture du corps depasse");
    }
    return true;
  }
  req.body_read_ = true;
  c.complete = true;
  return true;
}

bool LoopbackServer::advance(Connection& c, Clock::time_point now) {
  if (c.complete) return true;
  if (!c.head_complete) {
    HeadRead r = read_available_head(c, options_.max_head_bytes);
    if (r == HeadRead::Lost) return false;
    if (r == HeadRead::Pending) return now < c.deadline;
    begin_request(c);
    if (c.complete) return true;
  }
  return read_available_body(c, now);
}

Result<std::optional<IncomingRequest>> LoopbackServer::receive(std::chrono::milliseconds wait) {
  const auto wait_end = Clock::now() + wait;
  std::vector<pollfd> polled;
  for (;;) {
    if (int e = accept_waiting(); e != 0) return err(os_error_text(e));
    // Read every connection in hand; judge a deadline only after reading what
    // arrived, so a request sent in time is never lost to the server being
    // busy.
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (!advance(**it, now)) {
        it = pending_.erase(it);  // closed without an answer
        continue;
      }
      ++it;
    }
    size_t lingering = 0;
    auto next_linger = Clock::time_point::max();
    {
      std::lock_guard lock(lingering_->mutex);
      auto& entries = lingering_->entries;
      for (auto it = entries.begin(); it != entries.end();) {
        char chunk[kReadChunk];
        bool done = false;
        for (;;) {
          ssize_t n = ::recv(it->fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n > 0) {
            it->drained += static_cast<size_t>(n);
            if (it->drained >= kMaxDrain) {
              done = true;
              break;
            }
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || now >= it->until;
          break;
        }
        if (done) {
          ::close(it->fd);
          it = entries.erase(it);
          continue;
        }
        next_linger = std::min(next_linger, it->until);
        ++it;
      }
      lingering = entries.size();
    }
    auto ready = std::find_if(pending_.begin(), pending_.end(), [](const auto& p) { return p->complete; });
    if (ready != pending_.end()) {
      std::unique_ptr<Connection> c = std::move(*ready);
      pending_.erase(ready);
      c->request->fd_ = std::exchange(c->fd, -1);  // the request owns it from here
      return std::optional<IncomingRequest>(std::move(*c->request));
    }

    if (asked_to_abandon(abandon_)) return std::optional<IncomingRequest>();
    if (now >= wait_end) return std::optional<IncomingRequest>();
    auto until = std::min(wait_end, next_linger);
    for (const auto& c : pending_) until = std::min(until, c->deadline);
    until = std::min<Clock::time_point>(until, now + kSlice);
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    polled.clear();
    polled.push_back(pollfd{listen_fd_, POLLIN, 0});
    for (const auto& c : pending_)
      if (!c->complete) polled.push_back(pollfd{c->fd, POLLIN, 0});
    if (lingering > 0) {
      std::lock_guard lock(lingering_->mutex);
      for (const auto& e : lingering_->entries) polled.push_back(pollfd{e.fd, POLLIN, 0});
    }
    int r = ::poll(polled.data(), polled.size(), std::max(ms, 1));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (polled[0].revents & (POLLERR | POLLNVAL)) return err(os_error_text(EBADF));
  }
}

// ---------------------------------------------------------------------------
// One request
// ---------------------------------------------------------------------------

IncomingRequest::IncomingRequest(IncomingRequest&& other) noexcept { *this = std::move(other); }

IncomingRequest& IncomingRequest::operator=(IncomingRequest&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    method_ = std::move(other.method_);
    target_ = std::move(other.target_);
    version_ = std::move(other.version_);
    headers_ = std::move(other.headers_);
    content_length_ = other.content_length_;
    fault_ = other.fault_;
    peer_ = other.peer_;
    continue_pending_ = other.continue_pending_;
    body_ = std::move(other.body_);
    body_error_ = std::move(other.body_error_);
    body_read_ = other.body_read_;
    body_taken_ = other.body_taken_;
    input_left_ = other.input_left_;
    body_timed_out_ = other.body_timed_out_;
    write_deadline_ = other.write_deadline_;
    linger_ = other.linger_;
    abandon_ = std::move(other.abandon_);
    lingering_ = std::move(other.lingering_);
  }
  return *this;
}

IncomingRequest::~IncomingRequest() {
  if (fd_ >= 0) ::close(fd_);
}

void IncomingRequest::send_continue() {
  if (!continue_pending_) return;
  continue_pending_ = false;
  if (fd_ < 0) return;
  const std::string line = version_ + " 100 Continue\r\n\r\n";
  (void)send_all(fd_, line, Clock::now() + write_deadline_, abandon_);
}

Result<std::string> IncomingRequest::read_body(size_t max) {
  if (fault_ != HeadFault::None) return err("entete illisible");
  if (!body_error_.empty()) return err(body_error_);
  if (!body_read_) return err("corps non lu");
  if (body_taken_) return std::string();
  body_taken_ = true;
  std::string body = std::move(body_);
  if (body.size() > max) body.resize(max);
  return body;
}

bool IncomingRequest::respond(const LoopbackResponse& response) {
  if (fd_ < 0) return false;
  std::string out;
  out.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
  out.append(http_reason_phrase(response.status)).append("\r\n");
  for (const auto& [name, value] : response.headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
    if (!valid_response_header(name, value)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  // Head and body go out as they are, the body never copied.
  const auto deadline = Clock::now() + write_deadline_;
  bool sent = send_all(fd_, out, deadline, abandon_, !response.body.empty()) &&
              send_all(fd_, response.body, deadline, abandon_);
  close_connection(sent);
  return sent;
}

void IncomingRequest::close_connection(bool drain) {
  if (fd_ < 0) return;
  // Closing a socket that still holds unread input resets the connection,
  // and the client may lose the answer with it. When input may be left (an
  // unread body, a bad head, bytes beyond the request), say we are done and
  // let the server read until the client closes, briefly. After a body that
  // passed its deadline everything sent was read: nothing to wait for.
  bool input_left = input_left_;
  if (!input_left) {
    char probe;
    ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    input_left = n > 0;
  }
  if (!drain || !input_left || body_timed_out_) {
    ::close(std::exchange(fd_, -1));
    return;
  }
  ::shutdown(fd_, SHUT_WR);
  if (auto lingering = lingering_.lock()) {
    lingering->add(std::exchange(fd_, -1), Clock::now() + linger_);
    return;
  }
  // The server is gone: drain here.
  const auto deadline = Clock::now() + linger_;
  size_t drained = 0;
  char chunk[kReadChunk];
  while (drained < kMaxDrain) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      drained += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (wait_fd(fd_, POLLIN, deadline, abandon_) != Wait::Ready) break;
  }
  ::close(std::exchange(fd_, -1));
}

}  // namespace torvane
