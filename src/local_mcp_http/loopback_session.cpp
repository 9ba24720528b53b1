#include "local_mcp_http/loopback_session.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "lib/text.hpp"
#include "lib/util.hpp"

namespace torvane::local_mcp_http {

MsClock system_ms_clock() {
  return [] { return now_ms(); };
}

ThreadSpawner detached_thread_spawner() {
  return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

Launch launch_server_thread(const SharedFlags& flags, std::function<void()> serve, const ThreadSpawner& spawn,
                            std::chrono::milliseconds ready_wait) {
  auto ready = std::make_shared<std::promise<void>>();
  auto signal = ready->get_future();
  try {
    spawn([flags, ready, serve = std::move(serve)]() mutable {
      flags->running.store(true);
      try {
        ready->set_value();
      } catch (...) {
      }
      // Nothing may leave the thread (it would end the process): a failure
      // outside the serving loop's own guard stops the server like a stop.
      try {
        serve();
      } catch (...) {
        flags->stop.store(true);
      }
      // Everything the server owned is released before the flag says so.
      try {
        serve = nullptr;
      } catch (...) {
      }
      flags->running.store(false);
    });
  } catch (const std::system_error& e) {
    flags->running.store(false);
    return {LaunchOutcome::NoThread, e.what()};
  }
  if (signal.wait_for(ready_wait) != std::future_status::ready) return {LaunchOutcome::NotConfirmed, {}};
  try {
    signal.get();
  } catch (...) {
    return {LaunchOutcome::NotConfirmed, {}};
  }
  return {LaunchOutcome::Ready, {}};
}

void run_serve_loop(LoopbackServer& server, ServerFlags& flags, uint64_t expires_at_ms, const MsClock& clock,
                    const std::function<void(IncomingRequest&)>& handle, size_t byte_limit) {
  try {
    apply_request_limit(server, byte_limit);
    server.set_abandon([&flags, &clock, expires_at_ms] { return flags.stop.load() || clock() >= expires_at_ms; });
    if (!flags.stop.load()) {
      for (;;) {
        if (clock() >= expires_at_ms) break;
        auto received = server.receive(std::chrono::milliseconds(50));
        if (!received.ok()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        } else if (received->has_value()) {
          handle(**received);
        }
        if (flags.stop.load()) break;
      }
    }
  } catch (...) {
    // A request whose handling failed (no memory, no thread) is closed
    // without an answer when it goes out of scope, and the server stops: its
    // state can no longer be trusted, and a thread that let the exception go
    // would end the whole program.
    flags.stop.store(true);
  }
  flags.running.store(false);
}

std::variant<HttpRequest, Refusal> admit_request(IncomingRequest& incoming, uint64_t request_number,
                                                 const AdmissionRules& rules) {
  if (!is_loopback_peer(incoming.peer())) return Refusal{403, "Forbidden", "loopback_only", std::nullopt};
  if (request_number > rules.request_budget)
    return Refusal{429, "Too Many Requests", "session_request_limit", std::nullopt};
  auto read = read_request(incoming, rules.byte_limit);
  if (!read.ok()) {
    if (read.error() == kRequestTooLarge) return Refusal{413, "Payload Too Large", read.error(), std::nullopt};
    return Refusal{400, "Bad Request", read.error(), std::nullopt};
  }
  HttpRequest request = std::move(read).value();
  const std::string* host = request.header("host");
  if (request.headers.empty() || !host || !allowed_loopback_host(*host))
    return Refusal{421, "Misdirected Request", "loopback_host_required", std::nullopt};
  const std::string* origin = request.header("origin");
  if (origin && !allowed_loopback_origin(*origin)) return Refusal{403, "Forbidden", "origin_not_allowed", std::nullopt};
  if (request.url.find('?') != std::string::npos) {
    std::optional<std::string> echo;
    if (origin) echo = *origin;
    return Refusal{400, "Bad Request", "query_parameters_forbidden", std::move(echo)};
  }
  return request;
}

bool is_json_content_type(const std::string* content_type) {
  return content_type && starts_with(ascii_lower(*content_type), "application/json");
}

}  // namespace torvane::local_mcp_http
