#pragma once
// The local action lane: what it needs of the local runtime.
#include <string_view>

namespace torvane {

// Whether the runtime's list command shows the model. Never fails: an invalid
// reference, a list command that gives no output (missing program, time-out
// after 12 s, error exit) and an unlisted model all answer false. Blocks the
// calling thread while the list command runs.
bool local_action_model_is_installed(std::string_view model, std::string_view runtime_label);

}  // namespace torvane
