// Test host for the readiness panel in the real window after the journey's
// first steps: the real shell and command table, the fake runtime on its own
// port and its CLI first on PATH (both set up by the test). The machine is
// scanned and one benchmark measured through the page's own buttons (the
// native confirmation accepted); the panel then shows its report and its
// "PDF décisionnel" button asks WebKit to print. The web view's print signal
// is taken here: each request is counted and no print dialog is shown.
// Prints one line "RESULT <json>" and writes window snapshots into the given
// folder.
//
//   torvane_readiness_e2e_host readiness <folder>
#include <chrono>
#include <string>
#include <thread>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const panel = () => ({
    state: text('#readinessState'),
    box: text('#readinessBox'),
    visible: getComputedStyle($('.readiness-panel')).display !== 'none',
    pdf: [text('#pdfReadinessBtn'), $('#pdfReadinessBtn').disabled],
    top_pdf: [text('#pdfReportBtn'), $('#pdfReportBtn').disabled],
  });
)JS";

Json js(const std::string& body) { return page_value(kHelpers + body); }

Json analyse() {
  set_step("analysis");
  return js(R"JS(
    await pageStarted();
    const before = panel();
    await analyseMachine();
    return {before, machine: text('#topMachineKey')};)JS");
}

// The Tests tab's benchmark, the starter model typed in as a person does.
Json start_benchmark() {
  set_step("benchmark start");
  return js(R"JS(
    await showSection('#workspaceTestsBtn', '.benchmark-panel');
    const input = $('#benchmarkModelInput');
    input.value = 'qwen3:0.6b';
    input.dispatchEvent(new Event('input', {bubbles: true}));
    await frames();
    press($('#benchmarkBtn'));
    await until(() => $('#benchmarkBtn').disabled, 5000, 'run start');
    return status();)JS");
}

Json finish_benchmark() {
  answer_message_dialog("Lancer le test");
  set_step("benchmark end");
  return js(R"JS(
    await until(() => !$('#benchmarkBtn').disabled && !text('#statusText').startsWith('Confirme'), 90000, 'end of the run');
    return status();)JS");
}

Json show_panel() {
  set_step("readiness panel");
  return js(R"JS(
    await showSection('#workspaceOverviewBtn', '.readiness-panel');
    $('.readiness-exports').open = true;
    $('.readiness-panel').scrollIntoView({block: 'start'});
    await frames();
    return panel();)JS");
}

// "PDF décisionnel" pressed as a person does; the page's own status after
// its short delay, and what the print area then holds.
Json press_pdf() {
  set_step("PDF décisionnel");
  return js(R"JS(
    press($('#pdfReadinessBtn'));
    await until(() => text('#statusText') === 'Rapport PDF prêt : choisis Enregistrer en PDF', 10000, 'print status');
    const root = $('#printReportRoot');
    return {status: status(), print_sections: root.querySelectorAll('section').length,
            print_head: root.textContent.replace(/\s+/g, ' ').trim().slice(0, 80),
            dossier: root.textContent.includes('Dossier upgrade IA locale'),
            app_visible: getComputedStyle($('#appShell')).display !== 'none'};)JS");
}

Json scenario_readiness(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["benchmark_start"] = start_benchmark();
  out["benchmark"] = finish_benchmark();
  out["panel"] = show_panel();
  out["shot_panel"] = screenshot(folder + "/readiness-panel.png");
  out["prints_before"] = print_requests();
  out["pdf"] = press_pdf();
  out["prints"] = wait_print_requests(1);
  out["dialog_after_print"] = find_message_dialog().has_value();
  out["shot_after_print"] = screenshot(folder + "/readiness-after-print.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(240);
  spec.scenarios = {{"readiness", in_snapshot_folder(scenario_readiness)}};
  spec.window_size = kDesktopWindow;
  spec.count_prints = true;
  host_main(argc, argv, std::move(spec));
}
