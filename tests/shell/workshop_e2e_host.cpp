// Test host for the AI workshop walked whole in the real window, with the
// program's own command table: from a Planka card to a signed, ledgered,
// exported Brightfold result, then the Stack Arena. Every step goes through
// the page's buttons and fields; the page's confirmations, the native
// dialogs, the folder pickers and the file input's chooser are answered here
// as a person would. The fakes (hardware tools, runtime CLI and API, Planka,
// `codex`, `hermes`) are set up by the test. The answers the page received
// are watched on the bridge's reply events, without calling anything, so
// that the test can hand each accepted document to its native validator.
// Prints one line "RESULT <json>" and writes window snapshots into the
// snapshot folder.
//
//   torvane_workshop_e2e_host workshop <snapshot folder> <planka url> <board id> <api key>
//                                      <export folder> <final game folder>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_host_support.hpp"

using torvane::Json;
using namespace torvane::e2e_host;
namespace fs = std::filesystem;

namespace {

// Every js() call prepends these helpers, so each script gets step, type, tick and act again. type
// fires both input and change, so listeners bound to either event react. tick presses only when
// the checkbox state differs, so it sets a state and never toggles it back. act reads
// __statusChanges before pressing, which means only a status written after this press can end the
// wait. The regexes passed to act accept error prefixes as well as success ones, so a failing step
// returns its message instead of running until the timeout.
const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  const step = (prefix) => ({badge: text(prefix + 'State'), box: text(prefix + 'Box')});
  const type = (id, value) => {
    $(id).value = value;
    $(id).dispatchEvent(new Event('input', {bubbles: true}));
    $(id).dispatchEvent(new Event('change', {bubbles: true}));
  };
  const tick = (el, wanted = true) => { if (el.checked !== wanted) press(el); };
  // Presses an enabled button and waits for the status line to leave the
  // progress text: the step's answer, good or bad.
  async function act(id, done, ms, what) {
    const button = await until(() => ($(id) && !$(id).disabled ? $(id) : null), 20000, what + ' (button ' + id + ' enabled)');
    const before = window.__statusChanges;
    press(button);
    await until(() => window.__statusChanges > before && done.test(text('statusText')), ms, what);
    await frames();
    return status();
  }
)JS";

// The bodies handed in are written as function bodies that await and return. Whatever they return
// comes back as Json, and the helpers are in scope for each body.
Json js(const std::string& body) { return page_value(kHelpers + body); }

// Watches the bridge without touching it: the page's calls and the replies
// travel as events on the document, which a listener of the page's world
// may read. Also counts status line changes, so that a step waits for its
// own answer and not for an equal text left by an earlier one.
void watch_page() {
  // Guarded by the early return on window.__answers, so a second call adds no second set of
  // listeners, which would record every reply twice.
  set_step("watchers");
  // A call's detail is "id:" followed by JSON carrying cmd. A reply's detail is "id:", then a
  // one-character success flag, then one skipped character (hence at + 3), then the value.
  // Successful values are parsed, or set to null when they are not JSON. Failed values stay raw
  // text. A reply whose id was never seen as a call gets command null. The observer counts every
  // mutation, attributes included, so one status change may add more than one. act only needs the
  // counter to rise.
  js(R"JS(
    if (window.__answers) return null;
    window.__answers = [];
    window.__statusChanges = 0;
    const calls = new Map();
    document.addEventListener('__torvane_call', (e) => {
      const d = String(e.detail);
      const at = d.indexOf(':');
      try { calls.set(d.slice(0, at), JSON.parse(d.slice(at + 1)).cmd); } catch (err) { /* not a call */ }
    });
    document.addEventListener('__torvane_reply', (e) => {
      const d = String(e.detail);
      const at = d.indexOf(':');
      const id = d.slice(0, at);
      const ok = d.charAt(at + 1) === '1';
      let value = d.slice(at + 3);
      if (ok) { try { value = JSON.parse(value); } catch (err) { value = null; } }
      window.__answers.push({command: calls.get(id) || null, ok, value});
    });
    new MutationObserver(() => { window.__statusChanges += 1; })
      .observe($('statusText'), {childList: true, characterData: true, subtree: true, attributes: true});
    return null;)JS");
}

// Waits for the page start and the machine analysis before reading the machine key, and returns
// the status line that analysis left.
Json analyse() {
  set_step("analysis");
  return js(R"JS(
    await pageStarted();
    await analyseMachine();
    return {machine: text('topMachineKey'), status: status()};)JS");
}

// The three values go through Json dump, so quotes or backslashes in the URL or key become valid
// JS string literals rather than breaking the script. The key field read back shows what the API
// key input holds after the observation. rows lists the data-compose-board-card values in page
// order, and the scenario uses the first.
Json observe_board(const std::string& url, const std::string& board, const std::string& key) {
  set_step("board observation");
  const Json typed = {{"url", url}, {"board", board}, {"key", key}};
  return js("const typed = " + typed.dump() + ";" + R"JS(
    await showSection('workspaceWorkflowsBtn', '.board-observer-panel');
    type('boardObserverUrl', typed.url);
    type('boardObserverBoardId', typed.board);
    type('boardObserverApiKey', typed.key);
    const st = await act('observeBoardBtn', /^(Board observé|Board Observer :)/, 30000, 'the observation');
    return {status: st, ...step('boardObserver'), key: $('boardObserverApiKey').value,
            rows: [...document.querySelectorAll('[data-compose-board-card]')].map((b) => b.dataset.composeBoardCard)};)JS");
}

// The card is picked by its data attribute, and the "Carte préparée" status is awaited before the
// composer panel opens. The local context is therefore typed and compiled only after the chosen
// card is in place.
Json compose(const std::string& card_key) {
  set_step("work card");
  return js("const cardKey = " + Json(card_key).dump() + ";" + R"JS(
    press(document.querySelector(`[data-compose-board-card="${cardKey}"]`));
    await until(() => text('statusText').startsWith('Carte préparée'), 10000, 'the chosen card');
    await showSection('workspaceWorkflowsBtn', '.dorudevir-composer-panel');
    type('dorudevirLocalContext', 'Contexte local privé');
    const st = await act('compileDorudevirBtn', /^(Plan Dorudevir prêt|Plan compilé|Dorudevir Composer :)/, 30000, 'the compilation');
    return {status: st, ...step('dorudevirComposer'), context: $('dorudevirLocalContext').value};)JS");
}

// Routing gets up to 60 seconds, twice the wait of most single steps.
Json route() {
  set_step("roles");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.capability-router-panel');
    const st = await act('routeCapabilitiesBtn', /^Capability Router :/, 60000, 'the routing');
    return {status: st, ...step('capabilityRouter')};)JS");
}

// Prepended to each Brightfold step, so every step reopens the panel and its execution details
// before looking for its button, whatever section the previous step left on screen.
const char* const kBrightfoldOpen = R"JS(
    await showSection('workspaceWorkflowsBtn', '.brightfold-panel');
    $('brightfoldExecutionDetails').open = true;
)JS";

// The seal button is pressed only once the vault badge no longer shows either of the two waiting
// labels.
Json seal_suite() {
  set_step("hidden suite");
  return js(std::string(kBrightfoldOpen) + R"JS(
    await until(() => !['app native requise', 'opération locale'].includes(text('brightfoldVaultState')), 20000, 'the silent suite check');
    const st = await act('sealBrightfoldVaultBtn', /^(Suite cachée scellée localement|Hidden Suite : )/, 30000, 'the seal');
    return {status: st, ...step('brightfoldVault')};)JS");
}

// The stacks a person compares here: Codex alone and the local model (the
// two whose tools this machine has), the local model chosen in its list.
Json compile_experiment() {
  // tick with false unchecks every other stack box, so exactly the two listed stacks are selected
  // whatever state the page started in. The candidate model options are captured before compiling,
  // along with the value left selected afterwards.
  set_step("experiment");
  return js(std::string(kBrightfoldOpen) + R"JS(
    for (const box of document.querySelectorAll('input[name="brightfoldStack"]')) tick(box, ['codex-solo', 'ollama-local'].includes(box.value));
    await frames();
    const models = [...$('brightfoldCandidateModel').options].map((o) => o.value);
    const st = await act('compileBrightfoldBtn', /^(Expérience Brightfold prête|Préflight Brightfold|Brightfold : )/, 30000, 'the experiment');
    return {status: st, ...step('brightfold'), models, model: $('brightfoldCandidateModel').value};)JS");
}

// Both the "préparés" and "remplacés" forms count as done, so a rerun that replaces existing
// workspaces still ends the wait.
Json prepare_workspaces() {
  set_step("worker workspaces");
  return js(std::string(kBrightfoldOpen) + R"JS(
    const st = await act('prepareBrightfoldSandboxBtn', /^(Workspaces Brightfold (préparés|remplacés)|Sandbox Brightfold : )/, 60000, 'the workspaces');
    return {status: st, ...step('brightfoldSandbox')};)JS");
}

Json probe_isolation() {
  set_step("isolation canary");
  return js(std::string(kBrightfoldOpen) + R"JS(
    const st = await act('probeBrightfoldIsolationBtn', /^(Canari d'isolation|Aucun backend d'isolation|Isolation Brightfold : )/, 60000, 'the isolation canary');
    return {status: st, ...step('brightfoldIsolation')};)JS");
}

// The probe gets 90 seconds. "Chromium doit être" ends the wait like a success prefix, so a probe
// that reports an unmet requirement returns instead of timing out.
Json probe_chromium() {
  set_step("chromium probe");
  return js(std::string(kBrightfoldOpen) + R"JS(
    const st = await act('probeBrightfoldRuntimeBtn', /^(Chromium isolé vérifié|Chromium doit être|Chromium Brightfold : )/, 90000, 'the Chromium probe');
    return {status: st, ...step('brightfoldRuntime')};)JS");
}

Json run_pilot() {
  set_step("reference pilot");
  return js(std::string(kBrightfoldOpen) + R"JS(
    const st = await act('runBrightfoldPilotBtn', /^(Pilote isolé Brightfold vérifié|Runner Brightfold : )/, 90000, 'the reference pilot');
    return {status: st, ...step('brightfoldRunner')};)JS");
}

// This is the longest Brightfold wait, at 240 seconds. The execution summary text is returned with
// the candidate's box for the test to inspect.
Json run_candidate() {
  set_step("local-model candidate");
  return js(std::string(kBrightfoldOpen) + R"JS(
    const st = await act('runBrightfoldCandidateBtn', /^(Gameplay visible et holdout|Candidat Brightfold : )/, 240000, 'the local-model candidate');
    return {status: st, ...step('brightfoldCandidate'), summary: text('brightfoldExecutionSummary')};)JS");
}

// The arena panel is captured before the run so the test can compare it with the state after. Both
// consent boxes are ticked before pressing, and their checked state is read back after the run.
Json run_codex_pilot() {
  set_step("Codex pilot");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.dorudevir-arena-panel');
    const before = step('dorudevirArena');
    const choices = [...$('dorudevirArenaCandidate').options].map((o) => o.value);
    tick($('dorudevirArenaQuotaConsent'));
    tick($('dorudevirArenaExecutionConsent'));
    const st = await act('runDorudevirArenaBtn', /^(Pilote Codex vérifié|Dorudevir Arena : )/, 240000, 'the Codex pilot');
    return {status: st, before, choices, ...step('dorudevirArena'),
            consents: [$('dorudevirArenaQuotaConsent').checked, $('dorudevirArenaExecutionConsent').checked]};)JS");
}

// The review panel is opened and its visibility recorded before the two acknowledgements are
// ticked. The decision field is read after the review is recorded.
Json record_review() {
  set_step("human review");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.dorudevir-arena-panel');
    $('dorudevirReviewPanel').open = true;
    await frames();
    const shown = !$('dorudevirReviewPanel').hidden;
    tick($('dorudevirReviewReceiptAck'));
    tick($('dorudevirReviewLimitsAck'));
    const st = await act('recordDorudevirReviewBtn', /^Revue humaine : /, 30000, 'the review');
    $('dorudevirReviewPanel').scrollIntoView({block: 'start'});
    await frames();
    return {status: st, shown, decision: $('dorudevirReviewDecision').value, ...step('dorudevirReview')};)JS");
}

// Each signed result appended from the ledger panel, one source at a time.
Json append_to_ledger(const std::vector<std::string>& types) {
  // Waits until the ledger badge has text that matches neither "requise" nor "lecture" before
  // reading the sources. offered holds only the enabled source options at that moment. Each type
  // is set through type(), and a value the select does not contain leaves it without that value;
  // selected records what the select actually held. "déjà dans le Ledger" counts as an answer, so
  // re-appending an existing result does not stall. Appends run one after another because each
  // awaits its act.
  set_step("ledger appends");
  return js("const types = " + Json(types).dump() + ";" + R"JS(
    await showSection('workspaceWorkflowsBtn', '.evidence-ledger-panel');
    await until(() => text('evidenceLedgerState') && !/requise|lecture/.test(text('evidenceLedgerState')), 20000, 'the ledger loaded');
    const offered = [...$('evidenceLedgerSource').options].filter((o) => !o.disabled).map((o) => o.value);
    const appended = [];
    for (const t of types) {
      type('evidenceLedgerSource', t);
      const st = await act('appendEvidenceBtn', /( ajouté au Ledger|déjà dans le Ledger|^Evidence Ledger : |^Aucune étape)/, 30000, 'the append of ' + t);
      appended.push({type: t, selected: $('evidenceLedgerSource').value, status: st});
    }
    return {offered, appended, ...step('evidenceLedger')};)JS");
}

Json passport() {
  set_step("capability passport");
  return js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.capability-passport-panel');
    const st = await act('generateCapabilityPassportBtn', /^(Instantané|Passeport)/, 30000, 'the passport');
    return {status: st};)JS");
}

// Reads the status, ledger badge and proof export texts as they stand, without waiting. The
// callers wait first.
Json proof_view() {
  return js(R"JS(
    return {status: status(), ledger: text('evidenceLedgerState'), proof: text('proofExportState'), box: text('proofExportBox')};)JS");
}

// The export script returns right after pressing, before the dialog appears, because the native
// message dialog and then the folder picker must be answered from here. The order is confirmation
// with "Choisir le dossier", then the exports folder. Only after both does a new script wait for
// the export status.
Json export_proof(const std::string& exports) {
  Json out;
  set_step("proof export");
  out["ready"] = js(R"JS(
    await showSection('workspaceWorkflowsBtn', '.evidence-ledger-panel');
    $('proofExportDetails').open = true;
    await until(() => text('proofExportState') === 'prêt à exporter', 20000, 'the export block ready');
    return {proof: text('proofExportState')};)JS");
  js("press($('exportSorvelProofBtn')); return null;");
  out["confirmation"] = answer_message_dialog("Choisir le dossier", "the proof export");
  out["picker"] = choose_folder(exports);
  set_step("proof written");
  js(R"JS(
    await until(() => /^(Dossier de preuve (signé|:)|Export du dossier)/.test(text('statusText')), 30000, 'the export');
    await frames();
    return null;)JS");
  out["exported"] = proof_view();
  // A file counts as the bundle when its name starts with the prefix (rfind at position 0). With
  // several matches, the last one in directory iteration order wins, and that order is
  // unspecified.
  std::string bundle;
  for (const auto& entry : fs::directory_iterator(exports))
    if (entry.path().filename().string().rfind("veltrano-proof-bundle-", 0) == 0) bundle = entry.path().string();
  out["bundle"] = bundle;
  // Without a bundle file, verification is skipped and the result has no verified or choosers
  // entries.
  if (bundle.empty()) return out;
  set_step("proof verified");
  // The chooser answer is set up before the verify button is pressed, so the chooser the button
  // opens receives the bundle path.
  answer_file_chooser({bundle});
  js(R"JS(
    press($('verifySorvelProofBtn'));
    await until(() => /^(Dossier de preuve intact|Vérification du dossier :)/.test(text('statusText')), 30000, 'the verification');
    await frames();
    return null;)JS");
  out["verified"] = proof_view();
  out["choosers"] = file_choosers_opened();
  return out;
}

// Prepended to each Stack Arena step. It reopens the panel and the arena details and defines
// stackView, which collects the status, badge and the plan, runs and scoreboard texts.
const char* const kStackOpen = R"JS(
    await showSection('workspaceWorkflowsBtn', '.brightfold-panel');
    $('brightfoldStackArenaDetails').open = true;
    const stackView = () => ({status: status(), badge: text('brightfoldStackArenaState'), plan: text('brightfoldStackPlanBox'),
      runs: text('brightfoldStackRunsBox'), scoreboard: text('brightfoldStackScoreboardBox')});
)JS";

// Every stage version field gets the same value, with only an input event fired, before the
// arrangement is sealed. The result is the stack view plus the label field.
Json seal_arrangement() {
  set_step("stack arrangement");
  return js(std::string(kStackOpen) + R"JS(
    for (const input of document.querySelectorAll('#brightfoldStackStages [data-stack-stage-field=version]')) {
      input.value = '0.46.0';
      input.dispatchEvent(new Event('input', {bubbles: true}));
    }
    await frames();
    const st = await act('compileBrightfoldStackBtn', /^(Arrangement Brightfold scellé|Stack Arena : )/, 20000, 'the seal of the arrangement');
    return {...stackView(), label: $('brightfoldStackLabel').value};)JS");
}

// The first script ends right after the press, so the host can answer the folder picker. A second
// script then waits for the kit status. The kit goes into the same folder as the proof bundle.
Json export_kit(const std::string& exports) {
  set_step("starter kit");
  js(std::string(kStackOpen) + R"JS(
    const button = await until(() => (!$('exportBrightfoldStackBtn').disabled ? $('exportBrightfoldStackBtn') : null), 10000, 'the kit button');
    press(button);
    return null;)JS");
  Json out;
  out["picker"] = choose_folder(exports);
  out["view"] = js(std::string(kStackOpen) + R"JS(
    await until(() => /^(Kit .* exporté|Export Stack Arena : )/.test(text('statusText')), 30000, 'the kit export');
    await frames();
    return stackView();)JS");
  return out;
}

// The timer runs about 1.2 seconds between start and stop, and the artifact consent is ticked
// before evaluating. The host then answers the folder picker with the game folder and the "Evaluer
// hors ligne" confirmation, in that order. Afterwards the page gets up to 240 seconds to report a
// validated run, an attributable failure, an inconclusive run or an error.
Json evaluate_folder(const std::string& folder) {
  set_step("stack evaluation");
  js(std::string(kStackOpen) + R"JS(
    press(await until(() => (!$('startBrightfoldStackTimerBtn').disabled ? $('startBrightfoldStackTimerBtn') : null), 10000, 'the timer start'));
    await sleep(1200);
    press(await until(() => (!$('stopBrightfoldStackTimerBtn').disabled ? $('stopBrightfoldStackTimerBtn') : null), 10000, 'the timer stop'));
    tick($('brightfoldStackArtifactConsent'));
    press(await until(() => (!$('evaluateBrightfoldStackBtn').disabled ? $('evaluateBrightfoldStackBtn') : null), 10000, 'the evaluation button'));
    return null;)JS");
  Json out;
  out["picker"] = choose_folder(folder);
  out["confirmation"] = answer_message_dialog("Evaluer hors ligne", "the stack evaluation");
  out["view"] = js(std::string(kStackOpen) + R"JS(
    await until(() => /^(Run validé|Échec attribuable|Évaluation inconclusive|Évaluation Stack Arena : )/.test(text('statusText')), 240000, 'the evaluation');
    await frames();
    return stackView();)JS");
  return out;
}

// The compass details are opened before compiling and scrolled into view before the badge and box
// are read.
Json compile_compass() {
  set_step("compass");
  return js(std::string(kStackOpen) + R"JS(
    $('brightfoldStackCompassDetails').open = true;
    const st = await act('compileBrightfoldStackCompassBtn', /^(Boussole compilée|Boussole Brightfold : )/, 30000, 'the compass');
    $('brightfoldStackCompassDetails').scrollIntoView({block: 'start'});
    await frames();
    return {status: st, badge: text('brightfoldStackCompassState'), box: text('brightfoldStackCompassBox')};)JS");
}

// The last successful answer of each command the chain ran.
Json answers() {
  // Later answers overwrite earlier ones, so each command maps to its most recent successful
  // value. Every failure is kept with its error text, including those whose command is null.
  return js(R"JS(
    const last = {};
    for (const a of window.__answers) if (a.ok && a.command) last[a.command] = a.value;
    const failed = window.__answers.filter((a) => !a.ok).map((a) => ({command: a.command, error: a.value}));
    return {last, failed};)JS");
}

// The section script and a frame wait run before the capture. A snapshot that cannot be written
// throws, which ends the scenario.
void shot(Json& out, const std::string& folder, const std::string& name, const std::string& section_js) {
  js(section_js + "await frames(); return null;");
  out["shots"].push_back(name);
  if (!screenshot(folder + "/" + name)) throw std::runtime_error("snapshot not written: " + name);
}

// With an empty anchor, only the section is shown and the view is not scrolled.
std::string show_js(const std::string& section, const std::string& anchor) {
  // The sticky workspace bar covers the top of the view: the anchor goes just below it.
  return "await showSection('workspaceWorkflowsBtn', '" + section + "');" +
         (anchor.empty() ? "" : "$('" + anchor + "').scrollIntoView({block: 'start'}); window.scrollBy(0, -90);");
}

// The arguments are, in order: snapshot folder, board URL, board id, API key, export folder and
// final game folder. Each step's result is stored under its own key, so the RESULT line shows how
// far the chain got on success.
Json scenario_workshop(const std::vector<std::string>& args) {
  if (args.size() < 6) throw std::runtime_error("usage: workshop <shots> <planka url> <board id> <api key> <exports> <final folder>");
  const std::string& shots = args[0];
  Json out;
  out["shots"] = Json::array();
  watch_page();
  out["analysis"] = analyse();
  out["board"] = observe_board(args[1], args[2], args[3]);
  shot(out, shots, "workshop-01-board.png", show_js(".board-observer-panel", ""));
  // rows is copied before use. With no observed card, compose receives an empty key.
  const Json rows = out["board"]["rows"];
  out["composed"] = compose(rows.empty() ? "" : rows[0].get<std::string>());
  out["routed"] = route();
  shot(out, shots, "workshop-02-roles.png", show_js(".capability-router-panel", ""));
  out["suite"] = seal_suite();
  out["experiment"] = compile_experiment();
  out["workspaces"] = prepare_workspaces();
  out["isolation"] = probe_isolation();
  out["chromium"] = probe_chromium();
  out["pilot"] = run_pilot();
  out["candidate"] = run_candidate();
  shot(out, shots, "workshop-03-brightfold-steps.png", show_js(".brightfold-panel", "brightfoldExecutionDetails"));
  out["codex"] = run_codex_pilot();
  out["review"] = record_review();
  shot(out, shots, "workshop-04-codex-pilot-review.png", show_js(".dorudevir-arena-panel", ""));
  // The first ledger pass names nine result types and runs after every step above it has finished.
  out["ledger"] = append_to_ledger({"board_observed", "dorudevir_compiled", "capability_routing_proposed",
                                    "brightfold_experiment_compiled", "brightfold_isolation_probed",
                                    "brightfold_reference_pilot_verified", "brightfold_ollama_candidate_verified",
                                    "dorudevir_arena_codex_pilot_verified", "dorudevir_human_review_recorded"});
  out["passport"] = passport();
  out["proof"] = export_proof(args[4]);
  shot(out, shots, "workshop-05-ledger-proof.png", show_js(".evidence-ledger-panel", "proofExportDetails"));
  out["arrangement"] = seal_arrangement();
  // The kit is exported into the same folder only after export_proof has searched it for the
  // bundle, so kit files cannot be taken for the bundle.
  out["kit"] = export_kit(args[4]);
  out["evaluation"] = evaluate_folder(args[5]);
  shot(out, shots, "workshop-06-stack-arena.png", show_js(".brightfold-panel", "brightfoldStackRunsBox"));
  out["compass"] = compile_compass();
  shot(out, shots, "workshop-07-compass.png", show_js(".brightfold-panel", "brightfoldStackCompassDetails"));
  // The second ledger pass adds the Stack Arena results produced since the first pass.
  out["stack_ledger"] = append_to_ledger({"brightfold_stack_run_verified", "brightfold_stack_scoreboard_compiled",
                                          "brightfold_stack_compass_compiled"});
  // Collected last, so the answers and dialogs cover the whole chain.
  out["answers"] = answers();
  out["dialogs"] = page_dialogs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  // The whole scenario has 840 seconds before the watchdog fires.
  spec.watchdog = std::chrono::seconds(840);
  spec.scenarios = {{"workshop", [](const auto& args) { return scenario_workshop(args); }}};
  // Builds extra report data from the recorded dialogs and, when the page still answers, its
  // status, the failed answers and the last two answers. The "|| []" guards keep this working when
  // the failure came before watch_page ran.
  spec.report_extra = [] {
    Json extra{{"dialogs", page_dialogs()}};
    try {
      // Uses page_eval with the helpers rather than js(), inside a try, so an evaluation error
      // here cannot replace the original failure in the report.
      Json r = page_eval(kHelpers + "return {status: status(), failed: (window.__answers || []).filter((a) => !a.ok), "
                                    "recent: (window.__answers || []).slice(-2)};");
      extra["page"] = r;
    } catch (...) {
      // The page may be gone with the failure itself.
    }
    return extra;
  };
  spec.window_size = kDesktopWindow;
  spec.accept_confirmations = true;
  spec.answer_choosers = true;
  host_main(argc, argv, std::move(spec));
}
