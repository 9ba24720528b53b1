#include "kit/raw_http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/text.hpp"

namespace torvane::testkit {

namespace {

int connect_loopback(uint16_t port, int& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved before close runs, because close can overwrite errno.
    error = errno;
    ::close(fd);
    return -1;
  }
  // Setting error to 0 on success lets callers tell a refused connection from any other outcome
  // without reading errno themselves.
  error = 0;
  return fd;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> RawHttpAnswer::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

size_t RawHttpAnswer::header_count(std::string_view lower_name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers)
    if (k == lower_name) ++n;
  return n;
}

std::vector<std::string> RawHttpAnswer::head_lines() const {
  std::vector<std::string> lines;
  for (const auto& [k, v] : headers) lines.push_back(k + ": " + v);
  return lines;
}

// Each pass takes one head that ends in a blank line. With no complete head, the answer comes back
// with received still false. For "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n...", the first
// pass reads status 100 and moves rest past it, and the second pass fills in status 200. The body
// is every byte after the last head, not cut to Content-Length.
RawHttpAnswer parse_raw_answer(std::string raw, bool skip_interim) {
  RawHttpAnswer answer;
  answer.raw = raw;
  // rest views the parameter, which lives until the function returns, so the views stay valid.
  std::string_view rest = raw;
  for (;;) {
    size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) return answer;
    std::string_view head = rest.substr(0, end);
    std::string_view after = rest.substr(end + 4);
    size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 200 OK"
    size_t sp1 = status_line.find(' ');
    if (sp1 == std::string_view::npos) return answer;
    size_t sp2 = status_line.find(' ', sp1 + 1);
    // When there is no second space, the length wraps to a huge value and substr takes the rest of
    // the line. So "HTTP/1.1 204" gives status 204 with an empty reason.
    int status = std::atoi(std::string(status_line.substr(sp1 + 1, sp2 - sp1 - 1)).c_str());
    if (skip_interim && status == 100) {
      rest = after;
      continue;
    }
    answer.received = true;
    answer.status = status;
    answer.reason = sp2 == std::string_view::npos ? "" : std::string(status_line.substr(sp2 + 1));
    std::string_view lines = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!lines.empty()) {
      size_t e = lines.find("\r\n");
      std::string_view line = lines.substr(0, e);
      size_t colon = line.find(':');
      // Head lines without a colon are dropped.
      if (colon != std::string_view::npos) {
        answer.headers.emplace_back(ascii_lower(line.substr(0, colon)),
                                    std::string(trim_spaces(line.substr(colon + 1))));
      }
      if (e == std::string_view::npos) break;
      lines.remove_prefix(e + 2);
    }
    answer.body = std::string(after);
    return answer;
  }
}

std::string http_request_text(std::string_view method, std::string_view target,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).append("\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

RawConnection::RawConnection(uint16_t port) {
  int error = 0;
  fd_ = connect_loopback(port, error);
  if (fd_ < 0) throw std::runtime_error(std::string("connect: ") + std::strerror(error));
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawConnection::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An empty marker never counts as found, so read_to_end reads until close, error or deadline. A
  // marker already in received_ from an earlier read returns at once.
  while (marker.empty() || received_.find(marker) == std::string::npos) {
    // The time left is recomputed on each pass, so all the polls together stay within the one
    // time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received_.append(buf, static_cast<size_t>(n));
  }
  return received_;
}

std::string RawConnection::read_to_end(std::chrono::milliseconds timeout) { return read_until({}, timeout); }

bool RawConnection::closed_by_peer() {
  if (fd_ < 0) return false;
  char probe;
  for (;;) {
    // Peeks one byte without consuming it or blocking. A result of 0 is an orderly close with
    // nothing unread, and pending data gives false. EAGAIN means the connection is open but empty,
    // and any other error counts as closed.
    ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

RawHttpAnswer raw_http_exchange(uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  RawConnection c(port);
  // The send result is ignored, so whatever arrived is still read and parsed.
  c.send(request);
  return parse_raw_answer(c.read_to_end(timeout));
}

bool connection_refused(uint16_t port) {
  int error = 0;
  int fd = connect_loopback(port, error);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Failures other than ECONNREFUSED, such as a time-out, give false.
  return error == ECONNREFUSED;
}

}  // namespace torvane::testkit
