// The MachineScan record (its JSON forms and read-back rules) and the
// composition rules of the scan: name, machine key, unified memory, storage.
#include <gtest/gtest.h>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "hardware_scan/siphash.hpp"

namespace torvane {
namespace {

using testing_scan::TempDir;
using testing_scan::write_text;

// Pins the key for a full set of inputs and for all-empty inputs. Any change to how the inputs are
// joined or hashed changes these strings.
TEST(MachineKey, WorkedExamples) {
  EXPECT_EQ(machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 12u),
            "local-0ed8bfe9cdebf9a7");
  EXPECT_EQ(machine_key_for(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt),
            "local-1de0e6de92454aae");
}

// Changing any one input gives a different key, and so does turning an optional into nullopt.
TEST(MachineKey, EachInputChangesTheKey) {
  const std::string base = machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 12u);
  const std::vector<std::string> variants = {
      machine_key_for("Debian", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 12u),
      machine_key_for("Ubuntu", "24.10", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 12u),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7800X3D", "NVIDIA GeForce RTX 4070", 32, 12u),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4080", 32, 12u),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 64, 12u),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 16u),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, std::nullopt),
      machine_key_for("Ubuntu", "24.04", "AMD Ryzen 7 7700", std::nullopt, 32, 12u),
      // The separators keep "ab"+"c" apart from "a"+"bc".
      machine_key_for("Ubuntu24", ".04", "AMD Ryzen 7 7700", "NVIDIA GeForce RTX 4070", 32, 12u),
  };
  for (const auto& v : variants) {
    EXPECT_NE(v, base);
    // The 22 characters are the 6-character "local-" prefix plus 16 characters of hash.
    EXPECT_EQ(v.size(), 22u);
    EXPECT_EQ(v.rfind("local-", 0), 0u);
  }
}

// The streaming hasher, fed in three uneven pieces (3, 13 and the rest), must match the one-shot
// function with both keys zero. A trailing zero byte must change the hash, so length counts as
// well as content. Changing the first key must change the hash even of empty input.
TEST(SipHash13, StreamingEqualsOneShotAndZeroPads) {
  const std::string data = "The quick brown fox jumps over the lazy dog, twice over.";
  SipHasher13 h;
  h.write(data.substr(0, 3));
  h.write(data.substr(3, 13));
  h.write(data.substr(16));
  EXPECT_EQ(h.finish(), siphash13(0, 0, data));
  EXPECT_NE(siphash13(0, 0, "a"), siphash13(0, 0, std::string("a\0", 2)));
  EXPECT_NE(siphash13(0, 0, ""), siphash13(1, 0, ""));
}

// The GPU comes first and is joined to the CPU with " / ". Either one alone is used as it stands,
// and a fixed label is returned when both are missing.
TEST(MachineName, GpuFirstThenCpu) {
  EXPECT_EQ(machine_display_name("NVIDIA GeForce RTX 4070", "AMD Ryzen 7 7700"),
            "NVIDIA GeForce RTX 4070 / AMD Ryzen 7 7700");
  EXPECT_EQ(machine_display_name("GPU", std::nullopt), "GPU");
  EXPECT_EQ(machine_display_name(std::nullopt, "CPU"), "CPU");
  EXPECT_EQ(machine_display_name(std::nullopt, std::nullopt), "Machine IA locale");
}

// A known integrated-part name in either the CPU or the GPU argument is required. RAM must be at
// least 32 (31 fails), and any reported VRAM at most 16 (17 and 24 fail). Unrelated names, or no
// names at all even with 128, give false.
TEST(UnifiedMemory, Rule) {
  const std::string strix = "AMD Ryzen AI Max+ 395 w/ Radeon 8060S";
  EXPECT_TRUE(is_unified_memory_machine(strix, std::nullopt, 64, std::nullopt));
  EXPECT_FALSE(is_unified_memory_machine(strix, std::nullopt, 31, std::nullopt));
  EXPECT_TRUE(is_unified_memory_machine(strix, std::nullopt, 32, std::nullopt));
  EXPECT_FALSE(is_unified_memory_machine(strix, std::nullopt, 64, 24u));
  EXPECT_TRUE(is_unified_memory_machine(strix, std::nullopt, 64, 16u));
  EXPECT_FALSE(is_unified_memory_machine(strix, std::nullopt, 64, 17u));
  EXPECT_TRUE(is_unified_memory_machine(std::nullopt, "AMD Radeon 8050S", 96, std::nullopt));
  EXPECT_TRUE(is_unified_memory_machine("AMD STRIX HALO engineering sample", std::nullopt, 128, std::nullopt));
  EXPECT_FALSE(is_unified_memory_machine("AMD Ryzen 9 7950X", "AMD Radeon RX 7900 XTX", 64, 24u));
  EXPECT_FALSE(is_unified_memory_machine(std::nullopt, std::nullopt, 128, std::nullopt));
}

// The Available column (fourth field, in 1K blocks) of the row after the header is rounded to
// whole GiB with halves up: 345613524 / 1048576 ≈ 329.6 gives 330, and 524288 is exactly 0.5 and
// gives 1. A leading plus is accepted. A non-number, a negative value, a short row or no data row
// gives nothing.
TEST(StorageFree, DfAnswers) {
  const std::string header = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
  EXPECT_EQ(storage_free_gb_from_df(header + "/dev/nvme0n1p2 490617784 120000000 345613524  26% /"), 330u);
  EXPECT_EQ(storage_free_gb_from_df(header + "overlay 1 1 +1048576 1% /"), 1u);
  EXPECT_EQ(storage_free_gb_from_df(header + "tmpfs 1 1 524288 1% /"), 1u);  // half a GiB rounds up
  EXPECT_EQ(storage_free_gb_from_df(header + "tmpfs 1 1 524287 1% /"), 0u);
  EXPECT_FALSE(storage_free_gb_from_df(header + "/dev/sda1 490617784 120000000 lots 26% /"));
  EXPECT_FALSE(storage_free_gb_from_df(header + "/dev/sda1 490617784 120000000 -5 26% /"));
  EXPECT_FALSE(storage_free_gb_from_df(header + "/dev/sda1 490617784 120000000"));
  EXPECT_FALSE(storage_free_gb_from_df(header));
  EXPECT_FALSE(storage_free_gb_from_df(""));
  EXPECT_EQ(storage_free_gb_from_df(header + "big 1 1 18446744073709551615 1% /"), 4294967295u);  // clamped
}

// Fake etc, proc and sys trees keep the reader away from the host. os-release NAME and VERSION_ID
// win over lsb-release, and PRETTY_NAME is not used. Each cpuinfo model name is trimmed. MemTotal
// in kB is multiplied by 1024: 31981568 × 1024 = 32749125632.
TEST(SystemInfo, ReadsReleaseFilesCpusAndMemory) {
  TempDir root;
  ScanRoots roots{root.path() / "etc", root.path() / "proc", root.path() / "sys"};
  write_text(roots.etc / "os-release", "PRETTY_NAME=\"X\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  write_text(roots.etc / "lsb-release", "DISTRIB_ID=Other\nDISTRIB_RELEASE=9\n");
  write_text(roots.proc / "cpuinfo",
             "processor\t: 0\nmodel name\t:   AMD EPYC  \n\nprocessor\t: 1\nmodel name\t: AMD EPYC\n\n");
  write_text(roots.proc / "meminfo", "MemTotal:       31981568 kB\nMemFree: 1 kB\n");
  SystemInfo info = read_system_info(roots);
  EXPECT_EQ(info.os_name, "Debian GNU/Linux");
  EXPECT_EQ(info.os_version, "12");
  ASSERT_EQ(info.cpu_brands.size(), 2u);
  EXPECT_EQ(info.cpu_brands[0], "AMD EPYC");
  EXPECT_EQ(info.total_memory_bytes, 32749125632ull);

  // Without os-release entries the lsb-release ones are used, field by field.
  write_text(roots.etc / "os-release", "NAME=Solus\n");
  info = read_system_info(roots);
  EXPECT_EQ(info.os_name, "Solus");
  EXPECT_EQ(info.os_version, "9");
  // A file that is not UTF-8 is unreadable, never half-reported.
  write_text(roots.etc / "os-release", std::string("NAME=\"Deb\xFF\xFEian\"\nVERSION_ID=12\n"));
  // The invalid bytes make the whole os-release file unread, so both fields come from lsb-release,
  // even the version os-release did carry.
  info = read_system_info(roots);
  EXPECT_EQ(info.os_name, "Other");
  EXPECT_EQ(info.os_version, "9");
  std::filesystem::remove(roots.etc / "os-release");
  std::filesystem::remove(roots.etc / "lsb-release");
  std::filesystem::remove(roots.proc / "meminfo");
  // With both release files and meminfo gone, the names stay empty and memory reads as zero
  // instead of the read failing.
  info = read_system_info(roots);
  EXPECT_FALSE(info.os_name);
  EXPECT_FALSE(info.os_version);
  EXPECT_EQ(info.total_memory_bytes, 0u);
}

// ---- the record's JSON forms ----

MachineScan sample_scan() {
  // Several optionals are left unset so the JSON tests see both filled and null members. The
  // runtimes and raw_scan objects are parsed from text whose keys are not in sorted order.
  MachineScan s;
  s.name = "NVIDIA GeForce RTX 4070 / AMD Ryzen 7 7700";
  s.machine_key = "local-0ed8bfe9cdebf9a7";
  s.source = kMachineScanSource;
  s.os_name = "Ubuntu";
  s.cpu_cores = 16;
  s.ram_gb = 32;
  s.vram_gb = 12;
  s.unified_memory = false;
  s.runtimes = Json::parse(R"({"wsl":{"state":"not_windows"},"docker":{"installed":false,"version":null}})");
  InstalledModel m;
  m.model_name = "qwen2.5";
  m.model_tag = "7b";
  m.size_gb = 4.7;
  m.runtime = "ollama";
  s.installed_models.push_back(m);
  s.raw_scan = Json::parse(R"({"memory_probe":{"total_gb":32},"app_version":"0.1.2"})");
  return s;
}

// Seventeen members are written in declared order with unset optionals as null. The free-form
// runtimes and raw_scan objects come out with keys sorted bytewise, whatever order they were built
// in.
TEST(MachineScanJson, SeventeenFieldsInOrderWithNulls) {
  const Json j = to_json(sample_scan());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "machine_key", "source", "os_name", "os_version", "cpu_name",
                                            "cpu_cores", "ram_gb", "gpu_name", "gpu_vendor", "gpu_category",
                                            "vram_gb", "unified_memory", "storage_free_gb", "runtimes",
                                            "installed_models", "raw_scan"}));
  EXPECT_TRUE(j["os_version"].is_null());
  EXPECT_TRUE(j["storage_free_gb"].is_null());
  // Generic values show their keys in byte order.
  EXPECT_EQ(write_json(j["runtimes"]), R"({"docker":{"installed":false,"version":null},"wsl":{"state":"not_windows"}})");
  EXPECT_EQ(write_json(j["raw_scan"]), R"({"app_version":"0.1.2","memory_probe":{"total_gb":32}})");
  EXPECT_TRUE(std::string(kMachineScanSource).ends_with("-local-torvane"));
}

// Write, parse, decode and write again must reproduce the same text. This holds both for a filled
// record and for one with only name, key and source set, so no field may be dropped or reformatted
// on the way back.
TEST(MachineScanJson, RoundTripIsExact) {
  MachineScan empty;
  empty.name = "Machine IA locale";
  empty.machine_key = "local-1de0e6de92454aae";
  empty.source = kMachineScanSource;
  for (const MachineScan& s : {sample_scan(), empty}) {
    const std::string text = write_json(to_json(s));
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    auto back = JsonDecode<MachineScan>::decode(*parsed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(write_json(to_json(*back)), text);
  }
}

// Optional members may be missing and unknown members are ignored. Null is accepted for the
// generic runtimes and raw_scan values. The seven required members must be present, and a missing
// one is reported by name.
TEST(MachineScanJson, ReadBackRules) {
  Json full = to_json(sample_scan());
  auto decode = [](const Json& j) { return JsonDecode<MachineScan>::decode(j); };

  Json j = full;
  j.erase("os_name");
  auto r = decode(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->os_name);

  j = full;
  j["extra"] = 1;
  j["runtimes"] = nullptr;
  j["raw_scan"] = nullptr;
  r = decode(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->runtimes.is_null());

  // Every required member, when missing, is named.
  for (const char* key :
       {"name", "machine_key", "source", "unified_memory", "runtimes", "installed_models", "raw_scan"}) {
    j = full;
    j.erase(key);
    r = decode(j);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), std::string("missing field `") + key + "`");
  }

  // Each entry swaps one member for a value of the wrong kind: fractional, negative or over-32-bit
  // numbers, a float 12.0 where an integer is due, a string or bool for a number, null for
  // required members, an object for the model list, or a model entry with only a name.
  struct Bad {
    const char* key;
    Json value;
  };
  const std::vector<Bad> bad = {
      {"ram_gb", Json(31.5)},         {"ram_gb", Json(-1)},           {"ram_gb", Json(4294967296ull)},
      {"vram_gb", Json(12.0)},        {"cpu_cores", Json("16")},      {"storage_free_gb", Json(true)},
      {"unified_memory", Json(0)},    {"unified_memory", Json(nullptr)}, {"name", Json(nullptr)},
      {"os_name", Json(5)},           {"installed_models", Json::object()},
      {"installed_models", Json::parse(R"([{"name":"a"}])")},
  };
  for (const auto& b : bad) {
    j = full;
    j[b.key] = b.value;
    EXPECT_FALSE(decode(j).ok()) << b.key << " = " << b.value.dump();
  }
  // The 32-bit maximum is still accepted for ram_gb. A model entry with name, source and an
  // integer size_gb of 3 decodes, and 3 is read as 3.0.
  j = full;
  j["ram_gb"] = 4294967295ull;
  j["installed_models"] = Json::parse(R"([{"name":"a","source":"ollama","size_gb":3}])");
  r = decode(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->ram_gb, 4294967295u);
  EXPECT_EQ(r->installed_models[0].size_gb, 3.0);

  // A non-object top level is refused, a repeated member fails in the parser before decoding, and
  // 1e3 parses but is rejected where a whole number is required.
  EXPECT_FALSE(decode(Json::array()).ok());
  // From text, a member written twice is refused by the reader.
  auto dup = parse_json(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("duplicate field `name`"), std::string::npos);
  // An exponent is not a whole number.
  auto exp = parse_json(R"({"name":"n","machine_key":"k","source":"s","unified_memory":false,"runtimes":{},)"
                        R"("installed_models":[],"raw_scan":{},"ram_gb":1e3})");
  ASSERT_TRUE(exp.ok());
  EXPECT_FALSE(decode(*exp).ok());
}

// The WSL record for a non-Windows host is a fixed value written with keys in byte order, so any
// change to its members or defaults shows in this string.
TEST(MachineScanJson, WslRecordIsFixed) {
  EXPECT_EQ(write_json(wsl_not_windows_json()),
            R"({"default_distribution":null,"distributions":[],"gpu_bridge":"unknown","gpu_bridge_source":"",)"
            R"("install_command":null,"installed":false,"ollama_install_command":null,"ollama_ready":false,)"
            R"("ollama_test_command":null,"source":"wsl.exe","state":"not_windows","version":null})");
}

}  // namespace
}  // namespace torvane
