/*
 * This folder's registration hook; its body adds no commands.
 */
#include "lib/registry.hpp"

namespace torvane {

void register_runtime_http_commands(Registry& r) {}

}  // namespace torvane
