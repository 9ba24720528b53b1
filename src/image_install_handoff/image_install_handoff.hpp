#pragma once
// Installer hand-off: decides from scan facts whether this PC may be sent to
// the official ComfyUI Desktop installer for Windows (NVIDIA only), and after
// a fresh scan and a native confirmation opens that one fixed address in the
// browser. It never downloads, runs or installs anything itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/registry.hpp"

namespace torvane {

struct MachineScan;

// The official ComfyUI Desktop download site; the Windows x64 installer is
// this origin followed by "/windows/nsis/x64".
inline constexpr std::string_view kComfyuiDesktopDownloadOrigin = "https://download.comfy.org";

struct ImageInstallHandoffRequest {
  std::optional<std::string> os_name;
  std::optional<std::string> gpu_name;
  std::optional<std::string> gpu_vendor;
  std::optional<uint32_t> vram_gb;
  std::optional<uint32_t> storage_free_gb;
  std::optional<std::string> driver_version;
  std::optional<std::string> cuda_version;
};

struct ImageInstallPreflight {
  std::string os_name;
  bool os_supported = false;
  std::string gpu_name;
  std::string gpu_vendor;
  bool gpu_supported = false;
  std::optional<uint32_t> dedicated_vram_gb;
  bool driver_confirmed = false;
  std::optional<uint32_t> storage_free_gb;
  uint32_t storage_minimum_gb = 15;
  bool storage_sufficient = false;
};

struct ImageInstallHandoffPlan {
  std::string status;
  std::string headline;
  std::string summary;
  bool action_available = false;
  ImageInstallPreflight preflight;
  std::vector<std::string> warnings;
  std::vector<std::string> blockers;
};

// "veltrano.image_install_handoff.v1" with the fixed source and boundaries.
Json to_json(const ImageInstallHandoffPlan& plan);

// Members may be absent or null; wrong types are refused; others ignored.
template <>
struct JsonRecord<ImageInstallHandoffRequest> {
  static constexpr std::string_view what = "struct ImageInstallHandoffRequest";
  static constexpr std::array members = {
      jsonread::member<&ImageInstallHandoffRequest::os_name>("os_name").optional(),
      jsonread::member<&ImageInstallHandoffRequest::gpu_name>("gpu_name").optional(),
      jsonread::member<&ImageInstallHandoffRequest::gpu_vendor>("gpu_vendor").optional(),
      jsonread::member<&ImageInstallHandoffRequest::vram_gb>("vram_gb").optional(),
      jsonread::member<&ImageInstallHandoffRequest::storage_free_gb>("storage_free_gb").optional(),
      jsonread::member<&ImageInstallHandoffRequest::driver_version>("driver_version").optional(),
      jsonread::member<&ImageInstallHandoffRequest::cuda_version>("cuda_version").optional(),
  };
};

namespace image_install_handoff {

// `origin` + "/windows/nsis/x64": the only address ever opened.
std::string download_url();

ImageInstallHandoffPlan prepare(const ImageInstallHandoffRequest& request);

// The dialog's four texts, or "Le préflight IA Image n'autorise pas le
// téléchargement officiel." when the plan offers no download.
Result<MessageDialog> native_confirmation_prompt(const ImageInstallHandoffPlan& plan);

// "veltrano.image_install_handoff_receipt.v1".
Json opened_receipt();

// The machine scan the launch grades; an error text is passed on unchanged.
using ScanSource = std::function<Result<MachineScan>()>;

// Fresh scan (on the blocking pool), fresh plan, refusal before any dialog,
// confirmation over the main window, then the fixed download address handed
// to `xdg-open`. Answers the receipt or one French sentence.
Result<Json> launch(AppHandle& app, const ScanSource& scan);

}  // namespace image_install_handoff

// prepare_image_install_handoff and launch_official_comfyui_handoff.
void register_image_install_handoff_commands(Registry& r);

}  // namespace torvane
