/*
 * Builds one registry on first use, lets each command group fill it in turn, then returns that
 * same registry on every later call.
 */
#include "lib/registry.hpp"

namespace torvane {

const Registry& command_registry() {
  static const Registry registry = [] {
    Registry r;
    register_shell_commands(r);
    register_scan_commands(r);
    register_runtime_cli_commands(r);
    register_runtime_http_commands(r);
    register_account_commands(r);
    return r;
  }();
  return registry;
}

}  // namespace torvane
