#pragma once
// What the two loopback servers share around the HTTP layer: the stop and
// running flags, the process-wide slot that remembers the registered server,
// the server thread with its ready signal, the serving loop, and the
// admission checks every request goes through before it is routed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "lib/locks.hpp"
#include "lib/loopback_server.hpp"
#include "lib/result.hpp"
#include "local_mcp_http/local_mcp_http.hpp"

namespace torvane::local_mcp_http {

// Shared by the slot and the server thread, without a lock: other threads
// only ever raise `stop`; the server's side owns `running`.
struct ServerFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
};
using SharedFlags = std::shared_ptr<ServerFlags>;

// Unix milliseconds, replaceable in tests.
using MsClock = std::function<uint64_t()>;
MsClock system_ms_clock();

// The process-wide slot of one kind of server: a lock around the optional
// registered runtime. `Runtime` carries its flags as a member `flags`. The
// lock is held only for short work and never while a dialog is open, a
// thread starts or a request is served.
template <class Runtime>
class ServerSlot {
 public:
  explicit ServerSlot(std::string unavailable_text) : unavailable_(std::move(unavailable_text)) {}

  // Tell the registered server to stop and empty the slot: true when one was
  // registered, false when the slot was empty.
  Result<bool> stop_current() {
    TRY(auto guard, mutex_.lock_or(unavailable_));
    if (!runtime_) return false;
    runtime_->flags->stop.store(true);
    runtime_.reset();
    return true;
  }

  // Register a new server. Its running flag is raised here, before anyone
  // can see it, so a status read before its thread has begun does not take
  // it for an ended server; the thread lowers the flag when it ends (or the
  // launch does, when no thread could be made). A server still registered
  // (another start got there between this start's stop and now) is told to
  // stop, so no port with a live token is ever left out of reach.
  Status publish(Runtime runtime) {
    TRY(auto guard, mutex_.lock_or(unavailable_));
    runtime.flags->running.store(true);
    if (runtime_) runtime_->flags->stop.store(true);
    runtime_ = std::move(runtime);
    return {};
  }

  // Tell the server with these flags to stop and take it out of the slot if
  // it is still the registered one (a later start may have replaced it).
  Status retire(const SharedFlags& flags) {
    flags->stop.store(true);
    TRY(auto guard, mutex_.lock_or(unavailable_));
    if (runtime_ && runtime_->flags == flags) runtime_.reset();
    return {};
  }

  // Run `f(std::optional<Runtime>&)` under the lock.
  template <class F>
  auto with(F&& f) -> Result<decltype(f(std::declval<std::optional<Runtime>&>()))> {
    TRY(auto guard, mutex_.lock_or(unavailable_));
    if constexpr (std::is_void_v<decltype(f(runtime_))>) {
      f(runtime_);
      return {};
    } else {
      return f(runtime_);
    }
  }

  // Tests only.
  void poison_for_test() { mutex_.poison_for_test(); }

 private:
  PoisonableMutex mutex_;
  std::optional<Runtime> runtime_;
  std::string unavailable_;
};

enum class LaunchOutcome {
  Ready,         // the thread runs and has begun serving
  NotConfirmed,  // no ready signal within the wait
  NoThread,      // the system refused the thread; `cause` says why
};
struct Launch {
  LaunchOutcome outcome;
  std::string cause;
};

// Start the server's own unnamed thread (default stack, never joined) and
// wait at most `ready_wait` for it to signal that it serves. The thread
// raises `running`, signals, runs `serve` and lowers `running` when `serve`
// returns. Publishing the runtime has already raised `running` (see
// ServerSlot::publish); when the thread cannot be made, `running` is lowered
// again and `serve` (with everything it owns) is dropped here, and the caller
// retires the runtime.
// How a thread is made: runs the body on a new detached thread, or throws
// std::system_error when the system refuses one. Replaceable in tests.
using ThreadSpawner = std::function<void(std::function<void()> body)>;
ThreadSpawner detached_thread_spawner();

Launch launch_server_thread(const SharedFlags& flags, std::function<void()> serve,
                            const ThreadSpawner& spawn = detached_thread_spawner(),
                            std::chrono::milliseconds ready_wait = std::chrono::seconds(1));

// The byte limit of one request on both loopback servers.
inline constexpr size_t kDefaultRequestByteLimit = 65536;

// The serving loop of a loopback server: reads request bodies in the server
// under `byte_limit` (see apply_request_limit; the limit admit_request is
// given), ends at once when `stop` is already
// raised; otherwise, until the expiry or a stop, waits up to 50 ms for a
// request, hands it to `handle`, and pauses 25 ms after a failed receive.
// Lowers `running` when it ends; the caller then drops the server, which
// closes the port. Waits inside the server give up as soon as `stop` is
// raised or the expiry passes, even while a client holds a half-sent request.
// An exception out of `handle` (or the server) ends the loop as a stop does:
// `stop` is raised, and the request in hand is closed without an answer
// unless `handle` answered it.
void run_serve_loop(LoopbackServer& server, ServerFlags& flags, uint64_t expires_at_ms, const MsClock& clock,
                    const std::function<void(IncomingRequest&)>& handle,
                    size_t byte_limit = kDefaultRequestByteLimit);

// A refusal of the admission checks: the status, its reason phrase, the
// error code of the JSON body, and the request's Origin when the refusal
// came after the Origin check had passed (only such answers may echo it).
struct Refusal {
  uint16_t status;
  std::string reason;
  std::string code;
  std::optional<std::string> checked_origin;
};

struct AdmissionRules {
  uint64_t request_budget;
  size_t byte_limit = kDefaultRequestByteLimit;
};

// The checks before routing, in order: loopback peer (403 loopback_only),
// the session's budget (429 session_request_limit; `request_number` counts
// this request, refused ones included), read_request (413 or 400 with the
// reader's code), Host (421 loopback_host_required), Origin when present
// (403 origin_not_allowed), no "?" in the target (400
// query_parameters_forbidden).
std::variant<HttpRequest, Refusal> admit_request(IncomingRequest& incoming, uint64_t request_number,
                                                 const AdmissionRules& rules);

// Whether a Content-Type value announces JSON: lower-cased, it begins with
// "application/json".
bool is_json_content_type(const std::string* content_type);

}  // namespace torvane::local_mcp_http
