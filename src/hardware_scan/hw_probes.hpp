#pragma once
// Hardware probes of the machine scan: the value readers every probe shares,
// the memory / board / firmware probes (kernel DMI files and `dmidecode`)
// and the GPU chain (vulkaninfo, nvidia-smi, lspci, the AMD ROCm tools).
// Probes never fail: a missing, refused, slow or silent tool leaves its
// fields absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/text.hpp"  // is_unicode_whitespace

namespace torvane {

// ---- text and number readers ----

// Lines: pieces between line feeds, a carriage return at the end of a piece
// removed, no empty last piece after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);
// Pieces between runs of Unicode White_Space (UTF-8 input); no empty piece.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Whole text as an unsigned decimal number: optional leading "+", then
// digits only, no overflow.
std::optional<uint32_t> parse_u32_decimal(std::string_view text);
std::optional<uint64_t> parse_u64_decimal(std::string_view text);
// Whole text as a decimal float: optional sign, digits with an optional
// fraction and exponent; "inf", "infinity" and "nan" in any case. Never
// depends on the process locale.
std::optional<double> parse_f64_decimal(std::string_view text);
// Round half away from zero and clamp to 0 .. 4294967295 (NaN gives 0).
uint32_t round_clamp_u32(double value);

// Trimmed text; absent when blank or a vendor placeholder ("n/a", "other",
// "unknown", "not specified", "[not supported]", "to be filled by o.e.m.").
std::optional<std::string> clean_optional_string(std::string_view text);
std::optional<uint32_t> parse_optional_u32(std::string_view text);
std::optional<double> parse_optional_f64(std::string_view text);
std::optional<uint32_t> parse_memory_size_gb(std::string_view text);
std::optional<uint32_t> parse_memory_mhz(std::string_view text);
// First usable value of `field` ("Key: value" lines) in a dmidecode answer.
std::optional<std::string> dmidecode_field(std::string_view answer, std::string_view field);

// ---- memory, board and firmware ----

struct MemoryModule {
  std::optional<uint32_t> size_gb;
  std::optional<std::string> memory_type;
  std::optional<uint32_t> configured_clock_mhz;
  std::optional<uint32_t> speed_mhz;
  std::optional<std::string> manufacturer;
  std::optional<std::string> part_number;
  std::optional<std::string> slot;
};

struct MemoryProbe {
  std::optional<uint32_t> total_gb;
  std::optional<uint32_t> module_count;
  std::optional<std::string> memory_type;
  std::optional<uint32_t> configured_clock_mhz;
  std::optional<uint32_t> speed_mhz;
  std::string channel_mode;
  std::string confidence;
  std::string source;
  std::vector<MemoryModule> modules;
};

struct MotherboardProbe {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> bios_version;
  std::optional<uint32_t> max_memory_gb;
  std::optional<uint32_t> memory_slots;
  std::string source;
};

// Where the memory total comes from when no module list could be read.
inline constexpr const char* kMemoryTotalSource = "linux_proc_meminfo";

Json to_json(const MemoryModule& m);
Json to_json(const MemoryProbe& p);
Json to_json(const MotherboardProbe& p);

std::vector<MemoryModule> parse_memory_modules(std::string_view answer);
// Builds the probe from a `dmidecode -t memory` answer (or none).
MemoryProbe memory_probe_from_answer(uint32_t total_gb, const std::optional<std::string>& answer);
// One run of `dmidecode -t memory`.
MemoryProbe detect_memory_probe(uint32_t total_gb);

struct DmiFileValues {
  std::optional<std::string> board_vendor;
  std::optional<std::string> board_name;
  std::optional<std::string> board_version;
  std::optional<std::string> bios_version;
};
// The four kernel DMI files under <sys_root>/class/dmi/id, cleaned.
DmiFileValues read_dmi_files(const std::filesystem::path& sys_root);
// Composes the board probe from the file values and the three answers
// (baseboard, bios, memory).
MotherboardProbe motherboard_probe_from(const DmiFileValues& files, const std::optional<std::string>& baseboard,
                                        const std::optional<std::string>& bios,
                                        const std::optional<std::string>& memory);
// Four file reads and three `dmidecode` runs.
MotherboardProbe detect_motherboard_probe(const std::filesystem::path& sys_root = "/sys");

// ---- GPU ----

struct GpuProbe {
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::optional<std::string> category;
  std::optional<uint32_t> vram_gb;
  std::string vram_confidence;
  std::string source;
  std::optional<std::string> driver_version;
  std::optional<std::string> driver_date;
  std::optional<std::string> driver_provider;
  std::optional<std::string> pnp_device_id;
  std::optional<std::string> cuda_version;
  std::optional<std::string> rocm_version;
  std::optional<std::string> vulkan_version;
  std::optional<std::string> kernel_driver;
  std::optional<uint32_t> memory_used_mb;
  std::optional<std::string> performance_state;
  std::optional<std::string> rebar_status;
  std::optional<double> temperature_c;
  std::optional<double> utilization_percent;
  std::optional<double> power_draw_w;
  std::optional<double> power_limit_w;
  std::optional<uint32_t> pcie_link_width_current;
  std::optional<uint32_t> pcie_link_width_max;
  std::optional<uint32_t> pcie_link_gen_current;
  std::optional<uint32_t> pcie_link_gen_max;
};
Json to_json(const GpuProbe& p);  // 25 keys in declared order, absent = null

struct PciGpuCandidate {
  std::string name;
  std::optional<std::string> kernel_driver;
};

inline constexpr const char* kNvidiaQueryArg =
    "--query-gpu=name,memory.total,memory.used,driver_version,pstate,temperature.gpu,utilization.gpu,"
    "power.draw,power.limit,pcie.link.width.current,pcie.link.width.max,pcie.link.gen.current,"
    "pcie.link.gen.max";
inline constexpr const char* kNvidiaFormatArg = "--format=csv,noheader,nounits";

std::string detect_vendor(std::string_view name);
std::string gpu_category(std::string_view name);
uint8_t gpu_preference_score(std::string_view name);
std::optional<PciGpuCandidate> preferred_linux_gpu_from_lspci_output(const std::vector<std::string_view>& lines);

std::optional<std::string> vulkan_version_from_summary(std::string_view answer);
std::optional<std::string> cuda_version_from_nvidia_smi(std::string_view answer);
std::optional<std::string> rebar_status_from_nvidia_smi_q(std::string_view answer);
std::optional<std::string> rocm_version_from_answer(std::string_view answer);
// The NVIDIA record from the query answer (first non-blank line) plus the
// versions found by the other runs.
GpuProbe nvidia_probe_from_query(std::string_view query_answer, std::optional<std::string> cuda_version,
                                 std::optional<std::string> rebar_status, std::optional<std::string> vulkan_version);
GpuProbe pci_probe_from_candidate(const PciGpuCandidate& candidate, std::optional<std::string> rocm_version,
                                  std::optional<std::string> vulkan_version);
GpuProbe no_gpu_probe();

// The whole chain: three to six tool runs, strictly one after another.
GpuProbe detect_gpu();

}  // namespace torvane
