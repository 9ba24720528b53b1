#pragma once
// The facts of a machine scan that the installer hand-off grades.
#include "image_install_handoff/image_install_handoff.hpp"

namespace torvane {

struct MachineScan;

// OS, GPU name and vendor, VRAM and free storage copied unchanged; the
// driver and CUDA versions read from raw_scan.gpu_probe, trimmed, and only
// when they are non-empty strings there.
ImageInstallHandoffRequest image_install_handoff_request_from_scan(const MachineScan& scan);

}  // namespace torvane
