#include "lib/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace torvane
