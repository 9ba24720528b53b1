/*
 * Runs a loopback server on a kernel-chosen port whose background thread accepts one connection at
 * a time. For each connection it reads the request up to the end of its head plus Content-Length
 * body bytes, sends the same fixed answer and closes. The destructor sets stop_ and shuts the
 * listening socket down so a blocked accept returns and the thread can be joined.
 */
#include "kit/replay_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "lib/text.hpp"

namespace torvane::testkit {

namespace {

// The declared body length of a request head, 0 when none.
size_t content_length(std::string_view head) {
  // The lower-cased copy makes the name match case-insensitive. Searching from "\r\n" skips the
  // request line. 17 is the length of "\r\ncontent-length:". "Content-Length: 12" gives 12, and
  // parsing stops at the first non-digit.
  const std::string lower = ascii_lower(std::string(head));
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  size_t i = at + 17;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  size_t n = 0;
  while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') n = n * 10 + static_cast<size_t>(lower[i++] - '0');
  return n;
}

void answer_one(int fd, const std::string& answer) {
  std::string request;
  char buf[16384];
  size_t wanted = std::string::npos;
  // wanted stays npos until the head is complete. A head ending at offset 100 with length 12 gives
  // wanted 104 + 12 = 116.
  while (wanted == std::string::npos || request.size() < wanted) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // If the peer closes or fails before the whole request arrives, no answer is sent.
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
    if (wanted == std::string::npos) {
      const size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) wanted = end + 4 + content_length(std::string_view(request).substr(0, end));
    }
  }
  size_t off = 0;
  while (off < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

ReplayServer::ReplayServer(std::string answer) : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("replay server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port left at 0 lets the kernel choose one, and getsockname reads it back.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("replay server: bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ReplayServer::~ReplayServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void ReplayServer::serve() {
  while (!stop_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Any other error, including the one after shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    answer_one(fd, answer_);
    ::close(fd);
  }
}

}  // namespace torvane::testkit
