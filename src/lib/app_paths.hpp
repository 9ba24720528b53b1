#pragma once
// Where the application keeps its per-user files. Shared by the desktop shell,
// the headless command runner and the tests, so all agree on one folder.
#include <filesystem>

namespace torvane {

// Reverse-DNS identifier of the application; names its data directory.
inline constexpr const char* kAppIdentifier = "com.veltrano.localtorvane";

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share
// (the account's home from the password database when HOME is unset or
// relative). Read on every call; nothing is created.
std::filesystem::path user_data_home();

// user_data_home() / kAppIdentifier.
std::filesystem::path app_data_dir();

// $XDG_CACHE_HOME (absolute) or ~/.cache, then kAppIdentifier: disposable data.
std::filesystem::path app_cache_dir();

}  // namespace torvane
