#pragma once
// The machine scan: one MachineScan record of the PC built from read-only
// sources (os-release, /proc, the kernel's DMI files and hardware tools run
// one after another through the bounded runner), and its JSON forms. The page
// hands the record back to many commands, so it reads back what it writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware_scan/hw_probes.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "ollama_runtime/ollama_models.hpp"
#include "lib/result.hpp"

namespace torvane {

// Producer identifier carried by every scan made by this application.
inline constexpr const char* kMachineScanSource = "veltrano-local-torvane";
inline constexpr const char* kUnnamedMachine = "Machine IA locale";

struct MachineScan {
  std::string name;
  std::string machine_key;
  std::string source;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> cpu_name;
  std::optional<uint32_t> cpu_cores;
  std::optional<uint32_t> ram_gb;
  std::optional<std::string> gpu_name;
  std::optional<std::string> gpu_vendor;
  std::optional<std::string> gpu_category;
  std::optional<uint32_t> vram_gb;
  bool unified_memory = false;
  std::optional<uint32_t> storage_free_gb;
  Json runtimes = Json::object();
  std::vector<InstalledModel> installed_models;
  Json raw_scan = Json::object();
};

// The seventeen fields in declared order, absent values as null; `runtimes`
// and `raw_scan` are generic values and show their keys in byte order.
Json to_json(const MachineScan& scan);

// Reading back: seven required members (name, machine_key, source,
// unified_memory, runtimes, installed_models, raw_scan), the ten others
// optional (missing or null = absent); `_gb`, `cpu_cores` only as whole
// numbers 0..4294967295; unknown members ignored.
template <>
struct JsonRecord<MachineScan> {
  static constexpr std::string_view what = "struct MachineScan";
  static constexpr std::array members = {
      jsonread::member<&MachineScan::name>("name"),
      jsonread::member<&MachineScan::machine_key>("machine_key"),
      jsonread::member<&MachineScan::source>("source"),
      jsonread::member<&MachineScan::os_name>("os_name").optional(),
      jsonread::member<&MachineScan::os_version>("os_version").optional(),
      jsonread::member<&MachineScan::cpu_name>("cpu_name").optional(),
      jsonread::member<&MachineScan::cpu_cores>("cpu_cores").optional(),
      jsonread::member<&MachineScan::ram_gb>("ram_gb").optional(),
      jsonread::member<&MachineScan::gpu_name>("gpu_name").optional(),
      jsonread::member<&MachineScan::gpu_vendor>("gpu_vendor").optional(),
      jsonread::member<&MachineScan::gpu_category>("gpu_category").optional(),
      jsonread::member<&MachineScan::vram_gb>("vram_gb").optional(),
      jsonread::member<&MachineScan::unified_memory>("unified_memory"),
      jsonread::member<&MachineScan::storage_free_gb>("storage_free_gb").optional(),
      jsonread::member<&MachineScan::runtimes>("runtimes"),
      jsonread::member<&MachineScan::installed_models>("installed_models"),
      jsonread::member<&MachineScan::raw_scan>("raw_scan"),
  };
};

// Where the system files are read from; tests point these at fixtures.
struct ScanRoots {
  std::filesystem::path etc = "/etc";
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// What the system itself reports: OS name and version (os-release, else
// lsb-release), one brand text per logical processor, total memory.
struct SystemInfo {
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::vector<std::string> cpu_brands;
  uint64_t total_memory_bytes = 0;
};
SystemInfo read_system_info(const ScanRoots& roots);

// "{gpu} / {cpu}", the one that is known, or "Machine IA locale".
std::string machine_display_name(const std::optional<std::string>& gpu_name,
                                 const std::optional<std::string>& cpu_name);
// "local-" + SipHash-1-3 (zero key) of the six identity inputs, 16 hex digits.
std::string machine_key_for(const std::optional<std::string>& os_name, const std::optional<std::string>& os_version,
                            const std::optional<std::string>& cpu_name, const std::optional<std::string>& gpu_name,
                            uint32_t ram_gb, std::optional<uint32_t> vram_gb);
// Large unified-memory processors (Strix Halo family) with at least 32 GiB.
bool is_unified_memory_machine(const std::optional<std::string>& cpu_name,
                               const std::optional<std::string>& gpu_name, uint32_t ram_gb,
                               std::optional<uint32_t> vram_gb);

// Free space of the root file system from a `df -k /` answer, GiB rounded.
std::optional<uint32_t> storage_free_gb_from_df(std::string_view answer);
// One run of `df -k /`.
std::optional<uint32_t> detect_storage_free_gb();

// The fixed record of the Windows Subsystem for Linux, absent on this platform.
Json wsl_not_windows_json();

// The scan driver: every probe in turn, never fails. Blocking.
MachineScan scan_machine_inner(const ScanRoots& roots = {});

}  // namespace torvane
