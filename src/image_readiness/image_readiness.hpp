#pragma once
// Image readiness: grades a hardware scan's facts for local image generation
// with ComfyUI (GPU, memory, storage, acceleration), picks the documented
// installation route and states its own limits. Pure: runs, reads and
// measures nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {

// The official ComfyUI documentation site; installation pages are this
// origin followed by a path under "/installation/".
inline constexpr std::string_view kComfyuiDocsOrigin = "https://docs.comfy.org";

struct ImageReadinessRequest {
  std::optional<std::string> os_name;
  std::optional<uint32_t> ram_gb;
  std::optional<std::string> gpu_name;
  std::optional<std::string> gpu_vendor;
  std::optional<std::string> gpu_category;
  std::optional<uint32_t> vram_gb;
  bool unified_memory = false;
  std::optional<uint32_t> storage_free_gb;
  std::optional<std::string> driver_version;
  std::optional<std::string> cuda_version;
  std::optional<std::string> rocm_version;
  std::optional<std::string> kernel_driver;
  std::optional<std::string> vram_confidence;
};

struct ImageInstallationPath {
  std::string key;
  std::string label;
  std::string support_level;
  std::string detail;
  std::string documentation_url;
};

struct ImageReadinessCheck {
  std::string key;
  std::string label;
  std::string status;
  std::string detail;
};

struct ImageReadinessAction {
  std::string key;
  std::string label;
  std::string detail;
};

struct ImageReadinessAssessment {
  std::string status;
  std::string headline;
  std::string summary;
  ImageInstallationPath installation_path;
  std::vector<ImageReadinessCheck> checks;  // gpu, memory, storage, driver
  std::vector<ImageReadinessAction> next_actions;
};

// The document "veltrano.image_readiness.v1", with its fixed members.
Json to_json(const ImageReadinessAssessment& a);

// Members may be absent or null (`unified_memory` may not be null); wrong
// types are refused; unknown members are ignored.
template <>
struct JsonRecord<ImageReadinessRequest> {
  static constexpr std::string_view what = "struct ImageReadinessRequest";
  static constexpr std::array members = {
      jsonread::member<&ImageReadinessRequest::os_name>("os_name").optional(),
      jsonread::member<&ImageReadinessRequest::ram_gb>("ram_gb").optional(),
      jsonread::member<&ImageReadinessRequest::gpu_name>("gpu_name").optional(),
      jsonread::member<&ImageReadinessRequest::gpu_vendor>("gpu_vendor").optional(),
      jsonread::member<&ImageReadinessRequest::gpu_category>("gpu_category").optional(),
      jsonread::member<&ImageReadinessRequest::vram_gb>("vram_gb").optional(),
      jsonread::member<&ImageReadinessRequest::unified_memory>("unified_memory").optional_not_null(),
      jsonread::member<&ImageReadinessRequest::storage_free_gb>("storage_free_gb").optional(),
      jsonread::member<&ImageReadinessRequest::driver_version>("driver_version").optional(),
      jsonread::member<&ImageReadinessRequest::cuda_version>("cuda_version").optional(),
      jsonread::member<&ImageReadinessRequest::rocm_version>("rocm_version").optional(),
      jsonread::member<&ImageReadinessRequest::kernel_driver>("kernel_driver").optional(),
      jsonread::member<&ImageReadinessRequest::vram_confidence>("vram_confidence").optional(),
  };
};

namespace image_readiness {

// Trimmed and lower-cased; absent gives "".
std::string normalized(const std::optional<std::string>& text);

ImageReadinessCheck check(std::string key, std::string label, std::string status, std::string detail);

// OS family ("windows", "linux", "macos", "unknown") and GPU vendor
// ("nvidia", "amd", "intel", "apple", "unknown"), first keyword match wins.
std::string os_family(const std::optional<std::string>& os_name);
std::string gpu_vendor(const std::optional<std::string>& vendor, const std::optional<std::string>& name);

ImageReadinessAssessment assess(const ImageReadinessRequest& request);

}  // namespace image_readiness

// assess_image_readiness.
void register_image_readiness_commands(Registry& r);

}  // namespace torvane
