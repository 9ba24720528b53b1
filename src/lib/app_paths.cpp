#include "lib/app_paths.hpp"

#include "lib/files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace torvane {

namespace fs = std::filesystem;

namespace {

// An environment variable usable as a base directory: set, non-empty and
// absolute (the base-directory convention ignores relative values).
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] == '/') ? v : nullptr;
}

fs::path home_dir() {
  if (const char* home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  // No usable home at all: keep the files beside the working directory
  // rather than in a shared temporary folder.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

}  // namespace

fs::path user_data_home() {
  if (const char* v = absolute_env("XDG_DATA_HOME")) return v;
  return home_dir() / ".local" / "share";
}

fs::path app_data_dir() { return user_data_home() / kAppIdentifier; }

fs::path app_cache_dir() {
  if (const char* v = absolute_env("XDG_CACHE_HOME")) return fs::path(v) / kAppIdentifier;
  return home_dir() / ".cache" / kAppIdentifier;
}

std::optional<fs::path> parse_user_dirs_download(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // A control character (a NUL above all) makes the line invalid: the
    // system calls would cut the path at a NUL and name another folder.
    if (std::any_of(value.begin(), value.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
      continue;
    // Shell-style quoting: a backslash takes the next character literally.
    std::string unquoted;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unquoted.push_back(value[i]);
    }
    std::optional<fs::path> path;
    if (unquoted == "$HOME" || unquoted == "$HOME/") {
      path.reset();  // the home folder itself: the feature is turned off
    } else if (unquoted.rfind("$HOME/", 0) == 0) {
      path = home / unquoted.substr(6);
    } else if (!unquoted.empty() && unquoted.front() == '/') {
      path = fs::path(unquoted);
    } else {
      continue;  // neither form the file allows
    }
    found = path;  // the last valid line wins, as the desktop reads it
  }
  return found;
}

std::optional<fs::path> user_download_dir() {
  fs::path config = absolute_env("XDG_CONFIG_HOME") ? fs::path(absolute_env("XDG_CONFIG_HOME")) : home_dir() / ".config";
  // A file that cannot serve (a FIFO, a device, a folder, one over the
  // bound) names no folder, at once.
  auto text = read_file_within(config / "user-dirs.dirs", kMaxUserDirsBytes);
  if (!text.ok() || !text->has_value()) return std::nullopt;
  return parse_user_dirs_download(**text, home_dir());
}

}  // namespace torvane
