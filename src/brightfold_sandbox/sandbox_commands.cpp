// The three sandbox commands: prepare a batch, its status, clear it.
#include "brightfold_sandbox/brightfold_sandbox.hpp"
#include "lib/registry.hpp"

namespace torvane {

// Registers the three sandbox commands as synchronous calls that each receive the app handle:
// preparing a batch, which also takes the request argument, reading its status, and clearing it.
// Each one forwards to the matching function of the sandbox module and returns its JSON result or
// error.
void register_brightfold_sandbox_commands(Registry& r) {
  r.add(
      Mode::Sync, "prepare_brightfold_worker_sandbox", {Injected::App},
      [](AppHandle& app, brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest request) -> Result<Json> {
        return brightfold_sandbox::prepare_worker_sandbox(app, request);
      },
      Arg<brightfold_sandbox::PrepareBrightfoldWorkerSandboxRequest>{"request"});
  r.add(Mode::Sync, "get_brightfold_worker_sandbox_status", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_sandbox::get_worker_sandbox_status(app); });
  r.add(Mode::Sync, "clear_brightfold_worker_sandbox", {Injected::App},
        [](AppHandle& app) -> Result<Json> { return brightfold_sandbox::clear_worker_sandbox(app); });
}

}  // namespace torvane
