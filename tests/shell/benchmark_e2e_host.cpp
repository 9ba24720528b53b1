// Test host for the local benchmark as a person runs it in the real window:
// the real shell and command table, the fake runtime on its own port and the
// fake runtime CLI first on PATH (both set up by the test). The benchmark
// panel's own button starts the run; the native confirmation is answered
// here, refused once, then accepted; the proof card is then downloaded
// through the readiness panel's button. Prints one line "RESULT <json>" and
// writes window snapshots into the given folder.
//
//   torvane_benchmark_e2e_host benchmark <folder>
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

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const history = () => JSON.parse(localStorage.getItem('veltrano.localTorvane.benchmarkHistory.v1') || '[]');
  const view = () => ({
    status: [text('#statusText'), $('#statusText').className],
    result: text('#benchmarkResult'),
    button: [text('#benchmarkBtn'), $('#benchmarkBtn').disabled],
    history: history().length,
  });
)JS";

Json js(const std::string& body) { return page_value(kHelpers + body); }

Json analyse() {
  set_step("analysis");
  return js(R"JS(
    await pageStarted(10000);
    await analyseMachine();
    return {machine: text('#topMachineKey'), runtime: text('#topOllamaText')};)JS");
}

// The Tests tab, the benchmark section, the starter typed in as a person does.
Json open_panel() {
  set_step("benchmark panel");
  return js(R"JS(
    press($('#workspaceTestsBtn'));
    const select = $('#workspaceSectionSelect');
    select.value = '.benchmark-panel';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    const input = $('#benchmarkModelInput');
    input.value = 'qwen3:0.6b';
    input.dispatchEvent(new Event('input', {bubbles: true}));
    await frames();
    return {preflight: text('#benchmarkPreflight'), view: view(),
            visible: getComputedStyle($('.benchmark-panel')).display !== 'none'};)JS");
}

Json press_test() {
  return js(R"JS(
    press($('#benchmarkBtn'));
    await until(() => $('#benchmarkBtn').disabled, 5000, 'run start');
    return view();)JS");
}

Json wait_end(const std::string& what) {
  set_step(what);
  return js(R"JS(
    await until(() => !$('#benchmarkBtn').disabled && !text('#statusText').startsWith('Confirme'), 90000, 'end of the run');
    $('#benchmarkResult').scrollIntoView({block: 'center'});
    await frames();
    const entry = history()[0] || null;
    const pick = entry && {
      model: entry.model, success: entry.success, measurement_source: entry.measurement_source, runtime: entry.runtime,
      runtime_processor: entry.runtime_processor, runtime_evidence_source: entry.runtime_evidence_source, output_chars: entry.output_chars,
      standard_comparison: entry.benchmark_protocol_v2 && entry.benchmark_protocol_v2.eligibility.standard_comparison,
      blockers: entry.benchmark_protocol_v2 && entry.benchmark_protocol_v2.eligibility.blockers,
      ollama_version: entry.benchmark_protocol_v2 && entry.benchmark_protocol_v2.binding.ollama_version,
      card: Boolean(entry.proof_card_v1),
    };
    return {view: view(), entry: pick, proof_state: text('#essentialProofState')};)JS");
}

// The readiness panel's download button, as that panel renders it.
Json download_card() {
  set_step("proof card download");
  return js(R"JS(
    $('.readiness-panel').insertAdjacentHTML('beforeend',
      '<button id="downloadProofCardBtn" type="button">Télécharger le JSON + SHA</button>');
    $('#downloadProofCardBtn').click();
    await until(() => text('#statusText').startsWith('Carte de preuve'), 20000, 'card status');
    return view();)JS");
}

Json downloaded_file(const std::string& name) {
  const char* home = std::getenv("HOME");
  const std::filesystem::path file = std::filesystem::path(home ? home : "/nonexistent") / "Downloads" / name;
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the writer finish
      std::ifstream in(file);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

Json scenario_benchmark(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["panel"] = open_panel();
  out["first_start"] = press_test();
  out["refused_dialog"] = answer_message_dialog("Annuler");
  out["refused"] = wait_end("after the refusal");
  out["second_start"] = press_test();
  out["accepted_dialog"] = answer_message_dialog("Lancer le test");
  out["measured"] = wait_end("after the measurement");
  out["shot"] = screenshot(folder + "/benchmark-measured.png");
  out["download"] = download_card();
  out["card"] = downloaded_file("veltrano-proof-card-qwen3-0.6b.json");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(240);
  spec.scenarios = {{"benchmark", in_snapshot_folder(scenario_benchmark)}};
  host_main(argc, argv, std::move(spec));
}
