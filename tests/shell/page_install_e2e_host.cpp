// Test host for the model lifecycle as a person drives it in the real page:
// the real shell and command table, the fake runtime CLI first on PATH (set up
// by the test). The page's own buttons are pressed; the web view's prompt is
// answered here as the person would type it. Each scenario prints one line
// "RESULT <json>" and writes window snapshots into the given folder.
//
//   torvane_page_install_e2e_host journey <folder> | cancel <folder>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

// Guards the two below (the dialog handler runs on the main thread).
std::mutex g_mutex;
// What the person types at the next prompts, in order; a prompt with no
// answer left is dismissed.
std::deque<std::string> g_prompt_answers;
Json g_dialogs = Json::array();

// The web view's own dialogs (window.confirm / window.prompt), answered here.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  std::lock_guard lock(g_mutex);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    if (g_prompt_answers.empty()) {
      g_dialogs.push_back(Json{{"type", "prompt"}, {"message", message}, {"answer", nullptr}});
      webkit_script_dialog_prompt_set_text(dialog, nullptr);
      return TRUE;
    }
    const std::string answer = g_prompt_answers.front();
    g_prompt_answers.pop_front();
    g_dialogs.push_back(Json{{"type", "prompt"}, {"message", message}, {"answer", answer}});
    webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // No confirmation is expected in these scenarios: refusing is the safe answer.
    g_dialogs.push_back(Json{{"type", "confirm"}, {"message", message}});
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  g_dialogs.push_back(Json{{"type", "alert"}, {"message", message}});
  return TRUE;
}

// Page helpers of the scenarios: elements by selector and what the monitor
// shows.
const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const monitor = () => ({
    title: text('#operationMonitorTitle'),
    state: text('#operationState'),
    lines: [...document.querySelectorAll('#operationMonitorLines .operation-line')].map((l) => l.textContent),
    console: ($('#operationConsole') ? $('#operationConsole').textContent : '').split('\n').filter(Boolean),
    status: [text('#statusText'), $('#statusText') ? $('#statusText').className : ''],
    card: text('#benchmarkResult'),
    cardButtons: [...document.querySelectorAll('#benchmarkResult button')].map((b) => [b.textContent.trim(), b.disabled]),
    cancel: [...document.querySelectorAll('#cancelOperationBtn, #cancelOperationPanelBtn')].map((b) => [b.disabled, b.dataset.cancelInstallModel || '']),
  });
)JS";

Json js(const std::string& body) { return page_value(kHelpers + body); }

// The analysis of the essential journey: the machine is scanned (the real
// scan, with the fake runtime answering) before anything is installed.
Json analyse() {
  return js(R"JS(
    await pageStarted();
    await analyseMachine();
    return {machine: text('#topMachineKey'), runtime: text('#topOllamaText'), status: text('#statusText'),
            commands: [...document.querySelectorAll('#commandList [data-install-model]')].map((b) => [b.dataset.installModel, b.textContent.trim(), b.disabled])};)JS");
}

// Presses the starter's install button of the "Commandes Ollama" panel and
// samples the monitor until the first progress line is drawn.
Json start_starter_install() {
  return js(R"JS(
    const button = await until(() => $('#commandList [data-install-model="qwen3:0.6b"]'), 30000, 'starter install button');
    press(button);
    const seen = new Set();
    await until(() => {
      for (const l of monitor().lines) seen.add(l);
      return [...seen].some((l) => l.startsWith('[ollama] pulling'));
    }, 30000, 'first progress line');
    return {monitor: monitor(), seen: [...seen], tab: document.getElementById('appShell').dataset.workspaceTab};)JS");
}

// Samples the monitor until the install reaches a final state.
Json finish_install() {
  return js(R"JS(
    const seen = new Set(), titles = new Set(), states = new Set();
    await until(() => {
      const m = monitor();
      m.lines.forEach((l) => seen.add(l));
      titles.add(m.title);
      states.add(m.state);
      return ['Modèle installé', 'Modèle à vérifier', 'Installation en erreur'].includes(m.title);
    }, 90000, 'end of the install');
    await sleep(200);
    return {monitor: monitor(), seen: [...seen], titles: [...titles], states: [...states],
            commands: [...document.querySelectorAll('#commandList li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim())};)JS");
}

Json press_cancel() {
  return js(R"JS(
    const button = await until(() => { const b = $('#cancelOperationBtn'); return b && !b.disabled ? b : null; }, 30000, 'cancel button');
    const model = button.dataset.cancelInstallModel;
    press(button);
    return {model};)JS");
}

Json remove_from_card(const std::string& typed) {
  {
    std::lock_guard lock(g_mutex);
    g_prompt_answers.push_back(typed);
  }
  return js(R"JS(
    const button = await until(() => { const b = $('#benchmarkResult [data-delete-model]'); return b && !b.disabled ? b : null; }, 30000, 'remove button');
    const before = monitor();
    press(button);
    await until(() => { const m = monitor(); return m.status[0] !== before.status[0] || m.state !== before.state; }, 30000, 'removal answer');
    await until(() => !['suppression'].includes(monitor().state) && text('#statusText') !== 'Suppression qwen3:0.6b...', 60000, 'removal end');
    await until(() => !String(text('#statusText')).startsWith('Scan local'), 60000, 'rescan end');
    await sleep(300);
    return {monitor: monitor(), model: button.dataset.deleteModel,
            commands: [...document.querySelectorAll('#commandList li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim())};)JS");
}

Json dialogs() {
  std::lock_guard lock(g_mutex);
  return g_dialogs;
}

Json scenario_journey(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["started"] = start_starter_install();
  out["shot_progress"] = screenshot(folder + "/install-progress.png");
  out["finished"] = finish_install();
  out["shot_installed"] = screenshot(folder + "/install-installed.png");
  // The wrong case first: nothing is removed; then the exact reference.
  out["removal_declined"] = remove_from_card("QWEN3:0.6B");
  out["removal"] = remove_from_card("qwen3:0.6b");
  out["shot_removed"] = screenshot(folder + "/install-removed.png");
  out["dialogs"] = dialogs();
  return out;
}

Json scenario_cancel(const std::string& folder) {
  Json out;
  out["analysis"] = analyse();
  out["started"] = start_starter_install();
  out["cancel"] = press_cancel();
  out["finished"] = finish_install();
  out["shot_cancelled"] = screenshot(folder + "/install-cancelled.png");
  out["dialogs"] = dialogs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(240);
  spec.scenarios = {
      {"journey", in_snapshot_folder(scenario_journey)},
      {"cancel", in_snapshot_folder(scenario_cancel)},
  };
  spec.report_extra = [] { return Json{{"dialogs", dialogs()}}; };
  spec.on_window = [](const HostWindow& window, const std::string&) {
    g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  };
  host_main(argc, argv, std::move(spec));
}
