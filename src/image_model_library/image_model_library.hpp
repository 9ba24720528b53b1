#pragma once
// Image model library: the pinned checkpoint catalogue, the install plan, the
// verified resumable download, the inventory, verification and removal of
// ComfyUI's model files, and the workflow-pack export.
#include "lib/registry.hpp"

namespace torvane {

void register_image_model_library_commands(Registry& r);

}  // namespace torvane
