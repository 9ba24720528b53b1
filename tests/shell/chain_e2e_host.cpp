// Test host for the essential journey walked whole in the real window, the
// way a person goes from the first click to the last document: the real
// shell and the program's whole command table, with the website commands
// sent to the fake website the test started (its HTTPS origin and authority
// in TORVANE_TEST_WEBSITE_ORIGIN and TORVANE_TEST_WEBSITE_CA). The hardware
// tools, the runtime CLI and the desktop opener are the fakes the test put
// on PATH; the runtime API is the test's fake on the runtime's own port.
//
// Only the page's own buttons and fields are used; what the program asks of
// the desktop is answered here as a person would: the native confirmations
// accepted, the folder picker pointed at the export folder, the file input's
// chooser given the written proof folder, the print request taken without a
// dialog. Window snapshots of the main steps go to the snapshot folder; one
// line "RESULT <json>".
//
//   torvane_chain_e2e_host chain <snapshot folder> <export folder>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_list.hpp"
#include "e2e_host_support.hpp"
#include "lib/registry.hpp"
#include "website_account/website_client.hpp"

using torvane::Json;
using namespace torvane::e2e_host;
namespace fs = std::filesystem;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  // Waits for the status line to leave `from` and answers it.
  async function statusAfter(from, ms, what) {
    await until(() => text('statusText') !== from, ms, what);
    await frames();
    return status();
  }
  const journey = () => ['Analyze', 'Test', 'Proof'].map((n) => [$('essential' + n + 'Step').dataset.stepState, text('essential' + n + 'State')]);
  const primary = () => [document.querySelector('#prepareBtn span').textContent, document.querySelector('#prepareBtn small').textContent,
                         $('prepareBtn').dataset.primaryCommand || ''];
  const history = () => JSON.parse(localStorage.getItem('veltrano.localTorvane.benchmarkHistory.v1') || '[]');
)JS";

// The step of the chain being walked, named in a failure's report (the
// support's own step names the script instead).
std::string g_step = "start";

void step(const std::string& name) {
  g_step = name;
  set_step(name);
}

Json js(const std::string& body) {
  try {
    return page_value(kHelpers + body);
  } catch (const std::exception& e) {
    throw std::runtime_error(g_step + ": " + e.what());
  }
}

Json analyse() {
  step("analysis");
  return js(R"JS(
    await pageStarted();
    const before = {journey: journey(), primary: primary()};
    press($('essentialAnalyzeBtn'));
    await until(() => !busy() && /^(ok|bad)$/.test($('statusText').className), 60000, 'the analysis');
    await frames();
    return {before, status: status(), journey: journey(), primary: primary(), gpu: text('topGpuText'), score: text('scoreText')};)JS");
}

// The primary action offers the test model: pressed, its progress sampled
// from the operation monitor until the install ends.
Json install() {
  step("install of the test model");
  return js(R"JS(
    const offered = primary();
    press($('prepareBtn'));
    const lines = new Set(), titles = new Set();
    const sample = () => {
      document.querySelectorAll('#operationMonitorLines .operation-line').forEach((l) => lines.add(l.textContent));
      titles.add(text('operationMonitorTitle'));
    };
    await until(() => { sample(); return [...lines].some((l) => l.startsWith('[ollama] pulling')); }, 60000, 'the first progress line');
    const during = {tab: $('appShell').dataset.workspaceTab, busy: busy()};
    await until(() => { sample(); return ['Modèle installé', 'Modèle à vérifier', 'Installation en erreur'].includes(text('operationMonitorTitle')); },
                90000, 'the end of the install');
    await until(() => !busy(), 60000, 'the primary action free again');
    await until(() => primary()[2] !== 'install-test', 30000, 'the rescan');
    await frames();
    return {offered, during, title: text('operationMonitorTitle'), lines: [...lines], titles: [...titles], status: status(),
            journey: journey(), primary: primary()};)JS");
}

Json chat() {
  step("chat");
  return js(R"JS(
    await showSection('workspaceAssistantBtn', '.chat-panel');
    const model = $('chatModelInput');
    model.value = 'qwen3:0.6b';
    model.dispatchEvent(new Event('input', {bubbles: true}));
    const before = text('statusText');
    press($('chatSendBtn'));
    await until(() => !/^Dialogue local /.test(text('statusText')) && text('statusText') !== before, 60000, 'the chat answer');
    await frames();
    $('chatResult').scrollIntoView({block: 'center'});
    await frames();
    return {status: status(), result: text('chatResult'), exchanges: text('chatHistoryState')};)JS");
}

// The primary action prepares the benchmark (never starts it); the
// benchmark button starts it after the native consent.
Json benchmark_start() {
  step("benchmark prepared and started");
  return js(R"JS(
    const offered = primary();
    press($('prepareBtn'));
    await until(() => !busy(), 30000, 'the preparation');
    await frames();
    const prepared = {status: status(), model: $('benchmarkModelInput').value, tab: $('appShell').dataset.workspaceTab, history: history().length};
    press($('benchmarkBtn'));
    await until(() => $('benchmarkBtn').disabled, 5000, 'the run start');
    return {offered, prepared, started: status()};)JS");
}

Json benchmark_end() {
  step("benchmark end");
  return js(R"JS(
    await until(() => !$('benchmarkBtn').disabled && !text('statusText').startsWith('Confirme'), 90000, 'the end of the run');
    $('benchmarkResult').scrollIntoView({block: 'center'});
    await frames();
    const entry = history()[0] || {};
    return {status: status(), card: text('benchmarkResult'), history: history().length, journey: journey(), primary: primary(),
            measured: {model: entry.model, rate: entry.estimated_tokens_per_second, success: entry.success,
                       proof_card: Boolean(entry.proof_card_v1)}};)JS");
}

// The readiness panel: the report, the proof card with its digest, and
// "PDF décisionnel" reaching the print request.
Json readiness() {
  step("readiness panel");
  Json out = js(R"JS(
    await showSection('workspaceOverviewBtn', '.readiness-panel');
    await until(() => !/calcul en cours/.test(text('proofCardDigestText') || ''), 20000, 'the proof card digest');
    document.querySelector('.readiness-panel').scrollIntoView({block: 'start'});
    await frames();
    return {state: text('readinessState'), box: text('readinessBox'), digest: text('proofCardDigestText'),
            digest_title: $('proofCardDigestText') ? $('proofCardDigestText').title : null,
            card_buttons: ['copyProofCardBtn', 'downloadProofCardBtn'].map((id) => [$(id).hidden, $(id).disabled])};)JS");
  return out;
}

Json print_pdf() {
  step("PDF décisionnel");
  return js(R"JS(
    document.querySelector('.readiness-exports').open = true;
    await frames();
    press($('pdfReadinessBtn'));
    await until(() => text('statusText') === 'Rapport PDF prêt : choisis Enregistrer en PDF', 10000, 'the print status');
    const root = $('printReportRoot');
    return {status: status(), print_head: root.textContent.replace(/\s+/g, ' ').trim().slice(0, 80)};)JS");
}

// Pairing (the website answers "pending" twice, then the token), then
// "Sauver compte" twice from the readiness panel, then "Partager".
Json account() {
  step("pairing");
  Json out;
  out["paired"] = js(R"JS(
    await showSection('workspaceAccountBtn', '.account-panel');
    const before = text('syncState');
    press($('pairBtn'));
    await until(() => text('syncState') === 'connecté', 40000, 'the pairing');
    await frames();
    return {before, state: text('syncState'), status: status(), box: text('pairBox')};)JS");
  for (const char* key : {"saved_once", "saved_twice"}) {
    step(std::string("Sauver compte: ") + key);
    out[key] = js(R"JS(
      await showSection('workspaceAccountBtn', '.readiness-panel');
      document.querySelector('.readiness-exports').open = true;
      await until(() => !$('saveReadinessAccountBtn').disabled, 10000, 'the save button');
      press($('saveReadinessAccountBtn'));
      await until(() => $('saveReadinessAccountBtn').disabled || text('syncState') === 'sync en cours', 5000, 'the save start');
      await until(() => !$('saveReadinessAccountBtn').disabled && text('syncState') !== 'sync en cours'
                        && !/^Synchronisation/.test(text('statusText')), 30000, 'the save');
      await frames();
      return {status: status(), state: text('syncState'), journey: journey(), share: !$('shareReportBtn').disabled};)JS");
  }
  step("Partager");
  out["shared"] = js(R"JS(
    await showSection('workspaceAccountBtn', '.account-panel');
    press($('shareReportBtn'));
    await until(() => status()[0] === 'Rapport partageable créé et URL copiée' || status()[1] === 'bad', 30000, 'the share report');
    await frames();
    const link = document.querySelector('#syncResult a');
    return {status: status(), result: text('syncResult'), link: link ? link.getAttribute('data-open-url') : null, journey: journey()};)JS");
  return out;
}

// A local snapshot saved through the decision pack's "Sauver pack local",
// then reloaded from the local history.
Json snapshot() {
  step("local snapshot");
  Json out;
  out["saved"] = js(R"JS(
    await showSection('workspaceMachineBtn', '.decision-panel');
    press($('saveDecisionPackBtn'));
    await until(() => /^(Pack décision sauvegardé localement|Error|Impossible)/.test(text('statusText')) || status()[1] === 'bad', 20000, 'the snapshot save');
    await frames();
    return {status: status()};)JS");
  out["restored"] = js(R"JS(
    await showSection('workspaceAccountBtn', '.history-panel');
    const button = await until(() => document.querySelector('#historyList [data-restore-snapshot]'), 20000, 'the snapshot in the history');
    const listed = text('historyList');
    press(button);
    await until(() => text('statusText') === 'Snapshot local rechargé' || status()[1] === 'bad', 20000, 'the restore');
    await frames();
    return {listed, status: status(), sync: [text('syncState'), text('syncResult')], share: !$('shareReportBtn').disabled,
            journey: journey(), benchmark: text('benchmarkResult')};)JS");
  return out;
}

// The page memory generated, then the Obsidian vault exported.
Json memory() {
  step("memory and vault");
  return js(R"JS(
    await showSection('workspaceAssistantBtn', '.memory-panel');
    press($('memoryBtn'));
    await until(() => status()[0] === 'Journal Lorekiln prêt' || status()[1] === 'bad', 20000, 'the memory text');
    const memory = {status: status(), text: $('memoryText').value};
    press($('vaultBtn'));
    await until(() => status()[0] === 'Vault Obsidian exporté' || status()[1] === 'bad', 30000, 'the vault export');
    await frames();
    return {memory, exported: {status: status(), path: document.querySelector('#vaultResult strong')?.textContent || null,
                               files: document.querySelector('#vaultResult span')?.textContent || null}};)JS");
}

// The capability passport generated, the signed proof folder exported
// through the native confirmation and the folder picker, then chosen back
// in the verify button's file chooser.
Json proof_folder(const std::string& exports, const std::string& shots) {
  Json out;
  step("capability passport");
  out["passport"] = js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.capability-passport-panel');
    press($('generateCapabilityPassportBtn'));
    await until(() => /^Instantané/.test(text('statusText')), 30000, 'the passport');
    return status();)JS");
  step("ledger ready");
  out["ready"] = js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.evidence-ledger-panel');
    $('proofExportDetails').open = true;
    await until(() => text('proofExportState') === 'prêt à exporter', 20000, 'the export block ready');
    return {state: text('proofExportState'), ledger: text('evidenceLedgerState')};)JS");
  step("proof export");
  js("press($('exportSorvelProofBtn')); return null;");
  out["confirmation"] = answer_message_dialog("Choisir le dossier", "the proof export");
  out["picker"] = choose_folder(exports);
  out["exported"] = js(R"JS(
    await until(() => /^Dossier de preuve (signé|:)/.test(text('statusText')) || /^Export du dossier/.test(text('statusText')), 30000, 'the export');
    await frames();
    return {status: status(), state: text('proofExportState'), box: text('proofExportBox')};)JS");
  out["shot_exported"] = screenshot(shots + "/chain-proof-exported.png");

  std::string written;
  for (const auto& entry : fs::directory_iterator(exports))
    if (entry.path().filename().string().rfind("veltrano-proof-bundle-", 0) == 0) written = entry.path().string();
  out["bundle"] = written;
  if (written.empty()) return out;
  step("proof verify");
  answer_file_chooser({written});
  out["verified"] = js(R"JS(
    const input = $('verifySorvelProofInput');
    press($('verifySorvelProofBtn'));
    await until(() => /^(Dossier de preuve intact|Vérification du dossier)/.test(text('statusText')), 30000, 'the verification');
    await frames();
    return {status: status(), state: text('proofExportState'), box: text('proofExportBox'), input_emptied: input.value === ''};)JS");
  out["choosers"] = file_choosers_opened();
  return out;
}

Json scenario_chain(const std::string& shots, const std::string& exports) {
  Json out;
  out["analysis"] = analyse();
  out["shot_analysis"] = screenshot(shots + "/chain-1-analysis.png");
  out["install"] = install();
  out["shot_install"] = screenshot(shots + "/chain-2-installed.png");
  out["chat"] = chat();
  out["shot_chat"] = screenshot(shots + "/chain-3-chat.png");
  out["benchmark_start"] = benchmark_start();
  step("native benchmark consent");
  out["benchmark_consent"] = answer_message_dialog("Lancer le test", "the benchmark");
  out["benchmark"] = benchmark_end();
  out["shot_benchmark"] = screenshot(shots + "/chain-4-benchmark.png");
  out["readiness"] = readiness();
  out["shot_readiness"] = screenshot(shots + "/chain-5-readiness.png");
  out["prints_before"] = print_requests();
  out["pdf"] = print_pdf();
  out["prints"] = wait_print_requests(1);
  out["account"] = account();
  out["shot_shared"] = screenshot(shots + "/chain-6-shared.png");
  // The home tab: the journey's three steps with the proof kept.
  js("await showSection('workspaceOverviewBtn', '__all__'); window.scrollTo(0, 0); await frames(); return null;");
  out["shot_kept"] = screenshot(shots + "/chain-6-journey-kept.png");
  out["snapshot"] = snapshot();
  out["shot_restored"] = screenshot(shots + "/chain-7-restored.png");
  out["memory"] = memory();
  out["shot_vault"] = screenshot(shots + "/chain-8-vault.png");
  out["proof"] = proof_folder(exports, shots);
  out["shot_verified"] = screenshot(shots + "/chain-9-verified.png");
  out["page_dialogs"] = page_dialogs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  // The program's commands, with the website calls sent to the test's fake.
  spec.commands = [](torvane::Registry& r) { torvane::register_program_commands(r, website_from_env); };
  spec.watchdog = std::chrono::seconds(420);
  spec.scenarios = {
      {"chain", [](const auto& args) {
         if (args.size() < 2) throw std::runtime_error("usage: chain <snapshot folder> <export folder>");
         return scenario_chain(args[0], args[1]);
       }},
  };
  spec.report_extra = [] { return Json{{"page_dialogs", page_dialogs()}}; };
  spec.window_size = kDesktopWindow;
  spec.accept_confirmations = true;
  spec.answer_choosers = true;
  spec.count_prints = true;
  host_main(argc, argv, std::move(spec));
}
