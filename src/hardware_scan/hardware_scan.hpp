#pragma once
// Hardware scan: what this PC is made of (board, BIOS, memory, CPU, GPUs and
// their drivers, storage, installed runtimes), its stable machine key, the
// local snapshots of scans, and the commands that expose them.
#include "lib/registry.hpp"

namespace torvane {

// scan_machine, the local snapshots and the machine key.
void register_hardware_scan_commands(Registry& r);

}  // namespace torvane
