// Test host for the essential journey's first step in the real window: the
// real shell (window, scheme, bridge) with the program's own commands, except
// that the website commands talk to the fake website the test started (its
// HTTPS origin and authority are given in TORVANE_TEST_WEBSITE_ORIGIN and
// TORVANE_TEST_WEBSITE_CA, an optional shorter total time-out in
// TORVANE_TEST_WEBSITE_TIMEOUT_MS). The hardware tools are the fakes the test
// put on PATH. A scenario presses the primary action, reads what the page
// shows, writes window snapshots into the given folder and prints one line
// "RESULT <json>".
//
//   torvane_journey_e2e_host journey|hung <folder>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_host_support.hpp"
#include "lib/registry.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

// Page helpers of the scenarios: elements by id, reading what the journey
// and panels show, opening a tab and section.
const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const read = () => ({
    status: [text('statusText'), $('statusText').className],
    primary: [document.querySelector('#prepareBtn span').textContent, document.querySelector('#prepareBtn small').textContent,
              $('prepareBtn').dataset.primaryCommand || ''],
    busy: busy(),
    steps: ['Analyze', 'Test', 'Proof'].map((n) => [$('essential' + n + 'Step').dataset.stepState, text('essential' + n + 'State')]),
    machine: Object.fromEntries(['machineKey', 'cpuText', 'ramText', 'gpuText', 'vramText', 'osText', 'ollamaText', 'topGpuText', 'topRamText']
      .map((id) => [id, text(id)])),
    doctor: {
      className: $('hardwareDoctorBox').className,
      headline: document.querySelector('#hardwareDoctorBox .doctor-headline')?.textContent || null,
      score: document.querySelector('#hardwareDoctorBox .doctor-score strong')?.textContent || null,
      checks: [...document.querySelectorAll('#hardwareDoctorBox .doctor-check strong')].map((e) => e.textContent),
      text: text('hardwareDoctorBox'),
    },
    score: [text('scoreText'), $('scoreText').className],
    verdict: text('verdictBox'),
    models: [text('modelCount'), [...document.querySelectorAll('#modelList > li.model-card .model-card-title')].map((e) => e.textContent)],
    installed: [text('installedCount'), document.querySelectorAll('#installedList > li.model-card').length],
    blocked: text('blockedCount'),
    catalog: text('catalogState'),
  });
)JS";

Json scenario_journey(const std::string& folder) {
  Json out = page_value(kHelpers + R"JS(
    await pageStarted();
    const before = read();
    press($('essentialAnalyzeBtn'));
    const pressed = read();
    await until(() => !busy() && /^(ok|bad)$/.test($('statusText').className), 60000, 'the analysis');
    await frames();
    return {before, pressed, after: read()};)JS");
  out["shot_overview"] = screenshot(folder + "/journey-overview.png");
  page_value(kHelpers + "await showSection('workspaceMachineBtn', '__all__'); return null;");
  out["shot_machine"] = screenshot(folder + "/journey-machine.png");
  page_value(kHelpers + "await showSection('workspaceModelsBtn', '__all__'); return null;");
  out["shot_models"] = screenshot(folder + "/journey-models.png");
  return out;
}

// The website never answers in time: the native time-out ends the check, the
// scan stays drawn and the primary action is free again.
Json scenario_hung(const std::string& folder) {
  Json out = page_value(kHelpers + R"JS(
    await pageStarted();
    press($('essentialAnalyzeBtn'));
    await until(() => text('gpuText') !== '--', 30000, 'the scan drawn');
    const pending = read();
    await until(() => !busy(), 60000, 'the end of the website call');
    await frames();
    return {pending, after: read()};)JS");
  out["shot_hung"] = screenshot(folder + "/journey-website-timeout.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.commands = register_first_step_commands;
  spec.watchdog = std::chrono::seconds(180);
  spec.scenarios = {
      {"journey", in_snapshot_folder(scenario_journey)},
      {"hung", in_snapshot_folder(scenario_hung)},
  };
  spec.window_size = kDesktopWindow;
  host_main(argc, argv, std::move(spec));
}
