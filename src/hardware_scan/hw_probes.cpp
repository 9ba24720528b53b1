/*
 * Turns the text answers of system tools and the kernel DMI files into memory, motherboard and GPU
 * records that convert to JSON. Each detect_ function only runs tools through the local tool
 * helper and reads files. It passes the raw text to separate parsing functions, so each parser can
 * be fed captured text without running anything. The parsers share the readers at the top: line
 * and whitespace splitting, strict decimal parsing that ignores the process locale, and
 * clean_optional_string, which turns blank text and vendor placeholders into absent values. The
 * GPU chain tries nvidia-smi first and otherwise falls back to the best-scored lspci display
 * device.
 */
#include "hardware_scan/hw_probes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <locale.h>
#include <set>
#include <sstream>
#include <stdlib.h>

#include "lib/process.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte counts as one
// non-space unit so callers never loop forever on bad input.
char32_t decode_utf8_at(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Returns the 6 payload bits of byte i+k, or -1 when that byte is past the end or is not a
  // 10xxxxxx continuation byte, which sends the caller to the 0xFFFD fallback.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  // Two-byte form, e.g. 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9 with len 2.
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      len = 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      len = 3;
      return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      len = 4;
      return (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
    }
  }
  // A lone continuation byte, a truncated sequence or a byte 0xF8 and above all consume one byte
  // and yield U+FFFD.
  len = 1;
  return 0xFFFD;
}

locale_t c_locale() {
  // Built once on first use and then shared by every parse_f64_decimal call, so a parse costs no
  // locale setup.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Folds only ASCII A-Z, so bytes of 0x80 and above must match exactly; used for placeholder and
// inf/nan words.
bool ieq_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}


// A tool's answer as the probes see it: trimmed stdout of a successful run.
std::optional<std::string> tool(const std::string& program, const std::vector<std::string>& args) {
  // Every probe in this file starts its tools through this one function.
  return run_command(program, args);
}

}  // namespace

// ---------------------------------------------------------------------------
// text and number readers

std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\n\nb" gives "a", "", "b"; "a\n" gives only "a"; an empty text gives no lines at all.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view piece = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0, word_start = std::string_view::npos;
  while (i < text.size()) {
    size_t len = 1;
    // len is always at least 1, so the loop advances even on invalid bytes; their U+FFFD is not
    // whitespace and stays inside the word.
    char32_t c = decode_utf8_at(text, i, len);
    if (is_unicode_whitespace(c)) {
      if (word_start != std::string_view::npos) {
        out.push_back(text.substr(word_start, i - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
  // "+7" gives 7; "+" alone, "-7", " 7" and "" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = uint64_t(ch - '0');
    // Checked before multiplying: with value 1844674407370955161, the digit 5 passes (limit
    // 1844674407370955161) and gives UINT64_MAX, while 6 fails (limit 1844674407370955160).
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
  auto v = parse_u64_decimal(text);
  // "4294967295" fits; "4294967296" parses as u64 but is refused here.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<double> parse_f64_decimal(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // The sign has already been removed, so "-inf" and "+NaN" reach this check as "inf" and "NaN".
  bool word = ieq_ascii(rest, "inf") || ieq_ascii(rest, "infinity") || ieq_ascii(rest, "nan");
  // The grammar check runs first because strtod alone would also accept hex forms like "0x1p3",
  // leading blanks and "nan(...)". Here ".5" and "5." pass, while ".", "1e" and "1e+" fail.
  if (!word) {
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++int_digits;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
      ++i;
      if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;
  }
  // strtod_l needs a NUL-terminated string, which a string_view does not promise; the full text
  // goes in, sign included.
  const std::string copy(text);
  char* end = nullptr;
  double v = strtod_l(copy.c_str(), &end, c_locale());
  // Rejects any text strtod did not consume fully. An overflow such as "1e999" is still consumed,
  // so it returns infinity.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

uint32_t round_clamp_u32(double value) {
  // 2.5 gives 3, -0.4 rounds to -0 and gives 0, +inf gives UINT32_MAX, -inf gives 0.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

std::optional<std::string> clean_optional_string(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  // Matched case-insensitively against the trimmed text, so "N/A" and "To Be Filled By O.E.M." are
  // absent too.
  static constexpr std::array<std::string_view, 6> kPlaceholders = {
      "n/a", "other", "unknown", "not specified", "[not supported]", "to be filled by o.e.m."};
  for (auto p : kPlaceholders)
    if (ieq_ascii(t, p)) return std::nullopt;
  return t;
}

std::optional<uint32_t> parse_optional_u32(std::string_view text) {
  auto c = clean_optional_string(text);
  if (!c) return std::nullopt;
  return parse_u32_decimal(*c);
}

std::optional<double> parse_optional_f64(std::string_view text) {
  auto c = clean_optional_string(text);
  if (!c) return std::nullopt;
  return parse_f64_decimal(*c);
}

std::optional<uint32_t> parse_memory_size_gb(std::string_view text) {
  // Works on lowercased text, so units match in any case; only the first word is the number and
  // the unit is found anywhere after it.
  const std::string lower = ascii_lower(trim(text));
  if (contains(lower, "no module") || contains(lower, "unknown")) return std::nullopt;
  auto words = split_whitespace(lower);
  if (words.empty()) return std::nullopt;
  auto number = parse_f64_decimal(words.front());
  if (!number) return std::nullopt;
  // "mb" is tested before "gb" and "tb". "16384 MB" gives 16; "512 MB" rounds 0.5 up to 1, and
  // "256 MB" rounds to 0 and is raised to 1 so a present module never reads as 0 GB. "2 TB" gives
  // 2048.
  if (contains(lower, "mb")) {
    uint32_t gb = round_clamp_u32(*number / 1024.0);
    return gb == 0 ? 1 : gb;
  }
  if (contains(lower, "gb")) return round_clamp_u32(*number);
  if (contains(lower, "tb")) return round_clamp_u32(*number * 1024.0);
  return std::nullopt;
}

std::optional<uint32_t> parse_memory_mhz(std::string_view text) {
  // The first word that is a whole u32 wins: "3200 MT/s" gives 3200; "Unknown" gives nothing.
  for (auto word : split_whitespace(text))
    if (auto v = parse_u32_decimal(word)) return v;
  return std::nullopt;
}

namespace {
// "Key: value" on a trimmed line; nothing when the line has no colon.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view raw_line) {
  // Splits at the first colon, so a value that itself holds colons stays whole. The key is
  // trimmed, but the value keeps its leading blank for the caller to trim.
  const std::string line = trim(raw_line);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(trim(std::string_view(line).substr(0, colon)),
                        std::string(std::string_view(line).substr(colon + 1)));
}
}  // namespace

std::optional<std::string> dmidecode_field(std::string_view answer, std::string_view field) {
  for (auto line : split_lines(answer)) {
    auto kv = key_value(line);
    // The key must match exactly, case included. A placeholder value does not end the search; a
    // later line with the same key can still answer.
    if (!kv || kv->first != field) continue;
    if (auto v = clean_optional_string(kv->second)) return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// memory, board and firmware

Json to_json(const MemoryModule& m) {
  Json j = Json::object();
  j["size_gb"] = json_or_null(m.size_gb);
  j["memory_type"] = json_or_null(m.memory_type);
  j["configured_clock_mhz"] = json_or_null(m.configured_clock_mhz);
  j["speed_mhz"] = json_or_null(m.speed_mhz);
  j["manufacturer"] = json_or_null(m.manufacturer);
  j["part_number"] = json_or_null(m.part_number);
  j["slot"] = json_or_null(m.slot);
  return j;
}

Json to_json(const MemoryProbe& p) {
  Json j = Json::object();
  j["total_gb"] = json_or_null(p.total_gb);
  j["module_count"] = json_or_null(p.module_count);
  j["memory_type"] = json_or_null(p.memory_type);
  j["configured_clock_mhz"] = json_or_null(p.configured_clock_mhz);
  j["speed_mhz"] = json_or_null(p.speed_mhz);
  j["channel_mode"] = p.channel_mode;
  j["confidence"] = p.confidence;
  j["source"] = p.source;
  Json modules = Json::array();
  for (const auto& m : p.modules) modules.push_back(to_json(m));
  j["modules"] = std::move(modules);
  return j;
}

Json to_json(const MotherboardProbe& p) {
  Json j = Json::object();
  j["manufacturer"] = json_or_null(p.manufacturer);
  j["product"] = json_or_null(p.product);
  j["version"] = json_or_null(p.version);
  j["bios_version"] = json_or_null(p.bios_version);
  j["max_memory_gb"] = json_or_null(p.max_memory_gb);
  j["memory_slots"] = json_or_null(p.memory_slots);
  j["source"] = p.source;
  return j;
}

std::vector<MemoryModule> parse_memory_modules(std::string_view answer) {
  std::vector<MemoryModule> out;
  std::optional<MemoryModule> current;
  // Keeps a record only when its size parsed to a nonzero value, so empty slots whose Size has no
  // number are dropped.
  auto finish = [&] {
    if (current && current->size_gb && *current->size_gb != 0) out.push_back(std::move(*current));
    current.reset();
  };
  for (auto raw : split_lines(answer)) {
    const std::string line = trim(raw);
    // Only an exact "Memory Device" line opens a record; lines before the first one are skipped by
    // the check below.
    if (line == "Memory Device") {
      finish();
      current.emplace();
      continue;
    }
    if (!current) continue;
    auto kv = key_value(line);
    if (!kv) continue;
    const std::string& key = kv->first;
    const std::string value = trim(kv->second);
    if (key == "Size") {
      current->size_gb = parse_memory_size_gb(value);
    } else if (key == "Type") {
      current->memory_type = clean_optional_string(value);
    } else if (key == "Speed") {
      current->speed_mhz = parse_memory_mhz(value);
    } else if (key == "Configured Memory Speed") {
      current->configured_clock_mhz = parse_memory_mhz(value);
    } else if (key == "Manufacturer") {
      current->manufacturer = clean_optional_string(value);
    } else if (key == "Part Number") {
      current->part_number = clean_optional_string(value);
    } else if (key == "Locator" || key == "Bank Locator") {
      if (!current->slot) current->slot = clean_optional_string(value);
    }
  }
  // Flushes the last record, which no following header has closed.
  finish();
  return out;
}

MemoryProbe memory_probe_from_answer(uint32_t total_gb, const std::optional<std::string>& answer) {
  MemoryProbe p;
  p.total_gb = total_gb;
  std::vector<MemoryModule> modules;
  if (answer) modules = parse_memory_modules(*answer);
  // Covers both a failed tool run and an answer with no populated modules; the caller's total is
  // then the only figure.
  if (modules.empty()) {
    p.channel_mode = "unknown";
    p.confidence = "capacity_only";
    p.source = kMemoryTotalSource;
    return p;
  }
  // Clamped only so the count fits its field. The loop below keeps the lowest clock seen: modules
  // at 3200 and 2933 report 2933.
  p.module_count = static_cast<uint32_t>(std::min<size_t>(modules.size(), UINT32_MAX));
  std::set<std::string> types;
  for (const auto& m : modules) {
    if (m.memory_type) types.insert(*m.memory_type);
    if (m.configured_clock_mhz && (!p.configured_clock_mhz || *m.configured_clock_mhz < *p.configured_clock_mhz))
      p.configured_clock_mhz = m.configured_clock_mhz;
    if (m.speed_mhz && (!p.speed_mhz || *m.speed_mhz < *p.speed_mhz)) p.speed_mhz = m.speed_mhz;
  }
  // A type is reported only when every module that states one states the same; modules with no
  // type do not break agreement.
  if (types.size() == 1) p.memory_type = *types.begin();
  p.channel_mode = modules.size() == 1 ? "single_module_detected" : "multiple_modules_detected";
  p.confidence = "module_layout_only";
  p.source = "dmidecode";
  p.modules = std::move(modules);
  return p;
}

MemoryProbe detect_memory_probe(uint32_t total_gb) {
  // Runs its own dmidecode call, separate from the memory run made by detect_motherboard_probe.
  return memory_probe_from_answer(total_gb, tool("dmidecode", {"-t", "memory"}));
}

namespace {
std::optional<std::string> read_dmi_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Any read failure, a bad stream or non-UTF-8 bytes leave the value absent instead of failing
  // the probe.
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buf.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  // Trimming drops the trailing newline of the kernel file; placeholder contents come out absent.
  return clean_optional_string(text);
}
}  // namespace

DmiFileValues read_dmi_files(const std::filesystem::path& sys_root) {
  const auto dir = sys_root / "class" / "dmi" / "id";
  DmiFileValues v;
  v.board_vendor = read_dmi_file(dir / "board_vendor");
  v.board_name = read_dmi_file(dir / "board_name");
  v.board_version = read_dmi_file(dir / "board_version");
  v.bios_version = read_dmi_file(dir / "bios_version");
  return v;
}

MotherboardProbe motherboard_probe_from(const DmiFileValues& files, const std::optional<std::string>& baseboard,
                                        const std::optional<std::string>& bios,
                                        const std::optional<std::string>& memory) {
  MotherboardProbe p;
  // The file values are the baseline; the dmidecode answers below only replace a field when they
  // hold a usable value.
  p.manufacturer = files.board_vendor;
  p.product = files.board_name;
  p.version = files.board_version;
  p.bios_version = files.bios_version;
  const bool files_answered = p.manufacturer || p.product || p.version || p.bios_version;
  // With no answer at all, the source shows whether the files gave anything.
  if (!baseboard && !bios && !memory) {
    p.source = files_answered ? "linux_sysfs_dmi" : "not_detected";
    return p;
  }
  if (baseboard) {
    if (auto v = dmidecode_field(*baseboard, "Manufacturer")) p.manufacturer = v;
    if (auto v = dmidecode_field(*baseboard, "Product Name")) p.product = v;
    if (auto v = dmidecode_field(*baseboard, "Version")) p.version = v;
  }
  if (bios) {
    if (auto v = dmidecode_field(*bios, "Version")) p.bios_version = v;
  }
  if (memory) {
    // "Maximum Capacity: 64 GB" gives 64 and "Number Of Devices: 4" gives 4; these two fields
    // exist only when dmidecode answered.
    if (auto v = dmidecode_field(*memory, "Maximum Capacity")) p.max_memory_gb = parse_memory_size_gb(*v);
    if (auto v = dmidecode_field(*memory, "Number Of Devices")) p.memory_slots = parse_optional_u32(*v);
  }
  // The source names both inputs whenever any file answered, even if every dmidecode value was a
  // placeholder.
  p.source = files_answered ? "linux_sysfs_dmi+dmidecode" : "dmidecode";
  return p;
}

MotherboardProbe detect_motherboard_probe(const std::filesystem::path& sys_root) {
  const DmiFileValues files = read_dmi_files(sys_root);
  // Three separate runs, one after another; each result is passed on whether or not the run
  // succeeded.
  auto baseboard = tool("dmidecode", {"-t", "baseboard"});
  auto bios = tool("dmidecode", {"-t", "bios"});
  auto memory = tool("dmidecode", {"-t", "memory"});
  return motherboard_probe_from(files, baseboard, bios, memory);
}

// ---------------------------------------------------------------------------
// GPU

Json to_json(const GpuProbe& p) {
  Json j = Json::object();
  j["name"] = json_or_null(p.name);
  j["vendor"] = json_or_null(p.vendor);
  j["category"] = json_or_null(p.category);
  j["vram_gb"] = json_or_null(p.vram_gb);
  j["vram_confidence"] = p.vram_confidence;
  j["source"] = p.source;
  j["driver_version"] = json_or_null(p.driver_version);
  j["driver_date"] = json_or_null(p.driver_date);
  j["driver_provider"] = json_or_null(p.driver_provider);
  j["pnp_device_id"] = json_or_null(p.pnp_device_id);
  j["cuda_version"] = json_or_null(p.cuda_version);
  j["rocm_version"] = json_or_null(p.rocm_version);
  j["vulkan_version"] = json_or_null(p.vulkan_version);
  j["kernel_driver"] = json_or_null(p.kernel_driver);
  j["memory_used_mb"] = json_or_null(p.memory_used_mb);
  j["performance_state"] = json_or_null(p.performance_state);
  j["rebar_status"] = json_or_null(p.rebar_status);
  j["temperature_c"] = json_or_null(p.temperature_c);
  j["utilization_percent"] = json_or_null(p.utilization_percent);
  j["power_draw_w"] = json_or_null(p.power_draw_w);
  j["power_limit_w"] = json_or_null(p.power_limit_w);
  j["pcie_link_width_current"] = json_or_null(p.pcie_link_width_current);
  j["pcie_link_width_max"] = json_or_null(p.pcie_link_width_max);
  j["pcie_link_gen_current"] = json_or_null(p.pcie_link_gen_current);
  j["pcie_link_gen_max"] = json_or_null(p.pcie_link_gen_max);
  return j;
}

std::string detect_vendor(std::string_view name) {
  const std::string n = ascii_lower(name);
  // Groups are tried in order and match substrings anywhere, so a name containing both "rtx" and
  // "amd" counts as NVIDIA.
  if (contains_any(n, {"nvidia", "rtx", "gtx"})) return "NVIDIA";
  if (contains_any(n, {"amd", "radeon"})) return "AMD";
  if (contains_any(n, {"apple", "m1", "m2", "m3", "m4"})) return "Apple";
  if (contains_any(n, {"intel", "arc"})) return "Intel";
  return "Unknown";
}

std::string gpu_category(std::string_view name) {
  const std::string n = ascii_lower(name);
  // First match wins: "RTX 4090" is high-end, "Radeon 8060S" is unified-memory, and any name that
  // matches nothing is "unknown".
  if (contains_any(n, {"4090", "5090", "3090"})) return "high-end";
  if (contains_any(n, {"4070", "4080", "5070", "5080"})) return "performance";
  if (contains_any(n, {"3060", "4060", "5060"})) return "entry-local-ai";
  if (contains_any(n, {"apple", "m4", "m3", "strix halo", "ryzen ai max", "radeon 8060s", "radeon 8050s"}))
    return "unified-memory";
  return "unknown";
}

uint8_t gpu_preference_score(std::string_view name) {
  const std::string n = ascii_lower(name);
  // A vendor base plus a generation bonus. "NVIDIA GeForce RTX 4090" gives 80 + 12 = 92; "Intel(R)
  // UHD Graphics" gives 30 - 8 = 22.
  int score = 0;
  if (contains_any(n, {"nvidia", "geforce", "rtx", "gtx", "quadro", "tesla"}))
    score = 80;
  else if (contains_any(n, {"amd", "radeon"}))
    score = 60;
  else if (contains_any(n, {"intel", "arc"}))
    score = 30;
  if (contains_any(n, {"rtx 50", "rtx 40", "rx 79"}))
    score += 12;
  else if (contains_any(n, {"rtx 30", "rx 78", "rx 77"}))
    score += 10;
  else if (contains_any(n, {"rtx 20", "gtx", "rx 6"}))
    score += 6;
  if (contains_any(n, {" arc ", "arc(tm)", "arc graphics"})) score += 8;
  // Applied after the Arc bonus and floored at 0, so the penalty never goes negative.
  if (contains_any(n, {"uhd graphics", "iris", "radeon(tm) graphics"})) score = std::max(0, score - 8);
  if (contains_any(n, {"laptop gpu", "super", " ti"})) score += 2;
  // The largest sum is 80 + 12 + 8 + 2 = 102, so the cast to uint8_t never wraps.
  return static_cast<uint8_t>(score);
}

std::optional<PciGpuCandidate> preferred_linux_gpu_from_lspci_output(const std::vector<std::string_view>& lines) {
  static constexpr std::string_view kDriverPrefix = "Kernel driver in use:";
  std::optional<PciGpuCandidate> best;
  int best_score = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = ascii_lower(line);
    // Only display-class lines start a candidate; the device name is the text after the first ":
    // ".
    if (!contains_any(lower, {"vga compatible controller", "3d controller", "display controller"})) continue;
    const size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    PciGpuCandidate c;
    c.name = trim(line.substr(sep + 2));
    if (c.name.empty()) continue;
    // Scans the indented lines under this device and stops at the first empty or unindented line,
    // so a driver is never taken from the next device.
    for (size_t k = i + 1; k < lines.size(); ++k) {
      const std::string_view next = lines[k];
      if (next.empty() || (next.front() != ' ' && next.front() != '\t')) break;
      const std::string t = trim(next);
      if (t.size() >= kDriverPrefix.size() && starts_with(t, kDriverPrefix)) {
        c.kernel_driver = clean_optional_string(std::string_view(t).substr(kDriverPrefix.size()));
        break;
      }
    }
    const int score = gpu_preference_score(c.name);
    // best_score starts at -1, so the first device is always taken; with ">=", a later device with
    // an equal score replaces an earlier one.
    if (score >= best_score) {
      best_score = score;
      best = std::move(c);
    }
  }
  return best;
}

std::optional<std::string> vulkan_version_from_summary(std::string_view answer) {
  for (auto raw : split_lines(answer)) {
    const std::string line = trim(raw);
    std::string_view rest;
    // 24 and 23 are the lengths of the two prefixes, with and without the colon.
    if (starts_with(line, "Vulkan Instance Version:"))
      rest = std::string_view(line).substr(24);
    else if (starts_with(line, "Vulkan Instance Version"))
      rest = std::string_view(line).substr(23);
    else
      continue;
    std::string value = trim(rest);
    // For "Vulkan Instance Version   : 1.3.2" the remainder trims to ": 1.3.2"; the colons are
    // dropped, and trimming again gives "1.3.2".
    size_t colons = 0;
    while (colons < value.size() && value[colons] == ':') ++colons;
    if (auto v = clean_optional_string(trim(std::string_view(value).substr(colons)))) return v;
  }
  return std::nullopt;
}

std::optional<std::string> cuda_version_from_nvidia_smi(std::string_view answer) {
  static constexpr std::string_view kMarker = "CUDA Version:";
  for (auto line : split_lines(answer)) {
    const size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    // Takes only the first word after the marker, e.g. "12.4" from "CUDA Version: 12.4 |"; a
    // placeholder word moves on to later lines.
    auto words = split_whitespace(line.substr(at + kMarker.size()));
    if (words.empty()) continue;
    if (auto v = clean_optional_string(words.front())) return v;
  }
  return std::nullopt;
}

std::optional<std::string> rebar_status_from_nvidia_smi_q(std::string_view answer) {
  const auto lines = split_lines(answer);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the first line naming the feature, in either spelling, is examined; every path below
    // returns.
    const std::string lower = ascii_lower(trim(lines[i]));
    if (!contains(lower, "resizable bar") && !contains(lower, "resizeable bar")) continue;
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string after = ascii_lower(trim(line.substr(colon + 1)));
      // The value after the colon decides when it reads enabled or disabled, or exactly "yes" or
      // "no".
      if (contains(after, "enabled") || after == "yes") return std::string("enabled");
      if (contains(after, "disabled") || after == "no") return std::string("disabled");
    }
    // Otherwise up to six following lines are searched for the state; if none states it, the
    // feature is reported without a state.
    for (size_t k = i + 1; k < lines.size() && k <= i + 6; ++k) {
      const std::string t = ascii_lower(trim(lines[k]));
      if (contains(t, "enabled") || ends_with(t, ": yes")) return std::string("enabled");
      if (contains(t, "disabled") || ends_with(t, ": no")) return std::string("disabled");
    }
    return std::string("reported_unconfirmed");
  }
  return std::nullopt;
}

std::optional<std::string> rocm_version_from_answer(std::string_view answer) {
  for (auto line : split_lines(answer)) {
    const std::string lower = ascii_lower(line);
    if (!contains(lower, "rocm") && !contains(lower, "driver")) continue;
    for (auto word : split_whitespace(line)) {
      // front() is safe because split_whitespace never yields an empty word. The first word that
      // starts with a digit and contains a dot is taken, and only one such word is tried per line.
      if (word.front() >= '0' && word.front() <= '9' && contains(word, ".")) {
        if (auto v = clean_optional_string(word)) return v;
        break;
      }
    }
  }
  return std::nullopt;
}

GpuProbe no_gpu_probe() {
  GpuProbe p;
  p.category = "unknown";
  p.vram_confidence = "unknown";
  p.source = "not_detected";
  return p;
}

GpuProbe nvidia_probe_from_query(std::string_view query_answer, std::optional<std::string> cuda_version,
                                 std::optional<std::string> rebar_status, std::optional<std::string> vulkan_version) {
  // Only the first non-blank line is read, so only one GPU's record is used.
  std::string first;
  for (auto line : split_lines(query_answer)) {
    if (!is_blank(line)) {
      first = std::string(line);
      break;
    }
  }
  std::vector<std::string> fields;
  {
    // Splits on every comma, so a field may be empty. At least one field is always produced, so an
    // all-blank answer gives a name that is present but empty.
    size_t start = 0;
    while (true) {
      size_t comma = first.find(',', start);
      fields.push_back(trim(std::string_view(first).substr(start, comma == std::string::npos ? std::string::npos
                                                                                             : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  auto field = [&](size_t i) -> std::optional<std::string_view> {
    if (i < fields.size()) return std::string_view(fields[i]);
    return std::nullopt;
  };
  auto u32_at = [&](size_t i) { return field(i) ? parse_optional_u32(*field(i)) : std::nullopt; };
  auto f64_at = [&](size_t i) { return field(i) ? parse_optional_f64(*field(i)) : std::nullopt; };
  auto str_at = [&](size_t i) { return field(i) ? clean_optional_string(*field(i)) : std::nullopt; };

  GpuProbe p;
  p.name = fields.empty() ? std::string() : fields[0];
  p.vendor = "NVIDIA";
  p.category = gpu_category(*p.name);
  // memory.total is read as a whole MiB number: 24564 MiB / 1024 = 23.99, which rounds to 24 GB.
  if (auto mib = field(1) ? parse_u32_decimal(*field(1)) : std::nullopt)
    p.vram_gb = round_clamp_u32(double(*mib) / 1024.0);
  p.vram_confidence = "measured_nvidia_smi";
  p.source = "nvidia-smi";
  // Indices 2 to 12 follow the field order of kNvidiaQueryArg; a field that is missing or not a
  // number stays absent.
  p.memory_used_mb = u32_at(2);
  p.driver_version = str_at(3);
  p.performance_state = str_at(4);
  p.temperature_c = f64_at(5);
  p.utilization_percent = f64_at(6);
  p.power_draw_w = f64_at(7);
  p.power_limit_w = f64_at(8);
  p.pcie_link_width_current = u32_at(9);
  p.pcie_link_width_max = u32_at(10);
  p.pcie_link_gen_current = u32_at(11);
  p.pcie_link_gen_max = u32_at(12);
  p.driver_provider = "NVIDIA";
  p.cuda_version = std::move(cuda_version);
  p.rebar_status = std::move(rebar_status);
  p.vulkan_version = std::move(vulkan_version);
  return p;
}

GpuProbe pci_probe_from_candidate(const PciGpuCandidate& candidate, std::optional<std::string> rocm_version,
                                  std::optional<std::string> vulkan_version) {
  GpuProbe p;
  p.name = candidate.name;
  p.vendor = detect_vendor(candidate.name);
  p.category = gpu_category(candidate.name);
  p.vram_confidence = "unknown_lspci_no_memory_size";
  p.source = "lspci-nnk";
  p.kernel_driver = candidate.kernel_driver;
  p.rocm_version = std::move(rocm_version);
  p.vulkan_version = std::move(vulkan_version);
  return p;
}

GpuProbe detect_gpu() {
  std::optional<std::string> vulkan;
  // Read before either branch, so the NVIDIA path and the PCI path report the same Vulkan version.
  if (auto summary = tool("vulkaninfo", {"--summary"})) vulkan = vulkan_version_from_summary(*summary);

  // A successful query run alone selects the NVIDIA path; a plain run and a -q run then add the
  // CUDA version and the ReBAR status.
  if (auto query = tool("nvidia-smi", {kNvidiaQueryArg, kNvidiaFormatArg})) {
    std::optional<std::string> cuda, rebar;
    if (auto plain = tool("nvidia-smi", {})) cuda = cuda_version_from_nvidia_smi(*plain);
    if (auto q = tool("nvidia-smi", {"-q"})) rebar = rebar_status_from_nvidia_smi_q(*q);
    GpuProbe p = nvidia_probe_from_query(*query, std::move(cuda), std::move(rebar), std::move(vulkan));
    return p;
  }

  auto listing = tool("lspci", {"-nnk"});
  if (!listing) return no_gpu_probe();
  auto candidate = preferred_linux_gpu_from_lspci_output(split_lines(*listing));
  if (!candidate) return no_gpu_probe();

  std::optional<std::string> rocm;
  // For AMD cards, the first of the three tools whose run succeeds is the one parsed; a later tool
  // is not tried even when that answer holds no version.
  if (detect_vendor(candidate->name) == "AMD") {
    auto answer = tool("rocminfo", {});
    if (!answer) answer = tool("rocm-smi", {"--showdriverversion"});
    if (!answer) answer = tool("amd-smi", {"version"});
    if (answer) rocm = rocm_version_from_answer(*answer);
  }
  return pci_probe_from_candidate(*candidate, std::move(rocm), std::move(vulkan));
}

}  // namespace torvane
