/*
 * Gathers one MachineScan record for this PC and writes it as JSON. read_system_info parses
 * os-release (falling back to lsb-release), /proc/cpuinfo and /proc/meminfo under the given roots.
 * scan_machine_inner then runs the memory, board and GPU probes and the runtime commands one after
 * another. From their results it derives the display name, machine key and unified-memory flag,
 * and packs the runtime answers and probe records into key-sorted JSON. A probe or command that
 * gives nothing becomes an absent value in the record.
 */
#include "hardware_scan/machine_scan.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "build_config.hpp"
#include "lib/process.hpp"
#include "hardware_scan/siphash.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {


// Reads the whole file as bytes. A file that cannot be opened, or a stream error during the read,
// gives no value, the same as a missing file.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Text that is not UTF-8 cannot be reported: the file counts as unreadable.
  std::string text = buf.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The value of the first "KEY=value" line, every double quote removed.
std::optional<std::string> release_entry(const std::optional<std::string>& text, std::string_view key) {
  if (!text) return std::nullopt;
  const std::string prefix = std::string(key) + "=";
  for (auto line : split_lines(*text)) {
    if (!starts_with(line, prefix)) continue;
    std::string value;
    for (char c : line.substr(prefix.size()))
      if (c != '"') value.push_back(c);
    return value;
  }
  return std::nullopt;
}

// Writes a presence tag (0 absent, 1 present) and, for present text, its bytes followed by a 0xFF
// marker. This way an absent value and an empty string hash differently, and the end of each text
// is marked before the next field begins.
void hash_optional_text(SipHasher13& h, const std::optional<std::string>& v) {
  if (!v) {
    h.write_u64_le(0);
    return;
  }
  h.write_u64_le(1);
  h.write(*v);
  h.write_u8(0xFF);
}

// installed is true exactly when the command gave an answer; version carries that answer, or null.
Json tool_runtime(const std::optional<std::string>& answer) {
  Json j = Json::object();
  j["installed"] = answer.has_value();
  j["version"] = json_or_null(answer);
  return j;
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON forms

Json to_json(const MachineScan& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["machine_key"] = s.machine_key;
  j["source"] = s.source;
  j["os_name"] = json_or_null(s.os_name);
  j["os_version"] = json_or_null(s.os_version);
  j["cpu_name"] = json_or_null(s.cpu_name);
  j["cpu_cores"] = json_or_null(s.cpu_cores);
  j["ram_gb"] = json_or_null(s.ram_gb);
  j["gpu_name"] = json_or_null(s.gpu_name);
  j["gpu_vendor"] = json_or_null(s.gpu_vendor);
  j["gpu_category"] = json_or_null(s.gpu_category);
  j["vram_gb"] = json_or_null(s.vram_gb);
  j["unified_memory"] = s.unified_memory;
  j["storage_free_gb"] = json_or_null(s.storage_free_gb);
  j["runtimes"] = sorted_json(s.runtimes);
  Json models = Json::array();
  for (const auto& m : s.installed_models) models.push_back(to_json(m));
  j["installed_models"] = std::move(models);
  j["raw_scan"] = sorted_json(s.raw_scan);
  return j;
}

// ---------------------------------------------------------------------------
// system information

SystemInfo read_system_info(const ScanRoots& roots) {
  SystemInfo info;
  const auto os_release = read_text_file(roots.etc / "os-release");
  std::optional<std::string> lsb_release;
  bool lsb_read = false;
  // lsb-release is read lazily and at most once. It is read only when os-release lacks NAME or
  // VERSION_ID, and the second lookup reuses the first read.
  auto lsb = [&]() -> const std::optional<std::string>& {
    if (!lsb_read) {
      lsb_release = read_text_file(roots.etc / "lsb-release");
      lsb_read = true;
    }
    return lsb_release;
  };
  info.os_name = release_entry(os_release, "NAME");
  if (!info.os_name) info.os_name = release_entry(lsb(), "DISTRIB_ID");
  info.os_version = release_entry(os_release, "VERSION_ID");
  if (!info.os_version) info.os_version = release_entry(lsb(), "DISTRIB_RELEASE");

  // Each "processor" line opens a new, empty brand entry, and a later "model name" line fills the
  // latest one, so cpu_brands ends with one entry per processor line. A model name seen before any
  // processor line is ignored, and an entry that never gets a model name stays empty.
  if (auto cpuinfo = read_text_file(roots.proc / "cpuinfo")) {
    for (auto line : split_lines(*cpuinfo)) {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string key = trim(line.substr(0, colon));
      if (key == "processor") {
        info.cpu_brands.emplace_back();
      } else if (key == "model name" && !info.cpu_brands.empty()) {
        info.cpu_brands.back() = trim(line.substr(colon + 1));
      }
    }
  }

  // Only the first MemTotal line is used, and the loop stops there even if its value does not
  // parse. Its first word is a count in KiB, e.g. "MemTotal: 16384000 kB" gives 16384000 × 1024
  // bytes, saturating at UINT64_MAX instead of wrapping. A missing or unparsable value leaves
  // total_memory_bytes at 0.
  if (auto meminfo = read_text_file(roots.proc / "meminfo")) {
    for (auto line : split_lines(*meminfo)) {
      if (!starts_with(line, "MemTotal:")) continue;
      // 9 is the length of the "MemTotal:" prefix being skipped.
      auto words = split_whitespace(line.substr(9));
      if (!words.empty()) {
        if (auto kib = parse_u64_decimal(words[0])) {
          info.total_memory_bytes = *kib > UINT64_MAX / 1024 ? UINT64_MAX : *kib * 1024;
        }
      }
      break;
    }
  }
  return info;
}

// ---------------------------------------------------------------------------
// composition rules

std::string machine_display_name(const std::optional<std::string>& gpu_name,
                                 const std::optional<std::string>& cpu_name) {
  if (gpu_name && cpu_name) return *gpu_name + " / " + *cpu_name;
  if (gpu_name) return *gpu_name;
  if (cpu_name) return *cpu_name;
  return kUnnamedMachine;
}

std::string machine_key_for(const std::optional<std::string>& os_name, const std::optional<std::string>& os_version,
                            const std::optional<std::string>& cpu_name, const std::optional<std::string>& gpu_name,
                            uint32_t ram_gb, std::optional<uint32_t> vram_gb) {
  SipHasher13 h;
  hash_optional_text(h, os_name);
  hash_optional_text(h, os_version);
  hash_optional_text(h, cpu_name);
  hash_optional_text(h, gpu_name);
  // ram_gb is always present but still gets the 1 presence tag, so it is hashed in the same tagged
  // form as the optional VRAM that follows. Changing the order or the tags of these writes changes
  // every machine key.
  h.write_u64_le(1);
  h.write_u32_le(ram_gb);
  if (vram_gb) {
    h.write_u64_le(1);
    h.write_u32_le(*vram_gb);
  } else {
    h.write_u64_le(0);
  }
  // 17 bytes hold the 16 hex digits plus the terminating NUL. %016llx zero-pads, so the key is
  // "local-" followed by exactly 16 digits.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.finish()));
  return std::string("local-") + hex;
}

bool is_unified_memory_machine(const std::optional<std::string>& cpu_name,
                               const std::optional<std::string>& gpu_name, uint32_t ram_gb,
                               std::optional<uint32_t> vram_gb) {
  // The CPU and GPU names are joined and lower-cased, so a marker matches in either name
  // regardless of case.
  const std::string text = ascii_lower(cpu_name.value_or("") + " " + gpu_name.value_or(""));
  bool family = false;
  for (std::string_view marker : {"strix halo", "ryzen ai max", "ai max+", "radeon 8060s", "radeon 8050s"})
    if (text.find(marker) != std::string::npos) family = true;
  // Besides a marker, this needs at least 32 GiB of RAM and a GPU reporting no VRAM or under 17
  // GiB. E.g. 64 GiB RAM with 16 GiB VRAM qualifies, while 24 GiB VRAM does not.
  return family && ram_gb >= 32 && (!vram_gb || *vram_gb < 17);
}

// Expects a header line and then a data line, and takes the data line's fourth column, the
// available KiB. E.g. 52428800 KiB / 1048576 = 50 GiB, rounded and clamped to 32 bits. Fewer lines
// or columns, or a non-number there, give no value.
std::optional<uint32_t> storage_free_gb_from_df(std::string_view answer) {
  const auto lines = split_lines(answer);
  if (lines.size() < 2) return std::nullopt;
  const auto fields = split_whitespace(lines[1]);
  if (fields.size() < 4) return std::nullopt;
  auto kib = parse_u64_decimal(fields[3]);
  if (!kib) return std::nullopt;
  return round_clamp_u32(static_cast<double>(*kib) / 1048576.0);
}

std::optional<uint32_t> detect_storage_free_gb() {
  auto answer = run_command("df", {"-k", "/"});
  if (!answer) return std::nullopt;
  return storage_free_gb_from_df(*answer);
}

// Built from constants alone, so every scan on this platform carries the same WSL record.
Json wsl_not_windows_json() {
  Json j = Json::object();
  j["default_distribution"] = nullptr;
  j["distributions"] = Json::array();
  j["gpu_bridge"] = "unknown";
  j["gpu_bridge_source"] = "";
  j["install_command"] = nullptr;
  j["installed"] = false;
  j["ollama_install_command"] = nullptr;
  j["ollama_ready"] = false;
  j["ollama_test_command"] = nullptr;
  j["source"] = "wsl.exe";
  j["state"] = "not_windows";
  j["version"] = nullptr;
  return j;
}

// ---------------------------------------------------------------------------
// the driver

MachineScan scan_machine_inner(const ScanRoots& roots) {
  // 1. What the system reports.
  const SystemInfo info = read_system_info(roots);
  // cpu_name comes from the first processor's brand, trimmed. An empty brand (no model name line)
  // leaves it absent.
  std::optional<std::string> cpu_name;
  if (!info.cpu_brands.empty()) {
    std::string brand = trim(info.cpu_brands.front());
    if (!brand.empty()) cpu_name = std::move(brand);
  }
  // cpu_cores counts processor entries, clamped to the uint32 range. It is 0 when cpuinfo could
  // not be read.
  const uint32_t cpu_cores = static_cast<uint32_t>(std::min<size_t>(info.cpu_brands.size(), UINT32_MAX));
  // Bytes become GiB by scaling by 2^-30 and rounding, e.g. 17179869184 bytes gives 16. It is 0
  // when meminfo gave nothing.
  const uint32_t ram_gb = round_clamp_u32(std::ldexp(static_cast<double>(info.total_memory_bytes), -30));

  // 2-4. Memory modules, then the board and its firmware.
  const MemoryProbe memory = detect_memory_probe(ram_gb);
  const MotherboardProbe board = detect_motherboard_probe(roots.sys);

  // 5. The preferred GPU.
  const GpuProbe gpu = detect_gpu();

  // 6. The local runtime's command line.
  const auto ollama_version = run_ollama_command_for(kOllamaRuntimeLabel, "--version");
  // The list command runs even when --version failed. Models are parsed only from a list answer.
  const auto ollama_list = run_ollama_command_for(kOllamaRuntimeLabel, "list");
  std::vector<InstalledModel> models;
  if (ollama_list) models = parse_ollama_list_output(*ollama_list, kOllamaRuntimeLabel);

  // 7. Other local AI tools.
  const auto docker = run_command("docker", {"--version"});
  // llama-cli is tried first; llama is tried only if llama-cli gives no answer.
  auto llama = run_command("llama-cli", {"--version"});
  if (!llama) llama = run_command("llama", {"--version"});

  MachineScan s;
  s.name = machine_display_name(gpu.name, cpu_name);
  // The key depends only on OS name and version, CPU, GPU name, RAM and VRAM, so repeated scans
  // share it until one of these changes.
  s.machine_key = machine_key_for(info.os_name, info.os_version, cpu_name, gpu.name, ram_gb, gpu.vram_gb);
  s.unified_memory = is_unified_memory_machine(cpu_name, gpu.name, ram_gb, gpu.vram_gb);
  s.source = kMachineScanSource;
  s.os_name = info.os_name;
  s.os_version = info.os_version;
  s.cpu_name = cpu_name;
  s.cpu_cores = cpu_cores;
  s.ram_gb = ram_gb;
  s.gpu_name = gpu.name;
  s.gpu_vendor = gpu.vendor;
  s.gpu_category = gpu.category;
  s.vram_gb = gpu.vram_gb;

  // 13. Free storage.
  s.storage_free_gb = detect_storage_free_gb();

  // 14. Runtimes.
  Json runtimes = Json::object();
  runtimes["docker"] = tool_runtime(docker);
  runtimes["llama_cpp"] = tool_runtime(llama);
  Json ollama = Json::object();
  // Counts as installed when either ollama command answered, even if the version stays unknown.
  ollama["installed"] = ollama_version.has_value() || ollama_list.has_value();
  ollama["source"] = "ollama-cli";
  ollama["version"] = json_or_null(ollama_version);
  runtimes["ollama"] = std::move(ollama);
  Json ollama_wsl = Json::object();
  // On this platform the WSL copy of ollama is always recorded as not installed.
  ollama_wsl["installed"] = false;
  ollama_wsl["source"] = "ollama-wsl";
  ollama_wsl["version"] = nullptr;
  runtimes["ollama_wsl"] = std::move(ollama_wsl);
  runtimes["wsl"] = wsl_not_windows_json();
  s.runtimes = sorted_json(runtimes);

  // 15. Installed models (the WSL copy never has any here).
  s.installed_models = std::move(models);

  // 16. Detailed probe records.
  Json raw = Json::object();
  raw["app_version"] = build::kAppVersion;
  // This gpu_probe entry is where image_install_handoff_request_from_scan later reads the driver
  // and CUDA versions.
  raw["gpu_probe"] = to_json(gpu);
  raw["memory_probe"] = to_json(memory);
  raw["motherboard_probe"] = to_json(board);
  s.raw_scan = sorted_json(raw);
  return s;
}

}  // namespace torvane
