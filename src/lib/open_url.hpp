#pragma once
// Handing a target (web address, file or folder) to the desktop's opener.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace torvane {

// Start `xdg-open` with `target` as its only argument, inheriting the standard
// streams. Returns once it has started: the opener is not waited for and its
// exit status is not looked at (it is reaped in the background). Fails with
// `failure_prefix` followed by the system error when it cannot be started.
// The target is not checked: callers pass only targets they trust.
Status start_desktop_opener(const std::string& target, std::string_view failure_prefix);

// A web address: fails with "Impossible d'ouvrir le navigateur: {error}".
Status open_system_url(const std::string& target);

}  // namespace torvane
