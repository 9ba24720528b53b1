// Test host for the evidence ledger and the signed proof folder in the real
// window, with the program's own command table; the hardware tools are the
// fakes the test put on PATH. The scenario scans, generates the capability
// passport, reads the ledger loaded silently at start-up, exports the signed
// folder (native confirmation answered, then the folder picker pointed at
// the given folder), chooses the written file in the verify button's file
// chooser as a person would, and finally presses "Sceller l'arrangement"
// in the Stack Arena. Window snapshots go to the snapshot folder; one line
// "RESULT <json>".
//
//   torvane_proof_e2e_host proof <snapshot folder> <export folder>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;
namespace fs = std::filesystem;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const ledgerView = () => ({
    status: [text('statusText'), $('statusText').className],
    ledger: text('evidenceLedgerState'),
    proof: text('proofExportState'),
    box: text('proofExportBox'),
    export_enabled: !$('exportSorvelProofBtn').disabled,
  });
)JS";

// The one proof folder file written into `folder`, as text.
Json written_bundle(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("veltrano-proof-bundle-", 0) != 0) continue;
    std::ifstream in(entry.path());
    return Json{{"name", entry.path().filename().string()},
                {"text", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())}};
  }
  return nullptr;
}

Json scenario_proof(const std::string& shots, const std::string& exports) {
  Json out;
  set_step("scan and passport");
  out["passport"] = page_value(kHelpers + R"JS(
    await pageStarted();
    press($('essentialAnalyzeBtn'));
    await until(() => !busy(), 60000, 'the analysis');
    await showSection('workspaceWorkflowsBtn', '.capability-passport-panel');
    press($('generateCapabilityPassportBtn'));
    await until(() => /^Instantané/.test(text('statusText')), 30000, 'the passport');
    return [text('statusText'), $('statusText').className];)JS");

  set_step("ledger loaded at start-up");
  out["ready"] = page_value(kHelpers + R"JS(
    await showSection('workspaceWorkflowsBtn', '.evidence-ledger-panel');
    $('proofExportDetails').open = true;
    await until(() => text('proofExportState') === 'prêt à exporter', 20000, 'the export block ready');
    await frames();
    return ledgerView();)JS");
  out["shot_ready"] = screenshot(shots + "/proof-export-ready.png");

  set_step("export pressed");
  page_value(kHelpers + "press($('exportSorvelProofBtn')); return null;");
  out["confirmation"] = answer_message_dialog("Choisir le dossier");
  out["picker"] = choose_folder(exports);
  out["exported"] = page_value(kHelpers + R"JS(
    await until(() => !/^(Exporter|Dossier de preuve en|)$/.test(text('statusText')) && text('proofExportState') !== 'vérification native', 30000, 'the export');
    await frames();
    return ledgerView();)JS");
  out["shot_exported"] = screenshot(shots + "/proof-export-written.png");

  set_step("verify the written file");
  Json bundle = written_bundle(exports);
  out["bundle_name"] = bundle.is_object() ? bundle["name"] : Json(nullptr);
  if (bundle.is_object()) {
    // Chosen in the verify button's file chooser, as a person picks the file.
    answer_file_chooser({(fs::path(exports) / bundle["name"].get<std::string>()).string()});
    out["verified"] = page_value(kHelpers + R"JS(
      const input = $('verifySorvelProofInput');
      press($('verifySorvelProofBtn'));
      await until(() => /^(Dossier de preuve intact|Vérification du dossier)/.test(text('statusText')), 30000, 'the verification');
      await frames();
      return {...ledgerView(), input_emptied: input.value === ''};)JS");
    out["shot_verified"] = screenshot(shots + "/proof-export-verified.png");
  }

  set_step("stack arena without its commands");
  out["arena"] = page_value(kHelpers + R"JS(
    await showSection('workspaceWorkflowsBtn', '.brightfold-panel');
    $('brightfoldStackArenaDetails').open = true;
    for (const input of document.querySelectorAll('#brightfoldStackStages [data-stack-stage-field=version]')) {
      input.value = '1.0';
      input.dispatchEvent(new Event('input', {bubbles: true}));
    }
    press($('compileBrightfoldStackBtn'));
    await until(() => /^(Stack Arena|Arrangement Brightfold)/.test(text('statusText')), 20000, 'the seal');
    $('brightfoldStackArenaDetails').scrollIntoView({block: 'start'});
    await frames();
    return {status: [text('statusText'), $('statusText').className], badge: text('brightfoldStackArenaState'), plan: text('brightfoldStackPlanBox')};)JS");
  out["shot_arena"] = screenshot(shots + "/stack-arena-seal.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(180);
  spec.scenarios = {
      {"proof", [](const auto& args) {
         if (args.size() < 2) throw std::runtime_error("usage: proof <snapshot folder> <export folder>");
         return scenario_proof(args[0], args[1]);
       }},
  };
  spec.window_size = kDesktopWindow;
  spec.answer_choosers = true;
  host_main(argc, argv, std::move(spec));
}
