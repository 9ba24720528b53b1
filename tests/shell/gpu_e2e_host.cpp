// Test host for the GPU placement panel seen from the real page: the real
// shell (window, scheme, bridge) with the program's own command table. The
// test runs the fake runtime on the runtime's own port and points HOME and
// the Downloads folder at a temporary home. One scenario: open the panel,
// press "Vérifier le placement", wait for the verdict, export the receipt and
// wait for the downloaded file. Prints one line "RESULT <json>".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

// The panel as the person uses it: Machine tab, "Dépannage GPU" section, the
// check, then the export.
Json scenario_gpu() {
  Json r = page_value(std::string(kPageHelpers) + R"JS(
    $('workspaceMachineBtn').click();
    const select = $('workspaceSectionSelect');
    select.value = '.gpu-diagnostic-panel';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    const result = $('gpuDiagnosticResult');
    const read = () => ({
      status: result.dataset.status, title: $('gpuDiagnosticStatus').textContent,
      observation: $('gpuDiagnosticObservation').textContent, percent: $('gpuDiagnosticPercent').textContent,
      time: $('gpuDiagnosticTime').textContent, next: $('gpuDiagnosticNext').textContent,
      start_disabled: $('gpuDiagnosticStart').disabled, save_disabled: $('gpuDiagnosticSave').disabled,
      visible: getComputedStyle(document.querySelector('.gpu-diagnostic-panel')).display !== 'none',
    });
    const before = read();
    $('gpuDiagnosticStart').click();
    const checking = read();
    const t0 = performance.now();
    while (result.dataset.status === 'checking' && performance.now() - t0 < 20000)
      await new Promise((res) => setTimeout(res, 50));
    const after = read();
    if (!after.save_disabled) $('gpuDiagnosticSave').click();
    return {before, checking, after};)JS");

  // The export lands in the Downloads folder of the test's home.
  Json download = nullptr;
  const char* home = std::getenv("HOME");
  const std::filesystem::path file = std::filesystem::path(home ? home : "/nonexistent") / "Downloads" /
                                     "veltrano-diagnostic-gpu.json";
  for (int i = 0; i < 200 && download.is_null(); ++i) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the writer finish
      std::ifstream in(file);
      download = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  r["download"] = download;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.scenarios = {{"gpu", [](const auto&) { return scenario_gpu(); }}};
  host_main(argc, argv, std::move(spec));
}
