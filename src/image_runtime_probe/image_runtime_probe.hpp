#pragma once
// Image runtime probe: one bounded GET of ComfyUI's "/system_stats" on
// 127.0.0.1, reduced to a cleaned summary (versions, OS family, devices and
// their memory). Reads nothing else, sends no body, keeps no raw answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_runtime_probe/comfyui_loopback.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {

struct ImageRuntimeProbeRequest {
  std::optional<uint16_t> port;  // absent or null: 8188
};

struct ImageRuntimeSummary {
  std::string comfyui_version;
  std::string os_family;  // windows, linux, macos, other
  std::optional<std::string> python_version;
  std::optional<std::string> pytorch_version;
  std::optional<bool> embedded_python;
};

struct ImageRuntimeDevice {
  std::string name;
  std::string device_type;  // cuda, cpu, mps, xpu, privateuseone, other, unknown
  std::optional<int64_t> index;
  std::optional<uint64_t> vram_total_bytes;
  std::optional<uint64_t> vram_free_bytes;
  std::optional<uint64_t> torch_vram_total_bytes;
  std::optional<uint64_t> torch_vram_free_bytes;
};

struct ImageRuntimeResponse {
  std::optional<uint16_t> http_status;
  uint64_t elapsed_ms = 0;
  uint64_t bytes_read = 0;
  bool content_type_json = false;
  std::optional<std::string> failure_class;
};

// What the benchmark plan keeps of a detected runtime.
struct ImageRuntimeBenchmarkContext {
  std::string comfyui_version;
  std::string device_name;
  std::string device_type;
};

struct ImageRuntimeProbeResult {
  bool detected = false;
  uint64_t observed_at_ms = 0;
  uint16_t port = 8188;
  std::optional<ImageRuntimeSummary> runtime;
  std::vector<ImageRuntimeDevice> devices;
  ImageRuntimeResponse response;

  // Present only for a detected runtime that lists at least one device.
  std::optional<ImageRuntimeBenchmarkContext> benchmark_context() const;
};

// "veltrano.comfyui_runtime_probe.v1".
Json to_json(const ImageRuntimeProbeResult& result);

// An object whose `port` is absent, null or an integer 0..65535.
template <>
struct JsonRecord<ImageRuntimeProbeRequest> {
  static constexpr std::string_view what = "struct ImageRuntimeProbeRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&ImageRuntimeProbeRequest::port>("port").optional(),
  };
};

namespace image_runtime_probe {

inline constexpr uint16_t kDefaultPort = 8188;
inline constexpr size_t kMaxBodyBytes = 131072;
inline constexpr uint64_t kByteCeiling = uint64_t{1} << 50;
inline constexpr comfyui_loopback::ClientProfile kProbeClient{std::chrono::milliseconds(750),
                                                              std::chrono::milliseconds(2500)};
inline constexpr const char* kPortRefused = "Le port ComfyUI doit être compris entre 1 et 65535.";

// Absent or null gives 8188; 0 is refused with kPortRefused.
Result<uint16_t> resolve_port(std::optional<uint16_t> port);

// The whole probe: the result document, or a refusal (port, body over
// 128 Kio, body read broken). `client` is the probe's own profile except in
// tests.
Result<ImageRuntimeProbeResult> probe(const ImageRuntimeProbeRequest& request,
                                      const comfyui_loopback::ClientProfile& client = kProbeClient);

// The first word of a JSON string, cut to `limit` characters, when it is
// made only of ASCII letters, digits, ".", "_", "+" and "-".
std::optional<std::string> version_token(const Json* value, size_t limit);
// A JSON string without "/" or "\", control characters dropped, cut to
// `limit` characters and trimmed; "" otherwise.
std::string safe_text(const Json* value, size_t limit);

// Whether a Content-Type value (printable ASCII only) names JSON.
bool content_type_json(const std::optional<std::string>& value);

ImageRuntimeProbeResult sanitize_system_stats(const Json& root, uint16_t port, uint64_t elapsed_ms, uint16_t status,
                                              uint64_t bytes_read, bool content_type_json);
ImageRuntimeProbeResult unavailable_result(uint16_t port, uint64_t elapsed_ms, std::optional<uint16_t> status,
                                           uint64_t bytes_read, bool content_type_json, std::string failure_class);

Json endpoint(uint16_t port);
Json evidence(bool runtime_observed);
std::vector<std::string> runtime_limits();

}  // namespace image_runtime_probe

// probe_comfyui_runtime.
void register_image_runtime_probe_commands(Registry& r);

}  // namespace torvane
