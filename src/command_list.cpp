// The program's command list: every subsystem folder's registration, called
// in the order of the command table. A new subsystem adds one line here.
#include "agent_adapter_policy/agent_adapter_policy.hpp"
#include "agent_runtime_doctor/agent_runtime_doctor.hpp"
#include "app_shell/app_shell.hpp"
#include "benchmark_tessary/benchmark_tessary.hpp"
#include "board_observer/board_observer.hpp"
#include "brightfold/brightfold.hpp"
#include "brightfold_vault/brightfold_vault.hpp"
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "brightfold_isolation/brightfold_isolation.hpp"
#include "brightfold_runner/brightfold_runner.hpp"
#include "brightfold_finish_review/brightfold_finish_review.hpp"
#include "brightfold_candidate/brightfold_candidate.hpp"
#include "brightfold_runtime/brightfold_runtime.hpp"
#include "brightfold_stack_arena/brightfold_stack_arena.hpp"
#include "brightfold_stack_compass/brightfold_stack_compass.hpp"
#include "capability_router/capability_router.hpp"
#include "dorudevir_arena/dorudevir_arena.hpp"
#include "dorudevir_composer/dorudevir_composer.hpp"
#include "dorudevir_review/dorudevir_review.hpp"
#include "evidence_ledger/evidence_ledger.hpp"
#include "hardware_scan/hardware_scan.hpp"
#include "image_benchmark/image_benchmark.hpp"
#include "image_install_handoff/image_install_handoff.hpp"
#include "image_readiness/image_readiness.hpp"
#include "image_runtime_probe/image_runtime_probe.hpp"
#include "image_model_library/image_model_library.hpp"
#include "command_list.hpp"
#include "lib/registry.hpp"
#include "obsidian_vault/obsidian_vault.hpp"
#include "local_action_lane/local_action_lane.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"
#include "ollama_runtime/ollama_runtime.hpp"
#include "release_authorization/release_authorization.hpp"
#include "sorvel_benchmark_history/sorvel_benchmark_history.hpp"
#include "sorvel_proof_export/sorvel_proof_export.hpp"
#include "website_account/account_client.hpp"
#include "website_account/website_account.hpp"

namespace torvane {

// Each call adds one subsystem's commands to `r` in the order written here. The function neither
// creates nor returns the registry, so the caller chooses whether it fills the program's shared
// table or a fresh one for a test.
void register_program_commands(Registry& r, const std::function<WebsiteEndpoint()>& website) {
  register_app_shell_commands(r);
  register_hardware_scan_commands(r);
  register_ollama_runtime_cli_commands(r);
  register_ollama_runtime_http_commands(r);
  // Only the account commands are handed `website`; every other registration takes the registry
  // alone, so a host that swaps the website changes the account commands and nothing else.
  add_account_commands(r, website);
  register_release_authorization_commands(r);
  register_obsidian_vault_commands(r);
  register_benchmark_tessary_commands(r);
  register_sorvel_benchmark_history_commands(r);
  register_evidence_ledger_commands(r);
  register_sorvel_proof_export_commands(r);
  register_agent_adapter_policy_commands(r);
  register_agent_runtime_doctor_commands(r);
  register_capability_router_commands(r);
  register_image_readiness_commands(r);
  register_image_install_handoff_commands(r);
  register_image_runtime_probe_commands(r);
  register_image_benchmark_commands(r);
  register_image_model_library_commands(r);
  register_local_capability_bridge_commands(r);
  register_local_action_lane_commands(r);
  register_board_observer_commands(r);
  register_dorudevir_composer_commands(r);
  register_dorudevir_arena_commands(r);
  register_dorudevir_review_commands(r);
  register_brightfold_commands(r);
  register_brightfold_vault_commands(r);
  register_brightfold_sandbox_commands(r);
  register_brightfold_isolation_commands(r);
  register_brightfold_runtime_commands(r);
  register_brightfold_runner_commands(r);
  register_brightfold_finish_review_commands(r);
  register_brightfold_stack_arena_commands(r);
  register_brightfold_stack_compass_commands(r);
  register_brightfold_candidate_commands(r);
}

// Built on the first call and kept for the program's lifetime; every later call returns a
// reference to the same const registry, so no command can be added once it exists.
const Registry& command_registry() {
  // The immediately invoked lambda fills a local registry that then becomes the static. C++ runs
  // this initialisation once even with concurrent first callers, and if it throws, the next call
  // tries again.
  static const Registry registry = [] {
    Registry r;
    // The lambda calls compiled_website() each time it is invoked rather than fixing one endpoint
    // at registration.
    register_program_commands(r, [] { return compiled_website(); });
    return r;
  }();
  return registry;
}

}  // namespace torvane
