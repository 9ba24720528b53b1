#pragma once
// Where ComfyUI keeps its models (from ComfyUI Desktop's configuration), and
// the install plan of one catalogue model: what lies under its final and
// temporary names and whether the volume has room. Reads only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "image_model_library/catalog.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane::image_model_library {

inline constexpr const char* kInstallPlanSchema = "veltrano.comfyui_model_install_plan.v1";
inline constexpr uint64_t kReserveBytes = 2147483648ULL;  // 2 GiB
inline constexpr uint64_t kMaxConfigBytes = 131072;

struct ModelsRootError {
  std::string code;
  std::string title;
  std::string detail;
};

// The models root (base path / "models") or why none was found. The
// environment is read on every call.
using ModelsRoot = std::variant<std::filesystem::path, ModelsRootError>;
ModelsRoot resolve_models_root();

// ImageModelRequest: `model_id` (missing counts as empty; other keys ignored).
struct ImageModelRequest {
  std::string model_id;
};

// The three paths of an entry under a models root.
std::filesystem::path category_folder(const std::filesystem::path& models_root);
std::filesystem::path final_model_path(const std::filesystem::path& models_root, const PinnedCatalogEntry& entry);
std::filesystem::path temporary_model_path(const std::filesystem::path& models_root, const PinnedCatalogEntry& entry);

// What the plan reads of the mounted volumes; tests give their own table.
struct VolumeProbes {
  // Mount points in the system's order; nothing when the table is unreadable.
  std::function<std::optional<std::vector<std::string>>()> mount_points;
  std::function<std::optional<uint64_t>(const std::string& mount_point)> available_bytes;
};
VolumeProbes system_volume_probes();

// Space available to the user on the volume holding `folder`: the nearest
// existing ancestor, matched component by component to the mount points
// (the deepest wins, then the later one in the list). Nothing when no
// ancestor exists or no volume matches.
std::optional<uint64_t> available_bytes_for(const std::filesystem::path& folder, const VolumeProbes& probes);

struct ResolvedPaths {
  std::filesystem::path final_path;
  std::filesystem::path temporary_path;
};

struct PreparedInstall {
  Json plan;                                // ImageModelInstallPlan
  bool action_available = false;
  PinnedCatalogEntry entry;
  std::optional<ResolvedPaths> resolved;    // absent in a blocked plan
};

Json install_plan_model(const PinnedCatalogEntry& entry);

// The plan for a catalogue identifier, with the real volumes.
Result<PreparedInstall> prepare_install_internal(std::string_view model_id);
Result<PreparedInstall> prepare_install_internal(std::string_view model_id, const VolumeProbes& probes);
// The same for any entry under a given models root (or its refusal).
Result<PreparedInstall> prepare_install_for(const PinnedCatalogEntry& entry, const ModelsRoot& root,
                                            const VolumeProbes& probes);

struct DirectoryRefusal {
  std::string code;
  std::string text;
};
// Checks, and creates when missing, the category folder of a final path.
std::optional<DirectoryRefusal> ensure_safe_model_directory(const std::filesystem::path& final_path);

}  // namespace torvane::image_model_library

namespace torvane {
template <>
struct JsonRecord<image_model_library::ImageModelRequest> {
  static constexpr std::string_view what = "struct ImageModelRequest";
  static constexpr std::array members = {
      jsonread::member<&image_model_library::ImageModelRequest::model_id>("model_id").optional_not_null(),
  };
};
}  // namespace torvane
