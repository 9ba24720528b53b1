// The scan command through the real dispatcher, and one real scan of the
// machine the tests run on (invariants only: the hardware is unknown).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "fakes/scan/fake_tools.hpp"
#include "kit/fake_app.hpp"
#include "hardware_scan/machine_scan.hpp"
#include "lib/registry.hpp"

namespace torvane {
namespace {

using testing_scan::FakeTools;
using testing_scan::scan_fixture_dir;
using testkit::FakeApp;

// ASSERT failures inside this void helper return only from the helper, so callers continue with
// their own checks after a failed invariant.
void expect_scan_invariants(const Json& j) {
  ASSERT_TRUE(j.is_object());
  // 17 is the number of top-level members of a scan record. The same count is checked in the
  // scenario tests.
  EXPECT_EQ(j.size(), 17u);
  ASSERT_TRUE(j["machine_key"].is_string());
  // The machine key is "local-" followed by exactly 16 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(j["machine_key"].get<std::string>(), std::regex("^local-[0-9a-f]{16}$")));
  // The top-level RAM and GPU fields must equal the matching values in raw_scan, so the summary
  // and the raw probes cannot drift apart.
  EXPECT_EQ(j["ram_gb"], j["raw_scan"]["memory_probe"]["total_gb"]);
  EXPECT_TRUE(j["ram_gb"].is_number_unsigned());
  EXPECT_EQ(j["gpu_name"], j["raw_scan"]["gpu_probe"]["name"]);
  EXPECT_EQ(j["gpu_vendor"], j["raw_scan"]["gpu_probe"]["vendor"]);
  EXPECT_EQ(j["gpu_category"], j["raw_scan"]["gpu_probe"]["category"]);
  EXPECT_EQ(j["vram_gb"], j["raw_scan"]["gpu_probe"]["vram_gb"]);
  EXPECT_TRUE(j["unified_memory"].is_boolean());
  EXPECT_TRUE(j["installed_models"].is_array());
  // Five runtimes and four raw_scan members are expected, whatever the machine.
  EXPECT_EQ(j["runtimes"].size(), 5u);
  EXPECT_EQ(j["raw_scan"].size(), 4u);
}

TEST(ScanCommands, RegisteredWithTheirKeysAndModes) {
  const Registry& reg = command_registry();
  struct Expected {
    const char* name;
    Mode mode;
    std::vector<Injected> injected;
    std::vector<std::pair<std::string, bool>> args;
  };
  // Expected arguments are key and required-flag pairs in declaration order. The vector comparison
  // below fails if the order changes, not only if the set changes.
  const std::vector<Expected> table = {
      {"scan_machine", Mode::Async, {}, {}},
      {"save_local_snapshot",
       Mode::Sync,
       {Injected::App},
       {{"scan", true}, {"compatibility", false}, {"benchmark", false}}},
      {"list_local_snapshots", Mode::Sync, {Injected::App}, {}},
      {"delete_local_snapshot", Mode::Sync, {Injected::App}, {{"snapshotId", true}}},
      {"clear_local_snapshots", Mode::Sync, {Injected::App}, {}},
  };
  for (const auto& e : table) {
    const CommandEntry* c = reg.find(e.name);
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->mode, e.mode) << e.name;
    EXPECT_EQ(c->injected, e.injected) << e.name;
    std::vector<std::pair<std::string, bool>> args;
    for (const auto& a : c->args) args.emplace_back(a.key, a.required);
    EXPECT_EQ(args, e.args) << e.name;
  }
}

TEST(ScanCommands, ScanMachineAnswersARecordThroughTheDispatcher) {
  FakeTools tools;
  tools.use_fixture(scan_fixture_dir("nvidia_desktop"));
  FakeApp app;
  // Extra payload members are ignored by a command without arguments.
  auto r = app.call("scan_machine", Json::parse(R"({"unused":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  expect_scan_invariants(*r);
  EXPECT_EQ((*r)["gpu_name"], "NVIDIA GeForce RTX 4070");
  EXPECT_EQ((*r)["vram_gb"], 12);
  EXPECT_EQ((*r)["installed_models"].size(), 3u);
  EXPECT_EQ((*r)["storage_free_gb"], 330);
  // Written as compact JSON, the record keeps its field order.
  const std::string text = write_json(*r);
  // rfind with position 0 tests that the written text begins with the "name" member.
  EXPECT_EQ(text.rfind(R"({"name":)", 0), 0u);
  EXPECT_NE(text.find(R"("installed_models":[{"model_name":"qwen2.5","model_tag":"7b","size_gb":4.7,)"),
            std::string::npos);
}

TEST(ScanCommands, TwoScansAtOnceBothAnswer) {
  FakeTools tools;
  tools.use_fixture(scan_fixture_dir("vm_plain_vga"));
  FakeApp app;
  // Each result lives in an optional, because the thread and the main call fill them
  // independently. They are read only after join.
  std::optional<Result<Json>> a, b;
  std::thread t([&] { a = app.call("scan_machine", Json::object()); });
  b = app.call("scan_machine", Json::object());
  t.join();
  ASSERT_TRUE(a && a->ok() && b && b->ok());
  // Both concurrent scans of the same fixture must serialise to identical text.
  EXPECT_EQ(write_json(**a), write_json(**b));
}

// The real machine, real tools: whatever dmidecode says (root or not,
// firmware tables or not), the record holds together.
TEST(ScanSmoke, RealScanOfThisMachine) {
  // The elapsed time is only printed, not asserted, because real tools run at unknown speed.
  const auto start = std::chrono::steady_clock::now();
  const MachineScan scan = scan_machine_inner();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("real scan of this machine: %lld ms\n", static_cast<long long>(ms.count()));
  const Json j = to_json(scan);
  expect_scan_invariants(j);
  EXPECT_TRUE(scan.cpu_cores.has_value());
  EXPECT_TRUE(scan.ram_gb.has_value());
  const std::string mem_source = j["raw_scan"]["memory_probe"]["source"];
  // Whether or not dmidecode gives module data here, the memory source must be one of the two
  // known values.
  EXPECT_TRUE(mem_source == "dmidecode" || mem_source == kMemoryTotalSource) << mem_source;
  auto back = JsonDecode<MachineScan>::decode(j);
  ASSERT_TRUE(back.ok()) << back.error();
}

}  // namespace
}  // namespace torvane
