#pragma once
// Where the application keeps its per-user files. Shared by the desktop shell,
// the headless command runner and the tests, so all agree on one folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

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

// The person's Downloads folder as the desktop's user-dirs file declares it
// ($XDG_CONFIG_HOME, absolute, or ~/.config, then "user-dirs.dirs", line
// XDG_DOWNLOAD_DIR="$HOME/..." or "/..."; the file is shell-sourced, so the
// last valid line wins; a value holding a control character is no valid
// line). Nothing when the file or the line is missing, the
// line names the home folder itself, or the file cannot serve: not a regular
// file (a FIFO, a device behind a link), or over kMaxUserDirsBytes. Read on
// every call, never blocking.
inline constexpr uint64_t kMaxUserDirsBytes = 64 * 1024;
std::optional<std::filesystem::path> user_download_dir();

// The XDG_DOWNLOAD_DIR value of a user-dirs text, resolved against `home`.
std::optional<std::filesystem::path> parse_user_dirs_download(std::string_view text,
                                                              const std::filesystem::path& home);

}  // namespace torvane
