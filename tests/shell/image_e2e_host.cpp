// Test host for the image generation panel and the capability passport in
// the real window: the real shell (window, scheme, bridge) with the
// program's own command table; the hardware tools are the fakes the test put
// on PATH. The scenario presses the primary action, reads the image
// readiness verdict assessed silently after the scan, presses the readiness
// button, then generates the capability passport in the web view and hands
// back the downloaded text (caught at the page's object address), writes
// window snapshots into the given folder and prints one line "RESULT <json>".
//
//   torvane_image_e2e_host passport <folder>
#include <chrono>
#include <string>
#include <vector>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const image = () => ({
    status: [text('statusText'), $('statusText').className],
    badge: text('imageReadinessState'),
    readiness: text('imageReadinessBox'),
    handoff: text('imageInstallHandoffBox'),
    boundary: text('imageReadinessBoundary'),
    assess: [$('assessImageReadinessBtn').disabled, text('assessImageReadinessBtn')],
    launch: [$('launchComfyInstallerBtn').disabled, text('launchComfyInstallerBtn')],
    library: text('imageModelLibraryState'),
  });
)JS";

Json scenario_passport(const std::string& folder) {
  Json out = page_value(kHelpers + R"JS(
    await pageStarted();
    press($('essentialAnalyzeBtn'));
    await until(() => !['scan requis', 'prête à évaluer'].includes(text('imageReadinessState')), 60000, 'the silent image assessment');
    await until(() => !busy(), 60000, 'the analysis');
    await frames();
    const silent = image();
    await showSection('workspaceMachineBtn', '.image-readiness-panel');
    press($('assessImageReadinessBtn'));
    await until(() => /^(Diagnostic IA Image prêt|IA Image : )/.test(text('statusText')), 30000, 'the assessment');
    await frames();
    return {silent, pressed: image()};)JS");
  out["shot_image"] = screenshot(folder + "/image-readiness-panel.png");
  Json passport = page_value(kHelpers + R"JS(
    await showSection('workspaceWorkflowsBtn', '.capability-passport-panel');
    const before = text('capabilityPassportState');
    press($('generateCapabilityPassportBtn'));
    await until(() => /^Instantané/.test(text('statusText')), 30000, 'the passport');
    const generated = [text('statusText'), $('statusText').className, text('capabilityPassportState')];
    let captured = null;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { captured = blob; return create.call(URL, blob); };
    press($('downloadCapabilityPassportBtn'));
    URL.createObjectURL = create;
    await frames();
    return {before, generated, box: text('capabilityPassportBox'), file: captured ? await captured.text() : null};)JS");
  out["passport"] = passport;
  out["shot_passport"] = screenshot(folder + "/capability-passport-panel.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.watchdog = std::chrono::seconds(180);
  spec.scenarios = {
      {"passport", in_snapshot_folder(scenario_passport)},
  };
  spec.window_size = kDesktopWindow;
  host_main(argc, argv, std::move(spec));
}
