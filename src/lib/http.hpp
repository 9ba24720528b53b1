#pragma once
// HTTP client on libcurl: no proxy from the environment, no redirects,
// connect and total time-outs, body streamed with a caller cap, cancellable.
// The base URL is always a parameter so tests can point at a fake server.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace torvane {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{30000};
  size_t max_body_bytes = 4 * 1024 * 1024;
  // Checked between chunks and at least every ~40 ms while waiting; true aborts.
  const std::atomic<bool>* cancel = nullptr;
  // Optional per-chunk observer; return false to stop reading (the call then
  // ends as Cancelled). max_body_bytes counts every byte received.
  std::function<bool(std::string_view chunk)> on_chunk;
  // False for long streams read through on_chunk alone: chunks are then not
  // collected in HttpResponse::body.
  bool keep_body = true;
  // PEM file of the only authorities trusted for this request (tests serve
  // TLS with a certificate of their own); empty uses the system's roots.
  std::optional<std::string> ca_file;
  // Let libcurl take a proxy from the environment (http_proxy, HTTPS_PROXY,
  // ALL_PROXY, NO_PROXY) as it does by default. Off unless a caller needs to
  // reach a remote server the way the rest of the machine does; never for a
  // loopback address, which libcurl would also hand to the proxy.
  bool use_environment_proxy = false;
};

// Preparation: no client could be made (libcurl missing or incomplete, or
// it refused a transfer handle); nothing was sent. The others are failures
// of a transfer that had started.
enum class HttpFailure { None, Preparation, Connect, Timeout, TooLarge, Cancelled, Other };

// The causes a Preparation failure carries in its description.
inline constexpr const char* kHttpLibraryMissing = "bibliothèque libcurl introuvable ou incomplète";
inline constexpr const char* kHttpHandleRefused = "libcurl n'a pas pu créer de transfert";

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  HttpFailure kind = HttpFailure::Other;
  // libcurl's description of the failure, or ours (in French) when the
  // transfer was stopped here: cancelled, over the size cap, ...
  std::string description;
  // Status of the answer when its status line had arrived before the
  // failure (the body then broke off, ran over the cap or out of time);
  // 0 when nothing answered.
  long status = 0;
  // Whether the whole head of the final answer had arrived (libcurl knows
  // the status as soon as the status line is in, long before the head
  // ends: a peer that stalls after it has not answered yet), and then its
  // headers, names lower-cased.
  bool head_complete = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Perform one request. On transport failure returns the HttpError; an HTTP
// error status is a normal response. A request that cannot be set up at all
// fails with HttpFailure::Preparation.
std::variant<HttpResponse, HttpError> http_send(const HttpRequest& request);

// Makes sure a client can be made now: libcurl loads and hands out a
// transfer handle. Nothing when it can, else the Preparation failure with
// its cause. For callers that build their client as a step of its own,
// before work that comes ahead of the first request.
std::optional<HttpError> http_prepare();

// The standard reason phrase of a status code ("Not Found" for 404), or
// nullptr for a code without one.
const char* http_reason_phrase(long status);

// A 2xx status.
inline bool is_http_success(long status) { return status >= 200 && status <= 299; }

}  // namespace torvane
