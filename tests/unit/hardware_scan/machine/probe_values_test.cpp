// The value readers shared by the hardware probes, and the memory / board
// probes composed from recorded dmidecode answers and DMI files.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/hw_probes.hpp"

namespace torvane {
namespace {

using testing_scan::read_text;
using testing_scan::scan_fixture_dir;
using testing_scan::TempDir;
using testing_scan::write_text;

// Each placeholder must come back empty whatever its case or surrounding white space, as the last
// entry shows. The streamed brackets make an empty or blank placeholder visible in the failure
// message.
TEST(ProbeValues, CleanOptionalString) {
  for (const char* placeholder : {"", "   ", "\t\n", "N/A", "n/a", "Other", "UNKNOWN", "Not Specified",
                                  "[Not Supported]", "To Be Filled By O.E.M.", "  to be filled by o.e.m.  "})
    EXPECT_FALSE(clean_optional_string(placeholder)) << "[" << placeholder << "]";
  // Real values are only trimmed: inner text and case are kept as they are.
  EXPECT_EQ(clean_optional_string("  KF556C40-16          "), "KF556C40-16");
  // The leading and trailing multi-byte UTF-8 sequences are stripped in the same way as ASCII
  // blanks.
  EXPECT_EQ(clean_optional_string("\xC2\xA0Mixed Case\xE2\x80\x83"), "Mixed Case");
  // Placeholders match only as the whole trimmed value, so text that merely begins with one is
  // kept.
  EXPECT_EQ(clean_optional_string("Not Specified Really"), "Not Specified Really");
  // "Default string" is not treated as a placeholder here; the DMI file test further down relies
  // on the same rule.
  EXPECT_EQ(clean_optional_string("Default string"), "Default string");
}

// Integers may carry surrounding blanks and a leading plus. Anything else is refused rather than
// partly read, including signs alone, units, hex and decimals.
TEST(ProbeValues, StrictNumbers) {
  EXPECT_EQ(parse_optional_u32(" 42 "), 42u);
  EXPECT_EQ(parse_optional_u32("+7"), 7u);
  // 4294967295 is the largest uint32_t and is accepted. The next value, 4294967296 below, must be
  // refused rather than wrapped to 0.
  EXPECT_EQ(parse_optional_u32("4294967295"), 4294967295u);
  for (const char* bad : {"4294967296", "-1", "1.0", "12 MiB", "0x10", "+", "", "N/A", "[N/A]", "1e3"})
    EXPECT_FALSE(parse_optional_u32(bad)) << bad;

  // Exact equality holds because the text is expected to convert to the same double as the
  // matching literal.
  EXPECT_EQ(parse_optional_f64("15.62"), 15.62);
  EXPECT_EQ(parse_optional_f64("-3"), -3.0);
  EXPECT_EQ(parse_optional_f64("+2.5e2"), 250.0);
  EXPECT_EQ(parse_optional_f64("1."), 1.0);
  EXPECT_EQ(parse_optional_f64(".5"), 0.5);
  // The infinity and NaN spellings are accepted, but a NaN payload such as "nan(1)" and a
  // truncated "infinit" are not.
  EXPECT_TRUE(std::isinf(*parse_optional_f64("inf")));
  EXPECT_TRUE(std::isinf(*parse_optional_f64("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_optional_f64("NaN")));
  // Hex floats, decimal commas, trailing units, and a lone dot or exponent without digits are all
  // refused.
  for (const char* bad : {"[N/A]", "[Not Supported]", "0x1p3", "1,5", "12 W", ".", "e5", "1e", "nan(1)", "infinit"})
    EXPECT_FALSE(parse_optional_f64(bad)) << bad;
}

TEST(ProbeValues, NumbersIgnoreTheProcessLocale) {
  // The returned pointer may be overwritten by the next setlocale call, so the name is copied into
  // a string before the locale is switched.
  const char* old = setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  // If neither locale exists, both calls fail and leave the locale unchanged, so skipping without
  // a restore is harmless.
  if (!setlocale(LC_NUMERIC, "fr_FR.UTF-8") && !setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma is installed on this machine";
  // Under a decimal-comma locale, a locale-aware parser would stop at the dot. The expectations
  // require the dot to still be the separator and the comma to be refused.
  EXPECT_EQ(parse_f64_decimal("2.5"), 2.5);
  EXPECT_FALSE(parse_f64_decimal("2,5"));
  // Runs after the EXPECTs in every case, because EXPECT failures do not return. Without it, later
  // tests in the process would inherit the decimal comma.
  setlocale(LC_NUMERIC, saved.c_str());
}

// Each case maps dmidecode size text to whole gigabytes. MB is divided by 1024, e.g. 16384 MB
// gives 16 and 1536 MB gives 1.5, which rounds up to 2. TB is multiplied by 1024. Halves round up,
// so 2.5 GB gives 3. Small nonzero sizes, 512 and 100 MB, still give 1. Units are
// case-insensitive, but the abbreviation "G" is refused.
TEST(ProbeValues, MemorySizeGb) {
  struct Case {
    const char* text;
    std::optional<uint32_t> gb;
  };
  const std::vector<Case> cases = {
      {"16384 MB", 16}, {"512 MB", 1},   {"100 MB", 1},     {"32 GB", 32},
      {"0 GB", 0},      {"1 TB", 1024},  {"2 TB", 2048},    {"No Module Installed", std::nullopt},
      {"Unknown", std::nullopt},         {"16 G", std::nullopt}, {"", std::nullopt},
      {"8 gb", 8},      {"  4 GB  ", 4}, {"1.5 GB", 2},     {"2.5 GB", 3},
      {"1536 MB", 2},   {"big GB", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memory_size_gb(c.text), c.gb) << c.text;
}

TEST(ProbeValues, MemoryMhz) {
  // Both MT/s and MHz units are accepted, and the number is taken from the first whole-number
  // word.
  EXPECT_EQ(parse_memory_mhz("3200 MT/s"), 3200u);
  EXPECT_EQ(parse_memory_mhz("5600 MHz"), 5600u);
  EXPECT_FALSE(parse_memory_mhz("Unknown"));
  // Leading words are skipped, but a decimal value makes the whole reading absent.
  EXPECT_EQ(parse_memory_mhz("approx 2400 MHz"), 2400u);
  EXPECT_FALSE(parse_memory_mhz("2133.5 MHz"));
  EXPECT_EQ(parse_memory_mhz("+4800"), 4800u);
  EXPECT_FALSE(parse_memory_mhz(""));
}

// The answer mixes a placeholder, padding, an empty value, a CRLF line, a second handle and a
// lower-case key. This checks that the first usable value across all handles wins.
TEST(ProbeValues, DmidecodeFieldTakesTheFirstUsableValue) {
  const std::string answer =
      "Handle 0x0002, DMI type 2, 15 bytes\n"
      "Base Board Information\n"
      "\tManufacturer: To Be Filled By O.E.M.\n"
      "\tProduct Name:   X570 Taichi  \n"
      "\tVersion: \n"
      "\tSerial Number: 1\n"
      "Handle 0x0003\n"
      "\tManufacturer: ASRock\n"
      "\tVersion: 1.02\r\n"
      "\tproduct name: lower\n";
  // The first Manufacturer is a placeholder, so the value comes from the later handle.
  EXPECT_EQ(dmidecode_field(answer, "Manufacturer"), "ASRock");
  EXPECT_EQ(dmidecode_field(answer, "Product Name"), "X570 Taichi");
  // The first Version is empty, so the later one is used, with its trailing carriage return
  // removed.
  EXPECT_EQ(dmidecode_field(answer, "Version"), "1.02");
  EXPECT_FALSE(dmidecode_field(answer, "Asset Tag"));
  // The key must match the whole name before the colon, so "Product" does not find "Product Name".
  EXPECT_FALSE(dmidecode_field(answer, "Product"));
  EXPECT_EQ(dmidecode_field("Time: 12:30:00", "Time"), "12:30:00");  // cut at the first colon only
}

TEST(MemoryProbe, TwoModulesInFourSlots) {
  // Reads the recorded `dmidecode -t memory` output that the whole-scan scenario for the same
  // fixture also uses.
  const std::string answer = read_text(scan_fixture_dir("nvidia_desktop") / "dmidecode@-t_memory.out");
  const auto modules = parse_memory_modules(answer);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].slot, "DIMM 1");
  EXPECT_EQ(modules[0].part_number, "KF556C40-16");
  EXPECT_EQ(modules[0].manufacturer, "Kingston");
  // The modules run at 4800 and 5200. The probe below reports 4800, which is module 0's value and
  // also the lower of the two.
  EXPECT_EQ(modules[0].configured_clock_mhz, 4800u);
  EXPECT_EQ(modules[1].configured_clock_mhz, 5200u);

  // The first argument is the system's total, and it is passed straight through to total_gb.
  const MemoryProbe p = memory_probe_from_answer(32, answer);
  EXPECT_EQ(p.total_gb, 32u);
  EXPECT_EQ(p.module_count, 2u);
  EXPECT_EQ(p.memory_type, "DDR5");
  // speed_mhz 5600 is the modules' rated speed, kept apart from the configured clock of 4800.
  EXPECT_EQ(p.speed_mhz, 5600u);
  EXPECT_EQ(p.configured_clock_mhz, 4800u);
  EXPECT_EQ(p.channel_mode, "multiple_modules_detected");
  EXPECT_EQ(p.confidence, "module_layout_only");
  EXPECT_EQ(p.source, "dmidecode");
}

TEST(MemoryProbe, EmptySlotsOlderToolAndBankLocator) {
  const std::string answer = read_text(scan_fixture_dir("empty_slots") / "dmidecode@-t_memory.out");
  // 63 is passed even though the two 32 GB modules add up to 64, to show the modules never
  // override the total.
  const MemoryProbe p = memory_probe_from_answer(63, answer);
  ASSERT_EQ(p.modules.size(), 2u);
  EXPECT_EQ(p.module_count, 2u);
  EXPECT_EQ(p.modules[0].size_gb, 32u);
  EXPECT_EQ(p.modules[1].size_gb, 32u);  // 32768 MB
  EXPECT_EQ(p.modules[0].slot, "P0 CHANNEL A");  // Locator is a placeholder
  EXPECT_EQ(p.modules[1].slot, "P0 CHANNEL C");
  EXPECT_EQ(p.modules[1].manufacturer, "Micron");
  // Older tools print "Configured Clock Speed", which is not read.
  EXPECT_FALSE(p.modules[0].configured_clock_mhz);
  EXPECT_FALSE(p.configured_clock_mhz);
  EXPECT_EQ(p.speed_mhz, 2666u);
  EXPECT_EQ(p.memory_type, "DDR4");
  EXPECT_EQ(p.total_gb, 63u);  // the system's figure, not the modules' sum
}

TEST(MemoryProbe, TypesAndCounts) {
  // Builds one minimal "Memory Device" block, so each case controls only size and type.
  auto dev = [](const std::string& size, const std::string& type) {
    return "Memory Device\n\tSize: " + size + "\n\tType: " + type + "\n\tSpeed: 3200 MT/s\n";
  };
  {
    const MemoryProbe p = memory_probe_from_answer(32, dev("16 GB", "DDR4") + dev("16 GB", "DDR5"));
    // Modules that disagree on type give no overall type.
    EXPECT_FALSE(p.memory_type);
  }
  {
    // An "Unknown" type is ignored rather than counted as a disagreement, so the one real type
    // wins.
    const MemoryProbe p = memory_probe_from_answer(32, dev("16 GB", "Unknown") + dev("16 GB", "DDR4"));
    EXPECT_EQ(p.memory_type, "DDR4");
  }
  {
    const MemoryProbe p = memory_probe_from_answer(8, dev("8 GB", "DDR4"));
    EXPECT_EQ(p.channel_mode, "single_module_detected");
    EXPECT_EQ(p.module_count, 1u);
  }
  // Lines before the first "Memory Device" are ignored; a zero-sized module is dropped.
  {
    const MemoryProbe p =
        memory_probe_from_answer(8, "Size: 64 GB\nType: DDR3\n" + dev("0 GB", "DDR4") + dev("8 GB", "DDR4"));
    ASSERT_EQ(p.modules.size(), 1u);
    EXPECT_EQ(p.modules[0].size_gb, 8u);
  }
}

TEST(MemoryProbe, WithoutModuleListKeepsOnlyTheTotal) {
  // Three answers with no usable module are tested: no answer at all, a header-only answer, and
  // only empty or unknown slots. Each must fall back to the capacity-only shape.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>{}, std::optional<std::string>{"# dmidecode 3.5\n"},
        std::optional<std::string>{"Memory Device\n\tSize: No Module Installed\nMemory Device\n\tSize: Unknown\n"}}) {
    const MemoryProbe p = memory_probe_from_answer(16, answer);
    EXPECT_EQ(p.total_gb, 16u);
    EXPECT_FALSE(p.module_count);
    EXPECT_FALSE(p.memory_type);
    EXPECT_FALSE(p.configured_clock_mhz);
    EXPECT_FALSE(p.speed_mhz);
    EXPECT_EQ(p.channel_mode, "unknown");
    EXPECT_EQ(p.confidence, "capacity_only");
    EXPECT_EQ(p.source, kMemoryTotalSource);
    EXPECT_NE(p.source, "dmidecode");
    EXPECT_TRUE(p.modules.empty());
    // The serialised form keeps this field order and writes absent values as null rather than
    // omitting them.
    EXPECT_EQ(write_json(to_json(p)),
              std::string(R"({"total_gb":16,"module_count":null,"memory_type":null,"configured_clock_mhz":null,)") +
                  R"("speed_mhz":null,"channel_mode":"unknown","confidence":"capacity_only","source":")" +
                  kMemoryTotalSource + R"(","modules":[]})");
  }
}

TEST(MotherboardProbe, SourcesAndFallbacks) {
  DmiFileValues files;
  // File values come from sysfs DMI. Each dmidecode argument below is the raw answer for the
  // baseboard, bios and memory tables, with nullopt meaning no answer.
  files.board_vendor = "ASUSTeK COMPUTER INC.";
  files.bios_version = "2613";
  const std::string baseboard =
      "Base Board Information\n\tManufacturer: To Be Filled By O.E.M.\n\tProduct Name: PRIME B650-PLUS\n";
  const std::string bios = "BIOS Information\n\tVersion: 3001\n";
  const std::string memory = "Physical Memory Array\n\tMaximum Capacity: 128 GB\n\tNumber Of Devices: 4\n";

  // Files only.
  auto p = motherboard_probe_from(files, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(p.source, "linux_sysfs_dmi");
  EXPECT_EQ(p.manufacturer, "ASUSTeK COMPUTER INC.");
  EXPECT_FALSE(p.max_memory_gb);
  EXPECT_FALSE(p.memory_slots);

  // Both: a placeholder in the tool keeps the file value.
  p = motherboard_probe_from(files, baseboard, bios, memory);
  // The source names both origins when both gave an answer, joined by a plus sign.
  EXPECT_EQ(p.source, "linux_sysfs_dmi+dmidecode");
  EXPECT_EQ(p.manufacturer, "ASUSTeK COMPUTER INC.");
  EXPECT_EQ(p.product, "PRIME B650-PLUS");
  // Where both supply a usable value, the tool wins: 3001 replaces the file's 2613.
  EXPECT_EQ(p.bios_version, "3001");
  // 128 and 4 are read from the Physical Memory Array block's Maximum Capacity and Number Of
  // Devices.
  EXPECT_EQ(p.max_memory_gb, 128u);
  EXPECT_EQ(p.memory_slots, 4u);

  // Tool only, even when its answer holds no field.
  p = motherboard_probe_from(DmiFileValues{}, std::string("# dmidecode 3.4\n"), std::nullopt, std::nullopt);
  // Any answer from the tool counts toward the source, even one with no usable field.
  EXPECT_EQ(p.source, "dmidecode");
  EXPECT_FALSE(p.manufacturer);

  // Neither.
  p = motherboard_probe_from(DmiFileValues{}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(p.source, "not_detected");
  EXPECT_EQ(write_json(to_json(p)),
            R"({"manufacturer":null,"product":null,"version":null,"bios_version":null,"max_memory_gb":null,)"
            R"("memory_slots":null,"source":"not_detected"})");
}

TEST(MotherboardProbe, DmiFilesUnreadableOrPlaceholderAreAbsent) {
  // Builds a fake /sys tree, so read_dmi_files is given a root and appends class/dmi/id itself.
  TempDir sys;
  const auto dir = sys.path() / "class" / "dmi" / "id";
  // File values are trimmed, including the trailing newline that sysfs files end with.
  write_text(dir / "board_vendor", "  Micro-Star International Co., Ltd.\n");
  // The explicit length of 6 keeps all the bytes of the invalid sequence plus " bad".
  write_text(dir / "board_name", std::string("\xFF\xFE bad", 6));  // not UTF-8
  write_text(dir / "board_version", "Default string\n");
  write_text(dir / "bios_version", "To be filled by O.E.M.\n");
  const DmiFileValues v = read_dmi_files(sys.path());
  EXPECT_EQ(v.board_vendor, "Micro-Star International Co., Ltd.");
  EXPECT_FALSE(v.board_name);
  EXPECT_EQ(v.board_version, "Default string");
  EXPECT_FALSE(v.bios_version);

  // A root that does not exist gives all fields absent rather than an error.
  const DmiFileValues none = read_dmi_files(sys.path() / "missing");
  EXPECT_FALSE(none.board_vendor || none.board_name || none.board_version || none.bios_version);
}

TEST(ProbeValues, LinesAndWords) {
  // CRLF and LF both end a line, a blank line in the middle is kept as "", and the final newline
  // adds no trailing empty line. So four lines are expected, not five.
  auto lines = split_lines("a\r\nb\n\nc\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_TRUE(split_lines("").empty());
  // The literal is split after "\xE3\x80\x80" because a hex escape consumes every following hex
  // digit, and "b" would otherwise join the escape.
  auto words = split_whitespace("  a\xE3\x80\x80" "b\xC2\xA0\tc  ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1], "b");
  // A no-break space inside a word is white space, an accented letter is not.
  EXPECT_EQ(split_whitespace("caf\xC3\xA9").size(), 1u);
}

}  // namespace
}  // namespace torvane
