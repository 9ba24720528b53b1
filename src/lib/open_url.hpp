#pragma once
// Handing a target (web address, file or folder) to the desktop's opener.
#include <string>

#include "lib/result.hpp"

namespace torvane {

// Start `xdg-open` with `target` as its only argument, inheriting the standard
// streams. Returns once it has started: the opener is not waited for and its
// exit status is not looked at (it is reaped in the background). Fails with
// "Impossible d'ouvrir le navigateur: {error}" when it cannot be started.
// The target is not checked: callers pass only addresses they trust.
Status open_system_url(const std::string& target);

}  // namespace torvane
