// Test host for the local Arena as a person runs it in the real window: the
// real shell and command table, the fake runtime on its own port and the
// fake runtime CLI first on PATH (both set up by the test). The Arena panel's
// own button starts the campaign; the page's confirmation and every model's
// native confirmation are accepted here. Prints one line "RESULT <json>" and
// writes a window snapshot into the given folder.
//
//   torvane_arena_e2e_host arena <folder>
#include <string>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

Json js(const std::string& body) { return page_value(kPageHelpers + body); }

Json analyse() {
  set_step("analysis");
  return js(R"JS(
    await pageStarted();
    await analyseMachine();
    return {machine: text('#topMachineKey')};)JS");
}

Json start_arena() {
  set_step("arena start");
  return js(R"JS(
    press($('#workspaceTestsBtn'));
    const select = $('#workspaceSectionSelect');
    select.value = '.arena-panel';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    await frames();
    const button = await until(() => (!$('#runArenaBtn').disabled ? $('#runArenaBtn') : null), 20000, 'Arena button');
    const label = text('#runArenaBtn');
    press(button);
    return {label};)JS");
}

Json wait_end() {
  set_step("end of the campaign");
  return js(R"JS(
    await until(() => text('#statusText').startsWith('Arena terminée'), 120000, 'end of the campaign');
    $('.arena-panel').scrollIntoView({block: 'start'});
    await frames();
    const run = JSON.parse(localStorage.getItem('veltrano.localTorvane.lastArenaRun.v1') || 'null');
    return {
      status: text('#statusText'),
      results: run ? run.results.map((r) => ({model: r.model, success: r.success, passed: r.arena_objective.passed_count})) : null,
      protocol: run && run.protocol,
      box: text('#arenaBox'),
    };)JS");
}

Json scenario_arena(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["start"] = start_arena();
  Json natives = Json::array();
  for (int i = 0; i < 3; ++i) {
    set_step("native confirmation " + std::to_string(i + 1));
    // Each wait lasts five seconds; the previous model's answer may take longer on a loaded machine.
    auto dialog = wait_message_dialog();
    for (int tries = 0; !dialog && tries < 8; ++tries) dialog = wait_message_dialog();
    if (!dialog) throw std::runtime_error("no native confirmation shown for model " + std::to_string(i + 1));
    natives.push_back(dialog->info);
    press_dialog_button(dialog->widget, "Lancer le test");
  }
  out["natives"] = natives;
  out["end"] = wait_end();
  out["shot"] = screenshot(folder + "/arena-run.png");
  out["dialogs"] = page_dialogs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(300);
  spec.scenarios = {{"arena", in_snapshot_folder(scenario_arena)}};
  spec.report_extra = [] { return Json{{"dialogs", page_dialogs()}}; };
  spec.accept_confirmations = true;
  host_main(argc, argv, std::move(spec));
}
