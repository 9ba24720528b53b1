// Test host for the Brightfold steps in the real window with the program's
// own command table: the silent start-up checks of the hidden suite and the
// workspaces, then the suite sealed and erased through the step's own
// buttons (the page's confirmation of the erasure accepted here). Prints one
// line "RESULT <json>" and writes a window snapshot into the given folder.
//
//   torvane_brightfold_e2e_host steps <folder>
#include <chrono>
#include <string>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const steps = () => Object.fromEntries(['brightfoldVault', 'brightfoldSandbox', 'brightfoldIsolation', 'brightfoldRuntime', 'brightfoldRunner', 'brightfoldCandidate']
    .map((s) => [s, [text(s + 'State'), text(s + 'Box')]]));
  const view = () => ({
    status: [text('statusText'), $('statusText').className],
    summary: text('brightfoldExecutionSummary'),
    steps: steps(),
    enabled: ['sealBrightfoldVaultBtn', 'refreshBrightfoldVaultBtn', 'clearBrightfoldVaultBtn', 'prepareBrightfoldSandboxBtn',
      'refreshBrightfoldSandboxBtn', 'clearBrightfoldSandboxBtn', 'probeBrightfoldIsolationBtn', 'probeBrightfoldRuntimeBtn'].filter((id) => !$(id).disabled),
  });
)JS";

Json js(const std::string& body) { return page_value(kHelpers + body); }

Json scenario_steps(const std::string& folder) {
  Json out;
  set_step("start-up checks");
  out["startup"] = js(R"JS(
    await pageStarted();
    press($('workspaceWorkflowsBtn'));
    const select = $('workspaceSectionSelect');
    select.value = '.brightfold-panel';
    select.dispatchEvent(new Event('change', {bubbles: true}));
    $('brightfoldExecutionDetails').open = true;
    await until(() => !['app native requise', 'opération locale'].includes(text('brightfoldVaultState')), 20000, 'the silent suite check');
    await until(() => !['app native requise', 'préparation locale'].includes(text('brightfoldSandboxState')), 20000, 'the silent workspace check');
    await frames();
    return view();)JS");
  set_step("seal");
  out["sealed"] = js(R"JS(
    press($('sealBrightfoldVaultBtn'));
    await until(() => /^(Suite cachée scellée localement|Hidden Suite : )/.test(text('statusText')), 30000, 'the seal');
    await frames();
    return {...view(), button: text('sealBrightfoldVaultBtn')};)JS");
  out["shot"] = screenshot(folder + "/brightfold-steps.png");
  set_step("erase");
  out["erased"] = js(R"JS(
    press($('clearBrightfoldVaultBtn'));
    await until(() => /^(Suite cachée locale effacée|Hidden Suite : )/.test(text('statusText')), 30000, 'the erasure');
    await frames();
    return view();)JS");
  out["dialogs"] = page_dialogs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(120);
  spec.scenarios = {
      {"steps", in_snapshot_folder(scenario_steps)},
  };
  spec.window_size = kDesktopWindow;
  spec.accept_confirmations = true;
  host_main(argc, argv, std::move(spec));
}
