#pragma once
// Where the local runtime has placed a loaded model right now: on the GPU,
// split, or on the processor, read once from the runtime's list of loaded
// models ("/api/ps"). Nothing is loaded, downloaded, run, measured or kept.
// One diagnostic at a time; a running one can be cancelled.
#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane::gpu_diagnostic {

enum class Runtime { Native, Wsl };

struct Request {
  Runtime runtime = Runtime::Native;
  std::string model;  // empty: no model named
};

enum class Status {
  Cpu,
  Gpu,
  Hybrid,
  Empty,
  ModelNotLoaded,
  SelectionRequired,
  Cloud,
  Unknown,
  InvalidResponse,
  Unavailable,
  Unsupported,
  Timeout,
  Cancelled,
};

std::string_view status_text(Status status);
std::string_view runtime_text(Runtime runtime);

inline constexpr size_t kMaxBodyBytes = 131072;
inline constexpr size_t kMaxModels = 64;
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kTotalTimeout{6000};

// The running diagnostic holds the one permit; a second one is refused.
extern std::binary_semaphore PROBE;
// Set by cancel(); cleared when the next diagnostic starts.
extern std::atomic<bool> CANCEL;

// The base document: the status and runtime, the current time, no placement.
Json result(Status status, Runtime runtime);

// The placement rules applied to the body of a "/api/ps" answer.
Json interpret(std::string_view body, const Request& request);

// No HTTP client could be made for the exchange (libcurl missing or
// incomplete, or it refused a transfer handle): nothing was sent.
struct NoClient {};

// GET "{base_url}/api/ps": the body, or "invalid_response", "unavailable",
// "timeout"; NoClient when the request could not even be made. Stops early
// when CANCEL is set (the caller then checks CANCEL).
std::variant<std::string, Status, NoClient> read_native(std::string_view base_url);

// One diagnostic against the runtime at `base_url`; rejects only with
// "SOS_GPU_INVALID_MODEL", "SOS_GPU_BUSY" or "SOS_GPU_CLIENT".
Result<Json> probe(const Request& request, std::string_view base_url);

// Ask a running diagnostic to stop. Never fails, never waits.
void cancel();

}  // namespace torvane::gpu_diagnostic

namespace torvane {
// Object {"runtime": ..., "model": ...} (unknown keys refused) or the array
// form [runtime, model].
// "native" or "wsl".
template <>
struct JsonDecode<gpu_diagnostic::Runtime> {
  static Result<gpu_diagnostic::Runtime> decode(const Json& v);
};
template <>
struct JsonRecord<gpu_diagnostic::Request> {
  static constexpr std::string_view what = "struct Request";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Document, true, jsonread::ArrayForm::Sequence};
  static constexpr std::array members = {
      jsonread::member<&gpu_diagnostic::Request::runtime>("runtime").accepts("\"native\""),
      jsonread::member<&gpu_diagnostic::Request::model>("model").optional_not_null(),
  };
};
}  // namespace torvane
