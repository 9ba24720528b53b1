#pragma once
// Requests to a ComfyUI on 127.0.0.1: plain HTTP at the person's port, one
// header of our own (Accept: application/json), no redirect followed, no
// proxy, a byte cap tested against the declared length before the body and
// against the running total before each chunk. The outcome keeps apart "no
// answer", "an answer whose body was read" and "an answer whose body broke".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace torvane::comfyui_loopback {

// The time limits of one client: to connect, and for the whole exchange
// (connecting, sending, the answer head and the whole body).
struct ClientProfile {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
};

// ClientUnavailable: no HTTP client could be made, nothing was sent.
enum class NoAnswer { Timeout, Connect, ClientUnavailable, Other };
enum class BodyFailure { TooLarge, Interrupted };

struct Answer {
  long status = 0;
  // The first Content-Type value; absent without the header.
  std::optional<std::string> content_type;
  std::string body;
  std::optional<BodyFailure> body_failure;
};

using Outcome = std::variant<Answer, NoAnswer>;

struct Exchange {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> json_body;  // sent as application/json
  size_t cap = 0;
  // False: the answer's body is not read at all (only its status counts).
  bool read_body = true;
};

Outcome send(const ClientProfile& client, uint16_t port, const Exchange& exchange);

}  // namespace torvane::comfyui_loopback
