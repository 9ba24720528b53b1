// The program's command list: every subsystem folder's registration, called
// in the order of the command table. A new subsystem adds one line here.
#include "app_shell/app_shell.hpp"
#include "hardware_scan/hardware_scan.hpp"
#include "lib/registry.hpp"
#include "local_capability_bridge/local_capability_bridge.hpp"
#include "ollama_runtime/ollama_runtime.hpp"
#include "website_account/website_account.hpp"

namespace torvane {

const Registry& command_registry() {
  static const Registry registry = [] {
    Registry r;
    register_app_shell_commands(r);
    register_hardware_scan_commands(r);
    register_ollama_runtime_cli_commands(r);
    register_ollama_runtime_http_commands(r);
    register_website_account_commands(r);
    register_local_capability_bridge_commands(r);
    return r;
  }();
  return registry;
}

}  // namespace torvane
