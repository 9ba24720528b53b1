// Test host for the account panel and the memory panel in the real window:
// the real shell (window, scheme, bridge) with the program's own commands,
// the website commands sent to the fake website the test started (its HTTPS
// origin and authority in TORVANE_TEST_WEBSITE_ORIGIN and
// TORVANE_TEST_WEBSITE_CA). The hardware tools and the desktop opener are
// the fakes the test put first on PATH. A scenario drives the page through
// its own buttons, writes window snapshots into the given folder and prints
// one line "RESULT <json>".
//
//   torvane_account_e2e_host account|vault <folder>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_host_support.hpp"
#include "obsidian_vault/obsidian_vault.hpp"
#include "lib/registry.hpp"

using torvane::Json;
using namespace torvane::e2e_host;

namespace {

const std::string kHelpers = std::string(kPageHelpers) + R"JS(
  async function analyse() {
    await pageStarted();
    press($('essentialAnalyzeBtn'));
    await until(() => $('statusText').textContent === 'Analyse prête : matériel et modèles détectés', 60000, 'the analysis');
  }
)JS";

// Pair (the website answers "pending" twice, then a token), save the PC,
// share a report; the panel ends connected with the report's link.
Json scenario_account(const std::string& folder) {
  Json out = page_value(kHelpers + R"JS(
    await analyse();
    await showSection('workspaceAccountBtn', '.account-panel');
    const before = {state: text('syncState'), pair: text('pairBtn')};
    press($('pairBtn'));
    await until(() => text('syncState') === 'connecté', 40000, 'the pairing');
    const paired = {state: text('syncState'), box: text('pairBox'), status: status(), claim: $('claimBtn').disabled,
                    save: $('syncBtn').disabled};
    press($('syncBtn'));
    await until(() => text('syncState') === 'synchronisé', 30000, 'the synchronisation');
    await until(() => !$('shareReportBtn').disabled, 10000, 'the share button');
    press($('shareReportBtn'));
    await until(() => status()[0] === 'Rapport partageable créé et URL copiée' || status()[1] === 'bad', 30000, 'the share report');
    await frames();
    const link = document.querySelector('#syncResult a');
    return {before, paired, after: {state: text('syncState'), top: text('topAccountBtn'), box: text('pairBox'), result: text('syncResult'),
      link: link ? [link.textContent, link.getAttribute('data-open-url')] : null, status: status()}};)JS");
  out["shot"] = screenshot(folder + "/account-paired-shared.png");
  return out;
}

// Generate the memory, export the vault, open its folder.
Json scenario_vault(const std::string& folder) {
  Json out = page_value(kHelpers + R"JS(
    await analyse();
    await showSection('workspaceAssistantBtn', '.memory-panel');
    press($('memoryBtn'));
    await until(() => status()[0] === 'Journal Lorekiln prêt', 20000, 'the memory text');
    const memory = $('memoryText').value;
    press($('vaultBtn'));
    await until(() => status()[0] === 'Vault Obsidian exporté' || status()[1] === 'bad', 30000, 'the vault export');
    const exported = {status: status(), path: document.querySelector('#vaultResult strong')?.textContent || null,
                      files: document.querySelector('#vaultResult span')?.textContent || null, open: $('openVaultBtn').disabled};
    press($('openVaultBtn'));
    await until(() => status()[0] !== 'Vault Obsidian exporté', 20000, 'the folder opening');
    await frames();
    return {memory_head: memory.split('\n').slice(0, 3), exported, opened: status()};)JS");
  out["shot"] = screenshot(folder + "/memory-vault-exported.png");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  HostSpec spec;
  spec.commands = [](torvane::Registry& r) {
    register_first_step_commands(r);
    torvane::register_obsidian_vault_commands(r);
  };
  spec.watchdog = std::chrono::seconds(240);
  spec.scenarios = {
      {"account", in_snapshot_folder(scenario_account)},
      {"vault", in_snapshot_folder(scenario_vault)},
  };
  spec.window_size = kDesktopWindow;
  host_main(argc, argv, std::move(spec));
}
