// GPU classification and the readers of each tool's answer.
#include <gtest/gtest.h>

#include "fakes/scan/fake_tools.hpp"
#include "hardware_scan/hw_probes.hpp"

namespace torvane {
namespace {

using testing_scan::read_text;
using testing_scan::scan_fixture_dir;

// Each row is checked against both classifiers separately, so a name's vendor does not limit its
// category. The rows with vendor "Unknown" but category "unified-memory" show this, as do the two
// Quadro rows, which differ in vendor but share a category.
TEST(GpuClassification, VendorAndCategory) {
  struct Case {
    const char* name;
    const char* vendor;
    const char* category;
  };
  const std::vector<Case> cases = {
      {"NVIDIA GeForce RTX 4090", "NVIDIA", "high-end"},
      {"NVIDIA GeForce RTX 5080", "NVIDIA", "performance"},
      {"NVIDIA GeForce RTX 3060 Ti", "NVIDIA", "entry-local-ai"},
      {"GeForce GTX 1080", "NVIDIA", "unknown"},
      {"Quadro M3000M", "Apple", "unified-memory"},  // "m3" matched without word boundaries
      {"NVIDIA Quadro M3000M", "NVIDIA", "unified-memory"},
      {"AMD Radeon RX 7900 XTX", "AMD", "unknown"},
      {"AMD Radeon 8060S", "AMD", "unified-memory"},
      {"Strix Halo iGPU", "Unknown", "unified-memory"},
      {"Apple M1 Max", "Apple", "unified-memory"},
      {"Chip M1 Max", "Apple", "unknown"},  // m1 and m2 are not in the category list
      {"Apple M2", "Apple", "unified-memory"},
      {"Chip M4 Pro", "Apple", "unified-memory"},
      {"Intel(R) Arc(TM) A770 Graphics", "Intel", "unknown"},
      {"Intel Corporation Raptor Lake-P [UHD Graphics]", "Intel", "unknown"},
      {"Device [1234:1111] (rev 02)", "Unknown", "unknown"},
      {"Navi 31 [Radeon RX 7900 XT/7900 XTX] [1002:744c]", "AMD", "unknown"},
  };
  // The name is streamed after each expectation so that a failing row names itself in the report.
  for (const auto& c : cases) {
    EXPECT_EQ(detect_vendor(c.name), c.vendor) << c.name;
    EXPECT_EQ(gpu_category(c.name), c.category) << c.name;
  }
}

// These are fixed values the scoring must reproduce. They are not ordered by model number: the
// laptop and SUPER rows score 94, above the top desktop part at 92, and two Arc spellings score 38
// while the DG2 form scores 30.
TEST(GpuClassification, PreferenceScore) {
  struct Case {
    const char* name;
    int score;
  };
  const std::vector<Case> cases = {
      {"NVIDIA GeForce RTX 4090", 92},
      {"NVIDIA GeForce RTX 4060 Laptop GPU", 94},
      {"NVIDIA GeForce RTX 4070 SUPER", 94},
      {"NVIDIA GeForce RTX 3080 Ti", 92},
      {"NVIDIA GeForce RTX 2060", 86},
      {"GeForce GTX 1650", 86},
      {"Tesla T4", 80},
      {"AMD Radeon RX 7900 XTX", 72},
      {"AMD Radeon RX 7800 XT", 70},
      {"AMD Radeon RX 6800", 66},
      {"AMD Radeon(TM) Graphics", 52},
      {"Intel UHD Graphics", 22},
      {"Intel Iris Xe Graphics", 22},
      {"Intel Arc Graphics", 38},
      {"Intel(R) Arc(TM) A770", 38},
      {"Intel DG2 [Arc A750]", 30},
      {"Device [1234:1111]", 0},
      {"Matrox uhd graphics", 0},  // never below zero
  };
  // The score is cast to int before the comparison, so any fractional part it carries would be
  // truncated here.
  for (const auto& c : cases) EXPECT_EQ(int(gpu_preference_score(c.name)), c.score) << c.name;
}

// Both listings hold one integrated and one discrete adapter, in opposite orders, and both must
// yield the discrete one. The choice therefore rests on the adapter's score, not on its place in
// the listing.
TEST(LspciPreferred, LaptopTakesTheDiscreteGpuWhicheverComesFirst) {
  const std::string listing = read_text(scan_fixture_dir("laptop_two_gpus") / "lspci@-nnk.out");
  auto c = preferred_linux_gpu_from_lspci_output(split_lines(listing));
  ASSERT_TRUE(c);
  // The candidate name is everything after the class field's ": " separator, with the bracketed
  // ids and the revision suffix kept. The driver comes from the indented line under that device.
  EXPECT_EQ(c->name, "NVIDIA Corporation AD107M [GeForce RTX 4060 Max-Q / Mobile] [10de:28e0] (rev a1)");
  EXPECT_EQ(c->kernel_driver, "nouveau");

  // Each device line is followed by its own tab-indented driver line. The driver reported must be
  // the one under the chosen device, not the last one in the listing.
  const std::string reversed =
      "01:00.0 3D controller [0302]: NVIDIA Corporation GeForce RTX 4060 Laptop GPU [10de:28e0]\n"
      "\tKernel driver in use: nvidia\n"
      "00:02.0 VGA compatible controller [0300]: Intel Corporation Intel UHD Graphics [8086:a7a8]\n"
      "\tKernel driver in use: i915\n";
  c = preferred_linux_gpu_from_lspci_output(split_lines(reversed));
  ASSERT_TRUE(c);
  EXPECT_NE(c->name.find("RTX 4060"), std::string::npos);
  EXPECT_EQ(c->kernel_driver, "nvidia");
}

// Class codes 0300 and 0380 both count as display candidates. Neither name earns any score, so the
// two tie, and on a tie the later entry must be kept.
TEST(LspciPreferred, TiesGoToTheLaterAdapter) {
  const std::string listing =
      "00:02.0 VGA compatible controller [0300]: Vendor A Display [1:1]\n"
      "00:03.0 Display controller [0380]: Vendor B Display [2:2]\n";
  auto c = preferred_linux_gpu_from_lspci_output(split_lines(listing));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Vendor B Display [2:2]");
  // No driver line follows either device, so kernel_driver stays empty rather than taking any
  // default.
  EXPECT_FALSE(c->kernel_driver);
}

TEST(LspciPreferred, KernelDriverLookahead) {
  // An unindented line ends the search even if a driver line follows.
  const std::string cut =
      "00:02.0 VGA compatible controller [0300]: Cirrus Logic GD 5446 [1013:00b8]\n"
      "00:03.0 Ethernet controller [0200]: Red Hat, Inc. Virtio network device [1af4:1000]\n"
      "\tKernel driver in use: virtio-pci\n";
  // The Ethernet device (class 0200) is never a candidate. The virtio driver line belongs to it,
  // so the VGA device keeps an empty driver.
  auto c = preferred_linux_gpu_from_lspci_output(split_lines(cut));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Cirrus Logic GD 5446 [1013:00b8]");
  EXPECT_FALSE(c->kernel_driver);

  // Other indented lines are passed over; an empty line ends the search.
  const std::string indented =
      "03:00.0 VGA compatible controller [0300]: AMD Radeon RX 6600 [1002:73ff]\n"
      "\tSubsystem: Sapphire [1da2:e448]\n"
      "    Kernel driver in use: amdgpu\n";
  // Both a tab and four spaces count as indentation. The Subsystem line is skipped and the
  // space-indented driver line is still found.
  c = preferred_linux_gpu_from_lspci_output(split_lines(indented));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kernel_driver, "amdgpu");
  const std::string blank =
      "03:00.0 VGA compatible controller [0300]: AMD Radeon RX 6600 [1002:73ff]\n"
      "\n"
      "\tKernel driver in use: amdgpu\n";
  // The blank line between the device and its driver line stops the lookahead, so the driver is
  // not attached.
  c = preferred_linux_gpu_from_lspci_output(split_lines(blank));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->kernel_driver);
}

// Every case here must give an empty optional: an empty line list, the recorded this_machine
// listing in which the reader finds no candidate, and display lines that are malformed.
TEST(LspciPreferred, NoCandidate) {
  EXPECT_FALSE(preferred_linux_gpu_from_lspci_output({}));
  const std::string mine = read_text(scan_fixture_dir("this_machine") / "lspci@-nnk.out");
  EXPECT_FALSE(preferred_linux_gpu_from_lspci_output(split_lines(mine)));
  // A display line without the ": " separator, or with nothing after it.
  EXPECT_FALSE(preferred_linux_gpu_from_lspci_output(split_lines("VGA compatible controller\n")));
  EXPECT_FALSE(preferred_linux_gpu_from_lspci_output(split_lines("00:02.0 VGA compatible controller: \n")));
}

// The value is taken from after the "Vulkan Instance Version" label, tolerating extra spaces and a
// doubled colon. An empty value moves on to a later matching line. A non-numeric value, or a
// different label such as apiVersion, gives no version.
TEST(GpuToolAnswers, VulkanVersion) {
  EXPECT_EQ(vulkan_version_from_summary(read_text(scan_fixture_dir("nvidia_desktop") / "vulkaninfo@--summary.out")),
            "1.3.275");
  EXPECT_EQ(vulkan_version_from_summary("Vulkan Instance Version  :: 1.2.131"), "1.2.131");
  EXPECT_EQ(vulkan_version_from_summary("Vulkan Instance Version: \nVulkan Instance Version: 1.4.0"), "1.4.0");
  EXPECT_FALSE(vulkan_version_from_summary("Vulkan Instance Version: Unknown"));
  EXPECT_FALSE(vulkan_version_from_summary("apiVersion = 1.3.277"));
}

// Works like the Vulkan reader: a blank value on one line falls through to a later line, while
// "N/A" or no matching line gives nothing.
TEST(GpuToolAnswers, CudaVersion) {
  EXPECT_EQ(cuda_version_from_nvidia_smi(read_text(scan_fixture_dir("nvidia_desktop") / "nvidia-smi@.out")), "12.4");
  EXPECT_EQ(cuda_version_from_nvidia_smi("| CUDA Version:    \n| CUDA Version: 12.8 |"), "12.8");
  EXPECT_FALSE(cuda_version_from_nvidia_smi("| CUDA Version: N/A |"));
  EXPECT_FALSE(cuda_version_from_nvidia_smi("no such line"));
}

// Enabled/yes and disabled/no words are accepted on the heading line itself or on lines under it,
// such as Supported, Support or State. Both spellings of the heading are recognised. A heading
// with no usable word within reach gives "reported_unconfirmed". Text without the heading at all
// gives no status.
TEST(GpuToolAnswers, ResizableBar) {
  struct Case {
    std::string text;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"    Resizable BAR : Disabled", "disabled"},
      {"    Resizable BAR : Enabled", "enabled"},
      {"    Resizeable BAR : yes", "enabled"},
      {"    Resizable BAR : No", "disabled"},
      {"    Resizable BAR\n        Current: 1\n        Supported : Yes", "enabled"},
      {"    Resizable BAR\n        Support : No", "disabled"},
      {"    Resizable BAR : Present\n        State: Disabled", "disabled"},
      {"    Resizable BAR\n a\n b\n c\n d\n e\n f\n Enabled", "reported_unconfirmed"},  // seventh line is too far
      {"    Resizable BAR\n", "reported_unconfirmed"},
      {"    BAR1 Memory Usage\n        Total : 256 MiB", std::nullopt},
      {read_text(scan_fixture_dir("nvidia_desktop") / "nvidia-smi@-q.out"), "enabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebar_status_from_nvidia_smi_q(c.text), c.status) << c.text;
}

// A line is accepted only if it names rocm or the driver and carries a usable version. "ROCm 6
// build" is passed over, so the second line supplies 6.2.1.
TEST(GpuToolAnswers, RocmVersion) {
  // Real rocminfo prints no ROCm version line the reader accepts.
  EXPECT_FALSE(rocm_version_from_answer(read_text(scan_fixture_dir("amd_rocm") / "rocminfo@.out")));
  EXPECT_EQ(rocm_version_from_answer(read_text(scan_fixture_dir("amd_rocm") / "rocm-smi@--showdriverversion.out")),
            "6.8.5");
  EXPECT_EQ(rocm_version_from_answer("ROCm 6 build\nROCm version 6.2.1"), "6.2.1");
  EXPECT_FALSE(rocm_version_from_answer("version 6.2.1"));  // neither "rocm" nor "driver" on the line
}

// Fields of one comma-separated query record are read by position, and vendor and category come
// from the name through the classifiers above. The three trailing arguments go straight into
// cuda_version, rebar_status and vulkan_version. Fields this source cannot fill stay empty.
TEST(NvidiaRecord, FieldsByPosition) {
  const std::string query = read_text(scan_fixture_dir("nvidia_desktop") / "nvidia-smi@query.out");
  const GpuProbe p = nvidia_probe_from_query(query, "12.4", "enabled", "1.3.275");
  EXPECT_EQ(p.name, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(p.vendor, "NVIDIA");
  EXPECT_EQ(p.category, "performance");
  EXPECT_EQ(p.vram_gb, 12u);
  EXPECT_EQ(p.vram_confidence, "measured_nvidia_smi");
  EXPECT_EQ(p.source, "nvidia-smi");
  EXPECT_EQ(p.memory_used_mb, 1024u);
  EXPECT_EQ(p.driver_version, "550.54.14");
  EXPECT_EQ(p.performance_state, "P8");
  EXPECT_EQ(p.temperature_c, 38.0);
  EXPECT_EQ(p.utilization_percent, 3.0);
  EXPECT_EQ(p.power_draw_w, 15.62);
  EXPECT_EQ(p.power_limit_w, 200.0);
  EXPECT_EQ(p.pcie_link_width_current, 16u);
  EXPECT_EQ(p.pcie_link_width_max, 16u);
  EXPECT_EQ(p.pcie_link_gen_current, 1u);
  EXPECT_EQ(p.pcie_link_gen_max, 4u);
  EXPECT_EQ(p.driver_provider, "NVIDIA");
  EXPECT_EQ(p.cuda_version, "12.4");
  EXPECT_EQ(p.rebar_status, "enabled");
  EXPECT_EQ(p.vulkan_version, "1.3.275");
  EXPECT_FALSE(p.driver_date || p.pnp_device_id || p.rocm_version || p.kernel_driver);
}

// Total memory in MiB is rounded to whole GiB with halves going up: 24564/1024 ≈ 23.99 gives 24,
// 8188 gives 8, 512 is exactly half and gives 1, and 511 gives 0. A leading plus and surrounding
// spaces are accepted. "[N/A]" leaves the size empty, yet the confidence label still reads
// measured.
TEST(NvidiaRecord, VideoMemoryRoundingAndShortLines) {
  struct Case {
    const char* total;
    std::optional<uint32_t> gb;
  };
  for (const Case& c : std::vector<Case>{{"24564", 24u}, {"8188", 8u}, {"512", 1u}, {"511", 0u},
                                         {"[N/A]", std::nullopt}, {"+1024", 1u}, {" 4096 ", 4u}}) {
    const GpuProbe p = nvidia_probe_from_query(std::string("GPU X, ") + c.total + ", 0", {}, {}, {});
    EXPECT_EQ(p.vram_gb, c.gb) << c.total;
    EXPECT_EQ(p.vram_confidence, "measured_nvidia_smi");
  }
  // Blank leading lines are skipped and only the first record is read. With only three fields,
  // every later positional field is absent, while the third field, 0, is taken as memory used.
  const GpuProbe p = nvidia_probe_from_query("\n  \nTesla T4, 15360, 0\nNVIDIA A100, 81920, 0", {}, {}, {});
  EXPECT_EQ(p.name, "Tesla T4");  // first non-blank line only
  EXPECT_EQ(p.vram_gb, 15u);
  EXPECT_EQ(p.memory_used_mb, 0u);
  EXPECT_FALSE(p.driver_version || p.performance_state || p.temperature_c || p.utilization_percent ||
               p.power_draw_w || p.power_limit_w || p.pcie_link_width_current || p.pcie_link_width_max ||
               p.pcie_link_gen_current || p.pcie_link_gen_max);
  EXPECT_EQ(p.vendor, "NVIDIA");  // whatever the name says
}

// The empty record fixes the JSON member order as declared, not alphabetical. Every optional is
// written as null rather than left out, so any change to field order or to null handling shows up
// in this string.
TEST(GpuRecords, NoGpuRecordAndJsonOrder) {
  const GpuProbe none = no_gpu_probe();
  EXPECT_EQ(write_json(to_json(none)),
            R"({"name":null,"vendor":null,"category":"unknown","vram_gb":null,"vram_confidence":"unknown",)"
            R"("source":"not_detected","driver_version":null,"driver_date":null,"driver_provider":null,)"
            R"("pnp_device_id":null,"cuda_version":null,"rocm_version":null,"vulkan_version":null,)"
            R"("kernel_driver":null,"memory_used_mb":null,"performance_state":null,"rebar_status":null,)"
            R"("temperature_c":null,"utilization_percent":null,"power_draw_w":null,"power_limit_w":null,)"
            R"("pcie_link_width_current":null,"pcie_link_width_max":null,"pcie_link_gen_current":null,)"
            R"("pcie_link_gen_max":null})");
  // A PCI candidate carries no memory size, so vram_gb stays empty and the confidence label says
  // why. The driver and Vulkan version are passed through unchanged, and the vendor still comes
  // from the name.
  const GpuProbe pci = pci_probe_from_candidate({"Intel DG2 [Arc A750]", "i915"}, std::nullopt, "1.3.239");
  EXPECT_EQ(pci.vendor, "Intel");
  EXPECT_EQ(pci.source, "lspci-nnk");
  EXPECT_EQ(pci.vram_confidence, "unknown_lspci_no_memory_size");
  EXPECT_EQ(pci.kernel_driver, "i915");
  EXPECT_EQ(pci.vulkan_version, "1.3.239");
  EXPECT_FALSE(pci.vram_gb);
}

}  // namespace
}  // namespace torvane
