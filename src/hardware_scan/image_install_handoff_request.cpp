/*
 * Builds the installer hand-off request from a machine scan. Five fields are copied straight from
 * the scan. The driver and CUDA versions are taken from the raw scan's gpu_probe object by
 * probe_text.
 */
#include "hardware_scan/image_install_handoff_request.hpp"

#include "hardware_scan/machine_scan.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// A value is returned only when every step matches. Otherwise there is no value rather than an
// error: the raw scan is not an object, gpu_probe is missing or not an object, the key is missing
// or not a string, or the text is only whitespace (e.g. "  " trims to empty and is dropped).
std::optional<std::string> probe_text(const Json& raw_scan, std::string_view key) {
  if (!raw_scan.is_object()) return std::nullopt;
  const Json* probe = jsonread::member(raw_scan, "gpu_probe");
  if (!probe || !probe->is_object()) return std::nullopt;
  const Json* value = jsonread::member(*probe, key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string text = trim(value->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

ImageInstallHandoffRequest image_install_handoff_request_from_scan(const MachineScan& scan) {
  ImageInstallHandoffRequest r;
  r.os_name = scan.os_name;
  r.gpu_name = scan.gpu_name;
  r.gpu_vendor = scan.gpu_vendor;
  r.vram_gb = scan.vram_gb;
  r.storage_free_gb = scan.storage_free_gb;
  r.driver_version = probe_text(scan.raw_scan, "driver_version");
  r.cuda_version = probe_text(scan.raw_scan, "cuda_version");
  return r;
}

}  // namespace torvane
