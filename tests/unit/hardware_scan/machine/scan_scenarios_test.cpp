// Whole scans of recorded machines: the system files come from fixture roots
// and every tool is a fake first (and alone) on PATH answering with recorded
// outputs of the real programs.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/machine_scan.hpp"

namespace torvane {
namespace {

using testing_scan::FakeTools;
using testing_scan::read_text;
using testing_scan::scan_fixture_dir;

// Holds one fixture scan: the typed record, its JSON, and the command lines the fake tools
// recorded.
struct Scanned {
  MachineScan scan;
  Json json;
  std::vector<std::string> calls;
};

Scanned scan_fixture(const std::string& name) {
  // The fake tools are created before the scan and read after it, within this function's scope.
  FakeTools tools;
  const auto dir = scan_fixture_dir(name);
  tools.use_fixture(dir);
  Scanned out;
  // The etc, proc and sys roots point into the fixture, so no file of the real machine is read.
  out.scan = scan_machine_inner(ScanRoots{dir / "etc", dir / "proc", dir / "sys"});
  out.json = to_json(out.scan);
  out.calls = tools.calls();
  return out;
}

// Compares whole command lines, so "rocminfo" does not match "rocminfo --foo".
bool called(const Scanned& s, const std::string& call) {
  return std::find(s.calls.begin(), s.calls.end(), call) != s.calls.end();
}

// What every scan made here must hold, whatever the machine.
void expect_invariants(const Json& j) {
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 17u);
  EXPECT_TRUE(std::regex_match(j["machine_key"].get<std::string>(), std::regex("^local-[0-9a-f]{16}$")));
  EXPECT_EQ(j["source"], kMachineScanSource);
  EXPECT_TRUE(j["cpu_cores"].is_number_unsigned());
  EXPECT_TRUE(j["ram_gb"].is_number_unsigned());
  const Json& raw = j["raw_scan"];
  std::vector<std::string> raw_keys;
  for (auto it = raw.begin(); it != raw.end(); ++it) raw_keys.push_back(it.key());
  // The raw_scan members must appear in exactly this order, not just be present.
  EXPECT_EQ(raw_keys, (std::vector<std::string>{"app_version", "gpu_probe", "memory_probe", "motherboard_probe"}));
  EXPECT_EQ(raw["app_version"], "0.1.2");
  EXPECT_EQ(j["ram_gb"], raw["memory_probe"]["total_gb"]);
  EXPECT_EQ(j["gpu_name"], raw["gpu_probe"]["name"]);
  EXPECT_EQ(j["gpu_vendor"], raw["gpu_probe"]["vendor"]);
  EXPECT_EQ(j["gpu_category"], raw["gpu_probe"]["category"]);
  EXPECT_EQ(j["vram_gb"], raw["gpu_probe"]["vram_gb"]);
  // 25, 9 and 7 are the member counts of the GPU, memory and motherboard probes. A new field in
  // any probe must update them.
  EXPECT_EQ(raw["gpu_probe"].size(), 25u);
  EXPECT_EQ(raw["memory_probe"].size(), 9u);
  EXPECT_EQ(raw["motherboard_probe"].size(), 7u);
  std::vector<std::string> runtime_keys;
  for (auto it = j["runtimes"].begin(); it != j["runtimes"].end(); ++it) runtime_keys.push_back(it.key());
  // The runtimes are checked in this key order. ollama_wsl and wsl have fixed values on this
  // platform.
  EXPECT_EQ(runtime_keys, (std::vector<std::string>{"docker", "llama_cpp", "ollama", "ollama_wsl", "wsl"}));
  EXPECT_EQ(j["runtimes"]["ollama_wsl"],
            Json::parse(R"({"installed":false,"source":"ollama-wsl","version":null})"));
  EXPECT_EQ(j["runtimes"]["wsl"], wsl_not_windows_json());
  for (const auto& m : j["installed_models"]) EXPECT_EQ(m["runtime"], "ollama");
  // What the scan writes, it reads back.
  auto back = JsonDecode<MachineScan>::decode(j);
  ASSERT_TRUE(back.ok()) << back.error();
  // Decoding the JSON and encoding it again must reproduce the text byte for byte, so no field is
  // lost or reordered in the round trip.
  EXPECT_EQ(write_json(to_json(*back)), write_json(j));
}

TEST(ScanScenarios, NvidiaDesktopMatchesTheRecordedScanExactly) {
  const Scanned s = scan_fixture("nvidia_desktop");
  expect_invariants(s.json);
  const std::string expected = read_text(scan_fixture_dir("nvidia_desktop") / "expected-scan.json");
  auto parsed = parse_json(expected);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The fixture's expected-scan.json is parsed and written again, so the comparison ignores that
  // file's formatting but not its field order or values.
  EXPECT_EQ(write_json(s.json), write_json(*parsed));
  // The worked example of the machine key, reached through a whole scan.
  EXPECT_EQ(s.scan.machine_key, "local-0ed8bfe9cdebf9a7");
  EXPECT_EQ(s.scan.name, "NVIDIA GeForce RTX 4070 / AMD Ryzen 7 7700");

  // Tools run one after another in this order; the PCI listing is not needed.
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         "dmidecode -t memory",
                         "dmidecode -t baseboard",
                         "dmidecode -t bios",
                         "dmidecode -t memory",
                         "vulkaninfo --summary",
                         std::string("nvidia-smi ") + kNvidiaQueryArg + " " + kNvidiaFormatArg,
                         "nvidia-smi",
                         "nvidia-smi -q",
                         "ollama --version",
                         "ollama list",
                         "docker --version",
                         "df -k /",
                     }));
}

TEST(ScanScenarios, LaptopWithTwoGpusAndAStoppedRuntime) {
  const Scanned s = scan_fixture("laptop_two_gpus");
  expect_invariants(s.json);
  const MachineScan& m = s.scan;
  EXPECT_EQ(m.os_name, "LinuxMint");  // from lsb-release
  EXPECT_EQ(m.os_version, "22");
  EXPECT_EQ(m.cpu_name, "13th Gen Intel(R) Core(TM) i7-13700H");
  EXPECT_EQ(m.cpu_cores, 20u);
  EXPECT_EQ(m.ram_gb, 15u);
  // With no nvidia-smi answer in this fixture, the GPU name is the full lspci description,
  // including ids and revision.
  EXPECT_EQ(m.gpu_name, "NVIDIA Corporation AD107M [GeForce RTX 4060 Max-Q / Mobile] [10de:28e0] (rev a1)");
  EXPECT_EQ(m.gpu_vendor, "NVIDIA");
  EXPECT_EQ(m.gpu_category, "entry-local-ai");
  // lspci gives no memory size, so VRAM stays absent, with the reason recorded in vram_confidence.
  EXPECT_FALSE(m.vram_gb);
  const Json& gpu = s.json["raw_scan"]["gpu_probe"];
  EXPECT_EQ(gpu["source"], "lspci-nnk");
  EXPECT_EQ(gpu["vram_confidence"], "unknown_lspci_no_memory_size");
  EXPECT_EQ(gpu["kernel_driver"], "nouveau");
  EXPECT_EQ(gpu["vulkan_version"], "1.3.283");
  EXPECT_TRUE(gpu["driver_provider"].is_null());
  EXPECT_FALSE(called(s, "rocminfo"));
  // `ollama --version` answers while `ollama list` fails: installed, no models.
  EXPECT_EQ(s.json["runtimes"]["ollama"]["installed"], true);
  // The version keeps the tool's whole multi-line output, warnings included.
  EXPECT_EQ(s.json["runtimes"]["ollama"]["version"],
            "Warning: could not connect to a running Ollama instance\nWarning: client version is 0.6.5");
  EXPECT_TRUE(m.installed_models.empty());
  // llama-cli missing, llama present.
  EXPECT_EQ(s.json["runtimes"]["llama_cpp"]["installed"], true);
  EXPECT_EQ(s.json["runtimes"]["llama_cpp"]["version"],
            "version: 4391 (9ba399df)\nbuilt with cc (Ubuntu 13.2.0-23ubuntu4) 13.2.0 for x86_64-linux-gnu");
  EXPECT_EQ(s.json["runtimes"]["docker"], Json::parse(R"({"installed":false,"version":null})"));
  EXPECT_EQ(m.storage_free_gb, 490u);
  EXPECT_EQ(s.json["raw_scan"]["memory_probe"]["module_count"], 2);
}

TEST(ScanScenarios, AmdCardWithRocminfo) {
  const Scanned s = scan_fixture("amd_rocm");
  expect_invariants(s.json);
  const MachineScan& m = s.scan;
  EXPECT_EQ(m.os_name, "Arch Linux");
  EXPECT_FALSE(m.os_version);  // rolling release: no VERSION_ID, no lsb-release
  EXPECT_EQ(m.cpu_cores, 32u);
  EXPECT_EQ(m.ram_gb, 62u);
  EXPECT_EQ(m.gpu_vendor, "AMD");
  // Of the two AMD devices, the discrete card's line is chosen as the GPU.
  EXPECT_NE(m.gpu_name->find("Navi 31"), std::string::npos);  // the RX 7900 over the Raphael iGPU
  const Json& gpu = s.json["raw_scan"]["gpu_probe"];
  EXPECT_EQ(gpu["kernel_driver"], "amdgpu");
  EXPECT_EQ(gpu["vulkan_version"], "1.3.295");
  // rocminfo answered without a version line: the other AMD tools are not asked.
  EXPECT_TRUE(gpu["rocm_version"].is_null());
  EXPECT_TRUE(called(s, "rocminfo"));
  EXPECT_FALSE(called(s, "rocm-smi --showdriverversion"));
  // An answer of only the header line: installed, no models.
  EXPECT_EQ(s.json["runtimes"]["ollama"]["installed"], true);
  EXPECT_TRUE(m.installed_models.empty());
  EXPECT_EQ(s.json["runtimes"]["llama_cpp"]["version"],
            "version: 4391 (9ba399df)\nbuilt with cc (GCC) 14.2.1 20240910 for x86_64-pc-linux-gnu");
  EXPECT_FALSE(called(s, "llama --version"));
  EXPECT_EQ(m.storage_free_gb, 897u);
}

TEST(ScanScenarios, AmdCardWithRocmSmiOnly) {
  const Scanned s = scan_fixture("amd_rocm_smi");
  expect_invariants(s.json);
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["rocm_version"], "6.3.6");
  EXPECT_FALSE(called(s, "amd-smi version"));
  // The whole call list is exactly these two, so dmidecode, df and the runtime tools are never run
  // in this fixture.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"lspci -nnk", "rocm-smi --showdriverversion"}));
  // No dmidecode and no DMI files.
  EXPECT_EQ(s.json["raw_scan"]["memory_probe"]["confidence"], "capacity_only");
  EXPECT_EQ(s.json["raw_scan"]["motherboard_probe"]["source"], "not_detected");
  // df is not called here, so free storage stays null.
  EXPECT_TRUE(s.json["storage_free_gb"].is_null());
}

TEST(ScanScenarios, IntelIgpuPlusArc) {
  const Scanned s = scan_fixture("intel_igpu_arc");
  expect_invariants(s.json);
  EXPECT_EQ(s.scan.gpu_name, "Intel Corporation DG2 [Arc A750] [8086:56a1] (rev 08)");
  EXPECT_EQ(s.scan.gpu_vendor, "Intel");
  // An Arc card is classified as "unknown" even though its vendor is recognised.
  EXPECT_EQ(s.scan.gpu_category, "unknown");
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["kernel_driver"], "i915");
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["vulkan_version"], "1.3.239");
  EXPECT_FALSE(called(s, "rocminfo"));
  // The machine name joins the GPU name and the CPU name with " / ".
  EXPECT_EQ(s.scan.name, "Intel Corporation DG2 [Arc A750] [8086:56a1] (rev 08) / 12th Gen Intel(R) Core(TM) i5-12400");
}

TEST(ScanScenarios, VirtualMachineWithPlainVga) {
  const Scanned s = scan_fixture("vm_plain_vga");
  expect_invariants(s.json);
  EXPECT_EQ(s.scan.gpu_name, "Device [1234:1111] (rev 02)");
  EXPECT_EQ(s.scan.gpu_vendor, "Unknown");
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["kernel_driver"], "bochs-drm");
  EXPECT_TRUE(s.json["raw_scan"]["gpu_probe"]["vulkan_version"].is_null());
  EXPECT_EQ(s.scan.ram_gb, 4u);
  EXPECT_EQ(s.scan.cpu_cores, 2u);
  const Json& mem = s.json["raw_scan"]["memory_probe"];
  EXPECT_EQ(mem["channel_mode"], "single_module_detected");
  EXPECT_EQ(mem["memory_type"], "RAM");
  // Fields without a usable value appear as null, as with the empty part number and both clocks.
  EXPECT_EQ(mem["modules"][0], Json::parse(R"({"configured_clock_mhz":null,"manufacturer":"QEMU","memory_type":"RAM",)"
                                           R"("part_number":null,"size_gb":4,"slot":"DIMM 0","speed_mhz":null})"));
  // No baseboard table: the files' values stay; the blank vendor file is absent.
  EXPECT_EQ(s.json["raw_scan"]["motherboard_probe"],
            Json::parse(R"({"bios_version":"1.16.2-debian-1.16.2-1","manufacturer":null,"max_memory_gb":4,)"
                        R"("memory_slots":1,"product":null,"source":"linux_sysfs_dmi+dmidecode","version":null})"));
  EXPECT_EQ(s.json["runtimes"]["docker"]["version"], "Docker version 20.10.24+dfsg1, build 297e128");
  EXPECT_EQ(s.scan.storage_free_gb, 15u);
}

TEST(ScanScenarios, NoToolsAtAll) {
  const Scanned s = scan_fixture("no_tools");
  expect_invariants(s.json);
  const MachineScan& m = s.scan;
  EXPECT_TRUE(s.calls.empty());
  // With neither a GPU nor a CPU name, the machine name falls back to a fixed default.
  EXPECT_EQ(m.name, "Machine IA locale");  // no GPU and no processor brand (arm64 cpuinfo)
  EXPECT_FALSE(m.cpu_name);
  EXPECT_EQ(m.cpu_cores, 4u);
  EXPECT_EQ(m.ram_gb, 8u);
  // The key is computed from the OS name and version, the RAM of 8, and absent values for the
  // rest, so it can be rebuilt without a scan.
  EXPECT_EQ(m.machine_key, machine_key_for("Debian GNU/Linux", "12", std::nullopt, std::nullopt, 8, std::nullopt));
  EXPECT_FALSE(m.gpu_name);
  EXPECT_FALSE(m.gpu_vendor);
  EXPECT_EQ(m.gpu_category, "unknown");
  EXPECT_FALSE(m.vram_gb);
  EXPECT_FALSE(m.storage_free_gb);
  EXPECT_FALSE(m.unified_memory);
  EXPECT_TRUE(m.installed_models.empty());
  for (const char* tool : {"docker", "llama_cpp", "ollama"}) {
    EXPECT_EQ(s.json["runtimes"][tool]["installed"], false) << tool;
    EXPECT_TRUE(s.json["runtimes"][tool]["version"].is_null()) << tool;
  }
  EXPECT_EQ(s.json["runtimes"]["ollama"]["source"], "ollama-cli");
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["source"], "not_detected");
  EXPECT_EQ(s.json["raw_scan"]["memory_probe"]["channel_mode"], "unknown");
  EXPECT_EQ(s.json["raw_scan"]["motherboard_probe"]["source"], "not_detected");
}

TEST(ScanScenarios, DmidecodeRefusedLikeWithoutRoot) {
  const Scanned s = scan_fixture("dmidecode_refused");
  expect_invariants(s.json);
  // The refused memory query is still tried twice, matching the two calls seen in the NVIDIA call
  // list.
  EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "dmidecode -t memory"), 2);
  const Json& mem = s.json["raw_scan"]["memory_probe"];
  EXPECT_EQ(mem["confidence"], "capacity_only");
  EXPECT_EQ(mem["source"], kMemoryTotalSource);
  EXPECT_EQ(mem["total_gb"], 15);
  EXPECT_TRUE(mem["modules"].empty());
  // With dmidecode refused, every motherboard field comes from the DMI files and the memory limits
  // stay null.
  EXPECT_EQ(s.json["raw_scan"]["motherboard_probe"],
            Json::parse(R"j({"bios_version":"N3AET75W (1.40 )","manufacturer":"LENOVO","max_memory_gb":null,)j"
                        R"j("memory_slots":null,"product":"21C1CTO1WW","source":"linux_sysfs_dmi",)j"
                        R"j("version":"SDK0T76530 WIN"})j"));
  EXPECT_EQ(s.scan.gpu_vendor, "Intel");
}

TEST(ScanScenarios, ServerWithEmptySlots) {
  const Scanned s = scan_fixture("empty_slots");
  expect_invariants(s.json);
  const Json& mem = s.json["raw_scan"]["memory_probe"];
  EXPECT_EQ(mem["module_count"], 2);
  EXPECT_EQ(mem["modules"].size(), 2u);
  EXPECT_EQ(mem["modules"][0]["slot"], "P0 CHANNEL A");
  EXPECT_EQ(mem["modules"][1]["slot"], "P0 CHANNEL C");
  EXPECT_EQ(mem["total_gb"], 63);
  // Here the source is dmidecode alone, and every field, including the 2048 GB limit, comes from
  // the tool's tables.
  EXPECT_EQ(s.json["raw_scan"]["motherboard_probe"],
            Json::parse(R"({"bios_version":"2.4","manufacturer":"Supermicro","max_memory_gb":2048,)"
                        R"("memory_slots":4,"product":"H12SSL-i","source":"dmidecode","version":"1.02"})"));
  EXPECT_EQ(s.scan.gpu_vendor, "Unknown");
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["kernel_driver"], "ast");
}

TEST(ScanScenarios, ThisMachineRecorded) {
  const Scanned s = scan_fixture("this_machine");
  expect_invariants(s.json);
  // A virtual machine without a display adapter, where dmidecode finds no tables.
  EXPECT_EQ(s.json["raw_scan"]["gpu_probe"]["source"], "not_detected");
  EXPECT_EQ(s.json["raw_scan"]["memory_probe"]["confidence"], "capacity_only");
  // With no GPU, the machine name is the CPU name alone, without the " / " join.
  EXPECT_EQ(s.scan.name, *s.scan.cpu_name);
  EXPECT_TRUE(s.scan.storage_free_gb.has_value());
}

TEST(ScanScenarios, RamIsRoundedHalfAwayFromZero) {
  testing_scan::TempDir root;
  // 31981568 kB is 30.5 × 1048576 kB, exactly half-way, so ram_gb must become 31, not 30.
  testing_scan::write_text(root.path() / "proc" / "meminfo", "MemTotal:       31981568 kB\n");  // 30.5 GiB
  // FakeTools is created with no answers, and only meminfo is written. The checks confirm that
  // missing cpuinfo gives 0 cores and missing OS files give no OS name.
  FakeTools tools;
  const MachineScan m = scan_machine_inner(ScanRoots{root.path() / "etc", root.path() / "proc", root.path() / "sys"});
  EXPECT_EQ(m.ram_gb, 31u);
  EXPECT_EQ(m.cpu_cores, 0u);
  EXPECT_FALSE(m.os_name);
}

TEST(ScanScenarios, UnifiedMemoryMachine) {
  testing_scan::TempDir root;
  testing_scan::write_text(root.path() / "proc" / "cpuinfo",
                           "processor\t: 0\nmodel name\t: AMD RYZEN AI MAX+ 395 w/ Radeon 8060S\n");
  // 65011712 kB is exactly 62 × 1048576, so ram_gb is 62 with no rounding.
  testing_scan::write_text(root.path() / "proc" / "meminfo", "MemTotal:       65011712 kB\n");
  FakeTools tools;
  // Only lspci answers. Its "Display controller" line with the amdgpu driver, together with the
  // cpuinfo model, is what the scan sees for this unified-memory machine.
  tools.answer("lspci", "-nnk",
               "c5:00.0 Display controller [0380]: Advanced Micro Devices, Inc. [AMD/ATI] Strix Halo [Radeon "
               "Graphics / Radeon 8050S / 8060S] [1002:1586] (rev c1)\n\tKernel driver in use: amdgpu\n");
  const MachineScan m = scan_machine_inner(ScanRoots{root.path() / "etc", root.path() / "proc", root.path() / "sys"});
  EXPECT_TRUE(m.unified_memory);
  EXPECT_EQ(m.gpu_category, "unified-memory");
  EXPECT_EQ(m.ram_gb, 62u);
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// The single-built-in fakes used by the benchmark answer exactly as the
// recorded-output tool does.
TEST(ScanScenarios, InlineFakesAnswerLikeTheRecordedTool) {
  // Each fixture is scanned twice, once with inline fakes and once with the recorded-output fakes.
  // The JSON texts must be equal.
  for (const char* name : {"nvidia_desktop", "laptop_two_gpus", "amd_rocm", "dmidecode_refused"}) {
    const auto dir = scan_fixture_dir(name);
    const ScanRoots roots{dir / "etc", dir / "proc", dir / "sys"};
    std::string inline_json;
    {
      // The braces end this FakeTools before scan_fixture creates its own, so the two sets of
      // fakes never exist at once.
      FakeTools tools;
      tools.use_fixture_inline(dir);
      inline_json = write_json(to_json(scan_machine_inner(roots)));
    }
    EXPECT_EQ(inline_json, write_json(scan_fixture(name).json)) << name;
  }
}

}  // namespace
}  // namespace torvane
